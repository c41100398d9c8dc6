/*
 * Builds four small dialogs in code and moves text between their numbered controls and the
 * caller's data. Two of them edit: the watch name is kept in the dialog for the caller to read
 * after OK, while the program properties are loaded from the compile object in OnInitDialog and
 * written back to it in OnOK. The other two only show text handed to their constructors. In both
 * editing dialogs nothing leaves the controls before OK, so Cancel drops the edits.
 */
#include "plcui/ProgramDialogs.h"

#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTextEdit>
#include <QVBoxLayout>
#include <cstdlib>

#include "platform/AppFolders.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"
#include "plc/CompileIEC.h"
#include "xml/XmlDocument.h"

namespace {

QHBoxLayout* Buttons(ui::Dialog& dialog, QWidget* parent) {
    // The row comes back without a parent layout, so the caller must add it to its own layout,
    // which then owns it.
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(dialog.CreateControl(ui::ItemKind::DefPushButton, ui::IDOK, "OK"));
    row->addWidget(dialog.CreateControl(ui::ItemKind::PushButton, ui::IDCANCEL, "Cancel"));
    (void)parent;
    return row;
}

}  // namespace

CWatchName::CWatchName(const std::string& caption, const std::string& name, QWidget* parent) : ui::Dialog(parent) {
    setWindowTitle(QString::fromStdString(caption));
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel("Watch name:", this));
    QWidget* edit = CreateControl(ui::ItemKind::Edit, kNameEdit);
    // The limit is set before the initial name goes in, so a longer name handed to the constructor
    // is cut just like a typed one.
    if (auto* line = qobject_cast<QLineEdit*>(edit)) line->setMaxLength(kMaxName);
    row->addWidget(edit, 1);
    layout->addLayout(row);
    layout->addLayout(Buttons(*this, this));
    SetItemText(kNameEdit, name);
    resize(320, sizeHint().height());
}

void CWatchName::OnOK() {
    // m_name is filled only here, so Name() stays empty when the dialog is cancelled, even if an
    // initial name was given.
    m_name = GetItemText(kNameEdit).substr(0, kMaxName);
    EndDialog(ui::IDOK);
}

// Keeps a reference to the build, which must outlive the dialog; the name, version, target and
// script stay empty until OnInitDialog fills them from it.
CdlgProgramProperties::CdlgProgramProperties(CCompileIEC& build, QWidget* parent) : ui::Dialog(parent), m_build(build) {
    setWindowTitle("Program properties");
    auto* layout = new QVBoxLayout(this);
    auto* form = new QGridLayout;
    form->addWidget(new QLabel("Program name:", this), 0, 0);
    form->addWidget(CreateControl(ui::ItemKind::Edit, kName), 0, 1);
    form->addWidget(new QLabel("Program version:", this), 1, 0);
    form->addWidget(CreateControl(ui::ItemKind::Edit, kVersion), 1, 1);
    layout->addLayout(form);
    auto* group = new QGroupBox("Building process", this);
    auto* inner = new QGridLayout(group);
    inner->addWidget(new QLabel("Target selected:", group), 0, 0);
    QWidget* combo = CreateControl(ui::ItemKind::ComboBox, kTarget);
    inner->addWidget(combo, 0, 1);
    QWidget* restore = CreateControl(ui::ItemKind::PushButton, kRestoreDefault, "Restore default");
    inner->addWidget(restore, 0, 2);
    QWidget* script = CreateControl(ui::ItemKind::Edit, kScript, "", ui::ItemMultiLine | ui::ItemVScroll);
    // The script in a fixed-pitch font, tab stops every 4 characters, lines unwrapped.
    if (auto* edit = qobject_cast<QTextEdit*>(script)) {
        const QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        edit->setFont(font);
        edit->setTabStopDistance(4 * QFontMetricsF(font).horizontalAdvance(' '));
        edit->setLineWrapMode(QTextEdit::NoWrap);
        edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    }
    inner->addWidget(script, 1, 0, 1, 3);
    layout->addWidget(group, 1);
    layout->addWidget(new QLabel("Changes will take effect the next time you recompile the program", this));
    layout->addLayout(Buttons(*this, this));
    resize(560, 420);
}

