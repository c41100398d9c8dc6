// The shell's dialogs around the connection: firmware paths, the configuration-file selection from the
// family tree, the help pages, the about box and the output windows. Real widgets; every modal run goes
// through the modal hook.
#include <gtest/gtest.h>

#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>

#include "app/AboutDlg.h"
#include "app/DlgConnect.h"
#include "app/DlgPathModule.h"
#include "app/DlgSelectConfigurationFile.h"
#include "widgets/EditOutput.h"
#include "app/Help.h"
#include "app/TeskSetupApp.h"
#include "device/tesk/Tesk.h"
#include "model/XmlPackageList.h"
#include "platform/AppFolders.h"
#include "platform/Folders.h"
#include "platform/Registry.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"
#include "ui/TabControl.h"
#include "testsupport/gui/GuiTest.h"

namespace fs = std::filesystem;

namespace {

using namespace app;
using ui::IDCANCEL;
using ui::IDOK;
using widgets::CEditOutput;

// Writes a minimal package description holding a title and a version. The texts go in unescaped,
// so they must not contain XML special characters. The stream is a temporary, so the file is
// complete and closed when the function returns.
void WriteCdi(const fs::path& file, const char* title, const char* version) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "<package><property name=\"Title\" value=\"" << title
                        << "\"/><property name=\"Version\" value=\"" << version << "\"/></package>";
}

// Clicks through a real mouse event. The enabled check comes first because a disabled button would
// ignore the event and the test would fail later, at a less obvious place. A failed ASSERT leaves
// this helper only.
void Click(ui::Dialog& d, int id) {
    auto* button = d.Item<QAbstractButton>(id);
    ASSERT_NE(button, nullptr) << id;
    ASSERT_TRUE(button->isEnabled()) << id;
    QTest::mouseClick(button, Qt::LeftButton);
}

// Runs `drive` on each dialog a modal run opens, for the fixture's lifetime.
class ModalScope {
public:
    // Two scopes must not overlap: the destructor clears the hook and does not bring back an
    // earlier one.
    explicit ModalScope(std::function<int(ui::Dialog&)> drive) { ui::Dialog::SetModalHook(std::move(drive)); }
    ~ModalScope() { ui::Dialog::SetModalHook(nullptr); }
};

// Gives each test its own program folder below a temporary root, an empty package list and
// scripted answers to prompts. The package list and the folders are global to the process, so they
// are reset on both sides of a test.
class ShellDialogsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testsupport::App(); }
    void SetUp() override {
        program = root.path() / "program";
        fs::create_directories(program);
        // The folders may still be set from an earlier test. They are released first, then the
        // program folder is named, and only then are the others initialised from it.
        platform::ReleaseProgramFolders();
        platform::SetProgramFolder(program.string());
        platform::InitProgramFolders();
        GlobalPackages().RemoveAll();
    }
    void TearDown() override {
        // The chooser and the opener can hold lambdas that refer to a test's local variables, so
        // they must not outlive the test.
        SetFileOpenChooser(nullptr);
        SetHelpOpener(nullptr);
        GlobalPackages().RemoveAll();
        platform::ReleaseProgramFolders();
    }
    // Adds an empty brand to the global list and returns a reference to it. The list holds
    // pointers, so the reference stays good when further brands are added; it ends with RemoveAll.
    CBrand& AddBrand(const std::string& name) {
        auto brand = std::make_unique<CBrand>();
        brand->m_strName = name;
        CBrand& added = *brand;
        GlobalPackages().m_arrBrands.push_back(std::move(brand));
        return added;
    }

    // The order of these members matters: prompts must exist before promptScope takes it, and the
    // root, declared first, is destroyed last.
    platform::TemporaryRoot root;
    fs::path program;
    std::shared_ptr<platform::ScriptedPrompt> prompts = std::make_shared<platform::ScriptedPrompt>();
    platform::ScopedPromptHandler promptScope{prompts};
};

// ---- Firmware paths ------------------------------------------------------------------------------

