/*
 * Resolves the places tests read from: build-time macros give the fixed folders, while the corpus
 * and config folders hang off sharedDir, so one override moves them together.
 */
#include "support/TestPaths.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace TestPaths {

QString sourceDir()
{
    return QString::fromUtf8(TABRIMONT_SOURCE_DIR);
}

QString fixturesDir()
{
    return QString::fromUtf8(TABRIMONT_FIXTURES_DIR);
}

QString sharedDir()
{
    const QString fromEnv = qEnvironmentVariable("TABRIMONT_SHARED_DIR");
    // cleanPath drops a trailing slash, so "/data/" later yields "/data/corpus". A variable set to
    // nothing counts as unset.
    return QDir::cleanPath(fromEnv.isEmpty() ? QString::fromUtf8(TABRIMONT_SHARED_DIR) : fromEnv);
}

QString corpusDir()
{
    return sharedDir() + u"/corpus"_s;
}

QString corpus2Dir()
{
    return sharedDir() + u"/corpus2"_s;
}

QStringList corpusDirs()
{
    return {corpusDir(), corpus2Dir()};
}

QString machineDir(const QString &machine)
{
    for (const QString &corpus : corpusDirs()) {
        const QString folder = QDir(corpus).filePath(machine);
        if (QFileInfo(folder).isDir())
            return folder;
    }
    return QDir(corpusDir()).filePath(machine);
}

QString configsDir()
{
    return sharedDir() + u"/configs"_s;
}

QString generatedAssetsDir()
{
    return QString::fromUtf8(TABRIMONT_GENERATED_ASSETS_DIR);
}

QString iasl()
{
    // Empty when iasl is not on the PATH.
    return QStandardPaths::findExecutable(u"iasl"_s);
}

} // namespace TestPaths
