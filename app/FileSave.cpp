/*
 * Asks for the path to save a file under, through the chooser set with SetFileSaveChooser if there
 * is one and through Qt's own dialog otherwise.
 */
#include "app/FileSave.h"

#include <QApplication>
#include <QFileDialog>

namespace app {

namespace {
FileOpenChooser& SaveChooser() {
    static FileOpenChooser chooser;
    return chooser;
}
}  // namespace

void SetFileSaveChooser(FileOpenChooser chooser) { SaveChooser() = std::move(chooser); }

std::string ChooseFileToSave(const FileOpenRequest& request) {
    if (SaveChooser()) return SaveChooser()(request);
    QFileDialog dialog(QApplication::activeWindow(), QString::fromStdString(request.title),
                       QString::fromStdString(request.folder), QString::fromStdString(request.filterName));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    if (!request.defaultExtension.empty()) dialog.setDefaultSuffix(QString::fromStdString(request.defaultExtension));
    // Cancelling and an empty selection both give an empty string, so callers need only one test
    // for "no file".
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().front().toStdString();
}

}  // namespace app
