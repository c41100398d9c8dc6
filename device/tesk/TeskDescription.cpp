// The device object's description, settings and motor calls: each forwards to the class of this
// folder that does the work, handing it what it needs of the device object.
#include "device/firmware/FwUpdateFilter.h"
#include "device/files/KindSettings.h"
#include "device/tesk/Tesk.h"
#include "model/XmlPackageList.h"
#include "platform/AppFolders.h"
#include "platform/Folders.h"
#include "platform/UserPrompt.h"

// Built anew for each load or save. The callbacks and m_units go in as plain pointers to live
// objects, so the context must not be kept beyond the call, while the motor class is a copy taken
// now.
SettingsContext CTesk::MakeSettingsContext() {
    SettingsContext context;
    context.reconnectingSilently = m_silentReconnect;
    if (m_wnd) {
        CTesksWnd* wnd = m_wnd.get();
        // Set only when the comm window exists; ConnectAndInitialize therefore creates the window
        // before it loads the configuration.
        context.loadConnection = [wnd](const CXmlNode& connection) { wnd->LoadSettings(connection); };
        context.saveConnection = [wnd](CXmlNode& connection) { wnd->SaveSettings(connection); };
    }
    context.units = &m_units;
    // The oscilloscope's channels are its record's: a loaded file sets them, a saved one writes them.
    context.setChannelVariable = [this](int channel, const std::string& name) {
        m_oscVars.SetChannelVariable(channel, name, false);
    };
    context.buildChannelOrder = [this] { m_oscVars.BuildChannelOrder(); };
    context.channelVariable = [this](int channel) { return m_oscVars.channelTitle[static_cast<size_t>(channel)]; };
    context.wizShowBus = &m_wizShowBus;
    context.wizAutoScan = &m_wizAutoScan;
    context.motorType = m_motorClass;
    if (m_owner) {
        ITeskOwner* owner = m_owner;
        context.screenSize = [owner] {
            // Zero is what the caller gets if the owner leaves the sizes alone.
            int width = 0, height = 0;
            owner->ScreenSize(&width, &height);
            return std::make_pair(width, height);
        };
    }
    return context;
}

// Gives the loader what it may ask of the device, then copies its findings into the members that
// the rest of the class reads.
int CTesk::LoadDeviceDescription(const CXmlDocument& document) {
    DescriptionLoadContext context;
    context.online = !IsOffline();
    context.messagesMuted = m_messagesMuted;
    // Without an owner to ask, the editor counts as installed.
    context.programEditorInstalled = !m_owner || m_owner->EditorAvailable();
    context.clientListFolder = PrivateTempFolder();
    context.readConditionCells = [this](std::vector<ConditionCellRead>& cells) {
        // The group is given addresses inside the vector, so the cells must not be added to or
        // moved before ExecuteDefaultGroup has run.
        for (ConditionCellRead& cell : cells) AddReadItem(cell.name.c_str(), &cell.value, 4, &cell.result);
        ExecuteDefaultGroup();
    };
    // Each description replaces the archive description of the one before.
    context.loadArchive = [this](const CXmlNode* element) {
        // The old archive goes even when the new description has none, so m_archive is null then
        // and users must test it.
        m_archive.reset();
        if (!element) return;
        m_archive = std::make_unique<CArchivio>();
        m_archive->LoadDescription(*element);
    };
    const int result = m_description.LoadDeviceDescription(document, context);
    // Nothing is copied after a failure: the members below keep their earlier values, and
    // ConnectAndInitialize marks the drive as not identified.
    if (result != kDescriptionLoaded) return result;
    const CDeviceDescription& d = m_description;
    m_softwareCode = d.softwareCode;
    m_hardwareCode = d.hardwareCode;
    m_softwareVersion = d.softwareVersion;
    m_bootOnly = d.bootOnly;
    m_descriptionText = d.descriptionText;
    m_dataElement = d.dataElement;
    m_motorClass = d.motorClass;
    m_descriptionClass = d.classText;
    m_deviceKind = d.deviceKind;
    m_supply = d.supply;
    m_programmableUnit = d.programmableUnit;
    m_family236 = d.family236;
    m_family178 = d.family178;
    m_standAlone = d.standAlone;
    m_programmable = d.programmable;
    m_programInFlash = d.programInFlash;
    m_ioFunctions = d.ioFunctions;
    m_relativeInertia = d.relativeInertia;
    m_analogInputType = d.analogInputType;
    m_busType = d.busType;
    m_statusWordCellName = d.statusWordCellName;
    const ErrorListCellNames& names = GlobalErrorListCellNames();
    // Only a name that was given replaces the cell; otherwise the earlier one stays.
    if (!names.dynamicAlarm.empty()) m_dynamicAlarmCell = names.dynamicAlarm;
    return result;
}

