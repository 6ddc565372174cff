#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <limits>

class QLabel;
class QLineEdit;

// A compact one-line field with validation. Every change of its text is validated and the error
// text shown under the field while it is invalid; an edit by the user is also reported: the text
// when valid, an empty text when not (the typed text stays in the field). Text the program sets
// is validated but not reported. An error that appears while the user types in the field is
// scrolled into view with the field.
class CustomTextField : public QWidget {
    Q_OBJECT
public:
    using Filter = std::function<QString(const QString &)>;

    struct Settings {
        int minWidth = 40;
        int maxWidth = std::numeric_limits<int>::max();
        QString text; // the starting text
        Qt::Alignment alignment = Qt::AlignLeft;
        // Applied in order to what the user types (dropping characters, say).
        QList<Filter> inputFilters;
        QString hint;
        QString errorText; // "输入不合法" when empty
        std::function<bool(const QString &)> validator;
        std::function<void(const QString &)> onChanged;
    };

    explicit CustomTextField(Settings settings, QWidget *parent = nullptr);

    // The program sets the text: validated, not reported.
    void setText(const QString &text);
    // The widest the field grows with its text (never below its minimum width).
    void setMaxWidth(int maxWidth);
    [[nodiscard]] QString text() const;
    [[nodiscard]] bool hasError() const { return _hasError; }
    // The error text under the field ("" while valid).
    [[nodiscard]] QString shownError() const;
    [[nodiscard]] QLineEdit *lineEdit() const { return _edit; }

    // Drops every character from U+4E00 to U+9FA5 (what path fields do while the user types).
    static QString dropCjk(const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    bool _validate(const QString &text);

    void _onEdited(const QString &text);
    // Once laid out, scrolls every scroll area holding the field until it shows whole with its
    // error line (as far as the area has room).
    void _revealLater();
    void _restyle();
    void _fitWidth();

    Settings _settings;
    QLineEdit *_edit = nullptr;
    QLabel *_error = nullptr;
    bool _hasError = false;
};
