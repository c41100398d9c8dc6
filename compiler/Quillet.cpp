/*
 * Ties the tables of one compilation together and serves the scanner and parser. LoadTarget or
 * LoadTargetText fills the types, casts, programs and memory areas, and ParseSource then runs the
 * parser over one source. During the parse, NewNode builds the tree from the bottom up, folding
 * and checking each node that has children and registering a unit or structure once its node is
 * complete. Names are looked up in the local table first and then in the global one. Parameters
 * gather in m_parameters until a function or function block takes them over.
 */
#include "compiler/Quillet.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "compiler/Node.h"
#include "compiler/Pou.h"
#include "compiler/Scanner.h"
#include "compiler/Tokens.h"
#include "compiler/Type.h"
#include "compiler/Variable.h"

using namespace quillet;

int yyparse();

namespace {
// The most recently created compiler that still exists, provided that instances are destroyed in
// reverse order of creation.
CQuillet* g_current = nullptr;
}

CQuillet::CQuillet() {
    m_previous = g_current;
    g_current = this;
    m_codeGen.SetCompiler(this);
    m_globalSymbols.SetMemoryHandler(&m_memory);
    m_localSymbols.SetMemoryHandler(&m_memory);
    // Never null between calls: whoever takes this list over puts a new one in its place.
    m_parameters = new std::vector<CVariable*>();
}

CQuillet::~CQuillet() {
    m_memory.ClearLocals();
    m_localSymbols.RemoveAll();
    if (m_parameters)
        for (CVariable* v : *m_parameters) delete v;
    delete m_parameters;
    delete m_structUnderConstruction;
    // Whatever an abandoned parse left half built is freed here, as are the types and units that
    // no table took.
    delete m_pendingDims;
    for (CType* t : m_orphanTypes) delete t;
    for (CPou* p : m_orphanPous) delete p;
    if (g_current == this) g_current = m_previous;
}

CQuillet* CQuillet::Current() { return g_current; }

// The error handler and scanner get a pointer to the stored copy, so it does not depend on the
// caller's string.
const char* CQuillet::KeepName(const std::string& name) {
    m_names.push_back(name);
    return m_names.back().c_str();
}

std::string CQuillet::LoadTargetText(const std::string& xml) {
    if (m_targetDoc.LoadXml(xml) < 0) return "the file is not well-formed XML";
    return ReadTarget();
}

std::string CQuillet::LoadTarget(const std::string& path) {
    if (m_targetDoc.Load(path) < 0) return "the file is not well-formed XML";
    return ReadTarget();
}

std::string CQuillet::ReadTarget() {
    CXmlNode* root = &m_targetDoc.GetRoot();
    // COMPILER may be the root itself or a direct child of it.
    CXmlNode* compiler = root->GetName() == "COMPILER" ? root : root->FindChild("COMPILER");
    if (!compiler) return "no COMPILER element";
    m_target = compiler->FindChild("TARGET");
    if (!m_target) return "no COMPILER\\TARGET element";
    if (!m_target->FindChild("VM")) return "no VM element in the first TARGET";
    m_types.Read(m_target);
    // The order matters: casts are built from the types, and the error, BOOL and pointer types can
    // be fetched only after the types are read.
    m_casts.Build(m_types);
    m_pous.SetContext(&m_errors, m_target, m_types.ErrorType());
    m_pous.Read();
    m_memory.Read(m_target);
    m_memory.SetContext(&m_errors, m_types.Find("BOOL"), m_types.PointerType(), &m_options.constantOptimisation);
    // These two options are copied, so they must be set before the target is loaded.
    // constantOptimisation is passed by address above, and later changes to it take effect.
    m_memory.compatible = m_options.compatibleBool;
    m_memory.packed = m_options.packedBool;
    // A problem with the types takes precedence over one with the memory sizes.
    std::string problem = m_types.Validate();
    if (problem.empty() && (m_memory.globalSize < 0 || m_memory.retainSize < 0 || m_memory.inputSize < 0 ||
                            m_memory.outputSize < 0 || m_memory.memorySize < 0))
        problem = "a memory area has a negative size";
    return problem;
}

