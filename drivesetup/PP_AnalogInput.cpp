/*
 * Shows and edits the drive's analog-input settings in one block per channel, revealing just the
 * channels found in the drive's I/O list. Filter, input type and maximum level each live in a
 * single cell, so all shown blocks display the same values, and Write takes them from the first
 * present channel. On hosted drives each channel also has update timing, which is kept in a
 * configuration document instead of cells. InitPage builds the controls and title tables, Refresh
 * fills them, OnControl stages edits and recomputes the minimum, and Write checks the entries
 * before sending them.
 */
#include "drivesetup/PP_AnalogInput.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <cmath>

#include "device/hostlink/CommCOITesk.h"
#include "device/values/NumberText.h"
#include "device/tesk/Tesk.h"
#include "drivesetup/DriveSetup.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"

namespace drivesetup {

using namespace ui;

namespace {

// Limits in the units the user types, volts and hertz; the level cell itself holds millivolts,
// hence the factor below.
constexpr double kMaxLevelVolts = 10;
constexpr double kMaxFilterHz = 2000;
constexpr int kMillivoltsPerVolt = 1000;

// One decimal is kept, so steps under 100 mV do not show: 2500 and 2540 both give "2.5".
std::string Volts(uint32_t millivolts) {
    return strprintf("%.1f", static_cast<double>(millivolts) / kMillivoltsPerVolt);
}

}  // namespace

CPP_AnalogInput::CPP_AnalogInput() : CSetupPage(device::SetupPage::AnalogInput) {}

// This and the next three methods choose names by the same flag, so the page reads, monitors and
// writes one consistent set of cells. Without a device the names for drives without a system
// manager are used.
std::string CPP_AnalogInput::FilterFrequencyCell() const {
    return m_pDevice && m_pDevice->m_hasSystemManager ? "AI0FreqFilter" : "AIFreqFilter";
}
std::string CPP_AnalogInput::FilterTypeCell() const {
    return m_pDevice && m_pDevice->m_hasSystemManager ? "AI0TypeFilter" : "AITipofiltro";
}
std::string CPP_AnalogInput::InputTypeCell() const {
    return m_pDevice && m_pDevice->m_hasSystemManager ? "AI0VSettings" : "AIVSettings";
}
std::string CPP_AnalogInput::MaxLevelCell() const {
    return m_pDevice && m_pDevice->m_hasSystemManager ? "AI0VMaxLevel" : "AIVMaxLevel";
}

// Gives 0 when no channel is present, so the result is always a valid index into the control id
// arrays.
int CPP_AnalogInput::WriteChannel() const {
    for (int channel = 0; channel < kChannels; ++channel)
        if (ChannelPresent(channel)) return channel;
    return 0;
}

// Finds the channel whose control has this id, or -1 when the id is not in the array; OnControl
// uses it to tell which kind of control sent a notification.
int CPP_AnalogInput::ChannelOf(const std::array<int, kChannels>& ids, int id) const {
    for (int channel = 0; channel < kChannels; ++channel)
        if (ids[static_cast<size_t>(channel)] == id) return channel;
    return -1;
}

// Builds the blocks for all channels first and hides them, then uses the drive's data to fill the
// lists and reveal the present ones. With no device the page stops after building, with its blocks
// hidden.
void CPP_AnalogInput::InitPage() {
    auto* page = new QVBoxLayout(this);
    auto* blocks = new QGridLayout;
    page->addLayout(blocks);
    page->addStretch(1);
    for (size_t c = 0; c < kChannels; ++c) {
        QGridLayout* grid = nullptr;
        QGroupBox* box = Group(kGroup[c], strprintf("Analog input %zu", c).c_str(), &grid);
        Row(grid, 0, 0, "Input type:", Control(ItemKind::ComboBox, kInputType[c]));
        Row(grid, 1, 0, "Max analog in:", Control(ItemKind::Edit, kMaxLevel[c]), 0, "V");
        // Read-only because UpdateMinLevel computes it from the maximum and the input type.
        Row(grid, 2, 0, "Min analog in:", Control(ItemKind::Edit, kMinLevel[c], "", ItemReadOnly), 0, "V");
        Row(grid, 3, 0, "Filter type:", Control(ItemKind::ComboBox, kFilterType[c]));
        Row(grid, 4, 0, "Filter frequency:", Control(ItemKind::Edit, kFilterFrequency[c]), 0, "Hz");
        Row(grid, 5, kUpdateOnLabel[c], "Update on:", Control(ItemKind::ComboBox, kUpdateOn[c]));
        Row(grid, 6, 0, "", Control(ItemKind::Edit, kRefreshTime[c]), kRefreshUnit[c], "ms");
        Row(grid, 7, 0, "", Control(ItemKind::Edit, kSyncCounter[c]), kSyncLabel[c], "Sync");
        // The timing rows apply to hosted drives only; the loop over the I/O list at the end shows
        // them again for each present channel.
        for (int id :
             {kUpdateOnLabel[c], kUpdateOn[c], kRefreshTime[c], kRefreshUnit[c], kSyncCounter[c], kSyncLabel[c]})
            ShowItem(id, false);
        // Two blocks to a row: channel 3 lands in row 1, column 1.
        blocks->addWidget(box, static_cast<int>(c / 2), static_cast<int>(c % 2));
        box->hide();
    }
    if (!m_pDevice) return;
    const bool hosted = Hosted();
    if (hosted) {
        std::vector<std::string> titles, values, names;
        m_pDevice->HostLink().WithDefinitions([&](CXmlDocument& doc) {
            return CDescriptionTables::GetSetupList(&doc.GetRoot(), nullptr, "AnalogInputUpdatedOn", &titles, &values,
                                                    &names);
        });
        // Both maps are keyed by the value as text. Titles serve to select the entry on refresh,
        // names to decide which timing fields apply. The names list may be shorter, so it has its
        // own bounds check.
        for (size_t i = 0; i < titles.size() && i < values.size(); ++i) {
            m_updateOnTitles[values[i]] = titles[i];
            if (i < names.size()) m_updateOnNames[values[i]] = names[i];
        }
        for (int id : kUpdateOn) FillList(id, titles, values, nullptr);
        if (!m_pDevice->IsOffline())
            for (size_t c = 0; c < kChannels; ++c)
                for (int id : {kUpdateOn[c], kRefreshTime[c], kSyncCounter[c]}) EnableItem(id, false);
    }
    std::vector<std::string> titles, values;
    CDescriptionTables::GetSetupList(nullptr, m_pDevice->m_dataElement, "AnalogInputFilter", &titles, &values);
    for (int id : kFilterType) FillList(id, titles, values, &m_filterTitles);
    // The data values matter: UpdateMinLevel tests bit 0, so "1" gives a negative minimum and "0"
    // a minimum of zero.
    for (int id : kInputType)
        FillList(id, {"Only positive voltage", "Symmetrical voltage"}, {"0", "1"}, &m_inputTypeTitles);
    for (const auto& list : m_pDevice->Parameters().ioLists) {
        // The address becomes an array index below, so anything outside 0 to kChannels - 1 must be
        // skipped here.
        if (list->type != 1 || list->direction != 0 || list->address < 0 || list->address >= kChannels) continue;
        const size_t c = static_cast<size_t>(list->address);
        m_bChannelPresent[c] = true;
        ShowItem(kGroup[c], true);
        SetItemText(kGroup[c], list->title);
        if (hosted)
            for (int id :
                 {kUpdateOnLabel[c], kUpdateOn[c], kRefreshTime[c], kRefreshUnit[c], kSyncCounter[c], kSyncLabel[c]})
                ShowItem(id, true);
    }
}

// Lists the cells that Refresh displays; the timing fields are absent because they come from the
// configuration document.
std::vector<std::string> CPP_AnalogInput::MonitoredCells() {
    return {FilterFrequencyCell(), FilterTypeCell(), InputTypeCell(), MaxLevelCell()};
}

// Reads one channel's timing and maps the result to the controls: 0 shows the values, 1 or 2 marks
// an error, and anything else leaves the number boxes empty. Needs a device; Refresh calls it for
// hosted drives only.
void CPP_AnalogInput::RefreshHostConfig(int channel) {
    const size_t c = static_cast<size_t>(channel);
    long updatedOn = 0, refreshTime = 0, syncCounter = 0;
    const int result = m_pDevice->HostLink().WithPageConfig([&](CXmlDocument& doc) {
        return device::ReadAnalogInputConfig(&doc.GetRoot(), channel, &updatedOn, &refreshTime, &syncCounter);
    });
    // The control that has the focus is left alone, here and below, so a refresh does not
    // overwrite what the user is entering.
    if (m_focus != kUpdateOn[c]) {
        if (result == 0) {
            // The number is turned into text to match the map's keys. A value without a title, or
            // one whose title cannot be selected, puts the list in the same state as a read error.
            const auto found = m_updateOnTitles.find(strprintf("%ld", updatedOn));
            if (found == m_updateOnTitles.end() || !SelectTitle(kUpdateOn[c], found->second))
                SetComboState(kUpdateOn[c], 1);
            else
                UpdateUpdateOnControls(channel);
        } else {
            SetComboState(kUpdateOn[c], result == 1 || result == 2 ? 1 : 3);
        }
    }
    // For a value of 50, result 0 gives "50", result 1 or 2 gives "error" and result 3 gives an
    // empty text.
    const auto text = [&](long value) {
        return result == 0                  ? strprintf("%ld", value)
               : result == 1 || result == 2 ? std::string("error")
                                            : std::string();
    };
    if (m_focus != kRefreshTime[c]) SetItemText(kRefreshTime[c], text(refreshTime));
    if (m_focus != kSyncCounter[c]) SetItemText(kSyncCounter[c], text(syncCounter));
}

void CPP_AnalogInput::Refresh() {
    if (Hosted())
        for (int channel = 0; channel < kChannels; ++channel)
            if (ChannelPresent(channel)) RefreshHostConfig(channel);
    const CParamDw& inputType = ReadCell(InputTypeCell());
    for (size_t c = 0; c < kChannels; ++c) {
        if (!m_bChannelPresent[c]) continue;
        ShowField(kFilterFrequency[c], FilterFrequencyCell(),
                  [](uint32_t v) { return strprintf("%d", static_cast<int>(v)); });
        ShowList(kFilterType[c], FilterTypeCell(), m_filterTitles, 3, 3, 3, -1, "none");
        ShowList(kInputType[c], InputTypeCell(), m_inputTypeTitles, 3, 2, 1, 3, "Lookup error");
        ShowField(kMaxLevel[c], MaxLevelCell(), Volts);
    }
    // The last known type is kept while the cell is not valid. The type must be stored before
    // UpdateMinLevel, which reads it.
    if (inputType.IsValid()) {
        m_nInputType = inputType.GetSignedValue();
        UpdateMinLevel();
    }
}

// Derives the minimum from the staged maximum, so it follows typing before anything is written.
// With 7500 mV staged, a type with bit 0 set shows "-7.5" and one without shows "0.0".
void CPP_AnalogInput::UpdateMinLevel() {
    const CParamDw& maxLevel = EditCell(MaxLevelCell());
    const std::string text = (m_nInputType & 1)
                                 ? strprintf("%.1f", -static_cast<double>(maxLevel.GetValue()) / kMillivoltsPerVolt)
                                 : std::string("0.0");
    for (size_t c = 0; c < kChannels; ++c)
        if (m_bChannelPresent[c]) SetItemText(kMinLevel[c], text);
}

// Goes by the entry's name, not its number: "Time" and "Inhibit" enable the refresh time, "Sync"
// the counter. With no selection or an unknown name both are disabled. Write relies on these
// states to decide which numbers to check.
void CPP_AnalogInput::UpdateUpdateOnControls(int channel) {
    const size_t c = static_cast<size_t>(channel);
    const int index = GetCurSel(kUpdateOn[c]);
    std::string name;
    if (index >= 0) {
        const auto found = m_updateOnNames.find(strprintf("%d", static_cast<int>(GetItemData(kUpdateOn[c], index))));
        if (found != m_updateOnNames.end()) name = found->second;
    }
    const bool time = name == "Time" || name == "Inhibit", sync = name == "Sync";
    EnableItem(kRefreshTime[c], time);
    EnableItem(kRefreshUnit[c], time);
    EnableItem(kSyncCounter[c], sync);
    EnableItem(kSyncLabel[c], sync);
}

// True means the notification is dealt with here. Timing lists are handled for any channel, while
// level and type edits count only from the write channel, the one Write reads.
bool CPP_AnalogInput::OnControl(int id, int notification) {
    if (notification == CBN_SELCHANGE && ChannelOf(kUpdateOn, id) >= 0) {
        OnEditChange();
        UpdateUpdateOnControls(ChannelOf(kUpdateOn, id));
        return true;
    }
    const size_t w = static_cast<size_t>(WriteChannel());
    if (notification == EN_CHANGE && id == kMaxLevel[w]) {
        // Until the page is ready a change is swallowed, so filling the controls does not start an
        // edit.
        if (!m_bReady) return true;
        OnEditChange();
        double volts = 0;
        // Text that is not yet a number leaves the staged maximum, and so the minimum, at its last
        // value.
        if (ParseNumberText(GetItemText(id), &volts)) {
            CParamDw& edit = EditCell(MaxLevelCell());
            // Volts become whole millivolts, with the fraction cut off: "7.5" gives 7500 and
            // "2.0125" gives 2012. The value is pinned to the 32-bit range before the cast.
            edit.SetValue(static_cast<uint32_t>(PinnedInt32(TruncateToWhole(volts * kMillivoltsPerVolt))));
        }
        UpdateMinLevel();
        return true;
    }
    if (notification == CBN_SELCHANGE && id == kInputType[w]) {
        if (!m_bReady) return true;
        OnEditChange();
        m_nInputType = SelectedData(id, m_nInputType);
        UpdateMinLevel();
        return true;
    }
    // Limits are checked on leaving the field, not on each keystroke, so a half-typed number is
    // not judged.
    if (notification == EN_KILLFOCUS && ChannelOf(kMaxLevel, id) >= 0) {
        double volts = 0;
        if (ParseNumberText(GetItemText(id), &volts))
            RangeCheck(id, volts, 0, kMaxLevelVolts, "Max analog in value error", "0.0", "10.0");
        return true;
    }
    if (notification == EN_KILLFOCUS && ChannelOf(kFilterFrequency, id) >= 0) {
        double hertz = 0;
        if (ParseNumberText(GetItemText(id), &hertz))
            RangeCheck(id, hertz, 0, kMaxFilterHz, "Filter frequency value error", "0", "2000");
        return true;
    }
    // The minimum only follows the maximum: its text changes are the page's own.
    if (ChannelOf(kMinLevel, id) >= 0) return true;
    return false;
}

// Writes the timing of the present channels into the working node. The first channel that fails
// makes the callback return false, and the channels after it are not tried.
int CPP_AnalogInput::WriteHostConfig() {
    return SendHostConfig([this](CXmlNode& working) {
        for (int channel = 0; channel < kChannels; ++channel) {
            if (!ChannelPresent(channel)) continue;
            const size_t c = static_cast<size_t>(channel);
            double refresh = 0, sync = 0;
            ParseNumberText(GetItemText(kRefreshTime[c]), &refresh);
            ParseNumberText(GetItemText(kSyncCounter[c]), &sync);
            // The casts cut off fractions, so 12.9 is passed on as 12.
            if (device::WriteAnalogInputConfig(&working, channel, SelectedData(kUpdateOn[c]),
                                               static_cast<long>(refresh), static_cast<long>(sync)) != 0)
                return false;
        }
        return true;
    });
}

// Checks everything first, then sends the host configuration, input type, maximum level, filter
// type and filter frequency in that order. A failure returns at once and skips the
// SetEditMode(false) at the end, so the edit is not ended; values already sent stay sent.
void CPP_AnalogInput::Write() {
    if (!m_pDevice) return;
    const size_t w = static_cast<size_t>(WriteChannel());
    std::vector<int> numbers = {kMaxLevel[w], kFilterFrequency[w]};
    // Timing numbers are checked only for an offline hosted drive, and only in fields that the
    // chosen update mode has enabled.
    if (Hosted() && m_pDevice->IsOffline())
        for (size_t c = 0; c < kChannels; ++c)
            if (m_bChannelPresent[c]) {
                if (IsItemEnabled(kRefreshTime[c])) numbers.push_back(kRefreshTime[c]);
                if (IsItemEnabled(kSyncCounter[c])) numbers.push_back(kSyncCounter[c]);
            }
    // Passed one at a time so that checking stops at the first bad field.
    for (int id : numbers)
        if (!CheckNumbers({id})) return;
    // A list without a selection has no value to send, so this must come before the first write.
    // If both are unset, the message names the input type.
    if (GetCurSel(kInputType[w]) < 0 || GetCurSel(kFilterType[w]) < 0) {
        platform::messageBox(
            GetCurSel(kInputType[w]) < 0 ? "Input type - undefined value" : "Input filter - undefined value", "Write",
            platform::MB_OK | platform::MB_ICONSTOP);
        return;
    }
    if (Hosted()) {
        // The configuration is adopted only after it was sent successfully; otherwise nothing is
        // written to the cells.
        if (WriteHostConfig() != 0) return;
        AdoptHostConfig();
    }
    const int inputType = SelectedData(kInputType[w]);
    CParamDw& inputTypeEdit = EditCell(InputTypeCell());
    inputTypeEdit.SetValue(static_cast<uint32_t>(inputType));
    if (m_pDevice->WriteValue(InputTypeCell().c_str(), static_cast<uint32_t>(inputType)) != 0) {
        ShowPageError("Input type write error");
        return;
    }
    // Called as soon as the first value has been written, so a failure in a later step does not
    // lose the mark.
    MarkWritten();
    // The box holds volts and the cell millivolts, so the factor is 1000: "7.5" stands for 7500.
    if (m_pDevice->WriteScaledEditValue(GetSafeHwnd(), 0, MaxLevelCell().c_str(), GetItemText(kMaxLevel[w]),
                                        &EditCell(MaxLevelCell()), "D", kMillivoltsPerVolt) != 0)
        return;
    const int filterType = SelectedData(kFilterType[w]);
    EditCell(FilterTypeCell()).SetValue(static_cast<uint32_t>(filterType));
    if (m_pDevice->WriteValue(FilterTypeCell().c_str(), static_cast<uint32_t>(filterType)) != 0) {
        ShowPageError("Input filter write error");
        return;
    }
    // Hertz are stored as typed, hence the factor of 1.
    if (m_pDevice->WriteScaledEditValue(GetSafeHwnd(), 0, FilterFrequencyCell().c_str(),
                                        GetItemText(kFilterFrequency[w]), &EditCell(FilterFrequencyCell()), "M",
                                        1) != 0)
        return;
    // Reached only when each write above succeeded.
    SetEditMode(false);
}

}  // namespace drivesetup
