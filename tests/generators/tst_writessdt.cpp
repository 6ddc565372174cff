#include "support/FileSizeLimit.h"
#include "support/IaslFixture.h"
#include "support/LogLines.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"

#include "acpi/AcpiError.h"
#include "core/Log.h"
#include "generators/SSDT.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include <cerrno>
#include <cstring>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

using namespace LogMemory;
using namespace TestFiles;

QStringList loggedSince(qsizetype from)
{
    return Log::width()->memoryLines().mid(from);
}

// A line at the level whose message contains the text.
bool loggedContaining(qsizetype from, const QString &level, const QString &text)
{
    const QStringList lines = loggedSince(from);
    const QString tag = u"["_s + level + u"] "_s;
    return std::any_of(lines.cbegin(), lines.cend(),
                       [&](const QString &line) { return line.contains(tag) && line.contains(text); });
}

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

const QString cleanTable = uR"(DefinitionBlock ("", "SSDT", 2, "TABRI", "WRITE", 0x00001000)
{
    Method (\TWRI, 0, NotSerialized)
    {
        Return (0x2A)
    }
}
)"_s;

// Misses its closing brace: iasl stops at the parser, with or without "-f".
const QString syntaxError = uR"(DefinitionBlock ("", "SSDT", 2, "TABRI", "WRITE", 0x00001000)
{
    Method (\TWRI, 0, NotSerialized)
    {
        Return (0x2A)
)"_s;

// Parses, but refers to an object nobody declares and declares one name twice: two errors, which
// "-f" turns into a written table.
const QString semanticErrors = uR"(DefinitionBlock ("", "SSDT", 2, "TABRI", "WRITE", 0x00001000)
{
    Method (\TWRI, 0, NotSerialized)
    {
        Return (\_SB.MISS)
    }

    Name (\TDUP, One)
    Name (\TDUP, Zero)
}
)"_s;

// The child mode of this executable: "--child OUTPUT_DIRECTORY SOURCE_FILE" compiles the source as
// SSDT-TEST into OUTPUT_DIRECTORY/Results (the kept .dsl stays) under the file-size limit its
// parent gave it, and ends its output with "result: " and what writeSSDT did.
constexpr qint64 limitBytes = 4096;

int runChild(const QStringList &arguments)
{
    AcpiConfig config;
    config.outputDirectory = arguments.value(0);
    config.deleteDsl = false;
    SSDT ssdt(config);
    QString result;
    try {
        result = ssdt.writeSSDT(u"SSDT-TEST"_s, readText(arguments.value(1))) ? u"compiled"_s : u"failed"_s;
    } catch (const AcpiError &error) {
        result = u"error: "_s + error.message();
    }
    QTextStream(stdout) << u"result: "_s << result << Qt::endl;
    return 0;
}

