#pragma once

#include <QByteArray>

// One byte patch as a boot loader applies it to a table: from the Skip-th occurrence of Find on
// (compared under Mask when given), at most Count occurrences (0: all) become Replace (written
// under ReplaceMask when given), searched within the first Limit bytes of where the search starts
// (0: to the end of the table). After an occurrence the search goes on behind it, whether it was
// skipped or replaced. A disabled patch changes nothing until the user enables it.
//
// This is the one implementation of that rule: the renames a generator widens and the tables the
// EFI model boots are patched by it alike.
struct BytePatch {
    QByteArray find;
    QByteArray replace;
    QByteArray mask{};
    QByteArray replaceMask{};
    qint64 count = 0;
    qint64 skip = 0;
    qint64 limit = 0;
    bool enabled = true;

    // How far a patch has come: occurrences met (skipped ones too), occurrences replaced, and the
    // Skip still to go. A patch applied to several ranges of one table in turn carries it along.
    struct Progress {
        qint64 skipLeft = 0;
        qint64 found = 0;
        qint64 replaced = 0;
    };
    [[nodiscard]] Progress start() const { return Progress{skip}; }
    // Whether Count is used up.
    [[nodiscard]] bool done(const Progress &progress) const
    {
        return count > 0 && progress.replaced >= count;
    }

    // Applies the patch to data from `from` on, up to `to` (or to the end when negative) and within
    // Limit bytes of `from`; flags each byte it changes in `changed` (one flag per byte of data)
    // when given. Find and Replace of different sizes, or an empty Find, change nothing: whoever
    // reads a boot loader's entry decides what such a patch means.
    void applyIn(QByteArray &data, qsizetype from, qsizetype to, Progress &progress,
                 QByteArray *changed = nullptr) const;
    // Writes Replace at `at` under ReplaceMask, as far as data goes (an occurrence replaced, or a
    // replacement at an offset found otherwise).
    void writeAt(QByteArray &data, qsizetype at, QByteArray *changed = nullptr) const;
    // The same over the whole table.
    Progress applyTo(QByteArray &data, QByteArray *changed = nullptr) const;
};
