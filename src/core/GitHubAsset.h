#pragma once

#include <QJsonObject>
#include <QString>

// One downloadable file of a release.
class GitHubAsset {
public:
    QString assetName;
    QString assetUrl;

    // From the service's asset object: "name" and "browser_download_url" (required texts) and "size"
    // (a required integer, not kept). Throws std::runtime_error when one is missing or of another kind.
    static GitHubAsset fromJson(const QJsonObject &json);
};
