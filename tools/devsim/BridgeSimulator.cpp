/*
 * Plays a fieldbus bridge over TCP, with nodes, objects, data blocks, node locks and firmware
 * updates held in memory. An accept thread starts one thread per client; that thread cuts the byte
 * stream into messages, answers the handshake and passes the rest to Process. Process runs the
 * records of a message through ExecuteRecord and collects their answers in one response. Nodes,
 * blocks, recorded requests and the fault switches are shared between threads under mutex_, and
 * functions ending in Locked expect the caller to hold it. The configuration is read without that
 * lock in places, so it has to be complete before Start. Stop ends the threads in the order in
 * which they can create one another.
 */
#include "tools/devsim/BridgeSimulator.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tools/devsim/DictionaryReader.h"

namespace devsim {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kNoResult = 0;
// Negative results travel as unsigned 32-bit words: -21 is sent as 0xFFFFFFEB.
constexpr uint32_t kWrongParameter = static_cast<uint32_t>(-21);
constexpr uint32_t kNodeInUse = static_cast<uint32_t>(-23);
constexpr uint32_t kBlockNotFound = static_cast<uint32_t>(-22);
constexpr uint32_t kSlaveNotFound = static_cast<uint32_t>(-20);
constexpr uint32_t kNodeIdUnknown = static_cast<uint32_t>(-15);
// This and the next value are the CANopen SDO abort codes for a missing object and for a data type
// or length that does not match.
constexpr uint32_t kObjectMissing = 0x06020000;
constexpr uint32_t kTypeMismatch = 0x06070010;
constexpr uint32_t kFoeNotInBootstrap = 9;
constexpr uint32_t kWrongData = 102;
// 64 MiB, or 67108864 bytes. It bounds incoming messages, object lengths and data blocks, so a
// wild length field is refused before memory is taken for it.
constexpr size_t kLargestMessage = 64u << 20;

// Index and subindex share one map key: 0x5FF2 with subindex 4 becomes 0x5FF204. The subindex
// fills the low byte, so two different pairs cannot collide.
uint32_t Key(uint16_t index, uint8_t subindex) { return static_cast<uint32_t>(index) << 8 | subindex; }
// Rounds up to a multiple of four: 5 gives 8, while 8 stays 8.
size_t Pad4(size_t n) { return (n + 3) & ~size_t(3); }

// Fields in one byte order.
struct Order {
    // False means low byte first. The bytes 12 34 read as 0x3412 then, and as 0x1234 when big is
    // set.
    bool big = false;
    uint16_t u16(const uint8_t* p) const { return big ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]); }
    uint32_t u32(const uint8_t* p) const {
        return big ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                   : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }
    void put16(std::vector<uint8_t>& v, uint16_t x) const {
        if (big)
            v.insert(v.end(), {uint8_t(x >> 8), uint8_t(x)});
        else
            v.insert(v.end(), {uint8_t(x), uint8_t(x >> 8)});
    }
    void put32(std::vector<uint8_t>& v, uint32_t x) const {
        if (big)
            v.insert(v.end(), {uint8_t(x >> 24), uint8_t(x >> 16), uint8_t(x >> 8), uint8_t(x)});
        else
            v.insert(v.end(), {uint8_t(x), uint8_t(x >> 8), uint8_t(x >> 16), uint8_t(x >> 24)});
    }
    // Overwrites four bytes that must already exist; it does not grow the vector. Process uses it
    // to fill in the message length once that is known.
    void set32(std::vector<uint8_t>& v, size_t at, uint32_t x) const {
        std::vector<uint8_t> t;
        put32(t, x);
        std::copy(t.begin(), t.end(), v.begin() + static_cast<long>(at));
    }
};

// The length byte in front counts bytes, not characters: "AB" in little-endian order becomes 04 41
// 00 42 00. One byte holds the count, so a text may have at most 127 characters. Each char is
// widened to one 16-bit unit without decoding, which suits plain ASCII.
void PutText(std::vector<uint8_t>& v, const Order& order, const std::string& text) {
    std::vector<uint8_t> utf16;
    for (unsigned char c : text) order.put16(utf16, c);
    v.push_back(static_cast<uint8_t>(utf16.size()));
    v.insert(v.end(), utf16.begin(), utf16.end());
}

}  // namespace

// State of one connection. handshaken and pending are used by the client's own serving thread
// without the lock. The id also marks the owner of a node lock.
struct BridgeSimulator::Client {
    platform::TcpClient socket;
    int id = 0;
    uint32_t peer = 0;
    bool handshaken = false;
    // Replies held back by DelayResponses, each with the time at which it is due.
    std::vector<Pending> pending;
};

BridgeSimulator::BridgeSimulator() = default;

// The threads use the members of this object, so they must have ended before those are destroyed.
BridgeSimulator::~BridgeSimulator() { Stop(); }

// Appends a CAN bus with id 1 and an EtherCAT bus with id 2, both announcing the same commands.
// Call it before Start, because config_ is changed here without the lock.
void BridgeSimulator::AddStandardBuses() {
    std::vector<uint8_t> all = {3, 4, 10, 11, 12, 20, 21, 22, 23, 24, 248, 249, 250, 251, 252};
    config_.buses.push_back({1, kSimCanBus, 0, 0, all});
    config_.buses.push_back({2, kSimEtherCatBus, 0, 0, all});
}

// Adding a node that exists returns it unchanged, and the etherCat argument is then ignored. Nodes
// are held by pointer, so the returned reference stays valid when later nodes make the vector
// grow.
BridgeSimNode& BridgeSimulator::AddNode(uint8_t busId, uint16_t nodeId, bool etherCat) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (BridgeSimNode* node = FindNodeLocked(busId, nodeId)) return *node;
    auto node = std::make_unique<BridgeSimNode>();
    node->busId = busId;
    node->nodeId = nodeId;
    node->etherCat = etherCat;
    node->registers[0x0500] = 0;
    nodes_.push_back(std::move(node));
    return *nodes_.back();
}

