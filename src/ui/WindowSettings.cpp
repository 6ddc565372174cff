/*
 * Loads the window's last choices from an ini file, replays them through the page and the view
 * model, and writes later changes back. The constructor runs _read(), which puts the values that
 * pass its checks into _remembered. restore() replays them and connects to the model at its end.
 * _settings and _writable are set only when the file may be used; until then reads give nothing
 * and writes do nothing. The _saved fields hold the paths last written, so a signal without a new
 * path causes no write.
 */
#include "ui/WindowSettings.h"

#include "core/AppInfo.h"
#include "core/Log.h"
#include "patch/PatchViewModel.h"
#include "ui/AcpiPage.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QSettings>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace {

// These names are the file's format: after renaming one, values saved under the old key are no
// longer found.
const QString tablesKey = u"tables/path"_s;
const QString outputKey = u"output/directory"_s;
const QString configKey = u"config/path"_s;
const QString presetVendorKey = u"preset/cpuType"_s;
const QString presetFormKey = u"preset/platformType"_s;
const QString presetRowKey = u"preset/row"_s;

// The preferences by key, as the preferences panel has them.
struct FlagOption {
    QString key;
    bool AcpiConfig::*field;
};
// Pairs each key with a pointer to its member, so reading, copying and saving run over one list. A
// new flag needs a row here and also a line in restore(), which fills its changes field by field.
const QList<FlagOption> &flagOptions()
{
    static const QList<FlagOption> options{
        {u"preferences/useLocaliAsl"_s, &AcpiConfig::useLocaliAsl},
        {u"preferences/useLeagcyiAsl"_s, &AcpiConfig::useLeagcyiAsl},
        {u"preferences/deleteDsl"_s, &AcpiConfig::deleteDsl},
        {u"preferences/force"_s, &AcpiConfig::force},
        {u"preferences/overwriteEFI"_s, &AcpiConfig::overwriteEFI},
        {u"preferences/withoutInjectedTables"_s, &AcpiConfig::withoutInjectedTables},
        {u"preferences/loadAsBooted"_s, &AcpiConfig::loadAsBooted}};
    return options;
}
const QString matchModeKey = u"preferences/acpiMatchMode"_s;
// Modes are saved by name, not by number, so reordering the enum does not change what a saved file
// means.
const QList<std::pair<QString, ACPIMatchMode>> &matchModes()
{
    static const QList<std::pair<QString, ACPIMatchMode>> modes{
        {u"leastStrict"_s, ACPIMatchMode::leastStrict},
        {u"lengthOnly"_s, ACPIMatchMode::lengthOnly},
        {u"tableIDsAndLength"_s, ACPIMatchMode::tableIDsAndLength},
        {u"tableIDsAndLengthAndNormalizeHeaders"_s, ACPIMatchMode::tableIDsAndLengthAndNormalizeHeaders}};
    return modes;
}

// The preferences alone: the folders are the window's state, remembered on their own.
AcpiConfig preferencesOf(const AcpiConfig &config)
{
    // Starts from the defaults, so fields that are not preferences are equal in any two results.
    // The comparison in restore() relies on it.
    AcpiConfig preferences;
    for (const FlagOption &option : flagOptions())
        preferences.*option.field = config.*option.field;
    preferences.acpiMatchMode = config.acpiMatchMode;
    return preferences;
}

void logWarning(const QString &message)
{
    Log::warning(message);
}

void logInfo(const QString &message)
{
    Log::debug(message);
}

// A special file (FIFO, device, socket) opened for reading can block for ever.
bool isSpecial(const QFileInfo &info)
{
    // exists() follows links and is false for a dangling one, hence isSymLink(): such a link
    // counts as special. A path with nothing there does not, which lets callers report it as gone.
    return (info.exists() || info.isSymLink()) && !info.isFile() && !info.isDir();
}

} // namespace

// holder becomes the QObject parent: it deletes this object, and of() finds the settings among its
// direct children.
WindowSettings::WindowSettings(const QString &path, QObject *holder) : QObject(holder), _path(path)
{
    setObjectName(u"windowSettings"_s);
    _read();
}

// Defined here because unique_ptr needs the complete QSettings type to delete it, and the header
// only declares that class.
WindowSettings::~WindowSettings() = default;

QString WindowSettings::defaultPath()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    // A relative folder would depend on the working directory. The empty path returned makes
    // _read() stop at once, so nothing is remembered.
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder))
        return {};
    return QDir(folder).filePath(AppInfo::companyName() + u'/' + AppInfo::productName() + u".conf"_s);
}

