/*
 * Lets the user set up the parts of an archive: general information, boot, firmware, IEC program
 * and parameters, with a small list dialog for picking a version. The dialogs follow one path: the
 * constructor builds the controls, OnInitDialog fills them from the object, OnCommand answers the
 * extra buttons by changing controls only, and OnOK writes the result back. The object therefore
 * keeps its values until OK is pressed. Apply and Store carry the options in the two directions,
 * and callbacks given to the constructors supply versions and file paths.
 */
#include "plcui/ArchiObjectDlgs.h"

#include <QDate>
#include <QDateEdit>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTime>
#include <QTimeEdit>
#include <QVBoxLayout>

#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"

namespace plcui {

using namespace ui;

namespace {

// Brings one option's state to its control: visible, enabled and checked are set separately, since
// an option can be shown and still not be selectable.
void Apply(Dialog& dialog, int id, const ChoiceState& state) {
    dialog.ShowItem(id, state.shown);
    dialog.EnableItem(id, state.enabled);
    dialog.CheckItem(id, state.checked ? 1 : 0);
}

// The way back from a control. An option that is not present keeps its selected value, because its
// control has no choice of the user's to offer.
void Store(const Dialog& dialog, int id, CArchiOption& option) {
    if (option.present) option.selected = dialog.IsItemChecked(id) != 0;
}

// The stretch pushes both buttons to the right. The row has no parent yet; the layout it is added
// to takes it over.
QHBoxLayout* OkCancel(Dialog& dialog) {
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(dialog.CreateControl(ItemKind::DefPushButton, IDOK, "OK"));
    row->addWidget(dialog.CreateControl(ItemKind::PushButton, IDCANCEL, "Cancel"));
    return row;
}

}  // namespace

// ---- General information

CArchiInfoDlg::CArchiInfoDlg(CArchiGeneralInfo& object, QWidget* parent) : Dialog(parent), object_(object) {
    setWindowTitle("General information");
    auto* grid = new QGridLayout(this);
    int row = 0;
    // The label is placed before row++ takes effect, so label and edit share a line. The edit
    // spans three columns because the date line below needs that many beside its label.
    for (auto [id, label] : {std::pair{IDC_NAME, "Name:"}, std::pair{IDC_VERSION, "Version:"},
                             std::pair{IDC_AUTHOR, "Author:"}, std::pair{IDC_COMPANY, "Company:"}}) {
        grid->addWidget(new QLabel(label, this), row, 0);
        grid->addWidget(CreateControl(ItemKind::Edit, id), row++, 1, 1, 3);
    }
    grid->addWidget(new QLabel("Description:", this), row, 0, Qt::AlignTop);
    grid->addWidget(CreateControl(ItemKind::Edit, IDC_DESCRIPTION, "", ItemMultiLine | ItemVScroll), row++, 1, 1, 3);
    auto* date = new QDateEdit(this);
    date->setDisplayFormat("yyyy-MM-dd");
    // The date and time editors are made directly with Qt, not by CreateControl, so they must be
    // registered under an id before Item<>() can find them.
    RegisterItem(IDC_DATE, date);
    auto* time = new QTimeEdit(this);
    time->setDisplayFormat("HH:mm:ss.zzz");
    RegisterItem(IDC_TIME, time);
    grid->addWidget(new QLabel("Date:", this), row, 0);
    grid->addWidget(date, row, 1);
    grid->addWidget(time, row, 2);
    grid->addWidget(CreateControl(ItemKind::PushButton, IDC_NOW, "Set current datetime"), row++, 3);
    grid->addLayout(OkCancel(*this), row, 0, 1, 4);
    // The writer's limits: one-byte lengths for the short texts, two bytes for the description.
    for (int id : {IDC_NAME, IDC_VERSION, IDC_AUTHOR, IDC_COMPANY})
        if (auto* edit = Item<QLineEdit>(id)) edit->setMaxLength(archive::kMaxShortText);
}

bool CArchiInfoDlg::OnInitDialog() {
    const archive::GeneralInfo& info = object_.info;
    SetItemText(IDC_NAME, info.name);
    SetItemText(IDC_VERSION, info.versionText);
    SetItemText(IDC_AUTHOR, info.author);
    SetItemText(IDC_COMPANY, info.company);
    SetItemText(IDC_DESCRIPTION, info.description);
    // Qt ignores an invalid date here, for example one with month 0, and the editor then keeps the
    // date it had.
    Item<QDateEdit>(IDC_DATE)->setDate(QDate(info.year, info.month, info.day));
    // The object counts hundredths, Qt milliseconds: 25 becomes 250.
    Item<QTimeEdit>(IDC_TIME)->setTime(QTime(info.hour, info.minute, info.second, info.hundredths * 10));
    return true;
}

bool CArchiInfoDlg::OnCommand(int id, int notification) {
    if (id == IDC_NOW) {
        // The time is taken in UTC. It goes into the two editors and reaches the object with OK.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        Item<QDateEdit>(IDC_DATE)->setDate(now.date());
        Item<QTimeEdit>(IDC_TIME)->setTime(now.time());
        return true;
    }
    // When the field loses focus, its text is replaced by the form the parser returns. The parsed
    // numbers go into a scratch object, since the real one must not change before OK.
    if (id == IDC_VERSION && notification == EN_KILLFOCUS) {
        archive::GeneralInfo parsed;
        SetItemText(IDC_VERSION, archive::ParseVersionText(GetItemText(IDC_VERSION), parsed));
        return true;
    }
    return Dialog::OnCommand(id, notification);
}

void CArchiInfoDlg::OnOK() {
    archive::GeneralInfo& info = object_.info;
    std::string description = GetItemText(IDC_DESCRIPTION);
    // The multi-line field got no length limit in the constructor, so the limit is applied here.
    // It counts bytes of the string, not characters.
    if (description.size() > static_cast<size_t>(archive::kMaxDescription))
        description.resize(archive::kMaxDescription);
    info.name = GetItemText(IDC_NAME);
    info.author = GetItemText(IDC_AUTHOR);
    info.company = GetItemText(IDC_COMPANY);
    info.description = description;
    // Parsed again from the field, so the stored version does not depend on the field having lost
    // focus before OK.
    archive::ParseVersionText(GetItemText(IDC_VERSION), info);
    const QDate date = Item<QDateEdit>(IDC_DATE)->date();
    // The editor shows milliseconds, of which the last digit is dropped below: .259 is stored as
    // 25 and shown as .250 next time.
    const QTime time = Item<QTimeEdit>(IDC_TIME)->time();
    info.year = date.year(), info.month = date.month(), info.day = date.day();
    info.hour = time.hour(), info.minute = time.minute(), info.second = time.second();
    // The file keeps hundredths of a second.
    info.hundredths = time.msec() / 10;
    std::string error;
    // Configure judges the values just stored. If it refuses, its text is shown and the dialog
    // stays open, so the entries can be corrected and OK pressed again.
    if (!object_.Configure(error)) {
        platform::messageBox(error, "General information", platform::MB_OK | platform::MB_ICONERROR, GetSafeHwnd());
        return;
    }
    EndDialog(IDOK);
}

// ---- Boot

CArchiBootDlg::CArchiBootDlg(CArchiBoot& object, std::function<std::string()> select, QWidget* parent)
    : Dialog(parent), object_(object), select_(std::move(select)) {
    setWindowTitle("Boot configuration");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(CreateControl(ItemKind::RadioButton, IDC_BEST, "Use the best boot for this device"));
    layout->addWidget(
        CreateControl(ItemKind::RadioButton, IDC_SAME, "Use the same version of boot present in the device"));
    auto* compatible = new QHBoxLayout;
    compatible->addWidget(
        CreateControl(ItemKind::RadioButton, IDC_COMPATIBLE, "Choose a compatible boot for this device"));
    compatible->addWidget(CreateControl(ItemKind::PushButton, IDC_SELECT, "Select..."));
    compatible->addWidget(CreateControl(ItemKind::Static, IDC_CHOSEN, ""));
    layout->addLayout(compatible);
    layout->addWidget(CreateControl(ItemKind::CheckBox, IDC_BINARY, "Binary format"));
    layout->addWidget(CreateControl(ItemKind::CheckBox, IDC_XML, "Text format (xml)"));
    layout->addLayout(OkCancel(*this));
    // The group is stated by id because the third button sits in a nested row. The two format
    // boxes stay outside it and can be ticked independently.
    SetRadioGroup({IDC_BEST, IDC_SAME, IDC_COMPATIBLE});
}

bool CArchiBootDlg::OnInitDialog() {
    // The three options are judged together, and the results come back in the order of the
    // pointers: the index used below must match this list.
    const auto radios = RadioChoices({&object_.best, &object_.same, &object_.compatible});
    Apply(*this, IDC_BEST, radios[0]);
    Apply(*this, IDC_SAME, radios[1]);
    Apply(*this, IDC_COMPATIBLE, radios[2]);
    // The button belongs to the third option: it is visible when that option is present and
    // enabled with its radio button, whether or not that one is chosen.
    ShowItem(IDC_SELECT, object_.compatible.present);
    EnableItem(IDC_SELECT, radios[2].enabled);
    SetItemText(IDC_CHOSEN, object_.chosenVersionText);
    Apply(*this, IDC_BINARY, CheckChoice(object_.binary));
    Apply(*this, IDC_XML, CheckChoice(object_.xml));
    return true;
}

bool CArchiBootDlg::OnCommand(int id, int notification) {
    if (id == IDC_SELECT) {
        // Calling an empty std::function would throw, hence the test. An empty answer means
        // nothing was picked, and the version shown before stays.
        if (select_) {
            const std::string chosen = select_();
            if (!chosen.empty()) SetItemText(IDC_CHOSEN, chosen);
        }
        return true;
    }
    return Dialog::OnCommand(id, notification);
}

void CArchiBootDlg::OnOK() {
    Store(*this, IDC_BEST, object_.best);
    Store(*this, IDC_SAME, object_.same);
    Store(*this, IDC_COMPATIBLE, object_.compatible);
    Store(*this, IDC_BINARY, object_.binary);
    Store(*this, IDC_XML, object_.xml);
    // Until now the picked version existed in the label alone. It is stored even when another
    // radio button is chosen.
    object_.chosenVersionText = GetItemText(IDC_CHOSEN);
    EndDialog(IDOK);
}

// ---- Version choice

CArchiSelectDlg::CArchiSelectDlg(std::string title, std::vector<std::string> versions, QWidget* parent)
    : Dialog(parent), title_(std::move(title)), versions_(std::move(versions)) {
    setWindowTitle("Select version");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(CreateControl(ItemKind::Static, IDC_TITLE, ""));
    layout->addWidget(CreateControl(ItemKind::ListBox, IDC_LIST));
    layout->addLayout(OkCancel(*this));
}

bool CArchiSelectDlg::OnInitDialog() {
    SetItemText(IDC_TITLE, title_);
    for (const std::string& version : versions_) AddString(IDC_LIST, version);
    // With the first row selected, OK without a click picks it. An empty list has no row to
    // select.
    if (!versions_.empty()) SetCurSel(IDC_LIST, 0);
    return true;
}

void CArchiSelectDlg::OnOK() {
    // The result is a row number, not a text. Rows were added in the order of versions_, which is
    // how a caller relates the number to a version.
    chosen_ = GetCurSel(IDC_LIST);
    EndDialog(IDOK);
}

// ---- Firmware

CArchiFirmwareDlg::CArchiFirmwareDlg(CArchiFirmware& object, QWidget* parent) : Dialog(parent), object_(object) {
    setWindowTitle("Firmware configuration");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(CreateControl(ItemKind::CheckBox, IDC_BINARY, "Binary format"));
    layout->addWidget(CreateControl(ItemKind::CheckBox, IDC_XML, "Text format (xml)"));
    layout->addLayout(OkCancel(*this));
}

bool CArchiFirmwareDlg::OnInitDialog() {
    // The two formats are separate boxes in no group, so both, one or neither can be ticked.
    Apply(*this, IDC_BINARY, CheckChoice(object_.binary));
    Apply(*this, IDC_XML, CheckChoice(object_.xml));
    return true;
}

void CArchiFirmwareDlg::OnOK() {
    Store(*this, IDC_BINARY, object_.binary);
    Store(*this, IDC_XML, object_.xml);
    EndDialog(IDOK);
}

// ---- IEC program

CArchiIECDlg::CArchiIECDlg(CArchiIEC& object, std::function<std::string()> choose, QWidget* parent)
    : Dialog(parent), object_(object), choose_(std::move(choose)) {
    setWindowTitle("IEC configuration");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(CreateControl(ItemKind::RadioButton, IDC_EDITOR, "Use the current file opened in the editor"));
    layout->addWidget(CreateControl(ItemKind::CheckBox, IDC_COMPILE, "Compile before creating the archive"));
    layout->addWidget(CreateControl(ItemKind::RadioButton, IDC_FILE, "Choose an already compiled binary file"));
    auto* path = new QHBoxLayout;
    path->addWidget(CreateControl(ItemKind::Edit, IDC_PATH));
    path->addWidget(CreateControl(ItemKind::PushButton, IDC_BROWSE, "..."));
    layout->addLayout(path);
    layout->addLayout(OkCancel(*this));
    // The compile box stands between the two buttons on screen but is not in the group, so
    // choosing a source leaves it alone.
    SetRadioGroup({IDC_EDITOR, IDC_FILE});
}

bool CArchiIECDlg::OnInitDialog() {
    const auto radios = RadioChoices({&object_.editor, &object_.file});
    Apply(*this, IDC_EDITOR, radios[0]);
    Apply(*this, IDC_FILE, radios[1]);
    Apply(*this, IDC_COMPILE, CheckChoice(object_.compile));
    // The path field and its button appear with the file option, even while the editor option is
    // the chosen one.
    ShowItem(IDC_PATH, object_.file.present);
    ShowItem(IDC_BROWSE, object_.file.present);
    // A path kept from an earlier choice is not shown unless the file option is selected.
    SetItemText(IDC_PATH, object_.file.selected ? object_.binaryPath : "");
    return true;
}

bool CArchiIECDlg::OnCommand(int id, int notification) {
    if (id == IDC_BROWSE) {
        // A missing callback is treated like a cancelled one: the empty path leaves the field as
        // it was.
        const std::string path = choose_ ? choose_() : std::string();
        if (!path.empty()) SetItemText(IDC_PATH, path);
        return true;
    }
    return Dialog::OnCommand(id, notification);
}

// The options are stored first because the test on file.selected must see the new choice. With the
// editor chosen, the old binaryPath is kept, not overwritten with the blank field.
void CArchiIECDlg::OnOK() {
    Store(*this, IDC_EDITOR, object_.editor);
    Store(*this, IDC_FILE, object_.file);
    Store(*this, IDC_COMPILE, object_.compile);
    if (object_.file.selected) object_.binaryPath = GetItemText(IDC_PATH);
    EndDialog(IDOK);
}

// ---- Parameters

CArchiParamDlg::CArchiParamDlg(CArchiParam& object, std::function<std::string()> choose, QWidget* parent)
    : Dialog(parent), object_(object), choose_(std::move(choose)) {
    setWindowTitle("Parameter configuration");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(CreateControl(ItemKind::RadioButton, IDC_TARGET, "Read the parameters from the drive"));
    layout->addWidget(CreateControl(ItemKind::RadioButton, IDC_FILE, "Choose a parameter file"));
    auto* path = new QHBoxLayout;
    path->addWidget(CreateControl(ItemKind::Edit, IDC_PATH));
    path->addWidget(CreateControl(ItemKind::PushButton, IDC_BROWSE, "..."));
    layout->addLayout(path);
    layout->addLayout(OkCancel(*this));
    SetRadioGroup({IDC_TARGET, IDC_FILE});
}

bool CArchiParamDlg::OnInitDialog() {
    // The pointer order fixes the meaning of the indexes: 0 is the drive, 1 the file.
    const auto radios = RadioChoices({&object_.target, &object_.file});
    Apply(*this, IDC_TARGET, radios[0]);
    Apply(*this, IDC_FILE, radios[1]);
    ShowItem(IDC_PATH, object_.file.present);
    ShowItem(IDC_BROWSE, object_.file.present);
    // While the drive is the source, the field starts blank even if the object still holds a path.
    SetItemText(IDC_PATH, object_.file.selected ? object_.path : "");
    return true;
}

bool CArchiParamDlg::OnCommand(int id, int notification) {
    if (id == IDC_BROWSE) {
        const std::string path = choose_ ? choose_() : std::string();
        // Only a real answer replaces the text, so cancelling the file choice does not lose a path
        // already typed.
        if (!path.empty()) SetItemText(IDC_PATH, path);
        return true;
    }
    return Dialog::OnCommand(id, notification);
}

void CArchiParamDlg::OnOK() {
    Store(*this, IDC_TARGET, object_.target);
    Store(*this, IDC_FILE, object_.file);
    // Depends on the Store just above: path changes when the file option has been chosen in this
    // dialog, and otherwise keeps its earlier value.
    if (object_.file.selected) object_.path = GetItemText(IDC_PATH);
    EndDialog(IDOK);
}

}  // namespace plcui
