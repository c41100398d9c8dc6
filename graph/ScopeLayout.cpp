// Layout of the plot area and the texts of the tick labels.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "graph/ScopeCtrlModel.h"

void CScopeCtrlModel::CalcPlotRect(const TextMeasure& measure) {
    int widest = 0;
    for (int i = 0; i <= ny; ++i)
        widest = std::max(widest, measure(ScopeFont::TickLabel, FormatYLabel(YMin + i * (YMax - YMin) / ny)).cx);
    const TextExtent x = measure(ScopeFont::TickLabel, FormatXLabel(XMax));
    const TextExtent caption = measure(ScopeFont::Caption, Caption);
    const int hc = caption.cy;
    PlotRect.left = ControlRect.left + hc + widest + 15;
    PlotRect.top = ControlRect.top + 15 + hc;
    PlotRect.right = ControlRect.right - x.cx / 2 - 15;
    PlotRect.bottom = ControlRect.bottom - x.cy - hc - 15;
    // A control too small for its labels still gets a plot of one pixel, never a negative one.
    if (PlotRect.right <= PlotRect.left) PlotRect.right = PlotRect.left + 1;
    if (PlotRect.bottom <= PlotRect.top) PlotRect.bottom = PlotRect.top + 1;
}

std::string CScopeCtrlModel::FormatXLabel(double v) const {
    return FormatAxisValue(FormatAxisBottom, XLog != 0, XTime != 0, v);
}

std::string CScopeCtrlModel::FormatYLabel(double v) const {
    return FormatAxisValue(FormatAxisLeft, YLog != 0, YTime != 0, v);
}

std::string CScopeCtrlModel::SafeNumberFormat(const std::string& format) {
    // Formats come from settings files: only literal text and one floating conversion of the one
    // double may reach printf.
    int conversions = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') continue;
        ++i;
        if (i < format.size() && format[i] == '%') continue;
        while (i < format.size() && std::string_view("-+ #0").find(format[i]) != std::string_view::npos) ++i;
        size_t digits = 0;
        while (i < format.size() && format[i] >= '0' && format[i] <= '9') ++i, ++digits;
        if (digits > 3) return "%g";
        if (i < format.size() && format[i] == '.') {
            ++i;
            digits = 0;
            while (i < format.size() && format[i] >= '0' && format[i] <= '9') ++i, ++digits;
            if (digits > 3) return "%g";
        }
        if (i < format.size() && format[i] == 'l') ++i;
        if (i >= format.size() || std::string_view("eEfFgG").find(format[i]) == std::string_view::npos) return "%g";
        if (++conversions > 1) return "%g";
    }
    return format;
}

namespace {

// Days since 30 December 1899 (fraction = time of day) as a broken-down time, for the dates a
// date-time value can hold (years 100 to 9999).
bool dateFromDays(double days, std::tm& out) {
    if (!(days >= -657434.0 && days < 2958466.0)) return false;
    double whole = std::floor(days);
    double seconds = std::round((days - whole) * 86400.0);
    if (seconds >= 86400) {
        whole += 1;
        seconds -= 86400;
    }
    // Civil date from a day count (proleptic Gregorian), counted from 1970-01-01.
    long z = static_cast<long>(whole) - 25569 + 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const long doe = z - era * 146097;
    const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long y = yoe + era * 400;
    const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long mp = (5 * doy + 2) / 153;
    const long d = doy - (153 * mp + 2) / 5 + 1;
    const long m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
    out = std::tm{};
    out.tm_year = static_cast<int>(y - 1900);
    out.tm_mon = static_cast<int>(m - 1);
    out.tm_mday = static_cast<int>(d);
    const int secs = static_cast<int>(seconds);
    out.tm_hour = secs / 3600;
    out.tm_min = secs / 60 % 60;
    out.tm_sec = secs % 60;
    // Weekday and day of the year for %a, %A, %j.
    const long daysSinceEpoch = static_cast<long>(whole) - 25569;
    out.tm_wday = static_cast<int>(((daysSinceEpoch % 7) + 11) % 7);
    static const int cumulative[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    out.tm_yday = cumulative[m - 1] + static_cast<int>(d) - 1 + (leap && m > 2 ? 1 : 0);
    return true;
}

}  // namespace

std::string CScopeCtrlModel::FormatAxisValue(const std::string& format, bool logAxis, bool timeAxis, double v) {
    char buffer[256];
    if (logAxis) {
        const double r = std::clamp(v >= 0 ? std::floor(v + 0.5) : std::ceil(v - 0.5), -1e9, 1e9);
        std::snprintf(buffer, sizeof buffer, "1E%d", r == r ? static_cast<int>(r) : 0);
        return buffer;
    }
    if (timeAxis) {
        std::tm tm{};
        if (!dateFromDays(v, tm)) return "Invalid DateTime";
        if (format.empty()) return {};
        const size_t n = std::strftime(buffer, 256, format.c_str(), &tm);
        return std::string(buffer, n);
    }
    if (format.empty()) return {};
    const std::string safe = SafeNumberFormat(format);
    char text[200];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(text, sizeof text, safe.c_str(), v);
#pragma GCC diagnostic pop
    return text;
}
