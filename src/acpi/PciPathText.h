#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

// Normalised PCI device path -> the four-character device name given with it (none when the line
// named no device), in the order the paths were first given.
using DevicePathRequests = QList<std::pair<QString, std::optional<QString>>>;

// The textual side of PCI device paths: reading _ADR/_UID values from listing lines, and turning
// the paths users type (ACPI paths, PCI device paths, Windows location paths) into one form.
namespace PciPathText {

// A number written in hexadecimal digits only (surrounding blanks ignored); none otherwise.
std::optional<qint64> readHex(const QString &text);

// The value after the first `splitBy` of a listing line, up to the next ")": Zero and One read
// as 0 and 1, the first "0x" dropped, the rest hexadecimal. None, with the reason in `failure`,
// when the line has no `splitBy` or the value is no hexadecimal number (Ones, a string).
std::optional<qint64> valueFromLine(const QString &line, const QString &splitBy, QString *failure = nullptr);

// "0x" + upper-case hexadecimal, no padding.
QString hexy(qint64 value);

// \_SB.PCI0.GFX0 and ACPI(_SB_)#ACPI(PCI0)#ACPI(GFX0) both give _SB, PCI0, GFX0: trailing "_"
// of each segment dropped, upper-cased. None when a segment is longer than four characters or
// holds anything but A-Z, 0-9 and "_".
std::optional<QStringList> sanitizeAcpiPath(const QString &path);
// The path normalises to exactly these segments.
bool compareAcpiPaths(const QString &acpiPath, const QStringList &segments);

// PciRoot(0x0)/Pci(0x1c,0x4) and PCIROOT(0)#PCI(1C04) both give PciRoot(0x0)/Pci(0x1C,0x4)
// (a level without "," is the Windows form: device in the high byte, function in the low one).
// None for anything that does not start with PciRoot( or has an empty or non-hex part.
std::optional<QString> sanitizeDevicePath(const QString &path);

// One request per line "<PCI path>" or "<PCI path> <name>"; a name loses its "_", is
// upper-cased and padded with "0" to four characters (rp_1 gives RP10). Lines with more words,
// a name that is no ACPI name, or a path that does not normalise are skipped; a later line for
// the same path replaces the earlier one.
DevicePathRequests devicePathRequests(const QStringList &lines);

// The _ADR values (device * 0x10000 + function) of the Pci(d,f) levels of a path below a known
// device; empty when any level cannot be read (a level without ",", a root level, a device or
// function above 0xFFFF).
QList<qint64> bridgeAddresses(const QString &path);

// A one- to four-character ACPI name: a letter or "_" first, then letters, digits or "_".
bool isAcpiName(const QString &name);

// The name tried for `count`: `count` in upper-case hexadecimal, led by as many characters of
// `baseName` as make up its length (BRG0 with 1 gives BRG1, with 0x10 BR10, with 0x100 B100).
QString numberedName(const QString &baseName, qint64 count);

} // namespace PciPathText
