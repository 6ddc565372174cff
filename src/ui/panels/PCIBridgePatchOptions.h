#pragma once

#include "ui/panels/OptionPanel.h"

#include <QStringList>

#include <functional>
#include <optional>

class FlowLayout;
class PathTextField;
class QAbstractButton;
class QLabel;

// The options of SSDT-Bridge: the PCI device paths to make bridges for (each optionally followed
// by a blank and a four-character device name, as the table takes them), added one at a time from
// the path field with "添加" or Enter and shown as chips that can be deleted. Reports the paths (in the order
// added, without duplicates) after its first frame, after every addition and after every deletion; a path in
// no accepted form is never added.
class PCIBridgePatchOptions : public OptionPanel {
    Q_OBJECT
public:
    explicit PCIBridgePatchOptions(std::function<void(const QStringList &)> onChanged,
                                   QWidget *parent = nullptr);

    [[nodiscard]] const QStringList &paths() const { return _paths; }
    [[nodiscard]] PathTextField *pathField() const { return _pathField; }
    [[nodiscard]] QAbstractButton *addButton() const { return _addButton; }
    // The delete button of a path's chip, or null.
    [[nodiscard]] QAbstractButton *deleteButton(const QString &path) const;

    void add();
    void remove(const QString &path);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _rebuildChips();
    void _report();
    // Keeps the field within the panel's width, so that "添加" stays beside it in view.
    void _fitField();

    std::function<void(const QStringList &)> _onChanged;
    // What the path field reported last: "" for a path in error.
    std::optional<QString> _lastText;
    QStringList _paths;
    PathTextField *_pathField = nullptr;
    QAbstractButton *_addButton = nullptr;
    QLabel *_caption = nullptr;
    QWidget *_chipArea = nullptr;
    FlowLayout *_chips = nullptr;
};
