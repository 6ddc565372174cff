/*
 * Builds the battery hot-patch table: it checks that the loaded ACPI tables carry no battery patch
 * yet, finds the batteries and embedded controllers, walks the methods the batteries depend on,
 * and turns the result into binary patches plus ASL source. One battery ends in SSDT-BAT, several
 * in SSDT-BATC, which merges them into one logical device. The phases share member state
 * (namespace index, helper names, external lines, reported notes) that each run resets first, so
 * their order matters: the index comes before the device merge, the renames before the helper
 * names, and the wrappers before the External lines. A phase that cannot go on either logs and
 * returns or throws a type that ssdtBAT turns into a log line.
 */
#include "generators/SSDT.h"

#include "battery/BatteryExternalNormalizer.h"
#include "battery/BatteryHelperShape.h"
#include "battery/BatteryListing.h"
#include "battery/BatteryNamespaceResolver.h"
#include "battery/BatteryRegex.h"
#include "core/Log.h"

#include <QDebug>
#include <QRegularExpression>

#include <algorithm>

using namespace Qt::StringLiterals;
using Normalizer = BatteryExternalNormalizer;

// The action SSDT-BAT: the phases of the battery engine in their order, its stops, the mutex
// patches, and the compile and registration of SSDT-BAT or SSDT-BATC.

namespace {

// The dependency walk starts from these names, and _earlierBatteryPatch looks for batteries whose
// table lacks one of them but declares a renamed form.
const QStringList batteryRootNames{u"_STA"_s, u"_BST"_s, u"_BIF"_s, u"_BIX"_s, u"_BTP"_s};
// The default names of the methods battery tables declare for the converted bodies: the integer
// assembler, then the buffer read and write methods (EmbeddedControl, SystemMemory).
const QStringList batteryHelperNames{u"B2IN"_s, u"RECB"_s, u"WECB"_s, u"RMCB"_s, u"WMCB"_s};
// The first letters the renames give a battery method (_BST to XBST, then YBST...).
const QString renameLetters = u"XYZWVUTSRQPONMLKJIHGFEDCBA"_s;

// Two digits are the minimum, not a limit: 7 gives 07, 0x1A0 gives 1A0. Mutex levels run from 0 to
// 15, so in a patch the result is exactly one byte.
QString hex2(qint64 value)
{
    return QString::number(value, 16).toUpper().rightJustified(2, u'0');
}

// AML stores a name segment as exactly four bytes, filled up with underscores, so a listed name
// must take that form before it can be searched as bytes: EC becomes EC__.
QString paddedName(const QString &name)
{
    QString form = name.trimmed().toUpper().left(4);
    while (form.size() < 4)
        form.append(u'_');
    return form;
}

// Every walked node once, in walk order.
QList<BatteryDependencyNodePtr> walkedNodes(const BatteryDependencyTable &table)
{
    QList<BatteryDependencyNodePtr> nodes;
    QSet<const BatteryDependencyNode *> seen;
    // A std::function rather than auto, because the lambda calls itself by name.
    std::function<void(const BatteryDependencyNodePtr &)> walk = [&](const BatteryDependencyNodePtr &node) {
        if (!node || seen.contains(node.get()))
            return;
        // Marked before its children are visited, so methods that call each other in a circle end
        // the recursion, and a method reached from several callers is listed once, at its first
        // place.
        seen.insert(node.get());
        nodes.append(node);
        for (const BatteryDependencyNodePtr &child : node->methods)
            walk(child);
    };
    for (const BatteryDependencyNodePtr &root : table.rootNodes)
        walk(root);
    return nodes;
}

} // namespace

// Maps the two ways the engine gives up to log levels: a body that cannot be converted is an
// error, a firmware construct it refuses is a warning. Other exceptions, such as the AcpiError a
// failed regular expression raises, pass on to the caller.
void SSDT::ssdtBAT()
{
    try {
        _ssdtBAT();
    } catch (const BatteryTransformError &error) {
        Log::error(u"SSDT-BAT 生成失败："_s + error.message());
    } catch (const BatteryPatchStop &stop) {
        Log::warning(stop.message());
    }
}

