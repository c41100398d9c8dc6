#include "plcui/ArchivioDlg.h"

#include <stdlib.h>

#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "comm/TesksWnd.h"
#include "device/EmbeddedFirmware.h"
#include "device/Tesk.h"
#include "model/XmlPackageList.h"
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
// The old protocol's compatibility records are 12-byte tables; a cell is read up to this size.
constexpr size_t kLegacyRecordMinimum = 12, kRecordReadBytes = 100;

void Tell(const char* text, const char* caption, unsigned icon, platform::WindowHandle owner) {
    platform::messageBox(text, caption, platform::MB_OK | icon, owner);
}

std::string ImageOf(const std::string& xml) {
    std::vector<uint8_t> image;
    if (ReadEmbeddedFirmware(xml.data(), static_cast<uint32_t>(xml.size()), image) != 0) return {};
    return std::string(image.begin(), image.end());
}

std::string ProductPart(const char* role, const CIdentity& identity) {
    if (!identity.IsValid() || identity.code == 0) return {};
    const CVersion& v = identity.version;
    if (v.major == 255) return strprintf("  %s:%d alpha %d", role, identity.code, v.prereleaseNumber);
    if (v.prereleaseNumber != 0 && v.prereleaseState != 0)
        return strprintf("  %s:%d v.%d beta %d", role, identity.code, v.major, v.prereleaseNumber);
    return strprintf("  %s:%d v.%d", role, identity.code, v.major);
}

}  // namespace

ArchiveHooks& ProgramPageArchiveHooks() {
    static ArchiveHooks hooks;
    return hooks;
}

