#pragma once
// The diagnosis history of a simulated drive: a ring of 16-byte messages in the cells
// "DiagHistoryMsg_%d" (slot - 5, slots 6 .. 5 + ring size) that wraps, the newest/acknowledged/new
// cells, the data logger's whole content as the domain "DataLoggerUpload", the drive clock
// "TimeStampManufLocal", and the system command that clears the logger.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace devsim {

class DeviceSimulator;

struct DiagMessage {
    uint32_t code = 0;   // low half the class (0xE000..0xEFFF for diagnosis messages), high half the code
    uint16_t flags = 0;  // bits 0-3 the type, bit 4 local time
    uint16_t textId = 0;
    uint64_t timeStamp = 0;  // ns since 2000-01-01
};
std::vector<uint8_t> EncodeDiagMessage(const DiagMessage& message);

class DiagnosisHistory {
public:
    static constexpr uint16_t kFirstAddress = 3000;
    static constexpr int kFirstSlot = 6;
    // The ITEM elements of the cells, for a dictionary that the device and the simulator both read.
    static std::string DictionaryItems(int ringSize);

    // Takes over "SystemManagerCommand": the clear command's value empties ring and logger, any value
    // reads back as 0 (done).
    DiagnosisHistory(DeviceSimulator& sim, int ringSize, uint32_t clearCommand);
    ~DiagnosisHistory();

    // Writes the message into the slot after the newest (wrapping), makes it the newest, flags new
    // messages and appends it to the logger; the slot.
    int Add(const DiagMessage& message);
    void SetSlot(int slot, const DiagMessage& message);
    // A slot whose read returns fewer bytes than a message.
    void BreakSlot(int slot);
    void SetNewest(int slot);
    void SetAcknowledged(int slot);
    void SetNewFlag(bool on);
    void SetLogger(const std::vector<DiagMessage>& messages);
    int ClearCount() const;
    int RingSize() const { return ringSize_; }

private:
    struct ClearCommand;
    DeviceSimulator& sim_;
    int ringSize_;
    int newest_ = kFirstSlot - 1;
    std::vector<uint8_t> logger_;
    std::shared_ptr<ClearCommand> command_;
};

}  // namespace devsim
