/*
 * Moves text between UTF-8 strings and a file descriptor through a fixed-size buffer, with one
 * reader and one writer subclass per encoding. TextFile::Open gets the descriptor, settles the
 * encoding and creates the matching reader or writer; later calls go through TextFile to that
 * object, which borrows the descriptor while TextFile closes it. Reads pull bytes through Fill,
 * and writes collect in WriteBytes until FlushBuffer. In write mode the output lands in a
 * temporary file that Close syncs and renames, and m_writeFailed, once set, stops that rename.
 * Close must therefore run, and its result be checked, before the output counts as written.
 */
#include "xml/TextFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>

namespace {

constexpr int kDefaultBufferSize = 4096;

// Zero and negative sizes both fall back to the default, so a reader or writer has at least one
// byte of buffer and a read never asks for zero bytes, which would look like the end of the file.
int effectiveBufferSize(int size) { return size > 0 ? size : kDefaultBufferSize; }

// Reads errno, so it has to run before another system call can overwrite the failing call's value.
// Checks that fail without a system error assign errno themselves first.
std::string systemError(const std::string& what, const std::string& path) {
    return what + " \"" + path + "\": " + std::strerror(errno);
}

// Text ends at the first zero: the bytes "ab\0cd" become "ab". A text without a zero stays as it
// is.
void truncateAtZero(std::string& text) {
    const size_t zero = text.find('\0');
    if (zero != std::string::npos) text.resize(zero);
}

void truncateAtZero(std::u16string& text) {
    const size_t zero = text.find(u'\0');
    if (zero != std::u16string::npos) text.resize(zero);
}

// ---- readers ----

// Byte-oriented line collection shared by the Windows-1252 and UTF-8 readers.
class ByteReader : public TextFileReader {
public:
    using TextFileReader::TextFileReader;

    // Drops every CR, even one without an LF after it, whereas CollectLine strips just a single CR
    // in front of an LF. The loop keeps a run of CRs from surfacing as a result.
    int ReadChar() override {
        for (;;) {
            if (!Fill()) return ReadFailed() ? kTextError : kTextEof;
            // Held as unsigned so that bytes from 0x80 up stay positive and cannot collide with
            // the negative end and error codes.
            const unsigned char b = m_buffer[m_readPos++];
            if (b != '\r') return b;
        }
    }

protected:
    // Collects the raw bytes of the next line; false when the file ended before any byte of it.
    bool CollectLine(std::string& raw) {
        raw.clear();
        // Separates an empty line from the end of the file: both leave raw empty, but an empty
        // line has consumed its LF. A file "a\n" thus gives one line "a" and then the end, with no
        // extra empty line.
        bool gotAny = false;
        while (Fill()) {
            gotAny = true;
            const unsigned char* start = m_buffer.get() + m_readPos;
            const size_t avail = static_cast<size_t>(m_bytesInBuffer - m_readPos);
            const void* lf = std::memchr(start, '\n', avail);
            if (lf) {
                const size_t n = static_cast<size_t>(static_cast<const unsigned char*>(lf) - start);
                raw.append(reinterpret_cast<const char*>(start), n);
                // Steps over the LF as well, so the next call starts at the first byte of the
                // following line.
                m_readPos += static_cast<int>(n + 1);
                // Tests the collected line and not the current buffer, because CR and LF can
                // arrive in different fills: "ab\r" followed by "\nc" still gives "ab".
                if (!raw.empty() && raw.back() == '\r') raw.pop_back();
                return true;
            }
            // No LF in this fill: keep what is there, mark the buffer as used up and let Fill
            // fetch more. A line may therefore be longer than the buffer.
            raw.append(reinterpret_cast<const char*>(start), avail);
            m_readPos = m_bytesInBuffer;
        }
        // The last line may lack its LF; it still counts as a line, and a CR at its end is kept.
        return gotAny;
    }

    // Starts at the current read position, so after some ReadLine calls it yields just the rest of
    // the file.
    void CollectAll(std::string& raw) {
        raw.clear();
        while (Fill()) {
            raw.append(reinterpret_cast<const char*>(m_buffer.get() + m_readPos),
                       static_cast<size_t>(m_bytesInBuffer - m_readPos));
            m_readPos = m_bytesInBuffer;
        }
    }

