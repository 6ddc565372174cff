#pragma once

#include <QString>
#include <QWidget>

class InkWellWidget;
class QLabel;

// The about page: the program's icon, name, version and build number, its rights notice, the
// button that checks for a newer release, and links to the program's source repository and to
// the maker's other tool, Tessivar.
class AboutPage : public QWidget {
    Q_OBJECT
public:
    explicit AboutPage(QWidget *parent = nullptr);

    // "版本：1.2.3  (Build 4)"
    static QString versionLine(const QString &version, const QString &buildNumber);
    [[nodiscard]] QString versionText() const;
    [[nodiscard]] InkWellWidget *checkButton() const { return _checkButton; }

private:
    void _loadAppInfo();

    QLabel *_versionLabel = nullptr;
    InkWellWidget *_checkButton = nullptr;
};