int CQuillet::ParseSource(const std::string& bytes, const std::string& name) {
    const char* file = KeepName(name);
    m_errors.SetCurrentFile(file);
    std::string text = ToTextMode(bytes);
    // The texts are keyed by line and column without the file, so leftovers of an earlier source
    // could match a literal in this one.
    m_realTexts.clear();
    ScannerResetPosition();
    ScannerBegin(this, text, file);
    int result;
    try {
        result = yyparse();
    } catch (...) {
        // The scanner has to be closed on this path as well, before the exception goes on to the
        // caller.
        ScannerEnd();
        ScannerResetPosition();
        throw;
    }
    ScannerEnd();
    ScannerResetPosition();
    // A unit cut off by an abandoned parse leaves its scope open.
    if (m_pouKind != 0 || m_localSymbols.Count()) EndPouScope();
    m_pouKind = 0;
    m_sectionFlags = 0;
    return result;
}

int CQuillet::SourceFileIndex(const std::string& name) const {
    // Indexes start at 1, so 0 can mean that the name is not in the list.
    for (size_t i = 0; i < m_sourceList.size(); ++i)
        if (m_sourceList[i] == name) return int(i + 1);
    return 0;
}

// ----- scanner services -----

int CQuillet::ClassifyTypeName(const char* text, CType** out) {
    CType* t = m_types.Find(text);
    *out = t;
    // A type that exists but is not allowed still goes out through out, while the token says
    // NEW_ID.
    return t && t->allowed ? TYPE_IDENTIFIER : NEW_ID;
}

int CQuillet::ClassifyIdentifier(const char* text, const SourceLocation& where, void** out) {
    *out = nullptr;
    // Cast functions come first, so their names skip the check for double underscores.
    if (CCastFunction* f = m_casts.Find(text)) {
        *out = f;
        return CAST_FUNCTION_CALL;
    }
    // Only reports; the name is still classified below.
    if (std::strstr(text, "__")) m_errors.ErrDoubleUnderscore(where.first_line, where.first_column);
    // The error type is internal and must not be reachable by its name in a source.
    if (CType* t = m_types.FindNoCase(text); t && t != m_types.ErrorType()) {
        *out = t;
        return TYPE_IDENTIFIER;
    }
    return NEW_ID;
}

bool CQuillet::IsBuiltin(const CType* t) const { return m_types.Find(t->name) == t; }

void CQuillet::ReportError(const std::string& text, int line, int column) { m_errors.ErrorAt(text, line, column); }

char* CQuillet::CopyText(const char* text) {
    // Allocated with malloc because these texts are released with free, in DeleteText and in the
    // node builders. The extra byte holds the terminator, so "abc" takes four.
    char* copy = static_cast<char*>(std::malloc(std::strlen(text) + 1));
    if (!copy) throw ScannerFatal{"out of memory"};
    std::strcpy(copy, text);
    return copy;
}

// ----- parser services -----

bool CQuillet::TooManyErrors() { return m_errors.FatalTooManyErrors(); }

void CQuillet::DumpSyntaxTree(CNode* root) {
    if (!root) return;
    // The kept text and the dump file are independent of each other. A source "a.st" is dumped to
    // "a.st.xml", and a file that cannot be opened is passed over silently.
    if (m_keepTrees) m_lastTreeXml = root->DumpXml();
    if (!m_options.dumpSyntax) return;
    std::string name = std::string(m_errors.CurrentFile()) + ".xml";
    if (FILE* f = std::fopen(name.c_str(), "w")) {
        root->DumpXml(f);
        std::fclose(f);
    }
}

void CQuillet::DeleteTree(CNode* node) { DeleteNodeTree(node); }
void CQuillet::DeleteText(char* text) { std::free(text); }
void CQuillet::DeleteStringLiteral(StringLiteralBuffer* buffer) { delete buffer; }

// A null node counts as an error, so callers can test a missing operand and a failed one alike.
bool CQuillet::IsError(const CNode* n) const { return !n || n->kind == ERROR_ || IsErrorType(n->type); }

CVariable* CQuillet::LookupVariable(const std::string& name) const {
    // A local variable hides a global one of the same name.
    if (CVariable* v = m_localSymbols.Lookup(name)) return v;
    return m_globalSymbols.Lookup(name);
}

