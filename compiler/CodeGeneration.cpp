/*
 * Turns the syntax tree of POUs into assembler text and then describes the result in an XML debug
 * file. The three body emitters work between BeginBody, which places variables, checks constants
 * and opens the POU, and EndBody, which clears the per-body state. While they run, they record
 * frame sizes, callees and retain locals on the shared compiler objects and in this class. The
 * retain initialization, the call tree check and the debug file read those records, so they have
 * to come after the bodies. The statistics in turn print the depths that the call tree check
 * worked out.
 */
#include "compiler/CodeGeneration.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <strings.h>

#include "compiler/InitValue.h"
#include "compiler/Node.h"
#include "compiler/Pou.h"
#include "compiler/Quillet.h"
#include "compiler/Tokens.h"
#include "compiler/Type.h"
#include "compiler/Variable.h"
#include "platform/StrPrintf.h"
#include "xml/XmlDocument.h"

using namespace quillet;
using platform::strprintf;

// ----- labels -----

namespace quillet {
// Pads the number to at least four digits: 7 becomes LABEL0007, while 12345 keeps its five digits.
std::string CLabel::Name(int number) { return strprintf("LABEL%04d", number); }
std::string CLabel::NewLabel() { return Name(++m_counter); }
// The return label takes a number on the first request and keeps it until it is reset. A body that
// never asks for it has no label to place, which is what HasReturnLabel lets the emitters test.
std::string CLabel::GetReturnLabel() {
    if (m_return < 0) m_return = ++m_counter;
    return Name(m_return);
}
// Does not create a label: it makes the most recently numbered one the exit target. The caller
// must therefore take the exit label from NewLabel last, with no other label created before the
// push.
std::string CLabel::PushExitLabel() {
    m_exits.push_back(m_counter);
    return Name(m_counter);
}
void CLabel::PopExitLabel() {
    if (!m_exits.empty()) m_exits.pop_back();
}
// The innermost open exit is at the back, so nested constructs resolve to the nearest one. With no
// exit open, the word ERROR takes the label's place in the text.
std::string CLabel::GetExitLabel() const { return m_exits.empty() ? std::string("ERROR") : Name(m_exits.back()); }
}  // namespace quillet

// ----- frame -----

CCodeGeneration::~CCodeGeneration() {
    // The entries are clones made by EmitProgramBody and belong to this object.
    for (CVariable* v : m_retainLocals) delete v;
}

// Adds the line end itself, so an empty text gives a blank line. Without an output file the call
// does nothing, and code generation can still run for its checks and sizes.
void CCodeGeneration::WriteRaw(const std::string& text) {
    if (!m_out) return;
    std::fwrite(text.data(), 1, text.size(), m_out);
    std::fputc('\n', m_out);
}

// Puts a tab before the first line only; a text with embedded line breaks has to bring the tabs
// for its later lines.
void CCodeGeneration::WriteLine(const std::string& text) { WriteRaw("\t" + text); }

// Keeps the compile time in m_fileTime as well, because WriteDbiFile repeats it in the XML. The
// header must be written before that file for the two to agree.
void CCodeGeneration::WriteDbiHeader(const std::string& programName, int compileTime, int version, int buildNumber) {
    m_fileTime = compileTime;
    // Only the file part of the program name: the assembler takes the rest of the line as the name.
    std::string name = programName;
    size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos) name = name.substr(slash + 1);
    WriteRaw("");
    WriteRaw("DBI FILENAME " + name);
    WriteRaw(strprintf("DBI FILETIME %d", compileTime));
    WriteRaw(strprintf("DBI FILEVERSION %d", version));
    WriteRaw(strprintf("DBI COMPILERBUILDNUMBER %d", buildNumber));
}

// Gives overloaded functions distinct labels. The first member of a set keeps the plain name and
// later ones get their index, so the third member of ADD becomes ADD__2. WriteDbiFile builds the
// same names for its POU entries, and the two must stay in step.
std::string CCodeGeneration::PouLabelName(const CPou* pou) const {
    std::string name = pou->name;
    if (pou->IsFunction() && !pou->IsOverloadSet()) {
        if (CFunctionOverLoad* set = m_compiler->Pous().FindOverloadSet(pou->name)) {
            int k = set->IndexOf(static_cast<const CFunction*>(pou));
            if (k > 0) name += strprintf("__%d", k);
        }
    }
    return name;
}

void CCodeGeneration::WritePouHeader(const CPou* pou) {
    const char* kind = pou->IsFunctionBlock() ? "FUNCTION_BLOCK" : pou->IsFunction() ? "FUNCTION" : "PROGRAM";
    // Function blocks share the FUNCTION label prefix with functions; the more exact kind appears
    // in the comment block alone.
    const char* prefix = pou->IsProgram() ? "PROGRAM" : "FUNCTION";
    const std::string hyphens = "; " + std::string(70, '-');
    std::string name = PouLabelName(pou);
    auto* program = dynamic_cast<const CProgram*>(pou);
    bool automatic = program && program->automatic;
    WriteRaw("\n");
    WriteRaw(hyphens);
    WriteRaw(strprintf("; %s: %s,\t file %s,\t line %d", kind, name.c_str(),
                       automatic ? "automatic declaration" : pou->sourceFile.c_str(), automatic ? -1 : pou->firstLine));
    WriteRaw(hyphens);
    WriteRaw(std::string(prefix) + "_" + name + ":");
    WriteRaw("");
    WriteRaw("");
}

std::string CCodeGeneration::Pointer() const { return TypeSuffix(m_compiler->Types().PointerType()); }

const CType* CCodeGeneration::TypeNamed(const char* name) const { return m_compiler->Types().Find(name); }

// Finds the smallest multiple of the pointer's alignment that holds a whole pointer, so that
// consecutive slots stay aligned. A 24-bit pointer with alignment 2 needs 3 bytes and gets a slot
// of 4. Missing or non-positive figures fall back to 4.
int CCodeGeneration::PointerSlot() const {
    const CType* p = m_compiler->Types().PointerType();
    int align = p && p->align > 0 ? p->align : 4;
    int bytes = p && p->sizeBits > 0 ? (p->sizeBits + 7) / 8 : 4;
    int slot = align;
    while (slot < bytes) slot += align;
    return slot;
}

