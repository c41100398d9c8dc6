#pragma once
// The file-save chooser of the shell's dialogs: the shared one.
#include "app/DlgConnect.h"
#include "widgets/FileChooser.h"

namespace app {

using widgets::ChooseFileToSave;
using widgets::SetFileSaveChooser;

}  // namespace app
