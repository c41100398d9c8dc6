// The start of a program: INIT once with its two initialisation functions, then the cycle; RETAIN
// values survive a restart, a power loss and a download of the same retain layout.
#include "VmTestSupport.h"

using namespace vmtest;

namespace {

// g : INT := 5 at global+0; runs : DINT at global+4 (counts INIT runs); r : DINT RETAIN := 7 at
// retain+0. MAIN adds 1 to g and to r and keeps the cycle count in cycles at global+8.
std::string Program(const std::string& retainInitial = "7") {
    return Lines({
        "DBI FILENAME START_TEST",
        "PROGRAM_MAIN:",
        "DBI POU_BEGIN",
        "LOCALSET 1 ; 0 bytes size",
        "PUSH(INT) [global+0]",
        "PUSH(INT) 1",
        "ADD(INT)",
        "POP(INT) [global+0]",
        "PUSH(DINT) [retain+0]",
        "PUSH(DINT) 1",
        "ADD(DINT)",
        "POP(DINT) [retain+0]",
        "PUSH(DINT) [global+8]",
        "PUSH(DINT) 1",
        "ADD(DINT)",
        "POP(DINT) [global+8]",
        "RTS",
        "DBI POU_END",
        "PROGRAM_INIT:",
        "DBI POU_BEGIN",
        "LOCALSET 0 ; 0 bytes used",
        "JSR FUNCTION___GlobalInitialization__",
        "JSR FUNCTION___RetainInitialization__",
        "RTS",
        "DBI POU_END",
        "FUNCTION___GlobalInitialization__:",
        "LOCALDATA 0",
        "PUSH (INT) 5",
        "POP (INT) [global+0] ; g",
        "PUSH(DINT) [global+4]",
        "PUSH(DINT) 1",
        "ADD(DINT)",
        "POP(DINT) [global+4]",
        "RTS",
        "FUNCTION___RetainInitialization__:",
        "LOCALDATA 0",
        "PUSH (DINT) " + retainInitial,
        "POP (DINT) [retain+0] ; r",
        "RTS",
    });
}

Dbi ProgramDbi(int retainSign) {
    Dbi dbi;
    dbi.retainSign = retainSign;
    dbi.Program("MAIN", 1, 0).Program("INIT", 0, 0);
    dbi.Var("g", "INT", 0).Var("runs", "DINT", 4).Var("cycles", "DINT", 8).Var("r", "DINT", 0, -1, 2);
    return dbi;
}

bool LoadInto(vmsim::VmRunner& runner, const ScratchDir& dir, const std::string& name, const std::string& source,
              const Dbi& dbi) {
    std::string messages;
    if (!Assemble(dir, name, source, dbi, messages)) {
        ADD_FAILURE() << messages;
        return false;
    }
    std::string error;
    if (!runner.Load((dir / (name + ".bin")).string(), (dir / (name + ".dbi")).string(), error)) {
        ADD_FAILURE() << error;
        return false;
    }
    return true;
}

}  // namespace

TEST(VmStart, InitRunsOnceThenTheCycle) {
    Loaded image(Program(), ProgramDbi(100));
    ASSERT_TRUE(image.ok());
    EXPECT_EQ(image.runner.Machine().Image().programName, "START_TEST");
    EXPECT_FALSE(image.runner.RunCycles(1));  // not started yet
    ASSERT_TRUE(image.runner.Start());
    EXPECT_EQ(image.runner.GetInteger("g"), 5);
    EXPECT_EQ(image.runner.GetInteger("r"), 7);
    EXPECT_EQ(image.runner.GetInteger("cycles"), 0);
    ASSERT_TRUE(image.runner.RunCycles(10)) << image.runner.FaultText();
    EXPECT_EQ(image.runner.GetInteger("runs"), 1);
    EXPECT_EQ(image.runner.GetInteger("g"), 15);
    EXPECT_EQ(image.runner.GetInteger("cycles"), 10);
    EXPECT_EQ(image.runner.GetInteger("r"), 17);
}

