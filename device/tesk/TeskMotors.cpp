// The device object's motor selection: the one caller of the frame's selection window.
#include <algorithm>

#include "device/tesk/Tesk.h"
#include "platform/StrPrintf.h"

// Offers the motor candidates in the owner's selection window and returns the chosen indexes, or
// none without an owner. A list that is too long loses its tail, so an index into the shortened
// list is equally valid in the caller's.
std::vector<int> CTesk::ShowMotorSelection(const std::string& title, bool single, const std::string& selectCaption,
                                           const std::vector<const CXmlNode*>& candidates, int preselected) {
    if (!m_owner) return {};
    std::vector<const CXmlNode*> offered = candidates;
    if (offered.size() > kMaxMotorCandidates) {
        offered.resize(kMaxMotorCandidates);
        // The flag belongs to the device object, so the shortened list is reported once and not at
        // each selection.
        if (!m_motorCandidatesCutLogged) {
            m_motorCandidatesCutLogged = true;
            m_owner->OutputLine("Status", platform::strprintf("Motor selection: only the first %zu of %zu motors shown",
                                                              kMaxMotorCandidates, candidates.size()));
        }
    }
    std::vector<int> preselection;
    // An index of -1, or one beyond the shortened list, opens the window with nothing selected.
    if (preselected >= 0 && preselected < static_cast<int>(offered.size())) preselection.push_back(preselected);
    const CXmlNode* view = m_motors.catalogue.GetRoot().FindChild("View");
    std::vector<int> chosen = m_owner->RunMotorSelection(title, single, selectCaption, view, offered, preselection);
    // Indexes from the window are checked before they reach the candidates.
    std::erase_if(chosen, [&](int i) { return i < 0 || i >= static_cast<int>(offered.size()); });
    if (single && chosen.size() > 1) chosen.resize(1);
    return chosen;
}
