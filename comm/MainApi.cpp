/*
 * Converts two channel parameter blocks between structs and fixed byte arrays, and puts a thin
 * layer over the communication core that the class owns. Failures found here are written to the
 * core's last error and returned as the same code, so a caller can test the result and then fetch
 * the text. The dictionary calls share one path: the current channel, the default node on it, that
 * node's vocabulary, and then the cell. A channel has to be selected before the calls that work on
 * the current one. Closing stops the transfer threads and removes the nodes before the channel
 * itself goes.
 */
#include "comm/MainApi.h"

#include <algorithm>
#include <cstring>

#include "comm/BridgeCodesys.h"

namespace {

// Writes the low byte first by shifting, so the layout does not depend on the host's byte order:
// 0x1234 becomes 34 12.
void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// The top byte is widened to unsigned before its shift: as a promoted int, 0x80 or more moved up
// by 24 would run into the sign bit. The lower three bytes fit in an int.
uint32_t Get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

}  // namespace

// Fills bytes 0 to 23 at fixed offsets. Unpack reads the same offsets, so a field moved here has
// to move there too.
std::array<uint8_t, SerialChannelBlock::kBytes> SerialChannelBlock::Pack() const {
    std::array<uint8_t, kBytes> out{};
    Put32(&out[0], baudRate);
    out[4] = parity;
    out[5] = byteSize;
    out[6] = stopBits;
    out[7] = rtsControl;
    // The cast keeps the bit pattern of a negative timeout: -1 is stored as FF FF FF FF, and
    // Unpack casts it back to -1.
    Put32(&out[8], static_cast<uint32_t>(timeoutMs));
    // The reserved words are carried along, so unpacking a block and packing it again gives the
    // same bytes.
    for (int i = 0; i < 3; ++i) Put32(&out[12 + 4 * i], reserved[i]);
    return out;
}

// No length is passed: the caller must supply at least 24 readable bytes. They are read one by
// one, so the pointer needs no alignment.
SerialChannelBlock SerialChannelBlock::Unpack(const void* bytes) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    SerialChannelBlock block;
    block.baudRate = Get32(p);
    block.parity = p[4];
    block.byteSize = p[5];
    block.stopBits = p[6];
    block.rtsControl = p[7];
    block.timeoutMs = static_cast<int32_t>(Get32(p + 8));
    for (int i = 0; i < 3; ++i) block.reserved[i] = Get32(p + 12 + 4 * i);
    return block;
}

std::array<uint8_t, BridgeChannelBlock::kBytes> BridgeChannelBlock::Pack() const {
    std::array<uint8_t, kBytes> out{};
    // With a in the high byte and the low byte stored first, a.b.c.d lies in the block as d, c, b,
    // a.
    Put32(&out[0], ipAddress);
    out[4] = bus;
    out[5] = reservedBus;
    Put16(&out[6], net);
    Put16(&out[8], node);
    Put16(&out[10], reserved);
    Put32(&out[12], zero1);
    Put32(&out[16], zero2);
    Put32(&out[20], timeoutMs);
    Put32(&out[24], last);
    return out;
}

// Mirrors Pack offset by offset and reads bytes 0 to 27, so the caller must supply all 28. Values
// are taken as they come, without a range check.
BridgeChannelBlock BridgeChannelBlock::Unpack(const void* bytes) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    BridgeChannelBlock block;
    block.ipAddress = Get32(p);
    block.bus = p[4];
    block.reservedBus = p[5];
    block.net = Get16(p + 6);
    block.node = Get16(p + 8);
    block.reserved = Get16(p + 10);
    block.zero1 = Get32(p + 12);
    block.zero2 = Get32(p + 16);
    block.timeoutMs = Get32(p + 20);
    block.last = Get32(p + 24);
    return block;
}

// The flag is set after the core is built, because members are initialised in declaration order.
// If the core's constructor throws, no CMainApi comes into being.
CMainApi::CMainApi(platform::WindowHandle notifyWindow, const CXmlPackageList* packages)
    : m_core(std::make_unique<CMain>(notifyWindow, packages)), m_created(true) {}

CMainApi::~CMainApi() = default;

