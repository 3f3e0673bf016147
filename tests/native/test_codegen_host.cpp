// The codegen host's shared core: project folder discovery, build paths, the
// tool run protocol (fake tools started without a shell), JSON strings and
// the setup sidecar files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "codegen_fixture.h"
#include "core/checksums.h"
#include "native/codegen/codegen_host.h"

using fennrel::codegen::host_state;
using fennrel::codegen::reset_host_state;
using fennrel_test::read_text;
using fennrel_test::ScratchDir;

namespace {

const CodegenHostConfig kConfig = {
    "Test Game", "TESTGAME_PROJECT_ROOT", "TESTGAME_BUILD_DIR", "TESTGAME_FORCE_SETUP", nullptr, nullptr, nullptr,
    "generated/SLUS_000.01_dispatch.c", "build-release", "psx-runtime", "testgame", nullptr, nullptr, nullptr};

void use_config() {
    reset_host_state();
    host_state().config = &kConfig;
    host_state().target = kConfig.build_target;
    host_state().product_name = kConfig.product_name;
}

std::string make_project(ScratchDir& s, const std::string& rel) {
    s.file(rel + "/game.toml", "[game]\n");
    s.file(rel + "/fennrel/fennrel_cli.py", "");
    return s.path(rel);
}

struct HostProgress {
    std::vector<std::pair<std::string, float>> calls;
    static void fn(void* user, const char* text, float f) {
        static_cast<HostProgress*>(user)->calls.emplace_back(text ? text : "(null)", f);
    }
};

// A fake tool: the "interpreter" is a shell script that ignores the script
// argument and prints `body`'s output, then exits with `status`.
std::string fake_tool(ScratchDir& s, const std::string& name, const std::string& body) {
    return s.file(name, "#!/bin/sh\n" + body, 0755);
}

int run_tool(const std::string& tool, HostProgress* p, std::string* err, const char* label = "fennrel generate") {
    const char* argv[] = {tool.c_str(), "fennrel_cli.py", "generate", nullptr};
    char buf[1024] = "";
    const int r = run_cli_posix(argv, p ? HostProgress::fn : nullptr, p, buf, sizeof buf, label);
    if (err) *err = buf;
    return r;
}

// Four bytes appended to `data` that give the whole a CRC-32 of `want`.
void force_crc(std::vector<uint8_t>& data, uint32_t want) {
    uint32_t table[256];
    uint8_t inv[256];
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
        inv[c >> 24] = uint8_t(i);
    }
    uint32_t cur = 0xFFFFFFFFu;
    for (uint8_t b : data) cur = (cur >> 8) ^ table[(cur ^ b) & 0xFF];
    uint32_t reg = want ^ 0xFFFFFFFFu;
    for (int i = 0; i < 4; ++i) {
        const uint8_t k = inv[reg >> 24];
        reg = ((reg ^ table[k]) << 8) | k;
    }
    const uint32_t bytes = reg ^ cur;
    for (int i = 0; i < 4; ++i) data.push_back(uint8_t(bytes >> (8 * i)));
}

std::string write_bios(ScratchDir& s, const std::string& rel, uint32_t crc, size_t size = 524288) {
    std::vector<uint8_t> data(size - 4, 0x5A);
    force_crc(data, crc);
    const std::string p = s.path(rel);
    s.file(rel, std::string(data.begin(), data.end()));
    return p;
}

}  // namespace

