#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/TcpClient.h"
#include "tools/devsim/DeviceSimulator.h"

namespace devsim {

// Device constants of the maker's bridge application and vendor identity as a bridge reports them.
// The client has its own copies; a test sets other values to see them refused.
constexpr uint16_t kSimBridgeApplicationId = 0x0B52;
constexpr uint16_t kSimVendorIdentity = 0x01A5;
constexpr uint16_t kBridgePort = 4560;

// A loopback address of this process's own, 127.a.b.host, for a simulated bridge on the fixed bridge
// port. The pair a.b is claimed once per process by listening on 127.a.b.0 at that port, trying pairs
// from one derived from the process id on, so test processes running side by side never meet there.
uint32_t OwnLoopbackAddress(uint8_t host);

// Bus types as the bridge numbers them.
enum SimBusType : uint8_t { kSimSerialBus = 0, kSimCanBus = 1, kSimEtherCatBus = 2 };

// One node behind the bridge: its object dictionary (index, subindex -> bytes, object order), its
// state, the ESC registers of an EtherCAT slave and the outcome of file downloads.
struct BridgeSimNode {
    uint8_t busId = 0;
    uint16_t nodeId = 0;
    bool etherCat = false;
    // CANopen: 2 Stopped, 4 Init, 5 Operational. EtherCAT: 1 Boot, 2 Init, 3 Safe-Op, 4 Pre-Op, 5 Op.
    uint16_t state = 5;
    std::map<uint32_t, std::vector<uint8_t>> objects;  // key: index << 8 | subindex
    std::map<uint32_t, uint32_t> objectResults;        // forced result of an object's access
    std::set<uint32_t> domains;                        // objects of variable length (dictionary size 0)
    std::map<uint16_t, uint8_t> registers;             // ESC register bytes
    uint32_t lockedBy = 0;                             // IPv4 address of the client holding the node
    int lockOwner = 0;                                 // connection holding it; -1 another client
    uint32_t foeResult = 0;
    std::string foeText;
    std::string lastFileName;
    std::vector<uint8_t> lastFile;
    std::vector<uint16_t> stateHistory;  // every state set through the bridge
    // Version browse through 0x5FF2:2 (command), :3 (parameter), :4 (response) and 0x5FF3:1-6.
    std::vector<SimComponent> components;
    std::vector<std::pair<const std::vector<SimComponent>*, size_t>> browseStack;
    uint16_t browseParameter = 0;
    int16_t browseResponse = 0;
    // Firmware: writes of the firmware object are refused unless the unlock object holds the key, and
    // the first `firmwareRefusals` always; an image taken (or a file download) makes the node run
    // `firmwareAfter` in place of the component of its role when `runsNew`.
    uint32_t firmwareObject = 0, unlockObject = 0, unlockKey = 0;
    int firmwareRefusals = 0, firmwareWrites = 0;
    bool runsNew = true;
    SimComponent firmwareAfter;
};

struct BridgeSimBus {
    uint8_t id = 0;
    uint8_t type = kSimCanBus;
    uint8_t number = 0;
    uint8_t fourth = 0;
    std::vector<uint8_t> commands;
};

struct BridgeSimSlave {
    uint32_t first = 0, second = 0;
    uint16_t third = 0, kind = 1, fifth = 0;
};

struct BridgeSimConfig {
    uint16_t protocol = 3;
    bool bigEndian = false;
    // Protocol 1 bridges that do not know the handshake answer it with an 8-byte refusal.
    bool legacyHandshake = false;
    uint16_t applicationId = kSimBridgeApplicationId;
    uint16_t vendorId = kSimVendorIdentity;
    uint32_t cycleTimeUs = 1000;
    uint32_t receiveBufferSize = 8192;
    uint32_t sendBufferSize = 8192;
    uint32_t maxMessageSize = 1 << 20;
    uint16_t version[4] = {2, 4, 1, 17};
    uint32_t buildSuffix = 0;
    std::string applicationName = "SimBridge";
    std::string targetText = "loopback";
    std::vector<uint8_t> bridgeCommands = {0, 1, 2, 3, 4, 5, 8, 10, 11, 200, 249};
    bool answersCommandList = true;  // command 8
    std::vector<BridgeSimBus> buses;
    // Replaces the whole handshake reply when not empty.
    std::vector<uint8_t> handshakeReply;
    // A handshake that the bridge leaves unanswered.
    bool silentHandshake = false;
};

// The CANopen server library that the client library's stand-in reaches on port nodelink::kPort of
// the simulator's address (see tools/devsim/clientlib/NodeLink.h), over the same nodes.
struct NodeServerConfig {
    uint16_t libraryVersion = 24;
    bool netActive = true;
    // A command list is done this long after the server has all of it.
    int slowNodeMs = 0;
    // Upload segments carry more data than the list asked for.
    bool overlongChunk = false;
};

// What the bridge received, one entry per message.
struct BridgeSimRequest {
    uint16_t sequence = 0;
    bool ping = false, abort = false, handshake = false;
    std::vector<std::pair<uint8_t, uint8_t>> commands;  // (bus id, code)
    std::vector<uint8_t> raw;
    std::chrono::steady_clock::time_point time;
};

// A fieldbus bridge on a loopback TCP port: the handshake of protocols 1 to 3 in either byte order,
// the commands of its clients with CANopen and EtherCAT nodes behind it, data blocks, file download,
// slave states, the log stream, and injected faults. Used in-process by tests; one client thread per
// connection. Configure before Start; nodes and faults may change while it runs.
class BridgeSimulator {
public:
    BridgeSimulator();
    ~BridgeSimulator();
    BridgeSimulator(const BridgeSimulator&) = delete;
    BridgeSimulator& operator=(const BridgeSimulator&) = delete;

