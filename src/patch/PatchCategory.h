#pragma once

#include "patch/ActionDescriptor.h"

#include <QList>
#include <QString>

#include <optional>

// One category of the patch catalogue: its title, its one-line description (the prebuilt
// category has none at all) and its actions in display order.
struct PatchCategory {
    QString name;
    std::optional<QString> remark;
    QList<ActionDescriptor> actions;

    // The first action of that name, or null.
    [[nodiscard]] const ActionDescriptor *action(const QString &actionName) const;
};
