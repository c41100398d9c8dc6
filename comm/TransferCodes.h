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
