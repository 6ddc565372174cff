#pragma once

#include "core/HttpClientManager.h"

#include <QJsonObject>
#include <QString>

#include <memory>

// Fetches the latest-release record of a repository from the code-hosting service's REST interface.
class GitHubApiClient {
public:
    // `apiHost` is "scheme://host[:port]" of the REST interface.
    GitHubApiClient(std::shared_ptr<HttpClientManager> httpClient, QString apiHost, QString owner,
                    QString repository);

    // GET apiHost/repos/<owner>/<repository>/releases/latest. Blocks. Throws std::runtime_error when
    // the record could not be fetched (network failure, time-out, status outside 2xx; the message says
    // why), is not UTF-8, or is not a JSON object.
    QJsonObject getLatestRelease();

    QString latestReleaseUrl() const;
    HttpClientManager &httpClient();

private:
    static HttpHeaders _baseHeaders();

    std::shared_ptr<HttpClientManager> _httpClient;
    QString _apiHost;
    QString _owner;
    QString _repository;
};
