#pragma once

#include <QList>
#include <QString>

#include <optional>

// What the battery engine's scanner reads from a device block of a listing: one record per
// Name, OperationRegion, Field list (and its units), Method and Mutex. Texts are as the listing
// writes them unless said otherwise. `scope` is always the path of the device (or, for merged
// Scope blocks, of the embedded controller) whose block was walked, not the line's own scope.

struct AslNameDecl {
    QString text; // from "Name (" to the line where its parentheses balance, joined by "\n"
    QString type; // DSDT::detectNameType of the text: PkgObj, BuffObj, IntObj or UnknownObj
    QString name; // first argument, upper-cased
    QString scope;

    bool operator==(const AslNameDecl &) const = default;
};

struct AslRegionDecl {
    QString text; // the declaration to its balanced ")" (parentheses in strings not counted)
    QString type = QStringLiteral("OperationRegion");
    QString name;
    QString space;     // as written: EmbeddedControl, SystemMemory, ...
    qint64 offset = 0; // the start when it is an integer literal, else 0
    // The start as written when it is no literal, kept for EmbeddedControl and SystemMemory only.
    std::optional<QString> offsetExpression;
    qint64 length = 0; // an integer literal, else 0
    QString scope;

    bool operator==(const AslRegionDecl &) const = default;
};

struct AslFieldUnit {
    QString name; // "" for an unnamed unit
    int bitLength = 8;
    int byteLength = 1;   // bytes the unit touches: (bitLength + bitOffset % 8 + 7) / 8
    qint64 offset = 0;    // bitOffset / 8: the byte from the region's start
    qint64 bitOffset = 0; // the cursor before the unit
    QString scope;
    // The method whose own field list declares the unit, "" for a field list of a device or scope:
    // the unit is then an object of that method (\_SB.EC0.GBIF.BSRC), and scope is the device whose
    // byte helpers serve it.
    QString method;

    // Where the unit lives, filled in by the consumer that ties it to its region (not the scanner).
    // blockKind is its block's kind ("Field", "IndexField", "BankField"): only a Field unit is a
    // plain offset into its region.
    QString blockKind;
    QString regionName;
    QString regionSpace;
    qint64 originOffset = 0;
    std::optional<QString> originExpression;

    // The unit's own path: in its method, else in its scope.
    [[nodiscard]] QString path() const { return (method.isEmpty() ? scope : method) + u'.' + name; }

    bool operator==(const AslFieldUnit &) const = default;
};

struct AslFieldBlock {
    QString text; // from the Field line to the line closing its brace, joined by "\n"
    QString type = QStringLiteral("FieldUnitObj");
    // "Field", "IndexField" or "BankField" as the header names it ("" when it does not match).
    // IndexField and BankField units are no plain offsets into the region named first.
    QString kind;
    bool indexed = false; // an IndexField: regionName is then the index register
    QString regionName;   // the first argument
    QString accessType;   // third-from-last argument
    QString lockRule;     // second-from-last
    QString updateRule;   // last
    QList<AslFieldUnit> fields;
    QString scope;

    bool operator==(const AslFieldBlock &) const = default;
};

struct AslMethodDecl {
    QString text; // from the Method line to the line closing its brace, joined by "\n"
    QString type = QStringLiteral("MethodObj");
    QString name; // as written; "" when the header is no plain Method (NAME, n, flags[, level])
    int argCount = 0;
    QString flags = QStringLiteral("NotSerialized"); // Serialized or NotSerialized as written
    int syncLevel = 0; // the fourth header argument, 0 when the header declares none
    int line = 0;      // index of the Method line in the walked block (not in the table)
    QString scope;

    bool operator==(const AslMethodDecl &) const = default;
};

struct AslMutexDecl {
    QString text; // the line, trimmed
    QString type = QStringLiteral("MutexObj");
    QString name; // "" when the line is no Mutex (NAME, level)
    int level = 0;
    QString scope;

    bool operator==(const AslMutexDecl &) const = default;
};
