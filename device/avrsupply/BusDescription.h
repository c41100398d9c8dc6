#pragma once
// The device side of the fieldbus settings pages: what the description's `BUS` element says each
// page reads and writes, the texts the pages show for a cell, the rule that keeps RS485's transmit
// delay above the minimum of the port's baud rate, and the EtherCAT page's groups of labelled
// edits with their pixel rectangles.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/ParamDw.h"

class CXmlNode;

namespace bus {

// The fieldbus types of the device object (`CTesk::m_busType`).
enum BusType : int { kBusCanFixed = 0, kBusCan = 1, kBusMb485 = 2, kBusProfibus = 3, kBusEtherCat = 4 };
// Types 0 to 4 have a bus page.
inline bool HasBusPage(int type) { return type >= kBusCanFixed && type <= kBusEtherCat; }

// The fixed cell names of a CANopen device whose description has no `BUS` element.
inline constexpr const char* kFixedAddressCell = "CanPortAddress_byMdb";
inline constexpr const char* kFixedBaudCell = "CanPortBaudRate_byMdb";
inline constexpr const char* kFixedSetupCell = "CanPortSwitchSetUp";
inline constexpr const char* kDipSwitchCell = "DipSwitches";
// The baud-rate code the RS485 port runs at now.
inline constexpr const char* kActualBaudCell = "MainPortBaudRateActual";
inline constexpr size_t kMaxCounters = 4;

// One entry of a drop-down list.
struct BusChoice {
    std::string title;
    int value = 0;
    uint32_t txDelayMin = 0;  // RS485 baud rates: the least Tx delay, tenths of a millisecond
};

struct BusList {
    std::string cell;
    std::vector<BusChoice> choices;
    // The title of the first entry holding the value, else "not found".
    std::string TitleOf(int value) const;
};

struct BusCounter {
    std::string title = "???";
    std::string cell = "???";
};

// Which fixed-layout page reads the element: each knows its own children.
enum class FixedPage { CANopen, MB485, Profibus };

struct FixedBusDescription {
    BusList baud;  // "AddressBaudRate"
    // "DipSwitchBaudRate": the titles and values as text.
    std::vector<std::pair<std::string, std::string>> dipBaud;
    BusList stopBit, parity, wordOrder;  // RS485
    std::string addressCell, setupCell, timeOutCell, txDelayCell;
    bool hasRange = false;
    int minAddress = 0, maxAddress = 0;
    std::vector<BusCounter> counters;  // at most four
    // A known list without entries ended the reading there.
    bool stoppedEarly = false;

    // "%d - %d" of the range, empty without one.
    std::string RangeText() const;
    // The title of the first DIP-switch baud entry whose value is the code; nullopt when none.
    std::optional<std::string> DipBaudTitle(int code) const;
    // The least Tx delay of a baud-rate code (0 when no entry has it).
    uint32_t TxDelayMin(int baudCode) const;
};

// Reads the description's `BUS` element for a page. `dataElement`: the client's `Data` element
// (null: nothing known). Type 0 takes the CANopen lists of DRIVE_SETUP, trimmed, and the fixed cells.
FixedBusDescription ReadFixedBus(const CXmlNode* dataElement, FixedPage page, int busType);

// ---- texts of the pages

// The common rule: status 0 the value ("%d"), 1 "nonexistent", 2 "read error", else empty.
std::string CellText(const CParamDw& cell);
// The DIP switches' node address: the low byte under the common rule.
std::string DipAddressText(const CParamDw& cell);
// The DIP switches' baud rate: the title of the high byte's entry, "read error" when none.
std::string DipBaudText(const CParamDw& cell, const FixedBusDescription& description);
// The Tx delay cell (tenths of a millisecond, taken unsigned) with one decimal.
std::string TxDelayText(uint32_t raw);

// What a field the user may have typed into holds for Write.
enum class FieldValue {
    Skip,     // it shows a state ("nonexistent", "read error") or nothing: nothing to write
    Number,   // a whole number within 32 bits
    Invalid,  // any other text: Write stops before anything is sent
};
// The field's integer; text with blanks around it counts.
FieldValue ParseFieldInteger(const std::string& text, int64_t* value);
// A number not below 0 (a time-out, a delay) that the write rounds.
FieldValue ParseFieldNumber(const std::string& text, double* value);
// "Invalid number '%s'".
std::string InvalidNumberText(const std::string& text);

// ---- RS485's transmit delay

struct TxDelayDecision {
    FieldValue field = FieldValue::Skip;
    bool raised = false;  // the typed delay was below the minimum: the field now reads `text`
    std::string text;     // what the field holds for the write
    uint32_t raw = 0;     // tenths of a millisecond to write, rounded half away from zero
};
// The typed delay in milliseconds against the minimum (tenths): typed × 10 with the fraction cut is
// compared; a lower delay becomes the minimum's text "%.1f". A negative delay is no number.
TxDelayDecision DecideTxDelay(const std::string& typed, uint32_t minimumTenths);

// ---- EtherCAT: groups of labelled edits built from the description

struct BusRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool operator==(const BusRect&) const = default;
};

