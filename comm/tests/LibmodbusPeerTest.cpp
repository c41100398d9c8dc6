// Our frames checked by an implementation nobody here wrote: our master against a libmodbus RTU
// slave, and a libmodbus master against the simulator. Both sides open device paths, joined by two
// pseudo-terminals back to back.
#include <gtest/gtest.h>
#include <modbus.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "SimFixture.h"
#include "tools/devsim/PtyLink.h"

namespace {

// `size` is in bytes and decides how many registers an item takes: one for 1 or 2 bytes, two from
// 3 bytes up.
struct ItemCase {
    const char* name;
    uint16_t reg;
    uint32_t size;
    uint32_t value;
};

// The names only label the trace in the first test, but the second looks items up in the simulator
// by them, so they must match its names. Value24 fills 0x202 and 0x203, which is why the next item
// starts at 0x204.
const ItemCase kItems[] = {
    {"Byte8", 0x200, 1, 0x5A},
    {"Word16", 0x201, 2, 0xBEEF},
    {"Value24", 0x202, 3, 0x123456},
    {"Value32", 0x204, 4, 0x89ABCDEF},
};

// A libmodbus RTU slave serving a register map on a thread.
class LibmodbusSlave {
public:
    explicit LibmodbusSlave(const std::string& path) {
        ctx_ = modbus_new_rtu(path.c_str(), 57600, 'E', 8, 1);
        // Holding registers 0 to 0x3FF exist and no coils or inputs; the exception check at the
        // end of the first test relies on that upper limit.
        map_ = modbus_mapping_new(0, 0, 0x400, 0);
        if (!ctx_ || !map_) return;
        modbus_set_slave(ctx_, 1);
        // Makes modbus_receive give up after 50 ms without a request, so the loop gets to look at
        // `running_` again. Without it the join in the destructor could wait for ever.
        modbus_set_indication_timeout(ctx_, 0, 50000);
        if (modbus_connect(ctx_) != 0) return;
        running_ = true;
        thread_ = std::thread([this] {
            uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
            while (running_) {
                int rc = modbus_receive(ctx_, query);
                if (rc > 0) {
                    // Taken only for the reply, which reads or changes the map. Holding it during
                    // the receive would block get() and set() while the line is idle.
                    std::lock_guard lock(mutex_);
                    modbus_reply(ctx_, query, rc, map_);
                }
            }
        });
    }
    ~LibmodbusSlave() {
        // The thread uses both the context and the map, so it has to be stopped and joined before
        // either is freed.
        running_ = false;
        if (thread_.joinable()) thread_.join();
        if (map_) modbus_mapping_free(map_);
        if (ctx_) {
            modbus_close(ctx_);
            modbus_free(ctx_);
        }
    }
    // The thread starts only after every setup step has succeeded, so a joinable thread stands for
    // a connected slave.
    bool ok() const { return thread_.joinable(); }
    uint16_t get(uint16_t reg) {
        std::lock_guard lock(mutex_);
        return map_->tab_registers[reg];
    }
    void set(uint16_t reg, uint16_t value) {
        std::lock_guard lock(mutex_);
        map_->tab_registers[reg] = value;
    }

private:
    modbus_t* ctx_ = nullptr;
    modbus_mapping_t* map_ = nullptr;
    std::mutex mutex_;
    std::atomic<bool> running_{false};
    std::thread thread_;
};

}  // namespace

