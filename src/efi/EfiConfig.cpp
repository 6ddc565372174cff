/*
 * Turns a property list into typed ACPI entries for OpenCore or Clover. EfiConfig::read goes from
 * file to bytes, digest and parsed document, and stops with a status and a reason at the first
 * step that fails; fromDocument starts from a document already parsed. Both end in _readEntries,
 * which checks the kind of each section before it builds entries through EntryReader. A value of
 * the wrong kind is noted in the problems and reads as its default, so the rest of its entry is
 * kept.
 */
#include "efi/EfiConfig.h"

#include "core/FileReader.h"
#include "efi/TableOwnership.h"

#include <algorithm>
#include <functional>

using namespace Qt::StringLiterals;

namespace {

using T = PlistValue::Type;
using LoaderSchema::Section;

// Hex text as Clover takes it for data ("5F4F5349"): anything else gives no bytes.
QByteArray hexText(const QString &text)
{
    // "5F 4F" gives the two bytes 5F and 4F, while "5F4" has an odd count of digits and gives
    // none. The check has to come first because QByteArray::fromHex skips characters that are not
    // hex instead of failing.
    QString digits = text;
    digits.remove(u' ');
    const bool hex = digits.size() % 2 == 0 && std::all_of(digits.cbegin(), digits.cend(), [](QChar c) {
                         return c.isDigit() || (c.toLower() >= u'a' && c.toLower() <= u'f');
                     });
    return hex ? QByteArray::fromHex(digits.toLatin1()) : QByteArray();
}

// Reads the keys of one entry, noting each that is not of the kind the loader reads (which then
// counts as absent, as it does to the loader).
class EntryReader {
public:
    EntryReader(const PlistDict &entry, Section section, int index, QList<SectionProblem> &problems)
        : _entry(entry), _section(section), _index(index), _problems(problems)
    {
    }

    // Null stands for both an absent key and one of the wrong kind; only the second is noted. Each
    // call notes it again, so a key should be read once per entry.
    [[nodiscard]] const PlistValue *value(const QString &key, const QList<T> &kinds) const
    {
        const PlistValue *found = _entry.find(key);
        if (!found)
            return nullptr;
        if (!kinds.contains(found->type())) {
            _problems << SectionProblem{_section, _index, key, kinds, found->type()};
            return nullptr;
        }
        return found;
    }
    [[nodiscard]] QString text(const QString &key) const
    {
        const PlistValue *found = value(key, {T::string});
        return found ? found->toString() : QString();
    }
    [[nodiscard]] qint64 integer(const QString &key) const
    {
        const PlistValue *found = value(key, {T::integer});
        return found ? found->toInteger() : 0;
    }
    [[nodiscard]] bool boolean(const QString &key) const
    {
        const PlistValue *found = value(key, {T::boolean});
        return found && found->toBoolean();
    }
    [[nodiscard]] bool cloverSwitch(const QString &key) const
    {
        // Clover's switches may be written as a boolean or as a text; LoaderSchema::cloverSwitch
        // decides what counts as on. An absent key is off.
        const PlistValue *found = value(key, {T::boolean, T::string});
        return found && LoaderSchema::cloverSwitch(*found);
    }
    // OpenCore's data; Clover's data or hex text.
    [[nodiscard]] QByteArray data(const QString &key, bool hexTextToo = false) const
    {
        const PlistValue *found = value(key, hexTextToo ? QList<T>{T::data, T::string} : QList<T>{T::data});
        if (!found)
            return {};
        return found->isData() ? found->toData() : hexText(found->toString());
    }
    // A header field: data, or (as the loaders' older samples write it) a text.
    [[nodiscard]] QByteArray field(const QString &key) const
    {
        const PlistValue *found = value(key, {T::data, T::string});
        if (!found)
            return {};
        const QByteArray bytes = found->isData() ? found->toData() : found->toString().toLatin1();
        // A value that isAny accepts becomes empty, the same as an absent key, so a filter has one
        // form for a field that sets no condition.
        return LoaderSchema::isAny(bytes) ? QByteArray() : bytes;
    }
    [[nodiscard]] EntryRef ref(const QString &name = {}) const
    {
        // This reads Comment, so a second call for the same entry would note a Comment of the
        // wrong kind twice.
        return EntryRef{_section, _index, text(u"Comment"_s), name, false};
    }

private:
    // The entry and the problem list are held by reference and must outlive the reader.
    const PlistDict &_entry;
    Section _section;
    int _index;
    QList<SectionProblem> &_problems;
};

} // namespace

