#include "generators/SSDT.h"

#include "generators/Prebuilt.h"

#include "core/Log.h"

#include <QMap>
#include <QSet>

using namespace Qt::StringLiterals;

namespace {

const QString ecHid = u"PNP0C09"_s;

// The last segment of a path without its padding "_" ("EC__" and "EC" are one name).
QString controllerName(const QString &path)
{
    QString segment = path.section(u'.', -1);
    segment.remove(u'\\');
    while (segment.size() > 1 && segment.endsWith(u'_'))
        segment.chop(1);
    return segment.toUpper();
}

QString parentOf(const QString &path)
{
    const qsizetype dot = path.lastIndexOf(u'.');
    return dot < 0 ? u"\\"_s : path.left(dot);
}

// A path as the rename leaves it: every segment named EC becomes `target`.
QString renamedPath(const QString &path, const QString &target)
{
    QStringList segments = QString(path).remove(u'\\').split(u'.', Qt::SkipEmptyParts);
    for (QString &segment : segments) {
        while (segment.size() > 1 && segment.endsWith(u'_'))
            segment.chop(1);
        segment = segment.toUpper();
        if (segment == u"EC"_s)
            segment = target;
    }
    return segments.join(u'.');
}

// The hex of a name padded to its four bytes ("EC0" -> 4543305F).
QString paddedNameHex(const QString &name)
{
    return SSDT::nameHex(name.leftJustified(4, u'_'));
}

// The name the firmware's EC takes: EC0, or the first ECn that the rename cannot make collide
// with an object the firmware already has (an EC0 beside the EC would be declared twice).
std::optional<QString> ecRenameTarget(const DSDT &store)
{
    QSet<QString> declared;
    QStringList withEc;
    for (const AcpiTableRecordPtr &table : store.tables) {
        if (!table)
            continue;
        for (const NamespaceEntry &entry : table->paths) {
            const QString plain = renamedPath(entry.path, u"EC"_s);
            declared.insert(plain);
            if (plain.split(u'.').contains(u"EC"_s))
                withEc.append(entry.path);
        }
    }
    for (int n = 0; n <= 9; ++n) {
        const QString target = u"EC"_s + QString::number(n);
        const bool collides = std::any_of(withEc.cbegin(), withEc.cend(), [&](const QString &path) {
            return declared.contains(renamedPath(path, target));
        });
        if (!collides)
            return target;
    }
    return std::nullopt;
}

// The firmware's EC renamed in every table and every match mode: other tables refer to it by name.
PatchSpec ecRenamePatch(const QString &target, bool beforeStaRenames)
{
    PatchSpec rename;
    rename.comment = u"EC to "_s + target +
                     (beforeStaRenames ? u" - must come before any EC _STA to XSTA renames!"_s : QString());
    rename.find = u"45435f5f"_s;
    rename.replace = paddedNameHex(target).toLower();
    rename.signature = QString();
    rename.tableId = QString();
    rename.length = 0;
    return rename;
}

RenamedObject renamedSta(const QString &device, const StaInfo &info)
{
    RenamedObject renamed;
    renamed.parent = device;
    renamed.isMethod = info.staType.isEmpty() || info.staType == u"MethodObj"_s;
    renamed.valueType = info.staType.isEmpty() ? u"IntObj"_s : info.staType;
    return renamed;
}

QString fakeEc()
{
    return SSDT::aslBlock(u"Device (EC)"_s, u"Name (_HID, \"ACID0001\")\n"_s + SSDT::darwinOnlySta());
}

QString usbxProperties()
{
    return SSDT::aslBlock(u"Return (Package (0x08)"_s, u"\"kUSBSleepPowerSupply\",\n0x13EC,\n"
                                                       u"\"kUSBSleepPortCurrentLimit\",\n0x0834,\n"
                                                       u"\"kUSBWakePowerSupply\",\n0x13EC,\n"
                                                       u"\"kUSBWakePortCurrentLimit\",\n0x0834"_s) +
           u')';
}

// USBX of the custom table; declared only when no table loaded before (SSDT-USBX, ordered first
// in the snippets) has one, so the two never declare \_SB.USBX twice.
QString customUsbx()
{
    const QString dsm =
        SSDT::aslBlock(u"Method (_DSM, 4, NotSerialized)"_s,
                       SSDT::aslBlock(u"If (LNot (Arg2))"_s, u"Return (Buffer (One)\n{\n     0x03\n})"_s) +
                           u"\n\n"_s + usbxProperties());
    const QString device = SSDT::aslBlock(u"Device (USBX)"_s,
                                          u"Name (_ADR, Zero)\n"_s + dsm + u"\n\n"_s + SSDT::darwinOnlySta());
    return SSDT::aslBlock(u"If (LNot (CondRefOf (\\_SB.USBX)))"_s,
                          SSDT::aslBlock(u"Scope (\\_SB)"_s, device));
}

struct EcController {
    QString name;                   // the path the table uses (the renamed one for a desktop EC)
    std::optional<StaInfo> renamed; // set when its _STA is renamed to XSTA
    QString firmwarePath{};         // the path the firmware declares it at
};

} // namespace

