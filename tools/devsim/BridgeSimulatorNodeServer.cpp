// The server side of the CANopen server library "CNO_LOGICAL_NODE" over the simulator's nodes: node
// connections, the net check, the library information and the SDO command function with its command
// blocks and segment frames.
#include <algorithm>
#include <cstring>

#include "tools/devsim/BridgeSimulator.h"
#include "tools/devsim/clientlib/NodeLink.h"

namespace devsim {

namespace {

using Clock = std::chrono::steady_clock;
using namespace nodelink;

// Block layout: kMaxEntries entries of kEntrySize bytes from kEntriesAt fill the block exactly, 44
// + 25 * 36 = 944. kStatusAt is the status word of entry 0, byte 28 of that entry, so the status
// words of entry i lie kEntrySize * i further on. A segment frame has its data at byte 40, and 40
// + 974 stays within kFrameSize.
constexpr uint32_t kBlockSize = 944;
constexpr uint32_t kFrameSize = 1016;
constexpr uint32_t kHeaderSize = 28;
constexpr uint32_t kEntriesAt = 44;
constexpr uint32_t kEntrySize = 36;
constexpr uint32_t kStatusAt = 72;
constexpr uint32_t kMaxEntries = 25;
constexpr uint32_t kSegmentData = 974;
constexpr uint32_t kJobAt = 24;  // the server's own word in the reply header
constexpr uint32_t kPhaseDownload = 257, kPhaseUpload = 259;
constexpr uint32_t kReplyNetworkDown = 0x02090008, kReplyNodeOffline = 0x02090009;
// A failure the server reports for a block it cannot take.
constexpr uint32_t kReplyBadBlock = 0x02090001;
constexpr uint32_t kSdoSuccess = 2, kSdoAborted = 5, kSdoTooLong = 7;
constexpr uint32_t kTypeMismatch = 0x06070010;
const char* const kLibrary = "CNO_LOGICAL_NODE";

// Fields inside command blocks and segment frames are big-endian, while the link's own framing
// around them uses the little-endian helpers of nodelink. Mixing the two up swaps lengths and ids.
void PutBig16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
uint16_t GetBig16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
void PutBig32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
uint32_t GetBig32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

}  // namespace

// One accepted connection. sendMutex keeps whole frames apart when a notice goes out while the
// serving thread answers; jobs is used under the simulator's mutex_ instead. Jobs belong to their
// login, so an id from one connection finds nothing on another.
struct BridgeSimulator::NodeLogin {
    platform::TcpClient socket;
    std::mutex sendMutex;
    std::map<uint32_t, std::unique_ptr<NcsJob>> jobs;
};

// A command list between its first block and its final reply. It goes one way: download data
// complete (downloaded), entries run (executed), upload data handed out (sent reaches the size of
// upload), then erased from the login.
struct BridgeSimulator::NcsJob {
    uint32_t id = 0;
    uint16_t net = 0, node = 0;
    uint8_t block[kBlockSize] = {};
    uint32_t count = 0, downloadTotal = 0, uploadTotal = 0;
    std::vector<uint8_t> download;
    // Bytes taken so far, and also the only offset accepted for the next download segment.
    uint32_t received = 0;
    bool downloaded = false;
    std::vector<uint8_t> upload;
    uint32_t sent = 0;
    Clock::time_point due;
    bool executed = false;
    uint32_t replyStatus = 0;
};

// Returns an empty string on success, else the error text. A server already running is stopped
// first, and address_ must have been set by then.
std::string BridgeSimulator::StartNodeServer() {
    StopNodeServer();
    if (int rc = nodeListener_.listen(address_, kPort))
        return "node server: cannot listen on " + platform::TcpClient::formatAddress(address_) + ":" +
               std::to_string(kPort) + ": " + std::strerror(rc);
    // Set before the thread starts, since NodeAcceptLoop would leave at once on finding it false.
    nodeRunning_ = true;
    nodeAcceptThread_ = std::thread([this] { NodeAcceptLoop(); });
    return {};
}

// The exchange makes a repeated call a no-op. The accept thread is joined first, so that neither
// nodeThreads_ nor nodeLogins_ can grow while the connections are shut down and their threads
// joined.
void BridgeSimulator::StopNodeServer() {
    if (!nodeRunning_.exchange(false)) return;
    nodeListener_.shutdown();
    if (nodeAcceptThread_.joinable()) nodeAcceptThread_.join();
    DropNodeLogins();
    // Joined without mutex_: a serving thread takes that lock for each call, so holding it here
    // could deadlock.
    for (auto& t : nodeThreads_) t.join();
    nodeThreads_.clear();
    std::lock_guard<std::mutex> lock(mutex_);
    nodeLogins_.clear();
    nodeListener_.close();
}

void BridgeSimulator::SetNodeServer(const NodeServerConfig& config) {
    std::lock_guard<std::mutex> lock(mutex_);
    nodeConfig_ = config;
}

// Copies the list under mutex_ and sends outside it, so a slow peer does not block the simulator;
// the shared pointers keep the logins alive meanwhile. A connection is listed from its accept on,
// so one that has not yet logged in gets the notice too. Failed sends are ignored.
void BridgeSimulator::NotifyNodeLogins(uint32_t event) {
    std::vector<std::shared_ptr<NodeLogin>> logins;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        logins = nodeLogins_;
    }
    std::vector<uint8_t> payload{kNotice};
    PutLe32(payload, event);
    for (auto& login : logins) {
        std::lock_guard<std::mutex> send(login->sendMutex);
        std::vector<uint8_t> frame = Framed(payload);
        login->socket.sendAll(frame.data(), frame.size());
    }
}

