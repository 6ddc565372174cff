/*
 * Checks the preset tables that give, for a vendor, a form and a platform row, the SSDT actions in
 * three tiers: basic, recommend and optional. Most tests flatten the nested mapping with allRows()
 * and test a rule on each row, while the data-driven ones look up a form and compare it with fixed
 * values. The last ones follow a row through SsdtPlatform::items(), the default ticks and the
 * item's map form. The tests share no state, so each can run alone.
 */
#include "core/AcpiConfig.h"
#include "patch/PatchCatalogue.h"
#include "patch/SsdtPlatform.h"

#include <QSet>
#include <QTest>

#include <functional>

using namespace Qt::StringLiterals;

namespace {

// One preset row with the path that leads to it. The row pointer is not owned: it points into the
// table of platform_mapping(), which has to outlive the list. The position counts from 0 within
// the form.
struct NamedRow {
    QString vendor;
    QString form;
    int position = 0;
    QString name;
    const SsdtPresetRow *row = nullptr;
};

QList<NamedRow> allRows()
{
    QList<NamedRow> rows;
    for (const auto &[vendor, forms] : SsdtPlatform::platform_mapping()) {
        for (const auto &[form, presets] : forms) {
            for (int i = 0; i < presets.platform.size(); ++i)
                rows.append({vendor, form, i, presets.platform.at(i).first, &presets.platform.at(i).second});
        }
    }
    return rows;
}

// Gives the path of a row for failure messages, such as Intel/笔记本/2代-Sandy Bridge-笔记本, since a
// loop over all rows would otherwise not tell which one failed.
QString where(const NamedRow &row)
{
    return row.vendor + u'/' + row.form + u'/' + row.name;
}

// Order and duplicates are kept, as the tests compare the order of tiers and look for repeated
// actions.
QStringList names(const QList<ActionDescriptor> &entries)
{
    QStringList list;
    for (const ActionDescriptor &entry : entries)
        list.append(entry.name());
    return list;
}

QStringList names(const QList<SsdtItem> &items)
{
    QStringList list;
    for (const SsdtItem &item : items)
        list.append(item.name);
    return list;
}

// Joins copies of the tiers in the order basic, recommend, optional. Use entryOf() where a pointer
// to an entry is needed, because one into this temporary list would dangle.
QList<ActionDescriptor> entriesOf(const SsdtPresetRow &row)
{
    return row.basic + row.recommend + row.optional;
}

// The entry of that action in the row, or null.
const ActionDescriptor *entryOf(const SsdtPresetRow &row, const QString &name)
{
    // The loop goes over pointers to the row's own lists, so the returned entry stays valid as
    // long as the row does. The first match wins, with basic searched first.
    for (const QList<ActionDescriptor> *list : {&row.basic, &row.recommend, &row.optional}) {
        for (const ActionDescriptor &entry : *list) {
            if (entry.name() == name)
                return &entry;
        }
    }
    return nullptr;
}

// An optional text for comparing and printing.
QString orNone(const std::optional<QString> &text)
{
    // The marker keeps a missing text apart from an empty one in a comparison and shows up
    // readably when it fails.
    return text.value_or(u"<none>"_s);
}

// Tells whether the run stands in the list unbroken and in the same order. With 4 names and a run
// of 2, the starts 0, 1 and 2 are tried; a run longer than the list is never found.
bool containsRun(const QStringList &list, const QStringList &run)
{
    for (qsizetype i = 0; i + run.size() <= list.size(); ++i) {
        if (list.mid(i, run.size()) == run)
            return true;
    }
    return false;
}

} // namespace

class TestSsdtPlatform : public QObject {
    Q_OBJECT

private slots:
    void vendorsAndFormsInOrder();
    void defaultRows_data();
    void defaultRows();
    void entriesAreCatalogueDescriptors();
    void noRowListsAnActionTwice();
    void everyRowHasOneEmbeddedControllerAsBasic();
    void optionalListsOfDesktopsAndLaptops();
    void intelMeExtrasOnSandyAndIvyBridge();
    void backlightExtras_data();
    void backlightExtras();
    void tiersThatMoveBetweenRows();
    void defaultTicks();
    void itemsOfASandyBridgeLaptop();
    void itemMap();
    void defaultRowOfAnyIndex();
};

