// The options dialog with real pages over a device object: the pages per device kind and channel,
// the edit mode that locks the tabs and "Close", the configuration file written, an unknown decimal
// symbol, and the custom units with a refused multiplier of 0.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <fstream>
#include <sstream>

#include "app/DlgOptions.h"
#include "app/Help.h"
#include "testsupport/gui/GuiDeviceFixture.h"
#include "platform/AppFolders.h"
#include "ui/TabControl.h"
#include "testsupport/gui/GuiTest.h"

namespace {

using namespace app;

// Opens the real options dialog on a CTesk whose settings file lies in a temporary folder, works
// its pages with mouse clicks and commands, then reads the result from the device's settings, its
// units or the file. A page enters edit mode on the first change, and its Write or Cancel button
// must end that before the tabs and the dialog's close work again. Message boxes go to a scripted
// handler, so an answer has to be queued before the click that asks. TearDown fails a test that
// met a question without one.
class OptionsDialogTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testsupport::App(); }
    void SetUp() override {
        device = std::make_unique<CTesk>(&owner, &packages);
        // The page test writes the channel kind into this window's connection, so the window must
        // exist before a dialog is opened.
        device->EnsureCommWindow();
        device->SetSettingsPath((std::filesystem::path(root.path()) / "settings.xml").string());
    }
    void TearDown() override { EXPECT_EQ(prompts->unexpectedUnanswered(), ""); }
    std::unique_ptr<CdlgOptions> Open() {
        auto d = std::make_unique<CdlgOptions>(*device);
        d->Create();
        d->show();
        return d;
    }
    // A disabled button would swallow the click without a sign, so its state is checked first. A
    // failed ASSERT here leaves only this helper; the calling test goes on.
    static void Click(ui::Dialog& page, int id) {
        auto* button = page.Item<QAbstractButton>(id);
        ASSERT_NE(button, nullptr) << id;
        ASSERT_TRUE(button->isEnabled()) << id;
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // Reads the file afresh at each call; a file not yet written gives an empty text.
    std::string SettingsText() const {
        std::ifstream in(device->SettingsPath());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    platform::TemporaryRoot root;
    std::shared_ptr<platform::ScriptedPrompt> prompts = std::make_shared<platform::ScriptedPrompt>();
    // Declared after the script it installs, since members are built in this order.
    platform::ScopedPromptHandler promptScope{prompts};
    CXmlPackageList packages;
    testsupport::RecordingOwner owner;
    // Declared last, so it is destroyed first, while the owner and the package list it points to
    // still exist.
    std::unique_ptr<CTesk> device;
};

TEST_F(OptionsDialogTest, PagesByKindAndChannel) {
    struct Case {
        const char* what;
        bool supply;
        uint16_t channelKind;
        // The bridge page, where there is one, is the last tab: index 2 for the drive, 1 for the
        // supply.
        std::vector<std::string> tabs;
    };
    const Case cases[] = {
        {"drive on a serial port", false, 1, {"General options", "Custom units"}},
        {"drive on the TCP bridge", false, 5, {"General options", "Custom units", "Bridge"}},
        {"supply on the TCP bridge", true, 5, {"General options", "Bridge"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        device->m_supply = c.supply;
        device->CommWindow()->Connection().uiKind = c.channelKind;
        // Cleared for each case, so that the true found at the end can only come from this round's
        // click, and the page must start with SDO chosen.
        device->Settings().EthUseFoExFw = false;
        auto d = Open();
        EXPECT_EQ(d->TabTexts(), c.tabs);
        // A supply has the reduced form of the general page, which is reached by its own accessor.
        CdlgGeneralChoices* general = c.supply ? d->ReducedPage() : d->GeneralPage();
        ASSERT_NE(general, nullptr);
        EXPECT_EQ(general->Reduced(), c.supply);
        EXPECT_TRUE(general->isVisible());
        testsupport::SaveShot(*d, std::string("CdlgOptions_") + (c.supply ? "reduced" : "general"));
        if (c.channelKind != 5) continue;
        ASSERT_TRUE(d->SelectTab(static_cast<int>(c.tabs.size()) - 1));
        EXPECT_FALSE(general->isVisible());
        ASSERT_TRUE(d->BridgePage()->isVisible());
        EXPECT_EQ(d->BridgePage()->IsItemChecked(CDlgBridgeOptions::IDC_SDO), ui::BST_CHECKED);
        testsupport::SaveShot(*d, "CdlgOptions_bridge");
        Click(*d->BridgePage(), CDlgBridgeOptions::IDC_FOE);
        // The bridge choice needs no Write: leaving by IDCANCEL still has the setting changed in
        // the device.
        d->SendCommand(ui::IDCANCEL, ui::BN_CLICKED);
        d->DestroyWindow();
        EXPECT_TRUE(device->Settings().EthUseFoExFw);
    }
    EXPECT_EQ(prompts->count(), 0u);
}

TEST_F(OptionsDialogTest, EditModeLocksAndWriteSaves) {
    auto d = Open();
    CdlgGeneralChoices& page = *d->GeneralPage();
    // Control 1343 stands for DontDisplayConnect. Clicking it starts edit mode, and Write then
    // stores 1 in the settings and as an attribute in the file.
    Click(page, 1343);
    EXPECT_TRUE(page.InEditMode());
    EXPECT_TRUE(page.IsItemVisible(COptionsPage::IDC_WRITE));
    EXPECT_FALSE(d->IsItemEnabled(ui::IDCANCEL));
    EXPECT_FALSE(d->SelectTab(1));
    // A refused change must also leave the tab control on the first tab, not merely return false.
    EXPECT_EQ(d->Tabs()->GetCurSel(), 0);
    d->SendCommand(ui::IDCANCEL, ui::BN_CLICKED);  // Escape while editing
    EXPECT_FALSE(d->HasEnded());
    testsupport::SaveShot(*d, "CdlgOptions_edit");
    Click(page, COptionsPage::IDC_WRITE);
    EXPECT_FALSE(page.InEditMode());
    EXPECT_TRUE(d->IsItemEnabled(ui::IDCANCEL));
    EXPECT_EQ(device->Settings().DontDisplayConnect, 1);
    EXPECT_NE(SettingsText().find("DontDisplayConnect=\"1\""), std::string::npos) << SettingsText();
    // Cancel puts the fields back.
    Click(page, 1343);
    Click(page, COptionsPage::IDC_CANCEL_EDIT);
    // Write left the box checked and the second click cleared it, so checked again means Cancel
    // went back to the stored value.
    EXPECT_EQ(page.IsItemChecked(1343), ui::BST_CHECKED);
    EXPECT_TRUE(d->SelectTab(1));
    EXPECT_TRUE(d->UnitsPage()->isVisible());
    EXPECT_FALSE(page.isVisible());
}

TEST_F(OptionsDialogTest, DecimalSymbols) {
    struct Case {
        const char* stored;
        int radio;  // 0: none
        const char* written;
    };
    // An unknown symbol such as ";" checks none of the three buttons, and writing the page then
    // stores "?" in its place. The known ones come back unchanged.
    const Case cases[] = {{",", 1179, ","}, {".", 1180, "."}, {"PC_DEFAULT", 1181, "PC_DEFAULT"}, {";", 0, "?"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        device->Settings().ExportCvsDecimalSymbol = c.stored;
        auto d = Open();
        CdlgGeneralChoices& page = *d->GeneralPage();
        for (int id : {1179, 1180, 1181})
            EXPECT_EQ(page.IsItemChecked(id), id == c.radio ? ui::BST_CHECKED : ui::BST_UNCHECKED) << id;
        // Another control is clicked just to enter edit mode, so Write is available while the
        // symbol buttons stay untouched.
        Click(page, 1342);
        Click(page, COptionsPage::IDC_WRITE);
        EXPECT_EQ(device->Settings().ExportCvsDecimalSymbol, c.written);
    }
}

TEST_F(OptionsDialogTest, CustomUnitsAndTheRefusedMultiplier) {
    auto d = Open();
    ASSERT_TRUE(d->SelectTab(1));
    CdlgCustomUnits& page = *d->UnitsPage();
    auto* combo = page.Item<QComboBox>(CdlgCustomUnits::IDC_TORQUE);
    ASSERT_EQ(combo->count(), 2);
    EXPECT_EQ(combo->itemText(0).toStdString(), "%IR");
    // Control ids are a base plus the quantity's index. With the first unit, "%IR", the multiplier
    // is locked; the second entry, the custom unit, frees it.
    EXPECT_FALSE(page.IsItemEnabled(CdlgCustomUnits::IDC_MULTIPLIER0 + kQuantityTorque));
    combo->setCurrentIndex(1);
    // Qt emits activated only for a user's choice, not for setCurrentIndex, so the signal is sent
    // by hand.
    emit combo->activated(1);
    EXPECT_TRUE(page.InEditMode());
    EXPECT_TRUE(page.IsItemEnabled(CdlgCustomUnits::IDC_MULTIPLIER0 + kQuantityTorque));
    page.SetItemText(CdlgCustomUnits::IDC_NAME0 + kQuantityTorque, "Nm");
    const double before = device->Units().GetQuantity(kQuantityTorque).custom.k;
    // Zero in two spellings and a text that is no number are all refused with one message; the
    // page stays in edit mode and the device keeps its old multiplier.
    for (const char* bad : {"0", "0.0", "abc"}) {
        SCOPED_TRACE(bad);
        // Each round starts with an empty script, so the count of 1 and the first text belong to
        // this value.
        prompts->clear();
        prompts->answer(platform::IDOK);
        page.SetItemText(CdlgCustomUnits::IDC_MULTIPLIER0 + kQuantityTorque, bad);
        Click(page, COptionsPage::IDC_WRITE);
        ASSERT_EQ(prompts->count(), 1u);
        EXPECT_NE(prompts->texts()[0].find("conversion multiplier"), std::string::npos);
        EXPECT_TRUE(page.InEditMode());
        EXPECT_EQ(device->Units().GetQuantity(kQuantityTorque).custom.k, before);
    }
    prompts->clear();
    page.SetItemText(CdlgCustomUnits::IDC_MULTIPLIER0 + kQuantityTorque, "2.5");
    page.SetItemText(CdlgCustomUnits::IDC_DECIMALS0 + kQuantityTorque, "2");
    // A visible oscilloscope refuses the write.
    d->scopeVisible = [] { return true; };
    prompts->answer(platform::IDOK);
    Click(page, COptionsPage::IDC_WRITE);
    EXPECT_EQ(prompts->texts(), std::vector<std::string>{"Please close the Oscilloscope and retry"});
    EXPECT_TRUE(page.InEditMode());
    // The refused write kept the page in edit mode with its entries, so the next Write stores them
    // without typing again.
    d->scopeVisible = nullptr;
    testsupport::SaveShot(*d, "CdlgCustomUnits");
    Click(page, COptionsPage::IDC_WRITE);
    EXPECT_FALSE(page.InEditMode());
    const auto& torque = device->Units().GetQuantity(kQuantityTorque);
    EXPECT_EQ(torque.custom.k, 2.5);
    EXPECT_EQ(torque.custom.decimals, 2);
    EXPECT_EQ(torque.custom.name, "Nm");
    EXPECT_EQ(torque.unitKey, "tor.Cus");
}

// "Help" and F1 open the topic of the page shown: the general options of this device kind, or the units.
TEST_F(OptionsDialogTest, HelpOpensTheTopicOfThePageShown) {
    const std::filesystem::path program = root.path() / "program";
    for (const char* book : {"TeskDrive", "SolvaneHV"})
        std::filesystem::create_directories(program / "Help" / "1033" / book);
    // The folders are process-wide: the old ones are dropped before the new root is set and read.
    // The book folders already exist by then, and 1033, the language id of US English, goes with
    // the locale set below.
    platform::ReleaseProgramFolders();
    platform::SetProgramFolder(program.string());
    platform::InitProgramFolders();
    ::setenv("LC_ALL", "en_US.UTF-8", 1);
    std::vector<std::string> opened;
    // Collects the paths instead of opening a viewer. It holds a reference to a local vector, so
    // it is removed before the test ends.
    SetHelpOpener([&opened](const std::string& path) { opened.push_back(path); });
    auto d = Open();
    d->SendCommand(CdlgOptions::IDC_HELP_BUTTON, ui::BN_CLICKED);
    QTest::keyClick(d.get(), Qt::Key_F1);
    ASSERT_TRUE(d->SelectTab(1));
    d->SendCommand(CdlgOptions::IDC_HELP_BUTTON, ui::BN_CLICKED);
    // F1 in a control of the page shown reaches the dialog's help.
    QTest::keyClick(d->UnitsPage()->GetItem(CdlgCustomUnits::IDC_MULTIPLIER0 + kQuantityTorque), Qt::Key_F1);
    SetHelpOpener(nullptr);
    ::unsetenv("LC_ALL");
    platform::ReleaseProgramFolders();
    const std::filesystem::path help = program / "Help" / "1033";
    const std::string general = (help / "TeskDrive" / "ID_PAR_Opzioni.html").string(),
                      units = (help / "SolvaneHV" / "ID_SEZ_TeskSUnits.html").string();
    // Button and F1 on the first page, then both on the units page, give four paths in that order.
    // The two topics lie in different books.
    EXPECT_EQ(opened, (std::vector<std::string>{general, general, units, units}));
    EXPECT_EQ(prompts->count(), 0u);
}

}  // namespace

namespace {

// "Don't display file version error message" is the device object's choice of this run: a second
// dialog shows it, the configuration file does not hold it.
TEST_F(OptionsDialogTest, FileVersionChoiceOutlivesTheDialog) {
    // The box is the inverse of the flag: false shows as checked, and unchecking it must make the
    // flag true.
    device->m_showFileVersionErrors = false;
    {
        auto d = Open();
        CdlgGeneralChoices& page = *d->GeneralPage();
        EXPECT_EQ(page.IsItemChecked(1348), ui::BST_CHECKED);
        page.CheckItem(1348, ui::BST_UNCHECKED);
        // CheckItem sets the box without a mouse click; this click on another option brings the
        // page into edit mode for Write.
        Click(page, 1343);
        Click(page, COptionsPage::IDC_WRITE);
        EXPECT_TRUE(device->m_showFileVersionErrors);
    }
    auto d = Open();
    EXPECT_EQ(d->GeneralPage()->IsItemChecked(1348), ui::BST_UNCHECKED);
    EXPECT_EQ(SettingsText().find("1348"), std::string::npos);
}

}  // namespace
