// BIOS backend modules: identity and cache path rules, the builder's command
// and progress lines (through a fake builder), the loader's checks on small
// hand-written modules, and one real build of our open boot ROM whose demo
// then runs with the native module and prints what it prints interpreted.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "codegen_fixture.h"
#include "command_output.h"
#include "hostile_files.h"
#include "temp_folder.h"
#include "core/bios/bios_backend.h"
#include "core/dispatch/dirty_dispatch.h"
#include "core/hooks.h"
#include "guest_run.h"
#include "native_run.h"
#include "native/bios_interp_backend.h"
#include "native/bios_module.h"
#include "native/codegen/bios_module_source.h"
#include "native/mips2c/mips2c.h"
#include "native/overlay/overlay_abi.h"
#include "core/checksums.h"
#include "platform/process.h"

using fennrel_test::read_text;
using fennrel_test::ScratchDir;

namespace {

struct Progress {
    std::vector<std::pair<float, std::string>> calls;
    static void fn(void* ctx, float f, const char* text) {
        static_cast<Progress*>(ctx)->calls.emplace_back(f, text ? text : "");
    }
};

// Registers a bundled backend (the registry of a real program always has
// one), made from another ROM than the ones under test.
void register_bundled() {
    const std::vector<uint8_t> image = guest_run::read_all(guest_run::rom_path("hello"));
    const PsxBiosBackend* b = psx_bios_interp_backend_for_bundled(image.data(), image.size());
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(psx_bios_register(b), 1);
}

// An executable folder whose overlay toolchain has a fake "python" that runs
// `body` (a shell script receiving the builder's arguments).
std::string fake_toolchain(ScratchDir& s, const std::string& body) {
    const std::string exe = s.dir("exe");
    s.file("exe/overlay_toolchain/python/bin/python3", "#!/bin/sh\n" + body, 0755);
    s.file("exe/overlay_toolchain/bios_module_build.py", "");
    s.file("exe/overlay_toolchain/fennrel-bios", "", 0755);
    return exe;
}

// Compiles a small module source into `path`.
bool compile_module(const std::string& source, const std::string& path) {
    const std::string c = path + ".c";
    FILE* f = std::fopen(c.c_str(), "wb");
    if (!f) return false;
    std::fputs(source.c_str(), f);
    std::fclose(f);
    const auto r = fennrel::platform::spawn_and_read({"cc", "-shared", "-fPIC", "-o", path, c}, {}, {});
    return r.exit_code == 0;
}

std::string module_source(unsigned abi, unsigned hash, int init_result, bool complete) {
    char head[256];
    std::snprintf(head, sizeof head,
                  "unsigned psx_bios_module_abi(void){return %uu;}\n"
                  "unsigned psx_bios_module_codegen_hash(void){return %uu;}\n"
                  "int psx_bios_module_init(const void* c,const void* h){(void)c;(void)h;return %d;}\n",
                  abi, hash, init_result);
    return std::string(head) +
           "struct img{unsigned w[8];const char* s;const char* id;unsigned b,r;};\n"
           "static struct img I={{0,0,0,0,0,524288u,0x11223344u,0},\"\",\"fake\",0,0};\n"
           "static void d(void* c,unsigned p){(void)c;(void)p;}\n"
           "static void dc(void* c,unsigned t,unsigned r){(void)c;(void)t;(void)r;}\n"
           "struct be{const void* image;void* d;void* dc;const void* kb;unsigned kbc,r0;const void* pr;unsigned "
           "prc,r1;void* ie;};\n" +
           (complete ? "static struct be B={&I,(void*)d,(void*)dc,0,0,0,0,0,0,0};\n"
                     : "static struct be B={&I,(void*)d,0,0,0,0,0,0,0,0};\n") +
           "const void* psx_bios_module_backend(void){return &B;}\n";
}

}  // namespace

