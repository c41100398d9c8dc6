/*
 * Runs the page where an IEC program is edited, compiled, downloaded to the drive and watched.
 * LoadFile and WriteFile move the text, Compile builds it on a worker thread and posts the result
 * back, and a download advances by messages and a timer. The program identity read from the drive
 * is compared with the loaded debug file, which decides whether the watch tabs may edit values.
 * m_building and the download's busy state keep the two jobs apart, and m_programBusy tells the
 * device about both. Shutdown joins the build thread and deletes the tabs, so it has to run before
 * the members go.
 */
#include "plcui/DlgProgram.h"

#include <QEvent>
#include <QLabel>
#include <QMetaObject>
#include <QVBoxLayout>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

#include "device/tesk/Tesk.h"
#include "device/values/ValueText.h"
#include "platform/AppFolders.h"
#include "platform/Helpers.h"
#include "platform/Registry.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"
#include "plc/WatchFile.h"
#include "plcui/ProgramDialogs.h"
#include "plcui/DlgProgramStatus.h"
#include "plcui/ProgramPageHost.h"
#include "plcui/StEditor.h"
#include "plcui/WatchVar.h"
#include "widgets/EditOutput.h"
#include "widgets/FileChooser.h"
#include "xml/XmlDocument.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kCompileCaption = "Compile_IEC";
constexpr const char* kDownloadCaption = "Download program";
constexpr const char* kPleaseSave = "Please save the file";
constexpr const char* kNotSavedContinue = "Not saved program file! continue?";
constexpr const char* kCompileFailed = "Compiler or assembler error(s)";
constexpr const char* kProgramFilter = "IEC Program file (*.st)";
constexpr const char* kWatchFilter = "Watch file (*.watch);;All files (*.*)";
constexpr ui::COLORREF kMatchColour = ui::RGB(100, 100, 100);
constexpr ui::COLORREF kMismatchColour = ui::RGB(255, 0, 0);
constexpr int kCia402Unknown = -1;

// Decodes and encodes again: an invalid byte turns into the replacement character and comes back
// different. A lone 0xE9 returns as three bytes, so the text is not UTF-8; an empty string passes.
bool IsUtf8(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())).toUtf8() ==
           QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}

// The path with its extension replaced (appended when no "." follows the first character).
std::string WithExtension(const std::string& path, const std::string& extension) {
    const size_t slash = path.find_last_of("/\\");
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.find_last_of('.');
    // A dot counts only after the name's first character. With ".bin", "prog.st" gives "prog.bin",
    // while ".st" gives ".st.bin" and "a.b/prog" gives "a.b/prog.bin", as its dot belongs to the
    // folder.
    if (dot == std::string::npos || dot <= nameStart) return path + extension;
    return path.substr(0, dot) + extension;
}

// Loading and saving the editor settings both take their key from here, so one finds what the
// other wrote.
std::string ApplicationKey() { return strprintf("Software\\%s\\%s", platform::kMakerName, platform::kProductTitle); }

int Ask(const std::string& text, const char* caption, unsigned flags) {
    return platform::messageBox(text, caption, flags);
}

}  // namespace

// Build texts reach the output window on the GUI thread, whatever thread the build runs on.
class CPageBuildOutput final : public IBuildOutput {
public:
    explicit CPageBuildOutput(QPointer<widgets::CEditOutput> output) : m_output(std::move(output)) {}
    void ClearText() override {
        // The queued call runs later, when this object may be gone, so the lambda holds its own
        // copy of the pointer. With the widget as context, Qt drops the call if the widget has
        // been deleted by then.
        QPointer<widgets::CEditOutput> output = m_output;
        if (output)
            QMetaObject::invokeMethod(
                output, [output] { output->clear(); }, Qt::QueuedConnection);
    }
    void AppendLine(const std::string& line) override {
        // The line is captured by value for the same reason: the caller's string need not live
        // until the GUI thread gets to it.
        QPointer<widgets::CEditOutput> output = m_output;
        if (output)
            QMetaObject::invokeMethod(
                output, [output, line] { output->AppendLine(line); }, Qt::QueuedConnection);
    }

private:
    QPointer<widgets::CEditOutput> m_output;
};

CdlgProgram::CdlgProgram(CTesk& device, IProgramPageHost& host, QWidget* parent)
    : ui::Dialog(parent), m_device(device), m_host(host) {
    if (parent) MakeChildOf(parent);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 3, 3);
    layout->setSpacing(0);
    m_editor = new CStEditor(this);
    // The filter lets the page see the editor gain focus, which is when it looks for changes made
    // to the file elsewhere.
    m_editor->installEventFilter(this);
    layout->addWidget(m_editor, 1);
    m_status = new CDlgProgramStatus(this);
    layout->addWidget(m_status);
    connect(m_editor, &QsciScintilla::modificationChanged, this, [this](bool) { UpdateMarker(); });
    // The editor counts lines and columns from 0, the host from 1. A hidden page must not write
    // its position over that of the page on show.
    connect(m_editor, &QsciScintilla::cursorPositionChanged, this, [this](int line, int column) {
        if (m_shown) m_host.SetCaretPosition(line + 1, column + 1);
    });
    // A highlighted line goes as soon as the text changes.
    connect(m_editor, &QsciScintilla::textChanged, this, [this] {
        if (m_editor->HighlightedLine() > 0) m_editor->HighlightLine(0);
    });
    m_download = std::make_unique<CProgramDownload>(m_device, *this, platform::SystemClock());
    // Both calls need the editor, and the marker needs the status bar too, so they come after the
    // widgets.
    LoadEditorSettings();
    UpdateMarker();
}

// Shutdown does nothing the second time, so an earlier explicit call does no harm. The event
// filter is removed here because Qt deletes the child editor later, when the CdlgProgram part of
// this object no longer exists.
CdlgProgram::~CdlgProgram() {
    Shutdown();
    m_editor->removeEventFilter(this);
}

