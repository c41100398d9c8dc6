// Linked into every test program: a scripted answerer that saw prompts nobody scripted, and that the
// test did not declare, fails the running test.
#include <gtest/gtest.h>

#include "platform/UserPrompt.h"

namespace {

const bool installed = [] {
    platform::ScriptedPrompt::setUnansweredReporter([](const std::string& problem) { ADD_FAILURE() << problem; });
    return true;
}();

}  // namespace