// Chooses the type an instruction operates on. Structures and arrays are handled by address and so
// take the pointer suffix, strings are moved one character at a time as SINT, and a missing type
// counts as INT.
std::string CCodeGeneration::TypeSuffix(const CType* t) const {
    if (!t) return "(INT)";
    const CType* root = t->GetRootType();
    if (root->IsStruct() || root->IsArray()) return Pointer();
    // An alias is a user name, which the assembler cannot know: the suffix names the root type.
    if (root->IsString()) return "(SINT)";
    return "(" + root->name + ")";
}

// Later tests override earlier ones: retain replaces local or global, and a fixed address removes
// the prefix altogether, which leaves the bare offset in the operand.
std::string CCodeGeneration::AreaPrefix(const CVariable* v) const {
    std::string area = v->local ? "local+" : "global+";
    if (v->retain) area = "retain+";
    if (v->hasAddress) area.clear();
    return area;
}

// The order of the tests decides when several flags are set: in-out wins over output, and output
// over input.
std::string CCodeGeneration::VarKindName(const CVariable* v) {
    if (!v->local) return "VAR_GLOBAL";
    if (v->inOut) return "VAR_IN_OUT";
    if (v->output) return "VAR_OUTPUT";
    if (v->input) return "VAR_INPUT";
    return "VAR";
}

// Builds an operand such as "(INT) [local+4] ; x". The name is an assembler comment, so nothing
// but a line end may be appended to the result.
std::string CCodeGeneration::VariableOperandText(const CVariable* v) const {
    std::string text = TypeSuffix(v->type) + " [" + AreaPrefix(v) + strprintf("%d", v->offset) + "]";
    // A single BOOL also needs its bit number. A negative bit, meaning none assigned, is written
    // as bit 0.
    if (v->type && v->type->IsBool() && !v->type->IsArray()) text += strprintf(".%d", std::max(0, v->bit));
    return text + " ; " + v->name;
}

bool CCodeGeneration::IsFalseConstant(const CNode* n) {
    return n && (n->kind == FALSE_ || (n->kind == IMM_INTEGER && n->ival == 0));
}
// Of the integers only 1 counts as true here, so a literal 2 is neither a true nor a false
// constant to these two tests.
bool CCodeGeneration::IsTrueConstant(const CNode* n) {
    return n && (n->kind == TRUE_ || (n->kind == IMM_INTEGER && n->ival == 1));
}
// The node kind alone is not enough: the node must also have been resolved to a variable.
bool CCodeGeneration::IsReference(const CNode* n) {
    return n && (n->kind == IDENTIFIER || n->kind == DOT || n->kind == ARRAY_ELEMENT) && n->variable;
}

// The edges stored here are what CheckCallTreeNode walks later. Outside a body m_currentPou is
// null and the call is not recorded.
void CCodeGeneration::RecordCall(CPou* callee) {
    if (m_currentPou && callee) m_currentPou->AddCallee(callee);
}

// ----- bodies -----

bool CCodeGeneration::BeginBody(CNode* node, CPou** pou) {
    // On success the POU header has been written and the caller must finish with EndBody. On
    // failure nothing has been written and the scope is already closed, so the caller just
    // returns.
    CQuillet& q = *m_compiler;
    // Placement runs for every body, also after errors, so that area overflows keep being reported.
    q.Memory().PlaceVariables();
    // So do the range checks: a POU that is never called must not hide a constant the assembler refuses.
    q.CheckConstantRanges(node);
    *pou = node ? node->pou : nullptr;
    // An error found by the placement or the range check just above also stops the output here,
    // since both run before this test.
    if (q.Errors().GetErrorCount() > 0 || q.UncountedError() || !*pou) {
        q.EndPouScope();
        return false;
    }
    m_currentPou = *pou;
    WritePouHeader(*pou);
    WriteLine("DBI POU_BEGIN");
    WriteRaw("");
    return true;
}

// Counterpart of a successful BeginBody. The POU's closing code must be written before this call,
// because the return label, the current POU and the local scope are all given up here.
void CCodeGeneration::EndBody() {
    m_label.ResetReturnLabel();
    WriteLine("DBI POU_END");
    WriteRaw("");
    m_currentPou = nullptr;
    m_currentFb = nullptr;
    m_compiler->EndPouScope();
}

// Works out the frame size and returns the LOCALDATA text with a listing of the locals. It also
// sets m_stringScratch, which EmitReadInputParameters relies on, so it must run first.
std::string CCodeGeneration::EmitLocalData(int* size) {
    CMemoryHandler& mem = m_compiler->Memory();
    const CVariable* highest = nullptr;
    for (CVariable* v : mem.Locals())
        if (v->offset >= 0 && (!highest || v->offset >= highest->offset)) highest = v;
    int64_t frame = 0;
    // The frame ends where the variable with the highest offset ends: one at offset 4 with 4 bytes
    // gives 8. A size of 0 still counts as one byte, and the sum is kept in 64 bits until it has
    // been compared with the area size.
    if (highest) frame = highest->offset + std::max<int64_t>(1, mem.GetByteSize(const_cast<CVariable*>(highest)));
    // Each variable fits on its own (checked at its declaration); together they may not.
    if (frame > mem.localSize) {
        m_compiler->Errors().ErrLocalDataTooLarge(m_currentPou ? m_currentPou->name : std::string(), frame,
                                                  mem.localSize);
        // The error is already reported; a zero frame keeps the conversion to int below in range.
        frame = 0;
    }
    int total = int(frame);
    // A function with STRING inputs keeps the source address, the index and the limit of its bounded
    // copies in 12 bytes after its variables.
    m_stringScratch = -1;
    // The scratch area starts at the next multiple of 4. With 10 bytes of variables it begins at
    // 12 and the total becomes 24. Several STRING inputs share the one area, since their copies
    // run one after another.
    for (CVariable* v : mem.Locals())
        if (v->input && !v->output && !v->inOut && v->type && v->type->GetRootType()->IsString())
            m_stringScratch = (total + 3) & ~3;
    if (m_stringScratch >= 0) total = m_stringScratch + 12;
    *size = total;
    std::string text = strprintf("\tLOCALDATA %d\n", std::max(1, total));
    for (CVariable* v : mem.Locals())
        text += strprintf("\t\t;Variable (%d): %s (%s,%s)\n", v->offset, v->name.c_str(), TypeSuffix(v->type).c_str(),
                          VarKindName(v).c_str());
    return text;
}

