#pragma once

#include "battery/BatteryDevices.h"

#include <QList>
#include <QString>

// The wrapper bodies of SSDT-BATC: notifications of a real battery go to the merged device BATC,
// and every other reference to a battery names that battery by its absolute path.
class BatteryMultiTransformer {
public:
    BatteryMultiTransformer() = delete;

    // ecPath stands in for a battery without a path of its own.
    [[nodiscard]] static QString rewriteBatteryReferences(const QList<BatteryDevice> &batteries,
                                                          const QString &body, const QString &ecPath);
private:
    // Consecutive Notify (BATC, v) lines with the same value (blank and comment lines between
    // them do not count) are kept once.
    [[nodiscard]] static QString _deduplicateAdjacentNotifications(const QString &body);

};
