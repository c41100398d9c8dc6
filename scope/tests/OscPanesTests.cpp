// The Channels page, its panes and the memory dialog, offscreen, on the simulated drive: what a pane
// shows and sets, what it controls (channel, memory copy, both), the channel controls' rules and a
// failed upload drawn grey until the next start.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include "testsupport/gui/OscSheetFixture.h"
#include "device/values/UnitConversion.h"
#include "scope/OscPanes.h"
#include "scope/OscShellHooks.h"
#include "scope/ScopeCtrl.h"
#include "scope/dlgOscMemory.h"
#include "scope/dlgOscOptions.h"

namespace {

using testsupport::OscSheetTest;

class OscPanesTest : public OscSheetTest {
protected:
    void SetUp() override {
        OscSheetTest::SetUp();
        if (HasFatalFailure()) return;
        scope::ShowOscilloscope(device.get(), nullptr);
        sheet = scope::OscilloscopeSheet();
        page = &sheet->ChannelsPage();
        m = &sheet->ScopeWindow().Ctrl().Model();
        m->SetRange(0, 1, -1, 1, true);
    }
    // A ramp of points on an element.
    void Fill(int id, double from = 0.0, double to = 0.5) {
        for (int i = 0; i <= 20; ++i) m->AddPoint(id, i / 20.0, from + (to - from) * i / 20.0);
    }
    // The step shown by a pane.
    std::string ShownStep(int pane) {
        CPane1& p = page->PaneWindow(pane).Pane();
        return p.GetLBText(CPane1::kScale, p.GetCurSel(CPane1::kScale));
    }
    void SelectStep(int pane, const char* label) {
        CPane1& p = page->PaneWindow(pane).Pane();
        const int index = p.FindStringExact(CPane1::kScale, -1, label);
        ASSERT_GE(index, 0) << label;
        p.SetCurSel(CPane1::kScale, index);
        p.OnSelectScale();
    }
    void Click(ui::Dialog& d, int id) { d.SendCommand(id, ui::BN_CLICKED); }

