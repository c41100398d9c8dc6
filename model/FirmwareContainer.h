#pragma once
// Firmware and boot-loader files: the "CC" block container (a version-4 header with sections or the
// older flat header), a raw older header, or an XML file carrying the image as Base64 of zlib. The
// header is decoded into this document; the image is what goes to the device.
#include <cstdint>
#include <string>
#include <vector>

#include "xml/XmlDocument.h"

// One line of the container's description tree, with its children (the GUI maps it to a tree view).
struct CFirmwareTreeItem {
    std::string text;
    std::vector<CFirmwareTreeItem> children;
    CFirmwareTreeItem& Add(std::string itemText) {
        children.push_back({std::move(itemText), {}});
        return children.back();
    }
};

class CFirmwareContainer : public CXmlDocument {
public:
    // Files and decoded images beyond these sizes are refused before they are read or allocated.
    static constexpr uint32_t kMaxFileBytes = 64u * 1024 * 1024;
    // Component records nest no deeper than this.
    static constexpr int kMaxComponentDepth = 16;
    // Components decoded from one header: records that share their sub-lists describe a tree that
    // grows exponentially with the depth, far beyond any real image.
    static constexpr uint32_t kMaxComponents = 1024;
    // The code that fills the reader's own "%d: ReadFirmwareInfo: ..." texts.
    static constexpr int kContainerErrorCode = -51;
    // Layout facts that the compatibility reader shares.
    static constexpr uint16_t kContainerMagic = 0x4343;  // "CC"
    static constexpr uint16_t kBlockHeader = 22;
    static constexpr size_t kContainerMinimum = 34;
    // 0x0166 or 0x007F, in either byte order.
    static bool IsFirmwareContent(uint16_t content) {
        const uint16_t swapped = uint16_t(content >> 8 | content << 8);
        return content == 0x0166 || content == 0x007F || swapped == 0x0166 || swapped == 0x007F;
    }

    CFirmwareContainer() = default;

    // Empty on success; otherwise the text, whose leading number tells the stage.
    std::string ReadFirmwareInfo(const std::string& path, uint8_t roleFlag);
    std::string ReadFile(const std::string& path);

    std::string GetInfoText() const;
    void FillTree(CFirmwareTreeItem& tree) const;

    const std::string& GetFilePath() const { return m_filePath; }
    const uint8_t* GetImage() const { return m_buffer.empty() ? nullptr : m_buffer.data() + m_imageOffset; }
    uint32_t GetImageSize() const { return m_imageSize; }
    std::vector<uint8_t> CopyImage() const;
    bool GetExtractFlag() const { return m_extract; }
    // The whole file as read (for an XML file, the decoded image).
    const std::vector<uint8_t>& GetFileBuffer() const { return m_buffer; }

private:
    struct Reader;

    std::string DecodeHeader(Reader& header);
    std::string DecodeLegacyHeader(Reader& header, uint32_t& imageOffset, uint32_t& imageSize, uint8_t roleFlag);
    void DecodeComponents(Reader& header, CXmlNode* parent, uint32_t record, uint32_t count, int depth);
    void DecodeIdentity(Reader& header, CXmlNode* component, uint32_t position);
    void DecodeCompatibility(Reader& header, uint32_t position);
    void DecodeHardware(Reader& header, uint32_t position);
    void DecodeManage(Reader& header, uint32_t position);
    uint16_t Swap16(uint16_t value) const { return m_swap ? uint16_t(value >> 8 | value << 8) : value; }

    static void AppendComponentText(std::string& out, int indent, const CXmlNode* component);
    static void FillTreeComponents(CFirmwareTreeItem& parent, const CXmlNode* component);

    std::string m_filePath;
    std::vector<uint8_t> m_buffer;
    uint32_t m_imageOffset = 0;
    uint32_t m_imageSize = 0;
    bool m_swap = false;
    uint32_t m_components = 0;
    bool m_extract = false;
};
