/*
 * Builds each new state by copying an old one and laying a sparse set of changes over it; the
 * constructor and copyWith both go through apply.
 */
#include "patch/PatchState.h"

PatchState::PatchState(const QString &selectedCategory, const QString &selectedHpet,
                       const PatchStateChanges &fields)
    : _selectedCategory(selectedCategory), _selectedHpet(selectedHpet)
{
    // Runs after the initializer list, so a category or HPET choice also present in `fields` wins
    // over the two arguments.
    apply(fields);
}

PatchState PatchState::copyWith(const PatchStateChanges &changes) const
{
    PatchState next = *this;
    next.apply(changes);
    return next;
}

void PatchState::apply(const PatchStateChanges &changes)
{
    if (changes.selectedCategory)
        _selectedCategory = *changes.selectedCategory;
    if (changes.selectedAction)
        _selectedAction = *changes.selectedAction;
    // The path members are optionals themselves, so the whole optional is assigned; the test above
    // it keeps an absent one from erasing a path.
    if (changes.dumpPath)
        _dumpPath = changes.dumpPath;
    if (changes.dsdtPath)
        _dsdtPath = changes.dsdtPath;
    if (changes.tablePath)
        _tablePath = changes.tablePath;
    if (changes.configPath)
        _configPath = changes.configPath;
    if (changes.outputDir)
        _outputDir = *changes.outputDir;
    if (changes.selectedHpet)
        _selectedHpet = *changes.selectedHpet;
    if (changes.legacyIrqs)
        _legacyIrqs = *changes.legacyIrqs;
    if (changes.patchContext)
        _patchContext = *changes.patchContext;
}
