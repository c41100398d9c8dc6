#pragma once
// The columns of the motor selection table as the catalogue's `View` describes them: headers, named
// formats, cell texts with their types and sort keys, and the column widths, without a window.
#include <functional>
#include <map>
#include <string>
#include <vector>

class CXmlNode;

// Cell and column types of the selection table.
enum : int { kMotorCellText = 1, kMotorCellInteger = 2, kMotorCellNumber = 3 };

// The one place a catalogue format is used. `format` is a printf conversion without its percent sign:
// [flags -+ 0#][width, at most 3 digits][.precision, at most 2 digits] and one of s d i u x X f e g.
// s formats the text, d i u x X the text read as an integer (decimal, or hexadecimal after "0x"; 0
// when unreadable), f e g the text read as a decimal number (0 when unreadable); `type` is set by the
// letter. Any other format shows the text unchanged as type text.
std::string FormatMotorCell(const std::string& format, const std::string& text, int* type);

class CMotorView {
public:
    struct Column {
        std::string name;    // the motor attribute shown
        std::string title;   // header
        std::string format;  // a named format or a conversion
        int type = kMotorCellText;
        int align = 1;  // 1 centred, 2 right, other values left
        int width = 0;  // pixels, the widest text (the view element keeps it as its minimum)
        CXmlNode* element = nullptr;
    };
    struct Cell {
        std::string text;
        int type = kMotorCellText;
        int motor = 0;  // index in the motor list
    };
    // The pixels a text takes in the table's font.
    using Measure = std::function<int(const std::string&)>;
    static constexpr int kWidthMargin = 12;

    // Builds the columns and rows; `view` may be null (no columns, no rows). The bookkeeping attributes
    // `_c`, `_n` and `width` are left in the view's elements, so widths found once stay as minimum.
    void Build(CXmlNode* view, const std::vector<const CXmlNode*>& motors, const Measure& measure);

    const std::vector<Column>& Columns() const { return m_columns; }
    // One row per motor, one cell per column (after the empty columns were removed).
    const std::vector<std::vector<Cell>>& Rows() const { return m_rows; }
    // A column's width in the table: its width plus the margin.
    static int DisplayWidth(const Column& column) { return column.width + kWidthMargin; }

    // The sort order of two cells by the first one's type: texts exactly, integers and numbers by value;
    // negative, 0 or positive (other types compare equal).
    static int Compare(const Cell& first, const Cell& second);

private:
    std::map<std::string, std::map<long, std::string>> m_formats;
    std::vector<Column> m_columns;
    std::vector<std::vector<Cell>> m_rows;
};
