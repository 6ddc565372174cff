#include "generators/SSDT.h"

#include "core/Log.h"
#include "generators/Prebuilt.h"
#include "generators/ProcessorIds.h"

#include <QSet>

#include <algorithm>
#include <exception>

using namespace Qt::StringLiterals;

namespace {

const QString cpurComment = u"B850,B650,B550,A520 Chipset Required"_s;

// The text between the first "_UID, " of the line and the next ")"; empty when there is none.
QString uidText(const QString &line)
{
    const qsizetype start = line.indexOf(u"_UID, "_s);
    if (start < 0)
        return {};
    const qsizetype end = line.indexOf(u')', start + 6);
    if (end < 0)
        return {};
    return line.mid(start + 6, end - start - 6).trimmed();
}

// A Processor object in the namespace for the device: the object that macOS enumerates CPUs by.
// Its body declares nothing: code in it would run as the table loads, and a Return there ends the
// load of the whole table on current ACPI interpreters, before the other Processor objects exist.
QString processorBlock(const QString &name, const QString &id, const QString &device)
{
    return SSDT::aslBlock(u"Processor ("_s + name + u", "_s + id + u", 0x00000810, 0x06)"_s,
                          u"// "_s + device);
}

} // namespace

void SSDT::ssdtCPUR(bool prebuilt)
{
    _dispatch(
        prebuilt, [this] { _ssdtCPUR(); }, [this] { _ssdtCPURPrebuilt(); });
}

void SSDT::_ssdtCPUR()
{
    if (!ensureDSDT())
        return;
    Log::debug(u"正在确定 CPU 命名方案…"_s);

    bool withoutUsableUid = false;
    for (const QString &name : sortedNicely(dsdt->tables.keys())) {
        const AcpiTableRecordPtr table = dsdt->tables.value(name);
        if (!_isDefinitionTable(table))
            continue;
        Log::debug(u"正在检查 "_s + name + u"…"_s);

        QList<NamespaceEntry> processors;
        try {
            processors = dsdt->getPathOfType(QString(), u"Processor"_s, table);
        } catch (const std::exception &) {
            processors.clear(); // a failed query counts as none
        }
        if (!processors.isEmpty() && !processors.constFirst().path.isEmpty()) {
            Log::debug(u"=> 已找到 Processor 处理器："_s + processors.constFirst().path);
            Log::warning(u"=> 当前Processor处理器命名方案符合CPU命名规范!无需此SSDT!已终止操作!"_s);
            return;
        }

        Log::debug(u"=> 未找到任何 Processor 对象…"_s);
        const QList<NamespaceEntry> devices = dsdt->getDevicePathsWithId(u"ACPI0007"_s, {u"_HID"_s}, table);
        if (devices.isEmpty()) {
            Log::debug(u"=> 未找到 ACPI0007 设备…"_s);
            continue;
        }
        Log::debug(u"=> 已找到 "_s + QString::number(devices.size()) + u" 个 ACPI0007 设备"_s);
        const QStringList segments = devices.constFirst().path.split(u'.');
        if (!segments.contains(u"PLTF"_s)) {
            Log::warning(u"=> 不存在 PLTF 设备,当前Intel平台不需要此SSDT!已终止操作…"_s);
            return;
        }
        Log::debug(u"=> 在 "_s + segments.constFirst() + u" 找到父设备，正在处理…"_s);

        const QList<ProcessorIds::Candidate> candidates = _processorCandidates(devices, table);
        if (candidates.isEmpty()) {
            withoutUsableUid = true;
            continue;
        }

        Log::debug(u"正在处理 "_s + QString::number(candidates.size()) + u" 个有效的处理器设备…"_s);
        // A Processor id is one byte: a string or wider _UID would not compile or be cut.
        const QList<ProcessorIds::Assigned> ids = ProcessorIds::assign(candidates, false);
        QStringList blocks;
        QSet<QString> taken;
        int position = 0;
        for (qsizetype i = 0; i < candidates.size(); ++i) {
            // Named by position; a name the firmware already has in \_SB would not load beside it.
            QString processor;
            for (;; ++position) {
                processor = PciPathText::numberedName(u"PR00"_s, position);
                if (!taken.contains(processor) && !declaredInTables(u"\\_SB."_s + processor))
                    break;
                Log::debug(u"=> \\_SB."_s + processor + u" 已存在，改用下一个名称"_s);
            }
            ++position;
            taken.insert(processor);
            blocks.append(processorBlock(processor, ids.at(i).id, candidates.at(i).proc));
        }

        GeneratedTable generated;
        generated.name = u"SSDT-CPUR"_s;
        generated.source =
            definitionBlock(u"CPUR"_s, u"0x00003000"_s, aslBlock(u"Scope (\\_SB)"_s, blocks.join(u"\n\n"_s)));
        generated.comment = cpurComment;
        generated.replace = false;
        generated.timing = SnippetTiming::beforeWrite;
        finishTable(generated);
        return;
    }
    if (!withoutUsableUid)
        Log::warning(u"=> 未发现符合要求的 CPU 设备,无需 SSDT-CPUR 补丁!已终止操作!"_s);
}

QList<ProcessorIds::Candidate> SSDT::_processorCandidates(const QList<NamespaceEntry> &devices,
                                                          const AcpiTableRecordPtr &table) const
{
    QList<ProcessorIds::Candidate> candidates;
    for (const NamespaceEntry &device : devices) {
        Log::debug(u"=> 正在检查 "_s + device.path.section(u'.', -1) + u"…"_s);
        QString uid;
        try {
            const std::optional<NamespaceEntry> entry =
                _firstDeclared(dsdt->getPathOfType(device.path + u"._UID"_s, u"Name"_s, table));
            if (entry && entry->lineIndex >= 0 && entry->lineIndex < table->lines().size())
                uid = uidText(table->lines().at(entry->lineIndex));
        } catch (const std::exception &) {
            uid.clear(); // a failed query counts as no _UID
        }
        if (uid.isEmpty()) {
            Log::debug(u"=> 未找到！跳过…"_s);
            continue;
        }
        Log::debug(u"=> UID: "_s + uid);
        candidates.append({device.path, uid});
    }
    return candidates;
}

void SSDT::_ssdtCPURPrebuilt()
{
    if (!checkIasl())
        return;
    GeneratedTable generated;
    generated.name = u"SSDT-CPUR"_s;
    generated.source = Prebuilt::ssdtCPUR();
    generated.comment = cpurComment;
    generated.prebuilt = true;
    finishTable(generated);
}
