/*
 * Runs the "Create archive" dialog over an archive model and a device, both held by reference, so
 * they must outlive it. The object rows are built hidden, and OnInitDialog shows those whose
 * object exists in the model. It then reads the device record, which the boot and firmware loads
 * take as input and which therefore has to come first. A row's button opens that object's own
 * dialog, OK there starts a load, and Refresh redraws summaries and size from the model. "Create"
 * gathers the ticked objects and hands them to the writer.
 */
#include "plcui/ArchivioDlg.h"

#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <filesystem>

#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"
#include "plcui/ArchiObjectDlgs.h"

namespace plcui {

using namespace ui;
using platform::strprintf;

namespace {

// Indexed in step with kRows and with the objects array in OnInitDialog: a new or moved row has to
// change in all three.
constexpr const char* kRowTexts[6] = {"General information", "Boot",       "Firmware",
                                      "IEC program",         "Parameters", "User files"};

// Code 0 means no product and yields no text. Version 255 is tested first, so it reads as an alpha
// even when the number is 0. Code 12 with version 255 and number 3 gives "  Boot:12 alpha 3";
// version 4 with number 3 gives "  Boot:12 v.4 beta 3", and with number 0 "  Boot:12 v.4".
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

// One shared instance, created on the first call. It is returned by reference so that the program
// page can fill it in place; the dialog reads just its `program` part.
ArchiveHooks& ProgramPageArchiveHooks() {
    static ArchiveHooks hooks;
    return hooks;
}

CArchivioDlg::CArchivioDlg(IArchiveDevice& device, CArchivio& archivio, ArchiveHooks hooks, QWidget* parent)
    : Dialog(parent), device_(device), archivio_(archivio), hooks_(std::move(hooks)) {
    // Each hook is filled separately, so a caller who supplies just `compile` still gets the
    // page's file and state. The values are copied now: what the page sets later does not reach a
    // dialog already built. The work is done on hooks_, since the parameter has been moved from.
    const ArchiveProgramPage& page = ProgramPageArchiveHooks().program;
    ArchiveProgramPage& program = hooks_.program;
    if (!program.programFile) program.programFile = page.programFile;
    if (!program.programOpen) program.programOpen = page.programOpen;
    if (!program.compile) program.compile = page.compile;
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
    // Empty as long as no parameters folder was made. The error_code overload keeps a failed
    // removal from throwing a filesystem error out of the destructor.
    if (tempFolder_.empty()) return;
    std::error_code error;
    std::filesystem::remove_all(tempFolder_, error);
}

// The caller's chooser takes precedence over the device's. Callers treat an empty result as a
// cancelled choice.
std::string CArchivioDlg::Choose(bool save, const std::string& title, const std::string& filter) {
    if (hooks_.chooseFile) return hooks_.chooseFile(save, title, filter);
    return device_.ChooseArchiveFile(save, title, filter);
}

void CArchivioDlg::ReadDeviceRecord() {
    deviceRecord_ = device_.ReadArchiveRecord();
    const ArchiveProduct& hardware = deviceRecord_.hardwareIdentity;
    std::string text = strprintf("Hardware:%lu v.%lu", static_cast<unsigned long>(hardware.code),
                                 static_cast<unsigned long>(hardware.version));
    text += ProductPart("Boot", deviceRecord_.bootIdentity) + ProductPart("Firmware", deviceRecord_.firmwareIdentity);
    SetItemText(IDC_DEVICE, text);
    // The model gets the same record that the dialog keeps, so that both work from one reading of
    // the device.
    archivio_.TakeDeviceRecord(deviceRecord_);
}

bool CArchivioDlg::OnInitDialog() {
    SetItemText(IDC_FILE, archivio_.defaultName);
    const CArchiObject* objects[6] = {archivio_.general.get(), archivio_.boot.get(),       archivio_.firmware.get(),
                                      archivio_.iec.get(),     archivio_.parameters.get(), archivio_.userFiles.get()};
    // A missing object hides its row, and Ticked then counts that row as off. A locked object
    // keeps its preset tick, which the user cannot change.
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
        // Date and time are in UTC, and the last argument is in hundredths of a second: 987 ms
        // becomes 98.
        archivio_.general->Reset(now.date().year(), now.date().month(), now.date().day(), now.time().hour(),
                                 now.time().minute(), now.time().second(), now.time().msec() / 10);
        archivio_.general->info.name = hooks_.programName;
        std::string error;
        archivio_.general->Configure(error);
    }
    // Preselected objects are loaded at once, without their dialogs being opened. The closing
    // Refresh then shows the results of these loads.
    if (archivio_.boot && archivio_.boot->selected) LoadBoot();
    if (archivio_.firmware && archivio_.firmware->selected) LoadFirmware();
    if (archivio_.iec && archivio_.iec->selected) LoadIec();
    Refresh();
    return true;
}

// Visibility counts as well as the tick, so a row without an object never adds to the size or to
// the archive.
bool CArchivioDlg::Ticked(int row) const { return IsItemVisible(kRows[row].check) && IsItemChecked(kRows[row].check); }

void CArchivioDlg::Refresh() {
    SetItemText(kRows[0].summary, archivio_.general ? archivio_.general->Summary() : "");
    SetItemText(kRows[1].summary, archivio_.boot ? archivio_.boot->Summary() : "");
    SetItemText(kRows[2].summary, archivio_.firmware ? archivio_.firmware->Summary() : "");
    SetItemText(kRows[3].summary, archivio_.iec ? archivio_.iec->Summary() : "");
    SetItemText(kRows[4].summary, archivio_.parameters ? archivio_.parameters->Summary() : "");
    // Five entries, not six: the user files row has no stored content, so it counts neither here
    // nor in CreateArchive.
    bool ticked[5];
    for (int i = 0; i < 5; ++i) ticked[i] = Ticked(i);
    SetItemText(IDC_SIZE, strprintf("Size: %lu bytes", static_cast<unsigned long>(archivio_.Size(ticked))));
}

// A failure with an empty text stays silent. The result is passed through, so a load can return
// this call directly.
bool CArchivioDlg::Told(bool loaded, const ArchiveMessage& message) {
    if (!loaded && !message.text.empty())
        platform::messageBox(message.text, message.caption, platform::MB_OK | message.icon, GetSafeHwnd());
    return loaded;
}

// Gives the chosen index, or -1 if the list is left without OK, the same value CArchiSelectDlg
// starts with.
int CArchivioDlg::ChooseVersion(const std::string& title, const std::vector<std::string>& versions) {
    CArchiSelectDlg select(title, versions, this);
    return select.DoModal() == IDOK ? select.Chosen() : -1;
}

// Needs archivio_.boot to be set, as the other loads need their object; the callers here test that
// first. The version list may open in the middle of Select, through the callback.
bool CArchivioDlg::LoadBoot() {
    ArchiveMessage message;
    const auto choose = [this](const std::string& title, const std::vector<std::string>& versions) {
        return ChooseVersion(title, versions);
    };
    return Told(archivio_.boot->Select(device_, deviceRecord_, archivio_.CompatibilityRecord(), choose, message),
                message);
}

// Runs while the boot dialog is still open and works directly on the boot object, not on a copy.
std::string CArchivioDlg::ChooseBootVersion() {
    ArchiveMessage message;
    const auto choose = [this](const std::string& title, const std::vector<std::string>& versions) {
        return ChooseVersion(title, versions);
    };
    CArchiBoot& boot = *archivio_.boot;
    if (!Told(boot.ChooseCompatible(device_, deviceRecord_, archivio_.CompatibilityRecord(), choose, message), message))
        return {};
    return boot.chosenVersionText;
}

// Unlike the other loads it has no message to show; a failure is seen just in the result.
bool CArchivioDlg::LoadFirmware() { return archivio_.firmware->Load(device_, deviceRecord_.firmwareIdentity); }

bool CArchivioDlg::LoadIec() {
    ArchiveMessage message;
    return Told(archivio_.iec->Load(hooks_.program, message), message);
}

bool CArchivioDlg::LoadParameters() {
    ArchiveMessage message;
    // tempFolder_ is passed on here and nowhere else; the destructor deletes the folder it names
    // by then.
    return Told(archivio_.parameters->Load(device_, tempFolder_, message), message);
}

bool CArchivioDlg::OnCommand(int id, int notification) {
    // A tick changes no object, but it does change the size, hence the Refresh.
    for (int i = 0; i < 6; ++i) {
        if (id == kRows[i].check) {
            Refresh();
            return true;
        }
    }
    // The dialog is a temporary that lives until the whole call ends. Its OK handler has stored
    // the choice in the object before `load` runs, so the load sees the new options. Refresh also
    // follows a cancel.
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
    // The numbers 522 to 527 repeat the button ids in kRows and must change with them. The user
    // files button, 529, has no case because it stays disabled.
    case 522:
        if (archivio_.general) run(CArchiInfoDlg(*archivio_.general, this), [] {});
        return true;
    case 523:
        if (archivio_.boot)
            run(CArchiBootDlg(
                    *archivio_.boot, [this] { return ChooseBootVersion(); }, this),
                [this] { LoadBoot(); });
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
    // An absolute path is kept as typed, and an empty one stays empty instead of turning into the
    // folder itself. With the folder "/plc", "a.bin" becomes "/plc/a.bin"; without a folder the
    // name is used unchanged.
    if (!path.empty() && path[0] != '/' && !folder.empty()) path = (std::filesystem::path(folder) / path).string();
    archive::CArchiveWriter writer;
    writer.Write(objects, path);
}

}  // namespace plcui
