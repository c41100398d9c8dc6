/*
 * Offers the full CBusChannel interface for EtherCAT while doing real work only for groups and
 * variables. The transfer, login and execution methods are answered inline with fixed results, so
 * callers can drive this channel through the same calls as a CANopen one. Groups are owned through
 * unique_ptr and hold their variables by value.
 */
#pragma once
#include <memory>

#include "bridgelib/BusChannel.h"

namespace tavrix {

// Keeps groups and variables but talks to no device.
class CEtherCatChannel : public CBusChannel {
public:
    using CBusChannel::CBusChannel;
    ~CEtherCatChannel() override;

    void ResetState() override {}
    uint32_t GetState() override { return 0; }
    int32_t VariableAdd(int32_t group, const char* address, int direction, void* buffer, int size, uint32_t* status,
                        int* length) override;
    // Refuses with the same code that VariableAdd uses for an unknown group, even when the group
    // exists.
    int32_t VariableAddValue(int32_t, const char*, int, void*, uint32_t, uint32_t, uint32_t*, int*) override {
        return -11;
    }
    int32_t VariableSet(int32_t group, int32_t variable, int direction, void* buffer, int size, uint32_t* status,
                        int* length) override;
    int32_t VariableGet(int32_t group, int32_t variable, std::string& address, int* direction, void** buffer,
                        int* size) override;
    int32_t VariableRemove(int32_t group, int32_t variable) override;
    int32_t VariableRemoveAll(int32_t group) override;
    int32_t VariableGetCount(int32_t group) override;
    int32_t VariableGetMaxCount(int32_t group) override;
    bool IsGroupValid(int32_t group) override;
    int32_t GetGroupCount() override { return groupCount_; }
    int32_t GroupCreate(TavrixGroupCallback callback, void* context) override;
    int32_t GroupRemoveAll() override;
    int32_t GroupRemove(int32_t group) override;
    int32_t GroupStop(int32_t) override { return 0; }
    // Checks the group number and nothing more: timeout and rate are ignored, and the stored
    // callback is not called.
    int32_t GroupExecute(int32_t group, uint32_t, uint32_t) override { return IsGroupValid(group) ? 0 : 10; }
    int32_t GroupPauseExecute() override { return 0; }
    int32_t GroupResumeExecute() override { return 0; }
    // Returns 0 without touching the buffer or the length, so a caller finds in them what was
    // there before.
    int32_t Read(const char*, void*, int, int, int, int*) override { return 0; }
    int32_t ReadValue(const char*, void*, uint32_t, uint32_t, int, int, int*) override { return 0; }
    int32_t Write(const char*, void*, int, int, int, int*) override { return 0; }
    bool IsValidAddress(const char*) override { return false; }
    int32_t CheckReadWrite(int32_t, uint32_t*) override { return 0; }
    // Clears the text so that wording from an earlier call does not remain in the caller's string.
    uint32_t GetErrorText(uint32_t, std::string& text) override {
        text.clear();
        return 0;
    }
    int32_t Logout(std::string&) override { return 0; }
    int32_t Login(std::string&) override { return 0; }
    int32_t GetConnectResult() override { return 1; }

private:
    struct Variable {
        // This value marks an unused slot. FindVariable rejects it and VariableAdd looks for it.
        uint32_t index = 0xFFFFFFFFu;
        uint32_t subindex = 0;
        int direction = 0;
        void* buffer = nullptr;
        int size = 0;
        uint32_t* status = nullptr;
    };
    struct Group {
        int32_t number = 0;
        TavrixGroupCallback callback = nullptr;
        void* context = nullptr;
        std::vector<Variable> variables;
        // Number of used slots. It can be smaller than variables.size() after a removal, so the
        // two must not be exchanged.
        int32_t count = 0;
    };
    Group* FindGroup(int32_t group);
    Variable* FindVariable(Group* group, int32_t variable);

    std::vector<std::unique_ptr<Group>> groups_;
    // Counts the non-null entries of groups_ and must change together with them.
    int32_t groupCount_ = 0;
};

}  // namespace tavrix
