#pragma once
// The file-save chooser of the shell's dialogs, replaceable like the file-open one (tests script it).
#include <string>

#include "app/DlgConnect.h"

namespace app {

// Null restores the desktop's file dialog. The request's filter and default extension apply.
void SetFileSaveChooser(FileOpenChooser chooser);
// The chosen path, empty when cancelled; `request.folder` may end in a file name to propose.
std::string ChooseFileToSave(const FileOpenRequest& request);

}  // namespace app
