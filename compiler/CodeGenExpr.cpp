// Expressions, operands, statements, calls and initial values of the code generator.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>

#include "compiler/CodeGeneration.h"
#include "compiler/Node.h"
#include "compiler/Pou.h"
#include "compiler/Quillet.h"
#include "compiler/Tokens.h"
#include "compiler/Type.h"
#include "compiler/Variable.h"
#include "platform/StrPrintf.h"

using namespace quillet;
using platform::strprintf;

namespace {
// A null type gives a null root, and the predicates below then answer false, so a node that got no
// type can be asked without a check at the caller.
const CType* RootOf(const CType* t) { return t ? t->GetRootType() : nullptr; }
bool IsAggregate(const CType* t) {
    const CType* r = RootOf(t);
    return r && (r->IsStruct() || r->IsArray());
}
bool IsStringType(const CType* t) {
    const CType* r = RootOf(t);
    return r && r->IsString();
}
// An array is ruled out even if its root type answers IsBool, so the bit handling for a single
// BOOL is not applied to a whole array.
bool IsBoolType(const CType* t) {
    const CType* r = RootOf(t);
    return r && r->IsBool() && !r->IsArray();
}
std::string Upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}
}  // namespace

// REAL immediates keep every digit that the type holds: a fixed six-decimal form turns small
// values into 0.
std::string CCodeGeneration::ImmediateText(const CType* type, double value) {
    // Nine significant digits identify a 32-bit float and seventeen a double, so 0.1 becomes "0.1"
    // for REAL and "0.10000000000000001" for LREAL. A null type takes the REAL form, and a NaN or
    // infinite value is written as 0.
    const CType* r = RootOf(type);
    bool lreal = r && r->name == "LREAL";
    if (!std::isfinite(value)) value = 0.0;
    // Nine digits of a REAL next to its largest value can round up past it; the float it stands for cannot.
    if (!lreal && std::fabs(value) >= double(std::numeric_limits<float>::max()) &&
        std::fabs(value) < CQuillet::kRealRoundingLimit)
        value = double(float(value));
    std::string text = strprintf(lreal ? "%.17g" : "%.9g", value);
    return text;
}

// The left operand decides the type of the operation. The right one is asked only when the left
// has no type, has the error type or is a string literal, and the node's own type is the last
// resort, so the result can still be null.
const CType* CCodeGeneration::OperationType(CNode* a, CNode* b, CNode* n) const {
    CType* error = m_compiler->ErrorType();
    if (a && a->type && a->type != error && a->kind != STR_DIR) return a->type;
    if (b && b->type && b->type != error) return b->type;
    return n ? n->type : nullptr;
}

// The node's own type wins over the context, and INT stands in when both are missing. The text has
// no line end; EmitOperandOrValue and EmitExpression add it.
std::string CCodeGeneration::EmitLiteral(CNode* n, const CType* context) {
    const CType* t = n->type ? n->type : context;
    if (!t) t = TypeNamed("INT");
    if (n->kind == TRUE_) return "\tPUSH(BOOL)\t1";
    if (n->kind == FALSE_) return "\tPUSH(BOOL)\t0";
    // The last guard before the assembler covers real constants too.
    if (n->kind == IMM_REAL) {
        // A real constant cannot be pushed with an integer suffix, so it falls back to REAL, and
        // the range check then uses the type that is really pushed.
        if (!RootOf(t)->IsReal()) t = TypeNamed("REAL");
        m_compiler->CheckRealRange(t, n, n->rval);
        return "\tPUSH" + TypeSuffix(t) + "\t" + ImmediateText(t, n->rval);
    }
    if (n->kind == SIMPLIFIED && n->init) {
        const CInitValue* v = n->init;
        if (v->IsReal()) {
            if (!RootOf(t)->IsReal()) t = TypeNamed("REAL");
            m_compiler->CheckRealRange(t, n, v->GetDouble());
            return "\tPUSH" + TypeSuffix(t) + "\t" + ImmediateText(t, v->GetDouble());
        }
        if (v->IsBool()) return "\tPUSH(BOOL)\t" + std::string(v->GetBool() ? "1" : "0");
        // For a signed type a 32-bit constant is widened from its signed form, so -1 stays -1 in
        // the 64-bit value that is checked and printed.
        int64_t value = v->IsInt32() && RootOf(t)->IsSigned() ? int64_t(v->GetInt32()) : v->GetInt64();
        if (RootOf(t)->IsReal()) return "\tPUSH" + TypeSuffix(t) + "\t" + ImmediateText(t, double(value));
        // A BOOL is pushed as 0 or 1, so a folded value of 5 becomes 1 before the range check sees
        // it.
        if (IsBoolType(t)) value = value != 0;
        m_compiler->CheckConstantRange(t, n, value);
        return "\tPUSH" + TypeSuffix(t) + strprintf("\t%lld", (long long)value);
    }
    // IMM_INTEGER
    if (RootOf(t)->IsReal()) return "\tPUSH" + TypeSuffix(t) + "\t" + ImmediateText(t, double(n->ival));
    // The last guard before the assembler: a constant pushed in a type that cannot hold it.
    m_compiler->CheckConstantRange(t, n, n->ival);
    int64_t value = n->ival;
    if (IsBoolType(t)) value = value != 0;
    return "\tPUSH" + TypeSuffix(t) + strprintf("\t%lld", (long long)value);
}

namespace {
// An integer literal is pushed in the type of the operation it takes part in when it fits there.
bool FitsInteger(int64_t value, const CType* t) {
    // Types without a usable size, and those that are not integers, answer false. Callers take
    // that as "do not use this type": the literal keeps its own type, and a FOR loop keeps its
    // wrap test.
    const CType* r = RootOf(t);
    if (!r || !r->IsInteger() || r->sizeBits <= 0 || r->sizeBits > 64) return false;
    // 64 bits are handled apart because shifting an int64_t by 64 is undefined. An unsigned 64-bit
    // type takes any value from 0 up, since the argument itself cannot exceed INT64_MAX.
    if (r->sizeBits == 64) return r->IsSigned() || value >= 0;
    if (r->IsSigned()) {
        // With 16 bits the limit is 32768, so -32768 and 32767 fit and 32768 does not. The
        // unsigned case below accepts 0 to 65535 for the same size.
        int64_t limit = int64_t(1) << (r->sizeBits - 1);
        return value >= -limit && value < limit;
    }
    return value >= 0 && value < (int64_t(1) << r->sizeBits);
}
}  // namespace

std::string CCodeGeneration::EmitOperandOrValue(CNode* n, const CType* context) {
    if (!n) return "\n";
    // A number literal in a REAL or LREAL operation is pushed in that type's bits.
    if ((n->kind == IMM_INTEGER || n->kind == IMM_REAL) && context && RootOf(context)->IsReal()) {
        if (n->kind == IMM_REAL) m_compiler->CheckRealRange(context, n, n->rval);
        return "\tPUSH" + TypeSuffix(context) + "\t" +
               ImmediateText(context, n->kind == IMM_REAL ? n->rval : double(n->ival)) + "\n";
    }
    if (n->kind == IMM_INTEGER && context && n->type != context && FitsInteger(n->ival, context) &&
        (!n->type || RootOf(n->type)->IsInteger())) {
        const CType* own = n->type;
        // EmitLiteral prefers the node's type to the context, so the type is taken away for this
        // one call to let the context win, and put back afterwards because the tree must stay
        // unchanged. A literal that does not fit the context skips this branch and is pushed in
        // its own type.
        n->type = nullptr;
        std::string text = EmitLiteral(n, context) + "\n";
        n->type = const_cast<CType*>(own);
        return text;
    }
    if (n->kind == IMM_INTEGER || n->kind == IMM_REAL || n->kind == TRUE_ || n->kind == FALSE_ ||
        (n->kind == SIMPLIFIED && n->init))
        return EmitLiteral(n, context) + "\n";
    return EmitExpression(n);
}

namespace {
// A null result also serves as the test for "not a chain operator": EmitExpression uses it to tell
// which nodes belong to an operator chain. An operator added here therefore joins the loop there
// and is emitted by AppendTail.
const char* ChainMnemonic(int kind) {
    switch (kind) {
    case '+': return "ADD";
    case '-': return "SUB";
    case '*': return "MUL";
    case '/': return "DIV";
    case MOD: return "MOD";
    case XOR: return "XOR";
    case EQ: return "CMP EQ";
    case NE: return "CMP NE";
    case LT: return "CMP LT";
    case GT: return "CMP GT";
    case LE: return "CMP LE";
    case GE: return "CMP GE";
    case AND: return "AND";
    case OR: return "OR";
    default: return nullptr;
    }
}
}  // namespace

