#include "support/FileSizeLimit.h"

#include <csignal>
#include <sys/resource.h>

namespace FileSizeLimit {

void apply(QProcess &process, qint64 bytes)
{
    // Runs in the child between fork and exec: only async-signal-safe calls.
    process.setChildProcessModifier([bytes] {
        const rlimit limit{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // An ignored signal stays ignored across exec.
        ::signal(SIGXFSZ, SIG_IGN);
    });
}

} // namespace FileSizeLimit