// Generates the code that moves the arguments from the parameter stack into the local frame.
std::string CCodeGeneration::EmitReadInputParameters() {
    std::string text = "\t;Read input parameters\n";
    const auto& locals = m_compiler->Memory().Locals();
    // The arguments were pushed in declaration order, so the last one is on top and the locals are
    // walked backwards.
    for (size_t i = locals.size(); i-- > 0;) {
        CVariable* v = locals[i];
        const CType* t = v->type ? v->type->GetRootType() : nullptr;
        // Outputs and in-outs arrive as addresses, so a pointer is stored in the frame rather than
        // a value. This test comes before the plain input tests because an in-out or output may
        // carry the input flag too.
        if (v->output || v->inOut) {
            text += "\tPOP" + Pointer() + "\t[" + AreaPrefix(v) + strprintf("%d]\t;", v->offset) + v->name + "\n";
        } else if (v->input && t && t->IsString() && m_stringScratch >= 0) {
            text += EmitStringInputCopy(v);
        } else if (v->input && t && (t->IsStruct() || t->IsArray() || t->IsString())) {
            // The source address from the caller is already on the stack. Pushing the local target
            // address on top completes the operands for a block copy of the variable's full byte
            // size.
            text += "\tPUSH&" + VariableOperandText(v) + "\n";
            text += strprintf("\tMEMCPY %lld\n", (long long)m_compiler->Memory().GetByteSize(v));
        } else if (v->input) {
            text += "\tPOP" + VariableOperandText(v) + "\n";
        }
    }
    return text;
}

// The caller passes the address of its string and how many characters to take (the actual's length,
// bounded by the formal's): the copy stops there or at an earlier 0 and terminates a shorter string,
// so a shorter actual is never read past its end.
std::string CCodeGeneration::EmitStringInputCopy(const CVariable* v) {
    // Three 4-byte cells of the scratch area drive the loop: source address, index and limit, at
    // +0, +4 and +8.
    const std::string p = Pointer();
    const int align = StringAlign(v->type);
    const std::string source = strprintf("[local+%d]", m_stringScratch);
    const std::string index = strprintf("[local+%d]", m_stringScratch + 4);
    const std::string limit = strprintf("[local+%d]", m_stringScratch + 8);
    const std::string loop = m_label.NewLabel(), end = m_label.NewLabel(), done = m_label.NewLabel();
    // Appends code that adds index times character stride to a base address. Source and target go
    // through the same steps, so they stay at the same character position.
    auto address = [&](const std::string& base) {
        return base + "\tPUSH" + p + "\t" + index + "\n\tPUSH" + p + strprintf("\t%d\n\tMUL", align) + p + "\n\tADD" +
               p + "\n";
    };
    const std::string target = address("\tPUSH&(SINT)\t" + strprintf("[local+%d]", v->offset) + "\t;" + v->name + "\n");
    // The limit is popped first because the caller pushed it after the address. The index then
    // starts at 0.
    std::string text = "\tPOP" + p + "\t" + limit + "\n\tPOP" + p + "\t" + source + "\n\tPUSH" + p + "\t0\n\tPOP" + p +
                       "\t" + index + "\n";
    text += "\t" + loop + ":\n";
    // The limit is tested before the read, so with a limit of 0 no source character is touched.
    text += "\tPUSH" + p + "\t" + index + "\n\tPUSH" + p + "\t" + limit + "\n\tCMP GE" + p + "\n\tJC " + end + "\n";
    // The character is duplicated: one copy is stored in the target and the other is compared with
    // 0. As the store comes first, an early 0 has already terminated the target when the code
    // jumps to the done label.
    text += address("\tPUSH" + p + "\t" + source + "\n") + "\tPUSHI(SINT)\n\tDUP(SINT)\n" + target + "\tPOPI(SINT)\n";
    text += "\tPUSH(SINT)\t0\n\tCMP EQ(SINT)\n\tJC " + done + "\n";
    text += "\tPUSH" + p + "\t" + index + "\n\tPUSH" + p + "\t1\n\tADD" + p + "\n\tPOP" + p + "\t" + index + "\n";
    text += "\tJMP " + loop + "\n";
    text += "\t" + end + ":\n";
    // Reached when the limit ended the loop. With a limit of 3 and a formal length of 10, the
    // index is 3 and a 0 is written at position 3. With a limit of 10 the index equals the formal
    // length, and the terminator is skipped.
    text += "\tPUSH" + p + "\t" + index + "\n\tPUSH" + p + strprintf("\t%lld\n", (long long)StringLength(v)) +
            "\tCMP GE" + p + "\n\tJC " + done + "\n";
    text += "\tPUSH(SINT)\t0\n" + target + "\tPOPI(SINT)\n";
    text += "\t" + done + ":\n";
    return text;
}

// Serves as the distance in bytes from one character to the next; without a type or a positive
// alignment it is 1.
int CCodeGeneration::StringAlign(const CType* type) {
    const CType* st = type ? type->GetRootType() : nullptr;
    return st && st->align > 0 ? st->align : 1;
}

// Length in characters, not bytes. The declared length is preferred; otherwise it is the byte size
// divided by the character stride, so 20 bytes with stride 2 give 10.
int64_t CCodeGeneration::StringLength(const CVariable* v) const {
    if (auto* declared = dynamic_cast<const CInitString*>(v->init)) return declared->GetLength();
    return m_compiler->Memory().GetByteSize(const_cast<CVariable*>(v)) / StringAlign(v->type);
}

// Initializes the locals that the POU itself owns. Parameters are skipped because the caller
// supplied them, and retain locals because their values must survive; those are initialized by
// EmitInitFunction.
std::string CCodeGeneration::EmitLocalInit() {
    std::string text = "\t;Local variable initialization\n";
    for (CVariable* v : m_compiler->Memory().Locals()) {
        if (v->input || v->output || v->inOut || v->retain) continue;
        // A negative offset means the variable has no place in memory, which is acceptable only
        // when it has a fixed address.
        if (v->offset < 0 && !v->hasAddress) continue;
        m_area = AreaPrefix(v);
        text += EmitVariableInit(v);
    }
    return text;
}

// The order of the generated code matters: the frame is reserved first, then the arguments are
// taken off the stack, and only then are the locals initialized and the statements run.
void CCodeGeneration::EmitFunctionBody(CNode* node) {
    CPou* pou = nullptr;
    if (!BeginBody(node, &pou)) return;
    int size = 0;
    WriteRaw(EmitLocalData(&size));
    // FrameCost reads this size later, as does the debug file, so it has to include the string
    // scratch area.
    pou->localSize = size;
    WriteRaw(EmitReadInputParameters());
    WriteRaw(EmitLocalInit());
    WriteLine(";Function body");
    for (CNode* c : node->children)
        if (c && c->kind == STMT_LIST) WriteRaw(EmitStatementList(c));
    WriteRaw(EmitReturn(dynamic_cast<CFunction*>(pou)));
    WriteRaw("");
    EndBody();
}

