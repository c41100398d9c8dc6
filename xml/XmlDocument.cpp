// The document: loading through TextFile, and the writer with its two layouts.
#include "xml/XmlDocument.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <new>

#include "xml/ObjectPool.h"
#include "xml/TextFile.h"

namespace {

// Bytes the escaping must look at: markup characters, control characters and everything from 0x80 up
// (to find the characters written as numeric references).
struct EscapeTable {
    bool special[256];
    constexpr EscapeTable() : special() {
        for (int i = 0; i < 256; ++i)
            special[i] = i < 0x20 || i >= 0x80 || i == '<' || i == '>' || i == '&' || i == '"';
    }
};
constexpr EscapeTable kEscape;

// Characters written as decimal references, as the files have always carried them.
const char* numericReference(uint32_t cp) {
    switch (cp) {
    case 0x20AC: return "&#8364;";
    case 0xA3: return "&#163;";
    case 0xA7: return "&#167;";
    case 0xB0: return "&#176;";
    case 0xB2: return "&#178;";
    case 0xB5: return "&#181;";
    case 0xE0: return "&#224;";
    case 0xE7: return "&#231;";
    case 0xE8: return "&#232;";
    case 0xE9: return "&#233;";
    case 0xEC: return "&#236;";
    case 0xF2: return "&#242;";
    case 0xF9: return "&#249;";
    default: return nullptr;
    }
}

bool isXmlChar(uint32_t cp) {
    return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
           (cp >= 0x10000 && cp <= 0x10FFFF);
}

// True when text[at] ("&") starts a well-formed character reference of a legal character: those pass
// through unescaped, any other "&#" is escaped so that the file stays well formed.
bool startsCharReference(std::string_view text, size_t at) {
    size_t i = at + 2;
    if (i > text.size() || text[at + 1] != '#') return false;
    const bool hex = i < text.size() && text[i] == 'x';
    if (hex) ++i;
    uint32_t value = 0;
    size_t digits = 0;
    for (; i < text.size(); ++i, ++digits) {
        const char c = text[i];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            break;
        value = value * (hex ? 16 : 10) + static_cast<uint32_t>(d);
        if (value > 0x10FFFF) return false;
    }
    return digits > 0 && i < text.size() && text[i] == ';' && isXmlChar(value);
}

void appendEscaped(std::string& out, std::string_view text, bool attribute) {
    size_t run = 0;  // start of the bytes not yet copied
    size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (!kEscape.special[b] || (b == '"' && !attribute) || b == '\t' || b == '\r' || b == '\n') {
            ++i;
            continue;
        }
        out.append(text.data() + run, i - run);
        if (b < 0x80) {
            switch (b) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '&': out += startsCharReference(text, i) ? "&" : "&amp;"; break;
            default: break;  // other control characters cannot stand in an XML file: dropped
            }
            run = ++i;
            continue;
        }
        const size_t start = i;
        const uint32_t cp = Utf8NextCodePoint(text, i);
        if (const char* ref = numericReference(cp)) {
            out += ref;
        } else if (!isXmlChar(cp)) {
            // dropped: U+FFFE and U+FFFF are not characters of an XML file
        } else if (i == start + 1) {
            Utf8Append(out, cp);  // a stray 8-bit byte of the old code page, written as its character
        } else {
            out.append(text.data() + start, i - start);
        }
        run = i;
    }
    out.append(text.data() + run, text.size() - run);
}

bool isDeclaration(const CXmlNode& node) {
    if (node.m_name != kXmlProcessingName) return false;
    const XmlText& v = node.m_value;
    return v.size() >= 3 && v.compare(0, 3, "xml") == 0 &&
           (v.size() == 3 || v[3] == ' ' || v[3] == '\t' || v[3] == '\r' || v[3] == '\n');
}

}  // namespace

std::string XmlEncodeEntities(std::string_view text, bool attribute) {
    std::string out;
    out.reserve(text.size());
    appendEscaped(out, text, attribute);
    return out;
}

