/*
 * Builds SSDT-LID, which replaces the lid's _LID with one that can report a closed lid on demand,
 * and the rename that moves the firmware's own _LID to XLID. The generator first walks the tables
 * for the lid device and for a _LID method, then finds the table that declares that lid's own
 * _LID. That declaration shapes the rename patch, and the lid's path shapes the table source.
 * Failing any of these searches, it warns and generates nothing.
 */
#include "generators/SSDT.h"

#include "core/Log.h"

#include <optional>

using namespace Qt::StringLiterals;

namespace {

const QString tableName = u"SSDT-LID"_s;
// Absolute, because _LID reads it from the lid's scope while the name itself is declared in PCI9.
// It must stay in step with the Device and Name lines in lidTable.
const QString fnok = u"\\_SB.PCI9.FNOK"_s;

// A method of the lid device and the table that declares it.
struct LidMethod {
    // Its flags, sync level, argument count and line index all go into the rename patch.
    MethodInfo method;
    AcpiTableRecordPtr table;
};

QString lidTable(const SSDT &ssdt, const QString &lid)
{
    const QString xlid = lid + u".XLID ()"_s;
    // The argument decides the flag on every call: PLID (3) sets FNOK to One, PLID (4) or any
    // other value puts it back to Zero.
    const QString plid =
        SSDT::aslBlock(u"Method (PLID, 1, NotSerialized)"_s,
                       SSDT::darwinIf(SSDT::aslBlock(u"If ((Arg0 == 0x03))"_s, fnok + u" = One"_s) + u'\n' +
                                      SSDT::aslBlock(u"Else"_s, fnok + u" = Zero"_s)));
    const QString wlid =
        SSDT::aslBlock(u"Method (WLID, 1, NotSerialized)"_s, SSDT::darwinIf(fnok + u" = Zero"_s));
    // The hooks live in the table's own device: Intel firmware declares a field PLID at the root
    // (and HP one named WLID), beside which root methods of these names would not load.
    const QString pci9 =
        SSDT::aslBlock(u"Device (PCI9)"_s, u"Name (_ADR, Zero)\nName (FNOK, Zero)\n"_s +
                                               SSDT::darwinOnlySta() + u"\n\n"_s + plid + u"\n\n"_s + wlid);
    // After PLID (3) the flag is One and _LID returns Zero, which ACPI defines as a closed lid.
    // After WLID it is Zero again and the firmware's renamed method answers.
    const QString onDarwin = SSDT::aslBlock(u"If (("_s + fnok + u" == One))"_s, u"Return (Zero)"_s) + u'\n' +
                             SSDT::aslBlock(u"Else"_s, u"Return ("_s + xlid + u')');
    // Outside the Darwin branch the result is the firmware's own, so the rename changes nothing
    // for other systems.
    const QString lidMethod = SSDT::aslBlock(u"Method (_LID, 0, NotSerialized)"_s,
                                             SSDT::darwinIf(onDarwin, u"Return ("_s + xlid + u')'));
    // Both the device and XLID are declared in other tables, so the compiler needs them as
    // External before the scope uses them.
    const QString body =
        SSDT::external(lid, u"DeviceObj"_s) + u'\n' + SSDT::external(lid + u".XLID"_s, u"MethodObj"_s) +
        u"\n\n"_s + SSDT::aslBlock(u"Scope (_SB)"_s, pci9) + u"\n\n"_s + ssdt.guardedScope(lid, lidMethod);
    return SSDT::definitionBlock(u"LID"_s, u"0x00000000"_s, body);
}

} // namespace

void SSDT::ssdtLID()
{
    _ssdtLID();
}