// Appends the code of a two-operand node after the code of its left operand (already in text).
void CCodeGeneration::AppendTail(CNode* n, std::string& text) {
    // Expects exactly one value on the stack, that of the left operand, and leaves exactly one,
    // that of the node. This is what lets EmitExpression call it again and again along a chain.
    CNode* a = n->Child(0);
    CNode* b = n->Child(1);
    const CType* t = OperationType(a, b, n);
    if (n->kind == AND || n->kind == OR) {
        bool isAnd = n->kind == AND;
        if (ShortcutApplies(n)) {
            std::string label = m_label.NewLabel();
            // The jump tests one copy of the left value and the other stays as the result. For AND
            // with a false left side the jump is taken and that false remains; with a true one the
            // POP drops it and the right operand's value takes its place. Both paths meet at the
            // label with one BOOL on the stack.
            text += "\tDUP(BOOL)\n";
            text += (isAnd ? "\tJNC " : "\tJC ") + label + "\n\tPOP(BOOL)\n";
            text += EmitOperandOrValue(b, TypeNamed("BOOL"));
            text += "\t" + label + ":\n";
        } else {
            text += EmitOperandOrValue(b, t);
            text += (isAnd ? "\tAND" : "\tOR") + TypeSuffix(t) + "\n";
        }
        return;
    }
    // The right operand gets the type of the operation as context, so a literal there is pushed in
    // the same type that the operator's suffix names.
    text += EmitOperandOrValue(b, t);
    text += "\t" + std::string(ChainMnemonic(n->kind)) + TypeSuffix(t) + "\n";
}

// Only a BOOL left operand can be short-cut, as AND and OR also work on whole bit patterns, where
// the right operand is needed in any case. The left side alone is looked at, and the compiler
// option can switch the shortcut off.
bool CCodeGeneration::ShortcutApplies(CNode* n) const {
    CNode* a = n->Child(0);
    bool boolean = (a && (a->kind == TRUE_ || a->kind == FALSE_)) || IsBoolType(a ? a->type : nullptr);
    return boolean && m_compiler->Options().booleanShortcut;
}

// Returns the code of a whole expression or statement, ending in a line end that the callers count
// on when they join pieces. The Emit methods called from the switch therefore mostly leave out
// their last line end; an extra one only gives an empty line.
std::string CCodeGeneration::EmitExpression(CNode* n) {
    if (!n) return "\n";
    if (ChainMnemonic(n->kind) && n->ChildCount() == 2) {
        // Long operator chains lean to the left: walk them in a loop, not by recursion.
        std::vector<CNode*> spine{n};
        // For a + b + c the spine holds the outer node first and then a + b, which leaves a as the
        // deepest operand. The loop stops at the first left child that is not a two-operand chain
        // node.
        while (true) {
            CNode* left = spine.back()->Child(0);
            if (!left || !ChainMnemonic(left->kind) || left->ChildCount() != 2) break;
            spine.push_back(left);
        }
        std::string text;
        for (CNode* s : spine)
            if (s->kind == AND)
                text += "\t;and\n";
            else if (s->kind == OR)
                text += "\t;or\n";
        CNode* inner = spine.back();
        CNode* deepest = inner->Child(0);
        // The number of spine nodes that still need their tail. It is one less when the innermost
        // AND or OR is decided by its constant: FALSE AND x OR y pushes 0, skips the AND with x,
        // and goes on with OR y.
        size_t from = spine.size();
        if ((inner->kind == AND && ShortcutApplies(inner) && IsFalseConstant(deepest)) ||
            (inner->kind == OR && ShortcutApplies(inner) && IsTrueConstant(deepest))) {
            // The right operand is never needed.
            text += inner->kind == AND ? "\tPUSH(BOOL)\t0\n" : "\tPUSH(BOOL)\t1\n";
            from = spine.size() - 1;
        } else {
            // With the shortcut in use the left value is tested by a jump, so it is pushed as
            // BOOL; otherwise it takes the type that AppendTail works out for the same node.
            const CType* t = (inner->kind == AND || inner->kind == OR) && ShortcutApplies(inner)
                                 ? TypeNamed("BOOL")
                                 : OperationType(deepest, inner->Child(1), inner);
            text += EmitOperandOrValue(deepest, t);
        }
        // Runs from the innermost node outwards, so a + b + c gives a, b, ADD, c, ADD. Going the
        // other way would change the order of evaluation.
        for (size_t i = from; i-- > 0;) AppendTail(spine[i], text);
        return text;
    }
    std::string text;
    CNode* a = n->Child(0);
    CNode* b = n->Child(1);
    CNode* c = n->Child(2);
    switch (n->kind) {
    case IMM_INTEGER:
    case IMM_REAL:
    case TRUE_:
    case FALSE_:
    case SIMPLIFIED: text = EmitLiteral(n, n->type); break;
    case IDENTIFIER:
    case DOT:
    case ARRAY_ELEMENT: text = EmitOperand(n, kLoad); break;
    case NEG:
    case NOT:
    case ABS:
    case SQRT: {
        const CType* t = OperationType(a, nullptr, n);
        const char* m = n->kind == NEG ? "NEG" : n->kind == NOT ? "NOT" : n->kind == ABS ? "ABS" : "SQRT";
        text = EmitOperandOrValue(a, t) + "\t" + m + TypeSuffix(t);
        break;
    }
    case SHL:
    case SHR:
    case ROL:
    case ROR: {
        const CType* t = OperationType(a, nullptr, n);
        const CType* integer = TypeNamed("INT");
        // The shift count is an INT whatever the type of the shifted value. An integer literal
        // that fits was already pushed as INT through the context, so only other operands get the
        // conversion.
        text = EmitOperandOrValue(a, t) + EmitOperandOrValue(b, integer);
        if (b && b->type && b->type != integer && b->kind != IMM_INTEGER)
            text += "\tTO_INT" + TypeSuffix(b->type) + "\n";
        const char* m = n->kind == SHL ? "SHL" : n->kind == SHR ? "SHR" : n->kind == ROL ? "ROL" : "ROR";
        text += "\t" + std::string(m) + TypeSuffix(t);
        break;
    }
    case POWER: {
        const CType* t = OperationType(a, nullptr, n);
        // The exponent's type chooses the instruction: POW takes an INT exponent and POWR a REAL
        // one. A missing exponent counts as an integer, so b is not null in the branch for reals.
        bool realExponent = (b && b->type && RootOf(b->type)->IsReal()) || (b && b->kind == IMM_REAL);
        if (!realExponent) {
            const CType* integer = TypeNamed("INT");
            text = EmitOperandOrValue(a, t) + EmitOperandOrValue(b, integer);
            if (b && b->type && RootOf(b->type) != integer && b->kind != IMM_INTEGER)
                text += "\tTO_INT" + TypeSuffix(b->type) + "\n";
            text += "\tPOW" + TypeSuffix(t);
        } else {
            const CType* real = TypeNamed("REAL");
            text = EmitOperandOrValue(a, t) + EmitOperandOrValue(b, real);
            if (b->type && RootOf(b->type) != real) text += "\tTO_REAL" + TypeSuffix(b->type) + "\n";
            text += "\tPOWR" + TypeSuffix(t);
        }
        break;
    }
    case MULDIV: {
        const CType* t = OperationType(a, b, n);
        text =
            EmitOperandOrValue(a, t) + EmitOperandOrValue(b, t) + EmitOperandOrValue(c, t) + "\tMULDIV" + TypeSuffix(t);
        break;
    }
    case MIN:
    case MAX: {
        CNode* list = a;
        // The arguments share one type: that of the list or, failing that, of the first argument
        // that has one.
        const CType* t = list && list->type ? list->type : nullptr;
        if (list)
            for (CNode* x : list->children)
                if (!t) t = x->type;
        const char* m = n->kind == MIN ? "\tMIN" : "\tMAX";
        // Folds the list pairwise: MIN(a, b, c) gives a, b, MIN, c, MIN, so at most two values of
        // the list are on the stack at a time. A single argument is just pushed.
        if (list && !list->children.empty()) {
            text = EmitOperandOrValue(list->children[0], t);
            for (size_t i = 1; i < list->children.size(); ++i)
                text += EmitOperandOrValue(list->children[i], t) + m + TypeSuffix(t) + "\n";
            text.pop_back();
        }
        break;
    }
    case LIMIT: {
        const CType* t = OperationType(a, b, n);
        if (!t) t = OperationType(c, nullptr, n);
        // The lower bound is applied first and the upper bound last: LIMIT(0, 15, 10) takes MAX(0,
        // 15) = 15 and then MIN(15, 10) = 10. If the bounds cross, the upper one wins.
        text = EmitOperandOrValue(a, t) + EmitOperandOrValue(b, t) + "\tMAX" + TypeSuffix(t) + "\n" +
               EmitOperandOrValue(c, t) + "\tMIN" + TypeSuffix(t);
        break;
    }
    case CAST_FUNCTION_CALL: {
        if (!n->cast) break;
        text = EmitOperandOrValue(a, n->cast->source) +
               Upper("\tTO_" + RootOf(n->cast->target)->name + " (" + RootOf(n->cast->source)->name + ")");
        break;
    }
    case STR_DIR:
        // The characters go out as signed bytes, because SINT ends at 127: a byte of 200 is pushed
        // as -56.
        for (unsigned char ch : n->text) text += strprintf("\tPUSH(SINT)\t%d\n", int(int8_t(ch)));
        if (!text.empty()) text.pop_back();
        break;
    case DIRECT_VARIABLE:
        m_compiler->Errors().ErrorAt("a direct address cannot be used in a statement: declare a variable AT it",
                                     n->loc.first_line, n->loc.first_column);
        break;
    case FUNCTION_CALL: text = EmitFunctionCall(n); break;
    case FUNCTION_BLOCK: text = EmitFbCall(n); break;
    case ASSIGN: text = EmitAssignment(n); break;
    case IF: text = EmitIf(n); break;
    case WHILE: text = EmitWhile(n); break;
    case REPEAT: text = EmitRepeat(n); break;
    // EmitFor ends its text with its own line end, so its result bypasses the one added at the
    // bottom.
    case FOR: return EmitFor(n);
    case CASE: text = EmitCase(n); break;
    case EXIT:
        // GetExitLabel answers with the text "ERROR" when no loop is open, and that is reported
        // instead of being written as a jump target.
        if (m_label.GetExitLabel() == "ERROR") {
            m_compiler->Errors().ErrExitOutsideLoop(n->loc);
            return std::string();
        }
        text = "\tJMP " + m_label.GetExitLabel() + "\n";
        break;
    // The target of this jump is written by EmitReturn, in front of the push of the return value,
    // so an early RETURN still delivers the result.
    case RETURN: text = "\tJMP " + m_label.GetReturnLabel(); break;
    case SYSTEM: text = strprintf("\tSYS %d", int(a ? a->ival : 0)); break;
    default: break;
    }
    return text + "\n";
}

