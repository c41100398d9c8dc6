/*
 * Runs the client side of a bridge connection over TCP: a handshake, then lists of commands sent
 * as one message and answered by one. ExecuteList is the path for one-shot groups, the own queue
 * and cyclic groups alike; it publishes a list as the one in flight and waits, while ReceiveThread
 * sends it, parses the answer into the commands and signals the result. A timer thread repeats the
 * cyclic groups, and a third thread copies the bridge's log stream to a file. channelLock_ admits
 * one exchange at a time, flightMutex_ guards the list in flight, groupMutex_ the groups and
 * pauseMutex_ the edits that must pause the cycle. Connect must succeed before lists can run, and
 * Disconnect ends the threads in the order in which they depend on each other.
 */
#include "comm/BridgeBrask.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "platform/CrashHandler.h"
#include "platform/Folders.h"
#include "platform/LogFile.h"
#include "platform/StrPrintf.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kTooManyClients = "Too many clients connected to the bridge";
constexpr const char* kUnknownProtocol = "Unknown Bridge protocol";
constexpr uint32_t kHandshakeWaitMs = 500;
constexpr size_t kHandshakeReceive = 1000;
constexpr size_t kHandshakeFixedPart = 41;  // through the counts, all of them zero
constexpr uint32_t kLargestResponse = 64u << 20;

// The bridge's own errors.
struct BridgeErrorText {
    int32_t code;
    const char* text;
};
constexpr BridgeErrorText kBridgeErrors[] = {
#define BRIDGE_ERROR(name, code, text) {code, text},
#include "comm/BridgeErrors.def"
#undef BRIDGE_ERROR
};

// CANopen SDO abort codes with a text of their own.
struct SdoAbortText {
    uint32_t code;
    const char* text;
};
constexpr SdoAbortText kSdoAborts[] = {
#define SDO_ABORT(name, code, text) {code, text},
#include "comm/SdoAborts.def"
#undef SDO_ABORT
};

// With swapped false the low byte comes first, otherwise the high byte. The bytes 66 00 (hex) read
// as 0x0066 = 102 unswapped and as 0x6600 swapped.
uint16_t Get16(const uint8_t* p, bool swapped) {
    return swapped ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
}
// The halves change places together with their bytes: 01 02 03 04 gives 0x04030201 unswapped and
// 0x01020304 swapped.
uint32_t Get32(const uint8_t* p, bool swapped) {
    return swapped ? uint32_t(Get16(p, true)) << 16 | Get16(p + 2, true)
                   : uint32_t(Get16(p + 2, false)) << 16 | Get16(p, false);
}
void Put16(uint8_t* p, uint16_t v, bool swapped) {
    p[swapped ? 0 : 1] = uint8_t(v >> 8);
    p[swapped ? 1 : 0] = uint8_t(v);
}
void Put32(uint8_t* p, uint32_t v, bool swapped) {
    Put16(p + (swapped ? 0 : 2), uint16_t(v >> 16), swapped);
    Put16(p + (swapped ? 2 : 0), uint16_t(v), swapped);
}

// One generator serves the whole program. Drawing a number changes its state, so draws from
// several threads have to be serialised by the caller.
std::mt19937& Random() {
    static std::mt19937 generator{std::random_device{}()};
    return generator;
}

}  // namespace

CBridgeBrask::CBridgeBrask(platform::Clock& clock) : clock_(clock), ownList_(std::make_unique<CCmdList>()) {}

// The thread members must be joined before they are destroyed, because destroying a joinable
// std::thread ends the program; Disconnect does that.
CBridgeBrask::~CBridgeBrask() { Disconnect(); }

// The code is atomic and can be read without a lock, while the text is a string and needs
// textMutex_ on both sides.
void CBridgeBrask::SetResult(uint32_t code, std::string text) {
    lastResult_ = code;
    std::lock_guard<std::mutex> lock(textMutex_);
    lastErrorText_ = std::move(text);
}

std::string CBridgeBrask::LastErrorText() const {
    std::lock_guard<std::mutex> lock(textMutex_);
    return lastErrorText_;
}

void CBridgeBrask::ReportSocketError(const char* what, int error) {
    std::string text = strprintf("%s: socket error %lu :\r\n%s", what, static_cast<unsigned long>(error),
                                 platform::TcpClient::errorText(error).c_str());
    SetResult(static_cast<uint32_t>(error), text);
    Trace(text);
}

std::string CBridgeBrask::ResultText() const {
    // Codes listed with a fixed text return that text. An empty text in the list means that the
    // wording depends on the case, so control leaves the switch and the text stored by SetResult
    // is used.
    switch (lastResult_.load()) {
#define X(name, code, text)     \
    case code:                  \
        if (*text) return text; \
        break;
        BRIDGE_RESULT_CODES(X)
#undef X
    default: break;
    }
    return LastErrorText();
}

// The top four bits choose the family. 0 is looked up as an SDO abort code, 0xF is a negative
// number and is looked up among the bridge's own errors (0xFFFFFFFF is -1), and the rest is
// reported by its lower 28 bits, so 0x10000005 becomes "SDO error 5(0x5)".
std::string CBridgeBrask::ErrorText(uint32_t code) {
    if (code == 0) return "No error";
    const uint32_t top = code >> 28;
    if (top == 0) {
        for (const auto& e : kSdoAborts)
            if (e.code == code) return e.text;
        return strprintf("SDO abort code %ld(0x%x)", static_cast<long>(code), code);
    }
    if (top == 0xF) {
        const int32_t value = static_cast<int32_t>(code);
        for (const auto& e : kBridgeErrors)
            if (e.code == value) return e.text;
        return strprintf("Error %ld(0x%x)", static_cast<long>(value), code);
    }
    const uint32_t low = code & 0x0FFFFFFF;
    return strprintf("SDO error %ld(0x%x)", static_cast<long>(low), low);
}

// The version holds four 16-bit numbers, the highest first: 0x0003000100020004 prints as 3.1.2.4.
// A build suffix other than zero follows the last number directly, without a dot.
std::string CBridgeBrask::GetVersionText() const {
    std::string suffix = buildSuffix_ ? strprintf("%d", static_cast<int>(buildSuffix_)) : std::string();
    return strprintf("%s %d.%d.%d.%d%s", applicationName_.c_str(), static_cast<int>(bridgeVersion_ >> 48),
                     static_cast<int>((bridgeVersion_ >> 32) & 0xFFFF),
                     static_cast<int>((bridgeVersion_ >> 16) & 0xFFFF), static_cast<int>(bridgeVersion_ & 0xFFFF),
                     suffix.c_str());
}

// Returns null for a bus the bridge gave no command set for. The pointer belongs to commandSets_
// and is dead once that is cleared or replaced, as a new connection does.
const CBusCmds* CBridgeBrask::CommandSet(uint8_t busId) const {
    for (const auto& s : commandSets_)
        if (s->busId == busId) return s.get();
    return nullptr;
}

