/*
 * Converts between the drive's raw values and the units shown to the user for position, velocity,
 * acceleration and torque. Each quantity holds a selected unit and a factor: the Format methods
 * multiply by it and ToRaw divides by it. Selecting a unit changes only its key, name and
 * decimals, so ComputeFactors or SetDriveUnits must run afterwards, or values are still scaled for
 * the former unit. The drive's unit lists, pole pitch and custom units have to be loaded before
 * that computation to count in it.
 */
#include "device/values/UnitConversion.h"

#include <cmath>
#include <cstdlib>

#include "platform/StrPrintf.h"
#include "xml/XmlDocument.h"

namespace {

// The constants the drive's conversions were always made with (2 pi to 14 decimals and its inverses).
constexpr double kTwoPi = 6.28318530717958;
constexpr double kRevPerRad = 0.1591549430918955;
constexpr double kRpmPerRadS = 9.54929658551373;

// Superscript two.
#define SQ "\xC2\xB2"

// A key is a four-character quantity prefix followed by the unit's suffix. UnitSuffix and
// SelectUnit cut and compare at exactly four characters, so a new row must keep that shape.
struct UnitRow {
    const char* key;
    const char* display;
    int decimals;
    uint32_t id;
};

// The custom rows share one id, so an id alone does not tell the quantity. SelectUnit takes the
// prefix for that reason, and shows a custom unit's name and decimals from the settings instead of
// these.
constexpr UnitRow kDisplayUnits[] = {
    {"pos.Inc", "inc", 0, kUnitPosInc},       {"vel.Inc", "inc/s", 0, kUnitVelInc},
    {"vel.Rev", "rev/s", 2, kUnitVelRev},     {"vel.Rad", "rad/s", 2, kUnitVelRad},
    {"acc.Inc", "inc/s" SQ, 0, kUnitAccInc},  {"acc.Rev", "rev/s" SQ, 2, kUnitAccRev},
    {"acc.Rad", "rad/s" SQ, 1, kUnitAccRad},  {"tor.Irat", "%IR", 1, kUnitTorIrat},
    {"tor.Istall", "%IS", 1, kUnitTorIstall}, {"vel.Rpm", "rpm", 0, kUnitVelRpm},
    {"pos.Cus", "custom", 0, kUnitCustom},    {"vel.Cus", "custom", 0, kUnitCustom},
    {"acc.Cus", "custom", 0, kUnitCustom},    {"tor.Cus", "custom", 0, kUnitCustom},
};

// These rows are in the unit table only while SetLinearMotor has put them there. Before that, a
// metric id selects nothing.
constexpr UnitRow kLinearUnits[] = {
    {"pos.Mtr", "m", 4, kUnitPosMtr},
    {"vel.Mtr", "m/s", 3, kUnitVelMtr},
    {"acc.Mtr", "m/s" SQ, 3, kUnitAccMtr},
};

// The index is the quantity number, in the same order as kCustomNames and the constructor's start
// keys. Reordering one table means reordering the others.
const char* const kPrefixes[4] = {"pos.", "vel.", "acc.", "tor."};

// The custom-unit attributes of the settings, per quantity.
struct CustomNames {
    const char* name;
    const char* k;
    const char* decimals;
};
constexpr CustomNames kCustomNames[4] = {
    {"CPosName", "CPosK", "CPosDec"},
    {"CVelName", "CVelK", "CVelDec"},
    {"CAccName", "CAccK", "CAccDec"},
    {"CTorName", "CTorK", "CTorDec"},
};

bool ValidQuantity(int quantity) { return quantity >= 0 && quantity < 4; }

// The unit name after the quantity prefix ("Rev" of "vel.Rev").
std::string UnitSuffix(const std::string& key) { return key.size() > 4 ? key.substr(4) : std::string(); }

// Conversion from the drive's unit to the selected one (velocity and acceleration).
double RateConversion(const std::string& driveSuffix, const std::string& selectedSuffix, double n, double p,
                      double customK) {
    // Here n is increments per revolution and p / 1000 the metres travelled in one. With n = 4096,
    // "Inc" to "Rpm" gives 60 / 4096, so 4096 inc/s shows as 60 rpm. A custom unit takes its K as
    // it is, whichever known unit the drive uses.
    const bool knownDriveUnit = driveSuffix == "Inc" || driveSuffix == "Rev" || driveSuffix == "Rad";
    if (selectedSuffix == "Cus") return knownDriveUnit ? customK : 1.0;
    if (driveSuffix == "Inc") {
        if (selectedSuffix == "Inc") return 1.0;
        if (selectedSuffix == "Rev") return 1.0 / n;
        if (selectedSuffix == "Rad") return kTwoPi / n;
        if (selectedSuffix == "Rpm") return 60.0 / n;
        if (selectedSuffix == "Mtr") return p / 1000.0 / n;
    } else if (driveSuffix == "Rev") {
        if (selectedSuffix == "Inc") return n;
        if (selectedSuffix == "Rev") return 1.0;
        if (selectedSuffix == "Rad") return kTwoPi;
        if (selectedSuffix == "Rpm") return 60.0;
        if (selectedSuffix == "Mtr") return p / 1000.0;
    } else if (driveSuffix == "Rad") {
        if (selectedSuffix == "Inc") return n / kTwoPi;
        if (selectedSuffix == "Rev") return kRevPerRad;
        if (selectedSuffix == "Rad") return 1.0;
        if (selectedSuffix == "Rpm") return kRpmPerRadS;
        if (selectedSuffix == "Mtr") return p / 1000.0 / kTwoPi;
    }
    // An unlisted pair of units leaves the value unconverted. ComputeFactors relies on this when
    // it passes an empty suffix.
    return 1.0;
}

}  // namespace

