#pragma once

#include "core/GitHubAsset.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// The latest release of the program's repository, as the update dialog shows it.
class GitHubRelease {
public:
    QString releaseTag;
    // Markdown.
    QString releaseNotes;
    // Local time.
    QDateTime releaseTime;
    QList<GitHubAsset> releaseAssets;

    // From the service's release object: "tag_name" and "body" (texts or absent), "published_at"
    // (required ISO 8601 text), "assets" (required list of asset objects); "name" (text or absent) and
    // "prerelease" (bool or absent) are checked, not kept. Throws std::runtime_error on a missing
    // required value or a value of the wrong kind.
    static GitHubRelease fromJson(const QJsonObject &json);

    // The first asset for this platform: its lower-case name contains "linux" or ends with ".appimage".
    std::optional<GitHubAsset> assetForCurrentPlatform() const;
};