CNode* CQuillet::NewNode(int kind, const SourceLocation& where, std::initializer_list<CNode*> children) {
    auto* n = new CNode(kind, where);
    for (CNode* c : children)
        if (c) n->AddChild(c);
    if (n->children.empty()) return n;
    // Literals are folded first, so the checks and definitions below see the folded node.
    FoldLiterals(n);
    CheckOperator(n);
    CheckAssignment(n);
    // Applies in declaration sections, but not inside a structure body.
    if ((m_sectionFlags & kDeclarationSections) && !(m_sectionFlags & kStructBody)) FoldConstantExpression(n);
    switch (kind) {
    case IF:
    case ELSIF:
    case WHILE:
    case REPEAT: CheckCondition(n); break;
    case FOR: CheckFor(n); break;
    case CASE: CheckCase(n); break;
    case PROGRAM: DefineProgram(n); break;
    case FUNCTION: DefineFunction(n); break;
    case FUNCTION_BLOCK: DefineFunctionBlock(n); break;
    case STRUCT: RegisterStructType(n); break;
    default: break;
    }
    return n;
}

CNode* CQuillet::AppendChild(CNode* list, CNode* child) {
    if (!list) return list;
    // A missing child leaves the list and its position unchanged.
    if (!child) return list;
    list->AddChild(child);
    // The list's end moves with its last child, while its start stays.
    list->loc.last_line = child->loc.last_line;
    list->loc.last_column = child->loc.last_column;
    size_t n = list->children.size();
    // Only the statement right behind the first RETURN or EXIT of a list is reported.
    if (list->firstExit < 0 && n >= 2) {
        int before = list->children[n - 2]->kind;
        if (before == RETURN || before == EXIT) {
            // With RETURN at position 0, appending a second statement makes n 2 and firstExit 0.
            list->firstExit = int(n) - 2;
            m_errors.WarnUnreachable(child->loc);
        }
    }
    return list;
}

CNode* CQuillet::NewIdNode(char* name, const SourceLocation& where) {
    auto* n = new CNode(NEW_ID, where);
    n->name = name ? name : "";
    n->hasName = true;
    std::free(name);
    return n;
}

// Consumes text, which must come from malloc. An unknown name gives an ERROR_ node. With constant
// optimisation, a simple constant becomes a literal node that still keeps its variable and type.
CNode* CQuillet::NewIdentifierNode(char* text, const SourceLocation& where) {
    auto* n = new CNode(IDENTIFIER, where);
    n->name = text ? text : "";
    n->hasName = true;
    std::free(text);
    CVariable* v = LookupVariable(n->name);
    if (!v) {
        m_errors.ErrVariableNotDeclared(where, n->name);
        n->kind = ERROR_;
        return n;
    }
    CType* t = v->type;
    if (m_options.constantOptimisation && v->constant && !v->IsArrayVariable() && t && !t->IsStruct() &&
        !t->IsString() && !t->IsArray()) {
        // The variable's own initial value comes first, then the default of its type; with
        // neither, the constant is zero or FALSE.
        const CInitValue* value = v->init ? v->init : t->init;
        if (t->IsReal()) {
            n->kind = IMM_REAL;
            // A REAL constant may be initialised with an integer, which is converted here.
            n->rval = value ? (value->IsReal() ? value->GetDouble() : double(value->GetInt64())) : 0.0;
            // A value out of range was reported at the declaration; its uses stay silent.
            if (!std::isfinite(n->rval) ||
                (t->GetRootType()->name == "REAL" && std::fabs(n->rval) >= kRealRoundingLimit))
                n->rangeCheckedAs = m_types.ErrorType();
        } else if (t->IsBool()) {
            // Only the lowest byte decides: 1 gives TRUE_, while 256 gives FALSE_.
            n->kind = value && (value->GetInt64() & 0xFF) ? TRUE_ : FALSE_;
        } else {
            n->kind = IMM_INTEGER;
            n->ival = value ? value->GetInt64() : 0;
        }
    }
    // Set for folded constants too, as they no longer show up in the tree as identifiers.
    v->referenced = true;
    n->variable = v;
    n->type = t;
    if (t && t->IsArray() && v->IsArrayVariable()) {
        auto* dims = static_cast<CVariableArray*>(v)->dims;
        // Indexing starts at the first dimension.
        n->currentDims = dims ? dims->First() : nullptr;
    }
    return n;
}

