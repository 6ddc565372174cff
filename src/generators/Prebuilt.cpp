#include "generators/Prebuilt.h"

#include "generators/SSDT.h"

#include <QStringList>

using namespace Qt::StringLiterals;

// ---- SSDT-PLUG, SSDT-PLUG-ALT ------------------------------------------------------------------

namespace {

// Where firmware commonly declares its first CPU, as the table lists them.
const QStringList plugCandidates{u"_PR_.CPU0"_s, u"_PR_.CP00"_s,      u"_PR_.C000"_s,
                                 u"_PR_.P000"_s, u"_PR_.PR00"_s,      u"_SB_.CPU0"_s,
                                 u"_SB_.PR00"_s, u"_SB_.SCK0.CP00"_s, u"_SB_.SCK0.PR00"_s};

// A candidate as written in code: rooted, "_SB_" and "_PR_" spelt "_SB" and "_PR".
QString rootedCandidate(const QString &candidate)
{
    QString path = u"\\"_s + candidate;
    path.replace(u"\\_SB_"_s, u"\\_SB"_s);
    path.replace(u"\\_PR_"_s, u"\\_PR"_s);
    return path;
}

} // namespace

QString Prebuilt::ssdtPLUG()
{
    QString text = u"DefinitionBlock (\"\", \"SSDT\", 2, \"TABRI\", \"CpuPlug\", 0x00001000)\n{\n"_s;
    for (const QString &candidate : plugCandidates)
        text += u"    External ("_s + candidate + u", ProcessorObj)\n"_s;
    text += uR"(
    Method (PMPM, 4, NotSerialized)
    {
        If ((Arg2 == Zero))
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
        })
    }
)"_s;
    // 0x0C is the object type of a Processor: a Device of the same name is left alone.
    const QString block = uR"(
    If (CondRefOf ([[path]]))
    {
        If ((ObjectType ([[path]]) == 0x0C))
        {
            Scope ([[path]])
            {
                Method (_DSM, 4, NotSerialized)
                {
                    Return (PMPM (Arg0, Arg1, Arg2, Arg3))
                }
            }
        }
    }
)"_s;
    for (const QString &candidate : plugCandidates)
        text += QString(block).replace(u"[[path]]"_s, rootedCandidate(candidate));
    return text + u"}\n"_s;
}

QString Prebuilt::ssdtPLUGALT()
{
    QString text = uR"(DefinitionBlock ("", "SSDT", 2, "TABRI", "CpuPlugA", 0x00001000)
{
    External (_SB_, DeviceObj)

    Scope (\_SB)
    {
)"_s;
    const QString head = uR"(        Processor ([[name]], [[id]], 0x00000510, 0x06)
        {
            Name (_HID, "ACPI0007" /* Processor Device */)  // _HID: Hardware ID
            Name (_UID, [[uid]])  // _UID: Unique ID
            Method (_STA, 0, NotSerialized)  // _STA: Status
            {
                If (_OSI ("Darwin"))
                {
                    Return (0x0F)
                }
                Else
                {
                    Return (Zero)
                }
            }
)"_s;
    const QString dsm = uR"(
            Method (_DSM, 4, NotSerialized)  // _DSM: Device-Specific Method
            {
                If ((Arg2 == Zero))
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
                })
            }
)"_s;
    for (int i = 0; i < 64; ++i) {
        const QString id = u"0x"_s + QString::number(i, 16).toUpper().rightJustified(2, u'0');
        QString block = head;
        block.replace(u"[[name]]"_s, u"CP"_s + QString::number(i).rightJustified(2, u'0'));
        block.replace(u"[[id]]"_s, id);
        block.replace(u"[[uid]]"_s, i == 0 ? u"Zero"_s : id);
        text += block;
        if (i == 0)
            text += dsm;
        text += u"        }\n\n"_s;
    }
    return text + u"    }\n}\n"_s;
}

// ---- end SSDT-PLUG, SSDT-PLUG-ALT --------------------------------------------------------------

// ---- SSDT-DMAC, SSDT-RHUB ------------------------------------------------------------------------

namespace {

const QStringList lpcCandidates{u"_SB_.PCI0.LPCB"_s, u"_SB_.PCI0.LPC"_s, u"_SB_.PCI0.LPC0"_s,
                                u"_SB_.PC00.LPCB"_s, u"_SB_.PC00.LPC"_s, u"_SB_.PC00.LPC0"_s,
                                u"_SB_.PCI0.PX40"_s, u"_SB_.PCI0.SBRG"_s};

const QString dmacDevice = uR"(Device (DMAC)
{
    Name (_HID, EisaId ("PNP0200") /* PC-class DMA Controller */)  // _HID: Hardware ID
    Method (_STA, 0, NotSerialized)  // _STA: Status
    {
        If (_OSI ("Darwin"))
        {
            Return (0x0F)
        }
        Else
        {
            Return (Zero)
        }
    }

    Name (_CRS, ResourceTemplate ()  // _CRS: Current Resource Settings
    {
        IO (Decode16,
            0x0000,             // Range Minimum
            0x0000,             // Range Maximum
            0x01,               // Alignment
            0x20,               // Length
            )
        IO (Decode16,
            0x0081,             // Range Minimum
            0x0081,             // Range Maximum
            0x01,               // Alignment
            0x11,               // Length
            )
        IO (Decode16,
            0x0093,             // Range Minimum
            0x0093,             // Range Maximum
            0x01,               // Alignment
            0x0D,               // Length
            )
        IO (Decode16,
            0x00C0,             // Range Minimum
            0x00C0,             // Range Maximum
            0x01,               // Alignment
            0x20,               // Length
            )
        DMA (Compatibility, NotBusMaster, Transfer8_16, )
            {4}
    })
})"_s;

const QStringList rhubCandidates{u"_SB_.PCI0.XHCI.RHUB"_s, u"_SB_.PCI0.XHC1.RHUB"_s,
                                 u"_SB_.PCI0.XHC_.RHUB"_s, u"_SB_.PC00.XHCI.RHUB"_s,
                                 u"_SB_.PC00.XHC1.RHUB"_s, u"_SB_.PC00.XHC_.RHUB"_s};

const QString rhubOff = uR"(Method (_STA, 0, NotSerialized)  // _STA: Status
{
    If (_OSI ("Darwin"))
    {
        Return (Zero)
    }
    Else
    {
        Return (0x0F)
    }
})"_s;

} // namespace

QString Prebuilt::ssdtDMAC()
{
    // A firmware DMAC would collide with the one added.
    return SSDT::definitionBlock(u"DMAC"_s, u"0x00000000"_s,
                                 SSDT::candidateScopes(lpcCandidates, dmacDevice, u"DMAC"_s));
}

QString Prebuilt::ssdtRHUB()
{
    // A hub's own _STA cannot be replaced without a rename, which a fixed table cannot make.
    return SSDT::definitionBlock(u"RhubOff"_s, u"0x00001000"_s,
                                 SSDT::candidateScopes(rhubCandidates, rhubOff, u"_STA"_s, u"MethodObj"_s));
}

// ---- end SSDT-DMAC, SSDT-RHUB --------------------------------------------------------------------
