/*
 * Copies, destroys and renders initial values of variables. A copy clones init and, for arrays,
 * dims, because each object deletes its own, while type stays a shared pointer.
 */
#include "compiler/Variable.h"

#include "compiler/Type.h"
#include "platform/StrPrintf.h"

CVariable::CVariable(const CVariable& o)
    : size(o.size),
      address(o.address),
      hasAddress(o.hasAddress),
      type(o.type),
      offset(o.offset),
      bit(o.bit),
      name(o.name),
      constant(o.constant),
      retain(o.retain),
      local(o.local),
      output(o.output),
      input(o.input),
      inOut(o.inOut),
      referenced(o.referenced) {
    init = o.init ? o.init->Clone() : nullptr;
}

CVariable::~CVariable() { delete init; }

bool CVariable::IsArrayVariable() const { return dynamic_cast<const CVariableArray*>(this) != nullptr; }

std::string CVariable::GetInitText() const {
    // The variable's own init takes precedence over its type's default; with neither, the text is
    // the word NULL.
    if (init) return init->ToText();
    if (type) return type->GetInitText();
    return "NULL";
}

CVariableArray::CVariableArray(const CVariableArray& o) : CVariable(o) { dims = o.dims ? o.dims->Clone() : nullptr; }

std::string CVariableArray::GetInitText() const {
    std::string text = init ? init->ToText() : (type ? type->GetInitText() : std::string("NULL"));
    // Null dims count as one element. With dims totalling 6, every "${element}" in the text
    // becomes "6".
    std::string count = strprintf("%lld", (long long)(dims ? dims->TotalElementCount() : 1));
    const std::string marker = "${element}";
    // The search resumes behind the inserted digits, so replaced text is not scanned again.
    for (size_t pos = text.find(marker); pos != std::string::npos; pos = text.find(marker, pos + count.size()))
        text.replace(pos, marker.size(), count);
    return text;
}
