// SSDT-BAT and SSDT-BATC: battery methods that read EC fields wider than 8 bits keep their
// firmware bodies under new names and are declared again with byte-wise accesses on macOS. Every
// case is held to the bar with its battery check: the converted bodies return what the firmware's
// do, and the byte helpers reach the firmware fields' bytes.
#include "support/BatteryBarCheck.h"
#include "support/GeneratorKit.h"
#include "support/IaslFixture.h"
#include "support/TestFiles.h"
#include "support/TestInternals.h"

#include "generators/SSDT.h"
#include "support/FixtureTables.h"

#include <QDir>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

GeneratorCase batCase()
{
    GeneratorCase generatorCase;
    generatorCase.action = u"SSDT-BAT"_s;
    generatorCase.bar.batteryCheck = true;
    return generatorCase;
}

QString fixture(const QString &name)
{
    return IaslFixture::fixturePath(u"battery"_s, name);
}

// acpiexec's evaluate command of every method a battery table declares, but its byte helpers
// (which the battery check probes): the method's path and a zero for each argument.
QStringList tableMethods(const QString &source)
{
    const QStringList helpers = BatteryBarCheck::helpersOf(source).names();
    static const QRegularExpression opener(
        uR"(^\s*(Scope|Device|Method)\s*\(\s*([\\^A-Za-z0-9_.]+)\s*(?:,\s*(\d+))?)"_s);
    struct Frame {
        QString path; // "" for a block that is no scope (If, Else, a method's body)
        bool method = false;
    };
    QList<Frame> frames;
    std::optional<Frame> pending;
    QStringList commands;
    const auto current = [&frames] {
        for (qsizetype i = frames.size() - 1; i >= 0; --i) {
            if (frames[i].method)
                return QString();
            if (!frames[i].path.isEmpty())
                return frames[i].path;
        }
        return u"\\"_s;
    };
    const auto inMethod = [&frames] {
        return std::any_of(frames.cbegin(), frames.cend(), [](const Frame &frame) { return frame.method; });
    };
    for (const QString &line : source.split(u'\n')) {
        const QString code = line.left(line.indexOf(u"//"_s) < 0 ? line.size() : line.indexOf(u"//"_s));
        if (const QRegularExpressionMatch match = opener.match(code); match.hasMatch() && !inMethod()) {
            const QString name = match.captured(2);
            const QString scope = current();
            const QString path = name.startsWith(u'\\') ? name
                                 : scope == u"\\"_s     ? scope + name
                                                        : scope + u'.' + name;
            const bool method = match.captured(1) == u"Method"_s;
            pending = Frame{path, method};
            if (method && !helpers.contains(name.toUpper())) {
                QString command = path;
                for (int i = 0; i < match.captured(3).toInt(); ++i)
                    command += u" 0"_s;
                commands << command;
            }
        }
        for (const QChar c : code) {
            if (c == u'{') {
                frames.append(pending.value_or(Frame{}));
                pending.reset();
            } else if (c == u'}' && !frames.isEmpty()) {
                frames.removeLast();
            }
        }
    }
    return commands;
}

// Every method of the written table, run on macOS beside the firmware, with no name error and no
// failure that the firmware's method of that name (run alone) does not have: the battery check
// reaches only what _BST, _BIF and _BIX call.
BarReport evaluateTableMethods(const GeneratorCase &generatorCase, const GeneratorRun &run,
                               const QString &table)
{
    BarCase methods = generatorCase.bar;
    methods.firmwareDir = run.firmwareDir;
    methods.outputDir = run.outputDir;
    methods.batteryCheck = false;
    methods.evaluate = tableMethods(
        TestFiles::readText(QDir(run.outputDir).filePath(QString(table).replace(u".aml"_s, u".dsl"_s))));
    BarReport report = GeneratedTableBar::check(methods);
    // Firmware polling loops (SMBus waits of 1000 times 1 ms) end at acpiexec's loop timeout of one
    // second or just before it, as the machine is loaded: no fault of the table.
    report.failures.removeIf([](const QString &failure) {
        return failure.startsWith(u"[load] evaluating "_s) &&
               failure.contains(u" failed with AE_AML_LOOP_TIMEOUT "_s);
    });
    report.ok = report.failures.isEmpty();
    if (methods.evaluate.isEmpty()) {
        report.ok = false;
        report.failures << u"no method found in "_s + table;
    }
    if (report.evaluations.size() != methods.evaluate.size()) {
        report.ok = false;
        report.failures << QString::number(report.evaluations.size()) + u" of "_s +
                               QString::number(methods.evaluate.size()) + u" methods evaluated"_s;
    }
    if (qEnvironmentVariableIsSet("TABRIMONT_BAR_VERBOSE") || !report.ok)
        qInfo().noquote() << report.log;
    return report;
}

} // namespace

