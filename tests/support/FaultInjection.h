#pragma once

#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

// Real failures of the file system in a child process: the fault shim (faultshim/FaultShim.c,
// preloaded) makes the N-th call of one kind of file operation under a folder fail, as a full or
// failing disk does, or lose its bytes while the call reports success. A test runs the child once counting
// (at 0) to learn how many such calls there are, then once for every N, and checks after each what the child
// left on disk.
namespace FaultInjection {

struct Fault {
    QString folder;           // only operations on paths inside it count (absolute)
    QString operation;        // "write", "fsync", "rename", "mkdir", "link", "unlink"
    int at = 0;               // the call that fails, from 1; 0 counts only
    int error = 0;            // the errno to fail with; 0: ENOSPC for write and mkdir, EIO otherwise
    bool sticky = false;      // every call from the N-th on fails
    int slowMicroseconds = 0; // each counted call waits this long first
    int noChmod = 0;          // every chmod fails with this errno (a file system without modes)
    int noLink = 0;           // every hard link fails with this errno (a file system without them)
    int noLock = 0;           // every flock fails with this errno (a file system without locks)
    QString log{};            // a file that receives one line per counted call ("fsync <path>")
    QString suffix{};         // only paths whose name ends with it count (".aml")
    bool lose = false;        // the failing write reports success and its bytes are lost
    // The fault is for the programs the child starts (iasl), each counting its own calls; the
    // child itself only hands the shim on. Their counts add up in the count file.
    bool children = false;
};

// The environment of a child that runs under the fault; countFile (when given) receives the
// counts of every kind when the child ends.
QProcessEnvironment environment(const Fault &fault, const QString &countFile = {},
                                const QProcessEnvironment &base = QProcessEnvironment::systemEnvironment());
void apply(QProcess &process, const Fault &fault, const QString &countFile = {});
// The counts a child wrote into countFile: operation -> calls under the folder (summed over the
// programs it started, with Fault::children).
QMap<QString, int> counts(const QString &countFile);
// With Fault::children: the counts of each program the child started, in the order they ended.
QList<QMap<QString, int>> programCounts(const QString &countFile);
// The operations the shim can fail.
const QStringList &operations();
// The calls a child made, as the log file of Fault::log holds them: operation and paths.
struct Call {
    QString operation;
    QString path;
    QString to; // rename and link: the second path
};
QList<Call> calls(const QString &logFile);

} // namespace FaultInjection
