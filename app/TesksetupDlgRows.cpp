// The status panel's rows and groups: the controls made once, and the layout of each connection by the
// device kind (drive, programmable unit, supply, AVR with its DIP switches).
#include <QApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/TeskSetupApp.h"
#include "app/TesksetupDlg.h"
#include "app/TesksetupDlgControls.h"
#include "avrsupply/AvrSetup.h"
#include "avrsupply/DlgAvrDipswitch.h"
#include "device/tesk/Tesk.h"
#include "platform/StrPrintf.h"
#include "widgets/Bitmaps.h"
#include "widgets/ColorControls.h"

using widgets::CStaticColor;
using widgets::LoadResourcePng;
using widgets::ReplaceBitmapColor;

namespace app {

using namespace ui;
using namespace panel;

namespace {

constexpr int kEnablePicture = 907;
constexpr int kSupplyPictureOne = 139, kSupplyPictureTwo = 145, kAvrPicture = 140;

constexpr COLORREF kBlue = RGB(0, 0, 255), kWhite = RGB(255, 255, 255);
constexpr COLORREF kGreenText = RGB(0, 255, 0), kBlack = RGB(0, 0, 0);
constexpr int kBoldPixels = 16, kBoldWeight = 600;

// Supply and AVR value fields: (caption id, caption text, field id, unit id, unit text).
struct KindField {
    int caption;
    const char* text;
    int field;
    // A zero here means the row has no unit: BuildSupplyRows then creates no third label,
    // registers no id for it and leaves that grid column empty.
    int unit;
    const char* unitText;
};
// These ids are not unique across device kinds. For example 1988 is the RMS caption here and the
// VoutRms caption in kAvrFields, and 1992 is both the line caption and the AVR status caption.
// That works only because KindLayout calls ClearKindRows, which unregisters the old row, before
// either builder registers its own.
constexpr KindField kHvdc{1990, "HVDC Output voltage:", 1982, 1991, "V"};
constexpr KindField kAvg{1987, "AVG current:", 1983, 1993, "A"};
constexpr KindField kRms{1988, "RMS current:", 1984, 1994, "A"};
constexpr KindField kDuty{1989, "Brake duty cycle:", 1985, 1995, "%"};
constexpr KindField kLock{1136, "Fault lock time:", 1135, 1137, "s"};
constexpr KindField kAvg1{2003, "AVG current ch1:", 2005, 2006, "A"};
constexpr KindField kRms1{2007, "RMS current ch1:", 2008, 2009, "A"};
constexpr KindField kAvg2{1997, "AVG current ch2:", 1999, 2000, "A"};
constexpr KindField kRms2{2001, "RMS current ch2:", 2002, 2010, "A"};
constexpr KindField kLine{1992, "VAC line:", 1986, 0, ""};
constexpr KindField kState{511, "Status:", 512, 0, ""};
constexpr KindField kLastError{514, "Last error:", 513, 0, ""};
// AVR row: captions with their fixed widths.
struct AvrField {
    int caption;
    const char* text;
    // A lower limit in pixels, not the final width. BuildAvrRow takes the larger of this and the
    // measured text plus 4, so a width of 52 with text measuring 60 gives 64.
    int width;
    int field;
    int unit;
    const char* unitText;
};
constexpr AvrField kAvrFields[] = {{1988, "VoutRms:", 52, 1983, 1995, "V"},
                                   {2004, "Fout:", 37, 2005, 2006, "Hz"},
                                   {1998, "IeccAltnRms:", 80, 1999, 2000, "A"},
                                   {1989, "Vaux:", 62, 1984, 1996, "V"}};
constexpr int kAvrStatusCaption = 1992;

// The size is set in pixels, so it does not follow the point-size scaling of the other fonts. The
// weight setter takes Qt's enum, hence the cast; 600 is DemiBold on the Qt 6 scale.
QFont BoldFont() {
    QFont font("MS Shell Dlg");
    font.setPixelSize(kBoldPixels);
    font.setWeight(static_cast<QFont::Weight>(kBoldWeight));
    return font;
}

}  // namespace

// White in the picture gives way to the button colour of the palette in force at the time of the
// call. An icon already set does not follow a later palette change; it has to be made again.
QImage panel::ButtonFace(const QImage& image) {
    return ReplaceBitmapColor(image, kWhite, FromQColor(QApplication::palette().button().color()));
}

// The index goes straight into the table, so the caller must pass a row from 0 to kIoRows - 1.
// GetAnalogControls has the same rule, with kAnalogViews as its limit. Both return the entry by
// value.
CTesksetupDlg::IoRowControls CTesksetupDlg::GetIoRowControls(int row) { return kIoRowTable[row]; }
CTesksetupDlg::AnalogControls CTesksetupDlg::GetAnalogControls(int view) { return kAnalog[view]; }

// ---------------------------------------------------------------------------------------------
// Controls and their layout

void CTesksetupDlg::BuildControls() {
    // Call this once, before any other layout method: it installs the dialog's own layout and sets
    // m_kindRowsWidget and m_dipLayout, which ClearKindRows, the row builders and BuildDipSwitches
    // use without a null check. Controls are registered by id, and the later methods reach most of
    // them that way.
    auto* main = new QVBoxLayout(this);
    main->setContentsMargins(6, 6, 6, 6);
    main->setSpacing(6);
    auto label = [this](int id, const char* text) {
        auto* l = static_cast<QLabel*>(CreateControl(ItemKind::Static, id, text));
        // Only the vertical part of the alignment is replaced; the horizontal part that
        // CreateControl gave the label is masked out and kept.
        l->setAlignment((l->alignment() & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter);
        return l;
    };
    // Value fields are constructed directly instead of through CreateControl, so the lambda must
    // register the id itself. Without that, SetText and ShowItem could not find the field.
    auto field = [this](int id, COLORREF text, COLORREF back) {
        auto* f = new CStaticColor(this);
        f->m_crTextColor = text;
        f->m_crBkColor = back;
        f->setFont(BoldFont());
        f->setMinimumWidth(90);
        f->setMinimumHeight(QFontMetrics(BoldFont()).height() + 4);
        RegisterItem(id, f);
        return f;
    };
    auto picture = [this](int id) {
        auto* p = static_cast<QLabel*>(CreateControl(ItemKind::Picture, id));
        p->setFixedSize(16, 16);
        p->setAlignment(Qt::AlignCenter);
        return p;
    };

    // Title row.
    auto* title = new QHBoxLayout;
    auto* titleField = static_cast<QLineEdit*>(CreateControl(ItemKind::Edit, IDC_TITLE, "", ItemReadOnly));
    titleField->setFont(BoldFont());
    titleField->setAlignment(Qt::AlignCenter);
    // A read-only line edit still accepts focus in Qt, so it is taken out of the tab order and of
    // mouse focus here.
    titleField->setFocusPolicy(Qt::NoFocus);
    title->addWidget(titleField, 3);
    title->addWidget(label(IDC_CONNECTED_CAPTION, "Connected to:"));
    auto* second = static_cast<QLineEdit*>(CreateControl(ItemKind::Edit, IDC_SECOND_LINE, "", ItemReadOnly));
    title->addWidget(second, 2);
    main->addLayout(title);

    // Status group: the device's main values.
    m_statusGroup = static_cast<QGroupBox*>(CreateControl(ItemKind::GroupBox, IDC_STATUS_GROUP, ""));
    auto* statusOuter = new QHBoxLayout(m_statusGroup);
    auto* statusColumn = new QVBoxLayout;
    m_statusGrid = new QGridLayout;
    m_statusGrid->setHorizontalSpacing(4);
    // c is the running grid column. Row 0 uses 0 to 7: caption, value and unit for position, the
    // same for velocity, then the status caption and its value.
    int c = 0;
    auto right = Qt::AlignRight | Qt::AlignVCenter;
    m_statusGrid->addWidget(label(IDC_POSITION_CAPTION, "Position:"), 0, c++, right);
    m_statusGrid->addWidget(field(IDC_POSITION, kBlue, kWhite), 0, c++);
    m_statusGrid->addWidget(label(IDC_POSITION_UNIT, ""), 0, c++);
    m_statusGrid->addWidget(label(IDC_VELOCITY_CAPTION, "Velocity:"), 0, c++, right);
    m_statusGrid->addWidget(field(IDC_VELOCITY, kBlue, kWhite), 0, c++);
    m_statusGrid->addWidget(label(IDC_VELOCITY_UNIT, ""), 0, c++);
    m_statusGrid->addWidget(label(IDC_STATUS_CAPTION, "Drive status:"), 0, c++, right);
    auto* deviceStatus = field(IDC_DEVICE_STATUS, kBlue, kWhite);
    // The longest drive state must not be cut at the frame's default width.
    deviceStatus->setMinimumWidth(QFontMetrics(BoldFont()).horizontalAdvance("Not Ready to Switch On") + 12);
    m_statusGrid->addWidget(deviceStatus, 0, c++);
    c = 0;
    m_statusGrid->addWidget(label(IDC_LOOP_CAPTION, "Loop type:"), 1, c++, right);
    m_statusGrid->addWidget(field(IDC_LOOP_TYPE, kBlue, kWhite), 1, c++);
    // The loop type has no unit, so column 2 is skipped and the enable caption lands in column 3,
    // under the velocity caption. The skip after the enable row does the same for column 5, which
    // puts the PLC caption in column 6.
    c++;
    m_statusGrid->addWidget(label(IDC_ENABLE_CAPTION, "Operation enable:"), 1, c++, right);
    auto* enableRow = new QHBoxLayout;
    auto* enable = static_cast<QPushButton*>(CreateControl(ItemKind::PushButton, IDC_ENABLE_BUTTON, ""));
    enable->setIcon(QIcon(QPixmap::fromImage(ButtonFace(LoadResourcePng(kEnablePicture)))));
    enable->setIconSize(QSize(24, 24));
    enable->setFixedSize(34, 30);
    enableRow->addWidget(enable);
    enableRow->addWidget(picture(IDC_ENABLE_LED));
    enableRow->addStretch();
    m_statusGrid->addLayout(enableRow, 1, c++);
    c++;
    m_statusGrid->addWidget(label(IDC_PLC_CAPTION, "PLC program:"), 1, c++, right);
    m_statusGrid->addWidget(field(IDC_PLC_STATE, kBlue, kWhite), 1, c++);
    c = 0;
    m_statusGrid->addWidget(label(IDC_BRAKE_CAPTION, "Brake:"), 2, c++, right);
    auto* brakeRow = new QHBoxLayout;
    brakeRow->addWidget(CreateControl(ItemKind::PushButton, IDC_BRAKE_BUTTON, "Brake"));
    brakeRow->addWidget(picture(IDC_BRAKE_LED));
    brakeRow->addStretch();
    m_statusGrid->addLayout(brakeRow, 2, c++);
    // Columns 1, 4 and 7 hold the value fields, so spare width goes to them and not to captions or
    // units.
    for (int column : {1, 4, 7}) m_statusGrid->setColumnStretch(column, 1);
    statusColumn->addLayout(m_statusGrid);
    // An empty container for the rows that depend on the device kind. ClearKindRows empties it and
    // BuildSupplyRows or BuildAvrRow fills it again.
    m_kindRowsWidget = new QWidget(m_statusGroup);
    m_kindRowsWidget->setObjectName("kindRows");
    // Passing the widget to the constructor installs the grid as its layout, so no pointer is
    // kept. Both row builders cast layout() back to QGridLayout without a check; another layout
    // type here would break them.
    new QGridLayout(m_kindRowsWidget);
    m_kindRowsWidget->layout()->setContentsMargins(0, 0, 0, 0);
    statusColumn->addWidget(m_kindRowsWidget);
    statusOuter->addLayout(statusColumn, 1);
    // Both pictures start hidden, and KindLayout shows at most one of them: the supply's or the
    // AVR's.
    auto* supplyPicture = static_cast<QLabel*>(CreateControl(ItemKind::Picture, IDC_SUPPLY_PICTURE, "", ItemHidden));
    auto* avrPicture = static_cast<QLabel*>(CreateControl(ItemKind::Picture, IDC_AVR_PICTURE, "", ItemHidden));
    // A right click on the device picture may choose the AVR access level.
    supplyPicture->installEventFilter(this);
    avrPicture->installEventFilter(this);
    statusOuter->addWidget(supplyPicture);
    statusOuter->addWidget(avrPicture);
    main->addWidget(m_statusGroup);

    // Middle: the I/O rows left; analog views, variables and errors right.
    auto* middle = new QHBoxLayout;
    auto* ioGroup = new QGroupBox("Digital I/O", this);
    ioGroup->setObjectName("ioGroup");
    auto* io = new QGridLayout(ioGroup);
    io->setVerticalSpacing(1);
    io->addWidget(label(IDC_DIGITAL_INPUT_CAPTION, "Digital input:"), 0, 0, 1, 2);
    io->addWidget(label(IDC_DIGITAL_OUTPUT_CAPTION, "Digital output:"), 0, 3, 1, 3);
    // Grid row 0 holds the two headings, so I/O row n sits in grid row n + 1. Column 2 stays empty
    // as a 12 pixel gap between the input side (0 and 1) and the output side (3 to 5).
    for (int row = 0; row < kIoRows; ++row) {
        const IoRowControls& r = kIoRowTable[row];
        io->addWidget(picture(r.inputLed), row + 1, 0);
        io->addWidget(label(r.inputCaption, strprintf("IN %d", row).c_str()), row + 1, 1);
        auto* toggle = static_cast<QPushButton*>(CreateControl(ItemKind::PushButton, r.toggle, ""));
        toggle->setFixedSize(22, 18);
        toggle->setIconSize(QSize(14, 14));
        io->addWidget(toggle, row + 1, 3);
        io->addWidget(picture(r.outputLed), row + 1, 4);
        io->addWidget(label(r.outputCaption, strprintf("OUT %d", row).c_str()), row + 1, 5);
        // Rows start hidden, and neither CommonLayout nor KindLayout shows them. To make a full
        // row visible, all five ids must be shown.
        for (int id : {r.inputLed, r.inputCaption, r.outputLed, r.toggle, r.outputCaption}) ShowItem(id, false);
    }
    io->setColumnMinimumWidth(2, 12);
    io->setColumnStretch(1, 1);
    io->setColumnStretch(5, 1);
    // This is the first grid row after the last I/O row. It takes the spare height, so the rows
    // stay packed at the top.
    io->setRowStretch(kIoRows + 1, 1);
    middle->addWidget(ioGroup, 1);

    auto* column = new QVBoxLayout;
    auto* analogGroup = new QGroupBox("Analog I/O", this);
    analogGroup->setObjectName("analogGroup");
    auto* analog = new QGridLayout(analogGroup);
    for (int v = 0; v < kAnalogViews; ++v) {
        const AnalogControls& a = kAnalog[v];
        analog->addWidget(label(a.caption, strprintf("Analog input %d:", v).c_str()), v, 0);
        auto* edit = static_cast<QLineEdit*>(CreateControl(ItemKind::Edit, a.edit, "", ItemReadOnly));
        edit->setMaximumWidth(90);
        edit->setAlignment(Qt::AlignRight);
        // Enter in the view in edit writes it (the page is no window, so the dialog's Enter never comes).
        connect(edit, &QLineEdit::returnPressed, this, [this, id = a.edit] {
            // Comparing ids makes Enter count only in the view being edited; elsewhere, or with no
            // view in edit, it does nothing. The message carries the pointer itself, so what
            // m_editView points to must still exist when the message is handled.
            if (m_editView && m_editView->edit == id)
                PostMessage(WM_WRITE_ANALOG, reinterpret_cast<WPARAM>(m_editView));
        });
        analog->addWidget(edit, v, 1);
        auto* progress = static_cast<QProgressBar*>(CreateControl(ItemKind::ProgressBar, a.progress));
        progress->setTextVisible(false);
        progress->setMaximumHeight(12);
        analog->addWidget(progress, v, 2);
        analog->addWidget(label(a.unit, ""), v, 3);
        for (int id : {a.caption, a.edit, a.progress, a.unit}) ShowItem(id, false);
    }
    analog->setColumnStretch(2, 1);
    column->addWidget(analogGroup);

    auto* variablesGroup = new QGroupBox("Variables", this);
    variablesGroup->setObjectName("variablesGroup");
    auto* variables = new QGridLayout(variablesGroup);
    // One index v ties together the combo, the value field and the unit label of a line, so the
    // three id arrays must keep the same order and length.
    for (int v = 0; v < kShownVariables; ++v) {
        QWidget* combo = CreateControl(ItemKind::ComboBox, kVariableCombos[v]);
        combo->setMinimumWidth(150);
        variables->addWidget(combo, v, 0);
        variables->addWidget(field(kVariableValues[v], kGreenText, kBlack), v, 1);
        variables->addWidget(label(kVariableUnits[v], ""), v, 2);
    }
    variables->setColumnStretch(1, 1);
    column->addWidget(variablesGroup);

    auto* errorsGroup = static_cast<QGroupBox*>(CreateControl(ItemKind::GroupBox, IDC_ERRORS_GROUP, "Drive errors:"));
    auto* errors = new QHBoxLayout(errorsGroup);
    errors->addWidget(label(IDC_FAULT_CAPTION, "Fault:"));
    errors->addWidget(picture(IDC_FAULT_LED));
    errors->addSpacing(12);
    errors->addWidget(label(IDC_WARNING_CAPTION, "Warning:"));
    errors->addWidget(picture(IDC_WARNING_LED));
    errors->addStretch();
    errors->addWidget(CreateControl(ItemKind::PushButton, IDC_SHOW_ERRORS, "Show errors"));
    errors->addWidget(CreateControl(ItemKind::PushButton, IDC_HISTORY, "History...", ItemHidden));
    column->addWidget(errorsGroup);

    auto* dipGroup =
        static_cast<QGroupBox*>(CreateControl(ItemKind::GroupBox, IDC_DIP_GROUP, "Dip-switch", ItemHidden));
    // The two displays sit 6 pixels from the group's left edge, 7 below its top, 4 apart.
    m_dipLayout = new QHBoxLayout(dipGroup);
    m_dipLayout->setContentsMargins(6, 7, 6, 6);
    m_dipLayout->setSpacing(4);
    // The stretch is put in first and stays last: BuildDipSwitches inserts its displays at
    // positions 0 and 1, in front of it, which keeps them at the left.
    m_dipLayout->addStretch(1);
    column->addWidget(dipGroup);
    column->addStretch();
    middle->addLayout(column, 1);
    main->addLayout(middle, 1);
}

// BuildControls must have run, because the five ids are registered there. CommonLayout empties the
// same fields again.
void CTesksetupDlg::CreateValueFields() {
    // The value fields are made with the controls; only the first texts are set here.
    for (int id : {IDC_POSITION, IDC_VELOCITY, IDC_DEVICE_STATUS, IDC_PLC_STATE, IDC_LOOP_TYPE}) SetItemText(id, "");
}

// Resets what does not depend on the device kind. Controls are first set as for a working
// connection, then restricted when the device is offline or has only its boot code, so the later
// EnableItem calls must stay after the first one.
void CTesksetupDlg::CommonLayout() {
    EnableItem(IDC_SHOW_ERRORS, true);
    const bool programmable = m_tesk.m_programmable;
    ShowItem(IDC_PLC_CAPTION, programmable);
    ShowItem(IDC_PLC_STATE, programmable);
    const bool offline = m_tesk.IsOffline();
    for (int id : {IDC_ERRORS_GROUP, IDC_WARNING_CAPTION, IDC_FAULT_CAPTION}) EnableItem(id, !offline);
    ShowItem(IDC_FAULT_LED, !offline);
    ShowItem(IDC_WARNING_LED, !offline);
    ShowItem(IDC_WARNING_CAPTION, true);
    ShowItem(IDC_FAULT_CAPTION, true);
    if (offline) EnableItem(IDC_SHOW_ERRORS, false);
    // Each combo gets a blank entry before the titles: with variables A and B the entries are
    // added as "", A, B. The shown index of -1 goes with the emptied value and unit texts.
    for (int v = 0; v < kShownVariables; ++v) {
        ResetContent(kVariableCombos[v]);
        AddString(kVariableCombos[v], "");
        m_shownIndex[v] = -1;
        SetText(kVariableValues[v], "");
        SetText(kVariableUnits[v], "");
    }
    m_variableItems.clear();
    m_sharedCells.clear();
    // With boot code only, Parameters() is not read: the combos keep just their blank entry and
    // are disabled.
    if (BootOnly()) {
        EnableItem(IDC_SHOW_ERRORS, false);
        for (int id : kVariableCombos) EnableItem(id, false);
    } else {
        // Every combo receives the same titles in the same order, since the inner loop adds one
        // variable to each of them before the next variable comes.
        for (const auto& variable : m_tesk.Parameters().variables)
            for (int id : kVariableCombos) AddString(id, variable->title);
        for (int id : kVariableCombos) EnableItem(id, true);
    }
    for (int id : {IDC_POSITION, IDC_VELOCITY, IDC_DEVICE_STATUS, IDC_PLC_STATE, IDC_LOOP_TYPE}) SetText(id, "");
    m_pictures.clear();
    for (int id : {IDC_FAULT_LED, IDC_WARNING_LED, IDC_ENABLE_LED, IDC_BRAKE_LED}) SetPicture(id, kDark);
}

// Removes the rows of the former connection, using the ids the builders recorded in m_kindRows. It
// may run with no rows, as for a drive; then it only hides the container.
void CTesksetupDlg::ClearKindRows() {
    QLayout* layout = m_kindRowsWidget->layout();
    for (const auto& row : m_kindRows)
        for (int id : row) {
            // The widget is fetched before its id is unregistered, because the id is the only way
            // to it. Unregistering before the delete keeps the registry from holding a dangling
            // pointer.
            QWidget* w = GetItem(id);
            UnregisterItem(id);
            if (w) {
                layout->removeWidget(w);
                delete w;
            }
        }
    m_kindRows.clear();
    m_kindRowsWidget->hide();
}

void CTesksetupDlg::FillEnumTable(const char* path, std::map<int, std::string>& table) {
    // Clearing comes before the lookups, so a device without a description or without this element
    // ends with an empty table and not with the former device's texts.
    table.clear();
    const CXmlNode* dataElement = m_tesk.m_dataElement;
    const CXmlNode* element = dataElement ? dataElement->FindChild(path) : nullptr;
    if (!element) return;
    // Only "El" children count. The key is cut to 16 unsigned bits, so a Value of -1 is stored
    // under 65535, and a missing Value under 0. If two entries have the same key, the later text
    // wins.
    for (const auto& child : element->Children())
        if (child->IsElement() && child->GetName() == "El")
            table[static_cast<uint16_t>(child->GetAttributeLong("Value", 0))] = child->GetAttribute("Text");
}

// Works in three steps: drop everything the last kind left, restore the drive layout, then change
// it for the kind at hand. A kind that matches no branch keeps the drive layout. A control hidden
// in a branch must therefore be in the list shown again below, or it would stay hidden after the
// next connection.
void CTesksetupDlg::KindLayout() {
    const int kind = m_tesk.m_deviceKind;
    ClearKindRows();
    m_supplyTypes.clear();
    m_states.clear();
    m_powerErrors.clear();
    SetItemPicture(IDC_SUPPLY_PICTURE, QImage());
    SetItemPicture(IDC_AVR_PICTURE, QImage());
    ShowItem(IDC_SUPPLY_PICTURE, false);
    ShowItem(IDC_AVR_PICTURE, false);
    ShowItem(IDC_DIP_GROUP, false);
    // Resetting the pointers deletes the old displays; a Qt widget takes itself out of its parent
    // and layout when destroyed, so the group is empty again.
    m_actualDip.reset();
    m_startupDip.reset();
    m_twoChannels = false;
    // The template layout stands for a drive: everything shown again first.
    for (int id :
         {IDC_POSITION_CAPTION, IDC_POSITION, IDC_POSITION_UNIT, IDC_VELOCITY_CAPTION, IDC_VELOCITY, IDC_VELOCITY_UNIT,
          IDC_STATUS_CAPTION, IDC_DEVICE_STATUS, IDC_LOOP_CAPTION, IDC_LOOP_TYPE, IDC_ENABLE_CAPTION, IDC_ENABLE_BUTTON,
          IDC_ENABLE_LED, IDC_BRAKE_CAPTION, IDC_BRAKE_BUTTON, IDC_BRAKE_LED})
        ShowItem(id, true);
    SetText(IDC_STATUS_CAPTION, "Drive status:");
    SetText(IDC_ENABLE_CAPTION, "Operation enable:");
    SetText(IDC_LOOP_CAPTION, "Loop type:");
    const char* errorsCaption = "Drive errors:";
    auto hide = [this](std::initializer_list<int> ids) {
        for (int id : ids) ShowItem(id, false);
    };
    // The brake row shows once "BrakeType" says there is a brake.
    hide({IDC_BRAKE_CAPTION, IDC_BRAKE_BUTTON, IDC_BRAKE_LED});
    if (kind == CTesk::kKindProgrammableUnit) {
        errorsCaption = "Wexa errors:";
        hide({IDC_LOOP_CAPTION, IDC_LOOP_TYPE, IDC_ENABLE_CAPTION, IDC_ENABLE_BUTTON, IDC_ENABLE_LED,
              IDC_POSITION_CAPTION, IDC_POSITION, IDC_POSITION_UNIT, IDC_VELOCITY_CAPTION, IDC_VELOCITY,
              IDC_VELOCITY_UNIT});
        SetText(IDC_STATUS_CAPTION, "Status:");
        FillEnumTable("Extra\\Enums\\OperatingStates", m_states);
    } else if (kind == CTesk::kKindAvr) {
        errorsCaption = "AVR errors:";
        SetText(IDC_ENABLE_CAPTION, "AVR enable:");
        SetText(IDC_LOOP_CAPTION, "ControlMode");
        SetItemPicture(IDC_AVR_PICTURE, ButtonFace(LoadResourcePng(kAvrPicture)));
        ShowItem(IDC_AVR_PICTURE, true);
        // The ordinary status field is hidden along with position and velocity, because
        // BuildAvrRow makes a status field of its own inside the AVR row.
        hide({IDC_POSITION_CAPTION, IDC_POSITION, IDC_POSITION_UNIT, IDC_VELOCITY_CAPTION, IDC_VELOCITY,
              IDC_VELOCITY_UNIT, IDC_STATUS_CAPTION, IDC_DEVICE_STATUS});
        BuildAvrRow();
        BuildDipSwitches();
        ShowItem(IDC_DIP_GROUP, true);
    } else if (kind == CTesk::kKindSupply) {
        errorsCaption = "Supply errors:";
        uint32_t channels = 0;
        // Offline, the value is not read at all. Two channels are assumed only if the read returns
        // 0 and gives exactly 2; a failed read or any other count leads to the one-channel layout.
        // This must precede BuildSupplyRows, which picks its rows by m_twoChannels.
        m_twoChannels = !m_tesk.IsOffline() && m_tesk.ReadValue("Current_channels", &channels) == 0 && channels == 2;
        SetItemPicture(IDC_SUPPLY_PICTURE,
                       ButtonFace(LoadResourcePng(m_twoChannels ? kSupplyPictureTwo : kSupplyPictureOne)));
        ShowItem(IDC_SUPPLY_PICTURE, true);
        hide({IDC_LOOP_CAPTION, IDC_LOOP_TYPE, IDC_ENABLE_CAPTION, IDC_ENABLE_BUTTON, IDC_ENABLE_LED,
              IDC_POSITION_CAPTION, IDC_POSITION, IDC_POSITION_UNIT, IDC_VELOCITY_CAPTION, IDC_VELOCITY,
              IDC_VELOCITY_UNIT, IDC_STATUS_CAPTION, IDC_DEVICE_STATUS});
        BuildSupplyRows();
        FillEnumTable("Extra\\Enums\\SupplyType", m_supplyTypes);
        FillEnumTable("Extra\\Enums\\PwCtrlState", m_states);
        FillEnumTable("Extra\\Enums\\PwCtrlError", m_powerErrors);
    }
    if (auto* group = Item<QGroupBox>(IDC_ERRORS_GROUP)) group->setTitle(errorsCaption);
}

void CTesksetupDlg::BuildSupplyRows() {
    auto* grid = static_cast<QGridLayout*>(m_kindRowsWidget->layout());
    std::vector<std::vector<KindField>> rows;
    // The first row is the same for both layouts. With one channel the fault lock time gets a row
    // of its own, three rows in all; with two it closes the channel 2 row, four rows in all.
    rows.push_back({kHvdc, kAvg, kRms, kDuty});
    if (m_twoChannels) {
        rows.push_back({kAvg1, kRms1});
        rows.push_back({kAvg2, kRms2, kLock});
        rows.push_back({kLine, kState, kLastError});
    } else {
        rows.push_back({kLock});
        rows.push_back({kLine, kState, kLastError});
    }
    // Each field takes three grid columns: caption, value, unit. The second field of a row starts
    // at column 3 and the fourth at column 9, so fields line up between rows even where a unit is
    // absent.
    for (size_t r = 0; r < rows.size(); ++r) {
        std::vector<int> ids;
        int column = 0;
        for (const KindField& f : rows[r]) {
            auto* caption = new QLabel(f.text, m_kindRowsWidget);
            // Each caption, value field and unit keeps its column.
            caption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            RegisterItem(f.caption, caption);
            auto* value = new CStaticColor(m_kindRowsWidget);
            value->setFont(BoldFont());
            value->setMinimumWidth(80);
            RegisterItem(f.field, value);
            grid->addWidget(caption, static_cast<int>(r), column);
            grid->addWidget(value, static_cast<int>(r), column + 1);
            ids.push_back(f.caption);
            ids.push_back(f.field);
            if (f.unit) {
                auto* unit = new QLabel(f.unitText, m_kindRowsWidget);
                RegisterItem(f.unit, unit);
                grid->addWidget(unit, static_cast<int>(r), column + 2);
                ids.push_back(f.unit);
            }
            column += 3;
        }
        // ClearKindRows finds widgets only through these ids. One left out would survive into the
        // next connection and stay registered.
        m_kindRows.push_back(ids);
    }
    // ClearKindRows hid the container, so it has to be shown again once the rows are in.
    m_kindRowsWidget->show();
}

void CTesksetupDlg::BuildDipSwitches() {
    // Either lookup may give null. Both displays are still made, and LoadFunctions then receives a
    // null element.
    const CXmlNode* root = m_tesk.Description().dataElement;
    const CXmlNode* element = root ? root->FindChild("Extra\\DipSwitch") : nullptr;
    auto* group = GetItem(IDC_DIP_GROUP);
    // The table holds pointers to the members, so the loop fills the unique_ptrs in place. They
    // own the displays, although the group becomes their parent widget too.
    const std::pair<std::unique_ptr<avrsupply::CDlgAvrDipswitch>*, const char*> dips[] = {
        {&m_actualDip, "Actual dip-switch"}, {&m_startupDip, "Startup dip-switch"}};
    int at = 0;
    for (const auto& [dip, title] : dips) {
        *dip = std::make_unique<avrsupply::CDlgAvrDipswitch>();
        (*dip)->LoadFunctions(title, element);
        (*dip)->CreateChild(group);
        (*dip)->setFixedSize((*dip)->size());
        // The displays go in at positions 0 and 1, actual before startup. Their size was fixed
        // just before, at what they had after CreateChild, so the layout cannot stretch them.
        m_dipLayout->insertWidget(at++, dip->get());
        (*dip)->show();
    }
}

// An empty list means that no menu is offered. The position in the list is the level itself: User
// 0, Integrator 1, Factory 2. eventFilter passes that index to ChooseAccessLevel, so reordering
// the names would change what gets set.
std::vector<std::string> CTesksetupDlg::OfferedAccessLevels() const {
    if (!AppGlobals().ExtendedMode || m_tesk.m_deviceKind != CTesk::kKindAvr) return {};
    return {"User", "Integrator", "Factory"};
}

void CTesksetupDlg::ChooseAccessLevel(int level) {
    // An empty string means success. On failure the text is shown and the method returns, so the
    // setup window is not told of a change that did not happen.
    const std::string failure = m_tesk.SetAccessLevel(level);
    if (!failure.empty()) {
        m_tesk.ShowErrorMessage(GetSafeHwnd(), failure, 1);
        return;
    }
    // CurrentAvrSetup may return null, and then there is nobody to notify.
    if (avrsupply::CDlgAvrSetup* setup = avrsupply::CurrentAvrSetup())
        setup->PostMessage(avrsupply::CDlgAvrSetup::WM_ACCESS_LEVEL_CHANGED);
}

bool CTesksetupDlg::eventFilter(QObject* watched, QEvent* event) {
    // Both pictures are watched, but OfferedAccessLevels is empty for a supply, so a right click
    // there goes on to the base class like any other event.
    if (event->type() == QEvent::MouseButtonPress &&
        (watched == GetItem(IDC_AVR_PICTURE) || watched == GetItem(IDC_SUPPLY_PICTURE))) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const std::vector<std::string> levels = OfferedAccessLevels();
        if (mouse->button() == Qt::RightButton && !levels.empty()) {
            // The menu lives on the stack and owns its actions. exec blocks until it closes, so
            // the chosen action is still valid when its data is read. Closing the menu without a
            // choice gives null and changes nothing.
            QMenu menu(this);
            for (size_t i = 0; i < levels.size(); ++i) {
                QAction* action = menu.addAction(QString::fromStdString(levels[i]));
                action->setCheckable(true);
                action->setChecked(static_cast<int>(i) == m_tesk.m_accessLevel);
                action->setData(static_cast<int>(i));
            }
            if (QAction* chosen = menu.exec(mouse->globalPosition().toPoint()))
                ChooseAccessLevel(chosen->data().toInt());
            // The click counts as handled once the menu was offered, even if nothing was chosen.
            return true;
        }
    }
    return ui::Dialog::eventFilter(watched, event);
}

void CTesksetupDlg::BuildAvrRow() {
    auto* grid = static_cast<QGridLayout*>(m_kindRowsWidget->layout());
    std::vector<int> ids;
    int column = 0;
    // Everything goes in grid row 0. The four fields fill columns 0 to 11, three each; the 22
    // pixel spacer takes 12, the status caption 13 and the status field 14.
    for (const AvrField& f : kAvrFields) {
        auto* caption = new QLabel(f.text, m_kindRowsWidget);
        caption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // The caption's own width, at least as wide as its text in this font.
        caption->setFixedWidth(std::max(f.width, caption->fontMetrics().horizontalAdvance(caption->text()) + 4));
        RegisterItem(f.caption, caption);
        auto* value = new CStaticColor(m_kindRowsWidget);
        value->setFont(BoldFont());
        value->setMinimumWidth(70);
        RegisterItem(f.field, value);
        auto* unit = new QLabel(f.unitText, m_kindRowsWidget);
        RegisterItem(f.unit, unit);
        grid->addWidget(caption, 0, column++);
        grid->addWidget(value, 0, column++);
        grid->addWidget(unit, 0, column++);
        ids.insert(ids.end(), {f.caption, f.field, f.unit});
    }
    auto* status = new QLabel("Status:", m_kindRowsWidget);
    RegisterItem(kAvrStatusCaption, status);
    grid->addItem(new QSpacerItem(22, 1), 0, column++);
    grid->addWidget(status, 0, column++);
    // The device-status field moves into the row.
    QWidget* state = GetItem(IDC_DEVICE_STATUS);
    // This is a new field; the one registered as IDC_DEVICE_STATUS remains in the status grid,
    // where KindLayout hides it for an AVR.
    auto* avrState = new CStaticColor(m_kindRowsWidget);
    avrState->setFont(BoldFont());
    avrState->setMinimumWidth(QFontMetrics(BoldFont()).horizontalAdvance("Ready to start") + 16);
    // The offset gives the new field an id of its own, so both status fields can be registered
    // together. Text meant for the AVR row has to go to this id.
    const int avrStateId = IDC_DEVICE_STATUS + 10000;
    RegisterItem(avrStateId, avrState);
    grid->addWidget(avrState, 0, column++);
    (void)state;
    // The status caption and field are recorded with the other ids, so that ClearKindRows deletes
    // them as well.
    ids.insert(ids.end(), {kAvrStatusCaption, avrStateId});
    m_kindRows.push_back(ids);
    m_kindRowsWidget->show();
}

void CTesksetupDlg::UpdateDeviceTitle() {
    CTesk& tesk = m_tesk;
    // A drive named "Axis1" gives the prefix "Axis1 - "; without a name the prefix is empty and no
    // dash appears.
    const std::string prefix = tesk.m_userDriveName.empty() ? "" : strprintf("%s - ", tesk.m_userDriveName.c_str());
    std::string title, second;
    // The order of the cases matters: offline is tested first and wins over the identified and
    // boot-only flags, and boot-only is looked at only for an identified device.
    if (tesk.IsOffline()) {
        const CDeviceIdentity& identity = tesk.Identity();
        std::string version;
        // The firmware version is preferred and the boot version is the fallback. If neither is
        // valid, the title carries no version.
        if (identity.GetFirmware().IsValid())
            version = " v. " + identity.GetFirmware().GetVersionText();
        else if (identity.GetBoot().IsValid())
            version = " v. " + identity.GetBoot().GetVersionText();
        title = strprintf("%s %s%s", prefix.c_str(), tesk.m_descriptionText.c_str(), version.c_str());
    } else if (!tesk.m_identified) {
        title = tesk.m_deviceTitle.empty() ? "NO DRIVE CONNECTED" : tesk.m_deviceTitle;
    } else if (tesk.m_bootOnly) {
        title = strprintf("%s FIRMWARE MISSING: BOOT ONLY !", prefix.c_str());
    } else {
        title = strprintf("%s%s", prefix.c_str(), tesk.m_orderCode.c_str());
    }
    // The second line stays empty for an online device that was not identified; the empty text
    // then overwrites the former file name.
    if (tesk.IsOffline() || tesk.m_identified) {
        const std::string& path = tesk.m_configurationFilePath;
        // Both separators are accepted, so "cfg/a.xml" and "cfg\a.xml" each give "xml: a.xml". A
        // path without a separator is shown whole.
        const size_t slash = path.find_last_of("/\\");
        second = strprintf("xml: %s", (slash == std::string::npos ? path : path.substr(slash + 1)).c_str());
    }
    SetText(IDC_TITLE, title);
    SetText(IDC_SECOND_LINE, second);
}

}  // namespace app
