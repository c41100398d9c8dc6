/*
 * Turns raw drive messages into records, works out which of them a list still lacks, and renders
 * them as text. Decode does the unpacking, and DecodeUpload runs it over a whole block with offset
 * zero, so the clock offset can be added later by ApplyOffsetToOrderedTail. The two walks fetch
 * single ring slots through the caller's reader. FieldsOf gathers one message's strings for
 * CopyText and CopyAll. No state is kept between calls.
 */
#include "device/description/DiagHistory.h"

#include <cstdlib>
#include <ctime>

#include "platform/StrPrintf.h"
#include "xml/XmlDocument.h"

namespace diaghistory {

using platform::strprintf;

namespace {

// Builds the value byte by byte, lowest first, so neither host byte order nor alignment matters:
// 34 12 gives 0x1234. The caller must guarantee sizeof(T) readable bytes.
template <class T>
T Little(const uint8_t* p) {
    T value = 0;
    for (size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(static_cast<T>(p[i]) << (8 * i));
    return value;
}

// The four ranges together cover 0xE000 to 0xEFFF without a gap. Any other value gives no class,
// which makes Decode refuse the message.
std::optional<uint32_t> ClassOf(uint16_t low) {
    if (low >= 0xE000 && low <= 0xE7FF) return 0;
    if (low == 0xE800) return 1;
    if (low >= 0xEE00 && low <= 0xEFFF) return 2;
    if (low >= 0xE801 && low <= 0xEDFF) return 3;
    return std::nullopt;
}

// JSON string contents: quotes, backslashes and control characters escaped.
std::string Escaped(const std::string& text) {
    std::string out;
    // The unsigned type keeps bytes from 0x80 up out of the control character test, so UTF-8 text
    // passes unchanged.
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20)
                out += strprintf("\\u%04x", c);
            else
                out += static_cast<char>(c);
        }
    }
    return out;
}

std::string Quoted(const std::string& text) { return "\"" + Escaped(text) + "\""; }

}  // namespace

std::optional<CDiagHistoryMsg> Decode(const uint8_t* bytes, size_t size, int64_t offsetNs) {
    if (size < kMessageBytes) return std::nullopt;
    const uint32_t code = Little<uint32_t>(bytes);
    const auto classId = ClassOf(static_cast<uint16_t>(code & 0xFFFF));
    if (!classId) return std::nullopt;
    // Bits 0 to 3 are the type and bit 4 marks local time: 0x0012 is an error with local time set.
    const uint16_t flags = Little<uint16_t>(bytes + 4);
    CDiagHistoryMsg m;
    m.localTime = (flags >> 4) & 1;
    m.classId = *classId;
    m.code = static_cast<uint16_t>(code >> 16);
    m.textId = Little<uint16_t>(bytes + 6);
    m.type = flags & 0xF;
    // A negative offset works through unsigned wraparound: stamp 1000 with offset -200 gives 800.
    m.timeStamp = Little<uint64_t>(bytes + 8) + static_cast<uint64_t>(offsetNs);
    return m;
}

std::vector<CDiagHistoryMsg> DecodeUpload(const uint8_t* bytes, size_t size) {
    std::vector<CDiagHistoryMsg> messages;
    // An incomplete record at the end is ignored, so 40 bytes hold two records. Refused records
    // leave no gap, so an index in the result is not a record position.
    for (size_t at = 0; at + kMessageBytes <= size; at += kMessageBytes)
        if (auto m = Decode(bytes + at, kMessageBytes, 0)) messages.push_back(*m);
    return messages;
}

void ApplyOffsetToOrderedTail(std::vector<CDiagHistoryMsg>& messages, int64_t offsetNs) {
    uint64_t next = 0;  // the stored stamp of the message after this one
    for (size_t i = messages.size(); i-- > 0;) {
        const uint64_t stored = messages[i].timeStamp;
        // Compares the stamps as stored, before the offset, because the later message has already
        // been shifted. Stamps 50, 10, 20, 30 with offset 5 become 50, 15, 25, 35: the 50 is later
        // than its successor and ends the walk.
        if (i + 1 < messages.size() && stored > next) break;
        messages[i].timeStamp = stored + static_cast<uint64_t>(offsetNs);
        next = stored;
    }
}

std::string FormatTimeStamp(uint64_t ns, bool iso8601, bool microseconds) {
    if (ns == 0) return {};
    const time_t seconds = static_cast<time_t>(ns / 1000000000ull) + kSecondsTo2000;
    const uint64_t rest = ns % 1000000000ull;
    const unsigned long fraction = static_cast<unsigned long>(microseconds ? rest / 1000 : rest / 1000000);
    std::tm t{};
    localtime_r(&seconds, &t);
    if (iso8601)
        return strprintf(microseconds ? "%d-%02d-%02dT%02d:%02d:%02d.%06lu" : "%d-%02d-%02dT%02d:%02d:%02d.%03lu",
                         t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, fraction);
    return strprintf("%d.%d.%d %02d:%02d:%02d %lu", t.tm_mon + 1, t.tm_mday, t.tm_year + 1900, t.tm_hour, t.tm_min,
                     t.tm_sec, fraction);
}

