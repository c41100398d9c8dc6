/*
 * Serves the two key search cells, one behaviour object for each, and keeps the requirements that
 * a search looks up. A write to a search cell records the code, finds its requirement and leaves
 * the updating of the answer cells to a task that runs once the request has been processed. Both
 * objects receive the same requirements but fill different answer cells. The dictionary must be
 * loaded before construction, because the addresses of the search cells are looked up there.
 */
#include "tools/devsim/CompatibilityKeys.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

#include "tools/devsim/DeviceSimulator.h"

namespace devsim {

struct CompatibilityKeys::Search : RegisterBehaviour {
    Search(DeviceSimulator& s, bool n) : sim(s), newer(n) {}
    uint8_t Read(uint16_t, uint16_t* out) override {
        *out = last;
        return 0;
    }
    uint8_t Write(uint16_t, uint16_t written) override {
        // A refused write returns before anything is recorded: the old code still reads back,
        // Searches does not grow and the answer cells keep their values.
        if (refuse) return kDeviceFailure;
        last = written;
        {
            std::lock_guard lock(mutex);
            searches.push_back(static_cast<int16_t>(written));
        }
        KeyRequirement r;
        {
            std::lock_guard lock(mutex);
            auto it = requirements.find(static_cast<int16_t>(written));
            if (it != requirements.end()) r = it->second;
        }
        // SetItem takes the simulator's lock, which the request in progress already holds, so the
        // cells are set by a deferred task. HandleFrame runs it before returning the answer, so a
        // client that waits for the answer reads the new values.
        sim.AfterRequestLocked([this, r] {
            auto set = [this](const char* name, int16_t value) { sim.SetItem(name, static_cast<uint16_t>(value)); };
            if (newer) {
                set("CompatibilityKeyMajorVersion", r.major);
                set("CompatibilityKeyMinorVersion", r.minor);
                set("CompatibilityKeyPatchVersion", r.patch);
                set("CodeDeclaringCompatibilityKey", r.declaringCode);
            } else {
                set("ricerca_comp_hw", r.hardware);
                set("ricerca_comp_boot", r.boot);
                set("ricerca_comp_fw", r.firmware);
            }
        });
        return 0;
    }
    DeviceSimulator& sim;
    bool newer;
    static constexpr uint8_t kDeviceFailure = 4;
    uint16_t last = 0;
    std::atomic<bool> refuse{false};
    mutable std::mutex mutex;
    std::map<int, KeyRequirement> requirements;
    std::vector<int> searches;
};

std::string CompatibilityKeys::DictionaryItems() {
    std::string text;
    char line[256];
    // Each item fills one register, so the addresses run on from 3400: "chiave_compatibilita",
    // sixth in the list, gets 3405.
    uint16_t address = kFirstAddress;
    for (const char* name :
         {"CompatibilityKeyCodeToSearch", "CompatibilityKeyMajorVersion", "CompatibilityKeyMinorVersion",
          "CompatibilityKeyPatchVersion", "CodeDeclaringCompatibilityKey", "chiave_compatibilita", "ricerca_comp_hw",
          "ricerca_comp_boot", "ricerca_comp_fw"}) {
        std::snprintf(line, sizeof line,
                      "<ITEM name=\"%s\" title=\"%s\" modbusaddress=\"%u\" size=\"2\" signed=\"1\" read=\"1\" "
                      "write=\"1\" Restore=\"-1\"/>\n",
                      name, name, address);
        text += line;
        ++address;
    }
    return text;
}

CompatibilityKeys::CompatibilityKeys(DeviceSimulator& sim)
    : newer_(std::make_shared<Search>(sim, true)), older_(std::make_shared<Search>(sim, false)) {
    if (auto address = sim.ItemAddress("CompatibilityKeyCodeToSearch")) sim.AddBehaviour(*address, *address, newer_);
    if (auto address = sim.ItemAddress("chiave_compatibilita")) sim.AddBehaviour(*address, *address, older_);
}

CompatibilityKeys::~CompatibilityKeys() = default;

void CompatibilityKeys::Require(int keyCode, const KeyRequirement& requirement) {
    for (const auto& search : {newer_, older_}) {
        std::lock_guard lock(search->mutex);
        // Cut to 16 signed bits as Write does before its lookup, so both agree: code 40000 is
        // stored and found as -25536.
        search->requirements[static_cast<int16_t>(keyCode)] = requirement;
    }
}

void CompatibilityKeys::Refuse(bool refuse) {
    newer_->refuse = refuse;
    older_->refuse = refuse;
}

std::vector<int> CompatibilityKeys::Searches() const {
    std::vector<int> all;
    // Codes keep their order within one cell; those of the newer cell come first.
    for (const auto& search : {newer_, older_}) {
        std::lock_guard lock(search->mutex);
        all.insert(all.end(), search->searches.begin(), search->searches.end());
    }
    return all;
}

}  // namespace devsim
