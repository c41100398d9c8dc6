/*
 * Turns short records of a file's identity into complete description files for tests that choose
 * between firmware candidates. Each text starts as the shipped description, has its identity,
 * version and client limits replaced, and may receive a FIRMWARE element built from the same
 * record, so description and image agree on code, version and role. DownloadFixtures gives the
 * list of records and WriteFixtures writes them to a folder under their names.
 */
#pragma once
// Firmware and boot files for the VS-120 drive (hardware 120, firmware 1201 v. 3.0.0 running) in a
// brand folder of the test: copies of the shipped description with another identity and an embedded
// image whose compatibility key asks the hardware for a version.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "model/Vocabolario.h"
#include "model/tests/FirmwareBytes.h"
#include "platform/StrPrintf.h"
#include "testsupport/TeskFixture.h"

namespace testsupport {

// The defaults describe the firmware the drive is running, so a fixture sets only what makes it
// differ.
struct FixtureFile {
    std::string name;
    int hardware = 120;
    int code = 1201;
    int major = 3, minor = 0, patch = 0;
    int state = 0, number = 0;  // prerelease
    int role = 3;               // 3 firmware, 2 boot
    unsigned keyMajor = 2;      // the hardware version the image asks for (the drive has 2)
    std::string clientLimits;   // attributes of the client element, e.g. minVer="99.0.0"
    bool image = true;
};

// The FIRMWARE element of a file with that identity.
inline std::string FirmwareElement(const FixtureFile& f, const std::vector<uint8_t>& payload) {
    using namespace fwbytes;
    const IdentityRecord id{static_cast<unsigned>(f.code),       static_cast<unsigned>(f.major),
                            static_cast<unsigned>(f.minor),      static_cast<unsigned>(f.patch),
                            static_cast<unsigned>(f.state),      static_cast<unsigned>(f.number),
                            {{1, static_cast<unsigned>(f.role)}}};
    // The image's section is numbered 1 for a boot file and 2 for firmware, in step with the role
    // in the identity record. `hardware` is not used here; it goes only into the description's hw
    // attribute.
    const std::string file = XmlFirmware(Container(0x11, {{22, 2, SectionHeader(id, {}, 1, 1, 120, f.keyMajor)},
                                                          {57, static_cast<unsigned>(f.role == 2 ? 1 : 2), payload}}));
    const size_t start = file.find("<FIRMWARE");
    // 11 is the length of the closing tag, so the cut includes it and drops whatever surrounds the
    // element.
    return file.substr(start, file.find("</FIRMWARE>") + 11 - start);
}

// The image every fixture carries: its name's bytes repeated to 4 KiB.
inline std::vector<uint8_t> ImageOf(const FixtureFile& f) {
    std::vector<uint8_t> image(4096);
    // "Fw_310.xml" has 10 characters, so byte 10 is 'F' again. Files with different names thus
    // carry different images. The name must not be empty, as its length is the divisor.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(f.name[i % f.name.size()]);
    return image;
}

inline std::string FixtureText(const FixtureFile& f) {
    using platform::strprintf;
    std::string text = ShippedText(ShippedDescription());
    // Replaces the first occurrence only, and leaves the text as it is when nothing matches. The
    // search strings below must therefore equal the shipped description character for character
    // and change together with it.
    auto replace = [&](const std::string& from, const std::string& to) {
        const size_t at = text.find(from);
        if (at != std::string::npos) text.replace(at, from.size(), to);
    };
    const int swVer = f.major;
    replace("hw=\"120\" sw=\"1201\" sw_ver=\"3\" build=\"0\"",
            strprintf("hw=\"%d\" sw=\"%d\" sw_ver=\"%d\" build=\"%d\"", f.hardware, f.code, swVer, f.number));
    const std::string version = strprintf("%d.%d.%d", f.major, f.minor, f.patch);
    const char* word = f.state == 3 ? " rc" : f.state == 2 ? " beta" : f.state == 1 ? " alpha" : "";
    // Version 3.2.0 with state 3 and number 1 gives "VS-120 firmware 3.2.0 rc 1"; with state 0
    // both the word and the number are left out. The inner strprintf result lives until the end of
    // this statement, long enough for its c_str().
    const std::string descr = strprintf("%s %s%s%s", f.role == 2 ? "VS-120 boot" : "VS-120 firmware", version.c_str(),
                                        word, f.state ? strprintf(" %d", f.number).c_str() : "");
    replace("<Description>VS-120 servo drive, firmware 3.0.0</Description>",
            "<Description>" + descr + "</Description>");
    replace("<Product code=\"1201\" name=\"VS-120 drive firmware\"/>",
            strprintf("<Product code=\"%d\" name=\"%s\"/>", f.code, descr.c_str()));
    replace("<Version major=\"3\" minor=\"0\" patch=\"0\" prestatus=\"0\" prenumber=\"0\"/>",
            strprintf("<Version major=\"%d\" minor=\"%d\" patch=\"%d\" prestatus=\"%d\" prenumber=\"%d\"/>", f.major,
                      f.minor, f.patch, f.state, f.number));
    replace("<Attribute code=\"1\" value=\"3\"/>", strprintf("<Attribute code=\"1\" value=\"%d\"/>", f.role));
    // The value depends on the code and the major version, so it is computed anew for each
    // identity.
    replace("<ClientList oem=\"779267908\">",
            strprintf("<ClientList oem=\"%ld\">",
                      ComputeOemProof(static_cast<uint32_t>(f.code), static_cast<uint32_t>(swVer))));
    // `clientLimits` takes the place of the whole minVer attribute, so it must be complete
    // attribute text.
    replace(
        "<Client name=\"Hollet\" minVer=\"1.0.0\">",
        "<Client name=\"Hollet\" " + (f.clientLimits.empty() ? std::string("minVer=\"1.0.0\"") : f.clientLimits) + ">");
    // Inserted last, so the replacements above search only the description and never the embedded
    // image.
    if (f.image) replace("</DEVICE>", FirmwareElement(f, ImageOf(f)) + "\r\n</DEVICE>");
    return text;
}

// The candidates of the download dialog's tests, in no particular order.
inline std::vector<FixtureFile> DownloadFixtures() {
    std::vector<FixtureFile> files;
    auto add = [&](const char* name, int code, int major, int minor, int state = 0, int number = 0,
                   int role = 3) -> FixtureFile& {
        FixtureFile f;
        f.name = name, f.code = code, f.major = major, f.minor = minor, f.state = state, f.number = number;
        f.role = role;
        // The reference is good only until the next add, which may move the vector's elements;
        // callers use it within the same statement.
        return files.emplace_back(std::move(f));
    };
    add("Fw_a1.xml", 1201, 3, 3, 1, 1);
    add("Fw_310.xml", 1201, 3, 1);
    add("Fw_320b1.xml", 1201, 3, 2, 2, 1);
    add("Fw_320rc1.xml", 1201, 3, 2, 3, 1);
    // The image asks for hardware version 9 where the drive has 2, so this file differs in its key
    // as well as in its older version.
    add("Fw_200.xml", 1201, 2, 0).keyMajor = 9;
    add("Boot_100.xml", 1101, 1, 0, 0, 0, 2);
    add("Boot_110b1.xml", 1101, 1, 1, 2, 1, 2);
    add("Fw_2111.xml", 2111, 13, 0);
    add("Fw_340.xml", 1201, 3, 4).clientLimits = "minVer=\"99.0.0\"";
    // Newest version in the list, but for hardware 121 instead of 120.
    add("Fw_121.xml", 1201, 3, 5).hardware = 121;
    return files;
}

inline void WriteFixtures(const std::filesystem::path& folder, const std::vector<FixtureFile>& files) {
    std::filesystem::create_directories(folder);
    // Binary mode keeps the "\r\n" before the closing tag as written. The stream is a temporary,
    // so each file is closed before the next one is opened.
    for (const FixtureFile& f : files) std::ofstream(folder / f.name, std::ios::binary) << FixtureText(f);
}

}  // namespace testsupport
