#pragma once

#include <QFrame>
#include <QMetaObject>
#include <QStringList>

class QPlainTextEdit;

// The log pane: every line written since start-up (those before the pane existed replayed from
// the log's memory, then each new one), newest at the bottom, each reduced to its message in the
// colour of its level, at most 2000. A clear marker empties it. It follows the
// newest line, except while the user has scrolled up to read older ones; scrolling back to the end
// follows again. Text can be selected across lines and copied.
class LogWidget : public QFrame {
    Q_OBJECT
public:
    explicit LogWidget(QWidget *parent = nullptr);
    ~LogWidget() override;

    // The stored lines, oldest first.
    [[nodiscard]] QStringList lines() const { return _lines; }
    [[nodiscard]] int lineCap() const { return _cap; }
    [[nodiscard]] QPlainTextEdit *view() const { return _view; }
    // The pane is showing its newest line.
    [[nodiscard]] bool isAtEnd() const;

protected:
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void _onLine(const QString &line);
    void _appendShown(const QString &line);
    void _rebuild();
    void _requestScrollToEnd();

    QStringList _lines;
    int _cap;
    QPlainTextEdit *_view = nullptr;
    QMetaObject::Connection _subscription;
    bool _scrollPending = false;
    bool _follow = true;
    bool _scrolling = false;
    bool _viewEmpty = true;
};
