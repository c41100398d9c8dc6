#pragma once
// Compatibility of an image and a device's components: each side names its product code and version,
// the codes it accepts and the minimum versions it needs of others.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

class CNodeCompProd {
public:
    // The device block is a domain of at most this many bytes.
    static constexpr size_t kDeviceBlockBytes = 100;

    CNodeCompProd() = default;
    virtual ~CNodeCompProd() = default;
    CNodeCompProd(const CNodeCompProd&) = default;
    CNodeCompProd& operator=(const CNodeCompProd&) = default;

    // Reads the cell "upload_comp_hw" through `readDomain` (name, buffer, capacity; the byte count read, or
    // a negative code). False leaves the record unchanged.
    using DomainReader = std::function<int(const std::string& cell, uint8_t* buffer, size_t capacity)>;
    static bool ReadDeviceCompatibility(const DomainReader& readDomain, CNodeCompProd& record);
    // The compatibility table of an older firmware header; `length` bytes are readable from `table`.
    static bool ParseLegacyCompatibility(const uint8_t* table, size_t length, CNodeCompProd& record);
    static bool ReadFromFirmwareFile(const std::string& path, CNodeCompProd& record);

    uint32_t code = 0;
    uint32_t version = 0;
    uint32_t build = 0;
    std::map<uint32_t, uint32_t> minimumVersions;  // component code -> lowest version this product needs
    std::vector<uint32_t> acceptedCodes;
};

// P meets R's minimum for P's code, and R meets P's minimum for R's code.
bool ProductMeetsMinimum(const CNodeCompProd& product, const CNodeCompProd& other);

class CNodeCompInfo {
public:
    virtual ~CNodeCompInfo() = default;

    bool IsCompatibleWith(const CNodeCompProd& product) const;
    bool IsCompatibleWith2(const CNodeCompProd& product) const;
    void SetProduct(const CNodeCompProd& product);

    CNodeCompProd first;
    CNodeCompProd second;
    CNodeCompProd third;
};
