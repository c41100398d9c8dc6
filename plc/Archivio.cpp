#include "plc/Archivio.h"

#include <cctype>
#include <cstdlib>
#include <string_view>

#include "platform/StrPrintf.h"
#include "xml/XmlDocument.h"

using platform::strprintf;

namespace {

// The largest version number stored; 0xFFFF means "absent".
constexpr unsigned long kMaxVersionNumber = 0xFFFE;
constexpr int kMaxVersionNumbers = 4;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "YES", "TRUE" or "1" (without case).
bool DescriptionBool(const CXmlNode& element, const char* name) {
    std::string value = element.GetAttribute(name);
    for (char& c : value) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return value == "YES" || value == "TRUE" || value == "1";
}

void ReadObject(const CXmlNode& element, CArchiObject& object) {
    object.present = true;
    object.locked = DescriptionBool(element, "locked");
    object.selected = DescriptionBool(element, "selected");
}

struct NamedOption {
    const char* name;
    CArchiOption* option;
};

// The "Opt" children (and theirs: the IEC "compile" is a child of "editor"); a flag counts only when
// it is exactly 1.
void ReadOptions(const CXmlNode& element, const std::vector<NamedOption>& options) {
    for (const auto& child : element.Children()) {
        if (!child->IsElement() || child->GetName() != "Opt") continue;
        const std::string name = child->GetAttribute("name");
        for (const NamedOption& known : options) {
            if (name != known.name) continue;
            known.option->present = true;
            known.option->selected = child->GetAttribute("selected") == "1";
            known.option->locked = child->GetAttribute("locked") == "1";
        }
        ReadOptions(*child, options);
    }
}

uint32_t Attribute(const CXmlNode& element, const char* name, uint32_t fallback) {
    return element.FindAttribute(name) ? static_cast<uint32_t>(element.GetAttributeLong(name, 0)) : fallback;
}

}  // namespace

namespace archive {

std::string ParseVersionText(const std::string& text, GeneralInfo& info) {
    std::vector<unsigned long> numbers;
    size_t at = 0;
    while (at < text.size() && static_cast<int>(numbers.size()) < kMaxVersionNumbers && IsDigit(text[at])) {
        unsigned long value = 0;
        while (at < text.size() && IsDigit(text[at])) value = std::min(value * 10 + (text[at++] - '0'), 1000000ul);
        numbers.push_back(std::min(value, kMaxVersionNumber));
        if (at < text.size() && text[at] == '.') ++at;
    }
    while (at < text.size() && (IsDigit(text[at]) || text[at] == '.')) ++at;
    if (at < text.size() && text[at] == ' ') ++at;
    info.preReleaseLetter = 0xFF;
    info.preReleaseNumber = 0xFF;
    if (at < text.size() && text[at] != ' ' && !IsDigit(text[at]) && text[at] != '.') {
        info.preReleaseLetter = static_cast<uint8_t>(text[at++]);
        if (at < text.size() && IsDigit(text[at])) {
            unsigned long value = 0;
            while (at < text.size() && IsDigit(text[at])) value = std::min(value * 10 + (text[at++] - '0'), 1000ul);
            info.preReleaseNumber = static_cast<uint8_t>(std::min(value, 0xFEul));
        }
    }
    for (uint16_t& v : info.version) v = 0xFFFF;
    std::string shown;
    const size_t first = kMaxVersionNumbers - numbers.size();
    for (size_t i = 0; i < numbers.size(); ++i) {
        info.version[first + i] = static_cast<uint16_t>(numbers[i]);
        shown += (i ? "." : "") + std::to_string(numbers[i]);
    }
    if (info.preReleaseLetter != 0xFF) shown += static_cast<char>(info.preReleaseLetter);
    if (info.preReleaseNumber != 0xFF) shown += std::to_string(info.preReleaseNumber);
    info.versionText = shown;
    return shown;
}

}  // namespace archive

ChoiceState CheckChoice(const CArchiOption& option) {
    return ChoiceState{option.present, option.present && !option.locked, option.selected};
}

