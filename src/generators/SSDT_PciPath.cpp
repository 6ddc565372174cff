/*
 * Works out which PCI device path belongs to which ACPI device, and answers lookups on that
 * relation. getDevicePaths first enters the root bridges of the loaded tables as PciRoot(...),
 * then hangs each readable _ADR value below its parent's entry, so a path grows from the root
 * downwards. acpiDevicePath reads the finished map, while getDevAtAdr and getUniqueDevice search
 * the tables directly. Addresses too large for a PCI path are marked on the way down, so that a
 * lookup can warn about them. The table walks need dsdt to be set.
 */
#include "generators/SSDT.h"

#include "acpi/AcpiError.h"
#include "acpi/MethodReturns.h"
#include "core/Log.h"

#include <QDebug>
#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// One Name _ADR of a table: the device it belongs to and its value (none when unreadable).
struct AdrItem {
    QString devicePath;
    std::optional<qint64> value;
};

// Places the item below its parent's entry; false when the parent has no entry yet.
bool placeAdrItem(PciPathMap &map, const AdrItem &item)
{
    // An unreadable value counts as handled, so it is not retried as an orphan. It leaves no entry
    // behind, and a later readable _ADR for the same device can still take the place.
    if (!item.value)
        return true;
    // The high word of an _ADR is the device and the low word the function: 0x001F0003 gives
    // device 0x1F, function 3. A value of 0x01000000 gives device 0x100, the first that counts as
    // overflowing.
    const qint64 device = (*item.value >> 16) & 0xFFFF;
    const qint64 function = *item.value & 0xFFFF;
    const bool overflows = device >= 0x100 || function >= 0x100;
    // The first _ADR of a device wins; a root bridge's _ADR never replaces its root entry.
    if (map.contains(item.devicePath))
        return true;
    const qsizetype dot = item.devicePath.lastIndexOf(u'.');
    if (dot < 0)
        return true;
    // parent points into map, so its path and overflow flag are copied into the new entry before
    // the insert changes the map.
    const PciPathEntry *parent = map.find(item.devicePath.left(dot));
    if (!parent || parent->path.isEmpty())
        return false;
    PciPathEntry entry;
    entry.path = parent->path + u"/Pci("_s + SSDT::hexy(device) + u","_s + SSDT::hexy(function) + u")"_s;
    // The flag passes down to descendants, whose paths contain the bad address too, while
    // devOverflow names just the device whose own _ADR is out of range.
    entry.adrOverflow = overflows || parent->adrOverflow;
    if (overflows)
        entry.devOverflow = {item.devicePath};
    map.insert(item.devicePath, entry);
    return true;
}

} // namespace

std::optional<qint64> SSDT::getAddressFromLine(int line, const AcpiTableRecordPtr &table,
                                               const QString &splitBy) const
{
    // Without a table the line index refers to the DSDT. A missing table, an index out of range
    // and an unreadable value all end as none, with the cause in the debug output.
    const AcpiTableRecordPtr record = table ? table : dsdt->getDsdt();
    QString failure;
    std::optional<qint64> value;
    if (!record)
        failure = u"no table"_s;
    else if (line < 0 || line >= record->lines().size())
        failure = u"no line "_s + QString::number(line);
    else
        value = PciPathText::valueFromLine(record->lines().at(line), splitBy, &failure);
    if (!value)
        qDebug().noquote() << u"Error Address : "_s + failure;
    return value;
}

QString SSDT::hexy(qint64 value)
{
    return PciPathText::hexy(value);
}

