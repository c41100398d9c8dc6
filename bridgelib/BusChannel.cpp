/*
 * Parses channel addresses and keeps the login side of a channel whose transfers a derived class
 * supplies. Connect takes the server name from the third configuration field, fetches the session
 * for that name, calls the derived Login and, once that returns 0, ResetState and
 * GetConnectResult. Session events arriving later change only the channel's status.
 */
#include "bridgelib/BusChannel.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "bridgelib/NubSession.h"

namespace tavrix {

namespace {

// Eight digits at most keep v within 32 bits. "0x1A" drops its prefix and gives 1 * 16 + 10 = 26;
// a bare "0x" fails. The output is written only on success.
bool ParseHex(const char* begin, const char* end, uint32_t& value) {
    if (end - begin >= 2 && begin[0] == '0' && (begin[1] == 'x' || begin[1] == 'X')) begin += 2;
    if (begin == end || end - begin > 8) return false;
    uint32_t v = 0;
    for (const char* p = begin; p != end; ++p) {
        if (!std::isxdigit(static_cast<unsigned char>(*p))) return false;
        v = v * 16 + static_cast<uint32_t>(std::isdigit(static_cast<unsigned char>(*p)) ? *p - '0'
                                                                                        : std::tolower(*p) - 'a' + 10);
    }
    value = v;
    return true;
}

std::string Trim(const std::string& text) {
    size_t begin = text.find_first_not_of(' ');
    if (begin == std::string::npos) return {};
    size_t end = text.find_last_not_of(' ');
    return text.substr(begin, end - begin + 1);
}

}  // namespace

// "2A00.10" gives index 0x2A00 and subindex 0x10, which is 16. Parsing ends at the first space
// after the point, so later text is ignored. On failure both outputs keep their old values.
bool ParseAddress(const char* text, uint32_t& index, uint32_t& subindex) {
    if (!text) return false;
    while (*text == ' ') ++text;
    const char* point = std::strchr(text, '.');
    if (!point || point == text) return false;
    const char* end = point + 1;
    while (*end && *end != ' ') ++end;
    uint32_t i = 0, s = 0;
    if (!ParseHex(text, point, i) || !ParseHex(point + 1, end, s) || i > 0xFFFF || s > 0xFF) return false;
    index = i;
    subindex = s;
    return true;
}

char* NewText(const std::string& text) {
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

CBusChannel::CBusChannel(int32_t handle, std::string configuration, std::vector<std::string> fields,
                         std::vector<int32_t> kinds)
    : handle_(handle), configuration_(std::move(configuration)), fields_(std::move(fields)), kinds_(std::move(kinds)) {}

CBusChannel::~CBusChannel() = default;

int32_t CBusChannel::Connect() {
    if (IsLoggedIn()) return 0;
    std::string field = fields_.size() >= 3 ? fields_[2] : std::string();
    for (char& c : field) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    size_t keyword = field.find("TCP/IP");
    if (keyword == std::string::npos) {
        // Without the keyword there is no server name to log in to.
        lastError_ = "the third field of the configuration names no TCP/IP server";
        return -1;
    }
    // Seven is the keyword plus one separator: "TCP/IP:PLC1" leaves "PLC1". The length test keeps
    // substr from throwing when the field ends with the keyword.
    serverName_ = Trim(keyword + 7 <= field.size() ? field.substr(keyword + 7) : std::string());
    if (serverName_.empty()) {
        lastError_ = "the third field of the configuration names no TCP/IP server";
        return -1;
    }
    // The name is upper case by now, so spellings that differ only in case ask for the same
    // session.
    session_ = Sessions().GetOrCreate(serverName_);
    int32_t result = Login(lastError_);
    if (result != 0) return result;
    ResetState();
    return GetConnectResult();
}

int32_t CBusChannel::Disconnect() { return Logout(lastError_); }

int32_t CBusChannel::Reset(int32_t mode) {
    if (mode == 1) ResetState();
    return 0;
}

bool CBusChannel::IsLoggedIn() const { return session_ && session_->HasLogin(this); }

int32_t CBusChannel::OnSessionEvent(uint32_t event) {
    // Only the low 24 bits select the event: 0x01000018 counts as 24.
    switch (event & 0xFFFFFFu) {
    case 4: status_.store(kStatusServerGone); break;
    case 24: status_.store(kStatusNodeOffline); break;
    case 25: status_.store(kStatusReadyToConnect); break;
    default: break;
    }
    return 0;
}

}  // namespace tavrix