std::vector<ChoiceState> RadioChoices(const std::vector<const CArchiOption*>& options) {
    bool fixed = false;
    for (const CArchiOption* option : options) fixed = fixed || (option->present && option->locked && option->selected);
    std::vector<ChoiceState> states;
    for (const CArchiOption* option : options) {
        ChoiceState state{option->present, option->present, option->selected};
        if (option->locked && !option->selected) state.enabled = false;
        if (fixed && !(option->locked && option->selected)) state.enabled = false;
        states.push_back(state);
    }
    return states;
}

void CArchiGeneralInfo::Reset(int year, int month, int day, int hour, int minute, int second, int hundredths) {
    info = archive::GeneralInfo();
    info.year = year, info.month = month, info.day = day;
    info.hour = hour, info.minute = minute, info.second = second, info.hundredths = hundredths;
    payloadSize = 0;
}

bool CArchiGeneralInfo::Configure(std::string& error) {
    std::string payload;
    if (!archive::BuildGeneralInfo(info, true, payload, error)) {
        payloadSize = 0;
        return false;
    }
    payloadSize = static_cast<uint32_t>(payload.size());
    return true;
}

std::string CArchiGeneralInfo::Summary() const {
    std::string text;
    for (const std::string* part : {&info.name, &info.versionText, &info.description}) {
        if (part->empty()) continue;
        if (!text.empty()) text += ", ";
        text += *part;
    }
    return text;
}

void CArchiImage::Keep(bool binary, bool text) {
    if (!binary) image.clear();
    if (!text) xml.clear();
}

std::string CArchiImage::Summary(const char* role) const {
    if (image.empty() && xml.empty()) return {};
    std::string text =
        strprintf("%s %lu v.%lu", role, static_cast<unsigned long>(code), static_cast<unsigned long>(version));
    if (preReleaseNumber != 0) text += strprintf(" beta %lu", static_cast<unsigned long>(preReleaseNumber));
    if (!xml.empty()) text += "[xml]";
    if (!image.empty()) text += "[bin]";
    return text;
}

uint32_t CArchiImage::Size() const { return archive::PaddedSize(image.size()) + archive::PaddedSize(xml.size()); }

std::string CArchiIEC::Summary() const { return binary.empty() ? std::string() : "IEC:" + binaryPath; }

uint32_t CArchiIEC::Size() const {
    return archive::PaddedSize(binary.size()) + archive::PaddedSize(xmlPayload.size()) +
           archive::PaddedSize(thirdPayload.size());
}

bool CArchiParam::TakeFile(const std::string& filePath, const std::string& text) {
    CXmlDocument document;
    path.clear(), xml.clear();
    if (FAILED(document.LoadXml(text))) return false;
    const CXmlNode* root = document.DocumentElement();
    const CXmlNode* device = root && root->GetName() == "DEVICE" ? root : root ? root->FindChild("DEVICE") : nullptr;
    if (!device) return false;
    deviceType = static_cast<uint32_t>(device->GetAttributeLong("Type", 0));
    swRev = static_cast<uint32_t>(device->GetAttributeLong("SwRev", 0));
    build = static_cast<uint32_t>(device->GetAttributeLong("build", 0));
    path = filePath;
    xml = text;
    return true;
}

std::string CArchiParam::Summary() const {
    if (xml.empty()) return {};
    std::string text = strprintf("%s (%lu v.%lu)", path.c_str(), static_cast<unsigned long>(deviceType),
                                 static_cast<unsigned long>(swRev));
    if (build != 0) text += strprintf(" beta %lu", static_cast<unsigned long>(build));
    return text;
}

