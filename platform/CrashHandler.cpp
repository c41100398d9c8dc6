/*
 * Writes a text log and an XML file list when a fatal signal arrives, starts a reporter program on
 * them and then lets the signal end the process. installCrashHandler collects paths, names and
 * system facts into g_pre while the process is healthy, because the heap and locks may be unusable
 * in a crash. OnFatalSignal lets one thread through to WriteReport, which sends everything through
 * the static g_writer, and PassOn raises the signal again with its default action. Alternate
 * stacks, set up per thread, let the handler run even after a stack overflow.
 */
#include "platform/CrashHandler.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <sys/uio.h>
#include <sys/utsname.h>
#include <ucontext.h>
#include <unistd.h>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <mutex>

#include "platform/Folders.h"
#include "platform/Helpers.h"

extern char** environ;

namespace platform {

namespace {

constexpr size_t kBufferSize = 16384;
// Lies 1024 bytes below the buffer size, so after the check in Put a piece of up to 1024 bytes
// fits without being split.
constexpr size_t kFlushAbove = 15360;
constexpr size_t kPathCapacity = 4096;
constexpr size_t kNameCapacity = 256;
constexpr int kMaxListedMonitors = 16;
constexpr size_t kStackDumpLimit = 16384;
// Must hold the deepest chain of the handler's locals; WriteModules alone has a 4096-byte read
// chunk and a 4096-byte path.
constexpr size_t kAltStackSize = 64 * 1024;
// A fault this close to the stack pointer is taken for a run into the stack's guard.
constexpr uintptr_t kStackOverflowReach = 64 * 1024;
// The user part of the x86-64 address space (47 bits).
constexpr unsigned long long kUserAddressSpace = 0x800000000000ULL;
// The processor type number the log gives an x86-64 processor.
constexpr int kProcessorTypeX8664 = 8664;
constexpr size_t kEnvironmentEntryCapacity = 8192;
constexpr const char* kLogName = "Errorlog.txt";
constexpr const char* kListName = "Crash.xml";
constexpr const char* kReporterName = "Querrow";
constexpr const char* kMask = "********";

// The position here is also the index into g_previous, so installing and restoring must go through
// the list in the same way.
const int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
constexpr size_t kSignalCount = sizeof kSignals / sizeof kSignals[0];

// Everything the handler reads, filled at install time.
struct Precomputed {
    char folder[kPathCapacity];  // with its trailing "/"
    char logPath[kPathCapacity];
    char listPath[kPathCapacity];
    char program[kPathCapacity];
    char programName[kNameCapacity];
    char reporter[kPathCapacity];
    char user[kNameCapacity];
    char host[kNameCapacity];
    char domain[kNameCapacity];
    char systemName[kNameCapacity];
    char systemRelease[kNameCapacity];
    int processors;
    char cpuVendor[16];
    unsigned stepping, model, family;
    long utcOffsetSeconds;
    // The lowest address of what the kernel put above the main thread's stack at exec (arguments,
    // environment and their strings); the stack dump stops below it. 0: unknown.
    uintptr_t processBlock;
    // While this is false the handler writes no report and just passes the signal on.
    bool ready;
};

Precomputed g_pre;
std::atomic<int> g_monitorCount{0};
std::atomic<bool> g_crashed{false};
// Thread id of the first crash. It tells a fault inside the handler from a crash on another
// thread.
std::atomic<long> g_crashThread{0};
// Set by OnTerminate before it aborts, so that the log can tell an unhandled exception from any
// other SIGABRT.
std::atomic<bool> g_terminating{false};
struct sigaction g_previous[kSignalCount];
std::mutex g_installMutex;
bool g_installed = false;
std::string g_reporterOverride;

// Always terminates the target and cuts what does not fit: "abcdef" into 4 bytes gives "abc". A
// null source gives an empty text. The capacity must be at least 1.
void CopyText(char* target, size_t capacity, const char* source) {
    size_t i = 0;
    for (; source && source[i] && i + 1 < capacity; ++i) target[i] = source[i];
    target[i] = '\0';
}

// The output buffer: pieces are added, written when more than 15360 bytes are held; a piece longer
// than the free space is written in parts.
struct Writer {
    int fd = -1;
    size_t used = 0;
    char data[kBufferSize];

    // The buffer is emptied even when a write fails, for instance on a full disk. Otherwise Put
    // would find no room and loop for ever inside the crashed process.
    void Flush() {
        size_t done = 0;
        while (done < used) {
            const ssize_t wrote = write(fd, data + done, used - done);
            if (wrote <= 0) {
                if (wrote < 0 && errno == EINTR) continue;
                break;
            }
            done += static_cast<size_t>(wrote);
        }
        used = 0;
    }
    void Put(const char* text, size_t length) {
        if (used > kFlushAbove) Flush();
        while (length > 0) {
            // A text of 20000 bytes put into an empty buffer goes in as 16384 bytes, a flush and
            // the remaining 3616.
            if (used == kBufferSize) Flush();
            const size_t room = kBufferSize - used;
            const size_t part = length < room ? length : room;
            std::memcpy(data + used, text, part);
            used += part;
            text += part;
            length -= part;
        }
    }
    void Str(const char* text) { Put(text, std::strlen(text)); }
    void Char(char c) { Put(&c, 1); }
    // A negative count writes nothing, so callers can pass width minus length without checking it.
    void Repeat(char c, int count) {
        for (int i = 0; i < count; ++i) Char(c);
    }
    // Right-aligned in `width` places.
    void Unsigned(unsigned long long value, int width = 0) {
        // Digits come out lowest first and are written in reverse. The largest 64-bit value has 20
        // digits, and the do loop gives a 0 its one digit.
        char digits[24];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value);
        Repeat(' ', width - n);
        while (n > 0) Char(digits[--n]);
    }
    void Signed(long long value, int width = 0) {
        if (value < 0) {
            Char('-');
            // Adding 1 before negating avoids the overflow that negating the smallest value would
            // cause: -5 becomes -(-4) = 4, then 5.
            Unsigned(static_cast<unsigned long long>(-(value + 1)) + 1, width > 0 ? width - 1 : 0);
        } else {
            Unsigned(static_cast<unsigned long long>(value), width);
        }
    }
    // Left-aligned in `width` places.
    void UnsignedLeft(unsigned long long value, int width) {
        char digits[24];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value);
        const int count = n;
        while (n > 0) Char(digits[--n]);
        Repeat(' ', width - count);
    }
    // Zero-padded to `digits` places (at least one digit).
    void Hex(unsigned long long value, int digits, bool upper = false) {
        const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
        // Sixteen hex digits cover 64 bits. A value of 0x2a asked for 4 digits gives "002a"; a
        // longer value is not cut to the requested digits.
        char out[16];
        int n = 0;
        do {
            out[n++] = set[value & 0xF];
            value >>= 4;
        } while (value && n < 16);
        Repeat('0', digits - n);
        while (n > 0) Char(out[--n]);
    }
    void Two(unsigned value) {
        Char(static_cast<char>('0' + value / 10 % 10));
        Char(static_cast<char>('0' + value % 10));
    }
    // An attribute value of the file list.
    void Attribute(const char* text) {
        // Escapes the characters that would end or break a double-quoted XML attribute; folder and
        // program paths may contain them.
        for (; *text; ++text) {
            switch (*text) {
            case '&': Str("&amp;"); break;
            case '<': Str("&lt;"); break;
            case '>': Str("&gt;"); break;
            case '"': Str("&quot;"); break;
            default: Char(*text);
            }
        }
    }
};

