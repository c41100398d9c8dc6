#pragma once
// A tab of the drive setup sheet whose page another folder makes: app/ registers a factory per page
// kind, the sheet asks it when it adds its pages, and the tab holds what it made. A made page that is
// a sheet page (ISheetPage) takes the sheet's Write, Cancel, help and close.
#include <QPointer>
#include <functional>

#include "drivesetup/SetupPage.h"

class ISheetHost;
class ISheetPage;

namespace drivesetup {

// Makes the page of a kind for this drive, a child of `parent`; null: the drive has no such page.
using SetupPageFactory = std::function<QWidget*(CTesk& device, ISheetHost& host, QWidget* parent)>;
// Registers (or replaces) the factory of a kind; an empty factory removes it. Sheets made afterwards
// use it; a kind without a factory keeps the sheet's own page.
void RegisterSetupPage(device::SetupPage kind, SetupPageFactory factory);
void ClearSetupPages();
const SetupPageFactory* SetupPageFactoryOf(device::SetupPage kind);

class CHostedSetupPage : public CSetupPage {
    Q_OBJECT
public:
    explicit CHostedSetupPage(device::SetupPage kind) : CSetupPage(kind) {}
    // Asks the factory for the page; false when it made none.
    bool Build(const SetupPageFactory& factory);
    QWidget* Hosted() const { return m_page.data(); }
    ISheetPage* SheetPage() const;

    void Write() override;
    void Cancel() override;
    bool SetEditMode(bool editing) override;

private:
    QPointer<QWidget> m_page;
};

}  // namespace drivesetup