// Climbs from screen itself through its parents and takes the first settings found, so the nearest
// holder wins. Looking at direct children only keeps the search out of neighbouring branches of
// the tree.
WindowSettings *WindowSettings::of(const QObject *screen)
{
    for (const QObject *node = screen; node; node = node->parent()) {
        if (auto *settings = node->findChild<WindowSettings *>(QString(), Qt::FindDirectChildrenOnly))
            return settings;
    }
    return nullptr;
}

// Each early return leaves _settings null and _writable false, which turns off both reading and
// saving for the whole run.
void WindowSettings::_read()
{
    if (_path.isEmpty())
        return;
    const QString shown = QDir::toNativeSeparators(_path);
    // QSettings reads the whole file, also before every write: only a small plain file is read,
    // and one that is not read is left as it is.
    const QFileInfo file(_path);
    // A file that does not exist yet passes, and the first write creates it. A dangling link does
    // not: isSymLink() lets it in here and isFile() then refuses it.
    if (file.exists() || file.isSymLink()) {
        if (!file.isFile()) {
            Log::warning(u"设置文件 "_s + shown + u" 不是普通文件, 本次不读取也不保存设置"_s);
            return;
        }
        // Exactly 65536 bytes is still read, 65537 is not.
        if (file.size() > maxFileBytes) {
            Log::warning(u"设置文件 "_s + shown + u" 过大 ("_s + QString::number(file.size()) +
                         u" 字节), 本次不读取也不保存设置"_s);
            return;
        }
    }
    // Its writes take a lock file beside it, which is read when it is there.
    const QFileInfo lock(_path + u".lock"_s);
    if (lock.exists() && !lock.isFile()) {
        Log::warning(u"设置文件的锁文件 "_s + QDir::toNativeSeparators(lock.filePath()) +
                     u" 不是普通文件, 本次不读取也不保存设置"_s);
        return;
    }
    _settings = std::make_unique<QSettings>(_path, QSettings::IniFormat);
    if (_settings->status() == QSettings::FormatError)
        Log::warning(u"设置文件 "_s + shown + u" 已损坏, 只读取其中有效的设置"_s);
    // Set before the values are checked: _drop() removes a bad key through _write(), which does
    // nothing while this is false.
    _writable = true;

    if (const std::optional<QString> tables = _pathValue(tablesKey)) {
        const QFileInfo info(*tables);
        // Tested first, so that a pipe, device or dangling link is reported as the wrong kind and
        // not as missing.
        if (isSpecial(info))
            _drop(tablesKey, u"上次使用的ACPI表 "_s + *tables + u" 不是文件夹或普通文件, 已忽略"_s);
        else if (!info.isDir() && !info.isFile())
            _drop(tablesKey, u"上次使用的ACPI表 "_s + *tables + u" 已不存在, 未重新加载"_s);
        else
            _remembered.tablePath = tables;
    }
    if (const std::optional<QString> output = _pathValue(outputKey)) {
        const QFileInfo info(*output);
        if (info.isDir())
            _remembered.outputDirectory = output;
        else if (info.exists() || info.isSymLink())
            _drop(outputKey, u"上次的输出目录 "_s + *output + u" 不是文件夹, 已忽略"_s);
        else
            _drop(outputKey, u"上次的输出目录 "_s + *output + u" 已不存在, 已忽略"_s);
    }
    if (const std::optional<QString> config = _pathValue(configKey)) {
        const QFileInfo info(*config);
        if (info.isFile())
            _remembered.configPath = config;
        else if (isSpecial(info) || info.isDir())
            _drop(configKey, u"上次选择的 config.plist "_s + *config + u" 不是普通文件, 已忽略"_s);
        else
            _drop(configKey, u"上次选择的 config.plist "_s + *config + u" 已不存在, 已忽略"_s);
    }

    // One valid option is enough to remember a set of preferences; the others then keep
    // AcpiConfig's defaults. With none valid, the set stays absent and restore() leaves the
    // model's configuration alone.
    AcpiConfig preferences;
    bool anyPreference = false;
    for (const FlagOption &option : flagOptions()) {
        if (const std::optional<bool> value = _flag(option.key)) {
            preferences.*option.field = *value;
            anyPreference = true;
        }
    }
    if (const std::optional<QString> mode = _text(matchModeKey)) {
        bool known = false;
        for (const auto &[name, value] : matchModes()) {
            if (name == *mode) {
                preferences.acpiMatchMode = value;
                known = true;
            }
        }
        if (known)
            anyPreference = true;
        else
            _drop(matchModeKey, u"设置文件 "_s + shown + u" 中的 "_s + matchModeKey + u" 无效, 已忽略"_s);
    }
    if (anyPreference)
        _remembered.preferences = preferences;

    const std::optional<QString> vendor = _text(presetVendorKey);
    const std::optional<QString> form = _text(presetFormKey);
    const std::optional<QString> row = _text(presetRowKey);
    if (vendor || form || row) {
        // A missing part becomes an empty string and the three are judged together: a file with
        // only a row is checked as two empty texts and that row.
        const SsdtPlatformWidget::Choice choice{vendor.value_or(QString()), form.value_or(QString()),
                                                row.value_or(QString())};
        if (SsdtPlatformWidget::holds(choice)) {
            _remembered.preset = choice;
        } else {
            const QString line = u"设置文件 "_s + shown + u" 中的平台补丁选择无效, 已忽略"_s;
            // The three keys mean something only together, so all go. The first two removals are
            // not synced; the one in _drop() writes them all out and logs a single line.
            _write(presetFormKey, std::nullopt, false);
            _write(presetRowKey, std::nullopt, false);
            _drop(presetVendorKey, line);
        }
    }
    // What was just read counts as saved, so replaying it does not write the same paths again.
    _savedTables = _remembered.tablePath;
    _savedOutput = _remembered.outputDirectory;
    _savedConfig = _remembered.configPath;
}

