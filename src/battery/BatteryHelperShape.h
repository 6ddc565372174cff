#pragma once

#include <QString>
#include <QStringList>

// The shapes of the methods an earlier battery patch declares, so that a firmware method that only
// carries one of their names (a WMI method WMCB, an EC mailbox reader RECB, a vendor B1B2) is not
// taken for one. Pure functions of a method's text as the listing holds it (header and body, in
// either ASL form: Or (Arg0, ShiftLeft (Arg1, 0x08)) or (Arg0 | (Arg1 << 0x08))).
namespace BatteryHelperShape {

// The argument count of the Method line, -1 when the text starts with none.
int argumentCount(const QString &methodText);
// The body computes with its arguments and locals alone: apart from them it names only ASL words
// (no field, method or object of the firmware).
bool onlyArgumentsAndLocals(const QString &methodText);
// B1B2 (low, high) and B1B4 (b0, b1, b2, b3): argCount arguments, each of them used, packed by
// shifting into the value it returns without a loop, and nothing else named.
bool packsBytes(const QString &methodText, int argCount);
// RE1B / WE1B and their SystemMemory twins: a one-byte OperationRegion at the address in Arg0.
bool accessesOneByte(const QString &methodText);
// B2IN: two arguments, a loop that takes the bytes of the buffer in Arg0 and shifts them together,
// and nothing else named.
bool assemblesInteger(const QString &methodText);
// RECB / WECB: a loop over consecutive addresses (whether each call reaches a one-byte accessor is
// for the caller to tell, with calledNames).
bool loops(const QString &methodText);
// The single name segments the body calls ("RE1B" of RE1B (Local0)), upper-cased, each once, in
// order; ASL words left out.
QStringList calledNames(const QString &methodText);

} // namespace BatteryHelperShape