// An index outside the table deselects: the current channel becomes -1, and later calls that check
// it report a wrong channel. With 4 channels, 0 to 3 are accepted. The -1 returned here comes
// without an entry in the last error.
int CMainApi::SelectChannel(int channel) {
    m_core->ClearLastError();
    if (channel < 0 || channel >= m_core->GetChannelCount()) {
        m_core->SetCurrentChannel(-1);
        return -1;
    }
    m_core->SetCurrentChannel(channel);
    // The cyclic pass chooses between two rates by comparing a block's channel with the current
    // one, so the rescheduling has to follow the switch.
    m_core->RescheduleCyclicItems();
    return 0;
}

// The block is handed on without a length, so its layout has to match the kind of the current
// channel. Three checks come first, each with its own code: index in range, channel information
// present, channel object present.
int CMainApi::ChannelConfigure(const void* block, int) {
    m_core->ClearLastError();
    CLastError& error = m_core->LastError();
    const int current = m_core->GetCurrentChannel();
    if (current < 0 || current >= m_core->GetChannelCount()) {
        error.Set(CoreResultCode(CoreResult::WrongChannel), CoreResultText(CoreResult::WrongChannel));
        return CoreResultCode(CoreResult::WrongChannel);
    }
    _CHANNELINFO info;
    if (!m_core->GetChannelInfo(current, &info)) {
        error.Set(CoreResultCode(CoreResult::ChannelNotFound), CoreResultText(CoreResult::ChannelNotFound));
        return CoreResultCode(CoreResult::ChannelNotFound);
    }
    CChannel* target = m_core->GetChannelObject(current);
    if (!target) {
        // A kind without an object on this system keeps no block.
        error.Set(CoreResultCode(CoreResult::ChannelObjectMissing), CoreResultText(CoreResult::ChannelObjectMissing));
        return CoreResultCode(CoreResult::ChannelObjectMissing);
    }
    CChannel::NodeDefaults defaults;
    const int code = target->ApplyParameterBlock(block, &defaults);
    // The node defaults reach the core only if the block was applied with code 0 and carried some;
    // otherwise the earlier guard period and life factor stay.
    if (code == 0 && defaults.set) m_core->SetNodeDefaults(defaults.guardPeriodMs, defaults.lifeFactor);
    return code;
}

int CMainApi::CloseChannel(int channel) {
    m_core->ClearLastError();
    // This comes before the index is checked, so a call that ends with a wrong-channel code has
    // destroyed the groups as well.
    m_core->GroupDestroyAll();
    if (channel == -2) {
        m_core->StopDownloadThread();
        m_core->StopUploadThread();
        m_core->RemoveAllNodes();
        m_core->CloseAllChannels();
        return 0;
    }
    // If no channel is selected, the current index is itself -1 and the range check below turns it
    // into the wrong-channel error.
    if (channel == -1) channel = m_core->GetCurrentChannel();
    CLastError& error = m_core->LastError();
    if (channel < 0 || channel >= m_core->GetChannelCount()) {
        error.Set(CoreResultCode(CoreResult::WrongChannel), CoreResultText(CoreResult::WrongChannel));
        return CoreResultCode(CoreResult::WrongChannel);
    }
    _CHANNELINFO info;
    if (!m_core->GetChannelInfo(channel, &info)) {
        error.Set(CoreResultCode(CoreResult::ChannelNotFound), CoreResultText(CoreResult::ChannelNotFound));
        return CoreResultCode(CoreResult::ChannelNotFound);
    }
    CChannel* target = m_core->GetChannelObject(channel);
    if (!target) {
        error.Set(CoreResultCode(CoreResult::ChannelObjectMissing), CoreResultText(CoreResult::ChannelObjectMissing));
        return CoreResultCode(CoreResult::ChannelObjectMissing);
    }
    // The two transfer threads are stopped first, so that they are not working on nodes or a
    // channel that the next steps take away.
    m_core->StopDownloadThread();
    m_core->StopUploadThread();
    m_core->RemoveAllNodes();
    return target->CloseChannel();
}

