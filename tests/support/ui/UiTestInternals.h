#pragma once

// The tests' door into the window's private helpers (pure functions tested on their own).

#include "ui/widgets/CustomDropdownButton.h"

struct UiTestInternals {
    static QList<DropdownOption> uniqueOptions(const QList<DropdownOption> &options)
    {
        return CustomDropdownButton::_getUniqueOptions(options);
    }
};
