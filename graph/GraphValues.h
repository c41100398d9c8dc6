#pragma once
// The value sequences of a trace: a linear sequence (from, step: a time axis costs three numbers) and
// a list of doubles held in one contiguous block. Reading past the end throws std::out_of_range with
// "index out of range".
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CXmlNode;

class CGraphValues {
public:
    CGraphValues() = default;
    explicit CGraphValues(uint32_t count) : m_count(count) {}
    virtual ~CGraphValues() = default;

    virtual double First() { return 0.0; }
    virtual double Next() { return 0.0; }
    virtual void Seek(uint32_t index) { (void)index; }
    virtual bool IsEnd() const { return true; }
    virtual uint32_t GetCount() const { return m_count; }
    // Empty text on success, else what is wrong with the element.
    virtual std::string ReadXml(const CXmlNode* node) {
        (void)node;
        return {};
    }
    virtual void Clear() {}
    virtual double At(uint32_t index) const {
        (void)index;
        return 0.0;
    }
    CGraphValues* Self() { return this; }
    // A plain sequence carrying only the count.
    std::unique_ptr<CGraphValues> CopyHeader() const { return std::make_unique<CGraphValues>(GetCount()); }

protected:
    uint32_t m_count = 0;
};

class CGraphValuesLinear : public CGraphValues {
public:
    double First() override;
    double Next() override;
    void Seek(uint32_t index) override;
    bool IsEnd() const override { return m_index >= m_count; }
    std::string ReadXml(const CXmlNode* node) override;
    void Clear() override;
    double At(uint32_t index) const override;

    double From() const { return m_from; }
    double Step() const { return m_step; }
    void Set(uint32_t count, double from, double step);

private:
    double m_from = 0.0;
    double m_step = 0.0;
    double m_current = 0.0;
    uint32_t m_index = 0;
};

class CGraphValuesList : public CGraphValues {
public:
    double First() override;
    double Next() override;
    void Seek(uint32_t index) override;
    bool IsEnd() const override { return m_values.empty() || m_cursor >= m_values.size(); }
    std::string ReadXml(const CXmlNode* node) override;
    void Clear() override;
    double At(uint32_t index) const override;

    const std::vector<double>& Values() const { return m_values; }
    void Assign(std::vector<double> values);

private:
    std::vector<double> m_values;
    size_t m_cursor = 0;
};
