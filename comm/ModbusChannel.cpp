/*
 * Runs a Modbus RTU master on one serial port. ReadByAddress and WriteByAddress open the port on
 * demand and choose between plain register requests and segmented SDO transfers by item size; the
 * register functions beneath them need an open port and hold portMutex_ while Exchange runs.
 * Exchange builds the frame, waits for silence, sends, checks the reply and retries. A failure
 * leaves its code in lastCode_ and, for some faults, a text that ErrorText later combines with it.
 * lineUnsettled_ carries from one exchange to the next the knowledge that a late answer may still
 * arrive.
 */
#include "comm/ModbusChannel.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <thread>

#include "comm/LastError.h"
#include "platform/Clock.h"
#include "platform/Crc16.h"
#include "platform/AppFolders.h"
#include "platform/Folders.h"
#include "platform/LogFile.h"
#include "platform/Registry.h"
#include "platform/StrPrintf.h"

namespace {

std::string programRegistryKey() {
    return strprintf("SOFTWARE\\%s\\%s", platform::kMakerName, platform::kProductTitle);
}

std::filesystem::path logFolder() {
    // The error_code overload keeps a folder that cannot be created from throwing. The path is
    // returned either way, and a failure then shows up when a log is opened in it.
    std::filesystem::path folder = platform::tempFolder();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return folder;
}

// Cut to 32 bits, the count wraps after about 49.7 days. Compare two readings by unsigned
// subtraction, as ReceiveBytes does, and not with a plain less-than.
uint32_t nowMs() { return static_cast<uint32_t>(platform::SystemClock().NowMs()); }

void sleepMs(uint32_t ms) { platform::SystemClock().SleepFor(std::chrono::milliseconds(ms)); }

// Stores the CRC low byte first, the order Modbus RTU puts on the wire. It writes at length and
// length + 1, so the buffer needs two bytes beyond the data.
void putCrc(uint8_t* frame, size_t length) {
    uint16_t crc = Crc16Modbus(frame, length);
    frame[length] = static_cast<uint8_t>(crc & 0xFF);
    frame[length + 1] = static_cast<uint8_t>(crc >> 8);
}

// Here length excludes the CRC: the two bytes after it are the ones compared, and they must
// already have been received.
bool crcMatches(const uint8_t* frame, size_t length) {
    uint16_t crc = Crc16Modbus(frame, length);
    return frame[length] == (crc & 0xFF) && frame[length + 1] == (crc >> 8);
}

}  // namespace

// The cases are generated from the .def table by the macro. An unknown code yields an empty string
// and not null, because Exchange passes the result straight to a %s.
const char* ModbusExceptionText(uint8_t code) {
    switch (code) {
#define MODBUS_EXCEPTION(c, text) \
    case c:                       \
        return text;
#include "comm/ModbusExceptions.def"
#undef MODBUS_EXCEPTION
    default: return "";
    }
}

// A code that the table does not list reads as "ok", so this text alone does not prove that a call
// succeeded.
const char* CModbusChannel::CodeText(uint32_t code) {
    switch (code) {
#define MODBUS_CODE(name, c, text) \
    case c:                        \
        return text;
#include "comm/ModbusCodes.def"
#undef MODBUS_CODE
    default: return "ok";
    }
}

CModbusChannel::CModbusChannel(std::string portName, CLastError* coreError, int channelIndex)
    : portName_(std::move(portName)), core_(coreError), channelIndex_(channelIndex) {
    // EnsureOpen configures the port from requested_, so the name has to be there as well as in
    // portName_.
    requested_.portName = portName_;
}

CModbusChannel::~CModbusChannel() { ClosePort(); }

std::string CModbusChannel::DevicePath(const std::string& portName) {
    // A bare name stands for the device of that name, as COMn stands for \\.\COMn.
    if (portName.find('/') == std::string::npos) return "/dev/" + portName;
    return portName;
}

// Makes a port name usable inside a file name. After a leading /dev/ is dropped, each character
// outside letters, digits, '-' and '_' becomes '_', so no path separator survives: "/dev/pts/3"
// gives "pts_3". Two names that differ only in replaced characters share one log file.
std::string CModbusChannel::LogNamePart(const std::string& portName) {
    std::string name = portName;
    if (name.rfind("/dev/", 0) == 0) name.erase(0, 5);
    std::string out;
    for (char c : name) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        out += plain ? c : '_';
    }
    return out.empty() ? "_" : out;
}

void CModbusChannel::ClearLast() {
    lastCode_ = 0;
    SetLastText({});
}

void CModbusChannel::SetLastText(std::string text) {
    std::lock_guard lock(lastTextMutex_);
    lastText_ = std::move(text);
}

// Returns a copy made under the lock, since another thread may replace the text as soon as the
// lock is released.
std::string CModbusChannel::LastText() const {
    std::lock_guard lock(lastTextMutex_);
    return lastText_;
}

// Returns its argument so that a caller can record a failure and leave in one statement. It
// touches neither state_ nor the text; callers set those themselves where needed.
uint32_t CModbusChannel::Fail(uint32_t code) {
    lastCode_ = code;
    return code;
}

void CModbusChannel::SetCoreError(int code, const std::string& text) {
    if (core_) core_->Set(code, text);
}

uint32_t CModbusChannel::ApplyLineSettings() {
    return port_.applySettings(line_) == 0 ? kModbusOk : kModbusPortSettingsError;
}

