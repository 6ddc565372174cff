#pragma once

#include "patch/ActionDescriptor.h"

#include <QString>
#include <QVariant>

#include <optional>

// One line of a platform preset's checklist. Items have no equality of their own: the preset
// screen keeps its ticked items by identity, so two items of the same action stay two items.
struct SsdtItem {
    // The list of a preset row an item came from.
    enum class Tier { basic, recommend, optional };

    QString name;
    QString remark;
    std::optional<QString> note;
    // Unset, a text (an Intel ME device id) or an integer (a backlight UID).
    QVariant extra;
    bool isBasic = false;
    bool isRecommend = false;
    bool isOptional = false;
    // Set by the preset screen just before a batch run: true for the fixed templates.
    std::optional<bool> prebuilt;

    // The item of a preset entry: name, remark ("" when it has none), note and extra as the entry
    // holds them, exactly one tier flag set.
    static SsdtItem fromAction(const ActionDescriptor &action, Tier tier);

    // The action record a batch run hands to the runner: "name", "remark", "note", "extra",
    // "isBasic", "isRecommend", "isOptional", "prebuilt" in this order, an unset field as an unset
    // value.
    [[nodiscard]] ActionDescriptor toMap() const;
};
