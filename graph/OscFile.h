#pragma once
// The oscilloscope's files: the graphic file (.grd, written and read), the older oscilloscope file
// (.osc, read into a record the windows apply) and the CSV export (written). Numbers are written in
// the C locale; the CSV rows take the decimal symbol they are given.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "graph/GraphTrace.h"

class CXmlDocument;
class CXmlNode;

namespace oscfile {

struct Creator {
    std::string application;
    std::string version;
};

// Writers of the graphic file's elements.
void WriteScaleNode(const CGraphScale& scale, CXmlNode& parent);
void WriteLinearValuesNode(const CGraphValues& values, CXmlNode& parent);
void WriteTraceNode(int id, const CGraphTrace& trace, CXmlNode& parent);

// A graphic document: the time trace as id 0, then each channel (1-4) that has a trace, in order.
// A null channel has no buffer slot and is not written.
void WriteGraph(CXmlDocument& document, const Creator& creator, const std::string& plotSettings,
                const std::string& description, const CGraphTrace& time,
                const std::array<const CGraphTrace*, 4>& channels);

struct GraphRead {
    int result = 0;
    std::string message;  // for a box "Error reading graphic"
    std::string description;
    std::string plotSettings;  // empty when the file holds none
};
// Reads a graphic document into the time trace and the four channel traces (reset first). Results 0,
// 12 too recent, 13 no Data, 14 not type "Y", 15 a Trace that cannot be read. Traces with ids outside
// 0-4 are skipped.
GraphRead ReadGraph(const CXmlDocument& document, CGraphTrace& time, std::array<CGraphTrace, 4>& channels);
// What a channel trace holds after a reset: no values, no scale steps, factor 1, offset 0.
void ResetTrace(CGraphTrace& trace, bool linear);

// The older oscilloscope file.
struct LegacyChannel {
    std::string title;
    int channel = 0;                // 0-3
    std::vector<uint32_t> samples;  // exactly pointsPerChannel, missing ones 0
};
struct LegacyRead {
    // Larger than any logger buffer: a file claiming more is refused before memory is sized by it.
    static constexpr int32_t kMaxPoints = 65535;
    enum Icon { kStop, kExclamation };
    int result = 0;
    std::string message;  // for a box "Error reading '<path>'"
    Icon icon = kStop;
    std::string information;  // an information box shown while reading goes on
    std::string root;
    int version = 0;
    bool hasPrescaler = false;
    int32_t prescaler = 0;
    int32_t loggerScanTime = 0;
    std::string description;
    bool hasPlotSettings = false;
    std::string plotSettings;
    int32_t pointsPerChannel = 0;
    // The channels in file order, each on the channel its first pass chose.
    std::vector<LegacyChannel> channels;
};
// `titles`: the Titles of the device's variables; a channel titled otherwise ends the reading.
LegacyRead ReadLegacy(const CXmlDocument& document, const std::vector<std::string>& titles);

// The CSV export. `channels` holds the traces in channel order, null for channels without values;
// `decimal` replaces "." in the value rows.
std::string FormatCsv(const Creator& creator, const std::string& description, const std::string& samplingText,
                      const CGraphTrace& time, const std::array<const CGraphTrace*, 4>& channels, char decimal);
// True when the path's last three characters are "csv" in any case.
bool IsCsvPath(const std::string& path);

}  // namespace oscfile
