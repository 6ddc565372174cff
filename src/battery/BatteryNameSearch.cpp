/*
 * Tells which object a reference stands for, given the path keys that are declared and those known
 * from External lines. The keys sit in two sets that never overlap, filled by a constructor and
 * extended by declare. For a lookup, BatteryNamespaceResolver lists the places in search order and
 * choose picks one by its standing.
 */
#include "battery/BatteryNameSearch.h"

#include "battery/BatteryExternalNormalizer.h"
#include "battery/BatteryNamespaceResolver.h"

BatteryNameSearch::BatteryNameSearch(const QList<BatteryNamespaceObject> &index)
{
    for (const BatteryNamespaceObject &object : index) {
        const QString key = BatteryExternalNormalizer::pathKey(object.path);
        if (key.isEmpty())
            continue;
        // The order of the index does not matter: declare takes back a key filed as External
        // earlier, and an External entry is skipped once its key is declared.
        if (object.confidence >= 2)
            declare(key);
        else if (!_declared.contains(key))
            _externalOnly.insert(key);
    }
}

BatteryNameSearch::BatteryNameSearch(const QSet<QString> &declaredKeys) : _declared(declaredKeys) {}

BatteryNameSearch::BatteryNameSearch(std::initializer_list<QString> declaredKeys) : _declared(declaredKeys) {}

void BatteryNameSearch::declare(const QString &key)
{
    _declared.insert(key);
    _externalOnly.remove(key);
}

bool BatteryNameSearch::isEmpty() const
{
    return _declared.isEmpty() && _externalOnly.isEmpty();
}

BatteryNameSearch::Standing BatteryNameSearch::standing(const QString &key) const
{
    if (_declared.contains(key))
        return Standing::declared;
    return _externalOnly.contains(key) ? Standing::externalOnly : Standing::absent;
}

QString BatteryNameSearch::find(const QString &reference, const QString &scopePath) const
{
    const QStringList places = BatteryNamespaceResolver::lookupCandidates(reference, scopePath);
    const qsizetype chosen = choose(places, [this](const QString &key) { return standing(key); });
    return chosen < 0 ? QString() : places.at(chosen);
}

qsizetype BatteryNameSearch::choose(const QStringList &places,
                                    const std::function<Standing(const QString &key)> &standing)
{
    // The first External hit is only remembered while the scan goes on: externalOnly, absent,
    // declared gives 2, but externalOnly, absent, externalOnly gives 0.
    qsizetype externalOnly = -1;
    for (qsizetype i = 0; i < places.size(); ++i) {
        const Standing found = standing(places.at(i));
        if (found == Standing::declared)
            return i;
        if (found == Standing::externalOnly && externalOnly < 0)
            externalOnly = i;
    }
    return externalOnly;
}
