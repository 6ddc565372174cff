#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// What a small method returns, read from its listing lines: each Return's operand, where it is a
// constant ("0x001C0004", Zero, One, Ones, a decimal) or a name ("RPA5", "\_SB.PCI0.RPA5").
namespace MethodReturns {

struct Value {
    std::optional<qint64> constant; // set for a constant
    QString name;                   // set for a name, as written
};

// The values of every Return of the method whose lines (its declaring line to its closing brace,
// hex lines left out) are given; none when one of them returns anything else (an expression, a
// call, a package) or the method returns nothing.
[[nodiscard]] std::optional<QList<Value>> of(const QStringList &lines);

} // namespace MethodReturns
