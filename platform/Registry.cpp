/*
 * Keeps a hive as an in-memory tree of Key nodes and mirrors it to one XML file. Methods that
 * touch the tree take mutex_ once, resolve the path with findKey or makeKey, and after a change
 * call saveLocked, which rewrites the whole file. loadLocked does the reverse, at construction and
 * on reload, replacing the tree. The mutex is not recursive, so the private helpers expect it held
 * and never take it, while the typed getters and setters leave the locking to value and setValue.
 * Text that XML could alter travels as Base64 through putText and getText, which must stay a
 * matching pair.
 */
#include "platform/Registry.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "platform/Folders.h"
#include "platform/Helpers.h"
#include "xml/Base64.h"
#include "xml/XmlDocument.h"

namespace platform {
namespace fs = std::filesystem;

namespace {

// Folds only A to Z, whatever the locale, so names that differ in the case of a non-ASCII letter,
// such as "Ä" and "ä", are two different names.
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Orders the maps in Key and thereby decides which names are equal: "Run" and "RUN" are neither
// less than the other, so they share one entry. is_transparent lets find take a string_view
// without building a std::string for each lookup.
struct CaseLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                            [](char x, char y) { return lowerAscii(x) < lowerAscii(y); });
    }
};

// The parts are views into the caller's path, so they are valid only as long as that text is. For
// "A\\B/" written with two backslashes, the cuts fall at 1, 2 and 4, the empty pieces are skipped
// and the result is A, B. An empty path gives no parts, which the callers take as the root.
std::vector<std::string_view> splitPath(std::string_view path) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find_first_of("\\/", start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Text that the XML round trip would not give back unchanged goes as Base64: control characters
// (dropped or normalised by the writer), "&" (a character reference is written as it is and decoded on
// reading), code points U+0080-U+009F (read back as Windows-1252 characters) and invalid UTF-8.
bool needsEncoding(std::string_view text) {
    // Walks the text one code point at a time and stops at the first one that cannot go out as
    // plain text. Empty text needs no encoding.
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F || c == '&') return true;
        if (c < 0x80) {
            ++i;
            continue;
        }
        // Sequence length from the lead byte. Stray continuation bytes (0x80-0xBF) and 0xC0/0xC1,
        // which could only start an overlong form, give 0 and count as invalid. The size check
        // that follows keeps the inner loop from reading past the end of the text.
        int length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
        if (length == 0 || c > 0xF4 || i + static_cast<size_t>(length) > text.size()) return true;
        // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for length 2, 3 or
        // 4. The bytes E2 82 AC start with 0x02, become 0x82 and end as 0x20AC.
        uint32_t cp = c & (0x3F >> (length - 1));
        for (int k = 1; k < length; ++k) {
            const auto cc = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
            if ((cc & 0xC0) != 0x80) return true;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Rejects overlong forms, values beyond Unicode, surrogates, and the U+0080-U+009F range.
        // C2 85 decodes to 0x85 and is encoded, while C3 A9 gives 0xE9 and stays readable text.
        if ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF) || (cp >= 0x80 && cp <= 0x9F))
            return true;
        i += static_cast<size_t>(length);
    }
    return false;
}

// Writes either the plain attribute or the one with "64" appended, never both, so the attribute's
// name alone tells getText how to read it: a name holding "&" lands in "name64" instead of "name".
void putText(CXmlNode& node, const std::string& attribute, std::string_view text) {
    if (!needsEncoding(text)) {
        node.SetAttribute(attribute, text);
        return;
    }
    std::string encoded;
    Base64EncodeString(text, encoded);
    node.SetAttribute(attribute + "64", encoded);
}

// The "64" form is looked for first and wins when both are present, as in a file edited by hand.
std::string getText(const CXmlNode& node, const std::string& attribute) {
    if (const CXmlAttribute* encoded = node.FindAttribute(attribute + "64")) {
        std::string text;
        Base64DecodeString(encoded->GetValue(), text);
        return text;
    }
    return node.GetAttribute(attribute);
}

// Two digits per byte, high half first: 0x3C becomes "3C". fromHex relies on this order.
std::string toHex(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

// Accepts both letter cases, so "0aFF" gives 0A FF. On failure the output is not usable: an odd
// length leaves it untouched, a bad digit leaves the bytes read so far. The caller must clear it.
bool fromHex(std::string_view text, std::vector<uint8_t>& out) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    if (text.size() % 2) return false;
    out.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        const int hi = nibble(text[i]), lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    return true;
}