TEST_F(ShellDialogsTest, FirmwarePathsAddRemoveSelectAndStore) {
    WriteCdi(program / "SolvaneHVPatch.cdi", "SolvaneHVPatch", "2.0");
    fs::create_directories(program / "Xml");
    // The scan finds the description in the program folder and makes its module the active one,
    // which is the starting point for the rows checked below.
    GlobalPackages().Scan();
    CBrand& scanned = *GlobalPackages().m_arrBrands[0];
    const std::string own = scanned.m_strSelected;
    ASSERT_FALSE(own.empty());
    const fs::path mine = root.path() / "mine" / "mine.cdi";
    WriteCdi(mine, "Mine", "1.5");

    std::vector<FileOpenRequest> requests;
    // Stands in for the file dialog: it notes what was asked for and returns the same file each
    // time.
    SetFileOpenChooser([&](const FileOpenRequest& request) {
        requests.push_back(request);
        return mine.string();
    });
    CPathModuleDlg d(&GlobalPackages());
    d.Create();
    d.show();
    EXPECT_FALSE(d.IsItemVisible(CPathModuleDlg::IDC_BRANDS)) << "one brand: no tabs";
    EXPECT_FALSE(d.IsItemVisible(CPathModuleDlg::IDC_SET_DEFAULT));
    ASSERT_EQ(d.List()->topLevelItemCount(), 1);
    // The columns are who installed the module, its version and its folder. The first is empty for
    // the scanned module and "user" for one added by hand.
    EXPECT_EQ(d.RowText(0, 0), "");
    EXPECT_EQ(d.RowText(0, 1), "2.0");
    EXPECT_EQ(d.RowText(0, 2), own);
    EXPECT_EQ(d.SelectedRow(), 0);
    EXPECT_EQ(d.GetItemText(CPathModuleDlg::IDC_SELECTED_PATH), own);
    EXPECT_EQ(d.List()->topLevelItem(0)->foreground(0).color(), QColor(0, 0, 255)) << "the active module in blue";

    // The same description twice adds one module.
    Click(d, CPathModuleDlg::IDC_ADD);
    Click(d, CPathModuleDlg::IDC_ADD);
    // Both clicks reached the chooser, yet the list has two rows: the scanned module and one
    // "Mine".
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].title, "Select patch cdi file (there must be a subdir 'Xml' with data)");
    EXPECT_EQ(requests[0].filterName, "cdi file (*.cdi)");
    EXPECT_EQ(requests[0].defaultExtension, "cdi");
    ASSERT_EQ(d.List()->topLevelItemCount(), 2);
    EXPECT_FALSE(d.m_bChanged) << "adding leaves the active module";
    // The test does not rely on the row order. With two rows, if row 0 shows the scanned folder
    // the added one is row 1, otherwise it is row 0.
    int added = d.RowText(0, 2) == own ? 1 : 0;
    EXPECT_EQ(d.RowText(added, 0), "user");
    EXPECT_EQ(d.RowText(added, 1), "1.5");

    // Select makes the user's module active.
    d.SelectRow(added);
    Click(d, CPathModuleDlg::IDC_SELECT);
    EXPECT_TRUE(d.m_bChanged);
    // A module is known by the Xml folder beside its description. This test never creates that
    // folder for "Mine", so adding a module does not depend on it being there.
    const std::string userFolder = (root.path() / "mine" / "Xml").string();
    EXPECT_EQ(scanned.m_strSelected, userFolder);
    EXPECT_EQ(d.GetItemText(CPathModuleDlg::IDC_SELECTED_PATH), userFolder);

    // Removing the active module makes the first remaining one active.
    added = d.RowText(0, 2) == own ? 1 : 0;
    d.SelectRow(added);
    Click(d, CPathModuleDlg::IDC_REMOVE);
    EXPECT_EQ(d.List()->topLevelItemCount(), 1);
    EXPECT_EQ(scanned.m_strSelected, own);
    // Removing the only module leaves no active one.
    d.SelectRow(0);
    Click(d, CPathModuleDlg::IDC_REMOVE);
    EXPECT_EQ(d.List()->topLevelItemCount(), 0);
    EXPECT_EQ(scanned.m_strSelected, "");
    EXPECT_EQ(d.GetItemText(CPathModuleDlg::IDC_SELECTED_PATH), "");
    testsupport::SaveShot(d, "firmware_paths_empty");
}

TEST_F(ShellDialogsTest, FirmwarePathsOkStoresTheUserModulesForTheNextScan) {
    WriteCdi(program / "SolvaneHVPatch.cdi", "SolvaneHVPatch", "2.0");
    fs::create_directories(program / "Xml");
    GlobalPackages().Scan();
    const fs::path mine = root.path() / "mine" / "mine.cdi";
    WriteCdi(mine, "Mine", "1.5");
    SetFileOpenChooser([&](const FileOpenRequest&) { return mine.string(); });

    CAppGlobals globals;
    // Set to true beforehand, so that an unwanted clearing of the flag would show at the end.
    globals.IndexValid = true;
    // Cancel has to run first: once OK has stored the list, the check that nothing is stored could
    // no longer hold.
    for (int ending : {IDCANCEL, IDOK}) {
        // The hook refers to the loop variable, so each run presses its own ending button. The
        // value it returns becomes the result of the modal run.
        ModalScope modal([&](ui::Dialog& dialog) {
            auto& d = dynamic_cast<CPathModuleDlg&>(dialog);
            d.show();
            Click(d, CPathModuleDlg::IDC_ADD);
            testsupport::SaveShot(d, "firmware_paths");
            Click(d, ending);
            return d.Result();
        });
        EXPECT_EQ(RunFirmwarePaths(globals, nullptr, nullptr), ending);
        const auto stored = platform::Registry::hive(platform::RegistryHive::CurrentUser)
                                .getMultiString("SOFTWARE\\Veltrane\\Solvane DE Rodar\\Xml\\Veltrane", "Patch");
        if (ending == IDCANCEL) {
            EXPECT_FALSE(stored) << "Cancel stores nothing";
        } else {
            // One entry is expected, the user's module; the program's own is not stored. The
            // stored path joins the module's Xml folder and the description's file name, so
            // mine/mine.cdi is kept as mine/Xml/mine.cdi.
            EXPECT_EQ(stored, (std::vector<std::string>{(root.path() / "mine" / "Xml" / "mine.cdi").string()}));
        }
    }
    EXPECT_TRUE(globals.IndexValid) << "no change of the active module";
    // Reading back closes the circle: the next scan takes the stored path and registers the module
    // under its Xml folder, marked "user" again.
    GlobalPackages().Scan();
    const CBrand& again = *GlobalPackages().m_arrBrands[0];
    ASSERT_EQ(again.m_mapModules.count((root.path() / "mine" / "Xml").string()), 1u);
    EXPECT_EQ(again.m_mapModules.at((root.path() / "mine" / "Xml").string())->m_strInstalledBy, "user");
}