void SSDT::_ssdtBAT()
{
    if (!ensureDSDT())
        return;
    // Results of a previous run on the same object would otherwise leak into this one; the helper
    // names fall back to their defaults until _generateBatteryData chooses them.
    _batteryExternalLines.clear();
    _batteryReportedNotes.clear();
    _batteryHelperNames = {};
    _batteryNamespaceObjects = BatteryNamespaceResolver::collectObjects(
        dsdt->tables.values(), [](const QString &text) { return DSDT::detectNameType(text); });

    // A vendor method may be called B1B2 or B1B4 too: only the byte-packing helper of an earlier
    // patch counts.
    for (const auto &[name, arguments] : {std::pair{u"B1B2"_s, 2}, {u"B1B4"_s, 4}}) {
        // The name alone is not enough: the body must also pack as many bytes as the name
        // promises, two for B1B2 and four for B1B4. The bodies are read from the DSDT record; the
        // other tables are covered by _earlierBatteryPatch below.
        const QList<NamespaceEntry> found = dsdt->getMethodPaths(name);
        if (std::any_of(found.cbegin(), found.cend(), [&, count = arguments](const NamespaceEntry &entry) {
                return BatteryHelperShape::packsBytes(_batteryMethodText(entry, dsdt->getDsdt()), count);
            })) {
            Log::warning(u"检测到 "_s + name +
                         u" 电池宽字节(超过8位)读取方法,当前DSDT可能已经打过补丁,请提取原始ACPI表再尝试!"_s);
            return;
        }
    }
    // Patching an earlier battery patch again would rename the renamed methods and wrap the wrappers.
    if (const QString earlier = _earlierBatteryPatch(); !earlier.isEmpty()) {
        Log::warning(earlier);
        return;
    }

    Log::debug(u"正在分析电池设备（PNP0C0A）…"_s);
    Log::yieldToUi();
    const QList<BatteryDevice> batteries = _findBatteryDevices();
    if (batteries.isEmpty()) {
        Log::warning(u"=> 未找到可用于热补丁的电池设备（需包含 _STA/_BST/_BIX 或 _BIF）"_s);
        return;
    }
    Log::debug(u"正在分析EC设备（PNP0C09）…"_s);
    Log::yieldToUi();
    const QList<EcDevice> ecDevices = _findECDevices();
    if (ecDevices.isEmpty()) {
        Log::warning(u"=> 未找到EC设备,已终止操作！"_s);
        return;
    }
    // The device searches may know objects the first index lacks. The merged index is what the
    // helper names are later checked against, so this has to happen before any name is chosen.
    _batteryNamespaceObjects =
        BatteryNamespaceResolver::mergeDeviceObjects(batteries, ecDevices, _batteryNamespaceObjects);

    // From here on the two cases differ: several batteries must share one scope and one
    // information method, while a single battery needs neither check.
    const bool multi = batteries.size() > 1;
    if (!multi && batteries.constFirst().usesSystemMemory)
        Log::debug(u"=> "_s + batteries.constFirst().path +
                   u" 使用 SystemMemory OperationRegion，将按动态/静态基址生成内存访问辅助方法。"_s);
    if (multi) {
        // BATC is one device declared in one place, so every battery must have the same parent.
        // Paths are compared upper-cased, since ASL names do not depend on case.
        const QString scope = batteries.constFirst().scope.toUpper();
        if (std::any_of(batteries.cbegin(), batteries.cend(), [&scope](const BatteryDevice &battery) {
                return battery.scope.toUpper() != scope;
            })) {
            Log::warning(u"=> 多个电池不在同一父作用域，无法创建单一 BATC 逻辑设备。"_s);
            return;
        }
        // True when each battery declares the named method. BAT0 with only _BIF beside BAT1 with
        // only _BIX fails both tests below, because there is then no common package layout to
        // merge.
        const auto all = [&batteries](const QString &name) {
            return std::all_of(batteries.cbegin(), batteries.cend(), [&name](const BatteryDevice &battery) {
                return std::any_of(
                    battery.methods.cbegin(), battery.methods.cend(),
                    [&name](const AslMethodDecl &method) { return method.name.toUpper() == name; });
            });
        };
        if (!all(u"_BIF"_s) && !all(u"_BIX"_s)) {
            Log::warning(u"=> 多个电池未提供一致的 _BIX 或 _BIF 接口，无法安全合并包结构。"_s);
            return;
        }
    }

    Log::debug(multi ? u"正在分析多电池依赖..."_s : u"正在分析单电池依赖..."_s);
    Log::yieldToUi();
    const BatteryDependencyTable table =
        _buildBatteryDependencyTable(batteries, ecDevices, batteryRootNames, multi);
    _logBatteryDependencyTable(table.entries);
    if (table.entries.isEmpty()) {
        Log::warning(u"=> 电池依赖表T为空,已终止操作!"_s);
        return;
    }

    // Index fields are reported only. Their access goes through an index and data register pair,
    // so splitting them into byte reads does not apply.
    if (!table.indexedFields.isEmpty()) {
        QStringList names;
        for (const AslFieldUnit &field : table.indexedFields)
            names << field.name.toUpper();
        Log::debug(u"=> 电池依赖方法读取的 "_s + QString::number(names.size()) +
                   u" 个 IndexField 字段经索引/数据寄存器访问，无需转换，保持固件原样: "_s +
                   names.join(u", "_s));
    }
    if (!table.wideFieldsByName.isEmpty()) {
        Log::debug(u"=> 电池依赖方法中检测到 "_s + QString::number(table.wideFieldsByName.size()) +
                   u" 个宽字节(超过8位)字段:"_s);
        for (const AslFieldUnit &field : table.wideFieldsByName.values()) {
            // A field without a recorded region space is shown as EmbeddedControl. The offset
            // printed is the sum of both parts: an origin of 0x80 and an offset of 0x0A show as
            // 0x8A.
            const QString space = field.regionSpace.isEmpty() ? u"EmbeddedControl"_s : field.regionSpace;
            Log::debug(u"   "_s + field.name.toUpper() + u": "_s + QString::number(field.bitLength) +
                       u"bit, "_s + QString::number(field.byteLength) + u"B, "_s + space + u"@0x"_s +
                       hex2(field.originOffset + field.offset));
        }
    } else {
        Log::debug(u"=> 电池依赖方法中未检测到宽字节(超过8位)字段!"_s);
        // Without a wide field a single battery has nothing to convert and the run ends here.
        // Several batteries go on, since they still have to be merged into one device.
        if (!multi) {
            Log::debug(u"=> 单电池无需热补丁!已终止操作!"_s);
            return;
        }
    }

    Log::debug(u"正在分析电池依赖方法..."_s);
    // The method texts are gathered for the symbol list in the debug output; the table itself is
    // built from the dependency table, not from this list.
    QStringList texts;
    for (const BatteryPatchMethod &method : table.methodsToPatch.values()) {
        for (const BatteryDependencyNode &origin : _relatedMethodOrigins(method)) {
            if (!origin.text.isEmpty())
                texts.append(origin.text);
        }
    }
    const QList<BatteryUsedSymbol> usedSymbols = _extractUsedSymbols(texts);
    QStringList printed;
    for (const BatteryUsedSymbol &symbol : usedSymbols)
        printed << symbol.type + u':' + symbol.path;
    qDebug().noquote() << u"=> 所有方法中使用的符号: "_s + printed.join(u", "_s);
    Log::yieldToUi();

    if (multi)
        _handleMultiBatteryCase(batteries, ecDevices, table);
    else
        _handleSingleBatteryCase(batteries.constFirst(), ecDevices, table);
}

