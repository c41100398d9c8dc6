// Parse and save of a generated object-dictionary-sized document (20,000 objects, about 10 MB) with the
// suite's XML library, side by side with pugixml and libxml2. Bytes per second are those of the text.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <pugixml.hpp>
#include <sstream>
#include <string>
#include <vector>

#include <malloc.h>
#include <time.h>

#include "xml/XmlDocument.h"

namespace {

// The heap keeps what it was given back, so that no parser pays for faulting fresh pages in after another
// one's turn: each is measured on warm memory, as in a program that loads one document after another.
const bool kWarmHeap = [] {
    // Blocks below the first threshold are taken from the heap rather than from a mapping of their
    // own, which free would hand straight back to the system; the second sets how much free memory
    // may gather at the heap's top before it is trimmed. 256 << 20 is 256 MiB and 1 << 30 is 1
    // GiB. The constant's initialiser makes these calls before main, ahead of the first benchmark.
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    return true;
}();

// Builds the text on the first call and returns the same string from then on. The benchmarks fetch
// it before their timed loops, so generating it is not measured, and they must leave it unchanged.
const std::string& dictionaryText() {
    static const std::string text = [] {
        std::string t =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!--generated object dictionary-->\r\n<Vocabulary>\r\n";
        // Has to hold one whole object: snprintf cuts a longer one short, which would leave a
        // broken element in the text.
        char buf[1024];
        for (int i = 0; i < 20000; ++i) {
            // Eight subindexes share an index, so each pair is unique: i = 19999 gives index
            // 0x29C3, subindex 7 and default 59997. The character references and &amp; make the
            // parsers decode text as well as scan it.
            std::snprintf(
                buf, sizeof buf,
                "\t<Object Index=\"0x%04X\" SubIndex=\"%d\" Name=\"Parameter %d of the drive\" Type=\"UNSIGNED32\" "
                "Access=\"rw\" Default=\"%d\" Min=\"0\" Max=\"4294967295\" Unit=\"&#176;C\" DivMult=\"0.1\" "
                "DivMultType=\"M\" Pdo=\"YES\" Group=\"Motor\">\r\n"
                "\t\t<Description>Temperature limit %d of the motor winding &amp; the power stage; "
                "above it the drive reduces the current and warns the operator.</Description>\r\n"
                "\t\t<Enum Value=\"0\" Text=\"Off\"/>\r\n\t\t<Enum Value=\"1\" Text=\"On\"/>\r\n"
                "\t\t<Enum Value=\"2\" Text=\"Automatic &#8364; mode\"/>\r\n\t</Object>\r\n",
                0x2000 + i / 8, i % 8, i, i * 3, i);
            t += buf;
        }
        t += "</Vocabulary>";
        return t;
    }();
    return text;
}

// A real device description grown to about 9.6 MB: the body of its root element repeated, as the
// descriptions of drives with many axes and options are. Unlike the dictionary it has deep nesting,
// few attributes per element, long texts and a base64 library.
const std::string& descriptionText() {
    static const std::string text = [] {
        std::ifstream in(SOLVANE_SOURCE_DIR "/data/devices/ServoDrive_1201.xml", std::ios::binary);
        std::stringstream whole;
        whole << in.rdbuf();
        const std::string file = whole.str();
        const size_t open = file.find("<DEVICE");
        // Carries npos on when there is no root tag, so the one check below covers both searches.
        const size_t bodyStart = open == std::string::npos ? open : file.find('>', open);
        const size_t bodyEnd = file.rfind("</DEVICE>");
        // Without a usable root element the text stays as read, which is empty if the file could
        // not be opened.
        if (bodyStart == std::string::npos || bodyEnd == std::string::npos || bodyEnd < bodyStart) return file;
        const std::string body = file.substr(bodyStart + 1, bodyEnd - bodyStart - 1);
        // Starts with the head alone; the copies of the body come from the loop, which stops
        // before the total would reach 9,600,000 bytes. A head of 1,000 bytes and a body of
        // 500,000 give 19 copies and 9,501,000 bytes. As only the inside of the root is repeated,
        // the result still has a single root.
        std::string t = file.substr(0, bodyStart + 1);
        while (t.size() + body.size() < 9600000) t += body;
        // The closing root tag and whatever follows it in the file.
        t += file.substr(bodyEnd);
        return t;
    }();
    return text;
}

// Takes the bytes of one iteration and multiplies them by the iterations run, so it belongs after
// the loop, when that count is final.
void setBytes(benchmark::State& state, size_t bytes) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

void BM_ParseOurs(benchmark::State& state) {
    const std::string& text = dictionaryText();
    for (auto _ : state) {
        // Created and destroyed inside the loop, so the time covers building the tree and
        // releasing it, as in the pugixml and libxml2 variants.
        CXmlDocument doc;
        if (doc.LoadXml(text) != S_OK) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(doc.GetRoot().GetChildCount());
    }
    setBytes(state, text.size());
}

void BM_ParsePugixml(benchmark::State& state) {
    const std::string& text = dictionaryText();
    for (auto _ : state) {
        pugi::xml_document doc;
        // load_buffer leaves the caller's text intact by working on its own copy, and that copy is
        // part of the time. The in-place variant would write into the string that the other
        // benchmarks share.
        if (!doc.load_buffer(text.data(), text.size())) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(doc.first_child());
    }
    setBytes(state, text.size());
}

void BM_ParseLibxml2(benchmark::State& state) {
    const std::string& text = dictionaryText();
    for (auto _ : state) {
        xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, XML_PARSE_NONET);
        if (!doc) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(doc);
        // The caller owns the tree. Freeing it here avoids a leak per iteration and counts the
        // release, as the destructors do for the other two.
        xmlFreeDoc(doc);
    }
    setBytes(state, text.size());
}