TEST_F(ShellDialogsTest, FirmwarePathsTabPerBrandWithTheDefaultMarked) {
    CBrand& a = AddBrand("Veltrane");
    CBrand& b = AddBrand("Harnel");
    // Each brand gets one module of its own, made active by taking the first key of the module
    // map. The folders differ, so the list shows which brand is on display.
    for (CBrand* brand : {&a, &b}) {
        const fs::path cdi = root.path() / brand->m_strName / "p.cdi";
        WriteCdi(cdi, brand->m_strName.c_str(), "1.0");
        ASSERT_TRUE(RegisterConfigFolder(brand, cdi.string(), "", 0));
        brand->m_strSelected = brand->m_mapModules.begin()->first;
    }
    GlobalPackages().m_nCurrent = 0;
    CAppGlobals globals;
    globals.IndexValid = true;
    ModalScope modal([&](ui::Dialog& dialog) {
        auto& d = dynamic_cast<CPathModuleDlg&>(dialog);
        d.show();
        auto* tabs = d.Item<ui::TabControl>(CPathModuleDlg::IDC_BRANDS);
        EXPECT_TRUE(d.IsItemVisible(CPathModuleDlg::IDC_BRANDS));
        EXPECT_TRUE(d.IsItemVisible(CPathModuleDlg::IDC_SET_DEFAULT));
        // The asterisk marks the default brand, here index 0 as set through m_nCurrent.
        EXPECT_EQ(tabs->GetItemText(0), "*Veltrane");
        EXPECT_EQ(tabs->GetItemText(1), "Harnel");
        EXPECT_EQ(d.RowText(0, 2), a.m_strSelected);
        // Changing the tab also changes the current brand, but not the default: the asterisk moves
        // only with the button further down.
        tabs->RequestSelect(1, false);
        EXPECT_EQ(GlobalPackages().m_nCurrent, 1);
        EXPECT_EQ(d.RowText(0, 2), b.m_strSelected) << "the tab's brand fills the list";
        testsupport::SaveShot(d, "firmware_paths_brands");
        Click(d, CPathModuleDlg::IDC_SET_DEFAULT);
        EXPECT_EQ(tabs->GetItemText(0), "Veltrane");
        EXPECT_EQ(tabs->GetItemText(1), "*Harnel");
        // Going back to the first tab makes its brand current again, while Harnel stays the
        // default. When the dialog then ends, the index must go from 0 to 1, which shows that the
        // default wins over the tab last open.
        tabs->RequestSelect(0, false);
        d.SelectRow(0);
        Click(d, CPathModuleDlg::IDC_REMOVE);
        Click(d, IDCANCEL);
        return d.Result();
    });
    EXPECT_EQ(RunFirmwarePaths(globals, nullptr, nullptr), IDCANCEL);
    EXPECT_EQ(GlobalPackages().m_nCurrent, 1) << "the default brand becomes current however the dialog ends";
    EXPECT_FALSE(globals.IndexValid) << "a changed module clears the index flag, Cancel too";
    // The removal survives Cancel as well: the brand is left without an active module.
    EXPECT_EQ(a.m_strSelected, "");
}

// The descriptions offered follow the modules at once: a changed module makes the next list scan again.
TEST_F(ShellDialogsTest, FirmwarePathsChangeTheDescriptionsOfferedAtOnce) {
    CBrand& brand = AddBrand("Veltrane");
    const fs::path cdi = root.path() / "drive" / "p.cdi";
    WriteCdi(cdi, "Veltrane", "1.0");
    ASSERT_TRUE(RegisterConfigFolder(&brand, cdi.string(), "", 0));
    brand.m_strSelected = brand.m_mapModules.begin()->first;
    // A real description is copied into the module's folder, so the list offered starts with
    // exactly one entry.
    fs::create_directories(brand.m_strSelected);
    fs::copy_file(fs::path(SOLVANE_SOURCE_DIR) / "data" / "devices" / "ServoDrive_1201.xml",
                  fs::path(brand.m_strSelected) / "ServoDrive_1201.xml");
    CTesk device(nullptr);
    CTesksWnd& window = device.EnsureCommWindow();
    // Counts the descriptions offered through the device's window. It is called once before the
    // dialog, so a list kept from that first call would still give 1 at the end instead of 0.
    auto offered = [&] {
        CXmlDocument list;
        window.GetVocabularyList(list);
        return list.GetRoot().Children().size();
    };
    ASSERT_EQ(offered(), 1u);
    CAppGlobals globals;
    ModalScope modal([&](ui::Dialog& dialog) {
        auto& d = dynamic_cast<CPathModuleDlg&>(dialog);
        d.show();
        d.SelectRow(0);
        Click(d, CPathModuleDlg::IDC_REMOVE);
        Click(d, IDOK);
        return d.Result();
    });
    // The prompts are not the subject here, so one without a prepared answer must not fail the
    // test.
    prompts->allowUnanswered();
    EXPECT_EQ(RunFirmwarePaths(globals, &device, nullptr), IDOK);
    EXPECT_EQ(offered(), 0u) << "the removed module's description is not offered any more";
}

TEST_F(ShellDialogsTest, SelectXmlRunsTheFirmwarePathsInExtendedModeOnly) {
    std::vector<_CHANNELINFO> channels(1);
    channels[0].name = "OFFLINE";
    _CONNECTIONINFO record;
    for (bool extended : {false, true}) {
        CdlgConnectDrive d(nullptr, &channels, &record, nullptr);
        // The mode is set before Create, and the button's visibility is checked for both modes.
        // The hook merely counts, so the firmware dialog itself does not run.
        d.extendedMode = extended;
        int runs = 0;
        d.selectModules = [&runs] { ++runs; };
        d.Create();
        d.show();
        EXPECT_EQ(d.IsItemVisible(CdlgConnectDrive::IDC_SELECT_XML), extended);
        if (extended) {
            Click(d, CdlgConnectDrive::IDC_SELECT_XML);
            EXPECT_EQ(runs, 1);
        }
    }
}