TEST(CodegenHost, ProjectDiscovery) {
    ScratchDir s;
    use_config();
    const std::string cwd = s.dir("elsewhere");
    char old[1024];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(cwd.c_str()), 0);
    // A folder named by the variable but without its tool script is ignored.
    s.file("bare/game.toml", "");
    s.env("TESTGAME_PROJECT_ROOT", s.path("bare").c_str());
    EXPECT_EQ(discover_project_root(), 0);
    EXPECT_EQ(looks_like_project_root(s.path("bare").c_str()), 0);
    // The upward walk from the current directory.
    const std::string proj = make_project(s, "proj");
    s.dir("proj/a/b/c");
    ASSERT_EQ(chdir(s.path("proj/a/b/c").c_str()), 0);
    ASSERT_EQ(discover_project_root(), 1);
    EXPECT_EQ(host_state().project_root, proj);
    // The release layout: <base>/releases/<version>/bin finds <base>/src/current.
    make_project(s, "opt/x/src/current");
    ASSERT_EQ(try_dunvale_src_current(s.dir("opt/x/releases/2/bin").c_str()), 1);
    EXPECT_EQ(host_state().project_root, s.path("opt/x/src/current"));
    ASSERT_EQ(try_dunvale_src_current(s.path("opt/x/releases").c_str()), 1);
    // The variable wins when it names a project folder.
    s.env("TESTGAME_PROJECT_ROOT", s.path("opt/x/src/current").c_str());
    ASSERT_EQ(chdir(cwd.c_str()), 0);
    ASSERT_EQ(discover_project_root(), 1);
    EXPECT_EQ(host_state().project_root, s.path("opt/x/src/current"));
    ASSERT_EQ(chdir(old), 0);
    char buf[8];
    EXPECT_EQ(join_path(buf, sizeof buf, "ab/", "cd"), 1);
    EXPECT_STREQ(buf, "ab/cd");
    EXPECT_EQ(join_path(buf, sizeof buf, "abcd", "efgh"), 0);
    EXPECT_EQ(join_path(buf, sizeof buf, "", "x"), 1);
    EXPECT_STREQ(buf, "x");
}

TEST(CodegenHost, BuildPaths) {
    ScratchDir s;
    use_config();
    s.env("TESTGAME_BUILD_DIR", nullptr);
    host_state().project_root = make_project(s, "p");
    ASSERT_EQ(resolve_build_paths(), 1);
    EXPECT_EQ(host_state().build_dir, s.path("p/build-release"));
    EXPECT_EQ(host_state().product_path, s.path("p/build-release/testgame"));
    // An existing "build" folder is taken over the missing preferred one.
    s.dir("p/build");
    ASSERT_EQ(resolve_build_paths(), 1);
    EXPECT_EQ(host_state().build_dir, s.path("p/build"));
    // The exe-name file renames the product, trailing blanks removed.
    s.file("p/build/fennrel_exe_name-psx-runtime.txt", "game-v2  \t\r\nignored\n");
    ASSERT_EQ(resolve_build_paths(), 1);
    EXPECT_EQ(host_state().product_path, s.path("p/build/game-v2"));
    s.env("TESTGAME_BUILD_DIR", s.path("custom").c_str());
    ASSERT_EQ(resolve_build_paths(), 1);
    EXPECT_EQ(host_state().product_path, s.path("custom/testgame"));
}

TEST(CodegenHost, JsonStrings) {
    struct Case {
        const char* line;
        const char* key;
        size_t size;
        const char* want;
        int ok;
    } cases[] = {
        {R"({"event":"phase","phase":"emit"})", "phase", 64, "emit", 1},
        {R"({"event": "phase"})", "event", 64, "", 0},  // a space before the value: no match
        {R"({"message":"a\"b\\c\/d"})", "message", 64, "a\"b\\c/d", 1},
        {R"({"message":"tab\there\nnl"})", "message", 64, "tab here nl", 1},
        {R"({"message":"\u00e9\u20ac"})", "message", 64, "\xC3\xA9\xE2\x82\xAC", 1},
        {R"({"message":"\ud83d\ude00!"})", "message", 64, "\xF0\x9F\x98\x80!", 1},
        {R"({"message":"\ud83dx"})", "message", 64, "?x", 1},
        {R"({"message":"\u0001\uzz"})", "message", 64, " uzz", 1},
        {R"({"message":"abcdef"})", "message", 4, "abc", 1},
        {R"({"message":"\u20ac"})", "message", 3, "", 0},  // does not fit: nothing copied
        {R"({"message":"unterminated)", "message", 64, "unterminated", 1},
        {R"({"message":""})", "message", 64, "", 0},
    };
    for (const Case& c : cases) {
        char out[64];
        EXPECT_EQ(json_get_string(c.line, c.key, out, c.size), c.ok) << c.line;
        EXPECT_STREQ(out, c.want) << c.line;
    }
}

