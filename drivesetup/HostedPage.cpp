#include "drivesetup/HostedPage.h"

#include <QVBoxLayout>
#include <map>

#include "device/tesk/Tesk.h"
#include "drivesetup/DriveSetup.h"
#include "widgets/SheetHost.h"

namespace drivesetup {

namespace {
std::map<device::SetupPage, SetupPageFactory>& Factories() {
    static std::map<device::SetupPage, SetupPageFactory> factories;
    return factories;
}
}  // namespace

void RegisterSetupPage(device::SetupPage kind, SetupPageFactory factory) {
    if (factory)
        Factories()[kind] = std::move(factory);
    else
        Factories().erase(kind);
}

void ClearSetupPages() { Factories().clear(); }

const SetupPageFactory* SetupPageFactoryOf(device::SetupPage kind) {
    auto found = Factories().find(kind);
    return found == Factories().end() ? nullptr : &found->second;
}

bool CHostedSetupPage::Build(const SetupPageFactory& factory) {
    if (!m_pSheet || !m_pDevice || !factory) return false;
    m_page = factory(*m_pDevice, *m_pSheet, this);
    if (!m_page) return false;
    // A dialog given this tab as parent is still a window of its own: make it a child.
    if (m_page->isWindow()) {
        if (auto* dialog = qobject_cast<ui::Dialog*>(m_page.data()))
            dialog->MakeChildOf(this);
        else
            m_page->setParent(this, Qt::Widget);
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_page);
    return true;
}

ISheetPage* CHostedSetupPage::SheetPage() const { return dynamic_cast<ISheetPage*>(m_page.data()); }

void CHostedSetupPage::Write() {
    if (ISheetPage* page = SheetPage()) page->OnSheetWrite();
}

void CHostedSetupPage::Cancel() {
    if (ISheetPage* page = SheetPage()) page->OnSheetCancel();
}

// The hosted page keeps its own edit mode through the sheet's host interface.
bool CHostedSetupPage::SetEditMode(bool editing) {
    if (!editing) Cancel();
    return true;
}

}  // namespace drivesetup