// Static because its 16 KiB buffer would take a quarter of the alternate stack.
Writer g_writer;

// Reads memory of this process without faulting: the bytes read (0 when none could be).
size_t SafeRead(uintptr_t address, void* target, size_t length) {
    iovec local{target, length};
    iovec remote{reinterpret_cast<void*>(address), length};
    // The kernel does the copying, so a bad address comes back as an error where a direct read
    // would raise a second fault. It can also deliver less than asked, so callers must check the
    // count.
    const ssize_t got = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    return got > 0 ? static_cast<size_t>(got) : 0;
}

// /proc/self/maps, line by line, without allocating.
struct MapsReader {
    int fd = -1;
    char chunk[4096];
    size_t have = 0, at = 0;
    bool ended = false;

    bool Open() {
        fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
        return fd >= 0;
    }
    void Close() {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    // The part of a line beyond the capacity is read and dropped, so the next call starts at the
    // next line. A last line without a newline is still returned; false comes only once nothing is
    // left.
    bool Line(char* line, size_t capacity) {
        size_t n = 0;
        for (;;) {
            if (at == have) {
                if (ended) break;
                const ssize_t got = read(fd, chunk, sizeof chunk);
                if (got <= 0) {
                    ended = true;
                    break;
                }
                have = static_cast<size_t>(got);
                at = 0;
            }
            const char c = chunk[at++];
            if (c == '\n') break;
            if (n + 1 < capacity) line[n++] = c;
        }
        line[n] = '\0';
        return n > 0 || !ended;
    }
};

struct Region {
    uintptr_t start = 0, end = 0;
    char perms[5] = {};
    const char* path = "";  // points into the line buffer
};

// Moves the caller's pointer to the first character that is not a lower-case hex digit, where
// ParseRegion expects its separator.
uintptr_t ParseHex(const char*& p) {
    uintptr_t value = 0;
    for (;; ++p) {
        const char c = *p;
        if (c >= '0' && c <= '9')
            value = value * 16 + static_cast<uintptr_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            value = value * 16 + static_cast<uintptr_t>(c - 'a' + 10);
        else
            break;
    }
    return value;
}

// From "7f1000-7f3000 r-xp 00000000 08:01 42 /usr/lib/libx.so" it takes the bounds 0x7f1000 and
// 0x7f3000, the four permission letters and the path. Anonymous memory gives an empty path. The
// path is valid until the line buffer is filled again.
bool ParseRegion(const char* line, Region& region) {
    const char* p = line;
    region.start = ParseHex(p);
    if (*p++ != '-') return false;
    region.end = ParseHex(p);
    if (*p++ != ' ') return false;
    for (int i = 0; i < 4 && *p; ++i) region.perms[i] = *p++;
    // offset, device, inode, then the path after blanks
    for (int field = 0; field < 3; ++field) {
        while (*p == ' ') ++p;
        while (*p && *p != ' ') ++p;
    }
    while (*p == ' ') ++p;
    region.path = p;
    return true;
}

// Shared by FindRegion and WriteModules, so neither may be called while the other is going through
// the lines. The extra 128 bytes are for the fields before the path.
char g_line[kPathCapacity + 128];
// Each successful FindRegion overwrites this, so a result must be used before the next search.
char g_foundPath[kPathCapacity];

// The region holding `address`: its bounds and its path (copied), false when none does.
bool FindRegion(uintptr_t address, uintptr_t* start, uintptr_t* end) {
    MapsReader maps;
    if (!maps.Open()) return false;
    bool found = false;
    Region region;
    while (maps.Line(g_line, sizeof g_line)) {
        if (!ParseRegion(g_line, region)) continue;
        // The end address belongs to the next region, hence the strict comparison.
        if (address >= region.start && address < region.end) {
            if (start) *start = region.start;
            if (end) *end = region.end;
            CopyText(g_foundPath, sizeof g_foundPath, region.path);
            found = true;
            break;
        }
    }
    maps.Close();
    return found;
}

const char* FileNamePart(const char* path) {
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/') name = p + 1;
    return name;
}

bool Traced() {
    const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char status[4096];
    const ssize_t got = read(fd, status, sizeof status - 1);
    close(fd);
    if (got <= 0) return false;
    status[got] = '\0';
    const char* at = std::strstr(status, "TracerPid:");
    if (!at) return false;
    // Skips the 10 characters of the label. A process without a tracer shows 0 there, so a first
    // digit from 1 to 9 means one is attached.
    at += 10;
    while (*at == ' ' || *at == '\t') ++at;
    return *at >= '1' && *at <= '9';
}

const char* ExceptionText(int signal, const siginfo_t* info, uintptr_t stackPointer) {
    const int code = info ? info->si_code : 0;
    switch (signal) {
    case SIGSEGV: {
        const uintptr_t address = info ? reinterpret_cast<uintptr_t>(info->si_addr) : 0;
        // With the stack pointer at 0x7ffc1000 and a fault at 0x7ffc0ff8 the distance is 8, a
        // stack overflow. The distance is taken in both directions. An unknown stack pointer of 0
        // skips the test, or a null access would be named an overflow.
        const uintptr_t distance = address > stackPointer ? address - stackPointer : stackPointer - address;
        if (stackPointer && distance < kStackOverflowReach) return "a Stack Overflow";
        return "an Access Violation";
    }
    case SIGBUS: return code == BUS_ADRALN ? "a Datatype Misalignment" : "an In Page Error";
    case SIGILL:
        return code == ILL_PRVOPC || code == ILL_PRVREG ? "a Privileged Instruction" : "an Illegal Instruction";
    case SIGTRAP: return "a Breakpoint";
    case SIGABRT: return g_terminating.load() ? "an Unhandled C++ Exception" : "an Unknown exception type";
    case SIGFPE:
        switch (code) {
        case FPE_INTDIV: return "an Integer Divide by Zero";
        case FPE_INTOVF: return "an Integer Overflow";
        case FPE_FLTDIV: return "a Float Divide by Zero";
        case FPE_FLTOVF: return "a Float Overflow";
        case FPE_FLTUND: return "a Float Underflow";
        case FPE_FLTRES: return "a Float Inexact Result";
        case FPE_FLTINV: return "a Float Invalid Operation";
        case FPE_FLTSUB: return "a Array Bounds Exceeded";
        default: break;
        }
        break;
    default: break;
    }
    return "an Unknown exception type";
}

// Days since 1970-01-01 to a civil date.
void CivilFromDays(long long days, long long& year, unsigned& month, unsigned& day) {
    // Moves the origin to 1 March of year 0, so the leap day falls at the end of a counted year.
    // Day 0 becomes 719468: era 4, day 135080 of the era, year 369 of the era, day 306 of that
    // year. That is month index 10, so 1 January, and the year is 369 + 1600 + 1 = 1970.
    days += 719468;
    // An era is 400 years or 146097 days. The adjustment makes the division round down for
    // negative day numbers too.
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0, so 10 and 11 are January and February and belong to the next
    // calendar year.
    const unsigned mp = (5 * doy + 2) / 153;
    day = doy - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    year = static_cast<long long>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
}

// "%d/%d/%d %02d:%02d:%02d", month/day/year, the seconds in steps of two.
void WriteDateTime(Writer& w, long long seconds) {
    long long days = seconds / 86400;
    long long rest = seconds % 86400;
    // Division rounds towards zero, so times before 1970 need a correction: -1 becomes day -1 with
    // 86399 seconds and prints as 12/31/1969 23:59:58.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    long long year = 0;
    unsigned month = 0, day = 0;
    CivilFromDays(days, year, month, day);
    w.Unsigned(month);
    w.Char('/');
    w.Unsigned(day);
    w.Char('/');
    w.Signed(year);
    w.Char(' ');
    w.Two(static_cast<unsigned>(rest / 3600));
    w.Char(':');
    w.Two(static_cast<unsigned>(rest / 60 % 60));
    w.Char(':');
    w.Two(static_cast<unsigned>(rest % 60 / 2 * 2));
}

// Rounds up: 1 byte gives 1 and 1048577 bytes give 2, while 0 stays 0.
unsigned long long CeilMiB(unsigned long long bytes) { return (bytes + (1ULL << 20) - 1) >> 20; }

void WriteMemoryLine(Writer& w, unsigned long long mib, const char* what) {
    w.Unsigned(mib, 10);
    w.Str(" MB ");
    w.Str(what);
    w.Str("\r\n");
}

void WriteSystem(Writer& w) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    w.Str("Error occurred at ");
    // Adds the offset stored at install time, because the C library's local time conversion may
    // take locks and is not meant for signal handlers.
    WriteDateTime(w, static_cast<long long>(now.tv_sec) + g_pre.utcOffsetSeconds);
    w.Str(".\r\n");
    w.Str(g_pre.program[0] ? g_pre.program : "Unknown");
    w.Str(", run by ");
    w.Str(g_pre.user[0] ? g_pre.user : "Unknown");
    w.Str(".\r\n");
    if (g_pre.host[0]) {
        w.Str("Computer Name: ");
        w.Str(g_pre.host);
        w.Str("   Domain: ");
        w.Str(g_pre.domain);
        w.Str(".\r\n");
    }
    w.Str("Operating system:  ");
    w.Str(g_pre.systemName);
    w.Str(" (");
    w.Str(g_pre.systemRelease);
    w.Str(").\r\n");
    w.Signed(g_pre.processors);
    w.Str(" logical processor(s), type ");
    w.Signed(kProcessorTypeX8664);
    w.Str(".\r\n");
    w.Str("CPU Vendor: ");
    w.Str(g_pre.cpuVendor);
    w.Str("  Stepping: ");
    w.Hex(g_pre.stepping, 1, true);
    w.Str("  Model: ");
    w.Hex(g_pre.model, 1, true);
    w.Str("  Family: ");
    w.Hex(g_pre.family, 1, true);
    w.Str(".\r\n");

