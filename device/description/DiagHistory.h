#pragma once
// What the diagnosis history window computes: the drive's 16-byte messages decoded, the time
// stamps as text, the ring walks that find the messages to add, the clock offset applied to the
// ordered tail of the logger, and the JSON copy texts.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class CXmlNode;

struct CDiagHistoryMsg {
    uint8_t localTime = 0;
    uint32_t classId = 0;  // 0 manufacturer, 1 emergency, 2 profile, 3 reserved
    uint16_t code = 0;
    uint16_t textId = 0;
    uint16_t type = 0;       // 0 information, 1 warning, 2 error
    uint64_t timeStamp = 0;  // ns since 2000-01-01, the clock offset added
    bool SameAs(const CDiagHistoryMsg& other) const {
        return timeStamp == other.timeStamp && textId == other.textId && code == other.code && type == other.type;
    }
};

namespace diaghistory {

inline constexpr size_t kMessageBytes = 16;
inline constexpr int kFirstSlot = 6;
inline constexpr uint16_t kHiddenTextId = 0x1111;
inline constexpr int64_t kSecondsTo2000 = 946684800;

// None for fewer than 16 bytes or a code whose low half is no diagnosis class.
std::optional<CDiagHistoryMsg> Decode(const uint8_t* bytes, size_t size, int64_t offsetNs);
// Whole messages of a logger upload that are diagnosis messages.
std::vector<CDiagHistoryMsg> DecodeUpload(const uint8_t* bytes, size_t size);
// Walking back from the last message, the offset goes to each one not later than the one after it.
void ApplyOffsetToOrderedTail(std::vector<CDiagHistoryMsg>& messages, int64_t offsetNs);

// Empty for 0; local time of the PC.
std::string FormatTimeStamp(uint64_t ns, bool iso8601, bool microseconds);

using SlotReader = std::function<std::optional<CDiagHistoryMsg>(int slot)>;
// The history's ring walk after the upload: what to append, oldest first.
std::vector<CDiagHistoryMsg> HistoryWalk(int newest, int ringSize, const std::optional<CDiagHistoryMsg>& reference,
                                         const SlotReader& read);
// The walk for new messages since `lastNewest`, oldest first.
std::vector<CDiagHistoryMsg> NewMessagesWalk(int newest, int lastNewest, int ringSize, const SlotReader& read);

const char* TypeName(uint16_t type);
const char* ClassName(uint32_t classId);
// The text of a text id from the description's map, else "Logger event %u (0x%X)".
std::string MessageText(const std::map<uint16_t, std::string>& texts, uint16_t textId);
// The description's Extra\DiagMessages.
std::map<uint16_t, std::string> LoadMessageTexts(const CXmlNode* dataElement);

// What one row's copy text says.
struct CopyFields {
    std::string type, className, code, text, timeStamp;
    uint16_t textId = 0;
};
CopyFields FieldsOf(const CDiagHistoryMsg& message, const std::string& text, const std::string& timeStamp);
// One line of JSON members without the braces.
std::string CopyText(const CopyFields& fields);
// "Copy all": the rows from the top, laid out for reading.
std::string CopyAll(const std::vector<CopyFields>& rows);

}  // namespace diaghistory
