#pragma once

#include <QFont>
#include <QWidget>

class QLabel;

// A label and a value; a tap on the value copies it and shows "<value>\n文本已复制到剪贴板" at the
// bottom of the window for the notice time.
class CopyableText : public QWidget {
    Q_OBJECT
public:
    CopyableText(const QString &value, const QString &label, int noticeMs = 2000, int gap = 8,
                 QWidget *parent = nullptr);

    [[nodiscard]] QLabel *valueLabel() const { return _value; }
    void copyValue();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QString _text;
    int _noticeMs;
    QLabel *_value = nullptr;
};