// Only shuts the sockets down, which ends the serving threads. The entries stay in nodeLogins_
// until StopNodeServer clears it.
void BridgeSimulator::DropNodeLogins() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& login : nodeLogins_) login->socket.shutdown();
}

int BridgeSimulator::NodeLogins() const {
    std::lock_guard<std::mutex> lock(mutex_);
    int open = 0;
    // Ended connections remain in the list, so its size would count too many.
    for (const auto& login : nodeLogins_)
        if (login->socket.isOpen()) ++open;
    return open;
}

std::vector<std::string> BridgeSimulator::NodeCalls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return nodeCalls_;
}

void BridgeSimulator::ClearNodeCalls() {
    std::lock_guard<std::mutex> lock(mutex_);
    nodeCalls_.clear();
}

void BridgeSimulator::NodeAcceptLoop() {
    while (nodeRunning_) {
        uint32_t peer = 0;
        // The 100 ms timeout lets the loop look at nodeRunning_ again; any other negative result
        // ends it.
        int fd = nodeListener_.accept(100, &peer);
        if (fd == -ETIMEDOUT) continue;
        if (fd < 0) break;
        auto login = std::make_shared<NodeLogin>();
        login->socket.adopt(fd);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            nodeLogins_.push_back(login);
        }
        // nodeThreads_ needs no lock: this thread alone adds to it, and StopNodeServer touches it
        // after joining this thread.
        nodeThreads_.emplace_back([this, login] { ServeNodeLogin(login); });
    }
}

