// Fuzzes the XML parser, the writer's output, the text decoders and the Base64 decoders. Beyond not
// crashing, it checks what must always hold: decoded text is valid UTF-8, whatever the writer produces
// parses again without error into the same element structure, and Base64 round-trips.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "xml/Base64.h"
#include "xml/TextFile.h"
#include "xml/XmlDocument.h"

namespace {

// Calls abort rather than assert, so the checks still stop the fuzzer in a build with NDEBUG.
void check(bool condition) {
    if (!condition) std::abort();
}

// Leans on Utf8NextCodePoint, which moves pos past one character. ASCII bytes are skipped by hand,
// because for them a step of one byte is normal. Empty text passes.
bool validUtf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        size_t pos = i;
        Utf8NextCodePoint(s, pos);
        // A valid non-ASCII character takes at least two bytes, so a step of one means a malformed
        // byte: C3 A9 moves pos from 0 to 2 and passes.
        if (pos == i + 1) return false;
        i = pos;
    }
    return true;
}

// The writer names a nameless element "xml".
std::string_view writtenName(const CXmlNode& n) { return n.GetName().empty() ? "xml" : std::string_view(n.GetName()); }

// Compares element names, attribute names in order and child counts, but neither attribute values
// nor text. The roots are compared first, then their descendants through a stack of pairs.
bool sameStructure(const CXmlNode& a, const CXmlNode& b) {
    if (writtenName(a) != writtenName(b) || a.GetAttributeCount() != b.GetAttributeCount() ||
        a.GetChildCount() != b.GetChildCount())
        return false;
    for (int i = 0; i < a.GetAttributeCount(); ++i)
        if (a.GetAttributeAt(i)->GetName() != b.GetAttributeAt(i)->GetName()) return false;
    // Iterative walk: fuzzed trees can be deep.
    std::vector<std::pair<const CXmlNode*, const CXmlNode*>> pending;
    // The child counts were found equal above, so the same index is valid in both trees. The loop
    // below keeps this order too: counts first, then the children are pushed.
    for (int i = 0; i < a.GetChildCount(); ++i) pending.emplace_back(a.GetChild(i), b.GetChild(i));
    while (!pending.empty()) {
        auto [x, y] = pending.back();
        pending.pop_back();
        if (writtenName(*x) != writtenName(*y) || x->GetAttributeCount() != y->GetAttributeCount() ||
            x->GetChildCount() != y->GetChildCount())
            return false;
        for (int i = 0; i < x->GetAttributeCount(); ++i)
            if (x->GetAttributeAt(i)->GetName() != y->GetAttributeAt(i)->GetName()) return false;
        for (int i = 0; i < x->GetChildCount(); ++i) pending.emplace_back(x->GetChild(i), y->GetChild(i));
    }
    return true;
}

// The result of LoadXml is ignored on purpose: even after a failed load, the document must be
// writable in both forms and parse again.
void fuzzXml(std::string_view text) {
    CXmlDocument doc;
    doc.LoadXml(text);
    // With a nameless root only the second parse is required; the structures are not compared.
    const bool named = !doc.GetRoot().GetName().empty();
    for (const bool indented : {true, false}) {
        std::string written;
        check((indented ? doc.GetXml(written) : doc.GetXmlCompact(written)) == S_OK);
        CXmlDocument again;
        check(again.Parse(written) == 0);
        if (named) check(sameStructure(doc.GetRoot(), again.GetRoot()));
    }
    // Queries on whatever came out.
    CXmlNode& root = doc.GetRoot();
    for (CXmlNode* n = root.FindFirstChild(); n; n = root.FindNextChild()) {
        n->GetAttributeLong("a", 0);
        n->GetAttributeDouble("a", 0);
        n->FindChild("a\\b");
    }
}

void fuzzTextFile(std::string_view data) {
    // One memory file serves every run, so each run has to replace its whole content.
    static int fd = memfd_create("xml_fuzz", 0);
    if (fd < 0 || data.size() < 2) return;
    // The first byte gives an encoding of 0 to 4, and its bit 0x40 adds the flag: 0x47 is 71, so
    // encoding 1 with kTextFlagNoBomCheck.
    const int flags = static_cast<unsigned char>(data[0]) % 5 | (data[0] & 0x40 ? kTextFlagNoBomCheck : 0);
    const int bufferSize = static_cast<unsigned char>(data[1]) % 17;
    data.remove_prefix(2);
    // Without the truncation, the tail of a longer earlier input would stay behind the new bytes.
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data.data(), data.size(), 0) != static_cast<ssize_t>(data.size())) return;
    TextFile file;
    if (file.Open("/proc/self/fd/" + std::to_string(fd), kTextModeRead, flags, bufferSize) != kTextOk) return;
    std::string line;
    while (file.ReadLine(nullptr, line) == kTextOk) check(validUtf8(line));
    file.Close();

    // The same bytes as a document file: whatever loads writes text that parses again.
    CXmlDocument doc;
    doc.SetEncoding(flags & 0xFF);
    if (doc.Load("/proc/self/fd/" + std::to_string(fd)) == S_OK) {
        std::string written;
        check(doc.GetXml(written) == S_OK);
        CXmlDocument again;
        check(again.Parse(written) == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const std::string_view data(reinterpret_cast<const char*>(bytes), size);
    fuzzXml(data);

    // Decoded file text holds characters only: U+FFFE and U+FFFF became replacements.
    const std::string fileText = DecodeUtf8File(data);
    check(validUtf8(fileText));
    check(fileText.find("\xEF\xBF\xBE") == std::string::npos && fileText.find("\xEF\xBF\xBF") == std::string::npos);
    check(validUtf8(Windows1252ToUtf8(data)));
    check(validUtf8(Utf8ToWindows1252(data).empty() ? std::string() : Windows1252ToUtf8(Utf8ToWindows1252(data))));
    // Bytes are paired low byte first, so 41 00 becomes U+0041, and an odd last byte is dropped.
    // Unpaired surrogates can occur and must still convert to valid UTF-8.
    std::u16string units(size / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i) units[i] = static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    check(validUtf8(Utf16ToUtf8(units)));
    // The round trip starts from decoded text, since malformed raw bytes could not come back
    // unchanged.
    check(Utf16ToUtf8(Utf8ToUtf16(DecodeUtf8File(data))) == DecodeUtf8File(data));
    const std::string escaped = XmlEncodeEntities(data, true);
    check(validUtf8(escaped));

    std::string decoded, encoded, back;
    Base64DecodeString(data, decoded);
    // This result is not compared; the call only exercises the decoder on raw input. The next
    // decode must replace what back holds, or the comparison fails.
    Base64LsbDecodeString(data, back);
    Base64EncodeString(decoded, encoded);
    Base64DecodeString(encoded, back);
    check(back == decoded);
    Base64LsbEncodeString(decoded, encoded);
    Base64LsbDecodeString(encoded, back);
    check(back == decoded);

    fuzzTextFile(data);
    return 0;
}
