#include "patch/MergePlan.h"

const PlannedTable *MergePlan::table(const QString &named) const
{
    for (const PlannedTable &planned : tables) {
        if (planned.snippetName == named)
            return &planned;
    }
    return nullptr;
}