// Applies only what differs from the current settings. A new port name on an open port means
// closing, then opening again at the end; in that case the line settings and time-out are merely
// stored here, because Open applies them itself.
uint32_t CModbusChannel::Configure(const std::string& portName, uint32_t baudRate, uint8_t parity, uint8_t dataBits,
                                   uint8_t stopBits, uint8_t rtsControl, uint32_t replyTimeoutMs) {
    ClearLast();
    bool reopen = false;
    if (portName != portName_) {
        if (open_) {
            // If the port stays busy, this returns before anything was changed, so the old name
            // and settings remain in force.
            if (uint32_t code = ClosePortLocked()) return code;
            reopen = true;
        }
        portName_ = portName;
    }
    if (baudRate != line_.baudRate || dataBits != line_.dataBits || parity != line_.parity ||
        stopBits != line_.stopBits || rtsControl != rtsControl_) {
        line_ = {baudRate, dataBits, parity, stopBits};
        rtsControl_ = rtsControl;
        if (open_ && !reopen && ApplyLineSettings()) return Fail(kModbusPortSettingsError);
    }
    if (replyTimeoutMs != configuredTimeoutMs_) {
        // 0 selects the default of 2000 ms and anything else is at least 2 ms: 0 gives 2000, 1
        // gives 2, 500 stays 500.
        configuredTimeoutMs_ = replyTimeoutMs == 0 ? 2000 : std::max<uint32_t>(replyTimeoutMs, 2);
        // lineTimeoutMs_ keeps the normal time-out while an SDO transfer has raised the configured
        // one. The waits for a silent line use it, so they do not grow with the raised value.
        if (!sdoTimeoutRaised_) lineTimeoutMs_ = configuredTimeoutMs_.load();
        if (open_ && !reopen) SetPortTimeouts(configuredTimeoutMs_);
    }
    if (reopen) Open();
    return 0;
}

void CModbusChannel::SetPortTimeouts(uint32_t timeoutMs) {
    // The driver has no time-outs of its own here: the receive loop waits this long for a reply.
    effectiveTimeoutMs_ = timeoutMs;
}

// Two flags describe the port: portValid_ says that a descriptor is held, open_ that it is fully
// set up and usable by the register functions. open_ is set only after every step has succeeded.
uint32_t CModbusChannel::Open() {
    ClearLast();
    if (open_) return 0;
    if (portValid_) return Fail(kModbusPortNotClosed);
    if (port_.open(DevicePath(portName_)) != 0) {
        // The user interface shows this; a worker never waits on a message box.
        SetLastText("Serial port busy");
        return Fail(kModbusPortOpenError);
    }
    portValid_ = true;
    port_.purge();
    // Gives the descriptor back when a later step fails. With portValid_ left set, the next Open
    // would be refused with kModbusPortNotClosed.
    auto failHalfWay = [this](uint32_t code) {
        port_.close();
        portValid_ = false;
        open_ = false;
        return Fail(code);
    };
    if (ApplyLineSettings()) return failHalfWay(kModbusPortSettingsError);
    SetPortTimeouts(configuredTimeoutMs_);
    if (rtsControl_ == kRtsToggle) {
        platform::Rs485Direction mode;
        if (port_.enableRs485(&mode) != 0) return failHalfWay(kModbusPortEventsError);
    }
    open_ = true;
    state_ = kStateOk;
    failedAttempts_ = 0;
    lineUnsettled_ = false;
    OpenLogs();
    return 0;
}

// Takes over a descriptor that is already open. Setting connected_ makes EnsureOpen return at
// once, so neither Configure nor Open runs on it; line settings are not applied and logs are not
// opened here.
void CModbusChannel::AttachDescriptor(int fd) {
    ClosePort();
    port_.adopt(fd);
    portValid_ = true;
    open_ = true;
    connected_ = true;
    state_ = kStateOk;
    lineUnsettled_ = false;
    SetPortTimeouts(configuredTimeoutMs_);
}

// Opens the port on first use with the values in requested_. An empty requested name keeps the
// current one. connected_ is set only after a successful Open, so a failed attempt is repeated on
// the next call.
uint32_t CModbusChannel::EnsureOpen() {
    if (connected_) return 0;
    const Settings s = requested_;
    if (uint32_t code = Configure(s.portName.empty() ? portName_ : s.portName, s.baudRate, s.parity, s.dataBits,
                                  s.stopBits, s.rtsControl, s.replyTimeoutMs))
        return code;
    uint32_t code = Open();
    if (code == 0) connected_ = true;
    return code;
}

uint32_t CModbusChannel::Reopen() {
    if (uint32_t code = Close()) return code;
    return EnsureOpen();
}

// Waits up to kCloseLockMs for a running exchange to finish. When the wait runs out the port is
// still open, so connected_ is put back to match it.
uint32_t CModbusChannel::Close() {
    connected_ = false;
    if (!portMutex_.try_lock_for(std::chrono::milliseconds(kCloseLockMs))) {
        connected_ = true;
        return Fail(kModbusPortBusy);
    }
    ClosePort();
    portMutex_.unlock();
    return 0;
}

// Differs from Close in leaving connected_ alone, because Configure closes the port only to open
// it again under another name.
uint32_t CModbusChannel::ClosePortLocked() {
    if (!portMutex_.try_lock_for(std::chrono::milliseconds(kCloseLockMs))) return Fail(kModbusPortBusy);
    ClosePort();
    portMutex_.unlock();
    return 0;
}

