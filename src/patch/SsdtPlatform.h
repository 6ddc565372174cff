#pragma once

#include "patch/ActionDescriptor.h"
#include "patch/SsdtItem.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

// The actions of one preset row, each list in display order: the ones every such machine needs,
// the fixes worth having and the completions.
struct SsdtPresetRow {
    QList<ActionDescriptor> basic;
    QList<ActionDescriptor> recommend;
    QList<ActionDescriptor> optional;
};

// Row name -> row, in display order.
using SsdtPresetRows = QList<std::pair<QString, SsdtPresetRow>>;

// The rows of one vendor and form factor and the position of the row selected at first.
struct SsdtPresetForm {
    SsdtPresetRows platform;
    int index = 0;

    [[nodiscard]] QStringList rowNames() const;
    // The row of that name, or null.
    [[nodiscard]] const SsdtPresetRow *row(const QString &name) const;
    // The row at index; the first row when index lies outside the table; none without rows.
    [[nodiscard]] std::optional<QString> defaultRowName() const;
};

// Form factor -> its rows; vendor -> its form factors. Both in display order.
using SsdtPresetForms = QList<std::pair<QString, SsdtPresetForm>>;
using SsdtPlatformMapping = QList<std::pair<QString, SsdtPresetForms>>;

// The platform presets: per CPU vendor, form factor and CPU generation or family, the actions such
// a machine needs. Fixed data, built on first use. Entries are the catalogue's descriptors; an
// entry with an "extra" value (SSDT-IMEI's device id, SSDT-PNLF's backlight UID) is a copy of it.
class SsdtPlatform {
public:
    SsdtPlatform() = delete;

    // "Intel", "AMD" -> "台式机", "笔记本", "迷你主机", "服务器".
    static const SsdtPlatformMapping &platform_mapping();
    static const SsdtPresetRows &platform_intel_desktop();
    static const SsdtPresetRows &platform_intel_laptop();
    static const SsdtPresetRows &platform_intel_nuc();
    static const SsdtPresetRows &platform_intel_hedt();
    static const SsdtPresetRows &platform_amd_desktop();
    static const SsdtPresetRows &platform_amd_laptop();
    static const SsdtPresetRows &platform_amd_nuc();
    static const SsdtPresetRows &platform_amd_hedt();

    // The optional completions most desktop (and mini PC and server) rows share, and those of the
    // laptop rows.
    static const QList<ActionDescriptor> &desktopOptional();
    static const QList<ActionDescriptor> &laptopOptional();

    // The presets of a vendor and form factor, or null.
    static const SsdtPresetForm *form(const QString &vendor, const QString &formFactor);

    // A row's checklist: the basic entries, then the recommended, then the optional ones.
    static QList<SsdtItem> items(const SsdtPresetRow &row);
    // Ticked when the checklist is shown: every basic item, and on laptops and servers every
    // recommended item too; optional items never.
    static bool isDefaultSelected(const SsdtItem &item, const QString &formFactor);
    // The folder a batch of a row runs into, below the output directory: "<row>-定制SSDT", or
    // "<row>-预制SSDT" for the prebuilt tables.
    static QString batchFolder(const QString &row, bool prebuilt);
};
