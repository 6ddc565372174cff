#include "generators/SSDT.h"

#include "acpi/AcpiError.h"
#include "core/Log.h"
#include "generators/LoadedDeclarations.h"
#include "efi/TableReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopedValueRollback>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

const QString darwinTest = u"_OSI (\"Darwin\")"_s;

QString withoutTrailingNewlines(QString text)
{
    while (text.endsWith(u'\n'))
        text.chop(1);
    return text;
}

// Root scopes of the ACPI namespace: a path that starts with one of them means the root's.
bool isRootScope(const QString &segment)
{
    static const QStringList roots{u"_SB"_s, u"_SB_"_s, u"_PR"_s, u"_PR_"_s, u"_GPE"_s,
                                   u"_SI"_s, u"_SI_"_s, u"_TZ"_s, u"_TZ_"_s};
    return roots.contains(segment);
}

// A fixed table's renames are not made for the loaded tables: one that matches nothing there renames
// no firmware object, and what the table declares on it stays away (its declarations are guarded).
// The table is written all the same, for the machine it is meant for.
void warnUnmatchedRenames(const DSDT *store, const GeneratedTable &table)
{
    if (!store || !store->getDsdt())
        return;
    for (const PatchSpec &patch : table.patches) {
        if (patch.isEmpty() || !patch.enabled)
            continue;
        const QByteArray find = QByteArray::fromHex(patch.find.toLatin1());
        const bool matches =
            std::any_of(store->tables.begin(), store->tables.end(), [&](const AcpiTableRecordPtr &candidate) {
                return candidate &&
                       (patch.table ? candidate == patch.table : SSDT::_isDefinitionTable(candidate)) &&
                       candidate->raw.contains(find);
            });
        if (!matches)
            Log::warning(u"=> 重命名补丁 \""_s + patch.comment + u"\" (Find "_s + patch.find +
                         u") 在已加载的 ACPI 表中没有匹配项: 此固件没有它要重命名的对象, "_s + table.name +
                         u".aml 在此固件上不会生效 (仍照常写入)"_s);
    }
}

} // namespace

QString SSDT::tableHeader(const QString &tableId, const QString &oemRevision, int complianceRevision)
{
    // The id fills an 8-byte header field; iasl refuses a longer one and a quote ends the string.
    if (tableId.isEmpty() || tableId.size() > 8)
        throw AcpiError(u"表 ID \""_s + tableId + u"\" 须为 1 到 8 个字符"_s);
    for (const QChar c : tableId) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7E || c == u'"' || c == u'\\')
            throw AcpiError(u"表 ID \""_s + tableId + u"\" 含有不可用的字符"_s);
    }
    if (oemRevision.trimmed().isEmpty())
        throw AcpiError(u"表 "_s + tableId + u" 缺少 OEM 版本"_s);
    return u"DefinitionBlock (\"\", \"SSDT\", "_s + QString::number(complianceRevision) +
           u", \"TABRI\", \""_s + tableId + u"\", "_s + oemRevision + u')';
}

QString SSDT::definitionBlock(const QString &tableId, const QString &oemRevision, const QString &body,
                              int complianceRevision)
{
    return aslBlock(tableHeader(tableId, oemRevision, complianceRevision), body) + u'\n';
}

QString SSDT::aslBlock(const QString &head, const QString &body)
{
    const QString inner = withoutTrailingNewlines(body);
    if (inner.isEmpty())
        return head + u"\n{\n}"_s;
    return head + u"\n{\n"_s + indented(inner) + u"\n}"_s;
}

QString SSDT::indented(const QString &text, int levels)
{
    const QString pad(4 * std::max(levels, 0), u' ');
    QStringList lines = text.split(u'\n');
    for (QString &line : lines) {
        if (!line.trimmed().isEmpty())
            line.prepend(pad);
        else
            line.clear();
    }
    return lines.join(u'\n');
}

QString SSDT::external(const QString &path, const QString &objectType)
{
    return u"External ("_s + path + u", "_s + objectType + u')';
}

QString SSDT::darwinIf(const QString &onDarwin, const QString &otherwise)
{
    const QString test = aslBlock(u"If ("_s + darwinTest + u')', onDarwin);
    if (otherwise.isEmpty())
        return test;
    return test + u'\n' + aslBlock(u"Else"_s, otherwise);
}