// Fills in the objects from which a client identifies the device. The node must have been added
// first: SetObject drops values for an unknown node, and the component list below is written
// straight into the node. With versionBrowse the node also gets three components that can be
// walked by the browse requests.
void BridgeSimulator::AddIdentity(uint8_t busId, uint16_t nodeId, bool versionBrowse) {
    auto set = [&](uint16_t index, uint8_t sub, uint32_t value, size_t size) {
        SetObjectValue(busId, nodeId, index, sub, value, size);
    };
    set(0x5FFD, 14, kSimVendorIdentity, 2);
    set(0x5FF2, 1, versionBrowse ? 1 : 0xFFFF, 2);
    set(0x5FFD, 10, 120, 4);   // hardware code
    set(0x5FFD, 15, 1201, 2);  // software code
    set(0x5FFD, 11, 2, 2);     // running part: 2 and above the application, below a boot loader
    set(0x5FFD, 4, 7, 2);      // boot version
    set(0x5FFD, 7, 3, 2);      // version word: application 3 running
    set(0x5FEF, 1, 0, 2);
    set(0x5FEF, 2, 7, 2);  // boot version of the older identification through the server library
    set(0x1018, 2, 0x000004B1, 4);
    set(0x5FFD, 1, 2, 2);     // hardware revision
    set(0x5FFD, 12, 11, 2);   // boot build
    set(0x5FFD, 13, 42, 2);   // application build
    set(0x5FFB, 1, 9001, 2);  // boot code
    if (versionBrowse) {
        // Taken after the set calls, because SetObjectValue locks the same non-recursive mutex.
        std::lock_guard<std::mutex> lock(mutex_);
        BridgeSimNode* node = FindNodeLocked(busId, nodeId);
        SimComponent hardware;
        hardware.code = 120;
        hardware.major = 2;
        // Attribute code 1 holds the component's role, here 1 for hardware, 3 for firmware and 2
        // for the boot part. FirmwareTakenLocked compares this value to find the component an
        // update replaces.
        hardware.attributes = {{1, 1}};
        SimComponent firmware;
        firmware.code = 1201;
        firmware.major = 3;
        firmware.attributes = {{1, 3}};
        SimComponent boot;
        boot.code = 9001;
        boot.major = 7;
        boot.minor = 1;
        boot.attributes = {{1, 2}};
        node->components = {hardware, firmware, boot};
    }
}

// Gives each test process its own loopback range, so that simulators running in parallel can use
// the same port. The search starts at the process id and moves on while another process holds the
// pair. Process id 1000 gives pair number 1001, which is 3 and 233 as the two middle octets; host
// fills the last one.
uint32_t OwnLoopbackAddress(uint8_t host) {
    static const uint32_t base = [] {
        // The open listener is the claim itself: a second process that tries the same pair fails
        // to listen on it and takes the next.
        static platform::TcpListener claim;  // held for the life of the process
        const auto start = static_cast<uint32_t>(::getpid());
        uint32_t candidate = 0;
        for (uint32_t attempt = 0; attempt < 65535; ++attempt) {
            // Pairs 0.1 to 255.255: 127.0.0.x stays with the tests that use it directly.
            candidate = 0x7F000000u | ((start + attempt) % 65535u + 1) << 8;
            if (claim.listen(candidate, kBridgePort, 1) == 0) break;
        }
        return candidate;
    }();
    return base | host;
}

// Creates a zero-filled object for each dictionary item that has a CAN address. Both parts of the
// address are hexadecimal, so "6040.10" means subindex 16; items without a readable address are
// skipped. Returns false when the dictionary cannot be read, before an object is added.
bool BridgeSimulator::LoadDictionary(uint8_t busId, uint16_t nodeId, const std::string& path, std::string* error) {
    std::vector<DictionaryItem> items;
    if (!ReadDictionaryItems(path, &items, error)) return false;
    for (const DictionaryItem& item : items) {
        unsigned index = 0, sub = 0;
        if (item.canAddress.empty() || std::sscanf(item.canAddress.c_str(), "%x.%x", &index, &sub) != 2) continue;
        SetObject(busId, nodeId, static_cast<uint16_t>(index), static_cast<uint8_t>(sub),
                  std::vector<uint8_t>(item.size ? item.size : 16, 0));
        // Items of size 0 have no fixed length. They start with 16 zero bytes and are entered in
        // domains, which lets WriteObjectLocked accept another length for them.
        if (item.size == 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (BridgeSimNode* node = FindNodeLocked(busId, nodeId))
                node->domains.insert(Key(static_cast<uint16_t>(index), static_cast<uint8_t>(sub)));
        }
    }
    return true;
}

// Creates the object or replaces its bytes, and with them the length that later writes must match.
// An unknown node is ignored without a report.
void BridgeSimulator::SetObject(uint8_t busId, uint16_t nodeId, uint16_t index, uint8_t subindex,
                                std::vector<uint8_t> bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (BridgeSimNode* node = FindNodeLocked(busId, nodeId)) node->objects[Key(index, subindex)] = std::move(bytes);
}

void BridgeSimulator::SetObjectValue(uint8_t busId, uint16_t nodeId, uint16_t index, uint8_t subindex, uint32_t value,
                                     size_t size) {
    std::vector<uint8_t> bytes(size);
    // Object bytes are stored low byte first whatever the bridge's own byte order: 1201 in two
    // bytes is B1 04. Bytes past the fourth are zero, which also keeps the shift below 32.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i < 4 ? value >> (8 * i) : 0);
    SetObject(busId, nodeId, index, subindex, std::move(bytes));
}

void BridgeSimulator::RemoveObject(uint8_t busId, uint16_t nodeId, uint16_t index, uint8_t subindex) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (BridgeSimNode* node = FindNodeLocked(busId, nodeId)) node->objects.erase(Key(index, subindex));
}

// Forces a result code for reads and writes of one object, ahead of any other check and without
// touching its data. Zero removes the forced result again.
void BridgeSimulator::SetObjectResult(uint8_t busId, uint16_t nodeId, uint16_t index, uint8_t subindex,
                                      uint32_t result) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (BridgeSimNode* node = FindNodeLocked(busId, nodeId)) {
        if (result)
            node->objectResults[Key(index, subindex)] = result;
        else
            node->objectResults.erase(Key(index, subindex));
    }
}

// Returns a copy. An unknown node or object gives an empty vector, the same as an object that
// holds no bytes.
std::vector<uint8_t> BridgeSimulator::Object(uint8_t busId, uint16_t nodeId, uint16_t index, uint8_t subindex) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& node : nodes_)
        if (node->busId == busId && node->nodeId == nodeId) {
            auto it = node->objects.find(Key(index, subindex));
            if (it != node->objects.end()) return it->second;
        }
    return {};
}

// Replaces the slave list that command 250 reports for this bus; the nodes themselves do not
// change.
void BridgeSimulator::SetScan(uint8_t busId, std::vector<BridgeSimSlave> slaves) {
    std::lock_guard<std::mutex> lock(mutex_);
    scans_[busId] = std::move(slaves);
}

std::map<uint16_t, std::vector<uint8_t>> BridgeSimulator::DataBlocks() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return blocks_;
}

// Lets skip replies pass, then holds back the next count replies. With delay 200, count 2 and skip
// 1, the first reply goes out at once, the second and third 200 ms late, and the fourth at once.
// Ping replies are neither delayed nor counted.
void BridgeSimulator::DelayResponses(int delayMs, int count, int skip) {
    std::lock_guard<std::mutex> lock(mutex_);
    delayMs_ = delayMs;
    delayCount_ = count;
    delaySkip_ = skip;
}

// While silent, messages are still recorded but get no answer. The first handshake of a connection
// does not pass through Process and is therefore still answered.
void BridgeSimulator::SetSilent(bool silent) {
    std::lock_guard<std::mutex> lock(mutex_);
    silent_ = silent;
}