// Runs after LoadDeviceDescription and ReadIdentification, since it uses the data element, the
// device kind and the system manager flag they set.
void CTesk::LoadDescriptionTables() {
    DescriptionTablesContext context;
    context.parameters = m_parameters.get();
    context.units = &m_units;
    context.systemManager = &m_systemManager;
    context.shownVariables = &m_settings.variables;
    context.messagesMuted = m_messagesMuted;
    context.loadBuildScript = [this](const CXmlNode* build) {
        // m_configurationFilePath is read when the callback runs, so it must be set before the
        // tables are loaded, as ConnectAndInitialize does.
        m_compileIec.SetDeviceConfiguration(m_configurationFilePath, build);
    };
    m_tables.LoadDescriptionTables(m_dataElement, context);
    m_systemManager.hasSystemManager = m_hasSystemManager;
    // The motors of this kind: the catalogue of the current brand and the user's own.
    const CXmlPackageList& packages = m_packages ? *m_packages : GlobalPackages();
    // There may be no current brand; the brand folder is then empty and the user's folder is still
    // set.
    const CBrand* brand = packages.GetCurrentBrand();
    std::string userData = platform::UserDataFolder();
    if (userData.empty()) userData = platform::userDataFolder().string();
    // The folders must be set before the load, or it would search those of the previous brand.
    m_motors.SetFolders(brand ? brand->m_strDataFolder : std::string(), userData);
    m_motors.LoadMotorDatabase(m_deviceKind, m_motorClass);
}

// The leading :: picks the free function; without it the name would mean this method, which takes
// no arguments.
void CTesk::LoadFwUpdateFilter() {
    m_fwUpdateAllowed =
        ::LoadFwUpdateFilter(static_cast<uint32_t>(m_hardwareCode), static_cast<uint32_t>(m_softwareCode),
                             m_owner && m_owner->DebugMode(), platform::RegistryPath());
}

bool CTesk::LoadConfigurationFile(const std::string& path) {
    // A configuration the user loads is read, not adopted: the settings keep going to their own file.
    return CSettingsFile::LoadConfigurationFile(path.empty() ? m_settingsPath : path, m_settings,
                                                MakeSettingsContext());
}

// Shows the error itself and also returns false, so callers need not report it again.
bool CTesk::SaveConfigurationFile(const std::string& path) {
    std::string error;
    const bool saved = CSettingsFile::SaveConfigurationFile(path.empty() ? m_settingsPath : path, m_settings,
                                                            MakeSettingsContext(), &error);
    if (!saved) platform::messageBox(error, platform::kProductTitle, platform::MB_OK | platform::MB_ICONWARNING);
    return saved;
}

// The kind, the linear motor flag and the brand select the settings, so this runs after
// identification. std::max turns a negative kind into 0, where the cast would make 4294967295 of
// -1.
void CTesk::LoadDeviceKindSettings() {
    const DeviceKindIdentity device{m_identified, static_cast<uint32_t>(std::max(0, m_deviceKind)), m_linearMotor,
                                    m_brandCode};
    CKindSettings::LoadDeviceKindSettings(m_settingsPath, device, m_owner && m_owner->ResetGuiRequested(), m_settings,
                                          MakeSettingsContext());
}

// Unlike SaveConfigurationFile it shows nothing: the text is left in m_kindSettingsError for the
// caller, and Disconnect displays it. The identity must be built the same way as in
// LoadDeviceKindSettings, or the saved settings would not be found again.
bool CTesk::SaveDeviceKindSettings() {
    const DeviceKindIdentity device{m_identified, static_cast<uint32_t>(std::max(0, m_deviceKind)), m_linearMotor,
                                    m_brandCode};
    std::string error;
    if (CKindSettings::SaveDeviceKindSettings(m_settingsPath, device, m_settings, MakeSettingsContext(), &error))
        return true;
    m_kindSettingsError = error;
    return false;
}
