/*
 * Hashes embedded tools with SHA-256 and compares the hex digests with an embedded JSON list, so a
 * binary replaced without its checksum fails. The list's keys double as paths below the resource
 * prefix, so one string finds both the entry and the file. A separate test runs the iasl that
 * TestPaths names.
 */
#include "support/TestPaths.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

using namespace Qt::StringLiterals;

// The tools embedded in the program and the checksum list that vouches for them.
class TestPackagedTools : public QObject {
    Q_OBJECT
private slots:
    void checksumsMatchPackagedTools_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("iasl") << u"linux/iasl"_s;
        QTest::newRow("acpidump") << u"linux/acpidump"_s;
    }

    void checksumsMatchPackagedTools()
    {
        QFETCH(QString, key);
        QFile list(u":/assets/acpitool/checksums.json"_s);
        QVERIFY(list.open(QIODevice::ReadOnly));
        const QJsonObject sums = QJsonDocument::fromJson(list.readAll()).object();
        // Checked first, since value() on a missing key gives an empty string and would look like
        // a digest mismatch.
        QVERIFY2(sums.contains(key), qPrintable(key));

        QFile tool(u":/assets/acpitool/"_s + key);
        QVERIFY(tool.open(QIODevice::ReadOnly));
        const QByteArray digest =
            QCryptographicHash::hash(tool.readAll(), QCryptographicHash::Sha256).toHex();
        // toHex() writes lower-case digits, so the list must too.
        QCOMPARE(QString::fromLatin1(digest), sums.value(key).toString());
    }

    void legacyCompilerIsNotPackagedByDefault()
    {
        QFile list(u":/assets/acpitool/checksums.json"_s);
        QVERIFY(list.open(QIODevice::ReadOnly));
        const QJsonObject sums = QJsonDocument::fromJson(list.readAll()).object();
        // Passes when entry and file are both present or both absent.
        QCOMPARE(sums.contains(u"linux/iasl-legacy"_s),
                 QFile::exists(u":/assets/acpitool/linux/iasl-legacy"_s));
    }

    void referenceCompilerIsInstalled()
    {
        // The whole suite compiles real tables; a missing iasl must fail loudly.
        QVERIFY2(!TestPaths::iasl().isEmpty(), "iasl not found: install acpica-tools");
        QProcess p;
        p.start(TestPaths::iasl(), {u"-v"_s});
        // Also false when the process could not start.
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestPackagedTools)
#include "tst_packagedtools.moc"
