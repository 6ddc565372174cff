/*
 * Finds the occurrences of a patch in table bytes and overwrites them in place. applyTo runs
 * applyIn over the whole table; applyIn asks nextAt for each occurrence, then skips it or has
 * writeAt replace it. The counts go into the caller's Progress, which is how Skip and Count carry
 * over when several ranges are patched in turn.
 */
#include "acpi/BytePatch.h"

#include <algorithm>

namespace {

bool matchesAt(const QByteArray &data, qsizetype at, const BytePatch &patch)
{
    for (qsizetype i = 0; i < patch.find.size(); ++i) {
        // Bytes past the end of a short mask are compared in full.
        const char mask = i < patch.mask.size() ? patch.mask.at(i) : char(0xFF);
        if ((data.at(at + i) & mask) != (patch.find.at(i) & mask))
            return false;
    }
    return true;
}

// The next occurrence at or after `at` that ends by `end`, or -1. Without a mask the search is the
// library's (configurations hold thousands of patches, tables megabytes).
qsizetype nextAt(const QByteArray &data, qsizetype at, qsizetype end, const BytePatch &patch)
{
    const qsizetype size = patch.find.size();
    if (patch.mask.isEmpty()) {
        // If the first match ends past `end`, later ones do too, so there is no need to search on.
        const qsizetype found = data.indexOf(patch.find, at);
        return found >= 0 && found + size <= end ? found : -1;
    }
    for (; at + size <= end; ++at) {
        if (matchesAt(data, at, patch))
            return at;
    }
    return -1;
}

} // namespace

void BytePatch::applyIn(QByteArray &data, qsizetype from, qsizetype to, Progress &progress,
                        QByteArray *changed) const
{
    // An empty Find would match without moving `at` forward, and the loop below might never end.
    const qsizetype size = find.size();
    if (size == 0 || size != replace.size() || from < 0)
        return;
    qsizetype end = to < 0 ? data.size() : std::min(to, data.size());
    if (limit > 0)
        end = std::min<qsizetype>(end, from + limit);
    for (qsizetype at = from; !done(progress);) {
        at = nextAt(data, at, end, *this);
        if (at < 0)
            return;
        ++progress.found;
        if (progress.skipLeft > 0) {
            --progress.skipLeft;
        } else {
            writeAt(data, at, changed);
            ++progress.replaced;
        }
        // Stepping over the whole occurrence keeps the bytes just written from being matched
        // again.
        at += size;
    }
}

BytePatch::Progress BytePatch::applyTo(QByteArray &data, QByteArray *changed) const
{
    Progress progress = start();
    applyIn(data, 0, -1, progress, changed);
    return progress;
}

void BytePatch::writeAt(QByteArray &data, qsizetype at, QByteArray *changed) const
{
    for (qsizetype i = 0; i < replace.size() && at + i < data.size(); ++i) {
        const char byteMask = i < replaceMask.size() ? replaceMask.at(i) : char(0xFF);
        const char before = data.at(at + i);
        // Bits outside the mask keep their value: 5A with mask 0F and replacement 33 becomes 53.
        data[at + i] = char((before & ~byteMask) | (replace.at(i) & byteMask));
        if (changed && data.at(at + i) != before)
            (*changed)[at + i] = 1;
    }
}