// A function block body receives the address of its instance. The prologue computes the address of
// each member it needs once and keeps it in a frame slot of its own, through which the statements
// can then reach the member.
void CCodeGeneration::EmitFunctionBlockBody(CNode* node) {
    CPou* pou = nullptr;
    if (!BeginBody(node, &pou)) return;
    auto* fb = dynamic_cast<CFunctionBlock*>(pou);
    CTypeStructFB* type = fb ? fb->structType : nullptr;
    // A negative size marks a structure not laid out yet. Member offsets and bit numbers are
    // needed below, so the layout must be complete by then.
    if (type && type->sizeBits < 0) m_compiler->Memory().LayoutType(type, nullptr, 0);
    const std::string p = Pointer();
    int slot = PointerSlot();
    size_t members = type ? type->members.size() : 0;
    // One slot for the instance and one per member, so every slot the body addresses lies in the frame.
    int slots = int(std::max<size_t>(size_t(pou->parameterCount), members)) + 1;
    // With 4-byte slots and three members there are at least four slots, or 16 bytes. The instance
    // address is at local+0 and the last member's address at local+12.
    WriteLine(strprintf("LOCALDATA %d", std::max(1, slots * slot)));
    pou->localSize = slots * slot;
    m_currentFb = type;
    WriteLine(";Read input parameter");
    // The duplicate leaves the instance address on the stack after one copy is stored. Each member
    // below duplicates it again as the base of its own address.
    WriteLine("DUP" + p);
    WriteLine("POP" + p + "[local+0]\t;FB_INSTANCE\n");
    for (size_t i = 0; i < members; ++i) {
        CMember* m = type->members[i];
        auto* fm = dynamic_cast<CMemberFB*>(m);
        CVariable* local = m_compiler->LocalSymbols().Lookup(m->name);
        // An unreferenced member gets no address code when the optimisation is on, but its slot
        // stays reserved. Slots are numbered by member index, so skipping one does not shift the
        // others.
        bool skipped = m_compiler->Options().fbOptimisation && local && !local->referenced;
        if (skipped) continue;
        WriteLine("DUP" + p);
        // A member at offset 0 and bit 0 has the same address as the instance, so no addition is
        // generated for it.
        if (m->offset != 0 || (m->type && m->type->IsBool() && type->GetMemberBit(m) != 0)) {
            int bit = m->type && m->type->IsBool() && !m->type->IsArray() ? type->GetMemberBit(m) : 0;
            // A BOOL address carries the bit number in its top byte and the byte offset below it:
            // bit 3 at offset 5 gives 0x03000005. Adding this to the instance address sets both
            // parts at once.
            uint32_t value = (uint32_t(bit) << 24) | uint32_t(m->offset);
            if (bit)
                WriteLine(strprintf("PUSH%s\t%u\t;0x%08X", p.c_str(), value, value));
            else
                WriteLine(strprintf("PUSH%s\t%d", p.c_str(), m->offset));
            WriteLine("ADD" + p);
        }
        // An in-out member holds the address of the caller's variable. Loading it here puts that
        // address into the slot, so the body needs no extra indirection.
        if (fm && fm->inOut) WriteLine("PUSHI" + p);
        WriteLine("POP" + p + strprintf("[local+%d]\t;", int(i + 1) * slot) + m->name + "\n");
    }
    // Drops the instance address that the DUPs kept on the stack, leaving the stack balanced
    // before the statements start.
    WriteLine("POP" + p + "\n");
    WriteRaw("");
    WriteLine(";FunctionBlock body");
    for (CNode* c : node->children)
        if (c && c->kind == STMT_LIST) WriteRaw(EmitStatementList(c) + "\n");
    m_currentFb = nullptr;
    // The label stands directly before RTS, so an early return goes straight to the exit.
    if (m_label.HasReturnLabel()) WriteLine("\t" + m_label.GetReturnLabel() + ":\n");
    WriteRaw("");
    WriteLine("RTS");
    EndBody();
}

// A program keeps its frame between runs, so its locals are initialized behind a flag test instead
// of on every call. Its retain locals are cloned into m_retainLocals because EndBody closes the
// scope they belong to, while the retain initialization is written afterwards.
void CCodeGeneration::EmitProgramBody(CNode* node) {
    CQuillet& q = *m_compiler;
    // The flag must exist before BeginBody places the variables, or it would have no offset.
    if (q.Errors().GetErrorCount() == 0) q.AddProgramInitVariable();
    CPou* pou = nullptr;
    if (!BeginBody(node, &pou)) return;
    auto* program = static_cast<CProgram*>(pou);
    std::string begin = program->beginText;
    // The marker {cr} in the configured text stands for a line break; a tab follows it so that the
    // next line is indented like an instruction.
    for (size_t at; (at = begin.find("{cr}")) != std::string::npos;) begin.replace(at, 4, "\n\t");
    WriteLine(begin);
    int size = 0;
    // Only the size is wanted here. The returned LOCALDATA text is dropped because a program
    // selects its frame with LOCALSET and its id.
    EmitLocalData(&size);
    pou->localSize = size;
    WriteLine(strprintf("LOCALSET %d ; %d bytes size", program->id, size));
    if (program->initGlobal)
        WriteLine(";Call to global variable initialization\n\tJSR FUNCTION___GlobalInitialization__\n");
    if (program->initRetain)
        WriteLine(";Call to retain variable initialization\n\tJSR FUNCTION___RetainInitialization__\n");
    // The last local is the fallback; a variable with the reserved name found by the loop below
    // takes precedence.
    const CVariable* flag = q.Memory().Locals().empty() ? nullptr : q.Memory().Locals().back();
    for (CVariable* v : q.Memory().Locals())
        if (v->name == "__ProgramInit") flag = v;
    // RETAIN locals keep their values in the retain area; they get their initial values with it.
    for (CVariable* v : q.Memory().Locals())
        if (v->retain) m_retainLocals.push_back(v->Clone());
    std::string label = m_label.NewLabel();
    WriteRaw("");
    WriteLine("; Initialization test");
    // When the flag already holds 1234, the generated code jumps over the initialization of the
    // locals.
    if (flag) WriteLine(strprintf("PUSH (INT) [local+%d] ; %s", flag->offset, flag->name.c_str()));
    WriteLine("PUSH (INT) 1234 ");
    WriteLine("CMP EQ(INT)");
    WriteLine("JC " + label);
    WriteRaw(EmitLocalInit());
    // The mark is stored after the initial values, so the initialization cannot overwrite it and
    // the next run finds it.
    WriteLine("PUSH (INT) 1234 ");
    if (flag) WriteLine(strprintf("POP (INT) [local+%d] ; %s", flag->offset, flag->name.c_str()));
    WriteLine(label + ":");
    WriteRaw("");
    WriteLine(";Program body");
    for (CNode* c : node->children)
        if (c && c->kind == STMT_LIST) WriteRaw(EmitStatementList(c));
    // The return label comes before the end text, so a return from within the program still
    // executes that text.
    if (m_label.HasReturnLabel()) WriteLine("\t" + m_label.GetReturnLabel() + ":\n");
    std::string end = program->endText;
    for (size_t at; (at = end.find("{cr}")) != std::string::npos;) end.replace(at, 4, "\n\t");
    WriteLine(end);
    WriteLine("RTS");
    EndBody();
}