// ---- CXmlDocument ----

CXmlDocument::CXmlDocument() = default;
CXmlDocument::~CXmlDocument() { Clear(); }

void CXmlDocument::Clear() {
    if (m_arena && m_arenaMark == xmlpool::ArenaOwnershipMark()) {
        // Nothing in the arena took memory of its own since the parse: the arena goes as a whole.
        m_root.ClearKeepingArena();
        m_prolog.ClearKeepingArena();
    } else {
        m_root.Clear();
        m_prolog.Clear();
    }
    if (m_arena) m_arena->Release();
}

const CXmlNode* CXmlDocument::DocumentElement() const {
    if (!m_root.GetName().empty()) return &m_root;
    for (const auto& child : m_root.Children())
        if (child->IsElement()) return child.get();
    return nullptr;
}

namespace {

// The Unicode form that a file's byte order mark names: a UTF-16 encoding code, kUtf32LE or kUtf32BE, or 0
// when the file starts with no UTF-16 or UTF-32 mark.
constexpr int kUtf32LE = -1, kUtf32BE = -2;
int unicodeMark(int fd) {
    unsigned char head[4] = {};
    ssize_t n;
    do {
        n = ::pread(fd, head, sizeof head, 0);
    } while (n < 0 && errno == EINTR);
    if (n >= 4 && head[0] == 0xFF && head[1] == 0xFE && head[2] == 0 && head[3] == 0) return kUtf32LE;
    if (n >= 4 && head[0] == 0 && head[1] == 0 && head[2] == 0xFE && head[3] == 0xFF) return kUtf32BE;
    if (n >= 2 && head[0] == 0xFF && head[1] == 0xFE) return kTextEncodingUtf16LE;
    if (n >= 2 && head[0] == 0xFE && head[1] == 0xFF) return kTextEncodingUtf16BE;
    return 0;
}

bool readWholeFile(int fd, std::string& bytes) {
    bytes.clear();
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        bytes.append(buf, static_cast<size_t>(n));
    }
}

}  // namespace

HRESULT CXmlDocument::Load(const std::string& path) {
    Clear();
    m_lastParseCode = 0;
    m_lastError.clear();
    m_usedDefault = false;
    try {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            m_lastError = "cannot open \"" + path + "\": " + std::strerror(errno);
            return E_FAIL;
        }
        // A byte order mark cannot be mistaken: a UTF-16 or UTF-32 file is read as what its mark says,
        // also under the default code, which would otherwise decode it as UTF-8 into nothing.
        int mark = 0;
        if (m_encoding == kTextEncodingUtf8 || m_encoding == kTextEncodingDetect) {
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                mark = unicodeMark(fd);
                if (mark == kUtf32LE || mark == kUtf32BE) {
                    std::string bytes;
                    const bool read = readWholeFile(fd, bytes);
                    ::close(fd);
                    if (!read) {
                        m_lastError = "cannot read \"" + path + "\": " + std::strerror(errno);
                        return E_FAIL;
                    }
                    // Saved again as UTF-8: the writer has no UTF-32 form.
                    m_encoding = kTextEncodingUtf8;
                    return ParseLoaded(
                        path, Utf32ToUtf8(std::string_view(bytes).substr(4), mark == kUtf32BE, &m_usedDefault));
                }
                ::close(fd);
            }
            if (m_encoding == kTextEncodingDetect) mark = 0;  // the text file's own detection reads UTF-16
        }
        TextFile file;
        const int bufferSize = st.st_size > 0 && st.st_size < (1 << 30) ? static_cast<int>(st.st_size) : 0;
        if (file.Open(path, kTextModeRead, mark ? mark : m_encoding, bufferSize) != kTextOk) {
            m_lastError = file.GetLastErrorText();
            return E_FAIL;
        }
        m_encoding = file.GetEncoding();
        std::string text;
        file.ReadAll(&m_usedDefault, text);
        file.Close();
        return ParseLoaded(path, text);
    } catch (const std::bad_alloc&) {
        m_lastError = "out of memory reading \"" + path + "\"";
        return E_FAIL;
    }
}

