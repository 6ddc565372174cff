// Widening a rename so that it survives the other patches of its results folder: patches applied
// as the boot loader applies them, the bytes they change, and the shortest window around a name
// that is unique in every state of the tables and steps over no changed byte.
#include "acpi/RenameWidening.h"

#include <QTest>

using Window = std::optional<std::pair<qsizetype, qsizetype>>;

namespace {

QByteArray bytes(const char *hex)
{
    return QByteArray::fromHex(hex);
}

QByteArray flags(const QByteArray &changed)
{
    QByteArray text;
    for (const char c : changed)
        text += c ? '1' : '0';
    return text;
}

} // namespace

class TestRenameWidening : public QObject {
    Q_OBJECT

private slots:
    void applyPatches_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QList<BytePatch>>("patches");
        QTest::addColumn<QByteArray>("patched");
        QTest::addColumn<QByteArray>("changed");

        QTest::newRow("every occurrence")
            << bytes("22000179002200017900") << QList<BytePatch>{{bytes("220001"), bytes("220000")}}
            << bytes("22000079002200007900") << QByteArray("0010000100");
        // A disabled patch changes nothing, yet its bytes are not free to lean on.
        BytePatch disabled{bytes("2200"), bytes("2201")};
        disabled.enabled = false;
        QTest::newRow("disabled") << bytes("AA2200BB") << QList<BytePatch>{disabled} << bytes("AA2200BB")
                                  << QByteArray("0010");
        BytePatch counted{bytes("AA"), bytes("BB")};
        counted.skip = 1;
        counted.count = 1;
        QTest::newRow("skip and count")
            << bytes("AAAAAAAA") << QList<BytePatch>{counted} << bytes("AABBAAAA") << QByteArray("0100");
        BytePatch masked{bytes("F0"), bytes("0E")};
        masked.mask = bytes("F0");
        masked.replaceMask = bytes("0F");
        QTest::newRow("masks") << bytes("F3A3") << QList<BytePatch>{masked} << bytes("FEA3")
                               << QByteArray("10");
        // In order: the second sees what the first made.
        QTest::newRow("in order") << bytes("5F535441")
                                  << QList<BytePatch>{{bytes("5F535441"), bytes("58535441")},
                                                      {bytes("58535441"), bytes("59535441")}}
                                  << bytes("59535441") << QByteArray("1000");
        QTest::newRow("unequal lengths ignored")
            << bytes("AABB") << QList<BytePatch>{{bytes("AA"), bytes("BBCC")}} << bytes("AABB")
            << QByteArray("00");
    }

    void applyPatches()
    {
        QFETCH(QByteArray, raw);
        QFETCH(QList<BytePatch>, patches);
        QFETCH(QByteArray, patched);
        QFETCH(QByteArray, changed);
        const RenameWidening::PatchedTable result = RenameWidening::applyPatches(raw, patches);
        QCOMPARE(result.bytes.toHex().toUpper(), patched.toHex().toUpper());
        QCOMPARE(flags(result.changed), changed);
    }

    void uniqueWindow_data()
    {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("other");   // a second table, "" for none
        QTest::addColumn<QByteArray>("patched"); // the target after the other patches, "" as loaded
        QTest::addColumn<QByteArray>("blocked"); // '1' per blocked byte of the target
        QTest::addColumn<qsizetype>("at");
        QTest::addColumn<qsizetype>("floor");
        QTest::addColumn<Window>("window");

        // NAME = 4E414D45; the wanted one stands at 2, another at 11.
        const QByteArray two = bytes("11224E414D4533445566114E414D45330000");
        QTest::newRow("unique already") << bytes("00004E414D4500") << QByteArray() << QByteArray()
                                        << QByteArray() << qsizetype(2) << qsizetype(0) << Window{{2, 4}};
        // Before: 22 tells them apart at once; after: 33 is shared, 44 is not.
        QTest::newRow("shortest side") << two << QByteArray() << QByteArray() << QByteArray() << qsizetype(2)
                                       << qsizetype(0) << Window{{1, 5}};
        // With the byte before blocked only widening after is left.
        QTest::newRow("blocked side") << two << QByteArray() << QByteArray() << QByteArray("01")
                                      << qsizetype(2) << qsizetype(0) << Window{{2, 6}};
        // The header is never leaned on.
        QTest::newRow("floor") << two << QByteArray() << QByteArray() << QByteArray() << qsizetype(2)
                               << qsizetype(2) << Window{{2, 6}};
        // Unique in its own table, not in all of them.
        QTest::newRow("other table") << bytes("AA4E414D45BB") << bytes("CC4E414D45BB") << QByteArray()
                                     << QByteArray() << qsizetype(1) << qsizetype(0) << Window{{0, 5}};
        // As loaded the name stands once; an earlier patch writes a second one before it, and the
        // byte between them is the patch's own.
        QTest::newRow("patched state")
            << bytes("4E414D584E414D45") << QByteArray() << bytes("4E414D454E414D45") << QByteArray("0001")
            << qsizetype(4) << qsizetype(0) << Window{};
        QTest::newRow("patched state, room after")
            << bytes("4E414D4501774E414D580178") << QByteArray() << bytes("4E414D4501774E414D450178")
            << QByteArray("000000000100") << qsizetype(0) << qsizetype(0) << Window{{0, 6}};
        QTest::newRow("never unique")
            << bytes("4E414D454E414D45") << bytes("4E414D454E414D45") << QByteArray() << QByteArray()
            << qsizetype(0) << qsizetype(0) << Window{};
        QTest::newRow("name itself blocked") << two << QByteArray() << QByteArray() << QByteArray("001")
                                             << qsizetype(2) << qsizetype(0) << Window{};
    }

    void uniqueWindow()
    {
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, other);
        QFETCH(QByteArray, patched);
        QFETCH(QByteArray, blocked);
        QFETCH(qsizetype, at);
        QFETCH(qsizetype, floor);
        QFETCH(Window, window);
        QByteArray blockedFlags(target.size(), 0);
        for (qsizetype i = 0; i < blocked.size(); ++i)
            blockedFlags[i] = blocked.at(i) == '1' ? 1 : 0;
        QList<QByteArray> loaded{target};
        QList<QByteArray> afterPatches{patched.isEmpty() ? target : patched};
        if (!other.isEmpty()) {
            loaded.append(other);
            afterPatches.append(other);
        }
        QCOMPARE(RenameWidening::uniqueWindow({loaded, afterPatches}, 0, at, 4, blockedFlags, floor), window);
    }

    void occurrencesCountOverlapping()
    {
        QCOMPARE(RenameWidening::occurrences({bytes("AAAAAA"), bytes("AA")}, bytes("AAAA")), qsizetype(2));
        QCOMPARE(RenameWidening::occurrences({bytes("AA")}, QByteArray()), qsizetype(0));
    }
};

QTEST_GUILESS_MAIN(TestRenameWidening)
#include "tst_renamewidening.moc"