std::optional<QString> WindowSettings::_text(const QString &key)
{
    if (!_settings || !_settings->contains(key))
        return std::nullopt;
    const QVariant value = _settings->value(key);
    // An ini value with an unquoted comma, such as a, b, comes back as a list of strings and is
    // dropped here.
    if (value.typeId() != QMetaType::QString) {
        _drop(key, u"设置文件 "_s + QDir::toNativeSeparators(_path) + u" 中的 "_s + key + u" 无效, 已忽略"_s);
        return std::nullopt;
    }
    return value.toString();
}

// Values read from an ini file are text, so "true" and "false" are the usual case. The match is
// exact: "True" or "1" is dropped.
std::optional<bool> WindowSettings::_flag(const QString &key)
{
    if (_settings && _settings->contains(key) && _settings->value(key).typeId() == QMetaType::Bool)
        return _settings->value(key).toBool();
    const std::optional<QString> text = _text(key);
    if (!text)
        return std::nullopt;
    if (*text == u"true"_s)
        return true;
    if (*text == u"false"_s)
        return false;
    _drop(key, u"设置文件 "_s + QDir::toNativeSeparators(_path) + u" 中的 "_s + key + u" 无效, 已忽略"_s);
    return std::nullopt;
}

std::optional<QString> WindowSettings::_pathValue(const QString &key)
{
    const std::optional<QString> text = _text(key);
    if (!text)
        return std::nullopt;
    // What a picker gives: an absolute path, no longer than a path can be.
    if (text->isEmpty() || text->size() > maxPathLength || text->contains(QChar(0)) ||
        !QDir::isAbsolutePath(*text)) {
        _drop(key, u"设置文件 "_s + QDir::toNativeSeparators(_path) + u" 中的 "_s + key + u" 无效, 已忽略"_s);
        return std::nullopt;
    }
    // Only the result is tidied, the file keeps its text: /a/b/../c/ is returned as /a/c.
    return QDir::cleanPath(*text);
}

void WindowSettings::_drop(const QString &key, const QString &line)
{
    Log::warning(line);
    _write(key, std::nullopt);
}

// With sync false the change waits in _settings, so a caller can collect several keys and write
// them with one _sync().
void WindowSettings::_write(const QString &key, const std::optional<QVariant> &value, bool sync)
{
    if (!_writable || !_settings)
        return;
    if (value)
        _settings->setValue(key, *value);
    else
        _settings->remove(key);
    if (sync)
        _sync();
}

void WindowSettings::_sync()
{
    if (!_writable || !_settings)
        return;
    // A lock file planted beside it since would be read by the write.
    const QFileInfo lock(_path + u".lock"_s);
    if (lock.exists() && !lock.isFile())
        return;
    _settings->sync();
    // Only the message is limited to one; later changes still try to write.
    if (_settings->status() == QSettings::AccessError && !_failureSaid) {
        _failureSaid = true;
        Log::warning(u"无法保存设置到 "_s + QDir::toNativeSeparators(_path) +
                     u", 下次启动时不会记住本次的选择"_s);
    }
}

