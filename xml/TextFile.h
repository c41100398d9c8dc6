#pragma once
// Text files in Windows-1252, UTF-16LE, UTF-16BE and UTF-8. Whatever the file holds, callers see
// UTF-8 text; the conversion happens here, at the file boundary.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// Encoding codes (also the low byte of the flags).
inline constexpr int kTextEncodingDetect = 0;   // reading only: chosen by the byte order mark, Windows-1252 without one
inline constexpr int kTextEncodingAnsi = 1;     // Windows-1252, no mark
inline constexpr int kTextEncodingUtf16LE = 2;  // mark FF FE
inline constexpr int kTextEncodingUtf16BE = 3;  // mark FE FF
inline constexpr int kTextEncodingUtf8 = 4;     // mark EF BB BF

// Flags of TextFile::Open: bits 0-7 are the encoding code.
inline constexpr int kTextFlagNoLineConversion = 0x100;  // write LF as it is, not as CR LF
inline constexpr int kTextFlagNoBomCheck = 0x200;        // reading with a given encoding: do not skip its mark
inline constexpr int kTextFlagNoBom = 0x400;             // write no byte order mark

// Modes of TextFile::Open.
inline constexpr int kTextModeClosed = 0;
inline constexpr int kTextModeRead = 1;
inline constexpr int kTextModeWrite = 2;  // create or replace; the file appears complete at Close, never half-written
inline constexpr int kTextModeAppend = 3;
// A log: created or emptied in place, so flushed text is in the file at once and survives a crash;
// never written through a symbolic link or into another user's file at the name.
inline constexpr int kTextModeLog = 4;

// Results of the text-file operations.
inline constexpr int kTextOk = 0;
inline constexpr int kTextEof = -1;
inline constexpr int kTextError = -2;

// The block readers fill: a caller-owned string, reused across ReadLine calls (its capacity only grows).
using TextBuffer = std::string;

class TextFileReader {
public:
    TextFileReader(int fd, int bufferSize);
    virtual ~TextFileReader();
    TextFileReader(const TextFileReader&) = delete;
    TextFileReader& operator=(const TextFileReader&) = delete;

    // The next raw unit (byte, or 16-bit unit in native order), CRs skipped; -1 at the end, -2 on a read error.
    virtual int ReadChar();
    // The next line as UTF-8, without its LF and a CR just before it; -1 at the end of the file.
    virtual int ReadLine(bool* usedDefault, TextBuffer& line);
    // All remaining text as UTF-8, line ends kept; -1 only for an empty file read with detection.
    virtual int ReadAll(bool* usedDefault, TextBuffer& text);

protected:
    // Refills the buffer when it is used up; false at the end of the file or on a read error.
    bool Fill();
    bool ReadFailed() const { return m_readFailed; }

    int m_readPos = 0;
    int m_bytesInBuffer = 0;
    std::unique_ptr<unsigned char[]> m_buffer;
    int m_fd = -1;
    int m_bufferSize = 4096;
    bool m_eof = false;
    bool m_readFailed = false;
};

class TextFileWriter {
public:
    TextFileWriter(int fd, int bufferSize);
    virtual ~TextFileWriter();
    TextFileWriter(const TextFileWriter&) = delete;
    TextFileWriter& operator=(const TextFileWriter&) = delete;

    // One character given as a Unicode code point.
    virtual int WriteChar(uint32_t codePoint, const char* defaultChar, bool* usedDefault);
    // UTF-8 text, converted to the file's encoding.
    virtual int Write(std::string_view text, const char* defaultChar, bool* usedDefault);
    virtual int WriteBOM();

    int WriteBytes(const void* data, size_t length);
    int FlushBuffer();

protected:
    int m_fd = -1;
    int m_bufferSize = 4096;
    std::unique_ptr<unsigned char[]> m_buffer;
    int m_bytesBuffered = 0;
};

class TextFile {
public:
    TextFile();
    ~TextFile();
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;

    // bufferSize 0 (or negative) means 4096. Returns 0, or -2 when the file cannot be opened.
    int Open(const std::string& path, int mode, int flags, int bufferSize = 0);
    // Flushes, and for mode 2 makes the file durable and moves it into place; -2 when any of that fails.
    int Close();
    int Flush();

    int ReadLine(bool* usedDefault, TextBuffer& line);
    int ReadAll(bool* usedDefault, TextBuffer& text);
    int ReadChar();