// ----- operands -----

int CCodeGeneration::MemberIndex(const std::string& name) const {
    // The index counts the members of the block whose body is being generated; -1 stands for "no
    // such member" and also for "not inside a block". Callers turn an index i into the frame slot
    // at (i + 1) times the slot size.
    if (!m_currentFb) return -1;
    int index = -1;
    if (!m_currentFb->FindMember(name, &index)) return -1;
    return index;
}

int64_t CCodeGeneration::ArrayStride(const CType* arrayType, const CArrayOfArrayIndex* shape, int level,
                                     int position) const {
    // Distance between two neighbours along one dimension. A negative position skips all
    // dimensions of the level and gives the step from one element of that level to the next; a
    // position of 0 or more multiplies the dimensions behind it. With ARRAY[1..3, 0..4] and
    // elements of 2 bytes, position 0 gives 5 * 2 = 10 and position 1 gives 2.
    auto* a = dynamic_cast<const CTypeArray*>(RootOf(arrayType));
    int64_t element = 1;
    // For BOOL elements the unit stays 1, so the stride counts bits and not bytes. The ADDRESSBIT
    // form in EmitOperand relies on this.
    if (a && !(a->element && IsBoolType(a->element))) element = std::max(1, a->GetElementSize());
    int64_t product = 1;
    if (shape) {
        // Deeper levels count in full, because one step at this level passes over everything
        // nested below it.
        for (int l = level; l < shape->LevelCount(); ++l) {
            const CArrayIndex* idx = shape->Level(l);
            int start = l == level ? (position < 0 ? idx->GetDimensionCount() : position + 1) : 0;
            for (int d = start; d < idx->GetDimensionCount(); ++d) product = SaturatingMul(product, idx->GetCount(d));
        }
    }
    return SaturatingMul(product, element);
}

std::string CCodeGeneration::EmitOperand(CNode* n, Mode mode) {
    // Turns a reference into the instruction for one access mode. Constant selectors are folded
    // into an offset, and indexes known only at run time are collected and added by code. An empty
    // string means that the reference could not be resolved, and the text otherwise has no line
    // end.
    CVariable* v = n ? n->variable : nullptr;
    if (!v) return std::string();
    const std::string p = Pointer();
    const int slot = PointerSlot();
    const CType* vt = v->type;
    // 1. A member of the function block being generated, reached through its frame slot.
    if (m_currentFb && v->local && !IsAggregate(vt) && n->children.size() <= 1) {
        int i = MemberIndex(v->name);
        if (i >= 0) {
            // Slots are one pointer wide and member 0 sits in the second one: with 4-byte
            // pointers, member 2 is found at local+12.
            int at = (i + 1) * slot;
            switch (mode) {
            case kLoad:
            case kLoadReference: return "\tPUSH*" + TypeSuffix(vt) + strprintf(" [local+%d]\t;", at) + v->name;
            case kStore: return "\tPOP*" + TypeSuffix(vt) + strprintf(" [local+%d]\t;", at) + v->name;
            case kAddress: return "\tPUSH" + p + strprintf(" [local+%d]\t;&", at) + v->name;
            }
        }
    }
    // 2. Walk the selectors. Their strides and offsets come from the layout of v's type: a variable
    // that holds only an address (a by-reference parameter, a block's in-out) never had its type laid
    // out by its placement, as the caller's variable had.
    if (IsAggregate(vt)) m_compiler->Memory().LayoutStructure(v->type);
    // From here on the offset, type, shape and level move together with each selector. Anything
    // that changes one of them must keep the others in step, or the next selector is resolved
    // against the wrong layout.
    int64_t offset = v->offset;
    const CType* type = vt;
    const CArrayOfArrayIndex* shape = v->IsArrayVariable() ? static_cast<CVariableArray*>(v)->dims : nullptr;
    std::string path = v->name;
    int bit = 0;
    bool bitSelected = false;
    int level = 0;
    struct Bracket {
        CNode* list;
        const CArrayOfArrayIndex* shape;
        const CType* arrayType;
        int level;
    };
    std::vector<Bracket> runtime;
    const CType* lastArray = nullptr;
    for (size_t s = 1; s < n->children.size(); ++s) {
        CNode* sel = n->children[s];
        if (sel->kind == NEW_ID) {
            auto* st = dynamic_cast<const CTypeStruct*>(RootOf(type));
            CMember* m = st ? st->FindMember(sel->name) : nullptr;
            if (!m) return std::string();
            offset += m->offset;
            // An array member brings its own dimensions, and the level starts again at 0, since
            // levels count the brackets within one shape.
            if (RootOf(m->type) && RootOf(m->type)->IsArray()) shape = m->dims;
            level = 0;
            type = m->type;
            if (IsBoolType(type)) {
                bit = st->GetMemberBit(m);
                bitSelected = true;
            }
            path += "." + m->name;
        } else if (sel->kind == EXP_LIST) {
            auto* at = dynamic_cast<const CTypeArray*>(RootOf(type));
            // Refuses an index on something that is not an array, and more brackets than the shape
            // has levels.
            if (!at || !shape || !shape->Level(level)) return std::string();
            const CArrayIndex* idx = shape->Level(level);
            bool constant = true;
            int64_t k = 0;
            for (int d = 0; d < idx->GetDimensionCount() && d < int(sel->ChildCount()); ++d) {
                CNode* x = sel->Child(d);
                // One index that is not a literal sends the whole bracket to run time, even if its
                // other indexes are constant, since k is only meaningful when every dimension has
                // contributed.
                if (!x || x->kind != IMM_INTEGER) {
                    constant = false;
                    break;
                }
                // Row by row numbering from 0: for ARRAY[1..3, 0..4] the element [2, 3] gives k =
                // 1 after the first index and 1 * 5 + 3 = 8 after the second.
                k = k * idx->GetCount(d) + (x->ival - idx->dims[size_t(d)].lower);
            }
            if (!constant) {
                // Keeps what the address code needs later, as type, shape and level move on. With
                // k back at 0 the folded offset points at the array's first element, and later
                // selectors still add their constant part.
                runtime.push_back({sel, shape, at, level});
                k = 0;
            }
            lastArray = at;
            type = at->element;
            if (IsBoolType(type)) {
                // BOOL elements are packed eight to a unit: element 11 lies in unit 1 at bit 3,
                // and a unit is as wide as the type's alignment.
                bit = int(k % 8);
                bitSelected = true;
                offset += (k / 8) * std::max(1, type->align);
            } else {
                offset += ArrayStride(at, shape, level, -1) * k;
            }
            ++level;
            path += strprintf("[%lld]", (long long)k);
        }
    }
    const CType* nodeType = n->type ? n->type : type;
    // A scalar output or in-out parameter holds the address of the caller's variable. Taking its
    // address thus means reading the slot plainly, while a load or store needs the "*" marker to
    // go through it.
    bool byReference = (v->output || v->inOut) && !IsAggregate(vt);
    bool pointerSuffix = n->inOutAccess && mode != kLoadReference;
    std::string op = mode == kStore ? "\tPOP" : "\tPUSH";
    std::string marker;
    if (mode == kAddress) marker = byReference ? "" : "&";
    if (mode == kLoadReference) marker = "*";
    if (byReference && mode != kAddress && mode != kLoadReference) marker = "*";
    std::string area = AreaPrefix(v);
    // These are the cases where the start of the aggregate is known only at run time: selectors
    // applied to a by-reference parameter, and an aggregate member of the block being generated.
    bool held = (n->children.size() > 1 && (v->output || v->inOut)) ||
                (m_currentFb && v->local && IsAggregate(vt) && MemberIndex(v->name) >= 0);
    std::string text;
    auto encoded = [&](int64_t d, int b) {
        // Packs a bit number above the low 24 bits of an offset: offset 4 with bit 3 gives
        // 0x03000004, written as 50331652. An offset that carries a bit must therefore stay below
        // 2^24. Without a bit the offset is printed plainly.
        uint32_t value = (uint32_t(b) << 24) | uint32_t(d);
        return b ? strprintf("%u\t;0x%08X", value, value) : strprintf("%lld", (long long)d);
    };
    // Decides between ADDRESS and ADDRESSBIT by the element type of the last array passed. A BOOL
    // that is a structure member inside an array element does not count, as the array's steps are
    // then whole elements.
    const bool boolElement =
        lastArray &&
        IsBoolType(RootOf(lastArray)->IsArray() ? static_cast<const CTypeArray*>(RootOf(lastArray))->element : nullptr);
    if (held) {
        // A. The base address is held in a slot or a by-reference parameter.
        if (m_currentFb && v->local && MemberIndex(v->name) >= 0)
            text = "\tPUSH" + p + strprintf(" [local+%d]\t;&", (MemberIndex(v->name) + 1) * slot) + v->name;
        else
            text = "\tPUSH" + p + " [" + area + strprintf("%d] ; ", v->offset) + v->name;
        // The walk started at v's own offset, but that one only locates the slot with the base
        // address. What is added to the base is the distance the selectors have moved, and nothing
        // is added when that is zero and no bit is selected.
        int64_t d = offset - v->offset;
        if (d > 0 || (bitSelected && bit))
            text += "\n\tPUSH" + p + "\t" + encoded(d, bitSelected ? bit : 0) + "\n\tADD" + p;
        text += "\n";
        if (runtime.empty()) {
            // An aggregate is handled by its address: a load leaves the address on the stack.
            if (mode == kAddress || (mode == kLoad && IsAggregate(type) && !n->inOutAccess))
                return text.substr(0, text.size() - 1);
            // The address is now on top of the stack, so the access uses the indirect PUSHI or
            // POPI. For a store, the caller must have pushed the value before this text.
            return text + op + "I" + TypeSuffix(nodeType);
        }
    } else if (runtime.empty() && IsAggregate(vt) && (v->output || v->inOut) && (mode == kLoad || mode == kAddress)) {
        // A by-reference aggregate parameter: the address it holds is the aggregate's address.
        return "\tPUSH" + p + "\t[" + area + strprintf("%d]\t;", v->offset) + v->name;
    } else if (runtime.empty()) {
        // B. Plain operand.
        const CType* suffixType = pointerSuffix ? m_compiler->Types().PointerType() : type;
        // An aggregate is not loaded onto the stack by value: the "&" turns the load into a push
        // of its address, which the MEMCPY forms and parameter passing build on.
        if (IsAggregate(type) && !n->inOutAccess && !v->output && !v->inOut && mode != kStore) marker = "&";
        std::string bitText;
        if (IsBoolType(vt))
            bitText = strprintf(".%d", std::max(0, v->bit));
        else if (IsBoolType(nodeType) && IsAggregate(vt))
            bitText = strprintf(".%d", bit);
        return op + marker + TypeSuffix(suffixType) + "\t[" + area + strprintf("%lld", (long long)offset) + "]" +
               bitText + "\t;" + path;
    }
    // C. Run-time array address.
    std::string head = "\t;runtime array address\n";
    if (!held) {
        std::string bitText;
        // Elements of a BOOL array start from bit 0, because ADDRESSBIT adds the bit distance
        // itself. A BOOL member behind a run-time index keeps its fixed bit within the structure.
        if (IsBoolType(nodeType)) bitText = strprintf(".%d", boolElement ? 0 : bit);
        text = "\tPUSH&" + TypeSuffix(type) + "[" + area + strprintf("%lld", (long long)offset) + "]" + bitText +
               "\t;&" + path + "\n";
    }
    text = head + text;
    for (const Bracket& br : runtime) {
        const CArrayIndex* idx = br.shape->Level(br.level);
        // Each index pushes its value and then one address instruction with stride, lower and
        // upper bound, which works on the address left below it. For a[i, j] on ARRAY[1..3, 0..4]
        // with 2-byte elements the numbers are "10 1 3" and then "2 0 4".
        int count = idx->GetDimensionCount();
        for (int j = 0; j < count && j < int(br.list->ChildCount()); ++j) {
            CNode* x = br.list->Child(j);
            const CType* it = x->type ? x->type : TypeNamed("INT");
            int64_t stride = count == 1 ? ArrayStride(br.arrayType, br.shape, br.level, -1)
                                        : ArrayStride(br.arrayType, br.shape, br.level, j);
            text += EmitOperandOrValue(x, it);
            // Bounds that the index's own type cannot hold (an INT index into ARRAY[0..40000]) are
            // compared in DINT, which holds every bound.
            const CIndex& dim = idx->dims[size_t(j)];
            if (!FitsInteger(dim.lower, it) || !FitsInteger(dim.upper, it)) {
                text += Upper("\tTO_DINT (" + RootOf(it)->name + ")") + "\n";
                it = TypeNamed("DINT");
            }
            text +=
                std::string(boolElement ? "\tADDRESSBIT" : "\tADDRESS") + TypeSuffix(it) +
                strprintf(" %lld %d %d\n", (long long)stride, idx->dims[size_t(j)].lower, idx->dims[size_t(j)].upper);
        }
    }
    // An aggregate element is handled by its address, as in the other forms.
    if (mode == kAddress || (mode == kLoad && IsAggregate(type) && !n->inOutAccess))
        return text.substr(0, text.size() - 1);
    return text + op + "I" + TypeSuffix(nodeType);
}