// Refuses one message with this code, then disarms itself. Pings and aborts are handled earlier
// and do not use it up; zero disarms it.
void BridgeSimulator::ShortReplyNext(uint32_t code) {
    std::lock_guard<std::mutex> lock(mutex_);
    shortReplyCode_ = code;
}

// Takes effect on the next message that reaches Process, even a ping, and clears itself there.
void BridgeSimulator::DropConnectionOnNextMessage() {
    std::lock_guard<std::mutex> lock(mutex_);
    dropNext_ = true;
}

void BridgeSimulator::SetAnswerPings(bool answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    answerPings_ = answer;
}

std::vector<BridgeSimRequest> BridgeSimulator::Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void BridgeSimulator::ClearRequests() {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.clear();
}

std::string BridgeSimulator::LogText() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
}

std::vector<uint8_t> BridgeSimulator::LogLevels() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return logLevels_;
}

// Appends to log_ without locking, so the caller must hold mutex_.
void BridgeSimulator::Log(const std::string& line) { log_ += line + "\n"; }

// Returns an empty string on success, otherwise the text of the error. A running simulator is
// stopped first, so calling this again restarts it.
std::string BridgeSimulator::Start(uint32_t address, uint16_t port) {
    Stop();
    if (int rc = listener_.listen(address, port))
        return "bridge simulator: cannot listen on " + platform::TcpClient::formatAddress(address) + ":" +
               std::to_string(port) + ": " + std::strerror(rc);
    // Kept for command 5, which opens its log listeners on the same address.
    address_ = address;
    // Set before the thread starts, because AcceptLoop ends as soon as it finds the flag false.
    running_ = true;
    acceptThread_ = std::thread([this] { AcceptLoop(); });
    return {};
}

// The order matters. Once the accept thread has ended, no client thread can be added; once the
// client threads have ended, no log thread can be. The lists can then be walked and cleared
// without the lock.
void BridgeSimulator::Stop() {
    StopNodeServer();
    // The exchange lets one caller through, so a second Stop, or one without a Start, returns
    // here.
    if (!running_.exchange(false)) return;
    listener_.shutdown();
    if (acceptThread_.joinable()) acceptThread_.join();
    std::vector<std::shared_ptr<Client>> clients;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Copied so that the lock is free during the joins: a client thread takes it on its way
        // out, and joining while holding it would deadlock.
        clients = clients_;
    }
    for (auto& c : clients) c->socket.shutdown();
    for (auto& t : clientThreads_) t.join();
    clientThreads_.clear();
    for (auto& l : logListeners_) l->shutdown();
    for (auto& t : logThreads_) t.join();
    logThreads_.clear();
    logListeners_.clear();
    clients_.clear();
    listener_.close();
}

void BridgeSimulator::AcceptLoop() {
    // Ids start at 1 because a lockOwner of 0 means that the node is free.
    int nextId = 1;
    while (running_) {
        uint32_t peer = 0;
        int fd = listener_.accept(100, &peer);
        // The accept waits at most 100 ms at a time, so the loop sees a cleared running_ soon.
        if (fd == -ETIMEDOUT) continue;
        if (fd < 0) break;
        auto client = std::make_shared<Client>();
        client->socket.adopt(fd);
        client->id = nextId++;
        client->peer = peer;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            clients_.push_back(client);
        }
        ++connections_;
        clientThreads_.emplace_back([this, client] { ServeClient(client); });
    }
}

// Serves one connection until it closes, fails, sends garbage or is dropped. Each round sends the
// delayed replies that are due, reads what has arrived and handles the complete messages in it.
void BridgeSimulator::ServeClient(std::shared_ptr<Client> client) {
    std::vector<uint8_t> buffer;
    uint8_t chunk[65536];
    bool alive = true;
    while (running_ && alive) {
        auto now = Clock::now();
        // Waits up to 50 ms for input, or less when a delayed reply falls due: with one due in 20
        // ms the wait is 20 ms, and with one overdue it is zero.
        uint32_t waitMs = 50;
        for (const Pending& p : client->pending) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(p.due - now).count();
            waitMs = std::min<uint32_t>(waitMs, left < 0 ? 0 : static_cast<uint32_t>(left));
        }
        int ready = client->socket.waitReadable(waitMs);
        now = Clock::now();
        // Runs before the input is looked at, so that held replies go out even while the client
        // sends nothing.
        for (auto it = client->pending.begin(); it != client->pending.end();) {
            if (it->due <= now) {
                client->socket.sendAll(it->bytes.data(), it->bytes.size());
                it = client->pending.erase(it);
            } else {
                ++it;
            }
        }
        if (ready < 0) break;
        if (ready == 0) continue;
        long n = client->socket.receiveSome(chunk, sizeof chunk);
        // Zero means that the peer closed the connection, a negative value that reading failed.
        if (n <= 0) break;
        buffer.insert(buffer.end(), chunk, chunk + n);
        // TCP keeps no message borders: one chunk may hold several messages or a part of one.
        // Eight bytes are enough to see the tag and the total length.
        while (buffer.size() >= 8) {
            // The tag gives the byte order: "CB" is big-endian, "BC" little-endian.
            Order order{buffer[0] == 'C' && buffer[1] == 'B'};
            bool tagged = (buffer[0] == 'B' && buffer[1] == 'C') || (buffer[0] == 'C' && buffer[1] == 'B');
            uint32_t total = order.u32(&buffer[4]);
            // With a bad tag or length the start of the next message cannot be found, so the
            // connection ends. A total below 8 could not even cover the bytes just examined.
            if (!tagged || total < 8 || total > kLargestMessage) {
                std::lock_guard<std::mutex> lock(mutex_);
                Log("garbage from client " + std::to_string(client->id) + ", connection closed");
                alive = false;
                break;
            }
            // The rest of the message is still on its way; what has arrived stays in the buffer
            // for the next round.
            if (buffer.size() < total) break;
            std::vector<uint8_t> message(buffer.begin(), buffer.begin() + total);
            buffer.erase(buffer.begin(), buffer.begin() + total);
            bool drop = false;
            int delay = 0;
            std::vector<uint8_t> response;
            // Before the handshake is done, a message of 20 bytes with 200 at offset 11 is taken
            // as one. Afterwards the same bytes go to Process like any other message.
            if (!client->handshaken && message.size() == 20 && message[11] == 200) {
                if (!Handshake(*client, message)) alive = false;
                continue;
            }
            response = Process(*client, message, &drop);
            if (drop) {
                alive = false;
                break;
            }
            // An empty response means that the client gets no answer, as after an abort or in
            // silent mode.
            if (response.empty()) continue;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                bool ping = response.size() == 8 && message.size() > 11 && !requests_.empty() && requests_.back().ping;
                if (delayCount_ > 0 && !ping) {
                    if (delaySkip_ > 0) {
                        --delaySkip_;
                    } else {
                        delay = delayMs_;
                        --delayCount_;
                    }
                }
            }
            // A held reply does not block the stream, so the answer to a later message may
            // overtake it.
            if (delay > 0)
                client->pending.push_back({Clock::now() + std::chrono::milliseconds(delay), response});
            else
                client->socket.sendAll(response.data(), response.size());
        }
    }
    // A client that leaves gives back its node locks; otherwise other clients would get kNodeInUse
    // for those nodes from then on.
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& node : nodes_)
        if (node->lockOwner == client->id) {
            node->lockOwner = 0;
            node->lockedBy = 0;
        }
    client->socket.shutdown();
    Log("client " + std::to_string(client->id) + " gone");
}