// Cuts the method's block out of the table's normalised listing, starting at the entry's line. A
// null table or a negative line index gives an empty text, which callers pass on to the shape
// checks.
QString SSDT::_batteryMethodText(const NamespaceEntry &entry, const AcpiTableRecordPtr &table) const
{
    if (!table || entry.lineIndex < 0)
        return {};
    return BatteryListing::blockLines(BatteryListing::normalizedLines(table->lines()), entry.lineIndex)
        .join(u'\n');
}

// Returns the warning to show, or an empty text when nothing points to a patch. The first pass
// over the tables accepts strong evidence at once: a table of this program, or a method with a
// helper's shape. A mere name match is only remembered, and the second pass runs just for that
// case, to look for renamed battery methods that back it up.
QString SSDT::_earlierBatteryPatch() const
{
    // A method of a helper's name in a table of this program, or with the helper's own shape in
    // any table: B2IN assembles bytes, the buffer methods loop over a one-byte accessor of their
    // own scope (RECB over RE1B). A firmware method that only has the name (a WMI method WMCB, an
    // EC mailbox reader RECB) is no evidence on its own.
    const auto shaped = [this](const QString &name, const QString &text, const QString &path) {
        if (name == u"B2IN"_s)
            return BatteryHelperShape::assemblesInteger(text);
        // The read helpers RECB and RMCB take two arguments, the write helpers WECB and WMCB
        // three, so the first letter settles the count.
        const int arguments = name.startsWith(u'R') ? 2 : 3;
        if (BatteryHelperShape::argumentCount(text) != arguments || !BatteryHelperShape::loops(text))
            return false;
        // The accessor must stand beside the helper: for \_SB.PCI0.LPCB.EC0.RECB a called RE1B is
        // looked up as \_SB.PCI0.LPCB.EC0.RE1B. Every definition table is searched, because scopes
        // can be reopened in another table.
        const QString scope = path.left(path.lastIndexOf(u'.'));
        for (const QString &callee : BatteryHelperShape::calledNames(text)) {
            for (const AcpiTableRecordPtr &table : dsdt->tables) {
                if (!table || !_isDefinitionTable(table))
                    continue;
                for (const NamespaceEntry &entry : dsdt->getMethodPaths(scope + u'.' + callee, table)) {
                    if (BatteryHelperShape::accessesOneByte(_batteryMethodText(entry, table)))
                        return true;
                }
            }
        }
        return false;
    };
    std::optional<std::pair<QString, QString>> namedOnly; // table file, path of a helper's name
    // Sorted names make the table reported, and the name match remembered, the same on each run,
    // whatever order the map of tables has.
    for (const QString &tableName : sortedNicely(dsdt->tables.keys())) {
        const AcpiTableRecordPtr table = dsdt->tables.value(tableName);
        if (!table || !_isDefinitionTable(table))
            continue;
        // Both the OEM field and the table ID must match; a vendor table that happens to be called
        // BAT is not taken for one of this program.
        const bool ownTable = table->oem == u"TABRI"_s && (table->id == u"BAT"_s || table->id == u"BATC"_s);
        for (const QString &name : batteryHelperNames + QStringList{u"B1B2"_s, u"B1B4"_s}) {
            for (const NamespaceEntry &entry : dsdt->getMethodPaths(name, table)) {
                // B1B2 and B1B4 are not in batteryHelperNames, so here they can only serve as the
                // remembered name match, never end the search by themselves.
                const bool helper = batteryHelperNames.contains(name);
                if (helper && (ownTable || shaped(name, _batteryMethodText(entry, table), entry.path)))
                    return u"=> "_s + tableName + u" 已含电池补丁辅助方法 "_s + entry.path +
                           u",当前ACPI可能已经打过电池补丁,请提取原始ACPI表再尝试!"_s;
                if (!namedOnly)
                    namedOnly = {tableName, entry.path};
            }
        }
        // A generated table counts even when none of the known helper names is in it, for instance
        // because other names were chosen to avoid a collision.
        if (ownTable)
            return u"=> "_s + tableName +
                   u" 是本程序生成的电池补丁表,当前ACPI可能已经打过电池补丁,请提取原始ACPI表再尝试!"_s;
    }
    if (!namedOnly)
        return {};
    // A method of a helper's name beside a battery method a boot loader renamed (the table that
    // declares XBST no longer declares _BST): the tables were dumped with a patch in force.
    for (const QString &tableName : sortedNicely(dsdt->tables.keys())) {
        const AcpiTableRecordPtr table = dsdt->tables.value(tableName);
        if (!table || !_isDefinitionTable(table))
            continue;
        for (const NamespaceEntry &battery : dsdt->getDevicePathsWithHid(u"PNP0C0A"_s, table)) {
            for (const QString &root : batteryRootNames) {
                // A table that still declares the method under its standard name has not had it
                // renamed, so no renamed form is searched for it.
                if (!dsdt->getMethodPaths(battery.path + u'.' + root, table).isEmpty())
                    continue;
                for (const QChar letter : renameLetters) {
                    // The leading underscore is replaced by the letter: for BAT0 and _BST the
                    // candidates are BAT0.XBST, BAT0.YBST, BAT0.ZBST and so on. The first one
                    // declared in the same table is enough.
                    const QString renamed = battery.path + u'.' + letter + root.mid(1);
                    if (dsdt->getMethodPaths(renamed, table).isEmpty())
                        continue;
                    return u"=> "_s + namedOnly->first + u" 已含电池补丁辅助方法 "_s + namedOnly->second +
                           u", "_s + tableName + u" 中的电池方法 "_s + renamed +
                           u" 是重命名后的方法,当前ACPI可能已经打过电池补丁,"_s
                           u"请提取原始ACPI表再尝试!"_s;
                }
            }
        }
    }
    return {};
}

