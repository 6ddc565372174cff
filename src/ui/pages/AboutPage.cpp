/*
 * Lays out a single scrolling column in the constructor and fills in the version text one turn of
 * the event loop later. The version label starts with empty values run through versionLine, and
 * _loadAppInfo then replaces its text using the same formatter, so both states share one layout;
 * versionText reads back whatever the label holds at that moment. The button hands over to
 * UpdateDialog, while the two links get their addresses from RepoConfig values built here.
 */
#include "ui/pages/AboutPage.h"

#include "core/AppInfo.h"
#include "core/HostSettings.h"
#include "core/RepoService.h"
#include "ui/MainWindow.h"
#include "ui/ThemeUtil.h"
#include "ui/pages/UpdateDialog.h"
#include "ui/widgets/CustomLinkButton.h"
#include "ui/widgets/InkWellWidget.h"

#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Two links of a chain, in the theme's primary colour.
QIcon linkIcon()
{
    // The origin is moved to the middle of the 48 pixel square, so the shapes are laid out around
    // zero. One link runs from -21 to 3 and the other from -3 to 21, which makes them overlap by
    // 6. The radius of 8 is half their height of 16, giving fully round ends.
    QPixmap picture(48, 48);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(ThemeUtil::current().primary, 5, Qt::SolidLine, Qt::RoundCap));
    painter.translate(24, 24);
    painter.rotate(-45);
    painter.drawRoundedRect(QRectF(-21, -8, 24, 16), 8, 8);
    painter.drawRoundedRect(QRectF(-3, -8, 24, 16), 8, 8);
    // Painting has to end before the icon takes the pixmap, as a pixmap should not be copied while
    // a painter is active on it.
    painter.end();
    return QIcon(picture);
}

QLabel *centredLabel(const QString &text, const QFont &font, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    return label;
}

} // namespace

AboutPage::AboutPage(QWidget *parent) : QWidget(parent)
{
    setObjectName(u"aboutPage"_s);
    setAutoFillBackground(true);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // The content follows the width of the viewport, so the labels wrap; with the horizontal bar
    // switched off, anything wider could not be reached.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);
    auto *content = new QWidget(scroll);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    auto *icon = new QLabel(content);
    icon->setPixmap(QPixmap(u":/assets/images/icon.png"_s)
                        .scaled(100, 100, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    icon->setFixedSize(100, 100);
    column->addWidget(icon, 0, Qt::AlignHCenter);
    column->addWidget(centredLabel(AppInfo::productName(), ThemeUtil::font(15, true), content));
    _versionLabel = centredLabel(versionLine(QString(), QString()), ThemeUtil::font(11), content);
    column->addWidget(_versionLabel);
    column->addWidget(centredLabel(MainWindow::rightsNotice(), ThemeUtil::font(11), content));

    _checkButton = InkWellWidget::common(
        u"检测更新"_s, [this] { UpdateDialog::checkLatestRelease(this, false); }, QColor(0x3F, 0x51, 0xB5),
        std::nullopt, 120, content);
    _checkButton->setFocusPolicy(Qt::StrongFocus);
    column->addWidget(_checkButton, 0, Qt::AlignHCenter);

    const RepoConfig program = RepoConfig::fromSettings(HostSettings::fromEnvironment());
    auto *source =
        new CustomLinkButton(program.baseUrl(), u"访问作者 GitHub 开源地址"_s, linkIcon(), {}, 24, content);
    column->addWidget(source, 0, Qt::AlignHCenter);

    auto *divider = ThemeUtil::divider(content);
    column->addWidget(divider);

    // Owner and web host come from the program's own configuration and the name alone is fixed, so
    // a change to either setting moves this link as well.
    const RepoConfig tessivar{program.owner, u"Tessivar"_s, program.webHost};
    auto *other = new CustomLinkButton(
        tessivar.releasesUrl(),
        u"推荐作者应用:Tessivar是一款黑苹果OpenCore一键配置工具,严格遵守OpenCore官方指南,代替了手动收集文件和手工配置的繁琐过程,极大节省了配置时间。支持Windows、macOS、Linux跨平台使用。"_s,
        {}, u":/assets/images/Icon-App-60x60.png"_s, 48, content);
    column->addWidget(other);
    // Takes up the spare height, which keeps the column at the top of a tall window.
    column->addStretch(1);
    scroll->setWidget(content);

    // With the page as the timer's context, the call is dropped if the page is destroyed first.
    QTimer::singleShot(0, this, &AboutPage::_loadAppInfo);
}

QString AboutPage::versionLine(const QString &version, const QString &buildNumber)
{
    return u"版本："_s + version + u"  (Build "_s + buildNumber + u')';
}

QString AboutPage::versionText() const
{
    return _versionLabel->text();
}

void AboutPage::_loadAppInfo()
{
    _versionLabel->setText(versionLine(AppInfo::version(), AppInfo::buildNumber()));
}