CArchivioDlg::CArchivioDlg(CTesk& tesk, CArchivio& archivio, ArchiveHooks hooks, QWidget* parent)
    : Dialog(parent), tesk_(tesk), archivio_(archivio), hooks_(std::move(hooks)) {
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
    ITeskOwner* owner = tesk_.Owner();
    return owner ? owner->ChooseFile(save, title, tesk_.Settings().programsPath, filter) : std::string();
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
    const CDeviceIdentity& identity = tesk_.Identity();
    hardware_.code = static_cast<uint32_t>(std::max(0, identity.GetHardware().code));
    hardware_.version = static_cast<uint32_t>(std::max(0, identity.GetHardware().version.major));
    const CIdentity& fw = identity.GetFirmware();
    firmware_.code = static_cast<uint32_t>(std::max(0, fw.code));
    firmware_.version = static_cast<uint32_t>(std::max(0, fw.version.major));
    const CIdentity& bt = identity.GetBoot();
    boot_.code = static_cast<uint32_t>(std::max(0, bt.code));
    boot_.version = static_cast<uint32_t>(std::max(0, bt.version.major));
    if (!tesk_.IsOffline()) {
        auto domain = [this](const std::string& cell, uint8_t* buffer, size_t capacity) {
            return tesk_.ReadDomain(cell.c_str(), buffer, static_cast<uint32_t>(capacity));
        };
        CNodeCompProd::ReadDeviceCompatibility(domain, hardware_);
        for (auto [cell, product] : {std::pair{"upload_comp_boot", &boot_}, std::pair{"upload_comp_fw", &firmware_}}) {
            std::vector<uint8_t> table(kRecordReadBytes);
            const int read = tesk_.ReadDomain(cell, table.data(), static_cast<uint32_t>(table.size()));
            if (read > static_cast<int>(kLegacyRecordMinimum) - 1)
                CNodeCompProd::ParseLegacyCompatibility(table.data(), static_cast<size_t>(read), *product);
        }
    }
    std::string text = strprintf("Hardware:%d v.%d", identity.GetHardware().code, identity.GetHardware().version.major);
    text += ProductPart("Boot", bt) + ProductPart("Firmware", fw);
    SetItemText(IDC_DEVICE, text);
    record_ = CNodeCompInfo();
    record_.SetProduct(hardware_);
    if (record_.IsCompatibleWith2(firmware_)) record_.second = firmware_;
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
    std::string path;
    uint32_t code = boot_.code, version = 0;
    int prerelease = 0;
    if (boot.best.selected) {
        CNodeCompProd product;
        if (!tesk_.FindDictionaryVersions(hardware_.code, boot_.code, record_, &product, &path)) {
            Tell("No compatible boot found", "Select boot", platform::MB_ICONINFORMATION, GetSafeHwnd());
            return false;
        }
        version = product.version;
    } else if (boot.same.selected) {
        CXmlDocument list;
        if (CTesksWnd* window = tesk_.CommWindow()) window->GetVocabularyList(list);
        const CXmlNode* found = nullptr;
        for (const auto& entry : list.GetRoot().Children())
            if (entry->IsElement() && static_cast<uint32_t>(entry->GetAttributeLong("hw", -1)) == hardware_.code &&
                static_cast<uint32_t>(entry->GetAttributeLong("sw", -1)) == boot_.code &&
                static_cast<uint32_t>(entry->GetAttributeLong("sw_ver", -1)) == boot_.version)
                found = entry.get();
        if (!found) {
            Tell("Boot not found", "Search boot", platform::MB_ICONINFORMATION, GetSafeHwnd());
            return false;
        }
        path = GetFirmwareFilePath(found, tesk_.PackageList());
        CNodeCompProd product;
        if (!CNodeCompProd::ReadFromFirmwareFile(path, product) || !record_.IsCompatibleWith(product)) {
            Tell("Boot found but not compatible with the actual firmware", "Search boot", platform::MB_ICONINFORMATION,
                 GetSafeHwnd());
            return false;
        }
        version = boot_.version;
        prerelease = static_cast<int>(found->GetAttributeLong("build", 0));
    } else if (boot.compatible.selected) {
        CXmlDocument found;
        if (!tesk_.FindCompatibleDictionaries(hardware_.code, boot_.code, record_, &found)) {
            Tell("No compatible boot found", "Select boot", platform::MB_ICONINFORMATION, GetSafeHwnd());
            return false;
        }
        std::vector<const CXmlNode*> entries;
        std::vector<std::string> versions;
        for (const auto& entry : found.GetRoot().Children()) {
            entries.push_back(entry.get());
            versions.push_back(entry->GetAttribute("sw_ver"));
        }
        CArchiSelectDlg select(strprintf("Boot %lu version:", static_cast<unsigned long>(boot_.code)), versions, this);
        if (select.DoModal() != IDOK || select.Chosen() < 0) return false;
        const CXmlNode* entry = entries[static_cast<size_t>(select.Chosen())];
        path = GetFirmwareFilePath(entry, tesk_.PackageList());
        code = static_cast<uint32_t>(entry->GetAttributeLong("sw", 0));
        version = static_cast<uint32_t>(entry->GetAttributeLong("sw_ver", 0));
        prerelease = static_cast<int>(entry->GetAttributeLong("build", 0));
        boot.chosenVersionText =
            strprintf("boot %lu version %lu", static_cast<unsigned long>(code), static_cast<unsigned long>(version)) +
            (prerelease ? strprintf(" beta %d", prerelease) : "");
    }
    if (path.empty()) return false;
    std::string text;
    if (!ReadWhole(path, text)) return false;
    boot.payload.path = path;
    boot.payload.code = code, boot.payload.version = version, boot.payload.preReleaseNumber = prerelease;
    if (boot.xml.selected) boot.payload.xml = text;
    if (boot.binary.selected) boot.payload.image = ImageOf(text);
    return true;
}

bool CArchivioDlg::LoadFirmware() {
    CArchiFirmware& fw = *archivio_.firmware;
    fw.payload.Clear();
    std::string text;
    if (!ReadWhole(tesk_.m_configurationFilePath, text)) return false;
    const CIdentity& identity = tesk_.Identity().GetFirmware();
    fw.payload.path = tesk_.m_configurationFilePath;
    fw.payload.code = static_cast<uint32_t>(std::max(0, identity.code));
    fw.payload.version = static_cast<uint32_t>(std::max(0, identity.version.major));
    fw.payload.preReleaseNumber = identity.version.prereleaseState ? identity.version.prereleaseNumber : 0;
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
        if (!path.empty() && tesk_.ExportParametersFile(GetSafeHwnd(), path.c_str(), false, false, true) != 0)
            path.clear();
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
    const archive::Objects objects = archivio_.Create(static_cast<uint16_t>(hardware_.code), ticked);
    std::string path = GetItemText(IDC_FILE);
    // A bare name goes into the folder kept for PLC files: never where the process happens to stand.
    if (!path.empty() && path[0] != '/' && !tesk_.Settings().programsPath.empty())
        path = (std::filesystem::path(tesk_.Settings().programsPath) / path).string();
    archive::CArchiveWriter writer;
    writer.Write(objects, path);
}

}  // namespace plcui