int64_t CCodeGeneration::CopySize(CNode* node) const { return m_compiler->Memory().GetSelectionSize(node); }

// ----- statements -----

std::string CCodeGeneration::EmitStatementList(CNode* list) {
    // Each statement is preceded by its file and line. SourceFileIndex is lowered by one to count
    // from 0, and a result below 0 is raised to 0, so the line number is still written for a file
    // without an index.
    std::string text;
    if (!list) return text;
    for (CNode* s : list->children) {
        if (!s) continue;
        int index = m_compiler->SourceFileIndex(s->loc.file ? s->loc.file : "") - 1;
        text += strprintf("DBI FILE %d LINE %d\n", std::max(0, index), s->loc.first_line);
        text += EmitExpression(s);
    }
    return text;
}

std::string CCodeGeneration::EmitStringInit(const std::string& area, int64_t offset, int capacity, int align,
                                            const std::string& literal, bool terminate) {
    // Writes the characters one by one to fixed places. "abc" at offset 10 with alignment 1 and
    // room for 5 fills 10, 11 and 12 and puts the closing 0 at 13. A negative capacity means the
    // length is unknown: the text is not cut, and no 0 is written as there may be no room for it.
    std::string text;
    size_t count = capacity >= 0 ? std::min(literal.size(), size_t(capacity)) : literal.size();
    if (align < 1) align = 1;
    for (size_t i = 0; i < count; ++i) {
        unsigned char ch = static_cast<unsigned char>(literal[i]);
        text += strprintf("\tPUSH(SINT)\t%d\t\t;", int(int8_t(ch)));
        // The character after the semicolon is only a remark in the listing; anything outside
        // printable ASCII shows as "?", so a control character cannot break the line.
        text += (ch >= 32 && ch < 127) ? std::string(1, char(ch)) : std::string("?");
        text += "\n\tPOP(SINT)\t[" + area + strprintf("%lld]\n", (long long)(offset + int64_t(i) * align));
    }
    // A shorter text ends with a 0, so the old tail of the string does not show through.
    if (terminate && capacity >= 0 && count < size_t(capacity))
        text += "\tPUSH(SINT)\t0\n\tPOP(SINT)\t[" + area +
                strprintf("%lld]\n", (long long)(offset + int64_t(count) * align));
    return text;
}

namespace {
// Declared length of the string a reference ends on; -1 when unknown.
int StringCapacity(const CNode* n) {
    // Looks at the last named member of the reference, so rec.title gives the length of title and
    // not that of rec. A reference with only index selectors finds no member and answers -1, and
    // callers then have to derive a length from the size or do without.
    const CInitValue* init = nullptr;
    if (n->children.size() > 1) {
        for (size_t i = n->children.size(); i-- > 1;)
            if (n->children[i]->kind == NEW_ID && n->children[i]->member) {
                init = n->children[i]->member->init;
                break;
            }
    } else if (n->variable) {
        init = n->variable->init;
    }
    if (init && init->IsString()) return static_cast<const CInitString*>(init)->GetLength();
    return -1;
}
}  // namespace