// A restart and a power loss bring globals back to their initial values and keep RETAIN values; a
// download of another program with the same retain sign keeps them too, another sign does not.
TEST(VmStart, RetainSurvivesRestartsOfTheSameLayout) {
    ScratchDir dir;
    vmsim::VmRunner runner;
    ASSERT_TRUE(LoadInto(runner, dir, "first", Program(), ProgramDbi(100)));
    ASSERT_TRUE(runner.Start());
    ASSERT_TRUE(runner.RunCycles(3));
    EXPECT_EQ(runner.GetInteger("r"), 10);

    runner.Machine().Stop();
    ASSERT_TRUE(runner.Start());
    EXPECT_EQ(runner.GetInteger("r"), 10);
    EXPECT_EQ(runner.GetInteger("g"), 5);
    EXPECT_EQ(runner.GetInteger("cycles"), 0);
    EXPECT_EQ(runner.GetInteger("runs"), 1);
    ASSERT_TRUE(runner.RunCycles(2));

    runner.Machine().PowerCycle();
    EXPECT_EQ(runner.Machine().State(), vmsim::VmRunState::Stopped);
    ASSERT_TRUE(runner.Start());
    EXPECT_EQ(runner.GetInteger("r"), 12);
    EXPECT_EQ(runner.GetInteger("g"), 5);

    // same layout, other initial value: the retained value wins
    ASSERT_TRUE(LoadInto(runner, dir, "second", Program("40"), ProgramDbi(100)));
    ASSERT_TRUE(runner.Start());
    EXPECT_EQ(runner.GetInteger("r"), 12);

    // a changed retain layout starts from the initial value
    ASSERT_TRUE(LoadInto(runner, dir, "third", Program("40"), ProgramDbi(200)));
    ASSERT_TRUE(runner.Start());
    EXPECT_EQ(runner.GetInteger("r"), 40);
}

// The fixture target's smaller areas fit the VM's own; memory is bounded by the VM's areas, not by
// the sizes the image declares.
TEST(VmStart, ImageOfTheFixtureTargetRuns) {
    Loaded image(Program(), ProgramDbi(100), FixtureTarget());
    ASSERT_TRUE(image.ok());
    EXPECT_EQ(image.runner.Machine().Image().global.size, 256u);
    EXPECT_EQ(image.runner.Machine().Image().retain.size, 64u);
    ASSERT_TRUE(image.runner.Start());
    ASSERT_TRUE(image.runner.RunCycles(2));
    EXPECT_EQ(image.runner.GetInteger("g"), 7);
    const uint8_t byte = 1;
    EXPECT_TRUE(image.runner.Machine().WriteMemory(0x100000 + 300, &byte, 1));
    EXPECT_TRUE(image.runner.Machine().WriteMemory(0x100000 + 32767, &byte, 1));
    EXPECT_FALSE(image.runner.Machine().WriteMemory(0x100000 + 32768, &byte, 1));
}

// A start zero-fills OUTPUT, MEMORY, GLOBAL and the frames before INIT; INPUT keeps what the
// firmware last read from the inputs; a load and a power-up clear it too.
TEST(VmStart, WhatAStartClears) {
    Loaded image(Program(), ProgramDbi(100));
    ASSERT_TRUE(image.ok());
    vmsim::VirtualMachine& vm = image.runner.Machine();
    ASSERT_TRUE(image.runner.Start());
    const uint32_t places[] = {0x010000, 0x020000, 0x030000, 0x100000 + 100};  // INPUT, OUTPUT, MEMORY, GLOBAL
    auto fill = [&]() {
        const uint8_t value = 0x5A;
        for (uint32_t address : places) ASSERT_TRUE(vm.WriteMemory(address, &value, 1));
    };
    auto read = [&](uint32_t address) {
        uint8_t value = 0xFF;
        EXPECT_TRUE(vm.ReadMemory(address, &value, 1));
        return int(value);
    };
    fill();
    vm.Stop();
    ASSERT_TRUE(image.runner.Start());
    EXPECT_EQ(read(places[0]), 0x5A);
    for (size_t i = 1; i < std::size(places); ++i) EXPECT_EQ(read(places[i]), 0) << i;
    fill();
    vm.PowerCycle();
    ASSERT_TRUE(image.runner.Start());
    for (uint32_t address : places) EXPECT_EQ(read(address), 0) << address;
}
