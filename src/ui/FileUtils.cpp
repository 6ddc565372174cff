/*
 * Opens window-modal file or folder dialogs and hands the picked path to a callback. Both open
 * functions first offer the request to the picker held in testPicker() and build a QFileDialog
 * only when none is set. showDialog then ties the callback to the dialog's closing, so the caller
 * gets control back before the path arrives.
 */
#include "ui/FileUtils.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

FileUtils::Picker &testPicker()
{
    static FileUtils::Picker picker;
    return picker;
}

// The test picker's answer, delivered as a dialog's would be: after the caller has returned.
bool answerFromTestPicker(bool directory, const QString &initialDirectory, const QStringList &extensions,
                          const FileUtils::Callback &onPicked)
{
    if (!testPicker())
        return false;
    const QString answer = testPicker()(directory, initialDirectory, extensions);
    // The picker has already run; only its answer waits for the event loop, and the lambda holds
    // copies because the caller's arguments may be gone by then.
    QTimer::singleShot(0, QCoreApplication::instance(), [onPicked, answer] { onPicked(answer); });
    return true;
}

QFileDialog *showDialog(QFileDialog *dialog, FileUtils::Callback onPicked)
{
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // finished comes for accepting and cancelling alike, so the callback runs in both cases. The
    // selection is read here, while the dialog still exists.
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
    if (answerFromTestPicker(false, initialDirectory, extensions, onPicked))
        return nullptr;
    auto *dialog = new QFileDialog(parent, u"选择文件"_s, initialDirectory);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setNameFilter(namePatterns(extensions));
    return showDialog(dialog, std::move(onPicked));
}

QFileDialog *FileUtils::openFileExplorer(const QString &initialDirectory, Callback onPicked, QWidget *parent)
{
    if (answerFromTestPicker(true, initialDirectory, {}, onPicked))
        return nullptr;
    auto *dialog = new QFileDialog(parent, u"选择文件夹"_s, initialDirectory);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    return showDialog(dialog, std::move(onPicked));
}

QString FileUtils::namePatterns(const QStringList &extensions)
{
    // Blanks and a leading "*." or "." are dropped, and entries left empty are skipped. {".aml",
    // "AML"} gives "*.aml *.AML" once, as repeats are filtered out; an extension without letters,
    // such as "1", yields a single pattern.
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

void FileUtils::setPickerForTesting(Picker picker)
{
    testPicker() = std::move(picker);
}