// Records the handshake and answers it with the configured bytes, a refusal or the normal reply.
// Returns false when sending fails, which ends the connection.
bool BridgeSimulator::Handshake(Client& client, const std::vector<uint8_t>& message) {
    BridgeSimRequest request;
    request.handshake = true;
    request.sequence = static_cast<uint16_t>(message[2] | message[3] << 8);
    request.raw = message;
    request.time = Clock::now();
    request.commands.push_back({message[10], message[11]});
    std::vector<uint8_t> reply;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(request);
        Log("handshake from client " + std::to_string(client.id));
        // Returns before handshaken is set, so a repeated attempt is still recognised as a
        // handshake.
        if (config_.silentHandshake) return true;
        // The reply is built under the lock but sent after it is released, so a slow client does
        // not hold up the others.
        if (!config_.handshakeReply.empty()) {
            reply = config_.handshakeReply;
        } else if (config_.legacyHandshake) {
            // Such a bridge does not know the handshake and refuses it like any undecodable message.
            reply = ShortReply(message, kWrongData, true);
        } else {
            reply = HandshakeReply();
        }
    }
    client.handshaken = true;
    return client.socket.sendAll(reply.data(), reply.size()) == 0;
}

// Builds the reply from the configuration: fixed fields, two texts, the bridge's own commands and
// then the buses. Multi-byte fields follow the bridge's byte order, which the tag in front
// announces.
std::vector<uint8_t> BridgeSimulator::HandshakeReply() const {
    const BridgeSimConfig& c = config_;
    Order order{c.bigEndian};
    std::vector<uint8_t> v;
    v.push_back(c.bigEndian ? 'C' : 'B');
    v.push_back(c.bigEndian ? 'B' : 'C');
    order.put16(v, c.protocol);
    order.put16(v, c.applicationId);
    order.put16(v, c.vendorId);
    order.put32(v, c.cycleTimeUs);
    order.put32(v, c.receiveBufferSize);
    order.put32(v, c.sendBufferSize);
    order.put32(v, c.maxMessageSize);
    for (uint16_t part : c.version) order.put16(v, part);
    order.put32(v, c.buildSuffix);
    PutText(v, order, c.applicationName);
    PutText(v, order, c.targetText);
    // Counts are single bytes, so a list can have at most 255 entries.
    v.push_back(static_cast<uint8_t>(c.bridgeCommands.size()));
    v.insert(v.end(), c.bridgeCommands.begin(), c.bridgeCommands.end());
    v.push_back(static_cast<uint8_t>(c.buses.size()));
    for (const auto& bus : c.buses) {
        v.push_back(bus.id);
        v.push_back(static_cast<uint8_t>(bus.commands.size()));
        v.insert(v.end(), bus.commands.begin(), bus.commands.end());
    }
    // The buses are listed a second time, now with type and number; the first pass gave their ids
    // and commands.
    v.push_back(static_cast<uint8_t>(c.buses.size()));
    for (const auto& bus : c.buses) v.insert(v.end(), {bus.id, bus.type, bus.number, bus.fourth});
    return v;
}

// A refusal: 8 bytes with the tag other than the message's, its sequence bytes and the code. A
// bridge that cannot decode a message writes the code in the order the message's tag claims.
std::vector<uint8_t> BridgeSimulator::ShortReply(const std::vector<uint8_t>& message, uint32_t code,
                                                 bool mirror) const {
    // With mirror, byte order and tag are derived from the message, otherwise from the bridge. A
    // little-endian bridge answers a ping with sequence bytes 05 00 and code 1 as 43 42 05 00 01
    // 00 00 00: a big-endian tag in front of a little-endian code.
    bool messageBig = message[0] == 'C';
    Order order{mirror ? messageBig : config_.bigEndian};
    bool tagBig = mirror ? !messageBig : !config_.bigEndian;
    std::vector<uint8_t> v = {uint8_t(tagBig ? 'C' : 'B'), uint8_t(tagBig ? 'B' : 'C'), message[2], message[3]};
    order.put32(v, code);
    return v;
}

// Returns null for an unknown node. The caller holds mutex_.
BridgeSimNode* BridgeSimulator::FindNodeLocked(uint8_t busId, uint16_t nodeId) {
    for (auto& node : nodes_)
        if (node->busId == busId && node->nodeId == nodeId) return node.get();
    return nullptr;
}

const BridgeSimBus* BridgeSimulator::FindBusLocked(uint8_t busId) const {
    for (const auto& bus : config_.buses)
        if (bus.id == busId) return &bus;
    return nullptr;
}

// Holds the lock for the whole message, so records of other clients cannot run in between. Fault
// switches are tested before the records, and their order decides which one a message uses up. An
// empty return means no answer, and drop asks the caller to close the connection.
std::vector<uint8_t> BridgeSimulator::Process(Client& client, const std::vector<uint8_t>& message, bool* drop) {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool ownTag = (message[0] == 'C') == config_.bigEndian;
    const Order order{config_.bigEndian};
    // The header has 12 bytes from protocol 3 on and 10 before that; the first record follows it.
    const size_t header = config_.protocol >= 3 ? 12 : 10;
    BridgeSimRequest request;
    request.raw = message;
    request.time = Clock::now();
    // Read in the order the message's own tag claims, so that a message in the wrong byte order is
    // still recorded with its true sequence.
    request.sequence = Order{message[0] == 'C'}.u16(&message[2]);
    if (message.size() >= header + 2) {
        request.ping = message[header] == 0xFF && message[header + 1] == 4;
        request.abort = message[header] == 0xFF && message[header + 1] == 3;
    }
    // Recorded ahead of the checks, so dropped, unanswered and refused messages show up in
    // Requests too.
    requests_.push_back(request);
    if (dropNext_) {
        dropNext_ = false;
        *drop = true;
        Log("dropping the connection");
        return {};
    }
    if (silent_) return {};
    // A message in the other byte order is refused in that order, because its sender would misread
    // the bridge's own.
    if (!ownTag || message.size() < header) return ShortReply(message, kWrongData, true);
    if (request.abort) return {};
    if (request.ping) return answerPings_ ? ShortReply(message, 1, false) : std::vector<uint8_t>{};
    if (shortReplyCode_) {
        uint32_t code = shortReplyCode_;
        shortReplyCode_ = 0;
        return ShortReply(message, code, false);
    }
    // The response starts with the tag, the request's sequence bytes and four zero bytes that hold
    // the place of the length.
    std::vector<uint8_t> response = {uint8_t(config_.bigEndian ? 'C' : 'B'),
                                     uint8_t(config_.bigEndian ? 'B' : 'C'),
                                     message[2],
                                     message[3],
                                     0,
                                     0,
                                     0,
                                     0};
    size_t pos = header;
    while (pos < message.size()) {
        size_t used = 0;
        requests_.back().commands.push_back({message[pos], pos + 1 < message.size() ? message[pos + 1] : uint8_t(0)});
        // One record that cannot be decoded refuses the whole message. Answers collected so far
        // are discarded, but what earlier records wrote stays written.
        if (!ExecuteRecord(client, &message[pos], message.size() - pos, &used, response)) {
            Log("undecodable record, message refused");
            return ShortReply(message, kWrongData, false);
        }
        // A decoded record uses at least two bytes, so the loop moves on.
        pos += used;
    }
    order.set32(response, 4, static_cast<uint32_t>(response.size()));
    return response;
}

