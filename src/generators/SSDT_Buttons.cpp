#include "generators/SSDT.h"

#include "core/Log.h"

using namespace Qt::StringLiterals;

namespace {

const QString pwrbComment = u"Spoof a PNP0C0C power button for macOS sleep and wake"_s;
const QString slpbComment = u"Spoof a PNP0C0E sleep button for macOS sleep and wake"_s;

// present, enabled and functioning, not shown: how macOS expects its sleep button
const QString sleepButtonStatus = u"0x0B"_s;

// A button device of its own in \_SB, present on macOS only; where the firmware has a device of
// that name already, nothing is added.
QString fakeButton(const QString &name, const QString &hid, const QString &status)
{
    const QString device = SSDT::aslBlock(
        u"Device ("_s + name + u')', u"Name (_HID, EisaId (\""_s + hid + u"\"))  // _HID: Hardware ID\n"_s +
                                         SSDT::staMethod(status, u"Zero"_s));
    return SSDT::unlessDeclared(u"\\_SB."_s + name, u"DeviceObj"_s,
                                SSDT::aslBlock(u"Scope (\\_SB)"_s, device));
}

} // namespace

void SSDT::ssdtPWRB(bool prebuilt)
{
    _dispatch(
        prebuilt, [this] { _ssdtPWRB(); }, [this] { _ssdtPWRBPrebuilt(); });
}

void SSDT::_ssdtPWRB()
{
    if (!ensureDSDT())
        return;
    const QString button = _findDeviceWithHid(u"PNP0C0C"_s, u"正在查找 PWRB (PNP0C0C) 设备..."_s,
                                              u"=> 未找到 PWRB (PNP0C0C) 设备!"_s);
    if (!button.isEmpty()) {
        Log::warning(u"=> 无需仿冒PWRB设备,已在 "_s + button + u" 找到 PNP0C0C 设备! 已终止操作！\n"_s);
        return;
    }
    Log::warning(u"=> 在上述ACPI表中均未找到 PWRB (PNP0C0C) 设备!仿冒一个即可！\n"_s);
    _ssdtPWRBPrebuilt();
}

void SSDT::_ssdtPWRBPrebuilt()
{
    if (!checkIasl())
        return;
    GeneratedTable table;
    table.name = u"SSDT-PWRB"_s;
    table.source = definitionBlock(u"PWRB"_s, u"0"_s, fakeButton(u"PWRB"_s, u"PNP0C0C"_s, u"0x0F"_s));
    table.comment = pwrbComment;
    table.prebuilt = true;
    finishTable(table);
}

void SSDT::ssdtSLPB(bool prebuilt)
{
    _dispatch(
        prebuilt, [this] { _ssdtSLPB(); }, [this] { _ssdtSLPBPrebuilt(); });
}

void SSDT::_ssdtSLPB()
{
    if (!ensureDSDT())
        return;
    const QString button = _findDeviceWithHid(u"PNP0C0E"_s, u"正在查找 SLPB (PNP0C0E) 设备..."_s,
                                              u"=> 未找到 SLPB (PNP0C0E) 设备!"_s);
    if (button.isEmpty()) {
        Log::debug(u"=> 在上述ACPI表中均未找到 SLPB (PNP0C0E) 设备!仿冒一个即可！\n"_s);
        _ssdtSLPBPrebuilt();
        return;
    }
    Log::warning(u"=> 无需仿冒SLPB设备,已在 "_s + button + u" 找到 PNP0C0E 设备!"_s);

    GeneratedTable table;
    table.name = u"SSDT-SLPB"_s;
    table.comment = slpbComment;
    table.progressLine = u"正在创建 SSDT-SLPB.sdl..."_s;
    table.timing = SnippetTiming::beforeWrite;

    // Wherever the firmware declares the button's _STA (an SSDT may): a second one would not load.
    const std::optional<FirmwareObject> sta = _firmwareObject(button);
    QString body;
    if (sta && !sta->isMethod) {
        // A Name takes the value once, as the table loads on macOS.
        Log::warning(u"=> PNP0C0E 设备 "_s + button + u" 存在 _STA 名称!"_s);
        body = external(button + u"._STA"_s, u"UnknownObj"_s) + u"\n\n"_s +
               guardedBlock(button + u"._STA"_s,
                             aslBlock(u"Scope (\\)"_s, darwinIf(button + u"._STA = "_s + sleepButtonStatus)));
    } else if (sta) {
        // A method cannot be stored into: it is renamed to XSTA, which still answers other systems.
        Log::warning(u"=> PNP0C0E 设备 "_s + button + u" 存在 _STA 方法!"_s);
        const QString device = button.section(u'.', -1);
        const auto [patch, renamed] = _staRename(renameComment(device + u" _STA"_s, u"XSTA"_s, table.name),
                                                 button, *sta, table.name + u".aml"_s);
        table.patches = {patch};
        table.comment += requiresRename(device + u" _STA"_s, u"XSTA"_s);
        body = external(button, u"DeviceObj"_s) + u'\n' + renamed.external() + u"\n\n"_s +
               guardedScope(button, darwinOverride(u"_STA"_s, renamed, sleepButtonStatus));
    } else {
        // Without _STA the firmware's button is present everywhere; it stays so off macOS.
        Log::warning(u"=> PNP0C0E 设备 "_s + button + u" 不存在 _STA 方法!"_s);
        body = external(button, u"DeviceObj"_s) + u"\n\n"_s +
               guardedScope(button, SSDT::staMethod(sleepButtonStatus, u"0x0F"_s));
    }
    table.source = definitionBlock(u"SLPB"_s, u"0x00000000"_s, body);
    finishTable(table);
}

void SSDT::_ssdtSLPBPrebuilt()
{
    if (!checkIasl())
        return;
    GeneratedTable table;
    table.name = u"SSDT-SLPB"_s;
    table.source = definitionBlock(u"SLPB"_s, u"0"_s, fakeButton(u"SLPB"_s, u"PNP0C0E"_s, sleepButtonStatus));
    table.comment = slpbComment;
    table.prebuilt = true;
    finishTable(table);
}