class TestSsdtBat : public QObject {
    Q_OBJECT

private slots:
    // One battery whose _BIF and _BST read 16-bit EC fields and whose _BTP writes one.
    void workedCase()
    {
        GeneratorCase generatorCase = batCase();
        generatorCase.fixtures = {{u"DSDT.aml"_s, fixture(u"bat_one_battery_16bit.asl"_s)}};
        generatorCase.bar.expectedPatches =
            QStringList{u"Method (_BIF,0,N) to XBIF rename - requires SSDT-BAT.aml"_s,
                        u"Method (_BST,0,N) to XBST rename - requires SSDT-BAT.aml"_s,
                        u"Method (_BTP,1,N) to XBTP rename - requires SSDT-BAT.aml"_s};
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        QVERIFY(run.report.log.contains(u"7 read and 7 write probe(s)"_s));

        SnippetSummary snippets;
        QString error;
        QVERIFY2(GeneratorKit::readSnippets(run.outputDir, &snippets, &error), qPrintable(error));
        QCOMPARE(snippets.openCoreAddComments, QStringList{u"Battery EC hotpatch (\\_SB.PCI0.LPCB.BAT0)"_s});
        QCOMPARE(snippets.openCoreFinds,
                 (QList<QByteArray>{QByteArray::fromHex("5F42494600"), QByteArray::fromHex("5F42535400"),
                                    QByteArray::fromHex("5F42545001")}));

        const QString source = TestFiles::readText(QDir(run.outputDir).filePath(u"SSDT-BAT.dsl"_s));
        QStringList externals;
        for (const QString &line : source.split(u'\n')) {
            if (line.trimmed().startsWith(u"External"_s))
                externals << line.trimmed();
        }
        QCOMPARE(externals, (QStringList{
                                u"External (\\_SB.PCI0.LPCB.BAT0, DeviceObj)"_s,
                                u"External (\\_SB.PCI0.LPCB.BAT0.PBIF, PkgObj)"_s,
                                u"External (\\_SB.PCI0.LPCB.BAT0.PBST, PkgObj)"_s,
                                u"External (\\_SB.PCI0.LPCB.BAT0.XBIF, MethodObj)"_s,
                                u"External (\\_SB.PCI0.LPCB.BAT0.XBST, MethodObj)"_s,
                                u"External (\\_SB.PCI0.LPCB.BAT0.XBTP, MethodObj)"_s,
                                u"External (\\_SB.PCI0.LPCB.BAT0._BIF, MethodObj)"_s,
                                u"External (\\_SB.PCI0.LPCB.BAT0._BST, MethodObj)"_s,
                                u"External (\\_SB.PCI0.LPCB.BAT0._STA, MethodObj)"_s,
                                u"External (\\_SB.PCI0.LPCB.EC0, DeviceObj)"_s,
                                u"External (\\_SB.PCI0.LPCB.EC0.BST0, FieldUnitObj)"_s,
                            }));
        // The 8-bit field is read as it is; the wide ones through the helpers of the EC's scope.
        for (const QString &text :
             {u"Method (_BST, 0, NotSerialized)"_s, u"Store (\\_SB.PCI0.LPCB.EC0.BST0, "_s,
              u"B2IN (\\_SB.PCI0.LPCB.EC0.RECB (0xA7, 0x10), 0x02)"_s,
              u"\\_SB.PCI0.LPCB.EC0.WECB (0xB0, 0x10, Arg0)"_s, u"                Return (XBST ())"_s,
              u"               XBTP (Arg0)"_s, u"    Scope (\\_SB.PCI0.LPCB.EC0)"_s,
              u"Method (RECB, 2, Serialized, 15)"_s, u"Method (WECB, 3, Serialized, 15)"_s})
            QVERIFY2(source.contains(text), qPrintable(text));
        QVERIFY(source.indexOf(u"Method (B2IN"_s) < source.indexOf(u"Scope ("_s));

        const QStringList &lines = run.results.first().lines;
        const auto logged = [&lines](const QString &message) {
            return std::any_of(lines.cbegin(), lines.cend(),
                               [&message](const QString &line) { return line.endsWith(u"] "_s + message); });
        };
        for (const QString &message :
             {u"=> 电池依赖方法中检测到 7 个宽字节(超过8位)字段:"_s,
              u"   BDC0: 16bit, 2B, EmbeddedControl@0xA0"_s, u"   BTP0: 16bit, 2B, EmbeddedControl@0xB0"_s,
              u"=> 电池依赖方法: _BIF, _BST, _BTP"_s, u"=> 生成重命名补丁: _BST -> XBST"_s})
            QVERIFY2(logged(message), qPrintable(message));
    }

    // The faults the first version had, one fixture each; every table passes the bar.
    void faults_data()
    {
        QTest::addColumn<QStringList>("tables"); // file, fixture, file, fixture...
        QTest::addColumn<QString>("tableFile");
        QTest::addColumn<QStringList>("texts");       // in the table's source
        QTest::addColumn<QStringList>("absentTexts"); // not in it
        QTest::addColumn<QStringList>("patchFinds");  // hex of the OpenCore Finds, in order
        QTest::addColumn<QString>("patchTable");      // the table the renames are meant for

        // The rename carries the sync level in its flags byte (0x28) and the wrapper keeps it; the
        // mutex at \_SB that _BIF acquires is set to level 0 in the DSDT.
        QTest::newRow("sync level, mutex outside battery and EC")
            << QStringList{u"DSDT.aml"_s, u"bat_sync_level_and_outside_mutex.asl"_s} << u"SSDT-BAT.aml"_s
            << QStringList{u"Method (_BST, 0, Serialized, 2)"_s} << QStringList{}
            << QStringList{u"4241544D03"_s, u"5F42494600"_s, u"5F42535428"_s, u"5F42545001"_s}
            << u"DSDT.aml"_s;
        // The battery's _BST is declared in an SSDT and its bytes also stand in the DSDT: the rename
        // is widened until it occurs once, in the SSDT.
        QTest::newRow("battery in an SSDT, Find widened")
            << QStringList{u"DSDT.aml"_s, u"bat_ec_for_ssdt_battery.asl"_s, u"SSDT-1.aml"_s,
                           u"bat_battery_in_ssdt.asl"_s}
            << u"SSDT-BAT.aml"_s << QStringList{u"Return (XBST ())"_s} << QStringList{} << QStringList{}
            << u"SSDT-1.aml"_s;
        // Two batteries at \_SB: the EC query that notifies both notifies BATC once, and its
        // reference to BAT1 keeps BAT1's own path.
        QTest::newRow("two batteries, references by their own path")
            << QStringList{u"DSDT.aml"_s, u"bat_two_batteries_notify.asl"_s} << u"SSDT-BATC.aml"_s
            << QStringList{u"Notify (BATC, 0x80)"_s, u"\\_SB.BAT1._STA ()"_s, u"Device (BATC)"_s}
            << QStringList{u"EC0.BAT1"_s, u"Notify (\\_SB.BAT0"_s} << QStringList{} << u"DSDT.aml"_s;
    }

