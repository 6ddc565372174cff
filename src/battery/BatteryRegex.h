#pragma once

#include <QList>
#include <QRegularExpression>
#include <QRegularExpressionMatch>
#include <QString>
#include <QStringView>

// Matching for the battery engine. A match that fails with a run-time error (an invalid pattern,
// PCRE2 running out of its limits on a huge listing) throws AcpiError naming the pattern: read as
// "no match" it would silently drop a device, a field or a method from the patch.
namespace BatteryRegex {

// The pattern compiled once per call site is the caller's; these only check the outcome.
QRegularExpressionMatch match(const QRegularExpression &pattern, QStringView subject, qsizetype offset = 0,
                              QRegularExpression::MatchOptions options = QRegularExpression::NoMatchOption);
// Every match, left to right, without overlaps.
QList<QRegularExpressionMatch> matches(const QRegularExpression &pattern, QStringView subject);
// A match looks into the text it was made on, which must outlive it: a temporary text would be
// gone before the match is read.
QRegularExpressionMatch
match(const QRegularExpression &pattern, QString &&subject, qsizetype offset = 0,
      QRegularExpression::MatchOptions options = QRegularExpression::NoMatchOption) = delete;
QList<QRegularExpressionMatch> matches(const QRegularExpression &pattern, QString &&subject) = delete;
[[nodiscard]] inline bool contains(const QRegularExpression &pattern, QStringView subject)
{
    return match(pattern, subject).hasMatch();
}

} // namespace BatteryRegex
