/*
 * Finds an ACPI table by signature, confirms it from its disassembled text, and reads from it what
 * decides whether S3 sleep can work. The calls nest: checkSystemState asks checkAOAC, which asks
 * validateTableSignature, which asks loadTable, and a failure lower down comes back as a null
 * record or an empty optional. The DSDT store that dsdt points to is shared by the table lookup
 * and the sleep state search, so checkSystemState makes sure of it first. Besides the log, results
 * travel through return values.
 */
#include "generators/SSDT.h"

#include "core/Log.h"

using namespace Qt::StringLiterals;

namespace {

const QString lowPowerS0Label = u"Low Power S0 Idle (V5) :"_s;

} // namespace

AcpiTableRecordPtr SSDT::loadTable(const QString &signature, const QString &path)
{
    if (!checkIasl())
        return nullptr;
    Log::debug(u"正在查找 "_s + signature + u" 表…"_s);
    // Both sides are upper-cased, so "facp" finds FACP here; the text check in
    // validateTableSignature is case-sensitive.
    const QString wanted = signature.toUpper();
    const auto matches = [&wanted](const AcpiTableRecordPtr &record) {
        return record && record->signature.toUpper() == wanted;
    };

    AcpiTableRecordPtr found;
    // A given path restricts the search to the records read from it: when none matches, the tables
    // already in the store are not tried instead.
    if (!path.isEmpty()) {
        // Only read: a table that is not there is said so, and no folder is made for it.
        const QString resolved = Util::resolvePath(path, [](const QString &error) { Log::error(error); });
        if (!resolved.isEmpty()) {
            const TableLoadResult result = dsdt->loadTable(resolved);
            const auto hit = std::find_if(result.records.begin(), result.records.end(), matches);
            if (hit != result.records.end())
                found = *hit;
        }
    } else {
        const auto hit = std::find_if(dsdt->tables.begin(), dsdt->tables.end(), matches);
        if (hit != dsdt->tables.end())
            found = *hit;
    }
    if (found)
        return found;

    const QString folder = config.acpiDirectory.value_or(QString());
    if (!folder.isEmpty())
        Log::warning(u"在当前目录 "_s + folder + u" 未发现有效 "_s + signature + u" 表!"_s);
    else
        Log::warning(u"未发现有效 "_s + signature + u" 表!"_s);
    return nullptr;
}

// The flag and the record are separate answers: {false, nullptr} means no table was found, {false,
// record} means one was found whose text lacks the signature line. Test the flag before relying on
// the record.
std::pair<bool, AcpiTableRecordPtr> SSDT::validateTableSignature(const QString &signature,
                                                                 const QString &path)
{
    const AcpiTableRecordPtr record = loadTable(signature, path);
    if (!record)
        return {false, nullptr};
    Log::debug(u"已找到 "_s + signature + u" 表,正在验证签名…"_s);
    const QString signatureLine = u"Signature : \""_s + signature + u"\""_s;
    const bool valid =
        std::any_of(record->lines().cbegin(), record->lines().cend(),
                    [&signatureLine](const QString &line) { return line.contains(signatureLine); });
    if (valid)
        Log::debug(u"=> "_s + signature + u" 表签名验证通过!"_s);
    else
        Log::warning(u"=> 未找到，似乎不是一个有效的 "_s + signature + u" 表!\n"_s);
    return {valid, record};
}

// The first line holding the label decides, even if it has no value. "Low Power S0 Idle (V5) : 1"
// splits at " : " into two pieces and gives "1"; with fewer than two pieces the result is empty,
// the same as for a missing label.
QString SSDT::findFacpField(const QStringList &lines, const QString &label)
{
    for (const QString &line : lines) {
        if (!line.contains(label))
            continue;
        const QStringList pieces = line.split(u" : "_s);
        return pieces.size() >= 2 ? pieces.at(1).trimmed() : QString();
    }
    return {};
}

