/*
 * Parses a release record strictly and picks the download that suits this platform. Parsing checks
 * the fields in turn and throws at the first bad one, so a half-filled release never reaches the
 * caller. The choice of download works only on the asset list that parsing filled.
 */
#include "core/GitHubRelease.h"

#include <QJsonArray>
#include <QJsonValue>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace {
[[noreturn]] void badField(const QString &key)
{
    throw std::runtime_error("发布信息字段缺失或类型错误: " + key.toStdString());
}

// A text that may be absent (or null); absent gives the empty text.
QString optionalText(const QJsonObject &json, const QString &key)
{
    const QJsonValue value = json.value(key);
    if (value.isUndefined() || value.isNull())
        return {};
    if (!value.isString())
        badField(key);
    return value.toString();
}
} // namespace

GitHubRelease GitHubRelease::fromJson(const QJsonObject &json)
{
    GitHubRelease release;
    release.releaseTag = optionalText(json, u"tag_name"_s);
    // Called only for its check: a number here throws, and the text itself is dropped.
    optionalText(json, u"name"_s);
    release.releaseNotes = optionalText(json, u"body"_s);
    const QJsonValue prerelease = json.value(u"prerelease"_s);
    if (!prerelease.isUndefined() && !prerelease.isNull() && !prerelease.isBool())
        badField(u"prerelease"_s);

    const QJsonValue published = json.value(u"published_at"_s);
    if (!published.isString())
        badField(u"published_at"_s);
    const QDateTime time = QDateTime::fromString(published.toString(), Qt::ISODateWithMs);
    if (!time.isValid())
        badField(u"published_at"_s);
    // A time ending in "Z" is parsed as UTC, so 12:00:00Z becomes 14:00 on a machine two hours
    // ahead.
    release.releaseTime = time.toLocalTime();

    const QJsonValue assets = json.value(u"assets"_s);
    if (!assets.isArray())
        badField(u"assets"_s);
    for (const QJsonValue &asset : assets.toArray()) {
        if (!asset.isObject())
            badField(u"assets"_s);
        release.releaseAssets.append(GitHubAsset::fromJson(asset.toObject()));
    }
    return release;
}

std::optional<GitHubAsset> GitHubRelease::assetForCurrentPlatform() const
{
    // List order decides between several matches.
    for (const GitHubAsset &asset : releaseAssets) {
        const QString name = asset.assetName.toLower();
        if (name.contains(u"linux"_s) || name.endsWith(u".appimage"_s))
            return asset;
    }
    return std::nullopt;
}
