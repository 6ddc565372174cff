#pragma once

#include "acpi/AcpiError.h"
#include "generators/IrqTypes.h"

#include <QMetaType>
#include <QString>
#include <QVariant>

#include <optional>

// What one action receives from the view model: the option value its panel reported, the IRQ
// devices of the loaded DSDT, the IRQs chosen for removal and whether the run writes the fixed
// templates. Immutable: a change makes a new context.
//
// The option value is a QVariant, unset (invalid) when there is none. Its kind depends on the
// action: a text (a table path, an OS key, an Intel ME device id), a QStringList (PCI device
// paths), SSDT::UsbxProperties, or a record of an option panel (the backlight, PCI disable and GPU
// spoof options) stored with QVariant::fromValue. Readers take it back with optionAs<T>(), which
// keeps absent and wrong kinds apart.
class PatchContext {
public:
    PatchContext() = default;
    explicit PatchContext(const QVariant &optionValue, const IrqDeviceList &devs = {},
                          const IrqTargets &targetIrqs = {}, bool prebuilt = false);

    [[nodiscard]] const QVariant &optionValue() const { return _optionValue; }
    [[nodiscard]] bool hasOptionValue() const { return _optionValue.isValid(); }
    [[nodiscard]] const IrqDeviceList &devs() const { return _devs; }
    [[nodiscard]] const IrqTargets &targetIrqs() const { return _targetIrqs; }
    [[nodiscard]] bool prebuilt() const { return _prebuilt; }

    // A new context with the given tables replaced; the option value and the prebuilt flag are
    // always kept.
    [[nodiscard]] PatchContext copyWith(const std::optional<IrqDeviceList> &devs,
                                        const std::optional<IrqTargets> &targetIrqs = std::nullopt) const;
    // A new context for another action: its option value, the tables and the prebuilt flag kept.
    [[nodiscard]] PatchContext withOptionValue(const QVariant &optionValue) const;

    // The option value as T: none when it is unset. Throws AcpiError when a value is set but of
    // another kind: an action must not start on a value it cannot read.
    template <typename T> [[nodiscard]] std::optional<T> optionAs() const { return valueAs<T>(_optionValue); }
    // The same for any value of an action record (a preset entry's "extra").
    template <typename T> [[nodiscard]] static std::optional<T> valueAs(const QVariant &value)
    {
        if (!value.isValid())
            return std::nullopt;
        if (value.metaType() != QMetaType::fromType<T>())
            throw AcpiError(kindMismatch(QMetaType::fromType<T>(), value.metaType()));
        return value.value<T>();
    }

private:
    static QString kindMismatch(QMetaType expected, QMetaType actual);

    QVariant _optionValue;
    IrqDeviceList _devs;
    IrqTargets _targetIrqs;
    bool _prebuilt = false;
};
