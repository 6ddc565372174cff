/*
 * Decides where in a table a patch is searched for, and leaves the replacing itself to BytePatch.
 * apply() walks the AML only when a Base or a TgtBridge needs it, hands over the ranges and turns
 * the counts into an Outcome. It does not call malformed(), so the caller has to ask that first.
 */
#include "efi/PatchRule.h"

namespace {

using PatchRule::Miss;
using PatchRule::Outcome;

Outcome outcomeOf(const BytePatch::Progress &progress)
{
    Outcome outcome{progress.found, progress.replaced, Miss::none};
    if (progress.found == 0)
        outcome.miss = Miss::noMatch;
    else if (progress.replaced == 0)
        outcome.miss = Miss::allSkipped;
    return outcome;
}

} // namespace

namespace PatchRule {

// The first fault met is the one reported, so the order of the tests decides the answer for an
// entry with several.
Malformed malformed(const PatchEntry &patch, PlistType loader)
{
    if (loader == PlistType::clover) {
        if (patch.find.isEmpty())
            return Malformed::noFind;
        return patch.find.size() == patch.replace.size() ? Malformed::none : Malformed::resizes;
    }
    if (patch.replace.isEmpty())
        return Malformed::noReplace;
    if (patch.find.isEmpty() && patch.base.isEmpty())
        return Malformed::noFind;
    if (!patch.find.isEmpty() && patch.find.size() != patch.replace.size())
        return Malformed::sizesDiffer;
    if (!patch.mask.isEmpty() && patch.mask.size() != patch.find.size())
        return Malformed::maskSize;
    if (!patch.replaceMask.isEmpty() && patch.replaceMask.size() != patch.replace.size())
        return Malformed::replaceMaskSize;
    return Malformed::none;
}

BytePatch bytePatchOf(const PatchEntry &patch)
{
    BytePatch bytes;
    bytes.find = patch.find;
    bytes.replace = patch.replace;
    bytes.mask = patch.mask;
    bytes.replaceMask = patch.replaceMask;
    bytes.count = patch.count;
    bytes.skip = patch.skip;
    bytes.limit = patch.limit;
    return bytes;
}

Outcome apply(QByteArray &table, const PatchEntry &patch, PlistType loader, const AmlObjects *objects)
{
    const BytePatch bytes = bytePatchOf(patch);
    const bool needsWalk = loader == PlistType::clover ? !patch.tgtBridge.isEmpty() : !patch.base.isEmpty();
    std::optional<AmlObjects> walked;
    // The walk is kept in a local of the whole function, so the pointer to it stays valid below. A
    // walk the caller gives is used as it is and must describe the table's present bytes.
    if (needsWalk && !objects) {
        walked = AmlObjects::of(table);
        objects = &*walked;
    }
    BytePatch::Progress progress = bytes.start();
    if (loader == PlistType::clover) {
        if (patch.tgtBridge.isEmpty()) {
            bytes.applyIn(table, 0, -1, progress);
            return outcomeOf(progress);
        }
        bool complete = true;
        const QList<AmlObjects::Object> devices = objects->devicesNamed(patch.tgtBridge, &complete);
        // When the walk was incomplete, the Device may lie in the part it could not follow, so
        // "not found" would claim too much.
        if (devices.isEmpty())
            return Outcome{0, 0, complete ? Miss::bridgeNotFound : Miss::baseUnreadable};
        // One progress runs through all the bodies, so the Outcome holds their totals. The offsets
        // come from a walk made before the first replacement and stay right because a well-formed
        // Clover patch keeps the table's size.
        for (const AmlObjects::Object &device : devices)
            bytes.applyIn(table, device.offset, device.end, progress);
        return outcomeOf(progress);
    }
    qsizetype from = 0;
    if (!patch.base.isEmpty()) {
        const AmlObjects::Lookup base = objects->find(patch.base, patch.baseSkip);
        if (base.result != AmlObjects::Lookup::Result::found)
            return Outcome{0, 0,
                           base.result == AmlObjects::Lookup::Result::notFound ? Miss::baseNotFound
                                                                               : Miss::baseUnreadable};
        from = base.offset;
        // There is nothing to search for, so the one write counts as one found and one replaced.
        if (patch.find.isEmpty()) {
            bytes.writeAt(table, from);
            return Outcome{1, 1, Miss::none};
        }
    }
    bytes.applyIn(table, from, -1, progress);
    return outcomeOf(progress);
}

} // namespace PatchRule
