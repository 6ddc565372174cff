/*
 * Searches the loaded ACPI tables for batteries and embedded controllers and turns the listing
 * text of each into an inventory of its names, methods, mutexes, regions and fields. Both searches
 * walk the tables in sorted order, take the declaring line from the table's index, and let
 * _getBatteryDeviceAllInfo cut out the block and pass it to _collectScopeObjectsFromLines.
 * Batteries are then filtered by the methods they declare. Controllers are merged by path and
 * extended in a second pass with Scope blocks from the tables; that pass has to run last, because
 * it only adds to controllers already found.
 */
#include "generators/SSDT.h"

#include "battery/BatteryListing.h"
#include "battery/BatteryRegex.h"
#include "core/Log.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

// Battery and embedded-controller discovery over all loaded tables, and the device inventories
// the rest of the battery engine reads.

namespace {

// Without a dot lastIndexOf gives -1 and mid (0) returns the whole text: "\_SB.PCI0.EC0" gives
// "EC0", while "\EC0" stays "\EC0" with its backslash.
QString lastSegment(const QString &path)
{
    return path.mid(path.lastIndexOf(u'.') + 1);
}

// The path without its last segment; "\" for a device at the root.
QString parentPath(const QString &path)
{
    // "\_SB.PCI0.EC0" gives "\_SB.PCI0".
    const qsizetype dot = path.lastIndexOf(u'.');
    if (dot >= 0)
        return path.left(dot);
    // A path with neither a dot nor a leading backslash has no parent to name and gives an empty
    // string.
    return path.startsWith(u'\\') ? u"\\"_s : QString();
}

// Upper-casing both halves makes the merge ignore case: scope "\_SB.EC0" with name "becp" gives
// "\_SB.EC0.BECP".
QString scopedKey(const QString &scope, const QString &name)
{
    return scope.toUpper() + u'.' + name.toUpper();
}

QString keyOf(const AslNameDecl &item)
{
    return scopedKey(item.scope, item.name);
}
QString keyOf(const AslMethodDecl &item)
{
    return scopedKey(item.scope, item.name);
}
QString keyOf(const AslMutexDecl &item)
{
    return scopedKey(item.scope, item.name);
}
QString keyOf(const AslRegionDecl &item)
{
    return scopedKey(item.scope, item.name);
}
QString keyOf(const AslFieldBlock &item)
{
    // Several Field blocks may lie over one region in the same scope, so the block's text is part
    // of the key. Only blocks with identical text count as duplicates.
    return scopedKey(item.scope, item.regionName) + u':' + item.text;
}

// Appends each incoming item whose key is new to `into`: the first item with a key wins.
template <typename Item> void mergeListUnique(QList<Item> &into, const QList<Item> &incoming)
{
    // The set starts with the keys already in the list and grows with each append, so duplicates
    // within `incoming` collapse as well. The order in which a caller merges decides which
    // declaration survives.
    QSet<QString> keys;
    for (const Item &item : std::as_const(into))
        keys.insert(keyOf(item));
    for (const Item &item : incoming) {
        const QString key = keyOf(item);
        if (!keys.contains(key)) {
            keys.insert(key);
            into.append(item);
        }
    }
}

// Only the five lists are merged. The controller keeps the name, path, scope and table of the
// first declaration found.
void mergeInventory(EcDevice &ec, const BatteryDeviceInventory &inventory)
{
    mergeListUnique(ec.names, inventory.names);
    mergeListUnique(ec.operationRegions, inventory.operationRegions);
    mergeListUnique(ec.scopeFields, inventory.scopeFields);
    mergeListUnique(ec.methods, inventory.methods);
    mergeListUnique(ec.mutexs, inventory.mutexs);
}

// The lines of every Scope block of the table aimed at `name`: its target is the name (with or
// without a leading "\") or, for a name without ".", ends in it as its last segment. Read
// string-aware, like the device blocks (the table store's blocks cut "//" and ":" inside strings).
QList<QStringList> scopeBlocks(const AcpiTableRecordPtr &table, const QString &name)
{
    static const QRegularExpression scopeLine(uR"(^\s*Scope\s*\(\s*([^\)]+)\s*\))"_s,
                                              QRegularExpression::CaseInsensitiveOption);
    QList<QStringList> blocks;
    if (!table || table->lines().isEmpty())
        return blocks;
    // Both spellings are prepared because a listing may write the target either way: "EC0" is
    // compared as "\EC0" and as "EC0".
    const QString trimmed = name.trimmed();
    const QString absolute = trimmed.startsWith(u'\\') ? trimmed : u"\\"_s + trimmed;
    const QString relative = trimmed.startsWith(u'\\') ? trimmed.mid(1) : trimmed;
    const bool dotted = trimmed.contains(u'.');
    for (const ScopeLineEntry &entry : table->scopes) {
        if (!entry.text.contains(u"Scope"_s, Qt::CaseInsensitive))
            continue;
        const QRegularExpressionMatch match = BatteryRegex::match(scopeLine, entry.text);
        if (!match.hasMatch())
            continue;
        const QString target = match.captured(1).trimmed();
        bool taken = target.compare(absolute, Qt::CaseInsensitive) == 0 ||
                     target.compare(relative, Qt::CaseInsensitive) == 0;
        // For the name "EC0", the block "Scope (\_SB.PCI0.LPCB.EC0)" is taken here, since its last
        // segment matches. A name that contains a dot has to match the whole target.
        if (!taken && !dotted) {
            const QString unrooted = target.startsWith(u'\\') ? target.mid(1) : target;
            taken = lastSegment(unrooted).compare(trimmed, Qt::CaseInsensitive) == 0;
        }
        if (!taken)
            continue;
        // entry.lineIndex counts in table->lines(), so the block has to be cut from those same
        // lines.
        const QStringList block = BatteryListing::blockLines(table->lines(), entry.lineIndex);
        if (!block.isEmpty())
            blocks.append(block);
    }
    return blocks;
}

// The comparison is case-sensitive, unlike the _STA test in _getBatteryDeviceAllInfo.
bool hasMethod(const QList<AslMethodDecl> &methods, const QString &name)
{
    return std::any_of(methods.cbegin(), methods.cend(),
                       [&name](const AslMethodDecl &method) { return method.name == name; });
}

} // namespace