QString SSDT::darwinOrMissing(const RenamedObject &renamed, const QString &onDarwin, const QString &otherwise)
{
    const QString test = aslBlock(
        u"If (LOr ("_s + darwinTest + u", LNot (CondRefOf ("_s + renamed.path() + u"))))"_s, onDarwin);
    if (otherwise.isEmpty())
        return test;
    return test + u'\n' + aslBlock(u"Else"_s, otherwise);
}

QString SSDT::darwinOverride(const QString &methodName, const RenamedObject &renamed,
                             const QString &darwinValue, DarwinGate gate, const QString &fallback,
                             const QString &flags)
{
    const QString head = u"Method ("_s + methodName + u", 0, "_s + flags + u')';
    const QString onDarwin = u"Return ("_s + darwinValue + u')';
    const QString firmware = u"Return ("_s + renamed.reference() + u')';
    switch (gate) {
    case DarwinGate::ifElse:
        return aslBlock(head, darwinIf(onDarwin, firmware));
    case DarwinGate::orMissing:
        return aslBlock(head, darwinOrMissing(renamed, onDarwin, firmware));
    case DarwinGate::fallbackName:
        break;
    }
    // The name lives beside the method, not in it: a method that creates a named object fails
    // when it runs twice at once.
    const QString local = u'Z' + methodName.mid(1);
    const QString body = aslBlock(u"If ("_s + darwinTest + u')', onDarwin) + u"\n\n// Default to "_s +
                         fallback + u" - but return the result of the renamed "_s + renamed.name +
                         u" if possible\n"_s +
                         aslBlock(u"If (CondRefOf ("_s + renamed.path() + u"))"_s,
                                  u"Store ("_s + renamed.reference() + u", "_s + local + u')') +
                         u"\n\nReturn ("_s + local + u')';
    return u"Name ("_s + local + u", "_s + fallback + u")\n"_s + aslBlock(head, body);
}

QString SSDT::staMethod(const QString &onDarwin, const QString &otherwise)
{
    return aslBlock(u"Method (_STA, 0, NotSerialized)"_s,
                    darwinIf(u"Return ("_s + onDarwin + u')', u"Return ("_s + otherwise + u')'));
}

QString SSDT::darwinOnlySta()
{
    return staMethod(u"0x0F"_s, u"Zero"_s);
}

QString SSDT::fillTemplate(const QString &text, const QList<std::pair<QString, QString>> &values)
{
    QString result = text;
    // One key after the other: a value may itself hold a placeholder that a later key fills.
    for (const auto &[key, value] : values)
        result.replace(u"[["_s + key + u"]]"_s, value); // a null value leaves nothing
    return result;
}

QString SSDT::cleanPath(const QString &path)
{
    QString result = path.trimmed();
    if (result.isEmpty())
        return result;

    // The padding "_" of the last segment goes (EC0_ is EC0); inner segments keep theirs. A segment
    // of nothing but "_" keeps one, so the path never ends in "." or "\".
    qsizetype end = result.size();
    while (end > 0 && result.at(end - 1) == u'_')
        --end;
    if (end < result.size()) {
        qsizetype segmentStart = end;
        while (segmentStart > 0 && result.at(segmentStart - 1) != u'.' &&
               result.at(segmentStart - 1) != u'\\' && result.at(segmentStart - 1) != u'^')
            --segmentStart;
        result.truncate(end == segmentStart ? end + 1 : end);
    }

    // One root prefix, however many backslashes were written ("\\_SB" from an escaped text).
    qsizetype lead = 0;
    while (lead < result.size() && result.at(lead) == u'\\')
        ++lead;
    bool rooted = lead > 0;
    QString rest = result.mid(lead);
    const qsizetype dot = rest.indexOf(u'.');
    QString first = dot < 0 ? rest : rest.left(dot);
    const QString tail = dot < 0 ? QString() : rest.mid(dot);
    // "_SB_" is how listings and templates spell the root's _SB; a path that starts at a root
    // scope means the root's even when its "\" was left out, inside any Scope it is written in.
    if (isRootScope(first))
        rooted = true;
    if (first == u"_SB_"_s)
        first = u"_SB"_s;
    return (rooted ? u"\\"_s : QString()) + first + tail;
}

QString SSDT::lastSegment(const QString &path)
{
    return path.section(u'.', -1).remove(u'\\');
}