// Writes the entry code of automatic programs directly, without BeginBody and EndBody, as there
// are no statements to emit. The frame size is taken as it stands in the program, and the error
// count is tested again for each one.
void CCodeGeneration::EmitProgramEntry() {
    CQuillet& q = *m_compiler;
    for (CPou* pou : q.Pous().Ordered()) {
        auto* program = dynamic_cast<CProgram*>(pou);
        if (!program || !program->automatic || q.Errors().GetErrorCount() > 0) continue;
        WritePouHeader(program);
        WriteLine("DBI POU_BEGIN");
        WriteRaw("");
        WriteLine(strprintf("LOCALSET %d ; %d bytes used", program->id, program->localSize));
        if (program->initGlobal)
            WriteLine(";Call to global variable initialization\n\tJSR FUNCTION___GlobalInitialization__\n");
        if (program->initRetain)
            WriteLine(";Call to retain variable initialization\n\tJSR FUNCTION___RetainInitialization__\n");
        WriteRaw("");
        std::string end = program->endText;
        for (size_t at; (at = end.find("{cr}")) != std::string::npos;) end.replace(at, 4, "\n\t");
        WriteLine(end);
        WriteLine("RTS");
        WriteLine("DBI POU_END");
        WriteRaw("");
    }
}

// Builds one parameterless function that assigns the initial values of either the retain or the
// other global variables. The variables are collected first, because the text lists them all
// before the first initialization.
std::string CCodeGeneration::EmitInitFunction(bool retain) {
    CQuillet& q = *m_compiler;
    const char* name = retain ? "__RetainInitialization__" : "__GlobalInitialization__";
    std::string text = strprintf(
        "\n;------------------------------------------------------------------------\n; FUNCTION: %s\n"
        ";          Automatically created by compiler.\n"
        "; ------------------------------------------------------------------------\nFUNCTION_%s:\n\n\tLOCALDATA 0\n\n"
        "\t;%s variable initialization\n",
        name, name, retain ? "Retain" : "Global");
    text += "\n\t;Global Variable List---------------------------------\n";
    std::vector<const CVariable*> included;
    // With constant optimisation on, constants of simple types are left out. Constant arrays,
    // structures and strings stay in, since they are still initialized in memory.
    auto consider = [&](const CVariable* v) {
        if (v->constant && q.Options().constantOptimisation && !v->IsArrayVariable() &&
            !(v->type && (v->type->IsStruct() || v->type->IsString())))
            return;
        included.push_back(v);
    };
    // The retain variant also covers the program locals cloned by EmitProgramBody, so the programs
    // must have been emitted before it is called.
    if (retain) {
        for (const CVariable* v : m_retainLocals) consider(v);
        for (const CVariable* v : q.Memory().Globals())
            if (v->retain) consider(v);
    } else {
        for (const CVariable* v : q.Memory().Globals())
            if (!v->retain) consider(v);
    }
    for (const CVariable* v : included) {
        text += strprintf("\t\t;Variable (%d): %s (%s,%s", v->offset, v->name.c_str(),
                          v->type ? v->type->name.c_str() : "", VarKindName(v).c_str());
        if (v->hasAddress) text += " AT " + v->address;
        text += ")\n";
    }
    for (const CVariable* v : included) {
        m_area = AreaPrefix(v);
        if (v->retain && !v->hasAddress) m_area = "retain+";
        text += EmitVariableInit(v);
    }
    return text + "\n\tRTS";
}

// Neither initialization function is written once an error has been counted.
void CCodeGeneration::EmitGlobalInit() {
    if (m_compiler->Errors().GetErrorCount() == 0) WriteRaw(EmitInitFunction(false));
}
void CCodeGeneration::EmitRetainInit() {
    if (m_compiler->Errors().GetErrorCount() == 0) WriteRaw(EmitInitFunction(true));
}

// ----- debug information, call tree, statistics -----

uint16_t CCodeGeneration::Crc16(const std::string& text) {
    // CRC-16 with the reflected polynomial 0xA001, start value 0xFFFF and no final inversion, as
    // used by Modbus. The text "123456789" gives 0x4B37. The debug file stores these values, so a
    // change here alters every signature.
    uint16_t crc = 0xFFFF;
    for (unsigned char c : text) {
        crc ^= c;
        for (int i = 0; i < 8; ++i) crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
    }
    return crc;
}

// Replaces the extension when ".asm" occurs exactly once and not at the start; whatever follows it
// is cut off too. So main.asm becomes main.dbi, while a.asm.asm becomes a.asm.asm.dbi.
std::string CCodeGeneration::DbiFileName(const std::string& asmName) {
    size_t first = asmName.find(".asm");
    if (first != std::string::npos && first > 0 && asmName.find(".asm", first + 1) == std::string::npos)
        return asmName.substr(0, first) + ".dbi";
    return asmName + ".dbi";
}