void CdlgProgram::Shutdown() {
    if (m_closed) return;
    m_closed = true;
    // The build is cancelled before the join, which blocks this thread until the worker returns.
    m_device.CompileIec().Cancel();
    JoinBuild();
    StopPolling();
    KillTimer(kDownloadTimer);
    for (CWatchVar* watch : m_watches) {
        // The host gives up the tab before the widget is deleted, so it keeps no pointer to a dead
        // one.
        m_host.RemoveOutputTab(watch);
        delete watch;
    }
    m_watches.clear();
    if (m_output) {
        m_host.RemoveOutputTab(m_output);
        // Deleting the widget sets the QPointer to null, so a later AppendOutput finds no window
        // and drops its line.
        delete m_output.data();
    }
}

// The test is needed because joining a thread that was not started or is already joined throws.
void CdlgProgram::JoinBuild() {
    if (m_buildThread.joinable()) m_buildThread.join();
}

// This list has to match the switch in OnPageCommand: an id added there but not here is turned
// away before it gets that far.
bool CdlgProgram::IsPageCommand(int id) {
    switch (id) {
    case kNew:
    case kOpen:
    case kSave:
    case kSaveAs:
    case kCompile:
    case kDownload:
    case kDownloadBinary:
    case kProperties:
    case kDriveProgramInfo:
    case kNewWatch:
    case kDeleteWatch:
    case kRenameWatch:
    case kDeleteAllWatch:
    case kSaveVariables:
    case kSaveVariablesAs:
    case kLoadVariables:
    case kUndo:
    case kRedo:
    case kCut:
    case kCopy:
    case kPaste:
    case kSelectAll:
    case kFind:
    case kReplace:
    case kToggleBookmark:
    case kNextBookmark:
    case kPreviousBookmark:
    case kFirstBookmark:
    case kLastBookmark:
    case kClearBookmarks:
    case kGoTo: return true;
    default: return false;
    }
}

// False means that the command is not this page's or the device is not programmable. A command
// held back during a build returns true, so it still counts as handled.
bool CdlgProgram::OnPageCommand(int id) {
    if (!IsPageCommand(id) || !m_device.m_programmable) return false;
    // The build reads the file path and the build settings on its thread: they stay as they are.
    if (m_building && (id == kNew || id == kOpen || id == kSave || id == kSaveAs || id == kProperties)) return true;
    switch (id) {
    case kNew: NewProgram(); break;
    case kOpen: OnOpen(); break;
    case kSave: Save(); break;
    case kSaveAs: SaveAs(); break;
    case kCompile: OnCompile(); break;
    case kDownload: Download(); break;
    case kDownloadBinary: OnDownloadBinary(); break;
    case kProperties: OnProperties(); break;
    case kDriveProgramInfo: OnDriveProgramInfo(); break;
    case kNewWatch: OnNewWatch(); break;
    case kDeleteWatch: OnDeleteWatch(); break;
    case kRenameWatch: OnRenameWatch(); break;
    case kDeleteAllWatch: OnDeleteAllWatch(); break;
    case kSaveVariables: SaveWatchTabs(DefaultWatchFile()); break;
    case kSaveVariablesAs: OnSaveVariablesAs(); break;
    case kLoadVariables: OnLoadVariables(); break;
    case kUndo: m_editor->undo(); break;
    case kRedo: m_editor->redo(); break;
    case kCut: m_editor->cut(); break;
    case kCopy: m_editor->copy(); break;
    case kPaste: m_editor->paste(); break;
    case kSelectAll: m_editor->selectAll(); break;
    case kFind: m_editor->FindDialog(); break;
    case kReplace: m_editor->ReplaceDialog(); break;
    case kToggleBookmark: m_editor->ToggleBookmark(); break;
    case kNextBookmark: m_editor->NextBookmark(); break;
    case kPreviousBookmark: m_editor->PreviousBookmark(); break;
    case kFirstBookmark: m_editor->FirstBookmark(); break;
    case kLastBookmark: m_editor->LastBookmark(); break;
    case kClearBookmarks: m_editor->ClearAllBookmarks(); break;
    case kGoTo: m_editor->GoToDialog(); break;
    default: return false;
    }
    return true;
}

// ---- editor settings

void CdlgProgram::LoadEditorSettings() {
    m_editor->LoadSettings(platform::Registry::hive(platform::RegistryHive::CurrentUser), ApplicationKey());
}

void CdlgProgram::SaveEditorSettings() {
    m_editor->SaveSettings(platform::Registry::hive(platform::RegistryHive::CurrentUser), ApplicationKey());
}

// ---- files

bool CdlgProgram::Modified() const { return m_editor->isModified(); }

void CdlgProgram::UpdateMarker() { m_status->SetField(CDlgProgramStatus::kModifiedMarker, Modified() ? "*" : " "); }

std::string CdlgProgram::ProgramFolder() const { return m_device.Settings().programsPath; }

// One path feeds two settings: the file name is what FirstShow opens next time, and the folder is
// where the file choosers, the watch file and the search for debug files start.
void CdlgProgram::SetProgramFolderOf(const std::string& path) {
    TeskSettings& settings = m_device.Settings();
    settings.programFileName = path;
    settings.programsPath = fs::path(path).parent_path().string();
}

// Gives the modification time in nanoseconds: 2 s and 5 ns give 2000000005. An empty path or a
// missing file gives 0, which is older than any normal file time; ContinueDownload and
// CheckModifiedOutside build on that.
uint64_t CdlgProgram::FileTimeOf(const std::string& path) const {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return 0;
    return static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000ull + static_cast<uint64_t>(st.st_mtim.tv_nsec);
}

void CdlgProgram::NewProgram() {
    const unsigned flags = platform::MB_YESNO | platform::MB_ICONEXCLAMATION;
    if (Ask("Create a new empty program, proceed?", "New program", flags) != platform::IDYES) return;
    if (Modified() && Ask(kNotSavedContinue, "New program", flags) != platform::IDYES) return;
    m_editor->clear();
    // With an empty path, Save turns into SaveAs, and compiling or downloading asks for the file
    // to be saved first.
    m_filePath.clear();
    m_device.CompileIec().ResetBuildInfo();
    m_device.CompileIec().SetProgramFile("");
    // Clearing the text counts as an edit, so the modified state is reset after it.
    m_editor->setModified(false);
    UpdateMarker();
    RefreshStatus();
}

