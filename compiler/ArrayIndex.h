#pragma once
#include <cstdint>
#include <vector>

struct SourceLocation;
class CErrorHandler;

// Products of huge dimensions stay at INT64_MAX instead of overflowing.
int64_t SaturatingMul(int64_t a, int64_t b);

// One dimension of an array: lower and upper bound.
class CIndex {
public:
    virtual ~CIndex() = default;
    void SetRange(int a, int b);
    int64_t GetCount() const { return int64_t(upper) - lower + 1; }
    // Reports error 50 when the value lies outside the bounds.
    bool CheckIndex(int64_t value, const SourceLocation& where, CErrorHandler& errors) const;
    int upper = 0;
    int lower = 0;
};

// The dimensions of one array level, first dimension first.
class CArrayIndex {
public:
    virtual ~CArrayIndex() = default;
    int GetDimensionCount() const { return int(dims.size()); }
    int64_t GetCount(int i) const { return dims[i].GetCount(); }
    int64_t GetElementCount() const;
    CArrayIndex* Clone() const { return new CArrayIndex(*this); }
    std::vector<CIndex> dims;
};

// One CArrayIndex per array level: the declared array's own dimensions, then those of its
// element type when that is a user array type.
class CArrayOfArrayIndex {
public:
    CArrayOfArrayIndex() = default;
    CArrayOfArrayIndex(const CArrayOfArrayIndex& other);
    CArrayOfArrayIndex& operator=(const CArrayOfArrayIndex&) = delete;
    virtual ~CArrayOfArrayIndex();
    void Add(CArrayIndex* level) { levels.push_back(level); }
    void AppendCopies(const CArrayOfArrayIndex& other);
    CArrayIndex* First() const { return levels.empty() ? nullptr : levels.front(); }
    CArrayIndex* Level(int i) const { return i >= 0 && i < int(levels.size()) ? levels[i] : nullptr; }
    int LevelCount() const { return int(levels.size()); }
    int GetDimensionCount(int level) const { return levels[level]->GetDimensionCount(); }
    int64_t GetCount(int level, int dim) const { return levels[level]->GetCount(dim); }
    int64_t TotalElementCount() const;
    int64_t GetElementCount() const { return TotalElementCount(); }
    CArrayOfArrayIndex* Clone() const { return new CArrayOfArrayIndex(*this); }
    std::vector<CArrayIndex*> levels;
};