HRESULT CXmlDocument::LoadWhole(const std::string& path) {
    const HRESULT hr = Load(path);
    if (FAILED(hr) || !m_truncated) return hr;
    m_lastParseCode = kXmlTruncated;
    m_lastError =
        "\"" + path + "\", " + XmlParseCodeText(kXmlTruncated) + " (code " + std::to_string(kXmlTruncated) + ")";
    return E_FAIL;
}

HRESULT CXmlDocument::ParseLoaded(const std::string& path, std::string_view text) {
    int code = Parse(text);
    // Text without a single "<" is an XML file read in the wrong encoding, or no XML file at all: never
    // an empty document.
    if (code == 0 && text.substr(0, text.find('\0')).find('<') == std::string_view::npos) {
        code = m_lastParseCode = kXmlNoMarkup;
        m_lastError = std::string(XmlParseCodeText(code)) + " (code " + std::to_string(code) + ")";
    }
    if (code != 0) {
        m_lastError = "\"" + path + "\", " + m_lastError;
        return E_FAIL;
    }
    return S_OK;
}

HRESULT CXmlDocument::LoadXml(std::string_view text) {
    m_usedDefault = false;
    try {
        return Parse(text) == 0 ? S_OK : E_FAIL;
    } catch (const std::bad_alloc&) {
        m_lastError = "out of memory";
        return E_FAIL;
    }
}

HRESULT CXmlDocument::LoadXmlW(std::u16string_view text) {
    try {
        bool usedDefault = false;
        const HRESULT hr = LoadXml(Utf16ToUtf8(text, &usedDefault));
        m_usedDefault = usedDefault;
        return hr;
    } catch (const std::bad_alloc&) {
        m_lastError = "out of memory";
        return E_FAIL;
    }
}

size_t CXmlDocument::MeasureNode(const CXmlNode& top) {
    size_t total = 0;
    std::vector<const CXmlNode*> pending{&top};
    while (!pending.empty()) {
        const CXmlNode& node = *pending.back();
        pending.pop_back();
        if (node.m_name == kXmlCommentName) {
            total += node.m_value.size() + 7;
            continue;
        }
        size_t size = node.m_name.size() + 2;
        for (const auto& a : node.Attributes()) size += a->m_name.size() + a->m_value.size() + 4;
        if (node.m_value.empty() && node.Children().empty()) {
            total += node.Attributes().empty() ? node.m_name.size() + 3 : size + 1;
            continue;
        }
        total += size + node.m_value.size() + node.m_name.size() + 3;
        for (const auto& child : node.Children()) pending.push_back(child.get());
    }
    return total;
}

