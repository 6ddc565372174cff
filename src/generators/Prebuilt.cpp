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
    // Tested before this table declares one: iasl takes that for a forward reference otherwise.
    for (const QString &candidate : plugCandidates)
        text += u"    External ("_s + candidate + u"._DSM, MethodObj)\n"_s;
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
    // 0x0C is the object type of a Processor: a Device of the same name is left alone, and so is a
    // Processor that has a _DSM of its own (a second one would not load).
    const QString block = uR"(
    If (CondRefOf ([[path]]))
    {
        If (LAnd ((ObjectType ([[path]]) == 0x0C), LNot (CondRefOf ([[path]]._DSM))))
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
    const auto name = [](int i) { return u"CP"_s + QString::number(i).rightJustified(2, u'0'); };
    QString text = uR"(DefinitionBlock ("", "SSDT", 2, "TABRI", "CpuPlugA", 0x00001000)
{
    External (_SB_, DeviceObj)
)"_s;
    // Tested before this table declares them: iasl takes that for a forward reference otherwise.
    for (int i = 0; i < 64; ++i)
        text += u"    External (_SB_."_s + name(i) + u", ProcessorObj)\n"_s;
    for (int i = 0; i < 64; ++i)
        text += u"    External (_SB_."_s + name(i) + u"._DSM, MethodObj)\n"_s;
    text += u"\n    Scope (\\_SB)\n    {\n"_s;
    // Each only where the firmware has no object of its name: current coreboot declares its
    // ACPI0007 CPUs as \_SB.CP00 ... themselves, and a second one would not load.
    const QString block = uR"(        If (LNot (CondRefOf (\_SB.[[name]])))
        {
            Processor ([[name]], [[id]], 0x00000510, 0x06)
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
            }
        }

)"_s;
    for (int i = 0; i < 64; ++i) {
        const QString id = u"0x"_s + QString::number(i, 16).toUpper().rightJustified(2, u'0');
        text += QString(block)
                    .replace(u"[[name]]"_s, name(i))
                    .replace(u"[[id]]"_s, id)
                    .replace(u"[[uid]]"_s, i == 0 ? u"Zero"_s : id);
    }
    text += uR"(    }

    Method (PLGA, 4, NotSerialized)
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
    // The plug-in _DSM on the first of these that is a Processor without one: CP00 where the
    // firmware left the name free, else the first this table declared. 0x0C is the object type
    // of a Processor.
    const QString dsm =
        uR"([[if]] (LAnd ((ObjectType (\_SB.[[name]]) == 0x0C), LNot (CondRefOf (\_SB.[[name]]._DSM))))
{
    Scope (\_SB.[[name]])
    {
        Method (_DSM, 4, NotSerialized)  // _DSM: Device-Specific Method
        {
            Return (PLGA (Arg0, Arg1, Arg2, Arg3))
        }
    }
}
)"_s;
    QStringList chain;
    for (int i = 0; i < 64; ++i)
        chain.append(QString(dsm)
                         .replace(u"[[name]]"_s, name(i))
                         .replace(u"[[if]]"_s, i == 0 ? u"If"_s : u"ElseIf"_s));
    return text + SSDT::indented(chain.join(QString())) + u"}\n"_s;
}

// ---- end SSDT-PLUG, SSDT-PLUG-ALT --------------------------------------------------------------

// ---- SSDT-CPUR ---------------------------------------------------------------------------------

QString Prebuilt::ssdtCPUR()
{
    const auto hex = [](int value, int digits) {
        return QString::number(value, 16).toUpper().rightJustified(digits, u'0');
    };
    QString text = u"DefinitionBlock (\"\", \"SSDT\", 2, \"TABRI\", \"CPUR\", 0x00003000)\n{\n"_s;
    for (int i = 0; i < 32; ++i)
        text += u"    External (_SB_.PLTF.C"_s + hex(i, 3) + u", DeviceObj)\n"_s;
    // Tested before this table declares them: iasl takes that for a forward reference otherwise.
    for (int i = 0; i < 32; ++i)
        text += u"    External (_SB_.PR"_s + hex(i, 2) + u", ProcessorObj)\n"_s;
    text += u"\n    Scope (\\_SB)\n    {\n"_s;
    for (int i = 0; i < 32; ++i) {
        const QString device = u"\\_SB.PLTF.C"_s + hex(i, 3);
        const QString processor = u"PR"_s + hex(i, 2);
        // Each CPU only where its device exists and \_SB has no object of the name: firmware of
        // another kind (Intel's own \_SB.PR00 ...) is left as it is.
        text += u"        If (LAnd (CondRefOf ("_s + device + u"), LNot (CondRefOf (\\_SB."_s + processor +
                u"))))\n        {\n"_s;
        // The body declares nothing: code there runs as the table loads, and a Return would end
        // the load of the whole table before the other Processor objects exist.
        text += u"            Processor ("_s + processor + u", 0x"_s + hex(i, 2) +
                u", 0x00000810, 0x06)\n            {\n                // "_s + device +
                u"\n            }\n        }\n"_s;
        if (i < 31)
            text += u'\n';
    }
    text += u"    }\n}\n"_s;
    return text;
}

// ---- SSDT-RTC0-RANGE, SSDT-PMC, SSDT-SBUS-MCHC -------------------------------------------------