// The text is cut to kMaxText first. "abc" with size 3 copies "ab" and returns 2. The length given
// for a null buffer leaves out the terminator, so the caller allocates one byte more. The last
// error is left as it is.
int CMainApi::GetLastErrorText(char* buffer, int size) const {
    const std::string text = m_core->GetLastErrorText().substr(0, CLastError::kMaxText);
    if (!buffer) return static_cast<int>(text.size());
    // Without this, size - 1 would be negative and turn into a huge size_t, and the copy would no
    // longer be bounded by the buffer.
    if (size <= 0) return 0;
    const size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

int CMainApi::ReadCellByName(const char* name, uint32_t* value) {
    m_core->ClearLastError();
    // Node 0 and channel -1 stand for the default node and the current channel; the cyclic thread
    // passes explicit ones in these places.
    return m_core->ReadCellByName(name, value, 0, -1);
}

int CMainApi::WriteCellByName(const char* name, uint32_t value) {
    m_core->ClearLastError();
    return m_core->WriteCellByName(name, &value, 0, -1);
}

// On failure sets both the last error and *code and returns null. On success *code is not written,
// so callers start it at 0. Clearing the last error beforehand is left to the caller.
CVocabolario* CMainApi::DefaultDictionary(int* code) {
    CLastError& error = m_core->LastError();
    const int channel = m_core->GetCurrentChannel();
    if (channel < 0 || channel >= m_core->GetChannelCount()) {
        error.Set(CoreResultCode(CoreResult::WrongChannel), CoreResultText(CoreResult::WrongChannel));
        *code = CoreResultCode(CoreResult::WrongChannel);
        return nullptr;
    }
    CNodeSummary node;
    // The result of the node search goes straight into the summary call, so a node that is not
    // found shows up here as a failed summary.
    if (!m_core->GetNodeSummary(m_core->FindNodeByKey(m_core->GetDefaultNodeKey(), channel), &node)) {
        error.Set(CoreResultCode(CoreResult::NodeNotFound), CoreResultText(CoreResult::NodeNotFound));
        *code = CoreResultCode(CoreResult::NodeNotFound);
        return nullptr;
    }
    CVocabolario* voc = m_core->GetVocabulary(node.dictionary);
    if (!voc) {
        error.Set(CoreResultCode(CoreResult::VocabularyNotFoundInfo),
                  CoreResultText(CoreResult::VocabularyNotFoundInfo));
        *code = CoreResultCode(CoreResult::VocabularyNotFoundInfo);
    }
    return voc;
}

int CMainApi::GetCellInfo(const char* name, _CELLITEM* out) {
    m_core->ClearLastError();
    int code = 0;
    CVocabolario* voc = DefaultDictionary(&code);
    const int notFound = CoreResultCode(CoreResult::CellNotFound);
    if (!voc) {
        // Every failure of this lookup is reported as a missing cell, with the cause's text.
        m_core->LastError().SetCode(notFound);
        return notFound;
    }
    // A null name is searched as an empty one. On failure *out keeps its old content.
    const _CELLITEM* item = voc->FindItem(name ? name : "");
    if (!item) {
        m_core->LastError().Set(notFound, CoreResultText(CoreResult::CellNotFound));
        return notFound;
    }
    *out = *item;
    return 0;
}

// The dictionary keeps the position of the walk, since only the direction flag is passed in.
// Unlike GetCellInfo, a failed dictionary lookup returns its own code here.
int CMainApi::GetNextCellInfo(bool next, _CELLITEM* out) {
    m_core->ClearLastError();
    int code = 0;
    CVocabolario* voc = DefaultDictionary(&code);
    if (!voc) return code;
    std::string text;
    if (voc->GetNextItemXml(next, text) != 0) {
        m_core->LastError().Set(CoreResultCode(CoreResult::CellNotFound), CoreResultText(CoreResult::CellNotFound));
        return CoreResultCode(CoreResult::CellNotFound);
    }
    CXmlDocument document;
    document.LoadXml(text);
    // The XML serves only to learn the cell's name; the record copied to the caller comes from the
    // dictionary's own item.
    const std::string name = document.GetRoot().GetAttribute("name");
    const _CELLITEM* item = voc->FindItem(name);
    if (!item) {
        m_core->LastError().Set(CoreResultCode(CoreResult::CellNotFound), CoreResultText(CoreResult::CellNotFound));
        return CoreResultCode(CoreResult::CellNotFound);
    }
    *out = *item;
    return 0;
}

int CMainApi::GroupExecute(int group, bool cyclic, int rateMs) {
    m_core->ClearLastError();
    return m_core->GroupExecute(group, cyclic, rateMs);
}

int CMainApi::SelectNode(int nodeId) {
    m_core->ClearLastError();
    // The id must fit in a byte: the cast keeps the low eight bits, so 257 would arrive as 1.
    return m_core->SelectNode(static_cast<uint8_t>(nodeId), -1);
}
