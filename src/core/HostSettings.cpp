/*
 * Builds the addresses and repository names used for release and tool lookups. Values come in
 * layers: the macros, which a build may set, fill the defaults, and non-empty environment
 * variables then replace single values. The tool owner follows the repository owner, so the order
 * of the overrides matters.
 */
#include "core/HostSettings.h"

#include "core/AppInfo.h"

#include <QtGlobal>

using namespace Qt::StringLiterals;

// Build-time defaults; a build may define these to point elsewhere.
#ifndef TABRIMONT_RELEASE_API_HOST_DEFAULT
#define TABRIMONT_RELEASE_API_HOST_DEFAULT "https://api.github.com"
#endif
#ifndef TABRIMONT_RELEASE_WEB_HOST_DEFAULT
#define TABRIMONT_RELEASE_WEB_HOST_DEFAULT "https://github.com"
#endif
#ifndef TABRIMONT_REPO_OWNER_DEFAULT
#define TABRIMONT_REPO_OWNER_DEFAULT "tabrimont"
#endif
#ifndef TABRIMONT_TOOL_RAW_HOST_DEFAULT
#define TABRIMONT_TOOL_RAW_HOST_DEFAULT "https://raw.githubusercontent.com"
#endif
#ifndef TABRIMONT_TOOL_REPO_NAME_DEFAULT
#define TABRIMONT_TOOL_REPO_NAME_DEFAULT "Tabrimont-tools"
#endif
#ifndef TABRIMONT_TOOL_BRANCH_DEFAULT
#define TABRIMONT_TOOL_BRANCH_DEFAULT "main"
#endif

namespace {
QString withoutTrailingSlashes(QString text)
{
    while (text.endsWith(u'/'))
        text.chop(1);
    return text;
}

// An unset variable and one of blanks only both trim to the empty text and leave `value` as it
// was.
void override(QString &value, const char *variable, bool isHost)
{
    const QString text = qEnvironmentVariable(variable).trimmed();
    if (!text.isEmpty())
        value = isHost ? withoutTrailingSlashes(text) : text;
}
} // namespace

HostSettings HostSettings::defaults()
{
    HostSettings settings;
    settings.releaseApiHost = QString::fromUtf8(TABRIMONT_RELEASE_API_HOST_DEFAULT);
    settings.releaseWebHost = QString::fromUtf8(TABRIMONT_RELEASE_WEB_HOST_DEFAULT);
    settings.repoOwner = QString::fromUtf8(TABRIMONT_REPO_OWNER_DEFAULT);
    // The repository carries the product's name.
    settings.repoName = AppInfo::productName();
    settings.toolRawHost = QString::fromUtf8(TABRIMONT_TOOL_RAW_HOST_DEFAULT);
    settings.toolRepoOwner = settings.repoOwner;
    settings.toolRepoName = QString::fromUtf8(TABRIMONT_TOOL_REPO_NAME_DEFAULT);
    settings.toolBranch = QString::fromUtf8(TABRIMONT_TOOL_BRANCH_DEFAULT);
    return settings;
}

HostSettings HostSettings::fromEnvironment()
{
    HostSettings settings = defaults();
    override(settings.releaseApiHost, "TABRIMONT_RELEASE_API_HOST", true);
    override(settings.releaseWebHost, "TABRIMONT_RELEASE_WEB_HOST", true);
    // Has to come before the tool owner is copied from repoOwner below; otherwise an overridden
    // owner would not carry over to the tool repository.
    override(settings.repoOwner, "TABRIMONT_REPO_OWNER", false);
    override(settings.repoName, "TABRIMONT_REPO_NAME", false);
    override(settings.toolRawHost, "TABRIMONT_TOOL_RAW_HOST", true);
    // The tool repository belongs to the same account unless told otherwise.
    settings.toolRepoOwner = settings.repoOwner;
    override(settings.toolRepoOwner, "TABRIMONT_TOOL_REPO_OWNER", false);
    override(settings.toolRepoName, "TABRIMONT_TOOL_REPO_NAME", false);
    override(settings.toolBranch, "TABRIMONT_TOOL_BRANCH", false);
    return settings;
}

QString HostSettings::toolBaseUrl() const
{
    return toolRawHost + u'/' + toolRepoOwner + u'/' + toolRepoName + u'/' + toolBranch;
}
