#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <utility>

// Where a table's named objects stand in its AML: the walk a boot loader makes to find the object
// an OpenCore patch's Base names, or the Device a Clover patch's TgtBridge confines it to. The
// walk follows the PkgLength frames of Scope, Device, Processor, PowerResource, ThermalZone, If
// and Else into their bodies (a Method's body is code and is stepped over, as are Buffers,
// Packages and field lists), and the terms between them by their opcodes. What it cannot follow
// (an opcode it does not know, a frame that runs past its parent) is kept as unread: an object
// looked for there is "unreadable", never found at a wrong offset.
class AmlObjects {
public:
    enum class Kind { scope, device, method, processor, powerResource, thermalZone, name, field };
    struct Object {
        QString path; // as TableDeclarations keys it: "\_SB.PCI0.EC0"
        Kind kind = Kind::scope;
        qsizetype offset = 0; // of its opcode (the 0x5B of an extended one)
        qsizetype end = 0;    // where its frame ends (a Name: where its value ends)
    };
    // A field's object is its operation region's path: "Field (ERAM, ...)" is found as ERAM.

    struct Lookup {
        enum class Result { found, notFound, unreadable };
        Result result = Result::notFound;
        qsizetype offset = -1;
    };

    [[nodiscard]] static AmlObjects of(const QByteArray &table);

    // In table order (a frame before what it holds).
    [[nodiscard]] const QList<Object> &objects() const { return _objects; }
    // The ranges the walk could not follow (to the end of the frame the first unknown term
    // stands in).
    [[nodiscard]] const QList<std::pair<qsizetype, qsizetype>> &unread() const { return _unread; }

    // The offset of the `skip`-th occurrence (0: the first) of the object at `path` (an absolute
    // ACPI path) among the Devices, Fields, Methods, Names, Processors, PowerResources,
    // ThermalZones and Scopes, in table order. Unreadable when an occurrence could lie in what
    // the walk did not follow.
    [[nodiscard]] Lookup find(const QString &path, qint64 skip) const;
    // Every Device whose own name (the last segment) is `segment`, in table order; `complete` is
    // set false when another one could lie in what the walk did not follow.
    [[nodiscard]] QList<Object> devicesNamed(const QString &segment, bool *complete = nullptr) const;

private:
    QList<Object> _objects;
    QList<std::pair<qsizetype, qsizetype>> _unread;
};
