/*
 * Converts oscilloscope traces to and from files. Writing a graphic builds an XML tree in which
 * every trace has the same header and scale, followed by its values, and reading sends each trace
 * element back to its target by id. The older format is first checked for root, version and
 * required attributes, then read in two passes, channels before samples, into a record that also
 * carries any error. The CSV export goes straight from traces to text. Readers report failure by a
 * result number and a message, and what was read before the failure stays in place.
 */
#include "graph/OscFile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "platform/StrPrintf.h"
#include "xml/XmlDocument.h"

namespace oscfile {

namespace {

// Must match the size of the four-element channel arrays, since ids 1 to 4 are turned into indexes
// 0 to 3 without a further check.
constexpr int kChannels = 4;

const CXmlNode* Root(const CXmlDocument& document) { return document.DocumentElement(); }

// A point's raw sample: decimal, or hexadecimal after "0x"; what does not read gives 0.
uint32_t ParseSample(const std::string& text) {
    const char* p = text.c_str();
    while (*p == ' ' || *p == '\t') ++p;
    errno = 0;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) return static_cast<uint32_t>(std::strtoul(p + 2, nullptr, 16));
    // The signed 64-bit parse takes the whole unsigned 32-bit range and negatives too; "-1" wraps
    // to 4294967295, while "0x1F" took the branch above and gave 31.
    return static_cast<uint32_t>(std::strtoll(p, nullptr, 10));
}

// An attribute that is present but empty counts as missing.
bool HasAttribute(const CXmlNode& node, const char* name) {
    const CXmlAttribute* a = node.FindAttribute(name);
    return a && !a->GetValue().empty();
}

}  // namespace

// ---- graphic file ----

void WriteScaleNode(const CGraphScale& scale, CXmlNode& parent) {
    CXmlNode* node = parent.AddChild("Scale");
    // Only complete value and label pairs are written, so the shorter vector decides. Steps 1 and
    // 2 labelled "a" and "b" give "1.000000,a,2.000000,b,", the alternation that
    // CGraphScale::ReadXml expects.
    const size_t count = std::min(scale.m_values.size(), scale.m_labels.size());
    node->SetAttribute("count", strprintf("%ld", static_cast<long>(count)));
    // The empty element has to stay in the tree, because CGraphTrace::ReadXml refuses a trace
    // without a Scale node.
    if (count == 0) return;
    std::string text;
    for (size_t i = 0; i < count; ++i) text += strprintf("%f,%s,", scale.m_values[i], scale.m_labels[i].c_str());
    node->SetValue(text);
}

void WriteLinearValuesNode(const CGraphValues& values, CXmlNode& parent) {
    CXmlNode* node = parent.AddChild("Values");
    const uint32_t count = values.GetCount();
    double from = 0.0, step = 0.0;
    if (const auto* linear = dynamic_cast<const CGraphValuesLinear*>(&values)) {
        from = linear->From();
        step = linear->Step();
    } else if (count > 0) {
        // Any other kind of sequence is reduced to its first two values: 2.0, 2.5, 9.0 is stored
        // as from 2.0 and step 0.5. The count tests keep At from being asked for values that do
        // not exist.
        from = values.At(0);
        step = count > 1 ? values.At(1) - from : 0.0;
    }
    node->SetAttribute("count", strprintf("%ld", static_cast<long>(count)));
    // The type has to be written here, since the reader takes a Values node without one for a
    // list. WriteTraceNode relies on that default and writes no type.
    node->SetAttribute("type", "linear");
    node->SetAttribute("from", strprintf("%f", from));
    node->SetAttribute("step", strprintf("%f", step));
}

namespace {
// Shared start of the time trace and the channel traces. The caller adds the Values node to the
// returned element. The id written is the argument, not the trace's own m_id.
CXmlNode* TraceHeader(int id, const CGraphTrace& trace, CXmlNode& parent) {
    CXmlNode* node = parent.AddChild("Trace");
    node->SetAttribute("id", strprintf("%ld", static_cast<long>(id)));
    node->SetAttribute("title", trace.m_title);
    node->SetAttribute("unit", trace.m_unit);
    node->SetAttribute("scale", strprintf("%f", trace.m_scaleFactor));
    node->SetAttribute("offset", strprintf("%f", trace.m_offset));
    // Stands in for a missing scale, so that the Scale node is written with a count of 0.
    static const CGraphScale kNoSteps;
    WriteScaleNode(trace.m_scale ? *trace.m_scale : kNoSteps, *node);
    return node;
}
}  // namespace

