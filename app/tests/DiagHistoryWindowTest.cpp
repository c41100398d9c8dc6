// The diagnosis history window on the simulated drive's diagnosis cells: the first reading (logger
// and ring, the clock offset on the ordered tail), new messages, the class and hidden-text filters,
// texts from the description, "Copy all" as JSON, options, the clock, and Delete. Fixed time zone.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTableWidget>
#include <ctime>

#include "app/DlgDiagHistory.h"
#include "testsupport/gui/GuiDeviceFixture.h"
#include "tools/devsim/DiagnosisHistory.h"

namespace {

using app::CdlgDiagHistory;
using devsim::DiagMessage;

constexpr int kRing = 8;
constexpr uint32_t kClearCommand = 40;
constexpr uint64_t kSecond = 1000000000ull;

class DiagHistoryWindowTest : public GuiDeviceTest {
protected:
    void SetUp() override {
        const char* zone = std::getenv("TZ");
        savedZone = zone ? std::optional<std::string>(zone) : std::nullopt;
        setenv("TZ", "UTC", 1);
        tzset();
        GuiDeviceTest::SetUp();
        history = std::make_unique<devsim::DiagnosisHistory>(sim, kRing, kClearCommand);
    }
    void TearDown() override {
        window.reset();
        history.reset();
        GuiDeviceTest::TearDown();
        if (savedZone)
            setenv("TZ", savedZone->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    std::string DescriptionText() override {
        std::string text = GuiDeviceTest::DescriptionText();
        text.insert(text.find("</ITEMS>"), devsim::DiagnosisHistory::DictionaryItems(kRing));
        text.insert(text.find("</Commands>"),
                    "<Cmd name=\"SYS_CV_EE_CLEAR_DATA_LOGGER\" descr=\"Clear the data logger\" value=\"40\"/>\n");
        text.insert(text.find("</Data>"),
                    "<Extra><DiagMessages>"
                    "<DiagMessage><TextId>0x0022</TextId><MessageText>Over \"current\" \\ phase U</MessageText>"
                    "</DiagMessage><DiagMessage><TextId>0x12</TextId><MessageText>Too short an id</MessageText>"
                    "</DiagMessage></DiagMessages></Extra>\n");
        return text;
    }
    // Shown, and the history read.
    void Open() {
        ASSERT_EQ(Connect(), 0);
        window = std::make_unique<CdlgDiagHistory>(kRing, *device);
        window->Create();
        window->show();
        ASSERT_TRUE(testsupport::WaitFor([&] { return !window->HistoryReaderRunning(); }, 10000));
        ASSERT_TRUE(testsupport::WaitFor(
            [&] { return window->GetItemText(CdlgDiagHistory::IDC_STATUS) != "Reading messages..."; }));
        QCoreApplication::processEvents();
    }
    std::vector<std::string> Column(int column) const {
        std::vector<std::string> texts;
        for (int i = 0; i < window->RowCount(); ++i) texts.push_back(window->RowText(i, column));
        return texts;
    }
    static uint64_t DriveNow() { return static_cast<uint64_t>(std::time(nullptr) - 946684800) * kSecond; }

    std::optional<std::string> savedZone;
    std::unique_ptr<devsim::DiagnosisHistory> history;
    std::unique_ptr<CdlgDiagHistory> window;
};

TEST_F(DiagHistoryWindowTest, FirstReadingFiltersTextsAndOffset) {
    const uint64_t base = 20ull * 365 * 86400 * kSecond;       // some time in 2019
    history->Add({0x0001E000, 2, 0x22, base + 50 * kSecond});  // later than the next: keeps its stamp
    history->Add({0x0002E800, 1, 0x123, base + 10 * kSecond});
    history->Add({0x0003D000, 0, 0x22, base + 15 * kSecond});    // no diagnosis class: dropped
    history->Add({0x0004EE00, 0, 0x1111, base + 16 * kSecond});  // hidden text id: no row
    history->Add({0x0005E801, 7, 0x12, base + 20 * kSecond});
    // The drive's clock is 100 s behind the PC when it is set; the simulated one stands still, so the
    // offset the window reads grows by the seconds the connection and the reading take.
    const std::time_t setAt = std::time(nullptr);
    sim.SetItem("TimeStampManufLocal", static_cast<int64_t>(setAt - 946684800 - 100));
    Open();
    const std::time_t openedAt = std::time(nullptr);
    EXPECT_EQ(Column(3), (std::vector<std::string>{"Logger event 18 (0x12)", "Logger event 291 (0x123)",
                                                   "Over \"current\" \\ phase U"}));
    EXPECT_EQ(Column(1), (std::vector<std::string>{"", "1", "2"}));
    const int64_t offset = window->ClockOffset();
    EXPECT_GE(offset, 100 * static_cast<int64_t>(kSecond));
    EXPECT_LE(offset, (100 + (openedAt - setAt)) * static_cast<int64_t>(kSecond));
    auto format = [](uint64_t ns) { return diaghistory::FormatTimeStamp(ns, true, false); };
    EXPECT_EQ(Column(2), (std::vector<std::string>{format(base + 20 * kSecond + offset),
                                                   format(base + 10 * kSecond + offset), format(base + 50 * kSecond)}));
    EXPECT_EQ(window->GetItemText(CdlgDiagHistory::IDC_COUNT), "3 messages");
    EXPECT_EQ(window->GetItemText(CdlgDiagHistory::IDC_STATUS), "");
    EXPECT_EQ(
        window->RowText(2, 0),
        "\"Type\":\"Error\",\"Code\": {\"Type\":\"Manufacturer\", \"Code\":\"0x1\"},\"TextID\":34,\"Text\":\"Over "
        "\\\"current\\\" \\\\ phase U\",\"TimeStamp\":\"" +
            format(base + 50 * kSecond) + "\"");
    testsupport::SaveShot(*window, "CdlgDiagHistory");

    // "Copy all" is JSON with the texts as they are.
    window->SendCommand(CdlgDiagHistory::IDC_COPY_ALL, ui::BN_CLICKED);
    EXPECT_EQ(window->GetItemText(CdlgDiagHistory::IDC_STATUS), "Data copied to Clipboard");
    const QString copied = QApplication::clipboard()->text();
    QJsonParseError error;
    const QJsonDocument json = QJsonDocument::fromJson(copied.toUtf8(), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << copied.toStdString();
    ASSERT_EQ(json.array().size(), 3);
    const QJsonObject last = json.array()[2].toObject();
    EXPECT_EQ(last["Text"].toString().toStdString(), "Over \"current\" \\ phase U");
    EXPECT_EQ(last["Type"].toString().toStdString(), "Error");
    EXPECT_EQ(last["Code"].toObject()["Type"].toString().toStdString(), "Manufacturer");
    EXPECT_EQ(last["TimeStamp"].toString().toStdString(), format(base + 50 * kSecond));
    EXPECT_EQ(json.array()[0].toObject()["Code"].toObject()["Type"].toString().toStdString(), "Reserved");

    // Sorted by the message text, then back to newest first.
    window->SortByColumn(3);
    EXPECT_EQ(Column(3).front(), "Logger event 18 (0x12)");
    window->SendCommand(CdlgDiagHistory::IDC_RESET_SORT, ui::BN_CLICKED);
    EXPECT_EQ(Column(3).back(), "Over \"current\" \\ phase U");
}

// The drive's message size sizes the slot buffers: a huge figure is held to the slot cell's size, and
// the messages are read as before.
TEST_F(DiagHistoryWindowTest, MessageSizeIsBoundByTheSlotCell) {
    history->Add({0x0002E800, 1, 0x22, 20ull * 365 * 86400 * kSecond});
    sim.SetItem("DataLoggerMsgSize", 0xFFFF);
    Open();
    EXPECT_EQ(Column(3), (std::vector<std::string>{"Over \"current\" \\ phase U"}));
}

// "Delete" runs the clear through the system manager: a clear the drive ends with an error is said
// and the list stays as it was.
TEST_F(DiagHistoryWindowTest, DeleteRefusedByTheDriveIsSaid) {
    history->Add({0x0002E800, 1, 0x22, 20ull * 365 * 86400 * kSecond});
    Open();
    ASSERT_EQ(window->RowCount(), 1);
    sim.SetItem("SystemManagerError", 0x1234);
    prompts->answer(platform::IDOK);
    window->SendCommand(CdlgDiagHistory::IDC_DELETE, ui::BN_CLICKED);
    EXPECT_EQ(prompts->count(), 1u);
    EXPECT_FALSE(window->HistoryReaderRunning());
    EXPECT_EQ(window->RowCount(), 1);
}

TEST_F(DiagHistoryWindowTest, NewMessagesOptionsClockAndDelete) {
    Open();
    EXPECT_EQ(window->RowCount(), 0);
    EXPECT_EQ(window->GetItemText(CdlgDiagHistory::IDC_STATUS), "No message");
    window->SendCommand(CdlgDiagHistory::IDC_COPY_ALL, ui::BN_CLICKED);
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "[\r\n]");
    window->CheckItem(CdlgDiagHistory::IDC_AUTO_UPDATE, ui::BST_UNCHECKED);
    window->SendCommand(CdlgDiagHistory::IDC_AUTO_UPDATE, ui::BN_CLICKED);
    EXPECT_FALSE(window->AutoUpdateRunning());

    // The drive's clock set to the PC's: no offset from now on.
    window->SendCommand(CdlgDiagHistory::IDC_SET_TIMESTAMP, ui::BN_CLICKED);
    EXPECT_NEAR(static_cast<double>(sim.Item("TimeStampManufLocal").value_or(0)),
                static_cast<double>(std::time(nullptr) - 946684800), 2.0);
    EXPECT_EQ(window->ClockOffset(), 0);

    // "Update" adds what came since the last newest slot, oldest first; then after the ring wrapped
    // (newest slot 7 below the last newest slot 8) the slots above it and then those up to the newest.
    const uint64_t noon = (20ull * 365 * 86400 + 5 * 86400 + 12 * 3600) * kSecond;
    auto add = [&](int i) {
        history->Add({0x0001E000u + (static_cast<uint32_t>(i) << 16), 0, 0x22, noon + 45000000 + i * kSecond});
    };
    for (int i = 0; i < 3; ++i) add(i);
    window->SendCommand(CdlgDiagHistory::IDC_UPDATE, ui::BN_CLICKED);
    ASSERT_TRUE(testsupport::WaitFor([&] { return window->RowCount() == 3; }));
    for (int i = 3; i < kRing + 2; ++i) add(i);
    sim.SetItem("DiagHistoryNewestAckMsg", 7);
    window->SendCommand(CdlgDiagHistory::IDC_UPDATE, ui::BN_CLICKED);
    ASSERT_TRUE(testsupport::WaitFor([&] { return window->RowCount() == kRing + 2; }));
    EXPECT_EQ(window->LastAcknowledged(), 7u);
    EXPECT_EQ(window->RowText(0, 2), "2020-01-01T12:00:09.045");
    EXPECT_EQ(window->RowText(kRing + 1, 2), "2020-01-01T12:00:00.045");
    EXPECT_EQ(window->RowText(kRing - 1, 2), "2020-01-01T12:00:02.045");

    // Options: the other format, microseconds, a period below the floor.
    ui::Dialog::SetModalHook([](ui::Dialog& dialog) {
        dialog.CheckRadioButton(app::CDiagHistOpt::IDC_ISO, app::CDiagHistOpt::IDC_TWINCAT,
                                app::CDiagHistOpt::IDC_TWINCAT);
        dialog.CheckItem(app::CDiagHistOpt::IDC_MICROSECONDS, ui::BST_CHECKED);
        dialog.SetItemText(app::CDiagHistOpt::IDC_PERIOD, "50");
        testsupport::SaveShot(dialog, "CDiagHistOpt");
        dialog.SendCommand(ui::IDOK, ui::BN_CLICKED);
        return dialog.Result();
    });
    window->SendCommand(CdlgDiagHistory::IDC_OPTIONS, ui::BN_CLICKED);
    ui::Dialog::SetModalHook(nullptr);
    QCoreApplication::processEvents();
    EXPECT_EQ(window->PeriodMs(), 100);
    EXPECT_EQ(device->Settings().UpdateMs, 100);
    EXPECT_EQ(device->Settings().TimeFormat, 1);
    EXPECT_EQ(window->Grid()->horizontalHeaderItem(2)->text().toStdString(), "Timestamp us");
    EXPECT_EQ(window->RowText(kRing + 1, 2), "1.1.2020 12:00:00 45000");
    EXPECT_NE(window->RowText(kRing + 1, 0).find("2020-01-01T12:00:00.045"), std::string::npos);  // as listed

    // Auto update at the floor period picks up a new message by itself.
    window->CheckItem(CdlgDiagHistory::IDC_AUTO_UPDATE, ui::BST_CHECKED);
    window->SendCommand(CdlgDiagHistory::IDC_AUTO_UPDATE, ui::BN_CLICKED);
    history->Add({0x00AAE000, 2, 0x22, noon + 3600 * kSecond});
    ASSERT_TRUE(testsupport::WaitFor([&] { return window->RowCount() == kRing + 3; }, 5000));
    EXPECT_EQ(window->RowText(0, 1), "2");
    testsupport::SaveShot(*window, "CdlgDiagHistory_us");

    // Delete clears the logger and reads the history again.
    window->SendCommand(CdlgDiagHistory::IDC_DELETE, ui::BN_CLICKED);
    EXPECT_EQ(history->ClearCount(), 1);
    ASSERT_TRUE(
        testsupport::WaitFor([&] { return window->RowCount() == 0 && !window->HistoryReaderRunning(); }, 10000));
    ASSERT_TRUE(testsupport::WaitFor([&] { return window->GetItemText(CdlgDiagHistory::IDC_STATUS) == "No message"; }));

    // Closing hides the window and stops the worker.
    window->SendCommand(ui::IDCANCEL, ui::BN_CLICKED);
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->AutoUpdateRunning());
    EXPECT_EQ(prompts->count(), 0u);
}

}  // namespace
