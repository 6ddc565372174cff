/*
 * Tests the two building blocks of an update check without any network: comparing version texts,
 * and turning a release's JSON into a GitHubRelease. The parsing tests start from one valid record
 * and spoil a single key per row, so a failure points at that key. Asset selection is tested on
 * releases built by hand, without going through the JSON parser.
 */
#include "core/GitHubRelease.h"
#include "core/RepoChecker.h"

#include <QJsonArray>
#include <QTest>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace {
// A complete record that parses. Tests edit their own copy, so a field made mandatory in the
// parser has to be added here too, or every bad-record row would throw for the wrong reason.
QJsonObject releaseJson()
{
    const QJsonArray assets{
        QJsonObject{{u"name"_s, u"Tabrimont-1.4.0-windows.zip"_s},
                    {u"browser_download_url"_s, u"https://example.invalid/w.zip"_s},
                    {u"size"_s, 10}},
        QJsonObject{{u"name"_s, u"Tabrimont-1.4.0-x86_64.AppImage"_s},
                    {u"browser_download_url"_s, u"https://example.invalid/a"_s},
                    {u"size"_s, 20}},
    };
    return QJsonObject{{u"tag_name"_s, u"v1.4.0"_s},
                       {u"name"_s, u"1.4.0"_s},
                       {u"body"_s, u"## 变更\n- 新增"_s},
                       {u"prerelease"_s, false},
                       {u"published_at"_s, u"2024-03-05T06:07:08Z"_s},
                       {u"assets"_s, assets}};
}
} // namespace

