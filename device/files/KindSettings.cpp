/*
 * Keeps a separate settings file for each device kind, named after the general settings file, and
 * copies it into or out of TeskSettings. Loading checks the root name and file version before it
 * touches any setting, then reads the sections, largely through CSettingsFile; saving writes the
 * same sections. Both take the path from KindSettingsPath, so they meet on the same file for the
 * same kind and motor type.
 */
#include "device/files/KindSettings.h"

#include "device/values/UnitConversion.h"
#include "platform/StrPrintf.h"
#include "xml/XmlDocument.h"

std::string CKindSettings::KindSettingsPath(const std::string& settingsPath, uint32_t deviceKind, bool linearMotor) {
    // The extension's dot, not a dot of a folder name.
    const size_t slash = settingsPath.find_last_of("/\\");
    size_t dot = settingsPath.find_last_of('.');
    // With no dot in the file name the suffix goes at the end: kind 7 with a linear motor turns
    // dir.v/set into dir.v/set7L, and set.xml into set7L.xml.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) dot = settingsPath.size();
    return strprintf("%s%lu%s%s", settingsPath.substr(0, dot).c_str(), static_cast<unsigned long>(deviceKind),
                     linearMotor ? "L" : "", settingsPath.substr(dot).c_str());
}

int32_t CKindSettings::ShowAddressColumnDefault(int32_t brandCode) { return brandCode == kCanIndexBrandCode ? 2 : 1; }

// Only the scope gets a size; the panes and the trigger window are just moved.
void CKindSettings::ApplyResetWindowLayout(TeskSettings& settings) {
    settings.panes.PosX = 100;
    settings.panes.PosY = 512;
    settings.osc.PosX = 100;
    settings.osc.PosY = 0;
    settings.osc.Width = 1005;
    settings.osc.Height = 512;
    settings.trigger.PosX = 949;
    settings.trigger.PosY = 512;
}

bool CKindSettings::LoadDeviceKindSettings(const std::string& settingsPath, const DeviceKindIdentity& device,
                                           bool resetGui, TeskSettings& s, const SettingsContext& context) {
    bool read = false;
    // An unidentified device skips the file but still reaches the layout reset, and the result is
    // then false.
    if (device.identified) {
        CXmlDocument document;
        // A file that cannot be loaded, or has another root name or version, returns false at
        // once, with the settings and the window layout unchanged.
        if (document.LoadWhole(KindSettingsPath(settingsPath, device.deviceKind, device.linearMotor)) != S_OK)
            return false;
        const CXmlNode& root = document.GetRoot();
        if (root.GetName() != CSettingsFile::RootName()) return false;
        const CXmlNode* main = root.FindChild("MAIN");
        if (!main || main->GetAttributeLong("FileVersion", 0) != kSettingsFileVersion) return false;

        // Each section is optional: one that is missing leaves its settings at the values they
        // came in with.
        if (const CXmlNode* oscilloscope = root.FindChild("OSCILLOSCOPE"))
            CSettingsFile::ReadOscilloscope(*oscilloscope, s, context, false, true);
        if (const CXmlNode* stimulus = root.FindChild("STIMULUS")) CSettingsFile::ReadStimulus(*stimulus, s);
        if (const CXmlNode* vocabulary = root.FindChild("READ_WRITE_VOCABULARY"))
            CSettingsFile::ReadVocabularyColumns(*vocabulary, s, ShowAddressColumnDefault(device.brandCode));
        if (const CXmlNode* parameters = root.FindChild("PARAMETERS"))
            s.parametersPath = parameters->GetAttribute("Path");
        if (const CXmlNode* programs = root.FindChild("PROGRAMS")) {
            s.programsPath = programs->GetAttribute("Path");
            s.programFileName = programs->GetAttribute("FileName");
        }
        if (const CXmlNode* variables = root.FindChild("VARIABLES")) CSettingsFile::ReadVariables(*variables, s);
        if (const CXmlNode* output = root.FindChild("Output")) CSettingsFile::ReadOutput(*output, s, context);
        // Custom units are loaded into context.units, not into s, and are skipped when there is
        // none.
        if (const CXmlNode* ua = root.FindChild("UA"); ua && context.units)
            context.units->LoadCustomUnits(*ua, context.motorType);
        read = true;
    }
    // Comes after the file is read, so that nothing read above can override the fixed layout.
    if (resetGui) ApplyResetWindowLayout(s);
    return read;
}

bool CKindSettings::SaveDeviceKindSettings(const std::string& settingsPath, const DeviceKindIdentity& device,
                                           const TeskSettings& s, const SettingsContext& context, std::string* error) {
    if (!device.identified) return true;
    CXmlDocument document;
    CXmlNode& root = document.GetRoot();
    root.SetName(CSettingsFile::RootName());
    // LoadDeviceKindSettings refuses a file whose version differs from this one, so changing the
    // constant makes it ignore files already saved.
    root.AddChild("MAIN")->SetAttribute("FileVersion", strprintf("%ld", kSettingsFileVersion));
    CSettingsFile::WriteOscilloscope(root, s, context);
    CSettingsFile::WriteStimulus(root, s);
    CSettingsFile::WriteVocabularyColumns(root, s);
    root.AddChild("PARAMETERS")->SetAttribute("Path", s.parametersPath);
    CXmlNode* programs = root.AddChild("PROGRAMS");
    programs->SetAttribute("Path", s.programsPath);
    programs->SetAttribute("FileName", s.programFileName);
    CSettingsFile::WriteVariables(root, s);
    CSettingsFile::WriteOutput(root, s);
    // Without units the UA node is still written, but nothing is added to it.
    CXmlNode* ua = root.AddChild("UA");
    if (context.units) context.units->SaveCustomUnits(*ua);
    if (document.Save(KindSettingsPath(settingsPath, device.deviceKind, device.linearMotor)) == S_OK) return true;
    if (error) *error = document.GetLastErrorText();
    return false;
}
