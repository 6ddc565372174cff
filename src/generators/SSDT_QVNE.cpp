#include "generators/SSDT.h"

using namespace Qt::StringLiterals;

namespace {

// The header comment iasl writes at the top of a listing, as the table has always carried it.
const QString qvneHeaderComment = uR"(/*
 * Original Table Header:
 *     Signature        "SSDT"
 *     Length           0x000000D4 (212)
 *     Revision         0x02
 *     OEM ID           "TABRI"
 *     OEM Table ID     "QVNE"
 *     OEM Revision     0x00001000 (4096)
 *     Compiler ID      "INTL"
 *     Compiler Version 0x20160422 (538313762)
 */)"_s;

// The properties the NullEthernet driver reads; the buffer lengths count the terminating zero.
const QString qvneDsm = uR"(Method (_DSM, 4, NotSerialized)
{
    If ((Arg2 == Zero))
    {
        Return (Buffer (One)
        {
             0x03
        })
    }

    Return (Package (0x0A)
    {
        "built-in",
        Buffer (One)
        {
             0x00
        },

        "IOName",
        "ethernet",
        "name",
        Buffer (0x09)
        {
            "ethernet"
        },

        "model",
        Buffer (0x15)
        {
            "QV-NullEthernet-1001"
        },

        "device_type",
        Buffer (0x09)
        {
            "ethernet"
        }
    })
})"_s;

} // namespace

QString SSDT::_ssdtQVNETable()
{
    // "NULE0000" is the id the NullEthernet driver matches.
    const QString device = aslBlock(u"Device (QVNE)"_s, u"Name (_ADR, Zero)  // _ADR: Address\n"
                                                        u"Name (_HID, \"NULE0000\")  // _HID: Hardware ID\n"
                                                        u"Name (MAC, Buffer (0x06)\n"
                                                        u"{\n"
                                                        u"     0x11, 0x22, 0x33, 0x44, 0x55, 0x66\n"
                                                        u"})\n"_s +
                                                            qvneDsm + u"\n\n"_s + darwinOnlySta());
    return qvneHeaderComment + u'\n' + definitionBlock(u"QVNE"_s, u"0x00001000"_s, device);
}

void SSDT::ssdtQVNE()
{
    // A fixed table: it reads no loaded table, so only the compiler must be ready.
    if (!checkIasl())
        return;
    GeneratedTable table;
    table.name = u"SSDT-QVNE"_s;
    table.source = _ssdtQVNETable();
    table.comment = u"Fake Ethernet Device for NullEthernet"_s;
    table.prebuilt = true;
    finishTable(table);
}