// A reload replaces the text but leaves the program folder and the focus alone. When the file
// cannot be opened, the editor and the current path stay as they were.
bool CdlgProgram::LoadFile(const std::string& path, bool reload) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        platform::messageBox(strprintf("Error opening '%s'", path.c_str()), "Open program",
                             platform::MB_OK | platform::MB_ICONERROR);
        return false;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The encoding is remembered so that WriteFile writes the same one back. Latin-1 has a
    // character for every byte, so it can take whatever is not UTF-8.
    m_latin1 = !IsUtf8(bytes);
    const QString text = m_latin1 ? QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()))
                                  : QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    m_editor->setText(text);
    if (!reload) {
        SetProgramFolderOf(path);
        m_editor->setFocus();
    }
    m_filePath = path;
    m_editor->setModified(false);
    UpdateMarker();
    // CheckModifiedOutside compares with this time, so it has to be taken again at each load.
    m_fileTime = FileTimeOf(path);
    m_device.CompileIec().SetProgramFile(path);
    RefreshStatus();
    return true;
}

// An empty argument brings up the file chooser. False means the user declined or cancelled, or the
// file could not be read; OnOpen then leaves the watch tabs alone.
bool CdlgProgram::Open(const std::string& given) {
    const unsigned flags = platform::MB_YESNO | platform::MB_ICONEXCLAMATION;
    if (Modified() && Ask(kNotSavedContinue, "Open program", flags) != platform::IDYES) return false;
    std::string path = given;
    if (path.empty()) {
        widgets::FileOpenRequest request;
        request.title = "Open program file";
        request.folder = ProgramFolder();
        request.filterName = std::string(kProgramFilter) + ";;txt files (*.txt);;All files (*.*)";
        request.pattern = "*.st";
        request.defaultExtension = "st";
        path = widgets::ChooseFileToOpen(request);
        if (path.empty()) return false;
    }
    if (!LoadFile(path, false)) return false;
    // The reset comes first because ApplyProgramInfo changes nothing when the program has no info
    // file; the former program's build settings would otherwise stay.
    m_device.CompileIec().ResetBuildInfo();
    ApplyProgramInfo();
    RefreshStatus();
    if (!m_watches.empty()) {
        const bool matched = CheckDbiMatch(false);
        const std::string found = FindMatchingDbi((fs::path(ProgramFolder()) / "*.*dbi").string());
        // A debug file is loaded if the present one does not match the drive, or if the new folder
        // holds a matching one under another path.
        if (!found.empty() && (!matched || found != m_device.Dbi().FilePath())) {
            if (m_device.Dbi().Load(found.c_str()) == 0) ReloadWatches();
            CheckDbiMatch(true);
        }
    }
    return true;
}

void CdlgProgram::OnOpen() {
    const std::string folderBefore = ProgramFolder();
    // The tabs are saved before Open, because DefaultWatchFile follows the program folder and
    // would point into the new one afterwards.
    SaveWatchTabs(DefaultWatchFile());
    if (!Open()) return;
    // The same folder means the same watch file, so the tabs on show are already the right ones.
    if (ProgramFolder() == folderBefore) return;
    const WatchFileContent content = LoadWatchFile(DefaultWatchFile());
    if (content.form == WatchFileForm::Invalid || content.tabs.empty()) return;
    // A file whose tabs have neither a name nor variables holds nothing worth asking about.
    bool any = false;
    for (const WatchFileTab& tab : content.tabs) any = any || !tab.vars.empty() || !tab.name.empty();
    if (!any) return;
    if (Ask("There are some watch variables saved with the program file. Would you like to load them (current "
            "variables will be deleted) ?",
            "Load watch variables", platform::MB_YESNO | platform::MB_ICONQUESTION) != platform::IDYES)
        return;
    DeleteAllWatch();
    LoadWatchTabs(DefaultWatchFile(), true);
    if (m_watches.empty()) AddWatchTab("Watch", 0);
    if (m_watches.size() == 1) ShowWatch(0);
}

bool CdlgProgram::WriteFile(const std::string& path) {
    const QString text = m_editor->text();
    const QByteArray bytes = m_latin1 ? text.toLatin1() : text.toUtf8();
    std::string error;
    if (!platform::writeFileAtomically(path, std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())),
                                       &error)) {
        platform::messageBox(strprintf("Error saving '%s': %s", path.c_str(), error.c_str()), "Save program",
                             platform::MB_OK | platform::MB_ICONERROR);
        return false;
    }
    m_editor->setModified(false);
    UpdateMarker();
    // Taken after the write, so that the page's own save is not mistaken for a change made
    // outside.
    m_fileTime = FileTimeOf(path);
    return true;
}

bool CdlgProgram::Save() {
    if (m_filePath.empty()) return SaveAs();
    return WriteFile(m_filePath);
}

bool CdlgProgram::SaveAs() {
    widgets::FileOpenRequest request;
    request.title = "Save program file";
    request.folder = m_filePath.empty() ? ProgramFolder() : m_filePath;
    request.filterName = std::string(kProgramFilter) + ";;All files (*.*)";
    request.pattern = "*.st";
    request.defaultExtension = "st";
    request.mustExist = false;
    std::string path = widgets::ChooseFileToSave(request);
    if (path.empty()) return false;
    if (fs::path(path).extension().empty()) path += ".st";
    // The path, the compiler's file and the folder change only after a successful write; a failed
    // one leaves the former file as the current one.
    if (!WriteFile(path)) return false;
    m_filePath = path;
    m_device.CompileIec().SetProgramFile(path);
    SetProgramFolderOf(path);
    RefreshStatus();
    return true;
}

