#pragma once

#include "core/GitHubApiClient.h"
#include "core/GitHubRelease.h"

#include <QString>

#include <memory>
#include <optional>

// Compares the latest release with the program's version.
class RepoChecker {
public:
    explicit RepoChecker(std::unique_ptr<GitHubApiClient> apiClient);

    // The latest release when its tag is newer than `currentVersion`, else absent. Blocks. Throws
    // std::runtime_error when the release could not be fetched or decoded.
    std::optional<GitHubRelease> checkLatestRelease(const QString &currentVersion);

    GitHubApiClient &apiClient();

private:
    friend class TestRepoChecker;

    // > 0 when `a` is newer than `b`, 0 when equal, < 0 when older. "v1.2.3" equals "1.2.3"; missing or
    // non-numeric parts count as 0; a pre-release ("1.2.3-beta") is older than its release.
    static int _compareVersion(const QString &a, const QString &b);

    std::unique_ptr<GitHubApiClient> _apiClient;
};
