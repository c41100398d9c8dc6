// The watch step of the watch-and-data thread against the simulated drive running a real PLC image:
// values through the VM's requests in both byte orders, writes that reach the program, and the
// per-cell path of a drive without a VM channel.
#include <cstring>

#include "testsupport/TeskFixture.h"
#include "plc/DBI.h"
#include "plc/WatchVarActive.h"
#include "tools/devsim/PlcMachine.h"
#include "tools/devsim/tests/PlcBuild.h"

namespace {

// The rows a name resolves to.
class Rows : public IWatchRows {
public:
    void SetRow(int, const std::string& name, const std::string& type, bool, const CVarRowData& record,
                const std::string&) override {
        Add(name, type, record);
    }
    void InsertRow(const std::string& name, const std::string& type, bool, const CVarRowData& record, int, int, bool,
                   int) override {
        Add(name, type, record);
    }
    void SetRowError(int, const std::string& name, const std::string& text) override { errors.push_back(name + text); }
    void Add(const std::string& name, const std::string& type, const CVarRowData& record) {
        names.push_back(name);
        types.push_back(type);
        records.push_back(record);
    }
    std::vector<std::string> names, types, errors;
    std::vector<CVarRowData> records;
};

const plcbuild::Built& Program() {
    static platform::TemporaryRoot root;
    static const plcbuild::Built built = plcbuild::Build(root.path() / "prog", plcbuild::kWatchedProgram, "Watched", 3);
    return built;
}

std::string ScenarioText(const char* profile, bool withVm) {
    std::ifstream in(testsupport::Profile(profile));
    std::string text, line;
    while (std::getline(in, line))
        if (withVm || line.rfind("vm ", 0) != 0) text += line + "\n";
    return text;
}

struct WatchCase {
    const char* profile;
    bool vm;
};

class WatchStepTest : public TeskTest, public ::testing::WithParamInterface<WatchCase> {
protected:
    void LoadSimulator() override {
        ASSERT_TRUE(Program().ok) << Program().messages;
        std::string error;
        ASSERT_TRUE(sim.ApplyScenario(ScenarioText(GetParam().profile, GetParam().vm) + "plc scan=5 restart=0\n",
                                      testsupport::Profile("").string(), &error))
            << error;
        plc = sim.Plc();
        ASSERT_NE(plc, nullptr);
        ASSERT_TRUE(plc->LoadImage(Program().image));
    }
    // The rows of the names, in the order given, into the list.
    void Watch(const std::vector<std::string>& names) {
        ASSERT_EQ(dbi.Load(Program().dbiPath.c_str()), S_OK);
        for (const auto& name : names) {
            Rows one;
            ASSERT_EQ(dbi.AddVariable(name, 1, &one), 0) << name << ::testing::PrintToString(one.errors);
            rows.names.push_back(name);
            rows.types.push_back(one.types[0]);
            rows.records.push_back(one.records[0]);
        }
        std::vector<std::pair<int, CVarRowData>> items;
        for (size_t i = 0; i < rows.records.size(); ++i) items.emplace_back(static_cast<int>(i + 1), rows.records[i]);
        CVMComm& vmChannel = device->VmChannel();
        list->SetChannel(vmChannel.IsBigEndian(), static_cast<int>(vmChannel.IdentificationByte()),
                         static_cast<int>(vmChannel.MaxMessageSize()));
        ASSERT_TRUE(list->Rebuild(items));
        device->SetActiveWatchList(list);
        ASSERT_TRUE(device->StartWatch(2000));
    }
    std::vector<WatchItemView> Items() {
        std::vector<WatchItemView> views;
        list->ResetDisplayCursor();
        for (WatchItemView v; list->GetNextDisplayItem(&v) == 0;) views.push_back(v);
        return views;
    }
    static uint32_t ValueOf(const WatchItemView& v) {
        uint32_t value = 0;
        for (size_t i = 0; i < v.value.size() && i < 4; ++i) value |= uint32_t{v.value[i]} << (8 * i);
        return value;
    }
    // The variable's value as the VM's memory holds it.
    uint32_t Memory(size_t index) {
        const CVarRowData& r = rows.records[index];
        const auto bytes = plc->ReadMemory(r.segment, r.offset, r.size);
        if (!bytes) return 0xDEAD;
        const bool big = GetParam().vm && device->VmChannel().IsBigEndian();
        if (r.bit < 8) return ((*bytes)[0] >> r.bit) & 1;
        uint32_t v = 0;
        for (uint32_t i = 0; i < r.size; ++i) v = v << 8 | (*bytes)[big ? i : r.size - 1 - i];
        return v;
    }
    // The watch thread posts nothing when it stores a value: the loop is pumped in short slices so
    // that each new round is looked at, within a bound that only a fault reaches.
    bool Wait(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            loop.pumpFor(std::chrono::milliseconds(5));
        }
        return true;
    }
    bool AllGood() {
        const auto items = Items();
        for (const auto& v : items)
            if (v.state != CWatchVarRead::kGood) return false;
        return !items.empty();
    }

