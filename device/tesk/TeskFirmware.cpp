// The device object's start of a firmware download: the core prepares the image and runs the
// transfer on its own threads, reporting to the firmware dialog's window.
#include "comm/Main.h"
#include "comm/MainApi.h"
#include "device/tesk/Tesk.h"

int CTesk::PrepareFirmware(const std::string& file, platform::WindowHandle notify, bool unlock) {
    CMainApi* api = Api();
    if (!api) return kNoCore;
    CMain* core = api->Core();
    core->ClearLastError();
    return core->PrepareFirmware(file, notify, unlock);
}

int CTesk::StartFirmwareDownload(bool giveUp, uint32_t restartWaitMs) {
    CMainApi* api = Api();
    if (!api) return 0;
    CMain* core = api->Core();
    core->ClearLastError();
    if (giveUp) return core->FreeFirmwareImage();
    return core->StartFirmwareDownload(restartWaitMs, m_settings.EthUseFoExFw);
}

int CTesk::FreeFirmwareImage() {
    CMainApi* api = Api();
    if (!api) return 0;
    api->Core()->ClearLastError();
    return api->Core()->FreeFirmwareImage();
}

void CTesk::AbortFirmwareDownload() {
    if (CMainApi* api = Api()) api->Core()->AbortTransfer();
}
