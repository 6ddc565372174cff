#pragma once

#include <QList>
#include <QStringList>
#include <QWidget>

#include <functional>

class CheckboxTile;
class FlowLayout;
class QLabel;

// A titled list of check boxes, flowing into as many lines as needed. Single choice keeps at most
// one option ticked; multiple choice keeps the ticked options in the order they were ticked.
// Every change reports the ticked options.
class SmartCheckBoxList : public QWidget {
    Q_OBJECT
public:
    struct Settings {
        QStringList options;
        QStringList selected;
        bool multipleChoice = false;
        QString title;
        int titlePixelSize = 13;
        std::function<void(const QStringList &)> onChanged;
    };

    explicit SmartCheckBoxList(Settings settings, QWidget *parent = nullptr);

    // New settings from the screen: a selected list that differs from the previous one replaces
    // the ticks, then options that are gone are dropped from them. Nothing is reported.
    void update(const QStringList &options, const QStringList &selected);

    [[nodiscard]] QStringList selectedChoices() const { return _selectedChoices; }
    [[nodiscard]] QList<CheckboxTile *> tiles() const { return _tiles; }

private:
    void _handleChipSelection(const QString &option, bool ticked);

    void _rebuildTiles();

    Settings _settings;
    QStringList _selectedChoices;
    QLabel *_title = nullptr;
    FlowLayout *_flow = nullptr;
    QList<CheckboxTile *> _tiles;
};