QList<BatteryDevice> SSDT::_findBatteryDevices()
{
    QList<BatteryDevice> batteries;
    for (const QString &tableName : sortedNicely(dsdt->tables.keys())) {
        const AcpiTableRecordPtr table = dsdt->tables.value(tableName);
        const QList<NamespaceEntry> devices = dsdt->getDevicePathsWithHid(u"PNP0C0A"_s, table);
        if (devices.isEmpty())
            continue;
        Log::debug(u"=> 在 "_s + tableName + u" 中检测到 "_s + QString::number(devices.size()) +
                   u" 个电池设备:"_s);
        for (const NamespaceEntry &device : devices)
            Log::debug(u"=> 电池设备: "_s + device.path);
        Log::debug(u"正在筛选有效电池设备..."_s);

        for (const NamespaceEntry &device : devices) {
            // A battery whose _STA only returns zero still counts: the firmware may switch it on.
            const BatteryDeviceInventory inventory =
                _getBatteryDeviceAllInfo(device.path, device.lineIndex, table);
            // The inventory lists only methods declared directly in the device block. A device
            // with _STA, _BST and _BIF passes; one with _BST and _BIX but no _STA is skipped.
            const bool usable =
                hasMethod(inventory.methods, u"_STA"_s) && hasMethod(inventory.methods, u"_BST"_s) &&
                (hasMethod(inventory.methods, u"_BIX"_s) || hasMethod(inventory.methods, u"_BIF"_s));
            if (!usable) {
                Log::warning(u"=> 电池设备 "_s + device.path +
                             u" 不包含必要的方法（_STA/_BST/_BIX 或 _BIF）,无效电池,已跳过!"_s);
                continue;
            }
            Log::debug(u"=> 电池设备 "_s + device.path +
                       u" 包含必要的方法（_STA/_BST/_BIX 或 _BIF）,有效电池!"_s);
            BatteryDevice battery;
            battery.name = lastSegment(device.path);
            battery.path = device.path;
            battery.names = inventory.names;
            battery.methods = inventory.methods;
            battery.mutexs = inventory.mutexs;
            // The value is assigned once a block has been found. Without a block the method list
            // is empty, and the device has already failed the test above.
            battery.usesSystemMemory = inventory.usesSystemMemory.value_or(false);
            battery.scope = parentPath(device.path);
            battery.table = table;
            batteries.append(battery);
        }
    }
    return batteries;
}

