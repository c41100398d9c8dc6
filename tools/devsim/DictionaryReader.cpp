/*
 * Turns the XML text of an object dictionary into item records and into the tables a simulated
 * device looks things up in, using libxml2. Both parsers walk the tree in document order with an
 * explicit stack of pending nodes, so deep nesting costs heap and not call stack.
 * ReadDictionaryItems loads a file and hands its text to ParseDictionaryItems, which keeps the
 * parser's first error so that describe can word the refusal. ParseDescriptionFacts picks elements
 * by their own name and mostly by that of their parent. Results go into the caller's objects.
 */
#include "tools/devsim/DictionaryReader.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

namespace devsim {
namespace {

// Skips a "0x" prefix and reads the rest as hexadecimal, so "0x1F" gives 31, while "010" is
// decimal 10 and not octal. Digits followed by other text still count: "12ab" gives 12. An empty
// text or one like "abc" returns false; *value may have been overwritten even then, so it means
// something only after true.
bool parseNumber(const std::string& text, unsigned long* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    bool hex = text.size() >= 3 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    *value = std::strtoul(text.c_str() + (hex ? 2 : 0), &end, hex ? 16 : 10);
    return end && end != text.c_str();
}

// Exact spellings: "yes" or "tRue" count as false, and so does an empty attribute.
bool truthy(const std::string& text) { return text == "1" || text == "true" || text == "True" || text == "TRUE"; }

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The first error libxml2 reports, with the byte offset where it stopped.
struct FirstError {
    bool seen = false;
    int code = 0;
    int line = 0;
    long offset = 0;
    std::string message;
};

// The callback receives the parser context, and _private leads from there to the FirstError of the
// running call. Later errors are ignored, as they are often mere consequences of the first. The
// offset has to be taken here, while the parser still stands at the error.
void recordError(void* context, xmlErrorPtr error) {
    auto* parser = static_cast<xmlParserCtxtPtr>(context);
    auto* first = static_cast<FirstError*>(parser->_private);
    if (!first || first->seen || !error) return;
    first->seen = true;
    first->code = error->code;
    first->line = error->line;
    first->offset = xmlByteConsumed(parser);
    // libxml2 ends its messages with a line break, which is trimmed below to keep the text on one
    // line.
    first->message = error->message ? error->message : "";
    while (!first->message.empty() && isSpace(first->message.back())) first->message.pop_back();
}

// The message for a file libxml2 refuses. A broken ITEM start tag is told as the device always told it:
// unterminated when its value or the tag runs on into other markup or the end, else malformed attributes.
std::string describe(const std::string& text, const FirstError& e) {
    const std::string line = std::to_string(e.line);
    // An unknown offset becomes 0, which leaves no tag to look for; a larger one is cut to the
    // text so that the indexing below stays in range.
    size_t at = e.offset > 0 ? std::min(static_cast<size_t>(e.offset), text.size()) : 0;
    // The search starts one before the stop position. A "<" exactly there, as when an open value
    // runs into the next element, is therefore not taken for the tag's own start.
    const size_t tag = at ? text.rfind('<', at - 1) : std::string::npos;
    // The character after the name is checked too, which keeps a longer name such as ITEMS from
    // matching.
    bool inItem = tag != std::string::npos && text.compare(tag, 5, "<ITEM") == 0 && tag + 5 < text.size() &&
                  (isSpace(text[tag + 5]) || text[tag + 5] == '/' || text[tag + 5] == '>');
    // Still inside that tag: no ">" outside quoted values between its start and the error.
    char quote = 0;
    // In name="a>b" the ">" lies between quotes and is skipped. One outside quotes means the tag
    // was already closed, so the error belongs to what follows it.
    for (size_t i = tag + 1; inItem && i < at; ++i) {
        if (quote)
            quote = text[i] == quote ? 0 : quote;
        else if (text[i] == '"' || text[i] == '\'')
            quote = text[i];
        else if (text[i] == '>')
            inItem = false;
    }
    if (inItem) {
        // Reaching the end of the text counts as running on, whatever the error code is.
        const bool runsOn = e.code == XML_ERR_LT_IN_ATTRIBUTE || e.code == XML_ERR_ATTRIBUTE_NOT_FINISHED ||
                            e.code == XML_ERR_GT_REQUIRED || at >= text.size();
        return (runsOn ? "unterminated ITEM tag at line " : "malformed ITEM attributes at line ") + line;
    }
    return "not well-formed XML at line " + line + ": " + e.message;
}

// xmlGetProp returns an allocated copy that has to go back through xmlFree, hence the second copy.
// An absent attribute and an empty one both give an empty string; present tells them apart where a
// default depends on it.
std::string attribute(xmlNodePtr node, const char* name, bool* present = nullptr) {
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    if (present) *present = value != nullptr;
    if (!value) return {};
    std::string out(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return out;
}

// Attributes that are absent leave the defaults of DictionaryItem, so an item without "read" and
// "write" stays readable and writable.
DictionaryItem readItem(xmlNodePtr node) {
    DictionaryItem item;
    item.name = attribute(node, "name");
    unsigned long value = 0;
    bool present = false;
    const std::string address = attribute(node, "modbusaddress", &present);
    if (present && parseNumber(address, &value)) {
        item.hasModbusAddress = true;
        item.modbusAddress = static_cast<uint16_t>(value);
    }
    if (parseNumber(attribute(node, "size"), &value)) item.size = static_cast<uint32_t>(value);
    // The low two bits decide: 1 and 5 (binary 101) mean signed; 0, 2 and 3 do not.
    if (parseNumber(attribute(node, "signed"), &value)) item.isSigned = (value & 3) == 1;
    const std::string read = attribute(node, "read", &present);
    // A present attribute replaces the default even when it is empty, so read="" makes the item
    // unreadable.
    if (present) item.readable = truthy(read);
    const std::string write = attribute(node, "write", &present);
    if (present) item.writable = truthy(write);
    item.canAddress = attribute(node, "canaddress");
    return item;
}

}  // namespace

// Clears items first, so a refused text leaves them empty instead of holding an earlier result.
bool ParseDictionaryItems(const std::string& text, std::vector<DictionaryItem>* items, std::string* error) {
    items->clear();
    std::unique_ptr<xmlParserCtxt, void (*)(xmlParserCtxtPtr)> parser(xmlNewParserCtxt(), xmlFreeParserCtxt);
    if (!parser) {
        if (error) *error = "out of memory";
        return false;
    }
    FirstError first;
    // Both are set before the read below, because errors are reported during it; first has to live
    // until that read returns.
    parser->_private = &first;
    parser->sax->serror = recordError;
    // No network, no entity substitution, no DTD loading: the file is data, nothing it names is fetched.
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> doc(
        xmlCtxtReadMemory(parser.get(), text.data(), static_cast<int>(text.size()), nullptr, nullptr, options),
        xmlFreeDoc);
    if (!doc || !parser->wellFormed) {
        if (error) *error = first.seen ? describe(text, first) : "not well-formed XML";
        return false;
    }
    // Document order, at any depth.
    std::vector<xmlNodePtr> pending{xmlDocGetRootElement(doc.get())};
    while (!pending.empty()) {
        xmlNodePtr node = pending.back();
        pending.pop_back();
        if (!node) continue;
        if (node->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(node->name), "ITEM") == 0) {
            DictionaryItem item = readItem(node);
            // An item without a name is dropped, but its child elements are still searched.
            if (!item.name.empty()) items->push_back(std::move(item));
        }
        std::vector<xmlNodePtr> children;
        for (xmlNodePtr child = node->children; child; child = child->next)
            if (child->type == XML_ELEMENT_NODE) children.push_back(child);
        // The stack is popped from its end, so children go in reversed: for children B and C it
        // receives C, then B, and B with its descendants is handled before C.
        pending.insert(pending.end(), children.rbegin(), children.rend());
    }
    return true;
}

namespace {

// Accepts null, so node->parent can be passed unchecked. The root's parent is the document, which
// is no element and does not match.
bool elementNamed(xmlNodePtr node, const char* name) {
    return node && node->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// In base 16 strtoll takes the "0x" itself, so nothing is skipped here. An empty or non-numeric
// text gives 0, and "-5" gives -5.
long long signedNumber(const std::string& text) {
    const bool hex = text.size() >= 3 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    return std::strtoll(text.c_str(), nullptr, hex ? 16 : 10);
}

}  // namespace

// The first matching entry wins. *value stays untouched on false, so a caller can preset its
// fallback.
bool DescriptionFacts::ListValue(const std::string& list, const std::string& name, int64_t* value) const {
    auto it = lists.find(list);
    if (it == lists.end()) return false;
    for (const auto& entry : it->second) {
        // The title counts for an entry without a name: one named A and titled B is not found as
        // B.
        if (entry.name == name || (entry.name.empty() && entry.title == name)) {
            *value = entry.value;
            return true;
        }
    }
    return false;
}

// Adds to facts without clearing it, so lists and signals from an earlier call would stay in front
// of the new ones.
bool ParseDescriptionFacts(const std::string& text, DescriptionFacts* facts, std::string* error) {
    std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> doc(
        xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
        xmlFreeDoc);
    if (!doc) {
        if (error) *error = "not well-formed XML";
        return false;
    }
    std::vector<xmlNodePtr> pending{xmlDocGetRootElement(doc.get())};
    while (!pending.empty()) {
        xmlNodePtr node = pending.back();
        pending.pop_back();
        if (!node) continue;
        if (elementNamed(node, "CHANNEL") && elementNamed(node->parent, "OSCILLOSCOPE")) {
            DescriptionFacts::Signal signal;
            signal.name = attribute(node, "Name");
            signal.code = static_cast<int32_t>(signedNumber(attribute(node, "Code")));
            signal.isFloat = attribute(node, "Type") == "float";
            facts->loggerSignals.push_back(signal);
        } else if (elementNamed(node, "VARIABLE") && elementNamed(node->parent, "CAPTURES")) {
            // A repeated code replaces the earlier name. A repeated command name below keeps its
            // first command instead, because emplace does not overwrite.
            facts->captureVariables[signedNumber(attribute(node, "Code"))] = attribute(node, "Name");
        } else if (elementNamed(node, "Cmd")) {
            DescriptionFacts::Command command;
            command.value = static_cast<uint32_t>(signedNumber(attribute(node, "value")));
            command.waitStatus = static_cast<uint32_t>(signedNumber(attribute(node, "waitstatus")));
            facts->commands.emplace(attribute(node, "name"), command);
        } else if (elementNamed(node, "Reference") && elementNamed(node->parent, "TestMotorPolarity")) {
            facts->polarityReference = signedNumber(attribute(node, "code"));
        } else if (elementNamed(node, "Par") && elementNamed(node->parent, "Parameters") && node->parent->parent &&
                   elementNamed(node->parent->parent, "TestMotorPolarity")) {
            facts->polarityParameters.emplace_back(attribute(node, "name"), attribute(node, "ua"));
        } else if (elementNamed(node, "ELEMENT") && elementNamed(node->parent, "LIST")) {
            DescriptionFacts::ListEntry entry{attribute(node, "Name"), attribute(node, "Title"),
                                              signedNumber(attribute(node, "Value"))};
            // Lists of the same name in different places are joined into one, in document order.
            facts->lists[attribute(node->parent, "Name")].push_back(entry);
        } else if (elementNamed(node, "Inertia") && elementNamed(node->parent, "Data")) {
            const std::string relative = attribute(node, "Relative");
            facts->relativeInertia = relative == "True" || relative == "true" || relative == "1";
        }
        std::vector<xmlNodePtr> children;
        for (xmlNodePtr child = node->children; child; child = child->next)
            if (child->type == XML_ELEMENT_NODE) children.push_back(child);
        pending.insert(pending.end(), children.rbegin(), children.rend());
    }
    return true;
}

// When the file cannot be opened items keeps its old content; from the parse on it is cleared.
bool ReadDictionaryItems(const std::string& path, std::vector<DictionaryItem>* items, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error) *error = "cannot read dictionary " + path;
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (!ParseDictionaryItems(text.str(), items, error)) {
        // ParseDictionaryItems fills *error on each path that returns false, so there is a message
        // to put the path before.
        if (error) *error = path + ": " + *error;
        return false;
    }
    return true;
}

}  // namespace devsim
