/*
 * Repairs or supplies the real-time clock device that macOS needs. The generated path asks
 * getStaVar() for the firmware's RTC and then takes one of three ways: it fixes the device that
 * was found, stops if its _STA was renamed before, or declares a fake RTC below the LPC device. A
 * fix can consist of setting STAS, overriding _STA, and replacing _CRS by a copy whose IO ranges
 * join up. Whatever is renamed in the firmware goes into the same result as the table, since the
 * table's methods refer to the renamed objects.
 */
#include "generators/SSDT.h"

#include "core/Log.h"
#include "generators/Prebuilt.h"

using namespace Qt::StringLiterals;

namespace {

const QString tableName = u"SSDT-RTC0-RANGE"_s;
// Passed along with the rename requests; uniqueRename() uses it to look up the patches already
// registered that the new one must coexist with.
const QString owner = u"SSDT-RTC0-RANGE.aml"_s;

// The RTC's named _CRS buffer as BUFX, with each IO range that leaves a gap before the next one
// stretched to reach it. `corrected` is false when nothing changed or the buffer could not be read.
struct RangeCheck {
    // One string per listing line, without the block's indentation; empty when the check gave up.
    QStringList buffer;
    bool corrected = false;
};

// Reads a listing line such as "0x0070,  // Range Minimum": the text from the comma on is cut, the
// prefix dropped and 70 read as hexadecimal, giving 112. An index past the end or text that is not
// a number gives nullopt, so a cut-off descriptor is noticed by the caller.
std::optional<qint64> hexValue(const QStringList &lines, qsizetype index)
{
    if (index < 0 || index >= lines.size())
        return std::nullopt;
    QString text = lines.at(index).trimmed();
    const qsizetype comma = text.indexOf(u',');
    if (comma >= 0)
        text.truncate(comma);
    const qsizetype prefix = text.indexOf(u"0x"_s);
    if (prefix >= 0)
        text.remove(prefix, 2);
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok, 16);
    if (!ok)
        return std::nullopt;
    return value;
}

// 8 becomes 0x08 and 16 becomes 0x10. The result is also used as search text in the listing, so it
// must keep the two-digit upper-case form used there.
QString lengthText(qint64 length)
{
    return u"0x"_s + QString::number(length, 16).toUpper().rightJustified(2, u'0');
}