QList<EcDevice> SSDT::_findECDevices()
{
    QList<EcDevice> ecDevices;
    const QStringList tableNames = sortedNicely(dsdt->tables.keys());
    for (const QString &tableName : tableNames) {
        const AcpiTableRecordPtr table = dsdt->tables.value(tableName);
        const QList<NamespaceEntry> devices = dsdt->getDevicePathsWithId(u"PNP0C09"_s, {u"_HID"_s}, table);
        if (devices.isEmpty())
            continue;
        const QString count =
            u"=> 在 "_s + tableName + u" 中检测到 "_s + QString::number(devices.size()) + u" 个EC设备:"_s;
        // More than one controller in a table is logged as a warning, but each of them is still
        // processed.
        if (devices.size() == 1)
            Log::debug(count);
        else
            Log::warning(count);
        for (const NamespaceEntry &device : devices)
            Log::debug(u"=> EC设备: "_s + device.path);

        for (const NamespaceEntry &device : devices) {
            // The flag `true` also collects regions and fields that sit deeper than the device's
            // own level, for instance inside an If block.
            const BatteryDeviceInventory inventory =
                _getBatteryDeviceAllInfo(device.path, device.lineIndex, table, true);
            // Here, unlike for batteries, a controller whose _STA returns nothing but zero is
            // dropped, as is one whose block was not found.
            if (!inventory.valid) {
                Log::warning(u"=> EC设备 "_s + device.path + u" 无效,已跳过!"_s);
                continue;
            }
            // A controller declared under the same path in several tables becomes one entry.
            auto ec = std::find_if(ecDevices.begin(), ecDevices.end(),
                                   [&device](const EcDevice &known) { return known.path == device.path; });
            if (ec == ecDevices.end()) {
                EcDevice created;
                created.name = inventory.name;
                created.path = device.path;
                created.scope = parentPath(device.path);
                created.table = table;
                ecDevices.append(created);
                // append may move the list's storage and invalidate iterators, so `ec` is taken
                // anew and points at the element just added.
                ec = ecDevices.end() - 1;
            }
            mergeInventory(*ec, inventory);
        }
    }
    if (ecDevices.isEmpty())
        return {};

    // Scope blocks named like the controller, in any table (SSDTs add methods and fields to the
    // DSDT's EC this way), count as part of it.
    for (const QString &tableName : tableNames) {
        const AcpiTableRecordPtr table = dsdt->tables.value(tableName);
        for (EcDevice &ec : ecDevices) {
            // An empty name would become the target "\" in scopeBlocks and pull the contents of
            // root Scope blocks into the controller.
            if (ec.name.isEmpty() || ec.path.isEmpty())
                continue;
            // Passing ec.path as the scope gives these objects the same keys as those from the
            // device block, so mergeInventory recognises repeats even when the Scope line uses a
            // short name.
            const BatteryDeviceInventory inventory = getScopeAllInfoWithScopeName(ec.name, ec.path, table);
            if (inventory.valid)
                mergeInventory(ec, inventory);
        }
    }
    // Sorting by path makes the result independent of the order in which the tables were read.
    std::stable_sort(ecDevices.begin(), ecDevices.end(),
                     [](const EcDevice &a, const EcDevice &b) { return a.path < b.path; });
    return ecDevices;
}

