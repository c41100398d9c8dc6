// SDO transfer tunnelled through a window of 4 holding registers at the item's address.
#include <cstring>

#include "comm/LastError.h"
#include "comm/ModbusChannel.h"
#include "platform/StrPrintf.h"

namespace {

// Frames in CANopen order <-> the word array of the register functions. The register functions
// exchange the bytes of every pair; frames that travel in CANopen order are pre-exchanged here.
void framePairsExchanged(const uint8_t* frame, uint16_t* words) {
    // The first byte of each pair becomes the high byte of the word: 0x40, 0x18 give 0x4018.
    for (int i = 0; i < 4; ++i) words[i] = static_cast<uint16_t>((frame[2 * i] << 8) | frame[2 * i + 1]);
}

// The inverse of framePairsExchanged, used for the segments read back from the device.
void wordsToCanopen(const uint16_t* words, uint8_t* frame) {
    for (int i = 0; i < 4; ++i) {
        frame[2 * i] = static_cast<uint8_t>(words[i] >> 8);
        frame[2 * i + 1] = static_cast<uint8_t>(words[i] & 0xFF);
    }
}

// Least significant byte first: 78 56 34 12 gives 0x12345678. The last byte is widened before its
// shift, because a value of 0x80 or more would otherwise reach the sign bit of int.
uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

}  // namespace

// Tells the device to drop the transfer at this window. The write can record an error of its own,
// so the core error, the last code and its text are saved first and put back afterwards; only the
// return value reports how the abort went.
uint32_t CModbusChannel::SdoAbort(uint8_t slave, uint16_t reg) {
    CLastError::Snapshot saved;
    if (core_) saved = core_->Get();
    const uint32_t causeCode = lastCode_;
    const std::string causeText = LastText();
    // 0x80 is the CANopen abort command. The register fills the index bytes low byte first, and
    // the last four bytes are the abort code 0x08000000, also little-endian.
    const uint8_t frame[8] = {0x80, static_cast<uint8_t>(reg & 0xFF), static_cast<uint8_t>(reg >> 8), 0, 0, 0, 0, 0x08};
    uint16_t words[4];
    framePairsExchanged(frame, words);
    uint32_t code = WriteRegisters(reg, 4, words, slave);
    if (core_ && !(core_->Get() == saved)) core_->Restore(saved);
    // The abort keeps the error that caused it.
    lastCode_ = causeCode;
    SetLastText(causeText);
    return code;
}

uint32_t CModbusChannel::UploadAbort(uint8_t slave) {
    CLastError::Snapshot saved;
    if (core_) saved = core_->Get();
    const uint32_t causeCode = lastCode_;
    const std::string causeText = LastText();
    // SdoInitiateUpload lowers the attempts to 1, and this brings the saved count back, with 1 as
    // the least.
    attempts_ = savedAttempts_ ? savedAttempts_ : 1;
    uint16_t words[2];
    // Reading these two registers makes the device drop its upload.
    uint32_t code = ReadRegisters(100, 2, words, slave);
    if (core_) core_->Restore(saved);
    lastCode_ = causeCode;
    SetLastText(causeText);
    return code;
}

// Sends 1 to 7 data bytes through the window held in downloadWindow_. The toggle flips before it
// is used, so downloadToggle_ has to start at 1 for the first segment to carry 0.
uint32_t CModbusChannel::SdoDownloadSegment(uint8_t slave, const void* data, uint8_t n, bool last) {
    if (n < 1 || n > 7) return Fail(kModbusWriteWordsWrongEcho);
    downloadToggle_ ^= 1;
    uint8_t frame[8] = {};
    // The toggle sits in bit 4, the count of unused bytes in bits 1 to 3 and the end mark in bit
    // 0: 5 bytes, toggle 1 and last give 0x15.
    frame[0] = static_cast<uint8_t>((downloadToggle_ << 4) | ((7 - n) << 1) | (last ? 1 : 0));
    std::memcpy(frame + 1, data, n);
    uint16_t words[4];
    framePairsExchanged(frame, words);
    uint32_t code = WriteRegisters(downloadWindow_, 4, words, slave);
    // The caller still gets the code of the failed write, not that of the abort.
    if (code != 0) SdoAbort(slave, downloadWindow_);
    return code;
}

