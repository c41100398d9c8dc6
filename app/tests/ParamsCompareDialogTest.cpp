// The parameters comparison dialog over real files, with the grid, tips, colours, the information
// text, the export by template, and the dialog's own temporary files of "Read online".
#include <gtest/gtest.h>

#include <QTableWidget>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/DlgParamsCompare.h"
#include "app/FileSave.h"
#include "testsupport/gui/GuiDeviceFixture.h"
#include "ui/GridCtrl.h"
#include "testsupport/gui/GuiTest.h"

namespace {

using namespace app;
namespace fs = std::filesystem;

// Source data that is only read; everything the tests write goes to a scratch folder instead.
const fs::path kData = fs::path(TEST_DATA_DIR) / "compare";

// Binary mode keeps line ends as written, so the export can be compared byte for byte. A file that
// can't be opened yields an empty string, which shows up as a failed comparison in the caller.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Both entries share the same three numbers and differ in the string and the dictionary file, so
// each compared file can resolve to its own descriptions, as in "Mode one" against "Mode two".
std::vector<CParamsCompare::DictionaryEntry> Dictionaries() {
    return {{1201, 3, 0, "120", (kData / "dict1.xml").string()}, {1201, 3, 0, "122", (kData / "dict2.xml").string()}};
}

class ParamsCompareDialogTest : public ::testing::Test {
protected:
    // Widgets need the application object to exist before the first one is constructed.
    static void SetUpTestSuite() { testsupport::App(); }
    void SetUp() override {
        // mkdtemp overwrites the X's in place, so this must be a writable array and not a pointer
        // to a literal.
        char pattern[] = "/tmp/cmpdlg-XXXXXX";
        folder = mkdtemp(pattern);
    }
    // The choosers and the modal hook outlive a test unless reset, and their lambdas capture its
    // locals. The last check fails the test if a prompt appeared that no scripted answer covered.
    void TearDown() override {
        SetFileOpenChooser(nullptr);
        SetFileSaveChooser(nullptr);
        ui::Dialog::SetModalHook(nullptr);
        fs::remove_all(folder);
        EXPECT_EQ(prompts->unexpectedUnanswered(), "");
    }
    // The dictionary source and template folder are set before Create, so they are in place when
    // the window is built. Without a device the dialog compares files only.
    std::unique_ptr<CDlgParamsCompare> Open(CTesk* device = nullptr) {
        auto d = std::make_unique<CDlgParamsCompare>(device);
        d->dictionaryList = Dictionaries;
        d->templateFolder = (kData / "templates").string();
        d->Create();
        d->show();
        return d;
    }
    // Chooses the files through "..." as the user would.
    static void Choose(CDlgParamsCompare& d, int button, const fs::path& path) {
        // The path is captured by value because the chooser stays installed after this function
        // returns.
        SetFileOpenChooser([path](const FileOpenRequest& r) {
            EXPECT_EQ(r.title, "Parameters file");
            EXPECT_EQ(r.filterName, "Parameters file (*.xml)");
            return path.string();
        });
        d.SendCommand(button, ui::BN_CLICKED);
    }
    std::string folder;
    // Must be declared before scope, whose initialiser uses it: members are built in declaration
    // order.
    std::shared_ptr<platform::ScriptedPrompt> prompts = std::make_shared<platform::ScriptedPrompt>();
    platform::ScopedPromptHandler scope{prompts};
};

TEST_F(ParamsCompareDialogTest, RowsTipsColoursAndInfo) {
    auto d = Open();
    Choose(*d, CDlgParamsCompare::IDC_BROWSE1, kData / "params1.xml");
    EXPECT_EQ(d->Grid()->GetRowCount(), 1);  // file 2 still empty: nothing said
    Choose(*d, CDlgParamsCompare::IDC_BROWSE2, kData / "params2.xml");
    EXPECT_EQ(prompts->count(), 0u);

    // One expected grid row. An empty tip means the cell must have no tooltip.
    struct Row {
        const char* name;
        const char* value1;
        const char* value2;
        const char* nameTip;
        QColor nameColour;  // invalid: the grid's own
        const char* value1Tip;
        const char* value2Tip;
    };
    const QColor red(255, 128, 128), yellow(255, 255, 128), cyan(128, 255, 255);
    // Rows come in title order whichever file they are from; "Only two" precedes "Only1" because a
    // space sorts before a digit. A parameter found in one file only leaves the other value empty.
    const Row rows[] = {
        {"A mode", "1", "2",
         "The descriptions are different:\nfile1= Mode one\nfile2= Mode two\nCan addresses differ: file1=2000.03 <--> "
         "file2=2001.03",
         cyan, "", ""},
        {"Gain (file 2)", "10", "11", "Gain", QColor(), "", ""},
        {"Integral gain", "5", "6", "Integral\nModbus addresses differ: file1=101 <--> file2=105", red, "", ""},
        {"Only two", "", "4", "Only in two", QColor(), "", ""},
        {"Only1", "3", "", "Only in one", QColor(), "", ""},
        {"Stray", "9", "", "", QColor(), "unknown parameter(file1)", ""},
    };
    ui::CGridCtrl& grid = *d->Grid();
    // Fatal on mismatch, since item() returns null for a row that doesn't exist and the loop
    // dereferences it.
    ASSERT_EQ(grid.GetRowCount(), 1 + static_cast<int>(std::size(rows)));
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& r = rows[i];
        SCOPED_TRACE(r.name);
        const int row = static_cast<int>(i) + 1;
        // GetItemText counts the header as row 0, while Qt's item() starts at the first data row.
        // "Integral gain" (i = 2) is therefore row 3 here and row 2 in item().
        EXPECT_EQ(grid.GetItemText(row, 0), r.name);
        EXPECT_EQ(grid.GetItemText(row, 1), r.value1);
        EXPECT_EQ(grid.GetItemText(row, 2), r.value2);
        EXPECT_EQ(grid.item(row - 1, 0)->toolTip().toStdString(), r.nameTip);
        // An unset background is recognised by its brush style, as its colour would still read as
        // plain black.
        if (r.nameColour.isValid())
            EXPECT_EQ(grid.item(row - 1, 0)->background().color(), r.nameColour);
        else
            EXPECT_EQ(grid.item(row - 1, 0)->background().style(), Qt::NoBrush);
        EXPECT_EQ(grid.item(row - 1, 1)->toolTip().toStdString(), r.value1Tip);
        EXPECT_EQ(grid.item(row - 1, 2)->toolTip().toStdString(), r.value2Tip);
    }
    EXPECT_EQ(grid.item(5, 1)->background().color(), red);  // the unknown parameter's value

