// The object dictionary browser on the simulated drive: the listed objects, finding, filtering,
// sorting, reading and writing numbers and domains, and the refusal of a value that is no number.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QLineEdit>
#include <QTableWidget>
#include <QTest>

#include "app/DlgLeggiScriviVocabolario.h"
#include "testsupport/gui/GuiDeviceFixture.h"

namespace {

using app::CdlgLeggiScriviVocabolario;
using Dlg = CdlgLeggiScriviVocabolario;

// Each test opens its own dialog on the one connected device. The dialog is a local of the test
// body, so it is destroyed before the fixture's TearDown runs.
class DictionaryBrowserDialogTest : public GuiDeviceTest {
protected:
    void SetUp() override {
        GuiDeviceTest::SetUp();
        // A failed assertion in SetUp makes gtest skip the test body, so no dialog is opened on a
        // device that did not connect.
        ASSERT_EQ(Connect(), 0);
    }
    // The caller owns the dialog, while the device is only lent as a raw pointer and must outlive
    // it.
    std::unique_ptr<Dlg> Open(bool debugMode = false) {
        auto d = std::make_unique<Dlg>(device.get(), debugMode);
        d->Create();
        d->show();
        return d;
    }
    // Sends real key events, so the field changes once per key as under a user's hands: "42"
    // passes through "4". The old text is deleted first, since the keys would otherwise add to it.
    static void Type(Dlg& d, int id, const std::string& text) {
        auto* edit = d.Item<QLineEdit>(id);
        edit->setFocus();
        edit->selectAll();
        edit->del();
        QTest::keyClicks(edit, QString::fromStdString(text));
    }
    static std::vector<std::string> Titles(const Dlg& d) {
        std::vector<std::string> titles;
        for (int i = 0; i < d.ListedCount(); ++i) titles.push_back(d.RowAt(i).title);
        return titles;
    }
    // Relies on PositionOfTitle giving a negative position for a title that has no row.
    static bool Listed(const Dlg& d, const std::string& title) { return d.PositionOfTitle(title) >= 0; }
};

TEST_F(DictionaryBrowserDialogTest, ListFindFilterAndSort) {
    auto d = Open();
    EXPECT_GT(d->ListedCount(), 100);
    EXPECT_FALSE(Listed(*d, "Debug counter"));
    // The second dialog is a temporary and is gone once this check is done; d stays open beside
    // it.
    EXPECT_TRUE(Listed(*Open(true), "Debug counter"));
    EXPECT_EQ(d->GetItemText(Dlg::IDC_SIZE), "100");
    const int mode = d->PositionOfTitle("Mode of operation");
    ASSERT_GE(mode, 0);
    const QTableWidget& list = *d->List();
    EXPECT_EQ(list.item(mode, 0)->text().toStdString(), "42");
    EXPECT_EQ(list.item(mode, 1)->text().toStdString(), "6060");
    EXPECT_EQ(list.item(mode, 2)->text().toStdString(), "00");
    EXPECT_EQ(list.item(mode, 3)->text().toStdString(), "rw");
    EXPECT_EQ(list.item(mode, 6)->text().toStdString(), "-1");

    struct Find {
        int edit;
        const char* text;
        const char* found;  // empty: no current row
    };
    // An address must be complete, with both subindex digits: "6064.00" hits and "6064.0" does
    // not. Names match by case. A miss after a hit must also drop the row that the hit had made
    // current.
    const Find finds[] = {
        {Dlg::IDC_MODBUS, "42", "Mode of operation"},
        {Dlg::IDC_CAN, "6064.00", "Actual position"},
        {Dlg::IDC_CAN, "6064.0", ""},
        {Dlg::IDC_NAME, "Hardware revision", "Hardware revision"},
        {Dlg::IDC_NAME, "hardware revision", ""},
        {Dlg::IDC_MODBUS, "99999", ""},
    };
    for (const Find& f : finds) {
        SCOPED_TRACE(f.text);
        Type(*d, f.edit, f.text);
        if (*f.found) {
            // Stops the test here on a miss, because RowAt below must not be given -1.
            ASSERT_GE(d->CurrentRow(), 0);
            EXPECT_EQ(d->RowAt(d->CurrentRow()).title, f.found);
        } else {
            EXPECT_EQ(d->CurrentRow(), -1);
        }
    }

    // A filter in upper case matches any case; Apply with the same filter does not refill.
    d->SetItemText(Dlg::IDC_NAME, "");
    Type(*d, Dlg::IDC_FILTER, "ACTUAL");
    d->SendCommand(Dlg::IDC_APPLY, ui::BN_CLICKED);
    // The first letter is left out of the search so that both "Actual" and "actual" pass.
    for (const std::string& t : Titles(*d)) EXPECT_NE(t.find("ctual"), std::string::npos) << t;
    EXPECT_TRUE(Listed(*d, "Actual position"));
    // Only the pointer is kept for comparison: a refill would put new items in the table, so the
    // same item after the second Apply means the rows were left alone.
    QTableWidgetItem* first = d->List()->item(0, 4);
    d->SendCommand(Dlg::IDC_APPLY, ui::BN_CLICKED);
    EXPECT_EQ(d->List()->item(0, 4), first);
    testsupport::SaveShot(*d, "CdlgLeggiScriviVocabolario_filter");

    // Sorting by title, by Modbus address, then the other way; the selected row stays selected.
    d->SendCommand(Dlg::IDC_RESET, ui::BN_CLICKED);
    // The filter has to be reset before this, as "Polarity" does not contain "actual" and would
    // have no row to click.
    d->ClickRow(d->PositionOfTitle("Polarity"));
    d->List()->horizontalHeader()->sectionClicked(4);
    for (int i = 1; i < d->ListedCount(); ++i) EXPECT_LE(d->RowAt(i - 1).title, d->RowAt(i).title);
    // The first click on another column sorts upwards, and a second click on the same column turns
    // the order round, so the sequence of these clicks matters.
    d->List()->horizontalHeader()->sectionClicked(0);
    EXPECT_EQ(device->Settings().OrderColumnNumber, 0);
    EXPECT_TRUE(device->Settings().orderAscending);
    for (int i = 1; i < d->ListedCount(); ++i) EXPECT_LE(d->RowAt(i - 1).modbusAddress, d->RowAt(i).modbusAddress);
    d->List()->horizontalHeader()->sectionClicked(0);
    EXPECT_FALSE(device->Settings().orderAscending);
    for (int i = 1; i < d->ListedCount(); ++i) EXPECT_GE(d->RowAt(i - 1).modbusAddress, d->RowAt(i).modbusAddress);
    ASSERT_GE(d->CurrentRow(), 0);
    // The selection follows the object and not the row number, which changes with each sort. The
    // dialog's own current row and the table's must then agree.
    EXPECT_EQ(d->RowAt(d->CurrentRow()).title, "Polarity");
    EXPECT_EQ(d->List()->currentRow(), d->CurrentRow());
    // Hiding the CAN columns is remembered.
    d->CheckItem(Dlg::IDC_SHOW_CAN, ui::BST_UNCHECKED);
    d->SendCommand(Dlg::IDC_SHOW_CAN, ui::BN_CLICKED);
    EXPECT_TRUE(d->List()->isColumnHidden(1));
    // Bit value 2 of the setting stands for the CAN columns and is cleared when they are hidden.
    EXPECT_EQ(device->Settings().ShowAddressColumn & 2, 0);
    EXPECT_EQ(prompts->count(), 0u);
}

TEST_F(DictionaryBrowserDialogTest, ReadWriteAndRefusal) {
    auto d = Open();
    // No selection.
    prompts->answer(platform::IDOK).answer(platform::IDOK);
    d->SendCommand(Dlg::IDC_READ, ui::BN_CLICKED);
    d->SendCommand(Dlg::IDC_WRITE, ui::BN_CLICKED);
    EXPECT_EQ(prompts->texts(), (std::vector<std::string>{"No items were selected!\n", "No items were selected!\n"}));
    prompts->clear();
    // "Continuous" without a row clears itself.
    d->CheckItem(Dlg::IDC_CONTINUOUS, ui::BST_CHECKED);
    d->SendCommand(Dlg::IDC_CONTINUOUS, ui::BN_CLICKED);
    EXPECT_EQ(d->IsItemChecked(Dlg::IDC_CONTINUOUS), ui::BST_UNCHECKED);
    EXPECT_FALSE(d->ContinuousRunning());

    // A signed 1-byte object typed and written, read back.
    d->ClickRow(d->PositionOfTitle("Mode of operation"));
    // 200 is C8 in one byte, and as a signed byte that is 200 - 256 = -56.
    Type(*d, Dlg::IDC_VALUE, "200");
    EXPECT_EQ(d->GetItemText(Dlg::IDC_VALUE), "-56");
    EXPECT_EQ(d->GetItemText(Dlg::IDC_HEX), "C8");
    // Typing a value makes Write the default button.
    EXPECT_EQ(d->GetDefID(), Dlg::IDC_WRITE);
    Type(*d, Dlg::IDC_VALUE, "-3");
    d->SendCommand(Dlg::IDC_WRITE, ui::BN_CLICKED);
    // -3 is 256 - 3 = 253, or FD, in one byte. The mask lets a sign-extended wider value pass as
    // well.
    EXPECT_EQ(sim.Item("ModeOfOperation").value_or(0) & 0xFF, 0xFD);
    // Emptied so that the "-3" seen afterwards can only come from the read.
    d->SetItemText(Dlg::IDC_VALUE, "");
    d->SendCommand(Dlg::IDC_READ, ui::BN_CLICKED);
    EXPECT_EQ(d->GetItemText(Dlg::IDC_VALUE), "-3");
    EXPECT_EQ(d->GetItemText(Dlg::IDC_HEX), "FD");
    // Digits beyond the object's single byte are cut off: FF remains, which is -1.
    Type(*d, Dlg::IDC_HEX, "FFFFFFFF");
    EXPECT_EQ(d->GetItemText(Dlg::IDC_VALUE), "-1");
    EXPECT_EQ(d->GetItemText(Dlg::IDC_HEX), "FF");

    // An empty or non-numeric value is refused: nothing is written.
    sim.SetItem("ModeOfOperation", 6);
    for (const char* text : {"", "abc", "-"}) {
        SCOPED_TRACE(text);
        prompts->clear();
        prompts->answer(platform::IDOK);
        d->SetItemText(Dlg::IDC_VALUE, text);
        d->SendCommand(Dlg::IDC_WRITE, ui::BN_CLICKED);
        ASSERT_EQ(prompts->count(), 1u);
        EXPECT_EQ(prompts->texts()[0], std::string("'") + text + "' is not a number: Mode of operation not written");
        // The 6 set beforehand differs from 0 and from the -3 written earlier, so a bad text taken
        // as zero, or an old value sent again, would show here.
        EXPECT_EQ(sim.Item("ModeOfOperation").value_or(0), 6);
    }
    prompts->clear();

    // A domain: printable data shows the count and the text; the file receives the bytes.
    d->ClickRow(d->PositionOfTitle("Order code"));
    EXPECT_FALSE(d->IsItemEnabled(Dlg::IDC_VALUE));
    EXPECT_TRUE(d->IsItemEnabled(Dlg::IDC_FILE));
    const std::string file = (std::filesystem::path(root.path()) / "code.bin").string();
    d->SetItemText(Dlg::IDC_FILE, file);
    // Exactly the length of "VS120.AB"; the result line puts this count before the text.
    d->SetItemText(Dlg::IDC_SIZE, "8");
    d->SendCommand(Dlg::IDC_READ, ui::BN_CLICKED);
    EXPECT_EQ(d->GetItemText(Dlg::IDC_RESULT), "8: VS120.AB");
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "VS120.AB");
    // The leading zero byte makes the data unprintable, so only the count is reported. The empty
    // file name does not stop the read.
    sim.SetItemBytes("ProductOrderCode", {0, 'x', 'y'});
    d->SetItemText(Dlg::IDC_FILE, "");
    d->SetItemText(Dlg::IDC_SIZE, "3");
    d->SendCommand(Dlg::IDC_READ, ui::BN_CLICKED);
    EXPECT_EQ(d->GetItemText(Dlg::IDC_RESULT), "3 bytes read");
    struct Refusal {
        const char* size;
        const char* file;
        const char* message;
    };
    // 2000000000 still fits a signed 32-bit integer, so that row meets the size limit and not a
    // failed conversion. The limit is 16 * 1024 * 1024 bytes.
    const Refusal refusals[] = {
        {"0", "x", "invalid data size to read"},
        {"4", "", "no file data to write"},
        {"4", "/nonexistent/file", "error opening file"},
        {"2000000000", "x", "The data size is limited to 16777216 bytes."},
    };
    for (const Refusal& r : refusals) {
        prompts->clear();
        prompts->answer(platform::IDOK);
        d->SetItemText(Dlg::IDC_SIZE, r.size);
        d->SetItemText(Dlg::IDC_FILE, r.file);
        d->SendCommand(Dlg::IDC_WRITE, ui::BN_CLICKED);
        // Comparing the whole list also proves that each refusal prompts exactly once.
        EXPECT_EQ(prompts->texts(), std::vector<std::string>{r.message});
    }
    // A huge size is refused for a read too, before anything is allocated.
    prompts->clear();
    prompts->answer(platform::IDOK);
    d->SetItemText(Dlg::IDC_SIZE, "2000000000");
    d->SendCommand(Dlg::IDC_READ, ui::BN_CLICKED);
    EXPECT_EQ(prompts->texts(), std::vector<std::string>{"The data size is limited to 16777216 bytes."});
    testsupport::SaveShot(*d, "CdlgLeggiScriviVocabolario");
}

}  // namespace