bool CdlgProgramProperties::OnInitDialog() {
    SetItemText(kName, m_build.PrgName());
    SetItemText(kVersion, m_build.PrgVersionText());
    std::string text;
    CCompileIEC::NodeToText(text, m_build.Script());
    SetItemText(kScript, text);
    ResetContent(kTarget);
    for (const auto& child : m_build.Script().Children())
        if (child->GetName() == "target") AddString(kTarget, child->GetAttribute("name"));
    // A selected target that the script does not list gives no match, and with no selection OnOK
    // stores an empty target name.
    const int selected = FindStringExact(kTarget, -1, m_build.SelectedTarget());
    SetCurSel(kTarget, selected);
    return true;
}

bool CdlgProgramProperties::OnCommand(int id, int notification) {
    if (id == kRestoreDefault) {
        // Only the edit control changes; the build keeps its script until OnOK, so Cancel still
        // undoes a restore.
        SetItemText(kScript, m_build.DefaultScriptText());
        return true;
    }
    return ui::Dialog::OnCommand(id, notification);
}

void CdlgProgramProperties::OnOK() {
    // Both name checks come before the first setter, so a rejected name or a refused truncation
    // leaves the build as it was and the dialog open.
    std::string name = GetItemText(kName);
    if (name.find_first_of(" \t") != std::string::npos) {
        platform::messageBox("Program name: spaces or tabulation are not admitted", platform::kProductTitle,
                             platform::MB_OK | platform::MB_ICONERROR);
        return;
    }
    // A name of 40 bytes is cut to its first 32 on Yes; on any other answer the full text stays in
    // the field for editing.
    if (name.size() > kMaxName) {
        if (platform::messageBox(
                strprintf("Program name too long (max %d crt).\r\nThe name will be truncated; confirm?",
                          static_cast<int>(kMaxName)),
                platform::kProductTitle, platform::MB_YESNO | platform::MB_ICONEXCLAMATION) != platform::IDYES)
            return;
        name.resize(kMaxName);
    }
    m_build.SetPrgName(name);
    const std::string version = GetItemText(kVersion);
    // An empty field is stored as -1. Otherwise strtol takes the leading number: "12a" gives 12,
    // and text that starts with no number gives 0.
    m_build.SetPrgVersion(version.empty() ? -1 : static_cast<int>(std::strtol(version.c_str(), nullptr, 10)));
    m_build.SetScriptText(GetItemText(kScript));
    const int selected = GetCurSel(kTarget);
    m_build.SetSelectedTarget(selected >= 0 ? GetLBText(kTarget, selected) : std::string());
    EndDialog(ui::IDOK);
}

CdlgDrivePgmInfo::CdlgDrivePgmInfo(const std::string& name, const std::string& version, QWidget* parent)
    : ui::Dialog(parent) {
    setWindowTitle("Drive program info");
    auto* layout = new QVBoxLayout(this);
    auto* form = new QGridLayout;
    form->addWidget(new QLabel("Program name:", this), 0, 0);
    form->addWidget(CreateControl(ui::ItemKind::Edit, kName, "", ui::ItemReadOnly), 0, 1);
    form->addWidget(new QLabel("Program version:", this), 1, 0);
    form->addWidget(CreateControl(ui::ItemKind::Edit, kVersion, "", ui::ItemReadOnly), 1, 1);
    layout->addLayout(form);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(CreateControl(ui::ItemKind::DefPushButton, ui::IDOK, "OK"));
    layout->addLayout(row);
    // The texts go in last, because SetItemText finds its control by id and so needs it to exist.
    SetItemText(kName, name);
    SetItemText(kVersion, version);
    resize(340, sizeHint().height());
}

CdlgWatchVarInfo::CdlgWatchVarInfo(const std::string& text, QWidget* parent) : ui::Dialog(parent) {
    setWindowTitle("Row Debug Information");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(CreateControl(ui::ItemKind::Edit, kText, "", ui::ItemMultiLine | ui::ItemReadOnly));
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(CreateControl(ui::ItemKind::DefPushButton, ui::IDOK, "OK"));
    layout->addLayout(row);
    SetItemText(kText, text);
    resize(260, 200);
}
