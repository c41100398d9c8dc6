#pragma once
// The compatibility keys of a simulated drive as its cells give them: the key code written into
// "CompatibilityKeyCodeToSearch" (newer devices) or "chiave_compatibilita" (older ones) makes the
// answer cells hold the device's least accepted version of that key and the code of the component
// that declares it. A key the device does not require answers zeros.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace devsim {

class DeviceSimulator;

struct KeyRequirement {
    int16_t major = 0, minor = 0, patch = 0;
    int16_t declaringCode = 0;
    // Older devices: one least version per main component.
    int16_t hardware = 0, boot = 0, firmware = 0;
};

class CompatibilityKeys {
public:
    static constexpr uint16_t kFirstAddress = 3400;
    // The ITEM elements of the cells, for a dictionary that the device and the simulator both read.
    static std::string DictionaryItems();

    explicit CompatibilityKeys(DeviceSimulator& sim);
    ~CompatibilityKeys();
    void Require(int keyCode, const KeyRequirement& requirement);
    // The key code's write fails with a device exception (the requirement cannot be asked for).
    void Refuse(bool refuse);
    // Key codes written, in order.
    std::vector<int> Searches() const;

private:
    struct Search;
    std::shared_ptr<Search> newer_, older_;
};

}  // namespace devsim
