/*
 * Answers requests for a file path, either through an installed chooser or through a Qt file
 * dialog built from the request. Opening and saving keep separate choosers but share the dialog
 * code, which differs only by the save flag. MakeFileDialog does the setup without showing
 * anything, and Run executes the result and extracts the path.
 */
#include "widgets/FileChooser.h"

#include <QApplication>
#include <QFileDialog>
#include <QGuiApplication>

namespace widgets {

namespace {

// A function-local static is built on first use, so a chooser can be installed even during static
// initialisation. While it is empty, the dialog is used.
FileOpenChooser& OpenChooser() {
    static FileOpenChooser chooser;
    return chooser;
}

FileOpenChooser& SaveChooser() {
    static FileOpenChooser chooser;
    return chooser;
}

// A native dialog is another process's window: it cannot be pictured, nor run without a desktop.
bool UseQtDialog() {
    const QString platform = QGuiApplication::platformName();
    return platform == "offscreen" || platform == "minimal" || qEnvironmentVariableIsSet("SOLVANE_SCREENSHOT") ||
           qEnvironmentVariableIsSet("SOLVANE_QT_FILE_DIALOG");
}

// Blocks until the dialog closes; a cancel and an empty selection both give an empty string.
std::string Run(const FileOpenRequest& request, bool save) {
    std::unique_ptr<QFileDialog> dialog = MakeFileDialog(request, save, QApplication::activeWindow());
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return {};
    return dialog->selectedFiles().front().toStdString();
}

}  // namespace

void SetFileOpenChooser(FileOpenChooser chooser) { OpenChooser() = std::move(chooser); }
void SetFileSaveChooser(FileOpenChooser chooser) { SaveChooser() = std::move(chooser); }

std::string ChooseFileToOpen(const FileOpenRequest& request) {
    if (OpenChooser()) return OpenChooser()(request);
    return Run(request, false);
}

std::string ChooseFileToSave(const FileOpenRequest& request) {
    if (SaveChooser()) return SaveChooser()(request);
    return Run(request, true);
}

std::unique_ptr<QFileDialog> MakeFileDialog(const FileOpenRequest& request, bool save, QWidget* parent) {
    auto dialog = std::make_unique<QFileDialog>(parent, QString::fromStdString(request.title));
    if (UseQtDialog()) dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // A save must accept a name that does not exist yet, so mustExist matters only when opening.
    dialog->setFileMode(save || !request.mustExist ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (!request.filterName.empty()) dialog->setNameFilters(QString::fromStdString(request.filterName).split(";;"));
    if (!request.defaultExtension.empty()) dialog->setDefaultSuffix(QString::fromStdString(request.defaultExtension));
    // Anything that is not an existing directory is split at its last part: "/data/params.xml"
    // opens "/data" and proposes "params.xml". A missing folder is therefore proposed as a file
    // name too.
    const QFileInfo start(QString::fromStdString(request.folder));
    if (request.folder.empty()) {
        // The dialog's own start: the current folder.
    } else if (start.isDir()) {
        dialog->setDirectory(start.absoluteFilePath());
    } else {
        dialog->setDirectory(start.absolutePath());
        dialog->selectFile(start.fileName());
    }
    return dialog;
}

// Turns "XML|*.xml|All files (*.*)|*.*" into "XML (*.xml);;All files (*.*)". Pairs with an empty
// pattern, such as those left by trailing bars, are dropped.
std::string DialogFilter(const std::string& pairs) {
    const QStringList parts = QString::fromStdString(pairs).split('|');
    QStringList filters;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        const QString name = parts[i].trimmed(), pattern = parts[i + 1].trimmed();
        if (pattern.isEmpty()) continue;
        // A name that does not list its pattern gets it, as the dialog reads the pattern from the name.
        filters << (name.contains('(') ? name : QString("%1 (%2)").arg(name, pattern));
    }
    // Without a usable pair the first part alone becomes the filter.
    if (filters.isEmpty() && !parts.isEmpty()) filters << parts.front().trimmed();
    return filters.join(";;").toStdString();
}

}  // namespace widgets
