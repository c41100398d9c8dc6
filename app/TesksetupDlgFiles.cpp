// The status panel's file commands: the parameters file (save, export, import, download, the host's
// file), the configuration file and the firmware image export.
#include <QStandardPaths>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include "app/DlgSelectConfigurationFile.h"
#include "app/FileSave.h"
#include "app/TesksetupDlg.h"
#include "device/firmware/EmbeddedFirmware.h"
#include "device/hostlink/CommCOITesk.h"
#include "device/tesk/Tesk.h"
#include "platform/AppFolders.h"
#include "platform/Helpers.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"
#include "scope/OscShellHooks.h"

namespace app {

using namespace ui;

// Returns true when the caller may go on, which includes a user who declines to save. It is false
// only when the user wanted to save and the export did not succeed. Online, without changes or
// with the host link open there is nothing to ask.
bool CTesksetupDlg::OfferSaveModified() {
    if (!m_tesk.IsOffline() || !m_tesk.m_parametersModified) return true;
    if (m_tesk.Owner() && m_tesk.Owner()->HostLinkOpen()) return true;
    // Set before the question and taken back only when the export fails or is cancelled, so a
    // declined offer still counts as made.
    m_saveOffered = true;
    const int answer =
        platform::messageBox("One or more parameters has been modified. Save it?", "Save parameters file",
                             platform::MB_YESNO | platform::MB_ICONWARNING, GetSafeHwnd());
    if (answer != platform::IDYES) return true;
    if (m_tesk.ExportParametersDialog(GetSafeHwnd(), true) != 0) {
        m_saveOffered = false;
        return false;
    }
    platform::messageBox("Parameters file successfully saved", "Save parameters",
                         platform::MB_OK | platform::MB_ICONINFORMATION, GetSafeHwnd());
    return true;
}

// Online, closing the setup leads to the permanent memory of the drive; offline, to a parameters
// file. Nothing happens when the setup wrote no parameters or the device is not identified.
void CTesksetupDlg::OnSetupClosed(bool wroteParameters) {
    if (!m_tesk.m_identified || !wroteParameters) return;
    if (!m_tesk.IsOffline()) {
        TeskSettings& settings = m_tesk.Settings();
        // When asking is switched off, the stored choice decides without a question.
        bool save = settings.ParamSavePermanentMemory;
        if (settings.ParamAskSavePermanentMemory) {
            const int answer =
                platform::askMessageBox(platform::kMessageTypeYesNo, "Save all parameters in permanent memory?",
                                        platform::kProductTitle, false, GetSafeHwnd());
            // There are two yes answers, with and without the "don't show again" tick, and both
            // mean save.
            save = answer == platform::kMessageYes || answer == platform::kMessageYesChecked;
            if (platform::isDontShowAgainAnswer(answer)) settings.ParamAskSavePermanentMemory = false;
            // The choice is stored for a no as well, so after a ticked "no" later closings skip
            // the save silently.
            settings.ParamSavePermanentMemory = save;
        }
        if (save) m_tesk.SaveParametersToEeprom(GetSafeHwnd());
        return;
    }
    // With the host link open no file is offered here; the host's file is written through
    // OnSaveParameters.
    if (m_tesk.Owner() && m_tesk.Owner()->HostLinkOpen()) return;
    const int answer =
        platform::messageBox("One or more parameters has been modified. Save it?", "Save parameters file",
                             platform::MB_YESNO | platform::MB_ICONWARNING, GetSafeHwnd());
    if (answer == platform::IDYES && m_tesk.ExportParametersDialog(GetSafeHwnd(), true) == 0)
        platform::messageBox("Parameters file successfully saved", "Save parameters",
                             platform::MB_OK | platform::MB_ICONINFORMATION, GetSafeHwnd());
}

// With the host link open the parameters go to the file the host named, after a confirmation whose
// default button is No. Otherwise the user picks a file in the export dialog, where any result but
// 0 ends without a message from here.
void CTesksetupDlg::OnSaveParameters() {
    ITeskOwner* owner = m_tesk.Owner();
    if (owner && owner->HostLinkOpen()) {
        const std::string name = std::filesystem::path(owner->HostStartup().parametersFile).filename().string();
        const int answer = platform::messageBox(
            strprintf("Save %s parameters into the configurator path; confirm?", name.c_str()), "Save parameters",
            platform::MB_YESNO | platform::MB_ICONINFORMATION | platform::MB_DEFBUTTON2, GetSafeHwnd());
        if (answer == platform::IDYES)
            SaveHostParametersFile();
        else
            platform::messageBox("Parameters has not been saved!", "Save parameters",
                                 platform::MB_OK | platform::MB_ICONWARNING, GetSafeHwnd());
        return;
    }
    if (m_tesk.ExportParametersDialog(GetSafeHwnd(), false) == 0)
        platform::messageBox("Parameters file successfully exported", "Export parameters",
                             platform::MB_OK | platform::MB_ICONINFORMATION, GetSafeHwnd());
}

// Exports to the host's file and then reports to the host in both cases: an empty error text means
// saved, a filled one means not saved. An empty file name counts as a failure and is reported the
// same way, so the host is not left without a request.
void CTesksetupDlg::SaveHostParametersFile() {
    ITeskOwner* owner = m_tesk.Owner();
    if (!owner) return;
    const std::string file = owner->HostStartup().parametersFile;
    std::string error;
    if (file.empty() || m_tesk.ExportParametersFile(GetSafeHwnd(), file.c_str(), true, true, false) != 0) {
        error = "Parameters file not saved";
    } else {
        // The temporary file goes only after the real one was written. The error_code overload
        // keeps a failed removal from throwing, and its result does not matter here.
        std::error_code ignored;
        std::filesystem::remove(m_tesk.GetTempParamsFileName(), ignored);
        // The export cleared the parameters' own mark; the host's mark goes too.
        m_tesk.HostLink().SetParamFileModified(false);
    }
    std::string reply;
    owner->HostRequest(device::CCommCOITesk::kSaveParamFile, device::CCommCOITesk::SaveParamFilePayload(error), &reply);
}

// Returns 0 on success. Otherwise the number is a system error, one of the kExport codes or the
// result of the extraction, and OnExportFirmware shows it as it is.
int CTesksetupDlg::ExportFirmwareImage(const std::string& source, const std::string& target) {
    std::ifstream in(source, std::ios::binary);
    // A file that cannot be opened shows the system's error number.
    if (!in) return errno != 0 ? errno : ENOENT;
    std::error_code code;
    // The size comes from the file system and sets the buffer length, so the stream must be opened
    // in binary mode for the two to agree.
    const auto size = std::filesystem::file_size(source, code);
    if (code) return kExportSizeUnreadable;
    std::string text(static_cast<size_t>(size), '\0');
    // A read that delivers fewer bytes than the size sets the fail state, so a file that shrank in
    // between is reported instead of being extracted with zero bytes at its end.
    if (!in.read(text.data(), static_cast<std::streamsize>(text.size()))) return kExportShortRead;
    std::vector<uint8_t> image;
    if (const int extracted = ExtractEmbeddedFirmware(text, image); extracted != 0) return extracted;
    // The target is touched only once the image was extracted, so a failure before this point
    // leaves an existing target file as it was.
    if (!platform::writeFileAtomically(target,
                                       std::string_view(reinterpret_cast<const char*>(image.data()), image.size())))
        return kExportNotCreated;
    return 0;
}

void CTesksetupDlg::OnExportFirmware() {
    const char* caption = "Export Firmware";
    CdlgSelectConfigurationFile select(&m_tesk, this);
    // Cancelling the selection or choosing no file ends the command without a message.
    if (select.DoModal() != IDOK || select.m_strFileName.empty()) return;
    const std::string source = platform::joinPath(select.m_strBrandFolder, select.m_strFileName);
    FileOpenRequest request;
    request.title = "Export firmware";
    request.filterName = "Firmware binary file (*.bin) ";
    request.pattern = "*.bin";
    request.defaultExtension = "bin";
    request.mustExist = false;
    const std::string documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString();
    // The folder field carries a full path here, so the dialog gets a suggested name as well. A
    // selected "drive.xml" suggests "drive.bin" in the documents folder.
    request.folder = platform::joinPath(
        documents, strprintf("%s.bin", std::filesystem::path(select.m_strFileName).stem().string().c_str()));
    const std::string target = ChooseFileToSave(request);
    if (target.empty()) return;
    const int result = ExportFirmwareImage(source, target);
    if (result == 0)
        platform::messageBox("Succesfully completed!", caption, platform::MB_OK | platform::MB_ICONINFORMATION,
                             GetSafeHwnd());
    else
        platform::messageBox(strprintf("Error %d reading file %s\r\n", result, source.c_str()), caption,
                             platform::MB_OK | platform::MB_ICONERROR, GetSafeHwnd());
}

namespace {
// The configuration files' dialogs start in the folder of the settings file.
FileOpenRequest ConfigurationFileRequest(const CTesk& tesk, const char* title, bool mustExist) {
    FileOpenRequest request;
    request.title = title;
    // SettingsPath names a file, so its parent is taken as the folder.
    request.folder = std::filesystem::path(tesk.SettingsPath()).parent_path().string();
    request.filterName = "Configuration file (*.xml);;All files (*.*)";
    request.pattern = "*.xml";
    request.defaultExtension = "xml";
    // False for saving, where a new name is normal, and true for opening.
    request.mustExist = mustExist;
    return request;
}
}  // namespace

void CTesksetupDlg::OnSaveConfiguration() {
    const std::string path = ChooseFileToSave(ConfigurationFileRequest(m_tesk, "Save configuration file", false));
    if (path.empty()) return;
    // The placement is stored before the file is written, because a placement stored afterwards
    // could not be part of that file.
    if (m_tesk.Owner()) m_tesk.Owner()->StoreOutputBarPlacement();
    m_tesk.SaveConfigurationFile(path);
}

// Reached from the menu with a file dialog, or from the command line, where loadConfigPath takes
// the dialog's place. An empty path ends it in both cases.
void CTesksetupDlg::OnLoadConfiguration(bool fromCommandLine) {
    const std::string path = fromCommandLine
                                 ? loadConfigPath
                                 : ChooseFileToOpen(ConfigurationFileRequest(m_tesk, "Open configuration file", true));
    if (path.empty()) return;
    // After a failed load neither the scope nor the shown variables are touched.
    if (!m_tesk.LoadConfigurationFile(path)) return;
    scope::ApplyLoadedConfiguration(m_tesk);
    // Comes last because the shown variables are to be set up from the configuration that was just
    // loaded and applied.
    RestoreShownVariables();
}

void CTesksetupDlg::OnImportParameters() {
    FileOpenRequest request;
    request.title = "Import parameters file";
    request.filterName = "Parameters file (*.xml)";
    request.pattern = "*.xml";
    request.defaultExtension = "xml";
    request.mustExist = true;
    // OnDownloadParameters updates this folder, so an import starts where the last download's file
    // was chosen.
    request.folder = m_tesk.m_lastParamsFolder;
    const std::string path = ChooseFileToOpen(request);
    if (path.empty()) return;
    const char* caption = "Import file parameters";
    // The two flags are the reverse of those in OnDownloadParameters, which sends the file to the
    // drive through the same method.
    if (m_tesk.ImportParametersFile(GetSafeHwnd(), path.c_str(), true, false) == 0)
        platform::messageBox("Parameters file succesfully imported!", caption,
                             platform::MB_OK | platform::MB_ICONINFORMATION, GetSafeHwnd());
    else
        platform::messageBox("Parameters file import error!", caption, platform::MB_OK | platform::MB_ICONERROR,
                             GetSafeHwnd());
}

// Asks first, then lets the user choose the file, and only then stops captures, switches outputs
// off, disables the drive and changes the mode before importing. The device is not written to
// until a file is chosen, so cancelling either dialog leaves it as it was.
void CTesksetupDlg::OnDownloadParameters() {
    const char* caption = "Download parameters";
    const CXmlNode* dataElement = m_tesk.m_dataElement;
    // Captures count as present when the description has a CAPTURES node, outputs when the device
    // knows the output cell. Both flags shape the question and later decide which cells are set to
    // zero.
    const bool captures = dataElement && dataElement->FindChild("DRIVE_SETUP\\CAPTURES");
    _CELLITEM item;
    const bool output = m_tesk.Api() && m_tesk.Api()->GetCellInfo("DigitalOutputStatus", &item) == 0;
    // With a system manager the question is left out, and so are the stop, disable and mode steps
    // further down.
    if (!m_tesk.m_hasSystemManager) {
        const char* question = captures && output ? "This operation will stop captures and output will be disabled; "
                                                    "confirm?"
                               : captures         ? "This operation will stop captures; confirm?"
                               : output           ? "This operation will disable output; confirm?"
                                                  : nullptr;
        // The question is null when there are neither captures nor outputs, and the download then
        // goes on without asking.
        if (question && platform::messageBox(question, caption,
                                             platform::MB_YESNO | platform::MB_ICONWARNING | platform::MB_DEFBUTTON2,
                                             GetSafeHwnd()) != platform::IDYES)
            return;
    }
    std::string path;
    // Without an owner there is no file dialog, the path stays empty and the command ends.
    if (m_tesk.Owner())
        path = m_tesk.Owner()->ChooseFile(false, "Download parameters file",
                                          (std::filesystem::path(m_tesk.m_lastParamsFolder) /
                                           (std::string(platform::kProductTitle) + "Parameters.xml"))
                                              .string(),
                                          "Parameters file (*.xml)|*.xml");
    if (path.empty()) return;
    // Remembered before the import, so the folder is kept even when the download fails.
    m_tesk.m_lastParamsFolder = std::filesystem::path(path).parent_path().string();
    if (!m_tesk.m_hasSystemManager) {
        // Writes 0 to a cell and returns true on success; on failure it shows the message itself,
        // so callers only have to return.
        auto zero = [&](const char* cell, const char* error) {
            if (m_tesk.WriteValue(cell, 0) == 0) return true;
            m_tesk.ShowErrorMessage(GetSafeHwnd(), error, 2);
            return false;
        };
        // The || stops at the first failure, so unit B is not written when unit A could not be.
        // Steps that were already done are not undone.
        if (captures && (!zero("CptASettings", "Unit A capture write error") ||
                         !zero("CptBSettings", "Unit B capture write error")))
            return;
        if (output && !zero("DigitalOutputStatus", "Disable output write error")) return;
        // The drive has to be disabled before the mode changes, and both have to succeed before
        // any parameter is sent.
        if (m_tesk.ConfirmDisable(GetSafeHwnd(), false, false) != 0) return;
        if (m_tesk.SetModeOfOperation(GetSafeHwnd(), CTesk::kProcedureMode, false) != 0) return;
    }
    const int result = m_tesk.ImportParametersFile(GetSafeHwnd(), path.c_str(), false, true);
    if (result == 0)
        platform::messageBox("Parameters download succesfully completed!", caption,
                             platform::MB_OK | platform::MB_ICONINFORMATION, GetSafeHwnd());
    else if (result == 4)
        platform::messageBox("Parameters download completed.\r\nSome parameters have not been restored", caption,
                             platform::MB_OK | platform::MB_ICONERROR, GetSafeHwnd());
}

}  // namespace app
