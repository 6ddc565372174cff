#pragma once

#include <QByteArray>
#include <QString>

// What one path of an EFI held when the model read it, in the form a writer checks again before it
// writes (nothing may have changed since the plan was made of it): its kind, the SHA-256 of the
// very bytes read (a folder: of its names), a link's target. A link is never followed here.
struct EfiObservation {
    enum class Kind { absent, file, folder, link, other };
    QString path;
    Kind kind = Kind::absent;
    QString digest;   // a file: of its bytes; a folder: of its names, one a line
    QString linkedTo; // a link: its target

    // What the path holds now (read again: the writer's check).
    [[nodiscard]] static EfiObservation of(const QString &path);
    // A regular file whose bytes were read already: no second read.
    [[nodiscard]] static EfiObservation ofFile(const QString &path, const QByteArray &bytes);

    bool operator==(const EfiObservation &) const = default;
};