// ---- Configuration-file selection ---------------------------------------------------------------

// A configuration list entry: hardware, description, "code,major,minor,patch,state,number".
std::string Entry(int hw, const char* descr, const char* pver, const char* file, const char* more = "") {
    return platform::strprintf(
        "<Voc hw=\"%d\" sw=\"1201\" sw_ver=\"3\" build=\"0\" descr=\"%s\" file=\"%s\" "
        "brand=\"Veltrane\" nFw=\"0\" pver=\"%s\"%s/>",
        hw, descr, file, pver, more);
}

// Adds a brand whose active folder is module/Xml and keeps the family tree file one level higher,
// in module. The temporary folder is redirected to one of the fixture's own, so a test can see
// whether anything was left there.
class SelectConfigurationTest : public ShellDialogsTest {
protected:
    void SetUp() override {
        // The base must run first: it empties the package list, and the brand added before that
        // would be lost.
        ShellDialogsTest::SetUp();
        CBrand& brand = AddBrand("Veltrane");
        module = root.path() / "module";
        brand.m_strSelected = (module / "Xml").string();
        fs::create_directories(brand.m_strSelected);
        ::setenv("TMPDIR", tmp.path().toLocal8Bit().constData(), 1);
    }
    void TearDown() override {
        ::unsetenv("TMPDIR");
        ShellDialogsTest::TearDown();
    }
    // Expects the module folder made in SetUp, and replaces a tree written before.
    void WriteTree(const std::string& text) { std::ofstream(module / "FmwTree.xml") << text; }
    void WriteShippedTree() {
        fs::copy_file(fs::path(SOLVANE_SOURCE_DIR) / "data" / "FmwTree.xml", module / "FmwTree.xml",
                      fs::copy_options::overwrite_existing);
    }
    // Builds the dialog with its list taken from memory instead of from the modules. It is created
    // but not shown, so a test either fills the tree itself or shows the dialog and waits.
    std::unique_ptr<CdlgSelectConfigurationFile> Open(const std::string& entries) {
        auto d = std::make_unique<CdlgSelectConfigurationFile>(nullptr);
        const std::string list = "<Vocabularies>" + entries + "</Vocabularies>";
        // The text is captured by value, since the loader runs after this function has returned.
        d->loadList = [list](CXmlDocument& document) {
            document.LoadXml(list);
            return document.GetRoot().GetChildCount();
        };
        d->Create();
        return d;
    }
    // The tree as indented lines, "text" or "text*" for an item with an entry.
    static std::vector<std::string> Lines(const QTreeWidget& tree) {
        std::vector<std::string> out;
        // A std::function, so that the lambda can call itself for the children.
        std::function<void(QTreeWidgetItem*, int)> walk = [&](QTreeWidgetItem* item, int depth) {
            // The item's user data holds a pointer to its list entry; zero means that there is
            // none, and no asterisk is printed.
            const bool entry = item->data(0, Qt::UserRole).value<quintptr>() != 0;
            // Two blanks per level: an item at depth 2 named VS with an entry becomes "    VS*".
            out.push_back(std::string(static_cast<size_t>(depth) * 2, ' ') + item->text(0).toStdString() +
                          (entry ? "*" : ""));
            for (int i = 0; i < item->childCount(); ++i) walk(item->child(i), depth + 1);
        };
        for (int i = 0; i < tree.topLevelItemCount(); ++i) walk(tree.topLevelItem(i), 0);
        return out;
    }

    fs::path module;
    QTemporaryDir tmp;
};