struct PItem {
    std::string title;
    uint32_t mask = 0xFFFFFFFFu;
    uint32_t value = 0;
};

class PEdit {
public:
    int titleWidth = 100, editWidth = 100;
    int align = 0;  // 1 centre, 2 right, other left
    unsigned id = 0;
    std::vector<PItem> items;
    std::string title, cell;
    // The page's cell for the name; null when the name is empty or unknown to the dictionary.
    CParamDw* param = nullptr;
    int signedKind = 0;
    bool readOnly = false;  // the dictionary gives no write right
    // Where the label and the edit lie once laid out; `placed` from the first layout on.
    BusRect labelRect, editRect;
    bool placed = false;

    // The shown text of a value: with items the first matching title (value AND mask equals the
    // item's value), "[%lu, 0x%x]" when none matches or its title is empty; without items the value
    // unsigned or, for a signed cell, signed.
    std::string ValueText(uint32_t value) const;
    // Typing never changes it: it has items, no write right, or no cell.
    bool LocksTyping() const { return readOnly || !items.empty() || !param; }
};

class PGroup {
public:
    virtual ~PGroup() = default;
    std::vector<std::unique_ptr<PEdit>> edits;
    int width = 0, height = 0;
    int columns = 1;
    int left = 18, top = 18, right = 37, bottom = 9, horzGap = 18, vertGap = 5;
    int titleWidth = 180, editWidth = 80;
    bool newLine = false;
    bool titled = false;
    std::string title;
    // The group box's rectangle; `created` while the group has a laid-out area.
    BusRect box;
    bool created = false;

    // Width and height from the edits (0 for a group without edits); a column count below 1 is 1.
    void ComputeSize();
    // Places the labels and edits from (x, y); a group of width 0 has no box and is not created.
    void Layout(int x, int y);
};

struct PageMargins {
    int left = 9, top = 18, right = 9, bottom = 9, horz = 18, vert = 9;
};

class CEtherCatLayout {
public:
    static constexpr unsigned kGroupBoxId = 29000, kLabelId = 29002, kFirstEditId = 29010, kLastTypedEditId = 29060;
    static constexpr int kRowHeight = 20;

    // Builds the groups from the `BUS` element (null: no groups). Format 0 adds the fixed first group.
    void Build(const CXmlNode* busElement);
    // Lays the groups out inside the frame's rectangle and returns the frame's new rectangle.
    BusRect LayoutGroups(const BusRect& frame);

    int format = 0;
    PageMargins margins;
    std::vector<std::unique_ptr<PGroup>> groups;
    std::map<unsigned, PEdit*> editsById;

    PEdit* FindEdit(unsigned id) const;
    // The distinct cell names, in order of first use.
    std::vector<std::string> CellNames() const;

private:
    PEdit* AddEdit(PGroup& group, const std::string& title, const std::string& cell, int align);
    unsigned m_nextId = kFirstEditId;
};

// The integer an EtherCAT edit writes: false with the message for a text that is no number, or no
// whole number in the range of a cell of `size` bytes and that sign.
bool EtherCatEditValue(const std::string& text, const std::string& title, uint32_t size, bool isSigned, uint32_t* raw,
                       std::string* message);

}  // namespace bus