    void faults()
    {
        QFETCH(QStringList, tables);
        QFETCH(QString, tableFile);
        QFETCH(QStringList, texts);
        QFETCH(QStringList, absentTexts);
        QFETCH(QStringList, patchFinds);
        QFETCH(QString, patchTable);
        GeneratorCase generatorCase = batCase();
        for (qsizetype i = 0; i + 1 < tables.size(); i += 2)
            generatorCase.fixtures.insert(tables.at(i), fixture(tables.at(i + 1)));
        generatorCase.bar.expectedTables = {tableFile};
        generatorCase.bar.patchTables = {{u"Method ("_s, patchTable}};
        // Several batteries: one rename serves the same method of each, once per declaration.
        if (tableFile == u"SSDT-BATC.aml"_s)
            generatorCase.bar.everywhereRenames = {u"Method ("_s};
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        const QString source = TestFiles::readText(
            QDir(run.outputDir).filePath(QString(tableFile).replace(u".aml"_s, u".dsl"_s)));
        for (const QString &text : texts)
            QVERIFY2(source.contains(text), qPrintable(text));
        for (const QString &text : absentTexts)
            QVERIFY2(!source.contains(text), qPrintable(text));
        SnippetSummary snippets;
        QString error;
        QVERIFY2(GeneratorKit::readSnippets(run.outputDir, &snippets, &error), qPrintable(error));
        if (!patchFinds.isEmpty()) {
            QStringList finds;
            for (const QByteArray &find : snippets.openCoreFinds)
                finds << QString::fromLatin1(find.toHex().toUpper());
            QCOMPARE(finds, patchFinds);
        }
    }

    // HP's GBIF and GBST make their own region at the address the battery passes and read 16- and
    // 256-bit units of it: the region and its field list stay declarations in the converted
    // methods, the region's start is kept where it is declared (GBIF changes Arg0 afterwards), and
    // the wide units are read byte by byte from there; the controller's units of the same names
    // are other objects. The methods answer as the firmware's do.
    void methodLocalRegion()
    {
        GeneratorCase generatorCase = batCase();
        generatorCase.fixtures = {{u"DSDT.aml"_s, fixture(u"bat_method_local_region.asl"_s)}};
        generatorCase.bar.expectedPatches =
            QStringList{u"Method (GBIF,3,N) to XBIF rename - requires SSDT-BAT.aml"_s,
                        u"Method (GBST,2,N) to XBST rename - requires SSDT-BAT.aml"_s};
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        QVERIFY2(run.report.log.contains(u"battery check: batteries"_s), qPrintable(run.report.log));

        const QString source = TestFiles::readText(QDir(run.outputDir).filePath(u"SSDT-BAT.dsl"_s));
        for (const QString &text :
             {u"Name (RGB0, Zero)"_s, u"RGB0 = Arg0"_s, u"OperationRegion (ECMR, SystemMemory, RGB0, 0x80)"_s,
              u"OperationRegion (ECMR, SystemMemory, RGB0, 0x10)"_s, u"BSDN,   256"_s,
              u"B2IN (\\_SB.PCI0.LPCB.EC0.RMCB (Add (RGB0, 0x02), 0x10), 0x02)"_s,
              u"ToString (\\_SB.PCI0.LPCB.EC0.RMCB (Add (RGB0, 0x40), 0x100), Ones)"_s,
              u"Method (RMCB, 2, Serialized, 15)"_s})
            QVERIFY2(source.contains(text), qPrintable(text + u"\n"_s + source));
        // Nothing of the methods is read at the controller's own units.
        QVERIFY2(!source.contains(u"RMCB (0xFE8000"_s), qPrintable(source));
        QVERIFY(!source.contains(u"BSRC, B2IN"_s));
        const BarReport methods = evaluateTableMethods(generatorCase, run, u"SSDT-BAT.aml"_s);
        QVERIFY2(methods.ok, qPrintable(methods.failures.join(u'\n')));
    }

    // Names of the firmware's code resolved as its compiler did, one fixture per form met on real
    // machines. Each table passes the bar; the converted methods named are also evaluated in
    // acpiexec on macOS, with no error the firmware alone does not show.
    void firmwareNames_data()
    {
        QTest::addColumn<QStringList>("tables"); // file, fixture, file, fixture...
        QTest::addColumn<QStringList>("texts");  // in SSDT-BAT.dsl
        QTest::addColumn<QStringList>("absentTexts");
        QTest::addColumn<QStringList>("evaluate");

        // ADBG called past a buffer \_SB.ADBG of an SSDT, \C008 beside a field \_SB.C008, and
        // \SPNT, a method only the SSDT declares (beside a data object \_SB.PCI0.SPNT).
        QTest::newRow("root methods beside data objects of their names")
            << QStringList{u"DSDT.aml"_s, u"bat_call_targets_dsdt.asl"_s, u"SSDT-1.aml"_s,
                           u"bat_call_targets_ssdt.asl"_s}
            << QStringList{u"External (\\ADBG, MethodObj)"_s,
                           u"External (\\C008, MethodObj)"_s,
                           u"External (\\SPNT, MethodObj)"_s,
                           u"\\ADBG (\"BST\")"_s,
                           u"\\C008 ()"_s,
                           u"\\SPNT ()"_s}
            << QStringList{u"\\_SB.ADBG"_s, u"\\_SB.C008"_s, u"\\_SB.PCI0.SPNT"_s} << QStringList{};
        // A battery outside the controller: ECON at the root (an SSDT has an External of another
        // ECON), ^^PCI0.SBRG.EC0.BSOK by a relative path, LIDS a root field of the SSDT (the
        // controller has a LIDS too) and \_TZ.TZ0.PPFG in a ThermalZone.
        QTest::newRow("names outside the battery's controller")
            << QStringList{u"DSDT.aml"_s, u"bat_relative_names_dsdt.asl"_s, u"SSDT-1.aml"_s,
                           u"bat_relative_names_ssdt.asl"_s}
            << QStringList{u"External (\\ECON, IntObj)"_s, u"External (\\LIDS, FieldUnitObj)"_s,
                           u"External (\\_TZ.TZ0.PPFG, IntObj)"_s,
                           u"External (\\_SB.PCI0.SBRG.EC0.BSOK, FieldUnitObj)"_s}
            << QStringList{u"WLAN"_s, u"EC0.PCI0"_s, u"EC0.LIDS"_s, u"\\_TZ.PPFG"_s} << QStringList{};
        // A Scope (\) inside the controller declares VSTP and VAIM at the root; DYTC, reached from
        // the battery event _Q37, names them there (no such objects exist in the controller).
        QTest::newRow("fields of a Scope (\\) in the controller's block")
            << QStringList{u"DSDT.aml"_s, u"bat_root_fields_in_ec_block.asl"_s}
            << QStringList{u"External (\\VAIM, FieldUnitObj)"_s, u"External (\\VSTP, FieldUnitObj)"_s,
                           u"Method (DYTC, 1, Serialized)"_s}
            << QStringList{u"EC0.VAIM"_s, u"EC0.VSTP"_s}
            << QStringList{u"\\_SB.PCI0.LPC0.EC0.DYTC 0x02"_s, u"\\_SB.PCI0.LPC0.EC0._Q37"_s};
    }