// An empty optional means unknown, not false: no valid FACP, no value, or a value other than "0"
// and "1".
std::optional<bool> SSDT::checkAOAC(const QString &path)
{
    const auto [found, record] = validateTableSignature(u"FACP"_s, path);
    if (!found)
        return std::nullopt;
    Log::debug(u"正在检查 Low Power S0 Idle (V5) 值…"_s);
    const QString value = findFacpField(record->lines(), lowPowerS0Label);
    Log::debug(u"获取到 Low Power S0 Idle (V5) : "_s + value);
    if (value.isEmpty()) {
        Log::warning(u"未找到 Low Power S0 Idle (V5) 值!"_s);
        return std::nullopt;
    }
    // The flag is one bit: a listing that shows anything else cannot tell either way, and the
    // answer must not contradict the line logged for it.
    std::optional<bool> aoac;
    if (value == u"0"_s) {
        Log::debug(u"当前不是 AOAC 机器, 不影响macOS系统 S3 睡眠!"_s);
        aoac = false;
    } else if (value == u"1"_s) {
        Log::warning(u"当前是 AOAC 机器, macOS不支持 S3 睡眠!"_s);
        aoac = true;
    } else {
        Log::warning(u"无法识别 Low Power S0 Idle (V5) 值: "_s + value);
    }
    Log::debug(QString());
    return aoac;
}

// First of the pair are the states declared in at least one table, in the order found; second are
// the missing ones, in the order of the list below. The AOAC answer changes the log lines but not
// the pair.
std::optional<std::pair<QStringList, QStringList>> SSDT::checkSystemState(const QString &path)
{
    if (!ensureDSDT())
        return std::nullopt;
    const std::optional<bool> aoac = checkAOAC(path);

    const QStringList states{u"_S0"_s, u"_S3"_s, u"_S4"_s, u"_S5"_s};
    QStringList supported;
    for (const QString &name : sortedNicely(dsdt->tables.keys())) {
        const AcpiTableRecordPtr table = dsdt->tables.value(name);
        Log::debug(u"正在检查 "_s + name + u"…"_s);
        for (const QString &state : states) {
            if (supported.contains(state))
                continue;
            Log::debug(u"正在检查是否存在 "_s + state + u"..."_s);
            // A state may be declared as a Name or as a Method, so the second query runs when the
            // first finds nothing.
            QList<NamespaceEntry> entries = dsdt->getPathOfType(state, u"Name"_s, table);
            if (entries.isEmpty())
                entries = dsdt->getPathOfType(state, u"Method"_s, table);
            if (entries.isEmpty()) {
                Log::debug(u"=> 未找到 "_s + state);
                continue;
            }
            Log::debug(u"=> 已在 "_s + entries.constFirst().path + u" 找到 "_s + state);
            supported.append(state);
        }
        if (supported.size() == states.size())
            break;
    }
    Log::debug(u"已检查所有ACPI表!"_s);
    Log::debug(u"=> 支持系统状态: "_s + supported.join(u", "_s));

    QStringList unsupported;
    for (const QString &state : states) {
        if (!supported.contains(state))
            unsupported.append(state);
    }
    if (!unsupported.isEmpty())
        Log::warning(u"=> 不支持系统状态: "_s + unsupported.join(u", "_s));

    // An empty optional equals neither false nor true, so an unknown answer reaches the last
    // branch.
    if (aoac == false) {
        if (unsupported.isEmpty())
            Log::debug(u"=> 当前固件支持常见系统状态!修复睡眠问题后,macOS可支持S3睡眠!"_s);
        if (unsupported.contains(u"_S3"_s))
            Log::warning(
                u"=> 注意: 当前固件不支持 _S3 状态, 如果BIOS设置没有禁用 S3 功能, 那么机器不支持S3睡眠!"_s);
    } else if (aoac == true) {
        Log::warning(u"=> 注意: 当前是AOAC机器,macOS不支持S3睡眠!"_s);
    } else {
        Log::warning(u"=> 当前未检测到是否是AOAC机器,请自行确认!"_s);
        if (unsupported.isEmpty())
            Log::warning(
                u"=> 当前固件支持常见系统状态!如果不是AOAC机器,修复睡眠问题后,macOS可支持S3睡眠,反之不支持S3睡眠!"_s);
    }
    Log::debug(QString());
    return std::pair{supported, unsupported};
}