// Takes no lock: Close and ClosePortLocked hold portMutex_ around it, while the destructor and
// AttachDescriptor call it directly. open_ is cleared first so that new register calls are turned
// away. Calling it on a closed port is harmless, as portValid_ guards the descriptor and CloseLogs
// skips null streams.
void CModbusChannel::ClosePort() {
    open_ = false;
    if (portValid_) {
        port_.purge();
        port_.close();
        portValid_ = false;
    }
    CloseLogs();
}

// Re-runs Configure with the requested settings and the new time-out. The core's error is saved
// before and restored after, so a change of time-out in the middle of a transfer does not disturb
// what the core reports. The channel's own last code and text are cleared by Configure.
uint32_t CModbusChannel::SetTimeout(uint32_t timeoutMs, uint16_t* guardPeriod, uint8_t* lifeFactor) {
    CLastError::Snapshot saved;
    if (core_) saved = core_->Get();
    const Settings s = requested_;
    uint32_t code = Configure(s.portName.empty() ? portName_ : s.portName, s.baudRate, s.parity, s.dataBits, s.stopBits,
                              s.rtsControl, timeoutMs);
    requested_.replyTimeoutMs = timeoutMs;
    if (core_) core_->Restore(saved);
    // Both pointers have to be given for either value to be written.
    if (guardPeriod && lifeFactor) {
        *guardPeriod = static_cast<uint16_t>(timeoutMs & 0xFFFF);
        *lifeFactor = 1;
    }
    return code;
}

// ---- logs ----

void CModbusChannel::SetLogging(bool traffic, bool errors) {
    // From here on the two arguments decide, and OpenLogs no longer looks at the registry. Logs of
    // an open port are closed and reopened so that the choice takes effect at once.
    forcedLogging_ = true;
    forceTraffic_ = traffic;
    forceErrors_ = errors;
    if (open_) {
        CloseLogs();
        OpenLogs();
    }
}

std::string CModbusChannel::TrafficLogPath() const {
    return (logFolder() / ("Log" + LogNamePart(portName_) + ".txt")).string();
}

std::string CModbusChannel::ErrorLogPath() const {
    return (logFolder() / ("Err" + LogNamePart(portName_) + ".txt")).string();
}

void CModbusChannel::OpenLogs() {
    bool traffic = forceTraffic_, errors = forceErrors_;
    if (!forcedLogging_) {
        auto& machine = platform::Registry::hive(platform::RegistryHive::LocalMachine);
        // A missing registry value counts as 0, so both logs stay off unless they are switched on.
        traffic = machine.getInteger(programRegistryKey(), "LogDebug").value_or(0) != 0;
        errors = machine.getInteger(programRegistryKey(), "LogErrors").value_or(0) != 0;
    }
    // Fixed names in a shared folder: never through a link planted there.
    if (traffic) trafficLog_ = platform::openLogStream(TrafficLogPath());
    if (errors) errorLog_ = platform::openLogStream(ErrorLogPath());
}

void CModbusChannel::CloseLogs() {
    if (trafficLog_) std::fclose(trafficLog_);
    if (errorLog_) std::fclose(errorLog_);
    // The null pointers are what the log functions test, and they keep a second CloseLogs from
    // closing a stream twice.
    trafficLog_ = errorLog_ = nullptr;
}

void CModbusChannel::LogTraffic(const char* direction, const uint8_t* bytes, size_t n) {
    if (!trafficLog_) return;
    std::fprintf(trafficLog_, "\r\n%s\r\n", direction);
    for (size_t i = 0; i < n; ++i) std::fprintf(trafficLog_, "%02X ", bytes[i]);
    // Flushed after each entry so that the log is complete up to the last frame even if the
    // program ends abruptly.
    std::fflush(trafficLog_);
}

void CModbusChannel::LogError(uint8_t stateBefore, const std::string& text, uint32_t code) {
    if (!errorLog_) return;
    char when[64] = "";
    std::time_t now = std::time(nullptr);
    struct tm local {};
    if (localtime_r(&now, &local) && asctime_r(&local, when)) {
        // asctime_r ends its text with a newline, which would split the log entry over two lines.
        if (char* nl = std::strchr(when, '\n')) *nl = '\0';
    } else {
        when[0] = '\0';
    }
    std::fprintf(errorLog_, "%lu %s %s (%lu)\r\n", static_cast<unsigned long>(stateBefore), when, text.c_str(),
                 static_cast<unsigned long>(code));
    std::fflush(errorLog_);
}

// ---- request cycle ----

uint32_t CModbusChannel::SendFrame(size_t length) {
    port_.purge();
    size_t written = 0;
    int err = port_.write(tx_.data(), length, &written);
    if (err != 0 && written == 0) {
        port_.purge();
        err = port_.write(tx_.data(), length, &written);
        if (err != 0 && written == 0) {
            port_.purge();
            return kModbusSendFailed;
        }
    }
    LogTraffic("PC->COM", tx_.data(), written);
    // WaitForQuietLine measures from this moment how late an answer may still come, so it is set
    // for a partial write too.
    lastSentAt_ = std::chrono::steady_clock::now();
    if (written < length) {
        port_.purge();
        SetLastText(err == 0 ? strprintf("%s (%lu written : %lu to write)", MODBUS_WRITE_FAILURE_TEXT,
                                         static_cast<unsigned long>(written), static_cast<unsigned long>(length))
                             : std::string(std::strerror(err)));
        return kModbusSendPartial;
    }
    return 0;
}