std::string CCodeGeneration::EmitStringAssignment(CNode* left, const std::string& literal) {
    CVariable* v = left->variable;
    const CType* st = RootOf(left->type);
    int align = st && st->align > 0 ? st->align : 1;
    int capacity = StringCapacity(left);
    // A plain variable has a place that is known now, so its bytes can be stored directly.
    // Parameters that hold an address and members of the current block cannot use this path.
    bool simple = !(v->output || v->inOut) && !(m_currentFb && v->local && MemberIndex(v->name) >= 0);
    if (simple) {
        // The place of the string itself, selectors included.
        std::string operand = EmitOperand(left, kAddress);
        size_t open = operand.find('[');
        size_t close = operand.find(']');
        // The place is read back from the operand text: "[local+12]" gives the area "local+" and
        // the offset 12. An address computed at run time is recognised by the word "runtime" in
        // the remark that EmitOperand writes, so that remark and the bracket form must not change
        // without this code.
        if (operand.find("runtime") == std::string::npos && open != std::string::npos && close != std::string::npos) {
            std::string inside = operand.substr(open + 1, close - open - 1);
            size_t plus = inside.find('+');
            std::string area = plus == std::string::npos ? std::string() : inside.substr(0, plus + 1);
            int64_t offset = std::atoll(inside.c_str() + (plus == std::string::npos ? 0 : plus + 1));
            return EmitStringInit(area, offset, capacity, align, literal, true);
        }
    }
    // Through an address computed at run time: one byte at a time.
    std::string text;
    size_t count = capacity >= 0 ? std::min(literal.size(), size_t(capacity)) : literal.size();
    std::string base = EmitOperand(left, kAddress) + "\n";
    const std::string p = Pointer();
    // Runs once more than there are characters when a known capacity leaves room for the closing
    // 0. With "ab" and capacity 5 the passes write a, b and 0; with capacity 2 the loop ends after
    // b.
    for (size_t i = 0; i <= count && (i < count || (capacity >= 0 && count < size_t(capacity))); ++i) {
        int ch = i < count ? int(int8_t(literal[i])) : 0;
        // The base address is repeated for each byte, as each POPI needs its own address on the
        // stack above the value. Index expressions in the target are thus evaluated once per byte.
        text += strprintf("\tPUSH(SINT)\t%d\n", ch) + base;
        if (i) text += "\tPUSH" + p + strprintf("\t%lld\n\tADD", (long long)(int64_t(i) * align)) + p + "\n";
        text += "\tPOPI(SINT)\n";
    }
    if (!text.empty()) text.pop_back();
    return text;
}

std::string CCodeGeneration::EmitAssignment(CNode* n) {
    // Chooses the form of the copy by the left side: string literals and strings first, then
    // scalars through the stack, then whole structures and arrays by MEMCPY. The string tests come
    // first because a string needs its length limited and its end marked.
    CNode* left = n->Child(0);
    CNode* right = n->Child(1);
    if (!left || !right) return std::string();
    if (left->kind == DIRECT_VARIABLE || right->kind == DIRECT_VARIABLE) {
        m_compiler->Errors().ErrorAt("a direct address cannot be used in a statement: declare a variable AT it",
                                     n->loc.first_line, n->loc.first_column);
        return std::string();
    }
    if (!left->variable) return std::string();
    if (right->kind == STR_DIR) return EmitStringAssignment(left, right->text);
    if (IsStringType(left->type)) {
        // A string copy takes no more bytes than either string holds, and ends a shorter copy with a 0.
        const CType* st = RootOf(left->type);
        int align = st && st->align > 0 ? st->align : 1;
        // Lengths are counted in characters here and multiplied by the alignment when they become
        // bytes. Where no length was declared, the size of the selected object stands in for it.
        int to = StringCapacity(left), from = IsReference(right) ? StringCapacity(right) : -1;
        if (to < 0) to = int(CopySize(left) / align);
        if (from < 0) from = IsReference(right) ? int(CopySize(right) / align) : 0;
        // MEMCPY takes the source address first and the target address second; all uses in this
        // generator push them in that order.
        std::string text = EmitOperand(right, kAddress) + "\n" + EmitOperand(left, kAddress) + "\n" +
                           strprintf("\tMEMCPY\t%d\n", std::min(to, from) * align);
        // Copying a string of 4 into one of 10 moves 4 characters and then writes a 0 behind them,
        // at 4 times the alignment. When the source is at least as long as the target, the target
        // may be filled completely and there is no place for the 0.
        if (from < to) {
            text += "\tPUSH(SINT)\t0\n" + EmitOperand(left, kAddress) + "\n\tPUSH" + Pointer() +
                    strprintf("\t%d\n\tADD", from * align) + Pointer() + "\n\tPOPI(SINT)\n";
        }
        text.pop_back();
        return text;
    }
    if (!IsAggregate(left->type)) {
        // Here the left side is the held address itself and not the variable it leads to, so the
        // address of the right side is stored. If the right side is such an access too, its
        // address is already its value and is simply loaded.
        if (left->inOutAccess)
            return EmitOperand(right, right->inOutAccess ? kLoad : kAddress) + "\n" + EmitOperand(left, kStore);
        // Only the right side is a held address: it is followed with the "*" form, so the value
        // behind it is stored and not the address.
        if (right->inOutAccess) return EmitOperand(right, kLoadReference) + "\n" + EmitOperand(left, kStore);
        if (left->variable->constant) {
            m_compiler->Errors().ErrAssignConstant(n->loc);
            return std::string();
        }
        return EmitOperandOrValue(right, left->type) + EmitOperand(left, kStore);
    }
    if (left->inOutAccess) return EmitOperand(right, kLoad) + "\n" + EmitOperand(left, kStore);
    int64_t bytes;
    if (RootOf(left->type)->IsStruct()) {
        bytes = m_compiler->Memory().LayoutType(left->type->GetRootType(), nullptr, 0);
    } else {
        // For arrays the smaller of the two sizes is copied, so the copy neither writes past the
        // target nor reads past the source.
        bytes = CopySize(left);
        if (IsReference(right)) bytes = std::min(bytes, CopySize(right));
    }
    return EmitOperand(right, kAddress) + "\n" + EmitOperand(left, kAddress) + "\n" +
           strprintf("\tMEMCPY\t%lld\n", (long long)bytes);
}

// Uses three labels: a stands before the first alternative after the THEN part, c before each
// following one, and b at the end. For IF x, ELSIF y, ELSE the failed tests go to a and then to c,
// and each finished branch jumps to b.
std::string CCodeGeneration::EmitIf(CNode* n) {
    CNode* cond = n->Child(0);
    CNode* thenList = n->Child(1);
    CNode* elsifs = nullptr;
    CNode* elseList = nullptr;
    for (size_t i = 2; i < n->children.size(); ++i) {
        if (n->children[i]->kind == ELSEIF_LIST)
            elsifs = n->children[i];
        else
            elseList = n->children[i];
    }
    std::string text = "\t;if\n";
    std::string a = m_label.NewLabel();
    // With a constant true condition the other branches cannot be reached, so only the THEN list
    // is emitted. A constant false one drops the THEN list instead, and the code goes on with the
    // alternatives.
    if (IsTrueConstant(cond)) return text + "\t;then\n" + EmitStatementList(thenList);
    bool wrote = false;
    if (!IsFalseConstant(cond)) {
        text +=
            EmitOperandOrValue(cond, TypeNamed("BOOL")) + "\tJNC " + a + "\n\t;then\n" + EmitStatementList(thenList);
        wrote = true;
    }
    std::string b;
    // The end label is needed only if there is something to jump over or an ELSIF that may fail. A
    // constant false IF with just an ELSE leaves b empty, and the ELSE list then runs straight
    // through.
    if ((elsifs || elseList) && wrote) {
        b = m_label.NewLabel();
        text += "\tJMP " + b + "\n";
    } else if (!wrote && elsifs) {
        b = m_label.NewLabel();
    }
    text += "\t" + a + ":\n";
    std::string c;
    if (elsifs) {
        size_t count = elsifs->children.size();
        for (size_t i = 0; i < count; ++i) {
            CNode* branch = elsifs->children[i];
            bool more = i + 1 < count || elseList;
            // The label c was made in the previous pass, where this branch counted as "more" to
            // come; it must be written before the next one replaces it.
            if (i > 0) text += "\t" + c + ":\n";
            if (more) c = m_label.NewLabel();
            // The last test without an ELSE behind it goes directly to the end, and its branch
            // then falls into the end label without a jump.
            text += EmitOperandOrValue(branch->Child(0), TypeNamed("BOOL")) + "\tJNC " + (more ? c : b) + "\n";
            text += EmitStatementList(branch->Child(1));
            if (more)
                text += "\tJMP " + b + "\n";
            else
                text += "\t" + b + ":";
        }
        if (elseList) text += "\t;else\n\t" + c + ":\n" + EmitStatementList(elseList) + "\t" + b + ":";
    } else if (elseList) {
        text += "\t;else\n" + EmitStatementList(elseList);
        if (!b.empty()) text += "\t" + b + ":";
    }
    return text;
}

