/*
 * Turns motor XML elements into a table of formatted text cells, laid out by a view element that
 * lists the columns and their formats. Build reads the named value lists and the columns, formats
 * one row per motor, widens columns to fit and finally drops those without content.
 * FormatMotorCell interprets a printf-like format and reports a cell type, which Compare later
 * uses to order cells as text, integers or numbers. Build also writes to the view element, so
 * column widths and content marks stay in that document.
 */
#include "device/motors/MotorView.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "xml/XmlDocument.h"

namespace {

// The XML library's integer rule: decimal, or hexadecimal after "0x"; 0 when unreadable.
long long IntegerOf(const std::string& text) {
    // For "0x1F" the decimal read stops at the x and gives 0, so the second read takes the
    // hexadecimal digits and gives 31. An upper-case "0X" is not recognised and gives 0.
    const long long n = std::strtoll(text.c_str(), nullptr, 10);
    if (n == 0 && text.size() >= 2 && text[0] == '0' && text[1] == 'x')
        return static_cast<long long>(std::strtoull(text.c_str() + 2, nullptr, 16));
    return n;
}

// A decimal number ("%lf"); 0 when unreadable.
double NumberOf(const std::string& text) {
    // Unlike strtod, from_chars ignores the locale, so the decimal point is always a dot. It
    // accepts neither leading spaces nor a plus sign, so both are stepped over first; cells padded
    // to a width need this when Compare reads them back.
    const char* p = text.c_str();
    const char* end = p + text.size();
    while (p < end && std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (p < end && *p == '+') ++p;
    double value = 0.0;
    const auto result = std::from_chars(p, end, value, std::chars_format::general);
    // Text after the number is ignored, so "1.5 A" gives 1.5. A number out of range gives 0.
    return result.ec == std::errc() ? value : 0.0;
}

// A format split into its parts; -1 means that the width or precision was not given.
struct Conversion {
    std::string flags;
    int width = -1;
    int precision = -1;
    char letter = 0;
};

// Formats come without the percent sign: "-8.2f" gives flag "-", width 8, precision 2 and letter
// f. A leading 0 counts as a flag, so "08d" has width 8.
bool ParseConversion(const std::string& format, Conversion* out) {
    size_t i = 0;
    while (i < format.size() && std::string("-+ 0#").find(format[i]) != std::string::npos) out->flags += format[i++];
    size_t digits = 0;
    int width = 0;
    while (i < format.size() && std::isdigit(static_cast<unsigned char>(format[i]))) {
        width = width * 10 + (format[i++] - '0');
        // The limits on digits here and in the precision bound the output size that
        // FormatMotorCell's buffer has to hold.
        if (++digits > 3) return false;
    }
    if (digits) out->width = width;
    if (i < format.size() && format[i] == '.') {
        ++i;
        digits = 0;
        int precision = 0;
        while (i < format.size() && std::isdigit(static_cast<unsigned char>(format[i]))) {
            precision = precision * 10 + (format[i++] - '0');
            if (++digits > 2) return false;
        }
        // A dot without digits means precision 0, as in printf.
        out->precision = precision;
    }
    // Exactly one character may remain. A length modifier as in "ld" is refused, since
    // PrintfFormat adds the length that fits the argument.
    if (i + 1 != format.size()) return false;
    out->letter = format[i];
    return std::string("sdiuxXfeg").find(out->letter) != std::string::npos;
}

// The printf format with only the flags the conversion defines, so no flag is left undefined.
std::string PrintfFormat(const Conversion& c, const char* allowedFlags, const char* length) {
    // With length "ll", the format "08x" becomes "%08llx".
    std::string format = "%";
    for (char flag : c.flags)
        if (std::string(allowedFlags).find(flag) != std::string::npos) format += flag;
    if (c.width >= 0) format += std::to_string(c.width);
    if (c.precision >= 0) format += "." + std::to_string(c.precision);
    format += length;
    format += c.letter;
    return format;
}

}  // namespace

std::string FormatMotorCell(const std::string& format, const std::string& text, int* type) {
    Conversion c;
    if (!ParseConversion(format, &c)) {
        // A format that cannot be parsed is no error: the text is shown unchanged and sorted as
        // text.
        if (type) *type = kMotorCellText;
        return text;
    }
    // Widths of at most 999 and precisions of at most 99 fit.
    char buffer[1200];
    switch (c.letter) {
    case 's': {
        if (type) *type = kMotorCellText;
        // As in printf, the precision cuts the text, counted in bytes; the width then pads it with
        // spaces, on the right with the "-" flag and otherwise on the left.
        std::string shown = c.precision >= 0 ? text.substr(0, static_cast<size_t>(c.precision)) : text;
        if (c.width > static_cast<int>(shown.size())) {
            const std::string pad(static_cast<size_t>(c.width) - shown.size(), ' ');
            shown = c.flags.find('-') != std::string::npos ? shown + pad : pad + shown;
        }
        return shown;
    }
    case 'd':
    case 'i':
        if (type) *type = kMotorCellInteger;
        std::snprintf(buffer, sizeof buffer, PrintfFormat(c, "-+ 0", "ll").c_str(), IntegerOf(text));
        return buffer;
    case 'u':
    case 'x':
    case 'X':
        if (type) *type = kMotorCellInteger;
        // A negative value is printed as its 64-bit two's complement, so "-1" with "x" gives
        // sixteen f digits.
        std::snprintf(buffer, sizeof buffer, PrintfFormat(c, c.letter == 'u' ? "-0" : "-0#", "ll").c_str(),
                      static_cast<unsigned long long>(IntegerOf(text)));
        return buffer;
    default:
        if (type) *type = kMotorCellNumber;
        std::snprintf(buffer, sizeof buffer, PrintfFormat(c, "-+ 0#", "").c_str(), NumberOf(text));
        return buffer;
    }
}

void CMotorView::Build(CXmlNode* view, const std::vector<const CXmlNode*>& motors, const Measure& measure) {
    m_formats.clear();
    m_columns.clear();
    m_rows.clear();
    if (!view) return;
    if (const CXmlNode* formats = view->FindChild("Formats")) {
        for (const auto& format : formats->Children()) {
            if (!format->IsElement() || format->GetName() != "Format") continue;
            std::map<long, std::string>& titles = m_formats[format->GetAttribute("name")];
            // The first title for a value wins, because emplace does not replace an existing
            // entry.
            for (const auto& entry : format->Children())
                if (entry->IsElement())
                    titles.emplace(entry->GetAttributeLong("value", 0), entry->GetAttribute("title"));
        }
    }
    CXmlNode* attributes = view->FindChild("Attributes");
    if (!attributes) return;
    for (const auto& child : attributes->Children()) {
        if (!child->IsElement() || child->GetAttribute("name").empty()) continue;
        Column column;
        column.element = child.get();
        column.name = child->GetAttribute("name");
        column.title = child->GetAttribute("title");
        column.format = child->GetAttribute("format", "s");
        // A column that uses a named value list keeps its initial type. Otherwise formatting an
        // empty text is done just to learn the type.
        if (!m_formats.count(column.format)) FormatMotorCell(column.format, "", &column.type);
        column.align = static_cast<int>(child->GetAttributeLong("align", 1));
        child->SetAttributeLong("_c", static_cast<long>(m_columns.size()));
        // Clears the content mark of an earlier build; it is set again below once a cell has
        // content.
        child->RemoveAttribute("_n");
        // A width already on the element is the starting point, including one stored by an earlier
        // build. Only a missing or zero width is taken from the title.
        if (child->GetAttributeLong("width", 0) == 0) child->SetAttributeLong("width", measure(column.title));
        column.width = static_cast<int>(child->GetAttributeLong("width", 0));
        m_columns.push_back(column);
    }
    if (m_columns.empty()) return;

    std::vector<bool> content(m_columns.size(), false);
    for (size_t i = 0; i < motors.size(); ++i) {
        std::vector<Cell> row(m_columns.size());
        for (size_t c = 0; c < m_columns.size(); ++c) {
            Column& column = m_columns[c];
            Cell& cell = row[c];
            // The index into motors ties the cell back to its motor.
            cell.motor = static_cast<int>(i);
            cell.type = column.type;
            const CXmlAttribute* attribute = motors[i]->FindAttribute(column.name);
            // An empty value is no content, whatever its format would print.
            if (!attribute || attribute->GetValue().empty()) continue;
            const auto named = m_formats.find(column.format);
            if (named != m_formats.end()) {
                // The key goes through IntegerOf, so "0x2" finds the title of value 2. A value
                // without a title is shown as it stands.
                const auto title = named->second.find(static_cast<long>(IntegerOf(attribute->GetValue())));
                cell.text = title != named->second.end() ? title->second : attribute->GetValue();
            } else {
                cell.text = FormatMotorCell(column.format, attribute->GetValue(), nullptr);
            }
            // A list entry may have an empty title, which does not count as content either.
            if (cell.text.empty()) continue;
            content[c] = true;
            column.element->SetAttribute("_n", "1");
            const int width = measure(cell.text);
            if (width > column.width) {
                column.width = width;
                column.element->SetAttributeLong("width", width);
            }
        }
        m_rows.push_back(std::move(row));
    }
    // Columns without any content go, from the last to the first.
    for (size_t c = m_columns.size(); c-- > 0;) {
        if (content[c]) continue;
        // Going backwards keeps the lower positions in step with content, which is not shortened.
        // Without motors no column has content, so all of them go.
        m_columns.erase(m_columns.begin() + static_cast<long>(c));
        for (std::vector<Cell>& row : m_rows) row.erase(row.begin() + static_cast<long>(c));
    }
    if (m_columns.empty()) m_rows.clear();
}

// The type of the first cell decides, so both cells should come from the same column.
int CMotorView::Compare(const Cell& first, const Cell& second) {
    switch (first.type) {
    case kMotorCellText: return first.text.compare(second.text) < 0 ? -1 : first.text == second.text ? 0 : 1;
    case kMotorCellInteger: {
        // Numeric order puts 9 before 10, where text order would reverse them.
        const long long a = IntegerOf(first.text), b = IntegerOf(second.text);
        return a < b ? -1 : a > b ? 1 : 0;
    }
    case kMotorCellNumber: {
        // The formatted text is compared, not the original value: with ".2f", 1.231 and 1.234 both
        // read 1.23 and count as equal.
        const double a = NumberOf(first.text), b = NumberOf(second.text);
        return a < b ? -1 : a > b ? 1 : 0;
    }
    default: return 0;
    }
}
