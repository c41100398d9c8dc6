// Identity texts from dictionary index files and component trees answered by a device: neither may
// crash, hang or break the text round trip, whatever arrives.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "model/DeviceIdentity.h"
#include "model/Identity.h"
#include "model/XmlPackageList.h"

namespace {

// The device's answers come from the input, byte by byte; an exhausted input answers errors.
struct FuzzDevice {
    const uint8_t* data;
    size_t size;
    size_t at = 0;

    bool Take(uint8_t& byte) {
        if (at >= size) return false;
        byte = data[at++];
        return true;
    }
    bool Fails() {
        uint8_t byte;
        return !Take(byte) || (byte & 0x0F) == 0;
    }
    int32_t Word() {
        uint8_t low = 0, high = 0;
        Take(low);
        Take(high);
        return static_cast<int16_t>(low | (high << 8));
    }

    static std::string Browse(void* context, int, int, int32_t* value) {
        auto* d = static_cast<FuzzDevice*>(context);
        if (d->Fails()) return "error";
        if (*value != -1) *value = d->Word();
        return "";
    }
    static std::string Read(void* context, int32_t* code, int32_t* major, int32_t* minor, int32_t* patch,
                            int32_t* state, int32_t* number) {
        auto* d = static_cast<FuzzDevice*>(context);
        if (d->Fails()) return "error";
        for (int32_t* field : {code, major, minor, patch, state, number}) *field = d->Word();
        return "";
    }
    static std::string Key(void* context, int, int32_t* major, int32_t* minor, int32_t* patch, int32_t* declaring) {
        auto* d = static_cast<FuzzDevice*>(context);
        if (d->Fails()) return "error";
        for (int32_t* field : {major, minor, patch, declaring}) *field = d->Word();
        return "";
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
    case 0: {
        CIdentity first;
        first.ParseText(text);
        CIdentity second;
        second.ParseText(first.Format());
        // The cleared identity (-1.-1.-1) reads back as major-only, which compares unequal; every
        // parsed identity is normalised and must come back equal.
        if (second.Format() != first.Format() || (first.IsValid() && !(second == first))) std::abort();
        first.GetDescription(true);
        first.GetDisplayText();
        break;
    }
    case 1: ParseDottedVersion(text); break;
    default: {
        FuzzDevice device{data + 1, size - 1};
        CDeviceIdentity identity;
        identity.SetReadDepth(1 + data[0] / 3 % 3);
        identity.LoadFromDevice(&device, FuzzDevice::Browse, FuzzDevice::Read);
        identity.SetKeyCallbacks(FuzzDevice::Key, nullptr);
        std::string lines;
        if (const CXmlNode* components = identity.GetComponentsElement())
            for (const auto& child : components->Children())
                CDeviceIdentity::AppendComponentsText(lines, 0, child.get());
        if (const CIdentity* main = identity.GetMainIdentity()) identity.CheckRequiredIdentity(*main);
        identity.EnsureLoaded();
        break;
    }
    }
    return 0;
}
