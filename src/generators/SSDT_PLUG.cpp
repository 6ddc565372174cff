#include "generators/SSDT.h"

#include "core/Log.h"
#include "generators/Prebuilt.h"

#include <QSet>

#include <algorithm>
#include <exception>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

const QString plugComment =
    u"Redefines modern CPU Devices as legacy Processor objects and sets plugin-type to 1 on the first"_s;

// An ACPI0007 device that gets a Processor object of its own.
struct ProcessorCandidate {
    QString proc; // the device's path
    QString uid;  // its _UID value as the listing writes it
};

// The first entry declared in the table: the index orders by path text, where CP10 comes before CPU0.
std::optional<NamespaceEntry> firstDeclared(const QList<NamespaceEntry> &entries)
{
    if (entries.isEmpty())
        return std::nullopt;
    return *std::min_element(
        entries.cbegin(), entries.cend(),
        [](const NamespaceEntry &a, const NamespaceEntry &b) { return a.lineIndex < b.lineIndex; });
}

QList<NamespaceEntry> inDeclarationOrder(QList<NamespaceEntry> entries)
{
    std::stable_sort(entries.begin(), entries.end(), [](const NamespaceEntry &a, const NamespaceEntry &b) {
        return a.lineIndex < b.lineIndex;
    });
    return entries;
}

// The value of an integer literal as iasl writes it (Zero, One, Ones, 0x.., decimal); none for a
// string or anything else.
std::optional<quint64> integerLiteral(const QString &text)
{
    const QString value = text.trimmed();
    if (value == u"Zero"_s)
        return 0;
    if (value == u"One"_s)
        return 1;
    if (value == u"Ones"_s)
        return ~quint64(0);
    bool ok = false;
    quint64 number = 0;
    if (value.startsWith(u"0x"_s, Qt::CaseInsensitive))
        number = value.mid(2).toULongLong(&ok, 16);
    else if (!value.isEmpty() && value.at(0).isDigit())
        number = value.toULongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return number;
}

QString byteHex(int value)
{
    return u"0x"_s + QString::number(value, 16).toUpper().rightJustified(2, u'0');
}

// "CP00" ... "CP0F", "CP10" ... "CPFF", then "C100" onwards: the position in hex, padded from "CP00".
QString processorName(qsizetype position)
{
    const QString digits = QString::number(position, 16).toUpper();
    return u"CP00"_s.left(std::max<qsizetype>(0, 4 - digits.size())) + digits;
}

// A Processor's id is one byte and a _UID inside a Processor must be an integer. The _UID of an
// ACPI0007 device may be a string or wider; such a device gets an id no other candidate uses (its
// position where that is free) and keeps a wide integer _UID, while a string _UID gives way to the
// id. Returns (processor id, _UID value) per candidate.
QList<std::pair<QString, QString>> processorIds(const QList<ProcessorCandidate> &candidates)
{
    QList<std::optional<quint64>> values;
    QSet<int> taken;
    for (const ProcessorCandidate &candidate : candidates) {
        values.append(integerLiteral(candidate.uid));
        if (values.last() && *values.last() <= 0xFF)
            taken.insert(int(*values.last()));
    }

    QList<std::pair<QString, QString>> ids;
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        const ProcessorCandidate &candidate = candidates.at(i);
        const std::optional<quint64> &value = values.at(i);
        if (value && *value <= 0xFF) {
            ids.append({candidate.uid, candidate.uid});
            continue;
        }
        int id = int(i & 0xFF);
        if (taken.contains(id)) {
            for (int free = 0; free <= 0xFF; ++free) {
                if (!taken.contains(free)) {
                    id = free;
                    break;
                }
            }
        }
        taken.insert(id);
        const QString idText = byteHex(id);
        if (value) {
            Log::warning(u"=> "_s + candidate.proc + u" 的 _UID "_s + candidate.uid +
                         u" 超出处理器 ID 的范围 (0 到 0xFF)，处理器 ID 改用 "_s + idText);
            ids.append({idText, candidate.uid});
        } else {
            Log::warning(u"=> "_s + candidate.proc + u" 的 _UID "_s + candidate.uid +
                         u" 不是整数，不能用作处理器 ID，处理器 ID 和 _UID 改用 "_s + idText);
            ids.append({idText, idText});
        }
    }
    return ids;
}

const QString plugInDsm = uR"(If (LNot (Arg2))
{
    Return (Buffer (One)
    {
         0x03
    })
}

Return (Package (0x02)
{
    "plugin-type",
    One
}))"_s;

