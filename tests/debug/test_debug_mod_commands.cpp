// The mod commands of the debug protocol: running a command a plugin
// registered (arguments in, reply text escaped out) and listing the mods'
// counters. The plugin tables live for the process and have no removal, so
// these cases use names no other test registers.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

#include "debug_dispatch.h"
#include "mods/plugin_api/plugin_api.h"

namespace {

using fennrel_test::dispatch;

// Echoes its argument text; result: its length.
int dbgmod_echo(const char* argument, char* output, int capacity) {
    std::snprintf(output, size_t(capacity), "%s", argument);
    return int(std::strlen(argument));
}
// Says nothing and fails.
int dbgmod_fail(const char*, char* output, int) {
    output[0] = '\0';
    return -1;
}
// A reply of every awkward kind: quotes, backslashes, line feeds, tabs and
// another control character.
int dbgmod_awkward(const char*, char* output, int capacity) {
    std::snprintf(output, size_t(capacity), "a\"b\\c\nd\te\x01" "f");
    return 7;
}
// Fills the whole reply buffer with double quotes (each escapes to two
// characters).
int dbgmod_quotes(const char*, char* output, int capacity) {
    std::memset(output, '"', size_t(capacity));
    return capacity;
}

std::string reply_text(const std::string& r) {
    std::smatch m;
    return std::regex_search(r, m, std::regex("\"reply\":\"((?:[^\"\\\\]|\\\\.)*)\"\\}")) ? m[1].str() : "<none>";
}

TEST(DebugModCommands, RunsRegisteredCommandsWithTheirArguments) {
    ASSERT_EQ(psx_mod_register_command("dbgmod.echo", dbgmod_echo), 1);
    ASSERT_EQ(psx_mod_register_command("dbgmod.fail", dbgmod_fail), 1);
    ASSERT_EQ(psx_mod_register_command("dbgmod.awkward", dbgmod_awkward), 1);
    ASSERT_EQ(psx_mod_register_command("dbgmod.quotes", dbgmod_quotes), 1);
    const struct {
        const char* line;
        const char* want;  // the whole reply line
    } cases[] = {
        {"{\"cmd\":\"mod_cmd\",\"id\":4,\"name\":\"dbgmod.echo\",\"args\":\"hello world\"}",
         "{\"id\":4,\"ok\":true,\"result\":11,\"reply\":\"hello world\"}\n"},
        // Without "args" the command gets an empty text.
        {"{\"cmd\":\"mod_cmd\",\"name\":\"dbgmod.echo\"}", "{\"id\":0,\"ok\":true,\"result\":0,\"reply\":\"\"}\n"},
        // The argument's JSON escapes reach the command undone; its reply is
        // escaped again.
        {"{\"cmd\":\"mod_cmd\",\"name\":\"dbgmod.echo\",\"args\":\"say \\\"hi\\\" \\\\ \\u0041\"}",
         "{\"id\":0,\"ok\":true,\"result\":12,\"reply\":\"say \\\"hi\\\" \\\\ A\"}\n"},
        // A bare number is the text as written, not a rewritten one.
        {"{\"cmd\":\"mod_cmd\",\"name\":\"dbgmod.echo\",\"args\":123}",
         "{\"id\":0,\"ok\":true,\"result\":3,\"reply\":\"123\"}\n"},
        // A registered command that fails is no unknown command.
        {"{\"cmd\":\"mod_cmd\",\"id\":2,\"name\":\"dbgmod.fail\"}",
         "{\"id\":2,\"ok\":true,\"result\":-1,\"reply\":\"\"}\n"},
        // Line feeds become \n, other control characters are dropped.
        {"{\"cmd\":\"mod_cmd\",\"name\":\"dbgmod.awkward\"}",
         "{\"id\":0,\"ok\":true,\"result\":7,\"reply\":\"a\\\"b\\\\c\\ndef\"}\n"},
        {"{\"cmd\":\"mod_cmd\",\"id\":5,\"name\":\"dbgmod.none\"}",
         "{\"id\":5,\"ok\":false,\"error\":\"unknown mod command\"}\n"},
        {"{\"cmd\":\"mod_cmd\",\"id\":6}", "{\"id\":6,\"ok\":false,\"error\":\"name required\"}\n"},
        {"{\"cmd\":\"mod_cmd\",\"name\":\"\"}", "{\"id\":0,\"ok\":false,\"error\":\"name required\"}\n"},
        {"mod_cmd", "{\"id\":0,\"ok\":false,\"error\":\"name required\"}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(dispatch(c.line), c.want);
    }

    // The fullest reply, 1,023 quotes (the runner keeps the last byte for
    // the NUL), escaped whole: 2,046 characters.
    const std::string r = dispatch("{\"cmd\":\"mod_cmd\",\"name\":\"dbgmod.quotes\"}");
    EXPECT_NE(r.find("\"result\":1024,"), std::string::npos) << r.substr(0, 80);
    const std::string text = reply_text(r);
    EXPECT_EQ(text.size(), 2046u);
    EXPECT_EQ(text.find_first_not_of("\\\""), std::string::npos);

    // An argument longer than 1,023 characters reaches the command cut.
    const std::string long_line =
        "{\"cmd\":\"mod_cmd\",\"name\":\"dbgmod.echo\",\"args\":\"" + std::string(2000, 'x') + "\"}";
    EXPECT_NE(dispatch(long_line).find("\"result\":1023,"), std::string::npos);
}

TEST(DebugModCommands, CountersListNamesCountsAndOverflow) {
    static const char kAlpha[] = "dbgmod.alpha";
    static const char kDirty[] = "dbgmod.\"dirty\\\x01name";
    static const std::string kLong = "dbgmod.long." + std::string(200, 'n');
    psx_mod_counter_add(kAlpha, 3);
    psx_mod_counter_add(kAlpha, 4);
    psx_mod_counter_add(kDirty, 1);
    psx_mod_counter_add(kLong.c_str(), 2);

    const std::string r = dispatch("{\"cmd\":\"mod_counters\",\"id\":8}");
    EXPECT_EQ(r.rfind("{\"id\":8,\"ok\":true,\"frame\":", 0), 0u) << r;
    EXPECT_NE(r.find("{\"name\":\"dbgmod.alpha\",\"count\":7,\"last_frame\":"), std::string::npos) << r;
    // Quotes, backslashes and control characters leave the name.
    EXPECT_NE(r.find("{\"name\":\"dbgmod.dirtyname\",\"count\":1,"), std::string::npos) << r;
    // A long name is cut to 94 characters.
    EXPECT_NE(r.find("{\"name\":\"" + kLong.substr(0, 94) + "\",\"count\":2,"), std::string::npos) << r;
    EXPECT_NE(r.find("],\"overflow\":"), std::string::npos) << r;
    EXPECT_EQ(r.substr(r.size() - 2), "}\n");
    // Every counter the table holds is listed (up to 128).
    const uint32_t held = psx_mod_counters_snapshot(nullptr, nullptr, nullptr, 0, nullptr);
    size_t listed = 0;
    for (size_t at = 0; (at = r.find("{\"name\":", at)) != std::string::npos; ++at) ++listed;
    EXPECT_EQ(listed, held < 128 ? held : 128u);
}

}  // namespace