// Moves a cursor through the component tree. The cursor is a stack of list and position pairs, and
// an empty stack stands above the root components. Request 1001 returns there, 310 goes down, 320
// to the next sibling and 330 up. Requests 4 and 2 leave an attribute's code or value in
// browseResponse. With the components from AddIdentity, 1001, 310 and 320 lead to the firmware;
// parameter 1 with request 2 then gives 3.
bool BridgeSimulator::BrowseLocked(BridgeSimNode& node, uint16_t request) {
    auto current = [&]() -> const SimComponent* {
        if (node.browseStack.empty()) return nullptr;
        // The stack points into the component lists, so code that replaces components has to clear
        // it.
        return &(*node.browseStack.back().first)[node.browseStack.back().second];
    };
    const SimComponent* cur = current();
    switch (request) {
    case 1001: node.browseStack.clear(); return true;
    case 310: {
        const auto* list = cur ? &cur->children : &node.components;
        if (list->empty()) return false;
        // Going down lands on the first entry; an empty list was refused above and leaves the
        // cursor where it was.
        node.browseStack.push_back({list, 0});
        return true;
    }
    case 320:
        // At the last sibling the request fails and the cursor stays, which tells the client that
        // the level is finished.
        if (node.browseStack.empty() || node.browseStack.back().second + 1 >= node.browseStack.back().first->size())
            return false;
        ++node.browseStack.back().second;
        return true;
    case 330:
        if (node.browseStack.empty()) return false;
        node.browseStack.pop_back();
        return true;
    case 4:
        // Here browseParameter is a position in the attribute list; for request 2 it is the
        // attribute's code.
        if (!cur || node.browseParameter >= cur->attributes.size()) return false;
        node.browseResponse = cur->attributes[node.browseParameter].first;
        return true;
    case 2:
        if (!cur) return false;
        for (const auto& [c, value] : cur->attributes)
            if (c == static_cast<int16_t>(node.browseParameter)) {
                node.browseResponse = value;
                return true;
            }
        return false;
    case 340: return true;
    default: return false;
    }
}

// Returns 0 and fills data, or returns an error code and leaves data alone. A forced result comes
// first, then the browse objects, then the stored bytes.
uint32_t BridgeSimulator::ReadObjectLocked(BridgeSimNode& node, uint16_t index, uint8_t sub,
                                           std::vector<uint8_t>* data) {
    auto forced = node.objectResults.find(Key(index, sub));
    if (forced != node.objectResults.end()) return forced->second;
    // A node without components skips this part, so its browse objects are ordinary stored ones.
    if (!node.components.empty()) {
        const SimComponent* cur =
            node.browseStack.empty() ? nullptr : &(*node.browseStack.back().first)[node.browseStack.back().second];
        auto word = [&](int v) { *data = {uint8_t(v), uint8_t(v >> 8)}; };
        // Subindex 4 gives the answer left by the last successful browse request that produced
        // one.
        if (index == 0x5FF2 && sub == 4) return word(node.browseResponse), 0;
        if (index == 0x5FF3 && sub >= 1 && sub <= 6) {
            // Above the root components there is nothing to describe, so the read fails as not
            // possible in the present state.
            if (!cur) return 0x08000022;
            int values[] = {cur->code, cur->major, cur->minor, cur->patch, cur->prereleaseState, cur->prereleaseNumber};
            word(values[sub - 1]);
            return 0;
        }
    }
    auto it = node.objects.find(Key(index, sub));
    if (it == node.objects.end()) return kObjectMissing;
    *data = it->second;
    return 0;
}

// Prepares a node for firmware updates; an unknown node is ignored. A write to the firmware object
// succeeds once the unlock object holds the key. With runsNew, the component given as after
// appears in the tree when the firmware has been taken.
void BridgeSimulator::EnableFirmware(uint8_t busId, uint16_t nodeId, uint16_t firmwareIndex, uint16_t unlockIndex,
                                     uint32_t key, bool runsNew, const SimComponent& after) {
    std::lock_guard<std::mutex> lock(mutex_);
    BridgeSimNode* node = FindNodeLocked(busId, nodeId);
    if (!node) return;
    node->firmwareObject = Key(firmwareIndex, 0);
    node->unlockObject = Key(unlockIndex, 0);
    node->unlockKey = key;
    node->runsNew = runsNew;
    node->firmwareAfter = after;
}

// Counts the download and, with runsNew, swaps in the new component. The match is by the role in
// attribute 1: a new component with role 3 replaces the first root component with role 3. Without
// that attribute, role 3 is assumed.
void BridgeSimulator::FirmwareTakenLocked(BridgeSimNode& node) {
    ++node.firmwareWrites;
    if (!node.runsNew) return;
    int16_t role = 3;
    for (const auto& [code, value] : node.firmwareAfter.attributes)
        if (code == 1) role = value;
    for (SimComponent& c : node.components)
        for (const auto& [code, value] : c.attributes)
            if (code == 1 && value == role) {
                c = node.firmwareAfter;
                // The replaced component may have owned a list the cursor points to. The return
                // must follow at once as well, since the attributes being looped over were just
                // replaced.
                node.browseStack.clear();
                return;
            }
    // No root component has this role, so the new one is added. Adding can move the others in
    // memory, hence the cleared cursor.
    node.components.push_back(node.firmwareAfter);
    node.browseStack.clear();
}