void BM_ParseDescriptionOurs(benchmark::State& state) {
    const std::string& text = descriptionText();
    for (auto _ : state) {
        CXmlDocument doc;
        if (doc.LoadXml(text) != S_OK) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(doc.GetRoot().GetChildCount());
    }
    setBytes(state, text.size());
}

void BM_ParseDescriptionPugixml(benchmark::State& state) {
    const std::string& text = descriptionText();
    for (auto _ : state) {
        pugi::xml_document doc;
        if (!doc.load_buffer(text.data(), text.size())) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(doc.first_child());
    }
    setBytes(state, text.size());
}

void BM_ParseDescriptionLibxml2(benchmark::State& state) {
    const std::string& text = descriptionText();
    for (auto _ : state) {
        xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, XML_PARSE_NONET);
        if (!doc) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(doc);
        xmlFreeDoc(doc);
    }
    setBytes(state, text.size());
}

// Loading the file adds the UTF-8 decoding of the text; accented names keep the decoder off its ASCII path.
void BM_LoadFileOurs(benchmark::State& state) {
    // A copy, because the replacements below must not reach the shared dictionary.
    std::string text = dictionaryText();
    // The new name has 8 bytes, the è taking two, against 9 for the old one. With one match per
    // object the text shrinks by 20,000 bytes, so the rate below uses the size after the
    // replacement.
    for (size_t at = 0; (at = text.find("Parameter", at)) != std::string::npos; at += 9)
        text.replace(at, 9, "Param\xC3\xA8t");
    const std::string path =
        std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/xml_bench_load.xml";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    for (auto _ : state) {
        CXmlDocument doc;
        if (doc.Load(path) != S_OK) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(doc.GetRoot().GetChildCount());
    }
    setBytes(state, text.size());
    std::remove(path.c_str());
}

void BM_SaveOurs(benchmark::State& state) {
    CXmlDocument doc;
    // Parsed once ahead of the loop, so that only the serialising is timed.
    doc.LoadXml(dictionaryText());
    std::string out;
    for (auto _ : state) {
        doc.GetXml(out);
        benchmark::DoNotOptimize(out.data());
    }
    // The rate counts the bytes written, not those of the parsed input.
    setBytes(state, out.size());
}

void BM_SaveFileOurs(benchmark::State& state) {
    CXmlDocument doc;
    doc.LoadXml(dictionaryText());
    const std::string path = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/xml_bench.xml";
    for (auto _ : state)
        if (doc.Save(path) != S_OK) state.SkipWithError("save failed");
    // Save gives no byte count here, so one more serialising into memory, outside the timed loop,
    // supplies it.
    std::string out;
    doc.GetXml(out);
    setBytes(state, out.size());
    std::remove(path.c_str());
}

// Collects the output in memory. pugixml hands it over in chunks, so each call has to append.
struct StringWriter : pugi::xml_writer {
    std::string text;
    void write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }
};

void BM_SavePugixml(benchmark::State& state) {
    pugi::xml_document doc;
    doc.load_buffer(dictionaryText().data(), dictionaryText().size());
    size_t bytes = 0;
    for (auto _ : state) {
        // A new writer for each pass: a kept one would append this document to the previous one.
        // The growth of its string is therefore part of the time.
        StringWriter writer;
        doc.save(writer, "\t", pugi::format_default);
        bytes = writer.text.size();
        benchmark::DoNotOptimize(writer.text.data());
    }
    setBytes(state, bytes);
}

void BM_SaveLibxml2(benchmark::State& state) {
    const std::string& text = dictionaryText();
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, XML_PARSE_NONET);
    int size = 0;
    for (auto _ : state) {
        xmlChar* out = nullptr;
        xmlDocDumpMemory(doc, &out, &size);
        benchmark::DoNotOptimize(out);
        // xmlDocDumpMemory allocates a new buffer on each call and leaves it to the caller, to be
        // released with xmlFree.
        xmlFree(out);
    }
    xmlFreeDoc(doc);
    setBytes(state, static_cast<size_t>(size));
}