// Turns array bounds into the byte step of each index. "[0..9,0..4]" with 2-byte elements gives
// "[10,2]": one step of the second index moves 2 bytes, and one of the first skips 5 elements.
// Separate bracket levels stay separate, so "[0..2][0..3]" with 4-byte elements gives "[16][4]".
std::string CCodeGeneration::FormatArrayDisplacement(const std::string& ranges, int elementStride) {
    std::vector<int64_t> extents;
    const char* s = ranges.c_str();
    while (*s) {
        if (*s == '[' || *s == ',') {
            char* after = nullptr;
            long long low = std::strtoll(s + 1, &after, 10);
            // Bounds that are not written as low..high give an empty result, and the callers then
            // leave the attribute out.
            if (!after || after[0] != '.' || after[1] != '.') return std::string();
            long long high = std::strtoll(after + 2, &after, 10);
            extents.push_back(high - low + 1);
            s = after;
            // A 0 marks the end of a bracket level. For "[0..9,0..4]" the list is 10, 5, 0.
            if (*s == ']') {
                extents.push_back(0);
                ++s;
            }
            continue;
        }
        ++s;
    }
    if (extents.empty()) return std::string();
    std::string text = strprintf("%d]", elementStride);
    int64_t acc = elementStride;
    // Works from the innermost dimension outwards and stops before index 0, because the extent of
    // the outermost dimension affects no step.
    for (size_t p = extents.size() - 1; p-- > 1;) {
        if (extents[p] == 0) continue;
        // A marker just before this dimension means that it opens its level, so the next step
        // belongs to the previous pair of brackets; otherwise a comma separates the two.
        if (extents[p - 1] == 0) text = "][" + text;
        // Saturation keeps the product of very large dimensions from overflowing 64 bits.
        acc = SaturatingMul(acc, extents[p]);
        if (extents[p - 1] != 0) text = "," + text;
        text = strprintf("%lld", (long long)acc) + text;
    }
    return "[" + text;
}

// Names the type for the debug file. For an array the bounds are rebuilt from the given
// dimensions, one bracket pair per level, in the low..high form that FormatArrayDisplacement
// parses. Changing the format means changing both.
std::string CCodeGeneration::Datatype(const CType* type, const CArrayOfArrayIndex* dims) const {
    std::string name = type ? type->name : std::string();
    if (type && type->GetRootType()->IsArray() && dims) {
        name = name.substr(0, name.find('['));
        for (const CArrayIndex* level : dims->levels) {
            name += "[";
            for (int d = 0; d < level->GetDimensionCount(); ++d)
                name += strprintf(d ? ",%d..%d" : "%d..%d", level->dims[size_t(d)].lower, level->dims[size_t(d)].upper);
            name += "]";
        }
    }
    // Parentheses are removed, so a name cannot contain any in the debug file or in the text
    // behind the signatures.
    name.erase(std::remove_if(name.begin(), name.end(), [](char c) { return c == '(' || c == ')'; }), name.end());
    return name;
}

std::string CCodeGeneration::Displacement(const CType* type, const CArrayOfArrayIndex* dims) const {
    auto* a = dynamic_cast<const CTypeArray*>(type ? type->GetRootType() : nullptr);
    if (!a || !dims) return std::string();
    std::string ranges = Datatype(type, dims);
    // A name without a bracket yields an empty range text here, and with it an empty displacement.
    ranges = ranges.substr(std::min(ranges.size(), ranges.find('[')));
    // BOOL elements count as a step of 1, and an element size below 1 is raised to 1.
    int element = a->element && a->element->IsBool() ? 1 : std::max(1, a->GetElementSize());
    return FormatArrayDisplacement(ranges, element);
}

// Return stack use of one call: the frame rounded up to the stack alignment, plus the fixed
// overhead. A frame of 10 bytes with alignment 4 and overhead 8 costs 20. The cap keeps the 64-bit
// sum within int.
int CCodeGeneration::FrameCost(const CPou* pou) const {
    int align = std::max(1, m_returnStackAlign);
    int64_t local = AlignUp(pou->localSize, align);
    return int(std::min<int64_t>(local + m_callOverhead, 1 << 30));
}

// Walks the recorded calls depth first. The depth passed in already includes the caller, and path
// holds the chain from the program down to it. A POU called from several places is visited once
// for each way of reaching it, because its depth can differ each time.
void CCodeGeneration::CheckCallTreeNode(CXmlNode* parent, CPou* caller, int depth, std::vector<CPou*>& path) {
    for (CPou* callee : caller->callees) {
        CXmlNode* node = parent->AddChild("POU");
        node->SetAttribute("name", callee->name);
        node->SetAttributeLong("local", callee->localSize);
        int total = depth + FrameCost(callee);
        m_currentTreeDepth = std::max(m_currentTreeDepth, total);
        node->SetAttributeLong("returnstackdepth", total);
        // The figure reported is negative: a depth of 1100 on a stack of 1024 gives -76, the
        // number of bytes short.
        if (total > m_returnStackSize)
            m_compiler->Errors().ErrReturnStackOverflow(m_returnStackSize - total, callee->name);
        callee->used = true;
        // A call chain that comes back to a POU on it would never end: report it and stop there.
        if (std::find(path.begin(), path.end(), callee) != path.end()) {
            m_compiler->Errors().ErrorText("recursive call of POU " + callee->name + " (called from " + caller->name +
                                           "): the return stack depth cannot be bounded");
            // The repeated POU has its node in the tree by now, but its own calls are not followed
            // again.
            continue;
        }
        path.push_back(callee);
        CheckCallTreeNode(node, callee, total, path);
        // Removing the callee after its subtree lets a sibling branch call the same POU without
        // being taken for recursion.
        path.pop_back();
    }
}

