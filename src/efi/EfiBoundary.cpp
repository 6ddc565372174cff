/*
 * Decides whether paths, with their links followed, end inside one folder. The constructor
 * resolves that folder once; linkOutside then walks down from it part by part, resolves each link
 * it meets and lets contains judge the target. Answers describe the file system at the moment of
 * the call. staysInside judges a name by its text alone.
 */
#include "efi/EfiBoundary.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// More links than this in a chain never end anywhere (the kernel's own limit is 40).
constexpr int maxHops = 40;

// Climbs to the nearest ancestor that exists and puts the missing rest back: with ACPI a link to
// /other, a missing ACPI/X.aml gives /other/X.aml. Only links count as hops.
QString resolvedWith(const QString &path, int hops)
{
    const QString clean = QDir::cleanPath(path);
    const QFileInfo info(clean);
    if (info.exists())
        return info.canonicalFilePath();
    if (info.isSymLink()) {
        // A dangling link: a write would create what it names.
        if (hops >= maxHops)
            return clean;
        return resolvedWith(info.symLinkTarget(), hops + 1);
    }
    const QString parent = info.path();
    if (parent == clean || parent.isEmpty())
        return clean;
    return QDir(resolvedWith(parent, hops)).filePath(info.fileName());
}

} // namespace

EfiBoundary::EfiBoundary(const QString &folder)
    : _folder(QDir::cleanPath(QDir(folder).absolutePath())), _resolved(resolved(_folder))
{
}

QString EfiBoundary::resolved(const QString &path)
{
    return resolvedWith(QDir(path).absolutePath(), 0);
}

bool EfiBoundary::contains(const QString &resolvedPath) const
{
    // The added slash keeps a sibling out: /EFI/OC2 does not lie in /EFI/OC.
    return resolvedPath == _resolved || resolvedPath.startsWith(_resolved + u'/');
}

std::optional<EfiBoundary::Link> EfiBoundary::linkOutside(const QString &path) const
{
    const QString absolute = QDir::cleanPath(QDir(path).absolutePath());
    const QString relative = QDir(_folder).relativeFilePath(absolute);
    // On Windows relativeFilePath gives an absolute path for another drive.
    if (relative == u".."_s || relative.startsWith(u"../"_s) || QDir::isAbsolutePath(relative))
        return Link{absolute, resolved(absolute)};
    if (relative == u"."_s)
        return std::nullopt;
    // Each step down from the folder: the first link whose target lies outside.
    QString step = _folder;
    for (const QString &part : relative.split(u'/', Qt::SkipEmptyParts)) {
        step = QDir(step).filePath(part);
        const QFileInfo info(step);
        if (!info.isSymLink())
            continue;
        const QString target = resolved(step);
        if (!contains(target))
            return Link{step, target};
    }
    return std::nullopt;
}

bool EfiBoundary::staysInside(const QString &name)
{
    if (name.isEmpty() || QDir::isAbsolutePath(name) || name.contains(u'\\'))
        return false;
    // Empty parts are kept by this split, so "Sub//X.aml" and "Sub/" are refused.
    const QStringList parts = name.split(u'/');
    return std::none_of(parts.cbegin(), parts.cend(), [](const QString &part) {
        return part.isEmpty() || part == u"."_s || part == u".."_s;
    });
}
