/*
 * Fetches the latest release through the API client and returns it only if its tag outranks the
 * given version. Both texts are parsed into three numbers and a pre-release mark; the numbers
 * decide from left to right, and the mark breaks a tie.
 */
#include "core/RepoChecker.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <array>
#include <climits>

using namespace Qt::StringLiterals;

namespace {
struct ParsedVersion {
    std::array<int, 3> versionNumbers{};
    bool isPrerelease = false;

    int operator[](int index) const { return versionNumbers[size_t(index)]; }
};

ParsedVersion _parseVersion(const QString &text)
{
    static const QRegularExpression leadingV(u"^[vV]"_s);
    QString version = text.trimmed();
    version.remove(leadingV);
    // Cutting at the hyphen first keeps the dots of a suffix out of the numbers: "v1.2.3-beta.1"
    // gives 1, 2, 3 and a second piece.
    const QStringList pieces = version.split(u'-');
    const QStringList parts = pieces.first().split(u'.');
    ParsedVersion parsed;
    for (int i = 0; i < 3; ++i) {
        bool isNumber = false;
        // value() yields an empty text past the end, so "1.2" becomes 1, 2, 0; toInt also fails on
        // a number too large for int.
        const int number = parts.value(i).toInt(&isNumber);
        parsed.versionNumbers[size_t(i)] = isNumber ? number : 0;
    }
    parsed.isPrerelease = pieces.size() > 1;
    return parsed;
}
} // namespace

RepoChecker::RepoChecker(std::unique_ptr<GitHubApiClient> apiClient) : _apiClient(std::move(apiClient)) {}

GitHubApiClient &RepoChecker::apiClient()
{
    return *_apiClient;
}

std::optional<GitHubRelease> RepoChecker::checkLatestRelease(const QString &currentVersion)
{
    const GitHubRelease release = GitHubRelease::fromJson(_apiClient->getLatestRelease());
    if (_compareVersion(release.releaseTag, currentVersion) > 0)
        return release;
    return std::nullopt;
}

int RepoChecker::_compareVersion(const QString &a, const QString &b)
{
    const ParsedVersion first = _parseVersion(a);
    const ParsedVersion second = _parseVersion(b);
    for (int i = 0; i < 3; ++i) {
        if (first[i] != second[i]) {
            // The difference, kept inside int for numbers near its limits.
            const qint64 difference = qint64(first[i]) - qint64(second[i]);
            return int(std::clamp<qint64>(difference, -INT_MAX, INT_MAX));
        }
    }
    // Suffixes are not compared with each other: "1.2.3-alpha" and "1.2.3-beta" count as equal.
    if (first.isPrerelease == second.isPrerelease)
        return 0;
    return first.isPrerelease ? -1 : 1;
}
