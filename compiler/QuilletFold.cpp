// Folding of literal operators while parsing and of constant expressions in declarations.
// Integer arithmetic wraps in unsigned 64 (or 32) bits; results without a defined value
// (division by zero, the most negative value over -1, NaN or out-of-range conversions) are
// diagnosed instead of computed.
#include <cmath>
#include <cstdio>

#include "compiler/Node.h"
#include "compiler/Quillet.h"
#include "compiler/Tokens.h"
#include "compiler/Type.h"
#include "compiler/Variable.h"

using namespace quillet;

namespace {
// Replaces operators whose operands are known at compile time by their result, rewriting the tree
// in place. FoldLiterals looks at literal children and turns the node into a literal or into
// ERROR_. FoldConstantExpression works on operands that carry constant values: it fetches them
// with ConstantValue, computes through FoldValues or its literal variants, and makes the node a
// SIMPLIFIED one holding the value. Both finish with CollapseFoldedNode, which deletes the
// children, so whatever is needed from them must be read first. FoldValues returns null when it
// has no result, and the shared flag m_foldFailed marks the nulls that are errors.
int64_t Wrap(uint64_t v) { return int64_t(v); }
int64_t Add(int64_t a, int64_t b) { return Wrap(uint64_t(a) + uint64_t(b)); }
int64_t Sub(int64_t a, int64_t b) { return Wrap(uint64_t(a) - uint64_t(b)); }
int64_t Mul(int64_t a, int64_t b) { return Wrap(uint64_t(a) * uint64_t(b)); }
// Negating through unsigned keeps the most negative value defined: it wraps back to itself, where
// a signed negation would overflow. The integer ABS cases use this too, so ABS of INT64_MIN stays
// INT64_MIN.
int64_t Neg(int64_t a) { return Wrap(0 - uint64_t(a)); }

// Double to a 64-bit integer, truncated toward zero; false when it has no such value.
bool ToInt64(double d, int64_t* out) {
    // Both limits are powers of two that a double holds exactly. 2^63 is already too large, hence
    // >=, while -2^63 is a valid int64_t, hence a plain <. NaN needs its own test because it
    // compares false with everything. The cast below would be undefined for values refused here.
    if (std::isnan(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0) return false;
    *out = int64_t(d);
    return true;
}

bool IsLiteral(const CNode* n) { return n && n->IsConstant(); }
bool IsBoolLiteral(const CNode* n) { return n && (n->kind == TRUE_ || n->kind == FALSE_); }
// Integer reading of a literal: TRUE is 1, FALSE is 0 and a real is cut toward zero, so 2.9 reads
// as 2. ToInt64 leaves v alone on failure, so a real without a 64-bit value reads as 0.
int64_t LiteralInt(const CNode* n) {
    if (n->kind == TRUE_) return 1;
    if (n->kind == FALSE_) return 0;
    if (n->kind == IMM_REAL) {
        int64_t v = 0;
        ToInt64(n->rval, &v);
        return v;
    }
    return n->ival;
}
double LiteralReal(const CNode* n) { return n->kind == IMM_REAL ? n->rval : double(LiteralInt(n)); }
bool LiteralTruth(const CNode* n) { return n->kind == TRUE_ ? true : n->kind == FALSE_ ? false : n->ival != 0; }
bool IsComparison(int op) { return op == EQ || op == NE || op == LT || op == GT || op == LE || op == GE; }
// FoldLiterals hands the operators its switch does not name to Compare, so anything outside this
// set has to be turned away before that.
bool InTwoOperandSet(int op) {
    return op == '+' || op == '-' || op == '*' || op == '/' || op == MOD || op == POWER || op == AND || op == OR ||
           op == XOR || IsComparison(op);
}
// GE shares the default branch, so callers must have established that op is a comparison.
template <typename T>
bool Compare(int op, T a, T b) {
    switch (op) {
    case EQ: return a == b;
    case NE: return a != b;
    case LT: return a < b;
    case GT: return a > b;
    case LE: return a <= b;
    default: return a >= b;
    }
}
}  // namespace

void CQuillet::Beep() {
    // The internal-inconsistency signal: an audible bell on the error stream.
    std::fputc('\a', stderr);
}

// Last step when a node becomes a constant. The children are destroyed, so callers copy values and
// types out of them beforehand. The location is taken from the first and last child before they
// go; with a single child the node keeps its own.
void CQuillet::CollapseFoldedNode(CNode* n) {
    size_t count = n->children.size();
    if (count == 2) {
        n->loc.first_line = n->children[0]->loc.first_line;
        n->loc.first_column = n->children[0]->loc.first_column;
        n->loc.last_line = n->children[1]->loc.first_line;
        n->loc.last_column = n->children[1]->loc.first_column;
    } else if (count == 3) {
        n->loc.first_line = n->children[0]->loc.first_line;
        n->loc.first_column = n->children[0]->loc.first_column;
        n->loc.last_line = n->children[2]->loc.first_line;
        n->loc.last_column = n->children[2]->loc.first_column;
    }
    for (CNode* c : n->children) DeleteTree(c);
    n->children.clear();
}

// Merges the literal operands of MIN or MAX into the first of them and leaves the other operands
// in place. MIN(x, 5, 3) becomes MIN(x, 3): 5 is the keeper, takes over the value 3, and the third
// operand is removed.
void CQuillet::FoldMinMaxLiterals(CNode* n) {
    CNode* list = n->Child(0);
    if (!list) return;
    if (list->children.size() < 2) {
        m_errors.ErrParameterCount(n->loc, int(list->children.size()));
        n->kind = ERROR_;
        return;
    }
    bool isMin = n->kind == MIN;
    int keeper = -1;
    // The loop header has no increment: erasing moves the next operand into slot i, so i advances
    // just for operands that stay. The keeper lies before i, so its index survives the erasing.
    for (size_t i = 0; i < list->children.size();) {
        CNode* a = list->children[i];
        if (IsBoolLiteral(a) || a->kind == STR_DIR || a->kind == DATE_AND_TIME_DIR || a->kind == DATE_DIR ||
            a->kind == TIME_DIR) {
            // n->kind still names the operator here and goes into the message, so it is
            // overwritten after the report.
            m_errors.ErrOperatorMismatch(n->loc, n->kind);
            n->kind = ERROR_;
            return;
        }
        if (a->kind != IMM_INTEGER && a->kind != IMM_REAL) {
            ++i;
            continue;
        }
        if (keeper < 0) {
            keeper = int(i++);
            continue;
        }
        CNode* k = list->children[size_t(keeper)];
        // Literals are not converted to each other: MIN(1, 2.0) is a mismatch.
        if (a->kind != k->kind) {
            m_errors.ErrOperatorMismatch(n->loc, n->kind);
            n->kind = ERROR_;
            return;
        }
        if (a->kind == IMM_INTEGER) {
            if (isMin ? a->ival < k->ival : a->ival > k->ival) k->ival = a->ival;
        } else {
            if (isMin ? a->rval < k->rval : a->rval > k->rval) k->rval = a->rval;
        }
        DeleteTree(a);
        list->children.erase(list->children.begin() + long(i));
    }
    if (list->children.size() == 1) {
        // The list began with at least two operands, so one left means that all were literals
        // merged into the keeper. Its values are copied before collapsing, which deletes the list
        // and this literal with it.
        CNode* only = list->children[0];
        if (only->kind == IMM_INTEGER || only->kind == IMM_REAL) {
            n->kind = only->kind;
            n->ival = only->ival;
            n->rval = only->rval;
            CollapseFoldedNode(n);
        }
    }
}

// Folds one node by looking at its direct children, so nested operators have to be folded from the
// inside out: 2 * 3 first, then 1 + 6. A node that cannot be folded keeps its operator; one with
// an error becomes ERROR_ and is not collapsed.
void CQuillet::FoldLiterals(CNode* n) {
    int op = n->kind;
    if (op == MIN || op == MAX) return FoldMinMaxLiterals(n);
    size_t count = n->children.size();
    auto becomeInt = [&](int64_t v) {
        bool complemented = op == NOT;
        // The mark spreads from any operand, so (NOT 16#FF) AND 16#FFFF carries it too.
        // CheckConstantRange uses it to read a negative result as a bit pattern. It has to be
        // gathered before the children are deleted.
        for (const CNode* c : n->children) complemented = complemented || (c && c->complemented);
        n->kind = IMM_INTEGER;
        n->ival = v;
        n->complemented = complemented;
        CollapseFoldedNode(n);
    };
    auto becomeReal = [&](double v) {
        n->kind = IMM_REAL;
        n->rval = v;
        n->ival = 0;
        CollapseFoldedNode(n);
    };
    auto becomeBool = [&](bool v) {
        n->kind = v ? TRUE_ : FALSE_;
        CollapseFoldedNode(n);
    };
    auto error = [&]() { n->kind = ERROR_; };
    if (count == 1) {
        CNode* c = n->children[0];
        if (op != NEG && op != ABS && op != SQRT && op != NOT) return;
        if (c->kind == IMM_INTEGER) {
            int64_t v = c->ival;
            if (op == NEG) return becomeInt(Neg(v));
            if (op == ABS) return becomeInt(v < 0 ? Neg(v) : v);
            if (op == NOT) return becomeInt(~v);
            // Only SQRT is left at this point. A negative integer is an error; otherwise the root
            // is cut to an integer, so SQRT(10) gives 3.
            if (v < 0) {
                m_errors.ErrConstantNotInteger(n->loc);
                return error();
            }
            return becomeInt(int64_t(std::sqrt(double(v))));
        }
        if (c->kind == IMM_REAL) {
            double x = c->rval;
            // A literal beyond a REAL keeps its written text, so its message can name it.
            if ((op == NEG || op == ABS) && !c->text.empty()) n->text = (op == NEG ? "-" : "") + c->text;
            if (op == NEG) return becomeReal(-x);
            if (op == ABS) return becomeReal(std::fabs(x));
            if (op == SQRT) return becomeReal(std::sqrt(x));
            // Only NOT gets this far, and it is not defined for reals.
            m_errors.ErrRealOperator(n->loc, op);
            return error();
        }
        // Other operators on TRUE or FALSE, such as NEG, leave the node unfolded without a
        // message.
        if (op == NOT && IsBoolLiteral(c)) return becomeBool(c->kind == FALSE_);
        return;
    }
    if (count == 2) {
        if (!InTwoOperandSet(op)) return;
        CNode* a = n->children[0];
        CNode* b = n->children[1];
        // With two integers AND, OR and XOR work on the bits, so 1 AND 2 is the integer 0, not
        // FALSE.
        if (a->kind == IMM_INTEGER && b->kind == IMM_INTEGER) {
            int64_t x = a->ival, y = b->ival;
            switch (op) {
            case '+': return becomeInt(Add(x, y));
            case '-': return becomeInt(Sub(x, y));
            case '*': return becomeInt(Mul(x, y));
            case '/':
            case MOD:
                // Zero and the INT64_MIN over -1 case are tested before any / or %, because C++
                // leaves both undefined and they may trap in the compiler itself.
                if (y == 0) {
                    m_errors.ErrDivisionByZero(n->loc);
                    return error();
                }
                if (x == INT64_MIN && y == -1) {
                    m_errors.ErrConstantOverflow(n->loc);
                    return error();
                }
                if (op == MOD) return becomeInt(x % y);
                // A remainder means that the quotient drops a fraction: 7 / 2 warns and folds to
                // 3, while 6 / 2 folds to 3 silently.
                if (x % y != 0) m_errors.WarnQuotientCast(b->loc);
                return becomeInt(x / y);
            case POWER: {
                int64_t v;
                // The power is computed in double and cut to an integer: 2 to the -1 is 0.5 and
                // becomes 0. 0 to the -1 is infinite, so ToInt64 refuses it and the error is
                // reported.
                if (!ToInt64(std::pow(double(x), double(y)), &v)) {
                    m_errors.ErrConstantNotInteger(n->loc);
                    return error();
                }
                return becomeInt(v);
            }
            case AND: return becomeInt(x & y);
            case OR: return becomeInt(x | y);
            case XOR: return becomeInt(x ^ y);
            default: return becomeBool(Compare(op, x, y));
            }
        }
        if (a->kind == IMM_REAL && b->kind == IMM_REAL) {
            double x = a->rval, y = b->rval;
            switch (op) {
            case '+': return becomeReal(x + y);
            case '-': return becomeReal(x - y);
            case '*': return becomeReal(x * y);
            case '/':
                if (y == 0.0) {
                    m_errors.ErrDivisionByZero(n->loc);
                    return error();
                }
                return becomeReal(x / y);
            case POWER: return becomeReal(std::pow(x, y));
            case MOD:
            case AND:
            case OR:
            case XOR: m_errors.ErrRealOperator(n->loc, op); return error();
            default: return becomeBool(Compare(op, x, y));
            }
        }
        bool mixed = (a->kind == IMM_INTEGER && b->kind == IMM_REAL) || (a->kind == IMM_REAL && b->kind == IMM_INTEGER);
        if (mixed) {
            // The base decides the kind of a mixed power: 2 to the 0.5 is cut to the integer 1,
            // while 2.0 to the 3 stays real as 8.0.
            if (op == POWER) {
                if (a->kind == IMM_INTEGER) {
                    int64_t v;
                    if (!ToInt64(std::pow(double(a->ival), b->rval), &v)) {
                        m_errors.ErrConstantNotInteger(n->loc);
                        return error();
                    }
                    return becomeInt(v);
                }
                return becomeReal(std::pow(a->rval, double(b->ival)));
            }
            // A mixed comparison such as 1 < 2.0 stays in the tree without a message, whereas
            // mixed arithmetic is reported as a mismatch.
            if (IsComparison(op)) return;
            m_errors.ErrOperatorMismatch(n->loc, op);
            return error();
        }
        auto boolish = [](const CNode* c) {
            return IsBoolLiteral(c) || (c->kind == IMM_INTEGER && (c->ival == 0 || c->ival == 1));
        };
        // Two integers were dealt with above, so at least one side is TRUE or FALSE here. A 0 or 1
        // on the other side is rewritten as a boolean: TRUE AND 1 folds to TRUE, while TRUE AND 2
        // is left unfolded.
        if ((op == AND || op == OR || op == XOR) && boolish(a) && boolish(b)) {
            for (CNode* c : {a, b})
                if (c->kind == IMM_INTEGER) c->kind = c->ival ? TRUE_ : FALSE_;
            bool x = a->kind == TRUE_, y = b->kind == TRUE_;
            return becomeBool(op == AND ? (x && y) : op == OR ? (x || y) : (x != y));
        }
        // A left operand that settles the result makes the right one irrelevant, constant or not:
        // FALSE AND x is FALSE, and the subtree of x is deleted. Just the left side is tested, so
        // x AND FALSE stays.
        if (op == AND && (a->kind == FALSE_ || (a->kind == IMM_INTEGER && a->ival == 0))) {
            becomeBool(false);
            n->type = m_types.Find("BOOL");
            return;
        }
        if (op == OR && (a->kind == TRUE_ || (a->kind == IMM_INTEGER && a->ival == 1))) {
            becomeBool(true);
            n->type = m_types.Find("BOOL");
            return;
        }
        return;
    }
    if (count == 3 && (op == MULDIV || op == LIMIT)) {
        int ints = 0, reals = 0;
        for (CNode* c : n->children) {
            ints += c->kind == IMM_INTEGER;
            reals += c->kind == IMM_REAL;
        }
        // The counts separate three cases: an operand that is not a number leaves the node alone,
        // three of one kind fold, and a mixture reaches the mismatch error at the end.
        if (ints + reals != 3) return;
        CNode* a = n->children[0];
        CNode* b = n->children[1];
        CNode* c = n->children[2];
        if (ints == 3) {
            if (op == MULDIV) {
                if (c->ival == 0) {
                    m_errors.ErrDivisionByZero(n->loc);
                    return error();
                }
                // The product wraps in 64 bits before the division, so the check against -1 looks
                // at p and not at the operands. MULDIV(7, 3, 2) is 21 / 2 = 10.
                int64_t p = Mul(a->ival, b->ival);
                if (p == INT64_MIN && c->ival == -1) {
                    m_errors.ErrConstantOverflow(n->loc);
                    return error();
                }
                return becomeInt(p / c->ival);
            }
            // The operands are lower limit, value and upper limit. The larger of the first two is
            // capped by the third: LIMIT(0, 15, 10) goes to 15 and then to 10. If the limits
            // cross, the upper one wins: LIMIT(5, 1, 3) is 3.
            int64_t lo = a->ival > b->ival ? a->ival : b->ival;
            return becomeInt(c->ival < lo ? c->ival : lo);
        }
        if (reals == 3) {
            if (op == MULDIV) {
                if (c->rval == 0.0) {
                    m_errors.ErrDivisionByZero(n->loc);
                    return error();
                }
                return becomeReal(a->rval * b->rval / c->rval);
            }
            double lo = a->rval > b->rval ? a->rval : b->rval;
            return becomeReal(c->rval < lo ? c->rval : lo);
        }
        m_errors.ErrOperatorMismatch(n->loc, op);
        return error();
    }
}

// ----- constant folding of declaration expressions -----

CInitValue* CQuillet::ConstantValue(CNode* operand, CType** type, bool* owned) {
    *owned = false;
    *type = operand->type;
    // Ownership depends on the kind. For DOT and ARRAY_ELEMENT the caller gets a clone to delete,
    // signalled by owned; the other kinds lend a pointer that stays with the variable, type or
    // node. Null means no constant value, which includes plain literals, so callers test those
    // with IsLiteral.
    switch (operand->kind) {
    case IDENTIFIER:
        if (!operand->variable) return nullptr;
        if (operand->variable->init) return operand->variable->init;
        return operand->variable->type ? operand->variable->type->init : nullptr;
    case SIMPLIFIED: return operand->init;
    case DOT:
    case ARRAY_ELEMENT: *owned = true; return InitValueOfAccess(operand);
    default: return nullptr;
    }
}

// The kind of a picks the arithmetic and b is read in that kind, so the operand order matters. The
// caller owns the result. Null with m_foldFailed set means that the operation has no value; null
// without it means that these kinds do not support the operator. A null where silences the
// messages but not the flag.
CInitValue* CQuillet::FoldValues(const CInitValue* a, const CInitValue* b, int op, const SourceLocation* where) {
    if (a->IsString() || b->IsString() || a->IsArray() || b->IsArray() || a->IsStruct() || b->IsStruct())
        return nullptr;
    if (a->IsInteger()) {
        int64_t x = a->GetInt64(), y = b->GetInt64();
        switch (op) {
        case '+': return new CInitValue(Add(x, y));
        case '-': return new CInitValue(Sub(x, y));
        case '*': return new CInitValue(Mul(x, y));
        case '/':
        case MOD:
            if (y == 0) {
                if (where) m_errors.ErrDivisionByZero(*where);
                m_foldFailed = true;
                return nullptr;
            }
            if (x == INT64_MIN && y == -1) {
                if (where) m_errors.ErrConstantOverflow(*where);
                m_foldFailed = true;
                return nullptr;
            }
            if (op == MOD) return new CInitValue(int64_t(x % y));
            if (where && x % y != 0) m_errors.WarnQuotientCast(*where);
            return new CInitValue(int64_t(x / y));
        case POWER: {
            int64_t v;
            if (!ToInt64(std::pow(double(x), double(y)), &v)) {
                if (where) m_errors.ErrConstantNotInteger(*where);
                m_foldFailed = true;
                return nullptr;
            }
            return new CInitValue(v);
        }
        case AND: return new CInitValue(int64_t(x & y));
        case OR: return new CInitValue(int64_t(x | y));
        case XOR: return new CInitValue(int64_t(x ^ y));
        default: return IsComparison(op) ? new CInitValue(Compare(op, x, y)) : nullptr;
        }
    }
    if (a->IsReal()) {
        double x = a->GetDouble(), y = b->IsReal() ? b->GetDouble() : double(b->GetInt64());
        switch (op) {
        case '+': return new CInitValue(x + y);
        case '-': return new CInitValue(x - y);
        case '*': return new CInitValue(x * y);
        // Precondition: the divisor is not zero. FoldConstantExpression tests it beforehand,
        // because floating division would not fail but give infinity or NaN.
        case '/': return new CInitValue(x / y);
        case POWER: return new CInitValue(std::pow(x, y));
        default: return IsComparison(op) ? new CInitValue(Compare(op, x, y)) : nullptr;
        }
    }
    if (a->IsInt32()) {
        // Unsigned arithmetic on the low 32 bits of b: 3 - 5 gives 4294967294. Unsigned quotients
        // cannot overflow, so zero is the one divisor to refuse.
        uint32_t x = a->GetUnsigned(), y = uint32_t(uint64_t(b->GetInt64()));
        switch (op) {
        case '+': return CInitValue::MakeInt32(x + y);
        case '-': return CInitValue::MakeInt32(x - y);
        case '*': return CInitValue::MakeInt32(x * y);
        case '/':
        case MOD:
            if (y == 0) {
                if (where) m_errors.ErrDivisionByZero(*where);
                m_foldFailed = true;
                return nullptr;
            }
            if (op == MOD) return CInitValue::MakeInt32(x % y);
            if (where && x % y != 0) m_errors.WarnQuotientCast(*where);
            return CInitValue::MakeInt32(x / y);
        case POWER: {
            int64_t v;
            if (!ToInt64(std::pow(double(x), double(y)), &v)) {
                if (where) m_errors.ErrConstantNotInteger(*where);
                m_foldFailed = true;
                return nullptr;
            }
            // The power may exceed 32 bits as long as it fits 64; the low half is kept, so 2 to
            // the 32 gives 0.
            return CInitValue::MakeInt32(uint32_t(uint64_t(v)));
        }
        case AND: return CInitValue::MakeInt32(x & y);
        case OR: return CInitValue::MakeInt32(x | y);
        case XOR: return CInitValue::MakeInt32(x ^ y);
        default: return IsComparison(op) ? new CInitValue(Compare(op, x, y)) : nullptr;
        }
    }
    if (a->IsBool()) {
        // A right operand that is not boolean counts as TRUE when it is not zero. Operators other
        // than AND, OR and XOR give null and stay unfolded.
        bool x = a->GetBool(), y = b->IsBool() ? b->GetBool() : b->GetInt64() != 0;
        switch (op) {
        case AND: return new CInitValue(bool(x && y));
        case OR: return new CInitValue(bool(x || y));
        case XOR: return new CInitValue(bool(x != y));
        default: return nullptr;
        }
    }
    return nullptr;
}

namespace {
// A literal node as a constant value of the kind that matches the other operand's column.
CInitValue* LiteralAs(const CInitValue* other, const CNode* lit) {
    if (other->IsReal()) return new CInitValue(LiteralReal(lit));
    if (other->IsBool()) return new CInitValue(LiteralTruth(lit));
    return new CInitValue(LiteralInt(lit));
}
}  // namespace

CInitValue* CQuillet::FoldValueLiteral(const CInitValue* a, const CNode* b, int op, const SourceLocation* where) {
    if (a->IsInt32()) {
        // The unsigned value widens to a signed 64-bit one and the result is an integer.
        CInitValue wide(int64_t(a->GetUnsigned()));
        CInitValue lit(LiteralInt(b));
        // POWER passes the unwidened value, so its result stays a 32-bit one. For the other
        // operators the widening shows: 3 - 5 is -2 here, where two 32-bit values would give
        // 4294967294.
        if (op == POWER) return FoldValues(a, &lit, op, where);
        return FoldValues(&wide, &lit, op, where);
    }
    std::unique_ptr<CInitValue> lit(LiteralAs(a, b));
    return FoldValues(a, lit.get(), op, where);
}

CInitValue* CQuillet::FoldLiteralValue(const CNode* a, const CInitValue* b, int op, const SourceLocation* where) {
    if (b->IsInt32()) {
        CInitValue lit(LiteralInt(a));
        CInitValue wide(int64_t(b->GetUnsigned()));
        if (op == POWER) {
            // With the literal as base FoldValues computes in 64 bits, so the result is cut to 32
            // bits afterwards. r is null when the power has no 64-bit value.
            std::unique_ptr<CInitValue> r(FoldValues(&lit, &wide, op, where));
            return r ? CInitValue::MakeInt32(uint32_t(uint64_t(r->GetInt64()))) : nullptr;
        }
        return FoldValues(&lit, &wide, op, where);
    }
    std::unique_ptr<CInitValue> lit(LiteralAs(b, a));
    // The literal stays on the left, since -, / and the ordering comparisons depend on it.
    return FoldValues(lit.get(), b, op, where);
}

// Reports nothing itself: null says that op has no result for this value, and the caller decides
// whether that is an error.
CInitValue* CQuillet::FoldUnaryValue(const CInitValue* a, int op) {
    if (a->IsInteger()) {
        int64_t x = a->GetInt64();
        switch (op) {
        case NEG: return new CInitValue(Neg(x));
        case NOT: return new CInitValue(int64_t(~x));
        case SQRT: return x < 0 ? nullptr : new CInitValue(int64_t(std::sqrt(double(x))));
        case ABS: return new CInitValue(x < 0 ? Neg(x) : x);
        default: return nullptr;
        }
    }
    if (a->IsReal()) {
        double x = a->GetDouble();
        switch (op) {
        case NEG: return new CInitValue(-x);
        case SQRT: return new CInitValue(std::sqrt(x));
        case ABS: return new CInitValue(std::fabs(x));
        default: return nullptr;
        }
    }
    if (a->IsInt32()) {
        uint32_t x = a->GetUnsigned();
        switch (op) {
        // Negation leaves the unsigned kind: 5 becomes the signed 64-bit value -5, whereas NOT
        // keeps 32 bits.
        case NEG: return new CInitValue(Neg(int64_t(x)));
        case NOT: return CInitValue::MakeInt32(~x);
        case SQRT: return CInitValue::MakeInt32(uint32_t(std::sqrt(double(x))));
        case ABS: return CInitValue::MakeInt32(x);
        default: return nullptr;
        }
    }
    if (a->IsBool() && op == NOT) return new CInitValue(bool(!a->GetBool()));
    return nullptr;
}

// Folds one node from the constant values of its operands. On a diagnosed failure the node keeps
// its kind and gets the error type. The early returns keep an error in an operand from causing a
// second message here.
void CQuillet::FoldConstantExpression(CNode* n) {
    if (n->kind == ERROR_ || IsErrorType(n->type)) return;
    for (CNode* c : n->children)
        if (IsError(c)) return;
    int op = n->kind;
    size_t count = n->children.size();
    CInitValue* result = nullptr;
    // FoldValues sets this member, so a failure left by an earlier node has to be cleared before
    // this one is folded.
    m_foldFailed = false;
    auto divisionByZero = [&]() {
        m_errors.ErrDivisionByZero(n->loc);
        n->type = ErrorType();
    };
    if (count == 3) {
        if (op != MULDIV && op != LIMIT) return;
        CInitValue* values[3];
        bool owned[3];
        CType* types[3];
        CType* t = nullptr;
        for (int i = 0; i < 3; ++i) {
            values[i] = ConstantValue(n->children[size_t(i)], &types[i], &owned[i]);
            // The first operand with a constant value sets the type in which all three are
            // computed; literals are read in that type.
            if (values[i] && !t) t = types[i];
        }
        // Each exit from here on has to call release, or the clones made for accesses leak. owned
        // may be true with a null value, which delete accepts.
        auto release = [&]() {
            for (int i = 0; i < 3; ++i)
                if (owned[i]) delete values[i];
        };
        if (!t) {
            release();
            Beep();
            return;
        }
        for (int i = 0; i < 3; ++i)
            if (!values[i] && !IsLiteral(n->children[size_t(i)])) {
                release();
                return;
            }
        auto intOf = [&](int i) { return values[i] ? values[i]->GetInt64() : LiteralInt(n->children[size_t(i)]); };
        auto realOf = [&](int i) {
            return values[i] ? (values[i]->IsReal() ? values[i]->GetDouble() : double(values[i]->GetInt64()))
                             : LiteralReal(n->children[size_t(i)]);
        };
        if (op == MULDIV) {
            // A literal divisor is read in the common type, just as the calculation reads it: 0.5
            // beside an integer is cut to 0 and counts as zero.
            bool zero = values[2] ? values[2]->IsZero()
                                  : (t->IsInteger() ? LiteralInt(n->children[2]) == 0
                                                    : t->IsReal() && LiteralReal(n->children[2]) == 0.0);
            if (zero) {
                release();
                return divisionByZero();
            }
        }
        if (t->IsInteger()) {
            int64_t a = intOf(0), b = intOf(1), c = intOf(2);
            if (op == MULDIV) {
                int64_t p = Mul(a, b);
                if (p == INT64_MIN && c == -1) {
                    release();
                    m_errors.ErrConstantOverflow(n->loc);
                    n->type = ErrorType();
                    return;
                }
                result = new CInitValue(int64_t(p / c));
            } else {
                int64_t lo = a > b ? a : b;
                result = new CInitValue(c < lo ? c : lo);
            }
        } else if (t->IsReal()) {
            double a = realOf(0), b = realOf(1), c = realOf(2);
            if (op == MULDIV)
                result = new CInitValue(a * b / c);
            else {
                double lo = a > b ? a : b;
                result = new CInitValue(c < lo ? c : lo);
            }
        }
        release();
    } else if (count == 2) {
        if (!InTwoOperandSet(op)) return;
        CNode* a = n->children[0];
        CNode* b = n->children[1];
        CType *ta, *tb;
        bool oa, ob;
        CInitValue* va = ConstantValue(a, &ta, &oa);
        CInitValue* vb = ConstantValue(b, &tb, &ob);
        if (va && vb) {
            // Needed for reals, whose division in FoldValues has no zero test. For integers it
            // means one message, because FoldValues is then not called.
            if (op == '/' && vb->IsZero())
                divisionByZero();
            else
                result = FoldValues(va, vb, op, &n->loc);
        } else if (va && IsLiteral(b)) {
            bool zero = op == '/' && ta &&
                        ((ta->IsSigned() && LiteralInt(b) == 0) || (ta->IsReal() && LiteralReal(b) == 0.0) ||
                         (ta->IsUnsigned() && LiteralInt(b) == 0));
            if (zero)
                divisionByZero();
            else
                result = FoldValueLiteral(va, b, op, &n->loc);
        } else if (IsLiteral(a) && vb) {
            if (op == '/' && vb->IsZero())
                divisionByZero();
            else
                result = FoldLiteralValue(a, vb, op, &n->loc);
        }
        if (oa) delete va;
        if (ob) delete vb;
    } else if (count == 1) {
        CNode* c = n->children[0];
        if (op == MIN || op == MAX) {
            CType* t = nullptr;
            for (CNode* e : c->children)
                if (e->type) {
                    t = e->type;
                    break;
                }
            if (!t) return;
            bool isInt = t->IsInteger(), isReal = t->IsReal();
            bool any = false;
            // Integer and real extremes are tracked side by side and the list's type picks one at
            // the end. Comparing integers as doubles alone would lose digits above 2^53.
            int64_t bestI = 0;
            double bestR = 0;
            for (CNode* e : c->children) {
                CType* et;
                bool owned;
                CInitValue* v = ConstantValue(e, &et, &owned);
                bool have = false;
                int64_t iv = 0;
                double rv = 0;
                if (v) {
                    have = true;
                    iv = v->GetInt64();
                    rv = v->IsReal() ? v->GetDouble() : double(v->GetInt64());
                } else if (e->kind == IMM_INTEGER) {
                    // Literals are not converted to the list's type: an integer literal in a REAL
                    // list is a mismatch, as is a real literal among integers.
                    if (isReal) {
                        m_errors.ErrTypeMismatch(n->loc, t->name, "INT");
                        n->type = ErrorType();
                        return;
                    }
                    have = true;
                    iv = e->ival;
                    rv = double(e->ival);
                } else if (e->kind == IMM_REAL) {
                    if (isInt) {
                        m_errors.ErrTypeMismatch(n->loc, t->name, "REAL");
                        n->type = ErrorType();
                        return;
                    }
                    have = true;
                    rv = e->rval;
                }
                if (owned) delete v;
                if (!have) continue;
                bool isMin = op == MIN;
                // The first value is taken unconditionally; otherwise the starting 0 would beat
                // all positive values in MIN.
                if (!any || (isMin ? iv < bestI : iv > bestI)) bestI = iv;
                if (!any || (isMin ? rv < bestR : rv > bestR)) bestR = rv;
                any = true;
            }
            if (!any) return;
            if (isInt)
                result = new CInitValue(bestI);
            else if (isReal)
                result = new CInitValue(bestR);
            else {
                Beep();
                return;
            }
        } else if (op == NEG || op == NOT || op == SQRT || op == ABS) {
            CType* t;
            bool owned;
            CInitValue* v = ConstantValue(c, &t, &owned);
            if (!v) return;
            result = FoldUnaryValue(v, op);
            // FoldUnaryValue returns null for a negative root without a message, so it is reported
            // here. The test reads v, hence the delete after it.
            if (!result && op == SQRT && v->IsInteger()) {
                m_errors.ErrConstantNotInteger(n->loc);
                n->type = ErrorType();
            }
            if (owned) delete v;
        }
    }
    if (m_foldFailed) n->type = ErrorType();
    if (!result) return;
    // The type is read now because collapsing deletes the children. For MIN and MAX child 0 is the
    // operand list and not an operand, so the node's own type is preferred.
    CType* firstType = n->children.empty() ? nullptr : n->children[0]->type;
    if (op == MIN || op == MAX) firstType = n->type ? n->type : firstType;
    n->kind = SIMPLIFIED;
    // A comparison yields BOOL whatever it compared. op is used because n->kind has just been
    // overwritten.
    n->type = IsComparison(op) ? m_types.Find("BOOL") : (firstType ? firstType : n->type);
    n->SetInit(result);
    CollapseFoldedNode(n);
}