void TestSsdtPlatform::vendorsAndFormsInOrder()
{
    const SsdtPlatformMapping &mapping = SsdtPlatform::platform_mapping();
    QCOMPARE(mapping.size(), 2);
    QCOMPARE(mapping.at(0).first, u"Intel"_s);
    QCOMPARE(mapping.at(1).first, u"AMD"_s);
    const QStringList forms = {u"台式机"_s, u"笔记本"_s, u"迷你主机"_s, u"服务器"_s};
    for (const auto &[vendor, vendorForms] : mapping) {
        QStringList keys;
        for (const auto &form : vendorForms)
            keys.append(form.first);
        QCOMPARE(keys, forms);
    }
    // The named row tables are the ones the mapping hands out.
    QCOMPARE(SsdtPlatform::form(u"Intel"_s, u"台式机"_s)->platform.size(),
             SsdtPlatform::platform_intel_desktop().size());
    // SsdtPresetForm is built here only to get the names of a bare table. The outer parentheses
    // keep the comma inside the braces from splitting the macro's arguments.
    QCOMPARE(SsdtPlatform::form(u"AMD"_s, u"服务器"_s)->rowNames(),
             (SsdtPresetForm{SsdtPlatform::platform_amd_hedt(), 0}.rowNames()));
    // form() answers null both for an unknown vendor and for an unknown form of a known vendor.
    QVERIFY(!SsdtPlatform::form(u"ARM"_s, u"台式机"_s));
    QVERIFY(!SsdtPlatform::form(u"Intel"_s, u"平板"_s));
}

void TestSsdtPlatform::defaultRows_data()
{
    QTest::addColumn<QString>("vendor");
    QTest::addColumn<QString>("form");
    QTest::addColumn<int>("rows");
    // The index counts from 0, so 4 names the fifth row of the form.
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("defaultRow");
    QTest::newRow("Intel desktop") << u"Intel"_s << u"台式机"_s << 16 << 4 << u"4代-Haswell-1150平台"_s;
    QTest::newRow("Intel laptop") << u"Intel"_s << u"笔记本"_s << 17 << 4 << u"4代-Haswell-笔记本"_s;
    QTest::newRow("Intel mini PC") << u"Intel"_s << u"迷你主机"_s << 17 << 4 << u"4代-Haswell-迷你主机"_s;
    QTest::newRow("Intel server") << u"Intel"_s << u"服务器"_s << 7 << 3 << u"4代-Haswell-E-X99平台"_s;
    QTest::newRow("AMD desktop") << u"AMD"_s << u"台式机"_s << 2 << 1
                                 << u"Ryzen and Threadripper(17h and 19h)"_s;
    QTest::newRow("AMD laptop") << u"AMD"_s << u"笔记本"_s << 2 << 1 << u"Ryzen-笔记本"_s;
    QTest::newRow("AMD mini PC") << u"AMD"_s << u"迷你主机"_s << 2 << 1 << u"Ryzen-迷你主机"_s;
    QTest::newRow("AMD server") << u"AMD"_s << u"服务器"_s << 1 << 0
                                << u"Ryzen and Threadripper(17h and 19h)-高端服务器"_s;
}

void TestSsdtPlatform::defaultRows()
{
    QFETCH(QString, vendor);
    QFETCH(QString, form);
    QFETCH(int, rows);
    QFETCH(int, index);
    QFETCH(QString, defaultRow);
    const SsdtPresetForm *presets = SsdtPlatform::form(vendor, form);
    QVERIFY(presets);
    QCOMPARE(presets->platform.size(), rows);
    QCOMPARE(presets->index, index);
    QCOMPARE(orNone(presets->defaultRowName()), defaultRow);
    // The default name has to lead back to a row, as defaultTicks() gets its row by that name.
    QVERIFY(presets->row(defaultRow));
    const QStringList rowNames = presets->rowNames();
    // Rows are looked up by name, so two rows of one name would leave one out of reach. The set is
    // as large as the row count only if all names differ.
    QCOMPARE(QSet<QString>(rowNames.cbegin(), rowNames.cend()).size(), rows);
}