// Picks helper names that no indexed object and no rename target uses, and stops the action when
// no free set is left. It needs the finished rename map, because a helper called like a renamed
// method would collide with it just as a firmware object would.
BatteryHelperNames SSDT::_chooseBatteryHelperNames(const OrderedMap<QString> &renames) const
{
    // Whatever the loaded tables declare or name in an External, anywhere: a helper of that name
    // would collide in its scope, or a call of it resolve to the firmware's object instead.
    QHash<QString, QString> takenBy;
    for (const BatteryNamespaceObject &object : _batteryNamespaceObjects) {
        // Only the last segment counts, without the root sign: \_SB.PCI0.RECB and \RECB both block
        // RECB. The first path found is kept for the log line.
        const QString name = object.path.mid(object.path.lastIndexOf(u'.') + 1).remove(u'\\');
        if (!takenBy.contains(name))
            takenBy.insert(name, object.path);
    }
    for (const QString &renamed : renames.values()) {
        QString name = renamed.trimmed().toUpper();
        // Trailing underscores are only padding in a four-character name, so a target XB1_ blocks
        // XB1.
        while (name.endsWith(u'_'))
            name.chop(1);
        if (!takenBy.contains(name))
            takenBy.insert(name, renamed);
    }
    QSet<QString> taken;
    for (auto it = takenBy.cbegin(); it != takenBy.cend(); ++it)
        taken.insert(it.key());
    const std::optional<BatteryHelperNames> chosen = BatteryHelperNames::chooseFree(taken);
    if (!chosen)
        throw BatteryPatchStop(u"=> 电池补丁辅助方法的候选名称均已被已加载的表占用,已终止操作!"_s);
    // Both lists hold the names in the same order, so position i is the same helper in each. A
    // differing entry was replaced because its default was taken, and takenBy still knows by which
    // object.
    const QStringList defaults = BatteryHelperNames().all();
    const QStringList names = chosen->all();
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (names.at(i) != defaults.at(i))
            Log::debug(u"=> 电池补丁辅助方法名 "_s + defaults.at(i) + u" 已被 "_s +
                       takenBy.value(defaults.at(i)) + u" 占用, 本表改用 "_s + names.at(i));
    }
    return *chosen;
}