TEST(BiosModule, IdentityAndCachePath) {
    EXPECT_STREQ(psx_bios_module_known_id(0x37157331u, 524288), "SCPH-1001");
    EXPECT_STREQ(psx_bios_module_known_id(0xD786F0B9u, 524288), "SCPH-5552");
    EXPECT_STREQ(psx_bios_module_known_id(0x37157331u, 524289), nullptr);
    EXPECT_STREQ(psx_bios_module_known_id(0x01020304u, 524288), "interp-01020304");
    char buf[200];
    ASSERT_EQ(psx_bios_module_cache_path("/x", "SCPH1001", 0x37157331u, buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "/x/cache/bios/" OVERLAY_ARCH_ABI "/bm2_5e1d43a9_f0/SCPH1001_37157331.so");
    EXPECT_EQ(psx_bios_module_cache_path("/x", "SCPH1001", 0x37157331u, buf, 20), 0);
    EXPECT_EQ(psx_bios_module_cache_path(nullptr, "S", 0, buf, sizeof buf), 0);
    BiosModuleHostTable t;
    ASSERT_EQ(psx_bios_module_fill_callbacks(&t), &t);
    EXPECT_EQ(t.size, 192u);
    EXPECT_NE(t.slot[0], nullptr);
    EXPECT_NE(t.slot[14], nullptr);
}

// The emitter as a tool author meets it: a ROM that is a FIFO, a device, a
// folder or a huge file is named without a wait, a short file is named with
// its size, a stem that is no C name is a usage error, and an output that is
// not a file is never written through.
TEST(BiosModule, EmitterNamesBadRomsStemsAndOutputs) {
    fennrel_test::TempFolder tmp("fennrel-bios-args-");
    ASSERT_FALSE(tmp.path().empty());
    const std::string dir = tmp.path().string(), rom = dir + "/rom.bin", bad = dir + "/bad", out = dir + "/out.c";
    std::ofstream(rom, std::ios::binary) << std::string(524288, '\0');
    auto emitter = [&](const std::vector<std::string>& args, int* status) {
        std::vector<std::string> argv{FENNREL_BIOS_TOOL};
        argv.insert(argv.end(), args.begin(), args.end());
        int st = -1;
        const std::string said = fennrel_test::program_output(argv, &st);
        *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        return said;
    };
    int status = -1;
    for (const auto& c : fennrel_test::kHostileCases) {
        ASSERT_TRUE(fennrel_test::make_hostile(bad, c.kind)) << c.name;
        std::string said = emitter({"--rom", bad, "--stem", "X", "--emit-c", out}, &status);
        EXPECT_EQ(status, 1) << c.name << ": " << said;
        EXPECT_NE(said.find(bad + ": cannot open: " + std::string(c.reason)), std::string::npos) << said;
        EXPECT_FALSE(std::filesystem::exists(out)) << c.name;
        // The same entry in the output's place is left as it is.
        if (c.kind == fennrel_test::Hostile::fifo || c.kind == fennrel_test::Hostile::folder) {
            said = emitter({"--rom", rom, "--stem", "X", "--emit-c", bad}, &status);
            EXPECT_EQ(status, 1) << c.name << ": " << said;
            EXPECT_NE(said.find(bad + ": cannot write: " + std::string(c.reason)), std::string::npos) << said;
            EXPECT_TRUE(fennrel_test::hostile_unchanged(bad, c.kind)) << c.name;
        }
    }
    std::ofstream(bad, std::ios::binary | std::ios::trunc) << "short";
    std::string said = emitter({"--rom", bad, "--stem", "X", "--emit-c", out}, &status);
    EXPECT_EQ(status, 1) << said;
    EXPECT_NE(said.find("is not a 512 KiB boot ROM (5 bytes)"), std::string::npos) << said;
    for (const char* stem : {"../../escaped", "two words", "9lives"}) {
        said = emitter({"--rom", rom, "--stem", stem, "--emit-c", out}, &status);
        EXPECT_EQ(status, 2) << stem << ": " << said;
        EXPECT_NE(said.find("is not a C name"), std::string::npos) << said;
    }
    // A value option given twice would drop one of the two.
    for (const char* twice : {"--rom", "--emit-c", "--stem"}) {
        said = emitter({"--rom", rom, "--stem", "X", "--emit-c", out, twice, dir + "/second"}, &status);
        EXPECT_EQ(status, 2) << twice << ": " << said;
        EXPECT_NE(said.find(std::string("fennrel-bios: ") + twice + " given twice"), std::string::npos) << said;
    }
    EXPECT_FALSE(std::filesystem::exists(out));
    // An output in a folder that is not there is named with the reason.
    said = emitter({"--rom", rom, "--stem", "X", "--emit-c", dir + "/none/out.c"}, &status);
    EXPECT_EQ(status, 1) << said;
    EXPECT_NE(said.find(dir + "/none/out.c: cannot write: No such file or directory"), std::string::npos) << said;
    // The source is written whole beside its place and renamed there: a
    // link in its place is replaced, the file it names left as it was, and
    // no temporary file stays behind.
    std::ofstream(dir + "/kept.c") << "kept";
    std::filesystem::create_symlink(dir + "/kept.c", out);
    said = emitter({"--rom", rom, "--stem", "X", "--emit-c", out}, &status);
    EXPECT_EQ(status, 0) << said;
    EXPECT_FALSE(std::filesystem::is_symlink(out));
    std::ifstream kept(dir + "/kept.c");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "kept");
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"bad", "kept.c", "out.c", "rom.bin"}));
}