    struct sysinfo info {};
    // Without these figures the memory lines are left out and the report goes on with its next
    // section.
    if (sysinfo(&info) != 0) return;
    // The kernel gives the sizes in multiples of mem_unit, so each one has to be multiplied before
    // it is used as bytes.
    const unsigned long long unit = info.mem_unit ? info.mem_unit : 1;
    const unsigned long long total = info.totalram * unit, free = info.freeram * unit;
    unsigned long long addressUsed = 0;
    const int statm = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (statm >= 0) {
        char text[64];
        const ssize_t got = read(statm, text, sizeof text - 1);
        close(statm);
        // The first number in the file is the total program size in pages: 2500 pages of 4096
        // bytes make 10240000 bytes. If the file cannot be opened the used amount stays 0.
        for (ssize_t i = 0; i < got && text[i] >= '0' && text[i] <= '9'; ++i)
            addressUsed = addressUsed * 10 + static_cast<unsigned>(text[i] - '0');
        addressUsed *= static_cast<unsigned long long>(sysconf(_SC_PAGESIZE));
    }
    // With a total of 16000 and 4000 free this gives 12000 * 100 / 16000 = 75. The test avoids a
    // division by zero.
    w.Unsigned(total ? (total - free) * 100 / total : 0);
    w.Str("% memory in use:\r\n");
    WriteMemoryLine(w, CeilMiB(total), "physical memory");
    WriteMemoryLine(w, CeilMiB(free), "physical memory free");
    WriteMemoryLine(w, CeilMiB(info.totalswap * unit), "paging file");
    WriteMemoryLine(w, CeilMiB(info.freeswap * unit), "paging file free");
    WriteMemoryLine(w, CeilMiB(kUserAddressSpace), "user address space");
    WriteMemoryLine(w, CeilMiB(kUserAddressSpace - addressUsed), "user address space free");
}

