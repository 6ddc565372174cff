/*
 * Generates SSDT-Bridge, which declares PCI bridge devices that the ACPI tables lack on the way to
 * the device paths a user asks for. ssdtPCIBridge filters the requested lines, matches each path
 * to its deepest known ACPI device, and turns the unmatched rest into a list of _ADR values. Those
 * lists become space-separated text keys, one per bridge, so that paths with a common start share
 * their bridges. The sorted keys are then written as nested Device blocks, opened and closed by
 * comparing each key with the one before. The debugPrint methods report paths that could not be
 * served.
 */
#include "generators/SSDT.h"

#include "core/Log.h"

#include <QDebug>
#include <QHash>
#include <QLocale>
#include <QRegularExpression>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Why getDevicePath drops a line of the bridge option ("" for a blank line).
QString droppedLineReason(const QString &line)
{
    // The tests run in order, and the last return assumes that the name is at fault. It must
    // therefore be called only for lines getDevicePath dropped: for a valid path without a name,
    // words.at(1) would be out of range.
    static const QRegularExpression blanks(u"\\s+"_s);
    const QStringList words = line.trimmed().split(blanks, Qt::SkipEmptyParts);
    if (words.isEmpty())
        return {};
    if (words.size() > 2)
        return u"应为 PCI 路径, 或 PCI 路径加一个设备名称"_s;
    if (!SSDT::sanitizeDevicePath(words.at(0)))
        return u"无法识别的 PCI 路径 "_s + words.at(0);
    return u"设备名称 "_s + words.at(1) + u" 无效, 须为 1 到 4 个字母或数字且以字母开头"_s;
}

// The _ADR value of a bridge: Zero, One, up to 0xFFFF unpadded, above that eight digits.
QString adrText(qint64 value)
{
    if (value == 0)
        return u"Zero"_s;
    if (value == 1)
        return u"One"_s;
    if (value <= 0xFFFF)
        return u"0x"_s + QString::number(value, 16).toUpper();
    // Device 0x1C, function 0 is the value 0x1C0000 and is written 0x001C0000, while function 2 of
    // device 0 is written 0x2.
    return u"0x"_s + QString::number(value, 16).toUpper().rightJustified(8, u'0');
}

QString indent(qsizetype level)
{
    return QString(4 * level, u' ');
}

struct Request {
    QString path;                // normalised PCI device path
    std::optional<QString> name; // the user's device name
};

} // namespace

// Lists devices directly below ancestor whose _ADR is a method and which might already sit at the
// first missing level of remaining. Only the first hop matters, since deeper levels would lie
// below a bridge that does not exist yet.
QStringList SSDT::_unknownDevicesAt(const QList<MethodAdr> &methodAdrs, const PciPathMap &map,
                                    const QString &ancestor, const QString &remaining)
{
    const QList<qint64> hops = getBridgeDevices(remaining);
    QStringList unknown;
    if (hops.isEmpty())
        return unknown;
    for (const MethodAdr &method : methodAdrs) {
        // A device in the map has a known address and was considered in the matching. For the
        // others, the path without its last segment must be the ancestor: \_SB.PCI0.RP05 belongs
        // to \_SB.PCI0.
        if (map.contains(method.devicePath) ||
            method.devicePath.section(u'.', 0, -2).compare(ancestor, Qt::CaseInsensitive) != 0)
            continue;
        // Without readable values the method could return any address, so the device counts as a
        // possible clash. With values, it counts only if one of them is the wanted hop.
        if (!method.values || method.values->contains(hops.constFirst()))
            unknown.append(method.devicePath);
    }
    return unknown;
}

