// Every compiler/tests/cases/<name>.st is compiled with the fixture target; the console output
// and the exit code must equal <name>.out. An optional first line "(* ARGS: ... *)" adds options,
// and a <name>.dump file holds the expected -x syntax dump.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "RunQuillet.h"

namespace fs = std::filesystem;

namespace {
std::vector<std::string> CaseNames() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(CASES_DIR))
        if (e.path().extension() == ".st") names.push_back(e.path().stem().string());
    // Directory iteration has no defined order; sorting keeps the order of the tests stable.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> ArgsOf(const std::string& source) {
    std::vector<std::string> args;
    const std::string mark = "(* ARGS:";
    // The mark has to be the very first text of the source, so a comment further down adds no
    // options.
    if (source.compare(0, mark.size(), mark) != 0) return args;
    // For "(* ARGS: -b *)" the mark is 8 characters long and "*)" stands at 12, so the 4
    // characters " -b " are split at blanks. An option therefore cannot contain a blank.
    std::istringstream line(source.substr(mark.size(), source.find("*)") - mark.size()));
    for (std::string a; line >> a;) args.push_back(a);
    return args;
}

class GoldenCase : public testing::TestWithParam<std::string> {};

TEST_P(GoldenCase, OutputMatches) {
    const std::string name = GetParam();
    std::string folder = FreshFolder("golden-" + name);
    std::string source = ReadText(std::string(CASES_DIR) + "/" + name + ".st");
    // The compiler works on a copy named without a path, so the folder of the build does not enter
    // the compared output and the dump lands in the test's own folder.
    WriteText(folder + "/" + name + ".st", source);
    std::vector<std::string> args = ArgsOf(source);
    std::string dumpFile = std::string(CASES_DIR) + "/" + name + ".dump";
    bool dump = fs::exists(dumpFile);
    if (dump) args.push_back("-x");
    args.push_back("-i");
    args.push_back(FixtureTarget());
    args.push_back(name + ".st");
    QuilletRun run = RunQuillet(args, folder);
    // The exit code becomes the last line of the text, so one comparison covers both.
    std::string actual = run.out + "exit: " + std::to_string(run.exitCode) + "\n";
    std::string expected = ReadText(std::string(CASES_DIR) + "/" + name + ".out");
    EXPECT_EQ(expected, actual) << "case " << name;
    if (dump) {
        // A dump that was not written reads as empty text and fails against a filled expected
        // file.
        EXPECT_EQ(ReadText(dumpFile), ReadText(folder + "/" + name + ".st.xml")) << "dump of " << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, GoldenCase, testing::ValuesIn(CaseNames()),
                         [](const testing::TestParamInfo<std::string>& testInfo) {
                             std::string n = testInfo.param;
                             // gtest accepts letters, digits and underscores in a test name, so
                             // "a-b" becomes "a_b"; two case names that differ just there would
                             // collide.
                             for (char& c : n)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });
}  // namespace
