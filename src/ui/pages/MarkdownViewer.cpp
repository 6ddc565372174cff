/*
 * Renders Markdown in a text browser whose links and images are both routed through this class.
 * The source passes through rewriteImages before it is parsed, and the document then asks
 * loadResource for each picture under its rewritten name. _fitImages sets the drawn sizes once
 * after parsing and again when a resize changes the available width. Clicked links reach launchURL
 * instead of loading in the view.
 */
#include "ui/pages/MarkdownViewer.h"

#include "ui/ThemeUtil.h"
#include "ui/UrlOpener.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>

#include <algorithm>

using namespace Qt::StringLiterals;

MarkdownViewer::MarkdownViewer(const QString &markdown, QWidget *parent) : QTextBrowser(parent)
{
    setObjectName(u"markdownViewer"_s);
    // With link opening off, a click still emits anchorClicked, which the connection below turns
    // into launchURL.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    setFrameShape(QFrame::NoFrame);
    setFont(ThemeUtil::font(12));
    document()->setDocumentMargin(16);
    QPalette colours = palette();
    colours.setColor(QPalette::Link, ThemeUtil::current().primary);
    setPalette(colours);
    connect(this, &QTextBrowser::anchorClicked, this, [](const QUrl &url) { (void)launchURL(url); });
    QTextDocument::MarkdownFeatures features(QTextDocument::MarkdownDialectGitHub);
    features |= QTextDocument::MarkdownNoHTML;
    document()->setMarkdown(rewriteImages(markdown), features);
    _fitImages();
    // The text went in at the view's cursor, which ended behind it: a reader starts at the top.
    moveCursor(QTextCursor::Start);
}

void MarkdownViewer::resizeEvent(QResizeEvent *event)
{
    QTextBrowser::resizeEvent(event);
    _fitImages();
}

void MarkdownViewer::_fitImages()
{
    // A viewport 800 wide with the margin of 16 leaves 800 - 32 - 8 = 760. The floor of 60 keeps
    // the width positive while the view is tiny or not yet laid out.
    const int room =
        std::max(60, viewport()->width() - 2 * static_cast<int>(document()->documentMargin()) - 8);
    if (room == _fittedWidth)
        return;
    // Stored before the formats change, because the new layout can cause a resize event that leads
    // back here; with an unchanged width that call returns at once.
    _fittedWidth = room;
    QTextCursor cursor(document());
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.charFormat().isImageFormat())
                continue;
            QTextImageFormat image = fragment.charFormat().toImageFormat();
            const QImage picture =
                document()->resource(QTextDocument::ImageResource, QUrl(image.name())).value<QImage>();
            if (picture.isNull())
                continue;
            // Measured from the picture itself and not from the size set last time, so a shrunken
            // picture grows again with the view, up to its natural width. At a room of 760, a 1000
            // by 500 picture is drawn 760 by 380.
            const int width = std::min(picture.width(), room);
            image.setWidth(width);
            image.setHeight(static_cast<double>(picture.height()) * width / picture.width());
            // Selecting exactly the image's fragment limits the new format to it; the format was
            // copied from the fragment, so the image name survives.
            cursor.setPosition(fragment.position());
            cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
            cursor.setCharFormat(image);
        }
    }
}

QString MarkdownViewer::rewriteImages(const QString &markdown)
{
    static const QRegularExpression image(uR"(!\[.*?\]\((.*?)\))"_s);
    QString result;
    qsizetype last = 0;
    for (const QRegularExpressionMatch &match : image.globalMatch(markdown)) {
        const QString target = match.captured(1);
        // A skipped match leaves last where it was, so its text is copied unchanged with the next
        // piece or with the tail.
        if (!target.startsWith(u"images/"_s))
            continue;
        result += QStringView(markdown).mid(last, match.capturedStart() - last);
        // The 7 characters of "images/" are cut for the alt text, which replaces the one written
        // in the source, but stay in the path.
        result += u"!["_s + target.mid(7) + u"](assets/images/"_s + target + u')';
        last = match.capturedEnd();
    }
    result += QStringView(markdown).mid(last);
    return result;
}

bool MarkdownViewer::launchURL(const QUrl &url)
{
    if (UrlOpener::open(url))
        return true;
    qDebug().noquote() << u"Could not launch "_s + url.toString();
    return false;
}

QVariant MarkdownViewer::loadResource(int type, const QUrl &name)
{
    // Only images of our own resources; a downloaded text must not make us read files or fetch
    // addresses.
    if (type != QTextDocument::ImageResource || !name.scheme().isEmpty() || name.hasQuery())
        return {};
    // The path is cleaned before the prefix is tested, so that "assets/../x.png" is judged as
    // "x.png" and refused.
    const QString path = QDir::cleanPath(name.path());
    if (!path.startsWith(u"assets/"_s))
        return {};
    QFile file(u":/"_s + path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QImage picture;
    if (!picture.loadFromData(file.readAll()))
        return {};
    return picture;
}