    devsim::PlcMachine* plc = nullptr;
    CDBI dbi;
    Rows rows;
    std::shared_ptr<CWatchVarActive> list = std::make_shared<CWatchVarActive>();
};

TEST_P(WatchStepTest, WatchedValuesFollowTheProgram) {
    ASSERT_EQ(Connect(), 0) << ::testing::PrintToString(prompts->texts());
    EXPECT_EQ(device->VmChannel().MaxMessageSize() > 0, GetParam().vm);
    Watch({"counter", "flags[3]", "rec.speed", "mirror", "setpoint"});
    ASSERT_TRUE(Wait([&] { return AllGood(); })) << Items()[0].state;
    const uint32_t first = ValueOf(Items()[0]);
    ASSERT_TRUE(Wait([&] { return ValueOf(Items()[0]) > first + 2; })) << "the counter grows";
    EXPECT_EQ(ValueOf(Items()[1]), 1u) << "flags[3], a bit";

    // The write reaches the program, which copies it to the mirror.
    const uint8_t setpoint[4] = {0xD2, 0x04, 0, 0};  // 1234
    ASSERT_TRUE(list->SetPendingWrite(5, std::vector<uint8_t>(setpoint, setpoint + 4)));
    ASSERT_TRUE(Wait([&] { return ValueOf(Items()[3]) == 1234 && Items()[4].state == CWatchVarRead::kGood; }));
    EXPECT_EQ(Memory(4), 1234u);

    // Stopped, a later round shows the VM's memory exactly. A round shows its items one by one: the
    // first item may already hold the stopped value while the others still show the round before.
    ASSERT_EQ(device->WriteValue("vm_CommandRunStop", 1), 0);
    ASSERT_FALSE(plc->Running());
    const auto allEqual = [&] {
        const auto items = Items();
        for (size_t i = 0; i < items.size(); ++i)
            if (ValueOf(items[i]) != Memory(i)) return false;
        return items.size() == rows.names.size();
    };
    EXPECT_TRUE(Wait(allEqual)) << [&] {
        std::string text;
        const auto items = Items();
        for (size_t i = 0; i < items.size(); ++i)
            text += rows.names[i] + " " + std::to_string(ValueOf(items[i])) + "/" + std::to_string(Memory(i)) + " ";
        return text;
    }();
}

TEST_P(WatchStepTest, ASmallVariableIsWrittenOnlyWithItsOwnSize) {
    // Per cell, an offset without a size code makes the drive write 4 bytes: a BYTE is never written
    // that way, its neighbours kept. The VM's request 4 writes it with its size.
    ASSERT_EQ(Connect(), 0);
    Watch({"small", "setpoint"});
    ASSERT_TRUE(Wait([&] { return AllGood(); }));
    ASSERT_TRUE(list->SetPendingWrite(1, {7}));
    ASSERT_TRUE(list->SetPendingWrite(2, {99, 0, 0, 0}));
    ASSERT_TRUE(Wait([&] { return Memory(1) == 99; }));
    ASSERT_TRUE(Wait([&] { return AllGood() && ValueOf(Items()[1]) == 99; }));
    EXPECT_EQ(Memory(0), GetParam().vm ? 7u : 0u);
    EXPECT_EQ(ValueOf(Items()[0]), Memory(0));
}

TEST_P(WatchStepTest, ATabDeletedWhileServed) {
    ASSERT_EQ(Connect(), 0);
    Watch({"counter", "mirror"});
    ASSERT_TRUE(Wait([&] { return AllGood(); }));
    // The window goes: the thread keeps its own reference for the step it runs.
    std::weak_ptr<CWatchVarActive> gone = list;
    device->ClearActiveWatchList(list.get());
    list.reset();
    EXPECT_TRUE(Wait([&] { return gone.expired(); }));
    EXPECT_EQ(device->ActiveWatchList(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Drives, WatchStepTest,
                         ::testing::Values(WatchCase{"ServoDrive_1201.scenario", true},
                                           WatchCase{"ServoDrive_1301.scenario", true},
                                           WatchCase{"ServoDrive_1301.scenario", false}),
                         [](const ::testing::TestParamInfo<WatchCase>& drive) {
                             return std::string(drive.param.profile).substr(11, 4) + (drive.param.vm ? "Vm" : "Cells");
                         });

}  // namespace
