/*
 * Registers program units under their lower-case names and finds them again for calls. Read has to
 * run after SetContext and before programs are added, because AddPou accepts only programs that
 * the target lists. A second function of the same name but with other parameter types turns the
 * entry into an overload set, from which FindPou picks a member by the argument types. A separate
 * key list remembers the order of registration.
 */
#include "compiler/PouTable.h"

#include "compiler/ErrorHandler.h"
#include "compiler/InitValue.h"
#include "compiler/Node.h"
#include "compiler/Pou.h"
#include "compiler/Type.h"
#include "compiler/Variable.h"
#include "xml/XmlDocument.h"

namespace {
// Takes the PROGRAM children of the target's first VM element in document order. Without a target
// or a VM the list is empty.
std::vector<const CXmlNode*> ProgramEntries(const CXmlNode* target) {
    std::vector<const CXmlNode*> entries;
    const CXmlNode* vm = target ? target->FindChild("VM") : nullptr;
    if (vm)
        for (const auto& c : vm->Children())
            if (c->GetName() == "PROGRAM") entries.push_back(c.get());
    return entries;
}

std::string ExpandCr(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        // compare clamps the length at the end of the text, so a cut-off "{cr" is copied as it
        // stands. "a{cr}b" becomes a, newline, tab, b.
        if (text.compare(i, 4, "{cr}") == 0) {
            out += "\n\t";
            i += 4;
        } else {
            out += text[i++];
        }
    }
    return out;
}

// Types are compared by identity, position by position. A missing list counts as an empty one, and
// names and return types play no part, so functions cannot be overloaded on the result alone.
bool SameParameters(const CPou* a, const CPou* b) {
    size_t na = a->parameters ? a->parameters->size() : 0;
    size_t nb = b->parameters ? b->parameters->size() : 0;
    if (na != nb) return false;
    for (size_t i = 0; i < na; ++i)
        if ((*a->parameters)[i]->type != (*b->parameters)[i]->type) return false;
    return true;
}
}  // namespace

CPouTable::~CPouTable() {
    // Members of an overload set are not in the map themselves; the set deletes them.
    for (auto& [name, pou] : m_pous) delete pou;
}

void CPouTable::Read() {
    m_programNames.clear();
    for (const CXmlNode* e : ProgramEntries(m_target)) m_programNames.push_back(e->GetAttribute("name"));
    m_programNames.push_back("-end");
}

CPou* CPouTable::Lookup(const std::string& name) const {
    auto it = m_pous.find(ToLower(name));
    return it == m_pous.end() ? nullptr : it->second;
}

CFunctionOverLoad* CPouTable::FindOverloadSet(const std::string& name) const {
    return dynamic_cast<CFunctionOverLoad*>(Lookup(name));
}

// The first entry with exactly the program's name is applied. Without a match the program keeps
// its defaults.
void CPouTable::ApplyProgramEntry(CProgram* program) const {
    for (const CXmlNode* e : ProgramEntries(m_target)) {
        if (e->GetAttribute("name") != program->name) continue;
        program->id = int(e->GetAttributeLong("id", -1));
        program->required = e->GetAttributeBool("required", false);
        program->autoDeclare = e->GetAttributeBool("auto", false);
        program->initGlobal = e->GetAttributeBool("initglobal", false);
        program->initRetain = e->GetAttributeBool("initretain", false);
        program->beginText = ExpandCr(e->GetAttribute("pou_begin"));
        program->endText = ExpandCr(e->GetAttribute("end"));
        return;
    }
}

void CPouTable::ReportDeclared(CPou* e, const SourceLocation& where) {
    int word = e->IsFunction() ? 46 : e->IsProgram() ? 62 : e->IsFunctionBlock() ? 63 : 64;
    m_errors->ErrPouDeclared(where, word, e->name, e->firstLine, e->firstColumn, e->sourceFile);
}