CNode* CQuillet::NewDeclaredNameNode(char* text, const SourceLocation& where) {
    auto* n = new CNode(IDENTIFIER, where);
    n->name = text ? text : "";
    n->hasName = true;
    std::free(text);
    // The global table matters only while globals are being declared; elsewhere a local may hide a
    // global.
    bool taken = m_localSymbols.Lookup(n->name) || ((m_sectionFlags & kVarGlobal) && m_globalSymbols.Lookup(n->name));
    if (taken) {
        m_errors.ErrVariableDeclared(where, n->name);
        // The name stays on the node, but its kind keeps it from being declared a second time.
        n->kind = ERROR_;
    }
    return n;
}

CNode* CQuillet::NewIntegerLiteral(int64_t value, const SourceLocation& where) {
    auto* n = new CNode(IMM_INTEGER, where);
    n->ival = value;
    return n;
}

CNode* CQuillet::NewRealLiteral(double value, const SourceLocation& where) {
    auto* n = new CNode(IMM_REAL, where);
    n->rval = value;
    // For values this large the double may not show what was written, so the noted source text is
    // attached. NoteRealText must have been called with the same position, and the entry is used
    // up here.
    if (!std::isfinite(value) || std::fabs(value) >= kRealRoundingLimit) {
        auto it = m_realTexts.find({where.first_line, where.first_column});
        if (it != m_realTexts.end()) {
            n->text = it->second;
            m_realTexts.erase(it);
        }
    }
    return n;
}

void CQuillet::NoteRealText(const SourceLocation& where, const std::string& text) {
    m_realTexts[{where.first_line, where.first_column}] = text;
}

CNode* CQuillet::NewStringLiteral(StringLiteralBuffer* buffer, const SourceLocation& where) {
    auto* n = new CNode(STR_DIR, where);
    if (buffer) {
        n->text = buffer->GetText();
        // The position comes from the buffer, not from where.
        n->loc.first_line = buffer->GetLine();
        n->loc.first_column = buffer->GetColumn();
    }
    n->type = m_types.StringType();
    // The buffer is consumed, so the caller must not use it again.
    delete buffer;
    return n;
}

// ----- POUs -----

void CQuillet::BeginPou(int kind) {
    m_pouKind = kind;
    // Parameters that no earlier unit took over would otherwise end up in this one.
    if (kind == FUNCTION || kind == FUNCTION_BLOCK) {
        for (CVariable* v : *m_parameters) delete v;
        m_parameters->clear();
    }
}

// Leaves the local variables in place; EndPouScope removes them.
void CQuillet::EndPou() { m_pouKind = 0; }

CNode* CQuillet::SetReturnType(CNode* node, CType* type) {
    // An unknown type becomes the error type, so node->type is set from here on.
    node->type = type ? type : ErrorType();
    node->name = node->type->name;
    node->hasName = true;
    return node;
}

// The result is a local variable named after the function. DefineFunction later finds it through
// the returnType node. functionName is not freed here.
void CQuillet::DeclareReturnVariable(char* functionName, CNode* returnType) {
    auto* v = new CVariable();
    v->name = functionName ? functionName : "";
    CType* t = returnType->type ? returnType->type : ErrorType();
    v->type = t->GetRootType();
    v->local = true;
    // The variable has the root type, which would lose the derived type's default. For a type
    // derived from INT with default 5, it becomes an INT with its own copy of 5.
    if (t->derived && t->init) v->init = t->init->Clone();
    returnType->variable = v;
    m_localSymbols.Add(v);
}

void CQuillet::AddProgramInitVariable() {
    auto* v = new CVariable();
    v->name = "__ProgramInit";
    v->type = m_types.Find("INT");
    v->local = true;
    m_localSymbols.Add(v);
}

void CQuillet::EndPouScope() {
    // The variable lives in the local table while the function outlives it, so the link is cut
    // before the table is emptied.
    if (m_currentFunction) m_currentFunction->returnVariable = nullptr;
    m_currentFunction = nullptr;
    m_memory.ClearLocals();
    m_localSymbols.RemoveAll();
}

