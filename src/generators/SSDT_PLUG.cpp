/*
 * Builds the SSDT that sets plugin-type to 1 on the first CPU object macOS sees. The custom path
 * goes through the loaded tables in sorted name order and ends at the first one that yields a
 * result. A Processor object found there gets a _DSM in its own scope; failing that, ACPI0007
 * devices get a set of new Processor objects declared in the scope that holds them. Either branch
 * fills one GeneratedTable, passes it to finishTable and returns, so a run writes one table at
 * most. The prebuilt path skips the search and uses fixed source text.
 */
#include "generators/SSDT.h"

#include "core/Log.h"
#include "generators/Prebuilt.h"
#include "generators/ProcessorIds.h"

#include <algorithm>
#include <exception>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

const QString plugComment =
    u"Redefines modern CPU Devices as legacy Processor objects and sets plugin-type to 1 on the first"_s;

using ProcessorCandidate = ProcessorIds::Candidate;

// Puts the device declared first in the listing at the front, because that entry later decides the
// parent scope. The sort is stable, so entries with the same lineIndex keep the order in which the
// query returned them.
QList<NamespaceEntry> inDeclarationOrder(QList<NamespaceEntry> entries)
{
    std::stable_sort(entries.begin(), entries.end(), [](const NamespaceEntry &a, const NamespaceEntry &b) {
        return a.lineIndex < b.lineIndex;
    });
    return entries;
}

// "CP00" ... "CP0F", "CP10" ... "CPFF", then "C100" onwards: the position in hex, padded from "CP00".
QString processorName(qsizetype position)
{
    const QString digits = QString::number(position, 16).toUpper();
    // Position 10 gives "A" behind three characters of the prefix, so "CP0A"; position 256 gives
    // "100" behind one, so "C100". The clamp matters beyond four digits: left() returns the whole
    // string for a negative length.
    return u"CP00"_s.left(std::max<qsizetype>(0, 4 - digits.size())) + digits;
}

// Shared by both tables. Function index zero (Arg2) is the _DSM query for supported functions, and
// 0x03 sets bits 0 and 1 for functions 0 and 1; any other index returns the plugin-type package.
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
QString plugTable(const SSDT &ssdt, const QString &cpuPath, bool firmwareDsmRenamed)
{
    const QString none = uR"(Return (Buffer (One)
{
     Zero
}))"_s;
    const QString renamed = cpuPath + u".XDSM"_s;
    // The call to XDSM sits behind CondRefOf and is followed by the plain zero buffer, so the
    // method still returns a value if the rename patch was not applied.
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
                                 externals + u"\n\n"_s + ssdt.guardedScope(cpuPath, dsm));
}