void TestSsdtPlatform::entriesAreCatalogueDescriptors()
{
    for (const NamedRow &row : allRows()) {
        for (const ActionDescriptor &entry : entriesOf(*row.row)) {
            const ActionDescriptor *descriptor = PatchCatalogue::descriptor(entry.name());
            QVERIFY2(descriptor, qPrintable(where(row) + u": "_s + entry.name()));
            // Without an extra, the entry has to equal the catalogue's descriptor in full, so a
            // text changed in only one of the two places fails.
            if (!entry.hasExtra()) {
                QVERIFY2(entry == *descriptor, qPrintable(where(row) + u": "_s + entry.name()));
                continue;
            }
            // A copy of the descriptor with "extra" added, only for the Intel ME id and the UID.
            QCOMPARE(entry.keys(), (QStringList{u"name"_s, u"remark"_s, u"note"_s, u"extra"_s}));
            // Both sides get the same invalid extra before they are compared, which leaves name,
            // remark and note to decide.
            QVERIFY2(entry.withExtra(QVariant()) == descriptor->withExtra(QVariant()),
                     qPrintable(where(row)));
            if (entry.name() == u"SSDT-IMEI"_s)
                QCOMPARE(entry.extra().typeId(), QMetaType::QString);
            else if (entry.name() == u"SSDT-PNLF"_s)
                QCOMPARE(entry.extra().typeId(), QMetaType::Int);
            else
                QFAIL(qPrintable(where(row) + u": extra on "_s + entry.name()));
        }
    }
}

void TestSsdtPlatform::noRowListsAnActionTwice()
{
    for (const NamedRow &row : allRows()) {
        // A row needs at least one basic entry; the next test calls basic.first(), which must not
        // be used on an empty list.
        QVERIFY2(!row.row->basic.isEmpty(), qPrintable(where(row)));
        // The tiers are joined first, so an action listed as both basic and optional counts as a
        // repeat too.
        const QStringList list = names(entriesOf(*row.row));
        QCOMPARE(QSet<QString>(list.cbegin(), list.cend()).size(), list.size());
    }
}

void TestSsdtPlatform::everyRowHasOneEmbeddedControllerAsBasic()
{
    const QStringList ecActions = {u"SSDT-EC-DESKTOP"_s, u"SSDT-EC-LAPTOP"_s, u"SSDT-EC-USBX-DESKTOP"_s,
                                   u"SSDT-EC-USBX-LAPTOP"_s};
    for (const NamedRow &row : allRows()) {
        const QStringList all = names(entriesOf(*row.row));
        const qsizetype count = std::count_if(all.cbegin(), all.cend(),
                                              [&](const QString &name) { return ecActions.contains(name); });
        QVERIFY2(count == 1, qPrintable(where(row)));
        // The count covers all tiers, so with the first basic entry being a controller, no second
        // one can stand further down.
        QVERIFY2(ecActions.contains(row.row->basic.first().name()), qPrintable(where(row)));
    }
}

void TestSsdtPlatform::optionalListsOfDesktopsAndLaptops()
{
    const QStringList desktop = names(SsdtPlatform::desktopOptional());
    const QStringList laptop = names(SsdtPlatform::laptopOptional());
    QCOMPARE(desktop.size(), 7);
    QCOMPARE(laptop.size(), 9);
    // The laptop list holds the desktop one plus battery and fake ethernet, the buttons swapped.
    const QSet<QString> batteryAndEthernet = {u"SSDT-BAT"_s, u"SSDT-QVNE"_s};
    // Sets ignore order, so this compares only the members; the two checks below pin the order of
    // the buttons.
    QCOMPARE(QSet<QString>(desktop.cbegin(), desktop.cend()) + batteryAndEthernet,
             QSet<QString>(laptop.cbegin(), laptop.cend()));
    QVERIFY(desktop.indexOf(u"SSDT-PWRB"_s) < desktop.indexOf(u"SSDT-SLPB"_s));
    QVERIFY(laptop.indexOf(u"SSDT-SLPB"_s) < laptop.indexOf(u"SSDT-PWRB"_s));
    for (const NamedRow &row : allRows()) {
        const QStringList optional = names(row.row->optional);
        const bool isLaptop = row.form == u"笔记本"_s;
        // A row may have further optional entries before or after the shared list, but the list
        // itself must be unbroken. Mini PCs and servers use the desktop one.
        QVERIFY2(containsRun(optional, isLaptop ? laptop : desktop), qPrintable(where(row)));
        // The swapped buttons keep either list from being a run of the other, so a row holding the
        // wrong one is noticed.
        QVERIFY2(!containsRun(optional, isLaptop ? desktop : laptop), qPrintable(where(row)));
        // The battery table stands in laptop rows only.
        QVERIFY2(isLaptop || !optional.contains(u"SSDT-BAT"_s), qPrintable(where(row)));
    }
}