TEST(BiosModule, AcquireRefusalsAndFallback) {
    const std::string rom = guest_run::rom_path("demo");
    SKIP_WITHOUT_GUEST_ROM(rom);
    ScratchDir s;
    char err[320];
    EXPECT_EQ(psx_bios_module_acquire(rom.c_str(), s.root().c_str(), 1, err, sizeof err), nullptr);
    EXPECT_STREQ(err, "no bundled backend (setup host)");
    register_bundled();
    EXPECT_EQ(psx_bios_module_acquire(s.path("none").c_str(), s.root().c_str(), 1, err, sizeof err), nullptr);
    EXPECT_STREQ(err, "cannot read the BIOS file");
    // An image that is no regular file is refused with why, never waited on
    // or read without end, and left as it is.
    const std::string bad = s.path("bad.bin");
    for (const auto& c : fennrel_test::kHostileCases) {
        ASSERT_TRUE(fennrel_test::make_hostile(bad, c.kind)) << c.name;
        fennrel_test::FifoWatch watch(bad);
        EXPECT_EQ(psx_bios_module_acquire(bad.c_str(), s.root().c_str(), 1, err, sizeof err), nullptr) << c.name;
        EXPECT_EQ(psx_bios_module_is_cached(bad.c_str(), s.root().c_str()), 0) << c.name;
        EXPECT_FALSE(watch.stop()) << c.name << ": waited on the FIFO";
        EXPECT_EQ(std::string(err).rfind("cannot read the BIOS file (" + std::string(c.reason), 0), 0u)
            << c.name << ": " << err;
        EXPECT_TRUE(fennrel_test::hostile_unchanged(bad, c.kind)) << c.name;
    }
    std::filesystem::remove_all(bad);
    s.file("small.bin", std::string(1000, 'x'));
    EXPECT_EQ(psx_bios_module_acquire(s.path("small.bin").c_str(), s.root().c_str(), 1, err, sizeof err), nullptr);
    EXPECT_STREQ(err, "no shipped profile matches this image (size/CRC)");
    // No toolchain beside the executable: the interpreted backend, nothing built.
    const PsxBiosBackend* b = psx_bios_module_acquire(rom.c_str(), s.root().c_str(), 1, err, sizeof err);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->dispatch, psx_bios_interp_dispatch);
    EXPECT_EQ(psx_bios_module_is_cached(rom.c_str(), s.root().c_str()), 1);
    // With a toolchain and building not allowed: "not built yet".
    const std::string exe = fake_toolchain(s, "exit 0\n");
    EXPECT_EQ(psx_bios_module_is_cached(rom.c_str(), exe.c_str()), 0);
    EXPECT_EQ(psx_bios_module_acquire(rom.c_str(), exe.c_str(), 0, err, sizeof err), nullptr);
    EXPECT_STREQ(err, "not built yet");
    // A compiler note that is no readable file is named once with why, never
    // waited on, and the toolchain stands as without it.
    const std::string note = s.path("exe/overlay_toolchain/compiler.txt");
    for (const auto& c : fennrel_test::kHostileCases) {
        ASSERT_TRUE(fennrel_test::make_hostile(note, c.kind)) << c.name;
        fennrel_test::FifoWatch watch(note);
        testing::internal::CaptureStderr();
        EXPECT_EQ(psx_bios_module_is_cached(rom.c_str(), exe.c_str()), 0) << c.name;
        EXPECT_EQ(psx_bios_module_acquire(rom.c_str(), exe.c_str(), 0, err, sizeof err), nullptr) << c.name;
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(watch.stop()) << c.name << ": waited on the FIFO";
        EXPECT_STREQ(err, "not built yet") << c.name;
        const std::string line = "BIOS compiler note " + note + " is not read (" + c.reason;
        const size_t at = said.find(line);
        EXPECT_NE(at, std::string::npos) << c.name << ": " << said;
        EXPECT_EQ(said.find(line, at + 1), std::string::npos) << c.name << " named twice: " << said;
        EXPECT_TRUE(fennrel_test::hostile_unchanged(note, c.kind)) << c.name;
    }
    std::filesystem::remove_all(note);
}

