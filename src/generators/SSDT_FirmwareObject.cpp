/*
 * Looks up what the loaded ACPI tables declare and turns the answers into renames or guarded ASL.
 * The lookups go through the tables in sortedNicely order and stop at the first match, so the
 * result does not depend on how the table map orders its keys. An object found comes back with its
 * table, because _staRename passes both on to uniqueRename.
 */
#include "generators/SSDT.h"

#include "acpi/DeviceBlock.h"
#include "core/Log.h"

using namespace Qt::StringLiterals;

std::optional<SSDT::FirmwareObject> SSDT::_firmwareObject(const QString &devicePath,
                                                          const QString &name) const
{
    if (!dsdt)
        return std::nullopt;
    // A padded last segment is trimmed before the name is joined: \_SB.PCI0.EC0_ with _STA becomes
    // \_SB.PCI0.EC0._STA.
    const QString path = cleanPath(devicePath) + u'.' + name;
    for (const QString &tableName : sortedNicely(dsdt->tables.keys())) {
        const AcpiTableRecordPtr table = dsdt->tables.value(tableName);
        if (!table)
            continue;
        // The index files the objects of a PowerResource or ThermalZone under the device around it.
        const auto own = [&table](QList<NamespaceEntry> entries) {
            entries.removeIf([&table](const NamespaceEntry &entry) {
                return DeviceBlock::inPowerResourceOrThermalZone(table->lines(), entry.lineIndex);
            });
            return entries;
        };
        // Methods come before names within one table, and a later table is queried only when the
        // earlier ones hold neither.
        const QList<NamespaceEntry> methods = own(dsdt->getMethodPaths(path, table));
        if (!methods.isEmpty())
            return FirmwareObject{table, methods.constFirst(), true};
        const QList<NamespaceEntry> names = own(dsdt->getNamePaths(path, table));
        if (!names.isEmpty())
            return FirmwareObject{table, names.constFirst(), false};
    }
    return std::nullopt;
}

std::pair<PatchSpec, RenamedObject> SSDT::_staRename(const QString &comment, const QString &devicePath,
                                                     const FirmwareObject &sta, const QString &owner,
                                                     const QList<PatchSpec> &alongside) const
{
    // Both names have four characters, so the rename keeps the length of the table's bytes.
    PatchSpec patch =
        uniqueRename(comment, u"_STA"_s, u"XSTA"_s, sta.entry.lineIndex, sta.table, owner, alongside);
    RenamedObject renamed;
    renamed.parent = devicePath;
    renamed.isMethod = sta.isMethod;
    return {patch, renamed};
}

QString SSDT::_findDeviceWithHid(const QString &hid, const QString &searching, const QString &notFound,
                                 const std::function<bool(const QString &path)> &accept) const
{
    QString found;
    // _walkTables runs the query only when dsdt is set, so the lambda can use it unchecked.
    _walkTables([&](const AcpiTableRecordPtr &table) {
        Log::debug(searching);
        const QList<NamespaceEntry> devices = dsdt->getDevicePathsWithId(hid, {u"_HID"_s}, table);
        const QString path = devices.isEmpty() ? QString() : devices.constFirst().path;
        // Only the first device of each table is offered to accept; a refusal moves on to the next
        // table, not to the next device.
        if (!path.isEmpty() && (!accept || accept(path))) {
            found = path;
            return true;
        }
        Log::debug(notFound);
        return false;
    });
    return found;
}

QString SSDT::unlessDeclared(const QString &path, const QString &objectType, const QString &body)
{
    // External lets the table compile without declaring path itself; CondRefOf then decides at run
    // time whether body applies.
    return external(path, objectType) + u"\n\n"_s +
           aslBlock(u"If (LNot (CondRefOf ("_s + path + u")))"_s, body);
}