namespace {

// Writes a node that is not an element; false for an element.
bool writeSpecial(std::string& out, const CXmlNode& node) {
    const XmlText& name = node.m_name;
    if (name == kXmlCommentName) {
        out += "<!--";
        out += node.m_value;
        out += "-->";
    } else if (name == kXmlProcessingName) {
        out += "<?";
        out += node.m_value;
        out += "?>";
    } else if (name == kXmlDeclarationName) {
        out += '<';
        out += node.m_value;
        out += '>';
    } else {
        return false;
    }
    return true;
}

// The declaration of a file whose bytes are in `encoding`: an encoding name of a Unicode form that the
// bytes are not in is replaced by the form written (a UTF-32 file is saved as UTF-8, and a reader that
// believed its old declaration would misread the copy). Code-page names are left as they stand.
std::string declarationFor(const std::string& value, int encoding) {
    const size_t key = value.find("encoding");
    if (key == std::string::npos) return value;
    size_t p = key + 8;
    while (p < value.size() && (value[p] == ' ' || value[p] == '\t' || value[p] == '\r' || value[p] == '\n')) ++p;
    if (p >= value.size() || value[p] != '=') return value;
    ++p;
    while (p < value.size() && (value[p] == ' ' || value[p] == '\t' || value[p] == '\r' || value[p] == '\n')) ++p;
    if (p >= value.size() || (value[p] != '"' && value[p] != '\'')) return value;
    const char quote = value[p];
    const size_t start = p + 1;
    const size_t end = value.find(quote, start);
    if (end == std::string::npos) return value;
    std::string declared = value.substr(start, end - start);
    for (char& c : declared) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const bool unicode = declared.compare(0, 3, "UTF") == 0 || declared.compare(0, 3, "UCS") == 0 ||
                         declared.compare(0, 9, "ISO-10646") == 0;
    if (!unicode) return value;
    const bool utf16 = encoding == kTextEncodingUtf16LE || encoding == kTextEncodingUtf16BE;
    const bool declaredUtf8 = declared == "UTF-8" || declared == "UTF8";
    const bool declaredUtf16 = declared == "UTF-16" || declared == "UTF16" || declared == "UTF-16LE" ||
                               declared == "UTF-16BE" || declared == "UCS-2";
    std::string written;
    if (utf16 && !declaredUtf16)
        written = "UTF-16";
    else if (encoding == kTextEncodingUtf8 && !declaredUtf8)
        written = "UTF-8";
    else if (encoding == kTextEncodingAnsi && !declaredUtf8)
        written = "windows-1252";  // UTF-8 stays: the ASCII that such files hold reads the same
    if (written.empty()) return value;
    return value.substr(0, start) + written + value.substr(end);
}

}  // namespace

// One subtree; an explicit stack instead of recursion, so a deep tree cannot overflow the call stack.
static void writeTree(std::string& out, const CXmlNode& top, bool indented, int& depth) {
    const auto newline = [&] {
        if (indented) out += "\r\n";
    };
    const auto indent = [&] {
        if (indented && depth > 0) out.append(static_cast<size_t>(std::min(depth, kXmlIndentDepthLimit)), '\t');
    };
    // Writes the start of a node; true when its children follow.
    const auto open = [&](const CXmlNode& node) {
        if (writeSpecial(out, node)) return false;
        // A nameless element ("<>" in a file, or built by code) is written as "xml", like a nameless root:
        // no XML reader accepts an empty name.
        const std::string_view name = node.m_name.empty() ? std::string_view("xml") : std::string_view(node.m_name);
        out += '<';
        out += name;
        for (const auto& a : node.Attributes()) {
            out += ' ';
            out += a->m_name;
            out += "=\"";
            appendEscaped(out, a->m_value, true);
            out += '"';
        }
        if (node.m_value.empty() && node.Children().empty()) {
            out += "/>";
            return false;
        }
        out += '>';
        appendEscaped(out, node.m_value, false);
        if (node.Children().empty()) {
            out += "</";
            out += name;
            out += '>';
            return false;
        }
        newline();
        ++depth;
        return true;
    };

    struct Frame {
        const CXmlNode* node;
        size_t next;
    };
    if (!open(top)) return;
    std::vector<Frame> stack{{&top, 0}};
    while (!stack.empty()) {
        Frame& frame = stack.back();
        const auto& children = frame.node->Children();
        if (frame.next < children.size()) {
            const CXmlNode& child = *children[frame.next++];
            indent();
            if (child.m_name == kXmlCDataName) {
                out += "<![CDATA[";
                out += child.m_value;
                out += "]]>";
            } else if (open(child)) {
                stack.push_back({&child, 0});
                continue;
            }
            newline();
            continue;
        }
        --depth;
        indent();
        out += "</";
        out += frame.node->m_name.empty() ? std::string_view("xml") : std::string_view(frame.node->m_name);
        out += '>';
        stack.pop_back();
        if (!stack.empty()) newline();
    }
}

void CXmlDocument::WriteNodeIndented(std::string& out, const CXmlNode& node) { writeTree(out, node, true, m_depth); }