TEST(BiosModule, BuilderCommandAndProgress) {
    const std::string rom = guest_run::rom_path("demo");
    SKIP_WITHOUT_GUEST_ROM(rom);
    register_bundled();
    ScratchDir s;
    // The builder gets one argument per option (a path with spaces and quotes
    // arrives whole) and its lines become progress.
    const std::string odd = s.path("my \"bios\" $(x).bin");
    s.file("my \"bios\" $(x).bin", read_text(rom));
    const std::string exe = fake_toolchain(
        s, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/../../args.txt\"\n"
           "echo 'dump: reading'\necho '   compile: cc'\necho 'opcode 0x2F skipped'\necho 'emit: x'\n"
           "echo 'anything else'\necho 'self-check: ok'\necho PSX_BIOS_MODULE_PUBLISHED\nexit 0\n");
    s.file("exe/overlay_toolchain/compiler.txt", s.program("cc-path") + "\n");
    Progress p;
    psx_bios_module_set_progress(Progress::fn, &p);
    char err[320] = "";
    EXPECT_EQ(psx_bios_module_acquire(odd.c_str(), exe.c_str(), 1, err, sizeof err), nullptr);
    psx_bios_module_set_progress(nullptr, nullptr);
    EXPECT_STREQ(err, "builder reported success but wrote no module");
    std::string args = read_text(s.path("exe/overlay_toolchain/args.txt"));
    char module[1400];
    const std::vector<uint8_t> image = guest_run::read_all(rom);
    ASSERT_EQ(psx_bios_module_cache_path(exe.c_str(), "OpenBIOS", crc32_compute(image.data(), image.size()), module,
                                         sizeof module),
              1);
    EXPECT_EQ(args, s.path("exe/overlay_toolchain/bios_module_build.py") + "\n--dump\n" + odd + "\n--toolchain\n" +
                        s.path("exe/overlay_toolchain") + "\n--stem\nOpenBIOS\n--out\n" + module +
                        "\n--flavor\n0\n--arch-abi\n" OVERLAY_ARCH_ABI "\n--compiler\ngcc\n--gcc\n" +
                        s.path("cc-path") + "\n");
    const std::vector<std::pair<float, std::string>> want = {
        {0.02f, "Starting the BIOS build\xE2\x80\xA6"},
        {0.05f, "dump: reading"},
        {0.30f, "Compiling the BIOS backend (this is the long step)\xE2\x80\xA6"},
        {0.15f, "Recompiling your BIOS image\xE2\x80\xA6"},
        {-1.0f, "anything else"},
        {0.90f, "Checking the built backend\xE2\x80\xA6"},
        {1.0f, "BIOS backend ready."},
    };
    EXPECT_EQ(p.calls, want);
    // A failing builder names its status.
    fake_toolchain(s, "exit 3\n");
    EXPECT_EQ(psx_bios_module_acquire(rom.c_str(), exe.c_str(), 1, err, sizeof err), nullptr);
    EXPECT_STREQ(err, "bios_module_build.py exited 3 (see log above)");
}

TEST(BiosModule, LoaderChecks) {
    ScratchDir s;
    char err[320];
    EXPECT_EQ(psx_bios_module_load(s.path("none.so").c_str(), err, sizeof err), nullptr);
    EXPECT_STREQ(err, "module file missing");
    s.file("junk.so", "not a library");
    EXPECT_EQ(psx_bios_module_load(s.path("junk.so").c_str(), err, sizeof err), nullptr);
    EXPECT_NE(std::string(err).find("junk.so"), std::string::npos) << err;
    struct Case {
        std::string source;
        std::string want;
    } cases[] = {
        {"int x;\n", "not a BIOS module (exports missing)"},
        {module_source(3, 0x5E1D43A9u, 1, true), "ABI tag 00000003 != host 00000002"},
        {module_source(2, 0x12345678u, 1, true), "codegen hash 12345678 != host 5e1d43a9"},
        {module_source(2, 0x5E1D43A9u, 0, true), "module init refused the callback tables"},
        {module_source(2, 0x5E1D43A9u, 1, false), "module descriptor incomplete"},
        // Generated code built for another layout of the native operations
        // (an older module in the cache) would refuse them and run nothing.
        {module_source(2, 0x5E1D43A9u, 1, true) + "void overlay_init_native_ops(const void* o){(void)o;}\n",
         "native operations version 0 != host " + std::to_string(OVERLAY_NATIVE_OPS_VERSION)},
        // One whose code ran the ROM's words as cached code took fewer
        // cycles than the interpreter.
        {module_source(2, 0x5E1D43A9u, 1, true) + "void overlay_init_native_ops(const void* o){(void)o;}\n" +
             "unsigned psx_bios_module_native_ops_version(void){return " +
             std::to_string(OVERLAY_NATIVE_OPS_VERSION) + "u;}\n",
         "module times the boot ROM as cached code (older build)"},
        // One that ran calls to the shell's entry itself went past the
        // host's boot skip: its boot took the shell's cycles.
        {module_source(2, 0x5E1D43A9u, 1, true) + "void overlay_init_native_ops(const void* o){(void)o;}\n" +
             "unsigned psx_bios_module_native_ops_version(void){return " +
             std::to_string(OVERLAY_NATIVE_OPS_VERSION) + "u;}\n" +
             "unsigned psx_bios_module_run_segment(void){return 0xA0000000u;}\n",
         "module runs the shell's entry itself (older build)"},
        // One that took a jump to address 0 for a return ran a program that
        // LoadExec started again and again instead of ending the run.
        {module_source(2, 0x5E1D43A9u, 1, true) + "void overlay_init_native_ops(const void* o){(void)o;}\n" +
             "unsigned psx_bios_module_native_ops_version(void){return " +
             std::to_string(OVERLAY_NATIVE_OPS_VERSION) + "u;}\n" +
             "unsigned psx_bios_module_run_segment(void){return 0xA0000000u;}\n" +
             "unsigned psx_bios_module_shell_to_host(void){return 1u;}\n",
         "module takes a jump to address 0 for a return (older build)"},
    };
    int i = 0;
    for (const Case& c : cases) {
        const std::string so = s.path("m" + std::to_string(i++) + ".so");
        ASSERT_TRUE(compile_module(c.source, so));
        EXPECT_EQ(psx_bios_module_load(so.c_str(), err, sizeof err), nullptr);
        EXPECT_EQ(std::string(err), c.want);
    }
    const std::string good = s.path("good.so");
    ASSERT_TRUE(compile_module(module_source(2, 0x5E1D43A9u, 1, true), good));
    const PsxBiosBackend* b = psx_bios_module_load(good.c_str(), err, sizeof err);
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(b->image->image_id, "fake");
    EXPECT_NE(std::string(psx_bios_module_last_message()).find("(fake, CRC 11223344)"), std::string::npos);
}

