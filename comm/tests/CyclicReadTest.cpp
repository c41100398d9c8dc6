// Cyclic reads against the simulator: sharing, posting of changes, pause and resume, stalls,
// growth of the table.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>

#include "MainFixture.h"
#include "model/ParamDw.h"

using namespace std::chrono_literals;
using devsim::Fault;
using devsim::FaultKind;

namespace {
// Message number that Record() and the groups with a window pass to the core, and the only one the
// target counts as a post.
constexpr platform::UINT kNotify = platform::WM_USER + 2;
}

// Common ground for the cyclic tests: the core's posts arrive as window messages and are collected
// per cell. They are handled while the loop is pumped, so a test has to pump before it looks at
// posts.
class CyclicTest : public CoreTest {
protected:
    void SetUp() override {
        target = std::make_unique<platform::FunctionTarget>(
            [this](platform::UINT message, platform::WPARAM w, platform::LPARAM) {
                if (message == kNotify) {
                    // The message carries the address of the cell, not its value. The value is
                    // taken when the message is handled, so it is the cell's content at that time
                    // which gets recorded.
                    auto* cell = reinterpret_cast<CParamDw*>(w);
                    posts[cell].push_back(cell->GetValue());
                }
                return 0;
            });
    }
    // The base fixture goes down first, while the window named in the cyclic records still exists.
    // The core treats a record whose window is gone as an error, as RegistrationRules shows.
    void TearDown() override {
        CoreTest::TearDown();
        target.reset();
    }

    // The name is looked up in the dictionary of the connected node, so Connect() has to come
    // first.
    const _CELLITEM* Item(const char* name) { return core->GetVocabulary(Node()->dictionary)->FindItem(name); }

    // Only the selected rate is set and the other keeps its default. A rate of 0 here therefore
    // gives the "both rates 0" case of RegistrationRules.
    CyclicRecord Record(CParamDw* cell, uint32_t rateMs) {
        CyclicRecord record;
        record.rateSelectedMs = rateMs;
        record.notifyMessage = kNotify;
        record.notifyWindow = target->handle();
        record.target = cell;
        return record;
    }

    // Registers a read, since the last argument is the write flag. The cell both receives the
    // value and identifies the post, and it must stay alive until the thread is stopped.
    int Register(const char* name, CParamDw* cell, uint32_t rateMs) {
        return core->AddCyclicItem(Item(name), nullptr, 4, cell, Record(cell, rateMs), 1,
                                   static_cast<uint32_t>(channel), false);
    }

    // Pumps in short steps: some of the awaited changes come without a message.
    bool WaitFor(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        // The condition is tested before the deadline, so one that already holds succeeds whatever
        // the timeout.
        while (!predicate()) {
            if (std::chrono::steady_clock::now() >= end) return false;
            loop.pumpFor(5ms);
        }
        return true;
    }

    std::unique_ptr<platform::FunctionTarget> target;
    // Indexing with a cell that has had no post yet creates an empty list, so tests can ask for
    // size() or empty() without looking the cell up first.
    std::map<CParamDw*, std::vector<uint32_t>> posts;
};