// Indexed by the numeric value of RegistryValueType, so the order must follow the enum. The words
// are also part of the file format, since loadLocked compares against them; a renamed word would
// make existing values load as strings.
constexpr const char* kTypeNames[] = {"string", "integer", "binary", "multistring"};

}  // namespace

RegistryValue RegistryValue::fromString(std::string value) {
    RegistryValue v;
    v.type = RegistryValueType::String;
    v.text = std::move(value);
    return v;
}

RegistryValue RegistryValue::fromInteger(uint32_t value) {
    RegistryValue v;
    v.type = RegistryValueType::Integer;
    v.integer = value;
    return v;
}

RegistryValue RegistryValue::fromBinary(std::vector<uint8_t> value) {
    RegistryValue v;
    v.type = RegistryValueType::Binary;
    v.binary = std::move(value);
    return v;
}

RegistryValue RegistryValue::fromMultiString(std::vector<std::string> value) {
    RegistryValue v;
    v.type = RegistryValueType::MultiString;
    v.strings = std::move(value);
    return v;
}

// One node of the tree. It owns its subkeys, so erasing an entry frees the whole branch. Pointers
// returned by findKey and makeKey point at these nodes and must not be used after mutex_ is
// released, because another thread may delete the key or reload the tree.
struct Registry::Key {
    std::map<std::string, std::unique_ptr<Key>, CaseLess> subkeys;  // keys keep their first spelling
    std::map<std::string, RegistryValue, CaseLess> values;
};

// Finds or creates the store for the file the hive maps to at this moment. The path is asked for
// again on each call, so a moved root selects another store while earlier references go on using
// the old one. The lock is held during construction, so two threads asking at once get the same
// object and the file is read once.
Registry& Registry::hive(RegistryHive which) {
    static std::mutex mutex;
    // Stores are kept for the whole run so that references handed out stay valid when the root moves.
    static std::map<fs::path, std::unique_ptr<Registry>>* stores = new std::map<fs::path, std::unique_ptr<Registry>>;
    const fs::path file = registryHiveFile(which);
    std::lock_guard lock(mutex);
    auto& store = (*stores)[file];
    if (!store) store = std::make_unique<Registry>(file);
    return *store;
}

// A failed load does not make construction fail: the store is then empty and lastError() tells
// why.
Registry::Registry(fs::path file) : file_(std::move(file)), root_(std::make_unique<Key>()) {
    std::lock_guard lock(mutex_);
    loadLocked();
}

// Defaulted here because the header only declares Key, and destroying root_ needs the complete
// type.
Registry::~Registry() = default;

// Needs mutex_ held. Returns nullptr at the first missing component and never creates anything; an
// empty path returns the root, so that one is never null.
Registry::Key* Registry::findKey(std::string_view keyPath) const {
    Key* key = root_.get();
    for (std::string_view part : splitPath(keyPath)) {
        auto it = key->subkeys.find(part);
        if (it == key->subkeys.end()) return nullptr;
        key = it->second.get();
    }
    return key;
}

// Needs mutex_ held. Adds the missing components on the way down, and existing ones keep their
// spelling. Saving is left to the caller, so a new path and its value reach the file in one write.
Registry::Key* Registry::makeKey(std::string_view keyPath) {
    Key* key = root_.get();
    for (std::string_view part : splitPath(keyPath)) {
        auto it = key->subkeys.find(part);
        if (it == key->subkeys.end()) it = key->subkeys.emplace(std::string(part), std::make_unique<Key>()).first;
        key = it->second.get();
    }
    return key;
}

bool Registry::keyExists(std::string_view keyPath) const {
    std::lock_guard lock(mutex_);
    return findKey(keyPath) != nullptr;
}

// An existing key returns true without writing the file, even if an earlier save failed.
bool Registry::createKey(std::string_view keyPath) {
    std::lock_guard lock(mutex_);
    if (findKey(keyPath)) return true;
    makeKey(keyPath);
    return saveLocked();
}

// Walks the path itself instead of calling findKey, because the erase needs the parent's map. The
// root has no parent, so a path without components is refused.
bool Registry::deleteKey(std::string_view keyPath) {
    std::lock_guard lock(mutex_);
    auto parts = splitPath(keyPath);
    if (parts.empty()) return false;
    const std::string_view last = parts.back();
    parts.pop_back();
    Key* parent = root_.get();
    for (std::string_view part : parts) {
        auto it = parent->subkeys.find(part);
        if (it == parent->subkeys.end()) return false;
        parent = it->second.get();
    }
    auto it = parent->subkeys.find(last);
    if (it == parent->subkeys.end()) return false;
    parent->subkeys.erase(it);
    return saveLocked();
}

