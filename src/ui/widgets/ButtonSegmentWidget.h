#pragma once

#include <QList>
#include <QSet>
#include <QStringList>
#include <QWidget>

#include <functional>

class QToolButton;

// A flat row of segments, exactly one chosen (the first at start), scrolling sideways when too
// narrow. Choosing another segment reports the selected set; choosing the chosen one does nothing.
// It keeps its choice when the screen gives it other segments.
class ButtonSegmentWidget : public QWidget {
    Q_OBJECT
public:
    ButtonSegmentWidget(const QStringList &segments, std::function<void(const QSet<QString> &)> onChanged,
                        QWidget *parent = nullptr);

    [[nodiscard]] QSet<QString> selected() const { return _selected; }
    [[nodiscard]] QToolButton *segment(const QString &text) const;
    // Chooses a segment as the screen says, without a report; false for no such segment.
    bool select(const QString &text);

protected:
    void changeEvent(QEvent *event) override;

private:
    void _choose(const QString &text);
    void _restyle();

    QStringList _segments;
    QSet<QString> _selected;
    std::function<void(const QSet<QString> &)> _onChanged;
    QList<QToolButton *> _buttons;
};
