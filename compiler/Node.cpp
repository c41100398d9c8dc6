/*
 * Frees syntax trees and turns them into XML text. Both the deletion and the dump walk the tree
 * with their own stack on the heap and skip null children. The two DumpXml forms share one walk,
 * which gets the opening line and the matching closing line of a node from OpenLine and passes
 * them to a sink, either a FILE or a string.
 */
#include "compiler/Node.h"

#include "compiler/InitValue.h"
#include "compiler/Tokens.h"
#include "platform/StrPrintf.h"

using namespace quillet;

CNode::~CNode() { delete init; }

// The node takes ownership of value. It must not be the object already held, because that one is
// deleted first; null just clears the value.
void CNode::SetInit(CInitValue* value) {
    delete init;
    init = value;
}

bool CNode::IsConstant() const { return kind == IMM_INTEGER || kind == IMM_REAL || kind == TRUE_ || kind == FALSE_; }
bool CNode::IsIdentifier() const { return kind == IDENTIFIER; }

// Children are queued before their parent is deleted. The structure must be a real tree, since a
// node reachable by two paths would be deleted twice. A null root is accepted.
void DeleteNodeTree(CNode* root) {
    if (!root) return;
    std::vector<CNode*> pending{root};
    while (!pending.empty()) {
        CNode* n = pending.back();
        pending.pop_back();
        for (CNode* c : n->children)
            if (c) pending.push_back(c);
        n->children.clear();
        delete n;
    }
}

namespace {
// Kinds 1 to 254 are the character itself, so '+' gives "+". Other kinds use the token's name
// without its quotes and with spaces turned into underscores.
std::string Tag(int kind) {
    if (kind > 0 && kind < 255) return std::string(1, char(kind));
    const char* name = GetTokenName(kind);
    std::string tag;
    for (const char* p = name ? name : ""; *p; ++p) {
        if (*p == '"') continue;
        tag += *p == ' ' ? '_' : *p;
    }
    return tag;
}

bool IsPlainTag(const std::string& tag) {
    if (tag.empty()) return false;
    for (char c : tag)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

// Values come from the sources; escaped so that the dump stays well-formed XML.
std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// A tag that cannot serve as an element name, such as "+", becomes the name attribute of a Node
// element. The closing line goes out through closing, because it has to wait until the children
// are written.
std::string OpenLine(const CNode& n, std::string& closing) {
    std::string tag = Tag(n.kind);
    if (!IsPlainTag(tag)) {
        closing = "</Node>\n";
        return " <Node name=\"" + Escape(tag) + "\">\n";
    }
    closing = "</" + tag + ">\n";
    std::string line = "<" + tag;
    auto attr = [&](const char* name, const std::string& value) {
        line += std::string(" ") + name + "=\"" + Escape(value) + "\"";
    };
    if ((n.kind == LIST_ID || n.kind == RETURN_TYPE || n.kind == IDENTIFIER) && n.hasName) attr("name", n.name);
    if (n.init) attr("value", n.init->ToTextEx(false));
    if (n.hasAddress) attr("direct", n.address);
    if (n.kind == IMM_INTEGER) attr("value", strprintf("%lld", (long long)n.ival));
    if (n.kind == IMM_REAL) attr("value", strprintf("%f", n.rval));
    if (n.kind == STR_DIR) attr("value", n.text);
    if (n.kind == FUNCTION_CALL) attr("name", n.name);
    return line + ">\n";
}

template <typename Sink>
void Dump(const CNode* root, Sink&& write) {
    struct Frame {
        const CNode* node;
        size_t next;
        std::string closing;
    };
    std::vector<Frame> stack;
    std::string closing;
    write(OpenLine(*root, closing));
    stack.push_back({root, 0, closing});
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next < f.node->children.size()) {
            // The child is fetched and next advanced before push_back, which may move the frames
            // and leave f dangling.
            const CNode* c = f.node->children[f.next++];
            if (!c) continue;
            write(OpenLine(*c, closing));
            stack.push_back({c, 0, closing});
        } else {
            write(f.closing);
            stack.pop_back();
        }
    }
}
}  // namespace

void CNode::DumpXml(FILE* out) const {
    Dump(this, [out](const std::string& s) { std::fwrite(s.data(), 1, s.size(), out); });
}

std::string CNode::DumpXml() const {
    std::string dump;
    Dump(this, [&dump](const std::string& s) { dump += s; });
    return dump;
}
