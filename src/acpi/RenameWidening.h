#pragma once

#include "acpi/BytePatch.h"

#include <QByteArray>
#include <QList>

#include <optional>
#include <utility>

// Renames that share one results folder must not break each other: a rename's Find is widened
// with neighbouring bytes only where no other patch of the folder changes a byte, so that it
// matches whether those patches were applied before it or not.
namespace RenameWidening {

// A table after patches: its bytes with the enabled patches applied in order, and one flag per
// byte (1) where one of the patches changes it or, when enabled, would change it; `disabled`
// flags those that only a disabled patch would change.
struct PatchedTable {
    QByteArray bytes;
    QByteArray changed;
    QByteArray disabled;
};

PatchedTable applyPatches(const QByteArray &raw, const QList<BytePatch> &patches);

// How often `pattern` occurs in the tables together (overlapping occurrences count).
qsizetype occurrences(const QList<QByteArray> &tables, const QByteArray &pattern);

// The shortest window (start, length) of table `target` of the first state that holds the bytes
// [at, at + length) and occurs exactly once in every state (a state is a list of tables, the
// target at the same index in each), touching neither a byte flagged in `blocked` (one flag per
// byte of the target) nor the first `floor` bytes. Widened before the bytes first, after them
// first, and alternately (after first); a side that is blocked or ends leaves the other. On equal
// length the earlier form wins. None when no window is unique.
std::optional<std::pair<qsizetype, qsizetype>> uniqueWindow(const QList<QList<QByteArray>> &states,
                                                            int target, qsizetype at, qsizetype length,
                                                            const QByteArray &blocked, qsizetype floor);

} // namespace RenameWidening
