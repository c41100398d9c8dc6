// The "Additional firmwares" dialog on real folders: one brand with its expert text, two brands with a
// tab each, import by the chooser and by a drop, the refused name, removal, export, and the index
// reading an imported file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QMimeData>
#include <QTabBar>
#include <QTreeWidget>
#include <QUrl>
#include <fstream>

#include "testsupport/FirmwareFixtures.h"
#include "testsupport/TeskFixture.h"
#include "plcui/UserFirmwareDlg.h"
#include "testsupport/gui/GuiTest.h"

using plcui::CUserFirmwareDlg;
namespace fs = std::filesystem;

namespace {

// Gives an empty string when getcwd fails, for instance on a path that does not fit the buffer.
// The first test compares the value before and after its work, to show that the dialog leaves the
// process's working directory as it was.
std::string Cwd() {
    char buffer[4096];
    return getcwd(buffer, sizeof buffer) ? buffer : "";
}

// SetUp only prepares the brand and a source folder of input files. Each test calls Open itself,
// so it can first add a brand or check that the firmware folder does not exist yet. After that,
// Click and Drop run a command and wait for the folder scan, so Rows can be read straight away.
class UserFirmware : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testsupport::App(); }
    void SetUp() override {
        testsupport::AddBrand(packages, root.path());
        source = root.path() / "source";
        fs::create_directories(source);
        testsupport::FixtureFile f;
        f.name = "Fw_360.xml", f.major = 3, f.minor = 6;
        // The stream is a temporary, closed at the end of the statement, so the file is complete
        // on disk before anything reads it.
        std::ofstream(source / f.name, std::ios::binary) << testsupport::FixtureText(f);
        std::ofstream(source / "Old_2100.xml") << "<DEVICE hw=\"120\" sw=\"2100\" sw_ver=\"5\"><Description>old fw"
                                                  "</Description></DEVICE>";
        // Has no Description, so its row ends in an empty column: "Old_1500.xml|120|1500|2|".
        std::ofstream(source / "Old_1500.xml") << "<DEVICE hw=\"120\" sw=\"1500\" sw_ver=\"2\"/>";
        // Without an underscore the name does not match *_*.xml, which makes this the input for
        // the refused import.
        std::ofstream(source / "plain.xml") << "<DEVICE/>";
    }
    void TearDown() override {
        // The dialog was built on *device, so it has to go before the device does.
        dialog.reset();
        device.reset();
    }
    void Open() {
        device = std::make_unique<CTesk>(&owner, &packages);
        device->EnsureCommWindow();
        plcui::UserFirmwareHooks hooks;
        // The lambda captures this and reads destination when it is called, so a test can still
        // set the folder after Open.
        hooks.chooseFolder = [this](const std::string& title) {
            chooserTitles.push_back(title);
            return destination;
        };
        hooks.openFolder = [this](const std::string& folder) { opened.push_back(folder); };
        dialog = std::make_unique<CUserFirmwareDlg>(*device, hooks);
        dialog->Create();
        dialog->show();
        Settle();
    }
    // The ASSERT returns only from this helper: on a timeout after 10 seconds the failure is
    // recorded, but the calling test runs on.
    void Settle() {
        ASSERT_TRUE(testsupport::WaitFor([&] { return dialog->ScanIdle(); }, 10000));
    }
    // Joins the five columns of each row with bars. An empty column keeps its bar, so a row with
    // only a name reads "Old_2100.xml||||".
    std::vector<std::string> Rows() {
        std::vector<std::string> rows;
        for (int i = 0; i < dialog->List()->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* item = dialog->List()->topLevelItem(i);
            std::string row = item->text(0).toStdString();
            for (int column = 1; column < 5; ++column) row += "|" + item->text(column).toStdString();
            rows.push_back(row);
        }
        return rows;
    }
    void Drop(const std::vector<fs::path>& files) {
        QMimeData data;
        QList<QUrl> urls;
        for (const fs::path& file : files) urls.push_back(QUrl::fromLocalFile(QString::fromStdString(file.string())));
        data.setUrls(urls);
        dialog->DropFiles(data);
        Settle();
    }
    // Sends the button's command directly, without a mouse event. It does not set a check box, so
    // a test calls CheckItem first.
    void Click(int id) {
        dialog->SendCommand(id, ui::BN_CLICKED);
        Settle();
    }

    // Declared first and so destroyed last: the temporary folder outlives the other members.
    platform::TemporaryRoot root;
    std::shared_ptr<platform::ScriptedPrompt> prompts = std::make_shared<platform::ScriptedPrompt>();
    platform::ScopedPromptHandler promptScope{prompts};
    CXmlPackageList packages;
    testsupport::RecordingOwner owner;
    std::unique_ptr<CTesk> device;
    std::unique_ptr<CUserFirmwareDlg> dialog;
    fs::path source;
    std::string destination;
    std::vector<std::string> chooserTitles, opened;
};

}  // namespace