void CdlgProgram::OfferSave() {
    if (!Modified()) return;
    if (Ask("Not saved program file! Save it?", "Program page", platform::MB_YESNO | platform::MB_ICONEXCLAMATION) ==
        platform::IDYES)
        Save();
}

// The question is posted and not asked inside the focus event. m_reloadPending keeps further focus
// events from posting it again, and a file that has gone (time 0) brings no question.
void CdlgProgram::CheckModifiedOutside() {
    if (m_filePath.empty() || m_reloadPending) return;
    const uint64_t now = FileTimeOf(m_filePath);
    if (now == 0 || now == m_fileTime) return;
    m_reloadPending = true;
    PostMessage(kReloadQuestionMessage);
}

bool CdlgProgram::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_editor && event->type() == QEvent::FocusIn) CheckModifiedOutside();
    return ui::Dialog::eventFilter(watched, event);
}

// ---- build

void CdlgProgram::SetBuildCommands(bool enabled) {
    // The frame's command states follow the page's: a build or a download disables both.
    m_device.UpdateCommandStates();
    (void)enabled;
}

// Returns true once the build has started, and then the callback gets the result on the GUI
// thread. Without a saved file it gets -1 at once; if a build is already running, it is not
// called.
bool CdlgProgram::Compile(std::function<void(int)> then) {
    if (m_filePath.empty()) {
        platform::messageBox(kPleaseSave, kCompileCaption, platform::MB_OK | platform::MB_ICONERROR);
        if (then) then(-1);
        return false;
    }
    if (m_building) return false;
    if (Modified() && !Save()) {
        if (then) then(-1);
        return false;
    }
    // A finished thread must be joined before m_buildThread is assigned again: assigning to a
    // joinable std::thread ends the program.
    JoinBuild();
    m_building = true;
    m_device.m_programBusy = true;
    SetBuildCommands(false);
    // The worker's lambda shares ownership of the output, so the object lives as long as the build
    // uses it.
    auto output = std::make_shared<CPageBuildOutput>(m_output);
    m_buildThread = std::thread([this, output, then] {
        const int result = m_device.CompileIec().Build(output.get());
        // The result is queued to the GUI thread, where the members and widgets can be touched.
        // m_building falls before the callback runs, since StartDownload or a new Compile may
        // follow from it.
        QMetaObject::invokeMethod(
            this,
            [this, result, then] {
                JoinBuild();
                m_lastBuild = result;
                m_building = false;
                m_device.m_programBusy = DownloadBusy();
                SetBuildCommands(true);
                RefreshStatus();
                if (then) then(result);
            },
            Qt::QueuedConnection);
    });
    return true;
}

// The watch is paused for the build and started again whatever the result, provided a watch tab is
// showing.
void CdlgProgram::OnCompile() {
    m_device.PauseWatch(CProgramDownload::kPauseWatchMs);
    ShowProgramOutput();
    Compile([this](int) {
        if (ShownWatch()) m_device.StartWatch(0);
    });
}

// ---- download

void CdlgProgram::Download() {
    // A download needs a connected drive and no other build or download under way.
    if (m_device.IsOffline() || m_building || DownloadBusy()) return;
    if (m_filePath.empty()) {
        platform::messageBox(kPleaseSave, kCompileCaption, platform::MB_OK | platform::MB_ICONERROR);
        return;
    }
    if (m_output) m_output->clear();
    // The binary is expected beside the source under the same name: "pump.st" gives "pump.bin".
    m_binaryPath = WithExtension(m_filePath, ".bin");
    // Yes saves, compiles and downloads only on result 0. No sends the binary as it is and skips
    // the time comparison, since the edited text is not in the file. Cancel stops.
    if (Modified()) {
        const int answer = Ask("Not saved program! Save and compile before download?", kDownloadCaption,
                               platform::MB_YESNOCANCEL | platform::MB_ICONEXCLAMATION);
        if (answer == platform::IDCANCEL) return;
        if (answer == platform::IDYES) {
            if (!Save()) return;
            Compile([this](int result) {
                if (result != 0) {
                    platform::messageBox(kCompileFailed, kDownloadCaption, platform::MB_OK | platform::MB_ICONERROR);
                    return;
                }
                StartDownload();
            });
            return;
        }
        ContinueDownload(false);
        return;
    }
    ContinueDownload(true);
}

void CdlgProgram::ContinueDownload(bool checkTimes) {
    // A missing binary has time 0 and so counts as older than the source. Answering No still sends
    // the existing binary.
    if (checkTimes && FileTimeOf(m_filePath) > FileTimeOf(m_binaryPath)) {
        if (Ask("source program more recent than binary file; Recompile the program?", kDownloadCaption,
                platform::MB_YESNO | platform::MB_ICONQUESTION) == platform::IDYES) {
            Compile([this](int result) {
                if (result != 0) {
                    platform::messageBox(kCompileFailed, kDownloadCaption, platform::MB_OK | platform::MB_ICONERROR);
                    return;
                }
                StartDownload();
            });
            return;
        }
    }
    StartDownload();
}

// The busy flag and the timer are set only if Start accepts the file; after that, Tick and the
// progress messages carry the download on.
void CdlgProgram::StartDownload() {
    if (!m_download->Start(m_binaryPath, false, GetSafeHwnd())) return;
    m_device.m_programBusy = true;
    SetBuildCommands(false);
    SetTimer(kDownloadTimer, kDownloadTickMs);
}

// Ignored during a download, as replacing m_download would destroy the object that is running it.
void CdlgProgram::SetClock(platform::Clock& clock) {
    if (!DownloadBusy()) m_download = std::make_unique<CProgramDownload>(m_device, *this, clock);
}