// Fills rx_ from offset with exactly n bytes or fails. The time-out starts anew with each call, so
// the head and the rest of a reply each get the full time. rxCount_ follows every piece received,
// which lets a failed exchange log the fragment that did arrive.
uint32_t CModbusChannel::ReceiveBytes(size_t offset, size_t n) {
    if (offset + n > rx_.size()) return kModbusReadWrongSize;
    const uint32_t start = nowMs();
    size_t got = 0;
    while (got < n) {
        // Unsigned subtraction gives the right span even when the 32-bit clock wraps between the
        // two readings. The test below leaves at least 1 ms for the read.
        uint32_t elapsed = nowMs() - start;
        if (elapsed >= effectiveTimeoutMs_) return kModbusNotAllReceived;
        size_t k = 0;
        // Right after the request nothing can be there yet: wait before reading.
        if (port_.readSome(rx_.data() + offset + got, n - got, static_cast<int>(effectiveTimeoutMs_ - elapsed), &k,
                           offset == 0 && got == 0) != 0)
            return kModbusReadError;
        got += k;
        rxCount_ = offset + got;
        if (k) lastReceivedAt_ = std::chrono::steady_clock::now();
    }
    return 0;
}

// Checks that an intact reply belongs to the request still held in tx_. For a read only the byte
// count can be compared: 3 registers must announce 6 bytes.
uint32_t CModbusChannel::ReplyMismatch(uint8_t function, uint16_t count) const {
    if (rx_[1] != function) return kModbusWrongFunction;
    if (function == kReadHolding) return rx_[2] == 2u * count ? kModbusOk : kModbusReadWrongSize;
    // Functions 6 and 16 echo the address and the value or count of the request.
    if (std::memcmp(&rx_[2], &tx_[2], 4) == 0) return kModbusOk;
    return function == kWriteMultiple ? kModbusWriteWordsWrongEcho : kModbusWriteWordWrongEcho;
}

// Keeps the first kDiscardedShown bytes as text but counts all of them, so a noisy line cannot
// make the string grow without limit and the log still reports the true total.
void CModbusChannel::Discard(const uint8_t* bytes, size_t n) {
    for (size_t i = 0; i < n && discardedCount_ + i < kDiscardedShown; ++i) discarded_ += strprintf("%02X ", bytes[i]);
    discardedCount_ += n;
}

void CModbusChannel::LogDiscarded(uint8_t stateBefore) {
    if (discardedCount_ == 0) return;
    const std::string text = strprintf("discarded %zu bytes", discardedCount_);
    if (trafficLog_) {
        std::fprintf(trafficLog_, "\r\nCOM->PC %s\r\n%s%s", text.c_str(), discarded_.c_str(),
                     discardedCount_ > kDiscardedShown ? "..." : "");
        std::fflush(trafficLog_);
    }
    // Code 0 marks this as a remark about the line and not as a failed request.
    LogError(stateBefore, text, 0);
    discarded_.clear();
    discardedCount_ = 0;
}

uint32_t CModbusChannel::BitsPerChar() const {
    // Start, data, parity and stop bits.
    return 1 + line_.dataBits + (line_.parity ? 1 : 0) + (line_.stopBits ? 2 : 1);
}

// Time of 3.5 characters, the gap that separates Modbus RTU frames, rounded up to whole
// microseconds. 3.5 is written as 35 over 10 to stay in integers, and the product needs 64 bits.
// For 10 bits at 9600 baud, 350000000 / 96000 gives 3646. Above kFastLineBaud a fixed gap is used
// instead.
uint32_t CModbusChannel::InterFrameSilenceUs() const {
    const uint32_t baud = std::max<uint32_t>(line_.baudRate, 1);
    if (baud > kFastLineBaud) return kFastLineSilenceUs;
    return static_cast<uint32_t>((35ull * BitsPerChar() * 1000000ull + 10ull * baud - 1) / (10ull * baud));
}

// Drains stray input and holds the request back until the line has been silent for the inter-frame
// gap. The silence counts from lastReceivedAt_, so after a pause longer than the gap the request
// goes out without waiting. A read error ends the wait without a result.
void CModbusChannel::SettleBeforeRequest() {
    using Clock = std::chrono::steady_clock;
    const auto silence = std::chrono::microseconds(InterFrameSilenceUs());
    const auto start = Clock::now();
    const auto bound = std::chrono::milliseconds(std::max<uint32_t>(lineTimeoutMs_, 1));
    std::array<uint8_t, kFrameBufferSize> scratch{};
    while (true) {
        size_t k = 0;
        if (port_.readSome(scratch.data(), scratch.size(), 0, &k) != 0) return;
        const auto now = Clock::now();
        if (k) {
            Discard(scratch.data(), k);
            lastReceivedAt_ = now;
            continue;
        }
        const auto quietFor = now - lastReceivedAt_;
        // A line that never falls silent: the request goes out after the line's time-out anyway.
        if (quietFor >= silence || now - start >= bound) return;
        // The rest of the silence is waited on the line itself: a stray byte ends the wait at once, and
        // nothing sleeps a fixed time or yields the processor to whatever else is runnable.
        if (!WaitForBytes(silence - quietFor)) return;
    }
}

// Waits for input without reading it; ppoll is used because poll's milliseconds are too coarse for
// gaps of a few hundred microseconds or more. True means look again: time up, data there, or a
// signal interrupted the wait. False means the descriptor is unusable, and the caller must stop
// looping.
bool CModbusChannel::WaitForBytes(std::chrono::nanoseconds duration) {
    const int fd = port_.fd();
    if (fd < 0) return false;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
    const timespec wait{static_cast<time_t>(seconds.count()), static_cast<long>((duration - seconds).count())};
    struct pollfd p {
        fd, POLLIN, 0
    };
    const int r = ::ppoll(&p, 1, &wait, nullptr);
    if (r < 0) return errno == EINTR;
    return r == 0 || (p.revents & POLLIN) != 0;
}