EfiConfig EfiConfig::read(const QString &path)
{
    EfiConfig config;
    config.path = path;
    const FileReader::Result read = FileReader::read(path, FileReader::maxPlistBytes);
    if (read.problem == FileReader::Problem::missing) {
        config.status = Status::missing;
        config.message = read.reason;
        return config;
    }
    if (!read.ok()) {
        config.status = Status::unreadable;
        config.message = read.reason;
        return config;
    }
    // Kept before parsing, so a damaged file still has its bytes and digest.
    config.bytes = read.bytes;
    config.digest = TableOwnership::digest(config.bytes);
    config.parsed = PlistParser().parseBytes(config.bytes, path);
    if (config.parsed.status != PlistParseStatus::success) {
        config.status = Status::damaged;
        config.message = config.parsed.message;
        return config;
    }
    config.kind = LoaderSchema::kindOf(config.parsed.map);
    // Sets the final status too: read, or unknownKind when the document is for neither loader.
    config._readEntries();
    return config;
}

EfiConfig EfiConfig::fromDocument(const PlistDict &document, PlistType loader, const QString &path)
{
    EfiConfig config;
    config.path = path;
    // No parser ran, so success is set by hand; bytes and digest stay empty. A loader given by the
    // caller wins over what the document looks like.
    config.parsed.status = PlistParseStatus::success;
    config.parsed.map = document;
    config.kind = loader == PlistType::unknown ? LoaderSchema::kindOf(document) : loader;
    config._readEntries();
    return config;
}