// Takes ownership of p in every case. A new name gets an entry of its own, a function with a new
// signature joins the function already there, and everything else is reported and deleted. Callers
// must not touch p after -1.
int CPouTable::AddPou(CPou* p) {
    // The file pointer refers to the string inside p, so errors have to be reported before p is
    // deleted.
    SourceLocation where;
    where.first_line = p->firstLine;
    where.first_column = p->firstColumn;
    where.last_line = p->lastLine;
    where.last_column = p->lastColumn;
    where.file = p->sourceFile.c_str();
    std::string key = ToLower(p->name);
    auto it = m_pous.find(key);
    if (it == m_pous.end()) {
        if (auto* program = dynamic_cast<CProgram*>(p)) {
            bool known = false;
            // The comparison is case-sensitive although the table's keys are not, so a program
            // must be spelled as in the target.
            for (const std::string& n : m_programNames) {
                if (n == "-end") break;
                if (n == program->name) known = true;
            }
            if (!known) {
                m_errors->ErrProgramNotSupported(where);
                delete p;
                return -1;
            }
            ApplyProgramEntry(program);
        }
        m_pous[key] = p;
        m_keys.push_back(key);
        return 1;
    }
    CPou* e = it->second;
    auto* f = dynamic_cast<CFunction*>(p);
    // Only two functions can share a name. An overload set passes this test too, because it is a
    // function.
    if (p->IsProgram() || p->IsFunctionBlock() || !e->IsFunction() || !f) {
        ReportDeclared(e, where);
        delete p;
        return -1;
    }
    if (auto* set = dynamic_cast<CFunctionOverLoad*>(e)) {
        for (CFunction* m : set->members)
            if (SameParameters(m, p)) {
                ReportDeclared(e, where);
                delete p;
                return -1;
            }
        // The name has its key already, so m_keys stays as it is.
        set->members.push_back(f);
        return 1;
    }
    if (SameParameters(e, p)) {
        ReportDeclared(e, where);
        delete p;
        return -1;
    }
    // The second signature turns the single function into a set. With F(INT) registered, adding
    // F(REAL) gives a set with these two members in that order.
    auto* set = new CFunctionOverLoad();
    auto* first = static_cast<CFunction*>(e);
    // The set takes over the position of its first member, so that a later duplicate error can
    // point to a declaration.
    set->name = first->name;
    set->firstLine = first->firstLine;
    set->firstColumn = first->firstColumn;
    set->lastLine = first->lastLine;
    set->lastColumn = first->lastColumn;
    set->sourceFile = first->sourceFile;
    set->returnType = first->returnType;
    set->members.push_back(first);
    set->members.push_back(f);
    // Only the map's value is replaced; the key keeps its place in the registration order.
    it->second = set;
    return 1;
}

CPou* CPouTable::FindPou(const std::string& name, const SourceLocation& where, CNode* call) {
    // A call already marked with the error type has been reported, so it fails silently here.
    if (call && call->type && call->type == m_errorType) return nullptr;
    auto it = m_pous.find(ToLower(name));
    if (it == m_pous.end()) {
        m_errors->ErrFunctionNotDeclared(where, name);
        return nullptr;
    }
    CPou* pou = it->second;
    if (auto* set = dynamic_cast<CFunctionOverLoad*>(pou)) {
        if (!call) {
            m_errors->ErrFunctionNotDeclared(where, name);
            return nullptr;
        }
        CNode* args = call->Child(0);
        size_t count = args ? args->ChildCount() : 0;
        // Needs the same count and identical types, with no conversions tried. For F(INT) and
        // F(REAL), a call with one REAL argument fails on the first member and returns the second.
        for (CFunction* m : set->members) {
            size_t np = m->parameters ? m->parameters->size() : 0;
            if (np != count) continue;
            bool match = true;
            for (size_t i = 0; i < count && match; ++i) {
                CNode* a = args->Child(i);
                // Without a type the argument cannot choose between members, so the search stops
                // instead of taking a later one.
                if (!a->type) {
                    m_errors->ErrOverloadUndecidable(a->loc);
                    return nullptr;
                }
                if (a->type != (*m->parameters)[i]->type) match = false;
            }
            if (match) return m;
        }
        m_errors->ErrFunctionNotDeclared(where, name);
        return nullptr;
    }
    // A function block cannot be called by its own name, so it is reported like an unknown
    // function. Programs do get through.
    if (pou->IsFunctionBlock()) {
        m_errors->ErrFunctionNotDeclared(where, name);
        return nullptr;
    }
    return pou;
}

void CPouTable::CheckRequiredPrograms() {
    for (const CXmlNode* e : ProgramEntries(m_target)) {
        std::string name = e->GetAttribute("name");
        bool required = e->GetAttributeBool("required", false);
        bool automatic = e->GetAttributeBool("auto", false);
        if (Lookup(name)) continue;
        // An entry marked both required and auto is reported, not created.
        if (required) {
            m_errors->ErrProgramRequired(name);
        } else if (automatic) {
            auto* p = new CProgram();
            p->name = name;
            p->sourceFile = "automatic declaration";
            p->automatic = true;
            // Passes the name check because Read took its names from the same entries, and it
            // fills in the entry's settings as for a declared program.
            AddPou(p);
        }
    }
}

std::vector<CPou*> CPouTable::Ordered() const {
    std::vector<CPou*> list;
    list.reserve(m_keys.size());
    for (const std::string& key : m_keys) {
        auto it = m_pous.find(key);
        if (it != m_pous.end()) list.push_back(it->second);
    }
    return list;
}
