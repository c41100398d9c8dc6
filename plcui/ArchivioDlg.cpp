#include "plcui/ArchivioDlg.h"

#include <stdlib.h>

#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "device/EmbeddedFirmware.h"
#include "platform/AppFolders.h"
#include "platform/Folders.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"
#include "plcui/ArchiObjectDlgs.h"

namespace plcui {

using namespace ui;
using platform::strprintf;

namespace {

constexpr const char* kRowTexts[6] = {"General information", "Boot",       "Firmware",
                                      "IEC program",         "Parameters", "User files"};
void Tell(const char* text, const char* caption, unsigned icon, platform::WindowHandle owner) {
    platform::messageBox(text, caption, platform::MB_OK | icon, owner);
}

std::string ImageOf(const std::string& xml) {
    std::vector<uint8_t> image;
    if (ReadEmbeddedFirmware(xml.data(), static_cast<uint32_t>(xml.size()), image) != 0) return {};
    return std::string(image.begin(), image.end());
}

std::string ProductPart(const char* role, const ArchiveProduct& product) {
    if (product.code == 0) return {};
    const auto code = static_cast<unsigned long>(product.code);
    const auto number = static_cast<unsigned long>(product.preReleaseNumber);
    if (product.version == 255) return strprintf("  %s:%lu alpha %lu", role, code, number);
    if (number != 0)
        return strprintf("  %s:%lu v.%lu beta %lu", role, code, static_cast<unsigned long>(product.version), number);
    return strprintf("  %s:%lu v.%lu", role, code, static_cast<unsigned long>(product.version));
}

}  // namespace

ArchiveHooks& ProgramPageArchiveHooks() {
    static ArchiveHooks hooks;
    return hooks;
}

CArchivioDlg::CArchivioDlg(IArchiveDevice& device, CArchivio& archivio, ArchiveHooks hooks, QWidget* parent)
    : Dialog(parent), device_(device), archivio_(archivio), hooks_(std::move(hooks)) {
    const ArchiveHooks& page = ProgramPageArchiveHooks();
    if (!hooks_.programFile) hooks_.programFile = page.programFile;
    if (!hooks_.programOpen) hooks_.programOpen = page.programOpen;
    if (!hooks_.compile) hooks_.compile = page.compile;
    setWindowTitle("Create archive");
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel("Archive file:", this), 0, 0);
    grid->addWidget(CreateControl(ItemKind::Edit, IDC_FILE), 0, 1, 1, 2);
    grid->addWidget(CreateControl(ItemKind::PushButton, IDC_BROWSE, "..."), 0, 3);
    for (int i = 0; i < 6; ++i) {
        grid->addWidget(CreateControl(ItemKind::CheckBox, kRows[i].check, kRowTexts[i], ItemHidden), i + 1, 0);
        grid->addWidget(CreateControl(ItemKind::PushButton, kRows[i].button, "...", ItemHidden), i + 1, 1);
        grid->addWidget(CreateControl(ItemKind::Static, kRows[i].summary, ""), i + 1, 2, 1, 2);
        GetItem(kRows[i].button)->setMaximumWidth(MapDialogRect(QRect(0, 0, 16, 12)).width());
    }
    grid->addWidget(CreateControl(ItemKind::Static, IDC_SIZE, "Size:"), 7, 0, 1, 4);
    grid->addWidget(CreateControl(ItemKind::Static, IDC_DEVICE, ""), 8, 0, 1, 4);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(CreateControl(ItemKind::DefPushButton, IDC_CREATE, "Create"));
    buttons->addWidget(CreateControl(ItemKind::PushButton, IDCANCEL, "Close"));
    grid->addLayout(buttons, 9, 0, 1, 4);
    grid->setColumnStretch(2, 1);
    GetItem(IDC_BROWSE)->setMaximumWidth(MapDialogRect(QRect(0, 0, 16, 12)).width());
    resize(MapDialogRect(QRect(0, 0, 300, 180)).size());
}

