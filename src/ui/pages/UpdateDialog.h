#pragma once

#include "core/RepoService.h"

#include <QWidget>

class OverlayDialog;

// The release check on behalf of a screen, and the dialog that shows a newer release: its tag,
// publication time, notes, a link to the releases page, a download link when the release has a
// file for this platform, and "关闭". A click beside the dialog does not close it.
class UpdateDialog : public QWidget {
    Q_OBJECT
public:
    explicit UpdateDialog(const RepoContext &context, QWidget *parent = nullptr);

    // Starts a check and returns at once. A newer release is logged ("发现新版本：" and its tag)
    // and shown in the dialog over the screen's window, while the screen is still shown; without
    // silent, the service's other answers are logged too.
    static void checkLatestRelease(QWidget *screen, bool silent = true);

    // "2025-03-01 18:04:05.000", in local time.
    static QString formatReleaseTime(const QDateTime &time);

    [[nodiscard]] const RepoContext &context() const { return _context; }

private:
    // Opens the dialog over the screen's window.
    static OverlayDialog *_show(QWidget *screen, const RepoContext &context);

    RepoContext _context;
};
