/*
 * Checks how the SSDT engine reads the low-power flag out of a FACP listing and which of _S0, _S3,
 * _S4 and _S5 it finds in the loaded tables, judging both the returned values and the log lines.
 * Tests build an engine of their own, fill its table store from corpus or fixture files, start a
 * LogLines capture and then call checkAOAC, checkSystemState or the loading functions beneath
 * them. The capture usually starts after the loading, so that whole message lists can be compared.
 * The temporary folders are shared by all tests, and initTestCase has to run first because it
 * points the tool folder variable at one of them.
 */
#include "support/FixtureTables.h"
#include "support/LogLines.h"
#include "support/TestPaths.h"

#include "generators/SSDT.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// The AOAC flag of each corpus machine's FACP ("Low Power S0 Idle (V5)" in iasl's listing).
const QStringList aoacMachines{u"asus-k3502za-alderlake"_s, u"hp-elitebook855g7-ryzen-renoir"_s,
                               u"hewlett-packard-envy-laptop-13-aq0xxx"_s, u"lenovo-13w-yoga-82s1"_s,
                               u"mechrevo-wujie14xa"_s};

// The label ends with the colon but not the space after it, so it also matches a line whose value
// is missing. It serves both to find the line to replace in engineWithFlagLine and as the label
// handed to findFacpField.
const QString lowPowerLabel = u"Low Power S0 Idle (V5) :"_s;

using States = std::pair<QStringList, QStringList>;

} // namespace

// The two checks that only report: the AOAC flag of the FACP and the sleep states the tables
// declare, with the data-table loading they rely on. Corpus FACP tables and fixture tables,
// decompiled with the real iasl.
class TestSystemChecks : public QObject {
    Q_OBJECT

    QTemporaryDir _toolDir;
    // Shared by all rows of all tests, so files copied by one row are still there for the next;
    // corpusTable deals with that.
    QTemporaryDir _work;

    // A corpus table copied into the work folder; its path there.
    QString corpusTable(const QString &machine, const QString &fileName)
    {
        // One subfolder per machine keeps files of the same name apart, as the machines all have a
        // FACP.aml.
        const QString folder = QDir(_work.path()).filePath(machine);
        QDir().mkpath(folder);
        // Several tests and rows ask for the same table, so a copy from an earlier call is dropped
        // first and the path starts out free.
        QFile::remove(QDir(folder).filePath(fileName));
        return FixtureTables::copyCorpusTable(machine, fileName, folder);
    }

    // A store holding the corpus FACP of `machine` with its flag line replaced by `line` (no line
    // when empty): values iasl itself never writes.
    std::unique_ptr<SSDT> engineWithFlagLine(const QString &line)
    {
        auto ssdt = std::make_unique<SSDT>();
        // The real listing is loaded first, so everything but the flag line is what iasl wrote.
        const AcpiTableRecordPtr loaded =
            ssdt->loadTable(u"FACP"_s, corpusTable(u"thinkpad-x230-ivybridge"_s, u"FACP.aml"_s));
        // QVERIFY returns without a value and cannot be used in this function, so a failed load is
        // passed on as null and the caller verifies the pointer.
        if (!loaded)
            return nullptr;
        // The edit is made on a copy of the record, which leaves the loaded one as it was; the
        // store sees the change only through the insert below.
        auto edited = std::make_shared<AcpiTableRecord>(*loaded);
        QStringList lines;
        // Lines without the label pass through in order. The flag line is swapped in place for the
        // given text, indented as in a listing, or dropped when the text is empty: "Low Power S0
        // Idle (V5) : 2" yields a listing whose flag reads 2.
        for (const QString &listed : std::as_const(edited->lines())) {
            if (!listed.contains(lowPowerLabel))
                lines.append(listed);
            else if (!line.isEmpty())
                lines.append(u"                       "_s + line);
        }
        edited->setLines(lines);
        // The key is the file name the load stored the table under, so the edited record takes the
        // place of the loaded one and a checkAOAC without a path reads it.
        ssdt->dsdt->tables.insert(u"FACP.aml"_s, edited);
        return ssdt;
    }

private slots:
    void initTestCase()
    {
        // A failure in initTestCase makes Qt Test skip every test function, so a missing iasl
        // shows up as one clear message.
        QVERIFY2(!TestPaths::iasl().isEmpty(), "iasl not found: install acpica-tools");
        QVERIFY(_toolDir.isValid() && _work.isValid());
        // Set before any test builds an SSDT, so the engines of this run all see the temporary
        // tool folder.
        qputenv("TABRIMONT_TOOL_DIR", _toolDir.path().toLocal8Bit());
    }

