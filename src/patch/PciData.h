#pragma once

#include <QList>
#include <QString>

#include <optional>
#include <utility>

// A card of the GPU spoof table: the id to present instead of its own, and its model name.
struct GpuInfo {
    QString spoofId;
    QString name;
};

// The AMD graphics cards that macOS does not drive under their own PCI id, each with the id of a
// supported card of the same family. Ids are "1002-" and four upper-case hexadecimal digits;
// lookups match them exactly (no case folding, no trimming).
class PciData {
public:
    PciData() = delete;

    // Own id -> card, in table order (the spoof panel lists it from the last row to the first).
    static const QList<std::pair<QString, GpuInfo>> &gpuInfoMap();

    static std::optional<QString> getGpuNameWithOriginId(const QString &id);
    static std::optional<QString> getspoofId(const QString &id);
    // The spoof id's device part, the four digits after its last "-".
    static std::optional<QString> getDevicespoofId(const QString &id);
};
