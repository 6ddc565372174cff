/*
 * Checks how AppInfo splits a product version such as 1.4.2+17 into a version and a build number,
 * first on rows of sample text and then on the values built into this program.
 */
#include "core/AppInfo.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestAppInfo : public QObject {
    Q_OBJECT
private slots:
    void splitsProductVersion_data()
    {
        QTest::addColumn<QString>("productVersion");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("buildNumber");
        QTest::newRow("with build") << u"1.4.2+17"_s << u"1.4.2"_s << u"17"_s;
        QTest::newRow("without build") << u"1.4.2"_s << u"1.4.2"_s << QString();
        // The first plus ends the version, and what follows a second one belongs to neither part.
        QTest::newRow("second plus ends the build") << u"1.4.2+17+abc"_s << u"1.4.2"_s << u"17"_s;
        QTest::newRow("empty build") << u"1.4.2+"_s << u"1.4.2"_s << QString();
    }

    void splitsProductVersion()
    {
        QFETCH(QString, productVersion);
        QFETCH(QString, version);
        QFETCH(QString, buildNumber);
        QCOMPARE(AppInfo::versionOf(productVersion), version);
        QCOMPARE(AppInfo::buildNumberOf(productVersion), buildNumber);
    }

    void compiledInVersionHasBuildNumber()
    {
        QVERIFY(!AppInfo::version().isEmpty());
        // A plus here would mean that the product version came back unsplit.
        QVERIFY(!AppInfo::version().contains(u'+'));
        QVERIFY(!AppInfo::buildNumber().isEmpty());
        QVERIFY(!AppInfo::companyName().isEmpty());
        QVERIFY(!AppInfo::productName().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestAppInfo)
#include "tst_appinfo.moc"
