/*
 * Converts motor GUIDs between text and bytes, and writes a device cell while the current channel
 * waits longer for replies. The two conversions use the same byte order, so a GUID turned into
 * text and back is unchanged. The write raises the time-out, calls the device, then restores what
 * it raised.
 */
#include "device/drivesetup/DriveSetupMotor.h"

#include <cctype>

#include "comm/Main.h"
#include "comm/ModbusChannel.h"
#include "comm/TesksWnd.h"
#include "device/tesk/Tesk.h"
#include "platform/StrPrintf.h"

namespace device {

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

bool GuidFromText(const std::string& text, MotorGuid* guid) {
    // 36 characters are 32 digits and 4 dashes, so text[at + 1] stays in range below.
    if (text.size() != 36) return false;
    uint8_t digits[16];
    size_t at = 0;
    for (int i = 0; i < 16; ++i) {
        if (at == 8 || at == 13 || at == 18 || at == 23) {
            if (text[at] != '-') return false;
            ++at;
        }
        const int high = HexDigit(text[at]), low = HexDigit(text[at + 1]);
        if (high < 0 || low < 0) return false;
        digits[i] = static_cast<uint8_t>(high * 16 + low);
        at += 2;
    }
    // Text beginning 4adba9a8-8eb1 gives the bytes a8 a9 db 4a b1 8e. The result is written only
    // here, so a refused text leaves it unchanged.
    static constexpr int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    for (int i = 0; i < 16; ++i) (*guid)[i] = digits[kOrder[i]];
    return true;
}

std::string GuidToText(const MotorGuid& g) {
    return strprintf("%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", g[3], g[2], g[1], g[0],
                     g[5], g[4], g[7], g[6], g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
}

int WriteValueWithReplyTimeout(CTesk& device, const char* cell, uint32_t value, uint32_t timeoutMs) {
    CTesksWnd* window = device.CommWindow();
    CMain* core = window ? window->Core() : nullptr;
    if (!core) return device.WriteValue(cell, value);
    CModbusChannel* serial = nullptr;
    CChannel* bridge = nullptr;
    uint32_t own = 0;
    {
        // The lock covers the channel lookup and the time-out change, and is released before
        // WriteValue.
        std::lock_guard lock(device.Lock());
        serial = core->GetModbusChannel(core->GetCurrentChannel());
        if (serial) {
            own = serial->RequestedSettings().replyTimeoutMs;
            // A channel that already waits long enough is left alone, and the restore below tests
            // the same condition.
            if (own < timeoutMs) serial->SetTimeout(timeoutMs);
        } else if ((bridge = core->GetChannelObject(core->GetCurrentChannel()))) {
            bridge->SetReplyTimeoutOverride(timeoutMs);
        }
    }
    const int result = device.WriteValue(cell, value);
    // Reached for a failed write too, since result is returned only after the restore. An own
    // time-out of 0 falls back to the connection's pcTimeoutMs.
    std::lock_guard lock(device.Lock());
    // The channel may have changed under a lost link: only the one raised is given back.
    if (serial && serial == core->GetModbusChannel(core->GetCurrentChannel()) && own < timeoutMs)
        serial->SetTimeout(own ? own : window->Connection().pcTimeoutMs);
    else if (bridge && bridge == core->GetChannelObject(core->GetCurrentChannel()))
        bridge->SetReplyTimeoutOverride(0);
    return result;
}

}  // namespace device