// The test stands at the top, and the end label serves both the failed test and EXIT. A condition
// that is constant false leaves nothing to emit.
std::string CCodeGeneration::EmitWhile(CNode* n) {
    if (IsFalseConstant(n->Child(0))) return std::string();
    std::string text = "\t;while\n";
    std::string a = m_label.NewLabel();
    std::string b = m_label.NewLabel();
    // The end label is made directly before PushExitLabel, here as in the other loops, and the
    // call gets no argument, so keep the two together. The push must come before the body is
    // generated, for EXIT to find its target, and the pop after it, so that the enclosing loop's
    // target is in force again.
    m_label.PushExitLabel();
    text += "\t" + a + ":\n" + EmitOperandOrValue(n->Child(0), TypeNamed("BOOL")) + "\tJNC " + b + "\n" +
            EmitStatementList(n->Child(1)) + "\tJMP " + a + "\n\t" + b + ":\n";
    m_label.PopExitLabel();
    return text;
}

// The body runs before the first test, and the jump goes back while the condition is still false.
// The end label is reached by falling through or by an EXIT.
std::string CCodeGeneration::EmitRepeat(CNode* n) {
    std::string text = "\t;repeat\n";
    std::string a = m_label.NewLabel();
    text += "\t" + a + ":\n";
    std::string b = m_label.NewLabel();
    m_label.PushExitLabel();
    text += EmitStatementList(n->Child(0)) + EmitOperandOrValue(n->Child(1), TypeNamed("BOOL")) + "\tJNC " + a +
            "\n\t" + b + ":\n";
    m_label.PopExitLabel();
    return text;
}

std::string CCodeGeneration::EmitFor(CNode* n) {
    CNode* init = n->Child(0);
    CNode* end = n->Child(1);
    // The step is optional: four children are init, end, step and body, while three leave it out
    // and move the body forward. A missing step counts as 1.
    CNode* step = n->ChildCount() == 4 ? n->Child(2) : nullptr;
    CNode* body = n->ChildCount() == 4 ? n->Child(3) : n->Child(2);
    CNode* cv = init ? init->Child(0) : nullptr;
    CNode* start = init ? init->Child(1) : nullptr;
    if (!cv || !cv->variable) return std::string();
    const CType* ct = cv->type;
    const std::string t = TypeSuffix(ct);
    std::string text = "\t;for\n";
    std::string a = m_label.NewLabel();
    std::string b = m_label.NewLabel();
    m_label.PushExitLabel();
    text += EmitExpression(init) + "\t" + a + ":\n";
    bool stepConstant = !step || step->kind == IMM_INTEGER;
    int64_t s = step ? step->ival : 1;
    bool bounds = start && start->kind == IMM_INTEGER && end && end->kind == IMM_INTEGER;
    auto increment = [&](const std::string& stepText) {
        return EmitOperand(cv, kLoad) + "\n" + stepText + "\tADD" + t + "\n" + EmitOperand(cv, kStore) + "\n";
    };
    if (step && step->kind == IMM_INTEGER) {
        m_compiler->CheckConstantRange(ct, step, step->ival);
        s = step->ival;
    }
    std::string constStep = "\tPUSH" + t + strprintf("\t%lld\n", (long long)s);
    // The pass with the end value is the last one even where the next step leaves the type: the
    // increment wraps there, and the wrapped value would pass the end test again. Old and new value are
    // compared after the increment: a step up that gives a smaller value has wrapped, and so has a step
    // down that gives a larger one. Not needed where the end and the step are constants that leave room.
    int64_t afterEnd = 0;
    // For an INT variable, end 100 and step 1 give 101, which fits, so a plain increment will do.
    // End 32767 gives 32768, which does not fit, and the guarded form is used. A control variable
    // that is not an integer is guarded too, as FitsInteger answers false for it.
    const bool roomAfterEnd = stepConstant && end && end->kind == IMM_INTEGER &&
                              !__builtin_add_overflow(end->ival, s, &afterEnd) && FitsInteger(afterEnd, ct);
    auto guardedIncrement = [&](const std::string& stepText, bool up) {
        // Pushes the old value, increments, pushes the new one and leaves the loop if they are in
        // the wrong order. For INT, 32767 + 1 wraps to -32768, and 32767 > -32768 makes the jump
        // to the end.
        return EmitExpression(cv) + increment(stepText) + EmitExpression(cv) + (up ? "\tCMP GT" : "\tCMP LT") + t +
               "\n\tJC " + b + "\n";
    };
    auto constantIncrement = [&]() { return roomAfterEnd ? increment(constStep) : guardedIncrement(constStep, s > 0); };
    if (stepConstant && (bounds || s == 0)) {
        // A step of 0, or one that leads away from the end, gives no pass through the body. The
        // start assignment is already in the text and stays. The exit label has to be popped here
        // as well, because this return skips the common end of the method.
        if (s == 0 || (start->ival < end->ival && s < 0) || (start->ival > end->ival && s > 0)) {
            m_compiler->Errors().WarnForNeverRepeats(body ? body->loc : n->loc);
            m_label.PopExitLabel();
            return text;
        }
        // Start and end are known to allow a first pass, so the loop tests only at the bottom and
        // saves a jump per pass. FOR i := 1 TO 3 runs with 1, 2 and 3; then 4 <= 3 fails and
        // control falls out. Equal bounds give one pass.
        text += EmitStatementList(body) + constantIncrement() + EmitExpression(cv) + EmitOperandOrValue(end, ct) +
                (s < 1 ? "\tCMP GE" : "\tCMP LE") + t + "\n\tJC " + a + "\n";
    } else if (stepConstant) {
        // With an unknown start or end the loop may have no pass at all, so the test moves to the
        // top and is reversed: it jumps out when the variable is past the end. The end expression
        // is evaluated again before each pass.
        text += EmitExpression(cv) + EmitOperandOrValue(end, ct) + (s < 1 ? "\tCMP LT" : "\tCMP GT") + t + "\n\tJC " +
                b + "\n" + EmitStatementList(body) + constantIncrement() + "\tJMP " + a + "\n";
    } else {
        const std::string u = TypeSuffix(step->type ? step->type : ct);
        std::string c = m_label.NewLabel(), d = m_label.NewLabel(), f = m_label.NewLabel();
        std::string e = EmitOperandOrValue(step, ct);
        // The sign of the step is known only at run time, so it is tested before each pass:
        // positive goes to c, negative to d, and each compares with the end in its own direction.
        // A step of 0 takes the jump to the end label. Both directions meet at f, where the body
        // begins.
        text += e + "\tPUSH" + u + "\t0\n\tCMP GT" + u + "\n\tJC " + c + "\n";
        text += e + "\tPUSH" + u + "\t0\n\tCMP LT" + u + "\n\tJC " + d + "\n\tJMP " + b + "\n";
        text += "\t" + d + ":\n" + EmitExpression(cv) + EmitOperandOrValue(end, ct) + "\tCMP LT" + t + "\n\tJC " + b +
                "\n\tJMP " + f + "\n";
        text += "\t" + c + ":\n" + EmitExpression(cv) + EmitOperandOrValue(end, ct) + "\tCMP GT" + t + "\n\tJC " + b +
                "\n\t" + f + ":\n";
        // The old and the new value stay on the stack while the step's sign chooses the wrap test.
        std::string up = m_label.NewLabel();
        text += EmitStatementList(body) + EmitExpression(cv) + increment(e) + EmitExpression(cv) + e + "\tPUSH" + u +
                "\t0\n\tCMP GT" + u + "\n\tJC " + up + "\n\tCMP LT" + t + "\n\tJC " + b + "\n\tJMP " + a + "\n\t" + up +
                ":\n\tCMP GT" + t + "\n\tJC " + b + "\n\tJMP " + a + "\n";
    }
    text += "\t" + b + ":\n";
    m_label.PopExitLabel();
    return text + "\n";
}

// Emits the selector, then a table of CASE and CASER entries that name the label of their
// alternative, then the ELSE part and last the bodies. The bodies are generated first, because
// their text decides which labels the table uses.
std::string CCodeGeneration::EmitCase(CNode* n) {
    CNode* selector = n->Child(0);
    CNode* body = n->Child(1);
    CNode* elseList = n->Child(2);
    const CType* st = selector ? selector->type : nullptr;
    const std::string k = TypeSuffix(st);
    std::string text = "\t;case\n";
    // No exit target of its own: an EXIT in an alternative leaves the enclosing loop.
    std::string endLabel = m_label.NewLabel();
    std::vector<CNode*> items;
    std::vector<std::string> labels, codes;
    // The children come in pairs, a list of values followed by its statements.
    for (size_t i = 0; body && i + 1 < body->children.size(); i += 2) {
        items.push_back(body->children[i]);
        std::string code = EmitStatementList(body->children[i + 1]);
        std::string label;
        // An alternative whose text equals that of an earlier one takes over its label and drops
        // its own text, so the shared body is written once. The text includes the file and line
        // marks and the label names, so these must be equal too.
        for (size_t j = codes.size(); j-- > 0;)
            if (!codes[j].empty() && codes[j] == code) {
                label = labels[j];
                code.clear();
                break;
            }
        if (label.empty()) label = m_label.NewLabel();
        labels.push_back(label);
        codes.push_back(code);
    }
    text += EmitOperandOrValue(selector, st);
    for (size_t i = 0; i < items.size(); ++i)
        for (CNode* item : items[i]->children) {
            if (item->kind == DOTDOT) {
                m_compiler->CheckConstantRange(st, item->Child(0), item->Child(0)->ival);
                m_compiler->CheckConstantRange(st, item->Child(1), item->Child(1)->ival);
                text += "\tCASER " + k +
                        strprintf(" %lld  %lld ", (long long)item->Child(0)->ival, (long long)item->Child(1)->ival) +
                        labels[i] + "\n";
            } else {
                m_compiler->CheckConstantRange(st, item, item->ival);
                text += "\tCASE " + k + strprintf(" %lld ", (long long)item->ival) + labels[i] + "\n";
            }
        }
    text += "\tPOP" + k + "\n";
    if (elseList) text += EmitStatementList(elseList);
    // The jump in front of each body ends whatever comes before it, be it the ELSE part or another
    // body; without it, control would run on into the next alternative.
    for (size_t i = 0; i < items.size(); ++i)
        if (!codes[i].empty()) text += "\tJMP " + endLabel + "\n\t" + labels[i] + ":\n" + codes[i];
    text += "\t" + endLabel + ":\n";
    return text;
}