TEST_F(SelectConfigurationTest, TreeShapes) {
    // Two nodes share hardware code 120, so a group with that code must appear under both. Code
    // 999 matches no entry, and its node still has to be shown.
    const std::string tree2 =
        "<DeviceFmw><Node title=\"Drives\"><Node title=\"A\" hw=\"120\"/>"
        "<Node title=\"B\" hw=\"120\"/></Node><Node title=\"None\" hw=\"999\"/></DeviceFmw>";
    // Each case pairs a tree file and a list with the lines expected. In the second, 2.1.0-beta4
    // stands before 2.0.0 because the newer version comes first, whether or not it is a release.
    // PS has an asterisk as it contains releases; Pre holds just an rc and has none.
    struct Case {
        const char* what;
        std::string tree;  // empty: no tree file
        std::string entries;
        std::vector<std::string> lines;
    } cases[] = {
        {"same hardware, description and version: two children in list order",
         tree2,
         Entry(120, "VS", "1201,3,0,0,0,0", "a.xml") + Entry(120, "VS", "1201,3,0,0,0,0", "b.xml"),
         {"Drives", "  A", "    VS*", "      3.0.0*", "      3.0.0*", "  B", "    VS*", "      3.0.0*", "      3.0.0*",
          "None"}},
        {"newest first; only prereleases: no entry of its own",
         "",
         Entry(40, "PS", "40,1,0,0,0,0", "1.xml") + Entry(40, "PS", "40,2,0,0,0,0", "2.xml") +
             Entry(40, "PS", "40,2,1,0,2,4", "3.xml") + Entry(50, "Pre", "50,1,0,0,3,1", "p.xml"),
         {"PS*", "  2.1.0-beta4*", "  2.0.0*", "  1.0.0*", "Pre", "  1.0.0-rc1*"}},
        {"a root that is not DeviceFmw: every group at the root, no Others",
         "<Other><Node title=\"X\" hw=\"120\"/></Other>",
         Entry(120, "VS", "1201,3,0,0,0,0", "a.xml") + Entry(77, "Lone", "77,1,0,0,0,0", "l.xml"),
         {"Lone*", "  1.0.0*", "VS*", "  3.0.0*"}},
        {"a hardware code without a node goes to Others; hidden, code 0 and out-of-limit entries are not offered",
         tree2,
         Entry(120, "VS", "1201,3,0,0,0,0", "a.xml") + Entry(77, "Lone", "77,1,0,0,0,0", "l.xml") +
             Entry(78, "Hidden", "78,1,0,0,0,0", "h.xml", " hide=\"1\"") + Entry(0, "Zero", "1,1,0,0,0,0", "z.xml") +
             Entry(79, "Future", "79,1,0,0,0,0", "f.xml", " minver=\"99.0.0\""),
         {"Drives", "  A", "    VS*", "      3.0.0*", "  B", "    VS*", "      3.0.0*", "None", "Others", "  Lone*",
          "    1.0.0*"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the file of the previous case, so that a case with an empty tree really runs
        // without one.
        fs::remove(module / "FmwTree.xml");
        if (!c.tree.empty()) WriteTree(c.tree);
        auto d = Open(c.entries);
        d->FillTree();
        EXPECT_EQ(Lines(*d->Tree()), c.lines);
    }
}

TEST_F(SelectConfigurationTest, SelectionAndResults) {
    WriteShippedTree();
    // Three builds of the same version, 4.2.0, which differ in state and number alone. This makes
    // the selection depend on the full identity and not on the three version numbers.
    const std::string entries = Entry(120, "VS-120 drive", "1201,4,2,0,3,3", "rc3.xml") +
                                Entry(120, "VS-120 drive", "1201,4,2,0,3,2", "rc2.xml") +
                                Entry(120, "VS-120 drive", "1201,4,2,0,0,0", "rel.xml") +
                                Entry(40, "PS-40 supply", "40,1,0,0,2,1", "ps.xml");
    auto d = Open(entries);
    // Set before the dialog is shown, because the tree is filled on showing and the matching entry
    // is selected with it.
    d->m_deviceIdentity.ParseText("1201,4,2,0,3,3");
    d->show();
    // The filling happens after show() has returned, hence the wait.
    ASSERT_TRUE(testsupport::WaitFor([&] { return d->Tree()->topLevelItemCount() > 0; }))
        << "the tree fills once the dialog shows";
    EXPECT_EQ(d->GetItemText(CdlgSelectConfigurationFile::IDC_STATUS),
              "hw=120  sw=1201  " + (module / "Xml").string() + "/rc3.xml")
        << "the device's 4.2.0-rc3 is selected, not rc2 nor the release";
    ASSERT_NE(d->SelectedEntry(), nullptr);
    EXPECT_EQ(d->SelectedEntry()->GetAttribute("file"), "rc3.xml");
    testsupport::SaveShot(*d, "select_configuration_file");

    // A description with only prereleases has no entry: the file name and the status empty.
    QTreeWidgetItem* supply = d->Tree()->findItems("PS-40 supply", Qt::MatchExactly | Qt::MatchRecursive).value(0);
    ASSERT_NE(supply, nullptr);
    // The file name was rc3.xml until now, so an empty one proves that the selection clears the
    // old result.
    d->Tree()->setCurrentItem(supply);
    EXPECT_EQ(d->m_strFileName, "");
    EXPECT_EQ(d->GetItemText(CdlgSelectConfigurationFile::IDC_STATUS), "");
    // The description item stands for its newest release.
    QTreeWidgetItem* drive = d->Tree()->findItems("VS-120 drive", Qt::MatchExactly | Qt::MatchRecursive).value(0);
    ASSERT_NE(drive, nullptr);
    d->Tree()->setCurrentItem(drive);
    // The description item gives rel.xml although rc3 was selected before: the prereleases of
    // 4.2.0 are passed over.
    EXPECT_EQ(d->m_strFileName, "rel.xml");
    EXPECT_EQ(d->m_nHw, 120u);
    // The software number and version come from the sw and sw_ver attributes, 1201 and 3. The
    // 4.2.0 checked at the end comes from pver, so the two versions must not be confused.
    EXPECT_EQ(d->m_nSw, 1201u);
    EXPECT_EQ(d->m_nSwVer, 3u);
    EXPECT_EQ(d->m_strDescription, "VS-120 drive");
    EXPECT_EQ(d->m_strBrandFolder, (module / "Xml").string());
    Click(*d, IDOK);
    EXPECT_EQ(d->Result(), IDOK);
    EXPECT_EQ(d->m_identity.GetVersionText(), "4.2.0");
}

TEST_F(SelectConfigurationTest, IconsDecodedInMemoryAndABrokenOneShowsTheDefault) {
    WriteShippedTree();
    const std::string entries = Entry(120, "VS-120 drive", "1201,3,0,0,0,0", "a.xml");
    auto d = Open(entries);
    d->FillTree();
    // Index 0 is the default icon. An icon that fails to decode gets neither an image nor a name
    // in the map, so items that name it fall back to index 0.
    EXPECT_EQ(d->Images().size(), 3u) << "the default icon and the two that decode";
    EXPECT_EQ(d->IconsByName().count("broken"), 0u);
    EXPECT_EQ(d->IconsByName().count("servo"), 1u);
    QTreeWidgetItem* family = d->Tree()->findItems("Servo drives", Qt::MatchExactly).value(0);
    QTreeWidgetItem* model = d->Tree()->findItems("VS-120", Qt::MatchExactly | Qt::MatchRecursive).value(0);
    QTreeWidgetItem* supply = d->Tree()->findItems("PS-40", Qt::MatchExactly | Qt::MatchRecursive).value(0);
    ASSERT_TRUE(family && model && supply);
    // A decoded icon is found by the name that the tree node gives, and the item carries its
    // index.
    EXPECT_EQ(d->ItemImage(family), d->IconsByName().at("servo"));
    EXPECT_EQ(d->ItemImage(model), 0) << "the broken icon gives the default one";
    EXPECT_EQ(d->ItemImage(supply), 0) << "no icon named: the default one";
    // Hidden files are listed too, so a leftover with a leading dot would also be noticed. The
    // redirected folder and the program's own temporary folder are both checked.
    EXPECT_TRUE(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty())
        << "nothing lands in the temporary folder";
    EXPECT_TRUE(QDir(QString::fromStdString(platform::tempFolder().string()))
                    .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
                    .isEmpty());
    // A missing tree file: the default icon only.
    fs::remove(module / "FmwTree.xml");
    // A fresh dialog is used, since the first one has already read the tree file and its icons.
    auto bare = Open(entries);
    bare->FillTree();
    EXPECT_EQ(bare->Images().size(), 1u);
}

TEST_F(SelectConfigurationTest, SelectDeviceFillsTheConnectionRecord) {
    WriteShippedTree();
    const std::string entries =
        Entry(120, "VS-120 drive", "1201,3,0,0,0,0", "a.xml") + Entry(40, "PS-40 supply", "40,1,0,0,2,1", "ps.xml");
    std::vector<_CHANNELINFO> channels(1);
    channels[0].name = "OFFLINE";
    _CONNECTIONINFO record;
    record.channelName = "OFFLINE";
    CdlgConnectDrive connect(nullptr, &channels, &record, nullptr);
    // Connects the button to the real selection routine, so the test covers the way from the tree
    // through the choice to the connection record.
    connect.selectDevice = [&connect](CdlgConnectDrive::DeviceChoice* choice) {
        return RunConfigurationFileChoice(nullptr, choice, &connect);
    };
    connect.Create();
    connect.show();
    // The hook below refers to this variable, so changing it later makes the same hook choose
    // another item.
    const char* pick = "3.0.0";
    ModalScope modal([&](ui::Dialog& dialog) {
        auto& d = dynamic_cast<CdlgSelectConfigurationFile&>(dialog);
        const std::string list = "<Vocabularies>" + entries + "</Vocabularies>";
        d.loadList = [list](CXmlDocument& document) { return SUCCEEDED(document.LoadXml(list)) ? 1 : 0; };
        // The dialog is not shown inside the hook, so the tree has to be filled by hand before an
        // item can be found.
        d.FillTree();
        // "3.0.0" names a single item here, because the supply's only version is shown as
        // 1.0.0-beta1.
        d.Tree()->setCurrentItem(d.Tree()->findItems(pick, Qt::MatchExactly | Qt::MatchRecursive).value(0));
        d.SendCommand(IDOK, ui::BN_CLICKED);
        return d.Result();
    });
    Click(connect, CdlgConnectDrive::IDC_SELECT_DEVICE);
    // The numbers are those of the chosen entry, and the description joins the group's text and
    // the version.
    EXPECT_EQ(record.hardware, 120u);
    EXPECT_EQ(record.software, 1201u);
    EXPECT_EQ(record.softwareVersion, 3u);
    EXPECT_EQ(record.driveDescription, "VS-120 drive 3.0.0");
    EXPECT_EQ(connect.GetItemText(CdlgConnectDrive::IDC_DEVICE), "VS-120 drive 3.0.0");
    EXPECT_TRUE(connect.IsItemEnabled(IDOK));

    // OK on a description without a release: no file, "Invalid device selected".
    pick = "PS-40 supply";
    // The answer has to be ready before the click, as the message comes up while the choice is
    // being processed.
    prompts->answer(IDOK);
    Click(connect, CdlgConnectDrive::IDC_SELECT_DEVICE);
    ASSERT_EQ(prompts->count(), 1u);
    EXPECT_EQ(prompts->texts()[0], "Invalid device selected");
    // OK was enabled after the first choice, so this shows that a failed choice takes the
    // permission away again.
    EXPECT_FALSE(connect.IsItemEnabled(IDOK));
}

// ---- Help, about box, output windows -------------------------------------------------------------

TEST(Help, TopicToPage) {
    QTemporaryDir help;
    const fs::path base = help.path().toStdString();
    // Only folders are created, no pages. The expected paths below are still returned, so the
    // lookup depends on the book's folder and not on the page file.
    for (const char* folder : {"1040/SolvaneHV", "1033/SolvaneHV", "1033/Grenn", "TeskDrive", "1031/Grenn"})
        fs::create_directories(base / folder);
    // Language ids carry the primary language in their low ten bits: 2064 and 1040 both give 16,
    // so Swiss Italian finds the Italian book. 3079 and 1031 both give 7 in the same way. French,
    // 1036, has no folder here and ends at English, 1033. A topic without a book name, or with a
    // path leading upwards, opens nothing.
    struct Case {
        std::string topic;
        unsigned language;
        std::string page;  // below the help folder; empty: nothing opens
    } cases[] = {
        {"SolvaneHV.chm::/ID_SEZ_TeskSMappa.html", 1040, "1040/SolvaneHV/ID_SEZ_TeskSMappa.html"},
        {"SolvaneHV.chm::/index.html", 2064, "1040/SolvaneHV/index.html"},               // Swiss Italian: Italian
        {"SolvaneHV.chm::/index.html", 1036, "1033/SolvaneHV/index.html"},               // no French: English
        {"Grenn.chm::/a.html", 3079, "1031/Grenn/a.html"},                               // Austrian German: German
        {"TeskDrive.chm::/ID_PAR_NodoCAN.html", 1040, "TeskDrive/ID_PAR_NodoCAN.html"},  // the help folder
        {"Grenn.chm", 1033, "1033/Grenn/index.html"},                                    // a file alone
        {"Morvel.chm::/index.html", 1033, ""},                                           // no book
        {"", 1033, ""},
        {"::/index.html", 1033, ""},
        {"SolvaneHV.chm::/../../x.html", 1033, ""},
    };
    for (const Case& c : cases) {
        const std::string expected = c.page.empty() ? "" : (base / c.page).string();
        EXPECT_EQ(HelpTopicPath(c.topic, base.string(), c.language), expected) << c.topic << " " << c.language;
    }
    // The encoding after the dot does not matter. An empty name, "C", "POSIX" and an unknown
    // language all give 1033.
    struct Locale {
        const char* name;
        unsigned id;
    } locales[] = {{"en_US.UTF-8", 1033}, {"C", 1033},     {"POSIX", 1033},       {"", 1033},
                   {"it_IT.UTF-8", 1040}, {"it_CH", 2064}, {"de_AT.UTF-8", 3079}, {"en_GB", 2057},
                   {"xx_YY", 1033},       {"pt_BR", 1046}};
    for (const Locale& l : locales) EXPECT_EQ(LanguageIdOfLocale(l.name), l.id) << l.name;

    // The opener gets the page of the program's help folder.
    platform::TemporaryRoot root;
    const fs::path program = root.path() / "program";
    // Just one book exists below the program's help folder, so the second topic opened further
    // down has nowhere to go.
    fs::create_directories(program / "Help" / "1033" / "SolvaneHV");
    platform::ReleaseProgramFolders();
    platform::SetProgramFolder(program.string());
    platform::InitProgramFolders();
    ::setenv("LC_ALL", "en_US.UTF-8", 1);
    std::vector<std::string> opened;
    SetHelpOpener([&opened](const std::string& path) { opened.push_back(path); });
    // The first topic resolves and reaches the opener. The second names a book that is not there,
    // so the opener is not called and a single path is recorded.
    OpenHelpTopic("SolvaneHV.chm::/index.html");
    OpenHelpTopic("Grenn.chm::/index.html");
    ::unsetenv("LC_ALL");
    // The opener refers to the local list above and must be dropped before that goes out of scope.
    SetHelpOpener(nullptr);
    platform::ReleaseProgramFolders();
    EXPECT_EQ(opened, (std::vector<std::string>{(program / "Help" / "1033" / "SolvaneHV" / "index.html").string()}));
}

TEST(Help, DialogTopicsByDevice) {
    // Kinds 1 and 8 share one book, while 4 and 2 have their own. The units flag changes the
    // options topic alone: the dictionary topic of kind 2 is the same in both of its rows.
    struct Case {
        int kind;
        bool supply, units;
        const char* options;
        const char* dictionary;
    } cases[] = {
        {1, false, false, "SolvaneHV.chm::/ID_SEZ_OpzioniTeskSetup.html",
         "SolvaneHV.chm::/ID_SEZ_ReadWriteVocabolary.html"},
        {8, true, false, "SolvaneHV.chm::/ID_SEZ_OpzioniTeskSetup.html",
         "SolvaneHV.chm::/ID_SEZ_ReadWriteVocabolary.html"},
        {4, true, false, "Grenn.chm::/ID_SEZ_OpzioniTeskSetup.html", "Grenn.chm::/ID_SEZ_TeskSVocabulary.html"},
        {2, false, false, "TeskDrive.chm::/ID_PAR_Opzioni.html", "TeskDrive.chm::/ID_SECT_VocabolarioObj.html"},
        // The units page has its own topic in every family.
        {2, false, true, "SolvaneHV.chm::/ID_SEZ_TeskSUnits.html", "TeskDrive.chm::/ID_SECT_VocabolarioObj.html"},
        {4, true, true, "SolvaneHV.chm::/ID_SEZ_TeskSUnits.html", "Grenn.chm::/ID_SEZ_TeskSVocabulary.html"},
    };
    for (const Case& c : cases) {
        // The trace gives the kind, which occurs twice for 2 and 4; the topics in the failure
        // message tell the rows apart.
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(OptionsHelpTopic(c.kind, c.supply, c.units), c.options);
        EXPECT_EQ(DictionaryHelpTopic(c.kind, c.supply), c.dictionary);
    }
}

TEST_F(ShellDialogsTest, AboutBoxComponentLines) {
    // The limit lies between the cases: four lines fit without a scroll bar and a fifth brings it.
    // Without components the box is hidden altogether.
    struct Case {
        std::string components;
        bool visible, scrollBar;
    } cases[] = {
        {"", false, false},
        {"a 1\r\nb 2\r\nc 3\r\nd 4", true, false},
        {"a 1\r\nb 2\r\nc 3\r\nd 4\r\ne 5", true, true},
    };
    for (const Case& c : cases) {
        CAboutDlg d("About Solvane DE Rodar", c.components, "Solvane DE Rodar 1.0.0", "Legal", "");
        d.Create();
        d.show();
        EXPECT_EQ(d.IsItemVisible(CAboutDlg::IDC_COMPONENTS), c.visible) << c.components;
        EXPECT_EQ(d.ComponentsScrollBarShown(), c.scrollBar) << c.components;
        EXPECT_EQ(d.windowTitle().toStdString(), "About Solvane DE Rodar");
        EXPECT_EQ(d.GetItemText(CAboutDlg::IDC_PRODUCT), "Solvane DE Rodar 1.0.0");
        // The last constructor argument is the private build text; it is empty here, so its line
        // stays hidden.
        EXPECT_FALSE(d.IsItemVisible(CAboutDlg::IDC_PRIVATE_BUILD));
        if (c.scrollBar) testsupport::SaveShot(d, "about_box");
    }
}

TEST_F(ShellDialogsTest, ComponentsTextNamesTheEditorAndTheRealBridgeLibrary) {
    CBrand& brand = AddBrand("Veltrane");
    // A custom package contributes its name and version as one line, after the line of the module.
    auto custom = std::make_unique<CTeskSetupCustom>();
    custom->m_strName = "Custom one";
    custom->m_strVersion = "3.1";
    brand.m_arrCustom.push_back(std::move(custom));
    // The own module names its package only with a fourth version number.
    WriteCdi(program / "SolvaneHVPatch.cdi", "SolvaneHVPatch", "2.0.0.5");
    ASSERT_TRUE(RegisterConfigFolder(&brand, (program / "SolvaneHVPatch.cdi").string(), "", 0));
    brand.m_strSelected = brand.m_mapModules.begin()->first;
    // The bridge library: the link's target names the version.
    std::ofstream(program / "libTavrix.so.1.4.2") << "x";
    // The link has the plain library name and points to the versioned file beside it. The version
    // is what follows ".so." in the target's name, here 1.4.2.
    fs::create_symlink("libTavrix.so.1.4.2", program / "libTavrix.so");
    // A global flag that adds the editor's line. It is reset right after the call, so the second
    // text below has no such line.
    AppGlobals().EditorAvailable = true;
    const std::string text = GetComponentsText();
    AppGlobals().EditorAvailable = false;
    EXPECT_EQ(text, "SolvaneHVPatch 2.0.0.5\r\nCustom one 3.1\r\n" + EditorLibraryLine() + "\r\nTavrix 1.4.2");
    // Searching backwards from position 0 can match at the start only, so this tests that the line
    // begins with the library's name.
    EXPECT_EQ(EditorLibraryLine().rfind("QScintilla ", 0), 0u) << EditorLibraryLine();

    // The version is changed directly in the module's record, without a new scan. A fourth number
    // of 0 removes the module's line from the text.
    brand.m_mapModules.begin()->second->m_strVersion = "2.0.0.0";
    // The link must go first: opening the stream through it would write into the versioned file
    // and leave the version readable.
    fs::remove(program / "libTavrix.so");
    std::ofstream(program / "libTavrix.so") << "x";
    EXPECT_EQ(GetComponentsText(), "Custom one 3.1") << "fourth number 0; a library file without a version";
    EXPECT_EQ(BridgeLibraryVersion({(root.path() / "nowhere").string()}), "");
}

TEST_F(ShellDialogsTest, OutputLinesNameTheirSourceLine) {
    // The number is read after the opening parenthesis and ends at a comma or the closing one, so
    // "prog.st(12,5)" gives 12. Blanks around it are accepted. Without a name before the
    // parenthesis, a closing parenthesis or digits, the result is -1.
    struct Case {
        const char* line;
        int number;
    } cases[] = {{"main.st(12): error", 12},    {"no parenthesis here", -1},
                 {"(3) no file", -1},           {"a.st(7", -1},
                 {"lib.st( 40 ): warning", 40}, {"prog.st(12,5) : error: unknown name", 12},
                 {"prog.st(x) : error", -1}};
    for (const Case& c : cases) EXPECT_EQ(CEditOutput::SourceLineOf(c.line), c.number) << c.line;

    CEditOutput edit;
    edit.resize(400, 200);
    edit.show();
    edit.AppendLine("Building main");
    edit.AppendLine("main.st(12): error");
    std::vector<int> posted;
    edit.onSourceLine = [&posted](int line) { posted.push_back(line); };
    // Finds a point inside a line's first word. The cursor's rectangle at the start of the block
    // lies on the edge of the text, and four pixels to the right reach the first character. The
    // coordinates are the viewport's, so the clicks go there.
    auto lineCentre = [&](int block) {
        QTextCursor cursor(edit.document()->findBlockByNumber(block));
        return edit.cursorRect(cursor).center() + QPoint(4, 0);
    };
    QTest::mouseDClick(edit.viewport(), Qt::LeftButton, {}, lineCentre(1));
    EXPECT_TRUE(posted.empty()) << "posted, not sent";
    // The result of the wait is not checked here; if the line never arrives, the comparison that
    // follows fails.
    testsupport::WaitFor([&] { return !posted.empty(); }, 1000);
    EXPECT_EQ(posted, std::vector<int>{12});
    // The line "Building main" names no source line. The events are processed before the check, so
    // that a number posted by mistake would have arrived and be seen.
    QTest::mouseDClick(edit.viewport(), Qt::LeftButton, {}, lineCentre(0));
    QCoreApplication::processEvents();
    EXPECT_EQ(posted, std::vector<int>{12});
    // The handler must leave the usual effect of a double click in place, also on a line without a
    // number.
    EXPECT_FALSE(edit.textCursor().selectedText().isEmpty()) << "the word is selected";
}

}  // namespace