// The table is filled first because the start keys are looked up in it. Each quantity starts with
// the same text for the selected unit and the drive's unit.
CUnitConversion::CUnitConversion() {
    for (const UnitRow& row : kDisplayUnits) m_units[row.key] = DisplayUnit{row.display, row.decimals, row.id};
    const char* const startKeys[4] = {"pos.Inc", "vel.Inc", "acc.Inc", "tor.Irat"};
    for (int q = 0; q < 4; ++q) {
        Quantity& quantity = m_quantities[q];
        const DisplayUnit& unit = m_units[startKeys[q]];
        quantity.unitKey = startKeys[q];
        quantity.display = unit.display;
        quantity.decimals = unit.decimals;
        quantity.driveDisplay = unit.display;
    }
}

CUnitConversion::~CUnitConversion() = default;

const CUnitConversion::Quantity& CUnitConversion::GetQuantity(int quantity) const {
    // Being static, the default entry outlives the call, so the returned reference stays valid for
    // an invalid quantity too.
    static const Quantity kNone;
    return ValidQuantity(quantity) ? m_quantities[quantity] : kNone;
}

double CUnitConversion::FactorOf(int quantity) const {
    return ValidQuantity(quantity) ? m_quantities[quantity].factor : 1.0;
}

int CUnitConversion::DecimalsOf(int quantity) const {
    return ValidQuantity(quantity) ? m_quantities[quantity].decimals : 0;
}

void CUnitConversion::SetLinearMotor(bool linear) {
    if (linear) {
        for (const UnitRow& row : kLinearUnits)
            if (!m_units.count(row.key)) m_units[row.key] = DisplayUnit{row.display, row.decimals, row.id};
        return;
    }
    // A quantity still shown in a metric unit is moved back to increments before the rows are
    // erased. Otherwise its key would name a unit that is no longer in the table, and
    // SaveCustomUnits would store 0 for it. Torque has no metric row and is left out.
    const uint32_t fallback[3] = {kUnitPosInc, kUnitVelInc, kUnitAccInc};
    for (int q = 0; q < 3; ++q) {
        const auto found = m_units.find(m_quantities[q].unitKey);
        // This test needs the three metric ids to be consecutive, from position to acceleration.
        if (found != m_units.end() && found->second.id >= kUnitPosMtr && found->second.id <= kUnitAccMtr)
            SelectUnit(q, kPrefixes[q], fallback[q]);
    }
    for (const UnitRow& row : kLinearUnits) m_units.erase(row.key);
}

