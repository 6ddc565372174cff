/*
 * Finds Qt's Chinese catalogue in the translations folder of the running Qt and installs it at
 * most once, logging the path when it cannot be loaded.
 */
#include "ui/UiLanguage.h"

#include "core/Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTranslator>

using namespace Qt::StringLiterals;

namespace {

const QString catalogue = u"qtbase_zh_CN"_s;

} // namespace

QString UiLanguage::cataloguePath()
{
    return QDir(QLibraryInfo::path(QLibraryInfo::TranslationsPath)).filePath(catalogue + u".qm"_s);
}

std::optional<QString> UiLanguage::installQtCatalogue(QCoreApplication &app)
{
    // The outer optional says whether an attempt was made, the inner one what it gave, so a
    // failure is remembered too and not tried again.
    static std::optional<std::optional<QString>> installed;
    if (installed)
        return *installed;
    // Only a plain file is read: a catalogue is loaded whole into memory.
    const QString path = cataloguePath();
    // Owned by app, since installTranslator() takes no ownership and the translator must outlive
    // its use.
    auto *translator = new QTranslator(&app);
    if (QFileInfo(path).isFile() && translator->load(path)) {
        QCoreApplication::installTranslator(translator);
        installed = std::optional<QString>(path);
    } else {
        delete translator;
        Log::debug(u"未找到 Qt 的中文翻译 "_s + QDir::toNativeSeparators(path) +
                   u", 文件对话框等将显示英文 (Debian 上请安装 qt6-translations-l10n)"_s);
        installed = std::optional<QString>();
    }
    return *installed;
}
