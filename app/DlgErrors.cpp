/*
 * Shows which entries of an XML error list are active by comparing masked device cells with the
 * wanted values. A timer, running while the window is visible and not paused, calls RefreshErrors,
 * which walks the list with AddErrorItems and adds, keeps or removes tree items in place, so
 * expanded branches survive a refresh. items_ ties a list node to its tree item, and values_ holds
 * the cells read in the current pass. ResetErrors writes to the drive and then builds the tree
 * again from nothing.
 */
#include "app/DlgErrors.h"

#include <QHeaderView>
#include <QIcon>
#include <QPixmap>
#include <QPushButton>
#include <QTreeWidget>
#include <algorithm>
#include <chrono>
#include <thread>

#include "widgets/Bitmaps.h"
#include "app/Help.h"
#include "device/description/DeviceDescription.h"
#include "device/tesk/Tesk.h"
#include "device/values/ValueText.h"
#include "platform/StrPrintf.h"

using widgets::LoadResourcePng;
using widgets::ReplaceBitmapColor;

namespace app {

using namespace ui;

namespace {

constexpr int kImageGreen = 6;
constexpr int kFaultState = 7;
constexpr uint32_t kFaultReset = 128;
constexpr uint32_t kAvrResetCommand = 5;
// Holds the image index plus one, so an item that was given no image reads as 0, which ImageOf
// turns into -1.
constexpr int kImageRole = Qt::UserRole + 1;
constexpr int kNoErrorData = 1;

const DialogItem kItems[] = {
    {CdlgErrorDialog::IDC_TREE, ItemKind::Static, "", 7, 7, 437, 225},
    {CdlgErrorDialog::IDC_PAUSE, ItemKind::CheckBox, "Pause", 13, 239, 51, 21},
    {CdlgErrorDialog::IDC_RESET, ItemKind::PushButton, "&Reset errors", 75, 239, 51, 21},
    {CdlgErrorDialog::IDC_UPDATE_ESI, ItemKind::PushButton, "Update ESI eeprom", 137, 239, 76, 21, ItemHidden},
    {CdlgErrorDialog::IDC_HELP, ItemKind::PushButton, "Help", 331, 239, 51, 21},
    {IDOK, ItemKind::DefPushButton, "Close", 393, 239, 51, 21},
};
const DialogTemplate kTemplate{CdlgErrorDialog::IDD, "Show errors", 453, 265, "Microsoft Sans Serif", 8, true, kItems};

// Ignores case. The length test comes first because std::equal is given just the end of the node's
// name and would otherwise run past the end of a shorter name.
bool NameIs(const CXmlNode& node, const char* name) {
    const std::string& n = node.GetName();
    return n.size() == std::char_traits<char>::length(name) &&
           std::equal(n.begin(), n.end(), name, [](char a, char b) { return std::toupper(a) == std::toupper(b); });
}

}  // namespace

CdlgErrorDialog::CdlgErrorDialog(CTesk& tesk, const CXmlNode& errorList, QWidget* parent)
    : Dialog(parent), tesk_(tesk) {
    CreateFromTemplate(kTemplate);
    // The tree takes the placeholder's place; the Pause box is a push-like switch.
    auto* tree = new QTreeWidget(this);
    tree->setHeaderHidden(true);
    tree->setRootIsDecorated(true);
    tree->setIconSize(QSize(16, 16));
    ReplaceItem(IDC_TREE, tree);
    if (auto* pause = Item<QAbstractButton>(IDC_PAUSE)) {
        auto* button = new QPushButton("Pause", this);
        button->setCheckable(true);
        ReplaceItem(IDC_PAUSE, button);
        (void)pause;
    }
    for (int i = 0; i < 7; ++i)
        images_[i] =
            ReplaceBitmapColor(LoadResourcePng(kImageResources[i]), ui::RGB(255, 255, 255), ui::RGB(255, 255, 255));
    SetErrorList(errorList);
}

CdlgErrorDialog::~CdlgErrorDialog() = default;

QTreeWidget* CdlgErrorDialog::Tree() const { return Item<QTreeWidget>(IDC_TREE); }

// The list is copied into document_, so the caller's may go away. The addresses of the copied
// nodes are the keys of items_; the tree, items_ and noError_ must therefore be emptied together
// with the document, or they would refer to freed nodes and items.
void CdlgErrorDialog::SetErrorList(const CXmlNode& errorList) {
    if (QTreeWidget* tree = Tree()) tree->clear();
    items_.clear();
    noError_ = nullptr;
    document_.Clear();
    document_.GetRoot().CopyFrom(&errorList);
    list_ = &document_.GetRoot();
}

std::string CdlgErrorDialog::HelpTopic(int deviceKind) {
    return deviceKind == 1 || deviceKind == 7 || deviceKind == 8 ? "SolvaneHV.chm::/ID_SEZ_ErrorTeskSetup.html"
                                                                 : "TeskDrive.chm::/ID_PAR_ErrorStatus.html";
}

bool CdlgErrorDialog::OnHelpInfo() {
    SendCommand(IDC_HELP, BN_CLICKED);
    return true;
}

bool CdlgErrorDialog::OnInitDialog() {
    EnableItem(IDC_RESET, tesk_.m_identified);
    return true;
}

bool CdlgErrorDialog::Paused() const { return IsItemChecked(IDC_PAUSE) == BST_CHECKED; }

void CdlgErrorDialog::StartRefreshTimer() {
    if (timerRunning_) return;
    timerRunning_ = SetTimer(kRefreshTimer, kRefreshMs);
}

void CdlgErrorDialog::StopRefreshTimer() {
    if (!timerRunning_) return;
    KillTimer(kRefreshTimer);
    timerRunning_ = false;
}

// A window shown again while paused stays as it was: neither a read nor the timer starts.
// Otherwise the first refresh comes at once instead of after kRefreshMs.
void CdlgErrorDialog::OnShowWindow(bool show) {
    if (!show) {
        StopRefreshTimer();
        return;
    }
    if (Paused()) return;
    RefreshErrors();
    StartRefreshTimer();
}

void CdlgErrorDialog::OnTimer(uintptr_t timerId) {
    if (timerId == kRefreshTimer) RefreshErrors();
}

bool CdlgErrorDialog::OnCommand(int id, int notification) {
    if (notification != BN_CLICKED) return Dialog::OnCommand(id, notification);
    switch (id) {
    case IDC_PAUSE:
        // Released, the next refresh comes with the timer.
        if (Paused())
            StopRefreshTimer();
        else
            StartRefreshTimer();
        return true;
    case IDC_RESET: ResetErrors(); return true;
    case IDC_UPDATE_ESI: tesk_.UpdateEsiEeprom(); return true;
    case IDC_HELP:
        if (notification == BN_CLICKED) OpenHelpTopic(HelpTopic(tesk_.m_deviceKind));
        return true;
    default: return Dialog::OnCommand(id, notification);
    }
}

int CdlgErrorDialog::ImageOf(const QTreeWidgetItem* item) { return item ? item->data(0, kImageRole).toInt() - 1 : -1; }

void CdlgErrorDialog::SetImage(QTreeWidgetItem* item, int image) {
    if (ImageOf(item) == image) return;
    item->setData(0, kImageRole, image + 1);
    if (image >= 0 && image < 7) item->setIcon(0, QIcon(QPixmap::fromImage(images_[image])));
}

// Reads a cell once per pass and then serves it from values_, so a group's check and its later
// build judge the same value, and entries that share a cell cost one read. A failed read is not
// stored, so the next entry naming the cell tries again; lastReads_ records such attempts too.
bool CdlgErrorDialog::CellValue(const std::string& cell, uint32_t* value) {
    auto it = values_.find(cell);
    if (it != values_.end()) {
        *value = it->second;
        return true;
    }
    lastReads_.push_back(cell);
    if (tesk_.ReadValue(cell.c_str(), value) != 0) return false;
    values_[cell] = *value;
    return true;
}

QTreeWidgetItem* CdlgErrorDialog::InsertItem(QTreeWidgetItem* parent, const CXmlNode& node) {
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(Tree());
    item->setText(0, QString::fromStdString(node.GetAttribute("title", "NoTitle")));
    items_[&node] = item;
    return item;
}

void CdlgErrorDialog::ForgetItems(const CXmlNode& node) {
    items_.erase(&node);
    for (const auto& child : node.Children()) ForgetItems(*child);
}

// Deleting a tree item deletes its children as well, so the pointers of the whole subtree leave
// items_ first; a later lookup would otherwise find a dangling one.
void CdlgErrorDialog::DeleteItemOf(const CXmlNode& node) {
    auto it = items_.find(&node);
    QTreeWidgetItem* item = it == items_.end() ? nullptr : it->second;
    ForgetItems(node);
    delete item;
}

// With checkOnly it adds nothing and returns 1 at the first active entry or 0 if there is none,
// though it still removes items of errors that have gone. Otherwise it updates the tree below
// parent and returns the highest level met, nested entries included. A null parent stands for the
// top of the tree.
int CdlgErrorDialog::AddErrorItems(const CXmlNode& element, QTreeWidgetItem* parent, bool checkOnly) {
    int highest = 0;
    for (const auto& childPtr : element.Children()) {
        const CXmlNode& x = *childPtr;
        if (!x.IsElement()) continue;
        if (NameIs(x, "ERROR")) {
            uint32_t value = 0;
            const uint32_t mask = static_cast<uint32_t>(x.GetAttributeLong("mask", 0));
            const uint32_t wanted = static_cast<uint32_t>(x.GetAttributeLong("value", 0));
            const bool read = CellValue(x.GetAttribute("address"), &value);
            // A failed read counts as inactive. With mask 0x0F and value 0x03, a cell holding 0x23
            // matches, since 0x23 & 0x0F is 0x03; a wanted value with bits outside the mask cannot
            // match.
            if (!read || (value & mask) != wanted) {
                if (items_.count(&x)) DeleteItemOf(x);
                continue;
            }
            if (checkOnly) return 1;
            QTreeWidgetItem* item = items_.count(&x) ? items_[&x] : nullptr;
            const bool created = !item;
            if (created) item = InsertItem(parent, x);
            const long level = x.GetAttributeLong("level", 0);
            highest = std::max<int>(highest, static_cast<int>(level));
            SetImage(item, 3 - static_cast<int>(x.GetAttributeLong("level", 1)));
            highest = std::max(highest, AddErrorItems(x, item, false));
            if (created && x.GetAttributeLong("expand", 0) != 0) item->setExpanded(true);
        } else if (NameIs(x, "GROUP")) {
            // The group is tested before its item is made, so an inactive group leaves no empty
            // folder. Nested groups are tested again on the way down, at no extra reads for cells
            // already in values_.
            const bool any = AddErrorItems(x, nullptr, true) != 0;
            if (checkOnly) {
                if (any) return 1;
                continue;
            }
            if (!any) {
                if (items_.count(&x)) DeleteItemOf(x);
                continue;
            }
            QTreeWidgetItem* item = items_.count(&x) ? items_[&x] : nullptr;
            const bool created = !item;
            if (created) item = InsertItem(parent, x);
            const int g = AddErrorItems(x, item, false);
            highest = std::max(highest, g);
            // The folder follows the highest level inside: level 1 gives image 5 and level 3 image
            // 3. Single errors use 3 minus the level instead, so level 3 is image 0, red.
            SetImage(item, kImageGreen - g);
            if (created && x.GetAttributeLong("expand", 0) != 0) item->setExpanded(true);
        }
    }
    return highest;
}

void CdlgErrorDialog::RefreshErrors() {
    QTreeWidget* tree = Tree();
    if (!tree || !list_) return;
    lastReads_.clear();
    for (int pass = 0; pass < kPasses; ++pass) {
        if (pass > 0) std::this_thread::sleep_for(std::chrono::milliseconds(kPassWaitMs));
        values_.clear();
        const int m = AddErrorItems(*list_, nullptr, false);
        if (m < 1) {
            if (!noError_ || tree->indexOfTopLevelItem(noError_) < 0) {
                noError_ = new QTreeWidgetItem;
                noError_->setText(0, "No error");
                noError_->setData(0, Qt::UserRole, kNoErrorData);
                tree->addTopLevelItem(noError_);
                SetImage(noError_, kImageGreen);
            }
            break;
        }
        if (noError_ && noError_->data(0, Qt::UserRole).toInt() == kNoErrorData) {
            delete noError_;
            noError_ = nullptr;
        }
        if (tree->topLevelItemCount() > 0) break;
    }
    // Depends on the error list: if no entry made the last pass read this cell, the lookup finds
    // nothing and the button is hidden.
    auto esi = values_.find("EtcErrorRetentCommMsg");
    ShowItem(IDC_UPDATE_ESI, esi != values_.end() && (esi->second & kEsiUpdateBit));
}

int CdlgErrorDialog::GetDriveState(CTesk& tesk) {
    return Cia402StateFromStatusword(tesk.ReadSet().DeviceProfile.statusword.GetValue());
}

void CdlgErrorDialog::ResetErrors() {
    const ErrorListCellNames& names = GlobalErrorListCellNames();
    const std::string warningCell = names.warning.empty() ? "DriveWarning" : names.warning;
    const std::string alarmCell = names.alarm.empty() ? "DriveAlarm" : names.alarm;
    uint32_t zeroWarning = 0, zeroAlarm = 0, control1 = 0, control2 = 0;
    int warningResult = 0, alarmResult = 0, control1Result = 0, control2Result = 0;
    bool controls = false, second = false;
    // The items take the addresses of the locals above, and the results are read from them after
    // ExecuteDefaultGroup, so they must stay in scope until then. The group is cleared before it
    // is filled and again after execution, so these items do not mix with those of another use.
    tesk_.ClearDefaultGroup();
    tesk_.AddWriteItem(warningCell.c_str(), &zeroWarning, 4, &warningResult);
    tesk_.AddWriteItem(alarmCell.c_str(), &zeroAlarm, 4, &alarmResult);
    if (tesk_.m_deviceKind == CTesk::kKindAvr) {
        control1 = kAvrResetCommand;
        tesk_.AddWriteItem("Controlword", &control1, 4, &control1Result);
        controls = true;
    } else if (GetDriveState(tesk_) == kFaultState) {
        control2 = kFaultReset;
        // CiA 402 takes a fault reset from a rising edge of bit 7 of the control word, hence 0
        // first and 128 after it; the order of the two items matters.
        tesk_.AddWriteItem("controlword", &control1, 4, &control1Result);
        tesk_.AddWriteItem("controlword", &control2, 4, &control2Result);
        controls = second = true;
    }
    const int code = tesk_.ExecuteDefaultGroup();
    tesk_.ClearDefaultGroup();
    if (code != 0) {
        tesk_.ShowErrorMessage(GetSafeHwnd(), strprintf("Error %d writing data", code), 2);
        return;
    }
    // The group can succeed while single items fail, so their results are looked at as well. The
    // first failure found picks the message, and the tree is left as it is.
    const char* failed = nullptr;
    if (warningResult != 0)
        failed = "(DriveWarning error)";
    else if (alarmResult != 0)
        failed = "(DriveAlarm error)";
    else if (controls && (control1Result != 0 || (second && control2Result != 0)))
        failed = "(Controlword error)";
    if (failed) {
        tesk_.ShowErrorMessage(GetSafeHwnd(), std::string("Reset write error ") + failed, 1);
        return;
    }
    // Starting the tree anew puts expansion back to the list's expand attributes. The refresh
    // below runs even while paused.
    if (QTreeWidget* tree = Tree()) tree->clear();
    items_.clear();
    noError_ = nullptr;
    RefreshErrors();
}

}  // namespace app
