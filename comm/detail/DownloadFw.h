#pragma once
// The core's firmware transfer: what the preparation read and the download sends (one record of
// CMain, seen by its own sources).
#include <cstdint>
#include <memory>
#include <string>

#include "comm/Main.h"
#include "comm/TransferCodes.h"
#include "model/FirmwareContainer.h"
#include "model/Identity.h"

struct CMain::CDownloadFw {
    virtual ~CDownloadFw() = default;
    std::string filePath;
    int nodeIndex = -1;
    int channelIndex = -1;
    CMain* core = nullptr;
    std::unique_ptr<CFirmwareContainer> container;
    platform::WindowHandle window;
    platform::UINT message = kFirmwareMessage;
    uint16_t dataBlock = 0;
    _CELLITEM item;
    bool unlock = false;
    bool fileDownload = false;
    uint32_t restartWaitMs = 1500;
    // The container accepted the file: only then is there an image to send.
    bool prepared = false;
    std::string refusal;
    bool sentPosted = false;
    // What the image holds: its component, and whether it is a boot loader.
    CIdentity imageIdentity;
    bool imageBoot = false;
    bool cancelDelayedAbort = false;

    const uint8_t* Image() const { return container ? container->GetImage() : nullptr; }
    uint32_t ImageSize() const { return container ? container->GetImageSize() : 0; }
};
