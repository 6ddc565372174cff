#pragma once

#include "battery/AslDeclarations.h"
#include "battery/BatteryHelperNames.h"
#include "battery/BatteryMethodSemantics.h"
#include "battery/BatteryNameSearch.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// A method body with its wide EC field accesses rewritten, or the reason it could not be.
struct BatteryBodyTransformResult {
    QString body; // on a refusal: as far as it had been rewritten (callers ignore it then)
    bool ok = true;
    QString error; // the refusal reason, "" when ok
    QStringList notes;
};

// Where the names of a body are looked up: a reference is a use of a wide field only when it
// names that field from the method (a battery's own Name B0RC, or a field of the same name in a
// second controller, is another object). Without a method path names are compared as text.
struct BatteryReferenceScope {
    QString methodPath;      // the method's absolute path (\_SB.PCI0.LPCB.BAT0._BST)
    BatteryNameSearch names; // the namespace index, declared objects apart from External-only entries
    // Element counts of packages the body stores into, by the reference as written, upper-cased
    // ("ARG1": what the callers pass there); a package of 13 is laid out as _BIF's, of 20 or more
    // as _BIX's (BatteryDependencyNode::packageSizes).
    QHash<QString, int> packageSizes;
};

// Rewrites every access to an embedded-controller field wider than 8 bits in one method body
// into calls of the byte-wise access methods of the battery table (by default RECB/WECB, RMCB/WMCB
// in the field's device scope, B2IN at the root), or refuses with a reason when a use cannot be
// rewritten safely. Pure text function. Reads both listing forms: legacy ASL as the loader's
// listings are written (Store (^^EC0.B0DC, Index (PBIF, One))) and the C-style form.
class BatteryBodyTransformer {
public:
    BatteryBodyTransformer() = delete;

    // body: the text between the method's outer braces; wideFields: EC field records (units with
    // their region data); methodName: upper case.
    [[nodiscard]] static BatteryBodyTransformResult
    transform(const QString &body, const QList<AslFieldUnit> &wideFields, const QString &methodName,
              const BatteryMethodSemantics &semantics, const BatteryReferenceScope &scope = {},
              const BatteryHelperNames &helpers = {});

    // A use of the field: its name, optionally behind a path, not inside a longer identifier.
    [[nodiscard]] static QString _fieldReference(const QString &name);
    [[nodiscard]] static int _bitLength(const AslFieldUnit &field);
    // "EmbeddedControl" when the record names none.
    [[nodiscard]] static QString _regionSpace(const AslFieldUnit &field);
    [[nodiscard]] static bool _systemMemory(const AslFieldUnit &field);
    [[nodiscard]] static QString _helper(const AslFieldUnit &field, bool write,
                                         const BatteryHelperNames &helpers);
    [[nodiscard]] static QString _scope(const AslFieldUnit &field);
    [[nodiscard]] static QString _hex(qint64 n);
    [[nodiscard]] static qint64 _absoluteByteOffset(const AslFieldUnit &field);
    [[nodiscard]] static QString _addressExpression(const AslFieldUnit &field);
    [[nodiscard]] static QString _integerReadExpression(const AslFieldUnit &field,
                                                        const BatteryHelperNames &helpers);
    [[nodiscard]] static QString _bufferReadExpression(const AslFieldUnit &field,
                                                       const BatteryHelperNames &helpers);
    [[nodiscard]] static QString _stringReadExpression(const AslFieldUnit &field,
                                                       const BatteryHelperNames &helpers);
    [[nodiscard]] static QString _writeExpression(const AslFieldUnit &field, const QString &value,
                                                  const BatteryHelperNames &helpers);
    // Names declared in the body as Name (X, Buffer (...)), as written, in order.
    [[nodiscard]] static QStringList _namedBuffers(const QString &body);
    // The package indices that hold strings in the method's result.
    [[nodiscard]] static QList<int> _stringSlots(const QString &methodName,
                                                 const BatteryMethodSemantics &semantics);

    // Scanning on the code of a text: parentheses, commas and quotes inside strings and comments
    // do not count.
    // The index of the ")" that closes the "(" at start, -1 when none.
    [[nodiscard]] static qsizetype _matchingParen(const QString &text, qsizetype start);
    // The first "," outside brackets, -1 when none.
    [[nodiscard]] static qsizetype _topLevelComma(const QString &text);
    // The text split at its top-level commas, each piece trimmed (an empty text is one argument).
    [[nodiscard]] static QStringList _topLevelArguments(const QString &text);
};
