#pragma once

#include <QUrl>

#include <functional>

// Opens web addresses in the default browser. Only http and https addresses are opened: the
// release notes are downloaded text, and a link there must not start local programs or files.
class UrlOpener {
public:
    UrlOpener() = delete;
    using Opener = std::function<bool(const QUrl &)>;

    // The address parses and is http or https with a host.
    static bool canOpen(const QUrl &url);
    // canOpen, then the browser (or the opener set for tests); false when nothing was opened.
    static bool open(const QUrl &url);
    // Tests replace the browser; an empty opener restores it.
    static void setOpenerForTesting(Opener opener);
};