QString Prebuilt::ssdtRTC0RANGE()
{
    const QStringList roots{u"_SB_.PC00"_s, u"_SB_.PCI0"_s};
    const QStringList bridges{u"LPC0"_s, u"LPC_"_s, u"LPCB"_s, u"SBRG"_s};
    const QStringList clocks{u"RTC0"_s, u"RTC_"_s};

    QStringList externals;
    for (const QString &root : roots) {
        externals.append(SSDT::external(root, u"DeviceObj"_s));
        for (const QString &bridge : bridges) {
            for (const QString &clock : clocks)
                externals.append(SSDT::external(root + u'.' + bridge + u'.' + clock, u"DeviceObj"_s));
        }
    }
    // The old clock's _STA is tested before this table declares one: iasl takes that for a
    // forward reference unless it is declared External.
    for (const QString &root : roots) {
        for (const QString &bridge : bridges) {
            for (const QString &clock : clocks)
                externals.append(
                    SSDT::external(root + u'.' + bridge + u'.' + clock + u"._STA"_s, u"MethodObj"_s));
        }
    }

    const QString hideOnDarwin = SSDT::staMethod(u"Zero"_s, u"0x0F"_s);
    QStringList blocks;
    for (const QString &root : roots) {
        const QString cleanRoot = SSDT::cleanPath(root);
        for (const QString &bridge : bridges) {
            for (qsizetype k = 0; k < clocks.size(); ++k) {
                const QString old = SSDT::cleanPath(cleanRoot + u'.' + bridge + u'.' + clocks.at(k));
                const QString added = cleanRoot + u'.' + bridge + u".RTC"_s + QString::number(k + 1);
                const QString device = SSDT::aslBlock(u"Device ("_s + added + u')',
                                                      u"Name (_HID, EisaId (\"PNP0B00\"))\n"
                                                      u"Name (_CRS, ResourceTemplate ()\n{\n"
                                                      u"    IO (Decode16, 0x0070, 0x0070, 0x01, 0x04, )\n"
                                                      u"    IO (Decode16, 0x0074, 0x0074, 0x01, 0x04, )\n"
                                                      u"    IRQNoFlags ()\n"
                                                      u"        {8}\n"
                                                      u"})\n"_s +
                                                          SSDT::darwinOnlySta());
                const QString hideOld =
                    SSDT::aslBlock(u"If (LNot (CondRefOf ("_s + old + u"._STA)))"_s,
                                   SSDT::aslBlock(u"Scope ("_s + old + u')', hideOnDarwin));
                blocks.append(
                    SSDT::aslBlock(u"If (CondRefOf ("_s + old + u"))"_s, device + u"\n\n"_s + hideOld));
            }
        }
    }
    return SSDT::definitionBlock(u"RtcRange"_s, u"0x00001000"_s,
                                 externals.join(u'\n') + u"\n\n"_s + blocks.join(u"\n\n"_s));
}

QString Prebuilt::pmcrDevice()
{
    return SSDT::aslBlock(u"Device (PMCR)"_s, u"Name (_HID, EisaId (\"APP9876\"))\n"_s +
                                                  SSDT::staMethod(u"0x0B"_s, u"Zero"_s) +
                                                  u"\n"
                                                  u"Name (_CRS, ResourceTemplate ()\n{\n"
                                                  u"    Memory32Fixed (ReadWrite, 0xFE000000, 0x00010000, )\n"
                                                  u"})"_s);
}

QString Prebuilt::ssdtPMC()
{
    const QStringList candidates{u"_SB_.PCI0.LPCB"_s, u"_SB_.PCI0.LPC"_s, u"_SB_.PCI0.LPC0"_s,
                                 u"_SB_.PC00.LPCB"_s, u"_SB_.PC00.LPC"_s, u"_SB_.PC00.LPC0"_s};
    return SSDT::definitionBlock(u"PMCR"_s, u"0x00001000"_s, SSDT::candidateScopes(candidates, pmcrDevice()));
}

QString Prebuilt::ssdtSBUSMCHC()
{
    const QStringList roots{u"_SB_.PCI0"_s, u"_SB_.PC00"_s};
    QStringList externals;
    for (const QString &root : roots) {
        externals.append(SSDT::external(root, u"DeviceObj"_s));
        externals.append(SSDT::external(root + u".SBUS"_s, u"DeviceObj"_s));
    }
    QStringList blocks;
    for (const QString &root : roots) {
        const QString clean = SSDT::cleanPath(root);
        const QString bus =
            SSDT::aslBlock(u"Device (SBUS)"_s, u"Name (_ADR, Zero)\n"_s + SSDT::darwinOnlySta());
        const QString bus0 =
            SSDT::aslBlock(u"Device ("_s + clean + u".SBUS.BUS0)"_s, u"Name (_CID, \"smbus\")\n"
                                                                     u"Name (_ADR, Zero)\n"_s +
                                                                         SSDT::darwinOnlySta());
        // A firmware with only one of the two roots must not get a Scope of the other.
        blocks.append(SSDT::aslBlock(u"If (LAnd (CondRefOf ("_s + clean + u"), LNot (CondRefOf ("_s + clean +
                                         u".SBUS))))"_s,
                                     SSDT::aslBlock(u"Scope ("_s + clean + u')', bus) + u"\n\n"_s + bus0));
    }
    return SSDT::definitionBlock(u"SBUSMCHC"_s, u"0x00001000"_s,
                                 externals.join(u'\n') + u"\n\n"_s + blocks.join(u"\n\n"_s));
}

// ---- end SSDT-RTC0-RANGE, SSDT-PMC, SSDT-SBUS-MCHC ---------------------------------------------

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