// Turns 16-bit characters in the bridge's byte order into UTF-8. 0x00E9, for example, becomes the
// two bytes C3 A9. The text ends at a zero character or at the given length, whichever comes
// first.
std::string CBridgeBrask::DecodeText(const uint8_t* text, size_t bytes, bool swapped) {
    std::string out;
    // The test on i + 1 leaves out a single byte at the end of an odd length, which would
    // otherwise be read together with the byte after the text.
    for (size_t i = 0; i + 1 < bytes; i += 2) {
        uint16_t c = Get16(text + i, swapped);
        if (c == 0) break;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c >= 0xD800 && c < 0xE000) {
            out += '?';  // surrogate halves have no place in a bridge's name
        } else {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// ---- trace ----

void CBridgeBrask::SetTrace(bool on) { traceOn_ = on; }

void CBridgeBrask::SetTraceOrigin() {
    std::lock_guard<std::mutex> lock(traceMutex_);
    traceOrigin_ = NowMs();
}

// Returns false and leaves the text alone when a trace is already running. The flag is raised
// last, after text and origin are in place, since Trace tests it before it takes the lock.
bool CBridgeBrask::BeginTrace(size_t reserve, const std::string& header) {
    std::lock_guard<std::mutex> lock(traceMutex_);
    // Checked under the lock: two windows starting at once start one trace.
    if (traceOn_) return false;
    traceText_.clear();
    traceText_.reserve(reserve);
    traceReserve_ = reserve;
    traceOrigin_ = NowMs();
    traceText_ += header;
    traceChanged_ = header.empty() ? 0 : 1;
    traceOn_ = true;
    return true;
}

// Throws the collected text away, so whoever wants to keep it must fetch it with TraceText first.
void CBridgeBrask::EndTrace() {
    std::lock_guard<std::mutex> lock(traceMutex_);
    traceOn_ = false;
    traceText_.clear();
    traceReserve_ = 0;
}

size_t CBridgeBrask::TraceReserve() const {
    std::lock_guard<std::mutex> lock(traceMutex_);
    return traceReserve_;
}

void CBridgeBrask::Trace(const std::string& text) {
    if (!traceOn_) return;
    std::lock_guard<std::mutex> lock(traceMutex_);
    if (!traceOn_) return;  // stopped meanwhile
    // The subtraction is unsigned, so the difference stays right when the millisecond counter
    // wraps once. 1234 ms after the origin is printed as 1.234.
    const uint32_t elapsed = NowMs() - traceOrigin_;
    traceText_ += strprintf("%11.3f: %s\r\n", elapsed / 1000.0, text.c_str());
    traceChanged_ = 1;
}

void CBridgeBrask::TraceResult() {
    const uint32_t r = executionResult_.load();
    Trace(strprintf("0x%x (%lu) %s", r, static_cast<unsigned long>(r), LastErrorText().c_str()));
}

std::string CBridgeBrask::TraceText() const {
    std::lock_guard<std::mutex> lock(traceMutex_);
    return traceText_;
}

void CBridgeBrask::SetTraceText(std::string text) {
    std::lock_guard<std::mutex> lock(traceMutex_);
    traceText_ = std::move(text);
    traceChanged_ = 1;
}

// ---- connection ----

bool CBridgeBrask::Connect(const std::string& host) {
    SetResult(0, {});
    uint32_t address = 0;
    int rc = platform::TcpClient::resolveIpv4(host, kPort, &address);
    // Name resolution comes first; only if it fails is the text tried as a dotted address, and the
    // error shown is still the one from the resolver.
    if (rc != 0 && !platform::TcpClient::parseDotted(host, &address)) {
        ReportSocketError("Invalid IP dotted-decimal string", rc);
        return false;
    }
    address_ = address;
    if ((rc = socket_.connect(address, kPort, std::max<uint32_t>(baseWait_, 3000))) != 0) {
        ReportSocketError("Error connecting to the bridge", rc);
        return false;
    }
    commandSets_.clear();
    bridgeVersion_ = 0;
    errorCount_ = 0;
    busList_.clear();
    swap_ = 0;

    // Written low byte first with the tag BC, as the bridge's byte order is not known yet. Bus id
    // and code stand at offsets 10 and 11, the places SendBare uses for protocols below 3.
    uint8_t request[20] = {'B', 'C'};
    Put16(request + 2, 1, false);
    Put32(request + 4, sizeof request, false);
    Put16(request + 8, 50, false);
    request[10] = kBridgeItself;
    request[11] = kBridgeHandshake;
    Put16(request + 12, 1, false);
    Put16(request + 14, 3, false);
    Put16(request + 16, 1, false);
    Put16(request + 18, kVendorIdentity, false);
    if (socket_.sendAll(request, sizeof request) != 0) {
        SetResult(kBridgeTooManyClients, kTooManyClients);
        return false;
    }
    int ready = socket_.waitReadable(kHandshakeWaitMs);
    if (ready < 0) {
        ReportSocketError("Error selecting in the socket", -ready);
        return false;
    }
    if (ready == 0) {
        SetResult(kBridgeLinkLost, "Bridge do not respond: timeout error");
        return false;
    }
    std::vector<uint8_t> reply(kHandshakeReceive);
    long n = socket_.receiveSome(reply.data(), reply.size());
    if (n == 0) {
        ReportSocketError("Connection closed", ECONNRESET);
        return false;
    }
    if (n < 0) {
        SetResult(kBridgeTooManyClients, kTooManyClients);
        return false;
    }
    if (!ParseHandshakeReply(reply.data(), static_cast<size_t>(n))) return false;

    // A thread from an earlier connection survives the loss of its link and is kept: assigning a
    // new std::thread to one that is still joinable would end the program.
    if (!receiveThread_.joinable() && !StartReceiveThread()) {
        SetResult(kBridgeLinkLost, "Error starting the receive thread");
        return false;
    }
    // Protocols 1 and 2 need a second step to learn the bus list and the buffer sizes. It goes
    // through ExecuteList, so the receive thread has to be running by now.
    if (protocolVersion_ == 1 || protocolVersion_ == 2) {
        if (!InformationExchange()) return false;
    }
    if (protocolVersion_ > 3) {
        SetResult(kBridgeLinkLost, strprintf("Bridge protocol version %lu not supported: %s",
                                             static_cast<unsigned long>(protocolVersion_), GetVersionText().c_str()));
        return false;
    }
    ComputeThroughput();
    return true;
}

// Accepts two forms: eight bytes from a protocol 1 bridge, or the full description with its
// variable parts. The tag gives the byte order of the full form, BC for low byte first and CB for
// high byte first.
bool CBridgeBrask::ParseHandshakeReply(const uint8_t* r, size_t n) {
    if (n < 8 || !((r[0] == 'B' && r[1] == 'C') || (r[0] == 'C' && r[1] == 'B'))) {
        SetResult(kBridgeLinkLost, kUnknownProtocol);
        return false;
    }
    if (n == 8) {
        // A protocol 1 bridge refusing the handshake as undecodable: 102 in one of the two orders.
        if (r[4] == kBridgeWrongData || r[7] == kBridgeWrongData) swap_ = swap_ ? 0 : 1;
        protocolVersion_ = displayVersion_ = 1;
        return true;
    }
    if (n <= 30) return false;
    if (n < kHandshakeFixedPart) {
        SetResult(kBridgeLinkLost, kUnknownProtocol);
        return false;
    }
    const bool swapped = r[0] == 'C';
    // The name's length is at 36 and its bytes start at 37. From here on the reply is a chain of
    // counts, each followed by as many items, and at moves along it.
    size_t at = 37;
    // Must be asked before each read that depends on a count from the bridge. The + 1 in the calls
    // covers the count byte that follows the block: with at = 37 and a name of 20 bytes, byte 57
    // must exist as well.
    auto room = [&](size_t bytes) { return at + bytes <= n; };
    const size_t nameBytes = r[36];
    if (!room(nameBytes + 1)) return SetResult(kBridgeLinkLost, kUnknownProtocol), false;
    std::string name = DecodeText(r + at, nameBytes, swapped);
    at += nameBytes;
    const size_t targetBytes = r[at++];
    if (!room(targetBytes + 1)) return SetResult(kBridgeLinkLost, kUnknownProtocol), false;
    std::string target = DecodeText(r + at, targetBytes, swapped);
    at += targetBytes;
    std::vector<std::unique_ptr<CBusCmds>> sets;
    const size_t own = r[at++];
    if (!room(own + 1)) return SetResult(kBridgeLinkLost, kUnknownProtocol), false;
    auto bridgeSet = std::make_unique<CBusCmds>();
    bridgeSet->busId = kBridgeItself;
    bridgeSet->codes.assign(r + at, r + at + own);
    sets.push_back(std::move(bridgeSet));
    at += own;
    const size_t withSets = r[at++];
    // Each set is a bus id, a count and that many codes, so its length is known only after its
    // first two bytes have been read.
    for (size_t i = 0; i < withSets; ++i) {
        if (!room(2)) return SetResult(kBridgeLinkLost, kUnknownProtocol), false;
        auto set = std::make_unique<CBusCmds>();
        set->busId = r[at];
        const size_t count = r[at + 1];
        at += 2;
        if (!room(count)) return SetResult(kBridgeLinkLost, kUnknownProtocol), false;
        set->codes.assign(r + at, r + at + count);
        at += count;
        sets.push_back(std::move(set));
    }
    if (!room(1)) return SetResult(kBridgeLinkLost, kUnknownProtocol), false;
    const size_t buses = r[at++];
    if (!room(4 * buses)) return SetResult(kBridgeLinkLost, kUnknownProtocol), false;
    std::vector<CBusInfo> busList;
    for (size_t i = 0; i < buses; ++i, at += 4) {
        CBusInfo bus;
        bus.busId = r[at];
        bus.busType = r[at + 1];
        bus.busNumber = r[at + 2];
        bus.fourth = r[at + 3];
        busList.push_back(bus);
    }

    // The members are assigned only now that the variable parts have been read to the end. A reply
    // cut short returns above and leaves the values from before.
    swap_ = swapped;
    protocolVersion_ = displayVersion_ = Get16(r + 2, swapped);
    applicationId_ = Get16(r + 4, swapped);
    vendorId_ = Get16(r + 6, swapped);
    cycleTime_ = Get32(r + 8, swapped);
    const uint32_t receiveBuffer = Get32(r + 12, swapped);
    // A size outside the range is ignored and the present value stays. The send size must be
    // settled before the message size below, which is compared with it.
    if (receiveBuffer > 10 && receiveBuffer < 65536) receiveBufferSize_ = receiveBuffer;
    const uint32_t sendBuffer = Get32(r + 16, swapped);
    if (sendBuffer > 10 && sendBuffer < 65536) sendBufferSize_ = sendBuffer;
    const uint32_t maxMessage = Get32(r + 20, swapped);
    if (maxMessage > sendBufferSize_ && maxMessage < 16777216) maxMessageSize_ = maxMessage;
    bridgeVersion_ = uint64_t(Get16(r + 24, swapped)) << 48 | uint64_t(Get16(r + 26, swapped)) << 32 |
                     uint64_t(Get16(r + 28, swapped)) << 16 | Get16(r + 30, swapped);
    buildSuffix_ = Get32(r + 32, swapped);
    applicationName_ = std::move(name);
    targetText_ = std::move(target);
    commandSets_ = std::move(sets);
    busList_ = std::move(busList);
    // Tested after the assignments, because the error text names the version and target just read.
    if (applicationId_ != kBridgeApplicationId) {
        SetResult(kBridgeLinkLost, strprintf("Not a recognized bridge application running on target: %s (%s)",
                                             GetVersionText().c_str(), targetText_.c_str()));
        return false;
    }
    return true;
}

// Asks a bridge of protocol 1 or 2 for its data in up to three tries: as it stands, with the other
// byte order if the bridge could not read the message, and at last without the request for the
// command sets if an error remains.
bool CBridgeBrask::InformationExchange() {
    uint32_t info[5] = {static_cast<uint32_t>(protocolVersion_), cycleTime_, receiveBufferSize_, sendBufferSize_,
                        maxMessageSize_};
    uint32_t infoResult = 0, busResult = 0, commandsResult = 0;
    // Builds the list anew for each try. ExecuteList reuses a message that is already serialised,
    // so a retry with the old list would repeat the old byte order and the old commands.
    auto fill = [&](bool withCommands) {
        ownList_->Clear();
        ownList_->timeout = 500;
        busList_.clear();
        if (withCommands) {
            commandSets_.clear();
            ownList_->Add(new CCmdCommands(this, kBridgeItself, &bridgeVersion_, &commandSets_, &commandsResult));
        }
        ownList_->Add(new CCmdGetInfo(this, kBridgeItself, info, &infoResult));
        ownList_->Add(new CCmdBusList(this, kBridgeItself, &busList_, &busResult));
    };
    fill(true);
    uint32_t r = ExecuteList(ownList_.get());
    if (!socket_.isOpen()) {
        SetResult(kBridgeTooManyClients, kTooManyClients);
        CloseSocket();
        return false;
    }
    if (r == kBridgeWrongData) {
        // The bridge could not read our message: its byte order is the other one.
        swap_ = swap_ ? 0 : 1;
        fill(true);
        r = ExecuteList(ownList_.get());
    }
    // Reached after any remaining error. Leaving out the command sets gives a bridge that rejects
    // that request a chance to answer the other two.
    if (r != 0) {
        fill(false);
        r = ExecuteList(ownList_.get());
    }
    // These commands point at info and the result variables of this call, so they are dropped once
    // their answers have been written there.
    ownList_->Clear();
    if (r != 0) {
        lastResult_ = r;
        return false;
    }
    // The exchange as a whole can succeed while one command in it fails, hence the separate look
    // at each command's own result.
    if (infoResult != 0) {
        SetResult(kBridgeLinkLost, strprintf("Error GetInfo(): %lu", static_cast<unsigned long>(infoResult)));
        return false;
    }
    protocolVersion_ = displayVersion_ = static_cast<int>(info[0]);
    cycleTime_ = info[1];
    maxMessageSize_ = info[4];
    const uint32_t oldReceive = receiveBufferSize_;
    if (info[2] >= 10 && info[2] <= 65536) receiveBufferSize_ = info[2];
    if (info[3] >= 10 && info[3] <= 65536) sendBufferSize_ = info[3];
    // The receive thread sizes its buffer once, when it starts, so a new size takes effect through
    // a restart. No exchange is in flight here.
    if (receiveBufferSize_ != oldReceive) {
        StopReceiveThread();
        if (!StartReceiveThread()) {
            SetResult(kBridgeLinkLost, "Error starting the receive thread");
            return false;
        }
    }
    if (busResult != 0) {
        SetResult(kBridgeLinkLost, strprintf("Error BusList(): %lu", static_cast<unsigned long>(busResult)));
        return false;
    }
    return true;
}

// Estimates the rates, in bytes per millisecond, from which DataTimeout and FileTimeout work out
// how long a transfer may take.
void CBridgeBrask::ComputeThroughput() {
    for (CBusInfo& bus : busList_) {
        if (bus.busType == kBridgeBusCanOpen) {
            // A bridge reporting no cycle time gives no CANopen estimate; it is never a divisor.
            if (cycleTime_ == 0) continue;
            // With a cycle of 1000 us this gives 6300, so a CANopen rate of 6.3 bytes per
            // millisecond.
            bus.commandTime = 6300000 / cycleTime_;
            canRate_ = bus.commandTime / 1000.0;
        } else if (bus.busType == kBridgeBusEtherCat) {
            bus.commandTime = 5500;
            etherCatRate_ = 5.5;
            fileRate_ = 7.8;
        }
    }
}

// Only shuts the connection down, as the receive thread may be using the socket at this moment.
// Disconnect closes it after that thread has been joined.
void CBridgeBrask::CloseSocket() { socket_.shutdown(); }

// The order matters. The cyclic thread may be waiting in ExecuteList for an answer that the
// receive thread delivers, so it is stopped first. The groups are deleted only when no timer
// thread can still use them, and the socket is closed when no reader is left.
void CBridgeBrask::Disconnect() {
    DisconnectLog();
    StopCyclicThread();
    {
        std::lock_guard<std::mutex> lock(groupMutex_);
        cyclicList_.clear();
        groups_.DeleteAll();
    }
    ownList_->Clear();
    commandSets_.clear();
    StopReceiveThread();
    socket_.close();
}

bool CBridgeBrask::StartReceiveThread() {
    // Set before the thread exists, because its loop ends as soon as it finds the flag down.
    receiveRun_ = true;
    try {
        receiveThread_ = std::thread(platform::withCrashStack([this] { ReceiveThread(); }));
    } catch (const std::system_error&) {
        receiveRun_ = false;
        return false;
    }
    return true;
}

// The flag alone would be noticed only at the end of the present wait; wake cuts that wait short
// before the join.
void CBridgeBrask::StopReceiveThread() {
    receiveRun_ = false;
    socket_.wake();
    if (receiveThread_.joinable()) receiveThread_.join();
}

// Sends a command without data and waits for no answer. The header is 16 bytes from protocol 3 on,
// with bus id and code at 12 and 13, and 12 bytes before that, with the two at 10 and 11.
void CBridgeBrask::SendBare(uint8_t code, uint16_t sequence) {
    const bool v3 = protocolVersion_ >= 3;
    uint8_t m[16] = {};
    const bool swapped = swap_ != 0;
    m[0] = swapped ? 'C' : 'B';
    m[1] = swapped ? 'B' : 'C';
    Put16(m + 2, sequence, swapped);
    const uint32_t length = v3 ? 16 : 12;
    Put32(m + 4, length, swapped);
    const size_t at = v3 ? 12 : 10;
    m[at] = kBridgeItself;
    m[at + 1] = code;
    std::lock_guard<std::mutex> lock(sendMutex_);
    socket_.sendAll(m, length, 1000);
}

bool CBridgeBrask::SendPing(uint16_t sequence) {
    // An older bridge must have listed the ping among its own commands, otherwise nothing is sent
    // and the caller has to do without this sign of life.
    if (protocolVersion_ < 3) {
        const CBusCmds* own = CommandSet(kBridgeItself);
        if (!own || !own->Has(kBridgePing)) return false;
    }
    SendBare(kBridgePing, sequence);
    return true;
}

bool CBridgeBrask::SendAbort() {
    if (!socket_.isOpen()) return false;
    SendBare(kBridgeAbort, 0);
    return true;
}

// Runs one list and blocks until it is answered, refused or out of time. Returning 0 means that
// the exchange worked; each command still carries its own result, which may be an error. Calls
// from several threads queue up at channelLock_, and those that wait too long get "Channel busy".
uint32_t CBridgeBrask::ExecuteList(CCmdList* list) {
    if (!socket_.isOpen()) {
        SetResult(kBridgeNotConnected, "Not connected");
        Trace("Not connected");
        return kBridgeNotConnected;
    }
    // The event serves as a lock: a successful wait takes the channel and set gives it back, so
    // every return below this point has to call set first.
    if (!channelLock_.wait(kChannelLockMs)) {
        SetResult(kBridgeChannelBusy, "Channel busy");
        return kBridgeChannelBusy;
    }
    // A list executed before still has its message and skips the serialising, which spares a
    // cyclic group that work on each round. An empty list counts as done at once.
    if (!list->HasMessage()) {
        if (list->commands.empty()) {
            channelLock_.set();
            return 0;
        }
        std::string error = list->Serialize(protocolVersion_, maxMessageSize_);
        if (!error.empty()) {
            channelLock_.set();
            SetResult(kBridgeMessageTooLong, error);
            Trace(error);
            return kBridgeMessageTooLong;
        }
    }
    ++sequence_;
    // The message may be an old one, so only its sequence number is replaced. ReceiveThread
    // matches answers by it, and a late answer to an earlier round no longer fits.
    Put16(list->message.data() + 2, sequence_, swap_ != 0);
    // Cleared before the list is published; a signal left over from an earlier exchange would
    // otherwise end the wait below at once.
    responseEvent_.reset();
    // The larger of two limits applies. With cellTime_ 10, baseWait_ 1000 and 3 commands the first
    // is 1030 ms; a list time-out of 2000 raises it to 2100 ms.
    uint32_t limit = cellTime_ * static_cast<uint32_t>(list->commands.size()) + baseWait_;
    if (limit < list->timeout + 100) limit = list->timeout + 100;
    waitLimit_ = limit;
    {
        std::lock_guard<std::mutex> lock(flightMutex_);
        inFlight_ = list;
        // The list pointer cannot identify an exchange, because the same group runs again and
        // again; the number tells one round from the next.
        ++flightId_;
        callerGaveUp_ = 0;
        executionResult_ = 0;
        sendPending_ = 1;
    }
    // Gets the receive thread out of its wait so that it takes the list now and not at its next
    // pass.
    socket_.wake();
    // Waits 100 ms longer than the limit given to the receive thread. Normally that thread reports
    // the time-out first, and this wait ends by itself only if no result comes from there.
    const bool answered = responseEvent_.wait(limit + 100);
    uint32_t r;
    {
        // Taking the lock also waits for a ParseResponse that is under way. After this block the
        // caller may change or delete the list and the buffers its commands point to.
        std::lock_guard<std::mutex> lock(flightMutex_);
        // Whatever the receive thread does with this exchange from now on, it no longer touches the list.
        sendPending_ = 0;
        inFlight_ = nullptr;
        if (!answered) {
            callerGaveUp_ = 1;
            executionResult_ = kBridgeExecutionTimeout;
        }
        r = executionResult_.load();
    }
    if (!answered) SetResult(kBridgeExecutionTimeout, "Timeout waiting message execution");
    if (r == kBridgeLinkLost) {
        CloseLogSocket();
        CloseSocket();
    }
    channelLock_.set();
    if (r != 0) {
        ++errorCount_;
        // The texts of time-outs and of a lost link were set where they were noticed and stay. For
        // small codes a text is looked up only if the stored one is missing or belongs to another
        // code.
        if (r != kBridgeExecutionTimeout && r != kBridgeLinkLost && r != kBridgeResponseTimeout && r < 65536) {
            // A bridge's refusal or a socket error: keep the text of the moment.
            if (LastErrorText().empty() || lastResult_.load() != r) SetResult(r, ErrorText(r));
        }
        TraceResult();
    }
    lastResult_ = r;
    return r;
}

// Each command takes its part of the answer in the order in which the list was sent: a four-byte
// result, then whatever its Parse consumes. False means that the message ended too early. The
// caller holds flightMutex_, as this writes through the pointers the commands were given.
bool CBridgeBrask::ParseResponse(CCmdList* list, const uint8_t* message, size_t size) {
    const uint8_t* p = message + CCmdList::kResponseHeaderSize;
    const uint8_t* end = message + size;
    for (auto& command : list->commands) {
        if (end - p < 4) return false;
        command->result = Get32(p, swap_ != 0);
        // One success sets the counter back to zero, so it counts the errors since the last
        // command that worked.
        if (command->result == 0)
            errorCount_ = 0;
        else
            ++errorCount_;
        p = command->Parse(p, end);
        if (!p) return false;
    }
    return true;
}

// A state machine with one exchange at most: 0 is idle, 1 is sending and 2 is waiting for the
// answer. Each pass waits up to 20 ms for data or a wake, advances the state, then reads what has
// arrived. The thread outlives a lost link and stops only when receiveRun_ goes down.
void CBridgeBrask::ReceiveThread() {
    // Three times the base wait, kept between 6 and 15 seconds: a base wait of 1000 ms gives 6000,
    // 3000 gives 9000 and 6000 gives 15000.
    const uint32_t pingInterval = std::clamp<uint32_t>(3 * baseWait_, 6000, 15000);
    std::vector<uint8_t> buffer(receiveBufferSize_);
    std::vector<uint8_t> outgoing;
    size_t sent = 0;
    size_t expected = 8, got = 0;
    uint16_t expectedSequence = 0xFF;
    // Counts down the passes without any data while an answer is due. At zero a ping goes out, and
    // after as many silent passes again the link is given up. parked switches this off when the
    // bridge has no ping.
    int silence = kSilencePasses;
    bool parked = false;
    bool tickNoted = false;
    uint32_t notedTick = 0;
    uint32_t sendTime = 0;
    uint32_t limit = 0;
    CCmdList* current = nullptr;
    receiveState_ = 0;

    uint64_t currentId = 0;
    // Delivers a result only if the caller is still waiting for this very exchange. The number is
    // compared as well as the pointer, since the same list may already be in flight again.
    auto finish = [&](uint32_t result) {
        {
            std::lock_guard<std::mutex> lock(flightMutex_);
            if (current && inFlight_.load() == current && flightId_.load() == currentId) {
                executionResult_ = result;
                responseEvent_.set();
            }
        }
        receiveState_ = 0;
    };
    // Ends the connection from this thread. The waiting caller is signalled under the lock, then
    // both sockets are shut down so that later calls fail at once with "Not connected".
    auto lose = [&](const char* text, bool trace) {
        SetResult(kBridgeLinkLost, text);
        if (trace) Trace(text);
        {
            // Also a caller whose list is not taken yet: nothing will answer it any more.
            std::lock_guard<std::mutex> lock(flightMutex_);
            if (inFlight_.load()) {
                executionResult_ = kBridgeLinkLost;
                responseEvent_.set();
            }
        }
        receiveState_ = 0;
        CloseLogSocket();
        CloseSocket();
    };

    while (receiveRun_) {
        int ready = socket_.waitReadableOrWake(20);
        // The information exchange may turn the byte order round between two exchanges.
        const bool swapped = swap_ != 0;
        const uint8_t ownTag0 = swapped ? 'C' : 'B';
        switch (receiveState_.load()) {
        case 0:
            if (sendPending_.exchange(0)) {
                {
                    std::lock_guard<std::mutex> lock(flightMutex_);
                    current = inFlight_.load();
                    currentId = flightId_.load();
                    // Works on a copy, so the caller may give up and destroy its list while the
                    // bytes are still going out.
                    if (current) outgoing = current->message;
                }
                // The caller ran out of time before its list was taken; there is nothing to send
                // and the state stays idle.
                if (!current || outgoing.size() < 4) break;
                expectedSequence = Get16(outgoing.data() + 2, swapped);
                sent = 0;
                limit = waitLimit_.load();
                tickNoted = false;
                if (!parked) silence = kSilencePasses;
                receiveState_ = 1;
            } else {
                // The first idle pass notes the time and later ones compare with it, so pings keep
                // an unused connection alive at the chosen interval.
                if (!tickNoted) {
                    notedTick = NowMs();
                    tickNoted = true;
                } else if (NowMs() - notedTick >= pingInterval && socket_.isOpen()) {
                    // The ping carries the number before the expected one, so its answer does not
                    // match and is read and dropped.
                    SendPing(static_cast<uint16_t>(expectedSequence - 1));
                    tickNoted = false;
                }
                break;
            }
            [[fallthrough]];
        case 1: {
            // Pieces of at most the bridge's socket buffer, as many as the socket takes at once.
            long n = 0;
            // When the socket takes no more, sendSome gives 0 and the state stays 1; sent keeps
            // the place and the next pass goes on from there.
            while (sent < outgoing.size()) {
                std::lock_guard<std::mutex> lock(sendMutex_);
                const size_t piece = std::min<size_t>(outgoing.size() - sent, sendBufferSize_.load());
                n = socket_.sendSome(outgoing.data() + sent, piece);
                if (n <= 0) break;
                sent += static_cast<size_t>(n);
            }
            if (n < 0) {
                // ReportSocketError has just stored the error number as the last result, and
                // finish hands that number to the waiting caller.
                ReportSocketError("send", static_cast<int>(-n));
                finish(lastResult_.load());
                CloseLogSocket();
                CloseSocket();
                break;
            }
            if (sent >= outgoing.size()) {
                sendTime = NowMs();
                receiveState_ = 2;
            }
            break;
        }
        case 2:
            if (NowMs() - sendTime > limit) {
                // Tells the bridge to stop working on the request before the caller is told of the
                // time-out.
                SendBare(kBridgeAbort, 0);
                std::string description;
                {
                    std::lock_guard<std::mutex> lock(flightMutex_);
                    if (inFlight_.load() == current && current && flightId_.load() == currentId)
                        description = current->Describe();
                }
                SetResult(kBridgeResponseTimeout, "Timeout waiting message response");
                Trace(strprintf("Timeout waiting message execution:%lu %s", static_cast<unsigned long>(limit),
                                description.c_str()));
                finish(kBridgeResponseTimeout);
                // The answer may still come. Lowering the number makes it a mismatch, so it is
                // dropped and not parsed into a list that is no longer waiting.
                --expectedSequence;
            } else if (flightId_.load() != currentId || callerGaveUp_.exchange(0)) {
                // The caller gave up on this exchange: its answer, when it comes, is dropped.
                --expectedSequence;
                receiveState_ = 0;
            }
            break;
        }

        // Receive what is there, a header first, then the rest of its message.
        while (ready > 0 && socket_.isOpen()) {
            if (socket_.waitReadable(0) <= 0) break;
            // Asks for no more than is missing from the present header or message, so the start of
            // the next message stays in the socket.
            long n = socket_.receiveSome(buffer.data() + got, expected - got);
            if (n == 0) {
                lose("socket gracefully closed", false);
                break;
            }
            if (n < 0) {
                lose("socket broken", true);
                break;
            }
            if (!parked) silence = kSilencePasses;
            got += static_cast<size_t>(n);
            if (got < expected) continue;
            if (expected == 8) {
                const bool tagged = (buffer[0] == 'B' && buffer[1] == 'C') || (buffer[0] == 'C' && buffer[1] == 'B');
                if (tagged && buffer[0] == ownTag0) {
                    const uint32_t total = Get32(buffer.data() + 4, swapped);
                    // The length comes from the wire and decides the size of the buffer below, so
                    // it is limited to 8 bytes at least and 64 MiB at most. After a wrong length
                    // the next message cannot be found, so the link is dropped.
                    if (total < 8 || total > kLargestResponse) {
                        lose("Wrong data received", true);
                        break;
                    }
                    if (total > 8) {
                        // got stays at 8: the body is placed behind its header and the loop goes
                        // on until total bytes are there.
                        expected = total;
                        if (buffer.size() < expected) buffer.resize(expected);
                        continue;
                    }
                } else {
                    // A header with the tag the other way round has no body; its second word is a
                    // code and not a length. It ends the exchange with that code if the sequence
                    // number fits and an exchange is open; a value of 1 is passed over.
                    if (tagged) {
                        const uint16_t sequence = Get16(buffer.data() + 2, swapped);
                        const uint32_t value = Get32(buffer.data() + 4, swapped);
                        if (sequence == expectedSequence && value != 1 && receiveState_.load() != 0) {
                            std::string text = ErrorText(value);
                            if (value == kBridgeWrongData) text = "Wrong data received";
                            SetResult(value, text);
                            finish(value);
                        }
                    }
                    got = 0;
                    continue;
                }
            }
            // A whole message.
            const uint16_t sequence = Get16(buffer.data() + 2, swapped);
            if (sequence == expectedSequence && receiveState_.load() == 2) {
                bool fits = true;
                {
                    // Checked and parsed under the same lock with which ExecuteList withdraws its
                    // list, so the list cannot vanish in between. If it was withdrawn already, the
                    // answer is dropped and fits stays true, which keeps the link up.
                    std::lock_guard<std::mutex> lock(flightMutex_);
                    CCmdList* list = inFlight_.load();
                    if (list == current && list && flightId_.load() == currentId)
                        fits = ParseResponse(list, buffer.data(), expected);
                }
                if (fits) {
                    finish(0);
                } else {
                    lose("Wrong data received", true);
                    break;
                }
            }
            // A single large answer has grown the buffer; it goes back to its usual size so that
            // the memory is not held for the rest of the connection.
            if (buffer.size() > receiveBufferSize_.load()) {
                buffer.resize(receiveBufferSize_.load());
                buffer.shrink_to_fit();
            }
            expected = 8;
            got = 0;
        }
        if (ready < 0 && socket_.isOpen() && ready != -ENOTCONN)
            ReportSocketError("Error selecting in the socket", -ready);

        if (receiveState_.load() == 2 && silence > -kSilencePasses && !parked) {
            --silence;
            if (silence == 0) {
                if (!SendPing(static_cast<uint16_t>(expectedSequence - 1))) {
                    parked = true;
                    silence = -kSilencePasses;
                }
            } else if (silence == -kSilencePasses) {
                lose("bridge does not respond", true);
            }
        }
    }
}

// ---- log stream ----

std::string CBridgeBrask::LogFilePath() { return (platform::tempFolder() / "bridgelog.txt").string(); }

// Asks the bridge for a port with a one-shot group, connects a second socket to it and sends the
// log level as one byte. The reader thread is started only if none is there.
bool CBridgeBrask::ConnectLog() {
    if (!socket_.isOpen()) return false;
    CloseLogSocket();
    uint16_t port = 0;
    // Starts as a failure, so an exchange that leaves it untouched is not mistaken for success.
    uint32_t result = 0xFFFFFFFF;
    int group = CreateGroup();
    AddToGroup(group, new CCmdLog(this, kBridgeItself, &port, &result));
    uint32_t r = ExecuteGroup(group, 2000, 0);
    // Destroyed before any return, because its command points at port and result on this stack.
    DestroyGroup(group);
    if (r != 0 || result != 0) return false;
    // A reader that ended by itself is still joinable and would keep the block below from starting
    // a new one.
    if (logThread_.joinable() && !logRunning_) logThread_.join();
    if (logSocket_.connect(address_, port, 2000) != 0) {
        CloseLogSocket();
        return false;
    }
    const uint8_t level = logLevel_.load();
    logSocket_.sendAll(&level, 1);
    if (!logThread_.joinable()) {
        logRun_ = true;
        logRunning_ = true;
        logThread_ = std::thread(platform::withCrashStack([this] { LogReaderThread(); }));
    }
    return true;
}

void CBridgeBrask::LogReaderThread() {
    std::error_code ec;
    std::filesystem::create_directories(platform::tempFolder(), ec);
    // A fixed name in a shared folder: never through a link planted there. Without the file the
    // stream is still read, so the bridge's log socket does not fill up.
    std::unique_ptr<FILE, int (*)(FILE*)> file(platform::openLogStream(LogFilePath()), std::fclose);
    auto note = [&](const char* text) {
        if (file) std::fputs(text, file.get());
    };
    std::vector<char> chunk(4096);
    while (logRun_) {
        // The time limit lets the loop look at logRun_ at least every 300 ms while the bridge is
        // silent.
        int ready = logSocket_.waitReadable(300);
        if (ready < 0) {
            if (!logSocket_.isOpen()) break;
            note("select() error\r\n");
            continue;
        }
        if (ready == 0) continue;
        long n = logSocket_.receiveSome(chunk.data(), chunk.size());
        if (n == 0) {
            note("socket closed\r\n");
            break;
        }
        if (n < 0) {
            note("socket broken\r\n");
            break;
        }
        if (file) {
            std::fwrite(chunk.data(), 1, static_cast<size_t>(n), file.get());
            // Flushed after each piece, so the file can be followed while the stream runs.
            std::fflush(file.get());
        }
    }
    logRunning_ = false;
}

// Leaves the closing to DisconnectLog, which does it after the reader has been joined.
void CBridgeBrask::CloseLogSocket() { logSocket_.shutdown(); }

void CBridgeBrask::DisconnectLog() {
    // First the flag, then the shutdown that ends a wait in progress, then the join; the close
    // comes last, when the reader no longer uses the socket.
    logRun_ = false;
    logSocket_.shutdown();
    // A thread that joins itself would wait for its own end, so the call is left out on the reader
    // thread.
    if (logThread_.joinable() && logThread_.get_id() != std::this_thread::get_id()) logThread_.join();
    logSocket_.close();
}

// ---- groups ----

std::vector<int> CBridgeBrask::CyclicGroups() const {
    std::lock_guard<std::mutex> lock(groupMutex_);
    return cyclicList_;
}

int CBridgeBrask::CreateGroup(platform::WindowHandle window, platform::UINT message) {
    std::lock_guard<std::mutex> lock(groupMutex_);
    return groups_.Create(window, message);
}

// The lock covers only the lookup. The list stays the group's property, and the pointer is good
// only until the group is destroyed.
CCmdList* CBridgeBrask::GroupList(int group) {
    std::lock_guard<std::mutex> lock(groupMutex_);
    return groups_.Get(group);
}

// Takes a group out of cyclic execution before its list changes under the timer thread.
bool CBridgeBrask::DetachFromCycle(int group) {
    // The caller must hold pauseMutex_ and must not hold groupMutex_. A true result obliges it to
    // call ResumeCyclic when its change is done.
    bool inCycle = false;
    {
        std::lock_guard<std::mutex> lock(groupMutex_);
        inCycle = groups_.Get(group) && std::find(cyclicList_.begin(), cyclicList_.end(), group) != cyclicList_.end();
    }
    if (!inCycle || !cyclicRunning_) return false;
    // Done without groupMutex_: the timer thread needs that lock on its way to acknowledging the
    // pause, and holding it here could use up the whole wait.
    bool paused = PauseCyclic(2000);
    std::lock_guard<std::mutex> lock(groupMutex_);
    if (CCmdList* list = groups_.Get(group)) list->cyclic = 0;
    cyclicList_.erase(std::remove(cyclicList_.begin(), cyclicList_.end(), group), cyclicList_.end());
    return paused;
}

void CBridgeBrask::DestroyGroup(int group) {
    // Keeps edits apart, so that the end of one does not resume the cycle while another is still
    // changing a list.
    std::lock_guard<std::mutex> serial(pauseMutex_);
    if (DetachFromCycle(group)) ResumeCyclic();
    std::lock_guard<std::mutex> lock(groupMutex_);
    groups_.Destroy(group, executing_.load());
}

// Collects the ids first, because DestroyGroup takes groupMutex_ itself and a std::mutex must not
// be locked twice by one thread.
void CBridgeBrask::DestroyAllGroups() {
    std::vector<int> ids;
    {
        std::lock_guard<std::mutex> lock(groupMutex_);
        for (int id = 0; id <= groups_.Capacity(); ++id)
            if (groups_.Get(id)) ids.push_back(id);
    }
    for (int id : ids) DestroyGroup(id);
}

void CBridgeBrask::ClearGroup(int group) {
    std::lock_guard<std::mutex> serial(pauseMutex_);
    bool resume = DetachFromCycle(group);
    {
        std::lock_guard<std::mutex> lock(groupMutex_);
        if (CCmdList* list = groups_.Get(group)) list->Clear();
    }
    if (resume) ResumeCyclic();
}

bool CBridgeBrask::RemoveFromGroup(int group, uint32_t commandId) {
    std::lock_guard<std::mutex> serial(pauseMutex_);
    // Remembered now, since DetachFromCycle clears the flag.
    const bool wasCyclic = [&] {
        std::lock_guard<std::mutex> lock(groupMutex_);
        CCmdList* list = groups_.Get(group);
        return list && list->cyclic;
    }();
    const bool resume = DetachFromCycle(group);
    bool removed = false;
    {
        std::lock_guard<std::mutex> lock(groupMutex_);
        if (CCmdList* list = groups_.Get(group)) {
            removed = list->Remove(commandId);
            // A group with commands left returns to the cycle at its old rate. One that has become
            // empty stays out, as there is nothing to repeat.
            if (wasCyclic && !list->commands.empty()) {
                list->cyclic = 1;
                if (std::find(cyclicList_.begin(), cyclicList_.end(), group) == cyclicList_.end())
                    cyclicList_.push_back(group);
            }
        }
    }
    if (resume) ResumeCyclic();
    return removed;
}

// The rate is in bytes per millisecond and the result in milliseconds. 5500 bytes at 5.5 take 1000
// ms, and with the extra 1000 of DataTimeout the limit is 2000.
uint32_t CBridgeBrask::Raise(uint32_t length, double rate, uint32_t extra) const {
    return static_cast<uint32_t>(length / rate) + extra;
}

uint32_t CBridgeBrask::DataTimeout(uint32_t length, bool etherCat) const {
    return Raise(length, etherCat ? etherCatRate_ : canRate_, 1000);
}

uint32_t CBridgeBrask::FileTimeout(uint32_t length) const { return Raise(length, fileRate_, 2000); }

// Pauses the cycle only if this group takes part in it and it is running, so adding to other
// groups does not disturb it. Unlike DetachFromCycle it leaves the group in the cycle.
bool CBridgeBrask::HoldCycleFor(int group) {
    {
        std::lock_guard<std::mutex> lock(groupMutex_);
        CCmdList* list = groups_.Get(group);
        if (!list || !list->cyclic || !cyclicRunning_ || requestedState_.load() != 1) return false;
    }
    return PauseCyclic(2000);
}

// Takes ownership of the command in every case and returns 0 or an error code; the new id goes out
// through commandId. A data length other than zero raises the time-out of the whole list to what
// such a transfer may need.
uint32_t CBridgeBrask::AddToGroup(int group, CCmd* command, uint32_t dataLength, bool etherCat, uint32_t* commandId) {
    // Taken over first, so the command is freed when the group does not exist.
    std::unique_ptr<CCmd> owned(command);
    std::lock_guard<std::mutex> serial(pauseMutex_);
    // Created before the lock below and therefore destroyed after it, so the cycle resumes when
    // the list is complete and groupMutex_ is free again.
    struct Resume {
        CBridgeBrask* b;
        bool on;
        ~Resume() {
            if (on) b->ResumeCyclic();
        }
    } resume{this, HoldCycleFor(group)};
    std::lock_guard<std::mutex> lock(groupMutex_);
    CCmdList* list = groups_.Get(group);
    if (!list) {
        SetResult(kBridgeGroupNotExist, "Group not exist");
        return kBridgeGroupNotExist;
    }
    const uint32_t id = list->Add(std::move(owned));
    if (dataLength) list->RaiseTimeout(DataTimeout(dataLength, etherCat));
    if (commandId) *commandId = id;
    return 0;
}

// length works both ways: on entry it holds the size of the buffer, and the command gets the
// pointer as well. A null pointer counts as size 0. The buffer and the result must live as long as
// the command can still be executed.
uint32_t CBridgeBrask::AddReadEth(int group, uint16_t index, uint8_t subindex, void* buffer, uint32_t* result,
                                  uint32_t* length) {
    const uint32_t n = length ? *length : 0;
    return AddToGroup(group, new CCmdRead(this, currentBus_, currentNode_, index, subindex, buffer, n, length, result),
                      n, true);
}

uint32_t CBridgeBrask::AddReadEthSized(int group, uint16_t index, uint8_t subindex, void* buffer, uint32_t* result,
                                       uint32_t length) {
    return AddToGroup(group,
                      new CCmdRead(this, currentBus_, currentNode_, index, subindex, buffer, length, nullptr, result),
                      length, true);
}

// Returns the id of the new command, or 0 if it could not be added. The write calls below return
// an error code instead, where 0 is success.
uint32_t CBridgeBrask::AddRead4Eth(int group, uint16_t index, uint8_t subindex, uint32_t* value, uint32_t* result,
                                   uint8_t* length, bool isSigned, CBridgeNotify* notify) {
    auto* c = new CCmdRead4(this, currentBus_, currentNode_, index, subindex, value, length, isSigned, notify, result);
    uint32_t id = 0;
    return AddToGroup(group, c, 0, true, &id) == 0 ? id : 0;
}

uint32_t CBridgeBrask::AddWrite4Eth(int group, uint16_t index, uint8_t subindex, uint32_t value, uint32_t* result) {
    return AddToGroup(group, new CCmdWrite4(this, currentBus_, currentNode_, index, subindex, value, result));
}

uint32_t CBridgeBrask::AddEthGetSlaveState(int group, uint16_t* state, uint32_t* result) {
    return AddToGroup(group, new CCmdEthGetSlaveState(this, currentBus_, currentNode_, state, result));
}

uint32_t CBridgeBrask::AddCanGetSlaveState(int group, uint16_t* state, uint32_t* result) {
    return AddToGroup(group,
                      new CCmdCanGetSlaveState(this, currentBus_, static_cast<uint8_t>(currentNode_), state, result));
}

uint32_t CBridgeBrask::AddReadCan(int group, uint16_t index, uint8_t subindex, void* buffer, uint32_t* result,
                                  uint32_t* length) {
    const uint32_t n = length ? *length : 0;
    return AddToGroup(group,
                      new CCmdReadCan(this, currentBus_, static_cast<uint8_t>(currentNode_), index, subindex, buffer, n,
                                      length, result),
                      n, false);
}

uint32_t CBridgeBrask::AddRead4Can(int group, uint16_t index, uint8_t subindex, uint32_t* value, uint32_t* result,
                                   uint8_t* length, bool isSigned, CBridgeNotify* notify) {
    auto* c = new CCmdReadCan4(this, currentBus_, static_cast<uint8_t>(currentNode_), index, subindex, value, length,
                               isSigned, notify, result);
    uint32_t id = 0;
    // The data length of 0 keeps AddToGroup from raising the time-out, so the bus flag has no
    // effect here.
    return AddToGroup(group, c, 0, true, &id) == 0 ? id : 0;
}

uint32_t CBridgeBrask::AddWrite4Can(int group, uint16_t index, uint8_t subindex, uint32_t value, uint32_t* result) {
    return AddToGroup(group, new CCmdWriteCan4(this, currentBus_, static_cast<uint8_t>(currentNode_), index, subindex,
                                               value, result));
}

uint32_t CBridgeBrask::AddReset(int group, uint8_t busId, uint32_t* result) {
    return AddToGroup(group, new CCmdReset(this, busId, result));
}

// The Queue calls collect commands in the object's own list and send nothing until ExecuteQueue.
// This list does not go through groupMutex_, and InformationExchange uses it too and clears it.
void CBridgeBrask::QueueReadEth(uint16_t index, uint8_t subindex, void* buffer, uint32_t* result, uint32_t* length) {
    const uint32_t n = length ? *length : 0;
    ownList_->Add(new CCmdRead(this, currentBus_, currentNode_, index, subindex, buffer, n, length, result));
    ownList_->RaiseTimeout(DataTimeout(n, true));
}

void CBridgeBrask::QueueReadCan(uint16_t index, uint8_t subindex, void* buffer, uint32_t* result, uint32_t* length) {
    const uint32_t n = length ? *length : 0;
    ownList_->Add(new CCmdReadCan(this, currentBus_, static_cast<uint8_t>(currentNode_), index, subindex, buffer, n,
                                  length, result));
    ownList_->RaiseTimeout(DataTimeout(n, false));
}

void CBridgeBrask::QueueWriteEth(uint16_t index, uint8_t subindex, const void* data, uint32_t* result,
                                 uint32_t* length) {
    const uint32_t n = length ? *length : 0;
    ownList_->Add(new CCmdWrite(this, currentBus_, currentNode_, index, subindex, data, n, length, result));
    ownList_->RaiseTimeout(DataTimeout(n, true));
}

void CBridgeBrask::QueueWriteCan(uint16_t index, uint8_t subindex, const void* data, uint32_t* result,
                                 uint32_t* length) {
    const uint32_t n = length ? *length : 0;
    ownList_->Add(new CCmdWriteCan(this, currentBus_, static_cast<uint8_t>(currentNode_), index, subindex, data, n,
                                   length, result));
    ownList_->RaiseTimeout(DataTimeout(n, false));
}

uint32_t CBridgeBrask::ExecuteQueue(uint32_t timeoutMs) {
    ownList_->RaiseTimeout(timeoutMs);
    return ExecuteList(ownList_.get());
}

// A rate of 0 runs the group once and returns its result. Any other rate enters it in the cycle
// and returns without waiting, so 0 then says only that it was entered, or that it had no
// commands.
uint32_t CBridgeBrask::ExecuteGroup(int group, uint32_t timeoutMs, uint32_t rateMs) {
    CCmdList* list = nullptr;
    {
        std::lock_guard<std::mutex> lock(groupMutex_);
        list = groups_.Get(group);
        if (!list) {
            SetResult(kBridgeGroupNotExist, "Group not exist");
            return kBridgeGroupNotExist;
        }
        list->RaiseTimeout(timeoutMs);
        if (rateMs != 0) {
            if (list->commands.empty()) return 0;
            list->rate = rateMs;
            {
                std::lock_guard<std::mutex> randomLock(randomMutex_);
                // The first run falls at a random point within one period, counted from the start
                // of the timer thread, so groups started together do not all come due at once.
                // With a rate of 1000 and a draw of 16383 it is due at 499 ms.
                list->nextDue =
                    static_cast<int64_t>(std::uniform_int_distribution<int>(0, 32767)(Random()) / 32767.0 * rateMs);
            }
            list->cyclic = 1;
            for (auto& c : list->commands) c->changed = 0;
            if (std::find(cyclicList_.begin(), cyclicList_.end(), group) == cyclicList_.end())
                cyclicList_.push_back(group);
            // The running thread finds the new entry by itself. Flag and list are changed under
            // one lock, so the thread cannot end between the two.
            if (cyclicRunning_) return 0;
            cyclicRunning_ = true;
            requestedState_ = 1;
        }
    }
    if (rateMs == 0) return ExecuteList(list);
    std::lock_guard<std::mutex> threadLock(cyclicThreadMutex_);
    if (cyclicThread_.joinable()) cyclicThread_.join();  // a thread that ended by itself
    if (!timerEvent_) timerEvent_ = std::make_unique<platform::Event>(platform::Event::Reset::Auto, true);
    cyclicThread_ = std::thread(platform::withCrashStack([this] { CyclicTimerThread(); }));
    return 0;
}

// Asks for the pause and waits until the timer thread confirms it or has ended. It confirms only
// between two lists, so after success none is being executed by it. The caller must not hold
// groupMutex_.
bool CBridgeBrask::PauseCyclic(uint32_t waitMs) {
    if (!cyclicRunning_) return true;
    requestedState_ = 2;
    if (timerEvent_) timerEvent_->set();
    if (acknowledgedState_ == 2) return waitMs > 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    while (Clock::now() < deadline) {
        if (acknowledgedState_ == 2 || !cyclicRunning_) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return acknowledgedState_ == 2 || !cyclicRunning_;
}

void CBridgeBrask::ResumeCyclic() {
    if (!cyclicRunning_) return;
    requestedState_ = 1;
    if (timerEvent_) timerEvent_->set();
}

// Waits for a list that is being executed, so it must not be called with groupMutex_ held, which
// the thread takes in its loop.
void CBridgeBrask::StopCyclicThread() {
    std::lock_guard<std::mutex> threadLock(cyclicThreadMutex_);
    requestedState_ = 0;
    if (timerEvent_) timerEvent_->set();
    if (cyclicThread_.joinable()) cyclicThread_.join();
    cyclicRunning_ = false;
}

// Follows requestedState_: 0 ends the thread, 1 runs the groups and other values pause it. Each
// pass goes through the cyclic groups once and executes those that are due, one after the other.
void CBridgeBrask::CyclicTimerThread() {
    const auto start = Clock::now();
    auto now = [&] { return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(); };
    acknowledgedState_ = 0;
    bool ranBefore = false;
    for (;;) {
        const int state = requestedState_.load();
        if (state == 0) break;
        // Confirmed here and not where the request is noticed: the inner loop has been left by
        // now, and with it any ExecuteList.
        acknowledgedState_ = state;
        if (state != 1) {
            timerEvent_->wait(1000);
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(groupMutex_);
            if (cyclicList_.empty()) {
                cyclicRunning_ = false;  // under the lock: a group started now starts a new thread
                break;
            }
        }
        // Skipped after a pass that executed something, because each execution is already followed
        // by a wait of its own.
        if (!ranBefore) timerEvent_->wait(10);
        ranBefore = false;
        int64_t t = now();
        for (size_t i = 0; requestedState_.load() == state; ++i) {
            CCmdList* list = nullptr;
            {
                std::lock_guard<std::mutex> lock(groupMutex_);
                if (i >= cyclicList_.size()) break;
                const int group = cyclicList_[i];
                list = groups_.Get(group);
                if (!list || !list->cyclic) {
                    cyclicList_.erase(cyclicList_.begin() + static_cast<long>(i));
                    // The next entry has moved into this place. At i = 0 the unsigned value wraps
                    // round and the ++i of the loop brings it back to 0.
                    --i;
                    continue;
                }
                if (list->nextDue > t) continue;
                // Counted from the time of this pass and not from the old due time, so missed
                // rounds are not made up: a group with rate 100 that was due at 1000 and runs at
                // 1030 is next due at 1130.
                list->nextDue = t + list->rate;
                executing_ = list;
            }
            // Runs without groupMutex_, so other threads can use the groups during the exchange;
            // executing_ tells DestroyGroup which list is busy.
            const uint32_t r = ExecuteList(list);
            if (r == 0 && list->cyclic && list->notifyWindow) {
                // Each record is set to 2 for an error and to 0 for a good value. The window gets
                // a message only for a good value that has changed and whose record has a user id,
                // so a steady value causes no messages.
                for (auto& c : list->commands) {
                    CBridgeNotify* record = c->record;
                    if (!record) continue;
                    if (c->result != 0) {
                        if (record->status != 2) record->status = 2;
                    } else {
                        if (record->status != 0) record->status = 0;
                        if (record->userId != 0 && c->changed)
                            platform::postMessage(list->notifyWindow, list->notifyMessage,
                                                  reinterpret_cast<platform::WPARAM>(record), 0);
                    }
                }
            }
            executing_ = nullptr;
            ranBefore = true;
            timerEvent_->wait(10);
            t = now();
        }
    }
    if (requestedState_.load() == 0) cyclicRunning_ = false;
}

void CBridgeBrask::DumpStatus(FILE* file) {
    const std::string text = StatusText();
    std::fwrite(text.data(), 1, text.size(), file);
}

std::string CBridgeBrask::StatusText() {
    std::string text = "\r\n";
    // The address is printed from its highest byte down: 0x7F000001 appears as 127.0.0.1.
    text += strprintf(
        "Bridge %u.%u.%u.%u: %s (%s), cellTime=%lu\r\n   cycle=%lu us, maxMsgSize=%lu, sockSendBuffSize=%lu, "
        "sozkRecvBuffSize=%lu, version=%lu\r\n",
        address_ >> 24, (address_ >> 16) & 0xFF, (address_ >> 8) & 0xFF, address_ & 0xFF, GetVersionText().c_str(),
        targetText_.c_str(), static_cast<unsigned long>(cellTime_), static_cast<unsigned long>(cycleTime_),
        static_cast<unsigned long>(maxMessageSize_), static_cast<unsigned long>(sendBufferSize_),
        static_cast<unsigned long>(receiveBufferSize_), static_cast<unsigned long>(displayVersion_));
    std::lock_guard<std::mutex> lock(groupMutex_);
    text += strprintf("%d groups:\r\n", groups_.Used());
    for (int g = 1; g <= groups_.Capacity(); ++g) {
        CCmdList* list = groups_.Get(g);
        if (!list) continue;
        std::string cyclic = list->cyclic
                                 ? strprintf(", cyclic=%lu ms, next=%lld", static_cast<unsigned long>(list->rate),
                                             static_cast<long long>(list->nextDue))
                                 : std::string();
        text += strprintf("%ld: %stimeout=%lu ms%s\r\n   %s\r\n", static_cast<long>(g), "",
                          static_cast<unsigned long>(list->timeout), cyclic.c_str(), list->Describe().c_str());
    }
    text += strprintf("\r\n%d cyclic groups:", static_cast<int>(cyclicList_.size()));
    for (int g : cyclicList_) text += strprintf(" %ld", static_cast<long>(g));
    text += "\r\n";
    return text;
}
