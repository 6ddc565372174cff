/*
 * Finds a short stretch of table bytes around a given core that occurs once in each of several
 * states of a set of tables, and works out which bytes a list of patches touches. applyPatches
 * delivers its flags one per byte, the form in which uniqueWindow takes the bytes to avoid.
 * uniqueWindow checks its input, lets widen grow the core in three orders and keeps the shortest
 * result. widen holds the matching places of each state and thins them out with every byte it
 * adds.
 */
#include "acpi/RenameWidening.h"

#include <algorithm>

namespace {

// The positions where `table` holds the target's bytes [at, at + length).
QList<qsizetype> startsOf(const QByteArray &table, const QByteArray &core)
{
    QList<qsizetype> found;
    // The search resumes one byte after the last hit, so overlapping hits count: "AA" in "AAA"
    // gives 0 and 1. Callers rule out an empty core, which would match everywhere.
    for (qsizetype i = table.indexOf(core); i >= 0; i = table.indexOf(core, i + 1))
        found.append(i);
    return found;
}

struct Candidate {
    int table;
    qsizetype start; // where the core starts in that table
};

enum class Order { beforeFirst, afterFirst, alternate };

std::optional<std::pair<qsizetype, qsizetype>> widen(const QList<QList<QByteArray>> &states, int target,
                                                     qsizetype at, qsizetype length,
                                                     const QByteArray &blocked, qsizetype floor, Order order)
{
    const QByteArray &bytes = states.first().at(target);
    const QByteArray core = bytes.mid(at, length);
    // At the top of each round these are the places where the whole current window matches, one
    // list per state. A candidate keeps the start of the core, not of the window, so offsets stay
    // valid while the window grows.
    QList<QList<Candidate>> candidates;
    for (const QList<QByteArray> &state : states) {
        QList<Candidate> inState;
        for (int t = 0; t < state.size(); ++t) {
            for (const qsizetype start : startsOf(state.at(t), core))
                inState.append({t, start});
        }
        candidates.append(inState);
    }
    const auto isBlocked = [&](qsizetype position) {
        // The floor must not be negative: left of byte 0 the position is -1, and only this test
        // keeps it from being used as an index. Positions past the end of the flags count as free.
        return position < floor || position >= bytes.size() ||
               (position < blocked.size() && blocked.at(position) != 0);
    };

    qsizetype prefix = 0;
    qsizetype suffix = 0;
    bool beforeOpen = true;
    bool afterOpen = true;
    for (;;) {
        const bool unique = std::all_of(candidates.cbegin(), candidates.cend(),
                                        [](const QList<Candidate> &inState) { return inState.size() == 1; });
        // With the core at 100, length 4, one byte added before and two after, this gives start 99
        // and length 7.
        if (unique)
            return std::pair{at - prefix, length + prefix + suffix};
        // Widening only removes candidates, so a state without any can never get one back.
        if (std::any_of(candidates.cbegin(), candidates.cend(),
                        [](const QList<Candidate> &inState) { return inState.isEmpty(); }))
            return std::nullopt;

        // A side once closed stays closed, so the window remains one unbroken run that does not
        // jump over a blocked byte.
        beforeOpen = beforeOpen && !isBlocked(at - prefix - 1);
        afterOpen = afterOpen && !isBlocked(at + length + suffix);
        if (!beforeOpen && !afterOpen)
            return std::nullopt;
        bool addAfter = false;
        switch (order) {
        case Order::beforeFirst:
            addAfter = !beforeOpen;
            break;
        case Order::afterFirst:
            addAfter = afterOpen;
            break;
        case Order::alternate:
            // On equal counts the byte after goes first, so with both sides open the bytes are
            // added after, before, after, before.
            addAfter = afterOpen && (prefix >= suffix || !beforeOpen);
            break;
        }

        if (addAfter) {
            const qsizetype offset = length + suffix;
            const char byte = bytes.at(at + offset);
            ++suffix;
            for (qsizetype s = 0; s < states.size(); ++s) {
                const QList<QByteArray> &state = states.at(s);
                candidates[s].removeIf([&](const Candidate &c) {
                    const QByteArray &table = state.at(c.table);
                    // A candidate too near its table's end cannot hold the wider window and drops
                    // out like a mismatch.
                    return c.start + offset >= table.size() || table.at(c.start + offset) != byte;
                });
            }
        } else {
            ++prefix;
            const char byte = bytes.at(at - prefix);
            for (qsizetype s = 0; s < states.size(); ++s) {
                const QList<QByteArray> &state = states.at(s);
                candidates[s].removeIf([&](const Candidate &c) {
                    return c.start - prefix < 0 || state.at(c.table).at(c.start - prefix) != byte;
                });
            }
        }
    }
}

} // namespace

namespace RenameWidening {

PatchedTable applyPatches(const QByteArray &raw, const QList<BytePatch> &patches)
{
    PatchedTable result{raw, QByteArray(raw.size(), 0), QByteArray(raw.size(), 0)};
    if (patches.isEmpty())
        return result;
    QByteArray byEnabled(raw.size(), 0);
    for (const BytePatch &patch : patches) {
        if (patch.enabled) {
            patch.applyTo(result.bytes, &byEnabled);
        } else {
            // A disabled patch runs on a copy of the bytes as the enabled patches before it left
            // them, so its flags are recorded but its changes do not reach later patches.
            QByteArray scratch = result.bytes;
            patch.applyTo(scratch, &result.disabled);
        }
    }
    for (qsizetype i = 0; i < raw.size(); ++i) {
        result.changed[i] = char(byEnabled.at(i) | result.disabled.at(i));
        // A byte touched by both kinds counts as changed by an enabled patch: its flag stays in
        // changed and is cleared in disabled.
        if (byEnabled.at(i))
            result.disabled[i] = 0;
    }
    return result;
}

qsizetype occurrences(const QList<QByteArray> &tables, const QByteArray &pattern)
{
    qsizetype count = 0;
    if (pattern.isEmpty())
        return count;
    for (const QByteArray &table : tables)
        count += startsOf(table, pattern).size();
    return count;
}

std::optional<std::pair<qsizetype, qsizetype>> uniqueWindow(const QList<QList<QByteArray>> &states,
                                                            int target, qsizetype at, qsizetype length,
                                                            const QByteArray &blocked, qsizetype floor)
{
    if (states.isEmpty() || length <= 0 || target < 0)
        return std::nullopt;
    for (const QList<QByteArray> &state : states) {
        if (target >= state.size())
            return std::nullopt;
    }
    const QByteArray &bytes = states.first().at(target);
    if (at < floor || at + length > bytes.size())
        return std::nullopt;
    // The core is part of any window, so one blocked byte inside it rules out all of them.
    for (qsizetype i = at; i < at + length; ++i) {
        if (i < blocked.size() && blocked.at(i) != 0)
            return std::nullopt;
    }

    std::optional<std::pair<qsizetype, qsizetype>> best;
    for (const Order order : {Order::beforeFirst, Order::afterFirst, Order::alternate}) {
        const auto window = widen(states, target, at, length, blocked, floor, order);
        // The strict comparison settles ties by the order of the loop: lengths 7, 6 and 6 give the
        // afterFirst window.
        if (window && (!best || window->second < best->second))
            best = window;
    }
    return best;
}

} // namespace RenameWidening
