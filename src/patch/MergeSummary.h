#pragma once

#include "patch/MergePlan.h"

#include <QList>
#include <QString>
#include <QStringList>

// The words of a merge plan: one line per decision the user should know of, the same lines for
// the window's confirmation, the tool's dry run and the log's closing summary.
namespace MergeSummary {

struct Line {
    enum class Level { debug, warning, error };
    Level level = Level::debug; // warning: a step the user should look at, or take
    QString text;

    bool operator==(const Line &) const = default;
};

// Why the table goes in disabled (or, kept on, what it meets): one line per reason.
[[nodiscard]] QStringList reasons(const MergePlan &plan, const PlannedTable &table);
// The plan's lines: before anything is written (planned), or once the merge has written it.
[[nodiscard]] QList<Line> lines(const MergePlan &plan, bool planned);
// What the user still does by hand after a merge into the results folder (none in place).
[[nodiscard]] QList<Line> manualSteps(const MergePlan &plan);
// The lines as text, one per line.
[[nodiscard]] QString text(const QList<Line> &lines);
// Into the log, each at its level.
void log(const QList<Line> &lines);

// "SSDT-EC", "\_SB.PCI0.EC0 等 7 个对象": the outermost objects, the first few, how many.
[[nodiscard]] QString objectsText(const QStringList &objects);

} // namespace MergeSummary