void WindowSettings::restore(AcpiPage *page, PatchViewModel *model)
{
    // A copy, so the values replayed stay the same even if rememberPreset() changes _remembered
    // meanwhile.
    const Remembered last = _remembered;
    if (last.preferences && !(preferencesOf(model->config()) == *last.preferences)) {
        Log::debug(u"=> 已恢复上次的偏好设置"_s);
        // Carries the preferences alone: last.preferences was built on a default AcpiConfig, and
        // handing it over whole would also bring that object's default folders.
        AcpiConfigChanges changes;
        changes.useLocaliAsl = last.preferences->useLocaliAsl;
        changes.useLeagcyiAsl = last.preferences->useLeagcyiAsl;
        changes.deleteDsl = last.preferences->deleteDsl;
        changes.force = last.preferences->force;
        changes.overwriteEFI = last.preferences->overwriteEFI;
        changes.withoutInjectedTables = last.preferences->withoutInjectedTables;
        changes.loadAsBooted = last.preferences->loadAsBooted;
        changes.acpiMatchMode = last.preferences->acpiMatchMode;
        model->updateConfig(model->config().copyWith(changes), logWarning, logInfo);
    }
    // Before the tables: they load as that configuration's EFI boots them when the user chose so.
    if (last.configPath)
        page->chooseConfig(*last.configPath);
    if (last.tablePath) {
        Log::debug(u"=> 正在重新加载上次使用的ACPI表: "_s + *last.tablePath);
        // The callback may run when the load ends, after the window is gone. A QPointer turns null
        // when its object is destroyed, which the test below checks.
        QPointer<WindowSettings> self(this);
        QPointer<PatchViewModel> watched(model);
        const QString tables = *last.tablePath;
        page->loadTables(tables, [self, watched, tables] {
            // Tables that no longer load are not tried at every start.
            if (self && watched && !watched->patchState().tablePath()) {
                // Without this, picking the same path again later would equal _savedTables, and
                // _saveState() would not write back the key removed on the next line.
                self->_savedTables.reset();
                self->_drop(tablesKey,
                            u"上次使用的ACPI表 "_s + tables + u" 未能加载, 下次启动时不再自动加载"_s);
            }
        });
    }
    if (last.outputDirectory) {
        Log::debug(u"=> 输出目录沿用上次的: "_s + *last.outputDirectory);
        page->chooseOutputFolder(*last.outputDirectory);
    }
    // Connected last, so changes the calls above make at once are not saved again. A load that
    // ends later does reach _saveState(), where the comparison with _savedTables filters out a
    // known path.
    _follow(model);
}

void WindowSettings::_follow(PatchViewModel *model)
{
    // The captured model is also the sender, so the slot cannot run after it is destroyed; this as
    // context ends the connection with the settings.
    connect(model, &PatchViewModel::patchStateChanged, this, [this, model] { _saveState(*model); });
    connect(model, &PatchViewModel::configChanged, this,
            [this, model] { _savePreferences(model->config()); });
}

void WindowSettings::_saveState(const PatchViewModel &model)
{
    const PatchState &state = model.patchState();
    // An absent table path does not clear the saved one, and the same holds for the config path
    // below. Only the output folder can be forgotten here.
    if (state.tablePath() && state.tablePath() != _savedTables) {
        _savedTables = state.tablePath();
        _write(tablesKey, *_savedTables);
    }
    // The folder in force (the one shown may be a load's under way); the desktop default is
    // where a run writes anyway, nothing to remember.
    std::optional<QString> output = model.engineConfig().outputDirectory;
    // With /d as the desktop, /d/ACPIs/ is cleaned to /d/ACPIs and counts as no choice. If /x was
    // saved before, the absent value differs from it and the key is removed.
    if (output && QDir::cleanPath(*output) == QDir(model.desktopDirectory()).filePath(u"ACPIs"_s))
        output.reset();
    if (output != _savedOutput) {
        _savedOutput = output;
        _write(outputKey, output ? std::optional<QVariant>(*output) : std::nullopt);
    }
    if (state.configPath() && state.configPath() != _savedConfig) {
        _savedConfig = state.configPath();
        _write(configKey, *_savedConfig);
    }
}

// Writes every preference whichever one changed, but syncs once at the end. Flags are stored as
// the words _flag() accepts.
void WindowSettings::_savePreferences(const AcpiConfig &config)
{
    for (const FlagOption &option : flagOptions())
        _write(option.key, config.*option.field ? u"true"_s : u"false"_s, false);
    for (const auto &[name, value] : matchModes()) {
        if (value == config.acpiMatchMode)
            _write(matchModeKey, name, false);
    }
    _sync();
}

void WindowSettings::rememberPreset(const SsdtPlatformWidget::Choice &choice)
{
    if (_remembered.preset == choice)
        return;
    // Updated even when nothing can be written, so remembered() gives the new choice for the rest
    // of this run.
    _remembered.preset = choice;
    // Only the last of the three writes syncs: syncing earlier could leave a new vendor beside an
    // old row in the file.
    _write(presetVendorKey, choice.cpuType, false);
    _write(presetFormKey, choice.platformType, false);
    _write(presetRowKey, choice.row);
}
