#pragma once
// Progress messages of the domain transfers: wParam is one of the codes, lParam a number.
#include "platform/Messages.h"

inline constexpr platform::UINT kDomainDownloadMessage = 0x49E;
inline constexpr platform::UINT kDomainUploadMessage = platform::WM_USER + 4;

enum : platform::WPARAM {
    kDownloadTicks = 10,      // TCP bridge: range of the tick counter; block transfer: started, total size
    kDownloadProgress = 11,   // bytes sent
    kDownloadCompleted = 12,  // bytes sent
    kDownloadFailed = 13,     // bytes sent; the transfer's last error holds the reason
    kDownloadStarted = 14,    // total bytes
    kUploadProgress = 21,     // bytes received
    kUploadCompleted = 22,
    kUploadFailed = 23,   // the error code
    kUploadStarted = 24,  // total bytes
};

// Result of an upload whose device announces more than the caller's buffer holds.
inline constexpr int kUploadBufferTooSmall = 15;
// Last-error code of a transfer stopped by the user.
inline constexpr int kTransferAborted = 12;

// Progress messages of the firmware preparation and download (wParam a code, lParam a number).
inline constexpr platform::UINT kFirmwareMessage = platform::WM_USER + 154;
enum : platform::WPARAM {
    kFirmwarePrepareStarted = 30,
    kFirmwareSegmentsStarted = 31,  // image size
    kFirmwareSending = 32,          // image size
    kFirmwareRemaining = 33,        // bytes still to send
    kFirmwareSent = 34,             // the device restarts
    kFirmwareDone = 35,
    kFirmwareFailed = 36,   // the result
    kFirmwareStoring = 37,  // image size, stored on the TCP bridge
    kFirmwarePrepared = 38,
    kFirmwareSwitching = 39,  // a CANopen node behind the bridge is switched first
    kFirmwareBootstrap = 40,
    kFirmwareFileDownload = 41,
    kFirmwareStateBack = 42,
};
// Firmware results of their own.
inline constexpr int kFirmwareMissing = 3;
inline constexpr int kFirmwareNotSwitched = 4;
inline constexpr int kFirmwareUnlockFailed = 6;
inline constexpr int kFirmwareNotVerified = -45;
// Set in a failed download's result when the device did not answer afterwards.
inline constexpr uint32_t kFirmwareNoAnswerBit = 0x80000000u;
