#pragma once

#include "battery/OrderedMap.h"
#include "battery/OrderedTextSet.h"

#include <QString>
#include <QStringList>

// The battery engine's path and type vocabulary. Listings write one ACPI path in many forms
// (\_SB_.PCI0, _SB.PCI0, lower case); the path key makes them compare equal, and the object-type
// keywords are those External declarations accept.
class BatteryExternalNormalizer {
public:
    BatteryExternalNormalizer() = delete;

    // "\" + the segments upper-cased, each without its trailing "_" run, empty segments dropped:
    // "_SB_.PCI0..EC__" gives \_SB.PCI0.EC; a blank text gives "".
    [[nodiscard]] static QString normalizePath(const QString &text);
    // The comparison key of a path: its segments without backslashes and trailing "_", upper-cased,
    // joined by ".": \_SB.PCI0.LPCB.EC0 gives _SB.PCI0.LPCB.EC0, a root object \XYZ gives XYZ.
    [[nodiscard]] static QString pathKey(const QString &text);
    // The canonical spelling of an External object type ("methodobj " gives MethodObj); anything
    // that is no such keyword gives UnknownObj.
    [[nodiscard]] static QString canonicalObjectType(const QString &text);
    // The object type a declaration keyword creates (Method gives MethodObj, DataTableRegion
    // OpRegionObj); an object type keyword stands for itself; anything else is UnknownObj.
    [[nodiscard]] static QString objectTypeForDeclaration(const QString &text);

    // External lines merged: one per path key (an alias path in place of a bare name), with the
    // type `types` gives that path, else the strongest type the lines give it; in the order the
    // keys first appear among the lines sorted by their lower-cased text.
    [[nodiscard]] static OrderedTextSet canonicalize(const QStringList &lines,
                                                     const OrderedMap<QString> &aliases,
                                                     const OrderedMap<QString> &types);
private:
    // How strongly an External type describes an object (MethodObj 100 ... UnknownObj 0).
    [[nodiscard]] static int _typePriority(const QString &keyword);

};