// The real thing: our builder and generator turn the open boot ROM into a
// module; a second acquire reuses it; the demo runs with it, the ROM's code
// native wherever interpreted code reaches it.
TEST(BiosModule, OpenBootRomBuildsAndRunsTheDemo) {
    const std::string rom = guest_run::rom_path("demo");
    SKIP_WITHOUT_GUEST_ROM(rom);
    const std::string python = fennrel::platform::find_in_path("python3");
    if (python.empty()) GTEST_SKIP() << "no python3 on PATH";
    ScratchDir s;
    const std::string exe = s.dir("exe");
    s.dir("exe/overlay_toolchain/python/bin");
    ASSERT_EQ(symlink(python.c_str(), s.path("exe/overlay_toolchain/python/bin/python3").c_str()), 0);
    ASSERT_EQ(symlink(FENNREL_SOURCE_DIR "/tools/bios_module_build.py",
                      s.path("exe/overlay_toolchain/bios_module_build.py").c_str()),
              0);
    ASSERT_EQ(symlink(FENNREL_BIOS_TOOL, s.path("exe/overlay_toolchain/fennrel-bios").c_str()), 0);
    // The module's C is compiled without optimisation: several times faster
    // than the builder's -O1, and the same code runs.
    setenv("FENNREL_BIOS_MODULE_OPT", "-O0", 1);

    // Interpreted first, in a child of its own (one machine per process).
    const native_run::Outcome interp = native_run::run_child(rom, "");
    ASSERT_TRUE(interp.ok);
    const std::string& interp_tty = interp.tty;

    static Progress progress;
    static std::string exe_dir, rom_path, error;
    static const PsxBiosBackend* first = nullptr;
    static const PsxBiosBackend* second = nullptr;
    exe_dir = exe;
    rom_path = rom;
    const guest_run::Result native = guest_run::boot_and_run(rom, [] {
        register_bundled();
        psx_bios_module_set_progress(Progress::fn, &progress);
        char err[320] = "";
        first = psx_bios_module_acquire(rom_path.c_str(), exe_dir.c_str(), 1, err, sizeof err);
        error = err;
        psx_bios_module_set_progress(nullptr, nullptr);
        second = psx_bios_module_acquire(rom_path.c_str(), exe_dir.c_str(), 0, err, sizeof err);
        if (first) psx_bios_activate(first);
    });
    ASSERT_NE(first, nullptr) << error;
    EXPECT_EQ(second, first);
    EXPECT_NE(first->dispatch, psx_bios_interp_dispatch);
    EXPECT_STREQ(first->image->image_id, "OpenBIOS");
    std::vector<float> fractions;
    for (const auto& c : progress.calls)
        if (c.first >= 0) fractions.push_back(c.first);
    EXPECT_EQ(fractions, (std::vector<float>{0.02f, 0.05f, 0.15f, 0.30f, 0.90f, 1.0f}));
    // Not just the reset path: every character the demo prints goes through
    // the kernel's call table in the ROM, and that code runs natively too.
    // Our ROM keeps no code the generator cannot prove. The one call the
    // module leaves to the host is the shell's entry (the host's boot skip
    // takes it, as for interpreted code): that arrival and the return after
    // it are the only ones the interpreter sees.
    EXPECT_GT(psx_bios_module_native_calls(), uint64_t(native.tty.size()));
    uint32_t last = 0;
    const uint64_t interpreted = psx_bios_module_rom_interpreted(&last);
    std::printf("native BIOS entries run: %llu; ROM arrivals left to the interpreter: %llu (last 0x%08X)\n",
                (unsigned long long)psx_bios_module_native_calls(), (unsigned long long)interpreted, last);
    EXPECT_LE(interpreted, 2u);
    EXPECT_EQ(native.tty, interp_tty);
    // The ROM's native code costs the cycles its interpreted run costs.
    EXPECT_EQ(native.cycles, interp.cycles);
    EXPECT_NE(native.tty.find("demo done"), std::string::npos);
}

