#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QFileDialog;
class QWidget;

// The file and folder pickers of the path fields. The dialogs are window-modal and answer through
// the callback once they close (no nested event loop); a cancelled dialog answers "". The returned
// dialog deletes itself when it closes.
class FileUtils {
public:
    using Callback = std::function<void(const QString &)>;

    // One existing file with one of the extensions ("aml" or ".aml"), starting in initialDirectory.
    static QFileDialog *openFile(const QString &initialDirectory, const QStringList &extensions,
                                 Callback onPicked, QWidget *parent = nullptr);
    // One folder, starting in initialDirectory.
    static QFileDialog *openFileExplorer(const QString &initialDirectory, Callback onPicked,
                                         QWidget *parent = nullptr);

    // Tests stand in for the dialogs: the picker answers (directory or file, the starting place, the
    // extensions) in place of the user, after the caller has returned, and the open functions
    // return null. An empty picker restores the dialogs.
    using Picker = std::function<QString(bool directory, const QString &initialDirectory,
                                         const QStringList &extensions)>;
    static void setPickerForTesting(Picker picker);

    // Name patterns in both letter cases, since file systems here tell them apart:
    // {"aml", "dat"} -> "*.aml *.AML *.dat *.DAT".
    static QString namePatterns(const QStringList &extensions);
};
