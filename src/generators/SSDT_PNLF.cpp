/*
 * Builds the SSDT that declares the PNLF backlight device, together with the binary patches it
 * needs. The custom path first settles on an iGPU path: by PCI address, then by common device
 * names, with a well-formed manual path overriding both. It then looks for a native PNLF and for
 * NBCF declared as zero, collects their patches, wraps the device in the iGPU scope or leaves it
 * at the root, and hands table and patches to finishTable together. Paths are compared through
 * _pnlfLookupPath and written out in the form _normalizePnlfPath gives.
 */
#include "generators/SSDT.h"

#include "generators/PnlfIgpuIds.h"
#include "generators/Prebuilt.h"

#include "core/Log.h"

#include <QRegularExpression>

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

const QString tableName = u"SSDT-PNLF"_s;
// A PCI _ADR holds the device number in its high word and the function in its low word, so this is
// device 2, function 0.
const qint64 igpuAddress = 0x00020000;

// How the iGPU path was arrived at.
enum class IgpuLevel { manual = 0, byAddress = 1, byName = 2, none = 3 };

// Drops the root backslash and empty parts, so "\" and an empty string both give an empty list,
// which callers must expect.
QStringList pathSegments(const QString &path)
{
    return QString(path).remove(u'\\').split(u'.', Qt::SkipEmptyParts);
}

// ACPI pads names to four characters with trailing underscores, so VGA and VGA_ are the same name.
// Leading underscores stay: _SB_ becomes _SB. A segment made of underscores alone becomes empty.
QString withoutPadding(QString segment)
{
    static const QRegularExpression padding(u"_+$"_s);
    return segment.remove(padding);
}

// The rest of the custom register block: an _INI that rescales the level of the older iGPUs.
QString customInit()
{
    // Match returns Ones when GDID is not in the package, so only listed ids are rescaled. The
    // high word of LEVX is the scale in use; zero is replaced by the target, which avoids a
    // division by zero. With a scale of 0x0E20 and LEVL at 0x0800, LEVL becomes 0x0400 and LEVX
    // 0x07100000. A growing scale is written before the level and a shrinking one after it, so a
    // level within its scale does not exceed it between the two writes.
    return uR"(Method (_INI, 0, Serialized)
{
    If (_OSI ("Darwin"))
    {
        Store (GDID, Local0)
        Store (Ones, Local2)
        Store (Zero, Local3)
        If (LOr (LEqual (One, Local3), LNotEqual (Match (Package ()"_s +
           PnlfIgpuIds::packageSize(PnlfIgpuIds::range0x710) + uR"()
                        {
)"_s + PnlfIgpuIds::packageItems(PnlfIgpuIds::range0x710, 28, PnlfIgpuIds::Digits::four) +
           uR"(
                        }, MEQ, Local0, MTR, Zero, Zero), Ones)))
        {
            If (LEqual (Ones, Local2))
            {
                Store (0x0710, Local2)
            }

            Store (ShiftRight (LEVX, 0x10), Local1)
            If (LNot (Local1))
            {
                Store (Local2, Local1)
            }

            If (LNotEqual (Local2, Local1))
            {
                Store (Divide (Multiply (LEVL, Local2), Local1), Local0)
                Store (ShiftLeft (Local2, 0x10), Local3)
                If (LGreater (Local2, Local1))
                {
                    Store (Local3, LEVX)
                    Store (Local0, LEVL)
                }
                Else
                {
                    Store (Local0, LEVL)
                    Store (Local3, LEVX)
                }
            }
        }
    }
})"_s;
}

} // namespace

// The registers, igpuPath and uid arguments affect the custom path alone; the prebuilt table takes
// none of them.
void SSDT::ssdtPNLF(std::optional<bool> registers, const std::optional<QString> &igpuPath, bool prebuilt,
                    std::optional<int> uid)
{
    _dispatch(
        prebuilt, [&] { _ssdtPNLF(registers, igpuPath, uid); }, [&] { _ssdtPNLFPrebuilt(); });
}

// Makes the key for comparing paths, not for writing them to ASL: "\_SB_.PCI0.vga_" becomes
// "_SB.PCI0.VGA". Both sides of a comparison must go through it, since it drops the root, the
// padding and the letter case.
QString SSDT::_pnlfLookupPath(const QString &path)
{
    QStringList segments;
    for (const QString &segment : pathSegments(path))
        segments.append(withoutPadding(segment).toUpper());
    return segments.join(u'.');
}