RangeCheck checkRanges(const QStringList &scope)
{
    // The listing indents the block by its depth, and iasl puts the value of a named buffer on a
    // line of its own at column 0: lines that lack the indentation continue the line before.
    QStringList lines;
    // The indentation of the first line is what gets removed from all lines that have it; deeper
    // nesting inside the block survives.
    const QString first = scope.isEmpty() ? QString() : scope.first();
    QString lead;
    for (const QChar c : first) {
        if (!c.isSpace())
            break;
        lead += c;
    }
    for (const QString &line : scope) {
        if (line.startsWith(lead))
            lines.append(line.mid(lead.size()));
        else if (!lines.isEmpty())
            lines.last() += line;
        else
            lines.append(line);
    }

    RangeCheck check;
    // Negative until the first IO descriptor has been read, which has no range before it to
    // compare with.
    qint64 previousMinimum = -1;
    qint64 previousLength = 0;
    qsizetype previousLengthLine = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString line = lines.at(i);
        // The copy needs a name of its own because _CRS becomes a method in the new table. The
        // trailing comment is cut, as it would still describe _CRS.
        if (line.contains(u"Name (_CRS, "_s)) {
            line.replace(u"Name (_CRS, "_s, u"Name (BUFX, "_s);
            const qsizetype comment = line.indexOf(u"  //"_s);
            if (comment >= 0)
                line.truncate(comment);
        }
        check.buffer.append(line);
        if (!line.contains(u"IO (Decode16,"_s))
            continue;
        // In the listing, an IO descriptor has its minimum, maximum, alignment and length on the
        // four lines after its opening line, hence the offsets 1 and 4.
        const std::optional<qint64> minimum = hexValue(lines, i + 1);
        const std::optional<qint64> length = hexValue(lines, i + 4);
        if (!minimum || !length) {
            Log::debug(u"=> 收集值失败, 无法验证 RTC 范围."_s);
            // Giving up returns an empty result and also discards corrections made to earlier
            // ranges, so a half-adjusted buffer is not used.
            return {};
        }
        // With 0x70 and length 2 before 0x74, the end 0x72 misses the next start, so the length
        // becomes 0x74 - 0x70 = 4. An overlap is handled by the same subtraction: length 8 before
        // 0x74 is also set to 4.
        if (previousMinimum >= 0 && previousMinimum + previousLength != *minimum) {
            const qint64 newLength = *minimum - previousMinimum;
            // The length of an IO descriptor is one byte, and a range never reaches backwards.
            if (newLength < 1 || newLength > 0xFF) {
                Log::debug(u"=> IO 范围 0x"_s +
                           QString::number(*minimum, 16).toUpper().rightJustified(4, u'0') +
                           u" 不在上一个范围 0x"_s +
                           QString::number(previousMinimum, 16).toUpper().rightJustified(4, u'0') +
                           u" 之后 1 到 0xFF 个端口处, 无法验证 RTC 范围."_s);
                return {};
            }
            Log::debug(u"=> 正在调整 IO 范围 0x"_s +
                       QString::number(previousMinimum, 16).toUpper().rightJustified(4, u'0') +
                       u" 长度为 "_s + lengthText(newLength));
            // The previous length line lies before this descriptor, unless the buffer is malformed.
            const bool copied = previousLengthLine >= 0 && previousLengthLine < check.buffer.size() - 1;
            QString unchanged;
            // Refers into check.buffer when the line was copied there, so the assignment below
            // edits the result in place. The local string merely gives the reference something to
            // bind to otherwise.
            QString &lengthLine = copied ? check.buffer[previousLengthLine] : unchanged;
            const QString adjusted =
                QString(lengthLine).replace(lengthText(previousLength), lengthText(newLength));
            // No difference means the old length does not appear in the expected form, so the
            // correction cannot be made.
            if (!copied || adjusted == lengthLine) {
                Log::debug(u"=> 无法调整值, 无法验证 RTC 范围."_s);
                return {};
            }
            lengthLine = adjusted;
            check.corrected = true;
        }
        // The comparison moves on with this descriptor's own values, so each range is checked
        // against its direct predecessor.
        previousMinimum = *minimum;
        previousLength = *length;
        previousLengthLine = i + 4; // lines and buffer run in step
    }
    return check;
}

// Sets STAS on macOS, which the firmware's RTC _STA reads. Beside a firmware \_INI a second one
// would not load: the assignment then runs as the table loads.
QString stasPiece(bool firmwareHasRootIni)
{
    const QString store = SSDT::darwinIf(u"Store (One, STAS)"_s);
    const QString body =
        firmwareHasRootIni ? store : SSDT::aslBlock(u"Method (_INI, 0, NotSerialized)"_s, store);
    // STAS belongs to the firmware, so it is declared External before the root scope that assigns
    // it.
    return SSDT::external(u"STAS"_s, u"IntObj"_s) + u"\n\n"_s + SSDT::aslBlock(u"Scope (\\)"_s, body);
}

// Builds the device's new contents: the corrected BUFX and a _CRS method that picks between it and
// the firmware's buffer, which by then is called XCRS. This depends on the _CRS to XCRS patch;
// without it the device would have two _CRS objects.
QString adjustedCrs(const QString &device, const QStringList &buffer)
{
    // The false marks XCRS as a named object rather than a method, matching the caller, which
    // corrects _CRS only when it is a buffer.
    const RenamedObject renamed{device, u"XCRS"_s, false, u"BuffObj"_s};
    const QString method = SSDT::aslBlock(
        u"Method (_CRS, 0, Serialized)"_s,
        SSDT::darwinOrMissing(renamed, u"// Return our buffer if booting macOS or the XCRS method\n"
                                       u"// no longer exists for some reason\n"
                                       u"Return (BUFX)"_s) +
            u"\n\n// Not macOS and XCRS exists - return its result\nReturn ("_s + renamed.reference() + u')');
    return u"// Adjusted and renamed _CRS buffer ripped from DSDT with corrected range\n"_s +
           buffer.join(u'\n') +
           u"\n// End of adjusted _CRS and renamed buffer\n\n"
           u"// Create a new _CRS method that returns the result of the renamed XCRS\n"_s +
           method;
}

