// docs/debug-server.md is the protocol's contract: its command tables name
// every command of the server's table, and every command they name is one
// the server answers (or one it answers is removed).
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "debug/server/debug_server.h"

namespace {

namespace fs = std::filesystem;

std::string protocol_doc() {
    std::ifstream in(fs::path(FENNREL_SOURCE_DIR) / "docs/debug-server.md");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The rows of the "## Commands" section's table: the second cell of each.
std::vector<std::string> command_cells(const std::string& doc) {
    std::vector<std::string> cells;
    const size_t start = doc.find("\n## Commands\n");
    if (start == std::string::npos) return cells;
    const size_t end = doc.find("\n## ", start + 1);
    std::istringstream lines(doc.substr(start, end == std::string::npos ? std::string::npos : end - start));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("| ", 0) != 0 || line.rfind("| Group", 0) == 0) continue;
        const size_t bar = line.find(" | ", 2);
        if (bar == std::string::npos) continue;
        cells.push_back(line.substr(bar + 3, line.size() - bar - 3 - (line.back() == '|' ? 1 : 0)));
    }
    return cells;
}

// The items of a cell that name commands: its entries (split at commas and
// semicolons) outside parentheses, each a backquoted name (a trailing `*` stands for a
// family of names).
std::vector<std::string> named_commands(const std::string& cell) {
    std::string flat;
    int depth = 0;
    bool quoted = false;
    for (char c : cell) {
        if (c == '`') quoted = !quoted;
        if (!quoted && c == '(') ++depth;
        if (depth == 0) flat += c;
        if (!quoted && c == ')' && depth > 0) --depth;
    }
    for (char& c : flat)
        if (c == ';') c = ',';
    std::vector<std::string> names;
    std::istringstream items(flat);
    for (std::string item; std::getline(items, item, ',');) {
        const size_t a = item.find('`');
        const size_t b = a == std::string::npos ? a : item.find('`', a + 1);
        if (b == std::string::npos) continue;
        const std::string name = item.substr(a + 1, b - a - 1);
        bool plain = !name.empty();
        for (char c : name) plain = plain && (std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '_' || c == '*');
        if (plain) names.push_back(name);
    }
    return names;
}

bool matches(const std::string& pattern, const std::string& name) {
    if (!pattern.empty() && pattern.back() == '*') return name.rfind(pattern.substr(0, pattern.size() - 1), 0) == 0;
    return pattern == name;
}

TEST(ProtocolDoc, CommandTablesNameEveryCommandOfTheServer) {
    const std::string doc = protocol_doc();
    ASSERT_FALSE(doc.empty());
    const std::vector<std::string> cells = command_cells(doc);
    ASSERT_GT(cells.size(), 10u);
    std::vector<std::string> documented;
    for (const std::string& cell : cells)
        for (const std::string& name : named_commands(cell)) documented.push_back(name);
    std::set<std::string> table;
    for (size_t i = 0; const char* name = debug_server_command_name(i); ++i) table.insert(name);
    ASSERT_GT(table.size(), 300u);
    // Every command the server answers is in the tables.
    for (const std::string& name : table) {
        bool found = false;
        for (const std::string& d : documented) found = found || matches(d, name);
        EXPECT_TRUE(found) << "docs/debug-server.md does not list `" << name << "`";
    }
    // Every command the tables list is one the server answers.
    for (const std::string& d : documented) {
        bool found = false;
        for (const std::string& name : table) found = found || matches(d, name);
        EXPECT_TRUE(found) << "docs/debug-server.md lists `" << d << "`, which the server does not answer";
    }
}

TEST(ProtocolDoc, RemovedCommandsAreListedAsRemoved) {
    const std::string doc = protocol_doc();
    const size_t row = doc.find("| Removed");
    ASSERT_NE(row, std::string::npos);
    const std::string line = doc.substr(row, doc.find('\n', row) - row);
    for (const char* name : {"pause", "continue", "step", "run_to_frame"}) {
        EXPECT_NE(line.find(std::string("`") + name + "`"), std::string::npos) << name;
        const char* reply = debug_server_dispatch_for_tests(name, nullptr);
        EXPECT_NE(std::string(reply).find("\"ok\":false,\"error\":\"" + std::string(name) + " is removed"),
                  std::string::npos)
            << reply;
    }
    // No other row offers them.
    const std::string rest = doc.substr(0, row) + doc.substr(row + line.size());
    EXPECT_EQ(rest.find("`run_to_frame`"), std::string::npos);
    EXPECT_EQ(rest.find("`pause`"), std::string::npos);
}

}  // namespace