QList<SSDT::MethodAdr> SSDT::_methodAdrs() const
{
    // The integer a name holds, looked for in every table: none when no table gives it as a Name
    // of an integer.
    const auto nameValue = [this](const QString &path) -> std::optional<std::optional<qint64>> {
        // The two optionals mean different things: an empty outer one says that no table declares
        // the name, an empty inner one that it is declared but gives no readable integer. Callers
        // go on searching in the first case alone.
        for (const QString &name : sortedNicely(dsdt->tables.keys())) {
            const AcpiTableRecordPtr table = dsdt->tables.value(name);
            for (const NamespaceEntry &entry : dsdt->getPathOfType(path, QString(), table)) {
                if (entry.kind != u"Name"_s)
                    return std::optional<qint64>{};
                // The last segment becomes the text to split at: for \_SB.PCI0.ADRV it is "ADRV,
                // ", as in Name (ADRV, 0x00020000).
                return getAddressFromLine(entry.lineIndex, table, path.section(u'.', -1) + u", "_s);
            }
        }
        return std::nullopt; // declared nowhere
    };
    QList<MethodAdr> found;
    for (const QString &name : sortedNicely(dsdt->tables.keys())) {
        const AcpiTableRecordPtr table = dsdt->tables.value(name);
        for (const NamespaceEntry &adr : dsdt->getPathOfType(u"_ADR"_s, u"Method"_s, table)) {
            // Chops the five characters of "._ADR", which leaves the device path.
            MethodAdr method{adr.path.chopped(5), QList<qint64>{}};
            const std::optional<QList<MethodReturns::Value>> returns =
                MethodReturns::of(dsdt->getScope(adr.lineIndex, false, table));
            if (!returns)
                method.values.reset();
            for (const MethodReturns::Value &value : returns.value_or(QList<MethodReturns::Value>{})) {
                if (value.constant) {
                    method.values->append(*value.constant);
                    continue;
                }
                // A lone name is looked for in the device, then in each scope above it.
                QStringList candidates;
                QString text = value.name;
                QStringList scope = method.devicePath.mid(1).split(u'.');
                if (text.startsWith(u'\\')) {
                    candidates.append(text);
                } else {
                    // Each leading ^ goes up one scope. For the device \_SB.PCI0.GFX0, ^VADR
                    // becomes \_SB.PCI0.VADR and nothing else is tried.
                    while (text.startsWith(u'^') && !scope.isEmpty()) {
                        text.remove(0, 1);
                        scope.removeLast();
                    }
                    // ACPI searches upwards for a single name without prefix only. In
                    // \_SB.PCI0.GFX0 a plain VADR is tried as \_SB.PCI0.GFX0.VADR, \_SB.PCI0.VADR,
                    // \_SB.VADR and \VADR, in this order.
                    const bool search = !text.contains(u'.') && !value.name.startsWith(u'^');
                    for (qsizetype depth = scope.size(); depth >= 0; --depth) {
                        const QStringList at = scope.mid(0, depth);
                        candidates.append(u"\\"_s + (at.isEmpty() ? text : at.join(u'.') + u'.' + text));
                        if (!search)
                            break;
                    }
                }
                std::optional<qint64> read;
                for (const QString &candidate : std::as_const(candidates)) {
                    // The nearest declaration ends the search even when its value is unreadable,
                    // since it hides those further up.
                    if (const auto given = nameValue(candidate)) {
                        read = *given;
                        break;
                    }
                }
                // One return value that cannot be read makes the whole method unknown. The loop
                // must stop here, because values no longer holds a list to append to.
                if (!read) {
                    method.values.reset();
                    break;
                }
                method.values->append(*read);
            }
            found.append(method);
        }
    }
    return found;
}

