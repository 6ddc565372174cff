#include "ui/FileUtils.h"

#include <QFileDialog>

using namespace Qt::StringLiterals;

namespace {

QFileDialog *showDialog(QFileDialog *dialog, FileUtils::Callback onPicked)
{
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(
        dialog, &QDialog::finished, dialog, [dialog, onPicked = std::move(onPicked)](int result) {
            const QStringList picked = dialog->selectedFiles();
            onPicked(result == QDialog::Accepted && !picked.isEmpty() ? picked.constFirst() : QString());
        });
    dialog->open();
    return dialog;
}

} // namespace

QFileDialog *FileUtils::openFile(const QString &initialDirectory, const QStringList &extensions,
                                 Callback onPicked, QWidget *parent)
{
    auto *dialog = new QFileDialog(parent, u"选择文件"_s, initialDirectory);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setNameFilter(namePatterns(extensions));
    return showDialog(dialog, std::move(onPicked));
}

QFileDialog *FileUtils::openFileExplorer(const QString &initialDirectory, Callback onPicked, QWidget *parent)
{
    auto *dialog = new QFileDialog(parent, u"选择文件夹"_s, initialDirectory);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    return showDialog(dialog, std::move(onPicked));
}

QString FileUtils::namePatterns(const QStringList &extensions)
{
    QStringList patterns;
    for (QString extension : extensions) {
        extension = extension.trimmed();
        if (extension.startsWith(u"*."_s))
            extension.remove(0, 2);
        else if (extension.startsWith(u'.'))
            extension.remove(0, 1);
        if (extension.isEmpty())
            continue;
        for (const QString &form : {extension.toLower(), extension.toUpper()}) {
            const QString pattern = u"*."_s + form;
            if (!patterns.contains(pattern))
                patterns.append(pattern);
        }
    }
    return patterns.join(u' ');
}
