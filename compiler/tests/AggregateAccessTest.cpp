// Every access to an element of an aggregate reads and writes that element's own bytes, whatever the
// aggregate is, wherever it lives and however it is indexed. The programs run on the interpreter; the
// places of the values are worked out by hand from the layout rules (members in declaration order at
// their alignment, elements their size apart, BOOLs packed to bits), and each run checks the value
// read, the element written and that every other value is untouched.
#include <functional>
#include <stdexcept>

#include "ExecSupport.h"
#include "platform/StrPrintf.h"

namespace {

using vmsim::VmFault;

enum class Kind { Int, Dint, Bool };

const char* KindName(Kind k) { return k == Kind::Int ? "INT" : k == Kind::Dint ? "DINT" : "BOOL"; }

// One elementary value inside an aggregate: its debug-information path after the aggregate's name and
// its place counted from the aggregate's first byte.
struct Leaf {
    std::string path;
    int64_t offset;
    int bit;
    Kind kind;
};

struct Bound {
    int lo, hi, mid;
};

// An aggregate type and the element that the programs reach in it.
struct Shape {
    const char* name;
    std::string types;     // the declarations its type needs
    const char* declared;  // the type as a variable declares it
    // The element reached: "@" stands for the aggregate, {0} and {1} for the indices.
    const char* element;
    const char* elementPath;  // the same element as a debug-information path after the aggregate
    Kind kind;
    std::vector<Bound> bounds;
    std::function<std::vector<Leaf>()> leaves;  // every value of the aggregate, at its place
};

constexpr const char* kCell = "TYPE CELL : STRUCT a : INT; w : DINT; e : BOOL; f : BOOL; END_STRUCT; END_TYPE\n";
// a at 0, w at 4, e and f in byte 8: 9 bytes. Elements are addressed their size apart, although an
// array of them is given room for elements at the aligned distance of 12 bytes.
constexpr int kCellStride = 9;

void AddCell(std::vector<Leaf>& out, const std::string& path, int64_t at) {
    out.push_back({path + ".a", at, 0, Kind::Int});
    out.push_back({path + ".w", at + 4, 0, Kind::Dint});
    out.push_back({path + ".e", at + 8, 0, Kind::Bool});
    out.push_back({path + ".f", at + 8, 1, Kind::Bool});
}

std::vector<Leaf> CellArray(const std::string& prefix, int64_t at, int lo, int hi) {
    std::vector<Leaf> out;
    for (int k = lo; k <= hi; ++k) AddCell(out, prefix + strprintf("[%d]", k), at + (k - lo) * kCellStride);
    return out;
}

// A block whose instances are the elements: inputs a at 0 and b at 4, output q at 8, stride 12.
constexpr const char* kUnit =
    "FUNCTION_BLOCK Unit\nVAR_INPUT a : INT; b : DINT; END_VAR\nVAR_OUTPUT q : DINT; END_VAR\n  q := b;\n"
    "END_FUNCTION_BLOCK\n";

std::vector<Leaf> UnitArray() {
    std::vector<Leaf> out;
    for (int k = 1; k <= 3; ++k) {
        const std::string p = strprintf("[%d]", k);
        out.push_back({p + ".a", (k - 1) * 12, 0, Kind::Int});
        out.push_back({p + ".b", (k - 1) * 12 + 4, 0, Kind::Dint});
        out.push_back({p + ".q", (k - 1) * 12 + 8, 0, Kind::Dint});
    }
    return out;
}

const std::vector<Shape>& Shapes() {
    static const std::vector<Shape> shapes = {
        {"IntArrayNegativeLowerBound",
         "",
         "ARRAY[-2..3] OF INT",
         "@[{0}]",
         "[{0}]",
         Kind::Int,
         {{-2, 3, 0}},
         [] {
             std::vector<Leaf> out;
             for (int k = -2; k <= 3; ++k) out.push_back({strprintf("[%d]", k), (k + 2) * 2, 0, Kind::Int});
             return out;
         }},
        {"BoolArray",
         "",
         "ARRAY[1..12] OF BOOL",
         "@[{0}]",
         "[{0}]",
         Kind::Bool,
         {{1, 12, 9}},
         [] {
             std::vector<Leaf> out;
             for (int k = 1; k <= 12; ++k) out.push_back({strprintf("[%d]", k), (k - 1) / 8, (k - 1) % 8, Kind::Bool});
             return out;
         }},
        {"StructArrayDintMember",
         kCell,
         "ARRAY[2..7] OF CELL",
         "@[{0}].w",
         "[{0}].w",
         Kind::Dint,
         {{2, 7, 4}},
         [] { return CellArray("", 0, 2, 7); }},
        {"StructArrayBoolMember",
         kCell,
         "ARRAY[2..7] OF CELL",
         "@[{0}].f",
         "[{0}].f",
         Kind::Bool,
         {{2, 7, 5}},
         [] { return CellArray("", 0, 2, 7); }},
        {"StructHoldingArray",
         "TYPE HOLDA : STRUCT head : INT; vals : ARRAY[1..4] OF DINT; tail : INT; END_STRUCT; END_TYPE\n",
         "HOLDA",
         "@.vals[{0}]",
         ".vals[{0}]",
         Kind::Dint,
         {{1, 4, 3}},
         [] {
             std::vector<Leaf> out = {{".head", 0, 0, Kind::Int}, {".tail", 20, 0, Kind::Int}};
             for (int k = 1; k <= 4; ++k) out.push_back({strprintf(".vals[%d]", k), 4 + (k - 1) * 4, 0, Kind::Dint});
             return out;
         }},
        {"StructHoldingStructArray",
         std::string(kCell) + "TYPE HOLDS : STRUCT n : INT; cells : ARRAY[0..3] OF CELL; last : DINT; END_STRUCT; "
                              "END_TYPE\n",
         "HOLDS",
         "@.cells[{0}].w",
         ".cells[{0}].w",
         Kind::Dint,
         {{0, 3, 2}},
         [] {
             // cells at 4 (aligned to 4) is given 3 * 12 + 9 bytes; last at 52.
             std::vector<Leaf> out = CellArray(".cells", 4, 0, 3);
             out.push_back({".n", 0, 0, Kind::Int});
             out.push_back({".last", 52, 0, Kind::Dint});
             return out;
         }},
        {"BlockInstanceArrayInput",
         kUnit,
         "ARRAY[1..3] OF Unit",
         "@[{0}].a",
         "[{0}].a",
         Kind::Int,
         {{1, 3, 2}},
         [] { return UnitArray(); }},
        {"BlockInstanceArrayOutput",
         kUnit,
         "ARRAY[1..3] OF Unit",
         "@[{0}].q",
         "[{0}].q",
         Kind::Dint,
         {{1, 3, 2}},
         [] { return UnitArray(); }},
        {"TwoDimensionalArray",
         "",
         "ARRAY[1..3, 0..2] OF DINT",
         "@[{0}, {1}]",
         "[{0},{1}]",
         Kind::Dint,
         {{1, 3, 2}, {0, 2, 1}},
         [] {
             std::vector<Leaf> out;
             for (int a = 1; a <= 3; ++a)
                 for (int b = 0; b <= 2; ++b)
                     out.push_back({strprintf("[%d,%d]", a, b), ((a - 1) * 3 + b) * 4, 0, Kind::Dint});
             return out;
         }},
        {"TwoDimensionalStructArray",
         kCell,
         "ARRAY[0..1, 1..3] OF CELL",
         "@[{0}, {1}].w",
         "[{0},{1}].w",
         Kind::Dint,
         {{0, 1, 1}, {1, 3, 2}},
         [] {
             std::vector<Leaf> out;
             for (int a = 0; a <= 1; ++a)
                 for (int b = 1; b <= 3; ++b) AddCell(out, strprintf("[%d,%d]", a, b), (a * 3 + (b - 1)) * kCellStride);
             return out;
         }},
        {"ArrayOfNamedArray",
         "TYPE ROW : ARRAY[0..2] OF DINT; END_TYPE\n",
         "ARRAY[1..3] OF ROW",
         "@[{0}][{1}]",
         "[{0}][{1}]",
         Kind::Dint,
         {{1, 3, 2}, {0, 2, 1}},
         [] {
             std::vector<Leaf> out;
             for (int a = 1; a <= 3; ++a)
                 for (int b = 0; b <= 2; ++b)
                     out.push_back({strprintf("[%d][%d]", a, b), ((a - 1) * 3 + b) * 4, 0, Kind::Dint});
             return out;
         }},
        {"NamedArrayType",
         std::string(kCell) + "TYPE ARR6 : ARRAY[2..7] OF CELL; END_TYPE\n",
         "ARR6",
         "@[{0}].w",
         "[{0}].w",
         Kind::Dint,
         {{2, 7, 3}},
         [] { return CellArray("", 0, 2, 7); }},
        {"StructHoldingNamedArray",
         std::string(kCell) + "TYPE ARR6 : ARRAY[2..7] OF CELL; END_TYPE\n"
                              "TYPE HOLDN : STRUCT tag : INT; arr : ARR6; z : INT; END_STRUCT; END_TYPE\n",
         "HOLDN",
         "@.arr[{0}].w",
         ".arr[{0}].w",
         Kind::Dint,
         {{2, 7, 6}},
         [] {
             // arr at 4 is given 5 * 12 + 9 bytes; z at 74.
             std::vector<Leaf> out = CellArray(".arr", 4, 2, 7);
             out.push_back({".tag", 0, 0, Kind::Int});
             out.push_back({".z", 74, 0, Kind::Int});
             return out;
         }},
    };
    return shapes;
}

// Where the aggregate lives. The test puts its values at `source` and reads them back at `observed`;
// a copy (a program local, a value parameter) is copied out to O, and its source must not change.
struct Location {
    const char* name;
    bool retain;           // the caller's aggregate G lives in RETAIN
    const char* scope;     // the aggregate's name where the accesses run
    const char* source;    // where the test puts the values
    const char* observed;  // where the results are read
    const char* code;      // the POUs: $T the aggregate's type, $A the accesses, $G the caller's aggregates
};

constexpr const char* kDirect = "$G\nPROGRAM MAIN\nVAR k : DINT; m : DINT; END_VAR\n$A\nEND_PROGRAM\n";
constexpr const char* kAccessInOut =
    "FUNCTION F2 : DINT\nVAR_IN_OUT X : $T; END_VAR\nVAR k : DINT; m : DINT; END_VAR\n$A\n  F2 := 1;\n"
    "END_FUNCTION\n";
constexpr const char* kHostInOut =
    "FUNCTION_BLOCK Host\nVAR_IN_OUT X : $T; END_VAR\nVAR k : DINT; m : DINT; END_VAR\n$A\nEND_FUNCTION_BLOCK\n";

// $G is where the caller's aggregates are declared: after the POUs that reach them by reference, so
// that nothing but the reference tells the compiler about their type before those POUs are compiled.
const std::vector<Location>& Locations() {
    static const std::vector<std::string> texts = {
        // 0: program local
        "$G\nPROGRAM MAIN\nVAR X : $T; k : DINT; m : DINT; END_VAR\n  X := G;\n$A\n  O := X;\nEND_PROGRAM\n",
        // 1: block member
        "FUNCTION_BLOCK Host\nVAR X : $T; k : DINT; m : DINT; END_VAR\n$A\nEND_FUNCTION_BLOCK\n"
        "VAR_GLOBAL b1 : Host; END_VAR\n$G\nPROGRAM MAIN\n  b1();\nEND_PROGRAM\n",
        // 2: block output reached from outside
        "FUNCTION_BLOCK Host\nVAR_OUTPUT X : $T; END_VAR\nVAR n : INT; END_VAR\n  n := n + 1;\nEND_FUNCTION_BLOCK\n"
        "VAR_GLOBAL b1 : Host; END_VAR\n$G\nPROGRAM MAIN\nVAR k : DINT; m : DINT; END_VAR\n  b1();\n$A\nEND_PROGRAM\n",
        // 3: function input, a copy
        "$G\nFUNCTION F : DINT\nVAR_INPUT X : $T; END_VAR\nVAR k : DINT; m : DINT; END_VAR\n$A\n  O := X;\n  F := 1;\n"
        "END_FUNCTION\nPROGRAM MAIN\n  r := F(G);\nEND_PROGRAM\n",
        // 4: function in-out
        std::string(kAccessInOut) + "$G\nPROGRAM MAIN\n  r := F2(G);\nEND_PROGRAM\n",
        // 5: function output, passed by reference too
        "FUNCTION F : DINT\nVAR_OUTPUT X : $T; END_VAR\nVAR k : DINT; m : DINT; END_VAR\n$A\n  F := 1;\n"
        "END_FUNCTION\n$G\nPROGRAM MAIN\n  r := F(G);\nEND_PROGRAM\n",
        // 6: block in-out
        std::string(kHostInOut) + "VAR_GLOBAL b1 : Host; END_VAR\n$G\nPROGRAM MAIN\n  b1(X := G);\nEND_PROGRAM\n",
        // 7: a function's in-out passed on to a function's in-out
        std::string(kAccessInOut) +
            "FUNCTION F1 : DINT\nVAR_IN_OUT Y : $T; END_VAR\n  F1 := F2(Y);\nEND_FUNCTION\n"
            "$G\nPROGRAM MAIN\n  r := F1(G);\nEND_PROGRAM\n",
        // 8: a block's in-out passed on to a function's in-out
        std::string(kAccessInOut) +
            "FUNCTION_BLOCK Host\nVAR_IN_OUT Y : $T; END_VAR\nVAR_OUTPUT res : DINT; END_VAR\n  res := F2(Y);\n"
            "END_FUNCTION_BLOCK\nVAR_GLOBAL b1 : Host; END_VAR\n$G\nPROGRAM MAIN\n  b1(Y := G);\nEND_PROGRAM\n",
        // 9: a function's in-out passed on to a block's in-out
        std::string(kHostInOut) +
            "VAR_GLOBAL b1 : Host; END_VAR\nFUNCTION F1 : DINT\nVAR_IN_OUT Y : $T; END_VAR\n  b1(X := Y);\n"
            "  F1 := 1;\nEND_FUNCTION\n$G\nPROGRAM MAIN\n  r := F1(G);\nEND_PROGRAM\n",
        // 10: a block's in-out passed on to the in-out of a block instance it holds
        std::string(kHostInOut) +
            "FUNCTION_BLOCK Outer\nVAR_IN_OUT Y : $T; END_VAR\nVAR inner : Host; END_VAR\n  inner(X := Y);\n"
            "END_FUNCTION_BLOCK\nVAR_GLOBAL b1 : Outer; END_VAR\n$G\nPROGRAM MAIN\n  b1(Y := G);\nEND_PROGRAM\n",
        // 11: a program local passed to a function's in-out
        std::string(kAccessInOut) +
            "$G\nPROGRAM MAIN\nVAR L : $T; END_VAR\n  L := G;\n  r := F2(L);\n  O := L;\nEND_PROGRAM\n",
        // 12: a block member passed to a function's in-out
        std::string(kAccessInOut) +
            "FUNCTION_BLOCK Host\nVAR L : $T; END_VAR\nVAR_OUTPUT res : DINT; END_VAR\n  res := F2(L);\n"
            "END_FUNCTION_BLOCK\nVAR_GLOBAL b1 : Host; END_VAR\n$G\nPROGRAM MAIN\n  b1();\nEND_PROGRAM\n",
    };
    static const std::vector<Location> locations = {
        {"Global", false, "G", "G", "G", kDirect},
        {"Retained", true, "G", "G", "G", kDirect},
        {"ProgramLocal", false, "X", "G", "O", texts[0].c_str()},
        {"BlockMember", false, "X", "b1.X", "b1.X", texts[1].c_str()},
        {"BlockOutputFromOutside", false, "b1.X", "b1.X", "b1.X", texts[2].c_str()},
        {"FunctionInput", false, "X", "G", "O", texts[3].c_str()},
        {"FunctionInOut", false, "X", "G", "G", texts[4].c_str()},
        {"FunctionOutput", false, "X", "G", "G", texts[5].c_str()},
        {"BlockInOut", false, "X", "G", "G", texts[6].c_str()},
        {"FunctionInOutToFunction", false, "X", "G", "G", texts[7].c_str()},
        {"BlockInOutToFunction", false, "X", "G", "G", texts[8].c_str()},
        {"FunctionInOutToBlock", false, "X", "G", "G", texts[9].c_str()},
        {"BlockInOutToBlock", false, "X", "G", "G", texts[10].c_str()},
        {"RetainedToFunctionInOut", true, "X", "G", "G", texts[4].c_str()},
        {"ProgramLocalToFunctionInOut", false, "X", "G", "O", texts[11].c_str()},
        {"BlockMemberToFunctionInOut", false, "X", "b1.L", "b1.L", texts[12].c_str()},
    };
    return locations;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
}

std::string Format(std::string pattern, const std::vector<std::string>& index, const std::string& aggregate = "") {
    ReplaceAll(pattern, "@", aggregate);
    for (size_t p = 0; p < index.size(); ++p) ReplaceAll(pattern, "{" + std::to_string(p) + "}", index[p]);
    return pattern;
}

// The index forms: three constant places, then a global variable, an expression and a DINT local.
enum Variant { kConstLowHigh, kConstHighLow, kConstMiddle, kVariable, kExpression, kLocalDint, kVariants };
enum Access { kRead, kWrite, kModify, kAccesses };
const char* const kVariantNames[] = {"constant", "constant", "constant", "variable", "expression", "DINT local"};
const char* const kAccessNames[] = {"read", "write", "read-modify-write"};

int OpOf(int variant, int access) { return variant * kAccesses + access + 1; }

std::vector<std::string> IndexTexts(const Shape& s, int variant) {
    std::vector<std::string> out;
    for (size_t p = 0; p < s.bounds.size(); ++p) {
        const Bound& b = s.bounds[p];
        switch (variant) {
        case kConstLowHigh: out.push_back(std::to_string(p == 0 ? b.lo : b.hi)); break;
        case kConstHighLow: out.push_back(std::to_string(p == 0 ? b.hi : b.lo)); break;
        case kConstMiddle: out.push_back(std::to_string(b.mid)); break;
        case kVariable: out.push_back(p == 0 ? "i" : "j"); break;
        case kExpression: out.push_back(p == 0 ? "i + 1" : "j - 2"); break;
        default: out.push_back(p == 0 ? "k" : "m"); break;
        }
    }
    return out;
}

// The index values a constant variant stands for, and the ones the run-time variants are run with.
std::vector<std::vector<int>> IndexValues(const Shape& s) {
    std::vector<std::vector<int>> out(3);
    for (size_t p = 0; p < s.bounds.size(); ++p) {
        out[0].push_back(p == 0 ? s.bounds[p].lo : s.bounds[p].hi);
        out[1].push_back(p == 0 ? s.bounds[p].hi : s.bounds[p].lo);
        out[2].push_back(s.bounds[p].mid);
    }
    return out;
}

std::string Accesses(const Shape& s, const std::string& scope) {
    std::string text = "  CASE op OF\n";
    for (int v = 0; v < kVariants; ++v) {
        const std::string e = Format(s.element, IndexTexts(s, v), scope);
        const std::string prefix = v == kLocalDint ? "k := INT_TO_DINT(i); m := INT_TO_DINT(j); " : "";
        const std::string modify = s.kind == Kind::Bool ? e + " := NOT " + e : e + " := " + e + " + dv";
        text += strprintf("    %d: %srd := %s;\n", OpOf(v, kRead), prefix.c_str(), e.c_str());
        text += strprintf("    %d: %s%s := wv;\n", OpOf(v, kWrite), prefix.c_str(), e.c_str());
        text += strprintf("    %d: %s%s;\n", OpOf(v, kModify), prefix.c_str(), modify.c_str());
    }
    return text + "  END_CASE;";
}

std::string ProgramText(const Shape& s, const Location& l) {
    std::string text = s.types;
    text += "VAR_GLOBAL op : INT; i : INT; j : INT; rd : $E; wv : $E; dv : $E; r : DINT; END_VAR\n";
    text += l.code;
    ReplaceAll(text, "$G",
               std::string(l.retain ? "VAR_GLOBAL RETAIN" : "VAR_GLOBAL") +
                   " pre : DINT; G : $T; post : DINT; END_VAR\nVAR_GLOBAL O : $T; END_VAR");
    ReplaceAll(text, "$A", Accesses(s, l.scope));
    ReplaceAll(text, "$T", s.declared);
    ReplaceAll(text, "$E", KindName(s.kind));
    return text;
}

int64_t Fill(Kind k, size_t n) {
    switch (k) {
    case Kind::Int: return 300 + 11 * int64_t(n);
    case Kind::Dint: return 70000 + 1001 * int64_t(n);
    default: return n % 3 != 1;
    }
}

constexpr int64_t kPre = 11111, kPost = -22222, kReadSentinel = -7;

class Aggregate {
public:
    Aggregate(Built& b, const Shape& s, const Location& l) : m_b(b), m_s(s), m_l(l), m_leaves(s.leaves()) {}