// The second part of the result lists the root bridge entries in the order they were found. With
// readAdrMethods, devices whose _ADR is a method are placed as well, if its value can be
// determined.
std::pair<PciPathMap, QList<PciPathEntry>> SSDT::getDevicePaths(bool readAdrMethods) const
{
    Log::debug(u"正在收集 ACPI 设备信息…"_s);
    PciPathMap map;
    QList<PciPathEntry> roots;
    QList<AdrItem> items;
    const QStringList rootIds{u"PNP0A08"_s, u"PNP0A03"_s, u"ACPI0016"_s};
    for (const QString &name : sortedNicely(dsdt->tables.keys())) {
        const AcpiTableRecordPtr table = dsdt->tables.value(name);
        for (const QString &id : rootIds) {
            for (const NamespaceEntry &root : dsdt->getDevicePathsWithId(id, {u"_HID"_s}, table)) {
                if (map.contains(root.path))
                    continue;
                // The root number stays 0 when the bridge has no _UID name, more than one, or an
                // unreadable one. A _UID of 16 gives PciRoot(0x10).
                qint64 number = 0;
                const QList<NamespaceEntry> uid =
                    dsdt->getPathOfType(root.path + u"._UID"_s, u"Name"_s, table);
                if (uid.size() == 1)
                    number = getAddressFromLine(uid.constFirst().lineIndex, table, u"_UID, "_s).value_or(0);
                PciPathEntry entry;
                entry.path = u"PciRoot(0x"_s + QString::number(number, 16).toUpper() + u")"_s;
                map.insert(root.path, entry);
                roots.append(entry);
            }
        }
        for (const NamespaceEntry &adr : dsdt->getPathOfType(u"_ADR"_s, u"Name"_s, table))
            items.append({adr.path.chopped(5), getAddressFromLine(adr.lineIndex, table)});
    }
    if (readAdrMethods) {
        for (const MethodAdr &method : _methodAdrs()) {
            // A method counts when its returns come down to one distinct value: 0x00020000 twice
            // is used, 0x00020000 and 0 are not, since it is unknown which one applies at run
            // time.
            QList<qint64> values = method.values.value_or(QList<qint64>{});
            std::sort(values.begin(), values.end());
            values.erase(std::unique(values.begin(), values.end()), values.end());
            if (values.size() == 1)
                items.append({method.devicePath, values.constFirst()});
        }
    }

    Log::debug(u"正在收集 ACPI 设备路径…"_s);
    // A parent sorts before its children; the stable sort keeps table order among equal paths.
    std::stable_sort(items.begin(), items.end(),
                     [](const AdrItem &a, const AdrItem &b) { return a.devicePath < b.devicePath; });
    QList<AdrItem> orphans;
    for (const AdrItem &item : std::as_const(items)) {
        if (!placeAdrItem(map, item))
            orphans.append(item);
    }
    if (orphans.isEmpty())
        return {map, roots};

    Log::debug(u"正在重新检查孤立设备…"_s);
    for (;;) {
        QSet<QString> placed;
        for (const AdrItem &orphan : std::as_const(orphans)) {
            if (placeAdrItem(map, orphan))
                placed.insert(orphan.devicePath);
        }
        // A pass that places nothing ends the search, and the orphans left over stay out of the
        // map. Any other pass shortens the list, so the loop terminates.
        if (placed.isEmpty())
            return {map, roots};
        orphans.removeIf([&placed](const AdrItem &orphan) { return placed.contains(orphan.devicePath); });
    }
}

QList<PciPathMatch> SSDT::getAllMatches(const PciPathMap &map, const QString &devicePath)
{
    const QString wanted = devicePath.toLower();
    QList<PciPathMatch> matches;
    for (qsizetype i = 0; i < map.size(); ++i) {
        const PciPathEntry &entry = map.values().at(i);
        if (entry.path.isEmpty())
            continue;
        const QString path = entry.path.toLower();
        // A prefix match finds the device and the bridges above it: PciRoot(0x0)/Pci(0x2,0x0) also
        // matches PciRoot(0x0), with the exact flag unset. The closing parenthesis keeps
        // PciRoot(0x1) from matching PciRoot(0x10).
        if (wanted.startsWith(path))
            matches.append({map.keys().at(i), entry, wanted == path, int(entry.path.size())});
    }
    return matches;
}

std::optional<AdrDevice> SSDT::getDevAtAdr(qint64 adr, const QStringList &excludeNames) const
{
    for (const QString &name : sortedNicely(dsdt->tables.keys())) {
        const AcpiTableRecordPtr table = dsdt->tables.value(name);
        for (const NamespaceEntry &entry : dsdt->getPathOfType(u"_ADR"_s, u"Name"_s, table)) {
            // An unreadable address is an empty optional, which differs from any number, so the
            // entry is passed over.
            if (getAddressFromLine(entry.lineIndex, table) != adr)
                continue;
            QStringList segments = entry.path.split(u'.');
            segments.removeLast();
            // With _ADR removed, a device needs at least one segment above it to have a parent to
            // report.
            if (segments.size() < 2)
                continue;
            const QString last = segments.constLast().toLower();
            if (std::any_of(excludeNames.cbegin(), excludeNames.cend(),
                            [&last](const QString &exclude) { return last.contains(exclude.toLower()); }))
                continue;
            return AdrDevice{segments.mid(0, segments.size() - 1).join(u'.'), segments.join(u'.'), name};
        }
    }
    return std::nullopt;
}

