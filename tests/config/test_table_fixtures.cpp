// Every refusal message of game.toml's tables, over the fixture files in
// tests/config/fixtures: each case is a small game.toml body and the outcome
// it must give.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "game_toml_fixture.h"

namespace fs = std::filesystem;
using fennrel_test::load_game;

namespace {

struct FixtureCase {
    std::string file;
    std::string name;
    std::string expect;  // "ok", "library: <key>", or the message
    bool recompiler = true;
    std::string body;
    std::string top;  // lines after "+top", before the [game] table
};

std::vector<FixtureCase> read_cases(const fs::path& file) {
    std::ifstream in(file);
    std::vector<FixtureCase> out;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("### ", 0) == 0) {
            out.push_back({file.filename().string(), line.substr(4), "", true, "", ""});
        } else if (out.empty()) {
            continue;  // the file's own comment
        } else if (line.rfind("=> ", 0) == 0) {
            out.back().expect = line.substr(3);
        } else if (line == "+no-recompiler") {
            out.back().recompiler = false;
        } else if (line.rfind("+top ", 0) == 0) {
            out.back().top += line.substr(5) + "\n";
        } else {
            out.back().body += line + "\n";
        }
    }
    return out;
}

}  // namespace

TEST(GameTomlFixtures, EveryCaseGivesItsOutcome) {
    const fs::path dir = fs::path(FENNREL_SOURCE_DIR) / "tests/config/fixtures";
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".cases") files.push_back(e.path());
    ASSERT_FALSE(files.empty());
    size_t cases = 0;
    for (const fs::path& f : files) {
        for (const FixtureCase& c : read_cases(f)) {
            SCOPED_TRACE(c.file + ": " + c.name);
            ASSERT_FALSE(c.expect.empty()) << "case without an outcome";
            ++cases;
            const auto r = load_game(c.body, c.recompiler, c.top);
            if (c.expect == "ok") {
                EXPECT_TRUE(r.ok) << r.error;
            } else if (c.expect.rfind("library: ", 0) == 0) {
                // The library's own type or key error names the key.
                EXPECT_FALSE(r.ok);
                EXPECT_NE(r.error.find(c.expect.substr(9)), std::string::npos) << r.error;
            } else {
                EXPECT_EQ(r.error, c.expect);
            }
        }
    }
    EXPECT_GT(cases, 100u);
}