void CdlgProgram::OnDownloadBinary() {
    if (m_device.IsOffline() || m_building || DownloadBusy()) return;
    m_device.PauseWatch(CProgramDownload::kPauseWatchMs);
    ShowProgramOutput();
    m_binaryPath.clear();
    widgets::FileOpenRequest request;
    request.title = "Select a binary file";
    request.folder = ProgramFolder();
    request.filterName = "binary file (*.bin);;all files (*.*)";
    request.pattern = "*.bin";
    request.defaultExtension = "bin";
    // The restart question comes first, then the file: a No asks for nothing more.
    platform::PromptRequest restart;
    restart.caption = "Download IEC program";
    restart.text = "This operation will restart firmware. Continue?";
    restart.flags = platform::MB_YESNO | platform::MB_ICONEXCLAMATION | platform::MB_DEFBUTTON2;
    restart.motion = true;
    if (platform::ask(restart) != platform::IDYES) return;
    const std::string path = widgets::ChooseFileToOpen(request);
    if (path.empty()) return;
    // Kept beyond this call because CopyDownloadedDbi derives the debug file's name from it when
    // the download has ended.
    m_binaryPath = path;
    if (!m_download->StartBinary(path, GetSafeHwnd())) return;
    m_device.m_programBusy = true;
    SetBuildCommands(false);
    SetTimer(kDownloadTimer, kDownloadTickMs);
}

// The output window is created by FirstShow on a programmable device; before that, and after
// Shutdown, lines are dropped.
void CdlgProgram::AppendOutput(const std::string& line) {
    if (m_output) m_output->AppendLine(line);
}

// Tab 0 holds the program output and the watch tabs follow from 1, which is why watch indices are
// raised by one for the host.
void CdlgProgram::ShowProgramOutput() {
    m_host.ShowOutputBar(true);
    m_host.SelectOutputTab(0);
}

// The identity is read first, because the debug file is matched and named by the signature of the
// program now in the drive.
void CdlgProgram::DownloadEnded() {
    ReadProgramInfo();
    CopyDownloadedDbi();
    if (ShownWatch()) m_device.StartWatch(0);
}

ui::LRESULT CdlgProgram::OnMessage(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) {
    switch (message) {
    case CProgramDownload::kProgressMessage:
        m_download->OnProgress(static_cast<uint32_t>(wParam), static_cast<uint32_t>(lParam));
        // The end of a download may show up here or in OnTimer, so both stop the timer and reset
        // the flag. m_programBusy takes the build's state and not simply false.
        if (!m_download->Busy()) {
            KillTimer(kDownloadTimer);
            m_device.m_programBusy = m_building.load();
            SetBuildCommands(true);
        }
        return 0;
    case kHighlightLineMessage: m_editor->HighlightLine(static_cast<int>(wParam)); return 0;
    case kReadIdentityMessage: {
        const uint32_t before = m_identity.signature;
        ReadProgramInfo();
        // Another debug file is looked for only when the drive's program has changed.
        if (m_identity.signature != before) AutoLoadDbi();
        return 0;
    }
    case kReloadQuestionMessage: {
        const int answer = Ask(strprintf("%s\n\nThis file has been modified outside of the source editor. Do you want "
                                         "to reload it?",
                                         m_filePath.c_str()),
                               "File reload", platform::MB_YESNO | platform::MB_ICONQUESTION);
        // A No accepts the file's present time as known, so the same change is not asked about
        // twice. The pending flag falls last, so focus changes while the question is open post
        // nothing new.
        if (answer == platform::IDYES)
            LoadFile(m_filePath, true);
        else
            m_fileTime = FileTimeOf(m_filePath);
        m_reloadPending = false;
        return 0;
    }
    default: return ui::Dialog::OnMessage(message, wParam, lParam);
    }
}

void CdlgProgram::OnTimer(uintptr_t timerId) {
    if (timerId == kDownloadTimer) {
        m_download->Tick();
        if (!m_download->Busy()) {
            KillTimer(kDownloadTimer);
            m_device.m_programBusy = m_building.load();
            SetBuildCommands(true);
        }
    } else if (timerId == kStatusTimer) {
        RefreshStatus();
    }
}

// ---- identity and debug information

void CdlgProgram::ReadProgramInfo() {
    if (!m_device.m_identified) return;
    // A failed read clears the identity, so no debug file is compared with the signature of an
    // earlier program.
    if (ReadDriveProgramIdentity(m_device, &m_identity) != 0) m_identity.Clear();
    m_status->SetField(CDlgProgramStatus::kDriveName, m_identity.name);
    m_status->SetField(CDlgProgramStatus::kDriveVersion, m_identity.versionText);
}

void CdlgProgram::SetVmFacts(bool bigEndian, uint32_t maxMessageSize, uint32_t identification) {
    for (CWatchVar* watch : m_watches) {
        // SetChannel takes the identification before the message size, the reverse of the order in
        // which this method receives them.
        watch->List()->SetChannel(bigEndian, static_cast<int>(identification), static_cast<int>(maxMessageSize));
        watch->UpdateActiveList();
    }
}

// True only if the device is online, a debug file is loaded and its signature equals the drive's.
// The edit permission of the watch tabs follows the result, so call this after the identity, the
// debug file or the set of tabs has changed. quiet suppresses the warning, not the red marker.
bool CdlgProgram::CheckDbiMatch(bool quiet) {
    CDBI& dbi = m_device.Dbi();
    if (m_device.IsOffline() || !dbi.IsLoaded()) {
        for (CWatchVar* watch : m_watches) watch->SetEditPermission(false);
        return false;
    }
    const std::string version = dbi.VersionText();
    // 0xFFFFFFFF stands for no file time and leaves that part of the marker text empty.
    const std::string time = dbi.FileTime() == 0xFFFFFFFFu ? std::string() : FormatValueOrTimeStamp(dbi.FileTime());
    const std::string text = dbi.ProgramName() + " " + version + " " + time;
    if (dbi.Signature() != m_identity.signature) {
        for (CWatchVar* watch : m_watches) {
            watch->SetMarker(kMismatchColour, text);
            watch->SetEditPermission(false);
        }
        TeskSettings& settings = m_device.Settings();
        if (!quiet && settings.ShowDbiMismatch) {
            const int answer = platform::askMessageBox(
                platform::kMessageTypeOk,
                strprintf("The DBI file used for watching the IEC variables doesn't match the one in the drive:\r\n"
                          "Watch use '%s' version '%s'\r\nDrive use '%s' version '%s'\r\nThe values watched may be "
                          "wrong!",
                          dbi.ProgramName().c_str(), version.c_str(), m_identity.name.c_str(),
                          m_identity.versionText.c_str()),
                "Mismatch Debug Information file");
            // The choice goes into the settings, so later mismatches show in the marker alone.
            if (platform::isDontShowAgainAnswer(answer)) settings.ShowDbiMismatch = false;
        }
        return false;
    }
    for (CWatchVar* watch : m_watches) {
        watch->SetMarker(kMatchColour, text);
        watch->SetEditPermission(true);
    }
    return true;
}