QList<BatteryMutexDeclaration> SSDT::_batteryMutexDeclarations() const
{
    // Captures name and level of a declaration that opens its line: Mutex (ECMX, 0x07) gives ECMX
    // and 0x07.
    static const QRegularExpression mutex(uR"(^\s*Mutex\s*\(\s*([^,\)\s]+)\s*,\s*([^\)\s]+)\s*\))"_s,
                                          QRegularExpression::CaseInsensitiveOption);
    QList<BatteryMutexDeclaration> declarations;
    for (const AcpiTableRecordPtr &table : dsdt->tables) {
        if (!table || !_isDefinitionTable(table))
            continue;
        const QStringList lines = BatteryListing::normalizedLines(table->lines());
        // The match runs on the code lines, while the text for the log comes from the full listing
        // under the same index j, so the two lists must stay aligned line by line.
        const QStringList code = BatteryListing::codeLines(lines);
        QList<BatteryNamespaceRange> ranges;
        for (qsizetype j = 0; j < code.size(); ++j) {
            const QRegularExpressionMatch match = BatteryRegex::match(mutex, code.at(j));
            if (!match.hasMatch())
                continue;
            // The ranges are worked out at the first mutex found, which spares tables without any
            // mutex the scan of their blocks.
            if (ranges.isEmpty())
                ranges = BatteryNamespaceResolver::_namespaceRanges(lines, table->paths);
            const QString parent = BatteryNamespaceResolver::_enclosingPath(int(j), ranges);
            const QString name = match.captured(1).trimmed();
            BatteryMutexDeclaration declaration;
            // An absolute name stands as written. Otherwise the enclosing path goes in front, with
            // the root handled apart: ECMX inside \_SB.PCI0.LPCB.EC0 becomes
            // \_SB.PCI0.LPCB.EC0.ECMX, but at the root it is \ECMX and not \.ECMX.
            declaration.path = Normalizer::normalizePath(
                name.startsWith(u'\\') ? name : (parent == u"\\"_s ? u"\\"_s + name : parent + u'.' + name));
            declaration.name = name.mid(name.lastIndexOf(u'.') + 1).remove(u'\\').toUpper();
            // A level that is not a readable integer counts as 0, and _acquiredBatteryMutexes
            // passes over mutexes of level 0.
            declaration.level = int(_tryParseAcpiIntegerLiteral(match.captured(2)).value_or(0));
            declaration.text = lines.at(j).trimmed();
            declaration.table = table;
            declarations.append(declaration);
        }
    }
    return declarations;
}

