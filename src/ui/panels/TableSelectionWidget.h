#pragma once

#include "ui/panels/OptionPanel.h"

#include <QString>

#include <functional>
#include <optional>

class ChooseFileWidget;

// The file panel of the actions that read one firmware table (APIC, DMAR, FACP): a button that
// picks an .aml or .dat file and the path now set (the hint while none is). Keeps nothing itself:
// a picked file goes to the callback, and the screen shows the path it then holds.
class TableSelectionWidget : public OptionPanel {
    Q_OBJECT
public:
    TableSelectionWidget(const QString &buttonLabel, const QString &hint, const std::optional<QString> &path,
                         std::function<void(const QString &)> onChanged,
                         const QStringList &extensions = {QStringLiteral("aml"), QStringLiteral("dat")},
                         QWidget *parent = nullptr);

    // The screen's path now (after a pick or a load).
    void setPath(const std::optional<QString> &path);
    [[nodiscard]] ChooseFileWidget *chooser() const { return _chooser; }

private:
    ChooseFileWidget *_chooser = nullptr;
};
