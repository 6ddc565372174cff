// The preferences panel: its six rows start from the options given, each choice reports a whole
// new options record with only its field changed, and pressing the selected choice reports nothing.
#include "support/ui/UiTestKit.h"

#include "ui/panels/AcpiOptions.h"
#include "ui/widgets/RadioOptionGroup.h"
#include "ui/widgets/RadioOptionItem.h"

#include <QLabel>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Finds the choice by its row and its caption, then sends a left press and release to the item's
// centre. A failed QVERIFY2 marks the test as failed but returns from this helper only, so the
// caller runs on to its next check.
void click(AcpiOptions &panel, const QString &row, const QString &choice)
{
    RadioOptionGroup *group = panel.row(row);
    QVERIFY2(group, qPrintable(row));
    RadioOptionItem *item = group->item(choice);
    QVERIFY2(item, qPrintable(choice));
    QTest::mouseClick(item, Qt::LeftButton, {}, item->rect().center());
}

// The row goes by its name without the colon its caption shows, and must exist, as the result is
// used unchecked.
QString selectedOf(AcpiOptions &panel, const QString &row)
{
    return panel.row(row)->selected();
}

} // namespace

// Qt Test runs the private slots as tests. Each builds its own panel, so no choice made in one
// reaches another.
class TestAcpiOptions : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the first test, so a theme is set before any panel is built.
    void initTestCase() { UiTestKit::applyTheme(false); }

    void startsFromTheDefaults()
    {
        AcpiOptions panel(AcpiConfig(), {});
        panel.resize(360, 560);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        // findChild without a name takes the first label it finds, so this relies on that being
        // the title.
        QCOMPARE(panel.findChild<QLabel *>()->text(), u"偏好设置"_s);
        QCOMPARE(selectedOf(panel, u"iasl模式"_s), u"内置"_s);
        QCOMPARE(selectedOf(panel, u"iasl编译类型"_s), u"新版iasl"_s);
        QCOMPARE(selectedOf(panel, u"删除反编译.dsl文件"_s), u"是"_s);
        QCOMPARE(selectedOf(panel, u"强制编译"_s), u"是"_s);
        QCOMPARE(selectedOf(panel, u"是否覆盖目标EFI"_s), u"是"_s);
        QCOMPARE(selectedOf(panel, u"ACPI匹配模式"_s), u"最宽松"_s);
        // Gathers the text of every label, title and explanations included; both loops below
        // search this one list.
        QStringList captions;
        for (const QLabel *label : panel.findChildren<QLabel *>())
            captions << label->text();
        for (const QString &caption : {u"iasl模式:"_s, u"iasl编译类型:"_s, u"删除反编译.dsl文件:"_s,
                                       u"强制编译:"_s, u"是否覆盖目标EFI:"_s, u"ACPI匹配模式:"_s})
            QVERIFY2(captions.contains(caption), qPrintable(caption));
        // Every row says in one line what it does, under its choices.
        for (const auto &[row, text] : AcpiOptions::explanations()) {
            QVERIFY2(!text.isEmpty() && !text.contains(u'\n'), qPrintable(row));
            QCOMPARE(panel.explanation(row), text);
            QVERIFY2(captions.contains(text), qPrintable(row));
        }
        // The loop above would pass on an empty list; the fixed count rules that out.
        QCOMPARE(AcpiOptions::explanations().size(), 6);
        UiTestKit::saveBothThemes(&panel, u"preferences"_s);
    }

    // Qt Test calls this first, then runs the test of the same name once for each row added here.
    void eachChoiceChangesItsFieldOnly_data()
    {
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("choice");
        // A plain text key that the test's if chain turns into a change; a key the chain doesn't
        // list ends in its last branch, the normalising match mode.
        QTest::addColumn<QString>("field");
        QTest::newRow("remote tools") << u"iasl模式"_s << u"远程"_s << u"useLocaliAsl=false"_s;
        QTest::newRow("legacy compiler")
            << u"iasl编译类型"_s << u"旧版iasl-legacy"_s << u"useLeagcyiAsl=true"_s;
        QTest::newRow("keep sources") << u"删除反编译.dsl文件"_s << u"否"_s << u"deleteDsl=false"_s;
        QTest::newRow("no forced compile") << u"强制编译"_s << u"否"_s << u"force=false"_s;
        QTest::newRow("merge as a copy") << u"是否覆盖目标EFI"_s << u"否"_s << u"overwriteEFI=false"_s;
        QTest::newRow("length only") << u"ACPI匹配模式"_s << u"仅长度"_s << u"acpiMatchMode=lengthOnly"_s;
        QTest::newRow("normalised headers")
            << u"ACPI匹配模式"_s << u"表ID和长度,启用标准化头部"_s << u"acpiMatchMode=normalize"_s;
    }

    void eachChoiceChangesItsFieldOnly()
    {
        QFETCH(QString, row);
        QFETCH(QString, choice);
        QFETCH(QString, field);
        AcpiConfigChanges start;
        // None of the rows tested sets the output folder, so a panel that reported a record built
        // from the defaults would lose it and fail the comparison below.
        start.outputDirectory = u"/tmp/out"_s;
        const AcpiConfig given = AcpiConfig().copyWith(start);
        // Declared before the panel because the callback holds a reference to it and must not
        // outlive it.
        QList<AcpiConfig> reported;
        AcpiOptions panel(given, [&](const AcpiConfig &config) { reported << config; });
        panel.resize(360, 560);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        click(panel, row, choice);
        // Also guards first() below, which needs a list that isn't empty.
        QCOMPARE(reported.size(), 1);
        AcpiConfigChanges expected;
        if (field == u"useLocaliAsl=false"_s)
            expected.useLocaliAsl = false;
        else if (field == u"useLeagcyiAsl=true"_s)
            expected.useLeagcyiAsl = true;
        else if (field == u"deleteDsl=false"_s)
            expected.deleteDsl = false;
        else if (field == u"force=false"_s)
            expected.force = false;
        else if (field == u"overwriteEFI=false"_s)
            expected.overwriteEFI = false;
        else if (field == u"acpiMatchMode=lengthOnly"_s)
            expected.acpiMatchMode = ACPIMatchMode::lengthOnly;
        else
            expected.acpiMatchMode = ACPIMatchMode::tableIDsAndLengthAndNormalizeHeaders;
        // Compares whole records. For "no forced compile", the report must have force false and
        // still have /tmp/out, with all else as given.
        QVERIFY(reported.first() == given.copyWith(expected));
        QCOMPARE(selectedOf(panel, row), choice);
        // The panel must keep the new record itself, not just pass it on.
        QVERIFY(panel.config() == reported.first());

        // The choice already selected reports nothing.
        click(panel, row, choice);
        // Still 1: the second click added no report.
        QCOMPARE(reported.size(), 1);
    }

    void matchModesWrapWhenNarrow()
    {
        AcpiOptions panel(AcpiConfig(), {});
        // 60 pixels narrower than in the other tests, to force the match modes to wrap.
        panel.resize(300, 560);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        // Gives the layout time to settle before positions are read.
        QTest::qWait(20);
        RadioOptionGroup *modes = panel.row(u"ACPI匹配模式"_s);
        // Items on one line share a top, so the set's size is the number of lines: tops of 0, 0
        // and 24 would count as two.
        QSet<int> lines;
        for (const RadioOptionItem *item : modes->items())
            lines.insert(item->geometry().top());
        QVERIFY2(lines.size() > 1, "the match modes stay on one line");
        RadioOptionGroup *force = panel.row(u"强制编译"_s);
        // The counterpart: at the same width, a row with short choices must not wrap.
        QCOMPARE(force->items().at(0)->geometry().top(), force->items().at(1)->geometry().top());
        UiTestKit::saveScreenshot(&panel, u"preferences-narrow"_s);
    }
};

// Supplies main() with the application object that widgets need. The moc file is included below
// because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_MAIN(TestAcpiOptions)
#include "tst_acpioptions.moc"
