/*
 * Writes the ASL text of four fixed tables that give macOS a fake embedded controller, with or
 * without a USB power device. The public getters only pick one of two builders and set the USB
 * flag. The desktop builder tests each pairing of its bridge and controller names, then adds the
 * fake controller whatever was found; the laptop builder adds it only when none of its three paths
 * exists. Nothing is known about the firmware when the text is made, so External lines come first
 * and CondRefOf decides while the table loads.
 */
#include "generators/Prebuilt.h"

#include "generators/SSDT.h"

#include <QStringList>

using namespace Qt::StringLiterals;

// ---- SSDT-EC-DESKTOP, SSDT-EC-LAPTOP, SSDT-EC-USBX-DESKTOP, SSDT-EC-USBX-LAPTOP ---------------------

namespace {

const QString ecHeader = u"DefinitionBlock (\"\", \"SSDT\", 2, \"TABRI\", \"SsdtEC\", 0x00001000)"_s;

// Where desktop firmware commonly puts its LPC bridge and its embedded controller.
const QStringList desktopLpcCandidates{u"_SB_.PC00.LPCB"_s, u"_SB_.PC00.LPC0"_s, u"_SB_.PC00.LPC_"_s,
                                       u"_SB_.PCI0.LPC0"_s, u"_SB_.PCI0.LPC_"_s, u"_SB_.PCI0.LPCB"_s,
                                       u"_SB_.PCI0.PX40"_s, u"_SB_.PCI0.SBRG"_s};
const QStringList desktopEcCandidates{u"EC0_"_s, u"EC__"_s, u"ECDV"_s, u"H_EC"_s, u"PGEC"_s};
const QStringList laptopLpcCandidates{u"_SB_.PCI0.LPC0"_s, u"_SB_.PCI0.LPC_"_s, u"_SB_.PCI0.LPCB"_s};

// Cuts trailing underscores at the very end of the text only: EC__ gives EC, while H_EC and the
// _SB_ at the front of a path keep theirs.
QString withoutPadding(QString name)
{
    while (name.endsWith(u'_'))
        name.chop(1);
    return name;
}

QString fakeEcDevice()
{
    // The _STA reports the device as present on macOS and absent elsewhere, so other systems see
    // no additional controller.
    return SSDT::aslBlock(u"Device (EC)"_s, u"Name (_HID, \"ACID0001\")\n"_s + SSDT::darwinOnlySta());
}

// Declared only when no table loaded before (SSDT-USBX) has one.
QString prebuiltUsbx()
{
    // The second head leaves the parenthesis of Return open, and the single character after its
    // block closes it. The package holds four pairs of name and value, hence 0x08; another pair
    // has to raise that number by two. Function 0 (Arg2) gets the buffer and returns before the
    // package is reached.
    const QString dsm = SSDT::aslBlock(
        u"Method (_DSM, 4, NotSerialized)"_s,
        SSDT::aslBlock(u"If ((Arg2 == Zero))"_s, u"Return (Buffer (One)\n{\n     0x03\n})"_s) + u"\n\n"_s +
            SSDT::aslBlock(u"Return (Package (0x08)"_s, u"\"kUSBSleepPowerSupply\",\n0x13EC,\n"
                                                        u"\"kUSBSleepPortCurrentLimit\",\n0x0834,\n"
                                                        u"\"kUSBWakePowerSupply\",\n0x13EC,\n"
                                                        u"\"kUSBWakePortCurrentLimit\",\n0x0834"_s) +
            u')');
    return SSDT::aslBlock(u"If (!CondRefOf (\\_SB.USBX))"_s,
                          SSDT::aslBlock(u"Device (USBX)"_s, u"Name (_ADR, Zero)\n"_s + dsm));
}

QString ecDesktop(bool usbx)
{
    // The declarations stand ahead of the conditions that use these paths. Eight bridges with five
    // controller names each give 8 * (1 + 5 * 2) = 88 lines, before the one for USBX.
    QStringList externals;
    for (const QString &lpc : desktopLpcCandidates) {
        externals.append(SSDT::external(lpc, u"DeviceObj"_s));
        for (const QString &ec : desktopEcCandidates) {
            externals.append(SSDT::external(lpc + u'.' + ec, u"DeviceObj"_s));
            externals.append(SSDT::external(lpc + u'.' + ec + u"._STA"_s, u"MethodObj"_s));
        }
    }
    if (usbx)
        externals.append(SSDT::external(u"_SB_.USBX"_s, u"DeviceObj"_s));

    QStringList blocks;
    for (const QString &lpc : desktopLpcCandidates) {
        for (const QString &ec : desktopEcCandidates) {
            // The replacement roots the path: _SB_.PC00.LPC_ with EC0_ becomes \_SB_.PC00.LPC.EC0.
            // It acts on each _SB in the text, so a candidate with _SB in a later segment would
            // get a second root sign.
            const QString p = withoutPadding(lpc).replace(u"_SB"_s, u"\\_SB"_s) + u'.' + withoutPadding(ec);
            // A controller with a _STA of its own keeps it; one without is switched off on macOS.
            const QString keep =
                SSDT::aslBlock(u"If (CondRefOf ("_s + p + u"._STA))"_s,
                               SSDT::aslBlock(u"If (!_OSI (\"Darwin\"))"_s, p + u"._STA ()"_s)) +
                u'\n' +
                SSDT::aslBlock(u"Else"_s, SSDT::aslBlock(u"Scope ("_s + p + u')',
                                                         SSDT::staMethod(u"Zero"_s, u"0x0F"_s)));
            // A matching name alone is not enough: the device is treated as a controller only when
            // it has _HID, _CRS and _GPE too.
            blocks.append(
                SSDT::aslBlock(u"If (CondRefOf ("_s + p + u"))"_s,
                               SSDT::aslBlock(u"If ((((CondRefOf ("_s + p + u"._HID) && CondRefOf ("_s + p +
                                                  u"._CRS)) && CondRefOf ("_s + p + u"._GPE))))"_s,
                                              keep)));
        }
    }
    const QString scope =
        SSDT::aslBlock(u"Scope (\\_SB)"_s, fakeEcDevice() + (usbx ? u"\n\n"_s + prebuiltUsbx() : QString()));
    return SSDT::aslBlock(ecHeader,
                          externals.join(u'\n') + u"\n\n"_s + blocks.join(u"\n\n"_s) + u"\n\n"_s + scope) +
           u'\n';
}

QString ecLaptop(bool usbx)
{
    QStringList externals;
    QStringList absent;
    for (const QString &lpc : laptopLpcCandidates) {
        externals.append(SSDT::external(lpc + u".EC__"_s, u"DeviceObj"_s));
        // The tests are joined by &&, so an EC at one of the paths is enough to keep the fake one
        // out. Inner padding stays: _SB_.PCI0.LPC_.EC__ is tested as \_SB.PCI0.LPC_.EC.
        absent.append(u"!CondRefOf ("_s + SSDT::cleanPath(lpc + u".EC__"_s) + u')');
    }
    if (usbx)
        externals.append(SSDT::external(u"_SB_.USBX"_s, u"DeviceObj"_s));
    // The fake EC only where the firmware has no EC of that name; USBX in any case, since most
    // laptops have one (the table's name promises the USB power properties).
    QString body = SSDT::aslBlock(u"If ("_s + absent.join(u" && "_s) + u')',
                                  SSDT::aslBlock(u"Scope (\\_SB)"_s, fakeEcDevice()));
    if (usbx)
        body += u"\n\n"_s + SSDT::aslBlock(u"Scope (\\_SB)"_s, prebuiltUsbx());
    return SSDT::aslBlock(ecHeader, externals.join(u'\n') + u"\n\n"_s + body) + u'\n';
}

} // namespace

QString Prebuilt::ssdtECDesktop()
{
    return ecDesktop(false);
}

QString Prebuilt::ssdtECLaptop()
{
    return ecLaptop(false);
}

QString Prebuilt::ssdtECUSBXDesktop()
{
    return ecDesktop(true);
}

QString Prebuilt::ssdtECUSBXLaptop()
{
    return ecLaptop(true);
}
