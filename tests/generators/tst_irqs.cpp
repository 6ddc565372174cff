// The IRQ devices of the DSDT (IRQNoFlags descriptors only, where they lie, what they hold) and
// the choice that turns them into the interrupts to remove and the listing the user sees.
#include "support/GeneratorKit.h"
#include "support/IaslFixture.h"
#include "support/LogLines.h"
#include "support/TestPaths.h"

#include "acpi/AcpiError.h"
#include "generators/SSDT.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

using namespace Qt::StringLiterals;

namespace {

using IrqList = QList<int>;

// The messages logged at that level ("WARNING", ...).
QStringList atLevel(const LogLines &log, const QString &level)
{
    QStringList messages;
    const QString prefix = level + u' ';
    for (const QString &message : log.messages()) {
        if (message.startsWith(prefix))
            messages.append(message.mid(prefix.size()));
    }
    return messages;
}

IrqDeviceList deviceList(const QList<std::tuple<QString, QString, std::optional<QString>>> &devices)
{
    IrqDeviceList list;
    for (const auto &[name, irq, hid] : devices)
        list.devices.append({name, IrqDeviceEntry{irq, hid}});
    return list;
}

// The device list of the loaded DSDT as "name|irq|hid" (no hid: "-"), with the group line
// numbers replaced by "L" after checking that each points at a hex run holding the descriptors.
QStringList described(const SSDT &ssdt, const IrqDeviceList &devs, QString *error)
{
    QStringList lines;
    for (const auto &[name, entry] : devs.devices) {
        QStringList groups;
        for (const IrqPatchEntry &group : SSDT::getHexFromIrqs(entry.irq, {})) {
            const QString run = ssdt.dsdt->getHexStartingAt(group.index).first;
            if (!run.contains(group.find) && error->isEmpty())
                *error = name + u": line "_s + QString::number(group.index) + u" holds no "_s + group.find;
            groups.append(u"L|"_s + group.irq);
        }
        lines.append(name + u'|' + groups.join(u'-') + u'|' + entry.hid.value_or(u"-"_s));
    }
    return lines;
}

} // namespace

