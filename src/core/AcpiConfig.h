#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QVariantMap>

#include <optional>

// How boot-loader entries identify the table they belong to.
enum class ACPIMatchMode { leastStrict, lengthOnly, tableIDsAndLength, tableIDsAndLengthAndNormalizeHeaders };

// The kind of a boot-loader configuration file.
enum class PlistType { openCore, clover, unknown };

// Label shown in the preferences for a match mode.
QString acpiMatchModeValue(ACPIMatchMode mode);
// Label of a configuration kind.
QString plistTypeValue(PlistType type);

// Fields to change in AcpiConfig::copyWith; an absent field keeps its value.
struct AcpiConfigChanges {
    std::optional<bool> useLocaliAsl;
    std::optional<bool> deleteDsl;
    std::optional<bool> useLeagcyiAsl;
    std::optional<bool> force;
    std::optional<bool> overwriteEFI;
    std::optional<ACPIMatchMode> acpiMatchMode;
    std::optional<bool> withoutInjectedTables;
    std::optional<bool> loadAsBooted;
    std::optional<QString> outputDirectory;
    std::optional<QString> acpiDirectory;
};

// The user options; immutable, every change makes a new record.
struct AcpiConfig {
    bool useLocaliAsl = true;
    bool deleteDsl = true;
    bool useLeagcyiAsl = false;
    bool force = true;
    bool overwriteEFI = true;
    ACPIMatchMode acpiMatchMode = ACPIMatchMode::leastStrict;
    // A load leaves out the SSDTs a boot loader seems to have injected (a dump taken while it ran).
    bool withoutInjectedTables = false;
    // The window loads the tables as the EFI of the chosen config.plist boots them ("按EFI加载").
    bool loadAsBooted = false;
    std::optional<QString> outputDirectory;
    std::optional<QString> acpiDirectory;

    [[nodiscard]] AcpiConfig copyWith(const AcpiConfigChanges &changes) const;

    bool operator==(const AcpiConfig &) const = default;
};

// One row of the backlight UID table.
struct PnlfUidRow {
    int uid = 0;
    QString platform;
    QString pwmMax;
};

// The backlight UIDs offered by the backlight panel and read by the backlight generator.
const QList<PnlfUidRow> &PNLFUIDs();

// Windows version names (in order) and the text the OS identity table answers to _OSI for each.
const QList<QPair<QString, QString>> &osiStrings();

// The value under "name" of a string-keyed map, or "" when missing or empty.
QString mapName(const QVariantMap &map);

// True when the text names a legacy interrupt controller, timer or clock device.
bool containsAny(const QString &text);
