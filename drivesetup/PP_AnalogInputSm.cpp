/*
 * Shows analog input 0 of the drive: its live voltages, filter, conversion choices and a picture
 * of the resulting characteristic, plus the host's update settings when hosted. InitPage builds
 * the controls and records in m_bInput whether the drive lists such an input; that flag decides
 * which cells are monitored, read and written. OnShown does the one-time read, and Refresh then
 * carries cell values into the controls, passing over the one that has the focus. Write goes the
 * other way: it checks the entries, updates the host configuration, and sends the drive values as
 * one group.
 */
#include "drivesetup/PP_AnalogInputSm.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "device/hostlink/CommCOITesk.h"
#include "device/values/NumberText.h"
#include "device/tesk/Tesk.h"
#include "drivesetup/DriveSetup.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"
#include "widgets/Bitmaps.h"

namespace drivesetup {

using namespace ui;

namespace {

constexpr int kMillivoltsPerVolt = 1000;
// The template colour of the signal path picture that becomes the button face.
constexpr COLORREF kPictureFace = RGB(236, 233, 216);

// The voltage cells hold millivolts while the page shows volts with three decimals: 2500 becomes
// "2.500" and -1234 becomes "-1.234".
std::string Volts3(double millivolts) { return strprintf("%.3f", millivolts / kMillivoltsPerVolt); }

// The four conversion choices: sheet cell and its radio pair.
struct Choice {
    const char* cell;
    int first, second;
    const char* label;
};
// The order is fixed by two users: UpdatePicture passes the four results to PictureId by position,
// and Write pairs entry i with error text i. Moving an entry would show the wrong picture and name
// the wrong cell in an error.
const Choice kChoices[] = {
    {"AI0VSettings", CPP_AnalogInputSm::kVSettings0, CPP_AnalogInputSm::kVSettings1, "VSettings"},
    {"AI0RSettings", CPP_AnalogInputSm::kRSettings0, CPP_AnalogInputSm::kRSettings1, "RSettings"},
    {"AI0VPolarity", CPP_AnalogInputSm::kVPolarity0, CPP_AnalogInputSm::kVPolarity1, "VPolarity"},
    {"AI0RPolarity", CPP_AnalogInputSm::kRPolarity0, CPP_AnalogInputSm::kRPolarity1, "RPolarity"},
};

}  // namespace

CPP_AnalogInputSm::CPP_AnalogInputSm() : CSetupPage(device::SetupPage::AnalogInputSm) { SetFocusDrop(true); }

// Packs the four choices into a 4-bit index, vs being the highest bit and rp the lowest. With
// vs=1, rs=0, vp=1, rp=0 the index is 8+2=10, which gives picture 1924. When vs and rs are both 1,
// inverting both polarities yields the same picture as inverting neither, so indexes 12 and 15
// share 1927, and 13 and 14 share 1926.
int CPP_AnalogInputSm::PictureId(int vs, int rs, int vp, int rp) {
    static const int kPictures[16] = {1915, 1916, 1928, 1917, 1918, 1919, 1920, 1921,
                                      1922, 1923, 1924, 1925, 1927, 1926, 1926, 1927};
    return kPictures[(vs ? 8 : 0) | (rs ? 4 : 0) | (vp ? 2 : 0) | (rp ? 1 : 0)];
}

// Creates the controls first, so the page has its layout even without a device. The lists, the
// input's title and the hosted rows are filled in afterwards from the device.
void CPP_AnalogInputSm::InitPage() {
    auto* page = new QVBoxLayout(this);
    QGridLayout* input = nullptr;
    QGroupBox* box = Group(kGroupBox, "Analog input 0", &input);
    page->addWidget(box);
    Row(input, 0, 0, "Value:", Control(ItemKind::Edit, kValue, "", ItemReadOnly), 0, "V");
    Row(input, 1, 0, "Filtered value:", Control(ItemKind::Edit, kFilteredValue, "", ItemReadOnly), 0, "V");
    input->addWidget(Control(ItemKind::Picture, kSignalPath), 0, 3, 3, 1);
    Row(input, 2, kUpdateOnLabel, "Update on:", Control(ItemKind::ComboBox, kUpdateOn));
    Row(input, 3, 0, "", Control(ItemKind::Edit, kRefreshTime), kRefreshUnit, "ms");
    Row(input, 4, 0, "", Control(ItemKind::Edit, kSyncCounter), kSyncLabel, "Sync");
    // The host update rows start hidden and are shown again at the end when the device is hosted.
    for (int id : {kUpdateOnLabel, kUpdateOn, kRefreshTime, kRefreshUnit, kSyncCounter, kSyncLabel})
        ShowItem(id, false);

    auto* lower = new QHBoxLayout;
    page->addLayout(lower);
    QGridLayout* filter = nullptr;
    auto* filterBox = new QGroupBox("Filter", this);
    filter = new QGridLayout(filterBox);
    Row(filter, 0, 0, "Type:", Control(ItemKind::ComboBox, kFilterType));
    Row(filter, 1, 0, "Frequency:", Control(ItemKind::Edit, kFilterFrequency), 0, "Hz");
    filter->setRowStretch(2, 1);
    lower->addWidget(filterBox);

    auto* conversionBox = new QGroupBox("Conversion parameters", this);
    auto* conversion = new QGridLayout(conversionBox);
    const char* firstTexts[] = {"only positive", "only positive", "normal", "normal"};
    const char* secondTexts[] = {"symmetrical", "symmetrical", "inverted", "inverted"};
    // Shown in the order of the page: voltage range, voltage polarity, reference range, reference polarity.
    const int order[] = {0, 2, 1, 3};
    int row = 0;
    for (int i : order) {
        const Choice& choice = kChoices[i];
        conversion->addWidget(Control(ItemKind::Static, 0, strprintf("%s:", choice.label).c_str()), row, 0);
        conversion->addWidget(Control(ItemKind::RadioButton, choice.first, firstTexts[i]), row, 1);
        conversion->addWidget(Control(ItemKind::RadioButton, choice.second, secondTexts[i]), row, 2);
        SetRadioGroup({choice.first, choice.second});
        ++row;
    }
    Row(conversion, row++, 0, "VRefLevel (Vref):", Control(ItemKind::Edit, kRefLevel), 0, "V");
    Row(conversion, row++, 0, "V0Zone (V0):", Control(ItemKind::Edit, kZeroZone), 0, "V");
    lower->addWidget(conversionBox);
    lower->addWidget(Control(ItemKind::Picture, kCharacteristic), 0, Qt::AlignTop);
    page->addStretch(1);
    if (!m_pDevice) return;

    std::vector<std::string> titles, values;
    CDescriptionTables::GetSetupList(nullptr, m_pDevice->m_dataElement, "AnalogInputFilter", &titles, &values);
    for (size_t i = 0; i < titles.size() && i < values.size(); ++i) {
        const int index = AddString(kFilterType, titles[i]);
        // The code is cut to 16 bits here and again in Refresh, so both sides build the same map
        // key. A list value of "-1" is stored as 65535, and a cell reading 0xFFFFFFFF also looks
        // up "65535".
        const int code = std::atoi(values[i].c_str()) & 0xFFFF;
        SetItemData(kFilterType, index, code);
        m_filterTitles[strprintf("%d", code)] = titles[i];
    }
    const bool hosted = Hosted();
    if (hosted) {
        std::vector<std::string> hostTitles, hostValues, names;
        m_pDevice->HostLink().WithDefinitions([&](CXmlDocument& doc) {
            return CDescriptionTables::GetSetupList(&doc.GetRoot(), nullptr, "AnalogInputUpdatedOn", &hostTitles,
                                                    &hostValues, &names);
        });
        FillList(kUpdateOn, hostTitles, hostValues, &m_updateOnTitles);
        // Two maps share the same value as key: Refresh selects the entry by its title, while
        // UpdateSyncControls decides by its name.
        for (size_t i = 0; i < names.size() && i < hostValues.size(); ++i) m_updateOnNames[hostValues[i]] = names[i];
        if (!m_pDevice->IsOffline())
            for (int id : {kUpdateOn, kRefreshTime, kSyncCounter}) EnableItem(id, false);
    }
    // The first list with type 1 and direction 0 supplies the group title and sets m_bInput. If
    // none matches, the page keeps its default title and handles just the four conversion choices.
    for (const auto& list : m_pDevice->Parameters().ioLists) {
        if (list->type != 1 || list->direction != 0) continue;
        m_bInput = true;
        SetItemText(kGroupBox, list->title);
        break;
    }
    if (hosted)
        for (int id : {kUpdateOnLabel, kUpdateOn, kRefreshTime, kRefreshUnit, kSyncCounter, kSyncLabel})
            ShowItem(id, true);
}

// Without an input the six value and filter cells are left out, and the four conversion cells
// remain.
std::vector<std::string> CPP_AnalogInputSm::MonitoredCells() {
    std::vector<std::string> cells;
    if (m_bInput)
        cells = {"AI0Value", "AI0FilterdValue", "AI0FreqFilter", "AI0TypeFilter", "AI0V0Zona", "AI0VMaxLevel"};
    for (const char* name : {"AI0VSettings", "AI0VPolarity", "AI0RSettings", "AI0RPolarity"}) cells.push_back(name);
    return cells;
}

// The work is done on the first showing; later showings rely on the monitored cells and Refresh.
void CPP_AnalogInputSm::OnShown(bool first) {
    if (!first) return;
    SetItemPicture(kSignalPath, widgets::ReplaceBitmapColor(widgets::LoadResourcePng(kSignalPathPicture), kPictureFace,
                                                            FromQColor(palette().color(QPalette::Button))));
    std::vector<std::string> names;
    // A valid AI0VSettings stands for its three companions too: the four cells are then not read
    // again.
    if (!m_pSheet->AI0VSettings.IsValid()) names = {"AI0VSettings", "AI0VPolarity", "AI0RSettings", "AI0RPolarity"};
    if (m_bInput)
        for (const char* name :
             {"AI0Value", "AI0FilterdValue", "AI0FreqFilter", "AI0TypeFilter", "AI0V0Zona", "AI0VMaxLevel"})
            names.push_back(name);
    ReadOnce(names);
    // This first fill sets the pairs unconditionally, because Refresh changes a pair only when one
    // of its buttons is already checked. The picture is updated afterwards, since it needs all
    // four choices.
    for (const Choice& choice : kChoices) SetRadioPair(choice.first, choice.second, ReadCell(choice.cell), false);
    UpdatePicture();
    RunRefresh();
}

// An invalid cell leaves the pair as it is. With onlyWhenChanged, 0 moves the check from second to
// first and 1 moves it from first to second; a pair with nothing checked, or a value such as 2,
// changes nothing. Without it, 0 selects the first button and any other value the second, so 2
// selects the second.
void CPP_AnalogInputSm::SetRadioPair(int first, int second, const CParamDw& cell, bool onlyWhenChanged) {
    if (!cell.IsValid()) return;
    const uint32_t value = cell.GetValue();
    if (onlyWhenChanged) {
        if (value == 0 && IsItemChecked(second))
            CheckRadioButton(first, second, first);
        else if (value == 1 && IsItemChecked(first))
            CheckRadioButton(first, second, second);
        else
            return;
        UpdatePicture();
        return;
    }
    CheckRadioButton(first, second, value == 0 ? first : second);
}

int CPP_AnalogInputSm::RadioChoice(int first, int second) const {
    if (IsItemChecked(second)) return 1;
    if (IsItemChecked(first)) return 0;
    return -1;
}

// Needs all four choices. While one is still open, the earlier picture stays, because -1 would
// count as 1 in PictureId.
void CPP_AnalogInputSm::UpdatePicture() {
    int choice[4];
    for (int i = 0; i < 4; ++i) choice[i] = RadioChoice(kChoices[i].first, kChoices[i].second);
    for (int c : choice)
        if (c < 0) return;
    const int id = PictureId(choice[0], choice[1], choice[2], choice[3]);
    const QImage image = widgets::LoadResourcePng(id);
    // The id is recorded even when the image does not load; the control then keeps its former
    // picture.
    m_nPicture = id;
    if (!image.isNull()) SetItemPicture(kCharacteristic, image);
}

// Enables the entry that belongs to the selected update mode: "Time" and "Inhibit" use the refresh
// time, "Sync" uses the counter. With no selection, or a value without a name, the name stays
// empty and both entries are disabled.
void CPP_AnalogInputSm::UpdateSyncControls() {
    std::string name;
    const int index = GetCurSel(kUpdateOn);
    if (index >= 0) {
        const auto found = m_updateOnNames.find(strprintf("%d", static_cast<int>(GetItemData(kUpdateOn, index))));
        if (found != m_updateOnNames.end()) name = found->second;
    }
    const bool time = name == "Time" || name == "Inhibit", sync = name == "Sync";
    EnableItem(kRefreshTime, time);
    EnableItem(kRefreshUnit, time);
    EnableItem(kSyncCounter, sync);
    EnableItem(kSyncLabel, sync);
}

// Skips the control that has the focus, so a value being typed or chosen is not overwritten by the
// next tick.
void CPP_AnalogInputSm::Refresh() {
    if (Hosted() && m_bInput) {
        long updatedOn = 0, refreshTime = 0, syncCounter = 0;
        const int result = m_pDevice->HostLink().WithPageConfig([&](CXmlDocument& doc) {
            return device::ReadAnalogInputConfig(&doc.GetRoot(), 0, &updatedOn, &refreshTime, &syncCounter);
        });
        if (m_focus != kUpdateOn) {
            // Result 0 means the three values were read. Results 1 and 2 are shown as "error" in
            // the number fields, and any other result leaves them blank.
            if (result == 0) {
                const auto found = m_updateOnTitles.find(strprintf("%ld", updatedOn));
                if (found != m_updateOnTitles.end() && SelectTitle(kUpdateOn, found->second))
                    UpdateSyncControls();
                else
                    SetComboState(kUpdateOn, 1);
            } else {
                SetComboState(kUpdateOn, result == 1 || result == 2 ? 1 : 3);
            }
        }
        const auto text = [&](long value) {
            return result == 0                  ? strprintf("%ld", value)
                   : result == 1 || result == 2 ? std::string("error")
                                                : std::string();
        };
        if (m_focus != kRefreshTime) SetItemText(kRefreshTime, text(refreshTime));
        if (m_focus != kSyncCounter) SetItemText(kSyncCounter, text(syncCounter));
    }
    if (m_bInput) {
        for (auto [id, cell] : {std::pair{int(kValue), "AI0Value"}, {int(kFilteredValue), "AI0FilterdValue"}}) {
            const CParamDw& read = ReadCell(cell);
            const std::string text = Volts3(read.GetSignedValue());
            // The text is set only when it differs, so an unchanged reading does not touch the
            // control. An invalid cell keeps the last shown voltage.
            if (read.IsValid() && GetItemText(id) != text) SetItemText(id, text);
        }
        if (m_focus != kFilterFrequency) {
            const CParamDw& read = ReadCell("AI0FreqFilter");
            std::string text;
            if (read.IsValid())
                text = strprintf("%d", static_cast<int>(read.GetValue()));
            else if (read.GetStatus() == kStatusMissing)
                text = "nonexistent";
            else if (read.GetStatus() == kStatusReadError)
                text = "read error";
            // A cell that has not been read yet keeps the current text. A missing cell or a failed
            // read replaces it with words in place of a number.
            if (read.GetStatus() != kStatusNotRead && GetItemText(kFilterFrequency) != text)
                SetItemText(kFilterFrequency, text);
            if (read.IsValid()) m_pSheet->Cells().ShowValue("AI0FreqFilter");
        }
        if (m_focus != kFilterType) {
            const CParamDw& read = ReadCell("AI0TypeFilter");
            std::string title = "none";
            if (read.IsValid()) {
                const auto found = m_filterTitles.find(strprintf("%d", static_cast<int>(read.GetValue() & 0xFFFF)));
                if (found != m_filterTitles.end()) title = found->second;
            }
            const int index = FindStringExact(kFilterType, -1, title);
            // The found entry must match the title exactly, otherwise the selection is cleared.
            // Write refuses a cleared filter type, so an unknown code cannot be sent back as some
            // other filter.
            SetCurSel(kFilterType, index >= 0 && GetLBText(kFilterType, index) == title ? index : -1);
        }
        for (auto [id, cell] : {std::pair{int(kRefLevel), "AI0VMaxLevel"}, {int(kZeroZone), "AI0V0Zona"}}) {
            const CParamDw& read = ReadCell(cell);
            if (m_focus == id || !read.IsValid()) continue;
            const std::string text = Volts3(read.GetValue());
            if (GetItemText(id) != text) SetItemText(id, text);
        }
    }
    for (const Choice& choice : kChoices)
        if (m_focus != choice.first && m_focus != choice.second)
            SetRadioPair(choice.first, choice.second, ReadCell(choice.cell), true);
}

// Clicks on the radio buttons redraw the characteristic at once, before anything is written, and a
// new update mode switches its dependent entries at once.
bool CPP_AnalogInputSm::OnControl(int id, int notification) {
    if (notification == BN_CLICKED) {
        for (const Choice& choice : kChoices)
            if (id == choice.first || id == choice.second) {
                OnEditChange();
                UpdatePicture();
                return true;
            }
        return false;
    }
    if (id == kUpdateOn && notification == CBN_SELCHANGE) {
        OnEditChange();
        UpdateSyncControls();
        return true;
    }
    // The live values are the page's own texts.
    return id == kValue || id == kFilteredValue;
}

// Changes the host's working configuration through the callback, whose false result reports a
// failed entry. Without an input the callback succeeds and changes nothing. The numbers are cut to
// whole values, so 12.9 is stored as 12.
int CPP_AnalogInputSm::WriteHostConfig() {
    return SendHostConfig([this](CXmlNode& working) {
        if (!m_bInput) return true;
        double refresh = 0, sync = 0;
        ParseNumberText(GetItemText(kRefreshTime), &refresh);
        ParseNumberText(GetItemText(kSyncCounter), &sync);
        return device::WriteAnalogInputConfig(&working, 0, SelectedData(kUpdateOn), static_cast<long>(refresh),
                                              static_cast<long>(sync)) == 0;
    });
}

// All checks come before the first write, so a bad entry leaves both host and drive untouched. The
// host goes first, and if that fails the drive is not written. Every early return leaves the page
// in edit mode.
void CPP_AnalogInputSm::Write() {
    if (!m_pDevice) return;
    if (m_bInput && !CheckNumbers({kRefLevel, kZeroZone, kFilterFrequency})) return;
    if (Hosted() && m_pDevice->IsOffline() && m_bInput) {
        if (IsItemEnabled(kRefreshTime) && !CheckNumbers({kRefreshTime})) return;
        if (IsItemEnabled(kSyncCounter) && !CheckNumbers({kSyncCounter})) return;
    }
    // A choice nobody made is never written.
    for (const Choice& choice : kChoices)
        if (RadioChoice(choice.first, choice.second) < 0) {
            platform::messageBox(strprintf("%s - undefined value", choice.label), "Write",
                                 platform::MB_OK | platform::MB_ICONSTOP);
            return;
        }
    if (m_bInput && GetCurSel(kFilterType) < 0) {
        platform::messageBox("Filter type - undefined value", "Write", platform::MB_OK | platform::MB_ICONSTOP);
        return;
    }
    if (Hosted()) {
        if (WriteHostConfig() != 0) return;
        AdoptHostConfig();
    }
    struct Item {
        const char* text;
        int result = 0;
    };
    // Entries 0 to 3 follow kChoices, and 4 to 7 are addressed by fixed index below. A new entry
    // has to keep these positions.
    Item items[] = {{"Error writing AI0VSettings"},  {"Error writing AI0RSettings"},
                    {"Error writing AI0VPolarity"},  {"Error writing AI0RPolarity"},
                    {"Error writing AI0VRefLevel"},  {"Error writing AI0VZona"},
                    {"Error writing AI0FilterType"}, {"Error writing AI0FilterFrequency"}};
    // These are handed to AddWriteItem by address, so they live at method level and outlast
    // ExecuteDefaultGroup.
    uint32_t choices[4] = {};
    uint32_t filterType = 0;
    m_pDevice->ClearDefaultGroup();
    for (int i = 0; i < 4; ++i) {
        // The check above has ruled out -1, which this cast would turn into 4294967295.
        choices[i] = static_cast<uint32_t>(RadioChoice(kChoices[i].first, kChoices[i].second));
        CParamDw& cell = *m_pSheet->SheetCell(kChoices[i].cell);
        // The sheet cell takes the choice as well, so a Refresh before the next read finds button
        // and cell in agreement and does not flip the pair back.
        cell.SetValue(choices[i]);
        m_pDevice->AddWriteItem(kChoices[i].cell, &choices[i], 4, &items[i].result);
    }
    if (m_bInput) {
        // The entry is in volts and the cell in millivolts, hence the factor 1000: "2.5" stands
        // for 2500. The filter frequency below uses factor 1.
        m_pDevice->AddScaledEditValueWrite(&items[4].result, "AI0VMaxLevel", GetItemText(kRefLevel),
                                           &EditCell("AI0VMaxLevel"), "D", kMillivoltsPerVolt);
        m_pDevice->AddScaledEditValueWrite(&items[5].result, "AI0V0Zona", GetItemText(kZeroZone),
                                           &EditCell("AI0V0Zona"), "D", kMillivoltsPerVolt);
        filterType = static_cast<uint32_t>(SelectedData(kFilterType));
        EditCell("AI0TypeFilter").SetValue(filterType);
        m_pDevice->AddWriteItem("AI0TypeFilter", &filterType, 4, &items[6].result);
        m_pDevice->AddScaledEditValueWrite(&items[7].result, "AI0FreqFilter", GetItemText(kFilterFrequency),
                                           &EditCell("AI0FreqFilter"), "D", 1);
    }
    const int executed = m_pDevice->ExecuteDefaultGroup();
    // The group was given addresses of local variables, so it is emptied before they go out of
    // scope.
    m_pDevice->ClearDefaultGroup();
    if (executed != 0) {
        ShowPageError("Error writing values)");
        return;
    }
    // Marked before the single results are looked at, because some items may have reached the
    // drive even if another failed. The first failed item is reported and edit mode stays on.
    MarkWritten();
    for (const Item& item : items)
        if (item.result != 0) {
            ShowPageError(item.text);
            return;
        }
    SetEditMode(false);
}

}  // namespace drivesetup
