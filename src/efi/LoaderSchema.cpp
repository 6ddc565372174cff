/*
 * Keeps one static table of the sections, from which path(), name() and find() all draw through
 * spec(). kindOf() builds on find() to tell the loaders apart by the sections and root keys a
 * configuration holds. HeaderFilter turns an entry's fields into bytes where empty means open, and
 * matches() then holds them against the raw header of an ACPI table.
 */
#include "efi/LoaderSchema.h"

#include "acpi/PatchEntries.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

using T = PlistValue::Type;
using S = LoaderSchema::Section;

// Every Section needs a row here, because spec() dereferences what it finds without testing for
// the end. The order of the rows is the order sectionsOf() returns.
const QList<LoaderSchema::SectionSpec> &specs()
{
    const QString acpi = u"ACPI"_s;
    static const QList<LoaderSchema::SectionSpec> all{
        {S::acpi, PlistType::unknown, {acpi}, {T::dict}},
        {S::add, PlistType::openCore, {acpi, u"Add"_s}, {T::array}, T::dict},
        {S::deletion, PlistType::openCore, {acpi, u"Delete"_s}, {T::array}, T::dict},
        {S::patch, PlistType::openCore, {acpi, u"Patch"_s}, {T::array}, T::dict},
        {S::quirks, PlistType::openCore, {acpi, u"Quirks"_s}, {T::dict}},
        {S::normalizeHeaders, PlistType::openCore, {acpi, u"Quirks"_s, u"NormalizeHeaders"_s}, {T::boolean}},
        {S::sortedOrder, PlistType::clover, {acpi, u"SortedOrder"_s}, {T::array}, T::string},
        {S::disabledAml, PlistType::clover, {acpi, u"DisabledAML"_s}, {T::array}, T::string},
        {S::dropTables, PlistType::clover, {acpi, u"DropTables"_s}, {T::array}, T::dict},
        {S::fixHeaders, PlistType::clover, {acpi, u"FixHeaders"_s}, {T::boolean, T::string}},
        {S::dsdt, PlistType::clover, {acpi, u"DSDT"_s}, {T::dict}},
        {S::dsdtName, PlistType::clover, {acpi, u"DSDT"_s, u"Name"_s}, {T::string}},
        {S::dsdtPatches, PlistType::clover, {acpi, u"DSDT"_s, u"Patches"_s}, {T::array}, T::dict},
        {S::dsdtFixes, PlistType::clover, {acpi, u"DSDT"_s, u"Fixes"_s}, {T::dict}},
        {S::ssdt, PlistType::clover, {acpi, u"SSDT"_s}, {T::dict}},
        // Generate = true switches every generator on; a dictionary names them one by one.
        {S::ssdtGenerate,
         PlistType::clover,
         {acpi, u"SSDT"_s, u"Generate"_s},
         {T::dict, T::boolean, T::string}},
        {S::ssdtDropOem, PlistType::clover, {acpi, u"SSDT"_s, u"DropOem"_s}, {T::boolean, T::string}},
    };
    return all;
}

// A text is taken as Latin-1, one byte a character. A value of another kind gives no bytes, which
// a filter then reads as an open field.
QByteArray fieldBytes(const PlistValue &value)
{
    if (value.isData())
        return value.toData();
    if (value.isString())
        return value.toString().toLatin1();
    return {};
}

// An all-zero field becomes empty here, so the filter's own tests need only ask isEmpty().
QByteArray openOrBytes(const PlistValue &value)
{
    const QByteArray bytes = fieldBytes(value);
    return LoaderSchema::isAny(bytes) ? QByteArray() : bytes;
}

// Only the end is trimmed: "CpuPm" followed by two zeros and a blank becomes "CpuPm", while a
// blank inside the id stays.
QByteArray unpadded(QByteArray id)
{
    while (!id.isEmpty() && (id.endsWith('\0') || id.endsWith(' ')))
        id.chop(1);
    return id;
}

bool idMatches(const QByteArray &wanted, const QByteArray &id, LoaderSchema::IdRule rule)
{
    using Rule = LoaderSchema::IdRule;
    if (wanted.isEmpty())
        return true;
    if (rule == Rule::unpadded)
        return unpadded(id) == unpadded(wanted);
    // The wanted id is brought to exactly eight bytes: "CpuPm" gets three zeros, and a longer one
    // is cut. Under the exact rule a table that pads its id with blanks therefore does not match.
    const QByteArray padded = wanted.leftJustified(8, '\0', true);
    return id == padded || (rule == Rule::normalized && PatchEntries::normalizedHeaderField(id) == padded);
}