TEST_F(UserFirmware, OneBrandImportsRemovesAndExports) {
    const std::string cwd = Cwd();
    const fs::path folder = root.path() / "common" / "Xml";
    // Must hold before Open, or the later directory check would not prove that the dialog made the
    // folder.
    ASSERT_FALSE(fs::exists(folder));
    Open();
    // One brand: no tabs, the expert text instead; the folder is made when it is first shown.
    EXPECT_FALSE(dialog->Tabs()->isVisible());
    EXPECT_TRUE(dialog->IsItemVisible(CUserFirmwareDlg::IDC_EXPERT_TEXT));
    EXPECT_EQ(dialog->GetItemText(CUserFirmwareDlg::IDC_EXPERT_TEXT),
              "List of additional firmwares to use with Solvane DE Rodar. Only for expert users.");
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(dialog->GetItemText(CUserFirmwareDlg::IDC_FOLDER), folder.string());
    EXPECT_TRUE(Rows().empty());
    Click(CUserFirmwareDlg::IDC_OPEN_FOLDER);
    EXPECT_EQ(opened, (std::vector<std::string>{folder.string()}));

    owner.chosenFile = (source / "Fw_360.xml").string();
    Click(CUserFirmwareDlg::IDC_ADD);
    EXPECT_TRUE(owner.Called("choose file 0 Select firmware file to import"));
    EXPECT_EQ(Rows(), (std::vector<std::string>{"Fw_360.xml|120|1201|3.6.0|VS-120 firmware 3.6.0"}));
    // The index reads the folder again: the file is a candidate now.
    CXmlDocument list;
    device->CommWindow()->GetVocabularyList(list);
    bool listed = false;
    // The flag is or-ed with its old value, so entries after the match do not clear it.
    for (const auto& entry : list.GetRoot().Children()) listed = listed || entry->GetAttribute("file") == "Fw_360.xml";
    EXPECT_TRUE(listed);

    // A drop of two files, and one that is no firmware file name.
    prompts->answer(platform::IDOK);
    // The refused name stands in the middle: Old_1500.xml after it must still be imported.
    Drop({source / "Old_2100.xml", source / "plain.xml", source / "Old_1500.xml"});
    // One prompt in total, so neither the chooser import nor the two good files of the drop raised
    // one.
    ASSERT_EQ(prompts->count(), 1u);
    EXPECT_EQ(prompts->texts()[0], "'plain.xml' is not a firmware file name (*_*.xml): not imported.");
    EXPECT_EQ(prompts->records()[0].request.caption, "Error");
    // The rows are in name order, not drop order: Old_1500.xml was dropped last but comes before
    // Old_2100.xml.
    EXPECT_EQ(Rows(), (std::vector<std::string>{"Fw_360.xml|120|1201|3.6.0|VS-120 firmware 3.6.0",
                                                "Old_1500.xml|120|1500|2|", "Old_2100.xml|120|2100|5|old fw"}));
    testsupport::SaveShot(*dialog, "additional_firmwares");

    // Export: nothing selected, then two files.
    prompts->answer(platform::IDOK);
    Click(CUserFirmwareDlg::IDC_EXPORT);
    EXPECT_EQ(prompts->texts().back(), "Empty selection");
    destination = (root.path() / "out").string();
    fs::create_directories(destination);
    dialog->SelectFiles({"Old_1500.xml", "Fw_360.xml"});
    prompts->answer(platform::IDOK);
    Click(CUserFirmwareDlg::IDC_EXPORT);
    EXPECT_EQ(prompts->texts().back(), "File(s) successfully copied.");
    // A single title after two export clicks shows that the empty selection ended before the
    // folder chooser was reached.
    EXPECT_EQ(chooserTitles, (std::vector<std::string>{"Select destination folder"}));
    EXPECT_TRUE(fs::exists(fs::path(destination) / "Old_1500.xml"));
    EXPECT_TRUE(fs::exists(fs::path(destination) / "Fw_360.xml"));

    // Remove: No keeps the files, Yes removes the selected one.
    dialog->SelectFiles({"Old_1500.xml"});
    // The answer is set before the click, because the prompt comes up while the command runs.
    prompts->answer(platform::IDNO);
    Click(CUserFirmwareDlg::IDC_REMOVE);
    EXPECT_EQ(Rows().size(), 3u);
    dialog->SelectFiles({"Old_1500.xml"});
    prompts->answer(platform::IDYES);
    Click(CUserFirmwareDlg::IDC_REMOVE);
    EXPECT_EQ(prompts->texts().back(), "Confirm deleting file(s)?");
    EXPECT_EQ(Rows().size(), 2u);

    // Remove all leaves what is no firmware file.
    std::ofstream(folder / "notes.xml") << "<DEVICE/>";
    prompts->answer(platform::IDYES);
    Click(CUserFirmwareDlg::IDC_REMOVE_ALL);
    EXPECT_EQ(prompts->texts().back(), "Confirm deleting all files?");
    EXPECT_TRUE(Rows().empty());
    EXPECT_TRUE(fs::exists(folder / "notes.xml"));

    // Without details only the names are read.
    dialog->SelectFiles({});
    owner.chosenFile = (source / "Old_2100.xml").string();
    Click(CUserFirmwareDlg::IDC_ADD);
    // The box is cleared before its command is sent, so the handler finds the new state.
    dialog->CheckItem(CUserFirmwareDlg::IDC_DETAILS, 0);
    Click(CUserFirmwareDlg::IDC_DETAILS);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"Old_2100.xml||||"}));
    EXPECT_EQ(Cwd(), cwd);

    // Sent without Click, whose wait for a scan has no purpose once the dialog has ended.
    dialog->SendCommand(CUserFirmwareDlg::IDC_OK, ui::BN_CLICKED);
    EXPECT_TRUE(dialog->HasEnded());
}

