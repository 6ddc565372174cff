#include "generators/SSDT.h"

#include "core/Log.h"

#include <optional>

using namespace Qt::StringLiterals;

namespace {

QString wakeScreenTable(const SSDT &ssdt, const QString &lid)
{
    // A lid the firmware declares only under a condition may be missing when _WAK calls the hook.
    const QString notify =
        SSDT::aslBlock(u"If ((Arg0 == 0x03))"_s,
                       ssdt.guardedBlock(lid, u"Notify ("_s + lid + u", 0x80) // Status Change"_s));
    const QString body = SSDT::external(lid, u"DeviceObj"_s) + u"\n\n"_s +
                         SSDT::aslBlock(u"Method (WSCN, 1, NotSerialized)"_s, SSDT::darwinIf(notify));
    return SSDT::definitionBlock(u"WakeS"_s, u"0x00000000"_s, body);
}

} // namespace

void SSDT::ssdtWakeScreen()
{
    _ssdtWakeScreen();
}

void SSDT::_ssdtWakeScreen()
{
    if (!ensureDSDT())
        return;

    std::optional<NamespaceEntry> lid;
    // Every table is named; once the lid is known the rest are not searched.
    _walkTables([&](const AcpiTableRecordPtr &table) {
        if (!lid)
            lid = _lidDevice(table, u"正在检查是否存在 PNP0C0D 设备..."_s, u"=> 未找到 PNP0C0D 设备!"_s);
        return false;
    });
    if (!lid) {
        Log::warning(u"=> 在上述所有ACPI表中均未找到 PNP0C0D 设备! 已终止操作！\n"_s);
        return;
    }

    GeneratedTable table;
    table.name = u"SSDT-WakeScreen"_s;
    table.source = wakeScreenTable(*this, lid->path);
    table.comment = u"Fixing WakeScreen issues - called by SSDT-SleepHook"_s;
    table.timing = SnippetTiming::whenCompiled;
    finishTable(table);
}
