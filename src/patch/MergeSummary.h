#pragma once

#include "patch/MergePlan.h"

#include <QList>
#include <QString>
#include <QStringList>

// The words of a merge plan: one line per decision the user should know of, the same lines for
// the window's confirmation, the tool's dry run and the log's closing summary. Before anything is
// written (planned) they say what will happen, afterwards what happened. Nothing here advises
// switching off a table, rename or drop of the user's: what goes off is the new table.
namespace MergeSummary {

struct Line {
    enum class Level { debug, warning, error };
    // What the line tells, for readers that look for one (the dialog, the tests).
    enum class Kind {
        heading,      // the plan's or the summary's first line
        nothingToDo,  // the merge changes nothing, and why (the only line then, but madeFor)
        tablesOn,     // the new tables that load
        tableOff,     // one new table goes in off: why, and what to do
        tableKeptOn,  // a new table the configuration has on already stays on: what it meets
        entryOff,     // the configuration has the table's entry off: it stays off
        heldName,     // the snippet's name is held by something not the program's: a name of its own
        replacesOurs, // an older table of the program's of that name is replaced (its file kept)
        sameBytes,    // new tables the table folder holds already, byte for byte
        superseded,   // an older table of the program's goes: the new ones declare all it did
        keptTables,   // the tables of the EFI that stay as they are
        entryCount,   // how many renames (or drops) are added and how many are there already
        rename,       // one rename of the snippet
        drop,         // one drop of the snippet
        quirk,        // a quirk set to true
        manualStep,   // what the user still does by hand
        errors,       // the merge found a value it could not judge (NormalizeHeaders)
        notMerged,    // the merge did not finish after its confirmation (the window's line)
        madeFor,      // the results were not made for this EFI as it is now (first, when there)
    };
    Level level = Level::debug; // warning: a step the user should look at, or take
    Kind kind = Kind::heading;
    QString subject; // the table or entry the line is about ("" for lines about several)
    QString text;

    bool operator==(const Line &) const = default;
};

// The plan's lines: before anything is written (planned), or once the merge has written it. A
// plan that changes nothing is one line saying so, and why. A madeFor line comes first.
[[nodiscard]] QList<Line> lines(const MergePlan &plan, bool planned);
// What the user still does by hand after a merge into the results folder (none in place).
[[nodiscard]] QList<Line> manualSteps(const MergePlan &plan);
// The lines as text, one per line.
[[nodiscard]] QString text(const QList<Line> &lines);
// Into the log, each at its level.
void log(const QList<Line> &lines);

// What the results were made for, when that is not the EFI they go into as it is now (the plan's
// madeFor): "这些表是按 EFI … 的启动方式生成的, 而 …: 建议重新生成". Empty when they are.
[[nodiscard]] QString madeForText(const MergePlan &plan);

// "SSDT-EC", "\_SB.PCI0.EC0 等 7 个对象": the outermost objects, the first few, how many.
[[nodiscard]] QString objectsText(const QStringList &objects);

} // namespace MergeSummary
