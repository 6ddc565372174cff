/*
 * Turns the JSON record of a release file into a GitHubAsset, throwing at the first field that is
 * missing or of the wrong kind, so a caller gets a complete asset or none.
 */
#include "core/GitHubAsset.h"

#include <QJsonValue>

#include <cmath>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace {
QString requiredText(const QJsonObject &json, const QString &key)
{
    const QJsonValue value = json.value(key);
    if (!value.isString())
        throw std::runtime_error("发布附件字段缺失或类型错误: " + key.toStdString());
    return value.toString();
}
} // namespace

GitHubAsset GitHubAsset::fromJson(const QJsonObject &json)
{
    GitHubAsset asset;
    asset.assetName = requiredText(json, u"name"_s);
    asset.assetUrl = requiredText(json, u"browser_download_url"_s);
    const QJsonValue size = json.value(u"size"_s);
    // JSON numbers arrive as doubles: 1024 passes, while 10.5 and the text "1024" throw.
    if (!size.isDouble() || std::floor(size.toDouble()) != size.toDouble())
        throw std::runtime_error("发布附件字段缺失或类型错误: size");
    return asset;
}