    // The places of the values as the debug information gives them are the hand-computed ones.
    std::vector<std::string> CheckLayout() {
        std::vector<std::string> problems;
        for (const char* root : {m_l.source, m_l.observed}) {
            try {
                const uint32_t base = m_b.runner.Locate(root).address;
                for (const Leaf& leaf : m_leaves) {
                    vmsim::VmLocation at = m_b.runner.Locate(root + leaf.path);
                    if (at.address != base + leaf.offset || (leaf.kind == Kind::Bool && at.bit != leaf.bit))
                        problems.push_back(strprintf("%s%s lies at +%lld.%d, not +%lld.%d", root, leaf.path.c_str(),
                                                     (long long)(at.address - base), at.bit, (long long)leaf.offset,
                                                     leaf.bit));
                }
            } catch (const std::exception& e) {
                problems.push_back(e.what());
            }
        }
        return problems;
    }

    // One run from a fresh start; returns what went wrong.
    std::vector<std::string> Run(int variant, int access, const std::vector<int>& index, bool beyond) {
        std::vector<std::string> problems;
        try {
            Execute(variant, access, index, beyond, problems);
        } catch (const std::exception& e) {
            problems.push_back(e.what());
        }
        return problems;
    }

private:
    void Set(const std::string& path, Kind k, int64_t value) {
        if (k == Kind::Bool)
            m_b.runner.SetBool(path, value != 0);
        else
            m_b.runner.SetInteger(path, value);
    }
    int64_t Get(const std::string& path, Kind k) const {
        return k == Kind::Bool ? int64_t(m_b.runner.GetBool(path)) : m_b.runner.GetInteger(path);
    }
    void Expect(std::vector<std::string>& problems, const std::string& path, Kind k, int64_t expected,
                const char* what) const {
        const int64_t actual = Get(path, k);
        if (actual != expected)
            problems.push_back(
                strprintf("%s %s is %lld, expected %lld", what, path.c_str(), (long long)actual, (long long)expected));
    }