// Reset code that polls I_STAT for the vertical blank, compiled into a
// backend module of its ROM (as the native benchmark builds one) and run
// natively: the first field's flag ends the loop, as it does interpreted.
TEST(BiosModule, NativeResetCodeSeesTheVerticalBlankItPolls) {
    using namespace fennrel;
    const std::string rom = guest_run::rom_path("pollistat");
    SKIP_WITHOUT_GUEST_ROM(rom);
    const native_run::Outcome interp = native_run::run_child(rom, "");
    ASSERT_TRUE(interp.ok);
    EXPECT_NE(interp.v0, 0xDEADu);

    ScratchDir s;
    const std::vector<uint8_t> bytes = guest_run::read_all(rom);
    const mips2c::Image img = codegen::bios_rom_image(bytes);
    const std::vector<mips2c::Function> fns = mips2c::discover(img, codegen::bios_rom_entries(bytes), true, nullptr);
    ASSERT_FALSE(fns.empty());
    const std::string c_path = s.path("poll.c");
    static std::string so_path;
    so_path = s.path("poll.so");
    FILE* f = std::fopen(c_path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::string src = codegen::bios_module_source(img, fns, codegen::bios_rom_identity(bytes, "PollIStat"));
    ASSERT_EQ(std::fwrite(src.data(), 1, src.size(), f), src.size());
    ASSERT_EQ(std::fclose(f), 0);
    std::string out;
    ASSERT_EQ(mips2c::run_program({"cc", "-O0", "-std=c11", "-fPIC", "-shared", "-fno-strict-aliasing", "-w", "-o",
                                   so_path, c_path},
                                  &out),
              0)
        << out;

    static std::string rom_path;
    rom_path = rom;
    bool ok = false;
    const std::string data = native_run::in_child(
        [] {
            static const PsxBiosBackend* mod = nullptr;
            static std::string error;
            const guest_run::Result r = guest_run::boot_and_run(rom_path, [] {
                char err[320] = "";
                mod = psx_bios_module_load(so_path.c_str(), err, sizeof err);
                error = err;
                if (mod) psx_bios_activate(mod);
            });
            if (!mod) return "refused: " + error;
            return std::to_string(r.v0) + " " + std::to_string(r.cycles) + " " +
                   std::to_string(psx_bios_module_native_calls());
        },
        &ok);
    ASSERT_TRUE(ok) << data;
    unsigned long long v0 = 0, cycles = 0, calls = 0;
    ASSERT_EQ(std::sscanf(data.c_str(), "%llu %llu %llu", &v0, &cycles, &calls), 3) << data;
    EXPECT_GE(calls, 1u) << data;
    // The module pays the uncached fetch of every ROM word as the
    // interpreter does: its loop polls as often, and the run takes the same
    // cycles.
    EXPECT_NE(v0, 0xDEADu);
    EXPECT_EQ(v0, interp.v0);
    EXPECT_EQ(cycles, interp.cycles);
}

// A ROM function that ends in a tail jump to another: the module writes the
// callee's code once (the caller ends at the jump), and its source compiled
// as two units linked together is one module whose entry points reach both.
TEST(BiosModule, SourceWritesSharedTailsOnceAndCompilesInParts) {
    using namespace fennrel;
    std::vector<uint8_t> rom(524288, 0);
    auto put = [&](uint32_t at, std::initializer_list<uint32_t> words) {
        for (uint32_t w : words) {
            for (int b = 0; b < 4; ++b) rom[at - 0xBFC00000u + uint32_t(b)] = uint8_t(w >> (8 * b));
            at += 4;
        }
    };
    put(0xBFC00000u, {0x24020001u, 0x08000000u | ((0xBFC00100u >> 2) & 0x03FFFFFFu), 0});  // li v0,1; j B; nop
    put(0xBFC00100u, {0x24420002u, 0x03E00008u, 0});                                      // addiu v0,2; jr ra; nop
    const mips2c::Image img = codegen::bios_rom_image(rom);
    const std::vector<mips2c::Function> whole = mips2c::discover(img, {0xBFC00000u, 0xBFC00100u}, false, nullptr);
    ASSERT_EQ(whole.size(), 2u);
    EXPECT_EQ(whole[0].insns.size(), 6u);  // the caller runs on into the callee
    const std::vector<mips2c::Function> split = mips2c::split_at_entries(img, whole);
    ASSERT_EQ(split.size(), 2u);
    EXPECT_EQ(split[0].insns, (std::vector<uint32_t>{0x9FC00000u, 0x9FC00004u, 0x9FC00008u}));
    EXPECT_EQ(split[1].insns, whole[1].insns);

    const std::string src = codegen::bios_module_source(img, whole, codegen::bios_rom_identity(rom, "Tail"), 2);
    size_t labels = 0;
    for (size_t at = src.find("\nL_9FC00100:"); at != std::string::npos; at = src.find("\nL_9FC00100:", at + 1))
        ++labels;
    EXPECT_EQ(labels, 1u);

    ScratchDir s;
    const std::string c_path = s.path("tail.c");
    FILE* f = std::fopen(c_path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(src.data(), 1, src.size(), f), src.size());
    ASSERT_EQ(std::fclose(f), 0);
    const std::vector<std::string> cc = {"cc", "-O0", "-std=c11", "-fPIC", "-fvisibility=hidden", "-fno-strict-aliasing",
                                         "-w"};
    std::vector<std::string> link = cc;
    link.insert(link.end(), {"-shared", "-o", s.path("tail.so")});
    for (int k = 0; k < 2; ++k) {
        std::vector<std::string> argv = cc;
        const std::string obj = s.path("part" + std::to_string(k) + ".o");
        argv.insert(argv.end(), {"-c", "-DFENNREL_PART=" + std::to_string(k), "-o", obj, c_path});
        std::string out;
        ASSERT_EQ(mips2c::run_program(argv, &out), 0) << out;
        link.push_back(obj);
    }
    std::string out;
    ASSERT_EQ(mips2c::run_program(link, &out), 0) << out;
    void* h = dlopen(s.path("tail.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << dlerror();
    for (const char* sym : {"psx_bios_module_backend", "func_9FC00000", "func_9FC00100", "overlay_init"})
        EXPECT_NE(dlsym(h, sym), nullptr) << sym;
    EXPECT_EQ(dlsym(h, "part_init_1"), nullptr);  // the parts' own binding stays inside
    // The exported init reaches the other part's binding too.
    reinterpret_cast<void (*)(const void*)>(dlsym(h, "overlay_init"))(nullptr);
    dlclose(h);
}

// The generator marks a wait loop's load (the only load of a small loop of
// ALU words and branches, as the kernel's WaitEvent polls its event's word):
// its inline form hands the read to the host's poll skip. A loop that also
// stores, loads another word or raises an exception is no wait, and its
// loads stay plain. Our open boot ROM's WaitEvent is marked.
TEST(BiosModule, GeneratorMarksTheLoadsOfWaitLoops) {
    using namespace fennrel;
    std::vector<uint8_t> rom(524288, 0);
    auto put = [&](uint32_t at, std::initializer_list<uint32_t> words) {
        for (uint32_t w : words) {
            for (int b = 0; b < 4; ++b) rom[at - 0xBFC00000u + uint32_t(b)] = uint8_t(w >> (8 * b));
            at += 4;
        }
    };
    // At each base: "bne v1, a1, out; <word>; lw v1, 4(v0); <word>; bne v1,
    // a0, base; nop; out: jr ra; nop", the two words varied.
    struct Case {
        const char* what;
        uint32_t before, after;
        bool marked;
    } cases[] = {
        {"the kernel's event wait", 0, 0, true},
        {"a wait that counts", 0x24C6FFFFu /* addiu a2, a2, -1 */, 0, true},
        {"a store in the loop", 0xAC430008u /* sw v1, 8(v0) */, 0, false},
        {"a second load", 0x8C460000u /* lw a2, 0(v0) */, 0, false},
        {"a system call", 0, 0x0000000Cu, false},
    };
    std::vector<uint32_t> entries;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const uint32_t base = 0xBFC00000u + 0x100u * uint32_t(i);
        put(base, {0x14650005u, cases[i].before, 0x8C430004u, cases[i].after, 0x1464FFFBu, 0, 0x03E00008u, 0});
        entries.push_back(base);
    }
    const mips2c::Image img = codegen::bios_rom_image(rom);
    const std::vector<mips2c::Function> fns = mips2c::discover(img, entries, false, nullptr);
    ASSERT_EQ(fns.size(), std::size(cases));
    const std::string src = codegen::bios_module_source(img, fns, codegen::bios_rom_identity(rom, "Waits"));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        char mark[64];
        std::snprintf(mark, sizeof mark, "fx_wait_read(cpu, 0x%08Xu", 0xBFC00008u + 0x100u * uint32_t(i));
        EXPECT_EQ(src.find(mark) != std::string::npos, cases[i].marked);
    }

    // The open boot ROM: its WaitEvent's load of the event's status word.
    const std::string map = read_text(std::string(FENNREL_GUEST_DIR) + "/bootrom.map");
    const size_t sym = map.find(" k_wait_event\n");
    if (sym == std::string::npos) GTEST_SKIP() << "no map of the boot ROM";
    const uint32_t wait_at = uint32_t(std::strtoul(map.c_str() + map.rfind("0x", sym), nullptr, 16));
    const std::vector<uint8_t> open_rom = guest_run::read_all(guest_run::rom_path("hello"));
    const mips2c::Image open_img = codegen::bios_rom_image(open_rom);
    // Its functions as the module's builder finds them: from the reset and
    // exception vectors and the code addresses the ROM builds or keeps.
    std::vector<uint32_t> open_entries = codegen::bios_rom_entries(open_rom);
    const std::vector<uint32_t> constants = codegen::bios_rom_constant_entries(open_img, nullptr);
    open_entries.insert(open_entries.end(), constants.begin(), constants.end());
    const std::vector<mips2c::Function> open_fns =
        mips2c::split_at_entries(open_img, mips2c::discover(open_img, open_entries, true, nullptr));
    const std::string open_src =
        codegen::bios_module_source(open_img, open_fns, codegen::bios_rom_identity(open_rom, "OpenBIOS"));
    size_t in_wait = 0, marks = 0;
    for (size_t at = open_src.find("fx_wait_read(cpu, 0x"); at != std::string::npos;
         at = open_src.find("fx_wait_read(cpu, 0x", at + 1)) {
        ++marks;
        const uint32_t pc = uint32_t(std::strtoul(open_src.c_str() + at + 18, nullptr, 16));
        if (pc >= wait_at && pc < wait_at + 0x100u) ++in_wait;
    }
    EXPECT_GE(in_wait, 1u) << marks << " loads marked";
    // Waits only: a small share of the kernel's loads.
    size_t loads = 0;
    for (size_t at = open_src.find("fx_load(cpu, 0x"); at != std::string::npos; at = open_src.find("fx_load(cpu, 0x", at + 1))
        ++loads;
    EXPECT_LT(marks * 10, loads) << marks << " of " << loads << " loads marked";
}

// A dispatch that lands on a function the native layer holds in main RAM
// (the boot ROM's module leaves for the game's entry so) runs it natively,
// as a call to it would: a program started with a return address of 0 ends
// there, and the interpreter never sees its start-up.
TEST(BiosModule, DispatchToANativeEntryRunsItNatively) {
    struct Hook {
        decltype(g_psx_core_hooks.overlay_call_native) saved = g_psx_core_hooks.overlay_call_native;
        ~Hook() { g_psx_core_hooks.overlay_call_native = saved; }
    } hook;
    static std::vector<uint32_t> asked;
    asked.clear();
    g_psx_core_hooks.overlay_call_native = [](CPUState* cpu, uint32_t target) {
        asked.push_back(target);
        cpu->gpr[2] = 42;  // the program's status
        cpu->pc = 0;       // returned to its return address
        return 1;
    };
    CPUState cpu{};
    cpu.gpr[31] = 0;
    const uint32_t depth = g_psx_dispatch_depth;
    psx_bios_interp_dispatch(&cpu, 0x80010000u);
    EXPECT_EQ(g_psx_dispatch_depth, depth);
    EXPECT_EQ(asked, std::vector<uint32_t>{0x80010000u});
    EXPECT_EQ(cpu.gpr[2], 42u);
    EXPECT_EQ(cpu.pc, 0u);
}
