/*
 * Tests reading and writing of text files in UTF-8, both UTF-16 byte orders and Windows-1252 on
 * real files in a temporary folder. Strings handed to TextFile are taken as UTF-8 and come back as
 * UTF-8; small helpers move a whole text through it, and the outcome is compared with fixed bytes
 * or with what iconv makes. Other tests hold the rules for the file itself: a plain write replaces
 * the old file only at a successful Close, while log mode writes straight into it. The conversion
 * functions are also called directly.
 */
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "TestUtil.h"
#include "xml/TextFile.h"

using namespace xmltest;

namespace {

// Every character of this text exists in Windows-1252, so all five encodings can hold it.
const std::string kSample =
    "Gr\xC3\xBC\xC3\x9F"
    "e, caf\xC3\xA9 \xC3\xA0 5 \xE2\x82\xAC; \xE2\x80\x9Cquoted\xE2\x80\x9D \xE2\x80\x93 "
    "\xC2\xB5\xC2\xB0\nsecond line\n\nlast line without end";
const std::string kMark = "\xEF\xBB\xBF";  // U+FEFF in UTF-8: iconv turns it into each encoding's mark

struct EncodingCase {
    const char* name;
    const char* iconvName;
    int code;
    bool marked;
};

// The UTF-16 names carry the byte order because iconv then adds no mark of its own. Windows-1252
// has no marked row, as U+FEFF does not exist there.
const EncodingCase kEncodings[] = {
    {"utf8", "UTF-8", kTextEncodingUtf8, false},          {"utf8-mark", "UTF-8", kTextEncodingUtf8, true},
    {"utf16le", "UTF-16LE", kTextEncodingUtf16LE, false}, {"utf16le-mark", "UTF-16LE", kTextEncodingUtf16LE, true},
    {"utf16be", "UTF-16BE", kTextEncodingUtf16BE, false}, {"utf16be-mark", "UTF-16BE", kTextEncodingUtf16BE, true},
    {"cp1252", "WINDOWS-1252", kTextEncodingAnsi, false},
};

std::string readAll(const std::filesystem::path& path, int flags, int* encoding = nullptr, int bufferSize = 0) {
    TextFile f;
    EXPECT_EQ(f.Open(path.string(), kTextModeRead, flags, bufferSize), kTextOk) << path;
    std::string text;
    f.ReadAll(nullptr, text);
    if (encoding) *encoding = f.GetEncoding();
    return text;
}

std::vector<std::string> readLines(const std::filesystem::path& path, int flags, int bufferSize = 0) {
    TextFile f;
    EXPECT_EQ(f.Open(path.string(), kTextModeRead, flags, bufferSize), kTextOk) << path;
    std::vector<std::string> lines;
    std::string line;
    while (f.ReadLine(nullptr, line) == kTextOk) lines.push_back(line);
    return lines;
}

// Close has to come before readFile: in write mode the new content takes the place of the old file
// only then.
std::string writeWith(const std::filesystem::path& path, int flags, std::string_view text) {
    TextFile f;
    EXPECT_EQ(f.Open(path.string(), kTextModeWrite, flags), kTextOk);
    EXPECT_EQ(f.WriteString(nullptr, text), kTextOk);
    EXPECT_EQ(f.Close(), kTextOk);
    return readFile(path);
}

// Adds a CR before each LF without looking at what precedes it, just as the writer does, so CR LF
// would become CR CR LF.
std::string crlf(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

}  // namespace

// Besides returning the bytes, iconvForm leaves them in the folder under the name of the encoding,
// and the test reads that file. A second call for the same encoding overwrites it.
class TextEncodings : public TempDirTest {
protected:
    // The bytes iconv makes of the text (and of the mark before it, when asked).
    std::string iconvForm(const EncodingCase& e, const std::string& text) {
        const auto src = file("source.txt");
        const auto dst = file(std::string(e.name) + ".txt");
        writeFile(src, e.marked ? kMark + text : text);
        std::string out;
        EXPECT_EQ(run("iconv -f UTF-8 -t " + std::string(e.iconvName) + " " + quote(src) + " > " + quote(dst), &out), 0)
            << out;
        return readFile(dst);
    }
};

TEST_F(TextEncodings, IconvFilesReadToTheSameTextAndWriteByteForByte) {
    const std::vector<std::string> sampleLines = {kSample.substr(0, kSample.find('\n')), "second line", "",
                                                  "last line without end"};
    for (const EncodingCase& e : kEncodings) {
        SCOPED_TRACE(e.name);
        const std::string bytes = iconvForm(e, kSample);
        const auto path = file(std::string(e.name) + ".txt");

        EXPECT_EQ(readAll(path, e.code), kSample);
        EXPECT_EQ(readLines(path, e.code), sampleLines);
        EXPECT_EQ(readLines(path, e.code, 3), sampleLines) << "small buffer, refills inside characters";
        // Detection goes by the mark alone and takes a file without one for Windows-1252, so
        // unmarked UTF-8 and UTF-16 can't be tried here.
        if (e.marked || e.code == kTextEncodingAnsi) {
            int detected = -1;
            EXPECT_EQ(readAll(path, kTextEncodingDetect, &detected), kSample);
            EXPECT_EQ(detected, e.code);
        }

        const int flags = e.code | kTextFlagNoLineConversion | (e.marked ? 0 : kTextFlagNoBom);
        EXPECT_EQ(hex(writeWith(file("out.txt"), flags, kSample)), hex(bytes));

        // Without 0x100 every LF goes out as CR LF.
        const std::string crlfBytes = iconvForm(e, crlf(kSample));
        // By now iconvForm has overwritten the file that path names, so the reads above must stay
        // ahead of its second call.
        EXPECT_EQ(hex(writeWith(file("out.txt"), flags & ~kTextFlagNoLineConversion, kSample)), hex(crlfBytes));
    }
}

TEST_F(TextEncodings, Windows1252MatchesIconvForEveryAssignedByte) {
    std::string all;
    // The bytes 81, 8D, 8F, 90 and 9D have no character in Windows-1252, so iconv would refuse the
    // file.
    for (int b = 0x20; b <= 0xFF; ++b)
        if (b != 0x7F && b != 0x81 && b != 0x8D && b != 0x8F && b != 0x90 && b != 0x9D) all += static_cast<char>(b);
    writeFile(file("all.txt"), all);
    std::string out;
    ASSERT_EQ(run("iconv -f WINDOWS-1252 -t UTF-8 " + quote(file("all.txt")) + " > " + quote(file("u.txt")), &out), 0)
        << out;
    const std::string utf8 = readFile(file("u.txt"));
    EXPECT_EQ(hex(Windows1252ToUtf8(all)), hex(utf8));
    EXPECT_EQ(hex(Utf8ToWindows1252(utf8)), hex(all));
}

class TextFileReading : public TempDirTest {};

TEST_F(TextFileReading, LineEnds) {
    struct Case {
        const char* name;
        std::string bytes;
        int flags;
        std::vector<std::string> lines;
    };
    // A line ends at LF, and a CR directly before it is dropped; a CR elsewhere is text. A zero
    // byte cuts the line short but reading goes on after the next LF, so A, 0, B, LF, C gives A
    // and C. Strings with zero bytes need their length spelled out, or the constructor would stop
    // at the first.
    const Case cases[] = {
        {"CR LF", "A\r\nB", kTextEncodingAnsi, {"A", "B"}},
        {"CR inside a line stays", "A\rB\n", kTextEncodingAnsi, {"A\rB"}},
        {"final LF gives no empty line", "A\n", kTextEncodingAnsi, {"A"}},
        {"empty lines", "\n\nA", kTextEncodingAnsi, {"", "", "A"}},
        {"UTF-16BE CR LF", std::string("\xFE\xFF\x00\x41\x00\x0D\x00\x0A", 8), kTextEncodingUtf16BE, {"A"}},
        {"UTF-16LE odd last byte ignored",
         std::string("\x41\x00\x0A\x00\x42\x00\x43", 7),
         kTextEncodingUtf16LE,
         {"A", "B"}},
        {"zero byte ends the line text", std::string("A\0B\nC", 5), kTextEncodingAnsi, {"A", "C"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(file("in.txt"), c.bytes);
        EXPECT_EQ(readLines(file("in.txt"), c.flags), c.lines);
        EXPECT_EQ(readLines(file("in.txt"), c.flags, 1), c.lines) << "one-byte buffer: CR and LF in different refills";
    }
}

TEST_F(TextFileReading, EndOfFileAndEmptyFile) {
    writeFile(file("empty.txt"), "");
    TextFile f;
    ASSERT_EQ(f.Open(file("empty.txt").string(), kTextModeRead, kTextEncodingDetect), kTextOk);
    // Filled beforehand to show that ReadLine at the end of the file leaves the caller's string
    // alone.
    std::string line = "untouched";
    EXPECT_EQ(f.ReadLine(nullptr, line), kTextEof);
    EXPECT_EQ(line, "untouched");
    EXPECT_EQ(f.ReadAll(nullptr, line), kTextEof);
    EXPECT_EQ(f.ReadChar(), kTextEof);
    // With no bytes to judge by, the encoding stays undecided instead of falling back to
    // Windows-1252.
    EXPECT_EQ(f.GetEncoding(), kTextEncodingDetect);
    EXPECT_EQ(f.Close(), kTextOk);

    EXPECT_EQ(f.Open(file("missing.txt").string(), kTextModeRead, kTextEncodingAnsi), kTextError);
    EXPECT_FALSE(f.IsOpen());
    EXPECT_NE(f.GetLastErrorText().find("missing.txt"), std::string::npos);
    EXPECT_EQ(f.ReadLine(nullptr, line), kTextError);
}

TEST_F(TextFileReading, ReadCharSkipsCarriageReturns) {
    writeFile(file("in.txt"), "A\r\nB");
    TextFile f;
    ASSERT_EQ(f.Open(file("in.txt").string(), kTextModeRead, kTextEncodingAnsi), kTextOk);
    EXPECT_EQ(f.ReadChar(), 'A');
    EXPECT_EQ(f.ReadChar(), '\n');
    EXPECT_EQ(f.ReadChar(), 'B');
    EXPECT_EQ(f.ReadChar(), kTextEof);

    writeFile(file("be.txt"), std::string("\xFE\xFF\x00\x41\x00\x0D\x20\xAC", 8));
    // f still has in.txt open here, so Open must let go of that file and start afresh with the new
    // one.
    ASSERT_EQ(f.Open(file("be.txt").string(), kTextModeRead, kTextEncodingDetect), kTextOk);
    EXPECT_EQ(f.ReadChar(), 0x41);
    // The CR is skipped although no LF follows, unlike in ReadLine, which keeps such a CR. The
    // result is the whole code point, not a byte.
    EXPECT_EQ(f.ReadChar(), 0x20AC);
    EXPECT_EQ(f.ReadChar(), kTextEof);
}

TEST_F(TextFileReading, Utf8MarkAndLenientDecoding) {
    struct Case {
        const char* name;
        std::string bytes;
        int flags;
        std::string text;
        // Reports replaced input only; code points moved to their Windows-1252 character, such as
        // C2 80 to the euro sign, leave it false.
        bool usedDefault;
    };
    // A broken sequence gives one U+FFFD and takes in only its own bytes: E2 82 before a quote is
    // replaced once and the quote stays, so markup after bad text survives. Surrogates written as
    // three bytes each are joined: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600,
    // which is F0 9F 98 80.
    const Case cases[] = {
        {"mark skipped", "\xEF\xBB\xBFx\xC3\xA9", kTextEncodingUtf8, "x\xC3\xA9", false},
        {"no mark", "x\xC3\xA9", kTextEncodingUtf8, "x\xC3\xA9", false},
        {"0x200 keeps the mark as U+FEFF", "\xEF\xBB\xBFx", kTextEncodingUtf8 | kTextFlagNoBomCheck, "\xEF\xBB\xBFx",
         false},
        {"F8 gives U+FFFD", "\xF8\x41", kTextEncodingUtf8,
         "\xEF\xBF\xBD"
         "A",
         true},
        {"cut-short sequence at the end", "A\xC3", kTextEncodingUtf8, "A\xEF\xBF\xBD", true},
        {"stray continuation byte", "\x80\x41Z", kTextEncodingUtf8,
         "\xEF\xBF\xBD"
         "AZ",
         true},
        {"Windows-1252 byte before markup", "\xE9</r>", kTextEncodingUtf8, "\xEF\xBF\xBD</r>", true},
        {"three-byte lead before a quote", "\xE2\x82\"x", kTextEncodingUtf8, "\xEF\xBF\xBD\"x", true},
        {"four-byte lead cut by a blank", "\xF0\x9F\x98 x", kTextEncodingUtf8, "\xEF\xBF\xBD x", true},
        {"overlong slash", "\xC0\xAF>", kTextEncodingUtf8, "\xEF\xBF\xBD>", true},
        {"overlong three bytes",
         "\xE0\x80\xBC"
         "a",
         kTextEncodingUtf8,
         "\xEF\xBF\xBD"
         "a",
         true},
        {"overlong zero", "a\xC0\x80z", kTextEncodingUtf8, "a\xEF\xBF\xBDz", true},
        {"four bytes", "\xF0\x9F\x98\x80", kTextEncodingUtf8, "\xF0\x9F\x98\x80", false},
        {"stops at a zero byte", std::string("ab\0cd", 5), kTextEncodingUtf8, "ab", false},
        // Earlier versions wrote Windows-1252 bytes 0x80-0x9F as code points: C2 80 was the euro sign.
        {"old euro sign", "5\xC2\x80", kTextEncodingUtf8, "5\xE2\x82\xAC", false},
        {"old quotes", "\xC2\x93q\xC2\x94", kTextEncodingUtf8, "\xE2\x80\x9Cq\xE2\x80\x9D", false},
        {"unassigned C1 stays", "\xC2\x81", kTextEncodingUtf8, "\xC2\x81", false},
        {"CESU pair joined", "\xED\xA0\xBD\xED\xB8\x80", kTextEncodingUtf8, "\xF0\x9F\x98\x80", false},
        {"lone surrogate", "\xED\xA0\xBDx", kTextEncodingUtf8, "\xEF\xBF\xBDx", true},
        {"UTF-16 lone surrogate", std::string("\x00\xD8\x41\x00", 4), kTextEncodingUtf16LE,
         "\xEF\xBF\xBD"
         "A",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(file("in.txt"), c.bytes);
        TextFile f;
        ASSERT_EQ(f.Open(file("in.txt").string(), kTextModeRead, c.flags), kTextOk);
        std::string text;
        // Starts as true so that the cases expecting false prove that ReadAll resets it.
        bool usedDefault = true;
        f.ReadAll(&usedDefault, text);
        EXPECT_EQ(hex(text), hex(c.text));
        EXPECT_EQ(usedDefault, c.usedDefault);
    }
}

TEST(Utf8, EncodeChar) {
    struct Case {
        uint32_t cp;
        std::string bytes;
    };
    // The values sit at the edges where the length changes: 7FF is the last with two bytes, 800
    // the first with three, 10000 the first with four. A value above 10FFFF is held down to
    // 10FFFF.
    const Case cases[] = {{0x41, "A"},
                          {0xE9, "\xC3\xA9"},
                          {0x7FF, "\xDF\xBF"},
                          {0x800, "\xE0\xA0\x80"},
                          {0xFFFF, "\xEF\xBF\xBF"},
                          {0x10000, "\xF0\x90\x80\x80"},
                          {0x10FFFF, "\xF4\x8F\xBF\xBF"},
                          {0x200000, "\xF4\x8F\xBF\xBF"}};
    for (const Case& c : cases) {
        char out[4];
        const int n = Utf8EncodeChar(c.cp, out);
        EXPECT_EQ(hex(std::string(out, static_cast<size_t>(n))), hex(c.bytes)) << std::hex << c.cp;
    }
}

TEST(Utf8, Utf16RoundTripAndStrayBytes) {
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(text)), text);
    // Differs from reading a UTF-8 file, where the same lone byte becomes U+FFFD.
    EXPECT_EQ(Utf8ToUtf16("\xE9"), std::u16string(u"\u00E9")) << "a stray byte is a Windows-1252 character";
    EXPECT_EQ(Utf8ToUtf16("\x80"), std::u16string(u"\u20AC"));
}

class TextFileWriting : public TempDirTest {};

TEST_F(TextFileWriting, BytesOfTheParts) {
    struct Case {
        const char* name;
        int flags;
        std::string text;
        std::string bytes;
    };
    // The mark is written unless kTextFlagNoBom is set or the encoding is Windows-1252, which has
    // none. A character the target lacks is replaced as a whole: E6 97 A5 is one character and
    // gives one question mark. An 8-bit byte that is not valid UTF-8 is taken as Windows-1252, so
    // E9 goes out as C3 A9.
    const Case cases[] = {
        {"UTF-16LE with mark and CR LF", kTextEncodingUtf16LE, "x\n",
         std::string("\xFF\xFE\x78\x00\x0D\x00\x0A\x00", 8)},
        {"UTF-16BE with mark", kTextEncodingUtf16BE | kTextFlagNoLineConversion, "x",
         std::string("\xFE\xFF\x00\x78", 4)},
        {"UTF-8 e-acute", kTextEncodingUtf8 | kTextFlagNoBom, "\xC3\xA9", "\xC3\xA9"},
        {"UTF-8 with mark", kTextEncodingUtf8, "a",
         "\xEF\xBB\xBF"
         "a"},
        {"ANSI e-acute", kTextEncodingAnsi, "\xC3\xA9", "\xE9"},
        {"code 0 writes ANSI", 0, "\xE2\x82\xAC", "\x80"},
        {"ANSI lacks the character", kTextEncodingAnsi, "\xE6\x97\xA5!", "?!"},
        {"stray 8-bit byte into UTF-8", kTextEncodingUtf8 | kTextFlagNoBom, "caf\xE9", "caf\xC3\xA9"},
        {"CR LF becomes CR CR LF", kTextEncodingAnsi, "a\r\nb", "a\r\r\nb"},
        {"0x100 writes LF as it is", kTextEncodingAnsi | kTextFlagNoLineConversion, "a\nb", "a\nb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hex(writeWith(file("out.txt"), c.flags, c.text)), hex(c.bytes));
    }
}

TEST_F(TextFileWriting, WriteCharTakesACodePoint) {
    struct Case {
        int flags;
        std::string bytes;
    };
    // 0xE9 is one code point and not a byte of text: it becomes C3 A9, E9 or E9 00 by encoding. LF
    // gets its CR here as in WriteString.
    const Case cases[] = {{kTextEncodingUtf8 | kTextFlagNoBom, "\xC3\xA9\r\n"},
                          {kTextEncodingAnsi, "\xE9\r\n"},
                          {kTextEncodingUtf16LE | kTextFlagNoBom, std::string("\xE9\x00\x0D\x00\x0A\x00", 6)}};
    for (const Case& c : cases) {
        TextFile f;
        ASSERT_EQ(f.Open(file("c.txt").string(), kTextModeWrite, c.flags), kTextOk);
        EXPECT_EQ(f.WriteChar(nullptr, 0xE9), kTextOk);
        EXPECT_EQ(f.WriteChar(nullptr, '\n'), kTextOk);
        ASSERT_EQ(f.Close(), kTextOk);
        EXPECT_EQ(hex(readFile(file("c.txt"))), hex(c.bytes)) << c.flags;
    }
}

TEST_F(TextFileWriting, DefaultCharacterIsReported) {
    TextFile f;
    // Set before Open and must still hold afterwards.
    f.SetDefaultChar("#");
    ASSERT_EQ(f.Open(file("d.txt").string(), kTextModeWrite, kTextEncodingAnsi), kTextOk);
    bool usedDefault = false;
    EXPECT_EQ(f.WriteString(&usedDefault, "ok"), kTextOk);
    EXPECT_FALSE(usedDefault);
    EXPECT_EQ(f.WriteString(&usedDefault, "\xE6\x97\xA5"), kTextOk);
    EXPECT_TRUE(usedDefault);
    ASSERT_EQ(f.Close(), kTextOk);
    EXPECT_EQ(readFile(file("d.txt")), "ok#");
}

TEST_F(TextFileWriting, AppendWritesTheMarkOnlyToAnEmptyFile) {
    const auto path = file("a.txt").string();
    // The first round creates the file and writes the mark; the second finds content and must not
    // put a mark in the middle.
    for (int i = 0; i < 2; ++i) {
        TextFile f;
        ASSERT_EQ(f.Open(path, kTextModeAppend, kTextEncodingUtf8), kTextOk);
        EXPECT_EQ(f.WriteString(nullptr, "line\n"), kTextOk);
        ASSERT_EQ(f.Close(), kTextOk);
    }
    EXPECT_EQ(readFile(path), "\xEF\xBB\xBFline\r\nline\r\n");

    // What counts is that the file is empty, not that it is new.
    writeFile(file("e.txt"), "");
    TextFile f;
    ASSERT_EQ(f.Open(file("e.txt").string(), kTextModeAppend, kTextEncodingUtf8), kTextOk);
    EXPECT_EQ(f.WriteString(nullptr, "x"), kTextOk);
    ASSERT_EQ(f.Close(), kTextOk);
    EXPECT_EQ(readFile(file("e.txt")), "\xEF\xBB\xBFx");
}

TEST_F(TextFileWriting, LogLinesAreInTheFileOnceFlushedAndNoLinkIsFollowed) {
    const auto path = file("log.txt");
    writeFile(path, "the previous run");
    TextFile f;
    ASSERT_EQ(f.Open(path.string(), kTextModeLog, kTextEncodingAnsi | kTextFlagNoBom), kTextOk);
    EXPECT_EQ(f.WriteString(nullptr, "first\n"), kTextOk);
    ASSERT_EQ(f.Flush(), kTextOk);
    // Log mode drops the old content and writes into the file directly, so flushed lines can be
    // read while the writer is open. Write mode would still show the old content here.
    EXPECT_EQ(readFile(path), "first\r\n") << "readable before the writer closes";
    EXPECT_EQ(f.WriteString(nullptr, "second\n"), kTextOk);
    ASSERT_EQ(f.Close(), kTextOk);
    EXPECT_EQ(readFile(path), "first\r\nsecond\r\n");
    // Counts the files in the folder, so it has to run before victim.txt and the link are made.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1) << "no temporary file";

    const auto victim = file("victim.txt");
    writeFile(victim, "keep me");
    std::filesystem::create_symlink(victim, file("link.txt"));
    // Log mode writes into the file that is there, so following a link would wipe its target.
    // Write mode does follow links, as ReplacingThroughALinkKeepsTheLink shows.
    EXPECT_EQ(f.Open(file("link.txt").string(), kTextModeLog, kTextEncodingAnsi), kTextError);
    EXPECT_NE(f.GetLastErrorText(), "");
    EXPECT_EQ(readFile(victim), "keep me");
}

TEST_F(TextFileWriting, ReplacesTheFileOnlyWhenComplete) {
    const auto path = file("t.txt");
    writeFile(path, "old");
    ::chmod(path.c_str(), 0640);
    {
        TextFile f;
        ASSERT_EQ(f.Open(path.string(), kTextModeWrite, kTextEncodingAnsi), kTextOk);
        EXPECT_EQ(f.WriteString(nullptr, std::string(100000, 'n')), kTextOk);
        EXPECT_EQ(readFile(path), "old") << "the old file stays readable while the new one is written";
        ASSERT_EQ(f.Close(), kTextOk);
    }
    EXPECT_EQ(readFile(path), std::string(100000, 'n'));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "permissions of the replaced file are kept";
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1) << "no temporary file left";

    TextFile f;
    EXPECT_EQ(f.Open(file("no/such/folder.txt").string(), kTextModeWrite, kTextEncodingAnsi), kTextError);
    EXPECT_EQ(f.Open(dir.string(), kTextModeWrite, kTextEncodingAnsi), kTextError) << "a folder is not replaced";
}

TEST_F(TextFileWriting, FailedWriteKeepsTheOldFile) {
    const auto path = file("big.txt");
    writeFile(path, "previous content");
    // A file-size limit makes the system's writes fail part-way, as a full disk would.
    struct sigaction ignore {
    }, previous{};
    // By default SIGXFSZ ends the process when a write passes the limit; ignored, the write fails
    // with an error that TextFile can report.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &previous);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit limited = old;
    // Only the soft limit is lowered, since an unprivileged process may raise that again up to the
    // hard one. Writing 50000 bytes against 10000 runs out part-way.
    limited.rlim_cur = 10000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);

    TextFile f;
    // The results are only stored here and checked once the limit is lifted: it holds for the
    // whole process, so test output going to a file could fail too, and an ASSERT would return
    // with the limit still set.
    int opened = f.Open(path.string(), kTextModeWrite, kTextEncodingAnsi);
    int written = f.WriteString(nullptr, std::string(50000, 'x'));
    int closed = f.Close();

    ::setrlimit(RLIMIT_FSIZE, &old);
    ::sigaction(SIGXFSZ, &previous, nullptr);

    EXPECT_EQ(opened, kTextOk);
    EXPECT_EQ(written, kTextError);
    EXPECT_EQ(closed, kTextError);
    EXPECT_FALSE(f.GetLastErrorText().empty());
    EXPECT_EQ(readFile(path), "previous content");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1) << "no temporary file left";
}