// An id without a row under this prefix leaves the present selection as it is. The factor is not
// touched here in any case.
void CUnitConversion::SelectUnit(int quantity, const char* prefix, uint32_t id) {
    Quantity& selected = m_quantities[quantity];
    if (id == kUnitCustom) {
        selected.unitKey = std::string(prefix) + "Cus";
        selected.display = selected.custom.name;
        selected.decimals = selected.custom.decimals;
        return;
    }
    // Only the quantity's own units: a velocity id never selects a position unit.
    for (const auto& [key, unit] : m_units) {
        if (unit.id != id || key.compare(0, 4, prefix) != 0) continue;
        selected.unitKey = key;
        selected.display = unit.display;
        selected.decimals = unit.decimals;
        return;
    }
}

void CUnitConversion::SelectPositionUnit(uint32_t id) { SelectUnit(kQuantityPosition, "pos.", id); }
void CUnitConversion::SelectVelocityUnit(uint32_t id) { SelectUnit(kQuantityVelocity, "vel.", id); }
void CUnitConversion::SelectAccelerationUnit(uint32_t id) { SelectUnit(kQuantityAcceleration, "acc.", id); }

void CUnitConversion::SelectTorqueUnit(uint32_t id, const std::string& motorType) {
    Quantity& torque = m_quantities[kQuantityTorque];
    if (id == kUnitCustom) {
        SelectUnit(kQuantityTorque, "tor.", id);
        return;
    }
    // Apart from the custom unit, the id has no influence: the motor type decides. A stored
    // kUnitTorIrat still selects "tor.Istall" for a "brushless" motor.
    const char* key = motorType == "brushless" ? "tor.Istall" : "tor.Irat";
    const DisplayUnit& unit = m_units[key];
    torque.unitKey = key;
    torque.display = unit.display;
    torque.decimals = unit.decimals;
}

void CUnitConversion::LoadCustomUnits(const CXmlNode& settings, const std::string& motorType) {
    // The custom units are read before any selection, because selecting one copies its name and
    // decimals into the quantity.
    for (int q = 0; q < 4; ++q) {
        CustomUnit& custom = m_quantities[q].custom;
        custom.name = settings.GetAttribute(kCustomNames[q].name);
        const double k = settings.GetAttributeDouble(kCustomNames[q].k, 1.0);
        // Values are divided by the factor: a zero or unreadable K is refused.
        custom.k = std::isfinite(k) && k != 0.0 ? k : 1.0;
        custom.decimals = static_cast<int>(settings.GetAttributeLong(kCustomNames[q].decimals, 0));
    }
    // A missing attribute falls back to increments. A stored metric id takes effect only if
    // SetLinearMotor(true) ran earlier, since its row must be in the table by now.
    SelectPositionUnit(static_cast<uint32_t>(settings.GetAttributeLong("Position", kUnitPosInc)));
    SelectTorqueUnit(static_cast<uint32_t>(settings.GetAttributeLong("Torque", kUnitTorIrat)), motorType);
    SelectVelocityUnit(static_cast<uint32_t>(settings.GetAttributeLong("Velocity", kUnitVelInc)));
    SelectAccelerationUnit(static_cast<uint32_t>(settings.GetAttributeLong("Acceleration", kUnitAccInc)));
}

void CUnitConversion::SaveCustomUnits(CXmlNode& settings) const {
    const char* const names[4] = {"Position", "Torque", "Velocity", "Acceleration"};
    // This array pairs with the names above entry by entry, with torque second, so it is not the
    // order of the quantity numbers.
    const int order[4] = {kQuantityPosition, kQuantityTorque, kQuantityVelocity, kQuantityAcceleration};
    for (int i = 0; i < 4; ++i) {
        const auto found = m_units.find(m_quantities[order[i]].unitKey);
        const long id = found == m_units.end() ? 0 : static_cast<long>(found->second.id);
        settings.SetAttribute(names[i], strprintf("%ld", id));
    }
    for (int q = 0; q < 4; ++q) {
        const CustomUnit& custom = m_quantities[q].custom;
        settings.SetAttribute(kCustomNames[q].name, custom.name);
        settings.SetAttribute(kCustomNames[q].k, strprintf("%f", custom.k));
        settings.SetAttribute(kCustomNames[q].decimals, strprintf("%ld", static_cast<long>(custom.decimals)));
    }
}