// Serves one connection until stop, a failed read or send, or a malformed frame. A frame is a
// little-endian length followed by that many bytes, the first being the message type. A call
// before a successful login closes the connection.
void BridgeSimulator::ServeNodeLogin(std::shared_ptr<NodeLogin> login) {
    auto send = [&](const std::vector<uint8_t>& payload) {
        std::lock_guard<std::mutex> lock(login->sendMutex);
        std::vector<uint8_t> frame = Framed(payload);
        return login->socket.sendAll(frame.data(), frame.size()) == 0;
    };
    bool loggedIn = false;
    while (nodeRunning_) {
        // Idle waiting goes in 100 ms slices so a stop is noticed; once a frame has begun, its
        // parts get 2 s each.
        int ready = login->socket.waitReadable(100);
        if (ready == 0) continue;
        if (ready < 0) break;
        uint8_t head[4];
        if (login->socket.receiveAll(head, 4, 2000) != 0) break;
        uint32_t length = GetLe32(head);
        // An empty payload is refused because payload[0] is read below, and the upper limit bounds
        // the allocation.
        if (length == 0 || length > kLargestFrame) break;
        std::vector<uint8_t> payload(length);
        if (login->socket.receiveAll(payload.data(), length, 2000) != 0) break;
        if (payload[0] == kLogin) {
            std::string libraries(payload.begin() + 1, payload.end());
            // Every library named must be one the server holds.
            int32_t result = 0;
            size_t at = 0;
            // With <= an empty list still gets one pass and is refused as an unknown library. So
            // is a trailing newline, which leaves an empty last name.
            while (at <= libraries.size()) {
                size_t end = libraries.find('\n', at);
                if (end == std::string::npos) end = libraries.size();
                if (libraries.substr(at, end - at) != kLibrary) result = kUnknownLibrary;
                at = end + 1;
            }
            loggedIn = result == 0;
            std::vector<uint8_t> answer{kLogin};
            PutLe32(answer, static_cast<uint32_t>(result));
            // A refused login gets its result code before the connection closes.
            if (!send(answer) || !loggedIn) break;
            continue;
        }
        // Call layout: type at 0, sequence at 1, word16 at 5, name length at 11, name from 12,
        // then output length, input length and the input. Without the name, the fixed part is 20
        // bytes.
        if (payload[0] != kCall || !loggedIn || payload.size() < 12) break;
        const uint8_t* p = payload.data();
        uint32_t sequence = GetLe32(p + 1);
        uint16_t word16 = GetLe16(p + 5);
        size_t nameLength = p[11];
        if (payload.size() < 12 + nameLength + 8) break;
        std::string name(reinterpret_cast<const char*>(p + 12), nameLength);
        uint32_t outputLength = GetLe32(p + 12 + nameLength);
        uint32_t inputLength = GetLe32(p + 16 + nameLength);
        if (payload.size() < 20 + nameLength + inputLength) break;
        std::vector<uint8_t> output;
        int32_t result;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Recorded before the call is run, so refused and unknown functions appear in
            // NodeCalls as well.
            nodeCalls_.push_back(name);
            result = NodeCallLocked(*login, name, word16, p + 20 + nameLength, inputLength, output);
        }
        // The reply never carries more than the caller said it has room for; a longer output is
        // cut.
        if (result != 0 || output.size() > outputLength) output.resize(std::min<size_t>(output.size(), outputLength));
        std::vector<uint8_t> answer{kReply};
        PutLe32(answer, sequence);
        PutLe32(answer, static_cast<uint32_t>(result));
        PutLe32(answer, static_cast<uint32_t>(output.size()));
        answer.insert(answer.end(), output.begin(), output.end());
        if (!send(answer)) break;
    }
    login->socket.shutdown();
}

// Tells apart two failures: an unknown or inactive net leaves *netUp false, while an active net
// without the node gives null with *netUp true. On an inactive net the node may still be returned,
// so callers check both where it matters.
BridgeSimNode* BridgeSimulator::FindCanNodeLocked(uint16_t net, uint16_t nodeId, bool* netUp) {
    *netUp = false;
    for (const BridgeSimBus& bus : config_.buses) {
        if (bus.type != kSimCanBus || bus.number != net) continue;
        *netUp = nodeConfig_.netActive;
        return FindNodeLocked(bus.id, nodeId);
    }
    return nullptr;
}

// Runs one server function; the caller holds mutex_. Input starts with net and node number, each
// 16 bits, and each branch checks the input length before reading or copying.
int32_t BridgeSimulator::NodeCallLocked(NodeLogin& login, const std::string& function, uint16_t, const uint8_t* input,
                                        uint32_t inputLength, std::vector<uint8_t>& output) {
    auto needs = [&](uint32_t in) { return inputLength >= in; };
    bool netUp = false;
    auto node = [&]() { return needs(4) ? FindCanNodeLocked(GetBig16(input), GetBig16(input + 2), &netUp) : nullptr; };
    if (function == "ChkActiveNet") {
        if (!needs(44)) return kBadLength;
        // Called only for its effect on netUp; a missing node does not matter here.
        node();
        output.assign(44, 0);
        PutBig16(output.data() + 30, netUp ? 1 : 0);
        return 0;
    }
    if (function == "ConnectNodeID") {
        if (!needs(36)) return kBadLength;
        BridgeSimNode* n = node();
        if (!n || !netUp) return kNoNode;
        output.assign(36, 0);
        std::memcpy(output.data(), input, kHeaderSize);
        return 0;
    }
    if (function == "NodeLinkState") {
        if (!needs(40)) return kBadLength;
        BridgeSimNode* n = node();
        // Unlike ConnectNodeID this does not ask for netUp, so the state is still reported on an
        // inactive net.
        if (!n) return kNoNode;
        output.assign(40, 0);
        std::memcpy(output.data(), input, kHeaderSize);
        PutBig16(output.data() + 28, n->state);
        return 0;
    }
    if (function == "DisconnectNodeID") return needs(kHeaderSize) ? 0 : kBadLength;
    if (function == "RequestLibInfo") {
        if (!needs(4)) return kBadLength;
        output.assign(4, 0);
        PutBig16(output.data() + 2, nodeConfig_.libraryVersion);
        return 0;
    }
    if (function == "NCS_Command") {
        // The length alone tells a command block from a segment frame. From here on the call
        // succeeds, and trouble with a list is reported in the reply header.
        if (inputLength != kBlockSize && inputLength != kFrameSize) return kBadLength;
        NcsCommandLocked(login, input, inputLength, output);
        return 0;
    }
    return kNotServed;
}

