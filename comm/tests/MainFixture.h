/*
 * Turns a short list of cells and identity numbers into a dictionary file, plays it in the
 * simulator and connects a core to it. DictionaryXml and DriveComponents must describe the same
 * firmware, since the core chooses the file by what the device reports; their defaults do. Connect
 * runs the steps in the order they depend on: file, simulator, channels, settings, node. Tests
 * that need another dictionary or a failing connect skip Connect and repeat these steps with their
 * own changes. All files lie below one temporary root that outlives the core.
 */
#pragma once
// The communication core connected to the device simulator over a real pseudo-terminal, with a
// dictionary written for the test into a folder of its own brand.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "comm/tests/CoreProbe.h"
#include "comm/Main.h"
#include "model/DeviceIdentity.h"
#include "model/XmlPackageList.h"
#include "platform/Folders.h"
#include "platform/Messages.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"
#include "tools/devsim/DeviceSimulator.h"

namespace coretest {

// Lists fill this by position, as in {"ReadOnly", 111, 2, 0, 1, 0} for name, address, size, sign,
// read and write. A new field belongs at the end with a default, or the existing rows change
// meaning.
struct Cell {
    std::string name;
    int modbus = -1;  // -1: no Modbus address
    int size = 2;
    // A value of 1 makes reads sign-extend; 0 and 2 leave the upper bits clear.
    int sign = 0;
    int read = 1, write = 1;
};

// The cells every test dictionary holds.
inline std::vector<Cell> StandardCells() {
    // Modbus addresses count 16-bit registers, so a cell of three or four bytes takes two: U24 at
    // 105 uses 105 and 106, and S32 follows at 107. Keep that spacing when adding cells. Tests use
    // these addresses as plain numbers, such as 109 for U32.
    return {
        {"U8", 100, 1, 0},
        {"S8", 101, 1, 1},
        {"U16", 102, 2, 0},
        {"S16", 103, 2, 1},
        {"Raw16", 104, 2, 2},
        {"U24", 105, 3, 0},
        {"S32", 107, 4, 1},
        {"U32", 109, 4, 0},
        {"ReadOnly", 111, 2, 0, 1, 0},
        {"WriteOnly", 112, 2, 0, 0, 1},
        {"NoModbus", -1, 2, 0},
        {"UserDriveName", 200, 16, 0},
        {"ModbusError", 58, 2, 0, 1, 0},
        {"controlword", 41, 2, 0},
        {"statusword", 40, 2, 0, 1, 0},
        {"B10", 10, 2, 0},
        {"B11", 11, 4, 0},
        {"B13", 13, 4, 0},
        {"B16", 16, 2, 1},
    };
}

// The defaults match the device that DriveComponents sets up, hardware 120 and firmware 1201 at
// 3.0.0, so a default dictionary is found without a prompt.
struct Dictionary {
    std::string hw = "120";
    int sw = 1201;
    int major = 3, minor = 0, patch = 0, prestatus = 0, prenumber = 0;
    int compact = 40;
    std::string descr = "Test drive";
    bool validOem = true;
    std::vector<Cell> cells = StandardCells();
    bool withIdentity = true;
};

// Texts are inserted unescaped, so names and the description must not contain characters that XML
// reserves.
inline std::string DictionaryXml(const Dictionary& d) {
    // The proof is computed from sw and major, so changing either still gives a valid file.
    // Clearing validOem adds 1, which makes the number wrong on purpose.
    const long oem =
        ComputeOemProof(static_cast<uint32_t>(d.sw), static_cast<uint32_t>(d.major)) + (d.validOem ? 0 : 1);
    std::string text = strprintf(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DEVICE hw=\"%s\" sw=\"%d\" sw_ver=\"%d\" build=\"0\" "
        "version=\"1\" xml_ver=\"3\">\n<Description>%s</Description>\n",
        d.hw.c_str(), d.sw, d.major, d.descr.c_str());
    // Without this element the file still carries sw and the major version in the DEVICE
    // attributes above.
    if (d.withIdentity)
        text += strprintf(
            "<Identity><Product code=\"%d\" name=\"\"/><Version major=\"%d\" minor=\"%d\" patch=\"%d\" "
            "prestatus=\"%d\" "
            "prenumber=\"%d\"/><Attributes><Attribute code=\"1\" value=\"3\"/></Attributes></Identity>\n",
            d.sw, d.major, d.minor, d.patch, d.prestatus, d.prenumber);
    text += strprintf(
        "<ClientList oem=\"%ld\"><Client name=\"Hollet\" "
        "minVer=\"1.0.0\"><Data><Type>fw</Type></Data></Client></ClientList>\n",
        oem);
    text += strprintf("<Modbus compact=\"%d\"/>\n<ITEMS>\n", d.compact);
    // Ids follow list order from 1 and also form the CAN address: the third cell gets 0x2003.00.
    // Inserting a cell in the middle shifts both for all cells after it.
    int id = 1;
    for (const Cell& c : d.cells) {
        text += strprintf(
            "<ITEM id=\"%d\" name=\"%s\" size=\"%d\" signed=\"%d\" read=\"%d\" write=\"%d\" canaddress=\"0x%04X.00\"",
            id, c.name.c_str(), c.size, c.sign, c.read, c.write, 0x2000 + id);
        // A cell with -1 gets no address attribute at all, which is what makes NoModbus refuse
        // with -30.
        if (c.modbus >= 0) text += strprintf(" modbusaddress=\"%d\"", c.modbus);
        text += "/>\n";
        ++id;
    }
    text += "</ITEMS>\n</DEVICE>\n";
    return text;
}

inline void WriteText(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    // The stream is a temporary, so the file is flushed and closed when this statement ends and
    // can be loaded right after.
    std::ofstream(path, std::ios::binary) << text;
}

// A brand whose current folder and data folder lie below the test root.
struct TestBrand {
    explicit TestBrand(const std::filesystem::path& base) {
        auto brand = std::make_unique<CBrand>();
        brand->m_strName = "Veltrane";
        brand->m_strSelected = (base / "modules" / "Module 1" / "Xml").string();
        brand->m_strDataFolder = (base / "common").string();
        // The folder must exist from the start, because a test may copy a file into it without
        // going through WriteText.
        std::filesystem::create_directories(brand->m_strSelected);
        packages.m_arrBrands.push_back(std::move(brand));
    }
    CBrand& brand() { return *packages.m_arrBrands.front(); }
    std::filesystem::path folder() { return brand().m_strSelected; }
    CXmlPackageList packages;
};

// The firmware carries attribute 1 with value 3, the same pair that DictionaryXml writes. The
// version numbers are cast to 16 bits and must fit.
inline void DriveComponents(devsim::DeviceSimulator& sim, int major = 3, int minor = 0, int patch = 0) {
    using devsim::SimComponent;
    sim.SetComponentTree({SimComponent{120, 2, 1, 0, 0, 0, {{1, 1}}, {}}, SimComponent{1201,
                                                                                       static_cast<int16_t>(major),
                                                                                       static_cast<int16_t>(minor),
                                                                                       static_cast<int16_t>(patch),
                                                                                       0,
                                                                                       0,
                                                                                       {{1, 3}},
                                                                                       {}}});
}

}  // namespace coretest