void CXmlDocument::WriteNodeCompact(std::string& out, const CXmlNode& node) { writeTree(out, node, false, m_depth); }

void CXmlDocument::BuildText(std::string& out, bool indented, int fileEncoding) {
    if (m_root.m_name.empty()) m_root.m_name = "xml";
    m_depth = 0;
    // Walking the tree only to measure it costs as much as writing it; the last output's size is a
    // good first guess, and the string grows geometrically beyond it.
    out.clear();
    out.reserve(m_lastOutputSize + m_lastOutputSize / 8);

    // The XML declaration must open the file, wherever it stands among the prolog items.
    const CXmlNode* declaration = nullptr;
    for (const auto& item : m_prolog.Children())
        if (isDeclaration(*item)) {
            declaration = item.get();
            break;
        }
    const auto writeItem = [&](const CXmlNode& item) {
        if (writeSpecial(out, item) && indented) out += "\r\n";
    };
    if (declaration && fileEncoding >= 0) {
        CXmlNode matching(nullptr);
        matching.m_name = declaration->m_name;
        matching.m_value = declarationFor(declaration->m_value, fileEncoding);
        writeItem(matching);
    } else if (declaration) {
        writeItem(*declaration);
    }
    for (const auto& item : m_prolog.Children())
        if (item.get() != declaration) writeItem(*item);

    if (indented)
        WriteNodeIndented(out, m_root);
    else
        WriteNodeCompact(out, m_root);
    m_lastOutputSize = out.size();
}

HRESULT CXmlDocument::SaveFile(const std::string& path, bool indented) {
    m_lastParseCode = 0;
    m_lastError.clear();
    try {
        std::string text;
        const int encoding = m_encoding == kTextEncodingDetect ? kTextEncodingAnsi : m_encoding;
        BuildText(text, indented, encoding);
        // UTF-16 files carry their mark, so that detection (and the default code) reads them back.
        const bool utf16 = encoding == kTextEncodingUtf16LE || encoding == kTextEncodingUtf16BE;
        const int flags = encoding | (utf16 ? 0 : kTextFlagNoBom) | (indented ? kTextFlagNoLineConversion : 0);
        TextFile file;
        if (file.Open(path, kTextModeWrite, flags) != kTextOk) {
            m_lastError = file.GetLastErrorText();
            return E_FAIL;
        }
        const int written = file.WriteString(nullptr, text);
        const std::string writeError = file.GetLastErrorText();
        const int closed = file.Close();
        if (written != kTextOk || closed != kTextOk) {
            m_lastError = writeError.empty() ? file.GetLastErrorText() : writeError;
            if (m_lastError.empty()) m_lastError = "cannot write \"" + path + "\"";
            return E_FAIL;
        }
        return S_OK;
    } catch (const std::bad_alloc&) {
        m_lastError = "out of memory writing \"" + path + "\"";
        return E_FAIL;
    }
}

HRESULT CXmlDocument::Save(const std::string& path) { return SaveFile(path, true); }

HRESULT CXmlDocument::SaveCompact(const std::string& path) { return SaveFile(path, false); }

HRESULT CXmlDocument::GetXml(std::string& out) {
    try {
        BuildText(out, true);
        return S_OK;
    } catch (const std::bad_alloc&) {
        out.clear();
        m_lastError = "out of memory";
        return E_FAIL;
    }
}

HRESULT CXmlDocument::GetXmlCompact(std::string& out) {
    try {
        BuildText(out, false);
        return S_OK;
    } catch (const std::bad_alloc&) {
        out.clear();
        m_lastError = "out of memory";
        return E_FAIL;
    }
}

HRESULT CXmlDocument::GetXmlBstr(std::u16string& out) {
    std::string text;
    const HRESULT hr = GetXmlCompact(text);
    if (FAILED(hr)) return hr;
    try {
        out = Utf8ToUtf16(text);
        return S_OK;
    } catch (const std::bad_alloc&) {
        out.clear();
        return E_FAIL;
    }
}
