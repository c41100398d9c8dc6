#pragma once
// The object dictionary of one dictionary file for one hardware code: parameter names to item
// records (Modbus register, CAN index and subindex, size, sign, access rights).
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/Identity.h"
#include "xml/XmlDocument.h"

// Access bits of `_CELLITEM::access`.
inline constexpr uint8_t kCellReadable = 0x01;
inline constexpr uint8_t kCellWritable = 0x02;
inline constexpr uint8_t kCellNoCan = 0x04;
inline constexpr uint8_t kCellNoModbus = 0x08;

// Bits of `_CELLITEM::signHidden`.
inline constexpr uint8_t kCellSignMask = 0x03;  // 0 unsigned, 1 signed, 2 or 3 no extension
inline constexpr uint8_t kCellHidden = 0x04;

// Restore mark of an item that has none.
inline constexpr int32_t kRestoreAbsent = -2;

// One dictionary item. The three texts are owned by the dictionary; a copy of the record stays
// usable while the dictionary keeps its items loaded.
struct _CELLITEM {
    uint32_t id = 0;
    uint16_t canIndex = 0;
    uint8_t canSubIndex = 0;
    uint8_t access = 0;
    const char* descr = "";
    const char* name = "";
    const char* title = nullptr;  // null when the file gives none
    uint16_t modbusAddress = 0;
    uint32_t size = 0;  // bytes; 0 for a domain
    uint8_t signHidden = 0;
    int32_t Restore = kRestoreAbsent;
    uint8_t debug = 0;
    int32_t Restore1 = kRestoreAbsent;
    int32_t Restore2 = kRestoreAbsent;

    bool IsReadable() const { return (access & kCellReadable) != 0; }
    bool IsWritable() const { return (access & kCellWritable) != 0; }
    bool HasCanAddress() const { return (access & kCellNoCan) == 0; }
    bool HasModbusAddress() const { return (access & kCellNoModbus) == 0; }
    uint8_t SignMode() const { return signHidden & kCellSignMask; }
    bool IsSigned() const { return SignMode() == 1; }
    bool IsHidden() const { return (signHidden & kCellHidden) != 0; }
    bool IsDomain() const { return size == 0; }
};

// Result of `EvaluateCondition`.
struct ConditionResult {
    bool holds = true;
    bool isHardwareCondition = true;  // empty, or names "hw="
};

// Evaluates a "_cond" text for a hardware code: empty holds; "debug" holds only in debug mode;
// "hw='a,b'" holds when the code is listed (missing quotes: does not hold); other texts hold.
ConditionResult EvaluateCondition(std::string_view condition, uint32_t hardwareCode);
bool EvaluateCondition(std::string_view condition, uint32_t hardwareCode, bool* namesHardware);

// Header values of a dictionary file for one hardware code, as the index builder records them.
struct DictionaryFileHeader {
    std::string descr;
    std::string type = "fw";
    std::string hwdescr;
    std::string minver, maxver, recver;
    long oem = 0;
    CIdentity identity;
    // In: the root's "build"; out: 0 for a release identity, else the prerelease number when still 0.
    uint16_t build = 0;
    bool hide = false;
};

// The maker's proof on an index entry: the entry's "oem" value must have been derived from its
// software code and version with the maker's identity number. Dictionary files shipped with the suite
// carry `ComputeOemProof(sw, sw_ver)` in their "ClientList" "oem" attribute.
inline constexpr uint32_t kMakerIdentityNumber = 0x56E1C0DEu;
long ComputeOemProof(uint32_t softwareCode, uint32_t softwareVersion, uint32_t makerIdentity = kMakerIdentityNumber);
bool CheckOemProof(long oem, uint32_t softwareCode, uint32_t softwareVersion,
                   uint32_t makerIdentity = kMakerIdentityNumber);

class CVocabolario {
public:
    // An empty dictionary header. The hardware filter is on when forced or when the program is not in
    // debug mode. `folderPath` is the absolute folder that holds the file (may be set later).
    CVocabolario(std::string brandName, int folderIndex, std::string fileName, uint32_t brandCode, bool forceFilter,
                 std::string folderPath = {});
    CVocabolario(const CVocabolario&) = delete;
    CVocabolario& operator=(const CVocabolario&) = delete;
    virtual ~CVocabolario();

    // The program's debug mode (debug conditions hold, no hardware filter unless forced).
    static void SetDebugMode(bool debug);
    static bool IsDebugMode();