// Reads down from the newest slot until the reference turns up, then, if it did not, up through
// the slots above, which hold the older messages of a wrapped ring. With slots 6 to 10, newest 8
// and the reference in 10, the result is 6, 7, 8. Without a reference, whatever both passes read
// is returned.
std::vector<CDiagHistoryMsg> HistoryWalk(int newest, int ringSize, const std::optional<CDiagHistoryMsg>& reference,
                                         const SlotReader& read) {
    std::vector<CDiagHistoryMsg> down, up;
    bool met = false;
    for (int slot = newest; slot >= kFirstSlot && !met; --slot) {
        auto m = read(slot);
        if (!m) continue;
        if (reference && m->SameAs(*reference)) {
            met = true;
            break;
        }
        down.push_back(*m);
    }
    if (!met) {
        for (int slot = newest + 1; slot <= kFirstSlot - 1 + ringSize; ++slot) {
            auto m = read(slot);
            // The downward pass skips an empty slot, but here it ends the walk, since a ring that
            // has not wrapped holds nothing above its newest slot.
            if (!m) break;
            if (reference && m->SameAs(*reference)) {
                // Everything collected so far in this pass is older than the reference and already
                // known.
                up.clear();
                continue;
            }
            up.push_back(*m);
        }
    }
    up.insert(up.end(), down.rbegin(), down.rend());
    return up;
}

// Works like HistoryWalk but recognises the known message by slot number, without reading it. With
// slots 6 to 10, last newest 9 and newest 7, it returns 10, 6, 7. Equal slot numbers give an empty
// result.
std::vector<CDiagHistoryMsg> NewMessagesWalk(int newest, int lastNewest, int ringSize, const SlotReader& read) {
    std::vector<CDiagHistoryMsg> down, up;
    bool met = false;
    for (int slot = newest; slot >= kFirstSlot; --slot) {
        if (slot == lastNewest) {
            met = true;
            break;
        }
        if (auto m = read(slot)) down.push_back(*m);
    }
    if (!met) {
        for (int slot = newest + 1; slot <= kFirstSlot - 1 + ringSize; ++slot) {
            if (slot == lastNewest) {
                up.clear();
                continue;
            }
            auto m = read(slot);
            if (!m) break;
            up.push_back(*m);
        }
    }
    // The upper slots are older and already in ascending order; the downward pass collected newest
    // first and is therefore reversed.
    up.insert(up.end(), down.rbegin(), down.rend());
    return up;
}

const char* TypeName(uint16_t type) {
    switch (type) {
    case 0: return "Information";
    case 1: return "Warning";
    case 2: return "Error";
    default: return "";
    }
}

const char* ClassName(uint32_t classId) {
    switch (classId) {
    case 0: return "Manufacturer";
    case 1: return "Emergency";
    case 2: return "Profile";
    case 3: return "Reserved";
    default: return "Not used";
    }
}

std::string MessageText(const std::map<uint16_t, std::string>& texts, uint16_t textId) {
    auto it = texts.find(textId);
    if (it != texts.end()) return it->second;
    return strprintf("Logger event %u (0x%X)", textId, textId);
}

std::map<uint16_t, std::string> LoadMessageTexts(const CXmlNode* dataElement) {
    std::map<uint16_t, std::string> texts;
    const CXmlNode* list = dataElement ? dataElement->FindChild("Extra\\DiagMessages") : nullptr;
    if (!list) return texts;
    for (const auto& message : list->Children()) {
        if (!message->IsElement() || message->GetName() != "DiagMessage") continue;
        const std::string id = message->GetChildValue("TextId");
        // The id needs a two-character prefix and four hex digits, so "#x1234" gives 0x1234; the
        // prefix itself is not checked. A repeated id overwrites the earlier text.
        if (id.size() <= 5) continue;
        const unsigned long value = std::strtoul(id.substr(2, 4).c_str(), nullptr, 16);
        if (value > 0 && value <= 0xFFFF && message->FindChild("MessageText"))
            texts[static_cast<uint16_t>(value)] = message->GetChildValue("MessageText");
    }
    return texts;
}

CopyFields FieldsOf(const CDiagHistoryMsg& m, const std::string& text, const std::string& timeStamp) {
    return {TypeName(m.type), ClassName(m.classId), strprintf("0x%X", m.code), text, timeStamp, m.textId};
}

std::string CopyText(const CopyFields& f) {
    return "\"Type\":" + Quoted(f.type) + ",\"Code\": {\"Type\":" + Quoted(f.className) +
           ", \"Code\":" + Quoted(f.code) + "},\"TextID\":" + std::to_string(f.textId) + ",\"Text\":" + Quoted(f.text) +
           ",\"TimeStamp\":" + Quoted(f.timeStamp);
}

std::string CopyAll(const std::vector<CopyFields>& rows) {
    std::string all = "[\r\n";
    for (const CopyFields& f : rows) {
        all += "{\r\n \"Type\": " + Quoted(f.type) + ",\r\n \"Code\": {\"Type\": " + Quoted(f.className) +
               ", \"Code\": " + Quoted(f.code) + "},\r\n \"TextID\": " + std::to_string(f.textId) +
               ",\r\n \"Text\": " + Quoted(f.text) + ",\r\n \"TimeStamp\": " + Quoted(f.timeStamp) + "\r\n},\r\n";
    }
    // Without rows, the cut below would remove the opening bracket and its line break.
    if (rows.empty()) return all + "]";
    // Drops the comma, carriage return and line feed after the last row, since JSON allows no
    // trailing comma.
    all.resize(all.size() - 3);
    return all + "\r\n]";
}

}  // namespace diaghistory
