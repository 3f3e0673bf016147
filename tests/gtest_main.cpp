// The main of every test executable. Tests of one executable share one
// process and one global machine, so each test starts from the same ground:
// - it runs in a fresh, empty working folder of its own under the system's
//   temporary folder (the runtime writes its reports, traces and player files
//   in the working folder; none of them lands in the build tree), removed
//   after the test;
// - the environment is put back as it was at start-up after every test, so
//   a switch one test sets never reaches the next;
// - machine-wide registrations a test made (BIOS backends) are dropped;
// - the caches the programs under test write (GL shader caches) stay in the
//   process's temporary folder, and audio goes to SDL's dummy driver.
// A death test whose statement needs a fresh process (a switch read once per
// process) asks for the "threadsafe" style, which runs the executable again
// for it; that child works in its parent test's folder (FENNREL_TEST_FOLDER).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>

#include "core/bios/bios_backend.h"
#include "temp_folder.h"

extern char** environ;

namespace {

constexpr const char* kFolderVariable = "FENNREL_TEST_FOLDER";

std::map<std::string, std::string> environment_now() {
    std::map<std::string, std::string> env;
    for (char** e = environ; e && *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        if (eq) env.emplace(std::string(*e, size_t(eq - *e)), std::string(eq + 1));
    }
    return env;
}

class ProcessGround : public ::testing::EmptyTestEventListener {
public:
    explicit ProcessGround(bool death_child) : death_child_(death_child) {}

    void OnTestProgramStart(const ::testing::UnitTest&) override {
        // This shard's tests are chosen: programs the tests start (the
        // executable itself with a filter, say) run unsharded.
        ::unsetenv("GTEST_TOTAL_SHARDS");
        ::unsetenv("GTEST_SHARD_INDEX");
        env_ = environment_now();
        registry_count_ = psx_bios_registry_seeded_count();
        std::error_code ec;
        if (death_child_) return;
        home_ = std::filesystem::current_path(ec);
        root_ = fennrel_test::make_temp_folder("fennrel-test-");
        keep_caches_inside();
        env_ = environment_now();
    }

    void OnTestStart(const ::testing::TestInfo&) override {
        if (root_.empty()) return;
        std::error_code ec;
        folder_ = root_ / std::to_string(++count_);
        std::filesystem::create_directories(folder_, ec);
        std::filesystem::current_path(folder_, ec);
        ::setenv(kFolderVariable, folder_.c_str(), 1);  // for death-test children
    }

    void OnTestEnd(const ::testing::TestInfo&) override {
        restore_environment();
        // Backends registered by a test point into its fixture, which is gone.
        psx_bios_active = nullptr;
        psx_bios_image = PsxBiosImage{};
        if (psx_bios_registry_count > registry_count_) {
            for (uint32_t i = registry_count_; i < psx_bios_registry_count; ++i) psx_bios_registry[i] = nullptr;
            psx_bios_registry_count = registry_count_;
        }
        if (root_.empty()) return;
        std::error_code ec;
        std::filesystem::current_path(home_, ec);
        std::filesystem::remove_all(folder_, ec);
    }

    void OnTestProgramEnd(const ::testing::UnitTest&) override {
        if (root_.empty()) return;
        std::error_code ec;
        std::filesystem::current_path(home_, ec);
        std::filesystem::remove_all(root_, ec);
    }

private:
    // The caches the programs under test keep for their user (the GL and
    // Vulkan drivers' shader caches, the window manager's log) go into this
    // process's folder, not the user's cache folder; the compiler cache of
    // the product builds stays where the user keeps it.
    void keep_caches_inside() {
        if (root_.empty()) return;
        if (!std::getenv("CCACHE_DIR")) {
            const char* xdg = std::getenv("XDG_CACHE_HOME");
            const char* home = std::getenv("HOME");
            if (xdg && *xdg == '/') ::setenv("CCACHE_DIR", (std::string(xdg) + "/ccache").c_str(), 1);
            else if (home && *home) ::setenv("CCACHE_DIR", (std::string(home) + "/.cache/ccache").c_str(), 1);
        }
        std::error_code ec;
        const std::filesystem::path cache = root_ / "cache";
        std::filesystem::create_directories(cache, ec);
        ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    }

    void restore_environment() {
        const auto now = environment_now();
        for (const auto& [k, v] : now) {
            if (!env_.count(k)) ::unsetenv(k.c_str());
        }
        for (const auto& [k, v] : env_) {
            auto it = now.find(k);
            if (it == now.end() || it->second != v) ::setenv(k.c_str(), v.c_str(), 1);
        }
    }

    bool death_child_;
    std::map<std::string, std::string> env_;
    uint32_t registry_count_ = 0;
    std::filesystem::path home_, root_, folder_;
    unsigned count_ = 0;
};

}  // namespace

// With an X display, the tests that draw with OpenGL do so in this process
// (without one they run again in a child under xvfb-run, without the leak
// check, as every windowed program the tests start runs): the GL driver's
// generated code keeps memory to the end that the leak check reports and
// cannot even name. So a test process on a display runs without it; CI's,
// which has none, keeps it. The sanitizer asks this before the C library is
// set up (getenv sees nothing yet): the environment is read with plain
// system calls, and the function itself is not instrumented.
extern "C" __attribute__((used, visibility("default"), no_sanitize("address", "undefined"))) const char* __asan_default_options() {
    static char env[1 << 16];
    const long fd = ::syscall(SYS_openat, AT_FDCWD, "/proc/self/environ", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    const long n = ::syscall(SYS_read, fd, env, sizeof env - 1);
    ::syscall(SYS_close, fd);
    // By hand: the string functions are the sanitizer's, not set up yet.
    static const char kKey[] = "DISPLAY=";
    for (long i = 0; i < n;) {
        long k = 0;
        while (kKey[k] && i + k < n && env[i + k] == kKey[k]) ++k;
        if (!kKey[k] && i + k < n && env[i + k] != '\0') return "detect_leaks=0";
        while (i < n && env[i] != '\0') ++i;
        ++i;
    }
    return "";
}

int main(int argc, char** argv) {
    bool death_child = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--gtest_internal_run_death_test", 31) == 0) death_child = true;
    }
    if (death_child) {
        // GoogleTest starts the child in the folder the executable was started
        // from, and sends it no test events: it moves to its parent test's
        // folder here.
        std::error_code ec;
        if (const char* folder = std::getenv(kFolderVariable)) std::filesystem::current_path(folder, ec);
    }
    // No test waits on a message box nobody would close (programs the
    // tests start inherit this too).
    ::setenv("PSX_NO_MESSAGE_BOXES", "1", 1);
    // Nor opens the machine's sound server (which leaves its runtime folder
    // behind where no XDG_RUNTIME_DIR is set): a test that wants another
    // audio driver names it.
    ::setenv("SDL_AUDIODRIVER", "dummy", 0);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new ProcessGround(death_child));
    return RUN_ALL_TESTS();
}