TEST_F(CyclicTest, RegistrationRules) {
    Connect();
    CParamDw cell;
    ASSERT_EQ(Register("U16", &cell, 500), 0);
    // The same item with the same cell joins the existing entry: the count stays 1, the references
    // go to 2 and the faster rate wins, 100 ms over 500 ms.
    ASSERT_EQ(Register("U16", &cell, 100), 0);
    ASSERT_EQ(core->CyclicEntryCount(), 1);
    EXPECT_EQ(core->GetCyclicEntry(0)->references, 2);
    EXPECT_EQ(core->GetCyclicEntry(0)->rateSelectedMs, 100u);
    // A slower one does not slow it down.
    ASSERT_EQ(Register("U16", &cell, 900), 0);
    EXPECT_EQ(core->GetCyclicEntry(0)->rateSelectedMs, 100u);

    struct Case {
        const char* what;
        const char* name;
        bool write;
        uint32_t rate;
        bool liveWindow;
        int code;
        const char* text;
    } cases[] = {
        {"both rates 0", "U16", false, 0, true, -36, "RateWhenSelected e RateWhenNoSelected sono entrambi 0"},
        {"read of a write-only cell", "WriteOnly", false, 100, true, -308, "Item not readable"},
        {"write of a read-only cell", "ReadOnly", true, 100, true, -309, "Item not writable"},
        {"window gone", "U16", false, 100, false, -36, "hWndNotify non \xC3\xA8 una finestra esistente"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // This cell lives for one pass of the loop only. That works because a refused registration
        // leaves no entry pointing to it, which the count after the loop confirms.
        CParamDw other;
        CyclicRecord record = Record(&other, c.rate);
        // A handle that belongs to no window, so the registration must fail on the window check
        // although item and rate are good.
        if (!c.liveWindow) record.notifyWindow = platform::WindowHandle{0xDEAD};
        EXPECT_EQ(core->AddCyclicItem(Item(c.name), nullptr, 4, &other, record, 1, channel, c.write), c.code);
        EXPECT_EQ(core->GetLastErrorText(), c.text);
    }
    EXPECT_EQ(core->CyclicEntryCount(), 1);

    // A group run cyclically at rate 0 registers nothing.
    core->StopCyclicThread();
    const int group = core->GroupCreate();
    core->GroupAddItem4(group, "U16", &cell);
    EXPECT_EQ(core->GroupExecute(group, true, 0), 0);
    // The count was 1 before the stop, so 0 means that the earlier entry is gone as well as that
    // the group added none.
    EXPECT_EQ(core->CyclicEntryCount(), 0);
}

TEST_F(CyclicTest, PostsOnlyChanges) {
    Connect();
    // The 16-bit value -2 is 0xFFFE on the wire and must reach the 32-bit cell sign-extended, as
    // 0xFFFFFFFE.
    ASSERT_TRUE(sim.SetItem("S16", -2));
    ASSERT_TRUE(sim.SetItem("U32", 7));
    CParamDw s16, u32;
    ASSERT_EQ(Register("S16", &s16, 30), 0);
    ASSERT_EQ(Register("U32", &u32, 30), 0);
    ASSERT_EQ(core->ResumeCyclicThread(), 0);
    // About ten periods of 30 ms, so a core that posted every read would leave some ten posts per
    // cell instead of one.
    loop.pumpFor(300ms);
    EXPECT_EQ(posts[&s16], std::vector<uint32_t>{0xFFFFFFFEu}) << "posted once, then not while unchanged";
    EXPECT_EQ(posts[&u32], std::vector<uint32_t>{7u});
    EXPECT_EQ(s16.GetStatus(), kStatusValid);
    ASSERT_TRUE(sim.SetItem("U32", 8));
    ASSERT_TRUE(loop.pumpUntil([&] { return posts[&u32].size() == 2; }, 2s));
    EXPECT_EQ(posts[&u32].back(), 8u);
    EXPECT_EQ(posts[&s16].size(), 1u);
    // Both cells lie in one merged block.
    const auto reads = Reads();
    ASSERT_FALSE(reads.empty());
    // A start of 103 and a count of 8 cover registers 103 to 110 in one request, which serves both
    // cells.
    EXPECT_EQ(reads.back().address(), 103);
    EXPECT_EQ(reads.back().count(), 8);
    EXPECT_EQ(core->StopCyclicThread(), 0);
    EXPECT_FALSE(core->CyclicThreadRunning() && core->CyclicActualState() != 0);
}

TEST_F(CyclicTest, ReadErrorMarksTheCellAndGoesOn) {
    Connect();
    // Starts from a clean last error, so that the check at the end sees only what the cyclic
    // thread might have added.
    core->ClearLastError();
    CParamDw cell;
    ASSERT_EQ(Register("U16", &cell, 30), 0);
    // Aimed at register 102, where U16 lies. It stays in force until ClearFaults(), so the error
    // status cannot be missed between two good reads.
    sim.InjectFault(Fault{FaultKind::Exception, -1, 0, 3, 102});
    ASSERT_EQ(core->ResumeCyclicThread(), 0);
    ASSERT_TRUE(WaitFor([&] { return cell.GetStatus() == kStatusReadError; }, 2s));
    // The cyclic thread keeps its failures in an error record of its own, apart from the one that
    // GetLastErrorCode() reports.
    EXPECT_EQ(core->GetCyclicLastError().code, 129);
    sim.ClearFaults();
    // Nothing is registered or resumed again: the entry must have stayed in the table and the
    // thread must have kept reading it through the errors.
    ASSERT_TRUE(WaitFor([&] { return cell.GetStatus() == kStatusValid; }, 2s));
    EXPECT_EQ(core->StopCyclicThread(), 0);
    EXPECT_EQ(core->GetLastErrorCode(), 0) << "the thread's failures stay out of the caller's last error";
}

TEST_F(CyclicTest, PauseAndResume) {
    Connect();
    CParamDw cell;
    ASSERT_EQ(Register("U16", &cell, 20), 0);
    ASSERT_EQ(core->ResumeCyclicThread(), 0);
    loop.pumpFor(100ms);
    ASSERT_EQ(core->PauseCyclicThread(), 0);
    EXPECT_EQ(core->CyclicActualState(), 2);
    // Cleared only after the pause has returned. The 0 expected below thus also demands that no
    // read goes out late once PauseCyclicThread() is done.
    sim.ClearRequests();
    loop.pumpFor(200ms);
    EXPECT_EQ(sim.RequestCount(), 0u);
    ASSERT_EQ(core->RestoreCyclicThreadState(), 0);  // back to what it was before the pause
    EXPECT_EQ(core->CyclicActualState(), 1);
    loop.pumpFor(150ms);
    // At 20 ms about seven reads fit into 150 ms; asking for more than two leaves room for a slow
    // machine.
    EXPECT_GT(sim.RequestCount(), 2u);
    EXPECT_EQ(core->StopCyclicThread(), 0);
}

TEST_F(CyclicTest, MissedPeriodsAreSkipped) {
    // The reply timeout is well above the 400 ms delay injected below, so the slow answer counts
    // as late and not as a failed read.
    Connect({}, false, /*replyTimeoutMs=*/1500);
    CParamDw cell;
    ASSERT_EQ(Register("U16", &cell, 50), 0);
    ASSERT_EQ(core->ResumeCyclicThread(), 0);
    loop.pumpFor(120ms);
    sim.ClearRequests();
    sim.InjectFault(Fault{FaultKind::Slow, 1, 0, 3, 102, 4, 400});
    // The first read is answered 400 ms late, eight periods of 50 ms. Catching the missed periods
    // up would send the next reads back to back; skipping them keeps the period.
    constexpr size_t kAfter = 6;
    ASSERT_TRUE(loop.pumpUntil([&] { return Reads().size() >= 1 + kAfter; }, 20s));
    const auto reads = Reads();
    size_t backToBack = 0;
    // Starts at 2 because reads[0] is the delayed one and the gap after it says nothing. That
    // leaves five gaps, from reads[1] to reads[6]; catching up eight missed periods would make all
    // five short, and two are allowed.
    for (size_t i = 2; i <= kAfter; ++i)
        if (reads[i].time - reads[i - 1].time < 15ms) ++backToBack;
    // A busy machine may delay one cycle so that the next comes soon after it, never most of them.
    EXPECT_LE(backToBack, 2u);
    EXPECT_EQ(core->StopCyclicThread(), 0);
}

// A new entry is read at the first pass and then at its rate; rebuilding the blocks for a group
// added later keeps the others' schedules.
TEST_F(CyclicTest, NewEntryIsReadAtTheFirstPassThenAtItsRate) {
    Connect();
    ASSERT_TRUE(sim.SetItem("U16", 5));
    ASSERT_TRUE(sim.SetItem("B10", 6));
    // Matches the start address of a request, so it counts an item's reads only while that item
    // opens its block. U16 at 102 and B10 at 10 are far enough apart to stay in separate blocks.
    auto readsOf = [&](uint16_t address) {
        std::vector<devsim::WireRequest> out;
        for (auto& r : Reads())
            if (r.address() == address) out.push_back(r);
        return out;
    };
    const int slowGroup = core->GroupCreate(target->handle(), kNotify);
    const int fastGroup = core->GroupCreate(target->handle(), kNotify);
    CParamDw slow, fast;
    ASSERT_GE(core->GroupAddItem4(slowGroup, "U16", &slow), 0);  // register 102
    ASSERT_GE(core->GroupAddItem4(fastGroup, "B10", &fast), 0);  // register 10, a block of its own
    constexpr int kTenMinutes = 600000;
    sim.ClearRequests();
    ASSERT_EQ(core->GroupExecute(slowGroup, true, kTenMinutes), 0);
    // The bound only ends a failing run: the value comes with the first pass, not after ten minutes.
    ASSERT_TRUE(loop.pumpUntil([&] { return !posts[&slow].empty(); }, 30s));
    EXPECT_EQ(slow.GetValue(), 5u);
    EXPECT_EQ(slow.GetStatus(), kStatusValid);

    // The second group joins while the thread is running, which makes it rebuild its blocks. The
    // slow group's schedule has to survive that.
    ASSERT_EQ(core->GroupExecute(fastGroup, true, 20), 0);
    ASSERT_TRUE(loop.pumpUntil([&] { return !posts[&fast].empty(); }, 30s));
    EXPECT_EQ(fast.GetValue(), 6u);
    // Ten fast reads give a wrongly reset schedule time to show itself as a second read of
    // register 102.
    ASSERT_TRUE(WaitFor([&] { return readsOf(10).size() >= 10; }, 30s));
    EXPECT_EQ(readsOf(102).size(), 1u) << "the slow group's next read is ten minutes away, rebuilds or not";
    EXPECT_EQ(core->StopCyclicThread(), 0);
}

TEST_F(CyclicTest, TableGrowsPastItsFirstSize) {
    Connect();
    ASSERT_TRUE(sim.SetItem("U16", 77));
    // Held by pointer so that each cell keeps its address when the vector grows; the core and the
    // posts map both refer to cells by address.
    std::vector<std::unique_ptr<CParamDw>> cells;
    for (int i = 0; i < 60; ++i) {
        cells.push_back(std::make_unique<CParamDw>());
        // The same item each time but a new cell, so nothing is shared as in RegistrationRules and
        // each call adds an entry.
        ASSERT_EQ(Register("U16", cells.back().get(), 40), 0);
        if (i == 10) {
            // The table grows while the thread that reads it is paused.
            ASSERT_EQ(core->ResumeCyclicThread(), 0);
            // Eleven entries exist by now; the other 49 are added while the thread is paused, and
            // the growth to a capacity of 100 falls among them.
            ASSERT_EQ(core->PauseCyclicThread(), 0);
        }
    }
    EXPECT_EQ(core->CyclicEntryCount(), 60);
    EXPECT_EQ(core->CyclicCapacity(), 100);
    ASSERT_EQ(core->ResumeCyclicThread(), 0);
    ASSERT_TRUE(loop.pumpUntil(
        [&] {
            for (auto& cell : cells)
                if (posts[cell.get()].empty()) return false;
            return true;
        },
        3s));
    for (auto& cell : cells) EXPECT_EQ(cell->GetValue(), 77u);
    EXPECT_EQ(core->StopCyclicThread(), 0);
}

TEST_F(CyclicTest, GroupRunsCyclicallyAndStops) {
    Connect();
    ASSERT_TRUE(sim.SetItem("S8", -1));
    const int group = core->GroupCreate(target->handle(), kNotify);
    CParamDw cell;
    ASSERT_GE(core->GroupAddItem4(group, "S8", &cell), 0);
    ASSERT_EQ(core->GroupExecute(group, true, 30), 0);
    ASSERT_TRUE(loop.pumpUntil([&] { return !posts[&cell].empty(); }, 2s));
    EXPECT_EQ(cell.GetSignedValue(), -1);
    // Stopping the group takes its entries out of the table but leaves the thread itself to
    // StopCyclicThread() below.
    ASSERT_EQ(core->GroupStop(group), 0);
    EXPECT_EQ(core->CyclicEntryCount(), 0);
    // Two periods of 30 ms let a read that was already under way finish before the requests are
    // cleared, so it is not mistaken for a new one.
    loop.pumpFor(60ms);
    sim.ClearRequests();
    loop.pumpFor(120ms);
    EXPECT_EQ(sim.RequestCount(), 0u);
    EXPECT_EQ(core->StopCyclicThread(), 0);
}

TEST_F(CyclicTest, LogTellsStateSwitchesAndGroupRebuilds) {
    Connect();
    const int first = core->GroupCreate(target->handle(), kNotify);
    const int second = core->GroupCreate(target->handle(), kNotify);
    CParamDw a, b;
    ASSERT_GE(core->GroupAddItem4(first, "U16", &a), 0);
    ASSERT_GE(core->GroupAddItem4(second, "S16", &b), 0);
    ASSERT_EQ(core->GroupExecute(first, true, 20), 0);
    // Long enough that the pause and the second group's registration fall inside the log.
    ASSERT_EQ(core->DumpCyclicGroups(40), 0);
    // The pause, the restore and the second group's start each cause one of the lines looked for
    // below: state 2, state 1 and the group reconstruction.
    ASSERT_EQ(core->PauseCyclicThread(), 0);
    ASSERT_EQ(core->RestoreCyclicThreadState(), 0);
    ASSERT_EQ(core->GroupExecute(second, true, 20), 0);
    const auto log = platform::tempFolder() / "CyclicReads.log";
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(log); }, 10s));
    // The thread is stopped before the log is read, so the text is not taken while cycles are
    // still running.
    EXPECT_EQ(core->StopCyclicThread(), 0);
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("\r\nSwitched to state 2\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\nSwitched to state 1\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\nGroups modified: group reconstruction\r\n"), std::string::npos) << text;
}

