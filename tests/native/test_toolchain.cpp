// Toolchain resolution: version rules, the portable toolchain's layouts, the
// system tools check through fake programs on a private PATH, and the probes'
// temporary files.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "codegen_fixture.h"
#include "native/codegen/toolchain.h"

using fennrel::codegen::host_state;
using fennrel_test::ScratchDir;

namespace {

int count_probe_dirs(const std::string& tmp) {
    int n = 0;
    if (DIR* d = opendir(tmp.c_str())) {
        while (const dirent* e = readdir(d))
            if (std::string(e->d_name).rfind("fennrel-probe-", 0) == 0) ++n;
        closedir(d);
    }
    return n;
}

}  // namespace

TEST(BuildToolchain, VersionRules) {
    struct Case {
        const char* installed;
        const char* minimum;
        int want;
    } cases[] = {
        {"1.10.0", "v1.2", 1}, {"1.1.9", "v1.2", 0},     {"1.0", "1.0.14", 0},    {"1.0.14", "1.0.14", 1},
        {"v1.0.15", "1.0.14", 1}, {"2", "1.0.14", 1},     {"1.0.14.1", "1.0.14", 1}, {"1.0.13-rc9", "1.0.14", 0},
        {"1.0.14-rc", "1.0.14", 1}, {"V3.1", "v3", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(toolchain_version_at_least(c.installed, c.minimum), c.want) << c.installed << " vs " << c.minimum;
}

TEST(BuildToolchain, RootLayouts) {
    ScratchDir s;
    s.env("DUNVALE_TOOLCHAIN_DIR", nullptr);
    s.env("FENNREL_TOOLCHAIN_DIR", nullptr);
    s.env("TOOLCHAIN_DIR", nullptr);
    s.env("TLQ_TOOLCHAIN_DIR", nullptr);
    s.env("DUNVALE_TOOLCHAIN_CACHE", nullptr);
    s.env("DUNVALE_DATA_HOME", nullptr);
    s.env("XDG_DATA_HOME", nullptr);
    s.env("HOME", s.path("home").c_str());
    // Only a hidden subfolder holds bin/cmake: not found.
    s.program("tc/.hidden/bin/cmake");
    EXPECT_EQ(resolve_toolchain_bin_under(s.path("tc").c_str()), 0);
    // A visible one is found by the scan.
    s.program("tc/cmake-clang/bin/cmake");
    ASSERT_EQ(resolve_toolchain_bin_under(s.path("tc").c_str()), 1);
    EXPECT_EQ(host_state().toolchain_bin, s.path("tc/cmake-clang/bin"));
    // Through a variable.
    host_state().toolchain_bin.clear();
    s.env("TOOLCHAIN_DIR", s.path("tc").c_str());
    EXPECT_EQ(resolve_toolchain_bin(), 1);
    s.env("TOOLCHAIN_DIR", nullptr);
    // The data-home candidates: C/latest before C itself.
    s.program("home/.local/share/fennrel/toolchains/cmake-clang-v1/bin/cmake");
    s.program("home/.local/share/fennrel/toolchains/cmake-clang-v1/latest/bin/cmake");
    ASSERT_EQ(resolve_toolchain_bin(), 1);
    EXPECT_EQ(host_state().toolchain_bin, s.path("home/.local/share/fennrel/toolchains/cmake-clang-v1/latest/bin"));
    // The project's pointer file wins over the candidates; trailing blanks go.
    host_state().project_root = s.path("project");
    s.program("elsewhere/bin/cmake");
    s.file("project/toolchain/.fennrel-bin", s.path("elsewhere/bin") + " \r\n");
    ASSERT_EQ(resolve_toolchain_bin(), 1);
    EXPECT_EQ(host_state().toolchain_bin, s.path("elsewhere/bin"));
    // The remembered bin of a tool run comes first.
    host_state().remembered_toolchain_bin = s.path("tc/cmake-clang/bin");
    ASSERT_EQ(resolve_toolchain_bin(), 1);
    EXPECT_EQ(host_state().toolchain_bin, s.path("tc/cmake-clang/bin"));
}

TEST(BuildToolchain, PortableCheck) {
    ScratchDir s;
    s.env("TMPDIR", s.dir("tmp").c_str());
    s.env("CMAKE", s.program("sys/cmake").c_str());
    s.env("DUNVALE_TOOLCHAIN_MIN_VERSION", nullptr);
    const std::string bin = s.dir("tc/bin");
    s.program("tc/bin/cmake");
    host_state().toolchain_bin = bin;
    // Without a manifest the default minimum fails.
    EXPECT_EQ(host_portable_cmake_ready(), 0);
    s.file("tc/dunvale-toolchain.json", "{\"version\": \"1.0\"}");
    EXPECT_EQ(host_portable_cmake_ready(), 0);
    // A FIFO in the manifest's place is no manifest, and is not waited on.
    ASSERT_EQ(unlink(s.path("tc/dunvale-toolchain.json").c_str()), 0);
    ASSERT_EQ(mkfifo(s.path("tc/dunvale-toolchain.json").c_str(), 0600), 0);
    EXPECT_EQ(host_portable_cmake_ready(), 0);
    ASSERT_EQ(unlink(s.path("tc/dunvale-toolchain.json").c_str()), 0);
    s.file("tc/dunvale-toolchain.json", "{\"name\":\"cmake-clang\", \"version\": \"v1.0.14\"}");
    EXPECT_EQ(host_portable_cmake_ready(), 1) << "no clang: no link probe";
    s.env("DUNVALE_TOOLCHAIN_MIN_VERSION", "v1.2");
    EXPECT_EQ(host_portable_cmake_ready(), 0);
    s.env("DUNVALE_TOOLCHAIN_MIN_VERSION", "OFF");
    EXPECT_EQ(host_portable_cmake_ready(), 1);
    // With clang the link probe runs, with the bin first on the child's PATH
    // and its files in a private folder that is gone afterwards.
    s.program("tc/bin/clang", 0,
              "case \"$1\" in --version) exit 0;; esac\n"
              "case \"$PATH\" in " + bin + ":*) ;; *) exit 7;; esac\n"
              "[ \"$1\" = -fuse-ld=lld ] || exit 8\n"
              "[ -f \"$2\" ] || exit 9\n");
    EXPECT_EQ(host_portable_cmake_ready(), 0) << "clang without ld.lld";
    s.program("tc/bin/ld.lld");
    EXPECT_EQ(host_portable_cmake_ready(), 1);
    EXPECT_EQ(count_probe_dirs(s.path("tmp")), 0);
    s.program("tc/bin/clang", 1);
    EXPECT_EQ(host_portable_cmake_ready(), 0);
    // No cmake at all.
    s.env("CMAKE", s.path("missing").c_str());
    s.env("PATH", s.dir("empty").c_str());
    EXPECT_EQ(host_portable_cmake_ready(), 0);
}

TEST(BuildToolchain, SystemChecksOnPath) {
    ScratchDir s;
    s.env("TMPDIR", s.dir("tmp").c_str());
    const std::string bin = s.dir("bin");
    s.env("PATH", bin.c_str());
    s.env("DUNVALE_PYTHON", nullptr);
    s.env("PYTHON", s.dir("pydir").c_str());  // a folder: skipped
    char py[64];
    EXPECT_EQ(find_python(py, sizeof py), 0);
    s.program("bin/python3");
    ASSERT_EQ(find_python(py, sizeof py), 1);
    EXPECT_STREQ(py, "python3");
    s.env("PYTHON", s.program("pyfile").c_str());
    ASSERT_EQ(find_python(py, sizeof py), 1);
    EXPECT_EQ(std::string(py), s.path("pyfile"));

    for (const char* p : {"cmake", "ninja", "c++"}) s.program(std::string("bin/") + p);
    EXPECT_EQ(host_system_toolchain_ready(), 0) << "no C compiler";
    // Only clang: it is the one run, and it must answer --version.
    s.program("bin/clang", 3);
    EXPECT_EQ(host_system_toolchain_ready(), 0);
    s.program("bin/clang", 0, "[ \"$1\" = --version ] || exit 5\n");
    EXPECT_EQ(host_system_toolchain_ready(), 1);
    // A cmake that does not run fails the check.
    s.program("bin/cmake", 1);
    EXPECT_EQ(host_system_toolchain_ready(), 0);

    // The compiler check: a failing cc sets the repair note; a working one
    // clears nothing but passes; the probe folder is always removed.
    host_state().repair_note.clear();
    s.program("bin/cc", 1);
    EXPECT_EQ(host_system_compiler_ready(), 0);
    ASSERT_NE(host_toolchain_repair_note(), nullptr);
    EXPECT_NE(std::string(host_toolchain_repair_note()).find("C compiler"), std::string::npos);
    s.program("bin/cc", 0, "[ -f \"$1\" ] || exit 4\n[ \"$2\" = -o ] || exit 4\n");
    EXPECT_EQ(host_system_compiler_ready(), 1);
    EXPECT_EQ(count_probe_dirs(s.path("tmp")), 0);
    // The ready check clears the note (and needs a project folder).
    EXPECT_EQ(host_toolchain_is_ready(), 0);
    host_state().project_root = s.root();
    host_toolchain_is_ready();
    EXPECT_EQ(host_toolchain_repair_note(), nullptr);
}

TEST(BuildToolchain, LauncherCallbacks) {
    ScratchDir s;
    char err[256] = "";
    EXPECT_EQ(host_ensure_toolchain_with_progress(nullptr, 0, err, sizeof err, nullptr, nullptr), 0);
    EXPECT_STREQ(err, "Project root is not available.");
    host_state().project_root = s.root();
    s.env("PATH", s.dir("bin").c_str());
    std::string seen;
    float frac = 0;
    auto progress = [](void* user, const char* text, float f) {
        auto* p = static_cast<std::pair<std::string*, float*>*>(user);
        *p->first = text ? text : "";
        *p->second = f;
    };
    std::pair<std::string*, float*> user{&seen, &frac};
    EXPECT_EQ(host_ensure_toolchain_with_progress(nullptr, 0, err, sizeof err, progress, &user), 0);
    EXPECT_EQ(seen, "Checking native build tools\xE2\x80\xA6");
    EXPECT_FLOAT_EQ(frac, 0.02f);
    EXPECT_EQ(std::string(err).rfind("Native build tools are missing.", 0), 0u);
    char cur[8] = "x", latest[8] = "y";
    EXPECT_EQ(host_toolchain_update_available(cur, sizeof cur, latest, sizeof latest), 0);
    EXPECT_STREQ(cur, "");
    EXPECT_STREQ(latest, "");
}
