#pragma once
// The status panel at the bottom of the program page: the source file and the identity it builds,
// the PLC program's run state and the drive's state, the drive's program identity, and the marker of
// unsaved changes. Each field is written only when its text changed.
#include <string>

#include "ui/Dialog.h"

class CDlgProgramStatus : public ui::Dialog {
    Q_OBJECT
public:
    enum Item : int {
        kSourceFile = 517,
        kSourceName = 1437,
        kSourceVersion = 1439,
        kPlcState = 1434,
        kDriveState = 1424,
        kDriveName = 1435,
        kDriveVersion = 1436,
        kModifiedMarker = 1694,
    };

    explicit CDlgProgramStatus(QWidget* parent = nullptr);

    // False when the text was already shown.
    bool SetField(int id, const std::string& text);
    std::string Field(int id) const { return GetItemText(id); }
};