void WriteTraceNode(int id, const CGraphTrace& trace, CXmlNode& parent) {
    CXmlNode* node = TraceHeader(id, trace, parent);
    CXmlNode* values = node->AddChild("Values");
    const uint32_t count = trace.m_values ? trace.m_values->GetCount() : 0;
    values->SetAttribute("count", strprintf("%ld", static_cast<long>(count)));
    if (count == 0) return;
    std::string text;
    // Room for typical values to limit regrowth: 123.5 becomes "123.500000,", which is 11
    // characters. Longer numbers still fit, as the string grows.
    text.reserve(static_cast<size_t>(count) * 12);
    for (uint32_t i = 0; i < count; ++i) text += strprintf("%f,", trace.m_values->At(i));
    values->SetValue(text);
}

void WriteGraph(CXmlDocument& document, const Creator& creator, const std::string& plotSettings,
                const std::string& description, const CGraphTrace& time,
                const std::array<const CGraphTrace*, 4>& channels) {
    // The caller's document is emptied first, so nothing it held earlier ends up in the file.
    document.Clear();
    document.GetProlog().AddProcessingInstruction("xml version=\"1.0\" encoding=\"UTF-8\"");
    CXmlNode& root = document.GetRoot();
    root.SetName("Graph");
    CXmlNode* creatorNode = root.AddChild("Creator");
    creatorNode->SetAttribute("application", creator.application);
    creatorNode->SetAttribute("version", creator.version);
    creatorNode->AddChildCData("Oscilloscope", plotSettings);
    CXmlNode* data = root.AddChild("Data");
    data->SetAttribute("descr", description);
    data->SetAttribute("type", "Y");
    CXmlNode* timeNode = TraceHeader(0, time, *data);
    // A time trace without values is written as a linear sequence with count, from and step all 0,
    // which keeps the Values node that reading demands.
    static const CGraphValues kNoValues;
    WriteLinearValuesNode(time.m_values ? *time.m_values : kNoValues, *timeNode);
    // Ids keep the channel's position, so gaps remain: with only the first and third channels
    // present, the file holds ids 0, 1 and 3.
    for (int n = 1; n <= kChannels; ++n)
        if (const CGraphTrace* trace = channels[static_cast<size_t>(n - 1)]) WriteTraceNode(n, *trace, *data);
}

void ResetTrace(CGraphTrace& trace, bool linear) {
    if (linear)
        trace.m_values = std::make_unique<CGraphValuesLinear>();
    else
        trace.m_values = std::make_unique<CGraphValuesList>();
    // The value sequence and the scale are replaced, not emptied, so pointers to the earlier
    // objects are invalid after this call.
    trace.m_scale = std::make_unique<CGraphScale>();
    trace.m_title.clear();
    trace.m_unit.clear();
    trace.m_scaleFactor = 1.0;
    trace.m_offset = 0.0;
    trace.m_id = -1;
}