TEST(CodegenHost, ToolRunProtocol) {
    ScratchDir s;
    use_config();
    HostProgress p;
    std::string err;
    // Phase lines become progress; stderr is read as well.
    const std::string ok = fake_tool(s, "ok.sh",
                                     "echo '{\"event\":\"phase\",\"phase\":\"emit\",\"pct\": 0.4}'\n"
                                     "echo '{\"event\":\"phase\",\"message\":\"Compiling\",\"phase\":\"cc\"}'\n"
                                     "echo '{\"event\":\"log\",\"message\":\"note\"}' >&2\n"
                                     "echo '{\"event\":\"phase\"}'\n"
                                     "exit 0\n");
    ASSERT_EQ(run_tool(ok, &p, &err), 1);
    ASSERT_EQ(p.calls.size(), 4u);
    EXPECT_EQ(p.calls[0].first, "emit");
    EXPECT_FLOAT_EQ(p.calls[0].second, 0.4f);
    EXPECT_EQ(p.calls[1].first, "Compiling");
    EXPECT_FLOAT_EQ(p.calls[1].second, -1.0f);
    EXPECT_EQ(p.calls[2].first, "note");
    EXPECT_EQ(p.calls[3].first, "(null)");
    EXPECT_EQ(host_state().last_exit_code, 0);
    // A refused disc: exit 3 with the error event's message.
    const std::string refused = fake_tool(s, "refused.sh",
                                          "echo '{\"event\":\"error\",\"message\":\"bad disc\","
                                          "\"refused_given_disc\":true}'\necho trailing\nexit 3\n");
    EXPECT_EQ(run_tool(refused, nullptr, &err), 0);
    EXPECT_EQ(err, "Disc verification failed: bad disc");
    EXPECT_EQ(host_state().disc_refused, 1);
    EXPECT_EQ(host_state().last_exit_code, 3);
    // Other failures: the last error-looking line wins over the last line.
    const std::string failed = fake_tool(s, "failed.sh", "echo 'Traceback (most recent call last)'\necho done\nexit 2\n");
    EXPECT_EQ(run_tool(failed, nullptr, &err, "fennrel rebuild"), 0);
    EXPECT_EQ(err, "fennrel rebuild failed (exit 2): Traceback (most recent call last)");
    EXPECT_EQ(host_state().disc_refused, 0);
    const std::string silent = fake_tool(s, "silent.sh", "exit 3\n");
    EXPECT_EQ(run_tool(silent, nullptr, &err), 0);
    EXPECT_EQ(err, "Disc verification failed (wrong dump).");
    // Killed by a signal: exit code 1.
    const std::string killed = fake_tool(s, "killed.sh", "kill -9 $$\n");
    EXPECT_EQ(run_tool(killed, nullptr, &err), 0);
    EXPECT_EQ(host_state().last_exit_code, 1);
    EXPECT_EQ(err, "fennrel generate failed (exit 1).");
    // A tool that cannot start.
    EXPECT_EQ(run_tool(s.path("missing-tool"), nullptr, &err), 0);
    EXPECT_EQ(err.rfind("Failed to spawn fennrel generate: ", 0), 0u) << err;
    // A reported toolchain folder is remembered and reaches the next tool's
    // environment, not the host's.
    const std::string bin = s.dir("tc/bin");
    s.env("FENNREL_TOOLCHAIN_DIR", nullptr);
    const std::string result = fake_tool(s, "result.sh", "echo '{\"event\":\"result\",\"toolchain_bin\":\"" + bin + "\"}'\n");
    ASSERT_EQ(run_tool(result, nullptr, &err), 1);
    EXPECT_EQ(host_state().remembered_toolchain_bin, bin);
    EXPECT_EQ(std::getenv("FENNREL_TOOLCHAIN_DIR"), nullptr);
    const std::string echo_env = fake_tool(s, "env.sh", "echo \"dir=$FENNREL_TOOLCHAIN_DIR\"\nexit 9\n");
    EXPECT_EQ(run_tool(echo_env, nullptr, &err), 0);
    EXPECT_EQ(err, "fennrel generate failed (exit 9): dir=" + s.path("tc"));
    // A long message is cut without splitting a UTF-8 sequence.
    std::string long_msg(478, 'x');
    const std::string cut = fake_tool(s, "cut.sh", "printf '%s\\342\\202\\254\\n' '" + long_msg + "'\nexit 5\n");
    EXPECT_EQ(run_tool(cut, nullptr, &err), 0);
    EXPECT_EQ(err, "fennrel generate failed (exit 5): " + long_msg);
    // And the error buffer's own limit cuts whole sequences too.
    const std::string euros = fake_tool(s, "euros.sh", "printf '\\342\\202\\254%.0s' 1 2 3 4 5 6 7 8 9; echo; exit 5\n");
    const char* argv[] = {euros.c_str(), nullptr};
    char small[40];
    EXPECT_EQ(run_cli_posix(argv, nullptr, nullptr, small, sizeof small, "x"), 0);
    EXPECT_STREQ(small, "x failed (exit 5): \xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC");
}