QString SSDT::candidateScopes(const QStringList &candidates,
                              const std::function<QString(const QString &cleanPath)> &addition,
                              const QString &ownChild, const QString &ownChildType)
{
    QStringList lines;
    for (const QString &candidate : candidates)
        lines.append(external(candidate, u"DeviceObj"_s));
    if (!ownChild.isEmpty()) {
        for (const QString &candidate : candidates)
            lines.append(external(candidate + u'.' + ownChild, ownChildType));
    }
    QStringList blocks;
    for (const QString &candidate : candidates) {
        const QString clean = cleanPath(candidate);
        const QString exists = u"CondRefOf ("_s + clean + u')';
        const QString test = ownChild.isEmpty() ? exists
                                                : u"LAnd ("_s + exists + u", LNot (CondRefOf ("_s + clean +
                                                      u'.' + ownChild + u")))"_s;
        blocks.append(
            aslBlock(u"If ("_s + test + u')', aslBlock(u"Scope ("_s + clean + u')', addition(clean))));
    }
    return lines.join(u'\n') + u"\n\n"_s + blocks.join(u"\n\n"_s);
}

QString SSDT::candidateScopes(const QStringList &candidates, const QString &addition, const QString &ownChild,
                              const QString &ownChildType)
{
    return candidateScopes(
        candidates, [&addition](const QString &) { return addition; }, ownChild, ownChildType);
}

QString SSDT::ifExists(const QString &path, const QString &block)
{
    return aslBlock(u"If (CondRefOf ("_s + path + u"))"_s, block);
}

bool SSDT::_isConditional(const QString &firmwarePath) const
{
    return dsdt && dsdt->isConditional(firmwarePath);
}

QString SSDT::guardedBlock(const QString &path, const QString &block, const QString &firmwarePath) const
{
    if (!_isConditional(firmwarePath.isEmpty() ? path : firmwarePath))
        return block;
    Log::debug(u"=> "_s + path + u" 仅在固件条件成立时存在, 以 If (CondRefOf ("_s + path + u")) 包裹"_s);
    return ifExists(path, block);
}

QString SSDT::guardedScope(const QString &path, const QString &body, const QString &firmwarePath) const
{
    return guardedBlock(path, aslBlock(u"Scope ("_s + path + u')', body), firmwarePath);
}

QString SSDT::nameHex(const QString &name)
{
    QString hex;
    for (const QChar c : name)
        hex += QString::number(c.unicode(), 16).rightJustified(2, u'0');
    return hex.toUpper();
}

QString SSDT::renameComment(const QString &oldName, const QString &newName, const QString &tableName)
{
    return oldName + u" to "_s + newName + u" rename - requires "_s + tableName + u".aml"_s;
}

QString SSDT::requiresRename(const QString &oldName, const QString &newName)
{
    return u" - requires "_s + oldName + u" to "_s + newName + u" rename"_s;
}

void SSDT::_logFindReplace(const PatchSpec &patch)
{
    Log::debug(QString());
    Log::debug(u"           Find: "_s + patch.find);
    Log::debug(u"     Replace: "_s + patch.replace);
    Log::debug(QString());
}

PatchSpec SSDT::_renameMethodPatch(const QString &comment, const QString &flag, const QString &oldName,
                                   const QString &newName, int syncLevel, int argumentCount)
{
    // The flags byte of a method: bits 0-2 its argument count, bit 3 serialised, bits 4-7 its
    // sync level.
    int flags = argumentCount & 0x07;
    if (flag != u"NotSerialized"_s)
        flags |= 0x08;
    flags |= (syncLevel & 0x0F) << 4;
    const QString flagsByte = QString::number(flags, 16).rightJustified(2, u'0').toUpper();
    PatchSpec patch;
    patch.comment = comment;
    patch.find = nameHex(oldName) + flagsByte;
    patch.replace = nameHex(newName) + flagsByte;
    return patch;
}

QString SSDT::_methodFlag(const QList<MethodInfo> &methodInfo)
{
    if (methodInfo.isEmpty() || methodInfo.first().flags.isEmpty())
        return u"NotSerialized"_s;
    return methodInfo.first().flags;
}

AcpiTableRecordPtr SSDT::_walkTables(const std::function<bool(const AcpiTableRecordPtr &table)> &query) const
{
    if (!dsdt)
        return nullptr;
    for (const QString &name : sortedNicely(dsdt->tables.keys())) {
        const AcpiTableRecordPtr record = dsdt->tables.value(name);
        if (!record)
            continue;
        Log::debug(u"正在检查 "_s + name + u"…"_s);
        if (query(record))
            return record;
    }
    return nullptr;
}

