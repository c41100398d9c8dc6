#pragma once
#include <atomic>
#include <string>
#include <thread>

namespace devsim {

// Two pseudo-terminals joined back to back, like a null-modem cable: what one side's user writes,
// the other side's user reads. Lets two programs that both open device paths talk to each other.
class PtyLink {
public:
    PtyLink();
    ~PtyLink();
    PtyLink(const PtyLink&) = delete;
    PtyLink& operator=(const PtyLink&) = delete;

    bool ok() const { return thread_.joinable(); }
    const std::string& pathA() const { return pathA_; }
    const std::string& pathB() const { return pathB_; }

private:
    void Relay();
    int masterA_ = -1, slaveA_ = -1, masterB_ = -1, slaveB_ = -1, wakeFd_ = -1;
    std::string pathA_, pathB_;
    std::atomic<bool> running_{false};
    std::thread thread_;
};

}  // namespace devsim
