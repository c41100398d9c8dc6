/*
 * Frames two dialogs, each a setup page itself, in a stack with a tab control above it. A tab
 * change arrives in OnNotify and goes through ShowInnerTab, which keeps tab and stack in step.
 * Write and Cancel pick their target by asking which dialog is visible, so they do nothing when
 * neither is.
 */
#include "drivesetup/PP_Digital_IO.h"

#include <QStackedWidget>
#include <QVBoxLayout>

#include "device/tesk/Tesk.h"
#include "drivesetup/DriveSetup.h"

namespace drivesetup {

using namespace ui;

CPP_Digital_IO::CPP_Digital_IO() : CSetupPage(device::SetupPage::DigitalIo) {}

CPP_Digital_IO::~CPP_Digital_IO() {
    // The dialogs are members: out of the stack before Qt would delete them.
    m_dlgIoSettings.setParent(nullptr);
    m_dlgFunctionSettings.setParent(nullptr);
    m_tabIo.setParent(nullptr);
}

void CPP_Digital_IO::InitPage() {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->addWidget(Control(ItemKind::Tab, kInnerTabs));
    m_tabIo.SubclassDlgItem(kInnerTabs, this);
    m_tabIo.InsertItem(0, "I/O settings");
    m_tabIo.InsertItem(1, "Functions settings");
    m_tabIo.SetCurSel(0);
    m_stack = new QStackedWidget(this);
    layout->addWidget(m_stack, 1);
    for (CSetupPage* dialog :
         {static_cast<CSetupPage*>(&m_dlgIoSettings), static_cast<CSetupPage*>(&m_dlgFunctionSettings)}) {
        // Both dialogs need the sheet and device pointers this frame was given, and they get them
        // before they join the stack.
        dialog->m_pSheet = m_pSheet;
        dialog->m_pDevice = m_pDevice;
        m_stack->addWidget(dialog);
    }
    m_stack->setCurrentWidget(&m_dlgIoSettings);
    // Without the description's Functions flag the I/O settings stand alone.
    m_tabIo.setVisible(m_pDevice && m_pDevice->m_ioFunctions);
}

// Does nothing until InitPage has built the stack. Tab 0 shows the I/O settings and any other
// number the functions; the tab control is set only if it differs, as it already matches when
// OnNotify calls.
void CPP_Digital_IO::ShowInnerTab(int tab) {
    if (!m_stack) return;
    if (m_tabIo.GetCurSel() != tab) m_tabIo.SetCurSel(tab);
    m_stack->setCurrentWidget(tab == 0 ? static_cast<QWidget*>(&m_dlgIoSettings) : &m_dlgFunctionSettings);
}

LRESULT CPP_Digital_IO::OnNotify(NotifyHeader& header, bool& handled) {
    if (header.idFrom == kInnerTabs && header.code == TCN_SELCHANGE) {
        ShowInnerTab(m_tabIo.GetCurSel());
        return 1;
    }
    return CSetupPage::OnNotify(header, handled);
}

bool CPP_Digital_IO::IoSettingsVisible() const { return m_dlgIoSettings.isVisible(); }

void CPP_Digital_IO::Write() {
    if (!m_pDevice) return;
    if (m_dlgIoSettings.isVisible()) {
        if (Hosted()) {
            // On a hosted page the host configuration goes first, and a failure there ends the
            // write before the mode is saved or any setting sent.
            if (m_dlgIoSettings.WriteHostConfig() != 0) return;
            AdoptHostConfig();
        }
        // Must come before WriteSettings, which may change the mode: the restore below needs the
        // value from before the write.
        m_pDevice->SaveModeOfOperation(m_dlgIoSettings.GetSafeHwnd());
        const int result = m_dlgIoSettings.WriteSettings();
        // The mode the write changed goes back on every path; the drive stays disabled.
        if (m_dlgIoSettings.ModeChanged() && m_pDevice->ModeSaved()) m_pDevice->RestoreModeOfOperation();
        // After a failed write the dialog stays in edit mode with its entries.
        if (result == 0) m_dlgIoSettings.SetEditMode(false);
        m_pDevice->ClearModeSaved();
    } else if (m_dlgFunctionSettings.isVisible()) {
        m_dlgFunctionSettings.Write();
    }
}

void CPP_Digital_IO::Cancel() {
    if (m_dlgIoSettings.isVisible())
        m_dlgIoSettings.SetEditMode(false);
    else if (m_dlgFunctionSettings.isVisible())
        m_dlgFunctionSettings.SetEditMode(false);
}

void CPP_Digital_IO::OnDestroy() {
    m_dlgIoSettings.DestroyWindow();
    m_dlgFunctionSettings.DestroyWindow();
}

}  // namespace drivesetup