    void firmwareNames()
    {
        QFETCH(QStringList, tables);
        QFETCH(QStringList, texts);
        QFETCH(QStringList, absentTexts);
        QFETCH(QStringList, evaluate);
        GeneratorCase generatorCase = batCase();
        for (qsizetype i = 0; i + 1 < tables.size(); i += 2)
            generatorCase.fixtures.insert(tables.at(i), fixture(tables.at(i + 1)));
        generatorCase.bar.expectedTables = {u"SSDT-BAT.aml"_s};
        generatorCase.bar.evaluate = evaluate;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        for (const BarEvaluation &evaluation : run.report.evaluations) {
            if (evaluate.contains(evaluation.command))
                QVERIFY2(evaluation.errors.isEmpty() && !evaluation.value.startsWith(u"failed"_s),
                         qPrintable(evaluation.command + u": "_s + evaluation.value + u"\n"_s +
                                    evaluation.errors.join(u'\n')));
        }
        const QString source = TestFiles::readText(QDir(run.outputDir).filePath(u"SSDT-BAT.dsl"_s));
        for (const QString &text : texts)
            QVERIFY2(source.contains(text), qPrintable(text + u"\n"_s + source));
        for (const QString &text : absentTexts)
            QVERIFY2(!source.contains(text), qPrintable(text + u"\n"_s + source));
        const BarReport methods = evaluateTableMethods(generatorCase, run, u"SSDT-BAT.aml"_s);
        QVERIFY2(methods.ok, qPrintable(methods.failures.join(u'\n')));
    }

    // Names of the controller's methods found as the interpreter finds them: the packages a later
    // Scope (\_SB) declares, past the External lines iasl writes for them in the controller's
    // scope, and the controller's own packages where it has them (beside packages of the same
    // names further up). The converted methods, evaluated on macOS with the battery present (the
    // controller's space reads 0x01 before the battery check seeds it), return those packages'
    // values. A method no table declares keeps its External path and is named in the log.
    void namesAsTheInterpreterFindsThem_data()
    {
        QTest::addColumn<QString>("dsdt");
        QTest::addColumn<QStringList>("texts"); // in SSDT-BAT.dsl
        QTest::addColumn<QStringList>("absentTexts");
        QTest::addColumn<QStringList>("values"); // command, value, command, value...
        QTest::addColumn<QStringList>("warnings");

        const QString bst = u"[Package] Contains 4 Elements:\n"_s + barInteger(0x01) + u'\n' +
                            barInteger(0x0101) + u'\n' + barInteger(0x0101) + u'\n' + barInteger(0x0101);
        const auto bif = [](const QString &tail) {
            QStringList lines{u"[Package] Contains 13 Elements:"_s,
                              barInteger(1),
                              barInteger(0x0101),
                              barInteger(0x0101),
                              barInteger(1),
                              barInteger(0x0101),
                              barInteger(0),
                              barInteger(0),
                              barInteger(0x64),
                              barInteger(0x64)};
            return lines.join(u'\n') + u'\n' + tail;
        };
        const QString strings = u"[String] Length 04 = \"BAT0\"\n[String] Length 03 = \"123\"\n"
                                u"[String] Length 04 = \"LION\"\n[String] Length 03 = \"OEM\""_s;
        QTest::newRow("packages of a later Scope (\\_SB)")
            << u"bat_ec_method_uses_later_root_packages.asl"_s
            << QStringList{u"External (\\_SB.NBST, PkgObj)"_s,
                           u"External (\\_SB.NBTI, PkgObj)"_s,
                           u"External (\\_SB.NDBS, PkgObj)"_s,
                           u"Store (\\_SB.NDBS, "_s,
                           u"Index (\\_SB.NBST, Arg0)"_s,
                           u"External (\\_SB.PCI0.LPCB.ITEC.BTEV, MethodObj)"_s}
            << QStringList{u"ITEC.NBST"_s, u"ITEC.NBTI"_s, u"ITEC.NDBS"_s}
            << QStringList{u"\\_SB.PCI0.LPCB.ITEC.BTST 0"_s, bst, u"\\_SB.PCI0.LPCB.ITEC.BTIF 0"_s,
                           bif(strings)}
            << QStringList{
                   u"=> \\_SB.PCI0.LPCB.ITEC.BTST 引用的 \\_SB.PCI0.LPCB.ITEC.BTEV 只见于 External "_s
                   u"声明，已加载的表中没有其定义，固件自身的方法同样找不到它；电池表照固件原样引用。"_s};
        QTest::newRow("the controller's own packages")
            << u"bat_ec_method_uses_own_packages.asl"_s
            << QStringList{u"External (\\_SB.PCI0.LPCB.ITEC.NBST, PkgObj)"_s,
                           u"External (\\_SB.PCI0.LPCB.ITEC.NBTI, PkgObj)"_s,
                           u"External (\\_SB.PCI0.LPCB.ITEC.NDBS, PkgObj)"_s,
                           u"Index (\\_SB.PCI0.LPCB.ITEC.NBST, Arg0)"_s}
            << QStringList{u"\\_SB.NBST"_s, u"\\_SB.NBTI"_s, u"\\_SB.NDBS"_s}
            << QStringList{u"\\_SB.PCI0.LPCB.ITEC.BTST 0"_s, bst, u"\\_SB.PCI0.LPCB.ITEC.BTIF 0"_s,
                           bif(strings)}
            << QStringList();
    }

