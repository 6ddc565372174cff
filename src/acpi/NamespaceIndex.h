#pragma once

#include "acpi/AcpiTableRecord.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

// The namespace index of a listing, built from its text by counting braces: the declaring lines
// ("scopes") and the full path of every declared Processor, Device, Method and Name ("paths").
namespace NamespaceIndex {

// The pattern of an object declaration: group 1 the keyword, group 2 the object name.
QString objectLinePatternText();

// What the object pattern captures in a text.
struct ObjectLine {
    QStringView keyword; // group 1
    QStringView name;    // group 2
};
// The match of the object pattern in `text`, found without running the pattern: because of its
// greedy start it is the last keyword followed by " (" and a character other than "," and ")",
// and the name runs from there to the next "," or ")". Absent when the pattern does not match.
std::optional<ObjectLine> matchObjectLine(QStringView text);
// The same when no "(" stands after `lastOpen`.
std::optional<ObjectLine> matchObjectLine(QStringView text, qsizetype lastOpen);
// The size of the declaring keyword ("Processor", "Scope", "Device", "Method", "Name") that ends
// right before `end` in the text, or 0.
qsizetype keywordEndingAt(QStringView text, qsizetype end);

// Every Processor, Device, Method and Name of the listing with its full path, sorted by path
// (equal paths keep line order). One pass over the lines.
QList<NamespaceEntry> getPaths(const QStringList &lines);
// The lines that declare something (any "Processor (", "Scope (", "Device (", "Method (",
// "Name (", comments included), in line order; hex lines are skipped.
QList<ScopeLineEntry> getScopes(const QStringList &lines);

// "PkgObj", "BuffObj", "IntObj" or "UnknownObj" for the text of a Name declaration.
QString detectNameType(const QString &nameLine);
// The same for the Name declared on `lineIndex`, reading the value from the line that holds it
// when the declaration is split over several lines (the declaring line then ends after the comma).
QString detectNameType(const QStringList &lines, int lineIndex);
// The declaration on `lineIndex` with the value line appended when it is split; else the line.
QString nameDeclaration(const QStringList &lines, int lineIndex);

// The identifier object names a device query accepts, trimmed and upper-cased ("_hid" -> "_HID").
QStringList extractIdTypes(const QStringList &idNames);

// Whether the file `name` exists in `folder` (in its parent when `folder` is no folder) and is
// not empty: the test that iasl wrote a listing.
bool exists(const QString &folder, const QString &name);

} // namespace NamespaceIndex
