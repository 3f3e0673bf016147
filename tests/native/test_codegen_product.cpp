// The recompiler tool (tools/fennrel_cli.py): "generate" writes a game's C
// sources from a disc image, "rebuild" builds the product program with CMake
// and Ninja, and the product runs the game with its code native and ends
// exactly as the interpreter does.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "command_output.h"
#include "hostile_files.h"
#include "core/elf_symbols.h"
#include "guest_run.h"
#include "platform/process.h"
#include "temp_folder.h"

namespace {

const std::string kCli = std::string(FENNREL_SOURCE_DIR) + "/tools/fennrel_cli.py";

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool have(const char* program) { return !fennrel::platform::find_in_path(program).empty(); }

// Runs argv with its standard output a pipe whose reader is gone before the
// program starts (as `| head` leaves it once it has its lines), standard
// error into the file `err`; the wait status.
int run_into_closed_pipe(const std::vector<std::string>& argv, const std::string& err) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    ::close(fds[0]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    int st = -1;
    if (rc != 0 || ::waitpid(pid, &st, 0) != pid) return -1;
    return st;
}

struct Project {
    std::string root;
    Project() {
        root = fennrel_test::make_temp_folder("fennrel-product-").string();
    }
    ~Project() {
        if (!root.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(root, ec);
        }
    }
    // Runs the tool with `args`; its output, `status` its exit status. A
    // product's generated sources are compiled without optimisation here:
    // at the build type's -O2 -g they take most of a rebuild's time, and
    // what is checked (the ending equals the interpreter's) holds the same.
    std::string cli(const std::vector<std::string>& args, int* status,
                    const std::vector<std::string>& extra_env = {}) const {
        int st = 0;
        std::vector<std::string> argv{"python3", kCli};
        argv.insert(argv.end(), args.begin(), args.end());
        // The boot ROM modules the rebuilds share go to the project's own
        // module store, not the user's.
        std::vector<std::string> env{"FENNREL_PRODUCT_GAME_OPT=-O0 -g0", "FENNREL_BIOS_MODULE_OPT=-O0",
                                     "FENNREL_RUNTIME_BUILD=" FENNREL_BINARY_DIR,
                                     "FENNREL_PRODUCT_CACHE=" + root + "/product-cache"};
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        const std::string out = fennrel_test::program_output(argv, &st, {env, ""});
        *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        return out;
    }
    std::string generate(const std::string& disc, int* status) const {
        return cli({"generate", "--project-root", root, "--config", root + "/fennrel.toml", "--disc", disc,
                    "--gen-marker", "game_dispatch.c", "--json-progress"},
                   status);
    }
    // The game of optstore.exe: its game.toml (the --config of generate),
    // a game_options.toml naming the program's store of the option's
    // initial value, and the option saved as 7 in the memory-card folder.
    // The run's arguments.
    std::vector<std::string> option_game(const std::string& disc) const {
        const std::string exe = std::string(FENNREL_GUEST_DIR) + "/optstore.exe";
        auto sym = fennrel_test::elf_symbols(std::string(FENNREL_GUEST_DIR) + "/optstore.elf");
        char hex[2][16];
        std::snprintf(hex[0], sizeof hex[0], "%08X", sym["option_level"]);
        std::snprintf(hex[1], sizeof hex[1], "%08X", sym["option_init_store"]);
        std::ofstream(root + "/fennrel.toml")
            << "[game]\nname = \"Options\"\nexe = \"" << exe
            << "\"\nload_address = \"0x80010000\"\nentry_pc = \"0x80010000\"\n[recompiler]\nseeds = \"seeds.txt\"\n";
        std::ofstream(root + "/game_options.toml") << "[[option]]\nname = \"level\"\naddr = \"" << hex[0]
                                                   << "\"\nsize = 2\ninit_store_pc = \"" << hex[1] << "\"\nmax = 9\n";
        std::filesystem::create_directories(root + "/cards");
        std::ofstream(root + "/cards/game.options") << "format_version=1\nlevel=7\n";
        return {"--game", root + "/fennrel.toml", "--memcard-dir", root + "/cards", "--disc", disc};
    }
    // A disc image of a guest program made by psxexe.
    std::string disc_of(const std::string& exe, const std::string& name) const {
        const std::string cue = root + "/" + name + ".cue";
        fennrel_test::program_output({FENNREL_BINARY_DIR "/tools/psxexe", "disc", exe, cue, "--volume", "FENNREL_TEST"});
        return cue;
    }
};

// The figures a run ends with: TTY lines, the guest's cycle count, the RAM's
// CRC and (for a product) how many native calls ran.
struct Ending {
    std::string tty, cycles, ram;
    unsigned long long native_calls = 0;
};

Ending ending_of(const std::string& out) {
    Ending e;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("tty: ", 0) == 0) e.tty += line.substr(5) + "\n";
        else if (line.find("guest ended") != std::string::npos) e.cycles = line;
        else if (line.find("final RAM crc32") != std::string::npos) e.ram = line;
    }
    e.native_calls = guest_run::number_after(out, "native calls: ");
    return e;
}