// A core with one node (id 1) on a serial channel to the simulator.
class CoreTest : public ::testing::Test {
protected:
    // Writes the dictionary, loads it into the simulator, connects node 1.
    void Connect(const coretest::Dictionary& dictionary = {}, bool wordSwap = false, uint32_t replyTimeoutMs = 300) {
        // The file goes into the brand's selected folder, so the core can find the very file that
        // the simulator plays.
        const auto file = brand.folder() / "Drive_1201.xml";
        coretest::WriteText(file, coretest::DictionaryXml(dictionary));
        std::string error;
        ASSERT_TRUE(sim.LoadDictionary(file.string(), &error)) << error;
        coretest::DriveComponents(sim);
        sim.SetWordSwap(wordSwap);
        path = sim.Start();
        ASSERT_FALSE(path.empty());
        core = std::make_unique<CMain>(platform::WindowHandle{}, &brand.packages);
        offlineChannel = core->AddChannel("OFFLINE", kChannelOffline);
        channel = core->AddChannel(path, kChannelSerial, path);
        CModbusChannel::Settings settings;
        settings.portName = path;
        settings.replyTimeoutMs = replyTimeoutMs;
        // The settings are requested before the first connect, so that it already uses this reply
        // time-out. They replace the whole set, hence the port name is given again.
        core->GetModbusChannel(channel)->SetRequestedSettings(settings);
        std::string text;
        uint32_t key = 0;
        ASSERT_EQ(core->NodeConnect(&identity, &text, &key, 1, channel), 0) << core->GetLastErrorText();
        identityText = text;
        // Drops the traffic of the connect, so tests that count requests see only their own.
        sim.ClearRequests();
    }

    void TearDown() override {
        core.reset();
        sim.Stop();
    }

    // A default argument cannot use a member, so -2 stands for the serial channel; -1 is already
    // taken as a channel value in the core's calls.
    auto* Node(uint8_t id = 1, int onChannel = -2) {
        return CMainTestProbe::Node(*core, core->FindNode(id, onChannel == -2 ? channel : onChannel));
    }

    // Function 3 is the Modbus request that reads holding registers; writes and other requests are
    // left out.
    std::vector<devsim::WireRequest> Reads() {
        std::vector<devsim::WireRequest> out;
        for (auto& r : sim.Requests())
            if (r.function() == 3) out.push_back(r);
        return out;
    }

    // Members are built from top to bottom and destroyed in reverse: promptScope needs prompts,
    // brand needs root, and core uses brand.packages. Keep this order when adding members.
    platform::TemporaryRoot root;
    platform::MessageLoop loop;
    std::shared_ptr<platform::ScriptedPrompt> prompts = std::make_shared<platform::ScriptedPrompt>();
    platform::ScopedPromptHandler promptScope{prompts};
    coretest::TestBrand brand{root.path()};
    devsim::DeviceSimulator sim;
    CDeviceIdentity identity;
    std::unique_ptr<CMain> core;
    std::string path, identityText;
    int channel = -1, offlineChannel = -1;
};