GraphRead ReadGraph(const CXmlDocument& document, CGraphTrace& time, std::array<CGraphTrace, 4>& channels) {
    GraphRead r;
    const CXmlNode* root = Root(document);
    if (!root) {
        r.result = 13;
        r.message = "graphic file corrupted: <Data> node missing";
        return r;
    }
    // A root without a version counts as version 1. WriteGraph sets none there, so its files pass
    // this test.
    if (root->GetAttributeLong("version", 1) > 1) {
        r.result = 12;
        r.message = "graphic file version not supported: too recent";
        return r;
    }
    const CXmlNode* data = root->FindChild("Data");
    if (!data) {
        r.result = 13;
        r.message = "graphic file corrupted: <Data> node missing";
        return r;
    }
    r.description = data->GetAttribute("descr");
    if (data->GetAttribute("type") != "Y") {
        r.result = 14;
        r.message = "graphic type not supported: only 'Y' type";
        return r;
    }
    // Nothing is changed in the caller's traces until the checks above have passed; results 12, 13
    // and 14 leave them as they were.
    for (CGraphTrace& trace : channels) ResetTrace(trace, false);
    // The time trace only loses its values here. Its title, unit, scale and offset stay unless the
    // file has a trace with id 0.
    if (time.m_values)
        time.m_values->Clear();
    else
        time.m_values = std::make_unique<CGraphValuesLinear>();
    for (const auto& child : data->Children()) {
        if (child->GetName() != "Trace") continue;
        const long id = child->GetAttributeLong("id", -1);
        // A missing id reads as -1 and is skipped here too, so it does not become an error.
        if (id < 0 || id > kChannels) continue;  // no trace of this oscilloscope
        // Id 0 is the time trace and id 3 goes to channels[2]. If an id occurs twice, the later
        // element replaces the earlier one.
        CGraphTrace& target = id == 0 ? time : channels[static_cast<size_t>(id - 1)];
        std::string error = target.ReadXml(child.get());
        // A trace always keeps a value sequence and a scale, however its elements read.
        if (!target.m_values) target.m_values = std::make_unique<CGraphValuesList>();
        if (!target.m_scale) target.m_scale = std::make_unique<CGraphScale>();
        if (!error.empty()) {
            r.result = 15;
            r.message = error;
            // The first bad trace ends the reading. Traces filled before it keep their data, and
            // the plot settings are not read.
            return r;
        }
    }
    if (const CXmlNode* creator = root->FindChild("Creator"))
        if (const CXmlNode* settings = creator->FindChild("Oscilloscope")) settings->GetCData(r.plotSettings);
    return r;
}

// ---- legacy oscilloscope file ----