    void corpusAoacFlag_data()
    {
        QTest::addColumn<QString>("machine");
        QTest::addColumn<bool>("aoac");
        const QStringList machines = FixtureTables::corpusMachines();
        // Pins the size of the corpus: adding or removing a machine fails here until the count,
        // and aoacMachines if the new one has the flag, are brought up to date. Names in
        // aoacMachines must equal the corpus names exactly, since the expected answer comes from a
        // plain list lookup.
        QCOMPARE(machines.size(), 17);
        for (const QString &machine : machines)
            QTest::newRow(qPrintable(machine)) << machine << aoacMachines.contains(machine);
    }

    void corpusAoacFlag()
    {
        QFETCH(QString, machine);
        QFETCH(bool, aoac);
        const QString path = corpusTable(machine, u"FACP.aml"_s);
        QVERIFY(!path.isEmpty());
        SSDT ssdt;
        const LogLines log;
        // Comparing optionals keeps "no" apart from "no answer": an empty result fails even for a
        // machine whose expected flag is false.
        QCOMPARE(ssdt.checkAOAC(path), std::optional<bool>(aoac));
        QVERIFY(log.has(u"DEBUG"_s, u"正在查找 FACP 表…"_s));
        QVERIFY(log.has(u"DEBUG"_s, u"已找到 FACP 表,正在验证签名…"_s));
        QVERIFY(log.has(u"DEBUG"_s, u"=> FACP 表签名验证通过!"_s));
        QVERIFY(log.has(u"DEBUG"_s, u"正在检查 Low Power S0 Idle (V5) 值…"_s));
        QVERIFY(log.has(u"DEBUG"_s, u"获取到 Low Power S0 Idle (V5) : "_s + (aoac ? u"1"_s : u"0"_s)));
        // This line and the next expect opposite results, so exactly one of the two verdicts is
        // logged.
        QCOMPARE(log.has(u"WARNING"_s, u"当前是 AOAC 机器, macOS不支持 S3 睡眠!"_s), aoac);
        QCOMPARE(log.has(u"DEBUG"_s, u"当前不是 AOAC 机器, 不影响macOS系统 S3 睡眠!"_s), !aoac);
        // The check closes with an empty DEBUG message; a captured entry is the level, a space and
        // the text, which leaves "DEBUG ".
        QCOMPARE(log.messages().constLast(), u"DEBUG "_s);
        // The table decompiled from the path is in the store now.
        QVERIFY(ssdt.dsdt->tables.contains(u"FACP.aml"_s));
    }