    void Execute(int variant, int access, const std::vector<int>& index, bool beyond,
                 std::vector<std::string>& problems) {
        std::vector<std::string> values;
        for (int v : index) values.push_back(std::to_string(v));
        const std::string element = Format(m_s.elementPath, values);
        size_t target = m_leaves.size();
        for (size_t n = 0; n < m_leaves.size(); ++n)
            if (m_leaves[n].path == element) target = n;
        if (!beyond && target == m_leaves.size()) {
            problems.push_back("no value " + element + " in the table");
            return;
        }
        const Kind k = m_s.kind;
        const int64_t old = beyond ? 0 : Fill(k, target);
        const int64_t written = k == Kind::Bool ? !old : (k == Kind::Int ? -321 : -123456);
        const int64_t delta = k == Kind::Int ? 1000 : 50000;
        const int64_t sentinel = k == Kind::Bool ? !old : kReadSentinel;

        if (!m_b.runner.Start()) {
            problems.push_back("the image does not start: " + m_b.runner.FaultText());
            return;
        }
        for (size_t n = 0; n < m_leaves.size(); ++n)
            Set(m_l.source + m_leaves[n].path, m_leaves[n].kind, Fill(m_leaves[n].kind, n));
        m_b.runner.SetInteger("pre", kPre);
        m_b.runner.SetInteger("post", kPost);
        Set("rd", k, sentinel);
        Set("wv", k, written);
        if (k != Kind::Bool) Set("dv", k, delta);
        m_b.runner.SetInteger("op", OpOf(variant, access));
        const int shift = variant == kExpression ? 1 : 0;
        m_b.runner.SetInteger("i", index.empty() ? 0 : index[0] - shift);
        m_b.runner.SetInteger("j", index.size() < 2 ? 0 : index[1] + 2 * shift);

        const bool ran = m_b.runner.RunCycles(1);
        if (beyond) {
            if (ran || m_b.runner.Machine().Fault() != VmFault::IndexOutOfRange)
                problems.push_back("no index fault: " + (ran ? std::string("the scan ended") : m_b.runner.FaultText()));
        } else if (!ran) {
            problems.push_back(m_b.runner.FaultText());
            return;
        }

        const bool copy = std::string(m_l.source) != m_l.observed;
        for (size_t n = 0; n < m_leaves.size(); ++n) {
            const Leaf& leaf = m_leaves[n];
            int64_t expected = Fill(leaf.kind, n);
            if (copy) Expect(problems, m_l.source + leaf.path, leaf.kind, expected, "source");
            if (copy && beyond) continue;  // the copy out never ran
            if (n == target && access == kWrite) expected = written;
            if (n == target && access == kModify) expected = k == Kind::Bool ? !old : old + delta;
            Expect(problems, m_l.observed + leaf.path, leaf.kind, expected, n == target ? "element" : "neighbour");
        }
        Expect(problems, "pre", Kind::Dint, kPre, "caller's");
        Expect(problems, "post", Kind::Dint, kPost, "caller's");
        if (!beyond) Expect(problems, "rd", k, access == kRead ? old : sentinel, "value read,");
    }

