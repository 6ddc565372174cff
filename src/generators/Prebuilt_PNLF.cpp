/*
 * Writes the fixed backlight table: one PNLF device in the first common iGPU path that exists, on
 * macOS only. The getter builds an If/ElseIf chain over the candidates, each branch opening that
 * iGPU's scope with a PCI configuration region and the same device text. The device takes its
 * register fields from SSDT and its methods from a text in this code, so names such as LEVX, LEVL,
 * GDID and GRAN must agree between the two. At run time _INI reads the device id, picks a maximum
 * level, rescales the current level where needed and derives the UID from that maximum.
 */
#include "generators/Prebuilt.h"

#include "generators/PnlfIgpuIds.h"
#include "generators/SSDT.h"

#include <QStringList>

using namespace Qt::StringLiterals;

// ---- SSDT-PNLF ----------------------------------------------------------------------------------

namespace {

// Where firmware commonly declares its iGPU, in the order they are tried.
const QStringList pnlfCandidates{u"_SB_.PCI0.GFX0"_s, u"_SB_.PCI0.VID"_s, u"_SB_.PCI0.VID0"_s,
                                 u"_SB_.PCI0.IGPU"_s};

// What follows the backlight registers in the device: the level set up once by _INI, its UID
// worked out from the device id.
QString pnlfMethods()
{
    // Local2 is the target maximum (Ones until chosen), Local1 the present one; a present maximum
    // of zero is taken as equal to the target, which skips the rescale and a division by zero.
    // With LEVL 0x0200, present maximum 0x0400 and target 0x0710, the new level is 0x0200 * 0x0710
    // / 0x0400 = 0x0388. A rising maximum is written before the level and a falling one after it,
    // so the level stays within the maximum in between. In the last branch LEVX holds both halves
    // and takes one write. UIDs 0x11 and 0x12 are reached only through RMCF.LMAX.
    return uR"(
    Method (INI1, 1, NotSerialized)
    {
        If (((Arg0 & 0x02) == Zero))
        {
            Local5 = 0xC0000000
            If (CondRefOf (\RMCF.LEVW))
            {
                If ((Ones != \RMCF.LEVW))
                {
                    Local5 = \RMCF.LEVW
                }
            }

            ^LEVW = Local5
        }

        If ((Arg0 & 0x04))
        {
            If (CondRefOf (\RMCF.GRAN))
            {
                ^GRAN = \RMCF.GRAN
            }
            Else
            {
                ^GRAN = Zero
            }
        }
    }

    Method (_INI, 0, NotSerialized)
    {
        Local4 = One
        If (CondRefOf (\RMCF.BKLT))
        {
            Local4 = \RMCF.BKLT
        }

        If (!(Local4 & One))
        {
            Return (Zero)
        }

        Local0 = ^GDID
        Local2 = Ones
        If (CondRefOf (\RMCF.LMAX))
        {
            Local2 = \RMCF.LMAX
        }

        Local3 = Zero
        If (CondRefOf (\RMCF.FBTP))
        {
            Local3 = \RMCF.FBTP
        }

        If (((One == Local3) || (Ones != Match (Package ()"_s +
           PnlfIgpuIds::packageSize(PnlfIgpuIds::range0x710) + uR"()
                        {
)"_s + PnlfIgpuIds::packageItems(PnlfIgpuIds::range0x710, 28, PnlfIgpuIds::Digits::asDisassembled) +
           uR"(
                        }, MEQ, Local0, MTR, Zero, Zero))))
        {
            If ((Ones == Local2))
            {
                Local2 = 0x0710
            }

            Local1 = (^LEVX >> 0x10)
            If (!Local1)
            {
                Local1 = Local2
            }

            If ((!(Local4 & 0x08) && (Local2 != Local1)))
            {
                Local0 = ((^LEVL * Local2) / Local1)
                Local3 = (Local2 << 0x10)
                If ((Local2 > Local1))
                {
                    ^LEVX = Local3
                    ^LEVL = Local0
                }
                Else
                {
                    ^LEVL = Local0
                    ^LEVX = Local3
                }
            }
        }
        ElseIf (((0x03 == Local3) || (Ones != Match (Package ()"_s +
           PnlfIgpuIds::packageSize(PnlfIgpuIds::range0xFFFF) + uR"()
                        {
)"_s + PnlfIgpuIds::packageItems(PnlfIgpuIds::range0xFFFF, 28, PnlfIgpuIds::Digits::asDisassembled) +
           uR"(
                        }, MEQ, Local0, MTR, Zero, Zero))))
        {
            If ((Ones == Local2))
            {
                Local2 = 0xFFFF
            }
        }
        Else
        {
            If ((Ones == Local2))
            {
                If ((Ones != Match (Package ()"_s +
           PnlfIgpuIds::packageSize(PnlfIgpuIds::range0xAD9) + uR"()
                                {
)"_s + PnlfIgpuIds::packageItems(PnlfIgpuIds::range0xAD9, 36, PnlfIgpuIds::Digits::asDisassembled) +
           uR"(
                                }, MEQ, Local0, MTR, Zero, Zero)))
                {
                    Local2 = 0x0AD9
                }
                Else
                {
                    Local2 = 0x056C
                }
            }