    // The folder and the file name; the folder is `folderPath`, or when that is empty the package list's
    // folder of the brand and folder index.
    std::string GetFilePath() const;

    // Header fields from an index "Item" element and the "File" element's versions.
    void ReadIndexEntry(const CXmlNode& item, int fileVersion, int xmlVersion);

    // Builds the item table from the file (a copy filtered for the hardware code when the filter is on);
    // the number of items, 0 when the file cannot be read. A duplicate name is reported and dropped.
    uint32_t Load();
    // Same from an already loaded document (the index builder and tests); `sourceName` names it in messages.
    uint32_t LoadDocument(const CXmlDocument& document, const std::string& sourceName);
    void ClearItems();
    bool IsLoaded() const { return !m_buckets.empty(); }

    // Exact, case-sensitive lookup. Read-only, chains are never reordered: nodes and threads that share
    // a dictionary look names up at once without a lock, as long as the items stay loaded.
    const _CELLITEM* FindItem(std::string_view name) const;
    // The item mapped by a non-zero Modbus address (the last one of that address), or null.
    _CELLITEM* FindItemByModbusAddress(uint16_t address) const;
    // The item mapped by its title, or by its name when it has none (the last one), or null.
    _CELLITEM* FindItemByTitle(std::string_view title) const;

    // Enumerator: `next` false restarts. 0 and one item as compact XML text, -1 after the last item.
    // One position per dictionary, kept consistent when several threads step it.
    int GetNextItemXml(bool next, std::string& out);

    uint32_t GetItemCount() const { return m_itemCount; }
    uint32_t GetBucketCount() const { return static_cast<uint32_t>(m_buckets.size()); }
    // The item at the head of a bucket's chain (tests and diagnostics).
    const _CELLITEM* GetChainHead(uint32_t bucket) const;
    static uint32_t HashName(std::string_view name);
    static uint32_t BucketCountFor(uint32_t itemCount);

    // Static steps of the index builder.
    static DictionaryFileHeader ReadFileHeader(const CXmlNode& root, uint32_t hardwareCode, uint16_t rootBuild);
    static void ReadClientVersionLimits(const CXmlNode& client, std::string& minver, std::string& maxver,
                                        std::string& recver);
    // Copies `source` into `target` leaving out elements whose condition fails for the hardware and
    // dropping hardware conditions from what is kept.
    static void CopyForHardware(const CXmlNode& source, CXmlNode& target, uint32_t hardwareCode);
    // "ITEM" elements at any depth; with the filter only those whose element and ancestors hold.
    static uint32_t CountItems(const CXmlNode& node, bool filter = false, uint32_t hardwareCode = 0);

    // Header (filled by the index scan).
    uint32_t brandCode;
    uint8_t compact = 0;  // largest register block in bytes a group read may move; 0 = item by item
    bool hardwareFilter;
    int folderIndex;
    std::string folderPath;
    int version = -1;
    uint32_t hardware = 0xFFFFFFFFu;
    uint32_t software = 0xFFFFFFFFu;
    uint32_t softwareVersion = 0xFFFFFFFFu;
    int xmlVersion = -1;
    std::string minver, maxver, recver;
    uint16_t build = 0xFFFF;
    bool hide = false;
    CXmlDocument clientList;  // root: copy of the file's "ClientList" element (empty when none)
    std::string descr, type, hwdescr;
    std::string fileName;
    std::string brandName;
    int16_t useCount = 0;
    CIdentity identity;

private:
    struct CellNode {
        _CELLITEM item;
        CellNode* next = nullptr;
        uint32_t hash = 0;  // full hash of the name: most mismatches in a chain are told without a string compare
        std::string name, descr, title;
    };

    void AddItems(const CXmlNode& node, const std::string& sourceName);
    void AddItem(const CXmlNode& element, const std::string& sourceName);

    std::deque<CellNode> m_nodes;  // stable addresses: chains and maps point into it
    std::vector<CellNode*> m_buckets;
    uint32_t m_bucketMask = 0;
    uint32_t m_itemCount = 0;
    std::unordered_map<uint16_t, CellNode*> m_byModbus;
    std::unordered_map<std::string, CellNode*> m_byTitle;
    std::mutex m_enumMutex;  // guards the enumerator's position
    uint32_t m_enumBucket = 0;
    const CellNode* m_enumNode = nullptr;
};