qint64 lengthOf(const QByteArray &table)
{
    // The length is the little-endian number in bytes 4 to 7: 24 01 00 00 in hex gives 0x124, or
    // 292. A table too short to hold it counts as 0, which no filter with a length set accepts.
    if (table.size() < 8)
        return 0;
    // The cast to unsigned comes first, or a byte of 0x80 and above could widen to a negative
    // number and spoil the sum.
    const auto byte = [&table](int i) { return qint64(static_cast<unsigned char>(table.at(i))); };
    return byte(4) | byte(5) << 8 | byte(6) << 16 | byte(7) << 24;
}

bool fieldsMeet(const QByteArray &a, const QByteArray &b)
{
    return a.isEmpty() || b.isEmpty() || a == b;
}

} // namespace

namespace LoaderSchema {

const SectionSpec &spec(Section section)
{
    const QList<SectionSpec> &all = specs();
    return *std::find_if(all.cbegin(), all.cend(),
                         [section](const SectionSpec &s) { return s.section == section; });
}

QList<Section> sectionsOf(PlistType loader)
{
    QList<Section> sections;
    for (const SectionSpec &s : specs()) {
        // The ACPI row is marked unknown and so passes for both loaders; asked for an unknown
        // loader, the list holds that row alone.
        if (s.loader == PlistType::unknown || s.loader == loader)
            sections << s.section;
    }
    return sections;
}

const QStringList &path(Section section)
{
    return spec(section).path;
}

QString name(Section section)
{
    return path(section).join(u'/');
}

const PlistValue *find(const PlistDict &root, Section section)
{
    return PatchEntries::findAtPath(root, path(section));
}

QString tableFolder(PlistType loader)
{
    if (loader == PlistType::openCore)
        return u"ACPI"_s;
    return loader == PlistType::clover ? u"ACPI/patched"_s : QString();
}

PlistType kindOf(const PlistDict &root)
{
    const PlistValue *acpi = find(root, Section::acpi);
    // Only an ACPI of the wrong kind ends the search here. One that is missing goes on, as SMBIOS
    // or PlatformInfo in the root can still decide.
    if (acpi && !acpi->isDict())
        return PlistType::unknown;
    const auto holds = [&](std::initializer_list<Section> sections) {
        return std::any_of(sections.begin(), sections.end(),
                           [&](Section section) { return find(root, section) != nullptr; });
    };
    // Clover is asked first, so a configuration that holds both SortedOrder and Add counts as
    // Clover's.
    if (holds({Section::sortedOrder, Section::dsdt, Section::dropTables}) || root.contains(u"SMBIOS"_s))
        return PlistType::clover;
    if (holds({Section::add, Section::patch, Section::deletion}) || root.contains(u"PlatformInfo"_s))
        return PlistType::openCore;
    return PlistType::unknown;
}

bool cloverSwitch(const PlistValue &value)
{
    if (value.isBoolean())
        return value.toBoolean();
    if (value.isString())
        return value.toString().startsWith(u'y', Qt::CaseInsensitive);
    return false;
}

bool isOn(PlistType loader, const PlistValue &entry)
{
    if (!entry.isDict())
        return false;
    if (loader == PlistType::openCore)
        return entry.toDict().value(u"Enabled"_s).toBoolean();
    // The default is the reverse of OpenCore's: a Disabled that is neither a boolean nor a text
    // leaves the entry on.
    return !cloverSwitch(entry.toDict().value(u"Disabled"_s));
}

bool isAny(const QByteArray &field)
{
    // all_of is true for an empty range, which is how an empty field counts as open too.
    return std::all_of(field.cbegin(), field.cend(), [](char c) { return c == 0; });
}

HeaderFilter HeaderFilter::ofOpenCore(const PlistDict &entry)
{
    return {openOrBytes(entry.value(u"TableSignature"_s)), openOrBytes(entry.value(u"OemTableId"_s)),
            entry.value(u"TableLength"_s).toInteger()};
}

HeaderFilter HeaderFilter::ofClover(const PlistDict &entry)
{
    return {openOrBytes(entry.value(u"Signature"_s)), openOrBytes(entry.value(u"TableId"_s)),
            entry.value(u"Length"_s).toInteger()};
}

bool HeaderFilter::matches(const QByteArray &table, IdRule rule) const
{
    // The signature is the header's first four bytes and the OEM table id the eight from offset
    // 16. The length is compared with what the header states, not with the number of bytes in the
    // array.
    return (signature.isEmpty() || table.left(4) == signature) &&
           idMatches(tableId, table.mid(16, 8), rule) && (length == 0 || lengthOf(table) == length);
}

bool HeaderFilter::meets(const HeaderFilter &other) const
{
    return fieldsMeet(signature, other.signature) && fieldsMeet(tableId, other.tableId) &&
           (length == 0 || other.length == 0 || length == other.length);
}

bool isListedTable(const QByteArray &signature)
{
    return signature != "FACS" && signature != "RSDT" && signature != "XSDT" && signature != "RSD ";
}

} // namespace LoaderSchema