void CArchivio::LoadDescription(const CXmlNode& element) {
    *this = CArchivio();
    defaultName = element.GetAttribute("defaultname");
    const size_t dot = defaultName.rfind('.');
    if (dot != std::string::npos && dot >= 1 && defaultName.find('.', 1) != std::string::npos)
        defaultExtension = defaultName.substr(dot + 1);
    else if (element.FindAttribute("defaultext"))
        defaultExtension = element.GetAttribute("defaultext");
    verifyMode = static_cast<int>(element.GetAttributeLong("verifymode", 0));
    bigEndian = element.GetAttributeLong("endianness", 1) == 0;
    const long index = element.GetAttributeLong("index", 1);
    indexTable = (index & 1) != 0;
    itemHeaders = (index & 2) != 0;
    const CXmlNode* objects = element.FindChild("Objects");
    if (!objects) return;
    maxSize = Attribute(*objects, "maxsize", kDefaultMaxSize);
    for (const auto& child : objects->Children()) {
        if (!child->IsElement()) continue;
        const std::string& name = child->GetName();
        if (name == "Information" && !general) {
            general = std::make_unique<CArchiGeneralInfo>();
            ReadObject(*child, *general);
        } else if (name == "Boot" && !boot) {
            boot = std::make_unique<CArchiBoot>();
            ReadObject(*child, *boot);
            ReadOptions(*child, {{"compatible", &boot->compatible},
                                 {"same", &boot->same},
                                 {"best", &boot->best},
                                 {"binary", &boot->binary},
                                 {"xml", &boot->xml}});
        } else if (name == "Firmware" && !firmware) {
            firmware = std::make_unique<CArchiFirmware>();
            ReadObject(*child, *firmware);
            ReadOptions(*child, {{"binary", &firmware->binary}, {"xml", &firmware->xml}});
        } else if (name == "Iec" && !iec) {
            iec = std::make_unique<CArchiIEC>();
            ReadObject(*child, *iec);
            ReadOptions(*child, {{"editor", &iec->editor},
                                 {"file", &iec->file},
                                 {"target", &iec->target},
                                 {"dbi", &iec->dbi},
                                 {"source", &iec->source},
                                 {"compile", &iec->compile}});
        } else if (name == "Parameters" && !parameters) {
            parameters = std::make_unique<CArchiParam>();
            ReadObject(*child, *parameters);
            ReadOptions(*child, {{"file", &parameters->file}, {"target", &parameters->target}});
        } else if (name == "File" && !userFiles) {
            userFiles = std::make_unique<CArchiUserFiles>();
            ReadObject(*child, *userFiles);
            userFiles->maxFiles = Attribute(*child, "maxfiles", 100);
            userFiles->maxFileSize = Attribute(*child, "maxfilesize", kDefaultMaxSize);
            userFiles->maxSize = Attribute(*child, "maxsize", kDefaultMaxSize);
        }
    }
}

archive::Layout CArchivio::Layout(uint16_t hardwareCode) const {
    archive::Layout layout;
    layout.littleEndian = !bigEndian;
    layout.indexTable = indexTable;
    layout.itemHeaders = itemHeaders;
    layout.crc = verifyMode == 1;
    layout.hardwareCode = hardwareCode;
    return layout;
}

uint32_t CArchivio::Size(const bool ticked[5]) const {
    uint32_t size = 0;
    if (ticked[0] && general) size += general->Size();
    if (ticked[1] && boot) size += boot->Size();
    if (ticked[2] && firmware) size += firmware->Size();
    if (ticked[3] && iec) size += iec->Size();
    if (ticked[4] && parameters) size += parameters->Size();
    return size;
}

archive::Objects CArchivio::Create(uint16_t hardwareCode, const bool ticked[5]) const {
    archive::Objects objects;
    objects.layout = Layout(hardwareCode);
    objects.maxSize = maxSize;
    if (general && ticked[0]) {
        objects.generalTicked = true;
        objects.general = general->info;
    }
    if (boot && ticked[1]) {
        objects.bootTicked = true;
        objects.bootImage = boot->payload.image;
        objects.bootXml = boot->payload.xml;
        objects.bootPreReleaseNumber = boot->payload.preReleaseNumber;
    }
    if (firmware && ticked[2]) {
        objects.firmwareTicked = true;
        objects.firmwareImage = firmware->payload.image;
        objects.firmwareXml = firmware->payload.xml;
        objects.firmwarePreReleaseNumber = firmware->payload.preReleaseNumber;
        objects.firmwareCode = static_cast<uint16_t>(firmware->payload.code);
        objects.firmwareVersion = static_cast<uint16_t>(firmware->payload.version);
    }
    if (iec && ticked[3]) {
        objects.iecTicked = true;
        objects.iecBinary = iec->binary;
        objects.iecXml = iec->xmlPayload;
    }
    if (parameters && ticked[4]) {
        objects.parametersTicked = true;
        objects.parametersXml = parameters->xml;
        objects.parametersDeviceType = static_cast<uint16_t>(parameters->deviceType);
        objects.parametersVersion = static_cast<uint16_t>(parameters->swRev);
        objects.parametersPreReleaseNumber = static_cast<int>(parameters->build);
    }
    return objects;
}