void CUnitConversion::LoadDriveUnits(const CXmlNode* driveSetup) {
    if (!driveSetup) return;
    const struct {
        const char* list;
        const char* prefix;
    } kLists[] = {{"SpeedUnits", "vel."}, {"AccelUnits", "acc."}};
    for (const auto& unitList : kLists) {
        const CXmlNode* list = nullptr;
        for (const auto& child : driveSetup->Children()) {
            if (child->IsElement() && child->GetName() == "LIST" && child->GetAttribute("Name") == unitList.list) {
                list = child.get();
                break;
            }
        }
        if (!list) continue;
        for (const auto& element : list->Children()) {
            if (!element->IsElement() || element->GetName() != "ELEMENT") continue;
            const std::string key = unitList.prefix + element->GetAttribute("Name");
            // The element's name must already be a known unit key. The metric names are known only
            // after SetLinearMotor(true), so the motor kind has to be set before the lists are
            // loaded for them to count.
            if (!m_units.count(key)) continue;
            // Only the low 16 bits form the code: 0x10003 is stored as code 3, which
            // ComputeFactors must be given to find the entry.
            const uint32_t code = static_cast<uint32_t>(element->GetAttributeLong("Value", 0)) & 0xFFFF;
            const double divMult = element->GetAttributeDouble("DivMult", 1.0);
            // Without a type the number multiplies. With a type other than "M" it divides, so a
            // DivMult of 10 gives a factor of 0.1.
            const bool multiply = element->GetAttribute("DivMultType", "M") == "M";
            // A divisor of 0 would give no usable factor: the entry is refused.
            if (!std::isfinite(divMult) || (!multiply && divMult == 0.0)) continue;
            // The prefix keeps speed and acceleration entries with the same code apart. A later
            // entry with an equal code replaces the earlier one, and a second load adds to the
            // first without clearing it.
            m_driveUnits[strprintf("%s%lu", unitList.prefix, static_cast<unsigned long>(code))] =
                DriveUnit{key, multiply ? divMult : 1.0 / divMult, code};
        }
    }
}

// The stored factors follow the new pitch at the next ComputeFactors, whereas FormatFromUnit reads
// the pitch directly and changes at once.
void CUnitConversion::SetPolePitch(int32_t polePitch) {
    // Metric units divide by the pole pitch: 0 is refused.
    if (polePitch != 0) m_polePitch = polePitch;
}

void CUnitConversion::ComputeFactors(uint32_t velocityCode, uint32_t incrementsPerRevolution) {
    // The conversions divide by this count, so 0 leaves all factors as they were.
    if (incrementsPerRevolution == 0) return;
    const double n = static_cast<double>(incrementsPerRevolution);
    const double p = static_cast<double>(m_polePitch);

    Quantity& position = m_quantities[kQuantityPosition];
    if (position.unitKey == "pos.Mtr") {
        // Metres per increment: a pitch of 32 with 4096 increments gives 0.0000078125, so one full
        // revolution shows as 0.032 m.
        position.factor = p / 1000.0 / n;
    } else if (position.unitKey == "pos.Cus") {
        position.factor = position.custom.k;
    } else {
        position.factor = 1.0;
    }

    Quantity& torque = m_quantities[kQuantityTorque];
    // Raw torque is in tenths of a percent: 1000 shows as 100.0. A custom K scales the percent
    // value, so a K of 0.05 shows the same raw value as 5.
    torque.factor = torque.unitKey == "tor.Cus" ? 0.1 * torque.custom.k : 0.1;

    const char* const rates[2] = {"vel.", "acc."};
    for (int i = 0; i < 2; ++i) {
        // Acceleration is reached as the quantity after velocity, so the two numbers must stay
        // adjacent. The one velocity code looks up both lists.
        Quantity& rate = m_quantities[kQuantityVelocity + i];
        const auto found = m_driveUnits.find(strprintf("%s%lu", rates[i], static_cast<unsigned long>(velocityCode)));
        // Without an entry for this code the drive's unit is unknown. The raw value is then shown
        // unscaled whatever unit is selected, and a custom K is not applied either.
        if (found == m_driveUnits.end()) {
            rate.factor = 1.0;
            continue;
        }
        std::string selected = UnitSuffix(rate.unitKey);
        if (i == 1 && selected == "Rpm") selected.clear();  // no rpm column for accelerations
        // Two steps in one factor: raw to the drive's unit, then to the selected one. An entry of
        // 0.1 in "Rev" with "Rpm" selected gives 0.1 x 60 = 6, so raw 50 shows as 300 rpm.
        rate.factor =
            found->second.factor * RateConversion(UnitSuffix(found->second.unitKey), selected, n, p, rate.custom.k);
    }
}