void SSDT::_ssdtLID()
{
    if (!ensureDSDT())
        return;

    std::optional<NamespaceEntry> lid;
    // Set by a _LID of whichever device; whether the lid found above owns one is settled after the
    // walk.
    bool lidMethodSeen = false;
    // Feeds only the log and the walk's return value: a missing _TTS does not stop the generation.
    bool ttsFound = false;
    // The lid is searched as SSDT-WakeScreen searches it, in every table until found: a _TTS in an
    // earlier table says nothing about where the lid is.
    _walkTables([&](const AcpiTableRecordPtr &table) {
        if (!lid)
            lid = _lidDevice(table, u"正在查找 LID (PNP0C0D) 设备..."_s, u"=> 未找到 LID (PNP0C0D) 设备!"_s);
        if (!lidMethodSeen) {
            const QList<NamespaceEntry> methods = dsdt->getPathOfType(u"_LID"_s, u"Method"_s, table);
            if (!methods.isEmpty()) {
                Log::debug(u"=> 已在 "_s + methods.constFirst().path + u" 找到 Method _LID!"_s);
                lidMethodSeen = true;
            } else {
                Log::debug(u"=> 未找到 Method _LID!"_s);
            }
        }
        if (!ttsFound) {
            Log::debug(u"正在检查是否存在 _TTS方法..."_s);
            const QList<MethodInfo> tts = dsdt->getMethodInfo(u"_TTS"_s, table);
            if (!tts.isEmpty()) {
                Log::debug(u"=> 已找到 "_s + tts.constFirst().declaration + u" 方法!"_s);
                Log::debug(QString());
                ttsFound = true;
            } else {
                Log::debug(u"=> 未找到 _TTS 方法!"_s);
                Log::debug(u"正在检查是否存在 ZTTS 方法..."_s);
                const QList<MethodInfo> ztts = dsdt->getMethodInfo(u"ZTTS"_s);
                if (ztts.isEmpty()) {
                    Log::debug(u"=> 未找到 ZTTS 方法!"_s);
                } else {
                    Log::warning(u"=> 已找到 "_s + ztts.constFirst().declaration + u" 方法!"_s);
                    Log::warning(
                        u"=> 当前方法已经被重命名,可能非原始ACPI表!请重新获取原始ACPI表后再尝试!\n"_s);
                }
            }
        }
        return lid && lidMethodSeen && ttsFound;
    });

    if (!lid) {
        Log::warning(u"=> 在上述ACPI表中均未找到 LID (PNP0C0D) 设备!已终止操作!\n"_s);
        return;
    }
    if (!lidMethodSeen) {
        Log::warning(u"=> 在上述ACPI表中均未找到 Method _LID!已终止操作!\n"_s);
        return;
    }

    // The table calls <lid>.XLID: the _LID renamed must be the lid's own, wherever it is declared
    // (a _LID of another device would leave the lid without one).
    std::optional<LidMethod> own;
    // For a lid at \_SB.LID0 this gives \_SB.LID0._LID.
    const QString ownPath = lid->path + u"._LID"_s;
    for (const QString &name : sortedNicely(dsdt->tables.keys())) {
        const AcpiTableRecordPtr table = dsdt->tables.value(name);
        if (!table)
            continue;
        const QList<NamespaceEntry> entries = dsdt->getPathOfType(ownPath, u"Method"_s, table);
        if (entries.isEmpty())
            continue;
        for (const MethodInfo &method : dsdt->getMethodInfo(u"_LID"_s, table)) {
            // getMethodInfo is asked for the bare name and may return the _LID of several devices;
            // the line index picks the one at ownPath.
            if (method.lineIndex == entries.constFirst().lineIndex) {
                own = LidMethod{method, table};
                break;
            }
        }
        // The path is declared here but no method info sits on its line: go on with its line index
        // and NotSerialized, leaving the other fields at their defaults.
        if (!own) {
            MethodInfo plain;
            plain.lineIndex = entries.constFirst().lineIndex;
            plain.flags = u"NotSerialized"_s;
            own = LidMethod{plain, table};
        }
        break;
    }
    if (!own) {
        Log::warning(u"=> 在上述ACPI表中均未找到 "_s + ownPath + u" 方法!已终止操作!\n"_s);
        return;
    }

    const PatchSpec fixed =
        _renameMethodPatch(renameComment(u"_LID"_s, u"XLID"_s, tableName), own->method.flags, u"_LID"_s,
                           u"XLID"_s, own->method.syncLevel, own->method.argumentCount);
    const PatchSpec rename = _declarationRename(fixed, u"_LID"_s, u"XLID"_s, own->method.lineIndex,
                                                own->table, tableName + u".aml"_s);
    Log::debug(u"Find: "_s + rename.find);
    Log::debug(u"Replace: "_s + rename.replace);

    GeneratedTable table;
    table.name = tableName;
    table.source = lidTable(*this, lid->path);
    table.comment =
        u"Spoof a PNP0C0E sleep button for macOS sleep and wake"_s + requiresRename(u"_LID"_s, u"XLID"_s);
    // The table depends on this rename: without it the lid would have two _LID methods and no XLID
    // to call.
    table.patches = {rename};
    table.timing = SnippetTiming::whenCompiled;
    finishTable(table);
}