    // setCurrentCell also counts without the header: 2 is "Integral gain" and 5 is "Stray". Moving
    // the current cell is what refreshes the information text.
    grid.setCurrentCell(2, 0);
    EXPECT_EQ(d->GetItemText(CDlgParamsCompare::IDC_INFO),
              "file1: Modbus(101); Can(2000.02); Integral\r\nfile2: Modbus(105); Can(2000.02); Integral");
    // Both sides read "unknown", although file 1 does hold a value for this parameter.
    grid.setCurrentCell(5, 0);
    EXPECT_EQ(d->GetItemText(CDlgParamsCompare::IDC_INFO), "file1: unknown\r\nfile2: unknown");
    testsupport::SaveShot(*d, "CDlgParamsCompare");
}

TEST_F(ParamsCompareDialogTest, MessagesAndExportThatDoesNothing) {
    struct Case {
        const char* file1;
        const char* file2;
        const char* message;  // empty: none
    };
    const Case cases[] = {
        {"params1.xml", "params1.xml", "The parameters are identical"},
        {"params1.xml", "notparams.xml", "Not a valid parameters file: "},
        {"missing.xml", "params1.xml", "Not a valid parameters file: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file1) + " " + c.file2);
        // Starts each case with an empty record, so the count of one and records()[0] below belong
        // to this case alone.
        prompts->clear();
        // Queued beforehand because the prompt is raised and answered inside the button command.
        prompts->answer(platform::IDOK);
        auto d = Open();
        Choose(*d, CDlgParamsCompare::IDC_BROWSE1, kData / c.file1);
        Choose(*d, CDlgParamsCompare::IDC_BROWSE2, kData / c.file2);
        ASSERT_EQ(prompts->count(), 1u);
        EXPECT_EQ(prompts->records()[0].request.caption, "Solvane DE Rodar");
        // rfind with position 0 tests for a prefix, so whatever follows the colon in the message
        // is left unchecked.
        EXPECT_EQ(prompts->texts()[0].rfind(c.message, 0), 0u) << prompts->texts()[0];
        EXPECT_EQ(d->Grid()->GetRowCount(), 1);
        bool asked = false;
        // Export would open the template dialog first, so a hook that is never called proves it
        // stopped before that. The hook refers to the local flag and is removed before the flag
        // goes out of scope.
        ui::Dialog::SetModalHook([&](ui::Dialog&) {
            asked = true;
            return ui::IDOK;
        });
        d->SendCommand(CDlgParamsCompare::IDC_EXPORT, ui::BN_CLICKED);
        EXPECT_FALSE(asked);  // nothing to export
        ui::Dialog::SetModalHook(nullptr);
    }
}

TEST_F(ParamsCompareDialogTest, ExportByChosenTemplateAndOrder) {
    auto d = Open();
    Choose(*d, CDlgParamsCompare::IDC_BROWSE1, kData / "params1.xml");
    Choose(*d, CDlgParamsCompare::IDC_BROWSE2, kData / "params2.xml");
    std::vector<std::string> offered;
    // List positions to select in the template dialog, and the exported text expected after the
    // header line.
    struct Pick {
        int templ, order;
        const char* expected;
    };
    const std::string f1 = (kData / "params1.xml").string(), f2 = (kData / "params2.xml").string();
    // By address the order is 0, 0, 100, 101, 102, 104, so "A mode", first in the grid, comes
    // fifth. Its exported description is "Mode two", file 2's text, where the two files disagree.
    const Pick picks[] = {
        // Ordered by Modbus address 1: the items file 1's dictionary lacks (0) come first, by title.
        {0, 1,
         "     0|Only two||4|Only in two\n     0|Stray|9||\n   100|Gain (file 2)|10|11|Gain\n   101|Integral "
         "gain|5|6|Integral\n   102|A mode|1|2|Mode two\n   104|Only1|3||Only in one\nend"},
    };
    for (const Pick& p : picks) {
        // Stands in for the modal loop: it fills in the dialog, presses OK and hands back the
        // result as if a user had closed it. The reference cast throws if any other dialog turns
        // up.
        ui::Dialog::SetModalHook([&](ui::Dialog& dialog) {
            auto& sel = dynamic_cast<CDlgParamTempSel&>(dialog);
            EXPECT_EQ(sel.windowTitle().toStdString(), "Export paramters difference");
            offered.clear();
            for (int i = 0; i < sel.GetCount(CDlgParamTempSel::IDC_TEMPLATES); ++i)
                offered.push_back(sel.GetLBText(CDlgParamTempSel::IDC_TEMPLATES, i));
            testsupport::SaveShot(sel, "CDlgParamTempSel");
            sel.SetCurSel(CDlgParamTempSel::IDC_TEMPLATES, p.templ);
            sel.SetCurSel(CDlgParamTempSel::IDC_ORDER, p.order);
            sel.SendCommand(ui::IDOK, ui::BN_CLICKED);
            return sel.Result();
        });
        const std::string out = folder + "/Diff.txt";
        // The suggested path lies beside the compared files, but the answer points to the scratch
        // folder, so the source data stays untouched.
        SetFileSaveChooser([&](const FileOpenRequest& r) {
            EXPECT_EQ(r.title, "Differences file");
            EXPECT_EQ(r.filterName, "Text file (*.txt)");
            EXPECT_EQ(r.folder, kData.string() + "/Diff.txt");
            return out;
        });
        // The template hook and then the save chooser both run within this call, so the file is
        // complete when it returns.
        d->SendCommand(CDlgParamsCompare::IDC_EXPORT, ui::BN_CLICKED);
        EXPECT_EQ(offered, std::vector<std::string>{"Columns"});  // the lower-case root is not offered
        EXPECT_EQ(ReadAll(out), f1 + " | " + f2 + "\n" + std::string(p.expected));
    }
    EXPECT_EQ(prompts->count(), 0u);
}

// "Read online" against the simulated drive: the dialog's temporary file is its own (made
// exclusively, flagged), a user's file whose name begins with "~" is never deleted.
class ParamsCompareOnlineTest : public GuiDeviceTest {
protected:
    // This fixture installs only the open chooser itself; the rest is left to the base class.
    void TearDown() override {
        SetFileOpenChooser(nullptr);
        GuiDeviceTest::TearDown();
    }
};

TEST_F(ParamsCompareOnlineTest, TemporaryFilesAreFlaggedNotNamed) {
    ASSERT_EQ(Connect(), 0);
    // Comparing against values read from the drive may raise messages, which are not the subject
    // here.
    prompts->allowUnanswered();
    // A valid parameters file whose name starts with "~" like the dialog's own, so only the flag
    // can tell them apart.
    const fs::path own = fs::path(root.path()) / "~mine.xml";
    fs::copy_file(kData / "params1.xml", own);
    {
        CDlgParamsCompare d(device.get());
        d.dictionaryList = Dictionaries;
        d.Create();
        ASSERT_TRUE(d.IsItemEnabled(CDlgParamsCompare::IDC_READ1));
        d.SendCommand(CDlgParamsCompare::IDC_READ1, ui::BN_CLICKED);
        const std::string temp = d.GetItemText(CDlgParamsCompare::IDC_FILE1);
        // Index 0 goes with the first file field and index 1 with the second.
        ASSERT_TRUE(d.IsTemporary(0));
        EXPECT_EQ(fs::path(temp).filename().string().rfind("~tesk", 0), 0u) << temp;
        EXPECT_NE(ReadAll(temp).find("<PARAMETERS"), std::string::npos);
        // Read again: the same file is reused.
        d.SendCommand(CDlgParamsCompare::IDC_READ1, ui::BN_CLICKED);
        EXPECT_EQ(d.GetItemText(CDlgParamsCompare::IDC_FILE1), temp);
        // Another file replaces it: the temporary file goes, the user's "~" file is kept.
        SetFileOpenChooser([&](const FileOpenRequest&) { return own.string(); });
        d.SendCommand(CDlgParamsCompare::IDC_BROWSE1, ui::BN_CLICKED);
        EXPECT_FALSE(fs::exists(temp));
        EXPECT_FALSE(d.IsTemporary(0));
        // The chooser is still installed, so the second field first holds the user's file and is
        // then replaced by an online read. That replacement must not delete the user's file
        // either.
        d.SendCommand(CDlgParamsCompare::IDC_BROWSE2, ui::BN_CLICKED);
        d.SendCommand(CDlgParamsCompare::IDC_READ2, ui::BN_CLICKED);
        EXPECT_TRUE(d.IsTemporary(1));
        // Read before the window is destroyed, since the path is taken from its control.
        const std::string temp2 = d.GetItemText(CDlgParamsCompare::IDC_FILE2);
        // Closing the window must remove a temporary file that is still in use by a field.
        d.DestroyWindow();
        EXPECT_FALSE(fs::exists(temp2));
    }
    // Checked after the scope ends, so the dialog's destructor is covered as well.
    EXPECT_TRUE(fs::exists(own));
}

}  // namespace
