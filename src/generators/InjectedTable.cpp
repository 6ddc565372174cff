#include "generators/InjectedTable.h"

#include "acpi/TableHeader.h"

#include <QStringList>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

const QString programOem = u"TABRI"_s;

// OEM ids of the well-known guides' tables.
const QStringList &guideOems()
{
    static const QStringList oems{u"ACDT"_s, u"DRTNIA"_s, u"OCLT"_s, u"hack"_s};
    return oems;
}

// OEM table ids of well-known prebuilt tables; no firmware names an SSDT so.
const QStringList &prebuiltTableIds()
{
    static const QStringList ids{u"SsdtEC"_s,   u"SsdtPlug"_s, u"CpuPlug"_s, u"SsdtAwac"_s,
                                 u"SsdtUsbx"_s, u"SsdtPmcr"_s, u"SsdtPnlf"_s};
    return ids;
}

// The names boot-loader renames give firmware methods that other code calls (the _OSI of every
// table becomes XOSI, answered by an added table): a DSDT that calls one without declaring it was
// patched before it was dumped.
const QStringList &renamedCalls()
{
    static const QStringList names{u"XOSI"_s, u"XSTA"_s, u"XCRS"_s, u"XPRW"_s, u"XDSM"_s, u"XINI"_s,
                                   u"XPTS"_s, u"XWAK"_s, u"XLID"_s, u"XTTS"_s, u"XREG"_s};
    return names;
}

QString headerField(const QByteArray &bytes, qsizetype at, qsizetype size)
{
    QByteArray field = bytes.mid(at, size);
    const qsizetype end = field.indexOf('\0');
    if (end >= 0)
        field.truncate(end);
    return QString::fromLatin1(field);
}

bool isNameChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'_';
}

// Whether the listing's code calls `name` ("XOSI (") or declares it External as a method iasl
// had to guess: the table names it without declaring it.
bool calls(const AcpiTableRecord &table, const QString &name)
{
    const QString &text = table.table;
    for (qsizetype at = text.indexOf(name); at >= 0; at = text.indexOf(name, at + 1)) {
        if (at > 0 && isNameChar(text.at(at - 1)))
            continue;
        const QStringView rest = QStringView(text).mid(at + name.size(), 16);
        if (rest.startsWith(u" (") || rest.startsWith(u", MethodObj"))
            return true;
    }
    return false;
}

} // namespace

std::optional<InjectedTable> InjectedTable::fromHeader(const QString &file, const QByteArray &bytes)
{
    if (bytes.size() < TableHeader::headerSize)
        return std::nullopt;
    const QByteArray signature = bytes.left(4);
    const bool dsdt = signature == "DSDT";
    if (!dsdt && signature != "SSDT")
        return std::nullopt;
    const QString oem = headerField(bytes, 10, 6);
    const QString tableId = headerField(bytes, 16, 8);
    InjectedTable table{file, {}, {}, dsdt};
    // The program writes no DSDT of its own: a DSDT it patched keeps the firmware's header.
    if (oem == programOem && !dsdt) {
        table.evidence = u"OEM "_s + oem;
        table.what = u"本程序生成的表"_s;
    } else if (guideOems().contains(oem)) {
        table.evidence = u"OEM "_s + oem;
        table.what = dsdt ? u"常见教程改写的 DSDT"_s : u"常见教程的表"_s;
    } else if (!dsdt && prebuiltTableIds().contains(tableId)) {
        table.evidence = u"表 ID "_s + tableId;
        table.what = u"常见教程的预制表"_s;
    } else {
        return std::nullopt;
    }
    return table;
}

std::optional<InjectedTable> InjectedTable::fromCalls(const AcpiTableRecord &dsdt)
{
    if (dsdt.signature != u"DSDT"_s)
        return std::nullopt;
    for (const QString &name : renamedCalls()) {
        // Whatever the listing writes of the name, its bytes stand in the table.
        if (!dsdt.raw.contains(name.toLatin1()))
            continue;
        const bool declared =
            std::any_of(dsdt.paths.cbegin(), dsdt.paths.cend(), [&name](const NamespaceEntry &entry) {
                QString last = entry.path.section(u'.', -1).remove(u'\\');
                return last.leftJustified(4, u'_') == name;
            });
        if (!declared && calls(dsdt, name))
            return InjectedTable{dsdt.assembledName, u"调用了未定义的 "_s + name,
                                 u"引导器的重命名补丁已作用于此表"_s, true};
    }
    return std::nullopt;
}

QString InjectedTable::warning() const
{
    return file + u" ("_s + evidence + u") "_s +
           (dsdt ? u"似乎已被引导器修改: "_s : u"似乎是引导器注入的表: "_s) + what + u", 并非固件原本的表"_s;
}
