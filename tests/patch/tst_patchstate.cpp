/*
 * Exercises PatchState as a value that is built once and then replaced by modified copies.
 * Construction takes the category and HPET choice plus a set of named optional fields, and
 * copyWith takes the same kind of named set, where a field left out means "keep the current
 * value". The tests run from bare defaults through a full copy to partial copies, and finally pin
 * down the consequence of that rule: a path, once set, cannot be made absent again by a copy.
 */
#include "patch/PatchState.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Builds a fresh list on each call, so tests can compare a stored list with a second call and so
// check contents rather than a shared instance.
IrqDeviceList someDevices()
{
    IrqDeviceList devs;
    // Only irq is assigned here, so the entry's other member keeps its default, while the RTC
    // entry below fills both.
    devs.entry(u"TMR"_s).irq = u"1207|0"_s;
    devs.entry(u"RTC"_s) = {u"1215|8"_s, u"PNP0B00"_s};
    return devs;
}

} // namespace

class TestPatchState : public QObject {
    Q_OBJECT

private slots:
    void initialState();
    void namedFieldsAtConstruction();
    void copyWithoutChangesKeepsEverything();
    void copyWithSetsOnlyWhatIsGiven();
    void absentFieldsCannotBeCleared();
};

void TestPatchState::initialState()
{
    const PatchState state(u"核心补丁"_s, u"C"_s);
    QCOMPARE(state.selectedCategory(), u"核心补丁"_s);
    QVERIFY(state.selectedAction().isEmpty());
    QVERIFY(!state.dumpPath());
    QVERIFY(!state.dsdtPath());
    QVERIFY(!state.tablePath());
    QVERIFY(!state.configPath());
    // outputDir is a plain string, not an optional like the paths above. QString's == treats null
    // and empty as equal, so this passes for either.
    QCOMPARE(state.outputDir(), QString());
    QCOMPARE(state.selectedHpet(), u"C"_s);
    QVERIFY(state.legacyIrqs().isEmpty());
    QVERIFY(!state.patchContext().hasOptionValue());
    QVERIFY(state.patchContext().devs().isEmpty());
    QVERIFY(state.patchContext().targetIrqs().isEmpty());
    QVERIFY(!state.patchContext().prebuilt());
}

void TestPatchState::namedFieldsAtConstruction()
{
    // Designated initializers must follow the declaration order of the fields, and those skipped
    // keep their defaults, which is why dsdtPath is expected to be absent below.
    const PatchState state(
        u"睡眠补丁"_s, u"O"_s,
        {.tablePath = u"/tables"_s, .outputDir = u"/out"_s, .legacyIrqs = QStringList{u"x"_s}});
    QCOMPARE(state.selectedCategory(), u"睡眠补丁"_s);
    QCOMPARE(state.selectedHpet(), u"O"_s);
    QCOMPARE(state.tablePath(), std::optional<QString>(u"/tables"_s));
    QCOMPARE(state.outputDir(), u"/out"_s);
    QCOMPARE(state.legacyIrqs(), QStringList{u"x"_s});
    QVERIFY(!state.dsdtPath());
}

void TestPatchState::copyWithoutChangesKeepsEverything()
{
    // Each part of the context gets a non-default value, so a part dropped by the copy would show
    // up below.
    const PatchContext context(u"/t/APIC.aml"_s, someDevices(), {{u"TMR"_s, {0}}}, true);
    const ActionDescriptor action = ActionDescriptor::make(u"SSDT-HPET"_s, u"r"_s, u"n"_s);
    const PatchState state(u"核心补丁"_s, u"L"_s,
                           {.selectedAction = action,
                            .dumpPath = u"/d"_s,
                            .dsdtPath = u"/t/DSDT.aml"_s,
                            .tablePath = u"/t/DSDT.aml"_s,
                            .configPath = u"/efi/config.plist"_s,
                            .outputDir = u"/t"_s,
                            .legacyIrqs = QStringList{u"*  TMR: [0]"_s},
                            .patchContext = context});
    const PatchState copy = state.copyWith();
    QCOMPARE(copy.selectedCategory(), state.selectedCategory());
    QVERIFY(copy.selectedAction() == action);
    QCOMPARE(copy.dumpPath(), state.dumpPath());
    QCOMPARE(copy.dsdtPath(), state.dsdtPath());
    QCOMPARE(copy.tablePath(), state.tablePath());
    QCOMPARE(copy.configPath(), state.configPath());
    QCOMPARE(copy.outputDir(), state.outputDir());
    QCOMPARE(copy.selectedHpet(), u"L"_s);
    QCOMPARE(copy.legacyIrqs(), state.legacyIrqs());
    QCOMPARE(copy.patchContext().optionValue(), QVariant(u"/t/APIC.aml"_s));
    QVERIFY(copy.patchContext().devs() == someDevices());
    // The outer parentheses are needed: the preprocessor does not group by braces, so the comma
    // after TMR would otherwise split the macro argument.
    QCOMPARE(copy.patchContext().targetIrqs(), (IrqTargets{{u"TMR"_s, {0}}}));
    QVERIFY(copy.patchContext().prebuilt());
}

void TestPatchState::copyWithSetsOnlyWhatIsGiven()
{
    const PatchState state(u"核心补丁"_s, u"C"_s, {.tablePath = u"/a"_s, .outputDir = u"/a"_s});
    const PatchState next =
        state.copyWith({.selectedAction = ActionDescriptor(), .configPath = u"/efi/config.plist"_s});
    QCOMPARE(next.configPath(), std::optional<QString>(u"/efi/config.plist"_s));
    QCOMPARE(next.tablePath(), std::optional<QString>(u"/a"_s));
    QCOMPARE(next.outputDir(), u"/a"_s);
    // The original is untouched.
    QVERIFY(!state.configPath());

    // The context is replaced whole, so changing one part means copying the current context first
    // and passing the result in.
    const PatchState withContext =
        next.copyWith({.patchContext = next.patchContext().copyWith(someDevices())});
    QVERIFY(withContext.patchContext().devs() == someDevices());
    QVERIFY(next.patchContext().devs().isEmpty());
}

void TestPatchState::absentFieldsCannotBeCleared()
{
    // A file load sets dsdtPath; a later folder load passes it as absent and so leaves it.
    const PatchState afterFile = PatchState(u"核心补丁"_s, u"C"_s)
                                     .copyWith({.dsdtPath = u"/t/DSDT.aml"_s, .tablePath = u"/t/DSDT.aml"_s});
    // Passing std::nullopt equals leaving the field out: dsdtPath stays "/t/DSDT.aml" while
    // tablePath moves to "/other".
    const PatchState afterFolder = afterFile.copyWith({.dsdtPath = std::nullopt, .tablePath = u"/other"_s});
    QCOMPARE(afterFolder.dsdtPath(), std::optional<QString>(u"/t/DSDT.aml"_s));
    QCOMPARE(afterFolder.tablePath(), std::optional<QString>(u"/other"_s));
    // An empty text is a value, not an absence.
    QCOMPARE(afterFolder.copyWith({.configPath = QString()}).configPath(), std::optional<QString>(QString()));
}

// Runs the slots under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestPatchState)
#include "tst_patchstate.moc"
