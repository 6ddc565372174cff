#pragma once

#include "acpi/AcpiTableRecord.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <vector>

// Builds the namespace index of a listing line by line, in one pass, while the lines are being
// read: the declaring lines ("scopes") and the full path of every declared Processor, Device,
// Method and Name ("paths"), by counting braces. Each line is looked at once; hex lines are only
// recognised (the last one is remembered for the hex tail).
class NamespaceIndexBuilder {
public:
    explicit NamespaceIndexBuilder(bool wantScopes = true, bool wantPaths = true);

    // The next line of the listing; its index is the number of lines given before it. False when
    // it is an AML hex line.
    bool addLine(QStringView line);

    // The declaring lines, in line order.
    [[nodiscard]] QList<ScopeLineEntry> takeScopes();
    // The entries, sorted by path (equal paths keep line order).
    [[nodiscard]] QList<NamespaceEntry> takePaths();
    // The index of the last hex line given, or -1.
    [[nodiscard]] int lastHexLine() const { return _lastHexLine; }

private:
    // One opened name: as the declaration wrote it, and the brace depth after its line.
    struct Frame {
        QString name;
        int depth = 0;
        bool rootMarker = false;
    };

    // What one look at a line found for the path index.
    struct LineShape {
        qsizetype lineComment = -1; // the first "//"
        qsizetype firstColon = -1;
        qsizetype secondColon = -1;
        bool mayMask = false; // holds a '"' or a "/*"
    };

    void _addPaths(QStringView line, const LineShape &shape);
    // Masks the characters of `line` that lie in a string literal or a block comment; false when
    // there are none (the line is all code). A block comment may go on over the next lines.
    bool _scanMask(QStringView line, bool mayMask);

    bool _wantScopes;
    bool _wantPaths;
    int _nextLine = 0;
    int _lastHexLine = -1;
    int _depth = 0;
    QList<ScopeLineEntry> _scopes;
    QList<NamespaceEntry> _paths;
    QList<Frame> _stack;
    // The depths of the open conditional blocks (If, Else, ElseIf, While, Switch, Case, Default;
    // the depth of their content), and whether such a keyword waits for its block's "{": iasl
    // writes the condition over several lines before it.
    QList<int> _conditionalDepths;
    bool _conditionPending = false;
    QStringList _collected;
    QString _maskedText;
    std::vector<bool> _masked;
    bool _inBlockComment = false;
};
