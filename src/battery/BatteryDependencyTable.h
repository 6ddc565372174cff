#pragma once

#include "battery/AslDeclarations.h"
#include "battery/BatteryMethodSemantics.h"
#include "battery/OrderedMap.h"
#include "battery/OrderedTextSet.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// What the battery engine knows of the methods around a battery: which firmware methods touch
// embedded-controller fields wider than 8 bits, which methods lead there from the battery's
// entry points, the mutexes they use and, for merged batteries, which methods notify a battery.

// One method of the loaded tables as the dependency table indexes it.
struct BatteryMethodRecord {
    QString name; // upper case
    QString text; // header and body, line comments cut
    QString type = QStringLiteral("MethodObj");
    int argCount = 0;
    QString flags = QStringLiteral("NotSerialized");
    int syncLevel = 0;
    int line = 0; // the declaring line (in its table, or in the device block it was read from)
    QString scope;
    QString path;      // the object that holds the method (= scope)
    QString tableName; // the table file that declares it, "" when only a device inventory knew it
};

// The methods of the loaded tables by method key, by path key and by name.
struct BatteryMethodIndex {
    OrderedMap<BatteryMethodRecord> byKey;             // method key (SSDT::_methodFullPath) -> record
    QHash<QString, BatteryMethodRecord> byPathKey;     // path key of the method key -> record
    QHash<QString, QList<BatteryMethodRecord>> byName; // NAME -> one record per path key
    // The path keys of the methods the namespace index declares, where the engine has one: a call
    // reaches the first of them on its search path, which this index need not hold (a method at
    // the root), and no method of the same name elsewhere stands in for it.
    std::optional<QSet<QString>> declaredMethods;
};

struct BatteryDependencyNode;
// Nodes are shared: a callee reached from several callers is one node.
using BatteryDependencyNodePtr = std::shared_ptr<const BatteryDependencyNode>;

// One method of a battery's call tree that the table retains.
struct BatteryDependencyNode {
    QString name; // upper case
    QString text;
    QString type = QStringLiteral("MethodObj");
    int argCount = 0;
    QString flags = QStringLiteral("NotSerialized");
    int syncLevel = 0;
    int line = 0;
    QString scope;
    QString path;
    QString tableName;
    bool batteryBif = false;
    bool batteryBix = false;
    bool batteryBst = false;
    // The wide EC fields its text uses (with their region data); IndexField units are none.
    QList<AslFieldUnit> fields;
    QList<AslMutexDecl> mutexs;              // the battery and EC mutexes its text names
    QStringList notifyTargets;               // upper-case names of the batteries it notifies, sorted
    QList<BatteryDependencyNodePtr> methods; // retained callees, in the sorted order of the calls
    // Element counts of the packages the text stores into, where they are known: "ARG1" when every
    // retained caller passes a package of that count there, and the text's references to packages
    // of the batteries and controllers ("B0IP", "^^BAT0.PBIF"), upper-cased as written.
    QHash<QString, int> packageSizes;

    [[nodiscard]] BatteryMethodSemantics semantics() const { return {batteryBif, batteryBix, batteryBst}; }
};

// A method name to patch: the first walked node of that name and every walked node of that name
// with its own path (the first being that node), each of which gets a wrapper.
struct BatteryPatchMethod : BatteryDependencyNode {
    QList<BatteryDependencyNodePtr> origins;
};

// One row of the table per method name, merged over the nodes of that name.
struct BatteryDependencyEntry {
    QString name;
    QString text;
    QString type = QStringLiteral("MethodObj");
    int argCount = 0;
    QString flags = QStringLiteral("NotSerialized");
    int line = 0;
    QString scope;
    QString path;
    bool batteryBif = false;
    bool batteryBix = false;
    bool batteryBst = false;
    QStringList scopes; // the distinct non-empty scopes of the nodes, sorted
    QList<AslFieldUnit> fields;
    QList<AslMutexDecl> mutexs;
    QStringList notifyTargets;
    QStringList methods; // the distinct callee names, sorted
};

// A name a method to patch uses, for its External declaration.
struct BatteryUsedSymbol {
    QString name; // upper case
    QString path; // as written
    QString type; // "method" or "variable"

    bool operator==(const BatteryUsedSymbol &) const = default;
};

struct BatteryDependencyTable {
    QList<BatteryDependencyEntry> entries;         // sorted by name
    OrderedMap<BatteryPatchMethod> methodsToPatch; // NAME -> method, in walk order
    OrderedMap<AslFieldUnit> wideFieldsByName;     // NAME -> the first walked field of that name
    OrderedTextSet usedMutexNames;                 // upper case, in walk order
    // Every walked wide field, one per path (two controllers may each have a B0RC), in walk order:
    // what the body transformer and the access methods must serve.
    QList<AslFieldUnit> wideFields;
    // The call trees of the retained roots, in the sorted order of their method keys.
    QList<BatteryDependencyNodePtr> rootNodes;
    // The IndexField units wider than 8 bits that methods reached from the roots read, one per
    // path, in the order met. No EC registers: read through their index and data fields, they
    // stay as the firmware wrote them and make no method one to patch.
    QList<AslFieldUnit> indexedFields;
};
