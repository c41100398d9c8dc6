#pragma once
// A drive setup sheet on the device object over the simulated drive on a real pseudo-terminal: the
// shipped servo drive description (a test may change it), the status panel played by a target that
// records what the sheet posts, and help topics recorded.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "drivesetup/DriveSetup.h"
#include "drivesetup/SetupPage.h"
#include "testsupport/gui/DialogInput.h"
#include "testsupport/gui/GuiDeviceFixture.h"

class SheetTest : public GuiDeviceTest {
protected:
    void TearDown() override {
        sheet.reset();
        GuiDeviceTest::TearDown();
    }
    // The shipped servo drive's description, with the test's replacements.
    std::string DescriptionText() override {
        std::string text = GuiDeviceTest::DescriptionText();
        for (const auto& [from, to] : replacements) {
            const size_t at = text.find(from);
            EXPECT_NE(at, std::string::npos) << from;
            if (at != std::string::npos) text.replace(at, from.size(), to);
        }
        return text;
    }
    drivesetup::CPS_DriveSetup& OpenSheet() {
        drivesetup::DriveSetupHooks hooks;
        hooks.panel = panel.handle();
        hooks.openHelp = [this](const std::string& topic) { topics.push_back(topic); };
        hooks.showErrors = [this] { ++errorsShown; };
        sheet = std::make_unique<drivesetup::CPS_DriveSetup>(device.get(), hooks);
        sheet->show();
        // Asked for, not left to a window manager: a display without one activates nothing by itself.
        sheet->activateWindow();
        return *sheet;
    }
    // Controls added to a widget already shown are shown by a queued call: until it ran, they count as
    // hidden (a write skips them, the focus cannot go to them). True when no shown control waits for it.
    static bool ControlsShown(const QWidget& top) {
        for (const QWidget* w : top.findChildren<QWidget*>()) {
            if (w->isWindow()) continue;
            const QWidget* parent = w->parentWidget();
            if (parent && parent->isVisible() && w->isHidden() && !w->testAttribute(Qt::WA_WState_ExplicitShowHide))
                return false;
        }
        return true;
    }
    // Shows the page of that kind and waits until it and its controls are shown, in the active window:
    // only there does a control take the focus that a refused write gives it.
    drivesetup::CSetupPage& ShowPage(device::SetupPage kind) {
        drivesetup::CSetupPage* page = sheet->Page(kind);
        EXPECT_NE(page, nullptr);
        sheet->SetActivePage(sheet->GetPageIndex(page));
        EXPECT_TRUE(testsupport::WaitFor(
            [&] { return page->isVisible() && ControlsShown(*sheet) && QApplication::activeWindow() == sheet.get(); }));
        return *page;
    }
    // Waits until the read set has the cell's value as the drive holds it, then runs one tick.
    bool Refreshed(drivesetup::CSetupPage& page, const std::string& cell, int64_t value) {
        const bool ok = testsupport::WaitFor([&] {
            const CParamDw& read = sheet->SheetCell(cell) ? *sheet->SheetCell(cell) : sheet->Cells().Read(cell);
            return read.IsValid() && static_cast<int64_t>(read.GetSignedValue()) == value;
        });
        page.RunRefresh();
        return ok;
    }
    static void Choose(ui::Dialog& dialog, int id, int index) { testsupport::Choose(dialog, id, index); }
    static void Type(ui::Dialog& dialog, int id, const std::string& text) {
        auto* edit = dialog.Item<QLineEdit>(id);
        ASSERT_NE(edit, nullptr) << id;
        // As the user types: the field's text replaced key by key.
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, QString::fromStdString(text));
    }
    void Click(int id) {
        auto* button = sheet->Item<QPushButton>(id);
        ASSERT_NE(button, nullptr) << id;
        ASSERT_TRUE(button->isVisible() && button->isEnabled()) << id;
        button->click();
    }
    // The writes the drive received (functions 6 and 16) since the last clear, by start register.
    std::vector<uint16_t> WrittenRegisters() const {
        std::vector<uint16_t> registers;
        for (const devsim::WireRequest& request : sim.Requests())
            if (request.function() == 6 || request.function() == 16) registers.push_back(request.address());
        return registers;
    }
    uint16_t Register(const std::string& cell) const { return sim.ItemAddress(cell).value_or(0); }
    void Refuse(const std::string& cell) {
        devsim::Fault fault;
        fault.kind = devsim::FaultKind::Exception;
        fault.address = Register(cell);
        fault.exceptionCode = 4;
        fault.count = -1;
        sim.InjectFault(fault);
    }
    std::vector<std::pair<std::string, std::string>> replacements;
    std::vector<std::pair<platform::WPARAM, platform::LPARAM>> closed;
    platform::FunctionTarget panel{[this](platform::UINT message, platform::WPARAM w, platform::LPARAM l) {
        if (message == drivesetup::CPS_DriveSetup::WM_SETUP_CLOSED) closed.emplace_back(w, l);
        return platform::LRESULT{0};
    }};
    std::vector<std::string> topics;
    int errorsShown = 0;
    std::unique_ptr<drivesetup::CPS_DriveSetup> sheet;
};