TEST(CodegenHost, Sidecars) {
    ScratchDir s;
    use_config();
    char old[1024];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(s.dir("cwd").c_str()), 0);
    host_state().project_root = make_project(s, "p");
    s.dir("p/build-release");
    ASSERT_EQ(resolve_build_paths(), 1);
    // A BIOS chosen relative to the project folder is stored as its real path
    // in every place; a disc follows it.
    s.file("p/bios/mine.bin", "x");
    host_persist_setup(nullptr, "/discs/game.cue", "bios/../bios/mine.bin");
    EXPECT_TRUE(host_state().bios_chosen);
    EXPECT_EQ(host_state().staged_bios, s.path("p/bios/mine.bin"));
    for (const char* where : {"p/bios.cfg", "cwd/bios.cfg", "p/build-release/bios.cfg"})
        EXPECT_EQ(read_text(s.path(where)), s.path("p/bios/mine.bin") + "\n") << where;
    EXPECT_EQ(read_text(s.path("p/disc.cfg")), "/discs/game.cue\n");
    // The built-in BIOS (empty choice) deletes every bios.cfg.
    host_persist_setup(nullptr, nullptr, "");
    for (const char* where : {"p/bios.cfg", "cwd/bios.cfg", "p/build-release/bios.cfg"})
        EXPECT_NE(access(s.path(where).c_str(), F_OK), 0) << where;
    // A multi-disc set: one path a line; a first empty path clears them.
    const char* discs[] = {"/d/1.cue", "/d/2.cue", "", "/d/4.cue"};
    host_persist_setup_discs(nullptr, discs, 4, nullptr);
    EXPECT_EQ(read_text(s.path("p/disc.cfg")), "/d/1.cue\n/d/2.cue\n\n/d/4.cue\n");
    EXPECT_EQ(host_state().wizard_discs.size(), 4u);
    const char* first_empty[] = {"", "/d/2.cue"};
    host_persist_setup_discs(nullptr, first_empty, 2, nullptr);
    EXPECT_NE(access(s.path("p/disc.cfg").c_str(), F_OK), 0);
    EXPECT_NE(access(s.path("p/build-release/disc.cfg").c_str(), F_OK), 0);

    // disc.cfg sync: a product disc.cfg starting with a blank line is replaced,
    // a real one is kept.
    const std::string product = host_state().product_path;
    s.file("p/disc.cfg", "/d/project.cue\n\n");
    s.file("p/build-release/disc.cfg", "\n/d/old.cue\n");
    sync_project_disc_cfg_to_product(product.c_str());
    EXPECT_EQ(read_text(s.path("p/build-release/disc.cfg")), "/d/project.cue\n");
    s.file("p/build-release/disc.cfg", "/d/mine.cue\n");
    sync_project_disc_cfg_to_product(product.c_str());
    EXPECT_EQ(read_text(s.path("p/build-release/disc.cfg")), "/d/mine.cue\n");
    // settings.toml is copied once and never overwrites the product's.
    s.file("p/settings.toml", "a = 1\n");
    sync_project_settings_to_product(product.c_str());
    EXPECT_EQ(read_text(s.path("p/build-release/settings.toml")), "a = 1\n");
    EXPECT_NE(access(s.path("p/build-release/settings.toml.setup.tmp").c_str(), F_OK), 0);
    s.file("p/settings.toml", "a = 2\n");
    sync_project_settings_to_product(product.c_str());
    EXPECT_EQ(read_text(s.path("p/build-release/settings.toml")), "a = 1\n");
    // A FIFO as the project's disc.cfg or bios.cfg is never waited on: no
    // disc is copied and no BIOS comes of it.
    ASSERT_EQ(unlink(s.path("p/disc.cfg").c_str()), 0);
    ASSERT_EQ(mkfifo(s.path("p/disc.cfg").c_str(), 0600), 0);
    s.file("p/build-release/disc.cfg", "\n");
    sync_project_disc_cfg_to_product(product.c_str());
    EXPECT_EQ(read_text(s.path("p/build-release/disc.cfg")), "\n");
    ASSERT_EQ(mkfifo(s.path("p/bios.cfg").c_str(), 0600), 0);
    host_state().staged_bios.clear();
    host_state().bios_chosen = true;
    char bios[1024];
    EXPECT_EQ(resolve_bios_arg(bios, sizeof bios), 0);
    EXPECT_STREQ(bios, "");
    ASSERT_EQ(chdir(old), 0);
}

