// The status panel's error rows: the error definitions of the description (or the default list), the
// fault and warning LEDs with their counts, the errors window and the diagnosis history button.
#include "app/DlgErrors.h"
#include "app/TesksetupDlg.h"
#include "app/TesksetupDlgControls.h"
#include "device/description/DefaultErrorList.h"
#include "device/description/DeviceDescription.h"
#include "device/tesk/Tesk.h"
#include "platform/StrPrintf.h"

namespace app {

using namespace ui;
using namespace panel;

// Fills m_definitions from the description's ERRORLIST, or from the built-in default list when the
// description has none. RefreshErrorRows counts active errors from it, and CreateGroups adds a
// cyclic item for cells it names outside the four warning and fault words. CreateGroups builds the
// slow group only once, so definitions loaded after that get no item of their own until the group
// is stopped and created again.
void CTesksetupDlg::LoadDefinitions() {
    const CXmlNode* dataElement = m_tesk.m_dataElement;
    const CXmlNode* list = dataElement ? dataElement->FindChild("ERRORLIST") : nullptr;
    if (!list) {
        // The default list is parsed into a member because `list` points into the document and is
        // still used after this block.
        m_errorListDocument.Clear();
        if (m_errorListDocument.LoadXml(device::DefaultErrorListXml()) == S_OK) {
            const CXmlNode& root = m_errorListDocument.GetRoot();
            // The XML element may be the root itself or a child of it; both layouts are accepted.
            const CXmlNode* xml = root.GetName() == "XML" ? &root : root.FindChild("XML");
            list = xml ? xml->FindChild("ERRORLIST") : nullptr;
        }
    }
    if (list) {
        // An existing errors window is kept and only given the new list. With no list at all the
        // window is not created, and ShowErrors then does nothing.
        if (m_errors)
            m_errors->SetErrorList(*list);
        else
            m_errors = std::make_unique<CdlgErrorDialog>(m_tesk, *list);
    }
    m_definitions.clear();
    // Forgetting the logged addresses lets a cell that is missing for the new definitions be
    // reported once again.
    m_ignoredLogged.clear();
    if (!list) return;
    for (const auto& group : list->Children()) {
        if (!group->IsElement() || group->GetName() != "GROUP") continue;
        const std::string name = group->GetAttribute("name", "NoName");
        // The outer group decides fault or warning, the inner one dynamic or retentive. Groups
        // with other names are skipped with everything in them.
        if (name != "WarningErrors" && name != "FaultErrors") continue;
        for (const auto& sub : group->Children()) {
            if (!sub->IsElement() || sub->GetName() != "GROUP") continue;
            const std::string subName = sub->GetAttribute("name", "NoName");
            if (subName != "WDynamicErrors" && subName != "WRetentiveErrors" && subName != "FDynamicErrors" &&
                subName != "FRetentiveErrors")
                continue;
            for (const auto& error : sub->Children()) {
                if (!error->IsElement() || error->GetName() != "ERROR") continue;
                ERRORS e;
                e.address = error->GetAttribute("address", "NoName");
                e.mask = static_cast<uint32_t>(error->GetAttributeLong("mask", 0));
                e.value = static_cast<uint32_t>(error->GetAttributeLong("value", 0));
                e.fault = name == "FaultErrors";
                e.retentive = subName == "WRetentiveErrors" || subName == "FRetentiveErrors";
                m_definitions.push_back(e);
            }
        }
    }
}

// The size is reset first, so offline or after a failed read the history button is hidden rather
// than left from an earlier device.
void CTesksetupDlg::ReadDiagHistorySize() {
    m_diagHistoryMax = kNoDiagHistory;
    uint32_t history = 0;
    if (!m_tesk.IsOffline() && m_tesk.ReadValue("DiagHistoryMaxMsg", &history) == 0)
        m_diagHistoryMax = static_cast<int32_t>(history);
    ShowItem(IDC_HISTORY, m_diagHistoryMax != kNoDiagHistory);
}

// Runs from SlowRefresh and works only on cell values that were read before; it sends no request
// itself.
void CTesksetupDlg::RefreshErrorRows() {
    const ErrorListCellNames& names = GlobalErrorListCellNames();
    const CParamDw& dynamicWarning = *Cell(names.dynamicWarning);
    const CParamDw& warning = *Cell(names.warning);
    const CParamDw& dynamicFault = *Cell(m_tesk.m_dynamicAlarmCell);
    const CParamDw& fault = *Cell(names.alarm);
    // Both words must be valid before the LED claims anything: with one of them unread it is dark,
    // not grey, even if the other has bits set.
    if (!dynamicFault.IsValid() || !fault.IsValid())
        SetPicture(IDC_FAULT_LED, kDark);
    else
        SetPicture(IDC_FAULT_LED, (dynamicFault.GetValue() || fault.GetValue()) ? kRed : kGrey);
    if (!dynamicWarning.IsValid() || !warning.IsValid())
        SetPicture(IDC_WARNING_LED, kDark);
    else
        SetPicture(IDC_WARNING_LED, (dynamicWarning.GetValue() || warning.GetValue()) ? kOrange : kGrey);
    CParamData& second = *m_tesk.Parameters().editData;
    // The dynamic words are copied into the edit set too. A word that is not valid is stored as 0,
    // and the copy is marked valid in either case.
    second.StepperMotor.DriveDynamicWarning.SetValue(dynamicWarning.IsValid() ? dynamicWarning.GetValue() : 0);
    second.StepperMotor.DriveDynamicWarning.SetStatus(kStatusValid);
    second.StepperMotor.DriveDynamicAlarm.SetValue(dynamicFault.IsValid() ? dynamicFault.GetValue() : 0);
    second.StepperMotor.DriveDynamicAlarm.SetStatus(kStatusValid);

    m_dynamicWarnings = m_dynamicFaults = m_retentiveWarnings = m_retentiveFaults = 0;
    for (const ERRORS& e : m_definitions) {
        const CParamDw* cell = nullptr;
        // The match is by cell pointer, so a definition belongs to one of the four words when Cell
        // returns that same object for its address.
        for (const CParamDw* candidate : {&dynamicFault, &dynamicWarning, &warning, &fault})
            if (!cell && candidate == Cell(e.address)) cell = candidate;
        if (!cell) {
            // A cell outside the four: counted from its own slow-group cell when the dictionary has it.
            CParamDw* own = Cell(e.address);
            // Only a cell marked missing is logged and skipped here. One that is merely not read
            // yet goes on and is dropped by the validity test below. The set lets each address be
            // logged once, not on every slow refresh.
            if (own->GetStatus() == kStatusMissing) {
                if (m_ignoredLogged.insert(e.address).second && m_tesk.Owner())
                    m_tesk.Owner()->OutputLine(
                        "Status", strprintf("Error definition on \"%s\" ignored: no such cell", e.address.c_str()));
                continue;
            }
            cell = own;
        }
        // Only the masked bits count. With mask 0x0F and value 0x03, a word of 0x13 matches and
        // 0x07 does not.
        if (!cell->IsValid() || (cell->GetValue() & e.mask) != e.value) continue;
        int& counter = e.fault ? (e.retentive ? m_retentiveFaults : m_dynamicFaults)
                               : (e.retentive ? m_retentiveWarnings : m_dynamicWarnings);
        ++counter;
    }
    // Two dynamic and one retentive warning give "Warning: (2 - 1)"; with both counts at zero the
    // brackets are left out.
    SetText(IDC_WARNING_CAPTION, m_dynamicWarnings || m_retentiveWarnings
                                     ? strprintf("Warning: (%d - %d)", m_dynamicWarnings, m_retentiveWarnings)
                                     : "Warning:");
    SetText(IDC_FAULT_CAPTION, m_dynamicFaults || m_retentiveFaults
                                   ? strprintf("Fault: (%d - %d)", m_dynamicFaults, m_retentiveFaults)
                                   : "Fault:");
}

void CTesksetupDlg::ShowErrors() {
    if (!m_errors) return;
    m_errors->show();
    m_errors->raise();
}

}  // namespace app