void WriteCompilerOptions(Writer& w) {
    w.Str("\r\nCompiler Options:\r\n");
#if defined(__clang__)
    w.Str("__clang_major__=");
    w.Signed(__clang_major__);
    w.Str("  ");
#elif defined(__GNUC__)
    w.Str("__GNUC__=");
    w.Signed(__GNUC__);
    w.Str("  __GNUC_MINOR__=");
    w.Signed(__GNUC_MINOR__);
    w.Str("  ");
#endif
    w.Str("__cplusplus=");
    w.Signed(__cplusplus);
    w.Str("  ");
    w.Str("\r\n");
    w.Str("_GLIBCXX_RELEASE=");
#ifdef _GLIBCXX_RELEASE
    w.Signed(_GLIBCXX_RELEASE);
#else
    w.Signed(0);
#endif
    w.Str("  ");
    w.Str("UTF-8  ");
#ifdef NDEBUG
    w.Str("Release  ");
#else
    w.Str("Debug  ");
#endif
    w.Str("\r\n");
    w.Str("\r\n");
}

struct Registers {
    unsigned long long rdi = 0, rsi = 0, rax = 0, rbx = 0, rcx = 0, rdx = 0, rip = 0, rbp = 0, cs = 0, flags = 0,
                       rsp = 0, ss = 0, r8 = 0, r9 = 0, r10 = 0, r11 = 0, r12 = 0, r13 = 0, r14 = 0, r15 = 0, error = 0;
    bool known = false;
};

// Without a context, or on another processor type, every register stays 0 and known stays false;
// the report then names the module "Unknown" and still prints its sections.
Registers ReadRegisters(const void* context) {
    Registers r;
#if defined(__x86_64__)
    if (!context) return r;
    const auto* uc = static_cast<const ucontext_t*>(context);
    const auto* g = uc->uc_mcontext.gregs;
    auto reg = [g](int index) { return static_cast<unsigned long long>(g[index]); };
    r.rdi = reg(REG_RDI);
    r.rsi = reg(REG_RSI);
    r.rax = reg(REG_RAX);
    r.rbx = reg(REG_RBX);
    r.rcx = reg(REG_RCX);
    r.rdx = reg(REG_RDX);
    r.rip = reg(REG_RIP);
    r.rbp = reg(REG_RBP);
    r.flags = reg(REG_EFL);
    r.rsp = reg(REG_RSP);
    r.r8 = reg(REG_R8);
    r.r9 = reg(REG_R9);
    r.r10 = reg(REG_R10);
    r.r11 = reg(REG_R11);
    r.r12 = reg(REG_R12);
    r.r13 = reg(REG_R13);
    r.r14 = reg(REG_R14);
    r.r15 = reg(REG_R15);
    r.error = reg(REG_ERR);
    // cs, gs, fs and ss share one field, 16 bits each.
    const unsigned long long segments = reg(REG_CSGSFS);
    // A field of 0x002b000000000033 gives cs 0x33 from the lowest 16 bits and ss 0x2b from the
    // highest.
    r.cs = segments & 0xFFFF;
    r.ss = (segments >> 48) & 0xFFFF;
    r.known = true;
#else
    (void)context;
#endif
    return r;
}

void WriteRegisterLine(Writer& w, const char* a, unsigned long long va, const char* b, unsigned long long vb,
                       const char* c, unsigned long long vc) {
    w.Str(a);
    w.Str("0x");
    w.Hex(va, 16);
    w.Str(b);
    w.Str("0x");
    w.Hex(vb, 16);
    w.Str(c);
    w.Str("0x");
    w.Hex(vc, 16);
    w.Str("\r\n");
}

void WriteContext(Writer& w, const Registers& r) {
    w.Str("Context:\r\n");
    WriteRegisterLine(w, "RDI:    ", r.rdi, "   RSI: ", r.rsi, "   RAX:   ", r.rax);
    WriteRegisterLine(w, "RBX:    ", r.rbx, "   RCX: ", r.rcx, "   RDX:   ", r.rdx);
    WriteRegisterLine(w, "RIP:    ", r.rip, "   RBP: ", r.rbp, "   SegCs: ", r.cs);
    WriteRegisterLine(w, "EFlags: ", r.flags, "   RSP: ", r.rsp, "   SegSs: ", r.ss);
    WriteRegisterLine(w, "R8:     ", r.r8, "   R9:  ", r.r9, "   R10:   ", r.r10);
    WriteRegisterLine(w, "R11:    ", r.r11, "   R12: ", r.r12, "   R13:   ", r.r13);
    WriteRegisterLine(w, "R14:    ", r.r14, "   R15: ", r.r15, "   Error: ", r.error);
}