    // Scratch space for the undecoded bytes, kept as a member so that successive ReadLine calls
    // can reuse its capacity.
    std::string m_raw;
};

class ANSI_TextFileReader final : public ByteReader {
public:
    using ByteReader::ByteReader;

    // Every Windows-1252 byte has a code point, so usedDefault is left alone. The zero cut comes
    // after the whole line was consumed; the rest of that line is dropped and the next call still
    // begins after its LF.
    int ReadLine(bool*, TextBuffer& line) override {
        if (!CollectLine(m_raw)) return kTextEof;
        truncateAtZero(m_raw);
        line = Windows1252ToUtf8(m_raw);
        return kTextOk;
    }

    int ReadAll(bool*, TextBuffer& text) override {
        CollectAll(m_raw);
        // Counted before the cut at a zero and before conversion, so the result is the number of
        // bytes read from the file, not the length of text.
        const int count = static_cast<int>(m_raw.size());
        truncateAtZero(m_raw);
        text = Windows1252ToUtf8(m_raw);
        return count;
    }
};

class UTF8_TextFileReader final : public ByteReader {
public:
    using ByteReader::ByteReader;

    int ReadLine(bool* usedDefault, TextBuffer& line) override {
        if (!CollectLine(m_raw)) return kTextEof;
        line = DecodeUtf8File(m_raw, usedDefault);
        return kTextOk;
    }

    // Unlike the other two encodings this returns 0 and no count, so a caller cannot take the
    // result as a length for every file.
    int ReadAll(bool* usedDefault, TextBuffer& text) override {
        CollectAll(m_raw);
        text = DecodeUtf8File(m_raw, usedDefault);
        // Assigning a fresh string lets go of the whole-file copy, which clear() would keep
        // allocated until the reader is destroyed.
        m_raw = std::string();
        return 0;
    }
};

// Works on 16-bit units taken one at a time instead of scanning raw bytes for LF, because a byte
// 0x0A may also be half of another character, as in U+0A05.
class UTF16_TextFileReader final : public TextFileReader {
public:
    UTF16_TextFileReader(int fd, int bufferSize, bool bigEndian)
        : TextFileReader(fd, bufferSize), m_bigEndian(bigEndian) {}

    int ReadChar() override {
        for (;;) {
            const int unit = NextUnit();
            // Passes the end and error codes through; real units run from 0 to 0xFFFF and cannot
            // be mistaken for them.
            if (unit < 0) return unit;
            if (unit != '\r') return unit;
        }
    }

    int ReadLine(bool* usedDefault, TextBuffer& line) override {
        m_units.clear();
        bool gotAny = false;
        for (;;) {
            const int unit = NextUnit();
            if (unit < 0) break;
            gotAny = true;
            if (unit == '\n') {
                // Just the CR directly before the LF belongs to the line end; other CRs stay in
                // the line.
                if (!m_units.empty() && m_units.back() == u'\r') m_units.pop_back();
                break;
            }
            m_units += static_cast<char16_t>(unit);
        }
        if (!gotAny) return kTextEof;
        truncateAtZero(m_units);
        line = Utf16ToUtf8(m_units, usedDefault);
        return kTextOk;
    }

    int ReadAll(bool* usedDefault, TextBuffer& text) override {
        m_units.clear();
        for (;;) {
            const int unit = NextUnit();
            if (unit < 0) break;
            m_units += static_cast<char16_t>(unit);
        }
        // Counts 16-bit units before the zero cut, so a character outside the 16-bit range counts
        // as two.
        const int count = static_cast<int>(m_units.size());
        truncateAtZero(m_units);
        text = Utf16ToUtf8(m_units, usedDefault);
        m_units = std::u16string();
        return count;
    }

private:
    // The next unit in native order; -1 at the end (an odd last byte is ignored), -2 on a read error.
    int NextUnit() {
        int bytes[2];
        for (int& b : bytes) {
            // Fill is asked before each byte and not once per unit, since a unit can straddle two
            // fills, for instance when the buffer size is odd.
            if (!Fill()) return ReadFailed() ? kTextError : kTextEof;
            b = m_buffer[m_readPos++];
        }
        // The bytes 20 AC give 0x20AC in big-endian order; a little-endian file holds the same
        // unit as AC 20.
        return m_bigEndian ? (bytes[0] << 8 | bytes[1]) : (bytes[1] << 8 | bytes[0]);
    }