// The fake clock claims eight ports from 0x70, that is 0x70 to 0x77, and interrupt 8. The path is
// passed in two spellings: the cleaned one for the ASL and the firmware's own for guardedScope().
QString fakeRtc(const SSDT &ssdt, const QString &lpc, const QString &firmwareLpc)
{
    const QString device =
        SSDT::aslBlock(u"Device (RTC0)"_s, u"Name (_HID, EisaId (\"PNP0B00\"))\n"
                                           u"Name (_CRS, ResourceTemplate ()\n{\n"
                                           u"    IO (Decode16, 0x0070, 0x0070, 0x01, 0x08, )\n"
                                           u"    IRQNoFlags ()\n"
                                           u"        {8}\n"
                                           u"})\n"_s +
                                               SSDT::darwinOnlySta());
    return SSDT::external(lpc, u"DeviceObj"_s) + u" // (from opcode)\n\n"_s +
           ssdt.guardedScope(lpc, device, firmwareLpc);
}

} // namespace

void SSDT::ssdtRTC0RANGE(bool prebuilt)
{
    _dispatch(
        prebuilt, [this] { _ssdtRTC0RANGE(); }, [this] { _ssdtRTC0RANGEPrebuilt(); });
}

void SSDT::_ssdtRTC0RANGE()
{
    if (!ensureDSDT())
        return;
    const AcpiTableRecordPtr dsdtRecord = dsdt->getDsdt();
    StaInfo info = getStaVar(u"PNP0B00"_s, u"RTC"_s, QString(), nullptr, u"STAS"_s, owner);

    QString device;
    bool crsIsBuffer = false;
    RangeCheck ranges;
    std::optional<QString> lpc;
    if (info.valid) {
        device = cleanPath(info.device.path);
        Log::debug(u"=> 正在检查 _CRS…"_s);
        // A method is looked for first. Its result would have to be computed, so only a named
        // buffer can have its ranges read from the listing.
        QList<NamespaceEntry> crs = dsdt->getMethodPaths(info.device.path + u"._CRS"_s);
        const bool method = !crs.isEmpty();
        if (!method)
            crs = dsdt->getNamePaths(info.device.path + u"._CRS"_s);
        if (crs.isEmpty()) {
            Log::debug(u"=>  未找到"_s);
        } else {
            Log::debug(u"=>  "_s + crs.constFirst().path);
            if (method) {
                Log::debug(u"=> _CRS 是一个方法, 无法验证 RTC 范围!"_s);
            } else {
                crsIsBuffer = true;
                Log::debug(u"=> _CRS 是一个缓冲区, 正在检查 RTC 范围…"_s);
                ranges = checkRanges(dsdt->getScope(crs.constFirst().lineIndex));
            }
        }

        if (ranges.corrected) {
            Log::debug(u"=> 正在生成 _CRS 到 XCRS 的重命名…"_s);
            // The index is for the log; uniqueRename() locates the object itself from the listing
            // line.
            const int line = dsdt->findNextHex(crs.constFirst().lineIndex).firstLine;
            Log::debug(u"=> 在索引 "_s + QString::number(line) + u" 处找到"_s);
            // It is applied after the _STA rename, whose bytes it must not lean on.
            info.patches.append(uniqueRename(info.devName + u" _CRS to XCRS rename"_s, u"_CRS"_s, u"XCRS"_s,
                                              crs.constFirst().lineIndex, dsdtRecord, owner, info.patches));
            info.crs = true;
        }
    } else if (info.alreadyRenamed) {
        // The firmware's RTC is there, its _STA renamed before: a second, fake one would clash.
        Log::warning(u"=> RTC 的 _STA 已被重命名为 XSTA, 不再仿冒 RTC! 请禁用该重命名后重试, 已终止操作!"_s);
        // Stops before any table is written, so the earlier result stays as it is.
        return;
    } else {
        Log::debug(u"=> 需要仿冒 RTC!"_s);
        lpc = getLpcName();
        if (!lpc)
            return;
    }

    const bool hasSta = info.valid && !info.sta.isEmpty();
    // A device with no STAS variable, no _STA and no range to correct needs nothing, so no table
    // is made.
    if (info.valid && !info.hasVar && !hasSta && !ranges.corrected) {
        Log::warning(u"=> 已找到有效的 PNP0B00 (RTC) 设备并通过验证,无需补丁及SSDT!已终止操作！"_s);
        return;
    }

    QString comment = !info.valid        ? u"RTC Fake"_s
                      : ranges.corrected ? u"Fixing RTC Range"_s
                                         : u"Fixing RTC Enable"_s;
    if (info.valid) {
        // With both renames and a device called RTC, the text reads "RTC _STA to XSTA and _CRS to
        // XCRS". When the STAS variable is used, the _STA rename is left out, because the device
        // is then enabled through the variable.
        QString requirement = hasSta && !info.hasVar ? info.devName + u" _STA to XSTA"_s : QString();
        if (info.crs)
            requirement += requirement.isEmpty() ? info.devName + u" _CRS to XCRS"_s : u" and _CRS to XCRS"_s;
        if (!requirement.isEmpty())
            comment += u" - requires "_s + requirement + u" rename"_s;
    }

    QStringList pieces;
    if (info.hasVar) {
        // All loaded tables are searched, since a root _INI in an SSDT would clash just as one in
        // the DSDT would.
        bool rootIni = false;
        for (const AcpiTableRecordPtr &table : dsdt->tables)
            rootIni = rootIni || (table && !dsdt->getPathOfType(u"\\_INI"_s, u"Method"_s, table).isEmpty());
        if (rootIni)
            Log::debug(u"=> 已有 \\_INI 方法，改为在加载本表时设置 STAS"_s);
        pieces.append(stasPiece(rootIni));
    }
    // The variable takes precedence: _STA is overridden only if there is no STAS to set.
    const bool overrideSta = info.valid && !info.hasVar && hasSta;
    const bool adjustCrs = crsIsBuffer && ranges.corrected && !ranges.buffer.isEmpty();
    if (overrideSta || adjustCrs) {
        // One Scope for both: the device is declared External once.
        QStringList externals{external(device, u"DeviceObj"_s)};
        QStringList scope;
        if (overrideSta) {
            // The third value tells whether XSTA is a method or a named value, which decides how
            // it is declared and referred to.
            const RenamedObject renamed{device, u"XSTA"_s, info.staType == u"MethodObj"_s, u"IntObj"_s};
            externals.append(renamed.external());
            scope.append(darwinOverride(u"_STA"_s, renamed, u"0x0F"_s, DarwinGate::fallbackName, u"Zero"_s));
        }
        if (adjustCrs) {
            externals.append(external(device + u".XCRS"_s, u"BuffObj"_s));
            scope.append(adjustedCrs(device, ranges.buffer));
        }
        pieces.append(externals.join(u'\n') + u"\n\n"_s +
                      guardedScope(device, scope.join(u"\n\n"_s), info.device.path));
    }
    // The dereference relies on the branches above: an invalid device has either ended the run or
    // left lpc filled.
    if (!info.valid)
        pieces.append(fakeRtc(*this, cleanPath(*lpc), *lpc));

    GeneratedTable table;
    table.name = tableName;
    table.source = definitionBlock(u"RtcRange"_s, u"0x00000000"_s, pieces.join(u"\n\n"_s));
    table.comment = comment;
    table.patches = info.patches;
    table.timing = SnippetTiming::beforeWrite;
    finishTable(table);
}

void SSDT::_ssdtRTC0RANGEPrebuilt()
{
    if (!checkIasl())
        return;
    GeneratedTable table;
    table.name = tableName;
    table.source = Prebuilt::ssdtRTC0RANGE();
    table.comment = u"Fixing RTC Range"_s;
    table.prebuilt = true;
    finishTable(table);
}