    CPS_Osc* sheet = nullptr;
    CPP_OscPanes* page = nullptr;
    CScopeCtrlModel* m = nullptr;
};

TEST(OscPaneArithmetic, OffsetResolutionAndSpinSteps) {
    const std::pair<double, double> resolutions[] = {{0.001, 1e-8}, {500, 0.01}, {1, 1e-5}, {1e6, 10}, {0, 0}};
    for (const auto& [step, r] : resolutions) EXPECT_DOUBLE_EQ(PaneOffsetResolution(step), r) << step;
    const std::pair<double, int> spins[] = {{0, 1},  {1.9, 1}, {2, 5},     {4.9, 5},
                                            {5, 20}, {9, 100}, {14, 1000}, {60, 1000}};
    for (const auto& [held, step] : spins) EXPECT_EQ(OffsetSpinIncrement(held), step) << held;
}

TEST_F(OscPanesTest, OscPanesAreBoundToThePlot) {
    // The time pane is the control's X pane, the channel panes are those of elements 0-3.
    EXPECT_EQ(m->XPane, &page->PaneWindow(0).Pane());
    for (int c = 0; c < 4; ++c) EXPECT_EQ(m->GetElementById(c)->Pane, &page->PaneWindow(c + 1).Pane()) << c;
    CPane1& time = page->PaneWindow(0).Pane();
    EXPECT_FALSE(time.IsItemVisible(CPane1::kMode));
    EXPECT_FALSE(time.IsItemVisible(CPane1::kSpinY));
    EXPECT_TRUE(time.IsItemVisible(CPane1::kSpinX));
    EXPECT_FALSE(page->PaneWindow(1).Pane().IsItemVisible(CPane1::kSpinX));
    EXPECT_EQ(page->PaneWindow(1).Pane().GetCount(CPane1::kMode), 5);
    // The X axis offers only the time.
    EXPECT_EQ(page->GetCount(CPP_OscPanes::kXChannel), 1);
    EXPECT_EQ(page->GetLBText(CPP_OscPanes::kXChannel, 0), "Time");
    // A pane without a control does nothing, and says so.
    CPaneCtrl lone(1);
    EXPECT_EQ(lone.Attach(nullptr, 0), 1);
    lone.Pane().OnScaleChanged();
    lone.Pane().OnOffsetSpin(1);
}

TEST_F(OscPanesTest, OscPaneReadoutFollowsTheScale) {
    Choose(0, "Current");
    Choose(1, "Bus voltage");
    CGraphElement* current = m->GetElementById(0);
    CGraphElement* bus = m->GetElementById(1);
    // A step of 0.001 per division shows the offset to 1e-8; a step of 500 to 0.01.
    current->Scale = (m->YMax - m->YMin) / (m->ny * 0.001);
    current->Offset = 0.123456789;
    page->PaneWindow(1).Pane().OnScaleChanged();
    EXPECT_NEAR(page->PaneWindow(1).Pane().Offset(), 0.12345678, 1e-15);
    EXPECT_EQ(ShownStep(1), "1 mmA");
    bus->Scale = (m->YMax - m->YMin) / (m->ny * 500);
    bus->Offset = 12.3456;
    page->PaneWindow(2).Pane().OnScaleChanged();
    EXPECT_NEAR(page->PaneWindow(2).Pane().Offset(), 12.34, 1e-12);
    // The page shows the offset with the variable's decimals and keeps factor and offset in the trace.
    EXPECT_EQ(page->GetItemText(CPP_OscPanes::kOffset1 + 1), "12.3");
    EXPECT_DOUBLE_EQ(device->Oscilloscope().channelTrace[1].m_scaleFactor, 500);
    EXPECT_NEAR(device->Oscilloscope().channelTrace[1].m_offset, 12.34, 1e-12);

    // A rebuilt list that still holds the step keeps it and leaves the plot alone; one that lacks it
    // selects the nearest.
    CPaneCtrl& pane = page->PaneWindow(1);
    SelectStep(1, "20 mA");
    const double scale = current->Scale;
    pane.BuildScale(42, "mA", 1e-5, 1e9);
    EXPECT_EQ(ShownStep(1), "20 mA");
    EXPECT_DOUBLE_EQ(current->Scale, scale);
    pane.BuildScale(3, "mA", 1e-5, 1e-3);
    EXPECT_EQ(ShownStep(1), "1 mmA");
    EXPECT_FALSE(pane.AddScaleStep("1 mmA", 1e-3));
    EXPECT_TRUE(pane.AddScaleStep("7", 7));
    // An empty list leaves the combo empty.
    pane.Pane().GetScale().Clear();
    EXPECT_EQ(pane.Pane().FillScaleCombo(), 1);
    EXPECT_EQ(pane.Pane().GetCount(CPane1::kScale), 0);
    pane.Pane().OnSelectScale();  // the step is taken as 1 then
    EXPECT_DOUBLE_EQ(current->UnitxGrid, 1.0);
}

TEST_F(OscPanesTest, OscPaneSpinModeAndCenter) {
    Choose(0, "Current");
    CPane1& pane = page->PaneWindow(1).Pane();
    CGraphElement* e = m->GetElementById(0);
    // Without points the arrows change nothing.
    pane.OnOffsetSpin(3);
    EXPECT_DOUBLE_EQ(e->Offset, 0.0);
    Fill(0);
    // One step moves the trace by one pixel.
    sheet->ScopeWindow().Ctrl().UpdateLayout();
    const double pixel = m->YPerPixel / e->Scale;
    pane.OnOffsetSpin(3);
    EXPECT_NEAR(e->Offset, 3 * pixel, 1e-12);
    EXPECT_DOUBLE_EQ(pane.Offset(), e->Offset);
    const double xOffset = m->XOffset;
    page->PaneWindow(0).Pane().OnOffsetSpin(-2);
    EXPECT_NEAR(m->XOffset, xOffset - 2 * m->XPerPixel, 1e-12);
    // Mode and centre act on the element.
    pane.SetCurSel(CPane1::kMode, 4);
    pane.OnSelectMode();
    EXPECT_EQ(e->Mode, 4);
    pane.SetCurSel(CPane1::kMode, 2);
    pane.OnSelectMode();
    pane.OnCenter();
    EXPECT_NE(e->Center, 0.0);
    EXPECT_DOUBLE_EQ(e->Offset, -e->Center);
}

TEST_F(OscPanesTest, OscMemoryCopiesAndWhatEachPaneControls) {
    Choose(0, "Current");
    Fill(0);
    CPaneCtrl& pane = page->PaneWindow(1);
    CdlgOscMemory& memory = page->Memory();
    page->SendCommand(CPP_OscPanes::kViewMemory, ui::BN_CLICKED);
    ASSERT_TRUE(memory.isVisible());
    EXPECT_FALSE(page->IsItemEnabled(CPP_OscPanes::kViewMemory));
    EXPECT_EQ(memory.windowTitle().toStdString(), "Oscilloscope memory");
    // "Memory" without a copy: the pane goes on controlling the channel, the radio stays as clicked.
    memory.CheckRadioButton(699, 701, 700);
    Click(memory, 700);
    EXPECT_EQ(pane.linkMode, CPaneCtrl::kLinkChannel);
    EXPECT_EQ(memory.IsItemChecked(700), 1);
    // "Clone track" twice keeps only the newest copy.
    Click(memory, 711);
    const int first = pane.memoryElement;
    ASSERT_GE(first, 1);
    EXPECT_EQ(m->GetElementById(first)->Name, "copy " + m->GetElementById(0)->Name);
    m->GetElementById(first)->Name = "older copy";
    Click(memory, 711);
    EXPECT_EQ(m->Elements.size(), 5u);
    EXPECT_EQ(m->GetElementById(pane.memoryElement)->Name, "copy " + m->GetElementById(0)->Name);
    const int copy = pane.memoryElement;
    // "Memory": scale and offset act on the copy only.
    Click(memory, 700);
    EXPECT_EQ(pane.linkMode, CPaneCtrl::kLinkMemory);
    const double channelStep = m->GetElementById(0)->UnitxGrid;
    SelectStep(1, "200 mA");
    EXPECT_DOUBLE_EQ(m->GetElementById(copy)->UnitxGrid, 200);
    EXPECT_DOUBLE_EQ(m->GetElementById(0)->UnitxGrid, channelStep);
    page->SetItemText(CPP_OscPanes::kOffset1, "0.125");
    Click(*page, CPP_OscPanes::kUpdateOffset1);
    EXPECT_DOUBLE_EQ(m->GetElementById(copy)->Offset, 0.125);
    EXPECT_DOUBLE_EQ(m->GetElementById(0)->Offset, 0.0);
    // "Both": one choice sets the same value per division on the channel and its copy.
    memory.CheckRadioButton(699, 701, 701);
    Click(memory, 701);
    SelectStep(1, "50 mA");
    EXPECT_DOUBLE_EQ(m->GetElementById(copy)->UnitxGrid, 50);
    EXPECT_DOUBLE_EQ(m->GetElementById(0)->UnitxGrid, 50);
    testsupport::SaveShot(memory, "osc_memory");
    // "Destroy clone": the copy goes and the pane controls its channel.
    Click(memory, 712);
    EXPECT_EQ(m->GetElementById(copy), nullptr);
    EXPECT_EQ(pane.memoryElement, 0);
    EXPECT_EQ(pane.linkMode, CPaneCtrl::kLinkChannel);
    // Closing keeps the radios for the next show; the panes keep what they control.
    memory.CheckRadioButton(702, 704, 703);
    Click(memory, ui::IDCANCEL);
    EXPECT_FALSE(memory.isVisible());
    EXPECT_TRUE(page->IsItemEnabled(CPP_OscPanes::kViewMemory));
    EXPECT_EQ(device->m_oscMemoryLinkModes, (std::array<int16_t, 4>{2, 1, 0, 0}));
    memory.CheckRadioButton(699, 701, 699);
    memory.CheckRadioButton(702, 704, 702);
    page->SendCommand(CPP_OscPanes::kViewMemory, ui::BN_CLICKED);
    EXPECT_EQ(memory.IsItemChecked(701), 1);
    EXPECT_EQ(memory.IsItemChecked(703), 1);
    EXPECT_EQ(memory.IsItemChecked(705), 1);

    // "Clear" in the trigger window takes the copies with the stored traces: a pane forgets its copy, so
    // that a later copy with the same id is not taken for it.
    Click(memory, 711);
    ASSERT_TRUE(pane.HasMemory());
    prompts->answer(platform::IDYES);
    static_cast<QAbstractButton*>(sheet->TriggerWindow().Item(CdlgOscTrigger::kClear))->click();
    EXPECT_EQ(m->Elements.size(), 4u);
    EXPECT_FALSE(pane.HasMemory());
    EXPECT_EQ(pane.linkMode, CPaneCtrl::kLinkChannel);
}

TEST_F(OscPanesTest, OscChannelControls) {
    osc_vars& vars = device->Oscilloscope();
    // A variable on a channel without one ticks "Enable"; clearing the box drops the variable and
    // rebuilds the order while the combo keeps showing it.
    EXPECT_EQ(page->IsItemChecked(CPP_OscPanes::kEnable1 + 2), 0);
    Choose(2, "Current");
    EXPECT_EQ(page->IsItemChecked(CPP_OscPanes::kEnable1 + 2), 1);
    EXPECT_EQ(vars.channelTitle[2], "Current");
    page->CheckItem(CPP_OscPanes::kEnable1 + 2, 0);
    Click(*page, CPP_OscPanes::kEnable1 + 2);
    EXPECT_EQ(vars.channelTitle[2], "");
    EXPECT_EQ(vars.channelTrace[2].m_id, -1);
    EXPECT_EQ(page->ChannelCombo(2)->currentText().toStdString(), "Current");
    page->CheckItem(CPP_OscPanes::kEnable1 + 2, 1);
    Click(*page, CPP_OscPanes::kEnable1 + 2);
    EXPECT_EQ(vars.channelTitle[2], "Current");

    // Names and scales in the user's unit; a plain unit keeps its text.
    device->Units().SelectVelocityUnit(kUnitVelRpm);
    Choose(3, "Motor speed");
    EXPECT_EQ(m->GetElementById(3)->Name, "Motor speed (rpm)");
    EXPECT_EQ(vars.channelTrace[3].m_unit, "rpm");
    EXPECT_NE(ShownStep(4).find("rpm"), std::string::npos) << ShownStep(4);
    Choose(1, "Bus voltage");
    EXPECT_EQ(m->GetElementById(1)->Name, "Bus voltage (V)");

    // Typed offsets: a number applies, anything else applies 0.
    Fill(2);
    for (const auto& [text, offset] : {std::pair{"0.5", 0.5}, {"abc", 0.0}, {"-2.5", -2.5}, {"1,5", 0.0}}) {
        page->SetItemText(CPP_OscPanes::kOffset1 + 2, text);
        Click(*page, CPP_OscPanes::kUpdateOffset1 + 2);
        EXPECT_DOUBLE_EQ(m->GetElementById(2)->Offset, offset) << text;
    }
    // Points above the plot light the upper arrow.
    m->GetElementById(2)->Offset = 10;
    page->UpdateRangeIndicators(2);
    EXPECT_TRUE(page->RangeIndicatorLit(2, true));
    EXPECT_FALSE(page->RangeIndicatorLit(2, false));
    // An autoscale setting other than 0 or 1 is taken as 0.
    device->Settings().AutoscaleMode = 7;
    Click(*page, CPP_OscPanes::kAutoscale);
    EXPECT_EQ(device->Settings().AutoscaleMode, 0);
    page->UpdateRangeIndicators(2);
    EXPECT_FALSE(page->RangeIndicatorLit(2, true));

    // View mode: a channel's variable cannot change, the acquisition's choices are off.
    sheet->SetViewMode(true);
    EXPECT_EQ(page->GetItemText(CPP_OscPanes::kViewMode), "Switch to acquire mode");
    EXPECT_FALSE(page->IsItemEnabled(CPP_OscPanes::kViewMemory));
    EXPECT_FALSE(page->IsItemEnabled(CPP_OscPanes::kEnable1));
    EXPECT_TRUE(page->IsItemEnabled(CPP_OscPanes::kLoad));
    page->ChannelCombo(2)->setCurrentIndex(page->ChannelCombo(2)->findText(QStringLiteral("Actual position")));
    page->OnSelChangeChannel(2);
    EXPECT_EQ(page->ChannelCombo(2)->currentText().toStdString(), "Current");
    EXPECT_EQ(vars.channelTitle[2], "Current");
    testsupport::SaveShot(*sheet, "osc_sheet_view_mode");
    page->Button(CPP_OscPanes::kViewMode)->click();
    EXPECT_FALSE(sheet->ViewMode());
    EXPECT_EQ(page->GetItemText(CPP_OscPanes::kViewMode), "Switch to view mode");
    EXPECT_TRUE(page->IsItemEnabled(CPP_OscPanes::kEnable1));
}

TEST_F(OscPanesTest, OscFailedUploadIsGreyUntilTheNextStart) {
    Choose(0, "Current");
    Choose(1, "Actual position");
    osc_vars& vars = device->Oscilloscope();
    const int slot0 = vars.channelTrace[0].m_id, slot1 = vars.channelTrace[1].m_id;
    ASSERT_GE(slot0, 0);
    ASSERT_GE(slot1, 0);
    auto deliver = [&](std::vector<double> first, std::vector<double> second, bool secondOk) {
        vars.pointsPerChannel = 3;
        static_cast<CGraphValuesList*>(vars.channelTrace[0].m_values.get())->Assign(std::move(first));
        static_cast<CGraphValuesList*>(vars.channelTrace[1].m_values.get())->Assign(std::move(second));
        vars.uploadOk[static_cast<size_t>(slot0)] = true;
        vars.uploadOk[static_cast<size_t>(slot1)] = secondOk;
        page->OnDataReady();
    };
    const COLORREF own = m->GetElementById(1)->LineColor;
    ASSERT_NE(own, osc_vars::kGrey);
    deliver({1, 2, 3}, {10, 20, 30}, true);
    ASSERT_EQ(m->GetElementById(1)->Points.size(), 3u);
    EXPECT_EQ(m->GetElementById(1)->ZeroMarker, 1);
    // Channel 2's upload fails: its old points stay, drawn grey, and its swatch turns grey.
    deliver({4, 5, 6}, {}, false);
    EXPECT_DOUBLE_EQ(m->GetElementById(0)->Points[0].y, 4);
    ASSERT_EQ(m->GetElementById(1)->Points.size(), 3u);
    EXPECT_DOUBLE_EQ(m->GetElementById(1)->Points[2].y, 30);
    EXPECT_EQ(m->GetElementById(1)->LineColor, osc_vars::kGrey);
    EXPECT_EQ(vars.savedColor[1], own);
    EXPECT_TRUE(testsupport::WaitFor([&] { return page->SwatchColor(1) == osc_vars::kGrey; }));
    // A second failure in a row keeps the channel's own colour for later.
    deliver({4, 5, 6}, {}, false);
    EXPECT_EQ(vars.savedColor[1], own);
    testsupport::SaveShot(*page, "osc_channels_failed_upload");
    // The next start gives the colour back.
    ASSERT_EQ(sheet->TriggerWindow().OnRun(), 0) << sheet->TriggerWindow().StatusText().toStdString();
    EXPECT_EQ(m->GetElementById(1)->LineColor, own);
    EXPECT_EQ(vars.savedColor[1], osc_vars::kGrey);
    EXPECT_TRUE(testsupport::WaitFor([&] { return page->SwatchColor(1) == own; }));
    // The start locks the panes and the channels' offsets, not the time axis's offset.
    EXPECT_FALSE(page->PaneWindow(1).isEnabled());
    EXPECT_FALSE(page->IsItemEnabled(CPP_OscPanes::kOffset1));
    EXPECT_TRUE(page->IsItemEnabled(CPP_OscPanes::kOffsetX));
    sheet->TriggerWindow().StopTrigger();
    EXPECT_TRUE(page->PaneWindow(1).isEnabled());
}

TEST_F(OscPanesTest, OscCursorDragSetsTheTriggerLevelAndOptionsAnchorAtOnce) {
    Choose(0, "Bus voltage");
    CdlgOscTrigger& trigger = sheet->TriggerWindow();
    static_cast<QAbstractButton*>(trigger.Item(CdlgOscTrigger::kShowTrigger))->setChecked(true);
    m->Cursors[0].y = 12.345;
    m->CursorIndex = 2;
    page->OnCursorMoved();
    EXPECT_EQ(qobject_cast<QLineEdit*>(trigger.Item(CdlgOscTrigger::kLevel))->text().toStdString(), "12.3");
    EXPECT_EQ(m->CursorIndex, 2);

    // The options dialog's anchor radios act on the acquired channels while it is open.
    ui::Dialog::SetModalHook([](ui::Dialog& d) {
        d.CheckRadioButton(CdlgOscDisplayOptions::kOnMedium, CdlgOscDisplayOptions::kOffsetFixed,
                           CdlgOscDisplayOptions::kOnZero);
        d.SendCommand(CdlgOscDisplayOptions::kOnZero, ui::BN_CLICKED);
        d.SendCommand(ui::IDCANCEL, ui::BN_CLICKED);
        return ui::IDCANCEL;
    });
    for (int c = 0; c < 4; ++c) m->GetElementById(c)->Anchor = 2;
    page->Button(CPP_OscPanes::kViewOptions)->click();
    EXPECT_EQ(m->GetElementById(0)->Anchor, 1);
    EXPECT_EQ(m->GetElementById(1)->Anchor, 2) << "channel 2 has no buffer slot";
    EXPECT_TRUE(page->IsItemEnabled(CPP_OscPanes::kViewOptions));
}

TEST_F(OscPanesTest, OscShellHooksApplyAConfigurationAndNewUnits) {
    Choose(0, "Current");
    Choose(1, "Motor speed");
    m->GetElementById(0)->LineColor = 0x123456;
    device->Settings().oscilloscopeGraphSettings = sheet->ScopeWindow().Ctrl().SaveSettings();
    const std::string file = (root.path() / "configuration.xml").string();
    ASSERT_TRUE(device->SaveConfigurationFile(file));
    Choose(0, "Bus voltage");
    Choose(1, "");
    m->GetElementById(0)->LineColor = 0x00FF00;
    ASSERT_TRUE(device->LoadConfigurationFile(file));
    scope::ApplyLoadedConfiguration(*device);
    EXPECT_EQ(page->ChannelCombo(0)->currentText().toStdString(), "Current");
    EXPECT_EQ(page->ChannelCombo(1)->currentText().toStdString(), "Motor speed");
    EXPECT_EQ(page->IsItemChecked(CPP_OscPanes::kEnable1 + 1), 1);
    EXPECT_EQ(m->GetElementById(0)->LineColor, 0x123456u);
    EXPECT_EQ(page->SwatchColor(0), 0x123456u);
    // New user units: the channels that show a variable follow them.
    device->Units().SelectVelocityUnit(kUnitVelRpm);
    scope::ApplyUserUnits();
    EXPECT_EQ(m->GetElementById(1)->Name, "Motor speed (rpm)");
    EXPECT_EQ(device->Oscilloscope().channelTrace[1].m_unit, "rpm");
}

}  // namespace