// Finds the mutexes that the walked methods acquire by resolving each Acquire against the declared
// paths, so one declared outside the battery and EC devices is found as well. The result holds
// each mutex once, in the order of first use, and leaves out names that match no declaration.
QList<BatteryMutexDeclaration>
SSDT::_acquiredBatteryMutexes(const BatteryDependencyTable &table,
                              const QList<BatteryMutexDeclaration> &declarations) const
{
    static const QRegularExpression acquire(uR"(\bAcquire\s*\(\s*([\\^A-Za-z_][A-Za-z0-9_\.\\^]*)\s*,)"_s,
                                            QRegularExpression::CaseInsensitiveOption);
    QHash<QString, qsizetype> byKey;
    QSet<QString> knownKeys;
    for (qsizetype i = 0; i < declarations.size(); ++i) {
        const QString key = Normalizer::pathKey(declarations.at(i).path);
        if (!byKey.contains(key))
            byKey.insert(key, i);
        knownKeys.insert(key);
    }
    QList<BatteryMutexDeclaration> acquired;
    QSet<QString> taken;
    for (const BatteryDependencyNodePtr &node : walkedNodes(table)) {
        // The search begins at the method's own path and climbs from there, as ACPI does for a
        // single name segment; a node without a scope is searched from its bare name.
        const QString methodPath = node->scope.isEmpty() ? node->name : node->scope + u'.' + node->name;
        // The matches point into the code text: it must outlive the loop.
        const QString code = BatteryListing::codeView(node->text);
        for (const QRegularExpressionMatch &match : BatteryRegex::matches(acquire, code)) {
            const QString key =
                BatteryNamespaceResolver::resolvedKey(match.captured(1), methodPath, knownKeys);
            if (key.isEmpty())
                continue;
            const BatteryMutexDeclaration &declaration = declarations.at(byKey.value(key));
            // A mutex already at level 0 needs no patch, and it is passed over before the sync
            // level test so that it cannot stop the action.
            if (declaration.level <= 0)
                continue;
            // Set to 0 it could no longer be acquired from a method of a higher sync level.
            if (node->syncLevel > 0)
                throw BatteryPatchStop(
                    u"=> 方法 "_s + methodPath + u" 的同步等级为 "_s + QString::number(node->syncLevel) +
                    u"，却要获取互斥体 "_s + declaration.path + u"（同步等级 "_s +
                    QString::number(declaration.level) + u"）；将其置0后该方法将无法运行，已终止操作!"_s);
            // Duplicates are dropped only after the sync level test: a second method that acquires
            // the same mutex must pass it too, or its higher level would go unnoticed.
            if (taken.contains(key))
                continue;
            taken.insert(key);
            acquired.append(declaration);
        }
    }
    return acquired;
}

