/*
 * Turns a Fault into environment variables for a child process and reads back the text files the
 * child's run leaves. apply() sets what environment() builds, so it has to be called before the
 * process starts. counts() and programCounts() read the same count file, summed or split by
 * program, and calls() reads the log. These readers return an empty result when their file cannot
 * be opened, so a missing file looks like no calls.
 */
#include "support/FaultInjection.h"

#include <QFile>

using namespace Qt::StringLiterals;

namespace FaultInjection {

QProcessEnvironment environment(const Fault &fault, const QString &countFile, const QProcessEnvironment &base)
{
    QProcessEnvironment env = base;
    env.insert(u"LD_PRELOAD"_s, QString::fromUtf8(TABRIMONT_FAULT_SHIM));
    // A sanitized child would refuse a library loaded before its runtime.
    const QString asan = env.value(u"ASAN_OPTIONS"_s);
    // Options already set stay in front, joined by a colon: detect_leaks=0 becomes
    // detect_leaks=0:verify_asan_link_order=0.
    env.insert(u"ASAN_OPTIONS"_s, (asan.isEmpty() ? QString() : asan + u':') + u"verify_asan_link_order=0"_s);
    env.insert(u"TABRIMONT_FAULT_DIR"_s, fault.folder);
    env.insert(u"TABRIMONT_FAULT_OP"_s, fault.operation);
    env.insert(u"TABRIMONT_FAULT_AT"_s, QString::number(fault.at));
    // From here on a variable is set only when its field asks for something; otherwise a value
    // that base holds for it is passed on unchanged.
    if (fault.error != 0)
        env.insert(u"TABRIMONT_FAULT_ERRNO"_s, QString::number(fault.error));
    if (fault.sticky)
        env.insert(u"TABRIMONT_FAULT_STICKY"_s, u"1"_s);
    if (fault.slowMicroseconds > 0)
        env.insert(u"TABRIMONT_FAULT_SLOW_US"_s, QString::number(fault.slowMicroseconds));
    if (!countFile.isEmpty())
        env.insert(u"TABRIMONT_FAULT_COUNT"_s, countFile);
    if (fault.noChmod != 0)
        env.insert(u"TABRIMONT_FAULT_NOCHMOD"_s, QString::number(fault.noChmod));
    if (fault.noLink != 0)
        env.insert(u"TABRIMONT_FAULT_NOLINK"_s, QString::number(fault.noLink));
    if (fault.noLock != 0)
        env.insert(u"TABRIMONT_FAULT_NOLOCK"_s, QString::number(fault.noLock));
    if (!fault.log.isEmpty())
        env.insert(u"TABRIMONT_FAULT_LOG"_s, fault.log);
    if (!fault.suffix.isEmpty())
        env.insert(u"TABRIMONT_FAULT_SUFFIX"_s, fault.suffix);
    if (fault.lose)
        env.insert(u"TABRIMONT_FAULT_LOSE"_s, u"1"_s);
    if (fault.children)
        env.insert(u"TABRIMONT_FAULT_CHILDREN"_s, u"1"_s);
    return env;
}

// Replaces the whole environment of the process, so variables set on it earlier are lost.
void apply(QProcess &process, const Fault &fault, const QString &countFile)
{
    process.setProcessEnvironment(environment(fault, countFile));
}

QMap<QString, int> counts(const QString &countFile)
{
    QMap<QString, int> result;
    QFile file(countFile);
    if (!file.open(QIODevice::ReadOnly))
        return result;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QList<QByteArray> parts = line.trimmed().split(' ');
        // Adding sums repeated names: the lines "write 3" and "write 2" give 5. A blank line has
        // no two parts and is skipped.
        if (parts.size() == 2)
            result[QString::fromLatin1(parts.at(0))] += parts.at(1).toInt();
    }
    return result;
}

QList<QMap<QString, int>> programCounts(const QString &countFile)
{
    QList<QMap<QString, int>> result;
    QFile file(countFile);
    if (!file.open(QIODevice::ReadOnly))
        return result;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QList<QByteArray> parts = line.trimmed().split(' ');
        // Opens a new map that takes the counts after it; counts before the first such line are
        // dropped.
        if (parts.value(0) == "program")
            result.append(QMap<QString, int>());
        else if (parts.size() == 2 && !result.isEmpty())
            result.last().insert(QString::fromLatin1(parts.at(0)), parts.at(1).toInt());
    }
    return result;
}

const QStringList &operations()
{
    static const QStringList names{u"write"_s, u"fsync"_s,  u"rename"_s, u"mkdir"_s,
                                   u"link"_s,  u"unlink"_s, u"chmod"_s};
    return names;
}

QList<Call> calls(const QString &logFile)
{
    QList<Call> result;
    QFile file(logFile);
    if (!file.open(QIODevice::ReadOnly))
        return result;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        const QList<QByteArray> parts = line.split(' ');
        Call call;
        call.operation = QString::fromUtf8(parts.value(0));
        call.path = QString::fromUtf8(parts.value(1));
        // value() gives an empty string for an absent part, so a line with one path leaves this
        // empty.
        call.to = QString::fromUtf8(parts.value(2));
        result.append(call);
    }
    return result;
}

} // namespace FaultInjection