// Used when an earlier exchange went wrong and its answer may still be on the way. It ends once
// the line has been silent long enough and twice the line's time-out has passed since the last
// send. Example: with a silence of 500 ms, a time-out of 500 ms and a send 600 ms before the
// start, the second condition holds after 400 ms and the first after 500 ms.
void CModbusChannel::WaitForQuietLine() {
    using Clock = std::chrono::steady_clock;
    // One frame of the largest size at the line's rate.
    const uint32_t baud = std::max<uint32_t>(line_.baudRate, 1);
    const uint32_t frameMs = static_cast<uint32_t>(kFrameBufferSize * BitsPerChar() * 1000ull / baud) + 1;
    // The line's own time-out: an SDO transfer's raised one would make a failed attempt cost seconds.
    const uint32_t lineMs = std::max<uint32_t>(lineTimeoutMs_, 1);
    const auto silence = std::chrono::milliseconds(std::max(lineMs, frameMs + kQuietMarginMs));
    // An answer up to twice its time-out late is still covered.
    const auto notBefore = lastSentAt_ + std::chrono::milliseconds(2 * lineMs);
    const auto start = Clock::now();
    auto quietSince = start;
    std::array<uint8_t, kFrameBufferSize> scratch{};
    while (true) {
        const auto now = Clock::now();
        // The limit of twice the silence keeps a line that chatters constantly from blocking the
        // channel. As silence is at least lineMs, this limit does not cut the wait for notBefore
        // short.
        if ((now - quietSince >= silence && now >= notBefore) || now - start >= 2 * silence) break;
        const auto left =
            std::max(silence - (now - quietSince), std::chrono::duration_cast<Clock::duration>(notBefore - now));
        // Rounded up, and at least 1 ms, so that the loop does not wake just before the deadline
        // and spin.
        const int waitMs = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
        size_t k = 0;
        if (port_.readSome(scratch.data(), scratch.size(), std::max(waitMs, 1), &k, true) != 0) break;
        if (k) {
            Discard(scratch.data(), k);
            quietSince = lastReceivedAt_ = Clock::now();
        }
    }
    port_.purge();
    lineUnsettled_ = false;
}

