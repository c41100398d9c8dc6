#pragma once
// What the PLC tests share: a private folder tree (SOLVANE_ROOT points into it), an output window that
// records its lines, and small file helpers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Folders.h"
#include "platform/UserPrompt.h"
#include "plc/CompileIEC.h"

namespace plctest {

namespace fs = std::filesystem;

inline void WriteFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string ShippedDevice() { return std::string(SOLVANE_SOURCE_DIR) + "/data/devices/ServoDrive_1201.xml"; }

class RecordingOutput : public IBuildOutput {
public:
    void ClearText() override {
        std::lock_guard<std::mutex> lock(mutex);
        lines.clear();
        ++clears;
    }
    void AppendLine(const std::string& line) override {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(line);
        if (onLine) onLine(line);
    }
    std::string Text() const {
        std::string text;
        for (const std::string& l : lines) text += l + "\n";
        return text;
    }
    bool Has(const std::string& line) const {
        for (const std::string& l : lines)
            if (l == line) return true;
        return false;
    }
    mutable std::mutex mutex;
    std::vector<std::string> lines;
    int clears = 0;
    std::function<void(const std::string&)> onLine;
};

// A private root for one test: the temporary folder and every file the test makes lie below it.
class PlcFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        prompt = std::make_shared<platform::ScriptedPrompt>();
        // The runner's and the archive writer's notices are OK-only boxes whose texts the tests check
        // from the records; every question a test raises is scripted where it is asked.
        prompt->allowUnanswered();
        scope = std::make_unique<platform::ScopedPromptHandler>(prompt);
    }
    fs::path Root() const { return root.path(); }

    platform::TemporaryRoot root;
    std::shared_ptr<platform::ScriptedPrompt> prompt;
    std::unique_ptr<platform::ScopedPromptHandler> scope;
};

}  // namespace plctest