// Both parsers in turn on the same text, so that each pair of parses meets the same load: the figures that
// count are the ratios of the fastest parses (and of the medians), taken in one run.
double threadCpuMs() {
    timespec t{};
    // Counts only the time the calling thread spends on a processor, so waiting while other
    // processes run is left out. 2 s and 500,000,000 ns give 2500 ms.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The steady clock's origin is arbitrary: only differences between two readings mean anything.
double wallMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct ParseTimes {
    std::vector<double> wall, cpu;
    void add(double w, double c) {
        wall.push_back(w);
        cpu.push_back(c);
    }
    // Takes the vector by value, so sorting leaves the recorded order alone. For an even count it
    // returns the upper of the two middle values: with 40 samples v[20], the 21st smallest.
    static double median(std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    }
    static double least(const std::vector<double>& v) {
        return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
    }
};

template <class Parse>
void timeOne(ParseTimes& times, Parse&& parse) {
    // The parse callables keep their document local, so its destruction falls between the two
    // readings too.
    const double w0 = wallMs(), c0 = threadCpuMs();
    parse();
    times.add(wallMs() - w0, threadCpuMs() - c0);
}

void sideBySide(benchmark::State& state, const std::string& text) {
    ParseTimes ours, pugi;
    // Flipped after every iteration, so that neither parser always runs in the state the other
    // leaves behind. In 40 iterations each goes first 20 times.
    bool oursFirst = true;
    for (auto _ : state) {
        auto runOurs = [&] {
            timeOne(ours, [&] {
                CXmlDocument doc;
                if (doc.LoadXml(text) != S_OK) state.SkipWithError("parse failed");
                benchmark::DoNotOptimize(doc.GetRoot().GetChildCount());
            });
        };
        auto runPugi = [&] {
            timeOne(pugi, [&] {
                pugi::xml_document doc;
                if (!doc.load_buffer(text.data(), text.size())) state.SkipWithError("parse failed");
                benchmark::DoNotOptimize(doc.first_child());
            });
        };
        if (oursFirst) {
            runOurs();
            runPugi();
        } else {
            runPugi();
            runOurs();
        }
        oursFirst = !oursFirst;
    }
    state.counters["ours_min_ms"] = ParseTimes::least(ours.wall);
    state.counters["pugixml_min_ms"] = ParseTimes::least(pugi.wall);
    state.counters["ours_median_ms"] = ParseTimes::median(ours.wall);
    state.counters["pugixml_median_ms"] = ParseTimes::median(pugi.wall);
    // Above 1 the suite's library is the slower one: 30 ms against 20 ms gives 1.5. The two minima
    // may come from different iterations.
    state.counters["ratio_min"] = ParseTimes::least(ours.wall) / ParseTimes::least(pugi.wall);
    state.counters["ratio_median"] = ParseTimes::median(ours.wall) / ParseTimes::median(pugi.wall);
    state.counters["ratio_cpu_min"] = ParseTimes::least(ours.cpu) / ParseTimes::least(pugi.cpu);
    // Each iteration parses the text twice, once with each library.
    setBytes(state, 2 * text.size());
}

void BM_ParseSideBySide(benchmark::State& state) { sideBySide(state, dictionaryText()); }
void BM_ParseDescriptionSideBySide(benchmark::State& state) { sideBySide(state, descriptionText()); }

}  // namespace

// On a loaded machine the fastest of the repetitions (--benchmark_repetitions) is the steadiest figure.
#define XML_PARSE_BENCHMARK(fn)                                                                               \
    BENCHMARK(fn)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", [](const std::vector<double>& v) { \
        return *std::min_element(v.begin(), v.end());                                                         \
    })
// The "min" statistic is taken over repetitions, so it appears only when the benchmark is run with
// more than one.
XML_PARSE_BENCHMARK(BM_ParseOurs);
XML_PARSE_BENCHMARK(BM_ParsePugixml);
XML_PARSE_BENCHMARK(BM_ParseLibxml2);
XML_PARSE_BENCHMARK(BM_ParseDescriptionOurs);
XML_PARSE_BENCHMARK(BM_ParseDescriptionPugixml);
XML_PARSE_BENCHMARK(BM_ParseDescriptionLibxml2);
// A fixed count gives the minima and medians a known number of samples and, being even, both
// parsers the same number of first turns.
BENCHMARK(BM_ParseSideBySide)->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_ParseDescriptionSideBySide)->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_LoadFileOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveFileOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SavePugixml)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveLibxml2)->Unit(benchmark::kMillisecond);