// Performs one complete request with its retries; callers hold portMutex_, as tx_, rx_ and the
// line belong to one exchange at a time. Send failures, device exceptions and intact but
// unsuitable replies end it at once. Time-outs, read errors, a wrong slave or function and bad
// CRCs use up an attempt. txData is in wire order; out is written only after a reply has passed
// every check.
uint32_t CModbusChannel::Exchange(uint8_t function, uint16_t reg, uint16_t count, const uint8_t* txData, void* out,
                                  uint8_t slave) {
    const uint8_t slaveByte = SlaveOf(slave);
    const uint8_t stateBefore = state_;
    // Requests larger than the frame buffers (more than 125 registers read, 123 written) and empty
    // ones are refused before anything goes on the wire.
    if ((function == kReadHolding && (count == 0 || count > 125)) ||
        (function == kWriteMultiple && (count == 0 || count > 123))) {
        state_ = kStateFailed;
        return Fail(function == kReadHolding ? kModbusReadWrongSize : kModbusWriteWordsWrongEcho);
    }
    tx_[0] = slaveByte;
    tx_[1] = function;
    tx_[2] = static_cast<uint8_t>(reg >> 8);
    tx_[3] = static_cast<uint8_t>(reg & 0xFF);
    size_t length = 6;
    if (function == kWriteSingle) {
        tx_[4] = txData[0];
        tx_[5] = txData[1];
    } else {
        tx_[4] = static_cast<uint8_t>(count >> 8);
        tx_[5] = static_cast<uint8_t>(count & 0xFF);
        if (function == kWriteMultiple) {
            tx_[6] = static_cast<uint8_t>((2 * count) & 0xFF);
            std::memcpy(&tx_[7], txData, 2u * count);
            length = 7 + 2u * count;
        }
    }
    putCrc(tx_.data(), length);
    length += 2;

    const uint32_t crcCode = function == kReadHolding     ? kModbusReadWrongCrc
                             : function == kWriteMultiple ? kModbusWriteWordsWrongCrc
                                                          : kModbusWriteWordWrongCrc;
    const char* failText = function == kReadHolding     ? "Errore lettura word(s)"
                           : function == kWriteMultiple ? "Errore scrittura word(s)"
                                                        : "Errore scrittura word";
    uint32_t code = 0;
    // Whatever way the exchange ends, what it threw away is logged once.
    struct DiscardLog {
        CModbusChannel* channel;
        uint8_t stateBefore;
        ~DiscardLog() { channel->LogDiscarded(stateBefore); }
    } discardLog{this, stateBefore};
    // Remembered here because WaitForQuietLine clears the flag, while the exception branch below
    // still needs to know how the exchange began.
    const bool startedUnsettled = lineUnsettled_;
    if (startedUnsettled) WaitForQuietLine();
    for (uint32_t attempt = 0; attempt < attempts_; ++attempt) {
        if (attempt) sleepMs(attemptPauseMs_);
        SettleBeforeRequest();
        if ((code = SendFrame(length)) != 0) {
            state_ = kStateFailed;
            return Fail(code);
        }
        rxCount_ = 0;
        // Three bytes are enough to tell the kinds of reply apart: slave, function, and then a
        // byte count, an exception code or the first echoed byte. How much more to read depends on
        // them.
        code = ReceiveBytes(0, 3);
        if (code == 0) {
            // Nothing further is read of a reply from the wrong slave. Its remaining bytes are
            // drained by SettleBeforeRequest on the next attempt.
            if (rx_[0] != slaveByte) {
                code = kModbusWrongSlave;
                SetLastText(strprintf("(dati.BuffRecv)[0]='%d'!=NumeroSlave='%d' in reading data", rx_[0], slaveByte));
            } else if ((rx_[1] & 0x7F) != function) {
                code = kModbusWrongFunction;
                SetLastText(function == kReadHolding
                                ? strprintf("(dati.BuffRecv)[1]!='%d'!=func='%d' in reading data", rx_[1], 3)
                            : function == kWriteMultiple
                                ? strprintf("(dati.BuffRecv)[1]!='%d'!=func='16' in reading data", rx_[1])
                                : strprintf("(dati.BuffRecv)[1]!='%d'!=func='6' in reading data", rx_[1]));
            } else if (rx_[1] & 0x80) {
                // An exception is only believed when its CRC holds; a corrupted one is retried.
                code = ReceiveBytes(3, 2);
                if (code == 0 && !crcMatches(rx_.data(), 3)) code = crcCode;
                if (code == 0) {
                    const uint8_t exception = rx_[2];
                    const char* text = ModbusExceptionText(exception);
                    SetLastText(function == kReadHolding
                                    ? strprintf("Modbus func. %d register %d words %d: error 0x%02X (%s)", 3, reg,
                                                count, exception, text)
                                : function == kWriteMultiple
                                    ? strprintf("Modbus func. 16 register %d words %d: error 0x%02X (%s)", reg, count,
                                                exception, text)
                                    : strprintf("Modbus func. 6 register %d: error 0x%02X (%s)", reg, exception, text));
                    lastCode_ = kModbusDeviceException;
                    state_ = kStateOk;  // the device answered: the link is fine
                    // On a line that was unsettled (a repeat, or after a quiet-line wait) it may be an
                    // earlier request's late exception, this request's own answer still to come. On a
                    // settled line it is the request's own: the fall-back from blocks to segments and a
                    // cell the drive lacks must not cost two line time-outs each.
                    if (attempt > 0 || startedUnsettled) lineUnsettled_ = true;
                    // ErrorText(0) picks up the text set just above, so SetLastText has to come
                    // first.
                    SetCoreError(kModbusDeviceException, ErrorText(0));
                    LogTraffic("COM->PC", rx_.data(), rxCount_);
                    LogError(stateBefore, LastText(), kModbusDeviceException);
                    return kModbusDeviceException;
                }
            } else {
                // The byte count says how much follows; one that the buffer cannot hold is never read.
                const size_t rest = function == kReadHolding ? rx_[2] + 2u : 5u;
                code = rest + 3 <= rx_.size() ? ReceiveBytes(3, rest) : kModbusReadWrongSize;
                if (code == 0 && !crcMatches(rx_.data(), rest + 1)) code = crcCode;
                // A reply intact on the wire that answers another request is not retried.
                uint32_t mismatch = code == kModbusReadWrongSize ? code : kModbusOk;
                if (code == 0) mismatch = ReplyMismatch(function, count);
                if (mismatch) {
                    lineUnsettled_ = true;
                    LogTraffic("COM->PC", rx_.data(), rxCount_);
                    LogError(stateBefore, failText, mismatch);
                    state_ = kStateFailed;
                    return Fail(mismatch);
                }
            }
        }
        if (code == 0) break;
        // After a failed attempt the answer may still arrive. The flag is not cleared when a retry
        // succeeds, so the next exchange begins with WaitForQuietLine.
        lineUnsettled_ = true;
        ++failedAttempts_;
        LogError(stateBefore, failText, code);
        LogTraffic("COM->PC", rx_.data(), rxCount_);
    }
    if (code != 0) {
        state_ = kStateFailed;
        return Fail(code);
    }
    LogTraffic("COM->PC", rx_.data(), rxCount_);
    if (function == kReadHolding) {
        // In raw order the bytes land as they came. Otherwise the high byte comes first on the
        // wire, so 12 34 becomes the value 0x1234. memcpy is used because out need not be aligned
        // for 16-bit access.
        if (rawByteOrder_) {
            std::memcpy(out, &rx_[3], 2u * count);
        } else {
            for (uint16_t i = 0; i < count; ++i) {
                const uint16_t word = static_cast<uint16_t>((rx_[3 + 2 * i] << 8) | rx_[4 + 2 * i]);
                std::memcpy(static_cast<uint8_t*>(out) + 2 * i, &word, 2);
            }
        }
    }
    state_ = kStateOk;
    lastCode_ = 0;
    return 0;
}

uint32_t CModbusChannel::ReadHoldingRegisters(uint16_t reg, uint16_t count, uint16_t* words, uint8_t slave) {
    return Exchange(kReadHolding, reg, count, nullptr, words, slave);
}

uint32_t CModbusChannel::WriteMultipleRegisters(uint16_t reg, uint16_t count, const uint16_t* words, uint8_t slave) {
    // The local buffer holds 123 registers. A larger count goes to Exchange without data, which
    // refuses it before looking at the pointer, so the error code and state are set in one place.
    if (count > 123) return Exchange(kWriteMultiple, reg, count, nullptr, nullptr, slave);
    uint8_t data[2 * 123];
    if (rawByteOrder_) {
        std::memcpy(data, words, 2u * count);
    } else {
        for (uint16_t i = 0; i < count; ++i) {
            data[2 * i] = static_cast<uint8_t>(words[i] >> 8);
            data[2 * i + 1] = static_cast<uint8_t>(words[i] & 0xFF);
        }
    }
    return Exchange(kWriteMultiple, reg, count, data, nullptr, slave);
}

