#include "generators/SSDT.h"

#include "acpi/AcpiError.h"
#include "core/AcpiConfig.h"
#include "core/Log.h"
#include "generators/OptionText.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// The usual names and hardware ids of the interrupt controller, the system timer and the clock.
const QStringList legacyIrqDevices{u"PIC"_s,  u"IPIC"_s, u"TMR"_s,     u"TIMR"_s,    u"RTC"_s,
                                   u"RTC0"_s, u"RTC1"_s, u"PNP0000"_s, u"PNP0100"_s, u"PNP0B00"_s};

QString withoutBlanks(QString text)
{
    text.remove(u' ');
    text.remove(u'\t');
    return text;
}

// What is left of a listing line for the contiguity of descriptors: no braces, parentheses,
// blanks or comment.
bool holdsStatement(const QString &line)
{
    QString text = line;
    const qsizetype comment = text.indexOf(u"//"_s);
    if (comment >= 0)
        text.truncate(comment);
    for (const QChar c : {u'{', u'}', u'(', u')'})
        text.remove(c);
    return !text.trimmed().isEmpty();
}

QString bracketed(const QList<int> &numbers)
{
    QStringList texts;
    for (const int number : numbers)
        texts.append(QString::number(number));
    return u'[' + texts.join(u", "_s) + u']';
}

} // namespace

IrqDeviceList SSDT::listIrqs() const
{
    if (!ensureDSDT())
        return {};
    const AcpiTableRecordPtr record = dsdt->getTableWithSignature();
    if (!record)
        return {};
    const QStringList &lines = record->lines();

    IrqDeviceList devs;
    std::optional<QString> device;
    std::optional<QString> hid;
    bool armed = false;
    bool contiguous = false;

    const auto storeHid = [&] {
        if (!device || !hid)
            return;
        for (auto &entry : devs.devices) {
            if (entry.first == *device)
                entry.second.hid = hid;
        }
    };
    // The first line of the hex run after the interrupt list: where the descriptor's bytes are.
    const auto hexLineAfter = [&](int line) {
        const HexBlock block = dsdt->findNextHex(line, record);
        if (block.isEmpty())
            throw AcpiError(u"第 "_s + QString::number(line) + u" 行的 IRQNoFlags 之后没有 AML 十六进制行"_s);
        return QString::number(block.firstLine);
    };

    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString &line = lines.at(i);
        if (DSDT::isHex(line))
            continue;
        if (armed) {
            const qsizetype open = line.indexOf(u'{');
            if (open < 0)
                throw AcpiError(u"第 "_s + QString::number(i) + u" 行应为 IRQNoFlags 的中断列表: "_s +
                                line.trimmed());
            const qsizetype close = line.indexOf(u'}', open + 1);
            QString list =
                withoutBlanks(close < 0 ? line.mid(open + 1) : line.mid(open + 1, close - open - 1));
            if (list.isEmpty())
                list = u"#"_s;
            const bool known = devs.find(*device) != nullptr;
            IrqDeviceEntry &entry = devs.entry(*device);
            if (!known)
                entry.irq = hexLineAfter(int(i)) + u'|' + list;
            else if (contiguous)
                entry.irq += u':' + list;
            else
                entry.irq += u'-' + hexLineAfter(int(i)) + u'|' + list;
            contiguous = true;
            armed = false;
            continue;
        }
        if (line.contains(u"Device ("_s)) {
            storeHid();
            const qsizetype open = line.indexOf(u'(');
            const qsizetype close = line.indexOf(u')', open + 1);
            device = close < 0 ? line.mid(open + 1) : line.mid(open + 1, close - open - 1);
            hid.reset();
            contiguous = false;
            continue;
        }
        if (device && line.contains(u"_HID, "_s)) {
            const qsizetype quote = line.indexOf(u'"');
            const qsizetype end = quote < 0 ? -1 : line.indexOf(u'"', quote + 1);
            if (quote >= 0)
                hid = end < 0 ? line.mid(quote + 1) : line.mid(quote + 1, end - quote - 1);
            else
                hid.reset();
            continue;
        }
        if (device && line.contains(u"IRQNoFlags"_s)) {
            armed = true;
            continue;
        }
        if (holdsStatement(line))
            contiguous = false;
    }
    storeHid();
    return devs;
}

