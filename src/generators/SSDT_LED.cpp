/*
 * Builds SSDT-LED, a table whose method WLED sets the firmware's _SST to One when its argument is
 * 3, all inside the darwinIf branch. The generator needs a loaded DSDT, then walks the tables for
 * a _SST method and hands its path to ledTable for the source. If no table has one, it warns and
 * writes nothing.
 */
#include "generators/SSDT.h"

#include "core/Log.h"

#include <optional>

using namespace Qt::StringLiterals;

namespace {

QString ledTable(const SSDT &ssdt, const QString &sst)
{
    // An _SST the firmware declares only under a condition may be missing when _WAK calls the hook.
    const QString call = SSDT::aslBlock(u"If ((Arg0 == 0x03))"_s, ssdt.guardedBlock(sst, sst + u" (One)"_s));
    const QString body = SSDT::external(sst, u"MethodObj"_s) + u"\n\n"_s +
                         SSDT::aslBlock(u"Method (WLED, 1, NotSerialized)"_s, SSDT::darwinIf(call));
    // Compliance revision 1, as this table has always been declared.
    return SSDT::definitionBlock(u"LED"_s, u"0x00000000"_s, body, 1);
}

} // namespace

void SSDT::ssdtLED()
{
    _ssdtLED();
}

void SSDT::_ssdtLED()
{
    if (!ensureDSDT())
        return;

    std::optional<QString> sst;
    _walkTables([&](const AcpiTableRecordPtr &table) {
        // The first table that declares a _SST decides the path; later tables are passed over
        // without being searched or logged.
        if (sst)
            return false;
        Log::debug(u"正在检查是否存在 _SST 方法..."_s);
        const QList<NamespaceEntry> methods = dsdt->getPathOfType(u"_SST"_s, u"Method"_s, table);
        if (methods.isEmpty()) {
            Log::debug(u"=> 未找到 _SST 方法!"_s);
            return false;
        }
        // When one table has several _SST methods, only the first in the list is called.
        sst = methods.constFirst().path;
        Log::debug(u"=> 已在 "_s + *sst + u" 找到 _SST 方法!"_s);
        return false;
    });
    if (!sst) {
        Log::warning(u"=> 在上述所有ACPI表中均未找到 _SST 方法! 已终止操作！\n"_s);
        return;
    }

    GeneratedTable table;
    table.name = u"SSDT-LED"_s;
    table.source = ledTable(*this, *sst);
    table.comment = u"Fixing LED issues - called by SSDT-SleepHook"_s;
    table.timing = SnippetTiming::whenCompiled;
    finishTable(table);
}
