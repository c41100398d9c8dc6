/*
 * Keeps a wrapping ring of diagnosis messages and a growing log of them, and publishes both
 * through the simulator's named items. A message is encoded to 16 bytes and written to a slot
 * cell, then the newest-slot and new-message cells follow, and the whole log is stored again as
 * one domain. The dictionary text generated here has to be loaded before the object is
 * constructed, since the constructor already sets those items. A write to the system command cell
 * empties ring and log from the device's side.
 */
#include "tools/devsim/DiagnosisHistory.h"

#include <atomic>
#include <cstdio>

#include "tools/devsim/DeviceSimulator.h"

namespace devsim {

namespace {
constexpr size_t kMessageBytes = 16;
// Slots count from 6 but cell names from 1, so slot 6 is DiagHistoryMsg_1 and slot 9 is
// DiagHistoryMsg_4.
std::string SlotCell(int slot) { return "DiagHistoryMsg_" + std::to_string(slot - DiagnosisHistory::kFirstSlot + 1); }
}  // namespace

// Lays the fields out low byte first: code in bytes 0-3, flags in 4-5, text id in 6-7, time stamp
// in 8-15. A code of 0x1234E000 becomes 00 E0 34 12.
std::vector<uint8_t> EncodeDiagMessage(const DiagMessage& m) {
    std::vector<uint8_t> bytes(kMessageBytes);
    for (int i = 0; i < 4; ++i) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(m.code >> (8 * i));
    bytes[4] = static_cast<uint8_t>(m.flags);
    bytes[5] = static_cast<uint8_t>(m.flags >> 8);
    bytes[6] = static_cast<uint8_t>(m.textId);
    bytes[7] = static_cast<uint8_t>(m.textId >> 8);
    for (int i = 0; i < 8; ++i) bytes[static_cast<size_t>(8 + i)] = static_cast<uint8_t>(m.timeStamp >> (8 * i));
    return bytes;
}

std::string DiagnosisHistory::DictionaryItems(int ringSize) {
    std::string text;
    char line[256];
    uint16_t address = kFirstAddress;
    auto item = [&](const char* name, int size, bool write) {
        std::snprintf(line, sizeof line,
                      "<ITEM name=\"%s\" title=\"%s\" modbusaddress=\"%u\" size=\"%d\" read=\"1\" write=\"%d\" "
                      "Restore=\"-1\"/>\n",
                      name, name, address, size, write ? 1 : 0);
        text += line;
        // Each item takes two registers whatever its size, enough for a 4-byte cell. Eight items
        // precede the ring, so its first slot lies at 3000 + 8 * 2 = 3016.
        address = static_cast<uint16_t>(address + 2);
    };
    item("DiagHistoryMaxMsg", 2, false);
    item("DiagHistoryNewestMsg", 2, false);
    item("DiagHistoryNewestAckMsg", 2, true);
    item("DiagHistoryNewMsgAvaible", 1, false);
    item("DataLoggerBUfferSize", 4, false);
    item("DataLoggerMsgSize", 2, false);
    item("TimeStampManufLocal", 4, true);
    item("DataLoggerUpload", 0, false);
    for (int slot = kFirstSlot; slot < kFirstSlot + ringSize; ++slot)
        item(SlotCell(slot).c_str(), static_cast<int>(kMessageBytes), false);
    return text;
}

struct DiagnosisHistory::ClearCommand : RegisterBehaviour {
    ClearCommand(DeviceSimulator& s, DiagnosisHistory& h, uint32_t v) : sim(s), history(h), value(v) {}
    uint8_t Read(uint16_t, uint16_t* out) override {
        *out = 0;
        return 0;
    }
    uint8_t Write(uint16_t, uint16_t written) override {
        if (written == value) {
            ++clears;
            // Write runs with the device's lock held, so the clearing is deferred until the lock
            // is released; it still finishes before the master gets its answer.
            sim.AfterRequestLocked([this] {
                for (int slot = kFirstSlot; slot < kFirstSlot + history.ringSize_; ++slot)
                    sim.SetItemBytes(SlotCell(slot), std::vector<uint8_t>(kMessageBytes, 0));
                history.logger_.clear();
                sim.SetItemBytes("DataLoggerUpload", {});
                history.SetNewest(kFirstSlot - 1);
                history.SetNewFlag(false);
            });
        }
        return 0;
    }
    DeviceSimulator& sim;
    DiagnosisHistory& history;
    uint32_t value;
    std::atomic<int> clears{0};
};

DiagnosisHistory::DiagnosisHistory(DeviceSimulator& sim, int ringSize, uint32_t clearCommand)
    : sim_(sim), ringSize_(ringSize), command_(std::make_shared<ClearCommand>(sim, *this, clearCommand)) {
    sim_.SetItem("DiagHistoryMaxMsg", ringSize);
    sim_.SetItem("DataLoggerBUfferSize", 8192);
    sim_.SetItem("DataLoggerMsgSize", static_cast<int64_t>(kMessageBytes));
    // The simulator shares ownership of the command, which refers back to this history, so the
    // history must live as long as requests can reach that register.
    if (auto address = sim_.ItemAddress("SystemManagerCommand")) sim_.AddBehaviour(*address, *address, command_);
    // One below the first slot means an empty ring, and the next Add then fills slot 6.
    SetNewest(kFirstSlot - 1);
}

DiagnosisHistory::~DiagnosisHistory() = default;

int DiagnosisHistory::Add(const DiagMessage& message) {
    int slot = newest_ + 1;
    // With a ring of 4 the slots are 6 to 9: after 9 the candidate 10 wraps to 6 and overwrites
    // the oldest message. The lower bound catches a newest slot set by hand.
    if (slot >= kFirstSlot + ringSize_ || slot < kFirstSlot) slot = kFirstSlot;
    SetSlot(slot, message);
    SetNewest(slot);
    SetNewFlag(true);
    const auto bytes = EncodeDiagMessage(message);
    logger_.insert(logger_.end(), bytes.begin(), bytes.end());
    sim_.SetItemBytes("DataLoggerUpload", logger_);
    return slot;
}

void DiagnosisHistory::SetSlot(int slot, const DiagMessage& message) {
    sim_.SetItemBytes(SlotCell(slot), EncodeDiagMessage(message));
}

void DiagnosisHistory::BreakSlot(int slot) { sim_.SetItemBytes(SlotCell(slot), std::vector<uint8_t>(4, 0)); }

void DiagnosisHistory::SetNewest(int slot) {
    newest_ = slot;
    sim_.SetItem("DiagHistoryNewestMsg", slot);
}

void DiagnosisHistory::SetAcknowledged(int slot) { sim_.SetItem("DiagHistoryNewestAckMsg", slot); }

void DiagnosisHistory::SetNewFlag(bool on) { sim_.SetItem("DiagHistoryNewMsgAvaible", on ? 1 : 0); }

// Replaces only the log; ring slots and the newest cell stay as they are, and later Add calls
// append to this content.
void DiagnosisHistory::SetLogger(const std::vector<DiagMessage>& messages) {
    logger_.clear();
    for (const auto& m : messages) {
        const auto bytes = EncodeDiagMessage(m);
        logger_.insert(logger_.end(), bytes.begin(), bytes.end());
    }
    sim_.SetItemBytes("DataLoggerUpload", logger_);
}

int DiagnosisHistory::ClearCount() const { return command_->clears.load(); }

}  // namespace devsim