    bool m_bigEndian;
    std::u16string m_units;
};

// ---- writers ----

class ANSI_TextFileWriter final : public TextFileWriter {
public:
    using TextFileWriter::TextFileWriter;
    // The replacement goes out as raw bytes without conversion, so it must already be in the
    // file's encoding. It may be longer than one character.
    int WriteChar(uint32_t cp, const char* defaultChar, bool* usedDefault) override {
        const int b = CodePointToWindows1252(cp);
        if (b >= 0) {
            const char ch = static_cast<char>(b);
            return WriteBytes(&ch, 1);
        }
        if (usedDefault) *usedDefault = true;
        const char* d = defaultChar ? defaultChar : "?";
        return WriteBytes(d, std::strlen(d));
    }
    int Write(std::string_view text, const char* defaultChar, bool* usedDefault) override {
        const std::string bytes = Utf8ToWindows1252(text, defaultChar, usedDefault);
        return WriteBytes(bytes.data(), bytes.size());
    }
};

class UTF16_TextFileWriter final : public TextFileWriter {
public:
    UTF16_TextFileWriter(int fd, int bufferSize, bool bigEndian)
        : TextFileWriter(fd, bufferSize), m_bigEndian(bigEndian) {}
    // Goes through UTF-8 so that Write does all the conversion, including the split of code points
    // above U+FFFF into two units.
    int WriteChar(uint32_t cp, const char* defaultChar, bool* usedDefault) override {
        std::string text;
        Utf8Append(text, cp);
        return Write(text, defaultChar, usedDefault);
    }
    int Write(std::string_view text, const char*, bool*) override {
        const std::u16string units = Utf8ToUtf16(text);
        m_bytes.resize(units.size() * 2);
        for (size_t i = 0; i < units.size(); ++i) {
            const unsigned u = units[i];
            // Low byte first for little-endian, second for big-endian: 0x20AC is stored as AC 20
            // or as 20 AC. Shifting and masking keep this independent of the machine's own byte
            // order.
            m_bytes[2 * i + (m_bigEndian ? 1 : 0)] = static_cast<char>(u & 0xFF);
            m_bytes[2 * i + (m_bigEndian ? 0 : 1)] = static_cast<char>(u >> 8);
        }
        return WriteBytes(m_bytes.data(), m_bytes.size());
    }
    int WriteBOM() override {
        static const unsigned char le[] = {0xFF, 0xFE}, be[] = {0xFE, 0xFF};
        return WriteBytes(m_bigEndian ? be : le, 2);
    }

private:
    bool m_bigEndian;
    std::string m_bytes;
};

class UTF8_TextFileWriter final : public TextFileWriter {
public:
    using TextFileWriter::TextFileWriter;
    int WriteChar(uint32_t cp, const char*, bool*) override {
        char buf[4];
        return WriteBytes(buf, static_cast<size_t>(Utf8EncodeChar(cp, buf)));
    }
    int Write(std::string_view text, const char*, bool*) override {
        // Valid UTF-8 goes out as it is; a stray 8-bit byte is taken as a Windows-1252 character.
        size_t start = 0, pos = 0;
        // start marks the first byte not yet written and pos the scan position; valid stretches
        // are passed on in one piece. For "a", 0x80, "b" the stray byte sits at 1: "a" is written,
        // then the three bytes of U+20AC, and the final call writes "b".
        while (pos < text.size()) {
            if (static_cast<unsigned char>(text[pos]) < 0x80) {
                ++pos;
                continue;
            }
            const size_t at = pos;
            const uint32_t cp = Utf8NextCodePoint(text, pos);
            // A valid character from 0x80 up takes at least two bytes, so an advance of just one
            // means that the byte was invalid and cp is its Windows-1252 meaning.
            if (pos == at + 1) {
                if (WriteBytes(text.data() + start, at - start) != 0) return kTextError;
                char buf[4];
                if (WriteBytes(buf, static_cast<size_t>(Utf8EncodeChar(cp, buf))) != 0) return kTextError;
                start = pos;
            }
        }
        return WriteBytes(text.data() + start, text.size() - start);
    }
    int WriteBOM() override {
        static const unsigned char mark[] = {0xEF, 0xBB, 0xBF};
        return WriteBytes(mark, 3);
    }
};

// Joined with the process id to name temporary files. Being atomic, it gives threads that open
// files at the same time different numbers.
std::atomic<unsigned> g_tempCounter{0};

}  // namespace

