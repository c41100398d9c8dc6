// The function generator page of the oscilloscope sheet, offscreen, on the simulated drive without a
// system manager over a pseudo-terminal: its layout per "Apply to" code, the presets, the start's
// question and what reaches the wire.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTabWidget>

#include "device/tests/TeskFixture.h"
#include "scope/OscSheet.h"
#include "scope/OscStimulus.h"
#include "tools/devsim/Motion.h"
#include "ui/tests/TestSupport.h"

namespace {

using P = CPP_OscStimulus;

class OscStimulusTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::test::App();
        const std::filesystem::path folder = tesktest::AddBrand(packages, root.path());
        for (const char* file : {"ServoDrive_1201.xml", "ServoDrive_1301.xml"})
            std::filesystem::copy_file(tesktest::DevicesFolder() / file, folder / file);
        std::string error;
        ASSERT_TRUE(sim.LoadScenario(tesktest::Profile("ServoDrive_1301.scenario").string(), &error)) << error;
        ASSERT_TRUE(sim.ApplyScenario("drive step=0 mode-delay=0\nmotor\n", ".", &error)) << error;
        path = sim.Start();
        ASSERT_FALSE(path.empty());
        device = std::make_unique<CTesk>(&owner, &packages);
        CTesksWnd& wnd = device->EnsureCommWindow();
        wnd.Core()->AddChannel("OFFLINE", kChannelOffline);
        wnd.Core()->AddChannel(path, kChannelSerial, path);
        wnd.SetPendingConnectionString(path + ":node1 timeout300");
        ASSERT_EQ(device->ConnectAndInitialize(), 0);
        ASSERT_FALSE(device->m_hasSystemManager);
        scope::ShowOscilloscope(device.get(), nullptr);
        sheet = scope::OscilloscopeSheet();
        ASSERT_NE(sheet, nullptr);
        page = sheet->StimulusPage();
        ASSERT_NE(page, nullptr);
        auto* tabs = sheet->findChild<QTabWidget*>();
        ASSERT_NE(tabs, nullptr);
        tabs->setCurrentWidget(page);
        ASSERT_TRUE(ui::test::WaitFor([&] { return page->IsCreated() && page->isVisible(); }));
        sim.Motion()->ClearLog();
    }
    void TearDown() override {
        scope::CloseOscilloscope();
        device.reset();
        sim.Stop();
    }
    void ApplyTo(int code) {
        auto* combo = page->Item<QComboBox>(P::kApplyTo);
        const int index = combo->findData(code);
        ASSERT_GE(index, 0) << code;
        combo->setCurrentIndex(index);
        emit combo->activated(index);
    }
    void SetLoadPresets(bool on) {
        if ((page->IsItemChecked(P::kLoadPresets) != 0) != on) page->Item<QAbstractButton>(P::kLoadPresets)->click();
    }
    std::vector<std::string> Writes() const {
        std::vector<std::string> out;
        for (const devsim::MotionLogEntry& e : sim.Motion()->Log())
            out.push_back(e.cell + "=" + std::to_string(e.value));
        return out;
    }

    platform::TemporaryRoot root;
    std::shared_ptr<platform::ScriptedPrompt> prompts = std::make_shared<platform::ScriptedPrompt>();
    platform::ScopedPromptHandler promptScope{prompts};
    CXmlPackageList packages;
    devsim::DeviceSimulator sim;
    tesktest::RecordingOwner owner;
    std::unique_ptr<CTesk> device;
    std::string path;
    CPS_Osc* sheet = nullptr;
    CPP_OscStimulus* page = nullptr;
};

}  // namespace

TEST_F(OscStimulusTest, OscStimulusLayoutPerApplyToCode) {
    struct Case {
        int code;
        bool amplitude, acceleration, targetPosition, targetVelocityLabel;
    } cases[] = {
        {10, true, false, false, true}, {20, true, false, false, true}, {30, true, false, false, true},
        {40, false, true, false, true}, {50, false, true, true, false}, {60, false, false, false, false},
    };
    for (const bool presets : {false, true}) {
        SetLoadPresets(presets);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.code << (presets ? " presets" : ""));
            ApplyTo(c.code);
            EXPECT_EQ(page->IsItemEnabled(P::kAmplitude), c.amplitude);
            EXPECT_EQ(page->IsItemEnabled(P::kAcceleration), c.acceleration);
            EXPECT_EQ(page->IsItemEnabled(P::kTargetPosition), c.targetPosition);
            EXPECT_EQ(page->IsItemVisible(P::kProfileVelocityLabel), c.code == 50);
            EXPECT_EQ(page->IsItemEnabled(P::kReference), c.amplitude && !presets);
            EXPECT_EQ(page->IsItemEnabled(P::kSingle), c.code == 50 && !presets);
            EXPECT_EQ(page->GeneratorKind(), c.code == 40 || c.code == 50 ? 2 : 1);
        }
    }
    ApplyTo(30);
    EXPECT_EQ(page->GetItemText(P::kAmplitudeUnit), device->Units().GetUnitName("PositionUnits"));
    ApplyTo(10);
    EXPECT_EQ(page->GetItemText(P::kAmplitudeUnit), device->Units().GetUnitName("VelocityUnits"));
}

TEST_F(OscStimulusTest, OscStimulusPresetsOfTheCommand) {
    SetLoadPresets(true);
    ApplyTo(50);  // the preset named after the command
    EXPECT_EQ(page->GetItemText(P::kDelay), "1.5");
    EXPECT_TRUE(page->IsItemChecked(P::kRepetitive));
    EXPECT_TRUE(page->IsItemChecked(P::kForwardBackward));
    EXPECT_EQ(page->GetItemText(P::kTargetPosition), "4096");  // one revolution
    EXPECT_FALSE(page->IsItemEnabled(P::kRepetitive));
}

TEST_F(OscStimulusTest, OscStimulusAStartAnsweredNoWritesNothing) {
    SetLoadPresets(false);
    ApplyTo(30);
    page->SetItemText(P::kAmplitude, "100");
    for (const int answer : {platform::kMessageNo, platform::kMessageNoChecked, platform::IDCANCEL}) {
        prompts->answer(answer);
        page->Item<QAbstractButton>(P::kStart)->click();
        EXPECT_TRUE(Writes().empty()) << ::testing::PrintToString(Writes());
        EXPECT_FALSE(page->RunActive());
    }
    // A field that is not a number refuses the start before the question.
    page->SetItemText(P::kAmplitude, "abc");
    prompts->answer(platform::IDOK);
    page->Item<QAbstractButton>(P::kStart)->click();
    EXPECT_EQ(prompts->texts().back(), "Invalid number 'abc'");
    EXPECT_TRUE(Writes().empty());
}

TEST_F(OscStimulusTest, OscStimulusScreenshots) {
    const char* folder = std::getenv("SOLVANE_SCREENSHOTS");
    if (!folder) GTEST_SKIP() << "SOLVANE_SCREENSHOTS names the folder for the pictures";
    for (const int code : {10, 40, 50}) {
        ApplyTo(code);
        QCoreApplication::processEvents();
        sheet->grab().save(QString::fromStdString(std::string(folder) + "/stimulus_" + std::to_string(code) + ".png"));
    }
}
