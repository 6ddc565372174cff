#pragma once

#include "patch/ActionDescriptor.h"
#include "patch/PatchCategory.h"

#include <QList>
#include <QString>
#include <QStringList>

// The fixed list of everything the user can run: seven categories, each action described once
// (wherever an action stands, its descriptor is the same). Built on first use, never changed.
class PatchCatalogue {
public:
    PatchCatalogue() = delete;

    // The title of the category selected at start.
    static QString coreCategoryName();
    // The category whose actions run from the fixed templates.
    static QString prebuiltCategoryName();

    // The seven categories in display order.
    static const QList<PatchCategory> &categories();
    // The first category of that name, or null.
    static const PatchCategory *category(const QString &name);
    // The one descriptor of an action, or null for a name the catalogue does not hold.
    static const ActionDescriptor *descriptor(const QString &name);
    // Every action once, in the order of first appearance in the categories.
    static QStringList actionNames();
};