// Gives the PCI path of the device and whether its own _ADR overflows. An overflow in a bridge
// above it is logged but leaves the flag false.
std::pair<std::optional<QString>, bool> SSDT::acpiDevicePath(const QStringList &segments) const
{
    if (segments.isEmpty())
        return {std::nullopt, false};
    const PciPathMap map = getDevicePaths().first;
    const auto found =
        std::find_if(map.keys().cbegin(), map.keys().cend(),
                     [&segments](const QString &acpiPath) { return compareAcpiPaths(acpiPath, segments); });
    if (found == map.keys().cend()) {
        Log::debug(u"=> 未找到!"_s);
        return {std::nullopt, false};
    }
    const PciPathEntry &entry = *map.find(*found);
    const QString path = entry.path;
    Log::debug(u"=> 已匹配到PCI路径: "_s + path);

    bool ownOverflow = false;
    if (entry.adrOverflow) {
        QStringList overflowing;
        // Collects the overflowing devices along the path, from the root down to the device, by
        // taking the entries whose path is a prefix of this one.
        for (const PciPathMatch &match : getAllMatches(map, path))
            overflowing += match.entry.devOverflow;
        if (!overflowing.isEmpty()) {
            Log::warning(u"设备路径中存在地址 _ADR 溢出的情况!"_s);
            Log::warning(u"以下设备可能会影响属性注入:"_s);
            overflowing.removeDuplicates();
            std::sort(overflowing.begin(), overflowing.end());
            for (const QString &device : std::as_const(overflowing)) {
                Log::warning(u"=> "_s + device);
                if (compareAcpiPaths(device, segments))
                    ownOverflow = true;
            }
        }
    }
    return {path, ownOverflow};
}

bool SSDT::compareAcpiPaths(const QString &acpiPath, const QStringList &segments)
{
    return PciPathText::compareAcpiPaths(acpiPath, segments);
}

std::optional<QStringList> SSDT::sanitizeAcpiPath(const QString &path)
{
    return PciPathText::sanitizeAcpiPath(path);
}

std::optional<QString> SSDT::sanitizeDevicePath(const QString &path)
{
    return PciPathText::sanitizeDevicePath(path);
}

DevicePathRequests SSDT::getDevicePath(const QStringList &lines)
{
    return PciPathText::devicePathRequests(lines);
}

QList<qint64> SSDT::getBridgeDevices(const QString &path)
{
    return PciPathText::bridgeAddresses(path);
}

std::pair<QString, int> SSDT::getUniqueDevice(const QString &parentPath, const QString &baseName, int count,
                                              const QStringList &taken) const
{
    const QString parent = parentPath.endsWith(u'.') ? parentPath.chopped(1) : parentPath;
    // A name is free only when no loaded table declares anything of that name under the parent:
    // an SSDT that adds the device, or an object of another kind, collides just the same.
    const auto declared = [this](const QString &path) {
        return std::any_of(dsdt->tables.begin(), dsdt->tables.end(),
                           [this, &path](const AcpiTableRecordPtr &table) {
                               return !dsdt->getPathOfType(path, QString(), table).isEmpty();
                           });
    };
    // Starting at -1 with GFX0, the loop tries GFX0 itself as number 0 and then numbered names
    // from 1 on. The count returned is the one that produced the name. Candidates that are no ACPI
    // name are skipped until the numbers outgrow four hexadecimal digits.
    for (;;) {
        QString candidate;
        if (count < 0) {
            count = 0;
            candidate = baseName;
        } else {
            candidate = PciPathText::numberedName(baseName, count);
        }
        if (PciPathText::isAcpiName(candidate)) {
            if (!taken.contains(candidate, Qt::CaseInsensitive) && !declared(parent + u'.' + candidate))
                return {candidate, count};
        } else if (count > 0xFFFF) {
            // Five hexadecimal digits and more never make a four-character name.
            throw AcpiError(u"无法在 "_s + parent + u" 下为 "_s + baseName + u" 找到可用的设备名称!"_s);
        }
        ++count;
    }
}