LegacyRead ReadLegacy(const CXmlDocument& document, const std::vector<std::string>& titles) {
    LegacyRead r;
    // Records the error in r and returns a copy of it, so the caller also gets the fields and
    // channels read up to that point.
    auto fail = [&r](int result, std::string message, LegacyRead::Icon icon = LegacyRead::kStop) {
        r.result = result;
        r.message = std::move(message);
        r.icon = icon;
        return r;
    };
    const CXmlNode* root = Root(document);
    // A document without a root gets an empty name and ends in the last branch with result 1, so
    // root is not null in the code after this chain.
    r.root = root ? root->GetName() : std::string();
    if (r.root == "TeskOscFile") {
        if (!HasAttribute(*root, "Version")) return fail(3, "'Version' attribute not found!");
        r.version = static_cast<int>(root->GetAttributeLong("Version", 0));
    } else if (r.root == "PalkOscFile") {
        const CXmlNode* main = root->FindChild("MAIN");
        if (!main) return fail(3, "'<MAIN>' node not found!");
        if (!HasAttribute(*main, "FileVersion")) return fail(3, "'FileVersion' attribute not found!");
        r.version = static_cast<int>(main->GetAttributeLong("FileVersion", 0));
        // Older versions go on without a prescaler and only leave a note in the information text;
        // from version 3 on its absence is an error.
        if (r.version >= 3) {
            if (!main->FindAttribute("PrescalerValue")) return fail(6, "'PrescalerValue' attribute not found!");
            r.hasPrescaler = true;
            r.prescaler = static_cast<int32_t>(main->GetAttributeLong("PrescalerValue", 0));
        } else {
            r.information =
                strprintf("Sampling time not found because not saved for this file version (%d);", r.version);
        }
        if (!main->FindAttribute("LoggerScanTimeValue")) return fail(5, "'LoggerScanTimeValue' attribute not found!");
        r.loggerScanTime = static_cast<int32_t>(main->GetAttributeLong("LoggerScanTimeValue", 0));
    } else {
        return fail(1, "not a TeskSetup Oscilloscope file!");
    }
    if (r.version > 6)
        return fail(4, "Oscilloscope file version greater than Oscilloscope file interpreter program version!");
    // The version, not the root name, selects the element and attribute names used from here on.
    const bool modern = r.version >= 5;
    if (r.version == 6)
        if (const CXmlNode* info = root->FindChild("Info")) r.description = info->GetAttribute("Descr");
    if (const CXmlNode* settings = root->FindChild(modern ? "Oscilloscope" : "OSC_PROPERTIES")) {
        // Tells a file whose settings element is empty from one that has no such element.
        r.hasPlotSettings = true;
        settings->GetCData(r.plotSettings);
    }

    // First pass: which channel each element fills, and whether the device knows its variable.
    const char* channelName = modern ? "Channel" : "CHANNEL";
    // r.channels is filled in the same order as this list, and the second pass relies on equal
    // indexes in both.
    std::vector<const CXmlNode*> elements;
    for (const auto& child : root->Children())
        if (child->GetName() == channelName) elements.push_back(child.get());
    for (size_t place = 0; place < elements.size(); ++place) {
        const CXmlNode& e = *elements[place];
        LegacyChannel c;
        const long pos = e.GetAttributeLong("Pos", 0);
        // Pos counts from 1 and is capped at the last channel: 3 gives channel 2, and 9 gives 3.
        // Without a usable Pos the element's place decides, so the sixth element also gives 3. Two
        // elements may therefore name the same channel, and both are kept.
        c.channel = pos >= 1 ? static_cast<int>(std::min<long>(pos, kChannels)) - 1
                             : static_cast<int>(std::min<size_t>(place, kChannels - 1));
        c.title = e.GetAttribute(modern ? "Title" : "ChannelDescr");
        // The title must match exactly. The result number carries the channel, from 12 for channel
        // 0 to 15 for channel 3.
        if (std::find(titles.begin(), titles.end(), c.title) == titles.end())
            return fail(12 + c.channel, strprintf("'%s' channel not found in this drive.", c.title.c_str()));
        r.channels.push_back(std::move(c));
    }

    const char* pointName = modern ? "P" : "POINT";
    if (modern) {
        const CXmlNode* channels = root->FindChild("Channels");
        if (!channels) return fail(13, "'<Channels>' node not found!");
        // A text that reads as no number counts as 0.
        const CXmlAttribute* pointsAttribute = channels->FindAttribute("Points");
        // The -1 for a missing attribute keeps that case apart from a written 0, which has its own
        // message.
        const long points = pointsAttribute ? std::strtol(pointsAttribute->GetValue().c_str(), nullptr, 10) : -1;
        if (points < 0) return fail(6, "'<Channels>' node: 'Points' attribute not found or not valid!");
        if (points == 0) return fail(6, "'<Channels>' node: 'Points' value is zero (No points saved!)");
        if (points > LegacyRead::kMaxPoints)
            return fail(6, "'<Channels>' node: 'Points' attribute not found or not valid!");
        if (!channels->FindAttribute("LoggerScanTime")) return fail(5, "'LoggerScanTime' attribute not found!");
        if (!channels->FindAttribute("SamplingTime")) return fail(6, "'SamplingTime' attribute not found!");
        // The narrowing is exact because points lies between 1 and kMaxPoints here. These values
        // replace any scan time and prescaler taken from the MAIN node.
        r.pointsPerChannel = static_cast<int32_t>(points);
        r.loggerScanTime = static_cast<int32_t>(channels->GetAttributeLong("LoggerScanTime", 0));
        r.prescaler = static_cast<int32_t>(channels->GetAttributeLong("SamplingTime", 0));
        r.hasPrescaler = true;
    } else {
        if (elements.empty()) return fail(13, "'<CHANNEL>' node not found!");
        // The first channel sets the length for all. If it has 500 points, a second one with 600
        // is cut to 500, and one with 300 ends in 200 zeros.
        r.pointsPerChannel = elements.front()->GetChildCount(pointName);
        if (r.pointsPerChannel > LegacyRead::kMaxPoints)
            return fail(6, "'<Channels>' node: 'Points' attribute not found or not valid!");
    }

    // Second pass: the samples, exactly pointsPerChannel of them (surplus ignored, missing ones 0).
    if (elements.empty()) return fail(10, strprintf("Internal error: not found '%s' node. (Expected)", channelName));
    const char* valueName = modern ? "y" : "Value";
    for (size_t place = 0; place < elements.size(); ++place) {
        std::vector<uint32_t>& samples = r.channels[place].samples;
        samples.assign(static_cast<size_t>(r.pointsPerChannel), 0);
        size_t i = 0;
        for (const auto& point : elements[place]->Children()) {
            if (point->GetName() != pointName) continue;
            const CXmlAttribute* value = point->FindAttribute(valueName);
            // Tested before the length check, so even a surplus point without its value ends the
            // reading.
            if (!value)
                return fail(9, modern ? "'y': P node attribute not found!" : "'Value': POINT node attribute not found!",
                            LegacyRead::kExclamation);
            if (i < samples.size()) samples[i] = ParseSample(value->GetValue());
            ++i;
        }
    }
    return r;
}