// Tests the forced result, then the firmware object, the browse objects and last the stored ones.
// anySize lifts the length check, as for data that comes from a block.
uint32_t BridgeSimulator::WriteObjectLocked(BridgeSimNode& node, uint16_t index, uint8_t sub, const uint8_t* data,
                                            size_t n, bool anySize) {
    auto forced = node.objectResults.find(Key(index, sub));
    if (forced != node.objectResults.end()) return forced->second;
    if (node.firmwareObject && Key(index, sub) == node.firmwareObject) {
        constexpr uint32_t kNotInThisState = 0x08000022;
        std::vector<uint8_t> key;
        if (auto k = node.objects.find(node.unlockObject); k != node.objects.end()) key = k->second;
        // The key is put together low byte first from up to four bytes of the unlock object: 4D 01
        // gives 0x014D. A missing object counts as 0.
        uint32_t held = 0;
        for (size_t i = 0; i < key.size() && i < 4; ++i) held |= uint32_t(key[i]) << (8 * i);
        // Planned refusals are used up before the key is compared, so the first attempts fail even
        // with the right key.
        if (node.firmwareRefusals > 0) {
            --node.firmwareRefusals;
            return kNotInThisState;
        }
        if (held != node.unlockKey) return kNotInThisState;
        node.objects[Key(index, sub)].assign(data, data + n);
        FirmwareTakenLocked(node);
        return 0;
    }
    if (!node.components.empty() && index == 0x5FF2 && (sub == 2 || sub == 3) && n >= 2) {
        uint16_t value = static_cast<uint16_t>(data[0] | data[1] << 8);
        // Subindex 3 stores the parameter and subindex 2 runs the request, so a client has to
        // write the parameter first.
        if (sub == 3)
            node.browseParameter = value;
        else if (!BrowseLocked(node, value))
            return 0x08000020;
        return 0;
    }
    auto it = node.objects.find(Key(index, sub));
    if (it == node.objects.end()) return kObjectMissing;
    // A fixed-size object accepts exactly its own length: two bytes written to a four-byte object
    // give kTypeMismatch, and the old value stays.
    if (!anySize && !node.domains.count(Key(index, sub)) && it->second.size() != n) return kTypeMismatch;
    it->second.assign(data, data + n);
    return 0;
}