uint32_t CModbusChannel::WriteSingleRegisterLocked(uint16_t reg, uint16_t value, uint8_t slave) {
    uint8_t data[2];
    // Raw order sends the low byte first: 0x1234 goes out as 34 12, otherwise as 12 34.
    if (rawByteOrder_) {
        data[0] = static_cast<uint8_t>(value & 0xFF);
        data[1] = static_cast<uint8_t>(value >> 8);
    } else {
        data[0] = static_cast<uint8_t>(value >> 8);
        data[1] = static_cast<uint8_t>(value & 0xFF);
    }
    return Exchange(kWriteSingle, reg, 1, data, nullptr, slave);
}

// Entry point that takes the lock, then hands over to ReadHoldingRegisters. The wait is limited to
// kPortLockMs, after which the caller gets kModbusPortBusy. The lock covers all retries, so no
// other request can slip between a question and its answer. The two write functions below follow
// the same pattern.
uint32_t CModbusChannel::ReadRegisters(uint16_t reg, uint16_t count, uint16_t* words, uint8_t slave) {
    ClearLast();
    if (!open_) {
        state_ = kStateNotOpen;
        return Fail(kModbusPortNotOpen);
    }
    std::unique_lock lock(portMutex_, std::chrono::milliseconds(kPortLockMs));
    if (!lock.owns_lock()) return Fail(kModbusPortBusy);
    return ReadHoldingRegisters(reg, count, words, slave);
}

uint32_t CModbusChannel::WriteRegisters(uint16_t reg, uint16_t count, const uint16_t* words, uint8_t slave) {
    ClearLast();
    if (!open_) {
        state_ = kStateNotOpen;
        return Fail(kModbusPortNotOpen);
    }
    std::unique_lock lock(portMutex_, std::chrono::milliseconds(kPortLockMs));
    if (!lock.owns_lock()) return Fail(kModbusPortBusy);
    return WriteMultipleRegisters(reg, count, words, slave);
}

uint32_t CModbusChannel::WriteSingleRegister(uint16_t reg, uint16_t value, uint8_t slave) {
    ClearLast();
    if (!open_) {
        state_ = kStateNotOpen;
        return Fail(kModbusPortNotOpen);
    }
    std::unique_lock lock(portMutex_, std::chrono::milliseconds(kPortLockMs));
    if (!lock.owns_lock()) return Fail(kModbusPortBusy);
    return WriteSingleRegisterLocked(reg, value, slave);
}

uint32_t CModbusChannel::ReadBytes(uint8_t slave, uint16_t reg, uint8_t byteCount, void* buffer) {
    uint16_t words[128];
    // Rounds up to whole registers: 5 bytes need 3. The largest byteCount, 255, gives 128, which
    // fits words but is refused by Exchange, as is a count of 0.
    const uint16_t count = static_cast<uint16_t>((byteCount + 1) / 2);
    uint32_t code = ReadRegisters(reg, count, words, slave);
    // Through a word buffer: an odd count must not write past the caller's bytes.
    if (code == 0) std::memcpy(buffer, words, byteCount);
    return code;
}

uint32_t CModbusChannel::ReadOne(uint16_t reg, uint16_t* value, uint8_t slave) {
    return ReadRegisters(reg, 1, value, slave);
}

// Sizes 1 and 2 go out as a single register, 3 and 4 as two registers, and other sizes start an
// SDO download. For a larger item this sends only its announcement; WriteByAddress sends the data
// afterwards in segments.
uint32_t CModbusChannel::WriteValue(uint8_t slave, uint16_t reg, uint32_t size, const void* data) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (size >= 1 && size <= 2) {
        // The first byte is the low one, and a single byte is widened with a zero high byte.
        uint16_t value = static_cast<uint16_t>(bytes[0] | (size == 2 ? bytes[1] << 8 : 0));
        return WriteSingleRegister(reg, value, slave);
    }
    if (size >= 3 && size <= 4) {
        uint8_t b[4] = {0, 0, 0, 0};
        std::memcpy(b, bytes, size);
        // The low word goes to the lower register: bytes 78 56 34 12 become 0x5678 and 0x1234. For
        // 3 bytes the zeroed array supplies the missing top byte.
        const uint16_t words[2] = {static_cast<uint16_t>(b[0] | (b[1] << 8)),
                                   static_cast<uint16_t>(b[2] | (b[3] << 8))};
        return WriteRegisters(reg, 2, words, slave);
    }
    // Initiate an SDO download through the window of 4 registers at the item's address.
    const uint32_t previousTimeout = requested_.replyTimeoutMs;
    const bool raise = previousTimeout < kSdoMinTimeoutMs;
    if (raise) {
        // Set before SetTimeout, so that Configure leaves lineTimeoutMs_ at the normal value.
        sdoTimeoutRaised_ = true;
        SetTimeout(kSdoMinTimeoutMs);
    }
    // CANopen order 0x21, index low, index high, 0, size low..high; each pair exchanged on the
    // wire, which the word layout of the register functions does by itself.
    const uint8_t frame[8] = {0x21,
                              static_cast<uint8_t>(reg & 0xFF),
                              static_cast<uint8_t>(reg >> 8),
                              0,
                              static_cast<uint8_t>(size & 0xFF),
                              static_cast<uint8_t>((size >> 8) & 0xFF),
                              static_cast<uint8_t>((size >> 16) & 0xFF),
                              static_cast<uint8_t>(size >> 24)};
    uint16_t words[4];
    std::memcpy(words, frame, sizeof frame);
    uint32_t code = WriteRegisters(reg, 4, words, slave);
    if (code != 0) {
        SdoAbort(slave, reg);
        if (raise) SetTimeout(previousTimeout);
        sdoTimeoutRaised_ = false;
        // SetTimeout clears the last code through Configure, so the code of the failed write is
        // put back after the clean-up.
        lastCode_ = code;
        return code;
    }
    if (raise) SetTimeout(previousTimeout);
    sdoTimeoutRaised_ = false;
    // Recorded only after the initiate was accepted, so a refused download leaves the values of
    // the previous one untouched.
    downloadWindow_ = reg;
    downloadToggle_ = 1;
    return 0;
}