void TestSsdtPlatform::intelMeExtrasOnSandyAndIvyBridge()
{
    int sandyBridge = 0;
    int ivyBridge = 0;
    for (const NamedRow &row : allRows()) {
        const ActionDescriptor *imei = entryOf(*row.row, u"SSDT-IMEI"_s);
        // The names with -E- are left out here and so fall under the rule below that a row must
        // have no SSDT-IMEI.
        const bool sandy = row.name.startsWith(u"2代-Sandy Bridge-"_s) && !row.name.contains(u"-E-"_s);
        const bool ivy = row.name.startsWith(u"3代-Ivy Bridge-"_s) && !row.name.contains(u"-E-"_s);
        if (!sandy && !ivy) {
            QVERIFY2(!imei, qPrintable(where(row)));
            continue;
        }
        QVERIFY2(imei, qPrintable(where(row)));
        QVERIFY2(names(row.row->recommend).contains(u"SSDT-IMEI"_s), qPrintable(where(row)));
        // The extra depends on the generation alone: 3A1C for Sandy Bridge and 3A1E for Ivy
        // Bridge, whatever the form.
        QCOMPARE(imei->extra(), QVariant(sandy ? u"3A1C"_s : u"3A1E"_s));
        (sandy ? sandyBridge : ivyBridge) += 1;
    }
    // Desktop, laptop and mini PC each have one row of either generation.
    QCOMPARE(sandyBridge, 3);
    QCOMPARE(ivyBridge, 3);
}

void TestSsdtPlatform::backlightExtras_data()
{
    QTest::addColumn<QString>("vendor");
    QTest::addColumn<QString>("form");
    // Positions count from 0 within the form, so inserting a row shifts the ones after it.
    // Position 4 of the Intel laptops is the Haswell row that defaultRows() expects as the
    // default.
    QTest::addColumn<QList<int>>("rows");
    // An invalid QVariant stands for an entry without an extra.
    QTest::addColumn<QVariant>("extra");
    QTest::newRow("first to third generation laptops")
        << u"Intel"_s << u"笔记本"_s << QList<int>{0, 1, 2, 3} << QVariant(14);
    QTest::newRow("Haswell and Broadwell laptops")
        << u"Intel"_s << u"笔记本"_s << QList<int>{4, 5} << QVariant(15);
    QTest::newRow("Skylake and Kaby Lake laptops")
        << u"Intel"_s << u"笔记本"_s << QList<int>{6, 7} << QVariant(16);
    QTest::newRow("Coffee Lake to Ice Lake laptops")
        << u"Intel"_s << u"笔记本"_s << QList<int>{8, 9, 10, 11} << QVariant(19);
    QTest::newRow("newer laptops use the panel's UID")
        << u"Intel"_s << u"笔记本"_s << QList<int>{12, 13, 14, 15, 16} << QVariant();
    QTest::newRow("Coffee Lake mini PCs use the panel's UID")
        << u"Intel"_s << u"迷你主机"_s << QList<int>{8, 9} << QVariant();
    QTest::newRow("Ryzen laptop") << u"AMD"_s << u"笔记本"_s << QList<int>{1} << QVariant(19);
}

void TestSsdtPlatform::backlightExtras()
{
    QFETCH(QString, vendor);
    QFETCH(QString, form);
    QFETCH(QList<int>, rows);
    QFETCH(QVariant, extra);
    const SsdtPresetForm *presets = SsdtPlatform::form(vendor, form);
    for (int position : rows) {
        const auto &[name, row] = presets->platform.at(position);
        const ActionDescriptor *backlight = entryOf(row, u"SSDT-PNLF"_s);
        QVERIFY2(backlight, qPrintable(name));
        // entryOf() searches all tiers, so the basic tier is checked separately.
        QVERIFY2(names(row.basic).contains(u"SSDT-PNLF"_s), qPrintable(name));
        QCOMPARE(backlight->extra(), extra);
    }
}

