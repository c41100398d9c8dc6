/*
 * Stands in for the real pane and owner in tests: it stores each message, name and mode in the
 * order received, so that a test can count or compare them afterwards.
 */
#pragma once
// A pane that records what the plot control tells it.
#include <string>
#include <vector>

#include "graph/ScopePane.h"

class TestPane : public IScopePane {
public:
    TestPane()
        : m_target([this](platform::UINT message, platform::WPARAM, platform::LPARAM) {
              // Every message is answered with 0.
              messages.push_back(message);
              return platform::LRESULT{0};
          }) {}
    CScale& GetScale() override { return scale; }
    platform::WindowHandle GetWindowHandle() const override { return m_target.handle(); }
    void SetName(const std::string& name) override { names.push_back(name); }
    void SetMode(int mode) override { modes.push_back(mode); }
    int Count(platform::UINT message) const {
        int n = 0;
        for (const auto m : messages) n += m == message;
        return n;
    }

    CScale scale;
    std::vector<platform::UINT> messages;
    std::vector<std::string> names;
    std::vector<int> modes;

private:
    // Declared after messages, so it is destroyed first and its callback cannot reach a vector
    // that is already gone.
    platform::FunctionTarget m_target;
};

class TestOwner : public IScopeOwner {
public:
    void OnCursorMoved() override { ++moved; }
    int moved = 0;
};
