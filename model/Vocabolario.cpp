/*
 * Turns the ITEM elements of a dictionary's XML tree into records that can be found by name, title
 * or Modbus address, and reads header values from such files. Load gets the path and passes the
 * parsed tree to LoadDocument, which counts the items to size the hash table, then fills it in a
 * second walk. Both walks test "_cond" through EvaluateCondition, so the hardware code and the
 * filter flag must be set before loading. The records live in one deque, and the bucket chains and
 * both maps point into it, so a reload or ClearItems invalidates the item pointers handed out
 * earlier.
 */
#include "model/Vocabolario.h"

#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "model/XmlPackageList.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"

namespace {

// Shared by the whole program and atomic, so one thread may switch it while another evaluates a
// condition. Debug conditions read it at each evaluation, but a dictionary derives its hardware
// filter from it just once, in the constructor.
std::atomic<bool> g_debugMode{false};

// The prefix must stand at the very start and be followed by at least one character; "0x" alone or
// " 0x10" counts as decimal and then reads as 0.
bool StartsWithHexPrefix(std::string_view text) {
    return text.size() >= 3 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

// Unsigned reading the way "%lu" / "%x" read a number: leading blanks, an optional sign, digits
// (hexadecimal with an optional 0x prefix). Nothing readable gives 0; overflow saturates.
uint32_t ReadUnsigned(std::string_view text, bool hex, size_t maxDigits = std::string_view::npos) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    // The digit limit counts characters after the blanks, so a sign or a prefix uses it up too.
    // The copy supplies the terminating zero that strtoull needs and a view lacks.
    std::string digits(text.substr(i, maxDigits));
    char* end = nullptr;
    unsigned long long value = std::strtoull(digits.c_str(), &end, hex ? 16 : 10);
    if (end == digits.c_str()) return 0;
    return static_cast<uint32_t>(value);
}

// A missing attribute reads as empty text, so an element without "_cond" is treated like one with
// an empty condition: it holds.
std::string_view AttributeText(const CXmlNode& node, const char* name) {
    const CXmlAttribute* attribute = node.FindAttribute(name);
    return attribute ? std::string_view(attribute->GetValue()) : std::string_view();
}

bool ElementHolds(const CXmlNode& element, uint32_t hardwareCode) {
    return EvaluateCondition(AttributeText(element, "_cond"), hardwareCode).holds;
}

}  // namespace

