/*
 * Computes SHA-256 digests of files and compares them with expected hex texts, either given
 * directly or looked up by key in a checksum map. The comparisons share one path: digest the file,
 * normalize both texts, compare; the list check only puts its lookups in front. parseChecksumList
 * makes the map verifyAgainstList takes from JSON. No state is kept between calls.
 */
#include "core/FileIntegrity.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

using namespace Qt::StringLiterals;

QString FileIntegrity::digestFile(const QString &path, QString *error) const
{
    const QFileInfo info(path);
    // exists() follows links, so a dangling link is reported like a missing file, and so is a
    // folder.
    if (!info.exists() || info.isDir()) {
        if (error)
            *error = u"File not found: "_s + path;
        return {};
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString() + u": "_s + path;
        return {};
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // addData reads the device to its end in pieces, so a large file is not held in memory; false
    // means a read failed.
    if (!hash.addData(&file)) {
        if (error)
            *error = file.errorString() + u": "_s + path;
        return {};
    }
    return QString::fromLatin1(hash.result().toHex());
}

bool FileIntegrity::verifyFile(const QString &path, const QString &expected) const
{
    return verifyFileWithResult(path, expected).digestsMatch;
}

IntegrityResult FileIntegrity::verifyFileWithResult(const QString &path, const QString &expected) const
{
    const QString digest = digestFile(path);
    // An unreadable file has no digest and must not match an empty expectation.
    if (digest.isEmpty())
        return {false};
    return {_normalize(digest) == _normalize(expected)};
}

FileVerifyStatus FileIntegrity::verifyAgainstList(const QString &path,
                                                  const QMap<QString, QString> &checksums,
                                                  const QString &key) const
{
    // Checked before the key, so a missing file is invalid even when the list has no entry for it.
    if (!QFileInfo(path).isFile())
        return FileVerifyStatus::invalid;
    if (checksums.isEmpty())
        return FileVerifyStatus::invalid;
    const auto it = checksums.constFind(key);
    if (it == checksums.cend())
        return FileVerifyStatus::unknown;
    return verifyFileWithResult(path, it.value()).digestsMatch ? FileVerifyStatus::valid
                                                               : FileVerifyStatus::invalid;
}

std::optional<QMap<QString, QString>> FileIntegrity::parseChecksumList(const QByteArray &json, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        if (error)
            *error = parseError.errorString();
        return std::nullopt;
    }
    if (!document.isObject()) {
        if (error)
            *error = u"checksums.json is not a JSON object"_s;
        return std::nullopt;
    }
    QMap<QString, QString> checksums;
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QJsonValue value = it.value();
        // A number such as 12 becomes "12", while null becomes an empty text. The key stays in the
        // map either way, so verifyAgainstList finds it and answers invalid, not unknown.
        const QString text = value.isString() ? value.toString() : value.toVariant().toString();
        checksums.insert(it.key(), text.toLower());
    }
    return checksums;
}

QString FileIntegrity::_normalize(const QString &digest)
{
    return digest.trimmed().toLower();
}