void TestSsdtPlatform::tiersThatMoveBetweenRows()
{
    QStringList dmarBasic;
    bool rhubBasic = false;
    bool rhubRecommended = false;
    QSet<int> uids;
    for (const PnlfUidRow &row : PNLFUIDs())
        uids.insert(row.uid);
    for (const NamedRow &row : allRows()) {
        // Collects the path with the position instead of the name, for example Intel/台式机/13, so
        // the comparison below fixes both which rows have it as basic and their order.
        if (names(row.row->basic).contains(u"SSDT-DMAR"_s))
            dmarBasic.append(row.vendor + u'/' + row.form + u'/' + QString::number(row.position));
        // The flags add up over all rows. As no row lists an action twice, both can become true
        // only through different rows.
        rhubBasic = rhubBasic || names(row.row->basic).contains(u"SSDT-RHUB"_s);
        rhubRecommended = rhubRecommended || names(row.row->recommend).contains(u"SSDT-RHUB"_s);
        const ActionDescriptor *backlight = entryOf(*row.row, u"SSDT-PNLF"_s);
        // A UID given in a row has to be one that PNLFUIDs() knows; entries without an extra are
        // passed over.
        if (backlight && backlight->hasExtra())
            QVERIFY2(uids.contains(backlight->extra().toInt()), qPrintable(where(row)));
    }
    QCOMPARE(dmarBasic, (QStringList{u"Intel/台式机/13"_s, u"Intel/台式机/14"_s, u"Intel/台式机/15"_s}));
    QVERIFY(rhubBasic);
    QVERIFY(rhubRecommended);
}

void TestSsdtPlatform::defaultTicks()
{
    for (const NamedRow &row : allRows()) {
        // Laptops and servers start with the recommended entries ticked as well, desktops and mini
        // PCs with the basic ones alone.
        const bool recommendedToo = row.form == u"笔记本"_s || row.form == u"服务器"_s;
        QStringList ticked;
        for (const SsdtItem &item : SsdtPlatform::items(*row.row)) {
            if (SsdtPlatform::isDefaultSelected(item, row.form))
                ticked.append(item.name);
        }
        // The lists are compared in order, so items() also has to give the basic entries before
        // the recommended ones.
        QCOMPARE(ticked,
                 names(row.row->basic) + (recommendedToo ? names(row.row->recommend) : QStringList()));
    }
    const SsdtPresetForm *desktop = SsdtPlatform::form(u"Intel"_s, u"台式机"_s);
    QStringList haswell;
    for (const SsdtItem &item : SsdtPlatform::items(*desktop->row(*desktop->defaultRowName()))) {
        if (SsdtPlatform::isDefaultSelected(item, u"台式机"_s))
            haswell.append(item.name);
    }
    // The loop above takes its expected names from the tables; this one is written out, so a
    // change to the Haswell row itself is noticed.
    QCOMPARE(haswell, (QStringList{u"SSDT-EC-DESKTOP"_s, u"SSDT-PLUG"_s}));
}

void TestSsdtPlatform::itemsOfASandyBridgeLaptop()
{
    const SsdtPresetRow *row = SsdtPlatform::form(u"Intel"_s, u"笔记本"_s)->row(u"2代-Sandy Bridge-笔记本"_s);
    QVERIFY(row);
    const QList<SsdtItem> items = SsdtPlatform::items(*row);
    QCOMPARE(names(items), (QStringList{u"SSDT-EC-LAPTOP"_s, u"SSDT-PNLF"_s, u"SSDT-HPET"_s, u"SSDT-IMEI"_s} +
                            names(SsdtPlatform::laptopOptional())));
    // Items 0 and 1 are basic, 2 and 3 recommended, and the nine laptop entries from 4 on
    // optional. Each item has exactly one of the three flags set.
    for (qsizetype i = 0; i < items.size(); ++i) {
        const SsdtItem &item = items.at(i);
        QCOMPARE(item.isBasic, i < 2);
        QCOMPARE(item.isRecommend, i >= 2 && i < 4);
        QCOMPARE(item.isOptional, i >= 4);
        // items() leaves prebuilt unset, which is different from false.
        QVERIFY(!item.prebuilt.has_value());
        QCOMPARE(item.remark, PatchCatalogue::descriptor(item.name)->remark());
        QCOMPARE(orNone(item.note), PatchCatalogue::descriptor(item.name)->note());
    }
    QCOMPARE(items.at(1).extra, QVariant(14));
    QCOMPARE(items.at(3).extra, QVariant(u"3A1C"_s));
    QVERIFY(!items.at(0).extra.isValid());
}