// ---- TextFileReader ----

TextFileReader::TextFileReader(int fd, int bufferSize)
    : m_buffer(new unsigned char[static_cast<size_t>(effectiveBufferSize(bufferSize))]),
      m_fd(fd),
      m_bufferSize(effectiveBufferSize(bufferSize)) {}

// Leaves the descriptor open, because TextFile owns it and closes it.
TextFileReader::~TextFileReader() = default;

// Once the end is seen it sticks and the file is not read again, but a failed read is tried anew
// on the next call. Unread bytes are kept: the buffer is overwritten only after the last of them
// was taken.
bool TextFileReader::Fill() {
    if (m_readPos < m_bytesInBuffer) return true;
    // ReadFailed describes the latest attempt to refill, so callers must ask it directly after
    // Fill returned false.
    m_readFailed = false;
    if (m_eof) return false;
    ssize_t n;
    do {
        n = ::read(m_fd, m_buffer.get(), static_cast<size_t>(m_bufferSize));
    } while (n < 0 && errno == EINTR);
    m_readPos = 0;
    m_bytesInBuffer = 0;
    if (n < 0) {
        m_readFailed = true;
        return false;
    }
    if (n == 0) {
        m_eof = true;
        return false;
    }
    m_bytesInBuffer = static_cast<int>(n);
    return true;
}

// The base class itself serves as the reader of an empty file opened with detection, where every
// read is at the end.
int TextFileReader::ReadChar() { return kTextEof; }
int TextFileReader::ReadLine(bool*, TextBuffer&) { return kTextEof; }
int TextFileReader::ReadAll(bool*, TextBuffer&) { return kTextEof; }

// ---- TextFileWriter ----

TextFileWriter::TextFileWriter(int fd, int bufferSize)
    : m_fd(fd),
      m_bufferSize(effectiveBufferSize(bufferSize)),
      m_buffer(new unsigned char[static_cast<size_t>(effectiveBufferSize(bufferSize))]) {}

// Does not flush: bytes still buffered here are dropped, so FlushBuffer has to be called before
// destruction, as TextFile::Close does.
TextFileWriter::~TextFileWriter() = default;

int TextFileWriter::WriteChar(uint32_t, const char*, bool*) { return kTextError; }
int TextFileWriter::Write(std::string_view, const char*, bool*) { return kTextError; }
// Succeeds without writing, which is what an encoding without a mark needs; the UTF-16 and UTF-8
// writers override it.
int TextFileWriter::WriteBOM() { return kTextOk; }

namespace {
// A write may accept fewer bytes than it was given, so this goes on with the remainder until
// everything is out. An interrupted call is repeated and does not count as a failure.
int writeFully(int fd, const unsigned char* data, size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return kTextError;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return kTextOk;
}
}  // namespace

int TextFileWriter::WriteBytes(const void* data, size_t length) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    const auto capacity = static_cast<size_t>(m_bufferSize);
    // An exact fit stays in the buffer and is written by the next call that overflows it or by a
    // flush.
    if (static_cast<size_t>(m_bytesBuffered) + length <= capacity) {
        std::memcpy(m_buffer.get() + m_bytesBuffered, bytes, length);
        m_bytesBuffered += static_cast<int>(length);
        return kTextOk;
    }
    // Top up and write the buffer, then large remainders go straight to the file.
    const size_t room = capacity - static_cast<size_t>(m_bytesBuffered);
    std::memcpy(m_buffer.get() + m_bytesBuffered, bytes, room);
    m_bytesBuffered = m_bufferSize;
    bytes += room;
    length -= room;
    if (FlushBuffer() != kTextOk) return kTextError;
    // The buffer is empty at this point, so writing past it keeps the byte order. With capacity
    // 4096 and 4000 bytes buffered, 5000 new bytes fill the last 96 places and the other 4904 go
    // straight out; of 200 new bytes, 104 would be buffered instead.
    if (length >= capacity) return writeFully(m_fd, bytes, length);
    std::memcpy(m_buffer.get(), bytes, length);
    m_bytesBuffered = static_cast<int>(length);
    return kTextOk;
}