void WriteCodeBytes(Writer& w, uintptr_t ip) {
    w.Str("\r\nBytes at CS:EIP:\r\n");
    for (int i = 0; i < 16; ++i) {
        unsigned char byte = 0;
        if (SafeRead(ip + static_cast<uintptr_t>(i), &byte, 1) == 1) {
            w.Hex(byte, 2);
            w.Char(' ');
        } else {
            w.Str("?? ");
        }
    }
}

// Where the process's arguments and environment start: the kernel's start of stack (argc, then argv,
// environ and their strings above it); without it, the lowest of the environment's table and texts
// that lie above this frame (texts set later live elsewhere).
uintptr_t ProcessBlockStart() {
    // Standard file functions are fine here because this runs from installCrashHandler and not
    // inside the signal handler.
    if (FILE* stat = std::fopen("/proc/self/stat", "re")) {
        char line[1024] = {};
        const size_t got = std::fread(line, 1, sizeof line - 1, stat);
        std::fclose(stat);
        line[got] = '\0';
        // Fields after the parenthesised name start with the third; the start of stack is the 28th.
        const char* field = std::strrchr(line, ')');
        // The name in parentheses may itself contain blanks or ")", so counting starts at the last
        // ")". Each step moves to the blank before the next field: the first reaches the one
        // before field 3, the 26th the one before field 28.
        for (int number = 2; field && number < 28; ++number) field = std::strchr(field + 1, ' ');
        if (field) {
            const uintptr_t start = static_cast<uintptr_t>(std::strtoull(field + 1, nullptr, 10));
            // A start of 0 is no usable address, so the environment is searched instead.
            if (start != 0) return start;
        }
    }
    const uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    uintptr_t lowest = 0;
    auto lower = [&lowest, here](uintptr_t at) {
        if (at > here && (lowest == 0 || at < lowest)) lowest = at;
    };
    if (environ) {
        lower(reinterpret_cast<uintptr_t>(environ));
        for (char** entry = environ; *entry; ++entry) lower(reinterpret_cast<uintptr_t>(*entry));
    }
    return lowest;
}

void WriteStack(Writer& w, uintptr_t sp) {
    w.Str("\r\n\r\nStack:\r\n");
    uintptr_t base = 0;
    // Takes the end of the region, not its start: the stack grows downwards, so its older frames
    // lie between the stack pointer and the region's end.
    if (!FindRegion(sp, nullptr, &base)) {
        w.Str("Exception encountered during stack dump.\r\n");
        return;
    }
    // At most 16384 bytes are dumped, which is 1024 rows of 16; a region that ends sooner sets the
    // limit itself.
    uintptr_t end = base - sp > kStackDumpLimit ? sp + kStackDumpLimit : base;
    // The main thread's stack ends in the environment's texts: secrets the report must not carry.
    if (g_pre.processBlock > sp && g_pre.processBlock < end) end = g_pre.processBlock;
    for (uintptr_t at = sp; at < end; at += 16) {
        unsigned char bytes[16];
        // The last row may be shorter than 16 bytes; reading past the end could touch the process
        // block that the limit above excludes.
        const size_t want = end - at < 16 ? end - at : 16;
        const size_t got = SafeRead(at, bytes, want);
        if (got < want) {
            w.Str("Exception encountered during stack dump.\r\n");
            return;
        }
        const size_t words = got / 4;
        w.Str("0x");
        w.Hex(at, 16);
        w.Str(": ");
        for (size_t i = 0; i < words; ++i) {
            uint32_t word = 0;
            std::memcpy(&word, bytes + i * 4, 4);
            w.Hex(word, 8);
            w.Char(' ');
        }
        // A word takes 9 columns, 8 digits and a blank. A row with 2 words is filled up with 18
        // blanks, so the text column stays in line.
        w.Repeat(' ', static_cast<int>(4 - words) * 9);
        for (size_t i = 0; i < words * 4; ++i)
            w.Char(bytes[i] >= 32 && bytes[i] <= 126 ? static_cast<char>(bytes[i]) : '.');
        w.Str("\r\n");
    }
    w.Str("\r\n\r\n");
}

// The word has to be in upper case, since only the letters of the text are converted. The text
// needs no terminator, as the length bounds the search.
bool ContainsNoCase(const char* text, size_t length, const char* word) {
    const size_t wordLength = std::strlen(word);
    for (size_t i = 0; i + wordLength <= length; ++i) {
        size_t k = 0;
        for (; k < wordLength; ++k) {
            char c = text[i + k];
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            if (c != word[k]) break;
        }
        if (k == wordLength) return true;
    }
    return false;
}

char g_entry[kEnvironmentEntryCapacity];

void WriteEnvironment(Writer& w) {
    w.Str("Environment Variables:\r\n");
    char** table = environ;
    for (int index = 0; table; ++index) {
        uintptr_t pointer = 0;
        // The table is read through SafeRead because the crash may have damaged it; an unreadable
        // slot ends the section with a message and without a new fault.
        if (SafeRead(reinterpret_cast<uintptr_t>(table + index), &pointer, sizeof pointer) != sizeof pointer) {
            w.Str("Exception encountered during environment variable dump.\r\n");
            return;
        }
        if (pointer == 0) break;
        // Read in pieces up to the NUL; an entry longer than the buffer is cut.
        size_t length = 0;
        while (length + 1 < sizeof g_entry) {
            const size_t piece = sizeof g_entry - 1 - length < 256 ? sizeof g_entry - 1 - length : 256;
            const size_t got = SafeRead(pointer + length, g_entry + length, piece);
            if (got == 0) break;
            const void* nul = std::memchr(g_entry + length, '\0', got);
            if (nul) {
                length = static_cast<size_t>(static_cast<const char*>(nul) - g_entry);
                break;
            }
            // A short read without a NUL goes on at the next unread address. If nothing can be
            // read there, the loop ends and the part already held is printed.
            length += got;
        }
        g_entry[length] = '\0';
        // Entries with an empty name are left out but still counted, so the printed numbers remain
        // positions in the table.
        if (g_entry[0] == '=') continue;
        const char* equals = static_cast<const char*>(std::memchr(g_entry, '=', length));
        const size_t nameLength = equals ? static_cast<size_t>(equals - g_entry) : length;
        w.Unsigned(static_cast<unsigned>(index), 5);
        w.Str(":  <");
        // API_TOKEN=abc is printed as <API_TOKEN=********>; the extra byte in the length is the
        // equals sign. An entry without one has no value to hide and is printed whole.
        if (equals && crashEnvironmentNameIsSecret(g_entry, nameLength)) {
            w.Put(g_entry, nameLength + 1);
            w.Str(kMask);
        } else {
            w.Put(g_entry, length);
        }
        w.Str(">\n");
    }
    w.Str("\r\n\r\n");
}