TEST(RecompilerTool, GenerateWritesTheGameSourcesFromTheDiscsBootExecutable) {
    Project p;
    ASSERT_FALSE(p.root.empty());
    int status = -1;
    const std::string out = p.generate(std::string(FENNREL_GUEST_DIR) + "/demo.cue", &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("{\"event\":\"result\""), std::string::npos) << out;
    const std::string full = slurp(p.root + "/generated/game_full.c");
    const std::string ranges = slurp(p.root + "/generated/game.ranges");
    const std::string dispatch = slurp(p.root + "/generated/game_dispatch.c");
    // The demo's entry (its PS-X EXE's initial PC) is the first function.
    EXPECT_NE(full.find("func_80010000"), std::string::npos);
    EXPECT_NE(ranges.find("F 80010000 "), std::string::npos) << ranges;
    EXPECT_NE(dispatch.find("fennrel_linked_game_manifest"), std::string::npos);
    EXPECT_NE(dispatch.find("F 80010000 "), std::string::npos) << dispatch;
    EXPECT_EQ(full.find("ds_enter(cpu,"), std::string::npos) << "no game.toml, nothing memoised";

    // The game.toml given with --config names functions for data shards:
    // their compiled code calls the data-shard entry and exit.
    {
        std::ofstream toml(p.root + "/fennrel.toml");
        toml << "[data_shards]\nfuncs = [\"0x80010000\"]\n";
    }
    ASSERT_EQ(p.generate(std::string(FENNREL_GUEST_DIR) + "/demo.cue", &status).empty(), false);
    ASSERT_EQ(status, 0);
    const std::string memo = slurp(p.root + "/generated/game_full.c");
    EXPECT_NE(memo.find("static void body_80010000(CPUState* cpu)"), std::string::npos);
    EXPECT_NE(memo.find("if (N->ds_enter(cpu, 0x80010000u)) return;"), std::string::npos);
    EXPECT_NE(memo.find("N->ds_exit(cpu, 0x80010000u, cpu->pc == ra_in);"), std::string::npos);
    // A malformed list fails the generate, with the reader's message.
    {
        std::ofstream toml(p.root + "/fennrel.toml");
        toml << "[data_shards]\nfuncs = [\"zz\"]\n";
    }
    const std::string bad = p.generate(std::string(FENNREL_GUEST_DIR) + "/demo.cue", &status);
    EXPECT_EQ(status, 1) << bad;
    EXPECT_NE(bad.find("data_shards.funcs"), std::string::npos) << bad;

    // The game_options.toml beside it names the store of an option's
    // initial value: that store, inline, stores what the game-option store
    // gives back (and only where the program links it).
    const std::string opt_disc = p.disc_of(std::string(FENNREL_GUEST_DIR) + "/optstore.exe", "optstore");
    p.option_game(opt_disc);
    std::string out2 = p.generate(opt_disc, &status);
    ASSERT_EQ(status, 0) << out2;
    EXPECT_NE(out2.find("1 game-option store(s) give the saved value"), std::string::npos) << out2;
    const std::string opt = slurp(p.root + "/generated/game_full.c");
    const uint32_t site = fennrel_test::elf_symbols(std::string(FENNREL_GUEST_DIR) + "/optstore.elf")["option_init_store"];
    char pc[16];
    std::snprintf(pc, sizeof pc, "0x%08Xu", site);
    EXPECT_NE(opt.find("extern uint32_t psx_game_option_store(uint32_t address, uint32_t value) __attribute__((weak));"),
              std::string::npos);
    const size_t at = opt.find(std::string("fx_pre(cpu, ") + pc);
    ASSERT_NE(at, std::string::npos) << pc;
    EXPECT_LT(opt.rfind("&& psx_game_option_store)", at), at);
    EXPECT_NE(opt.find("const uint32_t v = (psx_game_option_store(a, ", at), std::string::npos);
    // A game_options.toml the runtime would refuse is ignored with its
    // message; the generate goes on without option stores.
    std::ofstream(p.root + "/game_options.toml") << "[[option]]\nname = \"x\"\naddr = \"0\"\nsize = 4\n";
    out2 = p.generate(opt_disc, &status);
    ASSERT_EQ(status, 0) << out2;
    EXPECT_NE(out2.find("game_options.toml ignored: game_options [[option]] 'x' size must be 1 or 2: 4"),
              std::string::npos)
        << out2;
    EXPECT_EQ(slurp(p.root + "/generated/game_full.c").find("psx_game_option_store"), std::string::npos);
}

TEST(RecompilerTool, GenerateRefusesADiscThatBootsNothingWithStatus3) {
    Project p;
    ASSERT_FALSE(p.root.empty());
    // An image without a file system: nothing on it to boot.
    const std::string not_a_game = p.root + "/blank.iso";
    {
        std::ofstream f(not_a_game, std::ios::binary);
        f << std::string(2048 * 32, '\0');
    }
    int status = -1;
    std::string out = p.generate(not_a_game, &status);
    EXPECT_EQ(status, 3) << out;
    EXPECT_NE(out.find("\"refused_given_disc\":true"), std::string::npos) << out;
    struct stat st {};
    EXPECT_NE(stat((p.root + "/generated/game_dispatch.c").c_str(), &st), 0);
    // A disc that is not there at all is a plain failure, not a refusal.
    out = p.generate(p.root + "/missing.cue", &status);
    EXPECT_EQ(status, 1) << out;
}

// A tool author's mistakes are named on one line with a plain exit status,
// never a traceback, and nothing is written outside the project: a BIOS stem
// that is no C name (or climbs out of the folder), a product or source name
// that names a folder, a missing BIOS image, a project root that is a file.
TEST(RecompilerTool, BadArgumentsAreNamedWithoutATracebackAndWriteNothingOutside) {
    Project p;
    ASSERT_FALSE(p.root.empty());
    const std::string disc = std::string(FENNREL_GUEST_DIR) + "/demo.cue";
    std::filesystem::create_directories(p.root + "/proj");
    std::ofstream(p.root + "/afile") << "x";
    const std::vector<std::string> gen{"generate", "--config", p.root + "/none.toml", "--disc", disc};
    const std::vector<std::string> reb{"rebuild", "--project-root", p.root + "/proj", "--config", "x", "--build-dir",
                                       p.root + "/proj/build", "--target", "t"};
    auto with = [](std::vector<std::string> base, std::initializer_list<std::string> more) {
        base.insert(base.end(), more);
        return base;
    };
    const std::string proj = p.root + "/proj";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string says;
    } cases[] = {
        {with(gen, {"--project-root", proj, "--bios", disc, "--bios-stem", "../../escaped"}), 2, "--bios-stem"},
        {with(gen, {"--project-root", proj, "--bios", disc, "--bios-stem", "two words"}), 2, "--bios-stem"},
        {with(gen, {"--project-root", proj, "--bios", p.root + "/no-such.rom"}), 1, "BIOS image not found"},
        {with(gen, {"--project-root", proj, "--bios", proj}), 1, "BIOS image " + proj + " is not a regular file"},
        {{"generate", "--config", p.root + "/none.toml", "--project-root", proj, "--disc", proj}, 1,
         "Disc image " + proj + " is not a regular file"},
        {with(gen, {"--project-root", p.root + "/afile"}), 1, "afile/generated: Not a directory"},
        {with(reb, {"--exe-basename", "../../escaped"}), 2, "--exe-basename"},
        {with(reb, {"--exe-basename", "game", "--game-stem", ".."}), 2, "--game-stem"},
        {with(reb, {"--exe-basename", "game", "--prune-after", "everything"}), 2,
         "--prune-after takes build-intermediates, not 'everything'"},
        {with(reb, {"--exe-basename", "game", "--diagnostic-dir", proj + "/diag"}), 2, "--diagnostic-dir"},
        {with(gen, {"--project-root", proj, "--disc", proj}), 2, "error: --disc given twice"},
        {with(reb, {"--exe-basename", "game", "--exe-basename", "other"}), 2, "error: --exe-basename given twice"},
    };
    for (const Case& c : cases) {
        int status = -1;
        const std::string out = p.cli(c.args, &status);
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        EXPECT_EQ(status, c.status) << line << "\n" << out;
        EXPECT_NE(out.find("error: "), std::string::npos) << line << "\n" << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << line << "\n" << out;
        EXPECT_EQ(out.find("Traceback"), std::string::npos) << line << "\n" << out;
    }
    // A --config with a FIFO in its place is named and not read (it would
    // hold the generator); the generate goes on without it.
    ASSERT_TRUE(fennrel_test::make_hostile(p.root + "/fifo.toml", fennrel_test::Hostile::fifo));
    int status = -1;
    const std::string fifo = p.cli({"generate", "--project-root", proj, "--config", p.root + "/fifo.toml", "--disc",
                                    disc},
                                   &status);
    EXPECT_EQ(status, 0) << fifo;
    EXPECT_NE(fifo.find("fifo.toml is not a regular file; it is not read"), std::string::npos) << fifo;
    // The build-cost tool names the same faults before it builds anything.
    const std::string cost = std::string(FENNREL_SOURCE_DIR) + "/tools/product_build_cost.py";
    const struct {
        std::vector<std::string> args;
        int status;
        std::string says;
    } cost_cases[] = {
        {{"--disc", p.root + "/fifo.toml"}, 1, "disc image " + p.root + "/fifo.toml is not a regular file"},
        {{"--disc", disc, "--keep", p.root + "/afile"}, 1, "--keep " + p.root + "/afile cannot be made: File exists"},
        {{"--disc", disc, "--cores", "1", "--cores", "2"}, 2, "error: --cores given twice"},
    };
    for (const auto& c : cost_cases) {
        std::vector<std::string> argv{"python3", cost, "--runtime-build", FENNREL_BINARY_DIR};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        int st = -1;
        const std::string said = fennrel_test::program_output(argv, &st);
        EXPECT_EQ(WIFEXITED(st) ? WEXITSTATUS(st) : -1, c.status) << c.says << "\n" << said;
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        EXPECT_EQ(said.find("Traceback"), std::string::npos) << said;
    }
    // Output into a pipe nobody reads any more ends either tool quietly,
    // with the status of a program the closed pipe ended: no traceback, no
    // word about the pipe on standard error.
    const std::vector<std::vector<std::string>> piped = {
        {"python3", kCli, "diagnostics", "--project-root", p.root},
        {"python3", kCli, "generate", "--config", p.root + "/none.toml", "--project-root", proj, "--disc", proj,
         "--json-progress"},
        {"python3", cost, "--runtime-build", FENNREL_BINARY_DIR, "--disc", p.root + "/none.cue"},
    };
    for (const auto& argv : piped) {
        const std::string err = p.root + "/piped.err";
        const int st = run_into_closed_pipe(argv, err);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 141) << argv[2] << ": status " << st << "\n" << slurp(err);
        EXPECT_EQ(slurp(err), "") << argv[2];
        std::filesystem::remove(err);
    }
    // A generate over that whole one that stops between two files (here a
    // folder where the manifest goes) names the file it could not write
    // and leaves no dispatch source marking the mixed set as complete.
    ASSERT_TRUE(std::filesystem::exists(proj + "/generated/game_dispatch.c"));
    std::filesystem::remove(proj + "/generated/game.ranges");
    std::filesystem::create_directory(proj + "/generated/game.ranges");
    const std::string cut = p.cli(with(gen, {"--project-root", proj}), &status);
    EXPECT_EQ(status, 1) << cut;
    EXPECT_NE(cut.find("error: " + proj + "/generated/game.ranges: Is a directory"), std::string::npos) << cut;
    EXPECT_EQ(cut.find("Traceback"), std::string::npos) << cut;
    EXPECT_FALSE(std::filesystem::exists(proj + "/generated/game_dispatch.c"));
    // Nothing landed beside the project: only what the test made is there.
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(p.root)) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"afile", "fifo.toml", "proj"}));
    EXPECT_FALSE(std::filesystem::exists(p.root + "/proj/fennrel/generated/escaped_full.c"));
}