// ---- CSV ----

std::string FormatCsv(const Creator& creator, const std::string& description, const std::string& samplingText,
                      const CGraphTrace& time, const std::array<const CGraphTrace*, 4>& channels, char decimal) {
    std::string out = strprintf("Creator: '%s' version: '%s' \n", creator.application.c_str(), creator.version.c_str());
    if (!description.empty()) out += strprintf("Info: '%s'\n", description.c_str());
    out += strprintf("Sampling time: %s\n", samplingText.c_str());
    out += "X asis:\n";
    out += "points;type;from;step\n";
    const uint32_t timeCount = time.m_values ? time.m_values->GetCount() : 0;
    double from = 0.0, step = 0.0;
    // With no time values the cast yields null and timeCount is 0, so neither branch touches the
    // null pointer.
    if (const auto* linear = dynamic_cast<const CGraphValuesLinear*>(time.m_values.get())) {
        from = linear->From();
        step = linear->Step();
    } else if (timeCount > 0) {
        from = time.m_values->At(0);
        step = timeCount > 1 ? time.m_values->At(1) - from : 0.0;
    }
    out += strprintf("%d,%s,%f,%f,\n", static_cast<int>(timeCount), "linear", from, step);
    out += "Y asis:\n";
    // The channel table, the column heads and the value rows all run over this one list, which
    // keeps columns and table entries in the same order.
    std::vector<const CGraphTrace*> exported;
    for (const CGraphTrace* trace : channels)
        if (trace && trace->m_values && trace->m_values->GetCount() > 0) exported.push_back(trace);
    out += strprintf("Number of channel(s): %d\n", static_cast<int>(exported.size()));
    out += "id;points;title;unit;scale;offset\n";
    for (const CGraphTrace* t : exported)
        out += strprintf("%d;%d;%s;%s;%g;%g\n", t->m_id, static_cast<int>(t->m_values->GetCount()), t->m_title.c_str(),
                         t->m_unit.c_str(), t->m_scaleFactor, t->m_offset);
    out += "Values:\n";
    if (exported.empty()) return out;
    if (exported.size() == 1) {
        // A single trace is headed like "id1", several like "id 1;id 3".
        out += strprintf("id%d\n", exported[0]->m_id);
    } else {
        for (size_t i = 0; i < exported.size(); ++i) out += strprintf(i ? ";id %d" : "id %d", exported[i]->m_id);
        out += "\n";
    }
    // The first exported trace sets the number of rows. Longer traces are cut there and shorter
    // ones filled with 0: lengths 3 and 5 give 3 rows, lengths 5 and 3 give 5 rows with two zeros
    // in the second column.
    const uint32_t rows = exported[0]->m_values->GetCount();
    std::string row;
    for (uint32_t k = 0; k < rows; ++k) {
        row.clear();
        for (size_t i = 0; i < exported.size(); ++i) {
            const CGraphValues& values = *exported[i]->m_values;
            if (i) row += ';';
            // The test against the trace's own count is needed because At throws past the end.
            row += strprintf("%f", k < values.GetCount() ? values.At(k) : 0.0);
        }
        // A row holds just numbers and semicolons, so each point in it is a decimal symbol. With a
        // comma, "1.500000;2.000000" becomes "1,500000;2,000000".
        if (decimal != '.') std::replace(row.begin(), row.end(), '.', decimal);
        out += row;
        out += '\n';
    }
    return out;
}

bool IsCsvPath(const std::string& path) {
    // For a shorter path the subtraction below would wrap around and substr would throw.
    if (path.size() < 3) return false;
    std::string tail = path.substr(path.size() - 3);
    // The cast to unsigned char is required, as toupper is undefined for negative values other
    // than EOF, which non-ASCII path characters can produce.
    for (char& c : tail) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return tail == "CSV";
}

}  // namespace oscfile