// Decodes one record, carries it out and appends its answer to out. False means that the record
// could not be decoded and refuses the whole message. A failed operation still returns true and
// carries its result code in the answer. used receives the record's length, from which Process
// finds the next one.
bool BridgeSimulator::ExecuteRecord(Client& client, const uint8_t* r, size_t available, size_t* used,
                                    std::vector<uint8_t>& out) {
    const Order order{config_.bigEndian};
    const bool v3 = config_.protocol >= 3;
    if (available < 2) return false;
    const uint8_t bus = r[0], code = r[1];
    // Padding is counted from here, so each answer is aligned by its own length.
    const size_t start = out.size();
    auto need = [&](size_t n) { return available >= n; };
    // Request length: v3 pads to 4 bytes, except the information commands.
    auto take = [&](size_t raw, bool padded = true) {
        *used = (v3 && padded) ? Pad4(raw) : raw;
        // The padding bytes must have arrived too: in protocol 3 a record of 7 bytes needs 8.
        return available >= *used;
    };
    // Pads an answer with zeros in protocol 3: 5 bytes become 8. Older protocols get it unpadded.
    auto finish = [&](bool padded = true) {
        if (v3 && padded) out.resize(start + Pad4(out.size() - start), 0);
        return true;
    };

    // Bus 0xFF addresses the bridge itself, not a bus behind it.
    if (bus == 0xFF) {
        switch (code) {
        case 0:
            if (!take(2)) return false;
            order.put32(out, kNoResult);
            return finish();
        case 1:
            if (!take(2, false)) return false;
            order.put32(out, kNoResult);
            order.put32(out, config_.protocol);
            order.put32(out, config_.cycleTimeUs);
            order.put32(out, config_.receiveBufferSize);
            order.put32(out, config_.sendBufferSize);
            order.put32(out, config_.maxMessageSize);
            return true;
        case 2:
            if (!take(2, false)) return false;
            order.put32(out, kNoResult);
            out.push_back(static_cast<uint8_t>(config_.buses.size()));
            for (const auto& b : config_.buses) {
                out.insert(out.end(), {b.id, b.type, b.number});
                order.put16(out, b.fourth);
            }
            return true;
        case 5: {
            if (!take(2)) return false;
            auto listener = std::make_shared<platform::TcpListener>();
            // Port 0 lets the system choose a free port, which the answer then reports to the
            // client.
            if (listener->listen(address_, 0) != 0) {
                order.put32(out, kWrongParameter);
                order.put16(out, 0);
                return finish();
            }
            order.put32(out, kNoResult);
            order.put16(out, listener->port());
            // The thread and this list share the listener, so Stop can shut it down while LogLoop
            // still uses it.
            logListeners_.push_back(listener);
            logThreads_.emplace_back([this, listener] { LogLoop(listener); });
            return finish();
        }
        case 8:
            if (!take(2, false)) return false;
            if (!config_.answersCommandList) {
                order.put32(out, kWrongParameter);
                return true;
            }
            order.put32(out, kNoResult);
            for (uint16_t part : config_.version) order.put16(out, part);
            out.push_back(static_cast<uint8_t>(config_.bridgeCommands.size()));
            out.insert(out.end(), config_.bridgeCommands.begin(), config_.bridgeCommands.end());
            out.push_back(static_cast<uint8_t>(config_.buses.size()));
            for (const auto& b : config_.buses) {
                out.push_back(b.id);
                out.push_back(static_cast<uint8_t>(b.commands.size()));
                out.insert(out.end(), b.commands.begin(), b.commands.end());
            }
            return true;
        case 10: {
            size_t head = v3 ? 12 : 10;
            if (!need(head)) return false;
            uint32_t length = order.u32(r + head - 4);
            // The length is checked against the limit before take adds it to the header size. The
            // word in front of it must be 0xFFFFFFFF, or the record counts as undecodable.
            if (order.u32(r + head - 8) != 0xFFFFFFFF || length > kLargestMessage || !take(head + length)) return false;
            uint16_t id = nextBlock_++;
            // After block 65535 the number goes on at 1, so 0 is not given out. A block still
            // stored under a reused number is replaced.
            if (nextBlock_ == 0) nextBlock_ = 1;
            blocks_[id].assign(r + head, r + head + length);
            order.put32(out, kNoResult);
            order.put16(out, id);
            return finish();
        }
        case 11: {
            if (!take(4)) return false;
            uint16_t id = order.u16(r + 2);
            // erase returns how many entries it removed, so 0 means that there was no such block.
            order.put32(out, blocks_.erase(id) ? kNoResult : kBlockNotFound);
            return finish();
        }
        case 249:
            if (!take(2)) return false;
            // Releases the locks this client holds on nodes of any bus and leaves those of other
            // clients.
            for (auto& node : nodes_)
                if (node->lockOwner == client.id) {
                    node->lockOwner = 0;
                    node->lockedBy = 0;
                }
            order.put32(out, kNoResult);
            return finish();
        default: return false;
        }
    }

    const BridgeSimBus* busInfo = FindBusLocked(bus);
    // Record layouts depend on the bus type, so a record for an unknown bus cannot be decoded.
    if (!busInfo) return false;
    const bool ecat = busInfo->type == kSimEtherCatBus;
    // Node field: u16 on EtherCAT, u8 on CANopen; several CANopen v3 layouts move it behind the index.
    auto nodeAt = [&](size_t at) -> uint16_t { return ecat ? order.u16(r + at) : r[at]; };
    // Finds a node for an operation, or returns null and sets the result to be answered. A node
    // locked by another client is refused; one that is free or locked by this client is usable.
    auto findNode = [&](uint16_t id, uint32_t* result) -> BridgeSimNode* {
        BridgeSimNode* node = FindNodeLocked(bus, id);
        if (!node) {
            *result = ecat ? kSlaveNotFound : kNodeIdUnknown;
            return nullptr;
        }
        if (node->lockOwner && node->lockOwner != client.id) {
            *result = kNodeInUse;
            return nullptr;
        }
        *result = 0;
        return node;
    };
    auto readObject = [&](BridgeSimNode& node, uint16_t index, uint8_t sub, std::vector<uint8_t>* data) {
        return ReadObjectLocked(node, index, sub, data);
    };
    auto writeObject = [&](BridgeSimNode& node, uint16_t index, uint8_t sub, const uint8_t* data, size_t n,
                           bool anySize) { return WriteObjectLocked(node, index, sub, data, n, anySize); };
    // Sends the object's full length followed by exactly n data bytes. A four-byte object read
    // with n = 2 reports 4 and carries two bytes; with n = 8 four zeros follow the data. After an
    // error the length is 0 and the n bytes are zero.
    auto putRead = [&](uint32_t result, const std::vector<uint8_t>& data, uint32_t n, bool wide) {
        order.put32(out, result);
        uint32_t actual = result ? 0 : static_cast<uint32_t>(data.size());
        if (wide)
            order.put32(out, actual);
        else
            out.push_back(static_cast<uint8_t>(actual));
        for (uint32_t i = 0; i < n; ++i) out.push_back(result == 0 && i < data.size() ? data[i] : 0);
        finish();
    };

    uint32_t result = 0;
    switch (code) {
    case 10:
    case 11: {  // reads of object data
        // Code 11 is the wide form, with a 32-bit length instead of a single byte.
        const bool wide = code == 11;
        uint16_t nodeId, index;
        uint8_t sub;
        uint32_t n;
        if (ecat) {
            if (!need(wide ? 11 : 8)) return false;
            nodeId = nodeAt(2);
            index = order.u16(r + 4);
            sub = r[6];
            n = wide ? order.u32(r + (v3 ? 8 : 7)) : r[7];
            if (!take(wide ? (v3 ? 12 : 11) : 8)) return false;
        } else {
            // On CANopen, protocol 3 has one extra byte after the node id. The index moves from
            // offset 3 to 4, the subindex from 5 to 6 and the narrow length from 6 to 7.
            size_t o = v3 ? 1 : 0;
            if (!need(wide ? (v3 ? 12 : 10) : 7 + o)) return false;
            nodeId = r[2];
            index = order.u16(r + 3 + o);
            sub = r[5 + o];
            n = wide ? order.u32(r + (v3 ? 8 : 6)) : r[6 + o];
            if (!take(wide ? (v3 ? 12 : 10) : 7 + o)) return false;
        }
        // n comes from the client and decides how many bytes the answer gets, so it is limited
        // first.
        if (n > kLargestMessage) return false;
        std::vector<uint8_t> data;
        BridgeSimNode* node = findNode(nodeId, &result);
        if (node) result = readObject(*node, index, sub, &data);
        putRead(result, data, n, wide);
        return true;
    }
    case 20:
    case 21: {  // writes of object data
        const bool wide = code == 21;
        uint16_t nodeId, index;
        uint8_t sub;
        uint32_t n;
        size_t dataAt;
        if (ecat) {
            if (!need(wide ? 11 : 8)) return false;
            nodeId = nodeAt(2);
            // The wide form of protocol 3 puts the length in front of the index, at offset 4,
            // where it is aligned.
            if (wide && v3) {
                n = order.u32(r + 4);
                index = order.u16(r + 8);
                sub = r[10];
            } else {
                index = order.u16(r + 4);
                sub = r[6];
                n = wide ? order.u32(r + 7) : r[7];
            }
            // The data follows the fixed fields directly; the padding of protocol 3 comes after
            // it.
            dataAt = wide ? 11 : 8;
        } else {
            if (!need(wide ? 10 : 7)) return false;
            if (!v3) {
                nodeId = r[2];
                index = order.u16(r + 3);
                sub = r[5];
                n = wide ? order.u32(r + 6) : r[6];
            } else if (!wide) {
                index = order.u16(r + 2);
                sub = r[4];
                nodeId = r[5];
                n = r[6];
            } else {
                index = order.u16(r + 2);
                n = order.u32(r + 4);
                sub = r[8];
                nodeId = r[9];
            }
            dataAt = wide ? 10 : 7;
        }
        // The limit is tested before n is added to the offset. A narrow CANopen write of 4 bytes
        // takes 7 + 4 = 11 bytes, or 12 with the padding of protocol 3.
        if (n > kLargestMessage || !take(dataAt + n)) return false;
        BridgeSimNode* node = findNode(nodeId, &result);
        if (node) result = writeObject(*node, index, sub, r + dataAt, n, false);
        order.put32(out, result);
        if (wide)
            order.put32(out, result ? 0 : n);
        else
            out.push_back(static_cast<uint8_t>(result ? 0 : n));
        return finish();
    }
    case 12:
    case 22: {  // ESC register memory
        if (!ecat || !need(8)) return false;
        uint16_t nodeId = nodeAt(2), address = order.u16(r + 4), length = order.u16(r + 6);
        // A register read is 8 bytes long; a write carries its data behind them.
        if (!take(code == 12 ? 8 : 8 + length)) return false;
        BridgeSimNode* node = findNode(nodeId, &result);
        order.put32(out, result);
        for (uint16_t i = 0; i < length; ++i) {
            // The address wraps at 16 bits, so the byte after 0xFFFF is register 0.
            uint16_t reg = static_cast<uint16_t>(address + i);
            if (code == 12)
                out.push_back(node ? node->registers[reg] : 0);
            else if (node)
                node->registers[reg] = r[8 + i];
        }
        return finish();
    }
    case 23: {  // object from a data block
        uint16_t nodeId, index, block;
        uint8_t sub;
        // The record has 12 bytes for EtherCAT in protocol 3, 9 in older ones and 8 for CANopen.
        if (!take(ecat && v3 ? 12 : ecat ? 9 : 8)) return false;
        if (ecat) {
            nodeId = nodeAt(2);
            index = order.u16(r + 4);
            sub = r[6];
            block = order.u16(r + (v3 ? 8 : 7));
        } else if (!v3) {
            nodeId = r[2];
            index = order.u16(r + 3);
            sub = r[5];
            block = order.u16(r + 6);
        } else {
            index = order.u16(r + 2);
            sub = r[4];
            nodeId = r[5];
            block = order.u16(r + 6);
        }
        BridgeSimNode* node = findNode(nodeId, &result);
        uint32_t written = 0;
        auto it = blocks_.find(block);
        // The block is looked at once the node is known to be usable, so a node error takes
        // precedence over a missing block.
        if (node) {
            if (it == blocks_.end()) {
                result = kBlockNotFound;
            } else {
                // The length check is lifted: the object takes on the size of the block.
                result = writeObject(*node, index, sub, it->second.data(), it->second.size(), true);
                if (!result) written = static_cast<uint32_t>(it->second.size());
            }
        }
        order.put32(out, result);
        order.put32(out, written);
        // Two 32-bit words are aligned already, so no padding is needed.
        return true;
    }
    case 24: {  // file download from a data block
        if (!ecat || !need(12)) return false;
        uint16_t nodeId = nodeAt(2);
        uint16_t nameLength, block;
        size_t nameAt;
        if (v3) {
            block = order.u16(r + 8);
            nameLength = order.u16(r + 10);
            nameAt = 12;
            if (!take(12 + nameLength)) return false;
        } else {
            nameLength = order.u16(r + 8);
            nameAt = 10;
            if (!take(12 + nameLength)) return false;
            // Older protocols put the block number behind the name: with a name of 5 bytes it is
            // at offset 15 of a 17-byte record.
            block = order.u16(r + 10 + nameLength);
        }
        std::string name(reinterpret_cast<const char*>(r + nameAt), nameLength);
        std::string text;
        BridgeSimNode* node = findNode(nodeId, &result);
        if (node) {
            auto it = blocks_.find(block);
            // The checks go from missing block over wrong state to the result set for the node;
            // the file is stored when none of them applies.
            if (it == blocks_.end()) {
                result = kBlockNotFound;
            } else if (node->state != 1) {
                result = kFoeNotInBootstrap;
                text = "slave not in BOOT state";
            } else if (node->foeResult) {
                result = node->foeResult;
                text = node->foeText;
            } else {
                node->lastFileName = name;
                node->lastFile = it->second;
                // A file download counts as a firmware update without a look at the unlock key,
                // unlike a write to the firmware object.
                if (node->firmwareObject) FirmwareTakenLocked(*node);
            }
        }
        order.put32(out, result);
        // The error text has a fixed field of 80 bytes, filled with zeros, and is sent on success
        // too.
        text.resize(80, '\0');
        out.insert(out.end(), text.begin(), text.end());
        return true;
    }
    case 248:
    case 249: {
        if (!take(4)) return false;
        uint16_t nodeId = order.u16(r + 2);
        // Searched directly instead of through findNode, because the answer has to name the holder
        // of a foreign lock.
        BridgeSimNode* node = FindNodeLocked(bus, nodeId);
        uint32_t holder = 0;
        if (!node) {
            result = ecat ? kSlaveNotFound : kNodeIdUnknown;
        } else if (node->lockOwner && node->lockOwner != client.id) {
            result = kNodeInUse;
            // The holder is the peer address of the client that has the lock, not its id.
            holder = node->lockedBy;
        } else if (code == 248) {
            // Locking again by the same client succeeds and changes nothing. Likewise, unlocking a
            // node that is free is no error.
            node->lockOwner = client.id;
            node->lockedBy = client.peer;
            holder = client.peer;
        } else {
            node->lockOwner = 0;
            node->lockedBy = 0;
        }
        order.put32(out, result);
        if (code == 248) order.put32(out, holder);
        return finish();
    }
    case 250: {
        if (!take(2)) return false;
        order.put32(out, kNoResult);
        const auto& slaves = scans_[bus];
        std::vector<uint8_t> entries;
        for (const auto& s : slaves) {
            order.put32(entries, s.first);
            order.put32(entries, s.second);
            order.put16(entries, s.third);
            order.put16(entries, s.kind);
            // An entry has 12 bytes in protocol 3 and 14 before, where a fifth field follows.
            if (!v3) order.put16(entries, s.fifth);
        }
        if (v3) order.put16(out, 0);
        // This is the size in bytes, not the number of slaves: three slaves give 36 in protocol 3.
        order.put16(out, static_cast<uint16_t>(entries.size()));
        out.insert(out.end(), entries.begin(), entries.end());
        return true;
    }
    case 251:
    case 252: {
        uint16_t nodeId;
        uint16_t requested = 0;
        if (code == 251) {
            // Setting a state is an EtherCAT command; reading one with 252 works on both bus
            // types.
            if (!ecat || !take(6)) return false;
            nodeId = nodeAt(2);
            requested = order.u16(r + 4);
        } else if (ecat) {
            if (!take(4)) return false;
            nodeId = nodeAt(2);
        } else {
            if (!take(3)) return false;
            nodeId = r[2];
        }
        BridgeSimNode* node = findNode(nodeId, &result);
        if (node && code == 251) {
            // The bridge's master walks the slave through the states in between itself.
            if (requested < 1 || requested > 5) {
                result = kWrongParameter;
            } else {
                // The new state holds at once and is added to the history, so a test can check the
                // sequence the client asked for.
                node->state = requested;
                node->stateHistory.push_back(requested);
            }
        }
        order.put32(out, result);
        // The state after the command. A refused request reports the state the node still has, and
        // a node that cannot be used reports 0.
        order.put16(out, node ? node->state : 0);
        return finish();
    }
    default: return false;
    }
}

// Serves one log connection per listener. It gives up when no client connects within 3 seconds, or
// when no valid level arrives within 2 seconds.
void BridgeSimulator::LogLoop(std::shared_ptr<platform::TcpListener> listener) {
    int fd = listener->accept(3000);
    if (fd < 0) return;
    platform::TcpClient peer;
    peer.adopt(fd);
    // The stream's first byte is the client's log level (1 and up).
    uint8_t level = 0;
    if (peer.receiveAll(&level, 1, 2000) != 0 || level == 0) return;
    {
        // Held just for the entry, so that the waiting below does not block the bridge.
        std::lock_guard<std::mutex> lock(mutex_);
        logLevels_.push_back(level);
    }
    const std::string hello = "bridge log: started\r\n";
    peer.sendAll(hello.data(), hello.size());
    // Keeps the connection open after the greeting and discards what the client sends. The wait of
    // 50 ms at a time lets the loop notice Stop, which joins this thread.
    while (running_ && peer.isOpen()) {
        int ready = peer.waitReadable(50);
        if (ready < 0) break;
        if (ready > 0) {
            uint8_t byte;
            if (peer.receiveSome(&byte, 1) <= 0) break;
        }
    }
}

}  // namespace devsim