// Product rebuilds run at once against one runtime build make its machine
// object once: the first makes it, the others wait for it and take the
// finished one. A product that has to link the plain objects instead is told
// why on a line of its own. The runtime build here is a stand-in (its cmake
// logs the object's build and holds it until the test lets it end; the
// product's configure then stops), so no compiler runs.
TEST(RecompilerTool, RebuildsAtOnceMakeTheMachineObjectOnceAndSayWhenItIsNotUsed) {
    Project p;
    ASSERT_FALSE(p.root.empty());
    const std::string rt = p.root + "/rt", bin = p.root + "/bin", obj = rt + "/fennrel_machine.o";
    std::filesystem::create_directories(rt);
    std::filesystem::create_directories(bin);
    std::ofstream(rt + "/fennrel_rt-config.cmake") << "set(FENNREL_RT_MACHINE_OBJECT \"" << obj << "\")\n";
    std::ofstream(rt + "/libfennrel_rt.a") << "library";
    std::ofstream(rt + "/build.ninja") << "\n";
    std::ofstream(bin + "/cmake")
        << "#!/bin/sh\n"
           "if [ \"$1\" = --build ] && [ \"$4\" = fennrel_machine_object ]; then\n"
           "  echo made >> \"$2/made.log\"\n"
           "  echo 'stand-in: making the machine object'\n"
           "  while [ ! -e \"$2/go\" ]; do sleep 0.02; done\n"
           "  [ -e \"$2/fail\" ] && exit 1\n"
           "  echo object > \"$2/tmp.o\" && mv \"$2/tmp.o\" \"$2/fennrel_machine.o\"\n"
           "  exit 0\n"
           "fi\n"
           "echo 'stand-in: no product here'\n"
           "exit 1\n";
    std::ofstream(bin + "/ninja") << "#!/bin/sh\nexit 0\n";
    chmod((bin + "/cmake").c_str(), 0755);
    chmod((bin + "/ninja").c_str(), 0755);
    const char* path = std::getenv("PATH");
    fennrel::platform::SpawnOptions options;
    options.env = {"PATH=" + bin + ":" + (path ? path : "/usr/bin:/bin"), "FENNREL_RUNTIME_BUILD=" + rt,
                   "FENNREL_PRODUCT_CACHE=" + p.root + "/product-cache", "FENNREL_PRODUCT_BIOS_MODULE=0"};
    auto argv = [&](const std::string& name) {
        const std::string proj = p.root + "/" + name;
        std::filesystem::create_directories(proj + "/generated");
        std::ofstream(proj + "/generated/game_full.c") << "\n";
        std::ofstream(proj + "/generated/game_dispatch.c") << "\n";
        return std::vector<std::string>{"python3", kCli, "rebuild", "--project-root", proj, "--config",
                                        proj + "/fennrel.toml", "--build-dir", proj + "/build", "--target",
                                        "game_product", "--exe-basename", "game-product", "--no-pgo"};
    };
    auto made = [&] {
        const std::string log = slurp(rt + "/made.log");
        return std::count(log.begin(), log.end(), '\n');
    };

    std::mutex m;
    std::condition_variable cv;
    std::string out[2];
    bool ended[2] = {false, false};
    auto start = [&](int i) {
        return std::thread([&, i, args = argv(i ? "b" : "a")] {
            fennrel_test::spawn_and_read(args, options, [&](std::string_view line) {
                std::lock_guard<std::mutex> g(m);
                out[i].append(line);
                out[i] += '\n';
                cv.notify_all();
            });
            std::lock_guard<std::mutex> g(m);
            ended[i] = true;
            cv.notify_all();
        });
    };
    auto wait_for = [&](int i, std::initializer_list<const char*> says) {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, std::chrono::minutes(2), [&] {
            for (const char* s : says)
                if (out[i].find(s) != std::string::npos) return true;
            return ended[i];
        });
    };
    // The first rebuild makes the object; the second comes while it does.
    std::thread a = start(0);
    const bool a_making = wait_for(0, {"stand-in: making"});
    std::thread b = start(1);
    const bool b_waits = wait_for(1, {"waiting for it", "stand-in: making"});
    std::ofstream(rt + "/go") << "go";
    a.join();
    b.join();
    EXPECT_TRUE(a_making && b_waits);
    EXPECT_EQ(made(), 1) << out[0] << "----\n" << out[1];
    EXPECT_NE(out[1].find("Another rebuild is making the runtime's machine object; waiting for it"),
              std::string::npos)
        << out[1];
    EXPECT_EQ(out[1].find("stand-in: making"), std::string::npos) << out[1];
    for (const std::string& o : out) {
        EXPECT_EQ(o.find("plain objects"), std::string::npos) << o;
        EXPECT_NE(o.find("stand-in: no product here"), std::string::npos) << o;
    }
    ASSERT_EQ(slurp(obj), "object\n");

    // One at a time: an object no older than the library is taken as it
    // is; one older (the library relinked since) is made again, and when it
    // cannot be, or the runtime build cannot make it, the line says why.
    const auto now = std::filesystem::file_time_type::clock::now();
    struct Case {
        std::chrono::minutes object_age;
        bool fails, ninja;
        long made;
        const char* says;
    } cases[] = {
        {std::chrono::minutes(0), false, true, 0, nullptr},
        {std::chrono::minutes(60), true, true, 1, "machine object could not be built (exit status 1)"},
        {std::chrono::minutes(60), false, false, 0, "has no build.ninja to make it"},
        {std::chrono::minutes(60), false, true, 1, nullptr},
    };
    for (const Case& c : cases) {
        std::filesystem::last_write_time(rt + "/libfennrel_rt.a", now - std::chrono::minutes(30));
        std::filesystem::last_write_time(obj, now - c.object_age);
        if (c.fails) std::ofstream(rt + "/fail") << "fail";
        else std::filesystem::remove(rt + "/fail");
        if (c.ninja) std::ofstream(rt + "/build.ninja") << "\n";
        else std::filesystem::remove(rt + "/build.ninja");
        const long before = made();
        int status = -1;
        const std::string o = fennrel_test::program_output(argv("a"), &status, options);
        EXPECT_EQ(made() - before, c.made) << o;
        EXPECT_EQ(o.find("Optimising the runtime's machine") != std::string::npos, c.made == 1) << o;
        if (c.says) {
            EXPECT_NE(o.find("The product links the runtime library's plain objects (slower)"), std::string::npos) << o;
            EXPECT_NE(o.find(c.says), std::string::npos) << o;
        } else {
            EXPECT_EQ(o.find("plain objects"), std::string::npos) << o;
        }
        EXPECT_EQ(o.find("Traceback"), std::string::npos) << o;
    }
}

