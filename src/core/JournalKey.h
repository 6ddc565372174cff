#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The secret that signs the journals this program writes, so that only a journal written by this
// program, for this user, on this machine is ever acted on: a folder copied, downloaded or planted
// can carry a journal, never the key. 32 random bytes made on first use and kept in the user's own
// configuration folder ("<config>/tabrimont/journal-key", the file 0600 in a folder 0700), never on
// the folder being written.
//
// The configuration folder is the effective user's own: $XDG_CONFIG_HOME, else $HOME/.config, only
// where that folder is the user's and nobody else can change the way to it (every folder on the
// way owned by the user or root and writable by nobody else, unless sticky as /tmp; a link on the
// way owned by the user or root); else the one of the user's home as the system records it
// (getpwuid(geteuid())). So a run as root that kept the user's environment (sudo -E) never reads or
// writes the user's folders, which the user could swap for links. Every name is opened without
// following a link, and the key is used only while it is a regular file of the user that nobody
// else can read.
class JournalKey {
public:
    static constexpr qsizetype size = 32;

    // The key, made when there is none yet. Throws AcpiError (its cause names the folder it was to
    // be kept in) when no configuration folder of the user's can hold it.
    [[nodiscard]] static QByteArray obtain();
    // The key when one was made and can be used; absent when none was made (no journal can then be
    // this user's) or it cannot be used, *problem saying why in words (empty when there is none).
    [[nodiscard]] static std::optional<QByteArray> existing(QString *problem = nullptr);
    // Where the key is kept for this user now; empty when no folder qualifies.
    [[nodiscard]] static QString path();
    // The HMAC-SHA256 of text under key.
    [[nodiscard]] static QByteArray sign(const QByteArray &key, const QByteArray &text);
};