void EfiConfig::_readEntries()
{
    const PlistDict &root = parsed.map;
    // Every section of its loader, checked for its kind before it is read.
    QList<Section> readable;
    // A document of unknown kind is checked against OpenCore's sections, so it can carry problems
    // although none of its entries are read.
    const QList<Section> sections =
        LoaderSchema::sectionsOf(kind == PlistType::unknown ? PlistType::openCore : kind);
    for (const Section section : sections) {
        const PlistValue *value = LoaderSchema::find(root, section);
        if (!value)
            continue;
        const LoaderSchema::SectionSpec &spec = LoaderSchema::spec(section);
        if (!spec.kinds.contains(value->type())) {
            problems << SectionProblem{section, -1, {}, spec.kinds, value->type()};
            continue;
        }
        readable << section;
    }
    if (kind == PlistType::unknown) {
        status = Status::unknownKind;
        return;
    }
    // Set whatever problems were found above: ok() does not mean that the list of problems is
    // empty.
    status = Status::read;

    // The elements of an array section that are of its kind, by index.
    const auto elements = [&](Section section, const std::function<void(const PlistValue &, int)> &take) {
        // Only sections that were found with a kind their spec allows are readable, so the find
        // below does not return null.
        if (!readable.contains(section))
            return;
        const PlistValue::Type element = LoaderSchema::spec(section).element;
        const PlistArray &array = LoaderSchema::find(root, section)->toArray();
        for (int i = 0; i < int(array.size()); ++i) {
            // The index is the place in the array as written. If the second of three elements is
            // of the wrong kind, the entries kept have the indexes 0 and 2.
            if (array.at(i).type() != element) {
                problems << SectionProblem{section, i, {}, {element}, array.at(i).type()};
                continue;
            }
            take(array.at(i), i);
        }
    };
    const auto names = [&](Section section) {
        QList<NamedEntry> list;
        elements(section, [&](const PlistValue &value, int i) {
            list << NamedEntry{EntryRef{section, i, {}, value.toString(), false}, value.toString()};
        });
        return list;
    };

    if (kind == PlistType::openCore) {
        elements(Section::add, [&](const PlistValue &value, int i) {
            const EntryReader entry(value.toDict(), Section::add, i, problems);
            const QString file = entry.text(u"Path"_s);
            // Disabled entries are kept as well, and an entry without a Path is kept with an empty
            // one; users of the list have to look at both.
            add << AddEntry{entry.ref(file), file, entry.boolean(u"Enabled"_s)};
        });
        elements(Section::deletion, [&](const PlistValue &value, int i) {
            const EntryReader entry(value.toDict(), Section::deletion, i, problems);
            DeleteEntry drop;
            drop.filter = {entry.field(u"TableSignature"_s), entry.field(u"OemTableId"_s),
                           entry.integer(u"TableLength"_s)};
            // The label comes from the signature, so the filter must be filled before this.
            drop.ref = entry.ref(QString::fromLatin1(drop.filter.signature));
            drop.all = entry.boolean(u"All"_s);
            drop.enabled = entry.boolean(u"Enabled"_s);
            deletes << drop;
        });
        elements(Section::patch, [&](const PlistValue &value, int i) {
            const EntryReader entry(value.toDict(), Section::patch, i, problems);
            PatchEntry patch;
            patch.ref = entry.ref();
            patch.find = entry.data(u"Find"_s);
            patch.replace = entry.data(u"Replace"_s);
            patch.mask = entry.data(u"Mask"_s);
            patch.replaceMask = entry.data(u"ReplaceMask"_s);
            patch.count = entry.integer(u"Count"_s);
            patch.skip = entry.integer(u"Skip"_s);
            patch.limit = entry.integer(u"Limit"_s);
            patch.base = entry.text(u"Base"_s);
            patch.baseSkip = entry.integer(u"BaseSkip"_s);
            patch.filter = {entry.field(u"TableSignature"_s), entry.field(u"OemTableId"_s),
                            entry.integer(u"TableLength"_s)};
            patch.on = entry.boolean(u"Enabled"_s);
            patches << patch;
        });
        if (readable.contains(Section::normalizeHeaders))
            normalizeHeaders = LoaderSchema::find(root, Section::normalizeHeaders)->toBoolean();
        // Everything below is read for Clover alone.
        return;
    }

    // An absent section, or one of the wrong kind, leaves the optional unset, while an empty array
    // gives a list with no names. The two differ: only the unset one means that the whole folder
    // is loaded.
    if (readable.contains(Section::sortedOrder))
        sortedOrder = names(Section::sortedOrder);
    disabledAml = names(Section::disabledAml);
    // An empty name counts as none: dsdtName keeps its default and dsdtNameGiven stays false.
    if (readable.contains(Section::dsdtName) &&
        !LoaderSchema::find(root, Section::dsdtName)->toString().isEmpty()) {
        dsdtName = LoaderSchema::find(root, Section::dsdtName)->toString();
        dsdtNameGiven = true;
    }
    elements(Section::dropTables, [&](const PlistValue &value, int i) {
        const EntryReader entry(value.toDict(), Section::dropTables, i, problems);
        DropTableEntry drop;
        drop.filter = {entry.field(u"Signature"_s), entry.field(u"TableId"_s), entry.integer(u"Length"_s)};
        QStringList label{QString::fromLatin1(drop.filter.signature),
                          QString::fromLatin1(drop.filter.tableId)};
        // Empty parts go before the join, so a drop with only the signature SSDT is labelled
        // "SSDT", and one that also has the table id CpuPm "SSDT - CpuPm".
        label.removeAll(QString());
        drop.ref = entry.ref(label.join(u" - "_s));
        drop.forAllOs = entry.cloverSwitch(u"DropForAllOS"_s);
        dropTables << drop;
    });
    elements(Section::dsdtPatches, [&](const PlistValue &value, int i) {
        const EntryReader entry(value.toDict(), Section::dsdtPatches, i, problems);
        PatchEntry patch;
        patch.ref = entry.ref();
        // Clover's Find and Replace may be hex text. Text that is not valid hex gives empty bytes
        // and is not noted as a problem, since its kind is allowed.
        patch.find = entry.data(u"Find"_s, true);
        patch.replace = entry.data(u"Replace"_s, true);
        patch.count = entry.integer(u"Count"_s);
        patch.skip = entry.integer(u"Skip"_s);
        // A text is taken as written, not as hex; data becomes one character per byte.
        const PlistValue *bridge = entry.value(u"TgtBridge"_s, {T::string, T::data});
        if (bridge)
            patch.tgtBridge = bridge->isData() ? QString::fromLatin1(bridge->toData()) : bridge->toString();
        // The default is the reverse of OpenCore's: without a Disabled key the patch is on, while
        // an OpenCore patch without Enabled is off.
        patch.on = !entry.cloverSwitch(u"Disabled"_s);
        patches << patch;
    });
    if (readable.contains(Section::ssdtDropOem))
        dropOem = LoaderSchema::cloverSwitch(*LoaderSchema::find(root, Section::ssdtDropOem));
    if (readable.contains(Section::fixHeaders))
        fixHeaders = LoaderSchema::cloverSwitch(*LoaderSchema::find(root, Section::fixHeaders));
    // Takes the whole root, not a section checked above.
    fixes = CloverFixes::of(root);
}
