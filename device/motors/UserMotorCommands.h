#pragma once
// The user-motor commands of the status panel: import motors of another motor file into the user
// database, export chosen user motors into a motor file, and start the database anew. The motors
// are chosen through the device object's selection port; messages go through the prompt interface.
#include <functional>
#include <string>

class CTesk;

namespace usermotors {

inline constexpr const char* kImportCaption = "Import user motors";
inline constexpr const char* kExportCaption = "Export user motors";

// Imports from `path` (the file the user chose); the count of motors added.
int Import(CTesk& device, const std::string& path);
// Exports the chosen motors into the file `chooseTarget` names after the selection (empty: cancelled);
// the count written, 0 when nothing was written.
int Export(CTesk& device, const std::function<std::string()>& chooseTarget);
// Asks, then deletes the user-motor file and empties the motor index; true when deleted.
bool DeleteDatabase(CTesk& device);

}  // namespace usermotors