    Built& m_b;
    const Shape& m_s;
    const Location& m_l;
    std::vector<Leaf> m_leaves;
};

std::string Joined(const std::vector<std::string>& lines, size_t most = 6) {
    std::string text;
    for (size_t n = 0; n < lines.size() && n < most; ++n) text += "\n  " + lines[n];
    if (lines.size() > most) text += strprintf("\n  ... and %zu more", lines.size() - most);
    return text;
}

// The element's size and the member's offset apply through a reference as they do to the caller's
// own array, also when no variable of the element's type was placed before the function.
TEST(AggregateExec, StructArrayThroughInOutAtRunTimeIndex) {
    Built b;
    BuildProgram(b, "inout-cells", R"(
TYPE CELL : STRUCT V : DINT; W : DINT; END_STRUCT; END_TYPE
FUNCTION F : DINT
VAR_IN_OUT B : ARRAY[0..5] OF CELL; END_VAR
VAR I : INT; END_VAR
  I := 2;
  F := B[I].W;
  B[I].W := 999;
END_FUNCTION
VAR_GLOBAL arr : ARRAY[0..5] OF CELL; r : DINT; END_VAR
PROGRAM MAIN
VAR k : DINT; END_VAR
  FOR k := 0 TO 5 DO arr[k].V := 100 + k; arr[k].W := 200 + k; END_FOR;
  r := F(arr);
END_PROGRAM
)");
    ASSERT_TRUE(b.ok);
    ASSERT_TRUE(b.Run()) << b.runner.FaultText();
    EXPECT_EQ(b.runner.GetInteger("r"), 202);
    for (int k = 0; k <= 5; ++k) {
        EXPECT_EQ(b.runner.GetInteger(strprintf("arr[%d].V", k)), 100 + k) << k;
        EXPECT_EQ(b.runner.GetInteger(strprintf("arr[%d].W", k)), k == 2 ? 999 : 200 + k) << k;
    }
}

// A part of an aggregate taken as a whole: an element or a member array selected at run time, passed
// on by reference or by value, or copied. The functions come before the globals, so only the
// references tell the compiler about CELL and HOLDS when it compiles them.
TEST(AggregateExec, PartsPassedOnAndCopied) {
    const std::string types =
        std::string(kCell) +
        "TYPE HOLDS : STRUCT n : INT; cells : ARRAY[0..3] OF CELL; last : DINT; END_STRUCT; "
        "END_TYPE\n"
        "TYPE PAIR : STRUCT p : INT; q : DINT; END_STRUCT; END_TYPE\n"
        "FUNCTION Bump : DINT\nVAR_IN_OUT c : CELL; END_VAR\n"
        "  c.w := c.w + 1000; c.f := NOT c.f; Bump := INT_TO_DINT(c.a);\nEND_FUNCTION\n"
        "FUNCTION Sum : DINT\nVAR_INPUT c : CELL; END_VAR\n  Sum := INT_TO_DINT(c.a) + c.w;\nEND_FUNCTION\n"
        "FUNCTION Total : DINT\nVAR_INPUT cs : ARRAY[0..3] OF CELL; END_VAR\n"
        "  Total := cs[0].w + cs[1].w + cs[2].w + cs[3].w;\nEND_FUNCTION\n";
    // g[k] holds a = 10 + k, w = 100 + k; hh.cells[k] a = 20 + k, w = 200 + k; big[k] w = 300 + k;
    // pp[k] p = 40 + k, q = 400 + k.
    const std::string globals =
        "VAR_GLOBAL pre : DINT := 5; g : ARRAY[0..3] OF CELL; hh : HOLDS; h2 : HOLDS; big : ARRAY[0..5] OF CELL;\n"
        "  pp : ARRAY[0..2] OF PAIR; post : DINT := 6; i : INT := 2; r : DINT; END_VAR\n"
        "PROGRAM MAIN\nVAR k : INT; END_VAR\n"
        "  FOR k := 0 TO 3 DO g[k].a := 10 + k; g[k].w := INT_TO_DINT(100 + k); hh.cells[k].a := 20 + k; "
        "hh.cells[k].w := INT_TO_DINT(200 + k); END_FOR;\n"
        "  FOR k := 0 TO 5 DO big[k].w := INT_TO_DINT(300 + k); END_FOR;\n"
        "  FOR k := 0 TO 2 DO pp[k].p := 40 + k; pp[k].q := INT_TO_DINT(400 + k); END_FOR;\n"
        "  hh.last := 77; h2.last := 88;\n";
    struct Case {
        const char* name;
        const char* functions;
        const char* body;
        std::vector<std::pair<std::string, int64_t>> expected;
    } cases[] = {
        {"element to an in-out",
         "",
         "  r := Bump(g[i]);\n",
         {{"r", 12}, {"g[2].w", 1102}, {"g[2].f", 1}, {"g[1].w", 101}, {"g[3].w", 103}, {"g[3].f", 0}, {"g[3].a", 13}}},
        {"element to an input", "", "  r := Sum(g[i]);\n", {{"r", 114}, {"g[2].w", 102}}},
        {"element of an in-out to an in-out",
         "FUNCTION F : DINT\nVAR_IN_OUT cs : ARRAY[0..3] OF CELL; END_VAR\nVAR_INPUT at : INT; END_VAR\n"
         "  F := Bump(cs[at]);\nEND_FUNCTION\n",
         "  r := F(g, i);\n",
         {{"r", 12}, {"g[2].w", 1102}, {"g[2].f", 1}, {"g[1].w", 101}, {"g[3].w", 103}}},
        {"element of an in-out to an input",
         "FUNCTION F : DINT\nVAR_IN_OUT cs : ARRAY[0..3] OF CELL; END_VAR\nVAR_INPUT at : INT; END_VAR\n"
         "  F := Sum(cs[at]);\nEND_FUNCTION\n",
         "  r := F(g, i);\n",
         {{"r", 114}}},
        {"member array of an in-out to an in-out",
         "FUNCTION F : DINT\nVAR_IN_OUT cs : ARRAY[0..3] OF CELL; END_VAR\nVAR_INPUT at : INT; END_VAR\n"
         "  F := Bump(cs[at]);\nEND_FUNCTION\n"
         "FUNCTION Hold : DINT\nVAR_IN_OUT h : HOLDS; END_VAR\nVAR_INPUT at : INT; END_VAR\n  Hold := F(h.cells, at);\n"
         "END_FUNCTION\n",
         "  r := Hold(hh, i);\n",
         {{"r", 22}, {"hh.cells[2].w", 1202}, {"hh.cells[1].w", 201}, {"hh.last", 77}}},
        {"member array of an in-out to an input",
         "FUNCTION Hold : DINT\nVAR_IN_OUT h : HOLDS; END_VAR\n  Hold := Total(h.cells);\nEND_FUNCTION\n",
         "  r := Hold(hh);\n",
         {{"r", 806}}},
        {"element of a member array of an in-out",
         "FUNCTION Hold : DINT\nVAR_IN_OUT h : HOLDS; END_VAR\nVAR_INPUT at : INT; END_VAR\n"
         "  Hold := Bump(h.cells[at]);\nEND_FUNCTION\n",
         "  r := Hold(hh, i);\n",
         {{"r", 22}, {"hh.cells[2].w", 1202}, {"hh.cells[3].w", 203}, {"hh.last", 77}}},
        {"element copied through an in-out",
         "FUNCTION F : DINT\nVAR_IN_OUT cs : ARRAY[0..3] OF CELL; END_VAR\nVAR_INPUT at : INT; END_VAR\n"
         "  cs[at] := cs[at + 1];\n  F := 1;\nEND_FUNCTION\n",
         "  r := F(g, i - 1);\n",
         {{"g[1].a", 12}, {"g[1].w", 102}, {"g[2].a", 12}, {"g[2].w", 102}, {"g[0].w", 100}}},
        {"element copied through an in-out, its type known only there",
         "FUNCTION Shift : DINT\nVAR_IN_OUT ps : ARRAY[0..2] OF PAIR; END_VAR\nVAR_INPUT at : INT; END_VAR\n"
         "  ps[at] := ps[at + 1];\n  Shift := 1;\nEND_FUNCTION\n",
         "  r := Shift(pp, i - 1);\n",
         {{"pp[1].p", 42}, {"pp[1].q", 402}, {"pp[0].q", 400}, {"pp[2].q", 402}}},
        {"elements to a block's in-out and input",
         "FUNCTION_BLOCK Blk\nVAR_IN_OUT c : CELL; END_VAR\nVAR_INPUT v : CELL; END_VAR\nVAR_OUTPUT s : DINT; END_VAR\n"
         "  c.w := c.w + v.w; s := INT_TO_DINT(v.a);\nEND_FUNCTION_BLOCK\nVAR_GLOBAL b : Blk; END_VAR\n",
         "  b(c := g[i], v := g[i + 1], s => r);\n",
         {{"r", 13}, {"g[2].w", 205}, {"g[3].w", 103}, {"g[1].w", 101}}},
        // Arrays of different sizes copy the smaller: the member's 45 bytes, not the structure's 56.
        {"member array copied from a larger array",
         "",
         "  hh.cells := big;\n",
         {{"hh.cells[0].w", 300}, {"hh.cells[3].w", 303}, {"hh.last", 77}, {"h2.n", 0}}},
        {"member array copied to a member array",
         "",
         "  h2.cells := hh.cells;\n",
         {{"h2.cells[0].w", 200}, {"h2.cells[3].w", 203}, {"h2.last", 88}, {"big[0].w", 300}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Built b;
        std::string name = std::string("parts-") + c.name;
        for (char& ch : name)
            if (ch == ' ') ch = '-';
        BuildProgram(b, name, types + c.functions + globals + c.body + "END_PROGRAM\n", {}, ShippedVmTarget());
        if (!b.ok) continue;
        if (!b.Run()) {
            ADD_FAILURE() << b.runner.FaultText();
            continue;
        }
        for (const auto& [path, value] : c.expected) EXPECT_EQ(b.runner.GetInteger(path), value) << path;
        EXPECT_EQ(b.runner.GetInteger("pre"), 5);
        EXPECT_EQ(b.runner.GetInteger("post"), 6);
    }
}

void PrintTo(const Shape& s, std::ostream* out) { *out << s.name; }

class AggregateAccess : public testing::TestWithParam<Shape> {};

TEST_P(AggregateAccess, EveryPlaceIndexAndAccess) {
    const Shape& s = GetParam();
    for (const Location& l : Locations()) {
        SCOPED_TRACE(std::string(s.name) + " in " + l.name);
        Built b;
        BuildProgram(b, std::string("aggr-") + s.name + "-" + l.name, ProgramText(s, l), {}, ShippedVmTarget());
        if (!b.ok) continue;
        Aggregate a(b, s, l);
        std::vector<std::string> layout = a.CheckLayout();
        if (!layout.empty()) {
            ADD_FAILURE() << "layout" << Joined(layout);
            continue;
        }
        int failed = 0;
        auto report = [&](int v, int access, const std::vector<int>& index, bool beyond,
                          const std::vector<std::string>& problems) {
            if (problems.empty()) return;
            std::string at;
            for (int x : index) at += (at.empty() ? "" : ",") + std::to_string(x);
            ADD_FAILURE() << kAccessNames[access] << " at a " << kVariantNames[v] << " index [" << at << "]"
                          << (beyond ? " beyond the bounds" : "") << Joined(problems) << "\n"
                          << b.folder;
            ++failed;
        };
        const std::vector<std::vector<int>> places = IndexValues(s);
        for (int v = 0; v < kVariants && failed < 3; ++v)
            for (int access = 0; access < kAccesses && failed < 3; ++access)
                for (size_t p = 0; p < places.size() && failed < 3; ++p) {
                    if (v <= kConstMiddle && int(p) != v) continue;  // a constant stands for one place
                    report(v, access, places[p], false, a.Run(v, access, places[p], false));
                }
        // One beyond either bound of each index, through a variable and through a DINT local.
        for (int v : {int(kVariable), int(kLocalDint)})
            for (int access : {int(kRead), int(kWrite)})
                for (size_t p = 0; p < s.bounds.size() && failed < 3; ++p)
                    for (int out : {s.bounds[p].lo - 1, s.bounds[p].hi + 1}) {
                        std::vector<int> index = places[2];
                        index[p] = out;
                        report(v, access, index, true, a.Run(v, access, index, true));
                    }
    }
}

INSTANTIATE_TEST_SUITE_P(Exec, AggregateAccess, testing::ValuesIn(Shapes()),
                         [](const testing::TestParamInfo<Shape>& shapeInfo) {
                             return std::string(shapeInfo.param.name);
                         });

}  // namespace