// ---- error texts ----

std::string CModbusChannel::ErrorText(uint32_t code) const {
    std::string text = "Modbus:";
    const std::string last = LastText();
    if (code == 0 && !last.empty()) {
        text += last;
    } else {
        text += CodeText(code == 0 ? lastCode_.load() : code);
    }
    if (text.size() > 254) text.resize(254);
    return text;
}

// With a null pointer nothing is written and 500 is returned. Otherwise the caller's buffer must
// hold 255 bytes, since the text is cut to 254 characters and its terminator is copied too.
size_t CModbusChannel::ErrorText(char* out, uint32_t code) const {
    if (!out) return 500;
    std::string text = ErrorText(code);
    std::memcpy(out, text.c_str(), text.size() + 1);
    return text.size();
}

// ---- items by size ----

int32_t CModbusChannel::ReadByAddress(uint8_t slave, uint16_t reg, uint32_t size, void* buffer) {
    uint32_t code = EnsureOpen();
    if (code != 0) {
        lastItemResult_ = static_cast<int32_t>(code);
        return static_cast<int32_t>(code);
    }
    // A size the device does not share is the core's code; the channel's last code stays its own.
    bool mismatch = false;
    uint32_t n = size;
    const bool tunnel = size == 0 || size > 4;
    code = SdoInitiateUpload(slave, reg, buffer, &n);
    if (code == 0) {
        if (n != size) {
            SetCoreError(CoreResultCode(CoreResult::DataSizeMismatch),
                         strprintf("data size don't match: drive=%d byte <> configuration=%d byte", static_cast<int>(n),
                                   static_cast<int>(size)));
            mismatch = true;
        } else if (size > 4) {
            auto* out = static_cast<uint8_t*>(buffer);
            uint32_t offset = 0;
            // Every useful segment brings a byte; a device that never ends is cut off.
            for (uint32_t segments = 0;; ++segments) {
                uint8_t chunk[7];
                uint8_t k = 0, last = 0;
                if ((code = SdoUploadSegment(slave, chunk, &k, &last)) != 0) break;
                // offset never exceeds size, so the subtraction cannot wrap. For size 10, segments
                // of 7 and 3 bytes fit, whereas a second one of 7 exceeds the remaining 3 and is
                // rejected before the copy.
                if (k > size - offset || segments > size) {
                    // More than announced: stop at the caller's buffer.
                    UploadAbort(slave);
                    SetCoreError(CoreResultCode(CoreResult::DataSizeMismatch),
                                 strprintf("data size don't match: drive=%d byte <> configuration=%d byte",
                                           static_cast<int>(offset + k), static_cast<int>(size)));
                    mismatch = true;
                    break;
                }
                std::memcpy(out + offset, chunk, k);
                offset += k;
                if (last) break;
            }
            // Segments lost on the way end the upload early: the caller's bytes were not all received.
            if (code == 0 && !mismatch && offset != size) {
                UploadAbort(slave);
                SetCoreError(CoreResultCode(CoreResult::DataSizeMismatch),
                             strprintf("data size don't match: drive=%d byte <> configuration=%d byte",
                                       static_cast<int>(offset), static_cast<int>(size)));
                mismatch = true;
            }
        }
    }
    // The loop above leaves by break and not by return, so this line is reached after failures
    // too. At least one attempt is needed, as with 0 the loop in Exchange would send nothing.
    if (tunnel) attempts_ = savedAttempts_ ? savedAttempts_ : 1;
    const int32_t result = mismatch ? CoreResultCode(CoreResult::DataSizeMismatch) : static_cast<int32_t>(code);
    lastItemResult_ = result;
    return result;
}

// WriteValue completes items of up to 4 bytes by itself; for larger ones it has announced the
// download and the data follows here. 16 bytes go out as 7, 7 and 2, the last call carrying the
// end mark because offset + n equals size. The first failing segment ends the transfer and its
// code is returned.
int32_t CModbusChannel::WriteByAddress(uint8_t slave, uint16_t reg, uint32_t size, const void* data) {
    uint32_t code = EnsureOpen();
    if (code == 0) code = WriteValue(slave, reg, size, data);
    if (code == 0 && size > 4) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        for (uint32_t offset = 0; offset < size;) {
            const uint8_t n = static_cast<uint8_t>(std::min<uint32_t>(7, size - offset));
            if ((code = SdoDownloadSegment(slave, bytes + offset, n, offset + n == size)) != 0) break;
            offset += n;
        }
    }
    lastItemResult_ = static_cast<int32_t>(code);
    return static_cast<int32_t>(code);
}
