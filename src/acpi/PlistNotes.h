#pragma once

#include <QStringList>

// The comments and processing instructions of a property list ("<!-- ... -->", "<?target data?>"),
// each as its file had it, kept by where they stood so that a document read and written back loses
// none. A value holds those before it and after its key; a dictionary those after its last entry
// (an array's are held by its value); the root dictionary also those around it.
struct PlistNotes {
    QStringList before;   // before a value; in a dictionary, before its key
    QStringList afterKey; // in a dictionary, between a key and its value
    QStringList closing;  // inside a dictionary or an array, after its last entry
    // The root dictionary only.
    QStringList prolog; // before <plist>
    QStringList after;  // after the root dictionary, inside <plist>
    QStringList epilog; // after </plist>

    [[nodiscard]] qsizetype count() const
    {
        return before.size() + afterKey.size() + closing.size() + prolog.size() + after.size() +
               epilog.size();
    }
    [[nodiscard]] bool isEmpty() const { return count() == 0; }
};
