// Parse results, error limits and trees that must not exhaust the machine stack.
#include <gtest/gtest.h>

#include "Fixture.h"

namespace {
TEST(Parser, ResultsOfTheParse) {
    CompilerFixture ok;
    EXPECT_EQ(0, ok.Parse("PROGRAM MAIN VAR x : INT; END_VAR x := 1; END_PROGRAM"));
    CompilerFixture recovered;
    // A syntax error the parser recovers from still returns 0, so callers have to look at the
    // diagnostics as well.
    EXPECT_EQ(0, recovered.Parse(""));
    EXPECT_EQ("t.st(1,1) : error: syntax error, unexpected $end\n", recovered.out);
    // Each open parenthesis stays on the parser's own stack until it is closed, and 300 of them
    // exceed its depth. That gives result 2, distinct from the 1 of an abandoned parse.
    std::string deep = "PROGRAM MAIN VAR x : INT; END_VAR x := " + std::string(300, '(') + "1" + std::string(300, ')') +
                       "; END_PROGRAM";
    CompilerFixture exhausted;
    EXPECT_EQ(2, exhausted.Parse(deep));
    EXPECT_NE(std::string::npos, exhausted.out.find(": error: memory exhausted\n"));
}

TEST(Parser, ErrorLimitStopsAtTheNextStatementList) {
    // Exactly 51 errors: the next statement list reduction adds the fatal record and abandons.
    std::string source = "PROGRAM MAIN VAR x : INT; END_VAR\n";
    // Each undeclared name, u0 to u50, costs one error.
    for (int i = 0; i < 51; ++i) source += "x := u" + std::to_string(i) + ";\n";
    source += "x := 1;\nx := 2;\nEND_PROGRAM\n";
    CompilerFixture f;
    EXPECT_EQ(1, f.Parse(source));
    // The fatal record counts as well: 51 + 1.
    EXPECT_EQ(52, f.q->Errors().GetErrorCount());
    EXPECT_NE(std::string::npos, f.out.find("t.st error: fatal error, too much errors, process aborted\n"));
    // A following source stops at its first statement list reduction again.
    EXPECT_EQ(1, f.Parse("PROGRAM AUX VAR y : INT; END_VAR y := 1; y := 2; END_PROGRAM", "u.st"));
    // The count carries over between sources of one compiler, so the second file adds just its own
    // fatal record.
    EXPECT_EQ(53, f.q->Errors().GetErrorCount());
    // Bad declarations alone never abort.
    std::string declarations = "VAR_GLOBAL\n";
    for (int i = 0; i < 60; ++i) declarations += "  v" + std::to_string(i) + " : INT := 1.5;\n";
    declarations += "END_VAR\nPROGRAM MAIN VAR x : INT; END_VAR x := 1; END_PROGRAM\n";
    CompilerFixture d;
    // 60 errors are past the limit, yet the parse completes: the body holds a single statement,
    // whereas the two statements of u.st were enough to abandon it.
    EXPECT_EQ(0, d.Parse(declarations));
    EXPECT_EQ(60, d.q->Errors().GetErrorCount());
}

TEST(Parser, BrokenDeclarationResumesAtTheNextSemicolon) {
    CompilerFixture f;
    f.Parse("VAR_GLOBAL a : INT := ; b : INT; c d : INT; e : BOOL; END_VAR\n");
    // The declaration with the error is dropped whole, and those behind its semicolon are kept.
    EXPECT_EQ(nullptr, f.q->GlobalSymbols().Lookup("a"));
    EXPECT_NE(nullptr, f.q->GlobalSymbols().Lookup("b"));
    EXPECT_NE(nullptr, f.q->GlobalSymbols().Lookup("e"));
    CompilerFixture g;
    g.Parse("VAR_GLOBAL x : INT y : INT; END_VAR\n");
    // The missing semicolon is reported at column 20, where y starts, and both variables survive.
    EXPECT_EQ("t.st(1,20) : error: forgotten \";\" ?\n", g.out);
    EXPECT_NE(nullptr, g.q->GlobalSymbols().Lookup("x"));
    EXPECT_NE(nullptr, g.q->GlobalSymbols().Lookup("y"));
}

TEST(Parser, LongOperatorChainsNeedNoDeepRecursion) {
    // 200000 operands: folding, checking, dumping and deleting the tree all run in loops.
    std::string chain = "x := a";
    // The operands are a variable, so folding cannot shorten the tree, and its depth grows with
    // each plus.
    for (int i = 0; i < 200000; ++i) chain += "+a";
    CompilerFixture f;
    f.q->KeepTrees(true);
    EXPECT_EQ(0, f.Parse("PROGRAM MAIN VAR x, a : INT; END_VAR " + chain + "; END_PROGRAM"));
    EXPECT_EQ("", f.out);
    // More than 20 characters per operand show that the dump covers the long chain.
    EXPECT_GT(f.q->LastTreeXml().size(), 200000u * 20);
    std::string constants = "VAR_GLOBAL CONSTANT k : INT := 1; END_VAR VAR_GLOBAL s : INT := k";
    for (int i = 0; i < 200000; ++i) constants += "+k";
    CompilerFixture g;
    g.q->KeepTrees(true);
    EXPECT_EQ(0, g.Parse(constants + "; END_VAR"));
    // Here everything folds to one value: 1 + 200000 * 1.
    EXPECT_NE(std::string::npos, g.q->LastTreeXml().find("name=\"s\" value=\"200001\""));
}
}  // namespace