void CUnitConversion::SetDriveUnits(uint32_t velocityCode, uint32_t incrementsPerRevolution, uint32_t currentLoopType,
                                    const std::string& motorType) {
    // A changed current loop type puts the position back to increments. This has to come before
    // ComputeFactors, so that the position factor matches the new selection.
    if (currentLoopType != m_lastCurrentLoopType) {
        m_lastCurrentLoopType = currentLoopType;
        SelectPositionUnit(kUnitPosInc);
    }
    ComputeFactors(velocityCode, incrementsPerRevolution);
    m_quantities[kQuantityPosition].driveDisplay = "inc";
    m_quantities[kQuantityTorque].driveDisplay = motorType == "brushless" ? "%IS" : "%IR";
    const char* const rates[2] = {"vel.", "acc."};
    for (int i = 0; i < 2; ++i) {
        const auto drive = m_driveUnits.find(strprintf("%s%lu", rates[i], static_cast<unsigned long>(velocityCode)));
        // With no entry for the code, the drive's unit text stays what it was before the call.
        if (drive == m_driveUnits.end()) continue;
        const auto unit = m_units.find(drive->second.unitKey);
        if (unit != m_units.end()) m_quantities[kQuantityVelocity + i].driveDisplay = unit->second.display;
    }
}

bool CUnitConversion::ToRaw(int quantity, double value, int32_t* raw) const {
    const double factor = FactorOf(quantity);
    // False leaves the caller's raw value untouched, here and at the range check below.
    if (!std::isfinite(value) || !std::isfinite(factor) || factor == 0.0) return false;
    double v = value / factor;
    // Adding half with the value's own sign makes the later truncation round half away from zero:
    // with a factor of 0.1, 12.36 becomes 123.6, then 124, and -12.36 becomes -124.
    v += v >= 0 ? 0.5 : -0.5;
    // The drive's cells are 32 bits: a value beyond them would wrap into another one.
    if (!std::isfinite(v) || v >= 2147483648.0 || v <= -2147483649.0) return false;
    // The limits above apply after the half was added and before the cast cuts the fraction. That
    // is why the lower one is -2147483649: -2147483648.5 still truncates to the lowest 32-bit
    // value.
    if (raw) *raw = static_cast<int32_t>(v);
    return true;
}

bool CUnitConversion::TextToRaw(int quantity, const std::string& text, int32_t* raw) const {
    // strtod reads a leading number and ignores the rest: "12abc" counts as 12 and "abc" as 0.
    // UnitFieldValue parses strictly where a typed field has to be refused.
    return ToRaw(quantity, std::strtod(text.c_str(), nullptr), raw);
}

int CUnitConversion::ToRaw(int quantity, double value) const {
    int32_t raw = 0;
    // A refused value and a true zero both come back as 0. A caller that must tell them apart
    // needs the overload that returns bool.
    return ToRaw(quantity, value, &raw) ? raw : 0;
}

int CUnitConversion::TextToRaw(int quantity, const std::string& text) const {
    int32_t raw = 0;
    return TextToRaw(quantity, text, &raw) ? raw : 0;
}

double CUnitConversion::FormatScaled(int quantity, std::string* out, double driveValue) const {
    const double value = driveValue * FactorOf(quantity);
    if (out) *out = strprintf("%.*f", DecimalsOf(quantity), value);
    // The result is the full value; the rounding to the unit's decimals affects the text only.
    return value;
}