// Each line holds a PCI path and optionally a device name. Finding nothing to bridge ends without
// a table, and paths that fail on their own are reported while the others go on.
void SSDT::ssdtPCIBridge(const std::optional<QStringList> &lines)
{
    if (!ensureDSDT())
        return;
    Log::debug(u"正在收集 PCI 桥接设备…"_s);
    if (!lines || lines->isEmpty()) {
        Log::debug(u"PCI 桥接设备为空！已经终止操作！"_s);
        return;
    }

    Log::debug(u"正在构建桥接设备…"_s);
    // Lines are tried one at a time only to name those that are dropped. The requests themselves
    // come from the call with all lines below.
    for (const QString &line : *lines) {
        if (!getDevicePath({line}).isEmpty())
            continue;
        const QString reason = droppedLineReason(line);
        if (!reason.isEmpty())
            Log::warning(u"=> 已跳过 \""_s + line.trimmed() + u"\": "_s + reason);
    }
    DevicePathRequests requested;
    // A path that is just a root has no slash and no levels to check, so it passes.
    for (const auto &request : getDevicePath(*lines)) {
        // Its levels become _ADR values, device and function a 16-bit half each.
        if (request.first.contains(u'/') && getBridgeDevices(request.first.section(u'/', 1)).isEmpty()) {
            Log::warning(u"=> 已跳过 \""_s + request.first +
                         u"\": PCI 路径中的设备号和功能号须不大于 0xFFFF"_s);
            continue;
        }
        requested.append(request);
    }
    if (requested.isEmpty()) {
        Log::debug(u"PCI 桥接设备为空！跳过…"_s);
        return;
    }
    QList<Request> requests;
    for (const auto &[path, name] : requested)
        requests.append({path, name});
    std::sort(requests.begin(), requests.end(),
              [](const Request &a, const Request &b) { return a.path < b.path; });

    // A root port whose _ADR is a method sits where that method says; one whose address cannot be
    // read might sit right where a bridge would go.
    const auto [map, roots] = getDevicePaths(true);
    const QList<MethodAdr> methodAdrs = _methodAdrs();
    Log::debug(u"正在匹配设备路径…"_s);
    QStringList undetermined;

    QList<std::pair<Request, PciPathMatch>> matched;
    QStringList unmatched;
    for (const Request &request : std::as_const(requests)) {
        Log::debug(u"=> "_s + request.path);
        const QList<PciPathMatch> matches = getAllMatches(map, request.path);
        // No match means that not even the root of the path is known, so there is no device to
        // hang a bridge on.
        if (matches.isEmpty()) {
            Log::debug(u"未找到匹配项!"_s);
            unmatched.append(request.path);
            continue;
        }
        // The deepest known device; the first of equal depth.
        const PciPathMatch best = *std::max_element(
            matches.cbegin(), matches.cend(),
            [](const PciPathMatch &a, const PciPathMatch &b) { return a.pathLength < b.pathLength; });
        if (best.exact) {
            Log::debug(u"=> 匹配到 "_s + best.acpiPath + u", 无需桥接"_s);
        } else {
            // Skips the matched part and the slash after it. If PciRoot(0x0)/Pci(0x1C,0x4), 26
            // characters, is matched, mid(27) leaves Pci(0x0,0x0), which has no slash and so needs
            // one bridge.
            const QString remaining = request.path.mid(best.pathLength + 1);
            const QStringList unknown = _unknownDevicesAt(methodAdrs, map, best.acpiPath, remaining);
            // A bridge here could duplicate the address of an existing device, so the path is left
            // out rather than guessed at.
            if (!unknown.isEmpty()) {
                Log::warning(u"=> 无法确定 "_s + unknown.join(u"、"_s) +
                             u" 的地址 (其 _ADR 方法的返回值无法从 ACPI 表中读出), 不知道 "_s + request.path +
                             u" 的第一级桥接处是否已有设备, 已跳过"_s);
                undetermined.append(request.path);
                continue;
            }
            Log::debug(u"=> 匹配到 "_s + best.acpiPath + u", 需要 "_s +
                       QLocale(QLocale::English).toString(remaining.count(u'/') + 1) + u" 个桥接设备"_s);
        }
        matched.append({request, best});
    }
    // Kept apart from the plain no-match case below, because here a known device was found but it
    // stays open whether a bridge is needed.
    if (matched.isEmpty() && !undetermined.isEmpty()) {
        if (!unmatched.isEmpty())
            debugPrintUnmatched(unmatched, roots);
        Log::warning(u"无法确定是否需要桥接, 未生成 SSDT-Bridge!"_s);
        return;
    }
    if (matched.isEmpty()) {
        debugPrintUnmatched(unmatched, roots);
        Log::debug(u"未找到匹配项!\n"_s);
        return;
    }

    // For a match marked with an address overflow, the devices at fault may lie higher up, so they
    // are gathered from all matches along its path. The same device can be added several times;
    // the print method removes repeats.
    QStringList overflow;
    for (const auto &[request, match] : std::as_const(matched)) {
        if (!match.entry.adrOverflow)
            continue;
        for (const PciPathMatch &upper : getAllMatches(map, match.entry.path))
            overflow += upper.entry.devOverflow;
    }

    // matched is not empty here, so this cannot be true merely for lack of entries.
    const bool allExact =
        std::all_of(matched.cbegin(), matched.cend(), [](const auto &pair) { return pair.second.exact; });
    if (allExact) {
        if (!unmatched.isEmpty())
            debugPrintUnmatched(unmatched, roots);
        if (!overflow.isEmpty())
            debugPrintAddressOverflow(overflow);
        Log::debug(u"无需桥接!\n"_s);
        return;
    }

    Log::debug(u"正在解析桥接设备…"_s);
    QStringList keys;                    // in the order first made
    QHash<QString, Request> targetOfKey; // the last key of a requested path -> that request
    QStringList ancestors;
    QStringList failed;
    for (const auto &[request, match] : std::as_const(matched)) {
        if (match.exact)
            continue;
        const QString remaining = request.path.mid(match.pathLength + 1);
        Log::debug(u"=> "_s + remaining);
        const QList<qint64> hops = getBridgeDevices(remaining);
        if (hops.isEmpty()) {
            Log::debug(u"=> 无法解析!"_s);
            failed.append(request.path);
            continue;
        }
        // A key is the ancestor's path followed by the _ADR values down to the bridge, in decimal.
        // Hops 0 and 0x10000 below \_SB.PCI0.RP05 give "\_SB.PCI0.RP05 0" and "\_SB.PCI0.RP05 0
        // 65536". A second path with the same first hop finds that key present and shares the
        // bridge.
        QString key = match.acpiPath;
        for (const qint64 hop : hops) {
            key += u' ' + QString::number(hop);
            if (!keys.contains(key))
                keys.append(key);
        }
        // After the loop key stands for the deepest bridge, the device asked for. The bridges
        // above it get no entry unless another request ends there.
        targetOfKey.insert(key, request);
        if (!ancestors.contains(match.acpiPath))
            ancestors.append(match.acpiPath);
    }
    // Paths the table leaves out are named even when it holds the others.
    if (!failed.isEmpty())
        debugPrintFailedBridges(failed);
    if (!unmatched.isEmpty())
        debugPrintUnmatched(unmatched, roots);
    if (!overflow.isEmpty())
        debugPrintAddressOverflow(overflow);
    if (keys.isEmpty()) {
        Log::debug(u"解析桥接设备时出错!\n"_s);
        return;
    }

    Log::debug(u"正在创建 SSDT-Bridge.dsl..."_s);
    QStringList text{tableHeader(u"PCIBRG"_s, u"0x00000000"_s), u"{"_s, indent(1) + u"/*"_s,
                     indent(1) +
                         u" * Start copying here if you're adding this info to an existing SSDT-Bridge!"_s,
                     indent(1) + u" */"_s};
    for (const QString &ancestor : std::as_const(ancestors))
        text.append(indent(1) + external(ancestor, u"DeviceObj"_s));
    text.append(QString());

    // Writing nested blocks needs a parent before its children and the children together. Text
    // order gives both, because a parent is a prefix of its children and a space sorts before
    // digits and dots: "A 1", "A 1 5", "A 10".
    QStringList sorted = keys;
    std::sort(sorted.begin(), sorted.end());
    QStringList previous;
    QString scope;
    QHash<QString, QStringList> takenNames; // parent key -> names given below it
    QHash<QString, QString> devicePathOfKey;
    // Closes the open blocks from the deepest up until keep of them remain. Part 0 is the Scope
    // and the later parts are Devices. Going from "A 0 5" to "A 0 7" two parts are shared, so only
    // the block at level 3 is closed.
    const auto close = [&text](const QStringList &parts, qsizetype keep) {
        for (qsizetype level = parts.size(); level > keep; --level)
            text.append(indent(level) + u'}');
    };
    // The lines of the Scope block open last, from its Scope line; guarded once it is closed where
    // the firmware declares its device only under a condition.
    qsizetype scopeStart = -1;
    // Cuts the finished block from the end of text, takes off one indent level, wraps it in the
    // guard and indents it again. It must run after close, while the block is still the last thing
    // in text.
    const auto guardScope = [&]() {
        if (scopeStart < 0 || !_isConditional(scope))
            return;
        QStringList block = text.mid(scopeStart);
        text.resize(scopeStart);
        for (QString &line : block)
            line.remove(0, indent(1).size());
        text.append(indented(guardedBlock(scope, block.join(u'\n'))).split(u'\n'));
    };
    for (const QString &key : std::as_const(sorted)) {
        const QStringList parts = key.split(u' ');
        qsizetype shared = 0;
        while (shared < parts.size() && shared < previous.size() && parts.at(shared) == previous.at(shared))
            ++shared;
        close(previous, shared);
        // Nothing in common means another ancestor, and close has just ended the old Scope. On the
        // first key there is no block yet, and scopeStart of -1 makes guardScope do nothing.
        if (shared == 0) {
            guardScope();
            scope.clear();
        }
        const QString &ancestor = parts.constFirst();
        if (ancestor != scope) {
            scopeStart = text.size();
            text.append(indent(1) + u"Scope ("_s + ancestor + u')');
            text.append(indent(1) + u'{');
            scope = ancestor;
        }

        // The parent's key was sorted earlier, so its device path is already recorded. A key of
        // two parts sits directly below the ancestor.
        const QString parentKey = parts.mid(0, parts.size() - 1).join(u' ');
        const QString parentPath = parts.size() == 2 ? ancestor : devicePathOfKey.value(parentKey);
        const auto target = targetOfKey.constFind(key);
        const bool isTarget = target != targetOfKey.cend();
        const std::optional<QString> userName = isTarget ? target->name : std::nullopt;
        // The names given below this parent so far are passed along because the new devices are
        // not in the loaded tables. Two unnamed bridges under one parent would otherwise both be
        // BRG0.
        const QString name =
            getUniqueDevice(parentPath, userName.value_or(u"BRG0"_s), -1, takenNames.value(parentKey)).first;
        takenNames[parentKey].append(name);
        devicePathOfKey.insert(key, parentPath + u'.' + name);

        const QString pad = indent(parts.size());
        if (isTarget) {
            if (!userName)
                text.append(pad + u"// Customize the following device name if needed, eg. GFX0"_s);
            else if (name != *userName)
                text.append(pad + u"// User-provided name '"_s + *userName +
                            u"' supplied, incremented for uniqueness"_s);
            else
                text.append(pad + u"// User-provided name '"_s + *userName + u"' supplied"_s);
        }
        text.append(pad + u"Device ("_s + name + u')');
        text.append(pad + u'{');
        if (isTarget) {
            text.append(pad + u"    // Target Device Path:"_s);
            text.append(pad + u"    // "_s + target->path);
        }
        // Only the last part is this device's own address; the earlier ones belong to the blocks
        // around it.
        text.append(pad + u"    Name (_ADR, "_s + adrText(parts.constLast().toLongLong()) + u')');
        previous = parts;
    }
    // In the loop a Scope is closed and guarded only when the next one begins, so the last one is
    // finished here.
    close(previous, 0);
    guardScope();
    text.append(u"}"_s);

    GeneratedTable generated;
    generated.name = u"SSDT-Bridge"_s;
    generated.source = text.join(u'\n') + u'\n';
    generated.comment = u"Defines missing PCI bridges for property injection"_s;
    generated.replace = false;
    generated.progressLogged = true;
    finishTable(generated);
}

