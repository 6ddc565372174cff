#pragma once

#include "battery/BatteryNamespaceObject.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <initializer_list>

// Which object a name used in a method means, found as the interpreter finds it: a single name
// segment is looked for in the method's scope and then in each scope above it up to the root, a
// path of several segments or one behind "\" or "^" names one place only
// (BatteryNamespaceResolver::lookupCandidates gives the places in that order). The first place
// that holds a declared object wins. An entry that only an External line of a disassembly gives is
// no object: iasl writes one where the AML itself carries an External, or where it did not find
// the name, in the scope of the use (\_SB.PCI0.LPCB.EC0.NBST for an NBST that \_SB declares). The
// interpreter never sees it, so it counts only where no place on the way declares anything.
class BatteryNameSearch {
public:
    enum class Standing { absent, externalOnly, declared };

    BatteryNameSearch() = default;
    // The objects of a namespace index: confidence 2 declared, 1 known from an External line only.
    explicit BatteryNameSearch(const QList<BatteryNamespaceObject> &index);
    // Path keys of declared objects.
    explicit BatteryNameSearch(const QSet<QString> &declaredKeys);
    BatteryNameSearch(std::initializer_list<QString> declaredKeys);

    // An object the tables declare (a field of a controller's inventory, say).
    void declare(const QString &key);
    [[nodiscard]] bool isEmpty() const;
    [[nodiscard]] Standing standing(const QString &key) const;

    // The path key the reference names from scopePath; "" when no place on its way holds anything.
    [[nodiscard]] QString find(const QString &reference, const QString &scopePath) const;

    // Of the places in search order, the index of the one the interpreter takes: the first whose
    // standing is declared, else the first known from an External line only; -1 when every one is
    // absent. A standing of absent also leaves out a place the use cannot mean (a data object for
    // a call).
    [[nodiscard]] static qsizetype choose(const QStringList &places,
                                          const std::function<Standing(const QString &key)> &standing);

private:
    QSet<QString> _declared;
    QSet<QString> _externalOnly;
};