// Table B: a Processor object for every ACPI0007 device, each under its name in `names`, the _DSM
// on the first. The Processors are new to the firmware, so they show only on macOS; the _DSM needs
// no gate of its own.
QString plugAltTable(const QString &parent, const QList<ProcessorCandidate> &candidates,
                     const QStringList &names)
{
    // The ids, the names and the candidates are read at the same index below, so the three lists
    // must keep the same order and length.
    const QList<ProcessorIds::Assigned> ids = ProcessorIds::assign(candidates, true);
    QStringList blocks;
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        QString body = u"// "_s + candidates.at(i).proc +
                       u"\nName (_HID, \"ACPI0007\" /* Processor Device */)\n"_s + u"Name (_UID, "_s +
                       ids.at(i).uid + u")\n"_s + SSDT::darwinOnlySta();
        if (i == 0)
            body += u"\n\n"_s + SSDT::aslBlock(u"Method (_DSM, 4, NotSerialized)"_s, plugInDsm);
        blocks.append(SSDT::aslBlock(
            u"Processor ("_s + names.at(i) + u", "_s + ids.at(i).id + u", 0x00000510, 0x06)"_s, body));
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

// The alderlakeOrLater flag is read by the prebuilt callback alone; _ssdtPLUG picks between its
// two table forms from what the firmware declares.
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

// Each table is searched for a Processor and then for ACPI0007 devices before the next table is
// opened. An earlier table with usable ACPI0007 devices therefore wins over a later one with a
// Processor object.
void SSDT::_ssdtPLUG()
{
    if (!ensureDSDT())
        return;
    Log::debug(u"正在确定 CPU 命名方案…"_s);

    for (const QString &name : sortedNicely(dsdt->tables.keys())) {
        const AcpiTableRecordPtr table = dsdt->tables.value(name);
        if (!table)
            continue;
        if (!_isDefinitionTable(table))
            continue;
        Log::debug(u"正在检查 "_s + name + u"…"_s);

        std::optional<NamespaceEntry> processor;
        // The try block covers this query alone, so a table on which it throws still goes on to
        // the ACPI0007 search below.
        try {
            processor = SSDT::_firstDeclared(dsdt->getPathOfType(QString(), u"Processor"_s, table));
        } catch (const std::exception &) {
            processor.reset(); // a failed query counts as no Processor object
        }
        if (processor && !processor->path.isEmpty()) {
            Log::debug(u"=> 已找到 Processor 处理器："_s + processor->path);
            GeneratedTable generated;
            generated.name = u"SSDT-PLUG"_s;
            generated.comment = plugComment;
            // The lookup is by path and not limited to the table being examined. The result pairs
            // the table that declares the _DSM with the entry there, and the rename is built
            // against that table and line.
            const auto dsm = _firstMethodDeclaration(processor->path, u"_DSM"_s);
            if (dsm) {
                Log::debug(u"=> "_s + processor->path + u" 在 "_s + dsm->first->assembledName +
                           u" 中已有 _DSM 方法，将其重命名为 XDSM"_s);
                // _DSM is a common method name, so its four bytes alone could match other devices;
                // the line index ties the pattern to this one declaration.
                generated.patches.append(uniqueRename(renameComment(u"_DSM"_s, u"XDSM"_s, generated.name),
                                                       u"_DSM"_s, u"XDSM"_s, dsm->second.lineIndex,
                                                       dsm->first, generated.name + u".aml"_s));
                generated.comment += requiresRename(u"_DSM"_s, u"XDSM"_s);
            }
            generated.source = plugTable(*this, processor->path, dsm.has_value());
            generated.replace = false;
            generated.timing = SnippetTiming::beforeWrite;
            finishTable(generated);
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
        // The first declared device sets the scope for the whole set: with \_SB.PLTF.C000 in
        // front, the new Processors go into \_SB.
        const QString parent = parentScope(devices.constFirst().path);
        Log::debug(u"=> 在 "_s + parent + u" 找到父设备，正在处理…"_s);

        const QList<ProcessorCandidate> candidates = _processorCandidates(devices, table);
        // Devices without a usable candidate do not end the search; the next table may still have
        // some.
        if (candidates.isEmpty())
            continue;

        Log::debug(u"正在处理 "_s + QString::number(candidates.size()) + u" 个有效的处理器设备…"_s);
        // Named by position, each name the firmware already has in the scope left out: current
        // coreboot declares its ACPI0007 CPUs as \_SB.CP00 ... themselves.
        QStringList names;
        // Runs on across candidates and never goes back, so no name is given twice. With CP00 and
        // CP02 already declared, the first candidate gets CP01 and the second CP03.
        qsizetype position = 0;
        for (qsizetype i = 0; i < candidates.size(); ++i) {
            QString unusedName;
            for (;; ++position) {
                unusedName = processorName(position);
                // The root already ends in its separator: \CP00 at the root, but \_SB.CP00 below a
                // scope.
                const QString path = (parent == u"\\"_s ? parent : parent + u'.') + unusedName;
                if (!declaredInTables(path))
                    break;
                Log::debug(u"=> "_s + path + u" 已存在，改用下一个名称"_s);
            }
            // Steps past the name just taken. The loaded tables do not contain it, so
            // declaredInTables would not stop it from being chosen again.
            ++position;
            names.append(unusedName);
        }
        GeneratedTable generated;
        generated.name = u"SSDT-PLUG-ALT"_s;
        generated.source = plugAltTable(parent, candidates, names);
        generated.comment = plugComment;
        generated.replace = false;
        generated.timing = SnippetTiming::beforeWrite;
        finishTable(generated);
        return;
    }
    // Reached only when no table gave a Processor path or a usable ACPI0007 candidate.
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
    finishTable(generated);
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
    finishTable(generated);
}