TEST(CodegenHost, RetailBiosAdoption) {
    ScratchDir s;
    use_config();
    char old[1024];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(s.dir("cwd").c_str()), 0);
    host_state().project_root = make_project(s, "games/p");
    // Another CRC under the same name, two levels above: skipped.
    write_bios(s, "bios/scph-1001.bin", 0x12345678u);
    ASSERT_EQ(crc32_compute(read_text(s.path("bios/scph-1001.bin")).data(), 524288), 0x12345678u);
    char out[1100];
    EXPECT_EQ(resolve_bios_arg(out, sizeof out), 0);
    EXPECT_STREQ(out, "");
    // The right image is adopted, staged and written.
    write_bios(s, "bios/scph-1001.bin", 0x37157331u);
    ASSERT_EQ(resolve_bios_arg(out, sizeof out), 1);
    EXPECT_EQ(std::string(out), s.path("bios/scph-1001.bin"));
    EXPECT_EQ(host_state().staged_bios, out);
    EXPECT_EQ(read_text(s.path("games/p/bios.cfg")), std::string(out) + "\n");
    // A blank bios.cfg in the project stops the adoption.
    host_state().staged_bios.clear();
    s.file("games/p/bios.cfg", "\n");
    unlink(s.path("cwd/bios.cfg").c_str());
    EXPECT_EQ(resolve_bios_arg(out, sizeof out), 0);
    // A wrong size is never adopted.
    unlink(s.path("games/p/bios.cfg").c_str());
    write_bios(s, "bios/scph-1001.bin", 0x37157331u, 524292);
    EXPECT_EQ(resolve_bios_arg(out, sizeof out), 0);
    ASSERT_EQ(chdir(old), 0);
}