std::string CdlgProgram::FindMatchingDbi(const std::string& pattern) const {
    // The leading :: picks the free function; without it the name would find this method, which
    // takes one argument.
    return ::FindMatchingDbi(pattern, m_identity, m_device.VmChannel().MaxMessageSize() > 0);
}

// Works without a warning box. If no matching file is found, the loaded one stays and editing
// remains off.
void CdlgProgram::AutoLoadDbi() {
    if (CheckDbiMatch(true)) return;
    const std::string found = FindMatchingDbi((fs::path(ProgramFolder()) / "*.*dbi").string());
    if (found.empty()) return;
    if (m_device.Dbi().Load(found.c_str()) == 0) ReloadWatches();
    CheckDbiMatch(true);
}

void CdlgProgram::CopyDownloadedDbi() {
    const std::string base = WithExtension(m_binaryPath, "");
    const std::string source = base + ".dbi";
    // A file that already matches the signature is overwritten, so a repeated download adds no
    // second one. Otherwise "/p/pump.bin" with signature 0x1a2b gives "/p/pump_00001a2b.teskdbi",
    // copied from "/p/pump.dbi".
    std::string target = FindMatchingDbi((fs::path(ProgramFolder()) / "*.teskdbi").string());
    if (target.empty()) target = strprintf("%s_%08x.teskdbi", base.c_str(), m_identity.signature);
    std::error_code error;
    fs::copy_file(source, target, fs::copy_options::overwrite_existing, error);
    // With the error_code form a missing source does not throw; the debug file loaded before then
    // stays in use.
    if (error) return;
    if (m_device.Dbi().Load(target.c_str()) == 0) ReloadWatches();
    CheckDbiMatch(false);
}

// True does not prove that a file is loaded: with quiet set nobody is asked, and the result is
// true even if there is none.
bool CdlgProgram::EnsureDbi(bool quiet) {
    bool ok = true;
    if (!m_device.Dbi().IsLoaded() && !quiet) {
        const DbiChooser chooser = [](const DbiChooseRequest& r) {
            widgets::FileOpenRequest request;
            request.title = r.title;
            request.folder = r.initialFolder.empty() ? r.initialName : r.initialFolder + "/" + r.initialName;
            request.filterName = widgets::DialogFilter(r.filter);
            request.defaultExtension = r.defaultExtension;
            return widgets::ChooseFileToOpen(request);
        };
        ok = m_device.Dbi().Browse("Missing DBI file, please select one", chooser, "") == 0;
        if (ok) ReloadWatches();
    }
    CheckDbiMatch(true);
    return ok;
}

void CdlgProgram::ReloadWatches() {
    for (CWatchVar* watch : m_watches) watch->ReloadAll();
}

bool CdlgProgram::WriteProgramInfo() {
    if (m_filePath.empty()) return false;
    CCompileIEC& build = m_device.CompileIec();
    ProgramInfoFile info;
    info.scriptVersion = build.ScriptVersion();
    info.target = build.SelectedTarget();
    info.programName = build.PrgName();
    info.programVersion = build.PrgVersion();
    std::string error;
    return SaveProgramInfo(ProgramInfoPath(m_filePath), build.Script(), info, &error);
}

// Without an info file or a Build element the build settings stay as they are, so the caller
// resets them first.
void CdlgProgram::ApplyProgramInfo() {
    CXmlDocument document;
    if (m_filePath.empty() || document.Load(ProgramInfoPath(m_filePath)) != 0) return;
    if (const CXmlNode* build = document.GetRoot().FindChild("Build")) m_device.CompileIec().LoadBuildInfo(build);
}

void CdlgProgram::RefreshStatus() {
    // The busy flag stops a refresh that comes in while another is still filling the fields.
    if (m_statusStop || m_statusBusy) return;
    m_statusBusy = true;
    CCompileIEC& build = m_device.CompileIec();
    m_status->SetField(CDlgProgramStatus::kSourceFile, m_filePath);
    m_status->SetField(CDlgProgramStatus::kSourceName, build.PrgName());
    m_status->SetField(CDlgProgramStatus::kSourceVersion, build.PrgVersionText());
    if (m_device.m_identified && !m_device.IsOffline()) {
        bool isSigned = false, writable = false;
        uint32_t size = 0;
        // A device without this cell shows "nonexistent" in a disabled field. With the cell, 0
        // reads "Stopped", 1 "Running", and other values leave the field blank.
        const bool present = m_device.GetCellInfo("vm_StatusRunStop", &isSigned, &size, &writable) == 0;
        std::string state = "nonexistent";
        if (present) {
            const uint32_t value = m_device.ReadSet().Program.vm_StatusRunStop.GetValue();
            state = value == 0 ? "Stopped" : value == 1 ? "Running" : "";
        }
        m_status->SetField(CDlgProgramStatus::kPlcState, state);
        m_status->EnableItem(CDlgProgramStatus::kPlcState, present);
        const int cia = Cia402StateFromStatusword(m_device.ReadSet().DeviceProfile.statusword.GetValue());
        std::string name;
        if (cia != kCia402Unknown) Cia402StateName(cia, name);
        m_status->SetField(CDlgProgramStatus::kDriveState, name);
    }
    m_statusBusy = false;
}

// The stop flag is up only while the timer is being removed, so a refresh in between returns at
// once. It is lowered again because OnShowWindow starts the timer anew.
void CdlgProgram::StopPolling() {
    m_statusStop = true;
    KillTimer(kStatusTimer);
    m_statusStop = false;
}