CArchivioDlg::~CArchivioDlg() {
    if (tempFolder_.empty()) return;
    std::error_code error;
    std::filesystem::remove_all(tempFolder_, error);
}

std::string CArchivioDlg::Choose(bool save, const std::string& title, const std::string& filter) {
    if (hooks_.chooseFile) return hooks_.chooseFile(save, title, filter);
    return device_.ChooseArchiveFile(save, title, filter);
}

bool CArchivioDlg::ReadWhole(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    text = bytes.str();
    return true;
}

void CArchivioDlg::ReadDeviceRecord() {
    deviceRecord_ = device_.ReadArchiveRecord();
    const ArchiveProduct& hardware = deviceRecord_.hardwareIdentity;
    std::string text = strprintf("Hardware:%lu v.%lu", static_cast<unsigned long>(hardware.code),
                                 static_cast<unsigned long>(hardware.version));
    text += ProductPart("Boot", deviceRecord_.bootIdentity) + ProductPart("Firmware", deviceRecord_.firmwareIdentity);
    SetItemText(IDC_DEVICE, text);
    record_ = CNodeCompInfo();
    record_.SetProduct(deviceRecord_.hardware);
    if (record_.IsCompatibleWith2(deviceRecord_.firmware)) record_.second = deviceRecord_.firmware;
}

bool CArchivioDlg::OnInitDialog() {
    SetItemText(IDC_FILE, archivio_.defaultName);
    const CArchiObject* objects[6] = {archivio_.general.get(), archivio_.boot.get(),       archivio_.firmware.get(),
                                      archivio_.iec.get(),     archivio_.parameters.get(), archivio_.userFiles.get()};
    for (int i = 0; i < 6; ++i) {
        const CArchiObject* object = objects[i];
        ShowItem(kRows[i].check, object != nullptr);
        ShowItem(kRows[i].button, object != nullptr);
        if (!object) continue;
        CheckItem(kRows[i].check, object->selected ? 1 : 0);
        EnableItem(kRows[i].check, !object->locked);
    }
    // The user files are described but nothing is stored for them.
    EnableItem(kRows[5].button, false);
    ReadDeviceRecord();
    if (archivio_.general && archivio_.general->selected) {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        archivio_.general->Reset(now.date().year(), now.date().month(), now.date().day(), now.time().hour(),
                                 now.time().minute(), now.time().second(), now.time().msec() / 10);
        archivio_.general->info.name = hooks_.programName;
        std::string error;
        archivio_.general->Configure(error);
    }
    if (archivio_.boot && archivio_.boot->selected) LoadBoot();
    if (archivio_.firmware && archivio_.firmware->selected) LoadFirmware();
    if (archivio_.iec && archivio_.iec->selected) LoadIec();
    Refresh();
    return true;
}

bool CArchivioDlg::Ticked(int row) const { return IsItemVisible(kRows[row].check) && IsItemChecked(kRows[row].check); }

void CArchivioDlg::Refresh() {
    SetItemText(kRows[0].summary, archivio_.general ? archivio_.general->Summary() : "");
    SetItemText(kRows[1].summary, archivio_.boot ? archivio_.boot->Summary() : "");
    SetItemText(kRows[2].summary, archivio_.firmware ? archivio_.firmware->Summary() : "");
    SetItemText(kRows[3].summary, archivio_.iec ? archivio_.iec->Summary() : "");
    SetItemText(kRows[4].summary, archivio_.parameters ? archivio_.parameters->Summary() : "");
    bool ticked[5];
    for (int i = 0; i < 5; ++i) ticked[i] = Ticked(i);
    SetItemText(IDC_SIZE, strprintf("Size: %lu bytes", static_cast<unsigned long>(archivio_.Size(ticked))));
}

