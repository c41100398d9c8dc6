/*
 * Turns clicks on each channel's row of three radios and two buttons into changes of that
 * channel's pane and of the plot model. A command id is decoded into a channel and an action, and
 * the handlers keep two fields of the pane in step: memoryElement, the id of the copy, and
 * linkMode, what the pane controls. The radios are a separate state, saved to the device on
 * closing and checked again on showing, and can differ from linkMode.
 */
#include "scope/dlgOscMemory.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "device/tesk/Tesk.h"
#include "platform/StrPrintf.h"
#include "scope/OscPanes.h"
#include "scope/ScopeCtrl.h"

namespace {
constexpr int kChannels = 4;
constexpr int kModesPerChannel = 3;
}  // namespace

CdlgOscMemory::CdlgOscMemory(CTesk& device, CPP_OscPanes& page, QWidget* parent)
    : ui::Dialog(parent), m_device(device), m_page(page) {
    setWindowTitle(QStringLiteral("Oscilloscope memory"));
    auto* layout = new QVBoxLayout(this);
    for (int c = 0; c < kChannels; ++c) {
        auto* group = new QGroupBox(QString::fromStdString(strprintf("Ch%d control:", c + 1)), this);
        auto* row = new QHBoxLayout(group);
        // Three consecutive ids per channel: channel index 2 gets 705 to 707, which lets OnCommand
        // recover channel and mode by division.
        const int first = kChannel1 + kModesPerChannel * c;
        const char* const names[kModesPerChannel] = {"Channel", "Memory", "Both"};
        for (int m = 0; m < kModesPerChannel; ++m)
            row->addWidget(CreateControl(ui::ItemKind::RadioButton, first + m, names[m]));
        row->addStretch(1);
        row->addWidget(CreateControl(ui::ItemKind::PushButton, kClone1 + 2 * c, "Clone track"));
        row->addWidget(CreateControl(ui::ItemKind::PushButton, kDestroy1 + 2 * c, "Destroy clone"));
        SetRadioGroup({first, first + 1, first + 2});
        CheckRadioButton(first, first + 2, first);
        layout->addWidget(group);
    }
}

void CdlgOscMemory::OnClone(int channel) {
    // Pane 0 belongs to the time axis, so channel index c has pane c + 1.
    CPaneCtrl& pane = m_page.PaneWindow(channel + 1);
    CScopeCtrl* scope = pane.Pane().Scope();
    if (!scope) return;
    CScopeCtrlModel& m = scope->Model();
    // Only the newest copy is kept.
    if (pane.HasMemory()) m.DeleteElement(pane.memoryElement);
    pane.memoryElement = m.CopyElement(pane.ElementId());
    scope->InvalidatePlot();
}

void CdlgOscMemory::OnDestroyClone(int channel) {
    CPaneCtrl& pane = m_page.PaneWindow(channel + 1);
    if (!pane.HasMemory()) return;
    if (CScopeCtrl* scope = pane.Pane().Scope()) {
        scope->Model().DeleteElement(pane.memoryElement);
        scope->InvalidatePlot();
    }
    // Reset even when the pane has no plot, so that no stale id or link mode remains; the radios
    // stay as they are.
    pane.memoryElement = 0;
    pane.linkMode = CPaneCtrl::kLinkChannel;
}

void CdlgOscMemory::OnLink(int channel, int mode) {
    CPaneCtrl& pane = m_page.PaneWindow(channel + 1);
    pane.linkMode = static_cast<int16_t>(mode);
    if (pane.ElementId() < 0) return;
    if (pane.HasMemory()) {
        // The pane shows the scale of the trace it now controls.
        pane.Pane().PostMessage(kScopeMsgScaleChanged);
    } else if (mode != CPaneCtrl::kLinkChannel) {
        // Without a copy the pane keeps controlling the channel; the radio stays as clicked.
        pane.linkMode = CPaneCtrl::kLinkChannel;
    }
}

bool CdlgOscMemory::OnCommand(int id, int notification) {
    if (notification == ui::BN_CLICKED) {
        // Radio ids run from 699 to 710: 704 gives 5 / 3 = 1 and 5 % 3 = 2, which is Both on
        // channel index 1.
        if (id >= kChannel1 && id < kChannel1 + kModesPerChannel * kChannels) {
            OnLink((id - kChannel1) / kModesPerChannel, (id - kChannel1) % kModesPerChannel);
            return true;
        }
        if (id >= kClone1 && id < kClone1 + 2 * kChannels) {
            // Clone and destroy ids alternate: 714 has the odd offset 3, so it destroys the copy
            // of channel index 1.
            if ((id - kClone1) % 2 == 0)
                OnClone((id - kClone1) / 2);
            else
                OnDestroyClone((id - kClone1) / 2);
            return true;
        }
    }
    return ui::Dialog::OnCommand(id, notification);
}

void CdlgOscMemory::OnShowWindow(bool show) {
    m_page.EnableItem(CPP_OscPanes::kViewMemory, !show);
    if (!show) return;
    const auto& modes = m_device.m_oscMemoryLinkModes;
    for (int c = 0; c < kChannels; ++c) {
        const int mode = modes[static_cast<size_t>(c)];
        const int first = kChannel1 + kModesPerChannel * c;
        // Only the check marks are restored, without a call to OnLink. A stored value outside 0 to
        // 2 leaves the row unchanged.
        if (mode >= 0 && mode < kModesPerChannel) CheckRadioButton(first, first + 2, first + mode);
    }
}

void CdlgOscMemory::OnCancel() {
    m_page.EnableItem(CPP_OscPanes::kViewMemory, true);
    auto& modes = m_device.m_oscMemoryLinkModes;
    for (int c = 0; c < kChannels; ++c) {
        const int first = kChannel1 + kModesPerChannel * c;
        // Reads the radios and not linkMode, because Memory clicked without a copy leaves the two
        // different.
        modes[static_cast<size_t>(c)] = static_cast<int16_t>(IsItemChecked(first)       ? 0
                                                             : IsItemChecked(first + 1) ? 1
                                                                                        : 2);
    }
    EndDialog(ui::IDCANCEL);
}