// Takes the stack figures from the target description, lets positive compiler options override the
// sizes, and then measures every program's call tree. Frame sizes and callees must be complete by
// now. Besides the XML it leaves the used marks on the POUs and the depths for WriteStatistics.
void CCodeGeneration::CheckCallTree(CXmlNode* root) {
    CQuillet& q = *m_compiler;
    CXmlNode* tree = root->AddChild("CALLTREE");
    m_maxNestedDepth = m_maxDepth = 0;
    const CXmlNode* vm = q.Target() ? q.Target()->FindChild("VM") : nullptr;
    const CXmlNode* rs = vm ? vm->FindChild("RETURNSTACK") : nullptr;
    const CXmlNode* ps = vm ? vm->FindChild("PARAMETERSTACK") : nullptr;
    const QuilletOptions& o = q.Options();
    if (rs) {
        m_returnStackMaxSize = int(rs->GetAttributeLong("maxsize", 2048));
        m_returnStackSize = int(rs->GetAttributeLong("size", 1024));
        m_callOverhead = int(rs->GetAttributeLong("calloverload", 8));
        m_returnStackAlign = int(rs->GetAttributeLong("align", 1));
        std::string nested = rs->GetAttribute("nestedprogram", "YES");
        // Nesting is assumed unless the target says NO, FALSE or 0.
        m_nestedPrograms =
            !(strcasecmp(nested.c_str(), "NO") == 0 || strcasecmp(nested.c_str(), "FALSE") == 0 || nested == "0");
        if (o.returnStackSize > 0) m_returnStackSize = o.returnStackSize;
        if (m_returnStackSize > m_returnStackMaxSize) q.Errors().ErrReturnStackSize(m_returnStackMaxSize);
    }
    if (ps) {
        m_parameterStackMaxSize = int(ps->GetAttributeLong("maxsize", 2048));
        m_parameterStackSize = int(ps->GetAttributeLong("size", 256));
        if (o.parameterStackSize > 0) m_parameterStackSize = o.parameterStackSize;
        if (m_parameterStackSize > m_parameterStackMaxSize) q.Errors().ErrParameterStackSize(m_parameterStackMaxSize);
    }
    // Figures that no stack can have would make every depth meaningless.
    if (m_returnStackAlign < 1 || m_returnStackAlign > 65536) {
        q.Errors().ErrorText(strprintf("invalid return stack alignment %d", m_returnStackAlign));
        // Reset to a usable value after the error, since the rounding below still runs with it.
        m_returnStackAlign = 1;
    }
    if (m_callOverhead < 0) {
        q.Errors().ErrorText(strprintf("invalid return stack call overhead %d", m_callOverhead));
        m_callOverhead = 0;
    }
    if (m_returnStackSize <= 0 || m_returnStackMaxSize <= 0)
        q.Errors().ErrorText(strprintf("invalid return stack size %d", m_returnStackSize));
    if (m_parameterStackSize <= 0 || m_parameterStackMaxSize <= 0)
        q.Errors().ErrorText(strprintf("invalid parameter stack size %d", m_parameterStackSize));
    // Every program keeps its frame for the whole run, so their frames share the LOCAL area.
    int64_t programFrames = 0;
    for (CPou* pou : q.Pous().Ordered()) {
        if (!pou->IsProgram()) continue;
        programFrames += AlignUp(pou->localSize, m_returnStackAlign);
        CXmlNode* node = tree->AddChild("POU");
        node->SetAttribute("name", pou->name);
        node->SetAttributeLong("local", pou->localSize);
        int d0 = FrameCost(pou);
        // Each program starts its own maximum at its own frame; the recursion below raises it.
        m_currentTreeDepth = d0;
        node->SetAttributeLong("returnstackdepth", d0);
        std::vector<CPou*> path{pou};
        CheckCallTreeNode(node, pou, d0, path);
        // Two programs of depth 300 and 500 give a nested depth of 800 and a plain depth of 500.
        // The sum matters when programs can nest, the maximum when they cannot.
        m_maxNestedDepth += m_currentTreeDepth;
        m_maxDepth = std::max(m_maxDepth, m_currentTreeDepth);
    }
    if (m_nestedPrograms && m_maxNestedDepth > m_returnStackSize)
        q.Errors().WarnNestedProgramOverflow(m_returnStackSize - m_maxNestedDepth);
    if (programFrames > q.Memory().localSize)
        q.Errors().ErrLocalDataTooLarge("all programs", programFrames, q.Memory().localSize);
    CXmlNode* r = root->AddChild("RETURNSTACK");
    r->SetAttributeLong("maxsize", m_returnStackMaxSize);
    r->SetAttributeLong("size", m_returnStackSize);
    r->SetAttributeLong("maxdepth", m_maxDepth);
    r->SetAttributeLong("maxnesteddepth", m_maxNestedDepth);
    CXmlNode* p = root->AddChild("PARAMETERSTACK");
    p->SetAttributeLong("maxsize", m_parameterStackMaxSize);
    p->SetAttributeLong("size", m_parameterStackSize);
}

bool CCodeGeneration::WriteDbi(const std::string& asmName) { return WriteDbiFile(DbiFileName(asmName)); }

