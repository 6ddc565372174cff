#pragma once

#include <QCoreApplication>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>

#include <functional>

// Failed writes without root: the child process of a test starts with a file-size limit
// (RLIMIT_FSIZE) and SIGXFSZ ignored, so a write that would grow a file past the limit fails with
// EFBIG, as on a full disk, instead of killing the child. The test itself keeps no limit.
namespace FileSizeLimit {

// Applies the limit to the program process starts from now on.
void apply(QProcess &process, qint64 bytes);

// A test executable is often its own child: started as "<itself> --child ARGUMENTS" it does one
// operation under the limit and prints what happened.
struct ChildRun {
    bool finished = false; // ended normally within the time
    int exitCode = -1;
    QString out; // its standard output
};
// Starts this test executable as its child under the limit and waits for it.
ChildRun runSelf(const QStringList &arguments, qint64 bytes, int timeoutMilliseconds = 60000);
// The main of such a test: "--child" first runs child on the arguments after it, anything else
// runs the tests of test.
int testMain(int argc, char *argv[], const std::function<int(const QStringList &arguments)> &child,
             const std::function<int(int argc, char *argv[])> &tests);

} // namespace FileSizeLimit

// QTEST_GUILESS_MAIN for a test class whose executable also serves as its own child (runChild).
#define FILE_SIZE_LIMIT_TEST_MAIN(TestClass, runChild)                                                       \
    int main(int argc, char *argv[])                                                                         \
    {                                                                                                        \
        return FileSizeLimit::testMain(argc, argv, runChild, [](int count, char *values[]) {                 \
            TestClass test;                                                                                  \
            return QTest::qExec(&test, count, values);                                                       \
        });                                                                                                  \
    }