TEST(LibmodbusPeer, OurMasterAgainstALibmodbusSlave) {
    platform::TemporaryRoot root;
    devsim::PtyLink link;
    ASSERT_TRUE(link.ok());
    LibmodbusSlave slave(link.pathA());
    ASSERT_TRUE(slave.ok());
    // Declared before the channel, which keeps a pointer to it: locals are destroyed in reverse
    // order, so the channel goes first, then the slave, then the link.
    CLastError core;
    CModbusChannel channel(link.pathB(), &core);
    CModbusChannel::Settings settings;
    settings.portName = link.pathB();
    settings.replyTimeoutMs = 500;
    channel.SetRequestedSettings(settings);
    channel.SetDefaultSlave(1);

    for (const auto& item : kItems) {
        SCOPED_TRACE(item.name);
        ASSERT_EQ(channel.WriteByAddress(0, item.reg, item.size, &item.value), 0u) << channel.ErrorText(0);
        // Size 3 gives 0xFFFFFF. Size 4 is a case of its own because shifting a 32-bit value by 32
        // is undefined.
        const uint32_t mask = item.size == 4 ? 0xFFFFFFFFu : (1u << (8 * item.size)) - 1;
        uint32_t held = slave.get(item.reg);
        // For 0x123456 the slave must hold 0x3456 at 0x202 and 0x0012 at 0x203. `held` is not
        // masked, so stray bits in the unused upper byte fail the test.
        if (item.size > 2) held |= static_cast<uint32_t>(slave.get(item.reg + 1)) << 16;
        EXPECT_EQ(held, item.value & mask) << "low word first";

        // Every bit of the item is inverted, 0x5A becoming 0xA5, so a read that returned the value
        // written before cannot pass.
        const uint32_t other = ~item.value & mask;
        slave.set(item.reg, static_cast<uint16_t>(other & 0xFFFF));
        if (item.size > 2) slave.set(item.reg + 1, static_cast<uint16_t>(other >> 16));
        uint32_t back = 0;
        ASSERT_EQ(channel.ReadByAddress(0, item.reg, item.size, &back), 0u) << channel.ErrorText(0);
        EXPECT_EQ(back, other);
    }
    // libmodbus answers an unknown register with exception 2.
    uint16_t w;
    // Registers 0x3F0 to 0x40F are asked for, and the last sixteen lie past the end of the map.
    EXPECT_EQ(channel.ReadRegisters(0x3F0, 0x20, &w, 0), 129u);
    EXPECT_EQ(core.Text(), "Modbus:Modbus func. 3 register 1008 words 32: error 0x02 (Illegal data address)");
}

TEST_F(SimChannelTest, LibmodbusMasterAgainstTheSimulator) {
    channel->Close();  // the simulator's line is libmodbus's now
    modbus_t* ctx = modbus_new_rtu(path.c_str(), 57600, 'E', 8, 1);
    ASSERT_NE(ctx, nullptr);
    modbus_set_slave(ctx, 1);
    ASSERT_EQ(modbus_connect(ctx), 0);
    for (const auto& item : kItems) {
        SCOPED_TRACE(item.name);
        const uint16_t low = static_cast<uint16_t>(item.value & 0xFFFF), high = static_cast<uint16_t>(item.value >> 16);
        // One-register items go out with function 6 and two-register items with function 16, so
        // both kinds of write reach the simulator.
        if (item.size <= 2) {
            ASSERT_EQ(modbus_write_register(ctx, item.reg, item.size == 1 ? low & 0xFF : low), 1)
                << modbus_strerror(errno);
        } else {
            const uint16_t words[2] = {low, static_cast<uint16_t>(item.size == 3 ? high & 0xFF : high)};
            ASSERT_EQ(modbus_write_registers(ctx, item.reg, 2, words), 2) << modbus_strerror(errno);
        }
        const uint32_t mask = item.size == 4 ? 0xFFFFFFFFu : (1u << (8 * item.size)) - 1;
        auto held = sim.Item(item.name);
        ASSERT_TRUE(held.has_value());
        // Both sides are cut to the item's width, so bits above it in the simulator's value do not
        // count.
        EXPECT_EQ(static_cast<uint32_t>(*held) & mask, item.value & mask);

        const uint32_t other = ~item.value & mask;
        sim.SetItem(item.name, other);
        uint16_t words[2] = {};
        ASSERT_EQ(modbus_read_registers(ctx, item.reg, item.size > 2 ? 2 : 1, words), item.size > 2 ? 2 : 1);
        EXPECT_EQ(words[0] | (item.size > 2 ? static_cast<uint32_t>(words[1]) << 16 : 0u), other);
    }
    uint16_t words[4];
    EXPECT_EQ(modbus_read_registers(ctx, 0x300, 4, words), -1);
    // libmodbus reports a Modbus exception as -1 and puts its code in errno; this one is exception
    // 2, illegal data address.
    EXPECT_EQ(errno, EMBXILADD);
    modbus_close(ctx);
    modbus_free(ctx);
}