int TextFileWriter::FlushBuffer() {
    if (m_bytesBuffered == 0) return kTextOk;
    const int result = writeFully(m_fd, m_buffer.get(), static_cast<size_t>(m_bytesBuffered));
    m_bytesBuffered = 0;  // bytes that could not be written are lost
    return result;
}

// ---- TextFile ----

TextFile::TextFile() = default;

TextFile::~TextFile() {
    // Unwinding from an exception mid-write: the text is incomplete, so the old file stays.
    if (m_mode == kTextModeWrite && std::uncaught_exceptions() > m_exceptionsAtOpen) m_writeFailed = true;
    Close();
}

// Returns kTextError so that callers can report and return in one statement. It needs errno and
// m_fileName intact, hence the calls to it before Discard or before the name is cleared.
int TextFile::Fail(const std::string& what) {
    m_lastError = systemError(what, m_fileName);
    return kTextError;
}

// Drops the open file without committing it. A name still in m_tempName means that the rename did
// not happen, so that file is deleted. Encoding, flags and error text survive and can be queried
// after Close.
void TextFile::Discard() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    if (!m_tempName.empty()) ::unlink(m_tempName.c_str());
    m_tempName.clear();
    m_reader.reset();
    m_writer.reset();
    m_mode = kTextModeClosed;
    m_fileName.clear();
}

int TextFile::Open(const std::string& path, int mode, int flags, int bufferSize) {
    Close();
    m_lastError.clear();
    m_fileName = path;
    m_flags = flags;
    m_bufferSize = bufferSize > 0 ? bufferSize : 0;
    // The low byte holds the encoding code; the option flags start at bit 8. CreateReader later
    // replaces a 0 with the encoding it detects.
    m_encoding = flags & 0xFF;
    m_markPending = false;
    m_writeFailed = false;
    // Baseline for the destructor: comparing against it, and not against zero, lets a file opened
    // by cleanup code during an unwinding still be completed normally.
    m_exceptionsAtOpen = std::uncaught_exceptions();

    if (mode == kTextModeRead) {
        m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (m_fd < 0) {
            const int result = Fail("cannot open");
            m_fileName.clear();
            return result;
        }
        // Opening a directory for reading succeeds and only the later reads would fail, so it is
        // rejected here with a clear error.
        struct stat st {};
        if (::fstat(m_fd, &st) == 0 && S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            const int result = Fail("cannot read");
            Discard();
            return result;
        }
        m_mode = kTextModeRead;
        return CreateReader();
    }
    if (mode != kTextModeWrite && mode != kTextModeAppend && mode != kTextModeLog) {
        m_lastError = "invalid open mode";
        m_fileName.clear();
        return kTextError;
    }

    // Detection makes no sense for output, so code 0 means Windows-1252 when writing.
    if (m_encoding == 0) m_encoding = kTextEncodingAnsi;
    if (m_encoding < kTextEncodingAnsi || m_encoding > kTextEncodingUtf8) {
        m_lastError = "invalid encoding code";
        m_fileName.clear();
        return kTextError;
    }
    m_markPending = (flags & kTextFlagNoBom) == 0;

    if (mode == kTextModeWrite) {
        // The text goes to a sibling temporary file that replaces the target only once it is complete and
        // on disk, so a failed or interrupted write never leaves a half-written file under the real name.
        std::string target = path;
        std::error_code ec;
        // A rename onto a symbolic link would replace the link itself, so the file it points to
        // becomes the target. If it cannot be resolved, as with a dangling link, the given path is
        // used.
        if (std::filesystem::is_symlink(path, ec)) {
            const auto resolved = std::filesystem::canonical(path, ec);
            if (!ec) target = resolved.string();
        }
        struct stat st {};
        const bool exists = ::stat(target.c_str(), &st) == 0;
        if (exists && S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            const int result = Fail("cannot create");
            m_fileName.clear();
            return result;
        }
        // O_EXCL guarantees a file newly made by this call. A name that is already taken leads to
        // the next counter value; any other error would just repeat, so it ends the loop.
        for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
            m_tempName = target + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(g_tempCounter++);
            m_fd = ::open(m_tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (m_fd < 0 && errno != EEXIST) break;
        }
        if (m_fd < 0) {
            const int result = Fail("cannot create");
            // The name belongs to no file of ours; left in place, a later Discard would delete
            // whatever carries it.
            m_tempName.clear();
            m_fileName.clear();
            return result;
        }
        // The new file replaces the old one, so it takes over the permission bits. This is best
        // effort: a failure does not stop the write.
        if (exists) (void)::fchmod(m_fd, st.st_mode & 07777);
        // From here on the name is the resolved target, which is both what Close renames to and
        // what GetFileName returns.
        m_fileName = target;
    } else if (mode == kTextModeLog) {
        m_fd = OpenInPlace(path);
        if (m_fd < 0) {
            const int result = Fail("cannot open");
            m_fileName.clear();
            return result;
        }
    } else {
        m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
        if (m_fd < 0) {
            const int result = Fail("cannot open");
            m_fileName.clear();
            return result;
        }
        struct stat st {};
        // A mark belongs at the very start, so it is written when appending to an empty or new
        // file but not into the middle of existing text.
        if (::fstat(m_fd, &st) == 0 && st.st_size > 0) m_markPending = false;
    }
    m_mode = mode;
    return CreateWriter();
}

