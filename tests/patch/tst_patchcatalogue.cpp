/*
 * Pins the static catalogue of patch actions against fixed expectations: how entries are spread
 * over categories, what a descriptor holds and how its note text is laid out. The tests share no
 * state; they read the lists that PatchCatalogue hands out and walk them category by category. Two
 * of them first invert the catalogue into a map from action name to category positions, then judge
 * membership by the length and the ends of those position lists. Counts and positions are literal,
 * so adding, moving or removing an entry means updating several tests together.
 */
#include "core/AcpiConfig.h"
#include "patch/PatchCatalogue.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Action name -> the categories (by position) it stands in, in category order.
QHash<QString, QList<int>> categoriesOfActions()
{
    // The outer loop runs upward, so each list is ascending: first() is the earliest category and
    // last() the latest. An action listed twice in one category would get that position twice,
    // which the membership tests rely on not happening.
    QHash<QString, QList<int>> categories;
    const QList<PatchCategory> &list = PatchCatalogue::categories();
    for (int i = 0; i < list.size(); ++i) {
        for (const ActionDescriptor &action : list.at(i).actions)
            categories[action.name()].append(i);
    }
    return categories;
}

// Takes its argument by value, so sorting in place leaves the caller's list alone. It is needed
// because QHash iterates in no defined order, and lists gathered from it can't be compared
// directly.
QStringList sorted(QStringList names)
{
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

class TestPatchCatalogue : public QObject {
    Q_OBJECT

private slots:
    void categoriesInDisplayOrder_data();
    void categoriesInDisplayOrder();
    void seventyThreeEntriesOfFortyTwoActions();
    void onlyThePrebuiltCategoryHasNoRemark();
    void noCategoryListsAnActionTwice();
    void actionsInSeveralCategories();
    void prebuiltOnlyAction();
    void everyEntryIsTheActionsOneDescriptor();
    void descriptorLookup();
    void notesAreBulletTexts();
    void backlightNoteListsEveryKnownUid();
    void patchOnlyNoteSaysNoTableIsWritten();
    void textFormShowsTheRecordInOrder();
};

void TestPatchCatalogue::categoriesInDisplayOrder_data()
{
    // Values are streamed into a row in the order the columns are added, and QFETCH finds them by
    // column name and type, so both must stay in step with the test function.
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("entries");
    QTest::newRow("core") << 0 << u"核心补丁"_s << 10;
    QTest::newRow("features") << 1 << u"功能补丁"_s << 15;
    QTest::newRow("devices") << 2 << u"设备补丁"_s << 2;
    QTest::newRow("boards") << 3 << u"专用补丁"_s << 5;
    QTest::newRow("sleep") << 4 << u"睡眠补丁"_s << 10;
    QTest::newRow("auxiliary") << 5 << u"辅助补丁"_s << 3;
    QTest::newRow("prebuilt") << 6 << u"预制补丁"_s << 28;
}

void TestPatchCatalogue::categoriesInDisplayOrder()
{
    QFETCH(int, position);
    QFETCH(QString, name);
    QFETCH(int, entries);
    const QList<PatchCategory> &categories = PatchCatalogue::categories();
    QCOMPARE(categories.size(), 7);
    QCOMPARE(categories.at(position).name, name);
    QCOMPARE(categories.at(position).actions.size(), entries);
    // Compares addresses, not contents: the lookup by name has to return the very element of the
    // list that categories() exposes, not a copy.
    QCOMPARE(PatchCatalogue::category(name), &categories.at(position));
}

// The rows above add up to the total: 10 + 15 + 2 + 5 + 10 + 3 + 28 = 73. Actions standing in
// several categories are counted once per category there, but once in actionNames().
void TestPatchCatalogue::seventyThreeEntriesOfFortyTwoActions()
{
    qsizetype entries = 0;
    for (const PatchCategory &category : PatchCatalogue::categories())
        entries += category.actions.size();
    QCOMPARE(entries, 73);

    const QStringList names = PatchCatalogue::actionNames();
    QCOMPARE(names.size(), 42);
    // A set drops repeats, so an equal size proves that no name is returned twice.
    QCOMPARE(QSet<QString>(names.cbegin(), names.cend()).size(), 42);
    // First appearance: the core category's order first, the prebuilt-only action last.
    QCOMPARE(names.first(), u"SSDT-HPET"_s);
    QCOMPARE(names.last(), u"SSDT-PLUG-ALT"_s);
    QCOMPARE(PatchCatalogue::coreCategoryName(), PatchCatalogue::categories().first().name);
    QCOMPARE(PatchCatalogue::prebuiltCategoryName(), PatchCatalogue::categories().last().name);
}

void TestPatchCatalogue::onlyThePrebuiltCategoryHasNoRemark()
{
    for (const PatchCategory &category : PatchCatalogue::categories()) {
        if (category.name == PatchCatalogue::prebuiltCategoryName()) {
            QVERIFY2(!category.remark.has_value(), "the prebuilt category carries no remark at all");
        } else {
            // An empty remark counts as a failure too, so absence is expressed by the empty
            // optional alone.
            QVERIFY2(category.remark && !category.remark->isEmpty(), qPrintable(category.name));
        }
    }
}

void TestPatchCatalogue::noCategoryListsAnActionTwice()
{
    for (const PatchCategory &category : PatchCatalogue::categories()) {
        QSet<QString> seen;
        for (const ActionDescriptor &action : category.actions) {
            QVERIFY2(!seen.contains(action.name()), qPrintable(category.name + u": "_s + action.name()));
            seen.insert(action.name());
        }
    }
}

// The membership sizes tie in with the totals: 4 actions in three categories, 23 in two and 15 in
// one give 12 + 46 + 15 = 73 entries of 42 actions. The 23 come from the 28 prebuilt entries less
// the prebuilt-only action and the four that stand in three.
void TestPatchCatalogue::actionsInSeveralCategories()
{
    const QHash<QString, QList<int>> categories = categoriesOfActions();
    QStringList inThree;
    QStringList inTwo;
    for (auto it = categories.cbegin(); it != categories.cend(); ++it) {
        if (it->size() == 3)
            inThree.append(it.key());
        else if (it->size() == 2)
            inTwo.append(it.key());
        else
            QCOMPARE(it->size(), 1);
    }
    QCOMPARE(sorted(inThree), sorted({u"SSDT-IMEI"_s, u"SSDT-RTC0-RANGE"_s, u"SSDT-GPRW"_s, u"SSDT-UPRW"_s}));
    // Every other action of the prebuilt category also stands in exactly one of the first six.
    QCOMPARE(inTwo.size(), 28 - 1 - 4);
    // Position 6 is the prebuilt category. With two ascending, distinct positions ending in 6, the
    // other one must lie in 0 to 5.
    for (const QString &name : inTwo)
        QVERIFY2(categories.value(name).last() == 6, qPrintable(name));
    QCOMPARE(categories.value(u"SSDT-IMEI"_s), (QList<int>{1, 3, 6}));
    QCOMPARE(categories.value(u"SSDT-RTC0-RANGE"_s), (QList<int>{0, 3, 6}));
    QCOMPARE(categories.value(u"SSDT-GPRW"_s), (QList<int>{1, 4, 6}));
    QCOMPARE(categories.value(u"SSDT-UPRW"_s), (QList<int>{1, 4, 6}));
    // The two instant-wake fixes are described alike.
    QCOMPARE(PatchCatalogue::descriptor(u"SSDT-GPRW"_s)->remark(),
             PatchCatalogue::descriptor(u"SSDT-UPRW"_s)->remark());
}

void TestPatchCatalogue::prebuiltOnlyAction()
{
    const QHash<QString, QList<int>> categories = categoriesOfActions();
    QStringList prebuiltOnly;
    for (auto it = categories.cbegin(); it != categories.cend(); ++it) {
        // Lists are ascending and 6 is the highest position, so a list that starts with 6 holds
        // nothing else.
        if (it->first() == 6)
            prebuiltOnly.append(it.key());
    }
    QCOMPARE(prebuiltOnly, QStringList{u"SSDT-PLUG-ALT"_s});
}

void TestPatchCatalogue::everyEntryIsTheActionsOneDescriptor()
{
    for (const PatchCategory &category : PatchCatalogue::categories()) {
        for (const ActionDescriptor &action : category.actions) {
            const ActionDescriptor *descriptor = PatchCatalogue::descriptor(action.name());
            QVERIFY2(descriptor, qPrintable(action.name()));
            // Equality by value: an action repeated in several categories must carry the same
            // remark and note everywhere, since the lookup by name yields one descriptor for all
            // of them.
            QVERIFY2(action == *descriptor, qPrintable(category.name + u": "_s + action.name()));
            QCOMPARE(action.keys(), (QStringList{u"name"_s, u"remark"_s, u"note"_s}));
            QVERIFY2(!action.remark().isEmpty(), qPrintable(action.name()));
            QVERIFY2(!action.hasExtra(), qPrintable(action.name()));
            QCOMPARE(category.action(action.name()), &action);
        }
    }
}

void TestPatchCatalogue::descriptorLookup()
{
    QCOMPARE(PatchCatalogue::descriptor(u"SSDT-HPET"_s)->remark(), u"消除IRQ冲突,通常用于声卡修复"_s);
    QVERIFY(!PatchCatalogue::descriptor(u"SSDT-SleepHook"_s));
    // Names are matched case-sensitively, and an unknown or null name gives a null pointer.
    QVERIFY(!PatchCatalogue::descriptor(u"ssdt-hpet"_s));
    QVERIFY(!PatchCatalogue::descriptor(QString()));
    QVERIFY(!PatchCatalogue::category(u"不存在"_s));
    // A category looks through its own actions: this name exists in the catalogue, but not in the
    // core category.
    QVERIFY(!PatchCatalogue::categories().first().action(u"SSDT-PNLF"_s));
}

void TestPatchCatalogue::notesAreBulletTexts()
{
    // A bullet ("•" and a tab, or "•" and a blank) or a continuation (two blanks) per line, each
    // line ended by a line break; a few blanks may follow the last one.
    static const QRegularExpression line(uR"(\A(?:•[\t ]\S|  \S))"_s);
    for (const QString &name : PatchCatalogue::actionNames()) {
        const QString note = PatchCatalogue::descriptor(name)->note();
        QVERIFY2(note.trimmed().size() > 20, qPrintable(name));
        // Together with the bullet check below, which rules out leading blanks, this demands a
        // line break or blanks at the end of the note.
        QVERIFY2(note.endsWith(u'\n') || note.trimmed() != note, qPrintable(name));
        QStringList lines = note.split(u'\n');
        // The piece after the last line break must be blank and is dropped before the lines are
        // matched. For example "•\ta\n  " splits into "•\ta" and "  ". A note without any line
        // break fails here, as its one piece is the text itself.
        QVERIFY2(lines.last().trimmed().isEmpty(), qPrintable(name));
        lines.removeLast();
        QVERIFY2(!lines.isEmpty() && lines.first().startsWith(u'•'), qPrintable(name));
        // An empty line inside a note fails as well, because the pattern wants a non-blank
        // character after the marker.
        for (const QString &text : lines)
            QVERIFY2(line.match(text).hasMatch(), qPrintable(name + u": "_s + text));
    }
}

void TestPatchCatalogue::backlightNoteListsEveryKnownUid()
{
    // The UIDs the presets carry are the ones the backlight table knows, and the note explains each.
    const QString note = PatchCatalogue::descriptor(u"SSDT-PNLF"_s)->note();
    // Starting at -1 makes one comparison cover both presence and order: a missing UID gives -1,
    // which is not greater, and one explained earlier than its predecessor in the table gives a
    // smaller offset. The text after the number keeps UID 1 from matching inside 16.
    qsizetype previous = -1;
    for (const PnlfUidRow &row : PNLFUIDs()) {
        const qsizetype at = note.indexOf(u"UID = "_s + QString::number(row.uid) + u", 适用于: "_s);
        QVERIFY2(at > previous, qPrintable(QString::number(row.uid)));
        previous = at;
    }
}

void TestPatchCatalogue::patchOnlyNoteSaysNoTableIsWritten()
{
    QCOMPARE(PatchCatalogue::descriptor(u"SSDT-FACP"_s)->note(),
             u"•\t热重启修改为冷重启，修复部分平台从Windows重启到macOS后,导致部分硬件不可用的问题。("
             u"比如：声卡,WiFi,蓝牙)\n"
             u"•\t注意: 没有SSDT-FACP.aml生成! 只生成ACPI - Patch补丁! \n"_s);
    QVERIFY(PatchCatalogue::descriptor(u"SSDT-BAT"_s)->note().startsWith(u"• 自动查找电池设备"_s));
}

void TestPatchCatalogue::textFormShowsTheRecordInOrder()
{
    const ActionDescriptor &qvne = *PatchCatalogue::descriptor(u"SSDT-QVNE"_s);
    // The text form neither quotes nor escapes, so the line breaks of the note appear as they are,
    // before the closing brace.
    QCOMPARE(qvne.toText(),
             u"{name: SSDT-QVNE, remark: "_s + qvne.remark() + u", note: "_s + qvne.note() + u'}');
}

QTEST_GUILESS_MAIN(TestPatchCatalogue)
#include "tst_patchcatalogue.moc"
