/*
 * Rewrites the text of an ASL method body so that uses of the real batteries fit the merged
 * wrapper. For each battery the text is searched twice, first for Notify targets and then for the
 * remaining uses of the name, and each pass works on the text the pass before it left. Once
 * several batteries notify one device, neighbouring notifications can become equal, so a final
 * walk over the lines drops the repeats.
 */
#include "battery/BatteryMultiTransformer.h"

#include "battery/BatteryListing.h"
#include "battery/BatteryRegex.h"

#include <QRegularExpression>
#include <QStringList>

using namespace Qt::StringLiterals;

QString BatteryMultiTransformer::rewriteBatteryReferences(const QList<BatteryDevice> &batteries,
                                                          const QString &body, const QString &ecPath)
{
    const QString ec = ecPath.startsWith(u'\\') ? ecPath : u'\\' + ecPath;
    QString result = body;
    for (const BatteryDevice &battery : batteries) {
        const QString name = QRegularExpression::escape(battery.name);
        // The battery's own path: a battery need not live under the controller (\_SB.BAT0).
        QString path = battery.path.trimmed();
        if (path.isEmpty())
            path = ec + u'.' + battery.name;
        else if (!path.startsWith(u'\\'))
            path.prepend(u'\\');
        // The match runs from Notify through the comma, so Notify (\_SB.BAT0, 0x80) becomes Notify
        // (BATC, 0x80) with its value untouched.
        const QRegularExpression notify(u"Notify\\s*\\(\\s*(?:[\\\\^]+[A-Za-z0-9_\\.]*)*"_s + name +
                                            u"\\s*,"_s,
                                        QRegularExpression::CaseInsensitiveOption);
        // A dot may follow the name: with the path \_SB.BAT0, BAT0._STA becomes \_SB.BAT0._STA.
        const QRegularExpression reference(u"(?<![A-Za-z0-9_\\.])(?:[\\\\^]+[A-Za-z0-9_\\.]*)*"_s + name +
                                               u"(?![A-Za-z0-9_])"_s,
                                           QRegularExpression::CaseInsensitiveOption);
        // Only code is rewritten: a string or comment that names the battery stays as it was.
        for (const QRegularExpression *pattern : {&notify, &reference}) {
            const QList<QRegularExpressionMatch> found = BatteryRegex::matches(*pattern, result);
            // Taken anew in each pass, because the replacements of the pass before have shifted
            // the characters.
            const QList<BatteryListing::CharacterKind> kinds = BatteryListing::characterKinds(result);
            // Last match first: a replacement may change the length, which leaves only the offsets
            // before it valid in found and kinds.
            for (auto it = found.crbegin(); it != found.crend(); ++it) {
                if (kinds.at(it->capturedStart()) != BatteryListing::CharacterKind::code)
                    continue;
                result.replace(it->capturedStart(), it->capturedLength(),
                               pattern == &notify ? u"Notify (BATC,"_s : path);
            }
        }
    }
    return _deduplicateAdjacentNotifications(result);
}

QString BatteryMultiTransformer::_deduplicateAdjacentNotifications(const QString &body)
{
    static const QRegularExpression notify(uR"(^\s*Notify\s*\(\s*BATC\s*,\s*(.+)\)\s*(?://.*)?$)"_s,
                                           QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression spaces(u"\\s+"_s);
    QStringList kept;
    QString last;
    bool haveLast = false;
    for (const QString &line : body.split(u'\n')) {
        const QRegularExpressionMatch match = BatteryRegex::match(notify, line);
        if (match.hasMatch()) {
            // Spacing and case do not count, so 0x0a and 0x0A are one value.
            const QString value = match.captured(1).remove(spaces).toUpper();
            if (haveLast && value == last)
                continue;
            last = value;
            haveLast = true;
            kept.append(line);
            continue;
        }
        kept.append(line);
        const QString trimmed = line.trimmed();
        // A line of code, even a lone brace, ends the run, so equal notifications in separate
        // branches both stay.
        if (!trimmed.isEmpty() && !trimmed.startsWith(u"//"_s) && !trimmed.startsWith(u"/*"_s) &&
            !trimmed.startsWith(u'*'))
            haveLast = false;
    }
    return kept.join(u'\n');
}
