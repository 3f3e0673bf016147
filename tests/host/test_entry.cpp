#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "command_output.h"

namespace {
using fennrel_test::command_output;
std::string exe() { return FENNREL_EXE; }
bool has_default_rom(const std::string& out) { return out.find("no built-in boot ROM") == std::string::npos; }
}  // namespace

TEST(HostEntry, HeadlessRunsTheBuiltInRomAndExitsZero) {
    int status = -1;
    const std::string out = command_output(exe() + " --headless", &status);
    if (!has_default_rom(out)) GTEST_SKIP() << "built without the guest programs";
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    EXPECT_NE(out.find("fennrel: "), std::string::npos);
    EXPECT_NE(out.find("tty: "), std::string::npos) << out;  // the demo prints through the guest TTY
    EXPECT_NE(out.find("fennrel: guest ended"), std::string::npos) << out;
    EXPECT_NE(out.find("fennrel: game entry 0x80010000 reached"), std::string::npos) << out;
}

TEST(HostEntry, ArgumentErrors) {
    struct Case {
        const char* args;
        int exit_code;
        const char* text;
    };
    const Case cases[] = {
        {"--help", 0, "usage"},
        {"--no-such-option", 2, "unknown option --no-such-option"},
        {"--bios", 2, "--bios needs a value"},
        {"--headless --bios /nonexistent/bios.bin", 1, "cannot open BIOS file /nonexistent/bios.bin"},
        {"a.bin b.bin", 2, "unexpected argument b.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        int status = -1;
        const std::string out = command_output(exe() + " " + c.args, &status);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.exit_code) << out;
        EXPECT_NE(out.find(c.text), std::string::npos) << out;
    }
}

TEST(HostEntry, RefusesABiosOfTheWrongSize) {
    const auto path = std::filesystem::temp_directory_path() / ("fennrel-short-" + std::to_string(getpid()) + ".bin");
    {
        std::ofstream f(path, std::ios::binary);
        f << std::string(524287, '\0');
    }
    int status = -1;
    const std::string out = command_output(exe() + " --headless --bios " + path.string(), &status);
    std::filesystem::remove(path);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(out.find("is 524287 bytes, not 524288 bytes"), std::string::npos) << out;
}