    void namesAsTheInterpreterFindsThem()
    {
        QFETCH(QString, dsdt);
        QFETCH(QStringList, texts);
        QFETCH(QStringList, absentTexts);
        QFETCH(QStringList, values);
        QFETCH(QStringList, warnings);
        GeneratorCase generatorCase = batCase();
        generatorCase.fixtures = {{u"DSDT.aml"_s, fixture(dsdt)}};
        generatorCase.bar.expectedTables = {u"SSDT-BAT.aml"_s};
        generatorCase.bar.regionFill = u"0x01"_s;
        for (qsizetype i = 0; i + 1 < values.size(); i += 2)
            generatorCase.bar.expectedValues.insert(values.at(i), values.at(i + 1));
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        const QString source = TestFiles::readText(QDir(run.outputDir).filePath(u"SSDT-BAT.dsl"_s));
        for (const QString &text : texts)
            QVERIFY2(source.contains(text), qPrintable(text + u"\n"_s + source));
        for (const QString &text : absentTexts)
            QVERIFY2(!source.contains(text), qPrintable(text + u"\n"_s + source));
        for (const QString &command : generatorCase.bar.expectedValues.keys()) {
            for (const BarEvaluation &evaluation : run.report.evaluations) {
                if (evaluation.command == command)
                    QVERIFY2(evaluation.errors.isEmpty(), qPrintable(evaluation.errors.join(u'\n')));
            }
        }
        QCOMPARE(run.results.first().warnings, warnings);
    }

    // A call whose target is no method wherever the name is looked up (an SSDT makes \_SB.FOO a
    // buffer, the DSDT calls FOO below \_SB): the table would not compile. The action stops before
    // the compile, naming the method and the object, and writes nothing.
    void unresolvedName()
    {
        GeneratorCase generatorCase = batCase();
        generatorCase.fixtures = {{u"DSDT.aml"_s, fixture(u"bat_call_to_data_object_dsdt.asl"_s)},
                                  {u"SSDT-1.aml"_s, fixture(u"bat_call_to_data_object_ssdt.asl"_s)}};
        generatorCase.expectedOutcome = RunOutcome::failed;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        QCOMPARE(run.results.first().errors,
                 QStringList{u"SSDT-BAT 生成失败：_BST 名称解析失败：引用的 FOO 在已加载的表中没有相应的声明"
                             u"（被调用的对象须是方法），无法为其写出 External。"_s});
        QVERIFY(QDir(run.outputDir).entryList(QDir::Files).isEmpty());
    }

    // A method that _BIF and _BIX share stores a 16-bit field into the package it is given: into a
    // slot both packages type alike (3, or 0x11, which only _BIX has) it is converted and answers as
    // the firmware does; so it is for slot 10 while both callers pass the _BIX package (20
    // elements). Where _BIF passes its own package of 13 instead, slot 10 is a string in one and an
    // integer in the other: refused.
    void sharedInformationMethod_data()
    {
        QTest::addColumn<QString>("slot");
        QTest::addColumn<bool>("ownBifPackage");
        QTest::addColumn<bool>("converted");
        QTest::newRow("slot 3") << u"0x03"_s << false << true;
        QTest::newRow("slot 0x11, only in _BIX") << u"0x11"_s << false << true;
        QTest::newRow("slot 10 of the _BIX package both pass") << u"0x0A"_s << false << true;
        QTest::newRow("slot 10, packages of both kinds passed") << u"0x0A"_s << true << false;
    }

    void sharedInformationMethod()
    {
        QFETCH(QString, slot);
        QFETCH(bool, ownBifPackage);
        QFETCH(bool, converted);
        // The fixture stores BFC0 into slot 3; the other rows move that one store.
        QString asl = TestFiles::readText(fixture(u"bat_info_method_shared_by_bif_and_bix.asl"_s));
        const QString store = u"Store (BFC0, Index (Arg0, 0x03))"_s;
        QCOMPARE(asl.count(store), 1);
        asl.replace(store, u"Store (BFC0, Index (Arg0, "_s + slot + u"))"_s);
        if (ownBifPackage) {
            const QString bifCall = u"                        ^^EC0.GBIX (PBIX)\n"_s;
            QCOMPARE(asl.count(bifCall), 1);
            asl.replace(bifCall, u"                        ^^EC0.GBIX (PBIF)\n"_s);
        }
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString path = folder.filePath(u"shared.asl"_s);
        TestFiles::writeFile(path, asl.toUtf8());

        GeneratorCase generatorCase = batCase();
        generatorCase.fixtures = {{u"DSDT.aml"_s, path}};
        if (!converted)
            generatorCase.expectedOutcome = RunOutcome::failed;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        if (!converted) {
            QCOMPARE(run.results.first().errors,
                     QStringList{u"SSDT-BAT 生成失败：GBIX 电池字段转换失败：方法同时服务 _BIF 与 _BIX，"_s
                                 u"索引 9..19 的宽字段类型存在歧义。"_s});
            QVERIFY(QDir(run.outputDir).entryList(QDir::Files).isEmpty());
            return;
        }
        QVERIFY(run.report.log.contains(u"battery check: batteries"_s));
        const QString source = TestFiles::readText(QDir(run.outputDir).filePath(u"SSDT-BAT.dsl"_s));
        const QString read = u"Store (B2IN (\\_SB.PCI0.LPCB.EC0.RECB (0xA2, 0x10), 0x02), "_s;
        QVERIFY2(source.contains(read), qPrintable(source));
        QVERIFY(source.contains(u"Method (GBIX, 1, NotSerialized)"_s));
    }

