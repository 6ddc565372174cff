#include "generators/SSDT.h"

#include "core/Log.h"

#include <functional>

using namespace Qt::StringLiterals;

namespace {

// Any loaded table declares \_SB._INI: a second one would not load beside it.
bool firmwareHasSbIni(const DSDT &store)
{
    for (const QString &name : store.tables.keys()) {
        const AcpiTableRecordPtr table = store.tables.value(name);
        if (table && !store.getPathOfType(u"\\_SB._INI"_s, QString(), table).isEmpty())
            return true;
    }
    return false;
}

// The firmware's _STA reads STAS: setting it to One on macOS reports the device absent there.
QString setStasBody(bool firmwareHasIni)
{
    const QString store = SSDT::darwinIf(u"Store (One, STAS)"_s);
    // Beside a firmware \_SB._INI a second one would not load: the assignment then runs as the table loads.
    const QString body = firmwareHasIni ? store : SSDT::aslBlock(u"Method (_INI, 0, NotSerialized)"_s, store);
    return SSDT::external(u"STAS"_s, u"IntObj"_s) + u"\n\n"_s + SSDT::aslBlock(u"Scope (_SB)"_s, body);
}

// Scope (<device>) { <body> }, guarded where the firmware declares the clock under a condition.
using ScopeBlock = std::function<QString(const QString &device, const QString &body)>;

// The device has no _STA: one that reports it absent on macOS.
QString newStaBody(const QString &device, const ScopeBlock &scope)
{
    const QString sta = SSDT::staMethod(u"Zero"_s, u"0x0F"_s);
    return SSDT::external(device, u"DeviceObj"_s) + u"\n\n"_s + scope(device, sta);
}

// The device's _STA, renamed to XSTA, still answers other systems.
QString renamedStaBody(const QString &device, const QString &staType, const ScopeBlock &scope)
{
    RenamedObject renamed;
    renamed.parent = device;
    renamed.isMethod = staType == u"MethodObj"_s;
    const QString sta =
        SSDT::darwinOverride(u"_STA"_s, renamed, u"Zero"_s, SSDT::DarwinGate::fallbackName, u"0x0F"_s);
    return SSDT::external(device, u"DeviceObj"_s) + u'\n' + renamed.external() + u"\n\n"_s +
           scope(device, sta);
}

} // namespace

void SSDT::ssdtAWAC(bool prebuilt)
{
    _dispatch(
        prebuilt, [this] { _ssdtAWAC(); }, [this] { _ssdtAWACPrebuilt(); });
}

void SSDT::_ssdtAWAC()
{
    if (!ensureDSDT())
        return;
    // Some firmware declares the clock in an SSDT alone; its _STA rename is then bound to that
    // table. None found: the DSDT is asked, which says it has none.
    const AcpiTableRecordPtr declaring = _walkTables([this](const AcpiTableRecordPtr &candidate) {
        return _isDefinitionTable(candidate) &&
               !dsdt->getDevicePathsWithHid(u"ACPI000E"_s, candidate).isEmpty();
    });
    const StaInfo info =
        getStaVar(u"ACPI000E"_s, u"AWAC"_s, QString(), declaring, u"STAS"_s, u"SSDT-AWAC.aml"_s);
    if (!info.valid) {
        Log::warning(u"=> 未找到 ACPI000E (AWAC) 设备,无需补丁及SSDT!已终止操作!"_s);
        return;
    }

    QString comment = u"Fixing Incompatible AWAC"_s;
    if (!info.sta.isEmpty() && !info.hasVar)
        comment += u" - requires "_s + info.devName + u" _STA to XSTA"_s + u" rename"_s;

    // The clock may be declared only where a condition of the firmware holds: a Scope on it then
    // waits for it.
    const ScopeBlock scope = [this](const QString &device, const QString &scopeBody) {
        return guardedScope(device, scopeBody);
    };
    QString body;
    if (info.hasVar) {
        const bool hasIni = firmwareHasSbIni(*dsdt);
        if (hasIni)
            Log::debug(u"=> \\_SB 已有 _INI 方法，改为在加载本表时设置 STAS"_s);
        body = setStasBody(hasIni);
    } else if (info.sta.isEmpty()) {
        body = newStaBody(info.device.path, scope);
    } else {
        body = renamedStaBody(info.device.path, info.staType, scope);
    }

    GeneratedTable table;
    table.name = u"SSDT-AWAC"_s;
    table.source = definitionBlock(u"AWAC"_s, u"0x00000000"_s, body);
    table.comment = comment;
    table.patches = info.patches;
    table.timing = SnippetTiming::beforeWrite;
    finishTable(table);
}

void SSDT::_ssdtAWACPrebuilt()
{
    if (!checkIasl())
        return;
    GeneratedTable table;
    table.name = u"SSDT-AWAC"_s;
    // Code at scope level: it runs when the table is loaded, whatever _INI the firmware has.
    table.source = definitionBlock(u"NOAWAC"_s, u"0x00000000"_s,
                                   external(u"STAS"_s, u"IntObj"_s) + u"\n\n"_s +
                                       aslBlock(u"Scope (_SB)"_s, darwinIf(u"STAS = One"_s)));
    table.comment = u"Fixing Incompatible AWAC for intel 8th generation and newer"_s;
    table.prebuilt = true;
    finishTable(table);
}