            INI1 (Local4)
            Local1 = (^LEVX >> 0x10)
            If (!Local1)
            {
                Local1 = Local2
            }

            If ((!(Local4 & 0x08) && (Local2 != Local1)))
            {
                Local0 = (((^LEVX & 0xFFFF) * Local2) / Local1)
                Local3 = (Local2 << 0x10)
                ^LEVX = (Local0 | Local3)
            }
        }

        If ((Local2 == 0x0710))
        {
            _UID = 0x0E
        }
        ElseIf ((Local2 == 0x0AD9))
        {
            _UID = 0x0F
        }
        ElseIf ((Local2 == 0x056C))
        {
            _UID = 0x10
        }
        ElseIf ((Local2 == 0x07A1))
        {
            _UID = 0x11
        }
        ElseIf ((Local2 == 0x1499))
        {
            _UID = 0x12
        }
        ElseIf ((Local2 == 0xFFFF))
        {
            _UID = 0x13
        }
        Else
        {
            _UID = 0x63
        }

        Return (Zero)
    }
)"_s;
}

// The backlight device. It stands in the iGPU's scope, so that its PCI configuration fields read
// the iGPU's own (a region elsewhere would address 00:00.0).
QString pnlfDevice()
{
    // _STA can be a constant because the device is declared only inside the macOS condition; 0x0B
    // means present, enabled and working, but not shown to the user. _UID starts as Zero and _INI
    // overwrites it, except when bit 0 of RMCF.BKLT is clear and _INI returns early. The last call
    // takes the common four blanks off the methods, so that aslBlock indents the whole body
    // evenly.
    return SSDT::aslBlock(u"Device (PNLF)"_s,
                          u"Name (_HID, EisaId (\"APP0002\"))\n"
                          u"Name (_CID, \"backlight\")\n"
                          u"Name (_UID, Zero)\n"
                          u"Name (_STA, 0x0B)\n"_s +
                              SSDT::_pnlfRegisterFields(u"(BAR1 & 0xFFFFFFFFFFFFFFF0)"_s) + u"\n\n"_s +
                              SSDT::_indentAslBlock(pnlfMethods(), 0));
}

} // namespace

QString Prebuilt::ssdtPNLF()
{
    QStringList externals;
    for (const QString &candidate : pnlfCandidates)
        externals.append(SSDT::external(candidate, u"DeviceObj"_s));
    // These settings are optional: the External lines let the table compile without the object
    // that holds them, and the methods read each one behind CondRefOf. A setting newly read in the
    // methods has to be listed here too.
    for (const QString &setting : {u"BKLT"_s, u"FBTP"_s, u"GRAN"_s, u"LEVW"_s, u"LMAX"_s})
        externals.append(SSDT::external(u"RMCF."_s + setting, u"IntObj"_s));

    // One iGPU gets the device: the first candidate that exists (two would declare two backlights).
    QString chain;
    // An empty chain marks the first candidate, which opens with If; the later ones follow with
    // ElseIf. Firmware with both GFX0 and IGPU therefore gets the device in GFX0 alone.
    for (const QString &candidate : pnlfCandidates) {
        const QString clean = SSDT::cleanPath(candidate);
        const QString head =
            (chain.isEmpty() ? u"If (CondRefOf ("_s : u"ElseIf (CondRefOf ("_s) + clean + u"))"_s;
        // The region comes before the device whose register fields are read through it. Its 0x18
        // bytes end at offset 0x17, which takes in the device id at 0x02 and the 64-bit base
        // address at 0x10 of the PCI header.
        const QString scope =
            SSDT::aslBlock(u"Scope ("_s + clean + u')',
                           u"OperationRegion (RMP3, PCI_Config, Zero, 0x18)\n"_s + pnlfDevice());
        chain += (chain.isEmpty() ? QString() : u"\n"_s) + SSDT::aslBlock(head, scope);
    }
    // The External lines stay outside the macOS condition; the condition has no Else, so other
    // systems get no object from this table.
    const QString body = externals.join(u'\n') + u"\n\n"_s + SSDT::darwinIf(chain);
    return SSDT::definitionBlock(u"PNLF"_s, u"0x00000000"_s, body);
}