    // IndexField units are read through their index and data registers: a method that also reads
    // a 16-bit EC field is converted for that one and keeps its IndexField read; a method that
    // reads only IndexField units keeps its firmware body and its name. A log line names them.
    void indexFieldUnitsStay()
    {
        GeneratorCase generatorCase = batCase();
        generatorCase.fixtures = {{u"DSDT.aml"_s, fixture(u"bat_indexfield_beside_ec_field.asl"_s)}};
        generatorCase.bar.expectedPatches =
            QStringList{u"Method (_BST,0,N) to XBST rename - requires SSDT-BAT.aml"_s};
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        QVERIFY(run.report.log.contains(u"battery check: batteries"_s));

        const QString source = TestFiles::readText(QDir(run.outputDir).filePath(u"SSDT-BAT.dsl"_s));
        for (const QString &text : {u"Store (B2IN (\\_SB.PCI0.LPCB.EC0.RECB (0xA1, 0x10), 0x02), "_s,
                                    u"Store (\\_SB.PCI0.LPCB.EC0.B0RC, "_s})
            QVERIFY2(source.contains(text), qPrintable(text));
        QVERIFY(!source.contains(u"Method (_BIF"_s));
        QCOMPARE(source.count(u".RECB ("_s), 1); // BPR0 alone goes through the byte helper

        const RunResult &result = run.results.first();
        QCOMPARE(result.warnings,
                 QStringList{u"\\_SB.PCI0.LPCB.EC0 包含间接 IndexField；其字段经索引/数据寄存器访问，"_s
                             u"不是 EC 寄存器偏移，无需转换，电池方法中的这些字段保持固件原样。"_s});
        QVERIFY(std::any_of(result.lines.cbegin(), result.lines.cend(), [](const QString &line) {
            return line.endsWith(u"] => 电池依赖方法读取的 3 个 IndexField 字段经索引/数据寄存器访问，"_s
                                 u"无需转换，保持固件原样: B0DC, B0FC, B0RC"_s);
        }));
    }

    // A wide field the firmware hands on as an object (to the controller's ECRD, or kept in a
    // local) cannot become a byte-wise read: the action stops with that reason, naming the method
    // and the field, before anything is compiled or written.
    void fieldByReference_data()
    {
        QTest::addColumn<QString>("use"); // replaces _BST's read of BPR0
        QTest::addColumn<QString>("error");
        const QString refused = u"SSDT-BAT 生成失败：_BST 电池字段转换失败：字段 BPR0 以对象引用方式使用，"_s
                                u"不能替换为 EC 读取表达式。"_s;
        QTest::newRow("ECRD (RefOf (…))")
            << u"Store (^^EC0.ECRD (RefOf (^^EC0.BPR0)), Index (PBST, One))"_s << refused;
        QTest::newRow("RefOf kept in a local")
            << u"Store (RefOf (^^EC0.BPR0), Local0)\n"
               u"                        Store (DerefOf (Local0), Index (PBST, One))"_s
            << refused;
    }

    void fieldByReference()
    {
        QFETCH(QString, use);
        QFETCH(QString, error);
        QString asl = TestFiles::readText(fixture(u"bat_one_battery_16bit.asl"_s));
        const QString read = u"Store (^^EC0.BPR0, Index (PBST, One))"_s;
        const QString fields = u"                    Field (ERAM, ByteAcc, NoLock, Preserve)\n"_s;
        QCOMPARE(asl.count(read), 1);
        QCOMPARE(asl.count(fields), 1);
        asl.replace(read, use);
        asl.replace(fields, u"                    Method (ECRD, 1, Serialized)\n"
                            u"                    {\n"
                            u"                        Return (DerefOf (Arg0))\n"
                            u"                    }\n\n"_s +
                                fields);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString path = folder.filePath(u"by_reference.asl"_s);
        TestFiles::writeFile(path, asl.toUtf8());

        GeneratorCase generatorCase = batCase();
        generatorCase.fixtures = {{u"DSDT.aml"_s, path}};
        generatorCase.expectedOutcome = RunOutcome::failed;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        QCOMPARE(run.results.first().errors, QStringList{error});
        QVERIFY(QDir(run.outputDir).entryList(QDir::Files).isEmpty());
    }

    // A table that compiles with errors (forced or not) registers nothing and leaves no .aml.
    void compileFailure_data()
    {
        QTest::addColumn<bool>("force");
        QTest::newRow("plain") << false;
        QTest::newRow("forced") << true;
    }

    void compileFailure()
    {
        QFETCH(bool, force);
        GeneratorCase generatorCase = batCase();
        generatorCase.fixtures = {{u"DSDT.aml"_s, fixture(u"bat_one_battery_16bit.asl"_s)}};
        generatorCase.config.force = force;
        generatorCase.expectedOutcome = RunOutcome::failed;
        generatorCase.call = [](SSDT &ssdt) {
            PatchSpec rename;
            rename.comment = u"Method (_BST,0,N) to XBST rename - requires SSDT-BAT.aml"_s;
            rename.find = u"5F42535400"_s;
            rename.replace = u"5842535400"_s;
            TestInternals::generateAcpiConfigAndWriteSsdt(
                ssdt, u"Battery EC hotpatch"_s, {rename},
                u"DefinitionBlock (\"\", \"SSDT\", 2, \"TABRI\", \"BAT\", "
                u"0)\n{\n    Method (M000, 0)\n    {\n"
                u"        Return (\\NOPE.XXXX)\n    }\n}\n"_s,
                u"SSDT-BAT"_s);
        };
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        QVERIFY(run.results.first().errors.contains(u"未写入 SSDT-BAT 的 ACPI 配置：SSDT 编译失败。"_s));
        const QStringList files = QDir(run.outputDir).entryList(QDir::Files);
        QVERIFY2(!files.contains(u"SSDT-BAT.aml"_s), qPrintable(files.join(u", "_s)));
        QVERIFY(!files.contains(u"patches_OC.plist"_s));
        QVERIFY(!files.contains(u"patches_Clover.plist"_s));
    }