// One module per file mapped at offset 0: its first mapping is the base, its contiguous mappings of
// the same file the size.
void WriteModules(Writer& w) {
    MapsReader maps;
    if (!maps.Open()) return;
    int number = 0;
    Region region;
    char current[kPathCapacity] = {};
    uintptr_t base = 0, end = 0;
    // Writes the module collected so far and clears it. Calling it again before a new one has
    // begun does nothing, so the loop can call it for every line that does not continue the
    // module.
    auto finish = [&] {
        if (!current[0]) return;
        ++number;
        w.Str("Module ");
        w.Signed(number);
        w.Str("\r\n");
        w.Str(current);
        w.Str("\r\n");
        w.Str("Image Base: 0x");
        w.Hex(base, 16);
        w.Str("  Image Size: 0x");
        w.Hex(end - base, 16);
        w.Str("\r\n");
        struct stat info {};
        // Fails when the file has since been removed or replaced; the entry then keeps its base
        // and size and drops the file details.
        if (stat(current, &info) == 0) {
            w.Str("File Size:  ");
            w.UnsignedLeft(static_cast<unsigned long long>(info.st_size), 10);
            w.Str("  File Time:  ");
            WriteDateTime(w, static_cast<long long>(info.st_mtime) + g_pre.utcOffsetSeconds);
            w.Str("\r\n");
        }
        w.Str("\r\n");
        current[0] = '\0';
    };
    while (maps.Line(g_line, sizeof g_line)) {
        if (!ParseRegion(g_line, region)) continue;
        // Mappings at 0x1000-0x3000 and 0x4000-0x6000 with the same path on successive lines form
        // one module with base 0x1000 and size 0x5000, the gap included.
        if (current[0] && std::strcmp(region.path, current) == 0 && region.start >= end) {
            end = region.end;
            continue;
        }
        finish();
        // Leaves out anonymous memory and the kernel's bracketed names such as [stack], which do
        // not start with a slash.
        if (region.path[0] == '/') {
            CopyText(current, sizeof current, region.path);
            base = region.start;
            end = region.end;
        }
    }
    finish();
    maps.Close();
}

void WriteLog(int signal, const siginfo_t* info, const void* context) {
    Writer& w = g_writer;
    const Registers r = ReadRegisters(context);
    const char* module = "Unknown";
    // The name points into g_foundPath, so it has to be written before WriteStack runs its own
    // region search.
    if (r.known && FindRegion(r.rip, nullptr, nullptr) && g_foundPath[0] == '/') module = FileNamePart(g_foundPath);
    const char* text = ExceptionText(signal, info, r.rsp);
    w.Str(g_pre.programName[0] ? g_pre.programName : "Unknown");
    w.Str(" caused ");
    w.Str(text);
    w.Str(" (0x");
    w.Hex(static_cast<unsigned>(signal), 8);
    w.Str(") \r\nin module ");
    w.Str(module);
    w.Str(" at ");
    w.Hex(r.cs, 4);
    w.Char(':');
    w.Hex(r.rip, 16);
    w.Str(".\r\n\r\n");

    WriteSystem(w);
    // Left out for a stack overflow, which ExceptionText reports for the same signal under another
    // text.
    if (signal == SIGSEGV && info && std::strcmp(text, "an Access Violation") == 0) {
        w.Str("\r\n");
        // Bit 1 of the page-fault error code is set for a write.
        w.Str((r.error & 2) ? "Write to" : "Read from");
        w.Str(" location ");
        w.Hex(reinterpret_cast<uintptr_t>(info->si_addr), 16);
        w.Str(" caused an access violation.\r\n");
    }
    WriteCompilerOptions(w);
    WriteContext(w, r);
    WriteCodeBytes(w, r.rip);
    WriteStack(w, r.rsp);
    WriteEnvironment(w);
    WriteModules(w);
    w.Str("Not written on this system: the minidump Crash.dmp and the screenshots Crash_mon*.bmp.\r\n");
    w.Str("\r\n===== [end of ");
    w.Str(kLogName);
    w.Str("] =====\r\n");
}

void WriteListEntry(Writer& w, const char* file, const char* description) {
    w.Str("\r\n<File name=\"");
    w.Attribute(g_pre.folder);
    w.Attribute(file);
    w.Str("\" descr=\"");
    // The description is written without escaping, so callers must pass text free of markup
    // characters; the present ones pass constants.
    w.Str(description);
    w.Str("\"/>");
}

void WriteList(Writer& w) {
    w.Str("<Xml module=\"");
    w.Attribute(g_pre.program);
    w.Str("\" zippath=\"");
    w.Attribute(g_pre.folder);
    w.Str("\" sendtoname=\"\" sendtoaddr=\"\">");
    WriteListEntry(w, "Crash.dmp", "Crash dump");
    WriteListEntry(w, kLogName, "Crash log");
    int monitors = g_monitorCount.load();
    // The limit also keeps the number at two digits or fewer, which the name building below
    // depends on.
    if (monitors > kMaxListedMonitors) monitors = kMaxListedMonitors;
    for (int n = 1; n <= monitors; ++n) {
        char name[32] = "Crash_mon";
        // 9 is the length of "Crash_mon". For n = 12 the digits 1 and 2 follow, then ".bmp" with
        // its terminator, which makes 5 bytes.
        size_t at = 9;
        if (n >= 10) name[at++] = static_cast<char>('0' + n / 10);
        name[at++] = static_cast<char>('0' + n % 10);
        std::memcpy(name + at, ".bmp", 5);
        WriteListEntry(w, name, "Screenshot");
    }
    w.Str("\r\n</Xml>");
}

