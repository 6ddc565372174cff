#include "ui/panels/HPETPatchOptions.h"

#include "generators/SSDT.h"
#include "ui/ThemeUtil.h"
#include "ui/widgets/CustomTextField.h"
#include "ui/widgets/checkbox/CheckboxTile.h"
#include "ui/widgets/checkbox/SmartCheckBoxList.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

const QString listingTitle = u"当前 Legacy IRQs:"_s;

// Wrapped text of at most maxLines lines, the last one cut with an ellipsis when more would
// follow; muted grey that follows the theme.
class ClampedText : public QWidget {
public:
    ClampedText(const QString &text, int maxLines, QWidget *parent)
        : QWidget(parent), _text(text), _maxLines(maxLines)
    {
        setToolTip(text);
    }

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override
    {
        return int(lines(width).size()) * fontMetrics().lineSpacing();
    }
    [[nodiscard]] QSize sizeHint() const override { return {400, heightForWidth(400)}; }
    [[nodiscard]] QSize minimumSizeHint() const override { return {40, fontMetrics().lineSpacing()}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::PlaceholderText));
        int y = fontMetrics().ascent();
        for (const QString &line : lines(width())) {
            painter.drawText(0, y, line);
            y += fontMetrics().lineSpacing();
        }
    }

private:
    [[nodiscard]] QStringList lines(int width) const
    {
        QStringList result;
        QTextLayout layout(_text, font());
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(std::max(width, 1));
            if (result.size() == _maxLines - 1) {
                // The last line allowed takes the rest of the text, cut to the width.
                result.append(fontMetrics().elidedText(_text.mid(line.textStart()), Qt::ElideRight, width));
                break;
            }
            result.append(_text.mid(line.textStart(), line.textLength()));
        }
        layout.endLayout();
        return result;
    }

    QString _text;
    int _maxLines;
};

} // namespace

const QList<std::pair<QString, QString>> &HPETPatchOptions::modes()
{
    static const QList<std::pair<QString, QString>> table{
        {u"C: 仅来自 * 设备冲突IRQ（0,2,8,11）"_s, u"C"_s},
        {u"L: 仅来自 * 设备使用的IRQ"_s, u"L"_s},
        {u"O: 来自所有设备冲突IRQ（0,2,8,11）"_s, u"O"_s},
    };
    return table;
}

const QRegularExpression &HPETPatchOptions::_irqRegExp()
{
    // Blanks only between tokens: the generator splits the list at blanks, so a tab or an
    // ideographic space would glue two devices together there. The engine takes the same lists.
    static const QRegularExpression pattern(SSDT::customIrqListPattern());
    return pattern;
}

HPETPatchOptions::HPETPatchOptions(const QStringList &legacyIrqs, Callback onChoice, Callback onFocusLost,
                                   QWidget *parent)
    : OptionPanel(parent), _onChoice(std::move(onChoice)), _onFocusLost(std::move(onFocusLost)),
      _choice(u"C"_s)
{
    setMinimumHeight(60);

    _top = new QBoxLayout(QBoxLayout::LeftToRight);
    _listingColumn = new QWidget(this);
    auto *left = new QVBoxLayout(_listingColumn);
    left->setContentsMargins(0, 0, 0, 0);
    left->setSpacing(2);
    auto *title = new QLabel(listingTitle, _listingColumn);
    title->setFont(ThemeUtil::font(11));
    left->addWidget(title);
    // The lines align their columns with blanks: a fixed-pitch face keeps them aligned.
    _listing = new QLabel(_listingColumn);
    QFont fixed = ThemeUtil::font(11);
    fixed.setFamilies({u"DejaVu Sans Mono"_s, u"Noto Sans Mono CJK SC"_s, u"monospace"_s});
    fixed.setStyleHint(QFont::Monospace);
    _listing->setFont(fixed);
    _listing->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _listing->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    left->addWidget(_listing);
    left->addStretch(1);
    _top->addWidget(_listingColumn, 1);
    SmartCheckBoxList::Settings settings;
    for (const auto &mode : modes())
        settings.options.append(mode.first);
    settings.multipleChoice = false;
    settings.onChanged = [this](const QStringList &ticked) { _onModesChanged(ticked); };
    _modes = new SmartCheckBoxList(std::move(settings), this);
    _top->addWidget(_modes, 2, Qt::AlignTop);
    body()->addLayout(_top);
    scrollArea()->viewport()->installEventFilter(this);

    auto *explanation = new ClampedText(
        u"自定义IRQs,设备之间用空格分隔，IRQ之间用逗号分隔,例如: RTC:0 IPIC:2 TMR:8,11"_s, 3, this);
    explanation->setFont(ThemeUtil::font(11));
    body()->addWidget(explanation);

    auto *customRow = new QHBoxLayout;
    CustomTextField::Settings custom;
    custom.minWidth = 140;
    custom.maxWidth = 600;
    custom.alignment = Qt::AlignLeft;
    custom.hint = u"示例: RTC:0 IPIC:2 TMR:8,11"_s;
    custom.errorText = u"自定义 IRQ 列表格式错误"_s;
    custom.validator = [](const QString &text) {
        return text.isEmpty() || _irqRegExp().match(text).hasMatch();
    };
    custom.onChanged = [this](const QString &reported) { _onCustomEdited(reported); };
    _custom = new CustomTextField(std::move(custom), this);
    customRow->addWidget(onLineOf(_custom, caption(u"自定义IRQs:"_s, this)), 0, Qt::AlignTop);
    customRow->addWidget(_custom, 0, Qt::AlignTop);
    customRow->addStretch(1);
    body()->addLayout(customRow);
    body()->addStretch(1);

    _listener = _custom->lineEdit();
    _listener->installEventFilter(this);
    setLegacyIrqs(legacyIrqs);
    _showChoice();
    reportAfterFirstFrame([this] {
        if (_onChoice)
            _onChoice(_choice);
    });
}

