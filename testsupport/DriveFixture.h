#pragma once
// The shipped servo drive played by the simulator over a real pseudo-terminal, connected through the
// communication core, with the readers the device object hands the description code.
#include <filesystem>
#include <string>
#include <vector>

#include "comm/tests/MainFixture.h"
#include "device/description/DescriptionTables.h"
#include "device/description/DeviceDescription.h"

inline const std::string kShippedDescription = SOLVANE_SOURCE_DIR "/data/devices/ServoDrive_1201.xml";

class DriveTest : public CoreTest {
protected:
    void ConnectShippedDrive() {
        std::filesystem::copy_file(kShippedDescription, brand.folder() / "ServoDrive_1201.xml");
        std::string error;
        ASSERT_TRUE(sim.LoadDictionary(kShippedDescription, &error)) << error;
        coretest::DriveComponents(sim);
        path = sim.Start();
        ASSERT_FALSE(path.empty());
        core = std::make_unique<CMain>(platform::WindowHandle{}, &brand.packages);
        channel = core->AddChannel(path, kChannelSerial, path);
        uint32_t key = 0;
        ASSERT_EQ(core->NodeConnect(&identity, &identityText, &key, 1, channel), 0) << core->GetLastErrorText();
        sim.ClearRequests();
    }

    // The device object's one-shot default group: every cell a 4-byte read, executed once.
    ConditionCellGroupReader GroupReader() {
        return [this](std::vector<ConditionCellRead>& cells) {
            for (ConditionCellRead& cell : cells)
                core->GroupAddItemByName(core->DefaultGroup(), cell.name.c_str(), 0, &cell.value, 4, &cell.result,
                                         nullptr);
            core->ReadDefaultGroup();
        };
    }

    // `CTesk::ReadValue`.
    CellReader Reader() {
        return [this](const std::string& name, int64_t& value) {
            uint32_t word = 0;
            const int code = core->ReadCellByName(name.c_str(), &word);
            value = word;
            return code;
        };
    }

    // The node identity text as the device object receives it.
    CXmlDocument& IdentityDocument() {
        identityDocument.Clear();
        EXPECT_EQ(identityDocument.LoadXml(identityText), S_OK);
        return identityDocument;
    }

    CXmlDocument identityDocument;
};