// Returns 1 if a generic type occurs, 0 if none does and -1 if different ones do; the result type
// counts as well. Ordinary types are skipped, so ANY_INT, INT, ANY_INT gives 1 with ANY_INT, while
// ANY_INT with ANY_REAL gives -1.
int CQuillet::CheckAnyParameters(CFunction* f, CType** anyType) {
    *anyType = nullptr;
    CType* resultType = f->returnVariable ? f->returnVariable->type : nullptr;
    bool resultAny = resultType && resultType->IsAny();
    CType* a = nullptr;
    if (f->parameters) {
        for (CVariable* p : *f->parameters) {
            if (!p->type || !p->type->IsAny()) continue;
            if (!a)
                a = p->type;
            else if (p->type != a)
                return -1;
        }
    }
    if (a && resultAny && resultType != a) return -1;
    if (resultAny) a = resultType;
    *anyType = a;
    return a ? 1 : 0;
}

void CQuillet::DefineFunction(CNode* node) {
    auto* f = new CFunction();
    f->SetLocation(node->loc);
    f->name = node->Child(0)->name;
    CNode* returnType = nullptr;
    bool takeParameters = false;
    size_t n = node->ChildCount();
    // The name is child 0. Four children mean both a return type and parameters; with three, the
    // kind of the second tells which one is present.
    if (n == 4) {
        returnType = node->Child(1);
        takeParameters = true;
    } else if (n == 3) {
        if (node->Child(1)->kind == RETURN_TYPE)
            returnType = node->Child(1);
        else
            takeParameters = true;
    }
    if (returnType) {
        f->returnType = returnType->type;
        f->returnVariable = returnType->variable;
    }
    if (takeParameters) {
        f->parameters = m_parameters;
        f->parameterCount = int(m_parameters->size());
        // The function now owns the old list, so the next unit needs a fresh one.
        m_parameters = new std::vector<CVariable*>();
    }
    CType* any = nullptr;
    int generic = CheckAnyParameters(f, &any);
    if (generic < 0) {
        m_errors.Print("type ANY must be of the same type");
        // This message goes out through Print, so the flag is needed to record that an error
        // occurred.
        m_uncountedError = true;
        delete f;
        return;
    }
    if (generic > 0) {
        node->pou = f;
        // A generic function is not entered in the table, so FindPou cannot find it. The orphan
        // list owns it instead.
        m_orphanPous.push_back(f);
        return;
    }
    // On failure f is already deleted and node->pou stays null.
    if (m_pous.AddPou(f) < 0) return;
    node->pou = f;
    m_currentFunction = f;
    // Reported after registration, so calls still find the function.
    if (returnType && f->returnType && (f->returnType->IsArray() || f->returnType->IsStruct()))
        m_errors.ErrReturnStructArray(returnType->loc);
}

void CQuillet::DefineFunctionBlock(CNode* node) {
    auto* fb = new CFunctionBlock();
    fb->SetLocation(node->loc);
    fb->name = node->Child(0)->name;
    // Taken over even when empty, so a block has a parameter list, unlike a function without
    // parameters.
    fb->parameters = m_parameters;
    fb->parameterCount = int(m_parameters->size());
    m_parameters = new std::vector<CVariable*>();
    if (m_pous.AddPou(fb) < 0) return;
    node->pou = fb;
    auto* type = new CTypeStructFB(fb->name);
    for (CVariable* v : *fb->parameters) {
        auto* m = new CMemberFB();
        m->name = v->name;
        m->type = v->type;
        // Initial values and dimensions are cloned because the parameter and the member are
        // separate objects with separate lifetimes.
        m->init = v->init ? v->init->Clone() : nullptr;
        if (v->IsArrayVariable() && static_cast<CVariableArray*>(v)->dims)
            m->dims = static_cast<CVariableArray*>(v)->dims->Clone();
        m->output = v->output;
        m->inOut = v->inOut;
        m->input = v->input;
        type->AddMember(m);
    }
    type->block = fb;
    fb->structType = type;
    // The block still points to a type that could not be registered, so it is kept until the
    // compiler is destroyed.
    if (!m_types.Register(type)) m_orphanTypes.push_back(type);
}

void CQuillet::DefineProgram(CNode* node) {
    auto* p = new CProgram();
    p->SetLocation(node->loc);
    p->name = node->Child(0)->name;
    // A program that the target does not list is deleted inside AddPou, and the node then stays
    // without a unit.
    if (m_pous.AddPou(p) > 0) node->pou = p;
}
