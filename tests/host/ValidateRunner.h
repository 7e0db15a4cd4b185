#pragma once
// Runs `pelorin-host validate` for the tests and checks its result lines:
// "<PASS|FAIL|SKIP>  <test, 28 wide> <detail> [<seconds> s]".

#include "CliRunner.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

inline const std::string kBuild = PELORIN_BUILD_DIR;

struct TLine {
    std::string Mark; // PASS, FAIL, SKIP
    std::string Test;
    std::string Detail;
};

// The result lines: "<mark>  <test, 28 wide> <detail> [<seconds> s]".
inline std::vector<TLine> ResultLines(const std::string& out)
{
    std::vector<TLine> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::string mark = line.substr(0, 4);
        if ((mark != "PASS" && mark != "FAIL" && mark != "SKIP") || line.size() < 36 || line.compare(4, 2, "  ") != 0)
            continue;
        std::string test = line.substr(6, 28);
        test.erase(test.find_last_not_of(' ') + 1);
        lines.push_back({mark, test, line.substr(35)});
    }
    return lines;
}

struct TExpect {
    const char* Mark;
    const char* Test;
    const char* Detail; // a part of it
};

struct TCase {
    const char* What;
    std::string Args;
    std::vector<TExpect> Expect;
};

// Runs each case and checks its lines; the exit status is the number of
// FAIL lines, and every test of the battery reports once.
inline void CheckValidateRuns(const std::vector<TCase>& cases)
{
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        const THostRun r = RunCommandLineHost(kBuild, "validate --seed 1 " + c.Args, 180000);
        const std::vector<TLine> lines = ResultLines(r.Out);
        ASSERT_GE(lines.size(), 11u) << r.Out;
        int failed = 0;
        for (const TLine& l : lines)
            failed += l.Mark == "FAIL" ? 1 : 0;
        EXPECT_EQ(r.ExitCode, static_cast<DWORD>(failed)) << r.Out;
        EXPECT_NE(r.Out.find("Summary: "), std::string::npos) << r.Out;
        EXPECT_NE(r.Out.find(std::to_string(failed) + " failed"), std::string::npos) << r.Out;
        for (const TExpect& e : c.Expect) {
            const TLine* found = nullptr;
            for (const TLine& l : lines)
                if (l.Test == e.Test)
                    found = &l;
            ASSERT_NE(found, nullptr) << "no line for " << e.Test << "\n" << r.Out;
            EXPECT_EQ(found->Mark, e.Mark) << e.Test << "\n" << r.Out;
            EXPECT_NE(found->Detail.find(e.Detail), std::string::npos)
                << e.Test << ": no \"" << e.Detail << "\" in\n" << r.Out;
        }
    }
}

inline std::string Fixture(const std::string& name)
{
    return "\"" + kBuild + "/fixtures/" + name + "\"";
}

inline std::string Example(const std::string& name)
{
    return "\"" + kBuild + "/examples/" + name + "\"";
}

