#pragma once

#include "patch/ActionDescriptor.h"
#include "patch/PatchContext.h"

#include <QString>
#include <QStringList>

#include <optional>

// Fields to set in a PatchState, in the state's field order; an absent field keeps its value, so
// no field can be set back to absent this way. Meant for designated initializers
// (state.copyWith({.tablePath = path})), hence the explicit member initializers.
struct PatchStateChanges {
    std::optional<QString> selectedCategory{};
    std::optional<ActionDescriptor> selectedAction{};
    std::optional<QString> dumpPath{};
    std::optional<QString> dsdtPath{};
    std::optional<QString> tablePath{};
    std::optional<QString> configPath{};
    std::optional<QString> outputDir{};
    std::optional<QString> selectedHpet{};
    std::optional<QStringList> legacyIrqs{};
    std::optional<PatchContext> patchContext{};
};

// The working state the main window shows: the selected category and action, the paths in use,
// the HPET choice with its IRQ listing, and the context of the next run. Immutable; every change
// is a new state (and the view model tells the screens about every new one).
class PatchState {
public:
    // The given category and HPET choice ("C", "L", "O" or a custom IRQ text), the other fields at
    // their initial values unless `fields` sets them.
    PatchState(const QString &selectedCategory, const QString &selectedHpet,
               const PatchStateChanges &fields = {});

    [[nodiscard]] PatchState copyWith(const PatchStateChanges &changes = {}) const;

    [[nodiscard]] const QString &selectedCategory() const { return _selectedCategory; }
    // The action picked in the list; empty until one is.
    [[nodiscard]] const ActionDescriptor &selectedAction() const { return _selectedAction; }
    // The folder of the last successful dump.
    [[nodiscard]] const std::optional<QString> &dumpPath() const { return _dumpPath; }
    // The DSDT file of the last single-file load (a folder load leaves it as it was).
    [[nodiscard]] const std::optional<QString> &dsdtPath() const { return _dsdtPath; }
    // The file or folder the tables were last loaded from.
    [[nodiscard]] const std::optional<QString> &tablePath() const { return _tablePath; }
    // The user's config.plist.
    [[nodiscard]] const std::optional<QString> &configPath() const { return _configPath; }
    // The output directory; "" until the view model sets it.
    [[nodiscard]] const QString &outputDir() const { return _outputDir; }
    [[nodiscard]] const QString &selectedHpet() const { return _selectedHpet; }
    // The HPET panel's listing of the IRQ devices.
    [[nodiscard]] const QStringList &legacyIrqs() const { return _legacyIrqs; }
    [[nodiscard]] const PatchContext &patchContext() const { return _patchContext; }

private:
    void apply(const PatchStateChanges &changes);

    QString _selectedCategory;
    ActionDescriptor _selectedAction;
    std::optional<QString> _dumpPath;
    std::optional<QString> _dsdtPath;
    std::optional<QString> _tablePath;
    std::optional<QString> _configPath;
    QString _outputDir;
    QString _selectedHpet;
    QStringList _legacyIrqs;
    PatchContext _patchContext;
};
