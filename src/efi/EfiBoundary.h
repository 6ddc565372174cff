#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The folder a merge may touch (the one that holds config.plist, for a merge into the results
// folder that folder) and the links in it that lead out of it. An EFI comes from others as often
// as not (an unpacked archive can carry links), so a link on the way to a file the merge reads or
// writes is followed only while where it leads stays inside: a table read through a link from
// elsewhere would be taken for the user's, and a write through one would change a file outside the
// EFI (as root, anywhere).
class EfiBoundary {
public:
    // A link on the way to a path, and where it leads (resolved as far as anything is there).
    struct Link {
        QString path;    // the link itself
        QString leadsTo; // where it points, as the file system resolves it
    };

    // `folder` as the user reached it; it is resolved once (links to the folder itself are the
    // folder: the user picked it).
    explicit EfiBoundary(const QString &folder);

    [[nodiscard]] const QString &folder() const { return _folder; }
    [[nodiscard]] const QString &resolvedFolder() const { return _resolved; }

    // The first link on the way from the folder down to `path` (path itself included) whose target
    // lies outside the folder, or nothing. A path outside the folder altogether is reported as
    // leading where it lies.
    [[nodiscard]] std::optional<Link> linkOutside(const QString &path) const;
    // Where a path ends up once every link on its way is followed, as far as anything exists (the
    // rest of the path as written): also for a dangling link, which a write would create.
    [[nodiscard]] static QString resolved(const QString &path);
    // Whether a name written below a folder (a configuration's "SSDT-EC.aml", "Sub/X.aml") stays in
    // it by its words alone: relative, no "." or ".." part, no empty part, no backslash.
    [[nodiscard]] static bool staysInside(const QString &name);
    // Whether a resolved path lies in the folder (the folder itself included).
    [[nodiscard]] bool contains(const QString &resolvedPath) const;

private:
    QString _folder;
    QString _resolved;
};
