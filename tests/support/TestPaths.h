#pragma once

#include <QString>
#include <QStringList>

// Locations the tests read from: the source tree, the shared corpus and sample configs.
namespace TestPaths {
QString sourceDir();
QString fixturesDir();
// The shared folder (corpus, configs); TABRIMONT_SHARED_DIR in the environment overrides it.
QString sharedDir();
QString corpusDir();
// The second set of real machines, beside corpusDir().
QString corpus2Dir();
// Both sets, in that order.
QStringList corpusDirs();
// The folder of a corpus machine, in whichever set holds it (corpusDir() when none does).
QString machineDir(const QString &machine);
QString configsDir();
// The generated packaged assets of the build (assets/acpitool/...).
QString generatedAssetsDir();
// The iasl the tests use as the reference compiler.
QString iasl();
} // namespace TestPaths