int OpenReportFile(const char* path) {
    // Replaces the previous report. New files are readable by the owner alone, since the log holds
    // stack memory. O_SYNC has each write reach the storage before the process goes on to its end.
    return open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_SYNC, S_IRUSR | S_IWUSR);
}

void StartReporter() {
    if (!g_pre.reporter[0]) return;
    // The raw system call: no fork handlers of libraries run in a process that is crashing.
    const long child = syscall(SYS_fork);
    // The parent returns here, and so does a failed fork with -1; only the child, which gets 0,
    // goes on to start the reporter.
    if (child != 0) return;
    char* const argv[] = {g_pre.reporter, g_pre.listPath, nullptr};
    execve(g_pre.reporter, argv, environ);
    // Reached only when execve fails. Leaving this way runs no exit handlers or destructors in the
    // copy of the crashed process.
    _exit(127);
}

void WriteReport(int signal, const siginfo_t* info, const void* context) {
    const bool traced = Traced();
    g_writer.fd = OpenReportFile(g_pre.logPath);
    // Without a log there is nothing to report, so neither the list nor the reporter follows.
    if (g_writer.fd < 0) return;
    g_writer.used = 0;
    WriteLog(signal, info, context);
    g_writer.Flush();
    close(g_writer.fd);
    // Under a debugger only the log is written: no file list is made and no reporter is started.
    if (traced) return;
    g_writer.fd = OpenReportFile(g_pre.listPath);
    if (g_writer.fd >= 0) {
        WriteList(g_writer);
        g_writer.Flush();
        close(g_writer.fd);
    }
    StartReporter();
}

void PassOn(int signal, long thread) {
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    // The default action must be in place before the signal is sent again, or it would come back
    // to OnFatalSignal and not end the process.
    sigaction(signal, &standard, nullptr);
    // Delivered as soon as the handler returns (the signal is blocked while it runs).
    syscall(SYS_tgkill, getpid(), thread, signal);
}

void OnFatalSignal(int signal, siginfo_t* info, void* context) {
    const long thread = syscall(SYS_gettid);
    bool expected = false;
    // The exchange succeeds for exactly one caller, so the shared buffers and report files have a
    // single user.
    if (!g_crashed.compare_exchange_strong(expected, true)) {
        // A fault inside the handler goes to the system untouched; another thread's crash waits for
        // the first report, whose signal then ends the process.
        if (g_crashThread.load() == thread) {
            PassOn(signal, thread);
            return;
        }
        for (;;) {
            // The loop holds this thread in place, since returning would run the faulting
            // instruction again.
            timespec pause{1, 0};
            nanosleep(&pause, nullptr);
        }
    }
    // Stored before the report starts, so that a different fatal signal raised while writing it is
    // recognised as the handler's own.
    g_crashThread = thread;
    if (g_pre.ready) WriteReport(signal, info, context);
    PassOn(signal, thread);
}

void OnTerminate() {
    // Must be set before the abort, whose SIGABRT leads straight into OnFatalSignal and reads it.
    g_terminating = true;
    std::abort();
}

// Runs at normal exit and puts back the handlers found at install time. Clearing the flag lets a
// later installCrashHandler set them up again.
void RestorePrevious() {
    std::lock_guard<std::mutex> lock(g_installMutex);
    if (!g_installed) return;
    for (size_t i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
    g_installed = false;
}

// The alternate stack of one thread, with a guard page below it.
struct AltStack {
    void* memory = nullptr;
    size_t size = 0;
    ~AltStack() {
        if (!memory) return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        // The kernel must forget the stack before its memory goes; a signal arriving in between
        // would otherwise run on unmapped pages.
        sigaltstack(&off, nullptr);
        munmap(memory, size);
    }
};

// Its destructor runs as each thread ends, on that thread, as sigaltstack requires because it
// affects only the caller.
thread_local AltStack t_altStack;

// Maps an alternate stack with a guard page below it and makes it the calling thread's.
void MapAltStack(void** memory, size_t* size) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // With 4096-byte pages this maps 65536 + 4096 = 69632 bytes. Stacks grow downwards, so the
    // guard is the lowest page and the usable part starts above it.
    const size_t total = kAltStackSize + page;
    void* mapped = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mapped == MAP_FAILED) return;
    // Running off the alternate stack then faults at once and does not overwrite whatever is
    // mapped below.
    mprotect(mapped, page, PROT_NONE);
    stack_t stack{};
    stack.ss_sp = static_cast<char*>(mapped) + page;
    stack.ss_size = kAltStackSize;
    // On failure the caller's variables stay as they were, so its clean-up has nothing to undo.
    if (sigaltstack(&stack, nullptr) != 0) {
        munmap(mapped, total);
        return;
    }
    *memory = mapped;
    *size = total;
}

}  // namespace

// Matches the words anywhere in the name and in either case, so it rather hides too much:
// db_passwd matches PASS, and MONKEY matches KEY. The value is not looked at.
bool crashEnvironmentNameIsSecret(const char* entry, unsigned long nameLength) {
    static const char* const kWords[] = {"TOKEN", "KEY", "SECRET", "PASS", "AUTH", "COOKIE"};
    for (const char* word : kWords)
        if (ContainsNoCase(entry, nameLength, word)) return true;
    return false;
}

