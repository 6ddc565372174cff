#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

// The IRQNoFlags descriptors of one device as text: groups "<L>|<irqs>" joined by "-", L the
// first AML hex line after the descriptor's interrupt list, irqs its list without blanks ("0,8",
// "#" for empty braces); descriptors that follow one another directly share a group, later ones
// appended as ":<irqs>" (1207|0:8-1215|2).
using IrqSpec = QString;

// One device that declares fixed interrupts.
struct IrqDeviceEntry {
    IrqSpec irq;
    // The quoted text of the device's _HID line ("PNP0103"); none for an integer id.
    std::optional<QString> hid;

    bool operator==(const IrqDeviceEntry &) const = default;
};

// Device name (one segment, as in its "Device (" line) -> its entry, in the order the devices
// first appear in the listing. Devices of the same name share one entry.
struct IrqDeviceList {
    QList<std::pair<QString, IrqDeviceEntry>> devices;

    [[nodiscard]] bool isEmpty() const { return devices.isEmpty(); }
    [[nodiscard]] qsizetype size() const { return devices.size(); }
    [[nodiscard]] QStringList names() const
    {
        QStringList result;
        for (const auto &device : devices)
            result.append(device.first);
        return result;
    }
    // The entry of that name, or null.
    [[nodiscard]] const IrqDeviceEntry *find(const QString &name) const
    {
        for (const auto &device : devices) {
            if (device.first == name)
                return &device.second;
        }
        return nullptr;
    }
    // The entry of that name, appended when there is none yet.
    IrqDeviceEntry &entry(const QString &name)
    {
        for (auto &device : devices) {
            if (device.first == name)
                return device.second;
        }
        devices.append({name, IrqDeviceEntry{}});
        return devices.last().second;
    }

    bool operator==(const IrqDeviceList &) const = default;
};

// Device name -> the interrupts to remove from its IRQNoFlags descriptors; an empty list removes
// every interrupt of the device.
using IrqTargets = QMap<QString, QList<int>>;

// What a choice of interrupts ("C", "O", "L" or a custom list) comes to.
struct IrqChoice {
    IrqTargets targetIrqs;
    // One line per device of the list, legacy devices marked "*": "*  PIC - PNP0000: [2]".
    QStringList legacyIrqs;

    bool operator==(const IrqChoice &) const = default;
};

// One group of an IrqSpec with what removing interrupts from it makes of its descriptors.
struct IrqPatchEntry {
    QString irq;     // the group's interrupt text ("0:8")
    QString find;    // hex of the descriptors as they are ("22" + mask, little-endian)
    QString repl;    // hex of the same descriptors after the removal
    QList<int> remd; // the interrupts removed, over all groups of the device
    int index = 0;   // the group's line index L
    bool changed = false;

    bool operator==(const IrqPatchEntry &) const = default;
};
