#pragma once
// `CArchivioDlg` "Create archive": the objects the device's archive description allows, each with its
// dialog and summary, the archive's size and the device's compatibility record; "Create" writes the
// ticked objects. A parameters file read from the drive goes to a private folder of this dialog,
// removed with it.
#include <functional>
#include <string>
#include <vector>

#include "model/NodeCompInfo.h"
#include "plc/ArchiveDevice.h"
#include "plc/Archivio.h"
#include "ui/Dialog.h"

namespace plcui {

// What the dialog takes from the shell and from the program page.
struct ArchiveHooks {
    std::string programName;     // the build information's program name
    ArchiveProgramPage program;  // the program page's file, state and build
    // A file chooser (save or open, title, filter "name|pattern"); null: the device's.
    std::function<std::string(bool save, const std::string& title, const std::string& filter)> chooseFile;
};

// The program page's part of the hooks: it sets `program` here when it exists; the archive dialog
// takes it from here when its caller gives none.
ArchiveHooks& ProgramPageArchiveHooks();

class CArchivioDlg : public ui::Dialog {
    Q_OBJECT
public:
    static constexpr int IDD = 1079;
    enum : int {
        IDC_FILE = 2022,
        IDC_BROWSE = 2021,
        IDC_GENERAL = 516,
        IDC_BOOT = 518,
        IDC_FIRMWARE = 519,
        IDC_IEC = 520,
        IDC_PARAMETERS = 590,
        IDC_USER_FILES = 616,
        IDC_SIZE = 2040,
        IDC_DEVICE = 2042,
        IDC_CREATE = 2024,
    };
    // The object rows: check box, "..." button, summary.
    struct Row {
        int check, button, summary;
    };
    static constexpr Row kRows[6] = {{IDC_GENERAL, 522, 1712},    {IDC_BOOT, 523, 508},
                                     {IDC_FIRMWARE, 524, 1714},   {IDC_IEC, 525, 1715},
                                     {IDC_PARAMETERS, 527, 1716}, {IDC_USER_FILES, 529, 1717}};

    CArchivioDlg(IArchiveDevice& device, CArchivio& archivio, ArchiveHooks hooks, QWidget* parent = nullptr);
    ~CArchivioDlg() override;
    // The private folder of the parameters read from the drive (empty until made).
    const std::string& TemporaryFolder() const { return tempFolder_; }
    const CNodeCompInfo& CompatibilityRecord() const { return archivio_.CompatibilityRecord(); }

    // The loads of the objects (after an object dialog's OK, or for preselected objects).
    bool LoadBoot();
    bool LoadFirmware();
    bool LoadIec();
    bool LoadParameters();

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int notification) override;

private:
    void ReadDeviceRecord();
    void Refresh();
    bool Ticked(int row) const;
    std::string Choose(bool save, const std::string& title, const std::string& filter);
    // Shows a failed load's message; gives `loaded`.
    bool Told(bool loaded, const ArchiveMessage& message);
    int ChooseVersion(const std::string& title, const std::vector<std::string>& versions);
    // "Select..." of the boot dialog: the compatible version picked, its text (empty: none).
    std::string ChooseBootVersion();
    void CreateArchive();

    IArchiveDevice& device_;
    CArchivio& archivio_;
    ArchiveHooks hooks_;
    ArchiveDeviceRecord deviceRecord_;
    std::string tempFolder_;
};

}  // namespace plcui