    // UTF-8 text; without kTextFlagNoLineConversion every LF is written as CR LF.
    int WriteString(bool* usedDefault, std::string_view text);
    // One character given as a code point; LF follows the line-end rule of WriteString.
    int WriteChar(bool* usedDefault, uint32_t codePoint);

    // Replacement written for characters that Windows-1252 lacks; null means "?".
    void SetDefaultChar(const char* text);

    int GetMode() const { return m_mode; }
    int GetEncoding() const { return m_encoding; }
    int GetFlags() const { return m_flags; }
    const std::string& GetFileName() const { return m_fileName; }
    bool IsOpen() const { return m_mode != kTextModeClosed; }
    // What the last failing call ran into (system error text), empty after success.
    const std::string& GetLastErrorText() const { return m_lastError; }

    int CreateReader();
    int CreateWriter();
    // Opens a log file as kTextModeLog does: write-only, emptied, owner access only; -1 with errno set
    // (ELOOP: a symbolic link; EPERM: another user's file; EINVAL, ENXIO: not a regular file).
    static int OpenInPlace(const std::string& path);
    static int CheckBom(int fd, std::string_view mark);
    static int ReadByte(int fd);

private:
    int Fail(const std::string& what);
    void Discard();

    std::string m_fileName;
    int m_mode = kTextModeClosed;
    int m_encoding = 0;
    int m_flags = 0;
    int m_bufferSize = 0;
    int m_fd = -1;
    std::unique_ptr<TextFileReader> m_reader;
    std::unique_ptr<TextFileWriter> m_writer;
    bool m_markPending = false;
    std::unique_ptr<std::string> m_defaultChar;
    std::string m_tempName;  // mode 2: the file being written, renamed to m_fileName at Close
    bool m_writeFailed = false;
    int m_exceptionsAtOpen = 0;
    std::string m_lastError;
};

// Conversions at the file boundary.
// Windows-1252 bytes to UTF-8 (the five unassigned bytes become U+0081, U+008D, U+008F, U+0090, U+009D).
std::string Windows1252ToUtf8(std::string_view text);
// UTF-8 to Windows-1252; characters it lacks become defaultChar ("?" when null) and set *usedDefault.
// Bytes that are not valid UTF-8 are taken as Windows-1252 characters already.
std::string Utf8ToWindows1252(std::string_view text, const char* defaultChar = nullptr, bool* usedDefault = nullptr);
// The Windows-1252 byte of one code point, or -1 when the code page lacks it.
int CodePointToWindows1252(uint32_t codePoint);
// The code point of one Windows-1252 byte.
uint32_t Windows1252ToCodePoint(unsigned char byte);
// UTF-16 (native units) to UTF-8; unpaired surrogates become U+FFFD and set *usedDefault.
std::string Utf16ToUtf8(std::u16string_view text, bool* usedDefault = nullptr);
// UTF-8 to UTF-16; invalid bytes are taken as Windows-1252 characters.
std::u16string Utf8ToUtf16(std::string_view text);
// Decodes a UTF-8 file's bytes leniently (stops at a zero byte; a malformed sequence, overlong ones among
// them, gives one U+FFFD and sets *usedDefault, and a byte that cannot continue a sequence ends it and is
// read again as the next character) and returns valid UTF-8. The code points U+0080-U+009F, which the suite's earlier versions
// wrote for the Windows-1252 bytes 0x80-0x9F, come back as the characters they meant.
std::string DecodeUtf8File(std::string_view bytes, bool* usedDefault = nullptr);
// UTF-32 bytes (no mark) to UTF-8; values that are no Unicode scalar become U+FFFD and set *usedDefault,
// a zero ends the text and an incomplete last unit is ignored.
std::string Utf32ToUtf8(std::string_view bytes, bool bigEndian, bool* usedDefault = nullptr);
// Decodes one code point of internal text at text[pos], advancing pos; an invalid byte is taken as a
// Windows-1252 character.
uint32_t Utf8NextCodePoint(std::string_view text, size_t& pos);
// Writes the UTF-8 form of a code point (clamped to U+10FFFF) and returns its length, 1 to 4.
int Utf8EncodeChar(uint32_t codePoint, char out[4]);
void Utf8Append(std::string& out, uint32_t codePoint);

// Compares two 64-bit values stored as two 32-bit words, low word first: -2/2 when the high words
// differ, -1/1 when only the low words differ, 0 when equal.
int CompareU64Pair(const uint32_t a[2], const uint32_t b[2]);