    void flagValueAndAnswerAgree_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("answer"); // 1 true, 0 false, -1 none
        QTest::addColumn<QString>("message");
        QTest::newRow("0") << u"Low Power S0 Idle (V5) : 0"_s << 0
                           << u"DEBUG 当前不是 AOAC 机器, 不影响macOS系统 S3 睡眠!"_s;
        QTest::newRow("1") << u"Low Power S0 Idle (V5) : 1"_s << 1
                           << u"WARNING 当前是 AOAC 机器, macOS不支持 S3 睡眠!"_s;
        // Neither answer may be given under the other one's message.
        QTest::newRow("2") << u"Low Power S0 Idle (V5) : 2"_s << -1
                           << u"WARNING 无法识别 Low Power S0 Idle (V5) 值: 2"_s;
        QTest::newRow("text") << u"Low Power S0 Idle (V5) : yes"_s << -1
                              << u"WARNING 无法识别 Low Power S0 Idle (V5) 值: yes"_s;
        // A label with nothing after it counts as not found, the same as a listing without the
        // line, while "2" and "yes" are found but not recognized and are quoted in the warning.
        QTest::newRow("no value") << u"Low Power S0 Idle (V5) :"_s << -1
                                  << u"WARNING 未找到 Low Power S0 Idle (V5) 值!"_s;
        QTest::newRow("no line") << QString() << -1 << u"WARNING 未找到 Low Power S0 Idle (V5) 值!"_s;
    }

    void flagValueAndAnswerAgree()
    {
        QFETCH(QString, line);
        QFETCH(int, answer);
        QFETCH(QString, message);
        const std::unique_ptr<SSDT> ssdt = engineWithFlagLine(line);
        QVERIFY(ssdt);
        const LogLines log;
        const std::optional<bool> aoac = ssdt->checkAOAC();
        // Folds the optional into the column's encoding: no value gives -1, false 0 and true 1.
        QCOMPARE(aoac.has_value() ? int(*aoac) : -1, answer);
        QVERIFY2(log.messages().contains(message), qPrintable(log.messages().join(u'\n')));
        // The opposite verdict is never logged.
        QCOMPARE(log.has(u"WARNING"_s, u"当前是 AOAC 机器, macOS不支持 S3 睡眠!"_s), answer == 1);
        // For the rows with answer -1 both comparisons expect false, so an unreadable flag logs
        // neither verdict.
        QCOMPARE(log.has(u"DEBUG"_s, u"当前不是 AOAC 机器, 不影响macOS系统 S3 睡眠!"_s), answer == 0);
    }

    void noFacpAnywhere()
    {
        SSDT ssdt;
        LogLines log;
        QCOMPARE(ssdt.checkAOAC(), std::optional<bool>());
        QCOMPARE(log.messages(),
                 (QStringList{u"DEBUG 正在查找 FACP 表…"_s, u"WARNING 未发现有效 FACP 表!"_s}));

        AcpiConfig config;
        // With a folder configured the same warning names it; the call above, without one, logged
        // the plain form. The path only has to turn up in the text.
        config.acpiDirectory = u"/tables/here"_s;
        ssdt.setConfig(config);
        // A fresh LogLines restarts the capture, so lines from the previous step cannot satisfy
        // the checks that follow.
        log = LogLines();
        QCOMPARE(ssdt.validateTableSignature(u"FACP"_s),
                 (std::pair<bool, AcpiTableRecordPtr>{false, nullptr}));
        QVERIFY(log.has(u"WARNING"_s, u"在当前目录 /tables/here 未发现有效 FACP 表!"_s));

        // A mistyped path is looked up, never made.
        QTemporaryDir work;
        QVERIFY(work.isValid());
        log = LogLines();
        QVERIFY(!ssdt.loadTable(u"FACP"_s, work.filePath(u"typo/ACPI/FACP.aml"_s)));
        QVERIFY(log.has(u"WARNING"_s, u"在当前目录 /tables/here 未发现有效 FACP 表!"_s));
        // Looks at the topmost missing folder, so creating any part of the path would be noticed.
        QVERIFY(!QFileInfo::exists(work.filePath(u"typo"_s)));

        // A file that holds another table: loaded, but no FACP among what it gave.
        log = LogLines();
        QVERIFY(!ssdt.loadTable(u"FACP"_s, corpusTable(u"thinkpad-x230-ivybridge"_s, u"APIC.aml"_s)));
        QVERIFY(ssdt.dsdt->tables.contains(u"APIC.aml"_s));
        QVERIFY(log.has(u"WARNING"_s, u"在当前目录 /tables/here 未发现有效 FACP 表!"_s));
    }

    void tableFoundInTheStoreIgnoringCase()
    {
        SSDT ssdt;
        const AcpiTableRecordPtr facp =
            ssdt.loadTable(u"FACP"_s, corpusTable(u"dell-xps13-9350-skylake"_s, u"FACP.aml"_s));
        QVERIFY(facp);
        QCOMPARE(facp->signature, u"FACP"_s);
        // Without a path the store answers, whatever the case of the signature asked for.
        QCOMPARE(ssdt.loadTable(u"facp"_s), facp);
        QCOMPARE(ssdt.validateTableSignature(u"FACP"_s), std::pair(true, facp));
        // The signature line of the listing is matched exactly.
        const LogLines log;
        // The lookup ignores case but the signature check does not, so the answer is false
        // together with the record that was found. Callers cannot take a non-null record as a
        // valid one.
        QCOMPARE(ssdt.validateTableSignature(u"facp"_s), std::pair(false, facp));
        QVERIFY(log.has(u"WARNING"_s, u"=> 未找到，似乎不是一个有效的 facp 表!\n"_s));
        QCOMPARE(ssdt.checkAOAC(), std::optional<bool>(false));
    }

    void fieldOfAListing_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("value");
        QTest::newRow("flag") << QStringList{u"[070h 0112   4]        Flags (decoded below) : 0000A5AD"_s,
                                             u"                       Low Power S0 Idle (V5) : 1"_s}
                              << lowPowerLabel << u"1"_s;
        QTest::newRow("first line wins") << QStringList{u"A : 1"_s, u"A : 2"_s} << u"A"_s << u"1"_s;
        // Only the piece between the first and second separator is the value, so "1 : 2" gives
        // "1".
        QTest::newRow("second piece only") << QStringList{u"A : 1 : 2"_s} << u"A"_s << u"1"_s;
        // The separator includes the space after the colon. "A :1" holds the label but cannot be
        // split, and the value is empty.
        QTest::newRow("no separator") << QStringList{u"A :1"_s} << u"A"_s << QString();
        QTest::newRow("no such label") << QStringList{u"A : 1"_s} << u"B"_s << QString();
        QTest::newRow("no lines") << QStringList() << u"A"_s << QString();
    }

    void fieldOfAListing()
    {
        QFETCH(QStringList, lines);
        QFETCH(QString, label);
        QFETCH(QString, value);
        QCOMPARE(SSDT::findFacpField(lines, label), value);
    }

    void sleepStates_data()
    {
        QTest::addColumn<QString>("dsdt");
        QTest::addColumn<QString>("ssdt");   // "" for none
        QTest::addColumn<QString>("facpOf"); // corpus machine whose FACP is given; "" for none
        QTest::addColumn<QStringList>("supported");
        QTest::addColumn<QStringList>("expected"); // lines that must be logged
        QTest::addColumn<QStringList>("absent");   // lines that must not be logged
        const QString notAoac = u"thinkpad-x230-ivybridge"_s;
        const QString allSupported = u"DEBUG => 当前固件支持常见系统状态!修复睡眠问题后,macOS可支持S3睡眠!"_s;
        const QString noS3 =
            u"WARNING => 注意: 当前固件不支持 _S3 状态, 如果BIOS设置没有禁用 S3 功能, 那么机器不支持S3睡眠!"_s;
        const QString unknown = u"WARNING => 当前未检测到是否是AOAC机器,请自行确认!"_s;
        const QString unknownAll =
            u"WARNING => 当前固件支持常见系统状态!如果不是AOAC机器,修复睡眠问题后,macOS可支持S3睡眠,反之不支持S3睡眠!"_s;
        // The order in which the states are looked for. Supported states are listed in the order
        // they are found, which is the same only when the DSDT declares all four.
        const QStringList all{u"_S0"_s, u"_S3"_s, u"_S4"_s, u"_S5"_s};

        QTest::newRow("all in the DSDT: the SSDT is not examined")
            << u"sleep_states_in_dsdt.asl"_s << u"sleep_state_s3_in_ssdt.asl"_s << notAoac << all
            << QStringList{u"DEBUG 正在检查 DSDT.aml…"_s, u"DEBUG => 已在 \\_S5 找到 _S5"_s,
                           u"DEBUG 已检查所有ACPI表!"_s, u"DEBUG => 支持系统状态: _S0, _S3, _S4, _S5"_s,
                           allSupported}
            << QStringList{u"DEBUG 正在检查 SSDT-1.aml…"_s, noS3, unknown};
        // The DSDT gives _S0, _S4 and _S5, then the SSDT adds _S3 at the end. "未找到 _S3" is logged
        // for the DSDT alone, so the final "不支持" line must be absent.
        QTest::newRow("_S3 only in an SSDT, AOAC")
            << u"sleep_states_without_s3.asl"_s << u"sleep_state_s3_in_ssdt.asl"_s
            << aoacMachines.constFirst() << QStringList{u"_S0"_s, u"_S4"_s, u"_S5"_s, u"_S3"_s}
            << QStringList{u"DEBUG => 未找到 _S3"_s, u"DEBUG 正在检查 SSDT-1.aml…"_s,
                           u"DEBUG => 已在 \\_S3 找到 _S3"_s,
                           u"WARNING => 注意: 当前是AOAC机器,macOS不支持S3睡眠!"_s}
            << QStringList{allSupported, unknown, u"WARNING => 不支持系统状态: _S3"_s};
        QTest::newRow("no _S3 anywhere")
            << u"sleep_states_without_s3.asl"_s << QString() << notAoac
            << QStringList{u"_S0"_s, u"_S4"_s, u"_S5"_s}
            << QStringList{u"WARNING => 不支持系统状态: _S3"_s, noS3} << QStringList{allSupported, unknown};
        QTest::newRow("no FACP") << u"sleep_states_in_dsdt.asl"_s << QString() << QString() << all
                                 << QStringList{u"WARNING 未发现有效 FACP 表!"_s, unknown, unknownAll}
                                 << QStringList{allSupported};
        // With the AOAC answer unknown, the advice about a missing _S3 is withheld too, although
        // the state is still reported as unsupported.
        QTest::newRow("no FACP, no _S3")
            << u"sleep_states_without_s3.asl"_s << QString() << QString()
            << QStringList{u"_S0"_s, u"_S4"_s, u"_S5"_s}
            << QStringList{unknown, u"WARNING => 不支持系统状态: _S3"_s} << QStringList{unknownAll, noS3};
    }

    void sleepStates()
    {
        QFETCH(QString, dsdt);
        QFETCH(QString, ssdt);
        QFETCH(QString, facpOf);
        QFETCH(QStringList, supported);
        QFETCH(QStringList, expected);
        QFETCH(QStringList, absent);
        SSDT engine;
        QList<std::pair<QString, QString>> tables{{dsdt, u"DSDT.aml"_s}};
        if (!ssdt.isEmpty())
            tables.append({ssdt, u"SSDT-1.aml"_s});
        const QString error = FixtureTables::loadFixtures(*engine.dsdt, u"generators"_s, tables);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // Copied before the capture starts. An empty path leaves the engine to its store, which
        // holds just the fixture tables, and so leads to the "no FACP" rows.
        const QString facp = facpOf.isEmpty() ? QString() : corpusTable(facpOf, u"FACP.aml"_s);

        const LogLines log;
        const std::optional<States> states = engine.checkSystemState(facp);
        QVERIFY(states);
        QCOMPARE(states->first, supported);
        QStringList unsupported;
        // Derives the second list from the first in lookup order: supported _S0, _S4, _S5 leaves
        // _S3.
        for (const QString &state : {u"_S0"_s, u"_S3"_s, u"_S4"_s, u"_S5"_s}) {
            if (!supported.contains(state))
                unsupported.append(state);
        }
        QCOMPARE(states->second, unsupported);
        const QStringList messages = log.messages();
        for (const QString &line : std::as_const(expected))
            QVERIFY2(messages.contains(line), qPrintable(line + u"\n---\n"_s + messages.join(u'\n')));
        for (const QString &line : std::as_const(absent))
            QVERIFY2(!messages.contains(line), qPrintable(line));
        QCOMPARE(messages.constLast(), u"DEBUG "_s);
    }

    void sleepStatesNeedADsdt()
    {
        SSDT engine;
        const LogLines log;
        QVERIFY(!engine.checkSystemState());
        // The whole log is compared: without a DSDT the check stops at once, before any FACP
        // lookup is logged.
        QCOMPARE(log.messages(),
                 QStringList{u"WARNING 未找到有效的 DSDT ！请先选择一个 DSDT 文件或包含 DSDT 的文件目录!"_s});
    }

    void corpusMachineWithS3InAnSsdt()
    {
        // The MacBook declares _S3 in its first SSDT only; its FACP comes from the store.
        SSDT engine;
        const QString error =
            FixtureTables::loadCorpusMachine(*engine.dsdt, u"apple-macbookpro11-1-haswell"_s);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const LogLines log;
        const std::optional<States> states = engine.checkSystemState();
        QVERIFY(states);
        QCOMPARE(states->first, (QStringList{u"_S0"_s, u"_S4"_s, u"_S5"_s, u"_S3"_s}));
        QCOMPARE(states->second, QStringList());
        const QStringList messages = log.messages();
        const qsizetype ssdt1 = messages.indexOf(u"DEBUG 正在检查 SSDT1.aml…"_s);
        // indexOf gives -1 when the line is missing; above 0 also means that something, the DSDT
        // pass, was logged before it.
        QVERIFY(ssdt1 > 0);
        // The two lines right after the SSDT1 heading show that only the state still missing is
        // looked for there.
        QCOMPARE(messages.mid(ssdt1 + 1, 2),
                 (QStringList{u"DEBUG 正在检查是否存在 _S3..."_s, u"DEBUG => 已在 \\_S3 找到 _S3"_s}));
        // Once no state is missing the search ends, so the second SSDT is never opened.
        QVERIFY(!messages.contains(u"DEBUG 正在检查 SSDT2.aml…"_s));
        QVERIFY(messages.contains(u"DEBUG 当前不是 AOAC 机器, 不影响macOS系统 S3 睡眠!"_s));
        QVERIFY(messages.contains(u"DEBUG => 当前固件支持常见系统状态!修复睡眠问题后,macOS可支持S3睡眠!"_s));
    }
};

// These tests need no GUI, so a core application is enough. The moc include below is required
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestSystemChecks)
#include "tst_systemchecks.moc"