bool SSDT::_isDefinitionTable(const AcpiTableRecordPtr &table)
{
    if (!table)
        return false;
    const QString signature = table->signature.toLower();
    return signature == u"dsdt"_s || signature == u"ssdt"_s;
}

std::optional<NamespaceEntry> SSDT::_firstDeclared(const QList<NamespaceEntry> &entries)
{
    if (entries.isEmpty())
        return std::nullopt;
    return *std::min_element(
        entries.cbegin(), entries.cend(),
        [](const NamespaceEntry &a, const NamespaceEntry &b) { return a.lineIndex < b.lineIndex; });
}

std::optional<std::pair<AcpiTableRecordPtr, NamespaceEntry>>
SSDT::_firstMethodDeclaration(const QString &devicePath, const QString &method) const
{
    if (!dsdt)
        return std::nullopt;
    const QString path = (devicePath.startsWith(u'\\') ? devicePath : u'\\' + devicePath) + u'.' + method;
    for (const QString &name : sortedNicely(dsdt->tables.keys())) {
        const AcpiTableRecordPtr table = dsdt->tables.value(name);
        if (!_isDefinitionTable(table))
            continue;
        if (const auto found = _firstDeclared(dsdt->getMethodPaths(path, table)))
            return std::make_pair(table, *found);
    }
    return std::nullopt;
}

void SSDT::_dispatch(bool prebuilt, const std::function<void()> &customWorker,
                     const std::function<void()> &prebuiltWriter)
{
    if (!prebuilt) {
        customWorker();
        return;
    }
    const QScopedValueRollback<bool> writing(_prebuiltWriterRunning, true);
    prebuiltWriter();
}

bool SSDT::finishTable(const GeneratedTable &table)
{
    _tableRefused = false;
    if (table.name.isEmpty())
        throw AcpiError(u"生成的表没有名称"_s);
    // A generator that logged its progress line itself has its details after it.
    if (!table.progressLogged)
        Log::debug(!table.progressLine.isEmpty() ? table.progressLine
                                                 : (table.prebuilt ? u"正在创建预编译 "_s : u"正在创建 "_s) +
                                                       table.name + u".dsl..."_s);
    if (_prebuiltWriterRunning)
        warnUnmatchedRenames(dsdt.get(), table);

    // One call with the add entry: makePlist knows the table by it, so what an earlier run of this
    // table registered and no longer registers leaves the snippets instead of staying in front.
    SnippetEntries entries;
    entries.acpi = AddSpec{table.comment, true, table.name + u".aml"_s};
    entries.patches = table.patches;
    entries.drops = table.drops;
    entries.replace = table.replace;

    // The table, its kept source and its entries in both snippets are one change of the folder:
    // a table that does not compile (or that the snippets refuse) leaves the folder as it was, an
    // earlier build of it with its entries included.
    const QString tableFile = table.name + u".aml"_s;
    OutputScope scope(*this);
    const bool earlierBuild = outputHolds(QDir(output().root()).filePath(tableFile));
    const auto notMade = [&](const QString &why) {
        scope.fail();
        Log::warning(u"=> "_s + tableFile + u" 未生成"_s + why +
                     (earlierBuild ? u", 之前生成的 "_s + tableFile + u" 及其补丁条目保持不变"_s
                                   : u", 输出文件夹中的文件保持不变"_s));
        return false;
    };

    if (!_renamesReachTheirTables(table, entries.patches)) {
        scope.fail();
        _tableRefused = true;
        return false;
    }
    if (table.timing == SnippetTiming::beforeWrite)
        makePlist(entries);
    int errors = 0;
    if (!writeSSDT(table.name, table.source, &errors))
        return notMade(QString());
    // Others decide by the .aml whether this table exists; one with errors must not count.
    if (table.timing == SnippetTiming::whenCompiled && errors > 0)
        return notMade(u": 编译时有错误, 不予注册"_s);
    // A second declaration of an object stops the whole table from loading at boot.
    const std::optional<QByteArray> compiled = output().read(QDir(output().root()).filePath(tableFile));
    if (const auto declared = compiled ? _loadedDeclarationOf(table, *compiled) : std::nullopt) {
        scope.fail();
        Log::warning(table.name + u": "_s + declared->second->originName() + u" 已定义 "_s + declared->first +
                     u", 不再生成"_s);
        _tableRefused = true;
        return false;
    }
    if (table.timing != SnippetTiming::beforeWrite)
        makePlist(entries);
    return scope.commit();
}