// Our generator (mips2c), which generate runs: an input that is a FIFO, a
// device, a folder or a huge file, and an output with a FIFO or a folder in
// its place, are named with their reason and fail the run at once, the entry
// left as it was, never waited on.
TEST(RecompilerTool, GeneratorNamesSpecialInputsAndOutputsWithoutWaiting) {
    Project p;
    ASSERT_FALSE(p.root.empty());
    const std::string tool = FENNREL_BINARY_DIR "/tools/mips2c", bad = p.root + "/bad", out = p.root + "/out.c";
    const std::string exe = std::string(FENNREL_GUEST_DIR) + "/demo.exe";
    const std::vector<std::vector<std::string>> inputs = {
        {"--exe", bad, "--no-build", "--emit-c", out},
        {"--image", bad, "--base", "0x80010000", "--no-build", "--emit-c", out},
        {"--captures", bad, "--out-dir", p.root + "/shards"},
    };
    const std::vector<std::vector<std::string>> outputs = {
        {"--exe", exe, "--no-build", "--emit-c", bad},
        {"--exe", exe, "--no-build", "--emit-c", out, "--emit-manifest", bad},
    };
    auto run = [&](const std::vector<std::string>& args, int* status) {
        std::vector<std::string> argv{tool};
        argv.insert(argv.end(), args.begin(), args.end());
        int st = -1;
        const std::string said = fennrel_test::program_output(argv, &st);
        *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        return said;
    };
    for (const auto& c : fennrel_test::kHostileCases) {
        ASSERT_TRUE(fennrel_test::make_hostile(bad, c.kind)) << c.name;
        for (const auto& args : inputs) {
            int status = -1;
            const std::string said = run(args, &status);
            EXPECT_EQ(status, 1) << c.name << " " << args[0] << ": " << said;
            EXPECT_NE(said.find(bad + ": cannot open: " + std::string(c.reason)), std::string::npos)
                << c.name << " " << args[0] << ": " << said;
            EXPECT_NE(said.find("PSX_SHARD_RESULT ok=0 failed=1"), std::string::npos) << said;
            EXPECT_TRUE(fennrel_test::hostile_unchanged(bad, c.kind)) << c.name;
        }
        if (c.kind != fennrel_test::Hostile::fifo && c.kind != fennrel_test::Hostile::folder) continue;
        for (const auto& args : outputs) {
            int status = -1;
            const std::string said = run(args, &status);
            EXPECT_EQ(status, 1) << c.name << ": " << said;
            EXPECT_NE(said.find(bad + ": cannot write: " + std::string(c.reason)), std::string::npos) << said;
            EXPECT_NE(said.find("SHARD FAIL [write]"), std::string::npos) << said;
            EXPECT_TRUE(fennrel_test::hostile_unchanged(bad, c.kind)) << c.name;
        }
    }
    // Neither output was written when one of them could not be.
    EXPECT_FALSE(std::filesystem::exists(out));
    // A value option named twice would drop one of the two: refused, and
    // nothing written.
    for (const char* twice : {"--exe", "--emit-c", "--out-dir"}) {
        int st = -1;
        const std::string said =
            run({"--exe", exe, "--no-build", "--emit-c", out, "--out-dir", p.root, twice, p.root + "/second"}, &st);
        EXPECT_EQ(st, 2) << said;
        EXPECT_NE(said.find("mips2c: " + std::string(twice) + " given twice"), std::string::npos) << said;
        EXPECT_FALSE(std::filesystem::exists(out));
    }
    // The options --captures has no use for are refused with it, before the
    // capture file is read or the shard folder made.
    for (const std::vector<std::string>& extra :
         std::vector<std::vector<std::string>>{{"--parts", "4"},
                                               {"--emit-c", out},
                                               {"--emit-manifest", out},
                                               {"--no-build"},
                                               {"--entry", "0x80010000"},
                                               {"--base", "0x80010000"},
                                               {"--no-follow"}}) {
        std::vector<std::string> args{"--captures", p.root + "/none.json", "--out-dir", p.root + "/shards"};
        args.insert(args.end(), extra.begin(), extra.end());
        int st = -1;
        const std::string said = run(args, &st);
        EXPECT_EQ(st, 2) << extra[0] << ": " << said;
        EXPECT_NE(said.find("mips2c: --captures does not take " + extra[0] +
                            ": each capture record is built as one shard of the functions its seeds reach\nusage:"),
                  std::string::npos)
            << said;
        EXPECT_FALSE(std::filesystem::exists(out));
        EXPECT_FALSE(std::filesystem::exists(p.root + "/shards"));
    }
    // An output in a folder that is not there is named with the reason.
    int status = -1;
    const std::string nowhere = p.root + "/none/out.c";
    const std::string said = run({"--exe", exe, "--no-build", "--emit-c", nowhere}, &status);
    EXPECT_EQ(status, 1) << said;
    EXPECT_NE(said.find("mips2c: " + nowhere + ": cannot write: No such file or directory"), std::string::npos)
        << said;
    EXPECT_NE(said.find("SHARD FAIL [write]"), std::string::npos) << said;
    // An output is written whole beside its place and renamed there: a link
    // in its place is replaced, the file it names left as it was, and no
    // temporary file stays behind.
    const std::string kept = p.root + "/kept.c";
    std::ofstream(kept) << "kept";
    std::filesystem::create_symlink(kept, out);
    const std::string wrote = run({"--exe", exe, "--no-build", "--emit-c", out}, &status);
    EXPECT_EQ(status, 0) << wrote;
    EXPECT_EQ(slurp(kept), "kept");
    EXPECT_FALSE(std::filesystem::is_symlink(out));
    EXPECT_NE(slurp(out).find("FN_EXPORT"), std::string::npos);
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(p.root)) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"bad", "kept.c", "out.c"}));
}

