/*
 * Builds an SSDT whose PFSH method clears the PMEE field of controllers at shutdown. The custom
 * worker takes the controllers from the loaded tables and clears them under a Darwin test, while
 * the prebuilt one writes fixed text for a single path. Both end in finishTable under the same
 * table name, so either build takes the place of the other, and the snippet entries are made only
 * after a compile without errors.
 */
#include "generators/SSDT.h"

#include "core/Log.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

const QString tableName = u"SSDT-FixShutdown"_s;
const QString addComment = u"Fixing Shutdown for XHC Controllers - called by SSDT-SleepHook"_s;

// 5 is the ACPI soft-off state, so a call with 3 for sleep leaves the field alone.
QString onShutdown(const QString &body)
{
    return SSDT::aslBlock(u"Method (PFSH, 1, NotSerialized)"_s,
                          SSDT::aslBlock(u"If ((0x05 == Arg0))"_s, body));
}

QString customTable(const SSDT &ssdt, const QStringList &controllers)
{
    QStringList externals;
    QStringList clears;
    for (const QString &controller : controllers) {
        externals << SSDT::external(controller + u".PMEE"_s, u"FieldUnitObj"_s);
        // A controller the firmware declares only under a condition may be missing at shutdown:
        // the store would end PFSH, and with it the firmware's _PTS.
        clears << ssdt.guardedBlock(controller + u".PMEE"_s, controller + u".PMEE = Zero"_s, controller);
    }
    const QString body = externals.join(u'\n') + u"\n\n"_s + onShutdown(SSDT::darwinIf(clears.join(u'\n')));
    return SSDT::definitionBlock(u"PFSH"_s, u"0x00000000"_s, body);
}

// Unlike customTable, this clears the field under any operating system; the existence of the field
// is the only condition.
QString prebuiltTable()
{
    const QString pmee = u"\\_SB.PCI0.XHC.PMEE"_s;
    // PFSH runs before the firmware's _PTS: a machine without this field must still shut down.
    const QString clear = SSDT::aslBlock(u"If (CondRefOf ("_s + pmee + u"))"_s, pmee + u" = Zero"_s);
    // ASL pads short name segments with underscores, so XHC_ here and XHC in the guard name the
    // same object.
    const QString body =
        SSDT::external(u"_SB_.PCI0.XHC_.PMEE"_s, u"FieldUnitObj"_s) + u"\n\n"_s + onShutdown(clear);
    return SSDT::definitionBlock(u"PFSH"_s, u"0x00000000"_s, body);
}

} // namespace

void SSDT::ssdtFixShutdown(bool prebuilt)
{
    _dispatch(
        prebuilt, [this] { _ssdtFixShutdown(); }, [this] { _ssdtFixShutdownPrebuilt(); });
}

void SSDT::_ssdtFixShutdown()
{
    if (!ensureDSDT())
        return;
    Log::debug(u"正在收集 XHC/XHCI/XDCI/CNVW 设备..."_s);
    const QStringList candidates{u"XHCI"_s, u"XHC"_s,  u"XHC0"_s, u"XHC1"_s, u"XHC2"_s,
                                 u"XHC3"_s, u"XHC4"_s, u"XDCI"_s, u"CNVW"_s};
    QStringList controllers;
    for (const QString &name : candidates) {
        // Only the first device found for each name is considered.
        const QList<NamespaceEntry> devices = dsdt->getPathOfType(name, u"Device"_s);
        if (devices.isEmpty() || devices.constFirst().path.isEmpty())
            continue;
        const QString path = devices.constFirst().path;
        Log::debug(u"=> 正在检查 "_s + path + u" 设备是否支持 PMEE..."_s);
        const QStringList fields = getFieldVarWithPath(path);
        // The field is searched for as text in the returned lines, so a line holding PMEE anywhere
        // counts as support.
        const bool hasPmee = std::any_of(fields.cbegin(), fields.cend(),
                                         [](const QString &line) { return line.contains(u"PMEE"_s); });
        if (!hasPmee) {
            Log::debug(u"=> "_s + path + u" 不支持 PMEE，已跳过"_s);
            continue;
        }
        Log::debug(u"=> "_s + path + u" 支持 PMEE"_s);
        // A path kept twice would be declared and cleared twice in the generated source.
        if (!controllers.contains(path))
            controllers << path;
    }
    // Stopping before finishTable leaves an earlier build and its snippet entries untouched.
    if (controllers.isEmpty()) {
        Log::warning(u"=> 未找到任何符合条件的 XHC/XHCI/XDCI/CNVW 设备！已终止操作！\n"_s);
        return;
    }
    Log::debug(QString());

    GeneratedTable table;
    table.name = tableName;
    table.source = customTable(*this, controllers);
    table.comment = addComment;
    // In finishTable this only picks the wording of the progress line; the check for unmatched
    // renames depends on _prebuiltWriterRunning, which _dispatch sets.
    table.prebuilt = true;
    table.timing = SnippetTiming::whenCompiled;
    finishTable(table);
}

void SSDT::_ssdtFixShutdownPrebuilt()
{
    // The source is fixed text, so this path does not call ensureDSDT.
    if (!checkIasl())
        return;
    GeneratedTable table;
    table.name = tableName;
    table.source = prebuiltTable();
    table.comment = addComment;
    table.prebuilt = true;
    table.timing = SnippetTiming::whenCompiled;
    finishTable(table);
}
