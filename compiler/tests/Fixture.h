/*
 * Drives the compiler inside the test process: construction sets the options, directs diagnostics
 * into a string and loads a target, after which Parse may be called repeatedly on the same
 * compiler state. The compiler is given that string's address, so a fixture has to stay where it
 * was built.
 */
#pragma once
// An in-process compiler over the fixture target whose diagnostics are collected in a text.
#include <memory>
#include <string>

#include "RunQuillet.h"
#include "compiler/Quillet.h"

struct CompilerFixture {
    std::unique_ptr<CQuillet> q;
    std::string out;

    explicit CompilerFixture(const std::string& targetXml = ReadText(FixtureTarget()), bool packed = false,
                             bool compatible = false, bool constantOptimisation = true) {
        q = std::make_unique<CQuillet>();
        q->Options().packedBool = packed;
        q->Options().compatibleBool = compatible;
        q->Options().constantOptimisation = constantOptimisation;
        q->Errors().SetCapture(&out);
        std::string problem = q->LoadTargetText(targetXml);
        // A failed load replaces the collected text, so comparing it with the expected diagnostics
        // exposes the failure.
        if (!problem.empty()) out = "target: " + problem;
    }
    int Parse(const std::string& source, const std::string& name = "t.st") { return q->ParseSource(source, name); }
};

// The fixture target with one DATATYPE line changed.
inline std::string TargetWith(const std::string& from, const std::string& to) {
    std::string xml = ReadText(FixtureTarget());
    size_t at = xml.find(from);
    // The first match alone is replaced; without a match the target comes back unchanged.
    if (at != std::string::npos) xml.replace(at, from.size(), to);
    return xml;
}