// The one slow test: two products built (the second incrementally in the
// same build directory) and each run against the interpreter.
TEST(RecompilerTool, RebuiltProductsEndAsTheInterpreterDoes) {
    if (!have("cmake") || !have("ninja") || !have("cc") || !have("c++"))
        GTEST_SKIP() << "cmake, ninja and a C/C++ compiler are needed to build a product";
    Project p;
    ASSERT_FALSE(p.root.empty());
    // The third game keeps an option saved as 7 (see option_game): its
    // product and the interpreter both print the saved value. The fourth,
    // the overlay disc, waits for its vertical blanks with the kernel's
    // WaitEvent and ends once START is held.
    const std::string discs[] = {std::string(FENNREL_GUEST_DIR) + "/demo.cue",
                                 p.disc_of(std::string(FENNREL_GUEST_DIR) + "/benchcpu.exe", "benchcpu"),
                                 p.disc_of(std::string(FENNREL_GUEST_DIR) + "/optstore.exe", "optstore"),
                                 std::string(FENNREL_GUEST_DIR) + "/ovldisc.cue"};
    for (const std::string& disc : discs) {
        SCOPED_TRACE(disc);
        const bool options = disc == discs[2];
        const bool overlay = disc == discs[3];
        const std::vector<std::string> pads = overlay ? std::vector<std::string>{"PSX_HOLD_PADS=FFF7"}
                                                      : std::vector<std::string>{};
        const std::vector<std::string> run_args = options ? p.option_game(disc) : std::vector<std::string>{"--disc", disc};
        int status = -1;
        std::string out = p.generate(disc, &status);
        ASSERT_EQ(status, 0) << out;
        // The first game in a build folder of its own, the others in
        // another one.
        const std::string build = p.root + (disc == discs[0] ? "/build-first" : "/build");
        out = p.cli({"rebuild", "--project-root", p.root, "--config", p.root + "/fennrel.toml", "--build-dir", build,
                     "--target", "game_product", "--exe-basename", "game-product", "--no-pgo", "--prune-after",
                     "build-intermediates", "--json-progress"},
                    &status);
        ASSERT_EQ(status, 0) << out;
        // The boot ROM's module is compiled once: the second rebuild, in
        // another build folder, takes it from the module store, and the
        // third keeps the one in its folder, built from the same source.
        const bool compiled = out.find("Compiling the built-in boot ROM's module") != std::string::npos;
        const bool from_store = out.find("taken from the module store") != std::string::npos;
        const bool kept = out.find("Built-in boot ROM module is up to date") != std::string::npos;
        EXPECT_EQ(compiled, disc == discs[0]) << out;
        EXPECT_EQ(from_store, disc == discs[1]) << out;
        EXPECT_EQ(kept, disc == discs[2] || disc == discs[3]) << out;
        const std::string product = build + "/game-product";
        ASSERT_EQ(access(product.c_str(), X_OK), 0) << out;
        // The program exports its game functions for the loader, not the
        // runtime's own symbols (searched by the dynamic loader at every start).
        const std::string exported = fennrel_test::program_output({"nm", "-D", "--defined-only", product});
        EXPECT_NE(exported.find(" func_"), std::string::npos) << exported;
        EXPECT_EQ(exported.find(" overlay_loader_init"), std::string::npos);
        // A runtime build with the machine's object optimised across files
        // (a Release build) has the product link it ahead of the library; the
        // runs below then check that the game still runs natively with it.
        if (access(FENNREL_BINARY_DIR "/fennrel_machine.o", R_OK) == 0) {
            EXPECT_NE(slurp(build + "/build.ninja").find(FENNREL_BINARY_DIR "/fennrel_machine.o"), std::string::npos);
        }
        // It is linked as the runtime's own program is: no shared library
        // that program does without (a Release build links the C++ run-time in).
        const auto needed = [](const std::string& program) {
            std::set<std::string> libs;
            std::istringstream in(fennrel_test::program_output({"readelf", "-d", program}));
            for (std::string line; std::getline(in, line);) {
                const size_t at = line.find("Shared library: [");
                if (at != std::string::npos) libs.insert(line.substr(at + 17, line.find(']', at) - at - 17));
            }
            return libs;
        };
        const std::set<std::string> runtime_libs = needed(FENNREL_EXE);
        EXPECT_FALSE(runtime_libs.empty());
        for (const std::string& lib : needed(product)) EXPECT_EQ(runtime_libs.count(lib), 1u) << lib;
        // PSX_BIOS_MODULE_AFTER: kernel entries before the boot ROM's module
        // is loaded ("" for the default).
        const auto product_run = [&](const std::string& after) {
            std::vector<std::string> argv{"env", "PSX_BIOS_MODULE_AFTER=" + after};
            argv.insert(argv.end(), pads.begin(), pads.end());
            argv.insert(argv.end(), {"timeout", "120", product, "--headless"});
            argv.insert(argv.end(), run_args.begin(), run_args.end());
            return fennrel_test::program_output(argv);
        };
        const std::string interp_out = guest_run::fennrel_output(pads, run_args);
        const Ending interp = ending_of(interp_out);
        EXPECT_FALSE(interp.tty.empty());
        EXPECT_FALSE(interp.cycles.empty());
        // The product carries the native module of its built-in boot ROM:
        // loaded at the start, in the middle of the boot (its kernel calls
        // for the boot's lines are entries 1 to ~40), after 1000 kernel
        // entries when asked (entries only: these short runs do not take
        // that many) or, by default, at 1000 entries or the first entry
        // after 5,000,000 instructions interpreted (what the product's native
        // code runs does not count; the "not loaded" line gives the count).
        // Each run ends as the interpreter's does (the shell's entry is left
        // to the host's boot skip, as interpreted).
        struct Case {
            const char* after;
            const char* says;
        };
        const Case cases[] = {{"0", "fennrel: BIOS backend OpenBIOS"},
                              {"12", "fennrel: boot ROM module loaded after 12 kernel entries"},
                              {"1000", "fennrel: boot ROM module not loaded ("},
                              {"", nullptr}};
        std::string run;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.after);
            run = product_run(c.after);
            // The boot ROM's native code, once loaded, waits for the overlay
            // disc's vertical blanks in the kernel's WaitEvent, polling the
            // event's word in RAM: the poll skip moves those waits on (the
            // interpreter reads them word by word), with the cycles, TTY and
            // RAM the interpreter gives (below).
            // (That disc takes more than 1000 kernel entries: the module is
            // loaded in every case.)
            if (overlay) {
                const unsigned long long waits = guest_run::number_after(run, "RAM wait skip ");
                EXPECT_NE(waits, ~0ull) << run;
                EXPECT_GT(waits, 100ull) << run;
                EXPECT_NE(interp_out.find("RAM wait skip 0 time(s)"), std::string::npos) << interp_out;
            }
            const char* says = overlay && c.says && std::string(c.after) == "1000"
                                   ? "fennrel: boot ROM module loaded after 1000 kernel entries"
                                   : c.says;
            if (!says) {
                const size_t at = run.find(" instructions interpreted; it loads at 1000)");
                if (at != std::string::npos) {
                    const unsigned long long interpreted =
                        std::strtoull(run.c_str() + run.rfind(' ', at - 1) + 1, nullptr, 10);
                    EXPECT_LT(interpreted, 5000000u) << run;
                    // Every run interprets its boot (some million instructions).
                    EXPECT_GT(interpreted, 1000000u) << run;
                }
                says = at != std::string::npos ? "fennrel: boot ROM module not loaded ("
                                               : "fennrel: boot ROM module loaded after ";
            }
            EXPECT_NE(run.find(says), std::string::npos) << run;
            const Ending native = ending_of(run);
            EXPECT_EQ(native.tty, interp.tty);
            EXPECT_EQ(native.cycles, interp.cycles);
            EXPECT_EQ(native.ram, interp.ram);
            EXPECT_GT(native.native_calls, 0u);
            EXPECT_NE(native.native_calls, ~0ull);
        }
        if (disc == discs[1]) {
            // benchcpu never polls: the boot ROM's CD wait is what the poll
            // skip moves forward here, and the cycles above are the
            // interpreter's all the same.
            const unsigned long long skips = guest_run::number_after(run, "poll skip ");
            EXPECT_GT(skips, 0ull) << run;
            EXPECT_NE(skips, ~0ull) << run;
        }
        if (options) {
            EXPECT_NE(ending_of(run).tty.find("option level 7\n"), std::string::npos) << run;
            // Saved again at exit from the option's RAM.
            EXPECT_NE(slurp(p.root + "/cards/game.options").find("\nlevel=7\n"), std::string::npos);
        }
    }
}