// The root variable wins, then an absolute XDG_STATE_HOME, then the home folder, then /tmp. With
// HOME=/home/user the result is "/home/user/.local/state/Veltrane/Solvane DE Rodar/Crash". It
// allocates, so the handler uses the copies made at install time.
std::string crashFolder() {
    namespace fs = std::filesystem;
    fs::path state;
    if (const char* root = std::getenv(kRootVariable); root && *root) {
        state = fs::path(root) / "state";
    } else if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && fs::path(xdg).is_absolute()) {
        state = xdg;
    } else {
        const char* home = std::getenv("HOME");
        state = fs::path(home && *home ? home : "/tmp") / ".local" / "state";
    }
    return (state / "Veltrane" / "Solvane DE Rodar" / "Crash").string();
}

// The count is atomic because WriteList reads it inside the signal handler, possibly while another
// thread sets it.
void setCrashMonitorCount(int count) { g_monitorCount = count < 0 ? 0 : count; }

int crashMonitorCount() { return g_monitorCount; }

// Takes effect at the next installCrashHandler, which copies the path to where the handler reads
// it.
void setCrashReporterOverride(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_installMutex);
    g_reporterOverride = path;
}

// Alternate stacks belong to a single thread, so each thread whose stack overflows are to be
// reported has to call this itself. Further calls on the same thread do nothing.
void crashHandlerThreadStart() {
    if (t_altStack.memory) return;
    MapAltStack(&t_altStack.memory, &t_altStack.size);
}

CrashStackScope::CrashStackScope() {
    stack_t current{};
    // A thread that already has an alternate stack keeps it, so this scope maps none and does not
    // replace the one in use.
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
    size_t size = 0;
    MapAltStack(&m_memory, &size);
    m_size = size;
}

// Has to run on the thread that made the object, since sigaltstack switches off the stack of the
// calling thread.
CrashStackScope::~CrashStackScope() {
    if (!m_memory) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    munmap(m_memory, m_size);
}

void installCrashHandler() {
    std::lock_guard<std::mutex> lock(g_installMutex);
    // Collected afresh on every call, so calling again picks up a changed folder or reporter even
    // though the signal handlers are set just once.
    Precomputed pre{};
    std::string folder = crashFolder();
    CreateDirectoryPath(folder);
    // The trailing slash matters: the log names below and the entries of the file list are made by
    // putting the file name directly after it.
    if (folder.empty() || folder.back() != '/') folder += '/';
    CopyText(pre.folder, sizeof pre.folder, folder.c_str());
    CopyText(pre.logPath, sizeof pre.logPath, (folder + kLogName).c_str());
    CopyText(pre.listPath, sizeof pre.listPath, (folder + kListName).c_str());
    const std::filesystem::path program = programFile();
    CopyText(pre.program, sizeof pre.program, program.string().c_str());
    // The name without folder and last extension: "/opt/app/tool.bin" gives "tool".
    CopyText(pre.programName, sizeof pre.programName, program.stem().string().c_str());
    const std::string reporter =
        g_reporterOverride.empty() ? (programFolder() / kReporterName).string() : g_reporterOverride;
    CopyText(pre.reporter, sizeof pre.reporter, reporter.c_str());

    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    // The effective user's account name is preferred; the USER variable, which anything can set,
    // is used when the lookup finds nothing.
    if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found)
        CopyText(pre.user, sizeof pre.user, found->pw_name);
    else if (const char* user = std::getenv("USER"))
        CopyText(pre.user, sizeof pre.user, user);
    utsname names{};
    if (uname(&names) == 0) {
        CopyText(pre.host, sizeof pre.host, names.nodename);
        CopyText(pre.domain, sizeof pre.domain, names.domainname);
        CopyText(pre.systemName, sizeof pre.systemName, names.sysname);
        CopyText(pre.systemRelease, sizeof pre.systemRelease, names.release);
    }
    pre.processors = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(0, &eax, &ebx, &ecx, &edx)) {
        // The processor returns the 12 characters of its vendor name in the order ebx, edx, ecx
        // and without a terminator.
        std::memcpy(pre.cpuVendor, &ebx, 4);
        std::memcpy(pre.cpuVendor + 4, &edx, 4);
        std::memcpy(pre.cpuVendor + 8, &ecx, 4);
        pre.cpuVendor[12] = '\0';
    }
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
        // Takes the base fields of 4 bits each: 0x906EA gives stepping A, model E and family 6.
        // The extended model and family bits are not added.
        pre.stepping = eax & 0xF;
        pre.model = (eax >> 4) & 0xF;
        pre.family = (eax >> 8) & 0xF;
    }
#endif
    const time_t now = time(nullptr);
    tm local{};
    // The offset is fixed at this point, so a change to or from summer time while the program runs
    // shows up only after another install.
    if (localtime_r(&now, &local)) pre.utcOffsetSeconds = local.tm_gmtoff;
    pre.processBlock = ProcessBlockStart();
    pre.ready = true;
    g_pre = pre;

    if (!g_installed) {
        // Done once, because on a second pass the saved actions would be this handler itself and
        // RestorePrevious could no longer bring back the earlier ones.
        for (size_t i = 0; i < kSignalCount; ++i) {
            struct sigaction action {};
            action.sa_sigaction = &OnFatalSignal;
            // SA_ONSTACK moves the handler to the alternate stack, without which a stack overflow
            // would leave it no room to run; SA_SIGINFO supplies the fault address and the
            // registers.
            action.sa_flags = SA_SIGINFO | SA_ONSTACK;
            sigemptyset(&action.sa_mask);
            sigaction(kSignals[i], &action, &g_previous[i]);
        }
        // Separate from g_installed, which RestorePrevious clears, so that a new install does not
        // register the exit function a second time.
        static bool exitRegistered = false;
        if (!exitRegistered) {
            std::atexit(&RestorePrevious);
            exitRegistered = true;
        }
        std::set_terminate(&OnTerminate);
        g_installed = true;
    }
    // Covers the calling thread only; other threads get their alternate stack through their own
    // call or a CrashStackScope.
    crashHandlerThreadStart();
}

}  // namespace platform
