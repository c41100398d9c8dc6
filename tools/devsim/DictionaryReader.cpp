#include "tools/devsim/DictionaryReader.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace devsim {
namespace {

std::string unescape(const std::string& raw) {
    static const std::map<std::string, char> entities = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '&') {
            size_t end = raw.find(';', i);
            if (end != std::string::npos) {
                auto it = entities.find(raw.substr(i + 1, end - i - 1));
                if (it != entities.end()) {
                    out += it->second;
                    i = end;
                    continue;
                }
            }
        }
        out += raw[i];
    }
    return out;
}

bool parseNumber(const std::string& text, unsigned long* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    bool hex = text.size() >= 3 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    *value = std::strtoul(text.c_str() + (hex ? 2 : 0), &end, hex ? 16 : 10);
    return end && end != text.c_str();
}

bool truthy(const std::string& text) { return text == "1" || text == "true" || text == "True" || text == "TRUE"; }

// Attributes of one start tag, from just after its name to its closing '>'.
bool parseAttributes(const std::string& tag, std::map<std::string, std::string>* attributes) {
    size_t i = 0;
    while (i < tag.size()) {
        while (i < tag.size() && (isspace(static_cast<unsigned char>(tag[i])) || tag[i] == '/')) ++i;
        if (i >= tag.size()) break;
        size_t nameStart = i;
        while (i < tag.size() && tag[i] != '=' && !isspace(static_cast<unsigned char>(tag[i]))) ++i;
        std::string name = tag.substr(nameStart, i - nameStart);
        while (i < tag.size() && isspace(static_cast<unsigned char>(tag[i]))) ++i;
        if (i >= tag.size() || tag[i] != '=') return false;
        ++i;
        while (i < tag.size() && isspace(static_cast<unsigned char>(tag[i]))) ++i;
        if (i >= tag.size() || (tag[i] != '"' && tag[i] != '\'')) return false;
        char quote = tag[i++];
        size_t valueEnd = tag.find(quote, i);
        if (valueEnd == std::string::npos) return false;
        (*attributes)[name] = unescape(tag.substr(i, valueEnd - i));
        i = valueEnd + 1;
    }
    return true;
}

}  // namespace

bool ParseDictionaryItems(const std::string& text, std::vector<DictionaryItem>* items, std::string* error) {
    items->clear();
    size_t pos = 0;
    int line = 1;
    size_t lineCountedTo = 0;
    auto lineAt = [&](size_t at) {
        for (; lineCountedTo < at && lineCountedTo < text.size(); ++lineCountedTo)
            if (text[lineCountedTo] == '\n') ++line;
        return line;
    };
    while ((pos = text.find('<', pos)) != std::string::npos) {
        if (text.compare(pos, 4, "<!--") == 0) {
            size_t end = text.find("-->", pos + 4);
            if (end == std::string::npos) break;
            pos = end + 3;
            continue;
        }
        if (text.compare(pos, 9, "<![CDATA[") == 0) {
            size_t end = text.find("]]>", pos);
            if (end == std::string::npos) break;
            pos = end + 3;
            continue;
        }
        const bool isItem =
            text.compare(pos, 5, "<ITEM") == 0 && pos + 5 < text.size() &&
            (isspace(static_cast<unsigned char>(text[pos + 5])) || text[pos + 5] == '/' || text[pos + 5] == '>');
        // Skip to the end of this tag, minding quoted values that may hold '>'.
        size_t i = pos + 1;
        char quote = 0;
        for (; i < text.size(); ++i) {
            if (quote) {
                if (text[i] == quote) quote = 0;
            } else if (text[i] == '"' || text[i] == '\'') {
                quote = text[i];
            } else if (text[i] == '>') {
                break;
            }
        }
        if (i >= text.size()) {
            if (isItem) {
                if (error) *error = "unterminated ITEM tag at line " + std::to_string(lineAt(pos));
                return false;
            }
            break;
        }
        if (isItem) {
            std::map<std::string, std::string> attributes;
            if (!parseAttributes(text.substr(pos + 5, i - pos - 5), &attributes)) {
                if (error) *error = "malformed ITEM attributes at line " + std::to_string(lineAt(pos));
                return false;
            }
            DictionaryItem item;
            item.name = attributes["name"];
            unsigned long value = 0;
            if (attributes.count("modbusaddress") && parseNumber(attributes["modbusaddress"], &value)) {
                item.hasModbusAddress = true;
                item.modbusAddress = static_cast<uint16_t>(value);
            }
            if (parseNumber(attributes["size"], &value)) item.size = static_cast<uint32_t>(value);
            if (parseNumber(attributes["signed"], &value)) item.isSigned = (value & 3) == 1;
            if (attributes.count("read")) item.readable = truthy(attributes["read"]);
            if (attributes.count("write")) item.writable = truthy(attributes["write"]);
            if (!item.name.empty()) items->push_back(std::move(item));
        }
        pos = i + 1;
    }
    return true;
}

bool ReadDictionaryItems(const std::string& path, std::vector<DictionaryItem>* items, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error) *error = "cannot read dictionary " + path;
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (!ParseDictionaryItems(text.str(), items, error)) {
        if (error) *error = path + ": " + *error;
        return false;
    }
    return true;
}

}  // namespace devsim