    BridgeSimConfig& Config() { return config_; }
    // A CANopen bus 0 of id 1 and an EtherCAT bus 0 of id 2 with every command.
    void AddStandardBuses();

    BridgeSimNode& AddNode(uint8_t busId, uint16_t nodeId, bool etherCat);
    // The identification objects of a maker's device: vendor identity, legacy identity values and,
    // with versionBrowse, the version-browse objects answering one component.
    void AddIdentity(uint8_t busId, uint16_t nodeId, bool versionBrowse);
    // Objects of the drive's dictionary (ITEM elements with canaddress and size), zero-valued.
    bool LoadDictionary(uint8_t busId, uint16_t nodeId, const std::string& path, std::string* error = nullptr);
    void SetObject(uint8_t busId, uint16_t nodeId, uint16_t index, uint8_t subindex, std::vector<uint8_t> bytes);
    void SetObjectValue(uint8_t busId, uint16_t nodeId, uint16_t index, uint8_t subindex, uint32_t value, size_t size);
    void RemoveObject(uint8_t busId, uint16_t nodeId, uint16_t index, uint8_t subindex);
    void SetObjectResult(uint8_t busId, uint16_t nodeId, uint16_t index, uint8_t subindex, uint32_t result);
    std::vector<uint8_t> Object(uint8_t busId, uint16_t nodeId, uint16_t index, uint8_t subindex) const;
    // Runs f on the node under the simulator's lock (the node must exist).
    template <class F>
    void WithNode(uint8_t busId, uint16_t nodeId, F f) {
        std::lock_guard<std::mutex> lock(mutex_);
        f(*FindNodeLocked(busId, nodeId));
    }
    // The firmware object of a node (subindex 0 of both objects); see BridgeSimNode.
    void EnableFirmware(uint8_t busId, uint16_t nodeId, uint16_t firmwareIndex, uint16_t unlockIndex, uint32_t key,
                        bool runsNew, const SimComponent& after);
    void SetScan(uint8_t busId, std::vector<BridgeSimSlave> slaves);
    std::map<uint16_t, std::vector<uint8_t>> DataBlocks() const;

    // Faults.
    // The next `count` answers (pings aside) come `delayMs` late, after `skip` answered in time.
    void DelayResponses(int delayMs, int count = 1, int skip = 0);
    void SetSilent(bool silent);
    void ShortReplyNext(uint32_t code);
    void DropConnectionOnNextMessage();
    void SetAnswerPings(bool answer);

    std::string Start(uint32_t address, uint16_t port = kBridgePort);
    void Stop();
    uint32_t Address() const { return address_; }