// Collects everything the table needs, in a fixed order: mutex patches, renames, helper names,
// wrappers, External lines. Each later step uses what the earlier ones left in data or in the
// members. It throws BatteryPatchStop before anything is written when a mutex cannot be patched or
// no helper names are free.
BatteryPatchData SSDT::_generateBatteryData(const QList<BatteryDevice> &batteries,
                                            const QList<EcDevice> &ecDevices,
                                            const BatteryDependencyTable &table, const QString &tableName)
{
    BatteryPatchData data;
    const QList<BatteryMutexDeclaration> declarations = _batteryMutexDeclarations();
    // The map holds pointers into declarations, which must therefore stay unchanged until the
    // function returns.
    QHash<QString, const BatteryMutexDeclaration *> declarationByKey;
    for (const BatteryMutexDeclaration &declaration : declarations)
        declarationByKey.insert(Normalizer::pathKey(declaration.path), &declaration);

    // The mutexes to set to 0: those of the batteries and controllers the walked methods name, then
    // every other one they acquire, wherever it is declared.
    QList<std::pair<QString, const BatteryMutexDeclaration *>> patched; // log owner, declaration
    QSet<QString> patchedKeys;
    const auto devicePass = [&](const QString &owner, const QList<AslMutexDecl> &mutexs) {
        for (const AslMutexDecl &mutex : mutexs) {
            const QString name = mutex.name.toUpper();
            // Only mutexes the walked methods name are changed, and those already at level 0 are
            // left out, since the patch would replace bytes with themselves.
            if (name.isEmpty() || !table.usedMutexNames.contains(name) || mutex.level == 0)
                continue;
            const QString key =
                Normalizer::pathKey((mutex.scope.isEmpty() ? owner : mutex.scope) + u'.' + name);
            const BatteryMutexDeclaration *declaration = declarationByKey.value(key);
            // A patch is tied to the table that holds the declaration. Without a match in the
            // listings that table is unknown, so the action stops instead of patching at random.
            if (!declaration)
                throw BatteryPatchStop(u"=> 无法确定互斥体 "_s + mutex.text + u" 所在的表，已终止操作!"_s);
            if (patchedKeys.contains(key))
                continue;
            patchedKeys.insert(key);
            patched.append({owner.trimmed(), declaration});
        }
    };
    for (const BatteryDevice &battery : batteries)
        devicePass(battery.path.isEmpty() ? battery.scope : battery.path, battery.mutexs);
    for (const EcDevice &ec : ecDevices)
        devicePass(ec.path.isEmpty() ? ec.scope : ec.path, ec.mutexs);
    const QList<BatteryMutexDeclaration> acquired = _acquiredBatteryMutexes(table, declarations);
    for (const BatteryMutexDeclaration &declaration : acquired) {
        const QString key = Normalizer::pathKey(declaration.path);
        // A mutex of a battery or controller was already taken by the device pass; a second patch
        // for it would spoil the match counts below.
        if (patchedKeys.contains(key))
            continue;
        patchedKeys.insert(key);
        // Cannot be null: the acquired mutexes are copies of entries in declarations, and the map
        // holds a key for each of those.
        const BatteryMutexDeclaration *held = declarationByKey.value(key);
        patched.append({declaration.path.left(declaration.path.lastIndexOf(u'.')), held});
    }
    // Counts, per search pattern and table, how many declarations are meant to match. Two mutexes
    // of the same name and level in one table share a pattern, and a count of 2 is then right, not
    // a stray match.
    QHash<QString, QHash<QString, qsizetype>> mutexFinds;
    for (const auto &[owner, declaration] : std::as_const(patched)) {
        Log::debug(u"=> "_s + owner + u" 中的 "_s + declaration->text + u" 同步等级为 "_s +
                   QString::number(declaration->level) + u",已生成置0补丁!"_s);
        PatchSpec patch;
        patch.comment =
            u"Change Mutex ("_s + declaration->name + u", 0x"_s + hex2(declaration->level) + u" to 0)"_s;
        // Name bytes followed by the level byte: ECMX at level 7 is searched as 45434D5807 and
        // replaced by 45434D5800. Both sides have the same length, which keeps the AML's package
        // lengths valid.
        patch.find = nameHex(paddedName(declaration->name)) + hex2(declaration->level);
        patch.replace = nameHex(paddedName(declaration->name)) + u"00"_s;
        patch.table = declaration->table;
        QHash<QString, qsizetype> &counts = mutexFinds[patch.find];
        counts[declaration->table->assembledName] += 1;
        data.patches.append(patch);
    }
    // Name and level bytes that also stand elsewhere (a call followed by One) are matched with the
    // Mutex opcode in front, which only the declaration has.
    for (PatchSpec &patch : data.patches) {
        const QHash<QString, qsizetype> counts = mutexFinds.value(patch.find);
        if (_batteryPatchMatchProblem(patch.find, counts).isEmpty())
            continue;
        // The prefix goes on both sides so that they stay equally long and the opcode survives:
        // 5B0145434D5807 becomes 5B0145434D5800. The longer pattern is then checked against the
        // same counts.
        patch.find.prepend(u"5B01"_s);
        patch.replace.prepend(u"5B01"_s);
        _checkBatteryPatchMatches(patch.find, patch.comment, counts);
    }

    for (qsizetype i = 0; i < batteries.size(); ++i) {
        const auto [patches, renames] = _generateRenamePatches(table.methodsToPatch, tableName);
        data.patches.append(patches);
        // Inserting a key again replaces its value in place, so the rename map holds each method
        // once however many batteries there are, while the patch list grows with every round.
        for (qsizetype r = 0; r < renames.size(); ++r)
            data.renames.insert(renames.keyAt(r), renames.valueAt(r));
    }
    for (qsizetype r = 0; r < data.renames.size(); ++r) {
        // A rename without an entry among the methods to patch gets no renamed method, and so none
        // is handed on to the wrappers under its new name.
        if (const BatteryPatchMethod *method = table.methodsToPatch.find(data.renames.keyAt(r)))
            data.renamedMethods.insert(data.renames.valueAt(r), *method);
    }
    // Comes after the renames, whose new names count as taken, and before the wrappers, which are
    // the code that calls the helpers.
    _batteryHelperNames = _chooseBatteryHelperNames(data.renames);
    data.wrappers =
        _generateMethodWrappers(table.methodsToPatch, data.renames, data.renamedMethods, table.wideFields);
    data.externals = _buildBatteryExternals(batteries, ecDevices, data.renamedMethods);
    return data;
}