void SSDT::debugPrintFailedBridges(const QStringList &failed) const
{
    qDebug().noquote() << u"\n以下桥接无法解析："_s;
    QStringList sorted = failed;
    std::sort(sorted.begin(), sorted.end());
    for (const QString &path : std::as_const(sorted))
        Log::debug(u"=> "_s + path);
}

void SSDT::debugPrintAddressOverflow(const QStringList &overflow) const
{
    Log::debug(QString());
    Log::debug(u"=> 设备路径中存在 _ADR 地址溢出！"_s);
    Log::debug(u"=> 以下设备可能需要调整桥接才能正常工作："_s);
    QStringList sorted = overflow;
    // Several requested paths can run through the same overflowing device, which is to be listed
    // once.
    sorted.removeDuplicates();
    std::sort(sorted.begin(), sorted.end());
    for (const QString &path : std::as_const(sorted))
        Log::debug(u"=> "_s + path);
}

void SSDT::debugPrintUnmatched(const QStringList &unmatched,
                               const std::optional<QList<PciPathEntry>> &roots) const
{
    Log::debug(QString());
    if (!unmatched.isEmpty()) {
        Log::warning(u"未找到以下路径的匹配项："_s);
        QStringList sorted = unmatched;
        std::sort(sorted.begin(), sorted.end());
        for (const QString &path : std::as_const(sorted))
            Log::warning(u"=> "_s + path);
    } else {
        Log::warning(u"未找到任何匹配项！"_s);
    }
    // The roots show which PciRoot() beginnings could have matched. Without any, this part is left
    // out.
    if (roots && !roots->isEmpty()) {
        Log::warning(u"注意,设备路径必须以以下 PciRoot() 开头，才能与当前 ACPI 表匹配："_s);
        QStringList paths;
        for (const PciPathEntry &root : *roots)
            paths.append(root.path);
        std::sort(paths.begin(), paths.end());
        for (const QString &path : std::as_const(paths))
            Log::warning(u"=> "_s + path);
    }
}