// Runs all entries of a list in order against the node and writes each outcome into its entry. A
// failing entry does not stop the later ones. Setting executed first keeps a list that fails as a
// whole from being run again.
void BridgeSimulator::ExecuteJobLocked(NcsJob& job) {
    job.executed = true;
    bool netUp = false;
    BridgeSimNode* node = FindCanNodeLocked(job.net, job.node, &netUp);
    if (!netUp) {
        job.replyStatus = kReplyNetworkDown;
        return;
    }
    if (!node) {
        job.replyStatus = kReplyNodeOffline;
        return;
    }
    job.upload.assign(job.uploadTotal, 0);
    for (uint32_t i = 0; i < job.count; ++i) {
        uint8_t* e = job.block + kEntriesAt + kEntrySize * i;
        const bool domain = GetBig32(e) & 1, download = e[4] == 1;
        const uint16_t index = GetBig16(e + 5);
        const auto sub = static_cast<uint8_t>(GetBig16(e + 7));
        const uint32_t size = domain ? GetBig32(e + 13) : e[13];
        // For domain entries this is an offset into the list's download or upload area; for a
        // plain download it is the value itself.
        const uint32_t where = GetBig32(e + 9);
        uint32_t status = kSdoSuccess, value = 0;
        if (download) {
            std::vector<uint8_t> bytes;
            if (domain) {
                // The offset is compared first so that the subtraction cannot wrap below zero.
                if (where > job.download.size() || size > job.download.size() - where) {
                    status = 3;
                } else {
                    bytes.assign(job.download.begin() + where, job.download.begin() + where + size);
                }
            } else {
                // Values go to the object low byte first: 0x0102 with size 2 becomes the bytes 02
                // 01.
                for (uint32_t b = 0; b < std::min<uint32_t>(size, 4); ++b)
                    bytes.push_back(static_cast<uint8_t>(where >> (8 * b)));
            }
            if (status == kSdoSuccess) {
                uint32_t abort = WriteObjectLocked(*node, index, sub, bytes.data(), bytes.size(), false);
                if (abort)
                    status = kSdoAborted, value = abort;
                else if (domain)
                    value = size;
            }
        } else {
            std::vector<uint8_t> data;
            uint32_t abort = ReadObjectLocked(*node, index, sub, &data);
            if (abort) {
                status = kSdoAborted;
                value = abort;
            } else if (!domain) {
                if (data.size() > 4) {
                    status = kSdoAborted;
                    value = kTypeMismatch;
                } else {
                    for (size_t b = 0; b < data.size(); ++b) value |= static_cast<uint32_t>(data[b]) << (8 * b);
                }
            } else if (data.size() > size || where > job.upload.size() || size > job.upload.size() - where) {
                status = kSdoTooLong;
            } else {
                // The data may be shorter than the room asked for; value reports the real length
                // and the rest stays zero.
                std::copy(data.begin(), data.end(), job.upload.begin() + where);
                value = static_cast<uint32_t>(data.size());
            }
        }
        // For i = 1 the status goes to 72 + 36 = 108, which is byte 28 of the entry starting at
        // 80.
        PutBig32(job.block + kStatusAt + kEntrySize * i, status);
        PutBig32(job.block + kStatusAt + 4 + kEntrySize * i, value);
    }
    // Done after the loop so that the entries' bounds still follow the size asked for. Even a list
    // without uploads then has 64 bytes to fetch.
    if (nodeConfig_.overlongChunk) job.upload.resize(job.upload.size() + 64, 0xEE);
}