void SSDT::_handleSingleBatteryCase(const BatteryDevice &battery, const QList<EcDevice> &ecDevices,
                                    const BatteryDependencyTable &table)
{
    const BatteryPatchData data = _generateBatteryData({battery}, ecDevices, table, u"SSDT-BAT"_s);
    // With nothing renamed there is no method to replace, so the mutex patches alone do not lead
    // to a table.
    if (data.renames.isEmpty()) {
        Log::debug(u"=> 电池依赖方法为空!无需热补丁,已终止操作!"_s);
        return;
    }
    Log::debug(u"=> 电池依赖方法: "_s + data.renames.keys().join(u", "_s));
    for (qsizetype i = 0; i < data.renames.size(); ++i)
        Log::debug(u"=> 生成重命名补丁: "_s + data.renames.keyAt(i) + u" -> "_s + data.renames.valueAt(i));
    QStringList externals;
    for (const QString &line : data.externals)
        externals << u"    "_s + line;
    const QString externalsText = externals.join(u'\n');
    qDebug().noquote() << externalsText;
    const QString text = _buildSingleBatterySsdt(ecDevices, externalsText, table.methodsToPatch,
                                                 table.wideFields, data.wrappers);
    _generateAcpiConfigAndWriteSsdt(u"Battery EC hotpatch ("_s + battery.path + u")"_s, data.patches, text,
                                    u"SSDT-BAT"_s);
}

// Differs from the single case in going on without any rename, because merging the batteries is
// already a reason for the table, and in letting the table builder ask for the External lines
// itself.
void SSDT::_handleMultiBatteryCase(const QList<BatteryDevice> &batteries, const QList<EcDevice> &ecDevices,
                                   const BatteryDependencyTable &table)
{
    const BatteryPatchData data = _generateBatteryData(batteries, ecDevices, table, u"SSDT-BATC"_s);
    // The renames come once per battery; each patch (Find and table) is handed on once, at its
    // first place with its last content.
    QList<PatchSpec> patches;
    QHash<QString, qsizetype> placeOf;
    for (const PatchSpec &patch : data.patches) {
        // The table's name is part of the key because the same bytes in two tables are two
        // patches. The line break cannot occur in the hex digits, so the two parts cannot run
        // together.
        const QString key = patch.find + u'\n' + (patch.table ? patch.table->assembledName : QString());
        if (const auto at = placeOf.constFind(key); at != placeOf.cend()) {
            patches[*at] = patch;
            continue;
        }
        placeOf.insert(key, patches.size());
        patches.append(patch);
    }
    if (data.renames.isEmpty()) {
        Log::debug(u"=> 电池依赖方法为空!"_s);
        Log::debug(u"准备合并当前 "_s + QString::number(batteries.size()) + u" 个电池设备..."_s);
    } else {
        Log::debug(u"=> 电池依赖方法: "_s + data.renames.keys().join(u", "_s));
    }
    for (qsizetype i = 0; i < data.renames.size(); ++i)
        Log::debug(u"=> 生成重命名补丁: "_s + data.renames.keyAt(i) + u" -> "_s + data.renames.valueAt(i));
    // The table's wrappers differ from those of the battery data (notifications go to BATC): the
    // External lines are made once they are built, so that they cover every name they use.
    const auto externalsText = [&]() {
        // Keeps the first of equal lines in its order; a repeated External line would only add
        // noise to the source.
        OrderedTextSet unique;
        for (const QString &line : _buildBatteryExternals(batteries, ecDevices, data.renamedMethods))
            unique.insert(u"    "_s + line);
        const QString text = unique.values().join(u'\n');
        qDebug().noquote() << text;
        return text;
    };
    const QString text = _buildMultiBatterySsdt(batteries, ecDevices, externalsText, table.methodsToPatch,
                                                data.renames, data.renamedMethods, table.wideFields);
    // Only the last path segment is shown, so two batteries BAT0 and BAT1 give BAT0+BAT1 in the
    // comment.
    QStringList names;
    for (const BatteryDevice &battery : batteries)
        names << battery.path.mid(battery.path.lastIndexOf(u'.') + 1);
    _generateAcpiConfigAndWriteSsdt(u"Multi-battery logical merge for Darwin ("_s + names.join(u'+') + u")"_s,
                                    patches, text, u"SSDT-BATC"_s);
}

// Hands source and patches on together, so that the registration of the patches depends on the
// table they belong to. Returns whether the table compiled.
bool SSDT::_generateAcpiConfigAndWriteSsdt(const QString &comment, const QList<PatchSpec> &patches,
                                           const QString &text, const QString &tableName)
{
    GeneratedTable table;
    table.name = tableName;
    table.source = text;
    table.comment = comment;
    table.patches = patches;
    // A table that did not compile, or compiled with errors under "-f", must not be registered:
    // its renames would take the firmware's methods away with nothing in their place.
    table.timing = SnippetTiming::whenCompiled;
    const bool compiled = finishTable(table);
    // A refused table also returns false, but no compile failure is logged for it, since that is
    // not what happened.
    if (!compiled && !tableRefused())
        Log::error(u"未写入 "_s + tableName + u" 的 ACPI 配置：SSDT 编译失败。"_s);
    return compiled;
}
