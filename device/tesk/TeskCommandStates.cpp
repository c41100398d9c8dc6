// Which of the frame's menu and toolbar commands the state of the connection allows.
#include "device/tesk/Tesk.h"
#include "device/values/ValueText.h"

namespace {

// Editor commands of the program page.
const uint32_t kEditorCommands[] = {0x8014, 0x8029, 0x802A, 0x8015, 0x802C, 0x802D, 0x802E, 0x802F, 0x8030,
                                    0x8017, 0x8031, 0x8032, 0x8018, 0x8019, 0x801A, 0x801B, 0x801C, 0x801D,
                                    0x801E, 0x8022, 0x8009, 0x800A, 0x8058, 0x800B, 0x801F};

}  // namespace

// Only records the state in the map; the frame learns of it when UpdateCommandStates hands the
// whole map to the owner.
void CTesk::SetCommandState(uint32_t command, bool enabled) { m_commandEnabled[static_cast<int>(command)] = enabled; }

// Packs the watched inputs into one number for cheap comparison. Bit 1 marks a valid status word,
// so 0 stands only for an invalid one. A valid, enabled drive that is online and not idle gives 1
// + 2 = 3; going offline makes it 3 + 8 = 11.
int CTesk::CommandStateInputs() const {
    const CParamDw& status = m_parameters->readData->DeviceProfile.statusword;
    if (!status.IsValid()) return 0;
    const bool enabled = Cia402StateFromStatusword(status.GetValue()) == 4;
    return 1 | (enabled ? 2 : 0) | (IsAvrIdle() ? 4 : 0) | (IsOffline() ? 8 : 0);
}

// Other inputs, such as the active page, an open scope or a busy program, are not part of the
// compared value, so a change in them needs a direct call to UpdateCommandStates.
void CTesk::StatusWordNotified() {
    // The status word changes in bits the commands do not depend on: the map is pushed only when
    // the drive's state, the AVR idle state or the offline flag changed.
    if (CommandStateInputs() != m_commandInputs) UpdateCommandStates();
}

// Recomputes the states by device kind and pushes the map once at the end of whichever branch is
// taken. Commands a branch does not mention keep the value they already have in the map.
void CTesk::UpdateCommandStates() {
    // Stored first so that the next status word notification compares against the inputs this pass
    // was built from.
    m_commandInputs = CommandStateInputs();
    const bool notIdentified = !m_identified;
    const bool boot = m_identified && m_bootOnly;
    const bool programmable = m_programmable;
    const bool scopeOpen = m_owner && (m_owner->ScopeWindowOpen() || m_owner->TuningWindowVisible());
    const bool programPage = !boot && programmable && m_owner && m_owner->ActivePage() == TeskPage::Program;
    const bool offline = IsOffline();
    const bool online = !offline;
    const bool bridge = m_tcpBridgeConnection;
    const bool modeSaved = m_modeSaved;
    const bool hosted = m_owner && m_owner->HostLinkOpen();
    const bool filter = m_fwUpdateAllowed;
    const bool archives = m_dataElement && m_dataElement->FindChild("Archive");
    const bool systemManager = m_hasSystemManager;
    const CParamDw& status = m_parameters->readData->DeviceProfile.statusword;
    const bool enabled = status.IsValid() && Cia402StateFromStatusword(status.GetValue()) == 4;
    // An invalid status word counts as not idle, just as it counts as not enabled above.
    const bool avrStates = status.IsValid() && IsAvrIdle();
    // Common lock for most commands of the kinds other than AVR: boot only, scope or tuning window
    // open, or device not identified.
    const bool closed = boot || scopeOpen || notIdentified;

    // The condition says when a command is blocked, the reverse of the flag stored in the map.
    // Passing false therefore always enables the command.
    auto disable = [this](uint32_t command, bool condition) { SetCommandState(command, !condition); };
    disable(0x8013, false);
    disable(0x8042, !programmable);
    disable(0x804D, boot);
    disable(0x8020, notIdentified || scopeOpen);
    disable(0x8062, notIdentified || scopeOpen || offline || !bridge);
    disable(0x8055, !archives);
    disable(0x8056, !archives);

    // This kind ignores an open scope window and returns early, so none of the rules below apply
    // to it.
    if (m_deviceKind == kKindAvr) {
        const bool gone = boot || notIdentified;
        disable(0x8048, boot || modeSaved || notIdentified);
        disable(0x804A, gone || offline);
        disable(0x8011, gone || offline);
        disable(0x8012, gone || offline);
        disable(0x8026, gone);
        disable(0x8025, notIdentified);
        disable(0x8010, !filter);
        disable(0x8066, gone);
        disable(0x804E, boot);
        disable(0x804F, boot);
        disable(0x8050, boot);
        // These two commands exclude each other: with an identified, online device that is not in
        // boot, exactly one is available, chosen by the idle state.
        disable(0x8067, avrStates || gone || offline);
        disable(0x8068, !avrStates || gone || offline);
        if (m_owner) m_owner->SetCommandStates(m_commandEnabled);
        return;
    }

    const bool supply = m_deviceKind == kKindSupply;
    // The conditional binds more loosely than the ors, so each arm is a complete condition. Both
    // arms need the device offline and no open host link; the supply arm leaves out the
    // identification check.
    disable(0x8049, supply ? boot || scopeOpen || online || hosted : closed || online || hosted);
    disable(0x8048, closed || modeSaved);
    disable(0x804A, closed || offline);
    disable(0x8011, closed || offline);
    disable(0x8012, closed || offline);
    disable(0x8026, closed);
    disable(0x8025, scopeOpen || notIdentified);
    disable(0x8010, scopeOpen || notIdentified || !filter);
    if (supply) {
        disable(0x8051, closed);
        if (m_owner) m_owner->SetCommandStates(m_commandEnabled);
        return;
    }
    if (m_deviceKind != kKindProgrammableUnit) {
        disable(0x8016, closed);
        disable(0x8027, closed);
        // The next two commands are opposites on the enabled state, so at most one of them is
        // available at a time.
        disable(0x8024, closed || offline || enabled);
        disable(0x804C, closed || offline || !enabled);
        disable(0x804E, boot || !systemManager);
        disable(0x804F, boot || !systemManager);
        disable(0x8050, boot || !systemManager);
    }
    disable(0x8021, closed || offline || !programmable);
    disable(0x804B, closed || offline || !programmable);
    // Editor commands work offline too, as long as the program page is active; the three commands
    // after the loop also need a connection.
    for (uint32_t command : kEditorCommands) disable(command, closed || !programPage);
    disable(0x8023, closed || offline || !programPage);
    disable(0x8038, closed || offline || !programPage);
    disable(0x802B, closed || offline || !programPage);
    // Must follow the rules above, because 0x8022 is also in the editor list and the loop would
    // overwrite the block. It only disables, so the commands come back on the first update after
    // the busy flag clears.
    if (m_programBusy)
        for (uint32_t command : {0x8022u, 0x8023u, 0x8038u}) disable(command, true);
    if (m_owner) m_owner->SetCommandStates(m_commandEnabled);
}