double CUnitConversion::FormatRaw(int quantity, int raw, std::string* out, bool isSigned) const {
    // The same 32 bits are read in two ways: -1 stays -1 when signed and becomes 4294967295 when
    // not.
    const double drive = isSigned ? static_cast<double>(raw) : static_cast<double>(static_cast<uint32_t>(raw));
    const double value = drive * FactorOf(quantity);
    if (out) {
        const int decimals = DecimalsOf(quantity);
        // Only the text uses this copy. With two decimals, -0.004 is written as "0.00" while the
        // returned value keeps its sign and size.
        double shown = value;
        // No minus sign before a zero.
        if (decimals > 0 && std::trunc(value * std::pow(10.0, decimals)) == 0.0) shown = 0.0;
        *out = strprintf("%.*f", decimals, shown);
    }
    return value;
}

double CUnitConversion::FormatFromUnit(uint32_t unitId, uint32_t incrementsPerRevolution, std::string* out,
                                       double value) const {
    // Without a resolution the value comes back unconverted and the text is not written, so the
    // caller's string keeps its content.
    if (incrementsPerRevolution == 0) return value;
    const double n = static_cast<double>(incrementsPerRevolution);
    const double p = static_cast<double>(m_polePitch);
    // The source unit comes from the id and not from the drive's own unit, which sets this method
    // apart from FormatRaw. An id outside these groups leaves the value unchanged and shows it
    // without decimals.
    int quantity = -1;
    if (unitId == kUnitPosInc) {
        quantity = kQuantityPosition;
    } else if (unitId >= kUnitVelInc && unitId <= kUnitVelRad) {
        quantity = kQuantityVelocity;
    } else if (unitId >= kUnitAccInc && unitId <= kUnitAccRad) {
        quantity = kQuantityAcceleration;
    } else if (unitId == kUnitTorIrat || unitId == kUnitTorIstall) {
        quantity = kQuantityTorque;
    }
    double f = 1.0;
    int decimals = 0;
    if (quantity >= 0) {
        const Quantity& selected = m_quantities[quantity];
        const std::string suffix = UnitSuffix(selected.unitKey);
        decimals = selected.decimals;
        if (quantity == kQuantityPosition) {
            if (suffix == "Mtr") f = p / 1000.0 / n;
            if (suffix == "Cus") f = selected.factor;
        } else if (quantity == kQuantityTorque) {
            if (suffix == "Cus") f = selected.factor;
        } else {
            const uint32_t base = quantity == kQuantityVelocity ? kUnitVelInc : kUnitAccInc;
            // The offset also indexes the names below, so the increment, revolution and radian ids
            // of a rate must be consecutive in that order.
            const uint32_t step = unitId - base;  // 0 inc, 1 rev, 2 rad
            const char* const from[3] = {"Inc", "Rev", "Rad"};
            if (suffix == "Cus") {
                // The custom factor is taken as per increment, so revolutions and radians are
                // first turned into increments. With n = 4096 and a factor of 0.001, 1 rev/s gives
                // 4.096 and 1 rad/s about 0.652.
                f = step == 0 ? selected.factor : step == 1 ? n * selected.factor : n * selected.factor / kTwoPi;
            } else if (!(quantity == kQuantityAcceleration && suffix == "Rpm")) {
                f = RateConversion(from[step], suffix, n, p, 1.0);
            }
        }
    }
    const double result = value * f;
    if (out) *out = strprintf("%.*f", decimals, result);
    return result;
}

int CUnitConversion::VelocityIncrementsUnit() const {
    const auto found = m_units.find("vel.Inc");
    return found == m_units.end() ? -1 : static_cast<int>(found->second.id);
}

std::string CUnitConversion::GetUnitName(const std::string& name) const {
    if (name == "PositionUnits") return m_quantities[kQuantityPosition].display;
    if (name == "VelocityUnits") return m_quantities[kQuantityVelocity].display;
    if (name == "AccelerationUnits") return m_quantities[kQuantityAcceleration].display;
    if (name == "TorqueUnits") return m_quantities[kQuantityTorque].display;
    // A name that is not one of these placeholders is returned unchanged, so a literal unit text
    // passes straight through.
    return name;
}
