#pragma once

#include "patch/SsdtItem.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class ButtonSegmentWidget;
class CheckboxTile;
class CustomDropdownButton;
class InkWellWidget;
class PatchViewModel;
class QScrollArea;
class SsdtListView;

// The platform preset screen: a CPU vendor, a form factor and a preset row (one CPU generation or
// family), the row's actions as a checklist in three tiers, and two runs of the ticked actions as
// one batch: "定制SSDT" from the loaded tables, "预制SSDT" from the fixed templates. Every change of
// vendor, form factor or row brings the ticks back to that row's defaults. Made anew each time the
// options dialog opens; nothing is kept between two openings.
class SsdtPlatformWidget : public QWidget {
    Q_OBJECT
public:
    explicit SsdtPlatformWidget(QWidget *parent = nullptr);

    [[nodiscard]] const QString &cpuType() const { return _cpuType; }
    [[nodiscard]] const QString &platformType() const { return _platformType; }
    [[nodiscard]] const std::optional<QString> &selectedRow() const { return _selectedRow; }
    // The row's items and the ticked ones (positions in the row, in row order).
    [[nodiscard]] const QList<SsdtItem> &items() const { return _items; }
    [[nodiscard]] const QList<int> &ticked() const { return _ticked; }
    [[nodiscard]] QStringList tickedNames() const;

    [[nodiscard]] ButtonSegmentWidget *vendorSegments() const { return _vendorSegments; }
    [[nodiscard]] ButtonSegmentWidget *formSegments() const { return _formSegments; }
    [[nodiscard]] CustomDropdownButton *rowDropdown() const { return _rowDropdown; }
    [[nodiscard]] CheckboxTile *checkAllTile() const { return _checkAll; }
    [[nodiscard]] SsdtListView *checklist() const { return _list; }
    [[nodiscard]] InkWellWidget *customRunButton() const { return _customRun; }
    [[nodiscard]] InkWellWidget *prebuiltRunButton() const { return _prebuiltRun; }

    // The vendor, form factor and row the user last chose (the window remembers them).
    struct Choice {
        QString cpuType;
        QString platformType;
        QString row;
        bool operator==(const Choice &) const = default;
    };
    // Shows that choice with its row's default ticks, when the presets hold it (a row that is
    // not there, or another vendor or form factor, changes nothing); whether it did.
    bool restoreChoice(const Choice &choice);
    // Told every choice of vendor, form factor or row from now on, with the row it resolved to.
    void setOnChoiceChanged(std::function<void(const Choice &)> onChanged);
    // Whether the presets hold that row for that vendor and form factor.
    static bool holds(const Choice &choice);

private:
    // Runs the ticked actions as one batch; the view model decides what a second start does.
    void _runSelectedSsdt(bool prebuilt);

    void _resolvePlatformSSDT();
    void _rebuildRowPart();
    void _resolveSSDTState(bool all = false);
    void _setTicked(const QList<int> &ticked, bool toList);
    void _onRowChosen(const std::optional<QString> &row);
    PatchViewModel *_patchViewModel();
    void _reportChoice() const;

    QString _cpuType = QStringLiteral("Intel");
    QString _platformType = QStringLiteral("台式机");
    PatchViewModel *_viewModel = nullptr;
    std::optional<QString> _selectedRow;
    QList<SsdtItem> _items;
    QList<int> _ticked;

    ButtonSegmentWidget *_vendorSegments = nullptr;
    ButtonSegmentWidget *_formSegments = nullptr;
    CustomDropdownButton *_rowDropdown = nullptr;
    CheckboxTile *_checkAll = nullptr;
    SsdtListView *_list = nullptr;
    QScrollArea *_listScroll = nullptr;
    InkWellWidget *_customRun = nullptr;
    InkWellWidget *_prebuiltRun = nullptr;
    std::function<void(const Choice &)> _onChoiceChanged;
};
