/*
 * Hands a web address to the desktop after canOpen() has accepted it; an opener set for tests
 * takes the desktop's place, but is reached only after the same check.
 */
#include "ui/UrlOpener.h"

#include <QDesktopServices>

using namespace Qt::StringLiterals;

namespace {
UrlOpener::Opener &testOpener()
{
    static UrlOpener::Opener opener;
    return opener;
}
} // namespace

bool UrlOpener::canOpen(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"http"_s || scheme == u"https"_s) && !url.host().isEmpty();
}

bool UrlOpener::open(const QUrl &url)
{
    if (!canOpen(url))
        return false;
    if (testOpener())
        return testOpener()(url);
    return QDesktopServices::openUrl(url);
}

void UrlOpener::setOpenerForTesting(Opener opener)
{
    testOpener() = std::move(opener);
}
