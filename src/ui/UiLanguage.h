#pragma once

#include <QString>

#include <optional>

class QCoreApplication;

// Qt's own texts (the file dialogs' "Look in", "Choose", "Cancel", standard buttons, context
// menus) in the program's language: the catalogue "qtbase_zh_CN" of the Qt the program runs on,
// from Qt's translations folder (Debian: package qt6-translations-l10n).
class UiLanguage {
public:
    UiLanguage() = delete;

    // Installs the catalogue once for the application (later calls answer what the first did):
    // the file it loaded, or absent when there is none to load (Qt's texts then stay English; a
    // line in the log says what to install).
    static std::optional<QString> installQtCatalogue(QCoreApplication &app);
    // Where the catalogue of the installed Qt lies.
    static QString cataloguePath();
};