TEST_F(CyclicTest, DebugDumpAndLog) {
    Connect();
    const int group = core->GroupCreate(target->handle(), kNotify);
    CParamDw cell;
    ASSERT_GE(core->GroupAddItem4(group, "U16", &cell), 0);
    ASSERT_GE(core->GroupAddItem4(group, "U16", &cell), 0);  // the same cell twice
    ASSERT_EQ(core->GroupExecute(group, true, 20), 0);
    // The answer is queued before the dump, because the duplicated cell makes the core put up a
    // message box that somebody has to close.
    prompts->answer(platform::IDOK);
    ASSERT_EQ(core->DumpCyclicGroups(2), 0);
    const auto log = platform::tempFolder() / "CyclicReads.log";
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(log); }, 2s));
    EXPECT_EQ(core->DumpCyclicGroups(0), 0);
    EXPECT_EQ(core->CyclicActualState(), 1) << "the thread runs on after the dump";
    EXPECT_EQ(core->StopCyclicThread(), 0);

    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find(" : leggo gruppo 0 : "), std::string::npos) << text;
    EXPECT_NE(text.find("\r\nU16="), std::string::npos) << text;
    std::ifstream dumpIn(platform::tempFolder() / "Solvane DE RodarCyclicC1.log");
    const std::string dump((std::istreambuf_iterator<char>(dumpIn)), std::istreambuf_iterator<char>());
    EXPECT_NE(dump.find("\r\nGroup 0, cyclic = 20 ms\r\n"), std::string::npos) << dump;
    // Both marks are expected, since the item and the address of its cell each occur twice in the
    // group.
    EXPECT_NE(dump.find(" #### cell duplicated #### memory address duplicated"), std::string::npos) << dump;
    // DumpCyclicGroups() was called twice, yet the duplicate may be reported only once.
    ASSERT_EQ(prompts->count(), 1u);
    EXPECT_EQ(prompts->records()[0].request.text, "Cyclic groups contain duplicated items");
    EXPECT_EQ(prompts->records()[0].request.caption, "Debug");
}
