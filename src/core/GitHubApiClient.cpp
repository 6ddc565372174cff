/*
 * Fetches a repository's latest release as a JSON object through the HTTP client it holds.
 * getLatestRelease() combines the URL and headers built here, and turns a failed fetch or unusable
 * body into std::runtime_error.
 */
#include "core/GitHubApiClient.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QUrl>

#include <stdexcept>

using namespace Qt::StringLiterals;

GitHubApiClient::GitHubApiClient(std::shared_ptr<HttpClientManager> httpClient, QString apiHost,
                                 QString owner, QString repository)
    : _httpClient(std::move(httpClient)), _apiHost(std::move(apiHost)), _owner(std::move(owner)),
      _repository(std::move(repository))
{
}

// A slash in a name is escaped, so "a/b" becomes "a%2Fb"; _apiHost goes in unescaped and must not
// end in a slash.
QString GitHubApiClient::latestReleaseUrl() const
{
    // Names from the settings stay path segments.
    return _apiHost + u"/repos/"_s + QString::fromLatin1(QUrl::toPercentEncoding(_owner)) + u'/' +
           QString::fromLatin1(QUrl::toPercentEncoding(_repository)) + u"/releases/latest"_s;
}

HttpClientManager &GitHubApiClient::httpClient()
{
    // The constructor accepts a null pointer unchecked, so callers must supply a real client.
    return *_httpClient;
}

HttpHeaders GitHubApiClient::_baseHeaders()
{
    return {{u"Accept"_s, u"application/vnd.github+json"_s}};
}

QJsonObject GitHubApiClient::getLatestRelease()
{
    // The error itself (not the texts reported ahead of it) says why nothing came back.
    QString failure;
    const std::optional<QString> text = _httpClient->getString(
        latestReleaseUrl(),
        [&failure](const HttpError &error) {
            // The last error of another kind wins; with none, the exception text ends after its
            // colon.
            if (error.kind != HttpError::Kind::message)
                failure = error.description;
        },
        _baseHeaders());
    if (!text)
        throw std::runtime_error("获取发布信息失败: " + failure.toStdString());

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text->toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw std::runtime_error("发布信息不是有效的 JSON: " + parseError.errorString().toStdString());
    // An array such as [] parses without error, and object() would turn it into an empty object.
    if (!document.isObject())
        throw std::runtime_error("发布信息不是 JSON 对象");
    return document.object();
}
