#pragma once

#include <QList>
#include <QString>

#include <optional>

// Processor ids for ACPI0007 CPU devices that get a legacy Processor object: the id of a Processor
// is one byte, while the _UID of such a device may be a string or wider.
namespace ProcessorIds {

// An ACPI0007 device that gets a Processor object of its own.
struct Candidate {
    QString proc; // the device's path
    QString uid;  // its _UID value as the listing writes it
};

struct Assigned {
    QString id;  // the Processor id: the _UID as written when it is an integer 0 to 0xFF
    QString uid; // what a _UID inside the Processor holds: the _UID, or the id for a string _UID
};

// The value of an integer literal as iasl writes it (Zero, One, Ones, 0x.., decimal); none for a
// string or anything else.
std::optional<quint64> integerLiteral(const QString &text);

// One id per candidate, in order. A _UID that is no integer 0 to 0xFF gives way to an id no other
// candidate uses (its position where that is free), with a warning that names the device; with
// uidInside the warning also says that a string _UID is replaced inside the Processor.
QList<Assigned> assign(const QList<Candidate> &candidates, bool uidInside);

} // namespace ProcessorIds