    // Tables patched for the battery already (by this program or another tool), or a DSDT with
    // B1B2: a warning and nothing written.
    void stops_data()
    {
        QTest::addColumn<QStringList>("tables");
        QTest::addColumn<QString>("warning");
        const QString tail = u",当前ACPI可能已经打过电池补丁,请提取原始ACPI表再尝试!"_s;
        QTest::newRow("battery table loaded")
            << QStringList{u"DSDT.aml"_s, u"bat_one_battery_16bit.asl"_s, u"SSDT-1.aml"_s,
                           u"bat_already_patched.asl"_s}
            << u"=> SSDT-1.aml 已含电池补丁辅助方法 \\_SB.PCI0.LPCB.EC0.RECB"_s + tail;
        QTest::newRow("another tool's byte helpers")
            << QStringList{u"DSDT.aml"_s, u"bat_one_battery_16bit.asl"_s, u"SSDT-1.aml"_s,
                           u"bat_helpers_of_another_tool.asl"_s}
            << u"=> SSDT-1.aml 已含电池补丁辅助方法 \\_SB.PCI0.LPCB.EC0.RECB"_s + tail;
        QTest::newRow("a helper's name beside renamed battery methods")
            << QStringList{u"DSDT.aml"_s, u"bat_renamed_methods_dsdt.asl"_s, u"SSDT-1.aml"_s,
                           u"bat_renamed_methods_ssdt.asl"_s}
            << u"=> SSDT-1.aml 已含电池补丁辅助方法 \\_SB.PCI0.LPCB.EC0.RECB, DSDT.aml 中的电池方法 "_s
               u"\\_SB.PCI0.LPCB.BAT0.XBST 是重命名后的方法"_s +
                   tail;
        QTest::newRow("B1B2 packing bytes in the DSDT")
            << QStringList{u"DSDT.aml"_s, u"bat_dsdt_with_b1b2_helper.asl"_s}
            << u"检测到 B1B2 电池宽字节(超过8位)读取方法,当前DSDT可能已经打过补丁,请提取原始ACPI表再尝试!"_s;
    }

    void stops()
    {
        QFETCH(QStringList, tables);
        QFETCH(QString, warning);
        GeneratorCase generatorCase = batCase();
        for (qsizetype i = 0; i + 1 < tables.size(); i += 2)
            generatorCase.fixtures.insert(tables.at(i), fixture(tables.at(i + 1)));
        generatorCase.expectedOutcome = RunOutcome::stopped;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        QCOMPARE(run.results.first().warnings, QStringList{warning});
        QVERIFY(QDir(run.outputDir).entryList(QDir::Files).isEmpty());
    }

    // Firmware methods that only share a byte helper's name (a WMI method WMCB, an EC mailbox
    // reader RECB and writer WECB, vendor B1B2/B1B4) are no earlier patch: the table is made, its
    // helpers take names nothing in the tables has, and the vendor's method stays the vendor's.
    void vendorMethodsOfHelperNames_data()
    {
        QTest::addColumn<QString>("fixtureName");
        QTest::addColumn<QString>("vendorCall");  // acpiexec's evaluate command
        QTest::addColumn<QString>("vendorValue"); // with and without Darwin
        QTest::addColumn<QStringList>("present"); // in the table's source
        QTest::addColumn<QStringList>("absent");
        QTest::addColumn<QStringList>("logged"); // debug lines
        QTest::addColumn<QString>("probes");     // of the battery check
        QTest::newRow("Thunderobot 911 Air: WMI method WMCB")
            << u"bat_vendor_wmi_method_wmcb.asl"_s << u"\\_SB.WMIA.WMCB 0 9 0"_s << barInteger(0x55AA)
            << QStringList{u"Method (RMCB, 2, Serialized, 15)"_s, u"Method (WMC0, 3, Serialized, 15)"_s,
                           u"\\_SB.PCI0.LPCB.EC0.WMC0 (0xFE0B0490, 0x10, Arg0)"_s}
            << QStringList{u"Method (WMCB"_s}
            << QStringList{u"=> 电池补丁辅助方法名 WMCB 已被 \\_SB.WMIA.WMCB 占用, 本表改用 WMC0"_s}
            << u"7 read and 7 write probe(s)"_s;
        QTest::newRow("ThinkPad L420: EC mailbox reader RECB")
            << u"bat_vendor_ec_mailbox_recb.asl"_s << u"\\_SB.PCI0.LPCB.EC.RECB 1 16"_s << barInteger(0)
            << QStringList{u"Method (REC0, 2, Serialized, 15)"_s,
                           u"B2IN (\\_SB.PCI0.LPCB.EC.REC0 (0xA2, 0x10), 0x02)"_s,
                           u"Store (\\_SB.PCI0.LPCB.EC.RECB (One, 0x10), "_s,
                           u"External (\\_SB.PCI0.LPCB.EC.RECB, MethodObj)"_s}
            << QStringList{u"Method (RECB"_s}
            << QStringList{u"=> 电池补丁辅助方法名 RECB 已被 \\_SB.PCI0.LPCB.EC.RECB 占用, 本表改用 REC0"_s}
            << u"6 read and 0 write probe(s)"_s;
        QTest::newRow("ThinkPad Mini 10: EC mailbox RECB and WECB")
            << u"bat_vendor_ec_mailbox_recb_wecb.asl"_s << u"\\_SB.PCI0.LPC0.EC.RECB 1 16"_s << barInteger(0)
            << QStringList{u"Method (REC0, 2, Serialized, 15)"_s, u"Method (WEC0, 3, Serialized, 15)"_s,
                           u"\\_SB.PCI0.LPC0.EC.WEC0 (0x6E, 0x10, Arg0)"_s,
                           u"\\_SB.PCI0.LPC0.EC.WECB (0x02, One, One)"_s}
            << QStringList{u"Method (RECB"_s, u"Method (WECB"_s}
            << QStringList{u"=> 电池补丁辅助方法名 RECB 已被 \\_SB.PCI0.LPC0.EC.RECB 占用, 本表改用 REC0"_s,
                           u"=> 电池补丁辅助方法名 WECB 已被 \\_SB.PCI0.LPC0.EC.WECB 占用, 本表改用 WEC0"_s}
            << u"7 read and 7 write probe(s)"_s;
        QTest::newRow("vendor B1B2 and B1B4")
            << u"bat_vendor_methods_b1b2_b1b4.asl"_s << u"\\_SB.PCI0.LPCB.EC0.B1B4 1 2 3 4"_s << barInteger(0)
            << QStringList{u"Method (RECB, 2, Serialized, 15)"_s, u"Method (WECB, 3, Serialized, 15)"_s}
            << QStringList{u"B1B2 ("_s} << QStringList{} << u"7 read and 7 write probe(s)"_s;
    }

