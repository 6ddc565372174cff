#pragma once

#include <QString>

#include <optional>

// The values the generators' callers pass (the window's panels, a batch, the developer tool):
// the checks they go through before any of them reaches ASL text, and how a refused value is
// named in the message that stops the action.
namespace OptionText {

// The value as a stop message names it: between double quotes, with '"', '\' and control
// characters escaped (\n, \r, \t, else \xNN), and cut after 64 characters, the whole length said:
// a value that broke or flooded the log line would not tell the user what was refused.
QString quoted(const QString &value);

// An ASL integer constant from 0 to 0xFFFFFFFF in the forms the panels write, "0x" (or "0X") and
// one to eight hexadecimal digits, or decimal digits without a leading zero (ASL reads 010 as
// octal); its value, or none for any other text (blanks, signs, expressions included).
std::optional<quint32> dwordConstant(const QString &text);

} // namespace OptionText