class TestRepoChecker : public QObject {
    Q_OBJECT
private slots:
    // The expected value is the exact result, not just its sign, so a comparison that only
    // returned -1, 0 or 1 would fail here.
    void compareVersion_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("expected");
        QTest::newRow("leading v") << u"v1.2.3"_s << u"1.2.3"_s << 0;
        QTest::newRow("leading V and blanks") << u" V2.0.0 "_s << u"2.0.0"_s << 0;
        QTest::newRow("pre-release is older") << u"1.2.3-beta"_s << u"1.2.3"_s << -1;
        QTest::newRow("release is newer") << u"1.2.3"_s << u"1.2.3-beta"_s << 1;
        // The first difference is 10 against 9, which gives 1. As text, "1.10.0" would sort before
        // "1.9.9".
        QTest::newRow("numbers, not text") << u"1.10.0"_s << u"1.9.9"_s << 1;
        // The major parts are equal, so the result is 5 - 2 = 3. The patch parts, 0 and 9, no
        // longer matter.
        QTest::newRow("difference of the first differing part") << u"1.5.0"_s << u"1.2.9"_s << 3;
        QTest::newRow("older major") << u"0.9.0"_s << u"1.0.0"_s << -1;
        QTest::newRow("missing patch") << u"1.2"_s << u"1.2.0"_s << 0;
        // Text without any number compares like 0.0.0, and in the next row the part "x" counts as
        // 0.
        QTest::newRow("no numbers") << u"latest"_s << u"0.0.0"_s << 0;
        QTest::newRow("non-numeric part") << u"1.x.3"_s << u"1.0.3"_s << 0;
        // Suffixes are not ranked against each other: with equal numbers, alpha and rc.2 come out
        // as 0. A suffix only matters when the other side has none.
        QTest::newRow("two pre-releases") << u"1.2.3-alpha"_s << u"1.2.3-rc.2"_s << 0;
        QTest::newRow("extra parts ignored") << u"1.2.3.9"_s << u"1.2.3"_s << 0;
    }

    void compareVersion()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, expected);
        QCOMPARE(RepoChecker::_compareVersion(a, b), expected);
    }

    void releaseFromJson()
    {
        const GitHubRelease release = GitHubRelease::fromJson(releaseJson());
        QCOMPARE(release.releaseTag, u"v1.4.0"_s);
        QCOMPARE(release.releaseNotes, u"## 变更\n- 新增"_s);
        // QDateTime compares instants, so a local-time result equals this UTC value in whatever
        // zone the test runs. That is why the time spec needs the separate check below.
        QCOMPARE(release.releaseTime, QDateTime(QDate(2024, 3, 5), QTime(6, 7, 8), Qt::UTC));
        QCOMPARE(release.releaseTime.timeSpec(), Qt::LocalTime);
        QCOMPARE(release.releaseAssets.size(), 2);
        QCOMPARE(release.releaseAssets[1].assetUrl, u"https://example.invalid/a"_s);
    }

    void absentTextsAreEmpty()
    {
        QJsonObject json = releaseJson();
        json.remove(u"tag_name"_s);
        // A null value and a missing key must both end as an empty text, while a value of the
        // wrong type is refused, as the "tag a number" row shows.
        json.insert(u"body"_s, QJsonValue::Null);
        const GitHubRelease release = GitHubRelease::fromJson(json);
        QCOMPARE(release.releaseTag, QString());
        QCOMPARE(release.releaseNotes, QString());
    }

    void badReleaseRecordIsRaised_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value"); // undefined: the key is removed
        QTest::newRow("no published_at") << u"published_at"_s << QJsonValue(QJsonValue::Undefined);
        QTest::newRow("published_at not a date") << u"published_at"_s << QJsonValue(u"yesterday"_s);
        QTest::newRow("published_at a number") << u"published_at"_s << QJsonValue(1709618828);
        QTest::newRow("no assets") << u"assets"_s << QJsonValue(QJsonValue::Undefined);
        QTest::newRow("assets an object") << u"assets"_s << QJsonValue(QJsonObject());
        QTest::newRow("asset not an object") << u"assets"_s << QJsonValue(QJsonArray{u"a.zip"_s});
        QTest::newRow("asset without name")
            << u"assets"_s
            << QJsonValue(QJsonArray{QJsonObject{{u"browser_download_url"_s, u"u"_s}, {u"size"_s, 1}}});
        // The size is a JSON number here, so checking for a number is not enough: 1.5 must be
        // refused rather than cut to 1.
        QTest::newRow("asset size not an integer")
            << u"assets"_s
            << QJsonValue(QJsonArray{
                   QJsonObject{{u"name"_s, u"n"_s}, {u"browser_download_url"_s, u"u"_s}, {u"size"_s, 1.5}}});
        QTest::newRow("asset without size")
            << u"assets"_s
            << QJsonValue(QJsonArray{QJsonObject{{u"name"_s, u"n"_s}, {u"browser_download_url"_s, u"u"_s}}});
        QTest::newRow("tag a number") << u"tag_name"_s << QJsonValue(140);
        QTest::newRow("name a number") << u"name"_s << QJsonValue(140);
        QTest::newRow("prerelease a text") << u"prerelease"_s << QJsonValue(u"no"_s);
    }

    void badReleaseRecordIsRaised()
    {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        QJsonObject json = releaseJson();
        // Just one key differs from the valid record: it is either removed or given the row's
        // value.
        if (value.isUndefined())
            json.remove(key);
        else
            json.insert(key, value);
        // Exceptions derived from std::runtime_error pass as well; other types, or none, fail the
        // test.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, GitHubRelease::fromJson(json));
    }

    void assetForCurrentPlatform_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("expected"); // empty: none
        // The expected names are those of a Linux build, so these rows hold only there.
        QTest::newRow("AppImage among others")
            << QStringList{u"Tabrimont-windows.zip"_s, u"Tabrimont.exe"_s, u"Tabrimont-x86_64.AppImage"_s}
            << u"Tabrimont-x86_64.AppImage"_s;
        // List order decides: the archive comes before the AppImage and is returned, with no
        // preference for either format.
        QTest::newRow("first match wins")
            << QStringList{u"Tabrimont-Linux-x64.tar.gz"_s, u"Tabrimont.appimage"_s}
            << u"Tabrimont-Linux-x64.tar.gz"_s;
        QTest::newRow("other platforms only")
            << QStringList{u"Tabrimont-windows.zip"_s, u"Tabrimont.exe"_s} << QString();
        QTest::newRow("no assets") << QStringList{} << QString();
    }

    void assetForCurrentPlatform()
    {
        QFETCH(QStringList, names);
        QFETCH(QString, expected);
        GitHubRelease release;
        for (const QString &name : names)
            release.releaseAssets.append(GitHubAsset{name, u"https://example.invalid/"_s + name});
        const std::optional<GitHubAsset> asset = release.assetForCurrentPlatform();
        // An empty optional is turned into an empty string, which is how the rows spell "none".
        QCOMPARE(asset ? asset->assetName : QString(), expected);
    }
};

QTEST_GUILESS_MAIN(TestRepoChecker)
#include "tst_repochecker.moc"