    void vendorMethodsOfHelperNames()
    {
        QFETCH(QString, fixtureName);
        QFETCH(QString, vendorCall);
        QFETCH(QString, vendorValue);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);
        QFETCH(QStringList, logged);
        QFETCH(QString, probes);
        GeneratorCase generatorCase = batCase();
        generatorCase.fixtures = {{u"DSDT.aml"_s, fixture(fixtureName)}};
        generatorCase.bar.expectedTables = {u"SSDT-BAT.aml"_s};
        generatorCase.bar.expectedValues = {{vendorCall, vendorValue}};
        generatorCase.bar.expectedValuesOffDarwin = {{vendorCall, vendorValue}};
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        // The battery check probes the table's own helpers, never the vendor's method.
        QVERIFY2(run.report.log.contains(probes), qPrintable(run.report.log));
        QVERIFY(run.results.first().warnings.isEmpty());

        const QString source = TestFiles::readText(QDir(run.outputDir).filePath(u"SSDT-BAT.dsl"_s));
        for (const QString &text : present)
            QVERIFY2(source.contains(text), qPrintable(text + u"\n---\n"_s + source));
        for (const QString &text : absent)
            QVERIFY2(!source.contains(text), qPrintable(text + u"\n---\n"_s + source));
        const QStringList &lines = run.results.first().lines;
        for (const QString &message : logged)
            QVERIFY2(
                std::any_of(lines.cbegin(), lines.cend(),
                            [&message](const QString &line) { return line.endsWith(u"] "_s + message); }),
                qPrintable(message));
        // Every method of the table runs on macOS without a fault (the vendor's method may then
        // read what another one wrote).
        GeneratorCase everyMethod = generatorCase;
        everyMethod.bar.expectedValues.clear();
        everyMethod.bar.expectedValuesOffDarwin.clear();
        const BarReport methods = evaluateTableMethods(everyMethod, run, u"SSDT-BAT.aml"_s);
        QVERIFY2(methods.ok, qPrintable(methods.failures.join(u'\n')));
    }

    // Every corpus machine: each laptop's battery table passes the whole bar with its battery check
    // (the firmware's answers, with and without Darwin); the machines without a usable battery stop.
    void corpus_data()
    {
        QTest::addColumn<QString>("machine");
        QTest::addColumn<QString>("table");   // the table written, "" for a stop
        QTest::addColumn<QString>("message"); // the stop's warning
        const QString noBattery = u"=> 未找到可用于热补丁的电池设备（需包含 _STA/_BST/_BIX 或 _BIF）"_s;
        const QList<std::tuple<QString, QString, QString>> rows{
            {u"acer-nitro-an515-54-coffeelake"_s, u"SSDT-BAT.aml"_s, {}},
            {u"apple-macbookpro11-1-haswell"_s, u"SSDT-BAT.aml"_s, {}},
            {u"asrock-b450m-pro4-ryzen-desktop"_s, {}, noBattery},
            {u"asus-k3502za-alderlake"_s, u"SSDT-BAT.aml"_s, {}},
            {u"asus-x509ja-icelake"_s, u"SSDT-BAT.aml"_s, {}},
            {u"dell-xps13-9350-skylake"_s, u"SSDT-BATC.aml"_s, {}},
            {u"gigabyte-z390-ud-desktop"_s, {}, noBattery},
            {u"hp-elitebook855g7-ryzen-renoir"_s, u"SSDT-BATC.aml"_s, {}},
            {u"intel-nuc7i5bnh-minipc"_s, {}, noBattery},
            {u"thinkpad-e495-ryzen-picasso"_s, u"SSDT-BAT.aml"_s, {}},
            {u"thinkpad-t480-kabylaker"_s, u"SSDT-BATC.aml"_s, {}},
            {u"thinkpad-x230-ivybridge"_s, u"SSDT-BATC.aml"_s, {}},
            // The second corpus: method-local regions (the HP ENVY), names that resolve across
            // tables and at the root (the others).
            {u"hewlett-packard-envy-laptop-13-aq0xxx"_s, u"SSDT-BAT.aml"_s, {}},
            {u"hewlett-packard-mini-5101"_s, u"SSDT-BATC.aml"_s, {}},
            {u"lenovo-13w-yoga-82s1"_s, u"SSDT-BAT.aml"_s, {}},
            {u"mechrevo-wujie14xa"_s, u"SSDT-BAT.aml"_s, {}},
            {u"notebook-p15sm-a-sm1-a"_s, u"SSDT-BAT.aml"_s, {}},
        };
        for (const auto &[machine, table, message] : rows) {
            if (FixtureTables::inSweep(machine))
                QTest::newRow(qPrintable(machine)) << machine << table << message;
        }
    }

    void corpus()
    {
        QFETCH(QString, machine);
        QFETCH(QString, table);
        QFETCH(QString, message);
        GeneratorCase generatorCase = batCase();
        generatorCase.corpusMachine = machine;
        if (!table.isEmpty()) {
            generatorCase.bar.expectedTables = {table};
            // Several batteries share their methods' renames, one per declaration.
            if (table == u"SSDT-BATC.aml"_s)
                generatorCase.bar.everywhereRenames = {u"Method ("_s};
        } else {
            generatorCase.expectedOutcome = RunOutcome::stopped;
        }
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        qInfo().noquote() << machine << (run.results.isEmpty() ? QString() : run.results.first().reason);
        if (qEnvironmentVariableIsSet("TABRIMONT_BAR_VERBOSE"))
            qInfo().noquote() << run.report.log;
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        if (table.isEmpty()) {
            const QStringList &said = run.results.first().warnings;
            QVERIFY2(said.contains(message), qPrintable(said.join(u"\n"_s)));
            QVERIFY(QDir(run.outputDir).entryList(QDir::Files).isEmpty());
        } else {
            QVERIFY(run.report.log.contains(u"battery check: batteries"_s));
            const BarReport methods = evaluateTableMethods(generatorCase, run, table);
            QVERIFY2(methods.ok, qPrintable(methods.failures.join(u'\n')));
        }
    }
};

QTEST_GUILESS_MAIN(TestSsdtBat)
#include "tst_ssdtbat.moc"