// Finds the line that declares the device, cuts its block out of the listing and scans it. A null
// `table` means the main DSDT. When no block is found, the inventory carries just the path and
// name.
BatteryDeviceInventory SSDT::_getBatteryDeviceAllInfo(const QString &devicePath, std::optional<int> lineIndex,
                                                      const AcpiTableRecordPtr &table,
                                                      bool collectNestedFieldLayouts)
{
    static const QRegularExpression systemMemoryRegion(uR"(OperationRegion\s*\([^,]+,\s*SystemMemory\s*,)"_s,
                                                       QRegularExpression::CaseInsensitiveOption);
    BatteryDeviceInventory inventory;
    inventory.path = devicePath;
    inventory.name = lastSegment(devicePath);
    const AcpiTableRecordPtr record = table ? table : dsdt->getDsdt();
    // The block from the declaring line (found in the table's index when not given); the store's
    // own search only for a device the index does not hold.
    int line = lineIndex.value_or(-1);
    // The first index entry of kind Device with this path wins; the comparison ignores case.
    if (line < 0 && record) {
        for (const NamespaceEntry &entry : record->paths) {
            if (entry.kind == u"Device"_s && entry.path.compare(devicePath, Qt::CaseInsensitive) == 0) {
                line = entry.lineIndex;
                break;
            }
        }
    }
    QStringList lines;
    // The store's search runs only when the caller gave no line. A caller that passed a negative
    // line whose device is not in the index gets no lines and ends in the return below.
    if (record && line >= 0)
        lines = BatteryListing::blockLines(record->lines(), line);
    else if (!lineIndex)
        lines = BatteryListing::normalizedLines(dsdt->getScopeOfDevice(devicePath, record));
    if (lines.isEmpty()) {
        Log::debug(u"=> 未找到设备 "_s + devicePath + u" 的 Scope"_s);
        return inventory;
    }
    _collectScopeObjectsFromLines(collectNestedFieldLayouts, lines, devicePath, inventory.names,
                                  inventory.methods, inventory.mutexs, inventory.operationRegions,
                                  inventory.scopeFields);
    // The lines are joined because the pattern may span a line break inside a declaration. The
    // search covers the whole block, including nested devices and method bodies that the lists
    // leave out.
    inventory.usesSystemMemory = BatteryRegex::contains(systemMemoryRegion, lines.join(u'\n'));
    // none_of is true for an empty list, so a device without _STA counts as valid. This agrees
    // with ACPI, where a missing _STA means the device is present.
    inventory.valid =
        std::none_of(inventory.methods.cbegin(), inventory.methods.cend(), [](const AslMethodDecl &m) {
            return m.name.compare(u"_STA"_s, Qt::CaseInsensitive) == 0 && isMethodOnlyReturnZero(m.text);
        });
    return inventory;
}

// Gathers every matching Scope block of one table into a single inventory without removing
// duplicates; mergeInventory does that later. `valid` is set only when at least one block was
// found.
BatteryDeviceInventory SSDT::getScopeAllInfoWithScopeName(const QString &name, const QString &path,
                                                          const AcpiTableRecordPtr &table)
{
    BatteryDeviceInventory inventory;
    inventory.path = path;
    inventory.name = name;
    const QList<QStringList> blocks = scopeBlocks(table, name);
    if (blocks.isEmpty())
        return inventory;
    for (const QStringList &block : blocks)
        _collectScopeObjectsFromLines(true, block, path, inventory.names, inventory.methods, inventory.mutexs,
                                      inventory.operationRegions, inventory.scopeFields);
    inventory.valid = true;
    inventory.table = table;
    return inventory;
}