QString SSDT::ecTableName(bool injectUSBPower, bool isLaptop)
{
    return u"SSDT-EC-"_s + (injectUSBPower ? u"USBX-"_s : QString()) +
           (isLaptop ? u"LAPTOP"_s : u"DESKTOP"_s);
}

void SSDT::ssdtEC(bool prebuilt, bool injectUSBPower, bool isLaptop)
{
    _dispatch(
        prebuilt, [&] { _ssdtEC(injectUSBPower, isLaptop); },
        [&] { _ssdtECPrebuilt(injectUSBPower, isLaptop); });
}

void SSDT::_ssdtEC(bool injectUSBPower, bool isLaptop)
{
    if (!ensureDSDT())
        return;
    // Where the EC part stops (no fake EC needed, or none possible), a USBX variant still gives
    // the machine its USB power properties: the table then holds the USBX device alone.
    const auto usbxOnly = [&] {
        if (!injectUSBPower)
            return;
        Log::debug(u"=> 仍需 USBX 设备: "_s + ecTableName(injectUSBPower, isLaptop) + u".aml 只含 USBX"_s);
        GeneratedTable table;
        table.name = ecTableName(injectUSBPower, isLaptop);
        table.source = definitionBlock(u"SsdtEC"_s, u"0x00001000"_s,
                                       external(u"\\_SB.USBX"_s, u"DeviceObj"_s) + u"\n\n"_s + customUsbx());
        table.comment = u"USB power property support (no fake EC)"_s;
        table.progressLine = u"正在创建 "_s + table.name + u".dsl…"_s;
        table.timing = SnippetTiming::beforeWrite;
        finishTable(table);
    };
    Log::debug(u"正在定位 PNP0C09（EC）设备…"_s);
    const QStringList tableNames = sortedNicely(dsdt->tables.keys());

    // The desktop rename of a controller named EC runs first and in every table; its target is
    // chosen before any _STA is widened, so that no _STA rename depends on the bytes it changes.
    QList<PatchSpec> earlier;
    QString ecTarget = u"EC0"_s;
    if (!isLaptop) {
        bool hasNamedEc = false;
        for (const QString &name : tableNames) {
            for (const NamespaceEntry &device : dsdt->getDevicePathsWithHid(ecHid, dsdt->tables.value(name)))
                hasNamedEc = hasNamedEc || controllerName(device.path) == u"EC"_s;
        }
        if (hasNamedEc) {
            const std::optional<QString> target = ecRenameTarget(*dsdt);
            if (!target) {
                Log::warning(u"=> EC0 至 EC9 均已被占用，无法重命名 EC 设备！已终止操作！"_s);
                usbxOnly();
                return;
            }
            if (*target != u"EC0"_s)
                Log::debug(u"=> 固件已有 EC0，EC 将重命名为 "_s + *target);
            ecTarget = *target;
            earlier.append(ecRenamePatch(ecTarget, false));
        }
    }

    QList<EcController> controllers;
    QList<PatchSpec> patches;
    bool namedEc = false;
    bool renameEc = false;
    bool found = false;
    bool desktopRenamesSta = false;
    QString parent;
    for (const QString &tableName : tableNames) {
        const AcpiTableRecordPtr table = dsdt->tables.value(tableName);
        if (!table)
            continue;
        const QList<NamespaceEntry> devices = dsdt->getDevicePathsWithHid(ecHid, table);
        if (devices.isEmpty())
            continue;
        parent = parentOf(devices.constFirst().path);
        Log::debug(u"=> 在 "_s + tableName + u" 找到 "_s + QString::number(devices.size()) +
                   u" 个 PNP0C09（EC）设备"_s);
        Log::debug(u"=> 校验中..."_s);
        for (const NamespaceEntry &device : devices) {
            Log::debug(u"=> 找到 "_s + device.path);
            QString name = device.path;
            if (controllerName(device.path) == u"EC"_s) {
                namedEc = true;
                if (!isLaptop) {
                    name = parentOf(device.path) + u'.' + ecTarget;
                    renameEc = true;
                    Log::debug(u" => PNP0C09（EC）设备命名为 EC，正在重命名"_s);
                }
            }
            const QString scope = dsdt->getScope(device.lineIndex, true, table).join(u'\n');
            if (!scope.contains(u"_HID"_s) || !scope.contains(u"_CRS"_s) || !scope.contains(u"_GPE"_s)) {
                Log::debug(u"=> 无效的 PNP0C09（EC）设备"_s);
                continue;
            }
            Log::debug(u"=> 有效的 PNP0C09（EC）设备"_s);
            found = true;
            // No variable spares the rename here: a _STA of the controller's own stays beside
            // the one this table declares only under another name.
            const StaInfo info =
                getStaVar(ecHid, controllerName(device.path), device.path, table, QString(),
                          ecTableName(injectUSBPower, isLaptop) + u".aml"_s, earlier + patches);
            if (!isLaptop) {
                EcController controller{name, std::nullopt, device.path};
                if (!info.patches.isEmpty()) {
                    patches.append(info.patches);
                    controller.renamed = info;
                    desktopRenamesSta = true;
                }
                controllers.append(controller);
                continue;
            }
            if (info.patches.isEmpty())
                continue;
            if (!staNeedsPatching(info, table)) {
                Log::debug(u"=> _STA 已正确启用, 跳过重命名"_s);
                continue;
            }
            controllers.append({name, info, device.path});
            for (PatchSpec patch : info.patches) {
                // To be enabled by the user: a laptop controller usually has to stay as it is.
                patch.enabled = false;
                patch.disabled = true;
                patches.append(patch);
            }
        }
    }
    if (!found)
        Log::debug(u"=> 未找到有效的 PNP0C09（EC）设备, 只需仿冒一个EC设备即可"_s);
    if (isLaptop && namedEc && patches.isEmpty()) {
        Log::warning(u"=> 已找到命名的 EC 设备, 无需仿冒!\n"_s);
        usbxOnly();
        return;
    }
    if (parent.isEmpty()) {
        const std::optional<QString> lpc = getLpcName(true, true);
        if (!lpc) {
            usbxOnly();
            return;
        }
        parent = *lpc;
    }

    QString comment = isLaptop ? u"Faked Embedded Controller For Laptop"_s : u"Faked Embedded Controller"_s;
    if (renameEc) {
        patches.prepend(ecRenamePatch(ecTarget, desktopRenamesSta));
        comment += u" - requires EC to "_s + ecTarget + u' ' +
                   (desktopRenamesSta ? u"and EC _STA to XSTA renames"_s : u"rename"_s);
    } else if (desktopRenamesSta) {
        comment += u" - requires EC _STA to XSTA renames"_s;
    }
    if (injectUSBPower)
        comment += u" with USB power property support"_s;

    const bool declareFakeEc = !(isLaptop && namedEc);
    QStringList externals{external(cleanPath(parent), u"DeviceObj"_s)};
    if (injectUSBPower)
        externals.append(external(u"\\_SB.USBX"_s, u"DeviceObj"_s));
    QStringList blocks;
    for (const EcController &controller : std::as_const(controllers)) {
        const QString path = cleanPath(controller.name);
        externals.append(external(path, u"DeviceObj"_s));
        if (controller.renamed) {
            const RenamedObject renamed = renamedSta(path, *controller.renamed);
            if (isLaptop)
                externals.append(external(path + u"._STA"_s, renamed.externalType()));
            externals.append(renamed.external());
        }
        if (!isLaptop) {
            const QString sta =
                controller.renamed
                    ? darwinOverride(u"_STA"_s, renamedSta(path, *controller.renamed), u"Zero"_s)
                    : SSDT::staMethod(u"Zero"_s, u"0x0F"_s);
            blocks.append(guardedScope(path, sta, controller.firmwarePath));
            continue;
        }
        const QString sta = controller.renamed
                                ? darwinOverride(u"_STA"_s, renamedSta(path, *controller.renamed), u"0x0F"_s)
                                : SSDT::staMethod(u"0x0F"_s, u"Zero"_s);
        // Takes effect only once the user has enabled the disabled rename.
        blocks.append(aslBlock(u"If (LAnd (CondRefOf ("_s + path + u".XSTA), LNot (CondRefOf ("_s + path +
                                   u"._STA))))"_s,
                               aslBlock(u"Scope ("_s + path + u')', sta)));
    }
    if (declareFakeEc)
        blocks.append(guardedScope(cleanPath(parent), fakeEc(), parent));
    if (injectUSBPower)
        blocks.append(customUsbx());

    GeneratedTable table;
    table.name = ecTableName(injectUSBPower, isLaptop);
    table.source = definitionBlock(u"SsdtEC"_s, u"0x00001000"_s,
                                   externals.join(u'\n') + u"\n\n"_s + blocks.join(u"\n\n"_s));
    table.comment = comment;
    table.patches = patches;
    table.progressLine = u"正在创建 "_s + table.name + u".dsl…"_s;
    table.timing = SnippetTiming::beforeWrite;
    finishTable(table);
}

void SSDT::_ssdtECPrebuilt(bool injectUSBPower, bool isLaptop)
{
    if (!checkIasl())
        return;
    GeneratedTable table;
    table.name = ecTableName(injectUSBPower, isLaptop);
    if (isLaptop) {
        table.source = injectUSBPower ? Prebuilt::ssdtECUSBXLaptop() : Prebuilt::ssdtECLaptop();
        table.comment = injectUSBPower ? u"Fake EC on laptop systems with USB power property support"_s
                                       : u"Fake EC for Laptop"_s;
    } else {
        table.source = injectUSBPower ? Prebuilt::ssdtECUSBXDesktop() : Prebuilt::ssdtECDesktop();
        table.comment = injectUSBPower ? u"Enable EC on desktop systems with USB power property support"_s
                                       : u"Enable EC for Desktop"_s;
    }
    table.prebuilt = true;
    finishTable(table);
}