TEST_F(UserFirmware, TwoBrandsHaveATabEach) {
    auto second = std::make_unique<CBrand>();
    second->m_strName = "Harnel";
    second->m_strDataFolder = (root.path() / "harnel").string();
    // Added before Open, because the device and dialog are built on packages there. The pointer
    // second is empty after the move.
    packages.m_arrBrands.push_back(std::move(second));
    Open();
    ASSERT_TRUE(dialog->Tabs()->isVisible());
    EXPECT_FALSE(dialog->IsItemVisible(CUserFirmwareDlg::IDC_EXPERT_TEXT));
    ASSERT_EQ(dialog->Tabs()->count(), 2);
    EXPECT_EQ(dialog->Tabs()->tabText(1).toStdString(), "Harnel");
    EXPECT_EQ(dialog->Folder(), (root.path() / "common" / "Xml").string());
    // Emitting the signal does not itself change the bar's current tab, so the new folder comes
    // from the dialog's own handling of the click.
    emit dialog->Tabs()->tabBarClicked(1);
    Settle();
    EXPECT_EQ(dialog->Folder(), (root.path() / "harnel" / "Xml").string());
    EXPECT_TRUE(fs::is_directory(dialog->Folder()));
    owner.chosenFile = (source / "Old_2100.xml").string();
    Click(CUserFirmwareDlg::IDC_ADD);
    EXPECT_TRUE(fs::exists(root.path() / "harnel" / "Xml" / "Old_2100.xml"));
    // Together with the check above, this shows that the import goes to the chosen tab's folder
    // and not to the first brand's.
    EXPECT_FALSE(fs::exists(root.path() / "common" / "Xml" / "Old_2100.xml"));
    testsupport::SaveShot(*dialog, "additional_firmwares_brands");
}