std::vector<std::string> Registry::subKeys(std::string_view keyPath) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    if (const Key* key = findKey(keyPath))
        for (const auto& [name, sub] : key->subkeys) names.push_back(name);
    return names;
}

std::vector<std::string> Registry::valueNames(std::string_view keyPath) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    if (const Key* key = findKey(keyPath))
        for (const auto& [name, value] : key->values) names.push_back(name);
    return names;
}

std::optional<RegistryValue> Registry::value(std::string_view keyPath, std::string_view name) const {
    std::lock_guard lock(mutex_);
    const Key* key = findKey(keyPath);
    if (!key) return std::nullopt;
    auto it = key->values.find(name);
    if (it == key->values.end()) return std::nullopt;
    return it->second;
}

// An existing entry is assigned to rather than replaced, so the name keeps its first spelling. The
// file is written even when the new value equals the old one.
bool Registry::setValue(std::string_view keyPath, std::string_view name, const RegistryValue& value) {
    std::lock_guard lock(mutex_);
    Key* key = makeKey(keyPath);
    auto it = key->values.find(name);
    if (it == key->values.end())
        key->values.emplace(std::string(name), value);
    else
        it->second = value;
    return saveLocked();
}

bool Registry::deleteValue(std::string_view keyPath, std::string_view name) {
    std::lock_guard lock(mutex_);
    Key* key = findKey(keyPath);
    if (!key) return false;
    auto it = key->values.find(name);
    if (it == key->values.end()) return false;
    key->values.erase(it);
    return saveLocked();
}

// value() returns a copy made under the lock, so moving the text out of it leaves the store
// untouched. The other typed getters work the same way.
std::optional<std::string> Registry::getString(std::string_view keyPath, std::string_view name) const {
    auto v = value(keyPath, name);
    if (!v || v->type != RegistryValueType::String) return std::nullopt;
    return std::move(v->text);
}

std::optional<uint32_t> Registry::getInteger(std::string_view keyPath, std::string_view name) const {
    auto v = value(keyPath, name);
    if (!v || v->type != RegistryValueType::Integer) return std::nullopt;
    return v->integer;
}

std::optional<std::vector<uint8_t>> Registry::getBinary(std::string_view keyPath, std::string_view name) const {
    auto v = value(keyPath, name);
    if (!v || v->type != RegistryValueType::Binary) return std::nullopt;
    return std::move(v->binary);
}

std::optional<std::vector<std::string>> Registry::getMultiString(std::string_view keyPath,
                                                                 std::string_view name) const {
    auto v = value(keyPath, name);
    if (!v || v->type != RegistryValueType::MultiString) return std::nullopt;
    return std::move(v->strings);
}

bool Registry::setString(std::string_view keyPath, std::string_view name, std::string_view value) {
    return setValue(keyPath, name, RegistryValue::fromString(std::string(value)));
}

bool Registry::setInteger(std::string_view keyPath, std::string_view name, uint32_t value) {
    return setValue(keyPath, name, RegistryValue::fromInteger(value));
}

bool Registry::setBinary(std::string_view keyPath, std::string_view name, const std::vector<uint8_t>& value) {
    return setValue(keyPath, name, RegistryValue::fromBinary(value));
}

bool Registry::setMultiString(std::string_view keyPath, std::string_view name, const std::vector<std::string>& value) {
    return setValue(keyPath, name, RegistryValue::fromMultiString(value));
}

// Changes that were kept in memory after a failed save are lost here. A missing file counts as
// success and gives an empty store.
bool Registry::reload() {
    std::lock_guard lock(mutex_);
    return loadLocked();
}

bool Registry::save() {
    std::lock_guard lock(mutex_);
    return saveLocked();
}

std::string Registry::lastError() const {
    std::lock_guard lock(mutex_);
    return lastError_;
}