// Gives the absolute form used in the generated source: "_SB_.PCI0.GFX0" becomes "\_SB.PCI0.GFX0".
// Letter case is kept. A path with no name left gives an empty string instead of a lone backslash.
QString SSDT::_normalizePnlfPath(const QString &path)
{
    QStringList segments;
    for (const QString &segment : pathSegments(path)) {
        const QString name = withoutPadding(segment);
        if (!name.isEmpty())
            segments.append(name);
    }
    return segments.isEmpty() ? QString() : u"\\"_s + segments.join(u'.');
}

// Checks user input segment by segment, and one bad segment rejects the whole path.
// "_sb.pci0.gfx0" becomes "\_SB.PCI0.GFX0", while "PCI0.2GFX" gives an empty string because a name
// may not start with a digit.
QString SSDT::_normalizeManualPnlfPath(const QString &text)
{
    // Anchored so that the whole segment has to be a name; a plain search would also accept five
    // characters or a valid name between other symbols.
    static const QRegularExpression acpiName(
        QRegularExpression::anchoredPattern(u"[A-Za-z_][A-Za-z0-9_]{0,3}"_s));
    const QStringList segments = pathSegments(text);
    if (segments.isEmpty())
        return {};
    QStringList upper;
    for (const QString &segment : segments) {
        if (!acpiName.match(segment).hasMatch())
            return {};
        upper.append(segment.toUpper());
    }
    return _normalizePnlfPath(upper.join(u'.'));
}

bool SSDT::_pnlfDevicePathExists(const QString &path) const
{
    const QString key = _pnlfLookupPath(path);
    if (key.isEmpty())
        return false;
    for (const AcpiTableRecordPtr &table : dsdt->tables) {
        if (!table)
            continue;
        const QList<NamespaceEntry> devices = dsdt->getPathOfType(path, u"Device"_s, table);
        // The query result is checked again by full key, so a device that matches only part of the
        // path does not count.
        if (std::any_of(devices.cbegin(), devices.cend(),
                        [&key](const NamespaceEntry &e) { return _pnlfLookupPath(e.path) == key; }))
            return true;
    }
    return false;
}

// Finds devices that a loaded table refers to but does not declare: their path then shows up in an
// External line of the listing. The pattern insists on DeviceObj, so externals of other types are
// passed over.
bool SSDT::_pnlfExternalDevicePathExists(const QString &path) const
{
    static const QRegularExpression externalDevice(uR"(^\s*External\s*\(\s*([^,]+)\s*,\s*DeviceObj\s*\))"_s,
                                                   QRegularExpression::CaseInsensitiveOption);
    const QString key = _pnlfLookupPath(path);
    if (key.isEmpty())
        return false;
    for (const AcpiTableRecordPtr &table : dsdt->tables) {
        if (!table)
            continue;
        for (const QString &line : table->lines()) {
            // A cheap text test that spares most lines of a long listing the regular expression.
            if (!line.contains(u"External"_s, Qt::CaseInsensitive))
                continue;
            const QRegularExpressionMatch match = externalDevice.match(line);
            if (match.hasMatch() && _pnlfLookupPath(match.captured(1).trimmed()) == key)
                return true;
        }
    }
    return false;
}

QStringList SSDT::_pnlfPciRootPaths() const
{
    QStringList roots;
    QStringList keys;
    for (const QString &name : sortedNicely(dsdt->tables.keys())) {
        const AcpiTableRecordPtr table = dsdt->tables.value(name);
        if (!table)
            continue;
        // PNP0A08 is the PCI Express host bridge and PNP0A03 the conventional PCI one, so within a
        // table the Express roots come first. A root met again, in this table or another, is
        // dropped by its key.
        for (const QString &hid : {u"PNP0A08"_s, u"PNP0A03"_s}) {
            for (const NamespaceEntry &device : dsdt->getDevicePathsWithId(hid, {u"_HID"_s}, table)) {
                const QString path = _normalizePnlfPath(device.path);
                const QString key = _pnlfLookupPath(path);
                if (path.isEmpty() || keys.contains(key))
                    continue;
                keys.append(key);
                roots.append(path);
            }
        }
    }
    return roots;
}