// Advances a list only when the client calls; there is no timer. Command blocks start a list or
// ask for its progress, and segment frames carry its data.
void BridgeSimulator::NcsCommandLocked(NodeLogin& login, const uint8_t* in, uint32_t length,
                                       std::vector<uint8_t>& out) {
    auto now = Clock::now();
    const uint32_t id = GetBig32(in + kJobAt);
    auto it = login.jobs.find(id);
    NcsJob* job = it == login.jobs.end() ? nullptr : it->second.get();
    auto reply = [&](NcsJob& j, uint32_t phase, bool done) {
        out.assign(j.block, j.block + kBlockSize);
        PutBig32(out.data() + 4, done ? 0 : 1);
        PutBig32(out.data() + 8, phase);
        PutBig32(out.data() + 12, j.replyStatus);
        PutBig32(out.data() + kJobAt, j.id);
        // This destroys j, so nothing may use the job after a final reply.
        if (done) login.jobs.erase(j.id);
    };
    // Answers with the first step still open: download data missing, due time not reached, upload
    // data left. Otherwise the final reply is given. With slowNodeMs 0, a list without data areas
    // is run and finished within its first call.
    auto progress = [&](NcsJob& j) {
        if (!j.downloaded) return reply(j, kPhaseDownload, false);
        if (!j.executed && now >= j.due) ExecuteJobLocked(j);
        if (!j.executed) return reply(j, 0, false);
        if (j.replyStatus == 0 && j.sent < j.upload.size()) return reply(j, kPhaseUpload, false);
        reply(j, 0, true);
    };
    if (length == kBlockSize) {
        // A block with a nonzero word but an unknown id falls through and is taken as a new list.
        if (GetBig32(in + 4) != 0 && job) return progress(*job);
        // A new list.
        auto fresh = std::make_unique<NcsJob>();
        NcsJob& j = *fresh;
        j.id = nextJob_++;
        // Skips 0 when the counter wraps, so an id word of 0 never finds a job.
        if (j.id == 0) j.id = nextJob_++;
        std::memcpy(j.block, in, kBlockSize);
        j.net = GetBig16(in);
        j.node = GetBig16(in + 2);
        j.count = GetBig16(in + 32);
        j.downloadTotal = GetBig32(in + 36);
        j.uploadTotal = GetBig32(in + 40);
        // Checked before the areas are allocated and before the entry count is used to index the
        // block.
        if (j.count > kMaxEntries || j.downloadTotal > kLargestFrame * 64 || j.uploadTotal > kLargestFrame * 64) {
            out.assign(in, in + kBlockSize);
            PutBig32(out.data() + 4, 0);
            PutBig32(out.data() + 12, kReplyBadBlock);
            return;
        }
        j.download.assign(j.downloadTotal, 0);
        j.downloaded = j.downloadTotal == 0;
        // Counts for lists without download data; the others get a new due time with their last
        // segment.
        j.due = now + std::chrono::milliseconds(nodeConfig_.slowNodeMs);
        login.jobs[j.id] = std::move(fresh);
        // j stays valid after the move, as the map now owns the same heap object.
        return progress(j);
    }
    // Segment frames: download data while the list waits for it, else the next upload chunk.
    out.assign(kFrameSize, 0);
    if (!job) {
        PutBig32(out.data() + 12, kReplyBadBlock);
        return;
    }
    std::memcpy(out.data(), in, kHeaderSize);
    if (!job->downloaded) {
        uint32_t offset = GetBig32(in + 28), chunk = GetBig32(in + 32);
        // Segments must arrive without gaps or repeats. A refused one leaves the job unchanged, so
        // the right segment can still follow.
        if (offset != job->received || chunk > kSegmentData || chunk > job->downloadTotal - job->received) {
            PutBig32(out.data() + 12, kReplyBadBlock);
            return;
        }
        std::memcpy(job->download.data() + offset, in + 40, chunk);
        job->received += chunk;
        // The last-segment flag may end the download early; bytes not sent stay zero.
        if (in[36] == 1 || job->received == job->downloadTotal) {
            job->downloaded = true;
            job->due = now + std::chrono::milliseconds(nodeConfig_.slowNodeMs);
        }
        return;
    }
    if (!job->executed || job->sent >= job->upload.size()) return;  // data-present word 0
    // An upload of 1000 bytes goes out as 974 bytes with the last flag 0, then 26 with the flag 1.
    uint32_t chunk = std::min<uint32_t>(kSegmentData, static_cast<uint32_t>(job->upload.size()) - job->sent);
    PutBig32(out.data() + 4, 1);
    PutBig32(out.data() + 8, 0);
    PutBig32(out.data() + kJobAt, job->id);
    PutBig32(out.data() + 32, chunk);
    std::memcpy(out.data() + 40, job->upload.data() + job->sent, chunk);
    job->sent += chunk;
    // The job outlives its last chunk: the next command block for it finds nothing left to send,
    // returns the entries' statuses and erases it.
    out[36] = job->sent >= job->upload.size() ? 1 : 0;
}

}  // namespace devsim
