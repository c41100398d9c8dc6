#pragma once
// The file choosers of every window: a request says what to ask for, a replaceable chooser answers with a
// path (empty when cancelled). The default chooser is the desktop's file dialog; tests install their own.
#include <functional>
#include <memory>
#include <string>

class QFileDialog;
class QWidget;

namespace widgets {

struct FileOpenRequest {
    std::string title;
    // The folder to start in; it may end in a file name to propose.
    std::string folder;
    // One or more filters, "Parameters file (*.xml)" or "Configuration file (*.xml);;All files (*.*)".
    std::string filterName;
    std::string pattern;  // "*.xml"
    std::string defaultExtension;
    bool mustExist = true;  // open: the file and its folder must exist
};
using FileOpenChooser = std::function<std::string(const FileOpenRequest&)>;

// Null restores the desktop's file dialog.
void SetFileOpenChooser(FileOpenChooser chooser);
void SetFileSaveChooser(FileOpenChooser chooser);
// The chosen path, empty when cancelled. A save asks before it overwrites a file.
std::string ChooseFileToOpen(const FileOpenRequest& request);
std::string ChooseFileToSave(const FileOpenRequest& request);

// The desktop's dialog for a request, not yet shown (the choosers run it; pictures of it are taken from it).
std::unique_ptr<QFileDialog> MakeFileDialog(const FileOpenRequest& request, bool save, QWidget* parent);

// A filter of the "name|pattern|name|pattern" form that the device object hands over, as a dialog filter.
std::string DialogFilter(const std::string& pairs);

}  // namespace widgets
