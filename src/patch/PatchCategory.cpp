/*
 * Looks an action up by exact, case-sensitive name; the pointer returned leads into the category's
 * own list.
 */
#include "patch/PatchCategory.h"

const ActionDescriptor *PatchCategory::action(const QString &actionName) const
{
    for (const ActionDescriptor &descriptor : actions) {
        if (descriptor.name() == actionName)
            return &descriptor;
    }
    return nullptr;
}
