#pragma once
// The request/answer channel to the drive's virtual machine: a request is written as a domain into
// "VmCommand", its answer read as a domain from "VmAnswer". One request is in flight at a time; each
// answer must carry its request's sequence number and command.
#include <atomic>
#include <cstdint>
#include <vector>

// The domain access the channel runs on: the device object's locked domain calls. ReadDomain gives
// the bytes read (>= 0), WriteDomain 0; both give a negative code on failure.
class IVMDomainAccess {
public:
    virtual ~IVMDomainAccess() = default;
    virtual int WriteDomain(const char* cell, const void* data, uint32_t size) = 0;
    virtual int ReadDomain(const char* cell, void* buffer, uint32_t capacity) = 0;
};

class CVMComm {
public:
    enum : int {
        kOk = 0,
        kVersionTooHigh = -9,
        kMalformed = -10,
        kErrorAnswer = -11,
        kWriteFailed = -12,
        kReadFailed = -13,
        kBusy = -14,
    };
    static constexpr uint32_t kOpenReadSize = 255;
    static constexpr uint32_t kMaxProtocolVersion = 2;
    static constexpr uint32_t kBusyWaitMs = 400;
    static constexpr uint32_t kEntryPollMs = 6;
    static constexpr uint32_t kBusyPollMs = 5;
    static constexpr uint32_t kHeaderBytes = 4;

    explicit CVMComm(IVMDomainAccess* owner = nullptr) : m_owner(owner) {}
    virtual ~CVMComm() = default;
    CVMComm(const CVMComm&) = delete;
    CVMComm& operator=(const CVMComm&) = delete;

    void SetOwner(IVMDomainAccess* owner) { m_owner = owner; }

    int Open();
    // `answer` holds `answerCapacity` bytes; on 0 `*answerSize` is the answer's data length. An error
    // answer (-11) leaves the machine's 16-bit error code in the first two bytes of `answer`.
    int Request(uint8_t command, const void* data, uint32_t size, void* answer, uint32_t answerCapacity,
                uint32_t* answerSize);

    // 0 while the channel is not open: users take a size above 0 as the sign that it exists.
    uint32_t MaxMessageSize() const { return m_maxSize.load(); }
    bool IsBigEndian() const { return m_bigEndian.load(); }
    uint32_t IdentificationByte() const { return m_identification.load(); }
    uint32_t ProtocolVersion() const { return m_protocolVersion.load(); }
    // Bytes 6-7 of the open answer; -1 while the channel is not open.
    int32_t ExtraWord() const { return m_maxSize.load() ? static_cast<int32_t>(m_extraWord.load()) : -1; }
    uint8_t NextSequence() const { return static_cast<uint8_t>(m_sequence); }

private:
    uint16_t Word(const uint8_t* bytes) const;
    void PutWord(uint8_t* bytes, uint16_t value) const;
    bool AcquireBusy();

    std::atomic<uint32_t> m_entryLock{0};
    std::atomic<uint32_t> m_busy{0};
    uint32_t m_sequence = 1;  // touched only while the busy flag is held
    std::vector<uint8_t> m_answer;
    std::vector<uint8_t> m_request;
    std::atomic<uint32_t> m_identification{0};
    std::atomic<uint32_t> m_extraWord{0xFFFFFFFFu};
    std::atomic<uint32_t> m_protocolVersion{0};
    std::atomic<uint32_t> m_maxSize{0};
    std::atomic<bool> m_bigEndian{false};
    IVMDomainAccess* m_owner;
};
