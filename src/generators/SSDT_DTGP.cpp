/*
 * Supplies the DTGP helper method as a table of its own. Custom mode first searches the loaded
 * tables and stops if the method exists; otherwise it continues into the prebuilt path, so both
 * modes emit the same source. In that method a matching UUID with Arg1 of One yields the buffer
 * 0x03 when Arg2 is Zero, and leaves Arg4 untouched when Arg2 is One; other calls get 0x00 and
 * return Zero.
 */
#include "generators/SSDT.h"

#include "core/Log.h"

using namespace Qt::StringLiterals;

namespace {

// Answers the property queries of the device-property methods that call it; not gated: other
// systems never ask with this UUID.
const QString dtgpMethod = uR"(Method (DTGP, 5, NotSerialized)
{
    If ((Arg0 == ToUUID ("a0b5b7c6-1318-441c-b0c9-fe695eaf949b")))
    {
        If ((Arg1 == One))
        {
            If ((Arg2 == Zero))
            {
                Arg4 = Buffer (One)
                    {
                         0x03
                    }
                Return (One)
            }

            If ((Arg2 == One))
            {
                Return (One)
            }
        }
    }

    Arg4 = Buffer (One)
        {
             0x00
        }
    Return (Zero)
})"_s;

} // namespace

void SSDT::ssdtDTGP(bool prebuilt)
{
    _dispatch(
        prebuilt, [this] { _ssdtDTGP(); }, [this] { _ssdtDTGPPrebuilt(); });
}

void SSDT::_ssdtDTGP()
{
    if (!ensureDSDT())
        return;
    QString found;
    _walkTables([this, &found](const AcpiTableRecordPtr &table) {
        Log::debug(u"正在检查是否存在 DTGP 方法..."_s);
        const QList<NamespaceEntry> methods = dsdt->getPathOfType(u"DTGP"_s, u"Method"_s, table);
        if (!methods.isEmpty()) {
            found = methods.constFirst().path;
            return true;
        }
        Log::debug(u"=> 未找到 DTGP 方法!"_s);
        return false;
    });
    // The path doubles as the found flag: it stays empty unless the callback above met a method.
    if (!found.isEmpty()) {
        Log::warning(u"=> 无需创建 SSDT-DTGP,已在 "_s + found + u" 找到 DTGP 方法! 已终止操作！"_s);
        return;
    }
    Log::debug(u"=> 在上述所有ACPI表中均未找到 DTGP 方法! \n"_s);
    _ssdtDTGPPrebuilt();
}

void SSDT::_ssdtDTGPPrebuilt()
{
    if (!checkIasl())
        return;
    GeneratedTable table;
    table.name = u"SSDT-DTGP"_s;
    // Prebuilt mode arrives here without a search, so the table itself carries the check for an
    // existing \DTGP.
    table.source =
        definitionBlock(u"DTGP"_s, u"0x00001000"_s, unlessDeclared(u"\\DTGP"_s, u"MethodObj"_s, dtgpMethod));
    table.comment = u"Add DTGP method supported"_s;
    table.prebuilt = true;
    finishTable(table);
}
