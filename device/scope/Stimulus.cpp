/*
 * Turns the STIMULUS element of a parsed device description into a table of commands, each with
 * its allowed references and their parameters, and renders the defaults as display text. Load
 * reads parameters and references first, because the command entries link to them by raw pointer,
 * and formats each default while it builds the commands. Those links stay valid until the next
 * Clear, which Load itself runs before reading. The formatting rule is a static function, so
 * callers without a table get the same text.
 */
#include "device/scope/Stimulus.h"

#include <cmath>
#include <cstdlib>
#include <map>

#include "device/tesk/Tesk.h"
#include "platform/StrPrintf.h"
#include "xml/XmlDocument.h"

namespace {

// The children of `parent` called `name`, in document order (none for a null parent).
std::vector<const CXmlNode*> ChildrenNamed(const CXmlNode* parent, const char* name) {
    std::vector<const CXmlNode*> out;
    // Load nests these lookups without checking them, so a missing container element has to come
    // out as an empty list here.
    if (!parent) return out;
    for (const auto& child : parent->Children())
        if (child->IsElement() && child->GetName() == name) out.push_back(child.get());
    return out;
}

const CXmlNode* FirstChild(const CXmlNode* parent, const char* name) {
    const auto children = ChildrenNamed(parent, name);
    return children.empty() ? nullptr : children.front();
}

}  // namespace

CStimulus::CStimulus() = default;

CStimulus::~CStimulus() { Clear(); }

// Frees the records, so pointers obtained earlier from FindCommand or the accessors dangle
// afterwards. The device pointer is kept.
void CStimulus::Clear() {
    parameters_.clear();
    references_.clear();
    commands_.clear();
}

int CStimulus::Load(const CXmlNode* root, CTesk* device) {
    // Set before parsing, because FormatDefault reads it while the commands are being built.
    device_ = device;
    Clear();
    const CXmlNode* stimulus = FirstChild(root, "STIMULUS");
    if (!stimulus) return 0;

    std::map<std::string, ParamSt*> byName;
    for (const CXmlNode* par : ChildrenNamed(FirstChild(stimulus, "Parameters"), "Par")) {
        auto p = std::make_unique<ParamSt>();
        p->name = par->GetAttribute("name");
        p->title = par->GetAttribute("title");
        p->ua = par->GetAttribute("ua");
        p->k = par->GetAttributeDouble("k", 1.0);
        p->dec = static_cast<int32_t>(par->GetAttributeLong("dec", 0));
        // Points at the heap object, so neither the move into the vector nor its growth
        // invalidates it. With a repeated name the later element wins the lookup, though both
        // records stay in the list.
        byName[p->name] = p.get();
        parameters_.push_back(std::move(p));
    }
    std::map<int32_t, ReferenceSt*> byCode;
    for (const CXmlNode* ref : ChildrenNamed(FirstChild(stimulus, "References"), "Ref")) {
        auto r = std::make_unique<ReferenceSt>();
        r->title = ref->GetAttribute("title");
        r->code = static_cast<int32_t>(ref->GetAttributeLong("code", 0));
        byCode[r->code] = r.get();
        references_.push_back(std::move(r));
    }
    for (const CXmlNode* cmd : ChildrenNamed(FirstChild(stimulus, "Commands"), "Cmd")) {
        auto c = std::make_unique<StCommand>();
        c->code = cmd->GetAttribute("code");
        c->title = cmd->GetAttribute("title");
        const CXmlNode* allowed = FirstChild(cmd, "References");
        const int32_t defaultCode = allowed ? static_cast<int32_t>(allowed->GetAttributeLong("default", 0)) : 0;
        for (const CXmlNode* ref : ChildrenNamed(allowed, "Ref")) {
            const auto found = byCode.find(static_cast<int32_t>(ref->GetAttributeLong("code", 0)));
            if (found == byCode.end()) continue;
            auto r = std::make_unique<StReference>();
            r->reference = found->second;
            for (const CXmlNode* par : ChildrenNamed(ref, "Par")) {
                const auto known = byName.find(par->GetAttribute("name"));
                if (known == byName.end()) continue;
                auto p = std::make_unique<StParam>();
                p->parameter = known->second;
                p->defaultText = par->GetAttribute("default");
                FormatDefault(p.get());
                r->parameters.push_back(std::move(p));
            }
            // Stores a position in this command's list, not a code; the size before the push is
            // the index this entry is about to get. With kept codes 4, 7 and 9 and a default of 7,
            // both fields become 1. References skipped above do not count, and without a match
            // both stay 0.
            if (found->second->code == defaultCode)
                c->selectedReference = c->defaultReference = static_cast<int32_t>(c->references.size());
            c->references.push_back(std::move(r));
        }
        commands_.push_back(std::move(c));
    }
    return static_cast<int>(commands_.size());
}

void CStimulus::FormatDefault(StParam* p) const {
    if (!p || !p->parameter) return;
    p->valueText = FormatDefaultText(*p->parameter, p->defaultText, device_);
}

std::string CStimulus::FormatDefaultText(const ParamSt& parameter, const std::string& defaultText, CTesk* device) {
    const uint32_t resolution = device ? device->ReadSet().StepperMotor.PositionResolution.GetValue() : 0;
    double value = 0.0;
    if (defaultText == kOneRevolution) {
        value = static_cast<double>(resolution);
    } else {
        // The C locale's number at the start of the text, 0 when there is none.
        char* end = nullptr;
        value = std::strtod(defaultText.c_str(), &end);
        if (end == defaultText.c_str() || !std::isfinite(value)) value = 0.0;
    }
    uint32_t unit = 0;
    if (parameter.ua == "PositionUnits") {
        unit = kUnitPosInc;
    } else if (parameter.ua == "VelocityUnits") {
        unit = kUnitVelRad;
    } else if (parameter.ua == "AccelerationUnits") {
        unit = kUnitAccRad;
    } else if (parameter.ua == "TorqueUnits") {
        unit = kUnitTorIstall;
        value /= 10.0;  // tenths of a percent
    } else {
        // A divisor of 0 would show nothing useful: it counts as 1.
        const double k = parameter.k == 0.0 || !std::isfinite(parameter.k) ? 1.0 : parameter.k;
        // A default of 125 with k 10 shows as 12.5 when dec is 1, and as 13 when dec is 0, since
        // lround rounds halves away from zero.
        const double shown = value / k;
        if (parameter.dec > 0) return strprintf("%.*f", static_cast<int>(parameter.dec), shown);
        return strprintf("%ld", std::lround(shown));
    }
    // Without the drive's resolution there is no user value yet: the text stays empty.
    std::string text;
    // A resolution of 0 blanks velocity, acceleration and torque texts as well, not just
    // positions.
    if (device && resolution != 0) device->Units().FormatFromUnit(unit, resolution, &text, value);
    return text;
}

// The first command wins when codes repeat. The table keeps ownership, so the pointer must not be
// held across a Load or Clear.
CStimulus::StCommand* CStimulus::FindCommand(const std::string& code) const {
    for (const auto& c : commands_)
        if (c->code == code) return c.get();
    return nullptr;
}
