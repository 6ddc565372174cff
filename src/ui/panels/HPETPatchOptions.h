#pragma once

#include "ui/panels/OptionPanel.h"

#include <QList>
#include <QRegularExpression>
#include <QStringList>

#include <functional>
#include <utility>

class CustomTextField;
class QBoxLayout;
class QLabel;
class SmartCheckBoxList;

// The options of SSDT-HPET: the legacy IRQ listing of the loaded DSDT and the choice of IRQs the
// fix takes away, one of three modes or a custom list. Keeps no option value: each choice goes to
// the callbacks ("C", "L", "O", the custom list as typed, or "" for none), after its first frame
// and on every change of the modes (onChoice) and whenever the custom field loses the focus
// (onFocusLost). A custom list in no accepted form shows its error and is reported as "".
class HPETPatchOptions : public OptionPanel {
    Q_OBJECT
public:
    using Callback = std::function<void(const QString &choice)>;

    HPETPatchOptions(const QStringList &legacyIrqs, Callback onChoice, Callback onFocusLost,
                     QWidget *parent = nullptr);
    ~HPETPatchOptions() override;

    // Mode label -> letter, in the order shown.
    [[nodiscard]] static const QList<std::pair<QString, QString>> &modes();

    // The listing from the working state, shown as it is.
    void setLegacyIrqs(const QStringList &legacyIrqs);

    [[nodiscard]] const QString &choice() const { return _choice; }
    // The listing lines shown under the title.
    [[nodiscard]] QStringList listing() const;
    [[nodiscard]] SmartCheckBoxList *modeList() const { return _modes; }
    [[nodiscard]] CustomTextField *customField() const { return _custom; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Blank-separated tokens: a mode letter (either case), or a device name of one to four
    // letters and digits, a colon and its IRQs ("RTC:0 IPIC:2 TMR:8,11", "TMR:").
    [[nodiscard]] static const QRegularExpression &_irqRegExp();

    void _onModesChanged(const QStringList &ticked);
    void _onCustomEdited(const QString &reported);
    void _showChoice();
    // Side by side where the panel is wide enough for the listing and the whole mode labels;
    // the modes under the listing where it is not, so that no label needs sideways scrolling.
    void _arrange();

    Callback _onChoice;
    Callback _onFocusLost;
    QString _choice;
    QLabel *_listing = nullptr;
    QBoxLayout *_top = nullptr;
    QWidget *_listingColumn = nullptr;
    SmartCheckBoxList *_modes = nullptr;
    CustomTextField *_custom = nullptr;
    // The custom field's line edit, watched for focus loss while the panel lives.
    QObject *_listener = nullptr;
};
