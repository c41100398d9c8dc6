/*
 * Bounds, element counts and ownership of array dimensions; each product runs through
 * SaturatingMul, so a huge array ends at INT64_MAX.
 */
#include "compiler/ArrayIndex.h"

#include "compiler/ErrorHandler.h"

// Takes the bounds in either order: SetRange(9, 2) gives lower 2 and upper 9, so GetCount is 8.
void CIndex::SetRange(int a, int b) {
    lower = a < b ? a : b;
    upper = a < b ? b : a;
}

bool CIndex::CheckIndex(int64_t value, const SourceLocation& where, CErrorHandler& errors) const {
    if (value < lower || value > upper) {
        errors.ErrIndexOutOfRange(where);
        return false;
    }
    return true;
}

int64_t SaturatingMul(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_mul_overflow(a, b, &r)) return INT64_MAX;
    return r;
}

int64_t CArrayIndex::GetElementCount() const {
    int64_t count = 1;
    for (const CIndex& d : dims) count = SaturatingMul(count, d.GetCount());
    return count;
}

CArrayOfArrayIndex::CArrayOfArrayIndex(const CArrayOfArrayIndex& other) { AppendCopies(other); }

// The list owns its levels, so a pointer given to Add must not be deleted elsewhere.
CArrayOfArrayIndex::~CArrayOfArrayIndex() {
    for (CArrayIndex* l : levels) delete l;
}

// Clones each level, because both lists delete their own.
void CArrayOfArrayIndex::AppendCopies(const CArrayOfArrayIndex& other) {
    for (CArrayIndex* l : other.levels) levels.push_back(l->Clone());
}

int64_t CArrayOfArrayIndex::TotalElementCount() const {
    int64_t count = 1;
    for (CArrayIndex* l : levels) count = SaturatingMul(count, l->GetElementCount());
    return count;
}