bool CArchivioDlg::LoadBoot() {
    CArchiBoot& boot = *archivio_.boot;
    boot.payload.Clear();
    const uint32_t hardwareCode = deviceRecord_.hardware.code, bootCode = deviceRecord_.boot.code;
    ArchiveBootFile file;
    if (boot.best.selected) {
        if (!device_.FindBestBoot(hardwareCode, bootCode, record_, file)) {
            Tell("No compatible boot found", "Select boot", platform::MB_ICONINFORMATION, GetSafeHwnd());
            return false;
        }
    } else if (boot.same.selected) {
        switch (device_.FindSameBoot(hardwareCode, bootCode, deviceRecord_.boot.version, record_, file)) {
        case ArchiveBootSearch::Found: break;
        case ArchiveBootSearch::NotFound:
            Tell("Boot not found", "Search boot", platform::MB_ICONINFORMATION, GetSafeHwnd());
            return false;
        case ArchiveBootSearch::NotCompatible:
            Tell("Boot found but not compatible with the actual firmware", "Search boot", platform::MB_ICONINFORMATION,
                 GetSafeHwnd());
            return false;
        }
    } else if (boot.compatible.selected) {
        const std::vector<ArchiveBootFile> found = device_.FindCompatibleBoots(hardwareCode, bootCode, record_);
        if (found.empty()) {
            Tell("No compatible boot found", "Select boot", platform::MB_ICONINFORMATION, GetSafeHwnd());
            return false;
        }
        std::vector<std::string> versions;
        for (const ArchiveBootFile& entry : found) versions.push_back(std::to_string(entry.version));
        CArchiSelectDlg select(strprintf("Boot %lu version:", static_cast<unsigned long>(bootCode)), versions, this);
        if (select.DoModal() != IDOK || select.Chosen() < 0) return false;
        file = found[static_cast<size_t>(select.Chosen())];
        boot.chosenVersionText =
            strprintf("boot %lu version %lu", static_cast<unsigned long>(file.code),
                      static_cast<unsigned long>(file.version)) +
            (file.preReleaseNumber ? strprintf(" beta %lu", static_cast<unsigned long>(file.preReleaseNumber)) : "");
    }
    if (file.path.empty()) return false;
    std::string text;
    if (!ReadWhole(file.path, text)) return false;
    boot.payload.path = file.path;
    boot.payload.code = file.code, boot.payload.version = file.version;
    boot.payload.preReleaseNumber = static_cast<int>(file.preReleaseNumber);
    if (boot.xml.selected) boot.payload.xml = text;
    if (boot.binary.selected) boot.payload.image = ImageOf(text);
    return true;
}

bool CArchivioDlg::LoadFirmware() {
    CArchiFirmware& fw = *archivio_.firmware;
    fw.payload.Clear();
    std::string text;
    const std::string path = device_.ArchiveConfigurationFile();
    if (path.empty() || !ReadWhole(path, text)) return false;
    const ArchiveProduct& running = deviceRecord_.firmwareIdentity;
    fw.payload.path = path;
    fw.payload.code = running.code;
    fw.payload.version = running.version;
    fw.payload.preReleaseNumber = static_cast<int>(running.preReleaseNumber);
    if (fw.xml.selected) fw.payload.xml = text;
    if (fw.binary.selected) fw.payload.image = ImageOf(text);
    return true;
}

bool CArchivioDlg::LoadIec() {
    CArchiIEC& iec = *archivio_.iec;
    iec.binary.clear();
    std::string path;
    if (iec.editor.selected) {
        const std::string program = hooks_.programFile ? hooks_.programFile() : std::string();
        if (program.empty()) {
            Tell("Empty IEC program, please save a program from the editor", "Program not found",
                 platform::MB_ICONERROR, GetSafeHwnd());
            return false;
        }
        if (iec.compile.selected) {
            if (!hooks_.programOpen || !hooks_.programOpen()) {
                Tell("Please open the program in the Program tab", "Program not loaded", platform::MB_ICONERROR,
                     GetSafeHwnd());
                return false;
            }
            if (!hooks_.compile || !hooks_.compile()) {
                Tell("Error compiling IEC program", "Compile error", platform::MB_ICONERROR, GetSafeHwnd());
                return false;
            }
        }
        path = std::filesystem::path(program).replace_extension(".bin").string();
    } else if (iec.file.selected) {
        path = iec.binaryPath;
    }
    if (path.empty() || !ReadWhole(path, iec.binary)) {
        iec.binary.clear();
        return false;
    }
    iec.binaryPath = path;
    return true;
}