TEST(TextFileHelpers, CompareU64Pair) {
    struct Case {
        uint32_t a[2], b[2];
        int result;
    };
    // The second word is the high one and decides first: 3 against 2 gives 2 whatever the low
    // words are. Equal high words leave it to the low ones, and the result is then 1 or -1.
    const Case cases[] = {
        {{1, 2}, {1, 2}, 0}, {{0, 3}, {9, 2}, 2}, {{9, 2}, {0, 3}, -2}, {{1, 5}, {2, 5}, -1}, {{2, 5}, {1, 5}, 1}};
    for (const Case& c : cases) EXPECT_EQ(CompareU64Pair(c.a, c.b), c.result);
}

TEST_F(TextFileReading, DetectionByMark) {
    struct Case {
        const char* name;
        std::string bytes;
        int detected;
        std::string text;
    };
    // A mark counts only when complete; otherwise its bytes are text, so FF followed by A is read
    // as Windows-1252 and comes back as C3 BF 41. The literals are split before A because a hex
    // escape takes in every hex digit that follows it.
    const Case cases[] = {
        {"UTF-16LE", std::string("\xFF\xFE\x41\x00", 4), kTextEncodingUtf16LE, "A"},
        {"UTF-16BE", std::string("\xFE\xFF\x00\x41", 4), kTextEncodingUtf16BE, "A"},
        {"UTF-8",
         "\xEF\xBB\xBF"
         "A",
         kTextEncodingUtf8, "A"},
        {"FF without FE is Windows-1252",
         "\xFF"
         "A",
         kTextEncodingAnsi,
         "\xC3\xBF"
         "A"},
        {"EF BB without BF is Windows-1252",
         "\xEF\xBB"
         "A",
         kTextEncodingAnsi,
         "\xC3\xAF\xC2\xBB"
         "A"},
        {"a lone FE", "\xFE", kTextEncodingAnsi, "\xC3\xBE"},
        {"no mark", "plain", kTextEncodingAnsi, "plain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(file("in.txt"), c.bytes);
        int detected = -1;
        EXPECT_EQ(hex(readAll(file("in.txt"), kTextEncodingDetect, &detected)), hex(c.text));
        EXPECT_EQ(detected, c.detected);
    }
}

TEST_F(TextFileWriting, ReplacingThroughALinkKeepsTheLink) {
    writeFile(file("real.txt"), "old");
    std::filesystem::create_symlink(file("real.txt"), file("link.txt"));
    // writeWith reads back through the link, so real.txt is checked by itself below: a rename onto
    // the link's own name would have left it old.
    EXPECT_EQ(writeWith(file("link.txt"), kTextEncodingAnsi, "new"), "new");
    EXPECT_TRUE(std::filesystem::is_symlink(file("link.txt")));
    EXPECT_EQ(readFile(file("real.txt")), "new");
}

TEST_F(TextFileWriting, AnExceptionWhileWritingKeepsTheOldFile) {
    const auto path = file("x.txt");
    writeFile(path, "old");
    // The throw leaves the block without a Close, and the destructor of f has run before the
    // handler is entered. It must throw away the half-written text, since only Close may replace
    // the old file.
    try {
        TextFile f;
        ASSERT_EQ(f.Open(path.string(), kTextModeWrite, kTextEncodingAnsi), kTextOk);
        f.WriteString(nullptr, "half of the new");
        throw std::runtime_error("interrupted");
    } catch (const std::runtime_error&) {}
    EXPECT_EQ(readFile(path), "old");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1) << "no temporary file left";
}
