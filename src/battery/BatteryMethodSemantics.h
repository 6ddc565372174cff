#pragma once

// Which battery results a method helps to build: _BIF, _BIX or _BST itself, or a method they call
// directly or not. The string slots of the _BIF and _BIX packages depend on it.
struct BatteryMethodSemantics {
    bool batteryBif = false;
    bool batteryBix = false;
    bool batteryBst = false;

    [[nodiscard]] bool isEmpty() const { return !batteryBif && !batteryBix && !batteryBst; }
    // Every flag set in either.
    [[nodiscard]] BatteryMethodSemantics united(const BatteryMethodSemantics &other) const
    {
        return {batteryBif || other.batteryBif, batteryBix || other.batteryBix,
                batteryBst || other.batteryBst};
    }

    bool operator==(const BatteryMethodSemantics &) const = default;
};