// Collects sources, POUs, call tree, globals and types in one document and saves it. The call tree
// check can report errors on the way, so the error count may rise during this call; the result
// only tells whether the file was saved.
bool CCodeGeneration::WriteDbiFile(const std::string& path) {
    CQuillet& q = *m_compiler;
    CMemoryHandler& mem = q.Memory();
    CXmlDocument doc;
    CXmlNode& root = doc.GetRoot();
    root.SetName("DBI");
    CXmlNode* info = root.AddChild("INFO");
    for (const std::string& s : q.SourceList()) info->AddChild("SOURCEFILE", s);
    CXmlNode* program = info->AddChild("PROGRAM");
    std::string name = q.Options().programName;
    size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos) name = name.substr(slash + 1);
    program->SetAttribute("name", name);
    program->SetAttributeLong("version", q.Options().programVersion);
    program->SetAttributeLong("filetime", m_fileTime);
    // Created here for its place in the document and filled in later, once the checksums over the
    // globals are known.
    CXmlNode* sign = info->AddChild("SIGN");

    CXmlNode* list = root.AddChild("POU_LIST");
    std::vector<std::pair<CPou*, CXmlNode*>> pouNodes;
    for (CPou* pou : q.Pous().Ordered()) {
        CXmlNode* node = list->AddChild("POU");
        node->SetAttribute("name", pou->name);
        node->SetAttribute("type", pou->IsFunctionBlock() ? "FUNCTION_BLOCK"
                                   : pou->IsFunction()    ? "FUNCTION"
                                                          : "PROGRAM");
        if (auto* p = dynamic_cast<CProgram*>(pou)) node->SetAttributeLong("id", p->id);
        node->SetAttributeLong("localsize", pou->localSize);
        pouNodes.emplace_back(pou, node);
        // Later members of an overload set have bodies of their own under their own labels; the
        // assembler records their code ranges on entries of the same names.
        if (auto* set = dynamic_cast<CFunctionOverLoad*>(pou)) {
            // The entry of the set stands for its first member, which uses the plain name as its
            // label.
            node->SetAttributeLong("localsize", set->members.empty() ? 0 : set->members[0]->localSize);
            for (size_t k = 1; k < set->members.size(); ++k) {
                CXmlNode* member = list->AddChild("POU");
                member->SetAttribute("name", strprintf("%s__%d", pou->name.c_str(), int(k)));
                member->SetAttribute("type", "FUNCTION");
                member->SetAttributeLong("localsize", set->members[k]->localSize);
                pouNodes.emplace_back(set->members[k], member);
            }
        }
    }
    // Has to run before the loop below, because it marks the called POUs as used. The nodes were
    // kept in pouNodes for that reason.
    CheckCallTree(&root);
    for (auto& [pou, node] : pouNodes) {
        bool used = pou->used;
        // An overload set counts as used as soon as one of its members is.
        if (auto* set = dynamic_cast<CFunctionOverLoad*>(pou))
            for (CFunction* m : set->members) used = used || m->used;
        node->SetAttributeBool("used", used);
    }

    CXmlNode* global = root.AddChild("GLOBAL");
    // Texts behind the signatures: the first covers all globals, the second the retained ones
    // alone.
    std::string globalText, retainText;
    for (const CVariable* v : mem.Globals()) {
        const CArrayOfArrayIndex* dims = v->IsArrayVariable() ? static_cast<const CVariableArray*>(v)->dims : nullptr;
        CXmlNode* node = global->AddChild("VARIABLE");
        std::string datatype = Datatype(v->type, dims);
        node->SetAttribute("name", v->name);
        node->SetAttribute("datatype", datatype);
        std::string displacement = Displacement(v->type, dims);
        if (!displacement.empty()) node->SetAttribute("displacement", displacement);
        node->SetAttribute("type", v->retain ? "VAR_GLOBAL_RETAIN" : "VAR_GLOBAL");
        int area = v->retain       ? CMemoryHandler::kRetain
                   : v->hasAddress ? CMemoryHandler::kAbsolute
                                   : CMemoryHandler::kGlobal;
        node->SetAttributeLong("segment", mem.codes[area]);
        node->SetAttributeLong("offset", v->offset);
        const CType* rootType = v->type ? v->type->GetRootType() : nullptr;
        if (rootType && rootType->IsBool() && !rootType->IsArray())
            node->SetAttributeLong("bit", v->bit);
        else if (auto* a = dynamic_cast<const CTypeArray*>(rootType); a && a->element && a->element->IsBool())
            node->SetAttributeLong("bit", std::max(0, v->bit));
        node->SetAttributeBool("constant", v->constant);
        // Stays -1 for variables without a bit. A BOOL gives its own bit, and an array of BOOL at
        // least 0.
        int bitField = -1;
        if (rootType && rootType->IsBool() && !rootType->IsArray())
            bitField = v->bit;
        else if (auto* a = dynamic_cast<const CTypeArray*>(rootType); a && a->element && a->element->IsBool())
            bitField = std::max(0, v->bit);
        // An INT named Speed at offset 4 adds "(Speed,INT,4,-1)". Renaming, retyping, moving or
        // reordering a global therefore changes the text that the signature is computed from.
        std::string piece = strprintf("(%s,%s,%d,%d)", v->name.c_str(), datatype.c_str(), v->offset, bitField);
        globalText += piece;
        if (v->retain) retainText += piece;
    }
    unsigned gs = Crc16(globalText), rsg = Crc16(retainText);
    auto signs = [&](CXmlNode* node) {
        node->SetAttributeLong("globalsign", long(gs));
        node->SetAttributeLong("retainsign", long(rsg));
        node->SetAttributeLong("dbisign", long(gs));
    };
    signs(sign);
    CXmlNode* areas = root.AddChild("AREAS");
    areas->SetAttributeLong("globalused", long(mem.globalUsed));
    areas->SetAttributeLong("retainused", long(mem.retainUsed));
    signs(areas);

    CXmlNode* types = root.AddChild("DATATYPE");
    for (const CType* t : q.Types().Ordered()) {
        // Types that are not allowed and the placeholder used for errors stay out of the file.
        if (!t->allowed || t == q.ErrorType()) continue;
        CXmlNode* node = types->AddChild("TYPE");
        node->SetAttribute("name", t->name);
        if (auto* s = dynamic_cast<const CTypeStruct*>(t)) {
            bool fb = s->IsStructFB();
            node->SetAttribute("type", fb ? "FUNCTION_BLOCK" : "STRUCT");
            for (const CMember* m : s->members) {
                CXmlNode* mn = node->AddChild("MEMBER");
                mn->SetAttribute("name", m->name);
                mn->SetAttribute("datatype", Datatype(m->type, m->dims));
                mn->SetAttributeLong("offset", m->offset);
                std::string displacement = Displacement(m->type, m->dims);
                if (!displacement.empty()) mn->SetAttribute("displacement", displacement);
                const CType* mr = m->type ? m->type->GetRootType() : nullptr;
                if (mr && mr->IsBool() && !mr->IsArray())
                    mn->SetAttributeLong("bit", s->GetMemberBit(m));
                else if (auto* a = dynamic_cast<const CTypeArray*>(mr); a && a->element && a->element->IsBool())
                    mn->SetAttributeLong("bit", 0);
                // The parameter class is written for function block members alone. Output is
                // tested first, then input, then in-out, and a member with none of these flags
                // gets no class.
                if (auto* f = dynamic_cast<const CMemberFB*>(m); f && fb) {
                    const char* cls = f->output ? "Output" : f->input ? "Input" : f->inOut ? "InOut" : nullptr;
                    if (cls) mn->SetAttribute("class", cls);
                }
            }
        } else {
            node->SetAttribute("datatype", t->GetRootType()->name);
            node->SetAttributeLong("align", t->align);
            // This size is in bits, unlike the byte sizes given for POUs and areas.
            node->SetAttributeLong("size", t->sizeBits);
        }
    }
    return doc.Save(path) >= 0;
}

// The depths come from CheckCallTree, so the debug file has to be written first for them to
// describe this program.
std::string CCodeGeneration::WriteStatistics() const {
    const CMemoryHandler& mem = m_compiler->Memory();
    return "======== Statistics ========\n" +
           strprintf("Global variable (%d bytes): used %lld bytes\n", mem.globalSize, (long long)mem.globalUsed) +
           strprintf("Retain variable (%d bytes): used %lld bytes\n", mem.retainSize, (long long)mem.retainUsed) +
           strprintf("Stack (%d bytes): max depth %d bytes, max nested depth %d bytes\n", m_returnStackSize, m_maxDepth,
                     m_maxNestedDepth) +
           "============================\n";
}
