#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

#include <optional>

// Outcome of checking a tool file against a checksum list.
enum class FileVerifyStatus { valid, invalid, unknown };

struct IntegrityResult {
    bool digestsMatch = false;
};

// SHA-256 digests of files, compared with the lower-case hex digests of a checksum list.
class FileIntegrity {
public:
    // Lower-case hex SHA-256 of the file's bytes (64 characters). Empty when the file is missing
    // ("File not found: <path>" in *error) or cannot be read.
    QString digestFile(const QString &path, QString *error = nullptr) const;
    // The file's digest equals the expected text, both trimmed and lower-cased. A missing file never matches.
    bool verifyFile(const QString &path, const QString &expected) const;
    IntegrityResult verifyFileWithResult(const QString &path, const QString &expected) const;
    // A missing file or an empty list is invalid (nothing can match), a list without the key is unknown,
    // otherwise the digests decide.
    FileVerifyStatus verifyAgainstList(const QString &path, const QMap<QString, QString> &checksums,
                                       const QString &key) const;

    // Decodes a checksum list: a JSON object whose values become lower-case texts.
    // Absent (with the reason in *error) when the text is not a JSON object.
    static std::optional<QMap<QString, QString>> parseChecksumList(const QByteArray &json,
                                                                   QString *error = nullptr);

private:
    static QString _normalize(const QString &digest);
};