// Table A: the _DSM on the firmware's first Processor object, answered on macOS only. Where the
// firmware has a _DSM there already, that one is renamed to XDSM and still answers other systems.
QString plugTable(const QString &cpuPath, bool firmwareDsmRenamed)
{
    const QString none = uR"(Return (Buffer (One)
{
     Zero
}))"_s;
    const QString renamed = cpuPath + u".XDSM"_s;
    const QString otherwise =
        firmwareDsmRenamed ? SSDT::aslBlock(u"If (CondRefOf ("_s + renamed + u"))"_s,
                                            u"Return ("_s + renamed + u" (Arg0, Arg1, Arg2, Arg3))"_s) +
                                 u"\n\n"_s + none
                           : none;
    const QString dsm =
        SSDT::aslBlock(u"Method (_DSM, 4, NotSerialized)"_s, SSDT::darwinIf(plugInDsm, otherwise));
    QString externals = SSDT::external(cpuPath, u"ProcessorObj"_s);
    if (firmwareDsmRenamed)
        externals += u'\n' + SSDT::external(renamed, u"MethodObj"_s);
    return SSDT::definitionBlock(u"CpuPlug"_s, u"0x00003000"_s,
                                 externals + u"\n\n"_s + SSDT::aslBlock(u"Scope ("_s + cpuPath + u')', dsm));
}

// The tables a CPU object can be declared or extended in.
bool isDefinitionTable(const AcpiTableRecordPtr &table)
{
    const QString signature = table->signature.toLower();
    return signature == u"dsdt"_s || signature == u"ssdt"_s;
}

// The _DSM method the firmware already gives the CPU, in any loaded table (Apple's own CPU table
// has one): a second would not load.
std::optional<std::pair<AcpiTableRecordPtr, NamespaceEntry>> firmwareDsm(const DSDT &store,
                                                                         const QString &cpuPath)
{
    for (const QString &name : SSDT::sortedNicely(store.tables.keys())) {
        const AcpiTableRecordPtr table = store.tables.value(name);
        if (!table || !isDefinitionTable(table))
            continue;
        if (const auto dsm = firstDeclared(store.getMethodPaths(cpuPath + u"._DSM"_s, table)))
            return std::make_pair(table, *dsm);
    }
    return std::nullopt;
}

// Table B: a Processor object for every ACPI0007 device, the _DSM on the first. The Processors are
// new to the firmware, so they show only on macOS; the _DSM needs no gate of its own.
QString plugAltTable(const QString &parent, const QList<ProcessorCandidate> &candidates)
{
    const QList<std::pair<QString, QString>> ids = processorIds(candidates);
    QStringList blocks;
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        QString body = u"// "_s + candidates.at(i).proc +
                       u"\nName (_HID, \"ACPI0007\" /* Processor Device */)\n"_s + u"Name (_UID, "_s +
                       ids.at(i).second + u")\n"_s + SSDT::darwinOnlySta();
        if (i == 0)
            body += u"\n\n"_s + SSDT::aslBlock(u"Method (_DSM, 4, NotSerialized)"_s, plugInDsm);
        blocks.append(SSDT::aslBlock(u"Processor ("_s + processorName(i) + u", "_s + ids.at(i).first +
                                         u", 0x00000510, 0x06)"_s,
                                     body));
    }
    // The namespace root is no device: its scope needs no External.
    const QString external =
        parent == u"\\"_s ? QString() : SSDT::external(parent, u"DeviceObj"_s) + u"\n\n"_s;
    return SSDT::definitionBlock(u"CpuPlugA"_s, u"0x00003000"_s,
                                 external +
                                     SSDT::aslBlock(u"Scope ("_s + parent + u')', blocks.join(u"\n\n"_s)));
}

// The scope before the first "." of a path (\_SB for \_SB.PLTF.C000); the root for a root object.
QString parentScope(const QString &path)
{
    const qsizetype dot = path.indexOf(u'.');
    if (dot < 0)
        return u"\\"_s;
    return path.left(dot);
}

} // namespace

void SSDT::ssdtPLUG(bool prebuilt, bool alderlakeOrLater)
{
    _dispatch(
        prebuilt, [this] { _ssdtPLUG(); },
        [this, alderlakeOrLater] {
            if (alderlakeOrLater)
                _ssdtPLUGALTPrebuilt();
            else
                _ssdtPLUGPrebuilt();
        });
}