bool CArchivioDlg::LoadParameters() {
    CArchiParam& params = *archivio_.parameters;
    std::string path = params.path;
    if (params.target.selected) {
        if (tempFolder_.empty()) {
            // A folder of this dialog only: a fixed name in a shared folder could be planted.
            std::string pattern = (std::filesystem::path(platform::tempFolder()) / "solvane-archive-XXXXXX").string();
            if (char* made = ::mkdtemp(pattern.data())) tempFolder_ = made;
        }
        path = tempFolder_.empty()
                   ? std::string()
                   : (std::filesystem::path(tempFolder_) / (std::string(platform::kProductTitle) + "Parameters.xml"))
                         .string();
        if (!path.empty() && device_.ExportParametersFile(path) != 0) path.clear();
    }
    std::string text;
    if (path.empty() || !ReadWhole(path, text) || !params.TakeFile(path, text)) {
        params.xml.clear();
        Tell("Error loading parameter file, it is not accessible or not recognized", "Invalid parameter file",
             platform::MB_ICONERROR, GetSafeHwnd());
        return false;
    }
    return true;
}

bool CArchivioDlg::OnCommand(int id, int notification) {
    for (int i = 0; i < 6; ++i) {
        if (id == kRows[i].check) {
            Refresh();
            return true;
        }
    }
    auto run = [&](Dialog&& dialog, const std::function<void()>& load) {
        if (dialog.DoModal() == IDOK) load();
        Refresh();
    };
    switch (id) {
    case IDC_BROWSE: {
        const std::string ext = archivio_.defaultExtension;
        const std::string path =
            Choose(true, "Archive file", strprintf("Archive file (*.%s)|*.%s|All files|*.*", ext.c_str(), ext.c_str()));
        if (!path.empty()) SetItemText(IDC_FILE, path);
        return true;
    }
    case 522:
        if (archivio_.general) run(CArchiInfoDlg(*archivio_.general, this), [] {});
        return true;
    case 523:
        if (archivio_.boot) run(CArchiBootDlg(*archivio_.boot, nullptr, this), [this] { LoadBoot(); });
        return true;
    case 524:
        if (archivio_.firmware) run(CArchiFirmwareDlg(*archivio_.firmware, this), [this] { LoadFirmware(); });
        return true;
    case 525:
        if (archivio_.iec)
            run(CArchiIECDlg(
                    *archivio_.iec,
                    [this] {
                        return Choose(false, "Select compiled program file", "Compiled program file (*.bin)|*.bin");
                    },
                    this),
                [this] { LoadIec(); });
        return true;
    case 527:
        if (archivio_.parameters)
            run(CArchiParamDlg(
                    *archivio_.parameters,
                    [this] { return Choose(false, "Select parameter file", "Parameter file (*.xml)|*.xml"); }, this),
                [this] { LoadParameters(); });
        return true;
    case IDC_CREATE: CreateArchive(); return true;
    default: return Dialog::OnCommand(id, notification);
    }
}

void CArchivioDlg::CreateArchive() {
    bool ticked[5];
    for (int i = 0; i < 5; ++i) ticked[i] = Ticked(i);
    const archive::Objects objects = archivio_.Create(static_cast<uint16_t>(deviceRecord_.hardware.code), ticked);
    std::string path = GetItemText(IDC_FILE);
    // A bare name goes into the folder kept for PLC files: never where the process happens to stand.
    const std::string folder = device_.ProgramsFolder();
    if (!path.empty() && path[0] != '/' && !folder.empty()) path = (std::filesystem::path(folder) / path).string();
    archive::CArchiveWriter writer;
    writer.Write(objects, path);
}

}  // namespace plcui
