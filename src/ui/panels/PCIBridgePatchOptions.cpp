#include "ui/panels/PCIBridgePatchOptions.h"

#include "ui/ThemeUtil.h"
#include "ui/panels/PathTextField.h"
#include "ui/widgets/CopyableText.h"
#include "ui/widgets/CustomTextField.h"
#include "ui/widgets/FlowLayout.h"
#include "ui/widgets/InkWellWidget.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QToolButton>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

constexpr int inputSpacing = 6;
constexpr int minFieldWidth = 120;
constexpr int maxFieldWidth = 600;

// One added path: its text and a delete button, on a rounded tinted background.
class PathChip : public QWidget {
public:
    PathChip(const QString &path, std::function<void()> onDelete, QWidget *parent) : QWidget(parent)
    {
        setObjectName(path);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(10, 3, 4, 3);
        row->setSpacing(4);
        auto *text = new QLabel(path, this);
        text->setFont(ThemeUtil::font(11));
        row->addWidget(text);
        button = new QToolButton(this);
        button->setText(u"✕"_s);
        button->setToolTip(u"删除"_s);
        button->setAutoRaise(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setFixedSize(20, 20);
        connect(button, &QToolButton::clicked, this, std::move(onDelete));
        row->addWidget(button);
    }

    QToolButton *button = nullptr;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = ThemeUtil::current().primary;
        fill.setAlpha(36);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    }
};

} // namespace

PCIBridgePatchOptions::PCIBridgePatchOptions(std::function<void(const QStringList &)> onChanged,
                                             QWidget *parent)
    : OptionPanel(parent), _onChanged(std::move(onChanged))
{
    body()->addWidget(caption(u"符合要求的设备路径应具有以下格式之一:"_s, this));
    for (const auto &[label, example] : {std::pair{u"macOS:"_s, u"PciRoot(0x0)/Pci(0x0,0x0)/Pci(0x0,0x0)"_s},
                                         std::pair{u"Windows:"_s, u"PCIROOT(0)#PCI(0000)#PCI(0000)"_s}}) {
        auto *copyable = new CopyableText(example, label, 2000, 8, this);
        for (QLabel *text : copyable->findChildren<QLabel *>()) {
            QFont font = ThemeUtil::font(10);
            font.setUnderline(text == copyable->valueLabel());
            text->setFont(font);
        }
        body()->addWidget(copyable);
    }

    auto *inputRow = new QHBoxLayout;
    inputRow->setSpacing(inputSpacing);
    _pathField = new PathTextField(
        PathType::pci, [this](const QString &text, const std::optional<QString> &) { _lastText = text; },
        QString(), u"填写PCI路径"_s, minFieldWidth, maxFieldWidth);
    _caption = caption(u"PCI桥接路径:"_s, this);
    inputRow->addWidget(onLineOf(_pathField->field(), _caption), 0, Qt::AlignTop);
    inputRow->addWidget(_pathField, 0, Qt::AlignTop);
    _addButton = InkWellWidget::common(
        u"添加"_s, [this] { add(); }, std::nullopt, 24, 44, this);
    // Reached by Tab from the field, and Enter in the field adds as the button does.
    _addButton->setFocusPolicy(Qt::StrongFocus);
    connect(_pathField->field()->lineEdit(), &QLineEdit::returnPressed, this, [this] { add(); });
    inputRow->addWidget(onLineOf(_pathField->field(), _addButton), 0, Qt::AlignTop);
    inputRow->addStretch(1);
    body()->addLayout(inputRow);
    setTabOrder(_pathField->field()->lineEdit(), _addButton);
    scrollArea()->viewport()->installEventFilter(this);

    body()->addWidget(caption(u"已添加PCI列表:"_s, this));
    _chipArea = new QWidget(this);
    _chips = new FlowLayout(_chipArea, 6, 6);
    body()->addWidget(_chipArea);
    body()->addStretch(1);

    reportAfterFirstFrame([this] { _report(); });
}

QAbstractButton *PCIBridgePatchOptions::deleteButton(const QString &path) const
{
    for (int i = 0; i < _chips->count(); ++i) {
        auto *chip = static_cast<PathChip *>(_chips->itemAt(i)->widget());
        if (chip && chip->objectName() == path)
            return chip->button;
    }
    return nullptr;
}

void PCIBridgePatchOptions::add()
{
    // A path in error was reported as "", so it is never added; the field keeps its text.
    const QString path = _lastText.value_or(QString()).simplified();
    if (path.isEmpty())
        return;
    if (!_paths.contains(path)) {
        _paths.append(path);
        _rebuildChips();
    }
    _report();
}

bool PCIBridgePatchOptions::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == scrollArea()->viewport() && event->type() == QEvent::Resize)
        _fitField();
    return OptionPanel::eventFilter(watched, event);
}

void PCIBridgePatchOptions::_fitField()
{
    // A long path scrolls inside the field; the field never pushes "添加" out of the panel.
    const QMargins margins = body()->contentsMargins();
    const int room = scrollArea()->viewport()->width() - margins.left() - margins.right() -
                     _caption->sizeHint().width() - _addButton->width() - 2 * inputSpacing;
    _pathField->field()->setMaxWidth(std::clamp(room, minFieldWidth, maxFieldWidth));
}

void PCIBridgePatchOptions::remove(const QString &path)
{
    if (_paths.removeAll(path) == 0)
        return;
    _rebuildChips();
    _report();
}

void PCIBridgePatchOptions::_rebuildChips()
{
    // A chip may be removed from inside its own button's click: the old chips go afterwards.
    while (QLayoutItem *item = _chips->takeAt(0)) {
        if (QWidget *chip = item->widget()) {
            chip->hide();
            chip->deleteLater();
        }
        delete item;
    }
    for (const QString &path : std::as_const(_paths))
        _chips->addWidget(new PathChip(
            path, [this, path] { remove(path); }, _chipArea));
}

void PCIBridgePatchOptions::_report()
{
    if (_onChanged)
        _onChanged(_paths);
}
