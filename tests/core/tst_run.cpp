/*
 * Starts real child processes, many of them small /bin/sh scripts, through Run and compares the
 * three texts that come back: standard output, standard error and the exit code as decimal text,
 * in that order. Small helpers build the argument lists and write script files without execute
 * permission, so that making them startable is left to the code under test. Start failures,
 * discarded output, parallel commands and a worker thread go through the same run call, and the
 * last test drives ExecutablePermissionManager directly. Tests that change TMPDIR or the current
 * folder write it back before they check, because a failed QCOMPARE leaves the function at once.
 */
#include "core/ExecutablePermissionManager.h"
#include "core/Run.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using namespace Qt::StringLiterals;

namespace {

// Fills in the arguments only; the other fields keep their defaults, so a test sets just the
// option it is about.
RunCommand command(const QStringList &args)
{
    RunCommand c;
    c.args = args;
    return c;
}

// Elements appended after the script become $0, $1 and so on inside it, which is how
// commandsRunAtTheSameTime passes a path without quoting it.
QStringList sh(const QString &script)
{
    return {u"/bin/sh"_s, u"-c"_s, script};
}

// A script file as a downloaded tool arrives: without execute permission.
QString writeScript(const QTemporaryDir &dir, const QString &name, const QByteArray &body)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write("#!/bin/sh\n" + body);
    file.close();
    // Set explicitly so that the missing execute bits do not depend on the umask of the test run.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return path;
}

} // namespace