bool SSDT::_renamesReachTheirTables(const GeneratedTable &table, QList<PatchSpec> &patches) const
{
    const QString loader = !bootedLoad                               ? u"引导器"_s
                           : bootedLoad->loader == PlistType::clover ? u"Clover"_s
                                                                     : u"OpenCore"_s;
    QList<PatchSpec> kept;
    for (const PatchSpec &patch : std::as_const(patches)) {
        const AcpiTableRecordPtr target = patch.table ? patch.table : dsdt ? dsdt->getDsdt() : nullptr;
        if (patch.isEmpty() || !target || target->renamedAtBoot) {
            kept << patch;
            continue;
        }
        const qsizetype tie = patch.comment.indexOf(u" - requires "_s);
        const QString line = table.name + u": 改名 \""_s + patch.comment.left(tie) +
                             u"\" 要改的对象位于 EFI 自带的表中 ("_s + target->originName() + u"), "_s +
                             loader + u" 不会对它应用改名"_s;
        // A table that relies on the rename would meet the object it takes the place of.
        if (patch.enabled) {
            Log::warning(line + u", 不再生成"_s);
            return false;
        }
        Log::debug(line + u", 未登记这个需手动启用的改名"_s);
    }
    patches = kept;
    return true;
}

std::optional<std::pair<QString, AcpiTableRecordPtr>> SSDT::_loadedDeclarationOf(const GeneratedTable &table,
                                                                                 const QByteArray &compiled)
{
    // A data table (APIC, DMAR) replaces the firmware's and declares no object.
    if (!compiled.startsWith("SSDT") || !dsdt || dsdt->tables.isEmpty())
        return std::nullopt;
    if (!_loadedDeclarations || !_loadedDeclarations->isFor(dsdt->tables))
        _loadedDeclarations = std::make_shared<const LoadedDeclarations>(dsdt->tables);
    const QString file = table.name + u".aml"_s;
    const TableReader::Read read = tableReader().read(TableReader::Source{file, compiled});
    if (!read.declarations) {
        Log::debug(u"=> 无法读回 "_s + file + u" ("_s + read.problem + u"), 未与已加载的表比较"_s);
        return std::nullopt;
    }
    // The declarations met, then where each stands (one pass over a table's listing for all of
    // them) and what of its bytes this table's renames change: only what is looked at.
    const QStringList objects = read.declarations->objects + read.declarations->otherObjects;
    QList<std::pair<QString, LoadedDeclarations::Declaration>> met;
    QHash<const AcpiTableRecord *, QList<int>> lines;
    for (const QString &object : objects) {
        for (const LoadedDeclarations::Declaration &declaration : _loadedDeclarations->of(object)) {
            met.append({object, declaration});
            if (declaration.line >= 0)
                lines[declaration.table.get()].append(declaration.line);
        }
    }
    QHash<const AcpiTableRecord *, QHash<int, LoadedDeclarations::Placement>> placed;
    QHash<const AcpiTableRecord *, QByteArray> renamed;
    for (const auto &[object, declaration] : std::as_const(met)) {
        const AcpiTableRecord &loaded = *declaration.table;
        if (declaration.line >= 0) {
            auto placements = placed.find(&loaded);
            if (placements == placed.end())
                placements = placed.insert(&loaded, LoadedDeclarations::place(loaded, lines.value(&loaded)));
            const LoadedDeclarations::Placement placement = placements->value(declaration.line);
            // The index's path is not where the listing's blocks put it, or it comes and goes with
            // a method's calls.
            if (placement.key != object || placement.inMethod)
                continue;
            auto changed = renamed.find(&loaded);
            if (changed == renamed.end())
                changed = renamed.insert(&loaded, _bytesRenamedBy(table.patches, loaded));
            const QByteArray &flags = *changed;
            const bool moved =
                std::any_of(placement.names.cbegin(), placement.names.cend(), [&flags](const auto &name) {
                    return flags.mid(name.first, name.second).contains('\x01');
                });
            if (moved)
                continue;
        }
        return std::make_pair(object, declaration.table);
    }
    return std::nullopt;
}