int TextFile::OpenInPlace(const std::string& path) {
    // Non-blocking, so a planted pipe cannot stall the open; nothing is emptied before the checks.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    // Stays 0 while the checks pass. They examine the open descriptor and not the path, so the
    // file that was checked is the file that gets emptied, even if the name is changed meanwhile.
    int code = 0;
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        code = errno;
    else if (!S_ISREG(st.st_mode))
        code = EINVAL;
    else if (st.st_uid != ::geteuid())
        code = EPERM;
    else if (::ftruncate(fd, 0) != 0 || ::fchmod(fd, 0600) != 0)
        code = errno;
    else {
        // Non-blocking mode was wanted for the open alone; the later writes expect a blocking
        // descriptor.
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) code = errno;
    }
    if (code == 0) return fd;
    ::close(fd);
    // Set after the close, which may change errno itself, so that the caller's error text names
    // the real cause.
    errno = code;
    return -1;
}

// Reads without a buffer, so the file offset ends up exactly behind the examined bytes. The reader
// created afterwards starts from that offset.
int TextFile::ReadByte(int fd) {
    unsigned char b;
    ssize_t n;
    do {
        n = ::read(fd, &b, 1);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return kTextError;
    if (n == 0) return kTextEof;
    return b;
}

// Returns 1 with the offset behind the mark, or 0 with the file rewound, so a file without the
// mark is read from its first byte. A partial match, such as EF BB 41, and a file shorter than the
// mark rewind too.
int TextFile::CheckBom(int fd, std::string_view mark) {
    for (const char m : mark) {
        const int b = ReadByte(fd);
        if (b == kTextError) return kTextError;
        if (b != static_cast<unsigned char>(m)) {
            if (::lseek(fd, 0, SEEK_SET) < 0) return kTextError;
            return 0;
        }
    }
    return 1;
}

int TextFile::CreateReader() {
    static constexpr std::string_view kMarkLE("\xFF\xFE", 2), kMarkBE("\xFE\xFF", 2), kMark8("\xEF\xBB\xBF", 3);
    if (m_encoding == kTextEncodingDetect) {
        const int first = ReadByte(m_fd);
        if (first == kTextError) return Fail("cannot read");
        if (first == kTextEof) {
            // Nothing to detect, so the encoding code stays 0 and the base reader reports the end
            // on every call.
            m_reader = std::make_unique<TextFileReader>(m_fd, m_bufferSize);
            return kTextOk;
        }
        int detected = kTextEncodingAnsi;
        if (first == 0xFF || first == 0xFE) {
            const int second = ReadByte(m_fd);
            if (second == kTextError) return Fail("cannot read");
            if (first == 0xFF && second == 0xFE) detected = kTextEncodingUtf16LE;
            if (first == 0xFE && second == 0xFF) detected = kTextEncodingUtf16BE;
        } else if (first == 0xEF) {
            const int second = ReadByte(m_fd);
            if (second == kTextError) return Fail("cannot read");
            if (second == 0xBB) {
                const int third = ReadByte(m_fd);
                if (third == kTextError) return Fail("cannot read");
                if (third == 0xBF) detected = kTextEncodingUtf8;
            }
        }
        // The bytes read so far turned out to be text, so go back for them: FF 41 is read as two
        // Windows-1252 characters. With a recognised mark the offset is already behind it.
        if (detected == kTextEncodingAnsi && ::lseek(m_fd, 0, SEEK_SET) < 0) return Fail("cannot read");
        m_encoding = detected;
    } else if (m_encoding >= kTextEncodingUtf16LE && m_encoding <= kTextEncodingUtf8 &&
               !(m_flags & kTextFlagNoBomCheck)) {
        const std::string_view mark = m_encoding == kTextEncodingUtf16LE   ? kMarkLE
                                      : m_encoding == kTextEncodingUtf16BE ? kMarkBE
                                                                           : kMark8;
        if (CheckBom(m_fd, mark) == kTextError) return Fail("cannot read");
    }
    switch (m_encoding) {
    case kTextEncodingAnsi: m_reader = std::make_unique<ANSI_TextFileReader>(m_fd, m_bufferSize); break;
    case kTextEncodingUtf16LE: m_reader = std::make_unique<UTF16_TextFileReader>(m_fd, m_bufferSize, false); break;
    case kTextEncodingUtf16BE: m_reader = std::make_unique<UTF16_TextFileReader>(m_fd, m_bufferSize, true); break;
    case kTextEncodingUtf8: m_reader = std::make_unique<UTF8_TextFileReader>(m_fd, m_bufferSize); break;
    default: m_lastError = "invalid encoding code"; return kTextError;
    }
    return kTextOk;
}

int TextFile::CreateWriter() {
    switch (m_encoding) {
    case kTextEncodingAnsi: m_writer = std::make_unique<ANSI_TextFileWriter>(m_fd, m_bufferSize); break;
    case kTextEncodingUtf16LE: m_writer = std::make_unique<UTF16_TextFileWriter>(m_fd, m_bufferSize, false); break;
    case kTextEncodingUtf16BE: m_writer = std::make_unique<UTF16_TextFileWriter>(m_fd, m_bufferSize, true); break;
    case kTextEncodingUtf8: m_writer = std::make_unique<UTF8_TextFileWriter>(m_fd, m_bufferSize); break;
    default: m_lastError = "invalid encoding code"; return kTextError;
    }
    return kTextOk;
}

// Order matters: flush, sync, close, rename, then sync the folder. Each step is skipped or
// overruled once m_writeFailed is set, and Discard then removes the temporary file, leaving the
// old target as it was. Calling it on a closed file does nothing and succeeds.
int TextFile::Close() {
    if (m_mode == kTextModeClosed && m_fd < 0) return kTextOk;
    int result = kTextOk;
    if (m_writer) {
        if (m_writer->FlushBuffer() != kTextOk) {
            result = Fail("cannot write");
            m_writeFailed = true;
        }
    }
    if (m_mode == kTextModeWrite) {
        // The data must be on disk before the rename; otherwise a crash could leave the real name
        // pointing at incomplete contents.
        if (!m_writeFailed && ::fsync(m_fd) != 0) {
            result = Fail("cannot write");
            m_writeFailed = true;
        }
        const int closed = ::close(m_fd);
        // Cleared even if close failed, so that Discard does not close the same number again,
        // which might by then belong to another file.
        m_fd = -1;
        if (closed != 0 && !m_writeFailed) {
            result = Fail("cannot write");
            m_writeFailed = true;
        }
        if (!m_writeFailed) {
            if (::rename(m_tempName.c_str(), m_fileName.c_str()) != 0) {
                result = Fail("cannot replace");
                m_writeFailed = true;
            } else {
                // The temporary name no longer exists, so Discard has nothing to delete.
                m_tempName.clear();
                // Make the rename itself durable.
                const auto folder = std::filesystem::path(m_fileName).parent_path();
                // A bare file name has no parent part, so the current directory is synced. Failure
                // here is ignored because the file is already in place.
                const int dirFd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                if (dirFd >= 0) {
                    (void)::fsync(dirFd);
                    ::close(dirFd);
                }
            }
        }
        // Also reports a write that failed earlier, even when the final flush went well; the text
        // would have a gap.
        if (m_writeFailed) result = kTextError;
    } else if (m_fd >= 0) {
        // A failed close matters for appended and logged text, but a file that was only read has
        // lost nothing.
        if (::close(m_fd) != 0 && m_writer) result = Fail("cannot write");
        m_fd = -1;
    }
    Discard();
    return result;
}

// Hands the buffered bytes to the system without forcing them to disk. In write mode they reach
// the temporary file, so the target does not change before Close.
int TextFile::Flush() {
    if (!m_writer) return kTextOk;
    if (m_writer->FlushBuffer() != kTextOk) {
        m_writeFailed = true;
        return Fail("cannot write");
    }
    return kTextOk;
}

int TextFile::ReadLine(bool* usedDefault, TextBuffer& line) {
    // Cleared here because the readers only ever set it; it then describes this call alone.
    if (usedDefault) *usedDefault = false;
    if (!m_reader) return kTextError;
    return m_reader->ReadLine(usedDefault, line);
}

int TextFile::ReadAll(bool* usedDefault, TextBuffer& text) {
    if (usedDefault) *usedDefault = false;
    if (!m_reader) return kTextError;
    return m_reader->ReadAll(usedDefault, text);
}

int TextFile::ReadChar() {
    if (!m_reader) return kTextError;
    return m_reader->ReadChar();
}

int TextFile::WriteString(bool* usedDefault, std::string_view text) {
    if (usedDefault) *usedDefault = false;
    if (!m_writer) return kTextError;
    // Records a failure for Close as well as for this caller, so a caller that ignores the result
    // still cannot get a file with a gap moved into place.
    const auto check = [&](int r) {
        if (r != kTextOk) {
            m_writeFailed = true;
            Fail("cannot write");
        }
        return r;
    };
    // The mark waits for the first write call, so a file opened and closed without one stays
    // empty. An empty string is enough to trigger it, because the check for empty text comes
    // later.
    if (m_markPending) {
        if (check(m_writer->WriteBOM()) != kTextOk) return kTextError;
        m_markPending = false;
    }
    if (text.empty()) return kTextOk;
    const char* defaultChar = m_defaultChar ? m_defaultChar->c_str() : nullptr;
    if (!(m_flags & kTextFlagNoLineConversion)) {
        // Writes "a\nb" as "a", CR LF, "b". A CR already standing before an LF is not recognised,
        // so "a\r\n" ends in CR CR LF; callers should pass bare LFs.
        for (;;) {
            const size_t lf = text.find('\n');
            if (lf == std::string_view::npos) break;
            if (check(m_writer->Write(text.substr(0, lf), defaultChar, usedDefault)) != kTextOk) return kTextError;
            if (check(m_writer->Write("\r\n", defaultChar, usedDefault)) != kTextOk) return kTextError;
            text.remove_prefix(lf + 1);
            if (text.empty()) return kTextOk;
        }
    }
    return check(m_writer->Write(text, defaultChar, usedDefault));
}

int TextFile::WriteChar(bool* usedDefault, uint32_t codePoint) {
    if (usedDefault) *usedDefault = false;
    if (!m_writer) return kTextError;
    // WriteString applies the line-end rule and writes a pending mark first, so neither is
    // repeated for LF here.
    if (codePoint == '\n') return WriteString(usedDefault, "\n");
    if (m_markPending) {
        if (m_writer->WriteBOM() != kTextOk) {
            m_writeFailed = true;
            return Fail("cannot write");
        }
        m_markPending = false;
    }
    const int r = m_writer->WriteChar(codePoint, m_defaultChar ? m_defaultChar->c_str() : nullptr, usedDefault);
    if (r != kTextOk) {
        m_writeFailed = true;
        return Fail("cannot write");
    }
    return r;
}

// Keeps its own copy, so the argument need not outlive the call. The setting belongs to the object
// and stays in force for files opened later.
void TextFile::SetDefaultChar(const char* text) {
    if (text)
        m_defaultChar = std::make_unique<std::string>(text);
    else
        m_defaultChar.reset();
}
