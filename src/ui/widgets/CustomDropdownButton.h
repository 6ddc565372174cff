#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QComboBox;

struct DropdownOption {
    QString value; // also the key of de-duplication
    QString label;
};

// A drop-down list of unique options, with an optional placeholder entry. It shows the given value
// when an entry carries it, else the placeholder as a hint (or nothing). Choosing an entry reports
// its value (again, when it is the one shown); the placeholder entry reports none. A wheel over
// it changes the choice only while it has the keyboard focus; otherwise it scrolls the screen.
class CustomDropdownButton : public QWidget {
    Q_OBJECT
public:
    struct Settings {
        std::optional<QString> value;
        QList<DropdownOption> options;
        QString placeholder;
        std::function<void(const std::optional<QString> &)> onChanged;
        int fontPixelSize = 11;
        bool placeholderEntry = false;
    };

    explicit CustomDropdownButton(Settings settings, QWidget *parent = nullptr);

    // The screen's new value and options.
    void update(const std::optional<QString> &value, const QList<DropdownOption> &options);


    [[nodiscard]] QComboBox *comboBox() const { return _combo; }
    // The entries as listed: (value, label).
    [[nodiscard]] QList<DropdownOption> entries() const;
    // Chooses the entry at index as the user does.
    void choose(int index);

private:
    friend struct UiTestInternals;

    // The options de-duplicated by value: each at its first position with its last label.
    [[nodiscard]] static QList<DropdownOption> _getUniqueOptions(const QList<DropdownOption> &options);
    // The value shown: the given one when an entry carries it (an empty one counts as none while
    // the placeholder entry is on), else none.
    [[nodiscard]] std::optional<QString> _getValidValue() const;

    void _rebuild();

    Settings _settings;
    QComboBox *_combo = nullptr;
};
