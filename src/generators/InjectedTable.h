#pragma once

#include "acpi/AcpiTableRecord.h"

#include <QByteArray>
#include <QString>

#include <optional>

// A table of a loaded folder or dump that a boot loader injected or patched rather than the
// firmware made it, told by what the table is (a dump taken while a boot loader ran holds the
// user's own tables beside the firmware's): an SSDT whose OEM id is this program's ("TABRI") or a
// well-known guide's, or whose OEM table id is that of a well-known prebuilt table; a DSDT with
// such an OEM id, or one that calls a renamed method (XOSI for _OSI) it does not declare itself.
// Firmware names its tables otherwise and never calls those names, so nothing else is judged.
struct InjectedTable {
    QString file;         // the table file's name
    QString evidence;     // what gives it away: "OEM TABRI", "表 ID SsdtEC", "调用了未定义的 XOSI"
    QString what;         // what it is, in words
    bool dsdt = false;    // a patched DSDT, which a load cannot leave out
    bool leftOut = false; // the load left it out

    // What the header of a DSDT or SSDT (the table's bytes) shows; none for one the firmware's.
    [[nodiscard]] static std::optional<InjectedTable> fromHeader(const QString &file,
                                                                 const QByteArray &bytes);
    // A loaded DSDT whose code calls a renamed method it does not declare; none for any other.
    [[nodiscard]] static std::optional<InjectedTable> fromCalls(const AcpiTableRecord &dsdt);
    // The load's line for it: "SSDT-7.aml (OEM TABRI) 似乎是引导器注入的表: 本程序生成的表".
    [[nodiscard]] QString warning() const;

    bool operator==(const InjectedTable &) const = default;
};