void TestSsdtPlatform::itemMap()
{
    const QStringList keys = {u"name"_s,    u"remark"_s,      u"note"_s,       u"extra"_s,
                              u"isBasic"_s, u"isRecommend"_s, u"isOptional"_s, u"prebuilt"_s};
    SsdtItem plain =
        SsdtItem::fromAction(*PatchCatalogue::descriptor(u"SSDT-HPET"_s), SsdtItem::Tier::recommend);
    ActionDescriptor map = plain.toMap();
    // The keys are compared as a list, so their order counts; toText() below writes them in the
    // same order.
    QCOMPARE(map.keys(), keys);
    QCOMPARE(map.name(), u"SSDT-HPET"_s);
    // The key is present although its value is invalid: a missing extra is written as null and not
    // dropped from the map.
    QVERIFY(map.contains(u"extra"_s));
    QVERIFY(!map.value(u"extra"_s).isValid());
    QVERIFY(!map.value(u"prebuilt"_s).isValid());
    QCOMPARE(map.value(u"isBasic"_s), QVariant(false));
    QCOMPARE(map.value(u"isRecommend"_s), QVariant(true));
    QCOMPARE(map.value(u"isOptional"_s), QVariant(false));
    QVERIFY(map.toText().endsWith(u", extra: null, isBasic: false, isRecommend: true, isOptional: false, "
                                  u"prebuilt: null}"_s));

    plain.prebuilt = true;
    QCOMPARE(plain.toMap().value(u"prebuilt"_s), QVariant(true));

    // An entry without remark or note (a record built by hand) still gives a well-formed item.
    const SsdtItem bare = SsdtItem::fromAction({{u"name"_s, u"SSDT-X"_s}}, SsdtItem::Tier::optional);
    // A missing remark becomes an empty text, while a missing note stays without a value. The map
    // keeps that difference: note is invalid and remark is a valid empty string.
    QCOMPARE(bare.remark, QString());
    QVERIFY(!bare.note.has_value());
    QVERIFY(!bare.toMap().value(u"note"_s).isValid());
    QCOMPARE(bare.toMap().value(u"remark"_s), QVariant(QString()));

    // An extra put on the descriptor has to come through fromAction() and toMap() unchanged.
    const SsdtItem imei = SsdtItem::fromAction(
        PatchCatalogue::descriptor(u"SSDT-IMEI"_s)->withExtra(u"3A1E"_s), SsdtItem::Tier::basic);
    QCOMPARE(imei.toMap().extra(), QVariant(u"3A1E"_s));
}

void TestSsdtPlatform::defaultRowOfAnyIndex()
{
    const SsdtPresetRows rows = SsdtPlatform::platform_amd_desktop();
    // An index outside the table falls back to the first row. The AMD desktop table has 2 rows, so
    // -1 and 2 both give row 0, while 1 gives the second row.
    QCOMPARE(orNone(SsdtPresetForm{rows, -1}.defaultRowName()), rows.first().first);
    QCOMPARE(orNone(SsdtPresetForm{rows, int(rows.size())}.defaultRowName()), rows.first().first);
    QCOMPARE(orNone(SsdtPresetForm{rows, 1}.defaultRowName()), rows.at(1).first);
    // With no rows there is nothing to fall back to, so the default name is empty and a search by
    // name gives null.
    QCOMPARE(orNone(SsdtPresetForm{}.defaultRowName()), u"<none>"_s);
    QVERIFY(!(SsdtPresetForm{}.row(u"Ryzen-笔记本"_s)));
}

QTEST_GUILESS_MAIN(TestSsdtPlatform)
#include "tst_ssdtplatform.moc"
