#pragma once

#include "core/AcpiConfig.h"

#include <QList>
#include <QWidget>

#include <functional>

class QLabel;
class RadioOptionGroup;

// The preferences: six rows of radio choices over the user options. Every choice makes a new
// options record (only that row's field changed), which the panel keeps and reports. Made anew
// each time the options dialog opens, from the options then in force.
class AcpiOptions : public QWidget {
    Q_OBJECT
public:
    AcpiOptions(const AcpiConfig &config, std::function<void(const AcpiConfig &)> onChanged,
                QWidget *parent = nullptr);

    [[nodiscard]] const AcpiConfig &config() const { return _config; }
    // The radio group of the row with that label ("强制编译"), or null.
    [[nodiscard]] RadioOptionGroup *row(const QString &label) const;
    // The one-line explanation under that row, "" for no such row.
    [[nodiscard]] QString explanation(const QString &label) const;
    // What each row does, by its label, in the order the rows stand.
    static const QList<std::pair<QString, QString>> &explanations();

private:
    template <typename T> struct OptionItem {
        T value;
        QString label;
    };

    template <typename T>
    QWidget *_buildOptionRow(const QList<OptionItem<T>> &choices, const T &current, const QString &label,
                             std::function<void(const T &)> onChosen, bool wrap = false);
    void _take(const AcpiConfigChanges &changes);

    AcpiConfig _config;
    std::function<void(const AcpiConfig &)> _onChanged;
    QList<std::pair<QString, RadioOptionGroup *>> _rows;
    QList<std::pair<QString, QLabel *>> _explanations;
};
