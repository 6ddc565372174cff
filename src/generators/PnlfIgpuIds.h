#pragma once

#include <QList>
#include <QString>

// The iGPU device ids by which SSDT-PNLF picks the brightness range (the PWM maximum, and with it
// the UID), for both forms of the table: the fixed table matches all three lists at run time, the
// custom register block matches the first. One list each, so that an id added reaches both forms.
namespace PnlfIgpuIds {

// Arrandale, Sandy Bridge and Ivy Bridge: maximum 0x710 (UID 14).
extern const QList<quint16> range0x710;
// Coffee Lake, Comet Lake and Ice Lake: maximum 0xFFFF (UID 19).
extern const QList<quint16> range0xFFFF;
// Haswell and Broadwell: maximum 0xAD9 (UID 15); every other iGPU takes 0x56C (UID 16).
extern const QList<quint16> range0xAD9;

// How the ids are written: as iasl disassembles them (a byte value with two digits, "0x46"), or
// all with four ("0x0046").
enum class Digits { asDisassembled, four };

// The declared size of a package of these ids: "0x10" for 16.
QString packageSize(const QList<quint16> &ids);
// The ids one per line, each after `indent` blanks and all but the last followed by ",".
QString packageItems(const QList<quint16> &ids, int indent, Digits digits);

} // namespace PnlfIgpuIds