// Falls back to reading the listing line itself when getAddressFromLine has no value. An
// unreadable address comes back as nullopt and not as 0, which is a valid address.
std::optional<qint64> SSDT::_pnlfAddressValue(const NamespaceEntry &entry,
                                              const AcpiTableRecordPtr &table) const
{
    if (const std::optional<qint64> value = getAddressFromLine(entry.lineIndex, table))
        return value;
    if (!table || entry.lineIndex < 0 || entry.lineIndex >= table->lines().size())
        return std::nullopt;
    static const QRegularExpression adr(u"\\b_ADR\\s*,\\s*(Zero|One|0[xX][0-9A-Fa-f]+|[0-9]+)"_s,
                                        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = adr.match(table->lines().at(entry.lineIndex));
    if (!match.hasMatch())
        return std::nullopt;
    // Zero and One are ASL constants that toLongLong cannot parse, so they are handled before the
    // numbers. A number too large for 64 bits clears ok and ends as nullopt.
    const QString text = match.captured(1);
    if (text.compare(u"zero"_s, Qt::CaseInsensitive) == 0)
        return 0;
    if (text.compare(u"one"_s, Qt::CaseInsensitive) == 0)
        return 1;
    bool ok = false;
    const qint64 value = text.startsWith(u"0x"_s, Qt::CaseInsensitive) ? text.mid(2).toLongLong(&ok, 16)
                                                                       : text.toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

// Accepts a device only if its parent is a PCI root. An _ADR is unique only on its own bus, so a
// device behind a bridge may carry the same value without being the iGPU.
QString SSDT::_findPnlfIgpuByAddress() const
{
    const QStringList roots = _pnlfPciRootPaths();
    if (roots.isEmpty())
        return {};
    QStringList rootKeys;
    for (const QString &root : roots)
        rootKeys.append(_pnlfLookupPath(root));
    for (const QString &name : sortedNicely(dsdt->tables.keys())) {
        const AcpiTableRecordPtr table = dsdt->tables.value(name);
        if (!table)
            continue;
        for (const NamespaceEntry &entry : dsdt->getPathOfType(u"_ADR"_s, u"Name"_s, table)) {
            // An empty optional never equals the address, so entries with an unreadable value are
            // skipped here as well.
            if (_pnlfAddressValue(entry, table) != igpuAddress)
                continue;
            if (!entry.path.endsWith(u"._ADR"_s, Qt::CaseInsensitive))
                continue;
            // Cuts the five characters of "._ADR": \_SB.PCI0.GFX0._ADR leaves \_SB.PCI0.GFX0,
            // whose parent key _SB.PCI0 is then looked up among the roots.
            const QString device = _normalizePnlfPath(entry.path.chopped(5));
            const QString key = _pnlfLookupPath(device);
            const qsizetype dot = key.lastIndexOf(u'.');
            if (dot < 0 || !rootKeys.contains(key.left(dot)))
                continue;
            // The _ADR may sit under a path that no loaded table declares as a Device, for
            // instance one opened by a Scope; such a path is not returned.
            if (_pnlfDevicePathExists(device))
                return device;
        }
    }
    return {};
}

QString SSDT::_findPnlfIgpuByCommonName() const
{
    const QStringList names{u"IGPU"_s, u"GFX0"_s, u"_VID"_s, u"VID0"_s, u"VID1"_s, u"VGA"_s, u"_VGA"_s};
    const QStringList roots = _pnlfPciRootPaths();
    // Names are the outer loop, so their order outranks that of the roots: IGPU under the second
    // root is preferred to GFX0 under the first. External references count here, which covers an
    // iGPU whose own declaration is not among the loaded tables.
    for (const QString &name : names) {
        for (const QString &root : roots) {
            const QString candidate = _normalizePnlfPath(root + u'.' + name);
            if (_pnlfDevicePathExists(candidate) || _pnlfExternalDevicePathExists(candidate))
                return candidate;
        }
    }
    return {};
}

// Compares the whole last segment, so neither a child of PNLF nor a longer name containing it is
// taken for the device.
bool SSDT::_isExactPnlfDevicePath(const NamespaceEntry &entry)
{
    if (entry.kind != u"Device"_s || entry.path.isEmpty())
        return false;
    const QStringList segments = pathSegments(entry.path);
    return !segments.isEmpty() && withoutPadding(segments.last()).toUpper() == u"PNLF"_s;
}

QList<PnlfDeviceMatch> SSDT::_findNativePnlfDevices() const
{
    QList<PnlfDeviceMatch> matches;
    for (const QString &name : sortedNicely(dsdt->tables.keys())) {
        const AcpiTableRecordPtr table = dsdt->tables.value(name);
        if (!table)
            continue;
        for (const NamespaceEntry &entry : dsdt->getPathOfType(u"PNLF"_s, u"Device"_s, table)) {
            if (_isExactPnlfDevicePath(entry))
                matches.append({entry, table, name});
        }
    }
    return matches;
}

// Trims blank lines at both ends, removes the indent the lines share and adds the requested one.
// Lines indented by 4 and 8 come out at 2 and 6 for an indent of 2. Indent is counted in
// characters, so a tab counts as one.
QString SSDT::_indentAslBlock(const QString &block, int indent)
{
    QStringList lines = block.split(u'\n');
    while (!lines.isEmpty() && lines.first().trimmed().isEmpty())
        lines.removeFirst();
    while (!lines.isEmpty() && lines.last().trimmed().isEmpty())
        lines.removeLast();
    qsizetype common = -1;
    for (const QString &line : std::as_const(lines)) {
        // Blank lines are left out of the minimum; an empty one would force the shared indent to
        // zero.
        if (line.trimmed().isEmpty())
            continue;
        qsizetype lead = 0;
        while (lead < line.size() && line.at(lead).isSpace())
            ++lead;
        common = common < 0 ? lead : std::min(common, lead);
    }
    // Still negative when the block has no text at all.
    if (common < 0)
        common = 0;
    const QString pad(std::max(indent, 0), u' ');
    for (QString &line : lines)
        line = line.trimmed().isEmpty() ? QString() : pad + line.mid(common);
    return lines.join(u'\n');
}

// The fields open ^RMP3, one level above PNLF, so the caller must declare that region in the iGPU
// scope. Its length of 0x18 bytes just covers BAR1, which starts at 0x10 and is 8 bytes long.
// customInit relies on GDID, LEVL and LEVX from here.
QString SSDT::_pnlfRegisterFields(const QString &baseExpression)
{
    // The base is read as the 64-bit BAR it is: its low half alone would address other memory
    // once the firmware maps the iGPU above 4 GiB.
    return uR"(Field (^RMP3, AnyAcc, NoLock, Preserve)
{
    Offset (0x02),
    GDID,   16,
    Offset (0x10),
    BAR1,   64
}

OperationRegion (RMB1, SystemMemory, )"_s +
           baseExpression + uR"(, 0x000E1184)
Field (RMB1, AnyAcc, Lock, Preserve)
{
    Offset (0x48250),
    LEV2,   32,
    LEVL,   32,
    Offset (0x70040),
    P0BL,   32,
    Offset (0xC2000),
    GRAN,   32,
    Offset (0xC8250),
    LEVW,   32,
    LEVX,   32,
    LEVD,   32,
    Offset (0xE1180),
    PCHL,   32
})"_s;
}

QString SSDT::_buildCustomPnlfDevice(int uid, bool hasIgpu, bool registers)
{
    QString body = u"Name (_HID, EisaId (\"APP0002\"))\n"
                   u"Name (_CID, \"backlight\")\n"
                   u"Name (_UID, "_s +
                   Util::hexy(uid) + u")\n\n"_s + staMethod(u"0x0B"_s, u"Zero"_s);
    // Without an iGPU scope there is no ^RMP3 to refer to, so the registers are left out even if
    // requested. The low four bits of a memory BAR are flags and not address, hence the mask:
    // 0xF6000004 becomes 0xF6000000.
    if (hasIgpu && registers)
        body += u"\n\n"_s + _pnlfRegisterFields(u"And (BAR1, Not (0x0F))"_s) + u"\n\n"_s + customInit();
    return aslBlock(u"Device (PNLF)"_s, body);
}

void SSDT::_ssdtPNLF(std::optional<bool> registers, const std::optional<QString> &igpuPath,
                     std::optional<int> uid)
{
    if (!ensureDSDT())
        return;
    if (!uid) {
        Log::warning(u"未提供有效的 UID，终止操作！"_s);
        return;
    }
    // _UID is written in hexadecimal: a negative one would come out as "0x-5".
    if (*uid < 0) {
        Log::warning(u"UID "_s + QString::number(*uid) + u" 无效: 须为 0 到 "_s +
                     QString::number(std::numeric_limits<int>::max()) + u" 的整数，终止操作！"_s);
        return;
    }
    const QList<PnlfUidRow> &rows = PNLFUIDs();
    // The row serves the log alone. A UID that is not listed gets a warning, and its table is
    // still generated.
    const auto row =
        std::find_if(rows.cbegin(), rows.cend(), [&uid](const PnlfUidRow &r) { return r.uid == *uid; });
    if (row == rows.cend())
        Log::warning(QString::number(*uid) +
                     u" 是一个自定义的 UID，可能需要手动定制设置，或者可能根本不受支持!"_s);

    Log::debug(u"正在创建预编译 SSDT-PNLF.dsl..."_s);
    if (row != rows.cend()) {
        Log::debug(u"=> 使用的UID: "_s + QString::number(row->uid));
        Log::debug(u"=> 适用平台: "_s + row->platform);
    }

    QString igpu = _findPnlfIgpuByAddress();
    // Assumed for now and corrected below if the address search came back empty.
    IgpuLevel level = IgpuLevel::byAddress;
    if (*uid == 14)
        Log::warning(u"UID 14 平台建议提供正确的 iGPU 路径，并在需要时补充 iGPU 寄存器信息。"_s);
    if (igpu.isEmpty()) {
        igpu = _findPnlfIgpuByCommonName();
        level = igpu.isEmpty() ? IgpuLevel::none : IgpuLevel::byName;
    }
    // Handled after the automatic search, so a malformed entry costs only a warning and the found
    // path stays in force. A well-formed one replaces it without a check that the device exists,
    // which is why the closing warning asks the user to confirm it.
    const QString manual = igpuPath.value_or(QString()).trimmed();
    if (!manual.isEmpty()) {
        const QString normalized = _normalizeManualPnlfPath(manual);
        if (normalized.isEmpty()) {
            Log::warning(u"无效的 iGPU 路径："_s + manual);
        } else {
            igpu = normalized;
            level = IgpuLevel::manual;
        }
    }
    switch (level) {
    case IgpuLevel::manual:
        Log::debug(u"=> 使用手动指定的 iGPU 路径: "_s + igpu);
        break;
    case IgpuLevel::byAddress:
        Log::debug(u"=> Level 1: 在 PCI Root 直属子设备中通过 _ADR = 0x00020000 定位 iGPU: "_s + igpu);
        break;
    case IgpuLevel::byName:
        Log::debug(u"=> Level 2: 在 PCI 命名空间中通过设备名称推断 iGPU: "_s + igpu);
        break;
    case IgpuLevel::none:
        Log::warning(u"=> Level 3: 无法可靠定位 iGPU，将生成根级 PNLF 设备。"_s);
        break;
    }

    // An unset option counts as no. A request without an iGPU is only warned about here;
    // _buildCustomPnlfDevice is what leaves the registers out.
    const bool withRegisters = registers.value_or(false);
    if (withRegisters && igpu.isEmpty())
        Log::warning(u"未定位到 iGPU，无法补充 PCI 配置及背光寄存器信息。"_s);

    QList<PatchSpec> patches;
    Log::debug(u"正在检查 ACPI 表中是否存在原生 PNLF 设备…"_s);
    const QList<PnlfDeviceMatch> native = _findNativePnlfDevices();
    if (!native.isEmpty()) {
        // One patch is made, for the table of the first match. It frees the name PNLF for the new
        // device. Old and new name are both four bytes, so the lengths encoded in the AML stay
        // valid, and the bare name pattern also matches references to the device.
        const PnlfDeviceMatch &first = native.constFirst();
        Log::debug(u"=> 已在 "_s + first.tableName + u" 找到原生 PNLF 设备: "_s + first.path.path);
        Log::debug(u"=> 需要将原生 PNLF 重命名为 XNLF, 正在生成重命名补丁…"_s);
        PatchSpec rename;
        rename.comment = renameComment(u"PNLF"_s, u"XNLF"_s, tableName);
        rename.find = u"504E4C46"_s;
        rename.replace = u"584E4C46"_s;
        rename.table = first.table;
        patches.append(rename);
    } else {
        Log::debug(u"=> 未找到原生 PNLF 设备!"_s);
        Log::debug(u"=> 无需生成 PNLF to XNLF 重命名补丁!"_s);
    }

    // The brightness keys driver needs NBCF on; each form is patched in the table it was found in.
    struct NbcfForm {
        QString find;
        QString replace;
        QString comment;
        QString declaration;
        // Set at the first table with this form, in sorted name order; later tables are then not
        // patched for it.
        bool found = false;
    };
    NbcfForm forms[] = {
        {u"084E4243460A00"_s, u"084E4243460A01"_s, u"NBCF 0x00 to 0x01 for BrightnessKeys.kext"_s,
         u"Name (NBCF, 0x00)"_s},
        {u"084E42434600"_s, u"084E42434601"_s, u"NBCF Zero to One for BrightnessKeys.kext"_s,
         u"Name (NBCF, Zero)"_s},
    };
    bool anyNbcf = false;
    for (const QString &name : sortedNicely(dsdt->tables.keys())) {
        const AcpiTableRecordPtr table = dsdt->tables.value(name);
        // The patterns are AML bytes, so a record without its binary cannot be searched.
        if (!table || table->raw.isEmpty())
            continue;
        for (NbcfForm &form : forms) {
            if (form.found || !Util::containsSublist(table->raw, Util::getHexBytes(form.find)))
                continue;
            form.found = true;
            anyNbcf = true;
            Log::debug(u"在 "_s + name + u" 中检测到 "_s + form.declaration + u", 正在生成补丁…"_s);
            PatchSpec patch;
            patch.comment = form.comment;
            patch.find = form.find;
            patch.replace = form.replace;
            patch.table = table;
            patches.append(patch);
        }
        if (std::all_of(std::begin(forms), std::end(forms), [](const NbcfForm &f) { return f.found; }))
            break;
    }

    QString body;
    const QString device = _buildCustomPnlfDevice(*uid, !igpu.isEmpty(), withRegisters);
    if (!igpu.isEmpty()) {
        QString scope;
        // A PCI_Config region belongs to the device whose scope it is declared in, so it goes
        // beside PNLF in the iGPU scope and not inside PNLF.
        if (withRegisters)
            scope = u"OperationRegion (RMP3, PCI_Config, Zero, 0x18)\n\n"_s;
        scope += _indentAslBlock(device, 0);
        body = external(igpu, u"DeviceObj"_s) + u"\n\n"_s + guardedScope(igpu, scope);
    } else {
        // At the root there is no parent to declare as External and no scope to open.
        body = u"\n"_s + _indentAslBlock(device, 0);
    }

    QString comment =
        u"Defines PNLF device with a _UID of "_s + QString::number(*uid) + u" for backlight control"_s;
    // The rename is recognised by the text XNLF in its comment; rewording that comment would lose
    // the note that the table depends on the patch.
    if (std::any_of(patches.cbegin(), patches.cend(),
                    [](const PatchSpec &p) { return p.comment.contains(u"XNLF"_s); }))
        comment += requiresRename(u"PNLF"_s, u"XNLF"_s);

    GeneratedTable table;
    table.name = tableName;
    table.source = definitionBlock(u"PNLF"_s, u"0x00000000"_s, body);
    table.comment = comment;
    table.patches = patches;
    table.progressLogged = true;
    finishTable(table);

    // A path found by address gets no such warning, because there both the address and the parent
    // root were matched.
    if (level == IgpuLevel::byName)
        Log::warning(u"注意: iGPU 路径被猜测为 "_s + igpu + u"\n    使用前请验证!"_s);
    else if (level == IgpuLevel::manual)
        Log::warning(u"注意: iGPU 路径已手动设置为 "_s + igpu + u"  请在使用前务必确认该路径是否正确!"_s);
    if (anyNbcf)
        Log::warning(
            u"注意：已生成 NBCF 补丁(依赖BrightnessKeys.kext驱动),默认启用！如果在使用过程中遇到问题,请禁用该补丁!"_s);
}

// Uses no iGPU search and adds no patches, so a native PNLF or NBCF is not looked for on this
// path.
void SSDT::_ssdtPNLFPrebuilt()
{
    if (!checkIasl())
        return;
    GeneratedTable table;
    table.name = tableName;
    table.source = Prebuilt::ssdtPNLF();
    table.comment = u"Defines PNLF device for backlight control"_s;
    table.prebuilt = true;
    finishTable(table);
}
