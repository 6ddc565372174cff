#include "battery/BatteryRegex.h"

#include "acpi/AcpiError.h"

using namespace Qt::StringLiterals;

namespace {

[[noreturn]] void fail(const QRegularExpression &pattern)
{
    throw AcpiError(u"正则表达式匹配失败: "_s + pattern.pattern() +
                    (pattern.isValid() ? QString() : u" ("_s + pattern.errorString() + u")"_s));
}

} // namespace

namespace BatteryRegex {

QRegularExpressionMatch match(const QRegularExpression &pattern, QStringView subject, qsizetype offset,
                              QRegularExpression::MatchOptions options)
{
    QRegularExpressionMatch result = pattern.match(subject, offset, QRegularExpression::NormalMatch, options);
    if (!result.isValid())
        fail(pattern);
    return result;
}

QList<QRegularExpressionMatch> matches(const QRegularExpression &pattern, QStringView subject)
{
    // Match by match rather than through globalMatch: its iterator ends quietly on a run-time
    // error, which would read as "no further match". The subject is checked for valid UTF-16 on
    // the first match only; checking it again on every match makes a listing quadratic.
    QList<QRegularExpressionMatch> result;
    qsizetype offset = 0;
    QRegularExpression::MatchOptions options = QRegularExpression::NoMatchOption;
    while (offset <= subject.size()) {
        QRegularExpressionMatch next = match(pattern, subject, offset, options);
        options = QRegularExpression::DontCheckSubjectStringMatchOption;
        if (!next.hasMatch())
            break;
        const qsizetype start = next.capturedStart(0);
        const qsizetype end = next.capturedEnd(0);
        result.append(std::move(next));
        offset = end > start ? end : end + 1;
    }
    return result;
}

} // namespace BatteryRegex