    // The CANopen server library on the address of Start (call after it); stopped by Stop.
    std::string StartNodeServer();
    void SetNodeServer(const NodeServerConfig& config);
    // A notice to every login, as the server sends them.
    void NotifyNodeLogins(uint32_t event);
    // Closes every login's connection, as a server that went away.
    void DropNodeLogins();
    int NodeLogins() const;
    // The server functions called, in order.
    std::vector<std::string> NodeCalls() const;
    void ClearNodeCalls();

    std::vector<BridgeSimRequest> Requests() const;
    void ClearRequests();
    int Connections() const { return connections_.load(); }
    std::string LogText() const;
    // The log level of each log stream opened, in order.
    std::vector<uint8_t> LogLevels() const;

private:
    struct Client;
    struct Pending {
        std::chrono::steady_clock::time_point due;
        std::vector<uint8_t> bytes;
    };

    void AcceptLoop();
    void ServeClient(std::shared_ptr<Client> client);
    bool Handshake(Client& client, const std::vector<uint8_t>& message);
    std::vector<uint8_t> HandshakeReply() const;
    // One message of a client; the response to send (empty: none).
    std::vector<uint8_t> Process(Client& client, const std::vector<uint8_t>& message, bool* drop);
    bool ExecuteRecord(Client& client, const uint8_t* record, size_t available, size_t* used,
                       std::vector<uint8_t>& response);
    std::vector<uint8_t> ShortReply(const std::vector<uint8_t>& message, uint32_t code, bool mirror) const;
    BridgeSimNode* FindNodeLocked(uint8_t busId, uint16_t nodeId);
    void FirmwareTakenLocked(BridgeSimNode& node);
    // Object access of both servers: 0 or the node's abort code.
    bool BrowseLocked(BridgeSimNode& node, uint16_t request);
    uint32_t ReadObjectLocked(BridgeSimNode& node, uint16_t index, uint8_t sub, std::vector<uint8_t>* data);
    uint32_t WriteObjectLocked(BridgeSimNode& node, uint16_t index, uint8_t sub, const uint8_t* data, size_t n,
                               bool anySize);
    const BridgeSimBus* FindBusLocked(uint8_t busId) const;
    void LogLoop(std::shared_ptr<platform::TcpListener> listener);
    struct NodeLogin;
    struct NcsJob;
    void StopNodeServer();
    void NodeAcceptLoop();
    void ServeNodeLogin(std::shared_ptr<NodeLogin> login);
    int32_t NodeCallLocked(NodeLogin& login, const std::string& function, uint16_t word16, const uint8_t* input,
                           uint32_t inputLength, std::vector<uint8_t>& output);
    void NcsCommandLocked(NodeLogin& login, const uint8_t* input, uint32_t inputLength, std::vector<uint8_t>& output);
    void ExecuteJobLocked(NcsJob& job);
    BridgeSimNode* FindCanNodeLocked(uint16_t net, uint16_t nodeId, bool* netUp);
    void Log(const std::string& line);

    BridgeSimConfig config_;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<BridgeSimNode>> nodes_;
    std::map<uint8_t, std::vector<BridgeSimSlave>> scans_;
    std::map<uint16_t, std::vector<uint8_t>> blocks_;
    uint16_t nextBlock_ = 1;
    std::vector<BridgeSimRequest> requests_;
    std::string log_;
    std::vector<uint8_t> logLevels_;
    int delayMs_ = 0, delayCount_ = 0, delaySkip_ = 0;
    bool silent_ = false;
    bool answerPings_ = true;
    uint32_t shortReplyCode_ = 0;
    bool dropNext_ = false;

    uint32_t address_ = 0;
    platform::TcpListener listener_;
    std::atomic<bool> running_{false};
    std::atomic<int> connections_{0};
    std::thread acceptThread_;
    std::vector<std::thread> clientThreads_;
    std::vector<std::shared_ptr<Client>> clients_;
    std::vector<std::thread> logThreads_;
    std::vector<std::shared_ptr<platform::TcpListener>> logListeners_;

    NodeServerConfig nodeConfig_;
    std::vector<std::string> nodeCalls_;
    platform::TcpListener nodeListener_;
    std::atomic<bool> nodeRunning_{false};
    std::thread nodeAcceptThread_;
    std::vector<std::thread> nodeThreads_;
    std::vector<std::shared_ptr<NodeLogin>> nodeLogins_;
    uint32_t nextJob_ = 1;
};

}  // namespace devsim
