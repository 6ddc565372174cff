/*
 * Escapes and shortens a refused value for a message, and reads an integer constant by matching
 * its whole text against two patterns before converting it.
 */
#include "generators/OptionText.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype shownLength = 64;

} // namespace

namespace OptionText {

QString quoted(const QString &value)
{
    QString text = u"\""_s;
    // The cut counts characters before escaping, so the quoted text can be longer than the limit:
    // 64 line feeds give 128 characters between the quotes.
    for (const QChar c : value.left(shownLength)) {
        const char16_t code = c.unicode();
        if (c == u'"' || c == u'\\') {
            text += u'\\';
            text += c;
        } else if (code == u'\n') {
            text += u"\\n"_s;
        } else if (code == u'\r') {
            text += u"\\r"_s;
        } else if (code == u'\t') {
            text += u"\\t"_s;
        } else if (code < 0x20 || code == 0x7F) {
            text += u"\\x"_s + QString::number(code, 16).toUpper().rightJustified(2, u'0');
        } else {
            text += c;
        }
    }
    text += u'"';
    if (value.size() > shownLength)
        text += u"…（共 "_s + QString::number(value.size()) + u" 个字符）"_s;
    return text;
}

std::optional<quint32> dwordConstant(const QString &text)
{
    // One compiled expression per thread, as the path checks of Util have.
    static const thread_local QRegularExpression hex(
        QRegularExpression::anchoredPattern(u"0[xX]([0-9A-Fa-f]{1,8})"_s));
    static const thread_local QRegularExpression decimal(
        QRegularExpression::anchoredPattern(u"0|[1-9][0-9]{0,9}"_s));
    // Stays false when neither pattern matches, so such text ends in the same refusal as a value
    // out of range.
    bool ok = false;
    quint64 value = 0;
    if (const QRegularExpressionMatch match = hex.match(text); match.hasMatch())
        value = match.captured(1).toULongLong(&ok, 16);
    else if (decimal.match(text).hasMatch())
        value = text.toULongLong(&ok, 10);
    // Ten decimal digits can exceed 32 bits but fit the quint64: 4294967295 passes, 4294967296 is
    // refused here.
    if (!ok || value > 0xFFFFFFFFu)
        return std::nullopt;
    return static_cast<quint32>(value);
}

} // namespace OptionText
