#include "generators/Prebuilt.h"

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

// ---- SSDT-CPUR ---------------------------------------------------------------------------------

QString Prebuilt::ssdtCPUR()
{
    const auto hex = [](int value, int digits) {
        return QString::number(value, 16).toUpper().rightJustified(digits, u'0');
    };
    QString text = u"DefinitionBlock (\"\", \"SSDT\", 2, \"TABRI\", \"CPUR\", 0x00003000)\n{\n"_s;
    for (int i = 0; i < 32; ++i)
        text += u"    External (_SB_.PLTF.C"_s + hex(i, 3) + u", DeviceObj)\n"_s;
    text += u"\n    Scope (\\_SB)\n    {\n"_s;
    for (int i = 0; i < 32; ++i) {
        const QString device = u"\\_SB.PLTF.C"_s + hex(i, 3);
        // The first twelve CPUs exist on every such board; the others only where the device does.
        const bool conditional = i >= 12;
        const QString pad = conditional ? u"            "_s : u"        "_s;
        if (conditional)
            text += u"        If (CondRefOf ("_s + device + u"))\n        {\n"_s;
        // The body declares nothing: code there runs as the table loads, and a Return would end
        // the load of the whole table before the other Processor objects exist.
        text += pad + u"Processor (PR"_s + hex(i, 2) + u", 0x"_s + hex(i, 2) + u", 0x00000810, 0x06)\n"_s +
                pad + u"{\n"_s + pad + u"    // "_s + device + u"\n"_s + pad + u"}\n"_s;
        if (conditional)
            text += u"        }\n"_s;
        if (i < 31)
            text += u'\n';
    }
    text += u"    }\n}\n"_s;
    return text;
}