// For "hw='12,34'" and code 34, the list between the quotes is "12,34". Entry 12 does not match,
// the list shrinks to "34", and that entry matches, so the condition holds. Code 56 runs out of
// entries and fails. The names are searched as substrings, so "hw=" and "debug" may stand anywhere
// in the text and in either order.
ConditionResult EvaluateCondition(std::string_view condition, uint32_t hardwareCode) {
    ConditionResult result;
    if (condition.empty()) return result;  // holds, and counts as a hardware condition
    const size_t hwPos = condition.find("hw=");
    result.isHardwareCondition = hwPos != std::string_view::npos;
    // Tested before the code list, so a text with both parts fails outside debug mode even when
    // the hardware code is listed. The hardware mark is already set by then, because
    // CopyForHardware needs it whatever the outcome.
    if (condition.find("debug") != std::string_view::npos && !CVocabolario::IsDebugMode()) {
        result.holds = false;
        return result;
    }
    if (hwPos == std::string_view::npos) return result;
    // From here on only a listed code can make the condition hold; a missing quote or an empty
    // list leaves it false.
    result.holds = false;
    size_t open = hwPos + 3;
    if (open >= condition.size() || condition[open] != '\'') return result;
    const size_t close = condition.find('\'', open + 1);
    if (close == std::string_view::npos) return result;
    std::string_view list = condition.substr(open + 1, close - open - 1);
    while (!list.empty()) {
        const size_t comma = list.find(',');
        std::string entry(list.substr(0, comma));
        char* end = nullptr;
        const long code = std::strtol(entry.c_str(), &end, 10);
        // An entry without a readable number is skipped. Comparing the end pointer keeps it from
        // passing as code 0.
        if (end != entry.c_str() && static_cast<uint32_t>(code) == hardwareCode) {
            result.holds = true;
            break;
        }
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return result;
}

// The output pointer may be null. It also receives true for an empty condition, not only for one
// with "hw=".
bool EvaluateCondition(std::string_view condition, uint32_t hardwareCode, bool* namesHardware) {
    const ConditionResult result = EvaluateCondition(condition, hardwareCode);
    if (namesHardware) *namesHardware = result.isHardwareCondition;
    return result.holds;
}

// Mixes the three inputs in wrapping 32-bit arithmetic: multiply and xor, rotate left by 13, then
// fold the high bits into the low ones. The result must stay the same for the same inputs, since
// dictionary files carry the finished number; a changed constant, shift or step order would make
// CheckOemProof reject them.
long ComputeOemProof(uint32_t softwareCode, uint32_t softwareVersion, uint32_t makerIdentity) {
    uint32_t h = makerIdentity ^ (softwareCode * 0x9E3779B1u);
    h = ((h << 13) | (h >> 19)) ^ (softwareVersion * 0x85EBCA77u);
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    // Positive and never 0: the index writes "oem" only when it is not 0, and readers take it as a long.
    const uint32_t proof = h & 0x7FFFFFFFu;
    return static_cast<long>(proof == 0 ? 1 : proof);
}

// An "oem" value of 0 stands for an entry without a proof and is refused before anything is
// computed.
bool CheckOemProof(long oem, uint32_t softwareCode, uint32_t softwareVersion, uint32_t makerIdentity) {
    return oem != 0 && oem == ComputeOemProof(softwareCode, softwareVersion, makerIdentity);
}

// ---------------------------------------------------------------------------------------------

CVocabolario::CVocabolario(std::string brandName_, int folderIndex_, std::string fileName_, uint32_t brandCode_,
                           bool forceFilter, std::string folderPath_)
    : brandCode(brandCode_),
      hardwareFilter(forceFilter || !IsDebugMode()),
      folderIndex(folderIndex_),
      folderPath(std::move(folderPath_)),
      fileName(std::move(fileName_)),
      brandName(std::move(brandName_)) {}

CVocabolario::~CVocabolario() { ClearItems(); }

void CVocabolario::SetDebugMode(bool debug) { g_debugMode.store(debug); }
bool CVocabolario::IsDebugMode() { return g_debugMode.load(); }

// A set folderPath wins over the package list. When neither gives a folder, the bare file name is
// returned, which the system resolves against the working directory. A separator is added only if
// the folder does not end with one.
std::string CVocabolario::GetFilePath() const {
    const std::string folder =
        folderPath.empty() ? GlobalPackages().GetFolder(folderIndex, brandName.c_str()) : folderPath;
    if (folder.empty()) return fileName;
    if (folder.back() == '/') return folder + fileName;
    return folder + "/" + fileName;
}

// Missing numeric attributes become 0 here, replacing the all-ones values that mark a header not
// yet filled.
void CVocabolario::ReadIndexEntry(const CXmlNode& item, int fileVersion, int xmlVersion_) {
    version = fileVersion;
    xmlVersion = xmlVersion_;
    hardware = static_cast<uint32_t>(item.GetAttributeLong("hw", 0));
    software = static_cast<uint32_t>(item.GetAttributeLong("sw", 0));
    softwareVersion = static_cast<uint32_t>(item.GetAttributeLong("sw_ver", 0));
    build = static_cast<uint16_t>(item.GetAttributeLong("build", 0));
    descr = item.GetAttribute("descr");
    minver = item.GetAttribute("minver");
    maxver = item.GetAttribute("maxver");
    recver = item.GetAttribute("recver");
    type = item.GetAttribute("type");
    hwdescr = item.GetAttribute("hwdescr");
    identity.ParseText(item.GetAttribute("pver"));
    // Without a usable "pver" the identity is built from the older fields. The software code, its
    // version, the build and the type must therefore be read before this point.
    if (!identity.IsValid())
        identity.SetLegacy(static_cast<int>(software), static_cast<int>(softwareVersion), build, type == "fw");
    hide = item.GetAttributeBool("hide", false);
}

// ---------------------------------------------------------------------------------------------

uint32_t CVocabolario::HashName(std::string_view name) {
    uint32_t h = 1159241u;
    for (char c : name) {
        // Bytes from 0x80 up count negative, as in the files' original hash.
        const uint32_t byte = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
        // The name's full 32-bit hash is kept in each node, and the bucket is taken from its low
        // bits. Loading and lookup both use this function, so they must agree byte for byte,
        // including the sign extension: 0xE9 is added as 0xFFFFFFE9.
        h ^= (h << 5) + (h >> 2) + byte;
    }
    return h;
}

// Gives a power of two, which lets a bucket be picked with a mask instead of a division. For 100
// items, 0.2 * 100 is 20, its log2 is 4.3, cut to 4 and raised to 5: 32 buckets, about 3 items
// each. A single item gives a negative exponent and so one bucket. The result is never 0, so the
// mask, bucket count minus one, is always valid.
uint32_t CVocabolario::BucketCountFor(uint32_t itemCount) {
    if (itemCount == 0) return 1;
    // About 2.5 to 5 items per chain.
    const int k = static_cast<int>(std::trunc(std::log2(0.2 * itemCount))) + 1;
    if (k <= 0) return 1;
    if (k >= 31) return 1u << 30;
    return 1u << k;
}

// Does not test the source's own condition; the caller has to do that, as the loop below does for
// children. Existing attributes and children of the target are not removed first, so it should
// start out empty.
void CVocabolario::CopyForHardware(const CXmlNode& source, CXmlNode& target, uint32_t hardwareCode) {
    target.SetName(source.GetName());
    target.SetValue(source.GetValue());
    const ConditionResult own = EvaluateCondition(AttributeText(source, "_cond"), hardwareCode);
    for (const auto& attribute : source.Attributes()) {
        // A condition naming hardware is settled for this copy and can go. One with only "debug"
        // stays, because it depends on a mode that may change after the copy is made.
        if (own.isHardwareCondition && attribute->GetName() == "_cond") continue;
        target.SetAttribute(attribute->GetName(), attribute->GetValue());
    }
    for (const auto& child : source.Children()) {
        if (child->IsElement() && !ElementHolds(*child, hardwareCode)) continue;
        CXmlNode* copy = target.AddChild(child->GetName());
        if (child->IsElement()) {
            CopyForHardware(*child, *copy, hardwareCode);
        } else {
            copy->CopyFrom(child.get());
        }
    }
}

// Chains, maps and the enumerator hold pointers into the nodes, so they are all emptied together.
// No other thread may use the dictionary during this call. Empty buckets also make IsLoaded false.
void CVocabolario::ClearItems() {
    m_buckets.clear();
    m_buckets.shrink_to_fit();
    m_nodes.clear();
    m_byModbus.clear();
    m_byTitle.clear();
    m_bucketMask = 0;
    m_itemCount = 0;
    m_enumBucket = 0;
    m_enumNode = nullptr;
}

// Old items are dropped before the file is read, so a failed read leaves the dictionary unloaded
// rather than holding stale data. A readable file without items also returns 0 but counts as
// loaded, since it still gets one bucket; IsLoaded tells the two apart.
uint32_t CVocabolario::Load() {
    ClearItems();
    CXmlDocument document;
    if (FAILED(document.LoadWhole(GetFilePath()))) return 0;
    return LoadDocument(document, fileName);
}

uint32_t CVocabolario::LoadDocument(const CXmlDocument& document, const std::string& sourceName) {
    ClearItems();
    // With the hardware filter the tree is read as its filtered copy would be, without building the copy:
    // an element whose condition fails is skipped with its subtree. Nothing is written to disk.
    const CXmlNode& root = document.GetRoot();
    const bool filter = hardwareFilter;
    // Takes the first element of that name whose condition holds, so a file may carry several
    // variants of a section for different hardware.
    auto firstChild = [&](const char* name) -> const CXmlNode* {
        for (const auto& child : root.Children())
            if (child->GetName() == name && (!filter || ElementHolds(*child, hardware))) return child.get();
        return nullptr;
    };

    clientList.Clear();
    if (const CXmlNode* list = firstChild("ClientList")) {
        if (filter)
            CopyForHardware(*list, clientList.GetRoot(), hardware);
        else
            clientList.GetRoot().CopyFrom(list);
    }
    const CXmlNode* modbus = firstChild("Modbus");
    // Stored as a byte; out-of-range values clamp instead of wrapping to an unrelated block size.
    const long blockBytes = modbus ? modbus->GetAttributeLong("compact", 0) : 0;
    compact = static_cast<uint8_t>(blockBytes < 0 ? 0 : blockBytes > 255 ? 255 : blockBytes);

    // The count must use the same filter as AddItems to fit the table to what is added. Duplicate
    // names are counted here and dropped later, which at worst makes the table a little roomier.
    // The buckets have to exist before AddItems runs, as AddItem indexes them unchecked.
    const uint32_t bucketCount = BucketCountFor(CountItems(root, filter, hardware));
    m_buckets.assign(bucketCount, nullptr);
    m_bucketMask = bucketCount - 1;
    AddItems(root, sourceName);
    return m_itemCount;
}

// A failing element is skipped before the recursion, so its whole subtree is left out. An ITEM
// nested in another is counted as well.
uint32_t CVocabolario::CountItems(const CXmlNode& node, bool filter, uint32_t hardwareCode) {
    uint32_t count = 0;
    for (const auto& child : node.Children()) {
        if (filter && child->IsElement() && !ElementHolds(*child, hardwareCode)) continue;
        if (child->GetName() == "ITEM") ++count;
        count += CountItems(*child, filter, hardwareCode);
    }
    return count;
}

// Walks in document order, a parent before its children. That order decides which of two duplicate
// names stays and which item ends up mapped to a shared address or title.
void CVocabolario::AddItems(const CXmlNode& node, const std::string& sourceName) {
    for (const auto& child : node.Children()) {
        if (hardwareFilter && child->IsElement() && !ElementHolds(*child, hardware)) continue;
        if (child->GetName() == "ITEM") AddItem(*child, sourceName);
        AddItems(*child, sourceName);
    }
}

void CVocabolario::AddItem(const CXmlNode& element, const std::string& sourceName) {
    // The node is built in its final place. A deque keeps existing elements where they are when it
    // grows or shrinks at the end, so pointers taken to them remain valid.
    CellNode& node = m_nodes.emplace_back();
    _CELLITEM& item = node.item;

    const std::string_view id = AttributeText(element, "id");
    item.id = ReadUnsigned(id, StartsWithHexPrefix(id));

    node.name = element.GetAttribute("name");
    node.descr = element.GetAttribute("descr");
    node.title = element.GetAttribute("title");
    // The record borrows the node's strings, so these must be assigned first and not modified
    // afterwards.
    item.name = node.name.c_str();
    item.descr = node.descr.c_str();
    item.title = node.title.empty() ? nullptr : node.title.c_str();

    uint8_t access = 0;
    if (const CXmlAttribute* can = element.FindAttribute("canaddress")) {
        const std::string_view text = can->GetValue();
        const bool hex = StartsWithHexPrefix(text);
        item.canIndex = static_cast<uint16_t>(ReadUnsigned(text, hex));
        const size_t dot = text.find('.');
        // The subindex has no prefix of its own and follows the base of the index: "0x2001.0A"
        // gives 0x2001 and 10, while "100.5" gives 100 and 5. At most two characters after the dot
        // are read.
        if (dot != std::string_view::npos)
            item.canSubIndex = static_cast<uint8_t>(ReadUnsigned(text.substr(dot + 1), hex, 2));
    } else {
        access |= kCellNoCan;
    }
    if (const CXmlAttribute* modbus = element.FindAttribute("modbusaddress")) {
        const std::string_view text = modbus->GetValue();
        item.modbusAddress = static_cast<uint16_t>(ReadUnsigned(text, StartsWithHexPrefix(text)));
    } else {
        // The missing address is marked by a bit, because the number alone stays 0 and could not
        // be told from a written 0.
        access |= kCellNoModbus;
    }
    if (element.GetAttributeLong("read", 0) != 0) access |= kCellReadable;
    if (element.GetAttributeLong("write", 0) != 0) access |= kCellWritable;
    item.access = access;

    item.signHidden = static_cast<uint8_t>(element.GetAttributeLong("signed", 0) & kCellSignMask);
    // Sign mode and hidden mark share one byte: signed 1 with hidden 1 gives 1 | 4 = 5. The mask
    // above keeps a larger "signed" value from setting the hidden bit.
    if (element.GetAttributeLong("hidden", 0) != 0) item.signHidden |= kCellHidden;
    item.size = static_cast<uint32_t>(element.GetAttributeLong("size", 0));
    item.Restore = static_cast<int32_t>(element.GetAttributeLong("Restore", kRestoreAbsent));
    item.Restore1 = static_cast<int32_t>(element.GetAttributeLong("Restore1", kRestoreAbsent));
    item.Restore2 = static_cast<int32_t>(element.GetAttributeLong("Restore2", kRestoreAbsent));
    item.debug = element.GetAttributeBool("debug", false) ? 1 : 0;

    node.hash = HashName(node.name);
    CellNode** link = &m_buckets[node.hash & m_bucketMask];
    // Follows the chain to its null end while looking for the name, so a new item is appended at
    // the tail and earlier ones keep their place.
    while (*link) {
        if ((*link)->hash == node.hash && (*link)->name == node.name) {
            platform::messageBox(strprintf("item name '%s' duplicated on %s", node.name.c_str(), sourceName.c_str()),
                                 "Configuration file corrupted", platform::MB_OK);
            // Nothing points to this node yet: the chain and the maps are only updated further
            // down, so it can simply be removed. Moving those updates above the check would leave
            // dangling pointers.
            m_nodes.pop_back();  // the first item of that name stays
            return;
        }
        link = &(*link)->next;
    }
    *link = &node;
    ++m_itemCount;
    // Address 0 is never mapped, so it cannot be looked up. Assigning through the index operator
    // lets a later item replace an earlier one with the same address.
    if (item.modbusAddress != 0) m_byModbus[item.modbusAddress] = &node;
    m_byTitle[node.title.empty() ? node.name : node.title] = &node;
}

const _CELLITEM* CVocabolario::FindItem(std::string_view name) const {
    // Without buckets the mask is 0 and would select element 0 of an empty vector.
    if (m_buckets.empty()) return nullptr;
    const uint32_t hash = HashName(name);
    for (const CellNode* node = m_buckets[hash & m_bucketMask]; node; node = node->next)
        if (node->hash == hash && node->name == name) return &node->item;
    return nullptr;
}

_CELLITEM* CVocabolario::FindItemByModbusAddress(uint16_t address) const {
    auto it = m_byModbus.find(address);
    return it == m_byModbus.end() ? nullptr : &it->second->item;
}

_CELLITEM* CVocabolario::FindItemByTitle(std::string_view title) const {
    auto it = m_byTitle.find(std::string(title));
    return it == m_byTitle.end() ? nullptr : &it->second->item;
}

const _CELLITEM* CVocabolario::GetChainHead(uint32_t bucket) const {
    if (bucket >= m_buckets.size() || !m_buckets[bucket]) return nullptr;
    return &m_buckets[bucket]->item;
}

// Steps through the buckets, so the order is that of the hash table and not of the file. A walk
// has to begin with next false: after loading, the position holds no node, and stepping from there
// would start at bucket 1.
int CVocabolario::GetNextItemXml(bool next, std::string& out) {
    out.clear();
    if (m_buckets.empty()) return -1;
    const CellNode* current = nullptr;
    {
        // Only the step is guarded; the item itself is read-only.
        const std::lock_guard lock(m_enumMutex);
        if (!next) {
            m_enumBucket = 0;
            m_enumNode = m_buckets[0];
        }
        while (!m_enumNode) {
            if (++m_enumBucket >= m_buckets.size()) {
                // Pinning the bucket at the end makes repeated calls keep returning -1 instead of
                // counting on and finally wrapping around.
                m_enumBucket = static_cast<uint32_t>(m_buckets.size());
                return -1;
            }
            m_enumNode = m_buckets[m_enumBucket];
        }
        current = m_enumNode;
        // The position moves on while the lock is held, so two threads stepping at once get
        // different items. The text is built outside the lock to keep it short.
        m_enumNode = m_enumNode->next;
    }
    const _CELLITEM& item = current->item;
    CXmlDocument document;
    CXmlNode& root = document.GetRoot();
    root.SetAttribute("modbusaddress", strprintf("%ld", static_cast<long>(item.modbusAddress)));
    // Same form as AddItem reads: index 0x2001 with subindex 10 becomes "0x2001.0A". An item
    // without a CAN address shows as "0x0000.00".
    root.SetAttribute("canaddress", strprintf("0x%04X.%02X", item.canIndex, item.canSubIndex));
    root.SetAttributeBool("read", item.IsReadable());
    root.SetAttributeBool("write", item.IsWritable());
    root.SetAttribute("size", strprintf("%ld", static_cast<long>(item.size)));
    root.SetAttribute("signed", strprintf("%ld", static_cast<long>(item.SignMode())));
    root.SetAttribute("name", item.name);
    root.SetAttribute("title", item.title ? item.title : "");
    root.SetAttribute("descr", item.descr);
    root.SetAttribute("restore", strprintf("%ld", static_cast<long>(item.Restore)));
    root.SetAttributeBool("debug", item.debug != 0);
    document.GetXmlCompact(out);
    return 0;
}

// ---------------------------------------------------------------------------------------------

void CVocabolario::ReadClientVersionLimits(const CXmlNode& client, std::string& minver_, std::string& maxver_,
                                           std::string& recver_) {
    // Joins a version and its build into one comma-separated text: "2,1,0" with build "57" gives
    // "2,1,0,57". Without a build the version stays as it is.
    auto limit = [&client](const char* version, const char* buildName) {
        std::string text = client.GetAttribute(version);
        const std::string buildText = client.GetAttribute(buildName);
        if (!buildText.empty()) text += "," + buildText;
        return text;
    };
    minver_ = limit("minVer", "minVersion");
    maxver_ = limit("maxVer", "maxVersion");
    recver_ = limit("recVer", "minVersionRecommended");
}

// Collects the values in one pass over the root's children, skipping elements whose condition
// fails for the hardware. Both a client's data type and a valid identity set the type, so the one
// later in the file decides.
DictionaryFileHeader CVocabolario::ReadFileHeader(const CXmlNode& root, uint32_t hardwareCode, uint16_t rootBuild) {
    DictionaryFileHeader header;
    header.build = rootBuild;
    // Flags rather than a test for empty text, so that a first description that is empty still
    // wins over later ones.
    bool haveDescr = false, haveHwDescr = false;
    for (const auto& childPtr : root.Children()) {
        const CXmlNode& child = *childPtr;
        if (!child.IsElement() || !ElementHolds(child, hardwareCode)) continue;
        const std::string& name = child.GetName();
        if (name == "Description" && !haveDescr) {
            header.descr = child.GetValue();
            haveDescr = true;
        } else if (name == "HwDescription" && !haveHwDescr) {
            header.hwdescr = child.GetValue();
            haveHwDescr = true;
        } else if (name == "ClientList") {
            header.oem = child.GetAttributeLong("oem", header.oem);
            for (const auto& clientPtr : child.Children()) {
                const CXmlNode& client = *clientPtr;
                if (client.GetName() != "Client" || !ElementHolds(client, hardwareCode)) continue;
                if (client.GetAttribute("name") != "Hollet") continue;
                ReadClientVersionLimits(client, header.minver, header.maxver, header.recver);
                if (const CXmlNode* dataType = client.FindChild("Data\\Type")) {
                    header.type = dataType->GetValue();
                    header.hide = dataType->GetAttributeBool("hide", false);
                }
                // Only the first matching client whose condition holds is used.
                break;
            }
        } else if (name == "Identity") {
            header.identity.ReadProductXml(&child);
            const CIdentity& identity = header.identity;
            if (!identity.IsValid()) continue;
            // A release always gets build 0. A prerelease keeps a build given by the root and
            // otherwise takes its own number: beta 7 with root build 0 gives 7, with root build 12
            // it stays 12.
            if (identity.version.prereleaseState < 1)
                header.build = 0;
            else if (header.build == 0)
                header.build = static_cast<uint16_t>(identity.version.prereleaseNumber);
            header.type = identity.GetRole() == kRoleBoot ? "boot" : "fw";
        }
    }
    return header;
}
