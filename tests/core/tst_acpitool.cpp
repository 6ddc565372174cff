/*
 * Tests how ACPITool provides iasl and acpidump, from the copies packaged in the program or by
 * download. Each test gets a fresh tool folder through an environment variable, and download tests
 * point the tool at a loopback server in the same way, so these variables must be set before the
 * tool uses them. The two flags given to the constructor and to checkIaslValid choose the legacy
 * compiler and the built-in source. Results are read from three places: the files left in the
 * folders, the paths the tool reports, and the log lines it writes. Run with "--child", the
 * program instead makes a single built-in check under a file-size limit.
 */
#include "core/ACPITool.h"
#include "core/Log.h"
#include "core/LogStream.h"
#include "core/Run.h"
#include "support/FileSizeLimit.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestFiles.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

using TestFiles::readFile;

bool writeFile(const QString &path, const QByteArray &bytes)
{
    // The tool folders may not exist yet when a test plants a file, so the parent folder is
    // created first.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(bytes) == bytes.size();
}

QString sha256(const QByteArray &bytes)
{
    // Lowercase hex, the form in which the tests list digests in checksums.json.
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QByteArray packaged(const QString &name)
{
    // The copy in the program's Qt resources is the reference that files in the tool folders are
    // compared with.
    return readFile(u":/assets/acpitool/linux/"_s + name);
}

QStringList filesIn(const QString &folder)
{
    // Hidden and system entries are included so that a leftover temporary file shows up in the
    // comparisons, whatever its name.
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    names.sort();
    return names;
}

// The messages of the log lines written while it exists, from any thread.
class LogRecorder {
public:
    LogRecorder()
    {
        // The direct connection runs the lambda in the thread that writes the line, so the entry
        // is recorded without an event loop; this is why the list needs the mutex. The context
        // object is the stream, not the recorder, so the connection does not end by itself with
        // the recorder.
        _connection = QObject::connect(
            Log::logStreamAll(), &LogStream::line, Log::logStreamAll(),
            [this](const QString &line) {
                QMutexLocker locker(&_mutex);
                _lines << line;
            },
            Qt::DirectConnection);
    }
    // The lambda holds a pointer to this object, so a line logged after its destruction would
    // reach freed memory if the connection stayed.
    ~LogRecorder() { QObject::disconnect(_connection); }

    // "[LEVEL] message" for every line.
    QStringList entries() const
    {
        QMutexLocker locker(&_mutex);
        QStringList result;
        for (const QString &line : _lines) {
            // Everything up to and including the channel mark, ten characters long, is cut off:
            // "time [default] [DEBUG] x" becomes "[DEBUG] x". A line without the mark is kept
            // whole.
            const qsizetype channel = line.indexOf(u"[default] "_s);
            result << (channel < 0 ? line : line.mid(channel + 10));
        }
        return result;
    }

    // Compares whole entries, so a trailing space or newline in the message has to be given as
    // well. Use hasContaining when part of the text varies.
    bool has(const QString &entry) const { return entries().contains(entry); }

    bool hasContaining(const QString &text) const
    {
        for (const QString &entry : entries()) {
            if (entry.contains(text))
                return true;
        }
        return false;
    }

    int count(const QString &entry) const { return int(entries().count(entry)); }

private:
    // Mutable because the const readers lock it too.
    mutable QMutex _mutex;
    QStringList _lines;
    QMetaObject::Connection _connection;
};

// A tool repository on the loopback server: checksums.json and the tool files under /o/r/b/.
struct ToolRepository {
    LoopbackHttpServer server;
    QJsonObject checksums;

    ToolRepository()
    {
        // The constructor redirects the whole process to this server, so a repository must exist
        // before the tool's first remote check. cleanup() removes these variables after each test.
        qputenv("TABRIMONT_TOOL_RAW_HOST", server.baseUrl().toUtf8());
        qputenv("TABRIMONT_TOOL_REPO_OWNER", "o");
        qputenv("TABRIMONT_TOOL_REPO_NAME", "r");
        qputenv("TABRIMONT_TOOL_BRANCH", "b");
    }

    // Serves the tool and lists its digest (or the given one).
    void serveTool(const QString &name, const QByteArray &bytes, LoopbackRoute route = {},
                   const QString &listedDigest = {})
    {
        // The route passed in supplies only the way of sending, such as the pace of slowRoute();
        // its body is replaced here.
        route.body = bytes;
        server.setRoute(u"/o/r/b/linux/"_s + name, route);
        // A listed digest that differs from the bytes served lets a test play a download that
        // fails verification.
        checksums.insert(u"linux/"_s + name, listedDigest.isEmpty() ? sha256(bytes) : listedDigest);
        publishChecksums();
    }

    void publishChecksums()
    {
        LoopbackRoute route;
        route.body = QJsonDocument(checksums).toJson();
        server.setRoute(u"/o/r/b/checksums.json"_s, route);
    }

    // Counts requests for the tool file, which shows whether a check downloaded again or used what
    // was there.
    int downloads(const QString &name) const { return server.requestCount(u"/o/r/b/linux/"_s + name); }
};

// A body that takes several seconds to arrive.
LoopbackRoute slowRoute()
{
    LoopbackRoute route;
    // 16 KiB every 100 ms is about 160 KiB per second, so a body of 1 MiB takes 64 chunks, or more
    // than six seconds. That leaves time to act in the middle of a download.
    route.chunkSize = 16 * 1024;
    route.chunkDelayMs = 100;
    return route;
}

quint16 closedPort()
{
    QTcpServer probe;
    // Listening without a port number makes the system choose a free one. Once the probe is closed
    // nothing listens there, so connecting to it is refused.
    probe.listen(QHostAddress::LocalHost);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

std::unique_ptr<QThread> startCheck(ACPITool &tool, bool legacy, bool local)
{
    // The thread uses the tool by reference, so the tool must outlive it, and the caller has to
    // wait for the thread before letting go of the pointer.
    std::unique_ptr<QThread> thread(
        QThread::create([&tool, legacy, local] { tool.checkIaslValid(legacy, local); }));
    thread->start();
    return thread;
}

} // namespace

// Providing the compiler and acpidump in the "local" and "remote" tool folders.
class TestACPITool : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _base;
    QString _local;
    QString _remote;

private slots:
    void init()
    {
        // Runs before every test function and every data row. Assigning the new folder deletes the
        // one of the previous test with its contents.
        _base = std::make_unique<QTemporaryDir>();
        QVERIFY(_base->isValid());
        qputenv("TABRIMONT_TOOL_DIR", _base->path().toUtf8());
        _local = _base->filePath(u"local"_s);
        _remote = _base->filePath(u"remote"_s);
    }

    void cleanup()
    {
        // TABRIMONT_TOOL_DIR is not in the list because init() sets it anew for each test.
        for (const char *name : {"TABRIMONT_TOOL_RAW_HOST", "TABRIMONT_TOOL_REPO_OWNER",
                                 "TABRIMONT_TOOL_REPO_NAME", "TABRIMONT_TOOL_BRANCH"})
            qunsetenv(name);
    }

    void toolFoldersFollowTheBaseFolder()
    {
        QCOMPARE(ACPITool::toolBaseDir(), QDir::cleanPath(_base->path()));
        ACPITool tool(false, true);
        QCOMPARE(tool.getExecutableDir(true), _local);
        QCOMPARE(tool.getExecutableDir(false), _remote);
        // The remote folder exists although the tool was created for the built-in source, so
        // creating it does not depend on a download.
        QVERIFY(QFileInfo(_remote).isDir());
        QCOMPARE(tool.acpidumpPath(true), _local + u"/acpidump"_s);
    }

    void firstStartCopiesAndVerifiesBuiltInTools()
    {
        // The constructor itself does the check and logs it, so the recorder has to exist first.
        LogRecorder log;
        ACPITool tool(false, true);

        for (const QString &name : {u"iasl"_s, u"acpidump"_s}) {
            const QString path = _local + u'/' + name;
            QCOMPARE(readFile(path), packaged(name));
            QVERIFY2(QFileInfo(path).isExecutable(), qPrintable(path));
            QVERIFY(log.has(u"[DEBUG] 内置工具 "_s + name + u" 校验通过!"_s));
        }
        // Exactly two files: no temporary file of the copying may remain.
        QCOMPARE(filesIn(_local), (QStringList{u"acpidump"_s, u"iasl"_s}));
        QCOMPARE(tool.iasl(), _local + u"/iasl"_s);
        QCOMPARE(tool.localIaslPath(), tool.iasl());
        QVERIFY(tool.remoteIaslPath().isEmpty());
        QCOMPARE(log.entries().last(), u"[DEBUG] 内置工具 iasl 准备就绪!\n"_s);
        QVERIFY(!log.hasContaining(u"无效"_s));

        // The verified compiler really runs.
        const QStringList result = Run().run(QStringList{tool.iasl(), u"-v"_s});
        // The run's result list holds the output at index 0 and the exit code, as text, at index
        // 2.
        QCOMPARE(result.value(2), u"0"_s);
        QVERIFY2(result.value(0).contains(u"ACPI"_s), qPrintable(result.value(0)));
    }

    void corruptedBuiltInToolIsCopiedAgain_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("contents");
        // Three kinds of damage: other contents, no contents, and the first 100 bytes of the right
        // file.
        QTest::newRow("compiler replaced") << u"iasl"_s << QByteArray("#!/bin/sh\necho not iasl\n");
        QTest::newRow("compiler emptied") << u"iasl"_s << QByteArray();
        QTest::newRow("acpidump truncated") << u"acpidump"_s << packaged(u"acpidump"_s).left(100);
    }

    void corruptedBuiltInToolIsCopiedAgain()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, contents);
        {
            // The first instance fills the folder with good copies and is gone before one of them
            // is damaged.
            ACPITool first(false, true);
        }
        const QString path = _local + u'/' + name;
        QVERIFY(writeFile(path, contents));
        QFile running(path);
        // Opened after the damage is done, this handle stays on the damaged file. If the repair
        // puts a new file in its place, the handle still reads the old bytes; if it wrote into the
        // file, they would change.
        QVERIFY(running.open(QIODevice::ReadOnly));

        LogRecorder log;
        ACPITool tool(false, true);
        QVERIFY(log.has(u"[DEBUG] 内置工具 "_s + name + u" 无效，重新复制"_s));
        QCOMPARE(readFile(path), packaged(name));
        QVERIFY(QFileInfo(path).isExecutable());
        QCOMPARE(tool.iasl(), _local + u"/iasl"_s);
        QCOMPARE(log.entries().last(), u"[DEBUG] 内置工具 iasl 准备就绪!\n"_s);
        // The new copy took the old one's place instead of being written into it.
        QCOMPARE(running.readAll(), contents);
        QCOMPARE(filesIn(_local), (QStringList{u"acpidump"_s, u"iasl"_s}));
    }

    // A copy onto a full disk, for real (a child under a file-size limit far below the tools'
    // size): each tool file stays as it was, no half copy is left, and the log says why.
    void fullDiskKeepsTheToolFilesThatWereThere()
    {
        {
            ACPITool first(false, true);
        }
        const QString dump = _local + u"/acpidump"_s;
        // Only acpidump is spoilt; iasl stays correct, so the test covers both a bad and a good
        // file at the moment the copy fails.
        QVERIFY(writeFile(dump, "not acpidump"));

        // The child gets the tool folder through the inherited environment and so works on the
        // files prepared here.
        const FileSizeLimit::ChildRun child = FileSizeLimit::runSelf({}, 4096, 60000);
        QVERIFY2(child.finished, qPrintable(child.out));
        const QString said = child.out;
        QVERIFY2(said.contains(u"[DEBUG] 内置工具 acpidump 无效，重新复制"_s), qPrintable(said));
        // A failed copy is expected for iasl too, although its file was intact, and that file must
        // survive the attempt.
        for (const QString &name : {u"iasl"_s, u"acpidump"_s}) {
            const QString failed = u"[ERROR] 复制 Asset 失败 (:/assets/acpitool/linux/"_s + name + u" → "_s +
                                   _local + u'/' + name + u"): 磁盘空间不足"_s;
            QVERIFY2(said.contains(failed), qPrintable(said));
        }
        QCOMPARE(readFile(_local + u"/iasl"_s), packaged(u"iasl"_s));
        // Even the spoilt file stays, since a replacement that cannot be completed must not remove
        // what was there.
        QCOMPARE(readFile(dump), QByteArray("not acpidump"));
        QCOMPARE(filesIn(_local), (QStringList{u"acpidump"_s, u"iasl"_s}));
    }

    void legacyCompilerWithoutPackagedBuildIsNotReady_data()
    {
        QTest::addColumn<QByteArray>("ownFile");
        QTest::newRow("nothing in the folder") << QByteArray();
        QTest::newRow("a file the list cannot vouch for") << QByteArray("#!/bin/sh\necho my own build\n");
    }

    void legacyCompilerWithoutPackagedBuildIsNotReady()
    {
        QFETCH(QByteArray, ownFile);
        // The expectations below hold only for a build without a packaged legacy compiler.
        if (QFile::exists(u":/assets/acpitool/linux/iasl-legacy"_s))
            QSKIP("this build packages a legacy compiler");
        const QString legacy = _local + u"/iasl-legacy"_s;
        if (!ownFile.isEmpty())
            QVERIFY(writeFile(legacy, ownFile));

        LogRecorder log;
        ACPITool tool(true, true);
        QVERIFY(tool.iasl().isEmpty());
        QVERIFY(tool.localIaslLegacyPath().isEmpty());
        QVERIFY(log.has(u"[ERROR] 内置工具未就绪！请检查工具完整性! \n"_s));
        QVERIFY(log.has(u"[ERROR] 初始化 iasl 工具失败"_s));
        QVERIFY(!log.hasContaining(u"准备就绪"_s));
        // Only the start of the message is compared; the target path that follows is left open.
        QVERIFY(log.hasContaining(u"[ERROR] 复制内置工具失败: :/assets/acpitool/linux/iasl-legacy 到 "_s));
        // acpidump is still provided.
        QCOMPARE(readFile(_local + u"/acpidump"_s), packaged(u"acpidump"_s));
        // A file without a packaged replacement is kept, and not used.
        QCOMPARE(QFileInfo::exists(legacy), !ownFile.isEmpty());
        if (!ownFile.isEmpty())
            QCOMPARE(readFile(legacy), ownFile);

        // Switching back to the current compiler makes it ready at once.
        tool.checkIaslValid(false, true);
        QCOMPARE(tool.iasl(), _local + u"/iasl"_s);
        // Going back to the legacy compiler has to empty the path again; keeping the current
        // compiler's path would hide that the requested one is not available.
        tool.checkIaslValid(true, true);
        QVERIFY(tool.iasl().isEmpty());
    }

    void remoteDownloadIsVerifiedBeforeUse()
    {
        ToolRepository repository;
        repository.serveTool(u"iasl"_s, packaged(u"iasl"_s));
        repository.serveTool(u"acpidump"_s, packaged(u"acpidump"_s));
        ACPITool tool(false, true);
        // A stale download, still open as if it were running.
        const QString iasl = _remote + u"/iasl"_s;
        // The first 4096 bytes of the real compiler: a plausible file whose digest does not match
        // the list.
        const QByteArray stale = packaged(u"iasl"_s).left(4096);
        QVERIFY(writeFile(iasl, stale));
        QFile running(iasl);
        QVERIFY(running.open(QIODevice::ReadOnly));

        LogRecorder log;
        tool.checkIaslValid(false, false);
        QCOMPARE(tool.iasl(), iasl);
        QCOMPARE(tool.remoteIaslPath(), iasl);
        QCOMPARE(readFile(iasl), packaged(u"iasl"_s));
        QCOMPARE(readFile(_remote + u"/acpidump"_s), packaged(u"acpidump"_s));
        QVERIFY(QFileInfo(iasl).isExecutable());
        QCOMPARE(filesIn(_remote), (QStringList{u"acpidump"_s, u"iasl"_s}));
        QVERIFY(log.has(u"[ERROR] 远程工具 iasl 校验失败，文件不存在或无效，重新下载"_s));
        QVERIFY(log.hasContaining(u"[DEBUG] iasl 下载进度: 100.00% | 速度: "_s));
        QCOMPARE(log.entries().last(), u"[DEBUG] 远程工具 iasl 准备就绪!\n"_s);
        QCOMPARE(Run().run(QStringList{iasl, u"-v"_s}).value(2), u"0"_s);
        // The handle opened before the download still reads the stale bytes, so the new file
        // replaced the old one and was not written into it.
        QCOMPARE(running.readAll(), stale);

        // Present and matching: used without a new download.
        LogRecorder again;
        tool.checkIaslValid(false, false);
        QVERIFY(again.has(u"[DEBUG] 远程工具 iasl 校验通过"_s));
        // Still 1 after two checks, so the second one was satisfied by the verified files on disk.
        QCOMPARE(repository.downloads(u"iasl"_s), 1);
        QCOMPARE(repository.downloads(u"acpidump"_s), 1);
        QCOMPARE(tool.iasl(), iasl);

        // Back to the built-in tools: the choice switches at once.
        tool.checkIaslValid(false, true);
        QCOMPARE(tool.iasl(), _local + u"/iasl"_s);
        // The choice of source changes what iasl() returns, while the path of the verified
        // download is remembered.
        QCOMPARE(tool.remoteIaslPath(), iasl);
    }

    void remoteDownloadWithWrongDigestIsDiscarded()
    {
        ToolRepository repository;
        const QByteArray fake = "#!/bin/sh\necho pretending to be iasl\n";
        // The list carries the digest of the real compiler while the server sends a script, so the
        // download succeeds and only the verification fails.
        repository.serveTool(u"iasl"_s, fake, {}, sha256(packaged(u"iasl"_s)));
        repository.serveTool(u"acpidump"_s, packaged(u"acpidump"_s));
        ACPITool tool(false, true);

        LogRecorder log;
        tool.checkIaslValid(false, false);
        // One request: a failed verification does not start another download within the same
        // check.
        QCOMPARE(repository.downloads(u"iasl"_s), 1);
        // The built-in compiler was ready before, yet the failed remote check leaves no path at
        // all rather than quietly falling back to it.
        QVERIFY(tool.iasl().isEmpty());
        QVERIFY(tool.remoteIaslPath().isEmpty());
        // Nothing of the rejected download is left, under any name.
        QCOMPARE(filesIn(_remote), QStringList{u"acpidump"_s});
        QCOMPARE(log.entries().last(), u"[ERROR] 远程工具未就绪！建议切换到内置模式! \n"_s);
    }

    void remoteToolMissingFromListIsDeleted()
    {
        ToolRepository repository;
        repository.serveTool(u"acpidump"_s, packaged(u"acpidump"_s));
        const QString iasl = _remote + u"/iasl"_s;
        // The planted file is the genuine compiler, so its contents are not the reason for its
        // removal; the missing list entry is.
        QVERIFY(writeFile(iasl, packaged(u"iasl"_s)));
        ACPITool tool(false, true);

        LogRecorder log;
        tool.checkIaslValid(false, false);
        QVERIFY(log.has(u"[WARNING] 校验信息未包含 linux/iasl"_s));
        QVERIFY(!QFileInfo::exists(iasl));
        QCOMPARE(repository.downloads(u"iasl"_s), 0);
        QVERIFY(tool.iasl().isEmpty());
    }

    void remoteServerDown_data()
    {
        QTest::addColumn<bool>("toolsPresent");
        QTest::newRow("no downloaded tools") << false;
        QTest::newRow("downloaded tools present") << true;
    }

    void remoteServerDown()
    {
        QFETCH(bool, toolsPresent);
        qputenv("TABRIMONT_TOOL_RAW_HOST", u"http://127.0.0.1:%1"_s.arg(closedPort()).toUtf8());
        if (toolsPresent) {
            // These are correct copies. They are rejected purely because the list that would
            // confirm them cannot be fetched.
            QVERIFY(writeFile(_remote + u"/iasl"_s, packaged(u"iasl"_s)));
            QVERIFY(writeFile(_remote + u"/acpidump"_s, packaged(u"acpidump"_s)));
        }
        ACPITool tool(false, true);

        LogRecorder log;
        tool.checkIaslValid(false, false);
        QVERIFY(tool.iasl().isEmpty());
        // The list is fetched only for a file that is there to check.
        QCOMPARE(log.hasContaining(u"[ERROR] 获取远程信息失败: "_s), toolsPresent);
        QVERIFY(log.hasContaining(u"[ERROR] 网络连接异常: "_s));
        QVERIFY(log.has(u"[ERROR] 远程工具 iasl 校验失败，文件不存在或无效，重新下载"_s));
        QCOMPARE(log.entries().last(), u"[ERROR] 远程工具未就绪！建议切换到内置模式! \n"_s);
        // Tools that cannot be verified are not kept.
        QVERIFY(filesIn(_remote).isEmpty());
        // The built-in tools are untouched by it.
        tool.checkIaslValid(false, true);
        QCOMPARE(tool.iasl(), _local + u"/iasl"_s);
    }

    void secondRemoteCheckWaitsForTheFirst()
    {
        ToolRepository repository;
        // Only iasl is slow, which keeps the first check busy with it while the second one starts.
        repository.serveTool(u"iasl"_s, packaged(u"iasl"_s), slowRoute());
        repository.serveTool(u"acpidump"_s, packaged(u"acpidump"_s));
        ACPITool tool(false, true);

        LogRecorder log;
        const auto first = startCheck(tool, false, false);
        // A progress line proves that the download is under way. Starting the second check earlier
        // would leave open which of the two gets the task.
        QTRY_VERIFY_WITH_TIMEOUT(log.hasContaining(u"iasl 下载进度: "_s), 10000);
        const auto second = startCheck(tool, false, false);
        QTRY_VERIFY_WITH_TIMEOUT(log.has(u"[WARNING] 任务 linux-iasl 已在执行，等待完成..."_s), 5000);
        QVERIFY(!second->isFinished());
        QVERIFY(!first->isFinished());

        QVERIFY(second->wait(60000));
        // The waiting check ends with the first one's download, not before it.
        QVERIFY(QFileInfo::exists(_remote + u"/iasl"_s));
        QVERIFY(first->wait(60000));
        // Two checks, one request: the waiting check uses the result of the first.
        QCOMPARE(repository.downloads(u"iasl"_s), 1);
        QCOMPARE(tool.iasl(), _remote + u"/iasl"_s);
        QCOMPARE(log.count(u"[DEBUG] 远程工具 iasl 准备就绪!\n"_s), 1);
    }

    void switchingToBuiltInCancelsDownload()
    {
        ToolRepository repository;
        repository.serveTool(u"iasl"_s, packaged(u"iasl"_s), slowRoute());
        repository.serveTool(u"acpidump"_s, packaged(u"acpidump"_s));
        ACPITool tool(false, true);

        LogRecorder log;
        const auto remote = startCheck(tool, false, false);
        QTRY_VERIFY_WITH_TIMEOUT(log.hasContaining(u"iasl 下载进度: "_s), 10000);
        // While the remote check is running the earlier built-in path is already withdrawn, so no
        // compiler is offered in between.
        QVERIFY(tool.iasl().isEmpty());

        // Called from the test's thread while the worker is still downloading; the built-in path
        // must be there as soon as the call returns.
        tool.checkIaslValid(false, true);
        QCOMPARE(tool.iasl(), _local + u"/iasl"_s);
        // The download is abandoned well before the whole body could have arrived.
        QVERIFY(remote->wait(3000));
        QVERIFY(tool.remoteIaslPath().isEmpty());
        QVERIFY(log.has(u"[WARNING] 已切换到内置模式,放弃远程任务 acpidump"_s));
        // acpidump would have come next, but the switch is noticed before its download is
        // requested.
        QCOMPARE(repository.downloads(u"acpidump"_s), 0);
        QVERIFY(filesIn(_remote).isEmpty());
        // Checked again once the worker has ended, because its late finish must not overwrite the
        // choice made in the meantime.
        QCOMPARE(tool.iasl(), _local + u"/iasl"_s);
    }
};

// The child mode of this executable: "--child" checks the built-in tools (in the tool folder its
// parent named) under the file-size limit the parent gave it; the log lines are its output.
FILE_SIZE_LIMIT_TEST_MAIN(TestACPITool, [](const QStringList &) {
    // Creating the tool already performs the check. The exit code is 0 whether or not the copies
    // succeed, so the parent judges by the log lines and the files.
    ACPITool tool(false, true);
    return 0;
})
#include "tst_acpitool.moc"
