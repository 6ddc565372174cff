#pragma once

#include <QString>

// Where the program looks for its releases and its downloadable tools. Compiled-in defaults, each
// overridable by an environment variable (tests point them at a loopback server):
//   TABRIMONT_RELEASE_API_HOST  REST interface of the code-hosting service
//   TABRIMONT_RELEASE_WEB_HOST  its web pages (repository and releases page links)
//   TABRIMONT_REPO_OWNER        account owning the program's repository
//   TABRIMONT_REPO_NAME         the program's repository
//   TABRIMONT_TOOL_RAW_HOST     raw-file host serving the tool repository
//   TABRIMONT_TOOL_REPO_OWNER   account owning the tool repository (default: the repository owner)
//   TABRIMONT_TOOL_REPO_NAME    the tool repository
//   TABRIMONT_TOOL_BRANCH       its branch
// Hosts are "scheme://host[:port]" without a trailing "/". An empty variable keeps the default.
class HostSettings {
public:
    QString releaseApiHost;
    QString releaseWebHost;
    QString repoOwner;
    QString repoName;
    QString toolRawHost;
    QString toolRepoOwner;
    QString toolRepoName;
    QString toolBranch;

    // The compiled-in values.
    static HostSettings defaults();
    // The compiled-in values with the environment's overrides.
    static HostSettings fromEnvironment();

    // Base address of the tool files: toolRawHost/toolRepoOwner/toolRepoName/toolBranch
    // (a tool's address is this, "/" and its path, e.g. ".../linux/iasl").
    QString toolBaseUrl() const;
};
