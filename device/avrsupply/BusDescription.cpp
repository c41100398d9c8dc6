/*
 * Reads the bus part of a device description into plain structures and converts between cell
 * values and the texts that fields show. ReadFixedBus collects cell names, choices and ranges for
 * the fixed pages, and DipBaudText looks its titles up in that result. The parse functions and
 * DecideTxDelay answer Skip for the state texts CellText produces, so a shown state is not taken
 * for input. For EtherCAT, Build must run before LayoutGroups, which sizes and places each group
 * in turn. The groups own their edits; editsById only points into them.
 */
#include "device/avrsupply/BusDescription.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "device/description/DescriptionTables.h"
#include "device/values/NumberText.h"
#include "platform/StrPrintf.h"
#include "xml/XmlDocument.h"

namespace bus {

namespace {

constexpr const char* kNonexistent = "nonexistent";
constexpr const char* kReadError = "read error";

// Reads leading decimal digits and ignores what follows, so "12 ms" gives 12 and a text without
// digits gives 0.
int IntegerText(const std::string& text) { return static_cast<int>(std::strtol(text.c_str(), nullptr, 10)); }

std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Visits direct children only, in document order; f cannot end the walk, so a search for the first
// match needs its own loop.
template <class F>
void ForEachElement(const CXmlNode& parent, const char* name, F f) {
    for (const auto& child : parent.Children())
        if (child->IsElement() && child->GetName() == name) f(*child);
}

// Appends to the choices already there. A missing TxDelayMin becomes 0, a minimum that no delay
// can fall below.
void ReadChoices(const CXmlNode& list, BusList& target) {
    ForEachElement(list, "ELEMENT", [&](const CXmlNode& element) {
        BusChoice choice;
        choice.title = element.GetAttribute("Title");
        choice.value = IntegerText(element.GetAttribute("Value"));
        choice.txDelayMin = static_cast<uint32_t>(element.GetAttributeLong("TxDelayMin", 0));
        target.choices.push_back(std::move(choice));
    });
}

bool HasElement(const CXmlNode& list) {
    for (const auto& child : list.Children())
        if (child->IsElement() && child->GetName() == "ELEMENT") return true;
    return false;
}

// Titles and values pair up by index and only the titles bound the loops, so the value list must
// be at least as long.
void ReadFixedCan(const CXmlNode* dataElement, FixedBusDescription& out) {
    std::vector<std::string> titles, values;
    CDescriptionTables::GetSetupList(nullptr, dataElement, "AddressBaudRate", &titles, &values);
    for (size_t i = 0; i < titles.size(); ++i)
        out.baud.choices.push_back({Trimmed(titles[i]), IntegerText(values[i]), 0});
    CDescriptionTables::GetSetupList(nullptr, dataElement, "DipSwitchBaudRate", &titles, &values);
    // The DIP values stay text here; DipBaudTitle converts them at each lookup.
    for (size_t i = 0; i < titles.size(); ++i) out.dipBaud.emplace_back(titles[i], values[i]);
    out.addressCell = kFixedAddressCell;
    out.baud.cell = kFixedBaudCell;
    out.setupCell = kFixedSetupCell;
}

// The list a page knows by that name, null for another name.
BusList* KnownList(FixedBusDescription& out, FixedPage page, const std::string& name, bool* dipBaud) {
    *dipBaud = false;
    if (page == FixedPage::Profibus) return nullptr;
    if (name == "AddressBaudRate") return &out.baud;
    if (name == "DipSwitchBaudRate") {
        *dipBaud = true;
        // Null alone would mean an unknown list, which ReadFixedBus skips. The flag tells it that
        // the entries go to dipBaud, which is not a BusList.
        return nullptr;
    }
    // On the CANopen page the three lists below count as unknown, so an empty one of them is
    // passed over instead of ending the reading.
    if (page != FixedPage::MB485) return nullptr;
    if (name == "StopBit") return &out.stopBit;
    if (name == "Parity") return &out.parity;
    if (name == "WordOrder") return &out.wordOrder;
    return nullptr;
}

}  // namespace

std::string BusList::TitleOf(int value) const {
    for (const BusChoice& choice : choices)
        if (choice.value == value) return choice.title;
    return "not found";
}

std::string FixedBusDescription::RangeText() const {
    return hasRange ? strprintf("%d - %d", minAddress, maxAddress) : std::string();
}

// Compares as numbers: an entry "07" matches code 7, and an entry without digits matches code 0.
std::optional<std::string> FixedBusDescription::DipBaudTitle(int code) const {
    for (const auto& [title, value] : dipBaud)
        if (IntegerText(value) == code) return title;
    return std::nullopt;
}

uint32_t FixedBusDescription::TxDelayMin(int baudCode) const {
    for (const BusChoice& choice : baud.choices)
        if (choice.value == baudCode) return choice.txDelayMin;
    return 0;
}

// Reads in three passes, lists first, then edits, then the check, whatever their order in the
// document. Fields that find no element keep their defaults.
FixedBusDescription ReadFixedBus(const CXmlNode* dataElement, FixedPage page, int busType) {
    FixedBusDescription out;
    // This case takes nothing from a BUS element, so it has to come before the lookup that returns
    // empty when there is none.
    if (page == FixedPage::CANopen && busType == kBusCanFixed) {
        ReadFixedCan(dataElement, out);
        return out;
    }
    const CXmlNode* element = dataElement ? dataElement->FindChild("BUS") : nullptr;
    if (!element) return out;
    for (const auto& child : element->Children()) {
        if (!child->IsElement() || child->GetName() != "LIST") continue;
        bool dipBaud = false;
        BusList* list = KnownList(out, page, child->GetAttribute("Name"), &dipBaud);
        if (!list && !dipBaud) continue;
        // A known list without entries ends the reading: what follows is not read.
        if (!HasElement(*child)) {
            // Lists read so far are kept, but the edit and check passes are skipped too:
            // addressCell and setupCell stay empty and hasRange stays false.
            out.stoppedEarly = true;
            return out;
        }
        if (dipBaud) {
            ForEachElement(*child, "ELEMENT", [&](const CXmlNode& e) {
                out.dipBaud.emplace_back(e.GetAttribute("Title"), e.GetAttribute("Value"));
            });
        } else {
            // A second list of the same name replaces the cell but adds to the choices, and
            // lookups then find the earlier entry first.
            list->cell = child->GetAttribute("Address");
            ReadChoices(*child, *list);
        }
    }
    ForEachElement(*element, "EDIT", [&](const CXmlNode& edit) {
        const std::string name = edit.GetAttribute("name");
        if (name == "Address") {
            out.addressCell = edit.GetAttribute("address");
            out.hasRange = true;
            out.minAddress = static_cast<int>(edit.GetAttributeLong("minValue", 0));
            out.maxAddress = static_cast<int>(edit.GetAttributeLong("maxValue", 0));
        } else if (name.compare(0, 7, "Counter") == 0) {
            // Any name that begins with "Counter" lands here; once kMaxCounters are stored,
            // further ones are dropped.
            if (out.counters.size() < kMaxCounters)
                out.counters.push_back({edit.GetAttribute("title", "???"), edit.GetAttribute("address", "???")});
        } else if (page == FixedPage::MB485 && name == "TimeOutFrame") {
            out.timeOutCell = edit.GetAttribute("address");
        } else if (page == FixedPage::MB485 && name == "TxDelay") {
            out.txDelayCell = edit.GetAttribute("address");
        }
    });
    // A plain loop, because the first matching check wins and the walk must stop there.
    for (const auto& child : element->Children()) {
        if (child->IsElement() && child->GetName() == "CHECK" && child->GetAttribute("name") == "ProgrammedValue") {
            out.setupCell = child->GetAttribute("address");
            break;
        }
    }
    return out;
}

// ---- texts

std::string CellText(const CParamDw& cell) {
    switch (cell.GetStatus()) {
    // The 32 bits are shown as signed, so 0xFFFFFFFF reads "-1".
    case kStatusValid: return strprintf("%d", static_cast<int32_t>(cell.GetValue()));
    case kStatusMissing: return kNonexistent;
    case kStatusReadError: return kReadError;
    default: return {};
    }
}

std::string DipAddressText(const CParamDw& cell) {
    // Masks off the baud code in the next byte: 0x0305 shows "5".
    if (cell.GetStatus() == kStatusValid) return strprintf("%d", static_cast<int>(cell.GetValue() & 0xFF));
    return CellText(cell);
}

std::string DipBaudText(const CParamDw& cell, const FixedBusDescription& description) {
    if (cell.GetStatus() != kStatusValid) return CellText(cell);
    // Takes the second byte as the code: 0x0305 looks up 3.
    const auto title = description.DipBaudTitle(static_cast<int>((cell.GetValue() >> 8) & 0xFF));
    // A valid cell whose code has no entry also shows the read-error text, which the field parsers
    // would skip.
    return title ? *title : std::string(kReadError);
}

std::string TxDelayText(uint32_t raw) { return strprintf("%.1f", static_cast<double>(raw) / 10.0); }

namespace {

// A field that shows a state, or nothing, holds no value of the user's.
bool ShowsNoValue(const std::string& text) {
    const std::string t = Trimmed(text);
    return t.empty() || t == kNonexistent || t == kReadError;
}

}  // namespace

// The range joins signed and unsigned 32 bits: -1 and 4294967295 both pass, while 1.5 and
// 4294967296 are Invalid. The value is written only for Number, and a null pointer just asks for
// the classification.
FieldValue ParseFieldInteger(const std::string& text, int64_t* value) {
    if (ShowsNoValue(text)) return FieldValue::Skip;
    double number = 0;
    if (!ParseNumberText(text, &number)) return FieldValue::Invalid;
    // The cell takes whole numbers of 32 bits: a fraction or more bits is no value anyone gave.
    if (number != std::floor(number) || number < -2147483648.0 || number > 4294967295.0) return FieldValue::Invalid;
    if (value) *value = static_cast<int64_t>(number);
    return FieldValue::Number;
}

// Unlike ParseFieldInteger, this lets fractions through unrounded and refuses negative numbers.
FieldValue ParseFieldNumber(const std::string& text, double* value) {
    if (ShowsNoValue(text)) return FieldValue::Skip;
    double number = 0;
    if (!ParseNumberText(text, &number) || number < 0 || number > 4294967295.0) return FieldValue::Invalid;
    if (value) *value = number;
    return FieldValue::Number;
}

std::string InvalidNumberText(const std::string& text) { return strprintf("Invalid number '%s'", text.c_str()); }

TxDelayDecision DecideTxDelay(const std::string& typed, uint32_t minimumTenths) {
    TxDelayDecision decision;
    if (ShowsNoValue(typed)) return decision;
    double ms = 0;
    // The upper limit is tested on ms * 10 because that product is converted to 32 bits below, and
    // converting a double out of range is undefined.
    if (!ParseNumberText(typed, &ms) || ms < 0 || ms * 10 > 4294967295.0) {
        decision.field = FieldValue::Invalid;
        return decision;
    }
    decision.field = FieldValue::Number;
    // The comparison cuts while the written value rounds. With a minimum of 35, typed 3.49 gives
    // 34.9, cut to 34, and is raised to "3.5"; rounding first would have let it pass as 35.
    const auto cut = static_cast<uint32_t>(TruncateToWhole(ms * 10));
    if (cut < minimumTenths) {
        decision.raised = true;
        decision.text = TxDelayText(minimumTenths);
        decision.raw = minimumTenths;
        return decision;
    }
    // An accepted delay keeps its typed text although raw is rounded: with a minimum of 35, 3.56
    // stays "3.56" and raw becomes 36.
    decision.text = typed;
    const double rounded = std::floor(ms * 10 + 0.5);
    decision.raw = rounded > 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(rounded);
    return decision;
}

// ---- EtherCAT

std::string PEdit::ValueText(uint32_t value) const {
    if (items.empty())
        return signedKind == 0 ? strprintf("%lu", static_cast<unsigned long>(value))
                               : strprintf("%ld", static_cast<long>(static_cast<int32_t>(value)));
    for (const PItem& item : items) {
        // An item can match only if its value has no bits outside its mask. Mask 0xF0 with value
        // 0x20 matches 0x25.
        if ((value & item.mask) != item.value) continue;
        // A match with an empty title ends the search, so later items are not tried and the number
        // is shown, as in "[37, 0x25]".
        if (item.title.empty()) break;
        return item.title;
    }
    return strprintf("[%lu, 0x%x]", static_cast<unsigned long>(value), value);
}

void PGroup::ComputeSize() {
    // Stored back, not just used locally: Build gives format 0 groups 0 columns, which would
    // divide by zero below.
    if (columns < 1) columns = 1;
    const int n = static_cast<int>(edits.size());
    if (n == 0) {
        width = height = 0;
        return;
    }
    // Rounds up, so five edits in two columns take three rows.
    const int rows = (n + columns - 1) / columns;
    // Gaps lie only between columns, so the last one is taken off again. The fixed group gives 2 *
    // (185 + 70 + 158) + 3 + 9 - 158 = 680. All columns count, even when there are fewer edits.
    width = columns * (titleWidth + editWidth + horzGap) + left + right - horzGap;
    height = rows * (CEtherCatLayout::kRowHeight + vertGap) + top + bottom - vertGap;
}

void PGroup::Layout(int x, int y) {
    // Width 0 is how ComputeSize marks a group without edits, so it must have run before this.
    if (width == 0) {
        box = {};
        created = false;
        return;
    }
    created = true;
    const int columnCount = std::max(columns, 1);
    int cx = x + left, cy = y + top, column = 0;
    for (auto& edit : edits) {
        // Uses the edit's own widths; they add up to the group's computed width because AddEdit
        // copied them from the group.
        edit->labelRect = {cx, cy, cx + edit->titleWidth, cy + CEtherCatLayout::kRowHeight};
        edit->editRect = {cx + edit->titleWidth, cy, cx + edit->titleWidth + edit->editWidth,
                          cy + CEtherCatLayout::kRowHeight};
        edit->placed = true;
        if (++column >= columnCount) {
            column = 0;
            cx = x + left;
            cy += CEtherCatLayout::kRowHeight + vertGap;
        } else {
            cx += edit->titleWidth + edit->editWidth + horzGap;
        }
    }
    // An untitled group is still created and its edits placed; only its box stays empty.
    box = titled ? BusRect{x, y, x + width, y + height} : BusRect{};
}

namespace {

// Each current value is passed as its own default, so a missing attribute or node leaves it
// unchanged. This lets a group's margins override the page defaults one by one.
void ReadMargins(const CXmlNode* node, int& left, int& top, int& right, int& bottom, int& horz, int& vert) {
    if (!node) return;
    left = static_cast<int>(node->GetAttributeLong("left", left));
    top = static_cast<int>(node->GetAttributeLong("top", top));
    right = static_cast<int>(node->GetAttributeLong("right", right));
    bottom = static_cast<int>(node->GetAttributeLong("bottom", bottom));
    horz = static_cast<int>(node->GetAttributeLong("horz", horz));
    vert = static_cast<int>(node->GetAttributeLong("vert", vert));
}

void ReadWidths(const CXmlNode* node, int& title, int& edit) {
    if (!node) return;
    title = static_cast<int>(node->GetAttributeLong("title", title));
    edit = static_cast<int>(node->GetAttributeLong("edit", edit));
}

}  // namespace

PEdit* CEtherCatLayout::AddEdit(PGroup& group, const std::string& title, const std::string& cell, int align) {
    auto edit = std::make_unique<PEdit>();
    edit->id = m_nextId++;
    edit->title = title;
    edit->cell = cell;
    edit->align = align;
    // Copied at this moment, so the group's widths must be final before its first edit is added.
    edit->titleWidth = group.titleWidth;
    edit->editWidth = group.editWidth;
    // The edit lives on the heap, so this pointer stays valid when the unique_ptr moves into the
    // group or the vector grows.
    PEdit* raw = edit.get();
    editsById[raw->id] = raw;
    group.edits.push_back(std::move(edit));
    return raw;
}

void CEtherCatLayout::Build(const CXmlNode* busElement) {
    groups.clear();
    // These pointers refer to edits just destroyed with the groups, so the two containers must be
    // cleared together.
    editsById.clear();
    m_nextId = kFirstEditId;
    margins = {};
    // A null element counts as format 0 and therefore still gets the fixed group.
    format = busElement ? static_cast<int>(busElement->GetAttributeLong("format", 0)) : 0;
    // Only a carrier for the default margins and widths; it is never added to groups.
    PGroup defaults;
    int defaultAlign = 0;
    if (format == 0) {
        auto fixed = std::make_unique<PGroup>();
        // The title is stored, but titled stays false, so Layout gives this group no box.
        fixed->title = "Bus address:";
        fixed->columns = 2;
        fixed->left = 3, fixed->top = 10, fixed->right = 9, fixed->bottom = 9, fixed->horzGap = 158, fixed->vertGap = 5;
        fixed->titleWidth = 185, fixed->editWidth = 70;
        AddEdit(*fixed, "Bus address:", "MainPortAddressActual", 0);
        AddEdit(*fixed, "Configured station alias (switch value):", kDipSwitchCell, 0);
        groups.push_back(std::move(fixed));
    } else if (busElement) {
        ReadMargins(busElement->FindChild("Margin"), margins.left, margins.top, margins.right, margins.bottom,
                    margins.horz, margins.vert);
        ReadMargins(busElement->FindChild("Default\\Margin"), defaults.left, defaults.top, defaults.right,
                    defaults.bottom, defaults.horzGap, defaults.vertGap);
        ReadWidths(busElement->FindChild("Default\\Width"), defaults.titleWidth, defaults.editWidth);
        if (const CXmlNode* edit = busElement->FindChild("Default\\Edit"))
            defaultAlign = static_cast<int>(edit->GetAttributeLong("align", 0));
    }
    if (!busElement) return;
    ForEachElement(*busElement, "Group", [&](const CXmlNode& node) {
        auto group = std::make_unique<PGroup>();
        // The presence of the attribute decides, so an empty title still gives a box.
        group->titled = node.FindAttribute("title") != nullptr;
        group->title = node.GetAttribute("title");
        if (format == 0) {
            const long name = node.GetAttributeLong("name", 0);
            // A missing name reads as 0 and so starts a new row as well.
            group->newLine = name == 0 || name == 2;
            group->columns = 0;
            group->titleWidth = group->editWidth = 170;
        } else {
            group->left = defaults.left, group->top = defaults.top, group->right = defaults.right;
            group->bottom = defaults.bottom, group->horzGap = defaults.horzGap, group->vertGap = defaults.vertGap;
            group->titleWidth = defaults.titleWidth, group->editWidth = defaults.editWidth;
            group->columns = static_cast<int>(node.GetAttributeLong("column", 1));
            group->newLine = node.GetAttributeBool("newline", false);
            // Must follow the copying of the defaults, which would otherwise overwrite the group's
            // own margins.
            ReadMargins(node.FindChild("Margin"), group->left, group->top, group->right, group->bottom, group->horzGap,
                        group->vertGap);
            ReadWidths(node.FindChild("Width"), group->titleWidth, group->editWidth);
        }
        ForEachElement(node, "Edit", [&](const CXmlNode& e) {
            const int align = format == 0 ? static_cast<int>(e.GetAttributeLong("align", 0))
                                          : static_cast<int>(e.GetAttributeLong("align", defaultAlign));
            PEdit* edit = AddEdit(*group, e.GetAttribute("title"), e.GetAttribute("address"), align);
            ForEachElement(e, "Item", [&](const CXmlNode& i) {
                PItem item;
                item.title = i.GetAttribute("title");
                // Read as 64 bits because 0xFFFFFFFF does not fit a 32-bit long. Without a mask
                // the whole value is compared.
                item.mask = static_cast<uint32_t>(i.GetAttributeInt64("mask", 0xFFFFFFFFll));
                item.value = static_cast<uint32_t>(i.GetAttributeInt64("value", 0));
                edit->items.push_back(std::move(item));
            });
        });
        groups.push_back(std::move(group));
    });
}

// Fills rows from left to right and wraps only where a group asks for a new line, never for lack
// of width.
BusRect CEtherCatLayout::LayoutGroups(const BusRect& frame) {
    const int x0 = frame.left + margins.left;
    int y = frame.top + margins.top;
    // Without groups the frame keeps its margins: the right-most edge starts at the first column.
    int x = x0, rowHeight = 0, rightMost = x0;
    for (auto& group : groups) {
        group->ComputeSize();
        if (group->newLine) {
            // Drops by the tallest group of the finished row: heights 39 and 47 with the default
            // vert of 9 move y down 56. A new line on the first group still adds vert.
            y += margins.vert + rowHeight;
            x = x0;
            rowHeight = 0;
        }
        group->Layout(x, y);
        rightMost = std::max(rightMost, x + group->width);
        rowHeight = std::max(rowHeight, group->height);
        // A group without edits has width 0 but still moves the next one by margins.horz.
        x += group->width + margins.horz;
    }
    BusRect out = frame;
    // Right and bottom are set from the content, so the frame can shrink as well as grow; its left
    // and top stay.
    out.right = rightMost + margins.right;
    out.bottom = y + rowHeight + margins.bottom;
    return out;
}

// The pointer is valid until the next Build, which destroys the edits.
PEdit* CEtherCatLayout::FindEdit(unsigned id) const {
    const auto it = editsById.find(id);
    return it == editsById.end() ? nullptr : it->second;
}

std::vector<std::string> CEtherCatLayout::CellNames() const {
    std::vector<std::string> names;
    for (const auto& group : groups)
        for (const auto& edit : group->edits)
            if (!edit->cell.empty() && std::find(names.begin(), names.end(), edit->cell) == names.end())
                names.push_back(edit->cell);
    return names;
}

// A null message is allowed, but raw must point to a value; it is written only on success. The
// final conversion goes through int64_t because a negative double cannot be converted directly to
// unsigned: -1 becomes 0xFFFFFFFF.
bool EtherCatEditValue(const std::string& text, const std::string& title, uint32_t size, bool isSigned, uint32_t* raw,
                       std::string* message) {
    double number = 0;
    if (!ParseNumberText(text, &number)) {
        if (message) *message = InvalidNumberText(text);
        return false;
    }
    // A size of 0 or above 4 is handled as 4 bytes.
    const int bits = 8 * static_cast<int>(size == 0 || size > 4 ? 4 : size);
    // One byte allows -128 to 127 when signed and 0 to 255 otherwise. A double holds each 32-bit
    // limit exactly.
    const double low = isSigned ? -std::ldexp(1.0, bits - 1) : 0.0;
    const double high = isSigned ? std::ldexp(1.0, bits - 1) - 1 : std::ldexp(1.0, bits) - 1;
    if (number != std::floor(number) || number < low || number > high) {
        if (message) *message = strprintf("Invalid value '%s' for %s", text.c_str(), title.c_str());
        return false;
    }
    *raw = static_cast<uint32_t>(static_cast<int64_t>(number));
    return true;
}

}  // namespace bus