// Starts an upload in one of three ways: a plain register read for a capacity of 1 to 4, an
// expedited answer that carries its data at once, or a segmented transfer that SdoUploadSegment
// continues.
uint32_t CModbusChannel::SdoInitiateUpload(uint8_t slave, uint16_t reg, void* buffer, uint32_t* size) {
    const uint32_t capacity = *size;
    if (capacity >= 1 && capacity <= 4) {
        uint16_t words[2];
        // A capacity of 3 reads 2 registers and copies 3 of their 4 bytes.
        uint32_t code = ReadRegisters(reg, static_cast<uint16_t>((capacity + 1) / 2), words, slave);
        if (code == 0) std::memcpy(buffer, words, capacity);
        return code;
    }
    // Saved before the count is lowered, because UploadAbort restores from it.
    savedAttempts_ = attempts_;
    attempts_ = 1;
    uint16_t words[4];
    uint32_t code = ReadRegisters(reg, 4, words, slave);
    if (code != 0) {
        UploadAbort(slave);
        return code;
    }
    // The initiate response travels with its pairs exchanged, so the word array holds it in
    // CANopen order.
    uint8_t frame[8];
    std::memcpy(frame, words, sizeof frame);
    const uint8_t command = frame[0];
    const uint8_t specifier = command >> 5;
    if (specifier == 2) {
        if (command & 0x02) {
            // With the size bit set, bits 2 and 3 count the unused bytes: command 0x4B leaves 2
            // unused, so n is 2. Without it all 4 count as data.
            uint32_t n = (command & 0x01) ? 4u - ((command >> 2) & 3u) : 4u;
            *size = n;
            // With no size given the caller's buffer holds at least the 4 bytes of an expedited answer.
            std::memcpy(buffer, frame + 4, capacity ? std::min(n, capacity) : n);
            return 0;
        }
        *size = (command & 0x01) ? le32(frame + 4) : 0xFFFFFFFFu;
        // Starting at 1 makes the first segment expect toggle 0. When the device gives no size,
        // the caller finds 0xFFFFFFFF in size.
        uploadToggle_ = 1;
        uploadWindow_ = reg;
        return 0;
    }
    // The device has already ended the transfer itself, so no abort is sent back; its code becomes
    // the error.
    if (specifier == 4) {
        const uint32_t abortCode = le32(frame + 4);
        SetCoreError(static_cast<int>(abortCode),
                     strprintf("Initiate SDO Upload: abort code received: %08xh", abortCode));
        return Fail(abortCode);
    }
    UploadAbort(slave);
    SetCoreError(static_cast<int>(kSdoSpecifierBase + specifier),
                 strprintf("Initiate SDO Upload response: wrong Server Command Specifier:%d expected 2", specifier));
    return Fail(kSdoSpecifierBase + specifier);
}

// Fetches the next segment of the upload that SdoInitiateUpload opened, which has to come first
// because it sets the window and the toggle.
uint32_t CModbusChannel::SdoUploadSegment(uint8_t slave, void* buffer, uint8_t* n, uint8_t* last) {
    uint16_t words[4];
    uint32_t code = ReadRegisters(uploadWindow_, 4, words, slave);
    if (code != 0) {
        UploadAbort(slave);
        return code;
    }
    uint8_t frame[8];
    // Unlike the initiate response, a segment needs its pairs exchanged to get back to CANopen
    // order.
    wordsToCanopen(words, frame);
    const uint8_t command = frame[0];
    const uint8_t specifier = command >> 5;
    if (specifier == 0) {
        // The toggle has to alternate from segment to segment; a repeated value points to a
        // repeated or missed segment and ends the upload.
        const uint8_t expected = uploadToggle_ ^ 1;
        uploadToggle_ = expected;
        if (((command >> 4) & 1) != expected) {
            UploadAbort(slave);
            SetCoreError(static_cast<int>(kSdoWrongToggle), "Upload SDO Segment response: wrong toggle bit");
            return Fail(kSdoWrongToggle);
        }
        *last = command & 1;
        *n = static_cast<uint8_t>(7 - ((command >> 1) & 7));
        // The buffer needs room for up to 7 bytes. Command 0x0B, for example, has 5 unused bytes,
        // so n is 2, and its bit 0 sets last.
        std::memcpy(buffer, frame + 1, *n);
        return 0;
    }
    if (specifier == 4) {
        const uint32_t abortCode = le32(frame + 4);
        SetCoreError(static_cast<int>(abortCode),
                     strprintf("Upload SDO Segment: abort code received: %08xh", abortCode));
        return Fail(abortCode);
    }
    // Any other specifier means the two sides are out of step, so the device is made to drop the
    // upload before the error is recorded.
    UploadAbort(slave);
    SetCoreError(static_cast<int>(kSdoSpecifierBase + specifier),
                 strprintf("Upload SDO Segment response: wrong Server Command Specifier:%d expected 0", specifier));
    return Fail(kSdoSpecifierBase + specifier);
}