void CdlgProgram::OnProperties() {
    if (m_filePath.empty()) {
        platform::messageBox(kPleaseSave, kCompileCaption, platform::MB_OK | platform::MB_ICONERROR);
        return;
    }
    CdlgProgramProperties dialog(m_device.CompileIec(), this);
    if (dialog.DoModal() == ui::IDOK) {
        WriteProgramInfo();
        RefreshStatus();
    }
}

void CdlgProgram::OnDriveProgramInfo() {
    if (m_device.IsOffline()) return;
    m_device.PauseWatch(4000);
    // Shows the name and version that ReadProgramInfo fetched last, without reading the drive
    // again.
    CdlgDrivePgmInfo dialog(m_identity.name, m_identity.versionText, this);
    dialog.DoModal();
    m_device.StartWatch(2000);
}

// ---- watch tabs

std::string CdlgProgram::DefaultWatchFile() const { return (fs::path(ProgramFolder()) / kDefaultWatchFile).string(); }

int CdlgProgram::IndexOfWatch(const std::string& name) const {
    for (size_t i = 0; i < m_watches.size(); ++i)
        if (m_watches[i]->WatchName() == name) return static_cast<int>(i);
    return -1;
}

// In Qt a widget is not visible while its parent is hidden, so there may be no shown watch
// although tabs exist. Callers have to expect null.
CWatchVar* CdlgProgram::ShownWatch() const {
    for (CWatchVar* watch : m_watches)
        if (watch->isVisible()) return watch;
    return nullptr;
}

void CdlgProgram::ShowWatch(size_t index) {
    if (index < m_watches.size()) m_host.SelectOutputTab(static_cast<int>(index) + 1);
}

int CdlgProgram::AddWatchTab(const std::string& name, size_t position) {
    // Names identify the tabs, so an existing name gives back its index and no second tab is made.
    if (const int existing = IndexOfWatch(name); existing >= 0) return existing;
    // A position past the end is cut to the end: with two tabs, 7 becomes 2, which is tab 3 of the
    // output bar.
    position = std::min(position, m_watches.size());
    auto* watch = new CWatchVar(m_device, name, m_host.OutputBarArea());
    watch->setWindowTitle(QString::fromStdString(name));
    watch->ensureDbi = [this](bool quiet) { return EnsureDbi(quiet); };
    // The tab's watch commands are the page's; posted, as the tab's menu is still open.
    watch->pageCommand = [this](int command) {
        QMetaObject::invokeMethod(
            this, [this, command] { OnPageCommand(command); }, Qt::QueuedConnection);
    };
    m_watches.insert(m_watches.begin() + static_cast<long>(position), watch);
    m_host.InsertOutputTab(static_cast<int>(position) + 1, watch, name);
    // Gives the new tab its marker and edit permission without a message.
    CheckDbiMatch(true);
    return static_cast<int>(position);
}

void CdlgProgram::OnNewWatch() {
    CWatchName dialog("Create new watch", "", this);
    if (dialog.DoModal() != ui::IDOK || dialog.Name().empty()) return;
    CWatchVar* shown = ShownWatch();
    size_t position = m_watches.size();
    // The new tab goes right behind the one on show, or to the end if none is.
    if (shown) position = static_cast<size_t>(IndexOfWatch(shown->WatchName())) + 1;
    ShowWatch(static_cast<size_t>(AddWatchTab(dialog.Name(), position)));
}

// The index must be valid and the watch paused by the caller. The tab leaves the host and the list
// before it is deleted, so no later loop over m_watches meets a dead pointer.
void CdlgProgram::RemoveWatchAt(size_t index) {
    CWatchVar* watch = m_watches[index];
    watch->hide();
    m_host.RemoveOutputTab(watch);
    m_watches.erase(m_watches.begin() + static_cast<long>(index));
    delete watch;
}

void CdlgProgram::OnDeleteWatch() {
    CWatchVar* shown = ShownWatch();
    CWatchName dialog("Delete watch", shown ? shown->WatchName() : "", this);
    if (dialog.DoModal() != ui::IDOK) return;
    const int index = IndexOfWatch(dialog.Name());
    // If the watch cannot be paused, the tab stays, as its variables may still be in use.
    if (index < 0 || !m_device.PauseWatch(kWatchPauseMs)) return;
    RemoveWatchAt(static_cast<size_t>(index));
    // The tab that moved up takes the removed one's place: after deleting index 1 of three, output
    // tab 2 is the former third watch.
    m_host.SelectOutputTab(index + 1);
}

void CdlgProgram::OnRenameWatch() {
    CWatchVar* shown = ShownWatch();
    if (!shown) return;
    CWatchName dialog(strprintf("Rename watch '%s'", shown->WatchName().c_str()), shown->WatchName(), this);
    if (dialog.DoModal() != ui::IDOK || dialog.Name().empty() || dialog.Name() == shown->WatchName()) return;
    // A second tab of the same name could not be found by IndexOfWatch, which stops at the first
    // match.
    if (IndexOfWatch(dialog.Name()) >= 0) {
        platform::messageBox(strprintf("Watch %s already exist", dialog.Name().c_str()), "Watch", platform::MB_OK);
        return;
    }
    shown->SetWatchName(dialog.Name());
    shown->setWindowTitle(QString::fromStdString(dialog.Name()));
    m_host.RenameOutputTab(shown, dialog.Name());
}

// True with no tabs at all. False means the watch could not be paused, and then none has been
// deleted.
bool CdlgProgram::DeleteAllWatch() {
    if (m_watches.empty()) return true;
    if (!m_device.PauseWatch(kWatchPauseMs)) return false;
    while (!m_watches.empty()) RemoveWatchAt(m_watches.size() - 1);
    return true;
}

void CdlgProgram::OnDeleteAllWatch() {
    if (!DeleteAllWatch()) return;
    if (m_device.WatchThreadRunning()) m_device.SetWatchCommand(3);
    m_device.ClearActiveWatchList();
    m_host.SelectOutputTab(0);
}