// The programs written the way the common PS1 libraries work (their own
// interrupt dispatcher behind HookEntryInt, pads through the kernel's
// buffers and their own serial driver, a file found through the path
// tables) as products, each built incrementally in one build directory
// (without the boot ROM's module, which these short runs never load): each
// run ends as the interpreter's does, with the frame counts, pad words and
// file CRC their checks print.
TEST(RecompilerTool, LibraryStyleProgramsRunAsProductsAsTheInterpreterDoes) {
    if (!have("cmake") || !have("ninja") || !have("cc") || !have("c++"))
        GTEST_SKIP() << "cmake, ninja and a C/C++ compiler are needed to build a product";
    SKIP_WITHOUT_GUEST_ROM(std::string(FENNREL_GUEST_DIR) + "/hookcd.cue");
    Project p;
    ASSERT_FALSE(p.root.empty());
    const struct {
        const char* program;
        std::vector<std::string> lines;
    } cases[] = {
        {"hookvsync",
         {"vsync frames 60 callbacks 60 timeouts 0 sprite 240\n", "gpu irq callbacks 60 flag set 60 cleared 60 waits 0\n",
          "gpu irq edges 1 0 1\n"}},
        {"hookpad", {"own pads frames 60 good 60 pad1 00 41 7FFE\n", "timeouts 0\n"}},
        {"hookcd", {"path table 4 records, M table agrees\n", "vsync frames 10 timeouts 0\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        const std::string disc = std::string(FENNREL_GUEST_DIR) + "/" + c.program + ".cue";
        int status = -1;
        std::string out = p.generate(disc, &status);
        ASSERT_EQ(status, 0) << out;
        out = p.cli({"rebuild", "--project-root", p.root, "--config", p.root + "/fennrel.toml", "--build-dir",
                     p.root + "/build", "--target", "game_product", "--exe-basename", "game-product", "--no-pgo",
                     "--prune-after", "build-intermediates", "--json-progress"},
                    &status, {"FENNREL_PRODUCT_BIOS_MODULE=0"});
        ASSERT_EQ(status, 0) << out;
        const std::string product = p.root + "/build/game-product";
        ASSERT_EQ(access(product.c_str(), X_OK), 0) << out;
        const std::string run = fennrel_test::program_output(
            {"env", "PSX_HOLD_PADS=7FFE", "timeout", "120", product, "--headless", "--disc", disc}, &status);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << run;
        const Ending native = ending_of(run);
        const Ending interp = ending_of(guest_run::fennrel_output({"PSX_HOLD_PADS=7FFE"}, {"--disc", disc}));
        EXPECT_GT(native.native_calls, 0u) << run;
        EXPECT_NE(native.native_calls, ~0ull) << run;
        for (const std::string& line : c.lines) EXPECT_NE(native.tty.find(line), std::string::npos) << run;
        EXPECT_EQ(native.tty, interp.tty);
        EXPECT_EQ(native.cycles, interp.cycles);
        EXPECT_EQ(native.ram, interp.ram);
    }
}

// The kernel's end-to-end disc (kdisc.cue: a file read through cdrom:,
// VBlank events, the pad, a save on bu00:, then LoadExec of SECOND.EXE) with
// its program's code native: the product runs to the same checks, TTY, RAM
// and card file as the interpreter. The second program is loaded over the
// first one's native code: LoadExec unwinds the native frames that called
// it, and the new program runs interpreted (its bytes match none of the
// linked functions but for the start-up code they share). The product is
// built as a default rebuild makes it (the boot ROM's native module beside
// it), and runs as a player starts it (the module loaded during the first
// program's checks), and then with the module loaded at the start: either
// way the run ends once the second program is done.
TEST(RecompilerTool, KernelDiscProductRunsToItsChecksAsTheInterpreterDoes) {
    if (!have("cmake") || !have("ninja") || !have("cc") || !have("c++"))
        GTEST_SKIP() << "cmake, ninja and a C/C++ compiler are needed to build a product";
    const std::string disc = std::string(FENNREL_GUEST_DIR) + "/kdisc.cue";
    SKIP_WITHOUT_GUEST_ROM(disc);
    Project p;
    ASSERT_FALSE(p.root.empty());
    int status = -1;
    std::string out = p.generate(disc, &status);
    ASSERT_EQ(status, 0) << out;
    out = p.cli({"rebuild", "--project-root", p.root, "--config", p.root + "/fennrel.toml", "--build-dir",
                 p.root + "/build", "--target", "game_product", "--exe-basename", "game-product", "--no-pgo",
                 "--prune-after", "build-intermediates", "--json-progress"},
                &status);
    ASSERT_EQ(status, 0) << out;
    const std::string product = p.root + "/build/game-product";
    ASSERT_EQ(access(product.c_str(), X_OK), 0) << out;

    std::filesystem::create_directories(p.root + "/cards-native");
    std::filesystem::create_directories(p.root + "/cards-interp");
    const std::string run = fennrel_test::program_output(
        {"timeout", "300", product, "--headless", "--disc", disc, "--memcard-dir", p.root + "/cards-native"}, &status,
        {{"PSX_HOLD_PADS=7FFE"}, ""});
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << run;
    // By default the module is loaded once the run has taken 1000 kernel
    // entries or at the first entry after 5,000,000 guest instructions: here
    // during the first program's checks.
    EXPECT_NE(run.find("fennrel: boot ROM module loaded after "), std::string::npos) << run;
    const std::string interp_out =
        guest_run::fennrel_output({"PSX_HOLD_PADS=7FFE"}, {"--disc", disc, "--memcard-dir", p.root + "/cards-interp"});
    const Ending native = ending_of(run);
    const Ending interp = ending_of(interp_out);
    EXPECT_NE(native.native_calls, ~0ull) << run;
    EXPECT_GT(native.native_calls, 0u) << run;
    // The checks of both programs, in order.
    const size_t first_done = native.tty.find("DONE passed=15 failed=0\n");
    const size_t second = native.tty.find("second program\n");
    EXPECT_NE(first_done, std::string::npos) << run;
    EXPECT_NE(second, std::string::npos) << run;
    EXPECT_LT(first_done, second);
    EXPECT_EQ(native.tty.find("second program\n", second + 1), std::string::npos) << "the second program ran again";
    EXPECT_NE(native.tty.find("DONE passed=1 failed=0\n", second), std::string::npos) << run;
    EXPECT_EQ(native.tty.find("FAIL"), std::string::npos) << run;
    EXPECT_EQ(native.tty.find("LoadExec returned"), std::string::npos) << run;
    EXPECT_EQ(native.tty, interp.tty);
    EXPECT_FALSE(interp.ram.empty()) << interp_out;
    EXPECT_EQ(native.ram, interp.ram);
    // The card holds the save, as the interpreter left it.
    const std::string card = slurp(p.root + "/cards-native/card1.mcd");
    EXPECT_NE(card.find("BESLUS-00000KDISC"), std::string::npos);
    EXPECT_EQ(card, slurp(p.root + "/cards-interp/card1.mcd"));

    // With the boot ROM's module loaded at the start, the kernel's code that
    // starts SECOND.EXE and ends the run runs natively: the kernel's jump to
    // address 0 when the program is done ends the run (it is no return into
    // LoadExec's caller, which ran the program again and again), with the
    // interpreter's TTY, RAM and card. (The cycle counts are not compared:
    // the interpreter's own differ from run to run on this disc.)
    std::filesystem::create_directories(p.root + "/cards-module");
    const std::string with_module = fennrel_test::program_output(
        {"timeout", "300", product, "--headless", "--disc", disc, "--memcard-dir", p.root + "/cards-module"}, &status,
        {{"PSX_HOLD_PADS=7FFE", "PSX_BIOS_MODULE_AFTER=0"}, ""});
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << with_module.substr(0, 4000);
    EXPECT_NE(with_module.find("fennrel: BIOS backend OpenBIOS"), std::string::npos) << with_module.substr(0, 4000);
    const Ending module_end = ending_of(with_module);
    const size_t once = module_end.tty.find("second program\n");
    EXPECT_NE(once, std::string::npos);
    EXPECT_EQ(module_end.tty.find("second program\n", once + 1), std::string::npos) << "the second program ran again";
    EXPECT_EQ(module_end.tty, interp.tty);
    EXPECT_FALSE(module_end.cycles.empty()) << with_module.substr(0, 4000);
    EXPECT_EQ(module_end.ram, interp.ram);
    EXPECT_EQ(slurp(p.root + "/cards-module/card1.mcd"), slurp(p.root + "/cards-interp/card1.mcd"));
}

}  // namespace

namespace {

// The thread disc (kthreads.cue: a worker thread that switches back to the
// main thread and is closed, LoadExec of SECOND.EXE, which does the same with
// VBlank waits and returns from main) as a product, under each thread model:
// the run ends by itself and chains into the second program, with the TTY
// and RAM the interpreter gives.
TEST(RecompilerTool, ThreadDiscProductEndsAndChainsUnderEachThreadModel) {
    if (!have("cmake") || !have("ninja") || !have("cc") || !have("c++"))
        GTEST_SKIP() << "cmake, ninja and a C/C++ compiler are needed to build a product";
    const std::string disc = std::string(FENNREL_GUEST_DIR) + "/kthreads.cue";
    SKIP_WITHOUT_GUEST_ROM(disc);
    Project p;
    ASSERT_FALSE(p.root.empty());
    int status = -1;
    std::string out = p.generate(disc, &status);
    ASSERT_EQ(status, 0) << out;
    out = p.cli({"rebuild", "--project-root", p.root, "--config", p.root + "/fennrel.toml", "--build-dir",
                 p.root + "/build", "--target", "game_product", "--exe-basename", "game-product", "--no-pgo",
                 "--prune-after", "build-intermediates", "--json-progress"},
                &status, {"FENNREL_PRODUCT_BIOS_MODULE=0"});
    ASSERT_EQ(status, 0) << out;
    const std::string product = p.root + "/build/game-product";
    ASSERT_EQ(access(product.c_str(), X_OK), 0) << out;
    for (const char* model : {"1", "0"}) {
        SCOPED_TRACE(std::string("PSX_HLE_SCHEDULER=") + model);
        const std::string env = std::string("PSX_HLE_SCHEDULER=") + model;
        const std::string cards = p.root + "/cards-" + model;
        std::filesystem::create_directories(cards);
        const std::string run = fennrel_test::program_output(
            {"timeout", "300", product, "--headless", "--disc", disc, "--memcard-dir", cards}, &status, {{env}, ""});
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << run;
        const std::string interp_out = guest_run::fennrel_output({env}, {"--disc", disc, "--memcard-dir", cards});
        const Ending native = ending_of(run);
        const Ending interp = ending_of(interp_out);
        EXPECT_GT(native.native_calls, 0u) << run;
        EXPECT_NE(native.native_calls, ~0ull) << run;
        const size_t second = native.tty.find("second program\n");
        EXPECT_NE(second, std::string::npos) << run;
        EXPECT_NE(native.tty.find("second program ends\nDONE passed=6 failed=0\n", second), std::string::npos) << run;
        EXPECT_EQ(native.tty.find("FAIL"), std::string::npos) << run;
        EXPECT_EQ(native.tty.find("LoadExec returned"), std::string::npos) << run;
        EXPECT_EQ(native.tty, interp.tty);
        EXPECT_FALSE(interp.ram.empty()) << interp_out;
        EXPECT_EQ(native.ram, interp.ram);
    }
}

}  // namespace

// A product whose function receives Shift-JIS text (xlatetext's message
// routine) prints the translation in full-width Shift-JIS when a table
// beside its game.toml names the text and the language is "en", and the
// original text when the table is gone; the load summary is printed.
TEST(RecompilerTool, ProductPrintsTheTablesTranslationOfItsText) {
    if (!have("cmake") || !have("ninja") || !have("cc") || !have("c++"))
        GTEST_SKIP() << "cmake, ninja and a C/C++ compiler are needed to build a product";
    SKIP_WITHOUT_GUEST_ROM(std::string(FENNREL_GUEST_DIR) + "/xlatetext.exe");
    Project p;
    ASSERT_FALSE(p.root.empty());
    const std::string exe = std::string(FENNREL_GUEST_DIR) + "/xlatetext.exe";
    std::ofstream(p.root + "/fennrel.toml") << "[game]\nname = \"Xlate text\"\nexe = \"" << exe
                                            << "\"\nload_address = \"0x80010000\"\nentry_pc = \"0x80010000\"\n"
                                               "[recompiler]\nseeds = \"seeds.txt\"\n";
    const std::string disc = p.disc_of(exe, "xlatetext");
    int status = -1;
    std::string out = p.generate(disc, &status);
    ASSERT_EQ(status, 0) << out;
    out = p.cli({"rebuild", "--project-root", p.root, "--config", p.root + "/fennrel.toml", "--build-dir",
                 p.root + "/build", "--target", "game_product", "--exe-basename", "game-product", "--no-pgo",
                 "--prune-after", "build-intermediates", "--json-progress"},
                &status, {"FENNREL_PRODUCT_BIOS_MODULE=0"});
    ASSERT_EQ(status, 0) << out;
    const std::string product = p.root + "/build/game-product";
    std::filesystem::create_directories(p.root + "/cards");
    std::filesystem::create_directories(p.root + "/translations");
    std::ofstream(p.root + "/translations/msgs.toml") << "[[entry]]\nsrc_hex = \"836583588367\"\nen = \"Test\"\n";
    auto run = [&](const std::vector<std::string>& env) {
        std::vector<std::string> argv{"env"};
        argv.insert(argv.end(), env.begin(), env.end());
        for (const std::string& a : {std::string("timeout"), std::string("120"), product, std::string("--headless"),
                                     std::string("--game"), p.root + "/fennrel.toml", std::string("--disc"), disc,
                                     std::string("--memcard-dir"), p.root + "/cards"})
            argv.push_back(a);
        int st = 0;
        const std::string r = fennrel_test::program_output(argv, &st);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << r;
        EXPECT_GT(guest_run::number_after(r, "native calls: "), 0u) << r;
        return r;
    };
    const std::string translated = "tty: msg[\x82\x73\x82\x85\x82\x93\x82\x94]\n";  // "Ｔｅｓｔ"
    const std::string original = "tty: msg[\x83\x65\x83\x58\x83\x67]\n";
    out = run({"PSX_LANG=en"});
    EXPECT_NE(out.find("[xlate] loaded 1 entries + 0 glyph-labels + 0 vram-patches + 0 msg-inplace from 1 file(s) in " +
                       p.root + "/translations (lang=en apply=on)"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(translated + translated), std::string::npos) << out;
    EXPECT_EQ(out.find(original), std::string::npos) << out;
    std::filesystem::remove_all(p.root + "/translations");
    out = run({"PSX_LANG=en"});
    EXPECT_EQ(out.find("[xlate]"), std::string::npos) << out;
    EXPECT_NE(out.find(original + original), std::string::npos) << out;
}

namespace {

// The programs that check the machine against the console (GPU transfer
// status, sub-word I/O stores, the kernel's call tables, GP1(09h), the
// kernel's printf, CD-ROM locations, MDEC read-out by the CPU) as products built incrementally in one build directory:
// each ends with its checks passed and the TTY, cycles and RAM the
// interpreter gives.
TEST(RecompilerTool, ConsoleCheckProgramsRunAsProductsAsTheInterpreterDoes) {
    if (!have("cmake") || !have("ninja") || !have("cc") || !have("c++"))
        GTEST_SKIP() << "cmake, ninja and a C/C++ compiler are needed to build a product";
    SKIP_WITHOUT_GUEST_ROM(std::string(FENNREL_GUEST_DIR) + "/gpuload.exe");
    Project p;
    ASSERT_FALSE(p.root.empty());
    const struct {
        const char* program;
        const char* done;
    } cases[] = {
        {"gpuload", "DONE passed=16 failed=0\n"},  {"substore", "DONE passed=14 failed=0\n"},
        {"ktablehook", "DONE passed=12 failed=0\n"}, {"gp1texoff", "DONE passed=13 failed=0\n"},
        {"kprintf2", "DONE passed=2 failed=0\n"},  {"cdloc", "DONE passed=10 failed=0\n"},
        {"mdeccpu", "DONE passed=14 failed=0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        const std::string disc = p.disc_of(std::string(FENNREL_GUEST_DIR) + "/" + c.program + ".exe", c.program);
        int status = -1;
        std::string out = p.generate(disc, &status);
        ASSERT_EQ(status, 0) << out;
        out = p.cli({"rebuild", "--project-root", p.root, "--config", p.root + "/fennrel.toml", "--build-dir",
                     p.root + "/build", "--target", "game_product", "--exe-basename", "game-product", "--no-pgo",
                     "--prune-after", "build-intermediates", "--json-progress"},
                    &status, {"FENNREL_PRODUCT_BIOS_MODULE=0"});
        ASSERT_EQ(status, 0) << out;
        const std::string product = p.root + "/build/game-product";
        ASSERT_EQ(access(product.c_str(), X_OK), 0) << out;
        const std::string run = fennrel_test::program_output(
            {"timeout", "120", product, "--headless", "--disc", disc, "--memcard-dir", p.root}, &status);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << run;
        const Ending native = ending_of(run);
        const Ending interp = ending_of(guest_run::fennrel_output({}, {"--disc", disc, "--memcard-dir", p.root}));
        EXPECT_GT(native.native_calls, 0u) << run;
        EXPECT_NE(native.native_calls, ~0ull) << run;
        EXPECT_NE(native.tty.find(c.done), std::string::npos) << run;
        EXPECT_EQ(native.tty.find("FAIL"), std::string::npos) << run;
        EXPECT_EQ(native.tty, interp.tty);
        EXPECT_EQ(native.cycles, interp.cycles);
        EXPECT_EQ(native.ram, interp.ram);
    }
}

}  // namespace