class TestIrqs : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(!TestPaths::iasl().isEmpty(), "iasl is required");
        GeneratorKit::useTemporaryToolDir();
        QVERIFY(_work.isValid());
        _withIrqs = load(u"irq_descriptors.asl"_s, u"with"_s);
        _withoutIrqs = load(u"irq_none.asl"_s, u"without"_s);
        QVERIFY(_withIrqs && _withoutIrqs);
    }

    // One group per run of descriptors, a ":" for one right after another, "#" for empty braces;
    // IRQ with flags is not listed; a second device of one name adds its groups and its hid.
    void listsIrqNoFlagsDescriptors()
    {
        const IrqDeviceList devs = _withIrqs->listIrqs();
        QString error;
        const QStringList lines = described(*_withIrqs, devs, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(lines, (QStringList{u"PIC|L|2|PNP0000"_s, u"TMR|L|0:8-L|11-L|3,8|TABR0001"_s,
                                     u"RTC|L|8|PNP0B00"_s, u"EMPT|L|#|-"_s, u"HPET|L|0,8|PNP0103"_s}));
        // The two descriptors in a row share their line; the one after the IO starts a group.
        const QStringList groups = devs.find(u"TMR"_s)->irq.split(u'-');
        QCOMPARE(groups.size(), 3);
        QVERIFY(groups.at(0).endsWith(u"|0:8"_s));
    }

    void listsNothingWithoutIrqNoFlags() { QVERIFY(_withoutIrqs->listIrqs().isEmpty()); }

    void listsNothingWithoutDsdt()
    {
        SSDT empty;
        LogLines log;
        QVERIFY(empty.listIrqs().isEmpty());
        QVERIFY(!atLevel(log, u"WARNING"_s).isEmpty() || !atLevel(log, u"ERROR"_s).isEmpty());
    }

    void allIrqs_data()
    {
        QTest::addColumn<QString>("irqSpec");
        QTest::addColumn<IrqList>("irqs");
        QTest::newRow("one") << u"1207|0"_s << IrqList{0};
        QTest::newRow("groups and descriptors") << u"1207|8,0:8-1215|2,11"_s << IrqList{0, 2, 8, 11};
        QTest::newRow("empty braces") << u"12|#-14|3"_s << IrqList{3};
        QTest::newRow("only empty braces") << u"12|#"_s << IrqList{};
    }

    void allIrqs()
    {
        QFETCH(QString, irqSpec);
        QFETCH(IrqList, irqs);
        QCOMPARE(SSDT::getAllIrqs(irqSpec), irqs);
    }

    void allIrqsRejectsMalformedSpecs()
    {
        QVERIFY_THROWS_EXCEPTION(AcpiError, SSDT::getAllIrqs(u"12|0,x"_s));
        QVERIFY_THROWS_EXCEPTION(AcpiError, SSDT::getAllIrqs(u"0,8"_s));
    }

    void choice_data()
    {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<IrqTargets>("targets");
        const IrqList defaults{0, 2, 8, 11};
        QTest::newRow("C: legacy devices")
            << u"C"_s << IrqTargets{{u"PIC"_s, defaults}, {u"RTC"_s, defaults}};
        QTest::newRow("o: every device") << u"o"_s
                                         << IrqTargets{{u"PIC"_s, defaults},
                                                       {u"HPET"_s, defaults},
                                                       {u"RTC"_s, defaults},
                                                       {u"EC0"_s, defaults},
                                                       {u"PIC0"_s, defaults}};
        QTest::newRow("L: all of the legacy") << u"L"_s << IrqTargets{{u"PIC"_s, {}}, {u"RTC"_s, {}}};
        QTest::newRow("custom") << u"RTC:0 IPIC:2 TMR:8,11"_s
                                << IrqTargets{{u"RTC"_s, {0}}, {u"IPIC"_s, {2}}, {u"TMR"_s, {8, 11}}};
        QTest::newRow("custom later wins, blanks")
            << u"  rtc:1  RTC:11,2 "_s << IrqTargets{{u"RTC"_s, {11, 2}}};
        QTest::newRow("custom device without IRQs") << u"TMR:"_s << IrqTargets{{u"TMR"_s, {}}};
        // The panel takes a mode letter among the tokens; here it is a device name like any other.
        QTest::newRow("custom with a mode letter")
            << u"RTC:0 o"_s << IrqTargets{{u"RTC"_s, {0}}, {u"O"_s, {}}};
        QTest::newRow("custom bad number") << u"TMR:8,x"_s << IrqTargets{};
        // Lists the HPET panel's field refuses are refused whoever passes them.
        // All of a device's IRQs are asked for with "TMR:"; the name alone is no token of the panel.
        QTest::newRow("custom name alone") << u"hpet"_s << IrqTargets{};
        QTest::newRow("custom 0x") << u"RTC:0x11"_s << IrqTargets{};
        QTest::newRow("custom sign") << u"RTC:-1"_s << IrqTargets{};
        QTest::newRow("custom empty item") << u"RTC:8,,2"_s << IrqTargets{};
        QTest::newRow("custom trailing comma") << u"RTC:8,"_s << IrqTargets{};
        QTest::newRow("custom second colon") << u"RTC:2:9"_s << IrqTargets{};
        QTest::newRow("custom blank after colon") << u"RTC: 8"_s << IrqTargets{};
        QTest::newRow("custom tab between tokens") << u"RTC:0\tTMR:8"_s << IrqTargets{};
        QTest::newRow("custom newline between tokens") << u"RTC:0\nTMR:8"_s << IrqTargets{};
        QTest::newRow("custom ideographic space") << u"RTC:0\u3000TMR:8"_s << IrqTargets{};
        QTest::newRow("custom name of five") << u"RTCXX:8"_s << IrqTargets{};
        QTest::newRow("custom name with a digit first") << u"1RTC:8"_s << IrqTargets{};
        QTest::newRow("custom blanks only") << u"   "_s << IrqTargets{};
        QTest::newRow("custom number beyond int") << u"RTC:99999999999"_s << IrqTargets{};
    }

    void choice()
    {
        QFETCH(QString, choice);
        QFETCH(IrqTargets, targets);
        // PIC0 is marked but legacy only by hid; EC0 has no hid.
        const IrqDeviceList devs = deviceList({{u"PIC"_s, u"10|2"_s, u"PNP0000"_s},
                                               {u"HPET"_s, u"20|0:8"_s, u"PNP0103"_s},
                                               {u"RTC"_s, u"30|8"_s, u"PNP0B00"_s},
                                               {u"EC0"_s, u"40|#"_s, std::nullopt},
                                               {u"PIC0"_s, u"50|9"_s, u"PNP0C02"_s}});
        LogLines log;
        const IrqChoice result = SSDT::getIrqChoice(devs, choice);
        QCOMPARE(result.targetIrqs, targets);
        if (targets.isEmpty()) {
            QVERIFY(result.legacyIrqs.isEmpty());
            QCOMPARE(
                atLevel(log, u"ERROR"_s),
                QStringList{u"自定义 IRQ 列表格式错误！！!设备之间用空格分隔，IRQ之间用逗号分隔！！！"_s});
            return;
        }
        QCOMPARE(result.legacyIrqs, (QStringList{u"*  PIC - PNP0000: [2]"_s, u"  HPET - PNP0103: [0, 8]"_s,
                                                 u"*  RTC - PNP0B00: [8]"_s, u"   EC0          : []"_s,
                                                 u"* PIC0 - PNP0C02: [9]"_s}));
        const bool custom =
            choice.toUpper() != u"C"_s && choice.toUpper() != u"O"_s && choice.toUpper() != u"L"_s;
        QCOMPARE(atLevel(log, u"DEBUG"_s).contains(u"当前自定义IRQs: "_s + choice.toUpper()), custom);
    }

    // By hardware id only when no name is legacy; no hid column when no device has a hid.
    void choiceFindsLegacyByHidAndWithoutHids()
    {
        const IrqDeviceList byHid = deviceList({{u"HPT"_s, u"10|0,8"_s, u"PNP0103"_s},
                                                {u"CLK"_s, u"20|8"_s, u"pnp0b00"_s},
                                                {u"TIM"_s, u"30|0"_s, u"PNP0100"_s}});
        QCOMPARE(SSDT::getIrqChoice(byHid, u"L"_s).targetIrqs, (IrqTargets{{u"CLK"_s, {}}, {u"TIM"_s, {}}}));

        const IrqDeviceList noHids =
            deviceList({{u"TMR"_s, u"10|0"_s, std::nullopt}, {u"SIO"_s, u"20|3,4"_s, std::nullopt}});
        const IrqChoice plain = SSDT::getIrqChoice(noHids, u"C"_s, {0, 8});
        QCOMPARE(plain.legacyIrqs, (QStringList{u"*  TMR: [0]"_s, u"   SIO: [3, 4]"_s}));
        QCOMPARE(plain.targetIrqs, (IrqTargets{{u"TMR"_s, {0, 8}}}));

        // C with no legacy device: nothing to remove, the full listing.
        const IrqDeviceList none = deviceList({{u"SIO"_s, u"20|3"_s, std::nullopt}});
        const IrqChoice empty = SSDT::getIrqChoice(none, u"C"_s);
        QVERIFY(empty.targetIrqs.isEmpty());
        QCOMPARE(empty.legacyIrqs, QStringList{u"   SIO: [3]"_s});
    }

    void choiceStopsOnEmptyInput()
    {
        LogLines log;
        QCOMPARE(SSDT::getIrqChoice({}, u"C"_s), IrqChoice{});
        const IrqDeviceList devs = deviceList({{u"RTC"_s, u"30|8"_s, u"PNP0B00"_s}});
        QCOMPARE(SSDT::getIrqChoice(devs, QString()), IrqChoice{});
        QCOMPARE(atLevel(log, u"WARNING"_s), (QStringList{u"没有发现任何 IRQ 信息!"_s,
                                                          u"当前选项或者自定义IRQs为空!无法生成IRQ补丁!"_s}));
    }

    // The UI asks from its own thread while the engine's worker may run: the listing of the
    // loaded DSDT taken once, the choice computed on two threads at once gives the same answer.
    void choiceRunsOffTheEngineThread()
    {
        const IrqDeviceList devs = _withIrqs->listIrqs();
        const IrqChoice expected = SSDT::getIrqChoice(devs, u"C"_s);
        QCOMPARE(expected.targetIrqs.keys(), (QStringList{u"PIC"_s, u"RTC"_s, u"TMR"_s}));
        IrqChoice first;
        IrqChoice second;
        std::thread a([&] {
            for (int i = 0; i < 200; ++i)
                first = SSDT::getIrqChoice(devs, u"C"_s);
        });
        std::thread b([&] {
            for (int i = 0; i < 200; ++i)
                second = SSDT::getIrqChoice(devs, u"C"_s);
        });
        a.join();
        b.join();
        QCOMPARE(first, expected);
        QCOMPARE(second, expected);
    }

private:
    std::unique_ptr<SSDT> load(const QString &fixture, const QString &folder)
    {
        const QString dir = _work.filePath(folder);
        QDir().mkpath(dir);
        QString error;
        if (GeneratedTableBar::compileAsl(IaslFixture::fixturePath(u"generators"_s, fixture), dir, false,
                                          u"DSDT.aml"_s, &error)
                .isEmpty()) {
            qWarning().noquote() << error;
            return nullptr;
        }
        auto ssdt = std::make_unique<SSDT>();
        if (!ssdt->loadTables(dir))
            return nullptr;
        return ssdt;
    }

    QTemporaryDir _work;
    std::unique_ptr<SSDT> _withIrqs;
    std::unique_ptr<SSDT> _withoutIrqs;
};

QTEST_GUILESS_MAIN(TestIrqs)
#include "tst_irqs.moc"
