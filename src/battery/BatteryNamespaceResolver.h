#pragma once

#include "acpi/AcpiTableRecord.h"
#include "battery/BatteryDevices.h"
#include "battery/BatteryNamespaceObject.h"
#include "battery/OrderedTextSet.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

// A method body whose names were written as absolute paths, and the External lines it needs.
struct BatteryNamespaceResolution {
    QString body;
    OrderedTextSet externals; // "External (<path>, <type>)", in the order first referenced
    // References (as written, in order) that name no object of the loaded tables: a table that
    // holds them would not compile, or would mean something else than the firmware did.
    QStringList unresolved;
    // Paths (in order) that only an External line of the loaded tables names, with no declaration
    // on the search path: what the firmware's own code leaves unresolved as well.
    QStringList externalOnly;
};

// The lines start..end of a listing that one declaration's block spans (start the declaring
// line, end the line of its closing brace) and the normalised path the block stands for.
struct BatteryNamespaceRange {
    int end = -1;
    QString path;
    int start = -1;
    // A ThermalZone or PowerResource block: the table's namespace entries name what it declares
    // as if it stood in the scope around it (\_TZ.PPFG for \_TZ.TZ0.PPFG).
    bool zoneOrResource = false;

    bool operator==(const BatteryNamespaceRange &) const = default;
};

// The battery engine's namespace index (the objects the loaded tables declare or name in
// External lines) and the resolution of names in a method body moved into a table of its own:
// every name it uses becomes an absolute path with the External line it needs. No state: the
// index is the list the engine keeps.
class BatteryNamespaceResolver {
public:
    BatteryNamespaceResolver() = delete;

    // Turns the text of a Name declaration into an object type (DSDT::detectNameType).
    using NameTypeDetector = std::function<QString(const QString &declaration)>;

    // The index of the records' declarations and External lines, one object per path key, sorted
    // by path.
    [[nodiscard]] static QList<BatteryNamespaceObject>
    collectObjects(const QList<AcpiTableRecordPtr> &records, const NameTypeDetector &detector);
    // The index with the devices' own objects added: the batteries' first, then the ECs'.
    [[nodiscard]] static QList<BatteryNamespaceObject>
    mergeDeviceObjects(const QList<BatteryDevice> &batteries, const QList<EcDevice> &ecDevices,
                       const QList<BatteryNamespaceObject> &index);
    // The body with each name that resolves (from methodPath, as BatteryNameSearch tells: the
    // first declared object on the search path, an External-only entry where none is declared)
    // written as the object's path, and an External line for each object outside the method and
    // not among excludedKeys (path keys).
    [[nodiscard]] static BatteryNamespaceResolution resolveBody(const QString &body,
                                                                const QSet<QString> &excludedKeys,
                                                                const QString &methodPath,
                                                                const QList<BatteryNamespaceObject> &index);
    // The path keys under which a reference is searched from a scope: the scope and each scope
    // above it for a single name segment, the one place a path of several segments or a "^" or
    // "\" prefix names.
    [[nodiscard]] static QStringList lookupCandidates(const QString &reference, const QString &scopePath);
    // The path key the reference names from the scope among declared objects (the keys of
    // mutexes, say): its first candidate that knownKeys holds, "" when none does. A whole index,
    // with its External-only entries, is searched with BatteryNameSearch.
    [[nodiscard]] static QString resolvedKey(const QString &reference, const QString &scopePath,
                                             const QSet<QString> &knownKeys);
    // The names a body declares for itself (Name, Create...Field), upper-cased; declarations in
    // strings and comments do not count.
    [[nodiscard]] static QSet<QString> localNames(const QString &body);
    // Every name a body declares for itself: those of localNames, and its OperationRegion,
    // DataTableRegion, Mutex and Event names and the units of its field lists, upper-cased.
    [[nodiscard]] static QSet<QString> declaredNames(const QString &body);
    // A word of ASL that reads like a name (If, Zero, Arg0, Lock, MTR...): no object to look up.
    [[nodiscard]] static bool isAslWord(const QString &word);

private:
    friend struct TestInternals;
    friend class SSDT; // the battery table's scanner walks the same ranges

    // Helpers over one listing (lines as the record holds them).
    [[nodiscard]] static QList<BatteryNamespaceRange> _namespaceRanges(const QStringList &lines,
                                                                       const QList<NamespaceEntry> &paths);
    // Per line the line of the brace that closes the first "{" it opens, -1 when it opens none.
    // Braces in AML hex lines, comments and strings do not count.
    [[nodiscard]] static QList<int> _braceEndLines(const QStringList &lines);
    // The path of the innermost range around line j (its declaring line is not inside it), "\"
    // when there is none.
    [[nodiscard]] static QString _enclosingPath(int line, const QList<BatteryNamespaceRange> &ranges);
    // The declaration from the line on to the line where its parentheses balance, joined by "\n",
    // trimmed; AML hex lines are left out, parentheses in comments and strings not counted.
    [[nodiscard]] static QString _completeDeclaration(const QStringList &lines, int line);
    // One flag per character that is inside a string literal or a comment.
    [[nodiscard]] static QList<bool> _ignoredCharacters(const QString &text);

    [[nodiscard]] static QList<BatteryNamespaceRange> _namespaceRanges(const QStringList &codeLines,
                                                                       const QList<NamespaceEntry> &paths,
                                                                       const QList<int> &braceEnds);
    [[nodiscard]] static QList<int> _braceEndLinesOfCode(const QStringList &codeLines);
    [[nodiscard]] static QString _completeDeclaration(const QStringList &lines, const QStringList &codeLines,
                                                      int line);
};