bool CdlgProgram::SaveWatchTabs(const std::string& path) {
    // Without a program folder the default path is a bare file name, which would land in the
    // working directory, so nothing is written and no message appears.
    if (ProgramFolder().empty() && path == DefaultWatchFile()) return false;
    std::vector<WatchFileTab> tabs;
    int active = -1;
    for (size_t i = 0; i < m_watches.size(); ++i) {
        tabs.push_back(m_watches[i]->SaveTab());
        // Only a visible tab is recorded as active; -1 means that none was.
        if (m_watches[i]->isVisible()) active = static_cast<int>(i);
    }
    std::string error;
    if (!SaveWatchFile(path, tabs, active, &error)) {
        platform::messageBox(error, "Watch", platform::MB_OK | platform::MB_ICONERROR);
        return false;
    }
    return true;
}

void CdlgProgram::OnSaveVariablesAs() {
    widgets::FileOpenRequest request;
    request.title = "Save variables as";
    request.folder = ProgramFolder();
    request.filterName = kWatchFilter;
    request.pattern = "*.watch";
    request.defaultExtension = "watch";
    request.mustExist = false;
    std::string path = widgets::ChooseFileToSave(request);
    if (path.empty()) return;
    if (fs::path(path).extension().empty()) path += ".watch";
    SaveWatchTabs(path);
}

void CdlgProgram::OnLoadVariables() {
    widgets::FileOpenRequest request;
    request.title = "Load variables";
    request.folder = ProgramFolder();
    request.filterName = kWatchFilter;
    request.pattern = "*.watch";
    request.defaultExtension = "watch";
    const std::string path = widgets::ChooseFileToOpen(request);
    // The loaded tabs join those already open, and a tab whose name exists is loaded into that
    // one.
    if (!path.empty()) LoadWatchTabs(path, false);
}

// silent suppresses both the error box and the request for a missing debug file, which suits the
// automatic load at the first show.
bool CdlgProgram::LoadWatchTabs(const std::string& path, bool silent) {
    const WatchFileContent content = LoadWatchFile(path);
    if (content.form == WatchFileForm::Invalid) {
        if (!silent)
            platform::messageBox(strprintf("Error loading '%s'", path.c_str()), "Watch",
                                 platform::MB_OK | platform::MB_ICONERROR);
        return false;
    }
    if (!content.tabs.empty()) EnsureDbi(silent);
    for (const WatchFileTab& tab : content.tabs) {
        const std::string name = tab.name.empty() ? "Watch" : tab.name;
        const int index = AddWatchTab(name, m_watches.size());
        m_watches[static_cast<size_t>(index)]->LoadTab(tab);
    }
    // A saved index of -1, or one past the end, leaves the choice of tab as it is.
    if (content.active >= 0 && static_cast<size_t>(content.active) < m_watches.size())
        ShowWatch(static_cast<size_t>(content.active));
    CheckDbiMatch(true);
    return true;
}

// ---- show and hide

void CdlgProgram::FirstShow() {
    m_firstShow = false;
    // Such a device gets the label alone. Without an output window or watch tabs, OnShowWindow
    // also leaves early for it.
    if (!m_device.m_programmable) {
        m_editor->hide();
        m_status->hide();
        m_notProgrammable = new QLabel("Not programmable device", this);
        m_notProgrammable->setAlignment(Qt::AlignCenter);
        layout()->addWidget(m_notProgrammable);
        return;
    }
    m_host.ShowOutputBar(true);
    auto* output = new widgets::CEditOutput(m_host.OutputBarArea());
    output->setObjectName("Program");
    output->onSourceLine = [this](int line) {
        PostMessage(kHighlightLineMessage, static_cast<platform::WPARAM>(line));
    };
    m_output = output;
    m_host.InsertOutputTab(0, output, "Program");
    // The order matters: the identity is what debug files are matched against, Open sets the
    // folder in which they and the watch file are looked up, and the tabs load last so that they
    // find the debug file.
    ReadProgramInfo();
    const std::string last = m_device.Settings().programFileName;
    std::error_code error;
    // The last program is opened only if no file is open yet and it still exists. The error_code
    // form keeps an unreachable path from throwing.
    if (m_filePath.empty() && !last.empty() && fs::is_regular_file(last, error)) Open(last);
    AutoLoadDbi();
    LoadWatchTabs(DefaultWatchFile(), true);
    if (m_watches.empty()) AddWatchTab("Watch", 0);
    if (m_watches.size() == 1) ShowWatch(0);
    if (m_device.BridgeProgramSupportLimited())
        platform::messageBox(kBridgeFirmwareWarning, kBridgeFirmwareCaption,
                             platform::MB_OK | platform::MB_ICONEXCLAMATION);
}

void CdlgProgram::OnShowWindow(bool show) {
    // A repeated call with the same state is ignored, and so is one that comes after Shutdown has
    // deleted the tabs.
    if (m_closed || show == m_shown) return;
    m_shown = show;
    if (show) {
        if (m_firstShow) FirstShow();
        if (!m_device.m_programmable) return;
        if (m_host.OutputBarWanted()) m_host.ShowOutputBar(true);
        if (ShownWatch()) m_device.StartWatch(0);
        RefreshStatus();
        SetTimer(kStatusTimer, kStatusMs);
        if (!m_filePath.empty()) m_editor->setFocus();
        int line = 0, column = 0;
        m_editor->getCursorPosition(&line, &column);
        m_host.SetCaretPosition(line + 1, column + 1);
        // The file may have changed while the page was hidden.
        CheckModifiedOutside();
        return;
    }
    if (!m_device.m_programmable) return;
    m_device.PauseWatch(0);
    // Saved before the output bar is hidden, because the active tab is recognised by being
    // visible.
    SaveWatchTabs(DefaultWatchFile());
    m_host.ShowOutputBar(false);
    m_host.SetCaretPosition(-1, -1);
    StopPolling();
}
