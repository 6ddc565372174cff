#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class ChooseFileWidget;
class InkWellWidget;
class ListTile;
class LogWidget;
class NoteBox;
class OverlayDialog;
class PatchOptionHost;
class PatchViewModel;
class QLabel;
class QScrollArea;
class QVBoxLayout;

// The home screen: loading or dumping tables, the output folder and the user's config.plist,
// merging, the patch catalogue by category, the selected action with its note and options, the
// log with its buttons, and four header buttons that open the preferences, the platform presets,
// the guide and the about page in the options dialog. It keeps no data of its own: it shows the
// view model's working state and hands every user action to a view model operation, whose
// messages end in the log. No control is ever disabled; the view model refuses what comes in the
// wrong order.
class AcpiPage : public QWidget {
    Q_OBJECT
public:
    // Finds the view model through the provider above parent (the window).
    explicit AcpiPage(QWidget *parent);

    // Opens content in the options dialog at the top left of the window, the window's height
    // times heightScale high; the dialog closes on a click beside it.
    OverlayDialog *showOptionsDialog(QWidget *content, double heightScale = 1.0);

    // What the pickers do with a picked path, also for a path the window remembered from the last
    // run: load a table folder or DSDT file (done, when given, once the load has ended), make a
    // folder the output directory, take a config.plist (its kind goes to the log).
    void loadTables(const QString &path, const std::function<void()> &done = {});
    void chooseOutputFolder(const QString &path);
    void chooseConfig(const QString &path);

    // What the right column says while no action is selected: the first step, or the next one
    // once tables are loaded.
    [[nodiscard]] QString firstStepText() const;
    [[nodiscard]] QWidget *firstStepBox() const;
    static QString firstStepWithoutTables();

    // The controls, by what they show (for the window's tests and keyboard order).
    [[nodiscard]] InkWellWidget *button(const QString &label) const;
    [[nodiscard]] ChooseFileWidget *outputPicker() const { return _outputPicker; }
    [[nodiscard]] ChooseFileWidget *tablePicker() const { return _tablePicker; }
    [[nodiscard]] ChooseFileWidget *configPicker() const { return _configPicker; }
    [[nodiscard]] QList<ListTile *> categoryTiles() const { return _categoryTiles; }
    [[nodiscard]] QList<ListTile *> actionTiles() const { return _actionTiles; }
    [[nodiscard]] QLabel *selectedActionLabel() const { return _selectedLabel; }
    [[nodiscard]] QWidget *noteBox() const;
    [[nodiscard]] QString noteText() const;
    [[nodiscard]] PatchOptionHost *optionHost() const { return _optionHost; }
    [[nodiscard]] QWidget *logPanel() const { return _logPanel; }
    [[nodiscard]] LogWidget *logPane() const { return _logPane; }
    // Below the log after a load that found tables a boot loader injected: what they are, and a
    // button that loads the tables again without them (or, once they were left out, with them).
    [[nodiscard]] QWidget *injectedPrompt() const { return _injectedPrompt; }
    [[nodiscard]] InkWellWidget *injectedButton() const { return _injectedButton; }
    // Beside the config.plist picker: loads the tables as that EFI boots them ("按EFI加载"), or
    // again as the firmware is ("按固件加载"); enabled once tables are loaded and a config.plist is
    // chosen.
    [[nodiscard]] InkWellWidget *bootedButton() const { return _bootedButton; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *_buildLeftColumn();
    QWidget *_buildRightColumn();
    QWidget *_buildLogPanel();
    ListTile *_buildListTile(bool selected, const QString &title, const QString &subtitle);
    InkWellWidget *_addButton(const QString &label, std::function<void()> onTap);
    void _rebuildActionList();
    void _onStateChanged();
    void _onInjectedTables();
    void _onBootedFor();
    // The pickers show the tables and output folder in use once a load has ended.
    void _showPathsInUse();
    bool _prebuiltSelected() const;
    void _checkReleaseSilently();

    PatchViewModel *_viewModel;
    ChooseFileWidget *_outputPicker = nullptr;
    ChooseFileWidget *_tablePicker = nullptr;
    ChooseFileWidget *_configPicker = nullptr;
    QVBoxLayout *_categoryLayout = nullptr;
    QVBoxLayout *_actionLayout = nullptr;
    QScrollArea *_actionScroll = nullptr;
    QList<ListTile *> _categoryTiles;
    QList<ListTile *> _actionTiles;
    QString _listedCategory;
    QLabel *_selectedLabel = nullptr;
    NoteBox *_noteBox = nullptr;
    NoteBox *_firstStep = nullptr;
    PatchOptionHost *_optionHost = nullptr;
    QWidget *_logPanel = nullptr;
    LogWidget *_logPane = nullptr;
    QWidget *_injectedPrompt = nullptr;
    QLabel *_injectedText = nullptr;
    InkWellWidget *_injectedButton = nullptr;
    InkWellWidget *_bootedButton = nullptr;
    QList<InkWellWidget *> _buttons;
    bool _firstFrameDrawn = false;
};