// ----- calls -----

std::string CCodeGeneration::EmitFunctionCall(CNode* n) {
    // Pushes the arguments from left to right and then calls. What is pushed for a reference
    // depends on the formal parameter: an address for outputs, in-outs and strings, the value for
    // other scalars. For an aggregate the load form gives its address anyway.
    auto* f = dynamic_cast<CFunction*>(n->pou);
    if (!f) return std::string();
    std::string text;
    CNode* args = n->Child(0);
    for (size_t i = 0; args && i < args->children.size(); ++i) {
        CNode* x = args->children[i];
        CVariable* formal = f->parameters && i < f->parameters->size() ? (*f->parameters)[i] : nullptr;
        if (IsReference(x)) {
            bool byAddress =
                formal && (formal->output || formal->inOut || IsStringType(formal->type)) && !IsAggregate(formal->type);
            text += EmitOperand(x, byAddress ? kAddress : kLoad) + "\n";
            if (formal && !formal->output && !formal->inOut && IsStringType(formal->type)) {
                // The characters the callee may take: the actual's length, bounded by the formal's.
                int from = StringCapacity(x);
                // A string passed by value needs two entries, its address and a character count. A
                // variable of 80 characters given to a formal of 20 pushes 20, so the callee does
                // not take more than it has room for.
                if (from < 0) from = int(CopySize(x) / StringAlign(x->type));
                text += "\tPUSH" + Pointer() +
                        strprintf("\t%lld\n", (long long)std::min<int64_t>(from, StringLength(formal)));
            }
        } else if (x->kind == STR_DIR) {
            // The callee copies a string from an address; a literal has none.
            m_compiler->Errors().ErrorAt(
                "a string literal cannot be passed to a function: assign it to a STRING variable", x->loc.first_line,
                x->loc.first_column);
        } else {
            text += EmitOperandOrValue(x, formal ? formal->type : nullptr);
        }
    }
    RecordCall(f);
    text += "\tJSR FUNCTION_" + PouLabelName(f);
    // Here the node is marked so that nothing takes the result; it is popped to leave the stack as
    // it was before the call.
    if (n->ival == 1 && f->returnType) text += "\n\tPOP" + TypeSuffix(f->returnType);
    return text;
}

std::string CCodeGeneration::EmitReturn(CFunction* f) {
    std::string text = "\t;Return value\n";
    if (m_label.HasReturnLabel()) text += "\t" + m_label.GetReturnLabel() + ":\n";
    if (f && f->returnVariable) text += "\tPUSH\t" + VariableOperandText(f->returnVariable) + "\n";
    return text + "\tRTS";
}

// Stores the inputs into the instance, pushes the instance's address, calls the block and fetches
// the outputs. Inputs and outputs are collected in separate texts, so the order in which they were
// written in the call does not matter.
std::string CCodeGeneration::EmitFbCall(CNode* n) {
    CVariable* inst = n->variable;
    auto* fbType = inst ? dynamic_cast<CTypeStructFB*>(inst->type ? inst->type->GetRootType() : nullptr) : nullptr;
    if (!fbType) return std::string();
    const std::string p = Pointer();
    const int slot = PointerSlot();
    std::string area = AreaPrefix(inst);
    // The instance is reached through an address when it is a member of the block being generated
    // or a parameter that holds the caller's instance.
    int memberIndex = m_currentFb && inst->local ? MemberIndex(inst->name) : -1;
    // An indirect instance has no fixed place for its members. Each access then starts from the
    // address in base and adds the member's offset, while a direct instance uses one fixed offset
    // for instance and member together.
    bool indirect = memberIndex >= 0 || inst->output || inst->inOut;
    std::string base = memberIndex >= 0
                           ? "\tPUSH" + p + strprintf("\t[local+%d]\t;&", (memberIndex + 1) * slot) + inst->name + "\n"
                           : "\tPUSH" + p + "\t[" + area + strprintf("%d]\t;", inst->offset) + inst->name + "\n";
    // Pushes the address of a member, with a BOOL's bit number packed above the offset in the same
    // form that EmitOperand uses. The first member, at offset 0 and bit 0, needs no addition.
    auto memberAddress = [&](const CMember* m) {
        int bit = IsBoolType(m->type) ? fbType->GetMemberBit(m) : 0;
        std::string text = base;
        if (m->offset != 0 || bit != 0) {
            uint32_t value = (uint32_t(bit) << 24) | uint32_t(m->offset);
            text += "\tPUSH" + p + "\t" + (bit ? strprintf("%u\t;0x%08X", value, value) : strprintf("%d", m->offset)) +
                    "\n\tADD" + p + "\n";
        }
        return text;
    };
    auto direct = [&](const CMember* m) {
        std::string text = "[" + area + strprintf("%d]", inst->offset + m->offset);
        if (IsBoolType(m->type)) text += strprintf(".%d", fbType->GetMemberBit(m));
        return text + "\t;" + inst->name + "." + m->name + "\n";
    };
    CNode* params = n->Child(0);
    std::string inputs, outputs;
    for (size_t i = 0; params && i < params->children.size(); ++i) {
        CNode* item = params->children[i];
        CNode* formal = item->Child(0);
        CNode* actual = item->Child(1);
        auto* m = formal ? dynamic_cast<CMemberFB*>(formal->member) : nullptr;
        if (!m || !actual) continue;
        bool aggregate = IsAggregate(m->type);
        int64_t bytes = RootOf(m->type)->IsStruct()
                            ? RootOf(m->type)->sizeBits / 8
                            : std::min<int64_t>(CopySize(actual),
                                                m_compiler->Memory().LayoutType(m->type->GetRootType(), m->dims, 0));
        if (item->kind == ASSIGN_FB) {
            // An in-out member stores the address of the actual variable, not a copy of it, so the
            // block works on the caller's data.
            if (m->inOut) {
                inputs += EmitOperand(actual, aggregate ? kLoad : kAddress) + "\n";
                inputs += indirect ? memberAddress(m) + "\tPOPI" + p + "\n" : "\tPOP" + p + "\t" + direct(m);
            } else if (aggregate) {
                inputs += EmitOperand(actual, kAddress) + "\n";
                inputs += indirect ? memberAddress(m) : "\tPUSH&" + p + "\t" + direct(m);
                inputs += strprintf("\tMEMCPY\t%lld\n", (long long)bytes);
            } else if (IsStringType(m->type)) {
                // A string input is copied byte by byte, bounded by the member's length.
                const CType* st = RootOf(m->type);
                int align = st->align > 0 ? st->align : 1;
                auto* declared = dynamic_cast<const CInitString*>(m->init);
                int capacity = declared ? declared->GetLength() : -1;
                // EmitStringInit writes to fixed places, so a literal can be passed only to an
                // instance that has one. The other strings must be variables, as a MEMCPY needs a
                // source address.
                if (actual->kind == STR_DIR && !indirect) {
                    inputs += EmitStringInit(area, inst->offset + m->offset, capacity, align, actual->text, true);
                } else if (IsReference(actual) && capacity >= 0) {
                    int from = StringCapacity(actual);
                    // A variable of 10 characters given to a member of 4 copies 4. If the length
                    // of the actual is not known, the member's full length is copied.
                    int count = from >= 0 ? std::min(from, capacity) : capacity;
                    inputs += EmitOperand(actual, kAddress) + "\n";
                    inputs += indirect ? memberAddress(m) : "\tPUSH&(SINT)\t" + direct(m);
                    inputs += strprintf("\tMEMCPY\t%d\n", count * align);
                    if (count < capacity) {
                        // The copy ends short of the member's length: its end goes with it.
                        inputs += "\tPUSH(SINT)\t0\n" + (indirect ? memberAddress(m) : "\tPUSH&(SINT)\t" + direct(m)) +
                                  "\tPUSH" + Pointer() + strprintf("\t%d\n\tADD", count * align) + Pointer() +
                                  "\n\tPOPI(SINT)\n";
                    }
                } else {
                    m_compiler->Errors().ErrorAt("this string cannot be passed to the block: use a STRING variable",
                                                 actual->loc.first_line, actual->loc.first_column);
                }
            } else {
                inputs += EmitOperandOrValue(actual, m->type);
                inputs += indirect ? memberAddress(m) + "\tPOPI" + TypeSuffix(m->type) + "\n"
                                   : "\tPOP" + TypeSuffix(m->type) + "\t" + direct(m);
            }
        } else {
            // An output needs a variable to receive it; anything else is passed over.
            if (!IsReference(actual)) continue;
            if (aggregate) {
                outputs += indirect ? memberAddress(m) : "\tPUSH&" + p + "\t" + direct(m);
                outputs += EmitOperand(actual, kAddress) + "\n" + strprintf("\tMEMCPY\t%lld\n", (long long)bytes);
            } else {
                outputs += indirect ? memberAddress(m) + "\tPUSHI" + TypeSuffix(m->type) + "\n"
                                    : "\tPUSH" + TypeSuffix(m->type) + "\t" + direct(m);
                outputs += EmitOperand(actual, kStore) + "\n";
            }
        }
    }
    std::string call = inputs;
    // The block finds its instance through this address. An indirect instance hands on the address
    // it holds, and a direct one pushes the address of its own place with the "&" form.
    if (indirect)
        call += base;
    else
        call += "\tPUSH&" + p + "\t[" + area + strprintf("%d]\t;", inst->offset) + inst->name + "\n";
    if (fbType->block) {
        RecordCall(fbType->block);
        call += "\tJSR FUNCTION_" + fbType->block->name + "\n";
    }
    call += outputs;
    // Removes the last line end, which EmitExpression adds again.
    call.pop_back();
    return call;
}