HPETPatchOptions::~HPETPatchOptions()
{
    // The field loses the focus while the panel's children are torn down: that focus loss is not
    // a choice, and this panel is no longer there to hear it.
    if (_listener)
        _listener->removeEventFilter(this);
    _listener = nullptr;
}

void HPETPatchOptions::setLegacyIrqs(const QStringList &legacyIrqs)
{
    _listing->setText(legacyIrqs.join(u'\n'));
    _arrange();
}

QStringList HPETPatchOptions::listing() const
{
    return _listing->text().isEmpty() ? QStringList() : _listing->text().split(u'\n');
}

void HPETPatchOptions::_arrange()
{
    const QMargins margins = body()->contentsMargins();
    const int width = scrollArea()->viewport()->width() - margins.left() - margins.right();
    int widestMode = 0;
    for (const CheckboxTile *tile : _modes->tiles())
        widestMode = std::max(widestMode, tile->sizeHint().width());
    // Side by side the listing takes one third of the row and the modes two thirds.
    const int row = width - _top->spacing();
    const bool sideBySide = row / 3 >= _listingColumn->sizeHint().width() && row - row / 3 >= widestMode;
    const QBoxLayout::Direction direction = sideBySide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    if (_top->direction() == direction)
        return;
    _top->setDirection(direction);
    _top->setAlignment(_modes, sideBySide ? Qt::AlignTop : Qt::AlignLeft);
}

bool HPETPatchOptions::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == scrollArea()->viewport() && event->type() == QEvent::Resize)
        _arrange();
    if (watched == _listener && _listener && event->type() == QEvent::FocusOut && _onFocusLost) {
        const QString text = _custom->text();
        _onFocusLost(!text.isEmpty() && !_irqRegExp().match(text).hasMatch() ? QString() : _choice);
    }
    return OptionPanel::eventFilter(watched, event);
}

void HPETPatchOptions::_onModesChanged(const QStringList &ticked)
{
    if (!ticked.isEmpty()) {
        // Not an edit: the field's own report does not run.
        _custom->setText(QString());
        for (const auto &[label, letter] : modes())
            if (label == ticked.first())
                _choice = letter;
    } else {
        _choice.clear();
    }
    _showChoice();
    if (_onChoice)
        _onChoice(_choice);
}

void HPETPatchOptions::_onCustomEdited(const QString &reported)
{
    // Reported when the field loses the focus; a single mode letter ticks its mode at once.
    _choice = reported;
    _showChoice();
}

void HPETPatchOptions::_showChoice()
{
    // The list follows a selection that differs from the one it was given last: give it every one.
    QStringList options;
    QStringList selected;
    for (const auto &[label, letter] : modes()) {
        options.append(label);
        if (letter == _choice.toUpper())
            selected.append(label);
    }
    _modes->update(options, selected);
}
