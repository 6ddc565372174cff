#pragma once

#include "acpi/AcpiTableRecord.h"

#include <QList>
#include <QString>

// Where a table's code uses a name (XOSI's _OSI): each use with its place in the table's bytes and
// whether it lies in a method, which runs when it is called, or in code outside any method, which
// runs while the table loads, before any table loaded after it exists.
namespace NameUses {

struct Use {
    qsizetype offset = -1; // the name's first byte in the table's bytes
    int line = -1;         // the listing line that writes it
    bool inMethod = false;
    // The method it lies in, or the scope of the code outside methods ("\_SB.PCI0.LPCB").
    QString path;
};

struct Scan {
    QList<Use> uses;
    // Uses the listing writes whose bytes could not be told apart (their hex run holds another
    // number of the name's bytes outside strings than its lines write, as where the name runs
    // across two names of a path): they can only be renamed together.
    QList<Use> unplaced;
};

// Every use of the four-character `name` in the code of the table's listing: outside strings and
// comments, as a whole name segment ("_OSI", "\_OSI", "^_OSI", "\_SB._OSI"). Each is found in the
// hex run that follows its lines, the k-th written there being the k-th occurrence of the name's
// bytes in that run outside the string literals written there and not across two name segments.
Scan scan(const AcpiTableRecord &table, const QString &name);

} // namespace NameUses