// ----- initial values -----

namespace {
// An empty result means "no scalar value to write": the value is missing, or it is a string, array
// or structure, which have their own methods. Callers emit nothing for it.
std::string ValueText(const CType* type, const CInitValue* v, CErrorHandler& errors) {
    if (!v || v->IsArray() || v->IsStruct() || v->IsString() || v->Kind() == CInitValue::kNone) return std::string();
    const CType* r = RootOf(type);
    if (r && r->IsReal()) {
        double d = v->IsReal() ? v->GetDouble() : v->IsBool() ? double(v->GetBool()) : double(v->GetInt64());
        // Checked where it was declared; one that got past reaches no image.
        if (!std::isfinite(d) || (r->name == "REAL" && std::fabs(d) >= CQuillet::kRealRoundingLimit))
            errors.ErrConstantOutOfRange(strprintf("%g", d), r->name);
        return CCodeGeneration::ImmediateText(type, d);
    }
    if (v->IsBool()) return v->GetBool() ? "1" : "0";
    // A real value given to an integer is rounded to the nearest whole number, halves away from
    // zero: 2.5 becomes 3 and -2.5 becomes -3.
    if (v->IsReal()) return strprintf("%lld", (long long)std::llround(v->GetDouble()));
    int64_t value = v->IsInt32() && r && r->IsSigned() ? int64_t(v->GetInt32()) : v->GetInt64();
    if (r && r->IsBool()) value = value != 0;
    return strprintf("%lld", (long long)value);
}
}  // namespace

// An initial value is handed on only if its kind matches the type. A structure or array without
// one is still walked, since the members of a structure type can bring initial values of their
// own.
std::string CCodeGeneration::EmitVariableInit(const CVariable* v) {
    const CType* t = RootOf(v->type);
    if (!t) return std::string();
    if (t->IsStruct()) return EmitStructInit(t, v->offset, v->init && v->init->IsStruct() ? v->init : nullptr, v->name);
    if (t->IsArray()) {
        const CArrayOfArrayIndex* shape = v->IsArrayVariable() ? static_cast<const CVariableArray*>(v)->dims : nullptr;
        return EmitArrayInit(t, v->offset, shape, 0, v->init && v->init->IsArray() ? v->init : nullptr, v->name);
    }
    if (t->IsString()) {
        auto* s = dynamic_cast<const CInitString*>(v->init);
        if (!s || !s->HasText()) return std::string();
        return EmitStringInit(m_area, v->offset, s->GetLength(), t->align, s->GetText(), true);
    }
    std::string text = ValueText(v->type, v->init ? v->init : nullptr, m_compiler->Errors());
    if (text.empty()) return std::string();
    return "\tPUSH\t" + TypeSuffix(v->type) + "\t" + text + "\n\tPOP\t" + VariableOperandText(v) + "\n";
}

// Elements are numbered from 0 across all dimensions of the level, so the index in the listing is
// the position in memory and not the declared index. Without a valid shape for the level nothing
// is emitted.
std::string CCodeGeneration::EmitArrayInit(const CType* arrayType, int64_t offset, const CArrayOfArrayIndex* shape,
                                           int level, const CInitValue* init, const std::string& path) {
    auto* a = dynamic_cast<const CTypeArray*>(RootOf(arrayType));
    if (!a || !shape || !shape->Level(level)) return std::string();
    auto* items = dynamic_cast<const CInitArray*>(init);
    int64_t count = shape->Level(level)->GetElementCount();
    int64_t stride = ArrayStride(a, shape, level, -1);
    const CType* e = a->element;
    std::string text;
    for (int64_t i = 0; i < count; ++i) {
        const CInitValue* item = items ? items->GetElementAt(i) : nullptr;
        std::string pi = path + strprintf("[%lld]", (long long)i);
        const CType* er = RootOf(e);
        if (!er) break;
        if (er->IsArray()) {
            // The inner array uses the same shape one level deeper, and its offset has already
            // moved by the outer stride.
            text += EmitArrayInit(e, offset + stride * i, shape, level + 1, item, pi);
        } else if (er->IsStruct()) {
            text += EmitStructInit(e, offset + stride * i, item, pi);
        } else {
            // Without a list of values no scalar element has anything to write, so the loop ends
            // at the first one and does not run through a large array. Nested arrays and
            // structures are handled above, as their members may have values of their own.
            if (!items) {
                if (!item) break;
                continue;
            }
            std::string value = ValueText(e, item, m_compiler->Errors());
            if (value.empty()) continue;
            std::string place;
            // BOOL elements use the same packing as in EmitOperand: element 10 with alignment 1
            // goes to byte 1, bit 2. The two must agree, or the program would read other bits than
            // were initialised here.
            if (IsBoolType(e))
                place = strprintf("%lld].%d", (long long)(offset + (i / 8) * std::max(1, e->align)), int(i % 8));
            else
                place = strprintf("%lld]", (long long)(offset + stride * i));
            text += "\tPUSH" + TypeSuffix(e) + " \t" + value + "\n\tPOP" + TypeSuffix(e) + " \t[" + m_area + place +
                    ";" + pi + "\n";
        }
    }
    return text;
}

// Walks the members in declaration order and adds each member's offset to that of the structure.
// The recursion goes through this method and EmitArrayInit until only scalars and strings are
// left.
std::string CCodeGeneration::EmitStructInit(const CType* structType, int64_t offset, const CInitValue* init,
                                            const std::string& path) {
    auto* s = dynamic_cast<const CTypeStruct*>(RootOf(structType));
    if (!s) return std::string();
    auto* given = dynamic_cast<const CInitStruct*>(init);
    std::string text;
    for (const CMember* m : s->members) {
        const CType* mt = RootOf(m->type);
        if (!mt) continue;
        std::string pm = path + "." + m->name;
        int64_t om = offset + m->offset;
        // The values of a given structure are looked up under the lower-case member name, while
        // the listing keeps the name as declared.
        const CInitValue* entry = given ? given->GetMember(ToLower(m->name)) : nullptr;
        if (mt->IsStruct()) {
            text += EmitStructInit(mt, om, given && entry ? entry : m->init, pm);
        } else if (mt->IsArray()) {
            // An array member starts at level 0 of its own dimensions, since the shape of an array
            // around this structure does not describe it.
            text += EmitArrayInit(mt, om, m->dims, 0, given && entry && entry->IsArray() ? entry : m->init, pm);
        } else if (mt->IsString()) {
            const CInitValue* value = given ? entry : m->init;
            auto* str = dynamic_cast<const CInitString*>(value);
            auto* declared = dynamic_cast<const CInitString*>(m->init);
            // The length comes from the member's declaration where there is one, so a longer text
            // in the given value is cut to the room the member has.
            if (str && str->HasText())
                text += EmitStringInit(m_area, om, declared ? declared->GetLength() : str->GetLength(), mt->align,
                                       str->GetText(), true);
        } else {
            const CInitValue* value = given ? entry : m->init;
            std::string v = ValueText(m->type, value, m_compiler->Errors());
            if (v.empty()) continue;
            // A BOOL member shares its unit with others, so the place needs the bit number as well
            // as the offset.
            std::string bit = IsBoolType(m->type) ? strprintf(".%d", s->GetMemberBit(m)) : std::string();
            text += "\tPUSH" + TypeSuffix(m->type) + (given ? "\t" : " \t") + v + "\n\tPOP" + TypeSuffix(m->type) +
                    " \t[" + m_area + strprintf("%lld]", (long long)om) + bit + ";" + pm + "\n";
        }
    }
    return text;
}