// Element names are fixed; every name the user of the store chooses is an attribute value.
bool Registry::saveLocked() {
    // Builds the complete document from root_ on each call, so the cost of a change grows with the
    // size of the hive. The tree is only read; on failure it stays as it is and a later save can
    // write it.
    CXmlDocument doc;
    CXmlNode& rootNode = doc.GetRoot();
    rootNode.SetName("Registry");
    rootNode.SetAttribute("version", "1");
    // A local struct because a lambda cannot easily call itself; its static function recurses once
    // per level of subkeys.
    struct Writer {
        static void key(CXmlNode& node, const Key& k) {
            for (const auto& [name, value] : k.values) {
                CXmlNode* v = node.AddChild("Value");
                putText(*v, "name", name);
                v->SetAttribute("type", kTypeNames[static_cast<int>(value.type)]);
                switch (value.type) {
                case RegistryValueType::String: putText(*v, "value", value.text); break;
                case RegistryValueType::Integer: v->SetAttribute("value", std::to_string(value.integer)); break;
                case RegistryValueType::Binary: v->SetAttribute("value", toHex(value.binary)); break;
                case RegistryValueType::MultiString:
                    for (const std::string& s : value.strings) putText(*v->AddChild("String"), "value", s);
                    break;
                }
            }
            for (const auto& [name, sub] : k.subkeys) {
                CXmlNode* child = node.AddChild("Key");
                putText(*child, "name", name);
                key(*child, *sub);
            }
        }
    };
    Writer::key(rootNode, *root_);
    std::string text;
    if (FAILED(doc.GetXml(text))) {
        lastError_ = "cannot build the text of " + file_.string();
        return false;
    }
    std::string error;
    if (!writeFileAtomically(file_, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n" + text, &error)) {
        lastError_ = error;
        return false;
    }
    lastError_.clear();
    return true;
}

bool Registry::loadLocked() {
    // The old tree goes first, so whatever happens below, no earlier keys mix with what the file
    // holds.
    root_ = std::make_unique<Key>();
    lastError_.clear();
    std::error_code ec;
    if (!fs::exists(file_, ec)) return true;
    CXmlDocument doc;
    const bool parsed = SUCCEEDED(doc.Load(file_.string())) && doc.GetRoot().GetName() == "Registry";
    if (!parsed) {
        // Keep the unreadable file for a person to look at; the next save starts a fresh one.
        lastError_ = "cannot read " + file_.string() + ": " +
                     (doc.GetLastErrorText().empty() ? std::string("not a registry file") : doc.GetLastErrorText());
        fs::path aside = file_;
        // Appends to the full file name, so "a.xml" becomes "a.xml.bad". The error code overload
        // keeps a failed rename from throwing.
        aside += ".bad";
        fs::rename(file_, aside, ec);
        return false;
    }
    struct Reader {
        static void key(const CXmlNode& node, Key& k) {
            for (const auto& child : node.Children()) {
                if (child->GetName() == "Key") {
                    const std::string name = getText(*child, "name");
                    // No path can reach a key with an empty name, since splitPath drops empty
                    // components. Such an element is skipped with everything below it.
                    if (name.empty()) continue;
                    // Sibling elements whose names differ only in ASCII case are merged into one
                    // key, with the spelling of the first.
                    auto it = k.subkeys.find(name);
                    if (it == k.subkeys.end()) it = k.subkeys.emplace(name, std::make_unique<Key>()).first;
                    key(*child, *it->second);
                } else if (child->GetName() == "Value") {
                    RegistryValue value;
                    const std::string type = child->GetAttribute("type");
                    if (type == "integer") {
                        value.type = RegistryValueType::Integer;
                        value.integer =
                            static_cast<uint32_t>(std::strtoul(child->GetAttribute("value").c_str(), nullptr, 10));
                    } else if (type == "binary") {
                        value.type = RegistryValueType::Binary;
                        if (!fromHex(child->GetAttribute("value"), value.binary)) value.binary.clear();
                    } else if (type == "multistring") {
                        value.type = RegistryValueType::MultiString;
                        for (const auto& s : child->Children())
                            if (s->GetName() == "String") value.strings.push_back(getText(*s, "value"));
                    } else {
                        // Takes "string" and also any type word not known here, so an unfamiliar
                        // value is kept as text.
                        value.type = RegistryValueType::String;
                        value.text = getText(*child, "value");
                    }
                    // An empty name is valid here, as the key's default value. When a name occurs
                    // twice in a key, the later element wins.
                    k.values[getText(*child, "name")] = std::move(value);
                }
            }
        }
    };
    Reader::key(doc.GetRoot(), *root_);
    return true;
}

}  // namespace platform