QList<int> SSDT::getAllIrqs(const IrqSpec &irqSpec)
{
    QSet<int> numbers;
    for (const QString &group : irqSpec.split(u'-')) {
        if (group.isEmpty())
            continue;
        const qsizetype bar = group.indexOf(u'|');
        if (bar < 0)
            throw AcpiError(u"IRQ 描述 \""_s + irqSpec + u"\" 的分组 \""_s + group + u"\" 缺少 \"|\""_s);
        for (const QString &descriptor : group.mid(bar + 1).split(u':')) {
            for (const QString &item : descriptor.split(u',')) {
                if (item == u"#"_s)
                    continue;
                bool ok = false;
                const int number = item.toInt(&ok, 10);
                if (!ok)
                    throw AcpiError(u"IRQ 描述 \""_s + irqSpec + u"\" 中的 \""_s + item +
                                    u"\" 不是十进制数"_s);
                numbers.insert(number);
            }
        }
    }
    QList<int> sorted(numbers.cbegin(), numbers.cend());
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

const QString &SSDT::customIrqListPattern()
{
    // Tokens between blanks (only blanks: the list is split at them): a mode letter, or a device
    // name of up to four letters and digits, a colon and its decimal IRQs separated by commas.
    static const QString pattern =
        uR"(\A[ ]*(?:[OCLocl]|[A-Za-z][A-Za-z0-9]{0,3}:(?:[0-9]+(?:,[0-9]+)*|))(?:[ ]+(?:[OCLocl]|[A-Za-z][A-Za-z0-9]{0,3}:(?:[0-9]+(?:,[0-9]+)*|)))*[ ]*\z)"_s;
    return pattern;
}

IrqChoice SSDT::getIrqChoice(const IrqDeviceList &devs, const QString &choice, const QList<int> &defaults)
{
    if (devs.isEmpty()) {
        Log::warning(u"没有发现任何 IRQ 信息!"_s);
        return {};
    }
    if (choice.isEmpty()) {
        Log::warning(u"当前选项或者自定义IRQs为空!无法生成IRQ补丁!"_s);
        return {};
    }
    const QString upper = choice.toUpper();
    const bool named = upper == u"C"_s || upper == u"O"_s || upper == u"L"_s;
    if (!named)
        Log::debug(u"当前自定义IRQs: "_s + upper);

    qsizetype hidWidth = 0;
    for (const auto &[name, entry] : devs.devices) {
        if (entry.hid)
            hidWidth = std::max(hidWidth, entry.hid->size());
    }

    // Legacy by the exact name, or else by the exact hardware id.
    QStringList legacy;
    for (const auto &[name, entry] : devs.devices) {
        if (legacyIrqDevices.contains(name.toUpper()))
            legacy.append(name);
    }
    if (legacy.isEmpty()) {
        for (const auto &[name, entry] : devs.devices) {
            if (entry.hid && legacyIrqDevices.contains(entry.hid->toUpper()))
                legacy.append(name);
        }
    }

    QStringList listing;
    for (const auto &[name, entry] : devs.devices) {
        QString line = (containsAny(name.toUpper()) ? u"*"_s : u" "_s) + u' ' + name.rightJustified(4);
        if (hidWidth > 0) {
            line += u' ';
            line += entry.hid ? u"- "_s + entry.hid->rightJustified(hidWidth) : QString(hidWidth + 2, u' ');
        }
        line += u": "_s + bracketed(getAllIrqs(entry.irq));
        listing.append(line);
    }

    IrqTargets targets;
    if (upper == u"O"_s) {
        for (const auto &device : devs.devices)
            targets.insert(device.first, defaults);
    } else if (upper == u"C"_s) {
        for (const QString &name : std::as_const(legacy))
            targets.insert(name, defaults);
    } else if (upper == u"L"_s) {
        for (const QString &name : std::as_const(legacy))
            targets.insert(name, {});
    } else {
        // The list the HPET panel's field takes, whoever passes it: what it refuses the split
        // below would read differently (a tab or a "0x" inside a token) or not at all.
        static const thread_local QRegularExpression customList(customIrqListPattern());
        const auto malformed = [&choice] {
            Log::error(u"自定义 IRQ 列表格式错误！！!设备之间用空格分隔，IRQ之间用逗号分隔！！！"_s);
            // A list typed by hand (the window's field takes only the valid form): say which.
            Log::warning(u"=> 无法读取的自定义IRQs: "_s + OptionText::quoted(choice) + u"! 已终止操作!"_s);
            Log::debug(u"=> 示例：RTC:0 IPIC:2 TMR:8,11 \n"_s);
            return IrqChoice{};
        };
        if (!customList.match(choice).hasMatch())
            return malformed();
        for (const QString &piece : choice.split(u' ', Qt::SkipEmptyParts)) {
            const QStringList parts = piece.split(u':');
            const QString name = parts.first().toUpper();
            QList<int> numbers;
            if (parts.size() > 1) {
                for (const QString &item : parts.at(1).split(u',')) {
                    if (item.trimmed().isEmpty())
                        continue;
                    bool ok = false;
                    const int number = item.toInt(&ok, 10);
                    // Digits only by now, but more of them than an int holds.
                    if (!ok)
                        return malformed();
                    numbers.append(number);
                }
            }
            targets.insert(name, numbers);
        }
    }
    return {targets, listing};
}