void SSDT::_ssdtPLUG()
{
    if (!ensureDSDT())
        return;
    Log::debug(u"正在确定 CPU 命名方案…"_s);

    for (const QString &name : sortedNicely(dsdt->tables.keys())) {
        const AcpiTableRecordPtr table = dsdt->tables.value(name);
        if (!table)
            continue;
        if (!isDefinitionTable(table))
            continue;
        Log::debug(u"正在检查 "_s + name + u"…"_s);

        std::optional<NamespaceEntry> processor;
        try {
            processor = firstDeclared(dsdt->getPathOfType(QString(), u"Processor"_s, table));
        } catch (const std::exception &) {
            processor.reset(); // a failed query counts as no Processor object
        }
        if (processor && !processor->path.isEmpty()) {
            Log::debug(u"=> 已找到 Processor 处理器："_s + processor->path);
            GeneratedTable generated;
            generated.name = u"SSDT-PLUG"_s;
            generated.comment = plugComment;
            const auto dsm = firmwareDsm(*dsdt, processor->path);
            if (dsm) {
                Log::debug(u"=> "_s + processor->path + u" 在 "_s + dsm->first->assembledName +
                           u" 中已有 _DSM 方法，将其重命名为 XDSM"_s);
                generated.patches.append(_uniqueRename(renameComment(u"_DSM"_s, u"XDSM"_s, generated.name),
                                                       u"_DSM"_s, u"XDSM"_s, dsm->second.lineIndex,
                                                       dsm->first, true));
                generated.comment += requiresRename(u"_DSM"_s, u"XDSM"_s);
            }
            generated.source = plugTable(processor->path, dsm.has_value());
            generated.replace = false;
            generated.timing = SnippetTiming::beforeWrite;
            _finishTable(generated);
            return;
        }

        Log::debug(u"=> 未找到任何 Processor 对象…"_s);
        const QList<NamespaceEntry> devices =
            inDeclarationOrder(dsdt->getDevicePathsWithId(u"ACPI0007"_s, {u"_HID"_s}, table));
        if (devices.isEmpty()) {
            Log::debug(u"=> 未找到 ACPI0007 设备…"_s);
            continue;
        }
        Log::debug(u"=> 已找到 "_s + QString::number(devices.size()) + u" 个 ACPI0007 设备"_s);
        const QString parent = parentScope(devices.constFirst().path);
        Log::debug(u"=> 在 "_s + parent + u" 找到父设备，正在处理…"_s);

        QList<ProcessorCandidate> candidates;
        for (const NamespaceEntry &device : devices) {
            Log::debug(u"=> 正在检查 "_s + device.path.section(u'.', -1) + u"…"_s);
            try {
                const QList<NamespaceEntry> uids =
                    dsdt->getPathOfType(device.path + u"._UID"_s, u"Name"_s, table);
                const std::optional<NamespaceEntry> uid = firstDeclared(uids);
                const QString line = uid && uid->lineIndex >= 0 && uid->lineIndex < table->lines.size()
                                         ? table->lines.at(uid->lineIndex)
                                         : QString();
                const qsizetype start = line.indexOf(u"_UID, "_s);
                const qsizetype end = start < 0 ? -1 : line.indexOf(u')', start + 6);
                const QString text = end < 0 ? QString() : line.mid(start + 6, end - start - 6).trimmed();
                if (text.isEmpty()) {
                    Log::debug(u"=> 未找到！跳过…"_s);
                    continue;
                }
                Log::debug(u"=> UID: "_s + text);
                candidates.append({device.path, text});
            } catch (const std::exception &) {
                Log::debug(u"=> 未找到！跳过…"_s);
            }
        }
        if (candidates.isEmpty())
            continue;

        Log::debug(u"正在处理 "_s + QString::number(candidates.size()) + u" 个有效的处理器设备…"_s);
        GeneratedTable generated;
        generated.name = u"SSDT-PLUG-ALT"_s;
        generated.source = plugAltTable(parent, candidates);
        generated.comment = plugComment;
        generated.replace = false;
        generated.timing = SnippetTiming::beforeWrite;
        _finishTable(generated);
        return;
    }
    Log::warning(u"未找到有效的处理器设备！"_s);
}

void SSDT::_ssdtPLUGPrebuilt()
{
    if (!checkIasl())
        return;
    GeneratedTable generated;
    generated.name = u"SSDT-PLUG"_s;
    generated.source = Prebuilt::ssdtPLUG();
    generated.comment = u"Fixing Intel CPU power management for Intel 4th to 11th generation"_s;
    generated.prebuilt = true;
    _finishTable(generated);
}

void SSDT::_ssdtPLUGALTPrebuilt()
{
    if (!checkIasl())
        return;
    GeneratedTable generated;
    generated.name = u"SSDT-PLUG-ALT"_s;
    generated.source = Prebuilt::ssdtPLUGALT();
    generated.comment = u"Fixing Intel CPU power management for Intel 12th generation and newer"_s;
    generated.prebuilt = true;
    _finishTable(generated);
}
