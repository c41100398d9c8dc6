#pragma once
// The stimulus definitions of a device description: the commands the drive offers for test movements
// and test references, the references each command may drive and the parameters of each reference
// with their defaults, shown in the user's units.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CTesk;
class CXmlNode;

// One Parameters\Par: the drive cell that receives the value, its label and how its value is shown.
struct ParamSt {
    std::string name;
    std::string title;
    std::string ua;  // "PositionUnits", "VelocityUnits", "AccelerationUnits", "TorqueUnits" or a plain number
    double k = 1.0;  // drive value / k = shown value (plain numbers only)
    int32_t dec = 0;
};

// One parameter default of a reference a command may drive.
struct StParam {
    ParamSt* parameter = nullptr;  // into the table's parameters, not owned
    std::string valueText;         // in the user's unit; the page edits it
    std::string defaultText;       // as the description gives it
};

class CStimulus {
public:
    // The default that stands for one motor revolution.
    static constexpr const char* kOneRevolution = "rule0";

    struct ReferenceSt {
        std::string title;
        int32_t code = 0;
    };
    struct StReference {
        ReferenceSt* reference = nullptr;  // into the table's references, not owned
        std::vector<std::unique_ptr<StParam>> parameters;
    };
    struct StCommand {
        std::string code;  // the name of a system-manager command
        std::string title;
        std::vector<std::unique_ptr<StReference>> references;
        int32_t selectedReference = 0;  // the page keeps the user's choice here
        int32_t defaultReference = 0;
    };

    CStimulus();
    virtual ~CStimulus();
    CStimulus(const CStimulus&) = delete;
    CStimulus& operator=(const CStimulus&) = delete;

    void Clear();
    // Rebuilds the table from the description's STIMULUS element; the number of commands. Every record
    // of the previous load is freed.
    int Load(const CXmlNode* root, CTesk* device);
    // The value text of `p` from its default text, in the units the user has selected now.
    void FormatDefault(StParam* p) const;
    // The same rule for a parameter and default outside the table (null device: no resolution yet).
    static std::string FormatDefaultText(const ParamSt& parameter, const std::string& defaultText, CTesk* device);

    const std::vector<std::unique_ptr<ParamSt>>& Parameters() const { return parameters_; }
    const std::vector<std::unique_ptr<ReferenceSt>>& References() const { return references_; }
    const std::vector<std::unique_ptr<StCommand>>& Commands() const { return commands_; }
    // The command whose code is `code` (null when none).
    StCommand* FindCommand(const std::string& code) const;

private:
    std::vector<std::unique_ptr<ParamSt>> parameters_;
    std::vector<std::unique_ptr<ReferenceSt>> references_;
    std::vector<std::unique_ptr<StCommand>> commands_;
    CTesk* device_ = nullptr;
};
