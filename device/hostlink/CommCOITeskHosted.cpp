// The hosted branches of start-up and close.
#include <filesystem>

#include "device/hostlink/CommCOITesk.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"

namespace device {

namespace {

void ShowError(const std::string& text, const std::string& caption = {}) {
    platform::messageBox(text, caption, platform::MB_ICONERROR);
}

// The newest release of `productCode` among the known configuration files; empty when none.
CIdentity NewestRelease(long productCode, const std::vector<CIdentity>& known) {
    // Stays at its default when nothing matches; HostedStartup then rejects the product because
    // its code is not above zero.
    CIdentity newest;
    for (const CIdentity& identity : known) {
        // Entries with any prerelease state are passed over, so a host that names no version is
        // never given a beta.
        if (identity.code <= 0 || identity.version.major < 0 || identity.version.prereleaseState != 0 ||
            identity.code != productCode)
            continue;
        // The first match is taken without a comparison, since the default identity has no usable
        // version to compare with.
        if (newest.code <= 0 || identity.IsNewerThan(newest)) newest = identity;
    }
    return newest;
}

}  // namespace

TeskHostStartup CCommCOITesk::HostStartup() const {
    // Held over the whole copy, so the fields come from one state and not from the middle of the
    // update in HostedStartup.
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    TeskHostStartup startup;
    startup.nodeTitle = m_strNodeTitle;
    startup.hardwareCode = static_cast<uint32_t>(m_nHardwareCode);
    startup.productCode = m_idProduct.code;
    startup.productVersion = m_idProduct.version.major;
    startup.beta = m_idProduct.version.prereleaseNumber;
    startup.parametersFile = m_strParamFile;
    startup.createDefault = m_bCreateParamFile;
    startup.product = m_idProduct;
    return startup;
}

CCommCOITesk::StartMode CCommCOITesk::HostedStartup(const std::string& argument,
                                                    const std::vector<CIdentity>& knownProducts) {
    // Up to here a failure means the program simply runs on its own. Once the link is open, a
    // failure ends the program instead.
    if (argument.empty() || m_channel.Open(argument) != CCommFP::kOpened) return StartMode::Standalone;
    // The way out for failures after Open: it closes the link before the caller ends. An empty
    // message ends without a word, as after the user's own No.
    auto end = [this](const std::string& message) {
        if (!message.empty()) ShowError(message);
        m_channel.Close();
        return StartMode::End;
    };
    std::string reply;
    if (m_channel.Request(kGetStartupInfo, strprintf("<GET_STARTUPINFO Version=\"%lu\"/>", 1UL), reply) !=
        CCommFP::kAnswered)
        return end({});
    HostStartupInfo info;
    std::string message;
    CXmlDocument definitions;
    if (!ParseStartupInfo(reply, info, message, &definitions)) return end(message);

    CIdentity product;
    // Version 0 asks for the newest known release. Any other number is taken as given: version 3
    // with beta 2 becomes SetLegacy(code, 3, 2, true), without a look at the known products.
    if (info.productVersion == 0)
        product = NewestRelease(info.productCode, knownProducts);
    else
        product.SetLegacy(static_cast<int>(info.productCode), static_cast<int>(info.productVersion),
                          static_cast<unsigned>(info.beta), true);
    // Also catches version 0 with no known release, where NewestRelease returned an empty
    // identity.
    if (product.code <= 0 || product.version.major < 0 || info.hardwareCode == 0)
        return end(
            strprintf("product code and/or product version and/or hardware code not greater than zero: %d; %d; "
                      "%d",
                      static_cast<int>(info.productCode), static_cast<int>(info.productVersion),
                      static_cast<int>(info.hardwareCode)));

    // With an error code exists does not throw; a path that cannot be examined counts as missing.
    std::error_code ignored;
    const bool exists = std::filesystem::exists(info.paramFile, ignored);
    bool markModified = false;
    // The user is asked only when the host's wish and the disk disagree. No to this question ends
    // the start, as there would be no parameters to work with.
    if (!info.create && !exists) {
        if (platform::messageBox(
                strprintf("The parameters file: \"%s\" is missing.\nCreate default?", info.paramFile.c_str()), {},
                platform::MB_YESNO | platform::MB_ICONWARNING) != platform::IDYES)
            return end({});
        info.create = true;
    } else if (info.create && exists) {
        if (platform::messageBox(
                strprintf("The parameters file: \"%s\" exists\nOverwrite it with default?", info.paramFile.c_str()), {},
                platform::MB_YESNO | platform::MB_ICONWARNING) != platform::IDYES) {
            // No keeps the existing file and goes on. The mark makes HostedClose offer to save,
            // although nothing has been edited yet.
            info.create = false;
            markModified = true;
        }
    }
    if (info.create) markModified = true;
    {
        // The device takes over the new state only after every check and question has passed, so a
        // start that ends early leaves it untouched.
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        SetStartupInfo(info);
        m_idProduct = product;
        if (markModified) m_bParamFileModified = true;
        m_docDefinitions.Clear();
        m_docDefinitions.GetRoot().CopyFrom(&definitions.GetRoot());
    }
    // A failure here is shown, but the start still counts as hosted and the link stays open.
    if (RequestPageConfiguration() != 0) ShowError(strprintf("ReqGetConfigurationData error: %s", LastError().c_str()));
    return StartMode::Hosted;
}

void CCommCOITesk::HostedClose(const std::string& tempParamsFile, const std::string& productWord,
                               const std::function<bool(const std::string& path)>& exportParameters) {
    if (!m_channel.IsOpen()) return;
    std::error_code ignored;
    // An existing temporary parameters file means no question and no saving.
    if (std::filesystem::exists(tempParamsFile, ignored)) return;
    const bool configModified = ConfigModified();
    const bool paramFileModified = ParamFileModified();
    if (!configModified && !paramFileModified) return;
    if (platform::messageBox("Do you want to save the modified configuration?",
                             strprintf("TeskSetup: %s", NodeTitle().c_str()),
                             platform::MB_YESNO | platform::MB_ICONQUESTION) != platform::IDYES) {
        // No drops the parameter file's mark; the configuration's mark is left as it was.
        SetParamFileModified(false);
        return;
    }
    if (configModified) {
        SendPageConfiguration();
        if (const std::string error = LastError(); !error.empty()) ShowError(error, productWord);
    }
    if (paramFileModified) {
        std::string error;
        // The mark is cleared only after a successful export. A missing export function counts as
        // a failure, and the host is told in both cases, with an empty error on success.
        if (exportParameters && exportParameters(ParamFile()))
            SetParamFileModified(false);
        else
            error = "Parameters file not saved";
        SendSaveParamFile(error);
    }
}

}  // namespace device