// A table whose source fits in a few KiB while what iasl's preprocessor makes of it does not.
QString expandingTable()
{
    QStringList bytes;
    for (int i = 0; i < 64; ++i)
        bytes << u"0x"_s + QString::number(i, 16).toUpper().rightJustified(2, u'0');
    const QString row = bytes.join(u", "_s);
    QStringList rows(100, u"ROW"_s);
    return u"#define ROW "_s + row + u"\n"_s +
           uR"(DefinitionBlock ("", "SSDT", 2, "TABRI", "WRITE", 0x00001000)
{
    Name (\TBUF, Buffer () {
        )"_s +
           rows.join(u",\n        "_s) + u"\n    })\n}\n"_s;
}

} // namespace

// SSDT::writeSSDT with the real iasl: the files it leaves, its log lines, and its failures.
class TestWriteSSDT : public QObject {
    Q_OBJECT

    QTemporaryDir _toolDir;
    QTemporaryDir _work;
    std::unique_ptr<SSDT> _ssdt;
    QString _outputDirectory;

    QString resultsFolder() const { return QDir(_outputDirectory).filePath(u"Results"_s); }

private slots:
    void initTestCase()
    {
        QVERIFY2(!TestPaths::iasl().isEmpty(), "iasl not found: install acpica-tools");
        QVERIFY(_toolDir.isValid());
        QVERIFY(_work.isValid());
        qputenv("TABRIMONT_TOOL_DIR", _toolDir.path().toLocal8Bit());
        _ssdt = std::make_unique<SSDT>();
        QVERIFY2(!_ssdt->dsdt->tool->iasl().isEmpty(), "the packaged iasl is not ready");
    }

    void init()
    {
        static int round = 0;
        _outputDirectory = QDir(_work.path()).filePath(u"out-"_s + QString::number(++round));
        AcpiConfig config;
        config.outputDirectory = _outputDirectory;
        _ssdt->config = config;
    }

    void cleanCompile_data()
    {
        QTest::addColumn<bool>("force");
        QTest::addColumn<bool>("deleteDsl");
        QTest::newRow("forced, source deleted") << true << true;
        QTest::newRow("forced, source kept") << true << false;
        QTest::newRow("not forced, source deleted") << false << true;
        QTest::newRow("not forced, source kept") << false << false;
    }

    void cleanCompile()
    {
        QFETCH(bool, force);
        QFETCH(bool, deleteDsl);
        _ssdt->config.force = force;
        _ssdt->config.deleteDsl = deleteDsl;
        // What an earlier run left: an older table and an older kept source.
        QVERIFY(QDir().mkpath(resultsFolder()));
        writeFile(QDir(resultsFolder()).filePath(u"SSDT-TEST.aml"_s), "old table");
        writeFile(QDir(resultsFolder()).filePath(u"SSDT-TEST.dsl"_s), "old source");
        // A run of this table killed while it compiled; another table's working file stays.
        const QStringList killed{u"SSDT-TEST.1797480260124846.aml"_s, u"SSDT-TEST.1797480260124846.dsl"_s};
        for (const QString &left : killed)
            writeFile(QDir(resultsFolder()).filePath(left), "left");
        writeFile(QDir(resultsFolder()).filePath(u"SSDT-OTHER.1797480260124846.aml"_s), "left");

        const qsizetype mark = logMark();
        QVERIFY(_ssdt->writeSSDT(u"SSDT-TEST"_s, cleanTable));
        for (const QString &left : killed)
            QVERIFY(logged(mark, u"DEBUG"_s, u"=> 已删除之前中断的编译留下的 "_s + left));
        QVERIFY(QFile::remove(QDir(resultsFolder()).filePath(u"SSDT-OTHER.1797480260124846.aml"_s)));

        const IaslTable reference = IaslFixture::compileText(cleanTable, u"SSDT-TEST"_s);
        QVERIFY2(reference.ok(), qPrintable(reference.error));
        QCOMPARE(readFile(QDir(resultsFolder()).filePath(u"SSDT-TEST.aml"_s)), reference.raw);
        if (deleteDsl) {
            QCOMPARE(entries(resultsFolder()), QStringList{u"SSDT-TEST.aml"_s});
            QVERIFY(logged(mark, u"DEBUG"_s, u"根据设定, 删除 SSDT-TEST.dsl 源文件"_s));
        } else {
            QCOMPARE(entries(resultsFolder()), (QStringList{u"SSDT-TEST.aml"_s, u"SSDT-TEST.dsl"_s}));
            QCOMPARE(QString::fromUtf8(readFile(QDir(resultsFolder()).filePath(u"SSDT-TEST.dsl"_s))),
                     cleanTable);
            QVERIFY(!loggedContaining(mark, u"DEBUG"_s, u"根据设定"_s));
        }
        QVERIFY(logged(mark, u"DEBUG"_s, u"正在编译 SSDT-TEST.aml..."_s));
        QVERIFY(logged(mark, u"DEBUG"_s, u"编译 SSDT-TEST.aml 成功!"_s));
        QVERIFY(!loggedContaining(mark, u"WARNING"_s, u"SSDT-TEST"_s));
        QVERIFY(!loggedContaining(mark, u"ERROR"_s, QString()));
    }

    // A compile that fails changes nothing in the folder: the earlier build of the table stays
    // as it was (with the entries the snippets have for it), and no source of the failed one.
    void failedCompile_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("force");
        QTest::addColumn<QString>("errorText");
        QTest::newRow("syntax error, forced") << syntaxError << true << u"syntax error"_s;
        QTest::newRow("syntax error, not forced") << syntaxError << false << u"syntax error"_s;
        QTest::newRow("semantic errors, not forced") << semanticErrors << false << u"Object does not exist"_s;
    }

    void failedCompile()
    {
        QFETCH(QString, source);
        QFETCH(bool, force);
        QFETCH(QString, errorText);
        _ssdt->config.force = force;
        _ssdt->config.deleteDsl = false;
        QVERIFY(QDir().mkpath(resultsFolder()));
        writeFile(QDir(resultsFolder()).filePath(u"SSDT-TEST.aml"_s), "table of an earlier run");

        const qsizetype mark = logMark();
        QVERIFY(!_ssdt->writeSSDT(u"SSDT-TEST"_s, source));

        QCOMPARE(entries(resultsFolder()), QStringList{u"SSDT-TEST.aml"_s});
        QCOMPARE(readFile(QDir(resultsFolder()).filePath(u"SSDT-TEST.aml"_s)),
                 QByteArray("table of an earlier run"));
        QVERIFY(loggedContaining(mark, u"ERROR"_s, u"编译结果 : "_s));
        QVERIFY(loggedContaining(mark, u"ERROR"_s, errorText));
        QVERIFY(logged(mark, u"ERROR"_s, u"编译失败!"_s));
        QVERIFY(!loggedContaining(mark, u"DEBUG"_s, u"成功"_s));
    }

    // Under "-f" iasl writes the table and exits 0 despite errors: the table is there, and the log
    // says how many errors iasl reported instead of a plain success.
    void forcedCompileWithErrors()
    {
        _ssdt->config.force = true;
        _ssdt->config.deleteDsl = true;
        const qsizetype mark = logMark();
        QVERIFY(_ssdt->writeSSDT(u"SSDT-TEST"_s, semanticErrors));

        QCOMPARE(entries(resultsFolder()), QStringList{u"SSDT-TEST.aml"_s});
        QVERIFY(readFile(QDir(resultsFolder()).filePath(u"SSDT-TEST.aml"_s)).startsWith("SSDT"));
        QVERIFY(logged(mark, u"WARNING"_s,
                       u"已强制编译 SSDT-TEST.aml, 但 iasl 报告了 2 个错误, 生成的表可能无法正常工作!"_s));
        QVERIFY(loggedContaining(mark, u"WARNING"_s, u"Name already exists in scope"_s));
        QVERIFY(!logged(mark, u"DEBUG"_s, u"编译 SSDT-TEST.aml 成功!"_s));
    }

    // What iasl says of a compile reaches the log under the table's own file names, never the
    // working names it compiled under (SSDT-TEST.7.dsl): its errors, and its closing line.
    void compilerLinesNameTheTable_data()
    {
        QTest::addColumn<QString>("fixture"); // tests/fixtures/bar, or "" for a clean table
        QTest::addColumn<bool>("force");
        QTest::addColumn<bool>("compiled");
        QTest::addColumn<QString>("level");       // of the "编译结果" line ("" when there is none)
        QTest::addColumn<QStringList>("phrases"); // what that line holds
        const QStringList undefined{u"SSDT-TEST.dsl     10:             Return (UNDF)"_s,
                                    u"Object does not exist"_s};
        QTest::newRow("failed") << u"added_compile_error.dsl"_s << false << false << u"ERROR"_s
                                << undefined + QStringList{u"Compilation failed. 1 Errors"_s};
        QTest::newRow("made despite an error (forced)")
            << u"added_compile_error.dsl"_s << true << true << u"WARNING"_s
            << undefined + QStringList{u"Compilation successful. 1 Errors"_s};
        QTest::newRow("clean") << QString() << false << true << QString() << QStringList{};
    }
    void compilerLinesNameTheTable()
    {
        QFETCH(QString, fixture);
        QFETCH(bool, force);
        QFETCH(bool, compiled);
        QFETCH(QString, level);
        QFETCH(QStringList, phrases);
        _ssdt->config.force = force;
        _ssdt->config.deleteDsl = false;
        const QString source =
            fixture.isEmpty() ? cleanTable : readText(IaslFixture::fixturePath(u"bar"_s, fixture));
        const qsizetype mark = logMark();
        QCOMPARE(_ssdt->writeSSDT(u"SSDT-TEST"_s, source), compiled);
        const QStringList lines = loggedSince(mark);
        static const QRegularExpression working(u"SSDT-TEST\\.\\d+\\."_s);
        for (const QString &line : lines)
            QVERIFY2(!working.match(line).hasMatch(), qPrintable(line));
        const QStringList said = lines.filter(u"编译结果 : "_s);
        if (level.isEmpty()) {
            QVERIFY2(said.isEmpty(), qPrintable(said.join(u'\n')));
            return;
        }
        QCOMPARE(said.size(), 1);
        QVERIFY2(said.first().contains(u"["_s + level + u"] "_s), qPrintable(said.first()));
        for (const QString &phrase : phrases)
            QVERIFY2(said.first().contains(phrase), qPrintable(phrase + u'\n' + said.first()));
    }

    // The legacy compiler is not packaged on this platform: the run cannot start, which is a
    // failed compile with the legacy advice.
    void legacyCompilerThatCannotStart()
    {
        _ssdt->config.useLeagcyiAsl = true;
        _ssdt->config.deleteDsl = true;
        QVERIFY(_ssdt->dsdt->tool->localIaslLegacyPath().isEmpty());
        const qsizetype mark = logMark();
        QVERIFY(!_ssdt->writeSSDT(u"SSDT-TEST"_s, cleanTable));
        QVERIFY(logged(mark, u"WARNING"_s, u"正在使用【iasl-legacy旧版编译器】编译 SSDT-TEST.aml..."_s));
        QVERIFY(loggedContaining(mark, u"ERROR"_s, u"编译结果 : Error: "_s));
        QVERIFY(logged(mark, u"ERROR"_s, u"编译失败! 建议更换新版 iasl 或开启强制编译再试!"_s));
        QCOMPARE(entries(resultsFolder()), QStringList());
    }

    void outputFolder_data()
    {
        QTest::addColumn<bool>("directorySet");
        QTest::addColumn<QString>("folder");
        QTest::newRow("default output directory") << false << u"Results"_s;
        // A batch folder named after a preset row may look like a file name.
        QTest::newRow("batch folder with a dot") << true << u"Intel 12.x-定制SSDT"_s;
        // iasl reads a backslash in a path as a separator; the folder is reached all the same.
        QTest::newRow("folder with a backslash") << true << u"back\\slash"_s;
    }

    void outputFolder()
    {
        QFETCH(bool, directorySet);
        QFETCH(QString, folder);
        if (!directorySet)
            _ssdt->config.outputDirectory.reset();
        OutputTarget target;
        target.folder = folder;
        const QString expected =
            QDir(directorySet ? _outputDirectory : QDir::homePath() + u"/Desktop/ACPIs"_s).filePath(folder);
        QCOMPARE(_ssdt->outputPath(target), expected);
        // Made with the first file written into it, not before.
        {
            SSDT::OutputScope scope(*_ssdt, target);
            QCOMPARE(_ssdt->outputPath(), expected);
            QVERIFY(!QFileInfo::exists(expected));
            QVERIFY(_ssdt->writeSSDT(u"SSDT-TEST"_s, cleanTable));
            QVERIFY(!QFileInfo::exists(expected));
            QVERIFY(scope.commit());
        }
        // The scope's folder was its own: the engine writes into "Results" again.
        QCOMPARE(_ssdt->outputPath(), QFileInfo(expected).dir().filePath(u"Results"_s));
        QVERIFY(QFileInfo(expected).isDir());
        QVERIFY(QFileInfo(QDir(expected).filePath(u"SSDT-TEST.aml"_s)).isFile());
    }

    // A table name is a file name in the output folder, whatever device name it carries.
    void nameThatLeavesTheFolder_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("empty") << QString();
        QTest::newRow("parent") << u".."_s;
        QTest::newRow("path") << u"../SSDT-X"_s;
        // iasl would read it as a folder separator.
        QTest::newRow("backslash") << u"..\\SSDT-X"_s;
    }

    void nameThatLeavesTheFolder()
    {
        QFETCH(QString, name);
        QVERIFY_THROWS_EXCEPTION(AcpiError, _ssdt->writeSSDT(name, cleanTable));
        QVERIFY(!QFileInfo::exists(QDir(_outputDirectory).filePath(u"SSDT-X.dsl"_s)));
        QCOMPARE(entries(_outputDirectory), QStringList());
    }

    // What is in the way of the table or of its kept source stays as it is, and the compile is no
    // success: the failure names the file and why, and nothing of the compile is left behind.
    void targetThatCannotBeReplaced_data()
    {
        QTest::addColumn<QString>("blocked");
        QTest::newRow("table file") << u"SSDT-TEST.aml"_s;
        QTest::newRow("kept source") << u"SSDT-TEST.dsl"_s;
    }

    void targetThatCannotBeReplaced()
    {
        QFETCH(QString, blocked);
        _ssdt->config.deleteDsl = false;
        const QDir results(resultsFolder());
        QVERIFY(results.mkpath(blocked + u"/inside"_s));
        const QString blockedPath = results.filePath(blocked);

        const qsizetype mark = logMark();
        bool compiled = false;
        QString failure;
        try {
            compiled = _ssdt->writeSSDT(u"SSDT-TEST"_s, cleanTable);
        } catch (const AcpiError &error) {
            failure = error.message();
        }

        QVERIFY(!compiled);
        QVERIFY(QFileInfo(results.filePath(blocked + u"/inside"_s)).isDir());
        QCOMPARE(entries(resultsFolder()), QStringList{blocked});
        QVERIFY2(failure.contains(u"无法写入文件 "_s + blockedPath + u": 该位置是一个文件夹"_s),
                 qPrintable(failure));
        Q_UNUSED(mark);
    }

    // Writes that fail for real: this executable compiles in a child under a file-size limit, as
    // on a full disk. A source that cannot be written is the caller's error at once, with the
    // table and source of the earlier run left as they were; a compile whose working files do
    // not fit is a failed compile that leaves none of them.
    void writeOverTheSizeLimit_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QStringList>("left");
        QTest::newRow("working source")
            << cleanTable + u"// "_s + QString(3 * limitBytes, u'x') + u'\n' << u"error: "_s
            << QStringList{u"SSDT-TEST.aml"_s, u"SSDT-TEST.dsl"_s};
        QTest::newRow("iasl's working files")
            << expandingTable() << u"failed"_s << QStringList{u"SSDT-TEST.aml"_s, u"SSDT-TEST.dsl"_s};
    }

    void writeOverTheSizeLimit()
    {
        QFETCH(QString, source);
        QFETCH(QString, result);
        QFETCH(QStringList, left);
        QVERIFY(source.toUtf8().size() > limitBytes || result == u"failed"_s);
        const QDir results(resultsFolder());
        QVERIFY(results.mkpath(u"."_s));
        writeFile(results.filePath(u"SSDT-TEST.aml"_s), "table of an earlier run");
        writeFile(results.filePath(u"SSDT-TEST.dsl"_s), "source of an earlier run");
        const QString sourceFile = QDir(_work.path()).filePath(u"source.dsl"_s);
        writeFile(sourceFile, source.toUtf8());

        const FileSizeLimit::ChildRun child =
            FileSizeLimit::runSelf({_outputDirectory, sourceFile}, limitBytes, 120000);
        QVERIFY2(child.finished, qPrintable(child.out));
        const QString said = child.out;
        QVERIFY2(said.contains(u"\nresult: "_s + result), qPrintable(said));

        // Either way the earlier table and source stay as they were.
        QCOMPARE(entries(resultsFolder()), left);
        QCOMPARE(readFile(results.filePath(u"SSDT-TEST.aml"_s)), QByteArray("table of an earlier run"));
        QCOMPARE(readFile(results.filePath(u"SSDT-TEST.dsl"_s)), QByteArray("source of an earlier run"));
        if (result == u"failed"_s) {
            QVERIFY2(said.contains(u"[ERROR] 编译失败!"_s), qPrintable(said));
            // iasl names the working file it could not write: as the table's source.
            QVERIFY2(said.contains(u"Could not write file \"SSDT-TEST.dsl\""_s), qPrintable(said));
            QVERIFY2(!said.contains(QRegularExpression(u"SSDT-TEST\\.\\d+\\."_s)), qPrintable(said));
            QVERIFY2(said.contains(u"[ERROR] 无法写入文件 "_s + results.filePath(u"SSDT-TEST.aml"_s) +
                                   u": 磁盘空间不足"_s),
                     qPrintable(said));
        } else {
            QVERIFY2(said.contains(u"磁盘空间不足"_s), qPrintable(said));
            QVERIFY2(!said.contains(u"正在编译"_s), qPrintable(said));
        }
    }

    // An output folder that cannot be made is the caller's error, naming it; nothing is compiled.
    void outputFolderThatCannotBeMade()
    {
        writeFile(QDir(_work.path()).filePath(u"a-file"_s), "x");
        _ssdt->config.outputDirectory = QDir(_work.path()).filePath(u"a-file"_s);
        const qsizetype mark = logMark();
        try {
            _ssdt->writeSSDT(u"SSDT-TEST"_s, cleanTable);
            QFAIL("compiled");
        } catch (const AcpiError &error) {
            QVERIFY2(
                error.message().contains(u"无法创建文件夹 "_s + QDir(_work.path()).filePath(u"a-file"_s)),
                qPrintable(error.message()));
        }
        QVERIFY(!logged(mark, u"DEBUG"_s, u"正在编译 SSDT-TEST.aml..."_s));
        QCOMPARE(readFile(QDir(_work.path()).filePath(u"a-file"_s)), QByteArray("x"));
    }
};

FILE_SIZE_LIMIT_TEST_MAIN(TestWriteSSDT, runChild)
#include "tst_writessdt.moc"
