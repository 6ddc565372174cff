#pragma once

#include "core/AcpiConfig.h"
#include "ui/pages/SsdtPlatformWidget.h"

#include <QObject>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

class AcpiPage;
class PatchViewModel;
class QSettings;

// What the window remembers from one run to the next: the tables (a folder or a DSDT file), the
// output folder, the config.plist to merge into, the preferences and the last platform preset
// row. They lie in the user's configuration folder ($XDG_CONFIG_HOME, else ~/.config) as
// "<company>/<product>.conf", in QSettings' ini form.
//
// The file is the user's to edit, and may be damaged or planted: it is read only when it is a
// plain file of at most maxFileBytes, and each value only when it is one the window's own controls
// could have given: a path that is absolute, of a sane length, and names what its picker picks
// (a folder, a plain file; never a FIFO or a device); a preference that is one of its choices; a
// preset row the presets hold. Anything else is dropped with a line in the log, never a dialog. A
// file that is not read is not written either; a value dropped is removed from it.
class WindowSettings : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 maxFileBytes = 64 * 1024;
    static constexpr int maxPathLength = 4096;

    struct Remembered {
        std::optional<QString> tablePath; // a folder of tables or a DSDT file
        std::optional<QString> outputDirectory;
        std::optional<QString> configPath;
        std::optional<AcpiConfig> preferences; // the options, no folders
        std::optional<SsdtPlatformWidget::Choice> preset;
    };

    // Reads path at once; holder (the window) keeps the object, screens find it with of().
    WindowSettings(const QString &path, QObject *holder);
    ~WindowSettings() override;

    // "<configuration folder>/<company>/<product>.conf"; "" when there is no such folder.
    static QString defaultPath();
    // The settings placed on screen or on one of its parents, or null (a window that remembers
    // nothing, as in most tests).
    static WindowSettings *of(const QObject *screen);

    [[nodiscard]] const QString &path() const { return _path; }
    // What the file held when it was read, after the checks (the preset follows later choices).
    [[nodiscard]] const Remembered &remembered() const { return _remembered; }
    // Whether changes are written.
    [[nodiscard]] bool writable() const { return _writable; }

    // Gives the last run's choices back through the window, as the user made them: the
    // preferences first (the tools a load uses), then the tables, reloaded when they are still
    // there (the log says so), then the output folder and the config.plist. From then on every
    // change of the view model's tables, folders, config.plist and preferences is written.
    void restore(AcpiPage *page, PatchViewModel *model);
    // The preset screen's choice of vendor, form factor and row.
    void rememberPreset(const SsdtPlatformWidget::Choice &choice);

private:
    void _read();
    void _follow(PatchViewModel *model);
    void _saveState(const PatchViewModel &model);
    void _savePreferences(const AcpiConfig &config);
    // Sets key (removes it for an absent value), with sync written at once.
    void _write(const QString &key, const std::optional<QVariant> &value, bool sync = true);
    // Writes the file; a failure is said once.
    void _sync();
    // The text under key, or absent: a value of another type is dropped with a line.
    std::optional<QString> _text(const QString &key);
    std::optional<bool> _flag(const QString &key);
    // A path as a picker gives one (absolute, a sane length), else dropped with a line.
    std::optional<QString> _pathValue(const QString &key);
    void _drop(const QString &key, const QString &line);

    QString _path;
    bool _writable = false;
    bool _failureSaid = false;
    Remembered _remembered;
    std::unique_ptr<QSettings> _settings;
    std::optional<QString> _savedTables;
    std::optional<QString> _savedOutput;
    std::optional<QString> _savedConfig;
};
