#pragma once

#include "core/FolderLock.h"

#include <QString>

#include <chrono>
#include <optional>

// Where one run writes: a folder of the output directory, and how long taking that folder waits
// for another process's writes into it. The runner of an action, a batch (for each of its actions)
// and a load (for its pre-patch output) each hand their own to the output scope they write
// through (SSDT::OutputScope); it lasts as long as that scope, so nothing a run decided is in
// force after it.
struct OutputTarget {
    QString folder = QStringLiteral("Results");
    // The output directory the folder lies in; absent: the one of the options in force.
    std::optional<QString> outputDirectory{};
    std::chrono::milliseconds lockWait = FolderLock::defaultWait;
};