// Child processes started by the runner and the three texts it hands back.
class TestRun : public QObject {
    Q_OBJECT
private slots:
    // Each expected list holds output, error text and exit code; the code is compared as text, not
    // as a number.
    void exitCodes_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("true") << QStringList{u"true"_s} << QStringList{u""_s, u""_s, u"0"_s};
        QTest::newRow("false") << QStringList{u"false"_s} << QStringList{u""_s, u""_s, u"1"_s};
        QTest::newRow("exit 3") << sh(u"exit 3"_s) << QStringList{u""_s, u""_s, u"3"_s};
        // echo without arguments still prints a line break; the empty expectation shows that it is
        // trimmed away.
        QTest::newRow("program only, no arguments")
            << QStringList{u"/bin/echo"_s} << QStringList{u""_s, u""_s, u"0"_s};
        // Nothing is ever written to a child; a program reading its input must see the end at once.
        QTest::newRow("reads its input") << QStringList{u"cat"_s} << QStringList{u""_s, u""_s, u"0"_s};
        // $$ is the shell's own process number, so it ends itself with SIGTERM, signal 15. The
        // minus sign keeps this apart from a program that exits with 15.
        QTest::newRow("killed by a signal") << sh(u"kill -TERM $$"_s) << QStringList{u""_s, u""_s, u"-15"_s};
    }

    void exitCodes()
    {
        QFETCH(QStringList, args);
        QFETCH(QStringList, expected);
        QCOMPARE(Run().run(args), expected);
    }

    void bothStreamsTrimmed()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString script = writeScript(
            dir, u"both.sh"_s,
            "printf '  out line 1\\nout line 2\\n\\n\\n'\nprintf '\\terr 输出\\n\\n' >&2\nexit 0\n");
        QVERIFY(!script.isEmpty());
        // The leading blanks and the three final line breaks of the output go, and so do the tab
        // and the two line breaks of the error text. The line break between the two output lines
        // is inside the text and stays.
        const QStringList result = Run().run({script});
        QCOMPARE(result, (QStringList{u"out line 1\nout line 2"_s, u"err 输出"_s, u"0"_s}));
        // The runner made the tool startable.
        QVERIFY(QFileInfo(script).permissions().testFlags(QFileDevice::ExeOwner | QFileDevice::ExeGroup |
                                                          QFileDevice::ExeOther));
    }

    // What a child prints is kept whole, however much it is (far more than a pipe holds), and
    // the runner leaves nothing behind; without a usable temporary folder it reads pipes instead.
    void longOutputWithAndWithoutATemporaryFolder_data()
    {
        QTest::addColumn<bool>("usableTemp");
        QTest::newRow("temporary folder") << true;
        QTest::newRow("no temporary folder") << false;
    }

    void longOutputWithAndWithoutATemporaryFolder()
    {
        QFETCH(bool, usableTemp);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray saved = qgetenv("TMPDIR");
        // "missing" is a name inside the fresh folder that nobody creates, so TMPDIR then points
        // to a place where no file can be made.
        qputenv("TMPDIR", (usableTemp ? dir.path() : dir.filePath(u"missing"_s)).toLocal8Bit());
        // The loop prints 208890 bytes to standard output and 188890 to standard error, against
        // the 64 KiB a Linux pipe holds by default. The streams alternate, so a reader that
        // emptied one before turning to the other would leave the child blocked on the full one.
        const QStringList result = Run().run(
            sh(u"i=0; while [ $i -lt 20000 ]; do echo line $i; echo err $i >&2; i=$((i+1)); done"_s));
        qputenv("TMPDIR", saved);
        QCOMPARE(result.value(2), u"0"_s);
        const QStringList out = result.value(0).split(u'\n');
        const QStringList err = result.value(1).split(u'\n');
        // Exactly 20000 parts, because the last line break is trimmed; with it, split would add an
        // empty part and give 20001.
        QCOMPARE(out.size(), 20000);
        QCOMPARE(err.size(), 20000);
        QCOMPARE(out.last(), u"line 19999"_s);
        QCOMPARE(err.last(), u"err 19999"_s);
        // Hidden entries count too, so a dot-named leftover would show. In the second row this
        // also proves that the "missing" folder was not created.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
    }

    void discardedOutput()
    {
        RunCommand discarding = command(sh(u"echo out; echo err >&2; exit 4"_s));
        discarding.discardOutput = true;
        // Only the texts are dropped; the exit code 4 still arrives.
        QCOMPARE(Run().run(QList<RunCommand>{discarding}), (QStringList{QString(), QString(), u"4"_s}));
    }

    void nonZeroExitKeepsOutput()
    {
        const QStringList result = Run().run(sh(u"echo partial; echo broken >&2; exit 2"_s));
        QCOMPARE(result, (QStringList{u"partial"_s, u"broken"_s, u"2"_s}));
    }

    void invalidUtf8KeepsSuccess()
    {
        // printf turns the octal escapes into the bytes FF, FE and C0, which cannot occur in
        // UTF-8. Each becomes one U+FFFD, and the decoding trouble must not turn exit code 0 into
        // a failure.
        const QStringList result = Run().run(sh(u"printf 'ok \\377\\376 done'; printf '\\300' >&2"_s));
        QCOMPARE(result.value(2), u"0"_s);
        QCOMPARE(result.value(0), u"ok \uFFFD\uFFFD done"_s);
        QCOMPARE(result.value(1), u"\uFFFD"_s);
    }

    void startFailures_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("workingDirectory");
        QTest::newRow("missing absolute program")
            << QStringList{u"/nonexistent/tabrimont-tool"_s} << QString();
        QTest::newRow("missing program name")
            << QStringList{u"tabrimont-no-such-program"_s, u"-x"_s} << QString();
        QTest::newRow("missing working directory")
            << QStringList{u"true"_s} << u"/nonexistent/tabrimont-folder"_s;
    }

    void startFailures()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, workingDirectory);
        RunCommand c = command(args);
        if (!workingDirectory.isEmpty())
            c.workingDirectory = workingDirectory;
        // Has to be registered before the run. The test also fails when the announced message
        // never comes, so this line checks the logging as well.
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(u"^命令执行失败: .+"_s));
        const QStringList result = Run().run(QList<RunCommand>{c});
        QCOMPARE(result.size(), 3);
        QCOMPARE(result.at(0), QString());
        // "Error: " is 7 characters long, so a size above 7 means that a reason follows the
        // prefix.
        QVERIFY2(result.at(1).startsWith(u"Error: "_s) && result.at(1).size() > 7, qPrintable(result.at(1)));
        QCOMPARE(result.at(2), u"1"_s);
    }

    void nothingToRun()
    {
        // An empty list of commands gives two empty texts, while a command without arguments puts
        // "No command" in the output place. Both report 1.
        QCOMPARE(Run().run(QList<RunCommand>{}), (QStringList{u""_s, u""_s, u"1"_s}));
        QCOMPARE(Run().run(QList<RunCommand>{RunCommand{}}), (QStringList{u"No command"_s, u""_s, u"1"_s}));
        QCOMPARE(Run().run(QStringList{}), (QStringList{u"No command"_s, u""_s, u"1"_s}));
    }

    void workingDirectory()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile marker(dir.filePath(u"marker.txt"_s));
        QVERIFY(marker.open(QIODevice::WriteOnly));
        marker.close();
        const QStringList result = Run().run(sh(u"pwd -P; ls"_s), dir.path());
        QCOMPARE(result.value(2), u"0"_s);
        // pwd -P prints the path with links resolved, so the expected path has to be the canonical
        // one; a temporary folder reached through a link would differ otherwise.
        QCOMPARE(result.value(0), QFileInfo(dir.path()).canonicalFilePath() + u"\nmarker.txt"_s);
    }

    void environmentIsAdded()
    {
        RunCommand c = command(sh(u"printf '%s|%s' \"$TABRIMONT_TEST_VALUE\" \"$HOME\""_s));
        c.environment.insert(u"TABRIMONT_TEST_VALUE"_s, u"值 with blanks"_s);
        const QStringList result = Run().run(QList<RunCommand>{c});
        // HOME was never put into c.environment, so its arrival shows that the inserted values
        // extend the inherited environment instead of replacing it.
        QCOMPARE(result.value(0), u"值 with blanks|"_s + qEnvironmentVariable("HOME"));
        QCOMPARE(result.value(2), u"0"_s);
    }

    // A child whose output depends on where its memory lies (iasl printing freed memory as a name)
    // prints the same each time: its addresses, and its children's, are not randomised.
    void fixedAddressLayout()
    {
        // Gives the two printed lines, or an empty list when the script fails, which the size
        // checks then catch. cat and grep are children of the shell, so each reads the setting it
        // inherited, not the shell's own.
        const auto layout = [](bool fixed) {
            RunCommand c =
                command(sh(u"cat /proc/self/personality; grep -m 1 -e '\\[heap\\]' /proc/self/maps"_s));
            c.fixedAddressLayout = fixed;
            const QStringList result = Run().run(QList<RunCommand>{c});
            return result.value(2) == u"0"_s ? result.value(0).split(u'\n') : QStringList{};
        };
        const QStringList first = layout(true);
        QCOMPARE(first.size(), 2);
        // The personality is printed as hexadecimal text, hence base 16.
        QVERIFY2(first.at(0).toUInt(nullptr, 16) & 0x0040000, qPrintable(first.at(0)));
        // The second line holds the heap's address range, so equal lists mean equal addresses in
        // two separate runs.
        QCOMPARE(layout(true), first);
        const QStringList usual = layout(false);
        QCOMPARE(usual.size(), 2);
        QVERIFY2(!(usual.at(0).toUInt(nullptr, 16) & 0x0040000), qPrintable(usual.at(0)));
    }

    void shellJoinsArgumentsIntoOneLine()
    {
        // "printf" and "'[%s]' a b" become the one line "printf '[%s]' a b" for /bin/sh -c.
        RunCommand c = command({u"printf"_s, u"'[%s]' a b"_s});
        c.shell = true;
        QCOMPARE(Run().run(QList<RunCommand>{c}), (QStringList{u"[a][b]"_s, u""_s, u"0"_s}));

        RunCommand arithmetic = command({u"echo"_s, u"$((40 + 2))"_s});
        arithmetic.shell = true;
        QCOMPARE(Run().run(QList<RunCommand>{arithmetic}).value(0), u"42"_s);

        // Without the shell the same text is one literal argument.
        QCOMPARE(Run().run({u"echo"_s, u"$((40 + 2))"_s}).value(0), u"$((40 + 2))"_s);
    }

    void messageAndShowGoToTheConsole()
    {
        RunCommand c = command({u"/bin/echo"_s, u"a"_s, u"b c"_s});
        c.message = u"正在编译"_s;
        c.show = true;
        c.sudo = true;
        QTest::ignoreMessage(QtDebugMsg, "正在编译");
        QTest::ignoreMessage(QtDebugMsg, "执行命令: /bin/echo a b c");
        // sudo is set as well, yet neither the printed line nor the result changes. The printed
        // line joins the arguments with blanks, so "b c" no longer shows there as one argument.
        QCOMPARE(Run().run(QList<RunCommand>{c}), (QStringList{u"a b c"_s, u""_s, u"0"_s}));
    }

    void commandsRunAtTheSameTime()
    {
        // The first command only finishes once the second has run: waiting for the first before
        // starting the second would run into its give-up branch (exit 7).
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString flag = dir.filePath(u"second-ran"_s);
        // The appended lists supply $0 and $1, and $1 is the flag path in both scripts. The wait
        // gives up after 500 sleeps of 0.01 seconds, about five seconds.
        const QList<RunCommand> commands{
            command(
                sh(u"i=0; while [ ! -e \"$1\" ]; do i=$((i+1)); [ $i -gt 500 ] && exit 7; sleep 0.01; done; "
                   "echo first; echo first-err >&2"_s) +
                QStringList{u"first"_s, flag}),
            command(sh(u"touch \"$1\"; echo second; exit 5"_s) + QStringList{u"second"_s, flag}),
        };
        // The texts and the code 0 belong to the first command; "second" and its exit code 5 do
        // not appear.
        QCOMPARE(Run().run(commands), (QStringList{u"first"_s, u"first-err"_s, u"0"_s}));
        QVERIFY(QFile::exists(flag));
    }

    void firstResultWhateverTheOthersDo()
    {
        // A start failure would also report 1, but with an "Error: " text. The empty error text
        // proves that the result is that of "false".
        const QList<RunCommand> commands{command({u"false"_s}), command({u"/nonexistent/tool"_s})};
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(u"^命令执行失败: "_s));
        QCOMPARE(Run().run(commands), (QStringList{u""_s, u""_s, u"1"_s}));
    }

    void runsOnAWorkerThread()
    {
        QStringList result;
        std::unique_ptr<QThread> worker(
            QThread::create([&result] { result = Run().run(sh(u"echo worker"_s)); }));
        worker->start();
        // The lambda writes result from the other thread, so it may be read only after wait has
        // returned true.
        QVERIFY(worker->wait(60000));
        QCOMPARE(result, (QStringList{u"worker"_s, u""_s, u"0"_s}));
    }

    void ensureExecutable()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString script = writeScript(dir, u"tool"_s, "exit 0\n");
        const auto bits = QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;
        // Without this check the later one could pass although ensureExecutable did nothing.
        QVERIFY(!QFileInfo(script).permissions().testAnyFlags(bits));

        auto &manager = ExecutablePermissionManager::instance();
        QCOMPARE(&manager, &ExecutablePermissionManager::instance());
        QVERIFY(manager.ensureExecutable(script));
        const QFileDevice::Permissions after = QFileInfo(script).permissions();
        QVERIFY(after.testFlags(bits));
        // Read and write bits stay as they were.
        QVERIFY(after.testFlags(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        QVERIFY(!after.testAnyFlags(QFileDevice::ReadOther | QFileDevice::WriteOther));

        // A missing file and a folder are both answered with false, not with an exception.
        QVERIFY(!manager.ensureExecutable(dir.filePath(u"missing"_s)));
        QVERIFY(!manager.ensureExecutable(dir.path()));
        // A relative name is never resolved against the working directory.
        const QString previous = QDir::currentPath();
        const QString other = writeScript(dir, u"relative-tool"_s, "exit 0\n");
        QVERIFY(QDir::setCurrent(dir.path()));
        // The file does exist under this name in the current folder, so false comes from the name
        // being relative. The answer is stored so that the current folder can be put back before
        // the checks.
        const bool changed = manager.ensureExecutable(u"relative-tool"_s);
        QDir::setCurrent(previous);
        QVERIFY(!changed);
        QVERIFY(!QFileInfo(other).permissions().testAnyFlags(bits));
    }
};

QTEST_GUILESS_MAIN(TestRun)
#include "tst_run.moc"
