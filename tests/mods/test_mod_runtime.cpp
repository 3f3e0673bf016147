// The mod runtime's commit: loading the catalog at start-up, resolving and
// installing a plan (overlay checks against the stock disc, derived discs
// built by the trusted decoder into the private cache), the save-state
// scope, and the same roads through the real program.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "command_output.h"
#include "core/dispatch/patch_sites.h"
#include "media/disc_requirements.h"
#include "core/diag/launch_timing.h"
#include "media/disc_access.h"
#include "media/iso_reader.h"
#include "media/disc_fixture.h"
#include "hostile_files.h"
#include "launcher/launcher_c_api.h"
#include "mods/plugin_api/plugin_api.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_services.h"
#include "mods/mod_session.h"
#include "mods/netplay/netplay_profile.h"
#include "mods/package/manifest_rules.h"
#include "mods/plugins/plugin_registry.h"
#include "mods/runtime/cue_source.h"
#include "mods/runtime/runtime_mods.h"
#include "replace/gpu_hd_textures.h"
#include "mods_fixture.h"
#include "program_place.h"

using namespace FennrelV4;
namespace fs = std::filesystem;
using disc_fixture::Bytes;

namespace {

// Every test leaves the runtime as a fresh process has it.
class ModRuntime : public ::testing::Test {
protected:
    // GoogleTest runs TearDown even when a failed ASSERT has returned early from the test body.
    // The runtime's state is global to the process, so a test that fails halfway still can't pass
    // its catalog or committed plan on to the next one.
    void TearDown() override { mod_runtime_reset_for_tests(); }
};

std::string sha(const Bytes& b) { return fingerprint_text(b); }

// The vector is built from the string's iterators and so keeps its full length. Zero bytes inside
// an image or a delta don't cut it short.
Bytes read_bytes(const fs::path& p) {
    const std::string s = mods_test::read_text(p);
    return Bytes(s.begin(), s.end());
}

// `top` holds top-level keys (before the first table).
std::string legacy_manifest(const std::string& id, const std::string& body, const std::string& top = "",
                            const std::string& disc_sha256 = "") {
    // The order of the pieces matters: in TOML a key written after a table header belongs to that
    // table, so `top` has to come before `[[target]]`. The version is fixed at 1.0.0, which is why
    // the tests install under installed/<id>/1.0.0. An empty disc_sha256 leaves the digest line
    // out, and the target then names no particular disc.
    return "format_version = 11\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"" + id + "\"\n" + top +
           "[[target]]\ngame_id = \"*\"\n" + (disc_sha256.empty() ? "" : "disc_sha256 = \"" + disc_sha256 + "\"\n") +
           body;
}

// A feature-style package whose one feature "f" is on by default, for the
// disc with that digest.
std::string feature_manifest(const std::string& id, const std::string& disc_sha256, const std::string& body) {
    // The body lands directly after the keys of the `[[feature]]` table, so it must begin with a
    // table header of its own. Packages made this way are written without a state.toml: the
    // feature's default_enabled is enough to bring them into the plan.
    return legacy_manifest(id, "[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n" + body, "",
                           disc_sha256);
}

void enable(const fs::path& root, const std::string& id) {
    // The text lists one package, so a call describes a state with that package alone enabled. The
    // version has to agree with the one legacy_manifest writes.
    mods_test::write_text(root / "state.toml",
                          "format_version = 2\n[[package]]\nid = \"" + id + "\"\nversion = \"1.0.0\"\nenabled = true\n");
}

// The two values catch different changes. A rewrite with identical bytes keeps the digest but
// moves the modification time, and a change of content shows in the digest whatever the time says.
struct Stamp {
    std::string sha;
    int64_t mtime_ns;
};
Stamp stamp(const fs::path& p) {
    // The struct starts zeroed because the result of stat is not looked at. A path that cannot be
    // examined gives a time of 0, not leftover stack contents.
    struct stat st{};
    ::stat(p.c_str(), &st);
    // Seconds are widened to 64 bits before the multiplication, and the nanoseconds are added on
    // top: 2 s and 5 ns give 2000000005. Comparing whole nanoseconds notices a rewrite within the
    // same second where the file system records it.
    return {sha(read_bytes(p)), int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

std::vector<std::string> temporaries(const fs::path& cache) {
    std::vector<std::string> out;
    std::error_code ec;
    // With the error_code overload a cache folder that does not exist gives an end iterator, not
    // an exception. The loop then runs zero times and the list is empty, which is the right answer
    // for a commit that failed before making the folder.
    for (const auto& e : fs::directory_iterator(cache, ec))
        if (e.path().filename().string().find(".tmp.") != std::string::npos) out.push_back(e.path().string());
    return out;
}

// A stock image, a derived image that differs in a few bytes, and the
// VCDIFF delta between them made by the decoder's own encoder.
struct DerivedFixture {
    // `dir` has to stay the first member. Members are initialised in the order of their
    // declaration, and root and stock are computed from dir.path().
    fennrel_test::TempFolder dir{"mods_rt"};
    fs::path root = dir.path() / "mods";
    fs::path stock = dir.path() / "stock.bin";
    Bytes derived;

    // Returns false when the encoder fails, so callers must assert on it before they use the
    // package. On success the package "dd" is installed and enabled, and `derived` holds the bytes
    // the runtime is expected to rebuild.
    bool make() {
        const Bytes original = disc_fixture::pattern(64 * 2352, 5);
        disc_fixture::write_file(stock, original);
        derived = original;
        // The changed offsets run from 1000 in steps of 4000 up to 1000 + 15 * 4000 = 61000, well
        // inside the 64 * 2352 = 150528 bytes. XOR with 0xFF can't leave a byte as it was, so all
        // 16 places differ while the size stays the same.
        for (size_t i = 0; i < 16; ++i) derived[1000 + i * 4000] ^= 0xFF;
        disc_fixture::write_file(dir.path() / "derived.bin", derived);
        // The folder has to exist before the encoder runs, because xdelta3 writes its delta
        // straight to the installed path.
        fs::create_directories(root / "installed/dd/1.0.0");
        const fs::path patch = root / "installed/dd/1.0.0/delta.vcdiff";
        int status = -1;
        fennrel_test::program_output({"xdelta3", "-e", "-S", "none", "-f", "-s", stock.string(),
                                      (dir.path() / "derived.bin").string(), patch.string()},
                                     &status);
        // The status is the raw wait status, which other tests here take apart with WIFEXITED.
        // Zero therefore means a normal exit with code 0, and a death by signal counts as failure
        // too.
        if (status != 0) return false;
        // The manifest is written last because it pins the digest of the delta the encoder has
        // just produced. It also pins the size and digest of the result, so both the input and the
        // output of the later decoding can be checked.
        mods_test::write_text(root / "installed/dd/1.0.0/manifest.toml",
                              legacy_manifest("dd", "[[derived_disc]]\npatch = \"delta.vcdiff\"\npatch_sha256 = \"" +
                                                        sha(read_bytes(patch)) + "\"\noutput_size = " +
                                                        std::to_string(derived.size()) + "\noutput_sha256 = \"" +
                                                        sha(derived) + "\"\n"));
        enable(root, "dd");
        return true;
    }
};

// The mod counter of that name, 0 while it has no slot.
uint64_t mod_counter(const char* name) {
    const char* names[128];
    uint64_t values[128], last[128], overflow = 0;
    const uint32_t n = psx_mod_counters_snapshot(names, values, last, 128, &overflow);
    // The index is bounded by the reported number and by the array size, so the loop stays inside
    // the arrays even if the snapshot reports more than 128 counters. Slots without a name are
    // skipped before the string is built, since std::string must not be made from a null pointer.
    for (uint32_t i = 0; i < n && i < 128; ++i)
        if (names[i] && std::string(names[i]) == name) return values[i];
    return 0;
}

// This is a macro because GTEST_SKIP returns from the function it stands in. Inside a helper
// function it would leave just the helper, and the test body would go on without the tool.
#define SKIP_WITHOUT_XDELTA3() \
    if (fennrel::platform::find_in_path("xdelta3").empty()) GTEST_SKIP() << "xdelta3 is not installed"

}  // namespace

TEST_F(ModRuntime, CommitWithoutInitialisationInstallsNothing) {
    std::string error;
    // With no catalog loaded the commit still reports success, so a program without mods can make
    // the call unconditionally. mod_runtime_committed() stays false, which tells "nothing to do"
    // apart from a plan that was installed.
    EXPECT_TRUE(mod_runtime_commit("", &error, true)) << error;
    EXPECT_FALSE(mod_runtime_committed());
    EXPECT_TRUE(mod_runtime_effective_disc_path().empty());
    // The scope starts as "x" so that the empty result proves the call wrote to it and did not
    // just leave it alone.
    std::string scope = "x";
    EXPECT_TRUE(mod_runtime_savestate_scope(scope, &error));
    EXPECT_EQ(scope, "");
}

TEST_F(ModRuntime, BrokenStateLeavesTheRuntimeWithoutMods) {
    fennrel_test::TempFolder dir("mods_rt_state");
    const fs::path root = dir.path() / "mods";
    // The opening bracket starts an array that is never closed, so the file is not valid TOML and
    // the load has to fail.
    mods_test::write_text(root / "state.toml", "format_version = [\n");
    std::string error;
    EXPECT_FALSE(mod_runtime_initialize(root, "G", 0x80010000, "", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(mod_runtime_commit("", &error, true));
    // The unreadable file must stay byte for byte as it was. Replacing it with a fresh state would
    // lose the player's selections over what may be a single typing error.
    EXPECT_EQ(mods_test::read_text(root / "state.toml"), "format_version = [\n");
    // The run goes on without mods: plain save states.
    std::string scope = "x";
    EXPECT_TRUE(mod_runtime_savestate_scope(scope, &error)) << error;
    EXPECT_EQ(scope, "");
    // The failed start also leaves no mods root behind. Together with the commit that succeeds
    // above, this is the same condition as a runtime that was never initialised.
    EXPECT_TRUE(mod_runtime_root().empty());
}

TEST_F(ModRuntime, SaveStateScopes) {
    fennrel_test::TempFolder dir("mods_rt_scope");
    const fs::path root = dir.path() / "mods";
    fs::create_directories(root);
    std::string error, scope;
    ASSERT_TRUE(mod_runtime_initialize(root, "G", 0, "", &error)) << error;
    // Between initialisation and commit it is not yet known whether a package will isolate its
    // saves, so asking for the scope is an error here. An empty scope at this point would let a
    // state be filed as a plain one before the plan is settled.
    EXPECT_FALSE(mod_runtime_savestate_scope(scope, &error));
    EXPECT_EQ(error, "Save-state content plan has not been committed");
    ASSERT_TRUE(mod_runtime_commit("", &error, true)) << error;
    ASSERT_TRUE(mod_runtime_savestate_scope(scope, &error)) << error;
    EXPECT_EQ(scope, "");

    // An isolated package scopes save states by the plan's fingerprint.
    mods_test::write_text(root / "installed/iso/1.0.0/manifest.toml",
                          legacy_manifest("iso", "[[patch]]\ntarget = \"main_exe\"\naddress = 0x80010000\nexpected = \"00\"\n"
                                                 "replace = \"01\"\n", "save_compatibility = \"isolated\"\n"));
    enable(root, "iso");
    ASSERT_TRUE(mod_runtime_initialize(root, "G", 0, "", &error)) << error;
    ASSERT_TRUE(mod_runtime_commit("", &error, true)) << error;
    ASSERT_TRUE(mod_runtime_savestate_scope(scope, &error)) << error;
    // The scope is a SHA-256 in hex, hence 64 characters. Two plans with different fingerprints
    // therefore keep their save states apart.
    EXPECT_EQ(scope.size(), 64u);
    EXPECT_EQ(scope, mod_runtime_fingerprint());

    // Live immediate selectors replace it by the digest of their values.
    const int live = g_psx_mod_immediate_live;
    // The flag is a process-wide global, so its old value is kept and put back once the scope has
    // been taken.
    g_psx_mod_immediate_live = 1;
    // The expected text has to match the runtime's byte for byte: a heading line, the plan's
    // fingerprint with a newline, then the 64 selector values. A comma follows each value
    // including the last, so 0, 1, 0 would be written as "0,1,0,".
    std::string text = "fennrel/fixed-immediates/v1\n" + mod_runtime_fingerprint() + "\n";
    for (uint32_t i = 0; i < 64; ++i) text += std::to_string(psx_mod_immediate_select(i)) + ",";
    ASSERT_TRUE(mod_runtime_savestate_scope(scope, &error));
    g_psx_mod_immediate_live = live;
    EXPECT_EQ(scope, fingerprint_text(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

TEST_F(ModRuntime, OverlayChecksReadTheStockDisc) {
    fennrel_test::TempFolder dir("mods_rt_overlay");
    const fs::path root = dir.path() / "mods";
    // Eight raw sectors make 18816 bytes. The overlay at 3000 falls in the second one, at 3000 -
    // 2352 = 648, and since the target is disc_raw the offset counts plain bytes of the image
    // file.
    const Bytes stock = disc_fixture::pattern(8 * 2352, 11);
    disc_fixture::write_file(dir.path() / "stock.bin", stock);
    const Bytes payload = {1, 2, 3, 4};
    mods_test::write_bytes(root / "installed/ov/1.0.0/payload.bin", payload);
    // The stock bytes under the overlay, and a wrong digest.
    const Bytes under(stock.begin() + 3000, stock.begin() + 3004);
    // The same package is tried twice and differs in expected_sha256 alone: first the true digest
    // of bytes 3000 to 3003, then one they don't have. The manifest's disc digest matches the
    // image both times, so the refusal in the second round comes from the range check and not from
    // a wrong disc.
    for (const std::string& expected : {sha(under), std::string(64, '0')}) {
        mods_test::write_text(root / "installed/ov/1.0.0/manifest.toml",
                              feature_manifest("ov", sha(stock), "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 3000\nfile = \"payload.bin\"\n"
                                                    "size = 4\nsha256 = \"" + sha(payload) + "\"\nexpected_sha256 = \"" +
                                                    expected + "\"\n"));
        std::string error;
        // Initialising again loads the rewritten manifest into the catalog. The commit resolves
        // its plan from that catalog.
        ASSERT_TRUE(mod_runtime_initialize(root, "G", 0, "", &error)) << error;
        const bool ok = mod_runtime_commit(dir.path() / "stock.bin", &error, true);
        if (expected == sha(under)) {
            EXPECT_TRUE(ok) << error;
            EXPECT_EQ(mod_runtime_committed_plan().overlays.size(), 1u);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(error, "ov/f: stock overlay range checksum failed");
            // A refused plan can still be looked up as the attempted one, so a caller can show
            // what was being installed when the check failed.
            EXPECT_FALSE(mod_runtime_attempted_plan().overlays.empty());
        }
    }
    // A stock image that is no regular file is never waited on nor read
    // without end: the commit fails and names it with why.
    for (const auto& c : fennrel_test::kHostileCases) {
        if (c.kind == fennrel_test::Hostile::sparse_2g) continue;  // a regular file: read as another disc
        SCOPED_TRACE(c.name);
        const fs::path image = dir.path() / (std::string(c.name) + ".bin");
        ASSERT_TRUE(fennrel_test::make_hostile(image, c.kind));
        std::string error;
        ASSERT_TRUE(mod_runtime_initialize(root, "G", 0, "", &error)) << error;
        // The watch must be running before the commit starts. A blocking open of a FIFO that has
        // no writer does not return, so a check placed after the call would never be reached.
        fennrel_test::FifoWatch watch(image.string());
        EXPECT_FALSE(mod_runtime_commit(image, &error, true));
        EXPECT_FALSE(watch.stop()) << "waited on the FIFO";
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_TRUE(fennrel_test::hostile_unchanged(image, c.kind));
    }
}

// The stock image behind the disc's cue sheet, as overlay checks and derived
// discs read it: a folder, a FIFO, a device or a 2 GiB file as the sheet is
// never waited on nor read whole, and the failure names it with why.
TEST_F(ModRuntime, StockImageOfASheetThatCannotBeReadIsNamed) {
    fennrel_test::TempFolder dir("mods_rt_sheet");
    RuntimeMods& r = runtime_mods();
    mods_test::write_text(dir.path() / "good.cue", "FILE \"good.bin\" BINARY\n  TRACK 01 MODE2/2352\n");
    // The path is set directly in the shared state, without an initialise or commit, to exercise
    // raw_image_path() by itself. The name in the sheet is taken relative to the sheet's own
    // folder. good.bin is never created, so the lookup does not depend on the image being there.
    r.disc_path = (dir.path() / "good.cue").string();
    EXPECT_EQ(raw_image_path(), dir.path() / "good.bin");
    for (const auto& c : fennrel_test::kHostileCases) {
        SCOPED_TRACE(c.name);
        const fs::path sheet = dir.path() / (std::string(c.name) + ".cue");
        ASSERT_TRUE(fennrel_test::make_hostile(sheet, c.kind));
        r.disc_path = sheet.string();
        // Clearing the message first makes sure the text checked below comes from this round and
        // not from the case before it.
        r.last_error.clear();
        fennrel_test::FifoWatch watch(sheet.string());
        EXPECT_TRUE(raw_image_path().empty());
        EXPECT_FALSE(watch.stop()) << "waited on the FIFO";
        // rfind with position 0 can match at the very start and nowhere else, so this is a "begins
        // with" test. The wording after the reason is left open.
        EXPECT_EQ(r.last_error.rfind("cannot read disc CUE " + sheet.string() + " (" + c.reason, 0), 0u)
            << r.last_error;
        EXPECT_TRUE(fennrel_test::hostile_unchanged(sheet, c.kind));
    }
}

TEST_F(ModRuntime, DerivedDiscIsBuiltOnceAndRebuiltWhenDamaged) {
    SKIP_WITHOUT_XDELTA3();
    DerivedFixture fx;
    ASSERT_TRUE(fx.make());
    // Taken before the first commit and compared at the very end, so the check on the stock image
    // spans the building, the reuse, the damage and the rebuild.
    const Stamp before = stamp(fx.stock);
    std::string error;
    ASSERT_TRUE(mod_runtime_initialize(fx.root, "G", 0, "", &error)) << error;
    // Counters belong to the process and may already have been raised by earlier tests, so the
    // check uses the difference and not an absolute value.
    const uint64_t hashed = mod_counter("startup.disc_hash");
    ASSERT_TRUE(mod_runtime_commit(fx.stock, &error, true)) << error;
    EXPECT_EQ(mod_counter("startup.disc_hash"), hashed + 1);  // the stock disc's digest was taken once
    const fs::path image = mod_runtime_effective_disc_path();
    ASSERT_FALSE(image.empty());
    // The derived image lives in the cache folder under the plan's fingerprint. A different plan
    // gets a different file name and can't pick up this image by mistake.
    EXPECT_EQ(image.parent_path(), fx.root / "cache");
    EXPECT_EQ(image.filename().string(), mod_runtime_fingerprint() + ".bin");
    EXPECT_EQ(read_bytes(image), fx.derived);

    // The next commit reuses the image without any decoder.
    setenv("PATH", "", 1);
    unsetenv("FENNREL_XDELTA3");
    ASSERT_TRUE(mod_runtime_initialize(fx.root, "G", 0, "", &error)) << error;
    ASSERT_TRUE(mod_runtime_commit(fx.stock, &error, true)) << error;
    EXPECT_EQ(fs::path(mod_runtime_effective_disc_path()), image);

    // A FIFO (no writer) in the verification note's place is named, not
    // waited on; the image is hashed again and a fresh note replaces it.
    const fs::path note = image.string() + ".verified";
    // mkfifo fails when the name is already taken, so the note left by the first commit has to go
    // first.
    fs::remove(note);
    ASSERT_EQ(mkfifo(note.c_str(), 0600), 0);
    ASSERT_TRUE(mod_runtime_initialize(fx.root, "G", 0, "", &error)) << error;
    fennrel_test::FifoWatch watch(note.string());
    // The refusal to read the note is printed and not returned: the commit succeeds and `error`
    // has nothing to tell. Output is captured around this one call so that the message is sure to
    // come from it.
    testing::internal::CaptureStdout();
    const bool committed = mod_runtime_commit(fx.stock, &error, true);
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(watch.stop()) << "waited on the FIFO";
    ASSERT_TRUE(committed) << error;
    EXPECT_NE(said.find("verification note " + note.string() + " is not read (it is a FIFO)"), std::string::npos)
        << said;
    EXPECT_TRUE(fs::is_regular_file(note));
    EXPECT_EQ(fs::path(mod_runtime_effective_disc_path()), image);

    // A damaged image of the right size is hashed again and refused; without
    // a decoder it cannot be built again.
    Bytes damaged = fx.derived;
    // One bit is flipped and the length is kept, so a size check alone could not notice the
    // damage.
    damaged[5] ^= 1;
    disc_fixture::write_file(image, damaged);
    // The time is moved on by two seconds because the file may have been rewritten within the
    // clock's resolution. Even a file system that keeps whole seconds then shows a changed time.
    fs::last_write_time(image, fs::last_write_time(image) + std::chrono::seconds(2));
    ASSERT_TRUE(mod_runtime_initialize(fx.root, "G", 0, "", &error)) << error;
    EXPECT_FALSE(mod_runtime_commit(fx.stock, &error, true));
    EXPECT_NE(error.find("this mod needs the trusted xdelta3 decoder, but it is missing: "), std::string::npos) << error;
    unsetenv("PATH");
    setenv("PATH", "/usr/bin:/bin", 1);
    // The commit is tried again without a new initialise, so a failed commit must leave the loaded
    // catalog usable. With a decoder in reach the damaged image is replaced by a correct one.
    ASSERT_TRUE(mod_runtime_commit(fx.stock, &error, true)) << error;
    EXPECT_EQ(read_bytes(image), fx.derived);

    const Stamp after = stamp(fx.stock);
    EXPECT_EQ(after.sha, before.sha);
    EXPECT_EQ(after.mtime_ns, before.mtime_ns);
}

TEST_F(ModRuntime, FailingDecodersLeaveNoTemporaryFile) {
    SKIP_WITHOUT_XDELTA3();
    DerivedFixture fx;
    ASSERT_TRUE(fx.make());
    // These are three ways for a decoder to fail. "exit 1" reports failure, "kill -9 $$" ends the
    // shell by a signal and so has no exit code at all, and "exit 0" claims success without
    // writing any output. The last one can be caught only by checking the result, which is why its
    // message is about the output size.
    for (const char* body : {"exit 1", "kill -9 $$", "exit 0"}) {
        const fs::path decoder = fx.dir.path() / "decoder.sh";
        mods_test::write_text(decoder, std::string("#!/bin/sh\n") + body + "\n");
        // The script is started as a program, so it needs the execute bit; owner_all is mode 0700.
        fs::permissions(decoder, fs::perms::owner_all);
        setenv("FENNREL_XDELTA3", decoder.c_str(), 1);
        std::string error;
        ASSERT_TRUE(mod_runtime_initialize(fx.root, "G", 0, "", &error)) << error;
        EXPECT_FALSE(mod_runtime_commit(fx.stock, &error, true)) << body;
        EXPECT_EQ(error, std::string(body) == "exit 0" ? "dd: derived disc has the wrong output size"
                                                       : "trusted xdelta3 decoder failed")
            << body;
        // The check runs after each kind of failure, since a killed decoder gets no chance to tidy
        // up after itself. Removing the partial output is left to the runtime.
        EXPECT_TRUE(temporaries(fx.root / "cache").empty()) << body;
        EXPECT_TRUE(mod_runtime_effective_disc_path().empty());
    }
}

TEST(ModRuntimeParts, CueFirstFileLine) {
    // The rows fix these rules: the first usable FILE line wins, quoted names may hold spaces, and
    // leading blanks, lower case and CRLF endings are accepted. A line with an unclosed quote is
    // passed over in favour of the next one. A bare FILE or an empty name counts as no name, and
    // FILE after REM is part of a remark.
    struct Case {
        const char* text;
        const char* name;  // nullptr: none
    } cases[] = {{"FILE \"a b.bin\" BINARY\nFILE \"c.bin\" BINARY\n", "a b.bin"},
                 {"  \tfile plain.bin BINARY\r\n", "plain.bin"},
                 {"FILE \"open BINARY\nFILE next.bin BINARY\n", "next.bin"},
                 {"FILE\nFILE \"\" BINARY\nTRACK 01\n", nullptr},
                 {"REM FILE x\n", nullptr},
                 {"", nullptr}};
    for (const Case& c : cases) {
        std::string name;
        EXPECT_EQ(cue_first_file_name(c.text, name), c.name != nullptr) << c.text;
        // The name is compared only when one was found; what the output string holds after a
        // failed search is not fixed by this test.
        if (c.name) {
            EXPECT_EQ(name, c.name);
        }
    }
}

TEST(ModRuntimeParts, LaunchTimingSnapshotKeepsTheNewest256) {
    // The timing log is shared by the whole process, so the totals below are measured from what
    // earlier tests have already recorded.
    uint64_t total0 = 0;
    host_launch_timing_snapshot(nullptr, 0, &total0, nullptr);
    // The scope object is destroyed at the end of each pass, so the loop leaves 300 finished
    // records. Starting from a total of 0, the log would keep 256 and report 300 - 256 = 44 as
    // dropped.
    for (int i = 0; i < 300; ++i) HostLaunchTimingScope s(HostLaunchStage::commit, "x", nullptr);
    // The buffer is larger than the log on purpose: the 256 returned below is then the log's own
    // limit and not the caller's.
    std::vector<HostLaunchTimingRecord> out(500);
    uint64_t total = 0, dropped = 0;
    EXPECT_EQ(host_launch_timing_snapshot(out.data(), 500, &total, &dropped), 256u);
    EXPECT_EQ(total, total0 + 300);
    EXPECT_EQ(dropped, total - 256);
    EXPECT_LT(out[0].sequence, out[255].sequence);
    // Without a buffer the count is 0 even though the capacity says 500. This is what allows the
    // calls above that ask for the total alone.
    EXPECT_EQ(host_launch_timing_snapshot(nullptr, 500, nullptr, nullptr), 0u);
}

// The real program with mods beside it, on the demo disc.
class ModProgram : public ::testing::Test {
protected:
    fennrel_test::TempFolder dir{"mods_prog"};
    fs::path link = dir.path() / "fennrel";
    fs::path root = dir.path() / "mods";
    fs::path disc = fs::path(FENNREL_GUEST_DIR) / "demo.cue";

    void SetUp() override {
        // A skip inside SetUp also keeps the test body from running, so the tests in this fixture
        // needn't look for the demo disc themselves.
        if (!fs::exists(disc)) GTEST_SKIP() << "built without the guest programs";
        fennrel_test::place_program(dir.path());
    }
    // Returns what the program printed, standard error included, and stores the raw wait status
    // for WIFEXITED and WEXITSTATUS. The mods folder has to sit beside the placed program, since
    // no option on the command line names it.
    std::string run(int* status, const fs::path& disc_path) {
        return fennrel_test::program_output({link.string(), "--headless", "--disc", disc_path.string()}, status,
                                            {{"PSX_EXIT_AFTER_MS=3000"}, dir.path().string()});
    }
};

TEST_F(ModProgram, BrokenFilesAreReportedAndTheRunGoesOn) {
    mods_test::write_text(root / "state.toml", "format_version = [\n");
    int status = -1;
    std::string out = run(&status, disc);
    EXPECT_NE(out.find("fennrel: mods unavailable: "), std::string::npos) << out;
    EXPECT_EQ(mods_test::read_text(root / "state.toml"), "format_version = [\n");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_NE(out.find("fennrel: guest ended"), std::string::npos) << out;
    EXPECT_EQ(out.find("save-state scope"), std::string::npos) << out;

    // The broken state file goes first, so that the second run meets a single problem: a manifest
    // that has an id but no version, name or target. That package is passed over with a message
    // and the guest still runs.
    fs::remove(root / "state.toml");
    mods_test::write_text(root / "installed/bad/1.0.0/manifest.toml", "format_version = 11\nid = \"bad\"\n");
    out = run(&status, disc);
    EXPECT_NE(out.find("fennrel: mod manifest ignored: "), std::string::npos) << out;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
}

TEST_F(ModProgram, WrongStockBytesRefuseTheStart) {
    const Bytes payload = {1, 2, 3, 4};
    mods_test::write_bytes(root / "installed/ov/1.0.0/payload.bin", payload);
    // A damaged mod file lets the run go on, but a plan that does not fit the disc must stop it
    // with exit code 1. The digest of demo.bin makes the package apply to this disc, so the zero
    // expected_sha256 is what fails. User offset 40000 is byte 1088 of sector 19, since 19 * 2048
    // = 38912.
    mods_test::write_text(root / "installed/ov/1.0.0/manifest.toml",
                          feature_manifest("ov", sha(read_bytes(fs::path(FENNREL_GUEST_DIR) / "demo.bin")), "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = 40000\nfile = \"payload.bin\"\n"
                                                "size = 4\nsha256 = \"" + sha(payload) + "\"\nexpected_sha256 = \"" +
                                                std::string(64, '0') + "\"\n"));
    int status = -1;
    const std::string out = run(&status, disc);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << out;
    EXPECT_NE(out.find("ov/f: stock overlay range checksum failed"), std::string::npos) << out;
    EXPECT_NE(out.find("fennrel: start refused (mods)"), std::string::npos) << out;
}

TEST_F(ModProgram, DerivedDiscIsMountedAndTheStockImageKept) {
    SKIP_WITHOUT_XDELTA3();
    // The stock disc: a copy of the demo disc in the test's folder.
    const fs::path stock_bin = dir.path() / "demo.bin";
    fs::copy_file(fs::path(FENNREL_GUEST_DIR) / "demo.bin", stock_bin);
    fs::copy_file(disc, dir.path() / "demo.cue");
    Bytes derived = read_bytes(stock_bin);
    // Sector 16 begins at 16 * 2352 = 37632 and its user data 24 bytes later, so this changes byte
    // 1000 of the volume descriptor. Nothing needed to find files is stored there, and the derived
    // disc still boots.
    derived[16 * 2352 + 24 + 1000] ^= 0x5A;  // application-use bytes of the volume descriptor
    disc_fixture::write_file(dir.path() / "derived.bin", derived);
    fs::create_directories(root / "installed/dd/1.0.0");
    const fs::path patch = root / "installed/dd/1.0.0/delta.vcdiff";
    int status = -1;
    fennrel_test::program_output({"xdelta3", "-e", "-S", "none", "-f", "-s", stock_bin.string(),
                                  (dir.path() / "derived.bin").string(), patch.string()},
                                 &status);
    ASSERT_EQ(status, 0);
    mods_test::write_text(root / "installed/dd/1.0.0/manifest.toml",
                          legacy_manifest("dd", "[[derived_disc]]\npatch = \"delta.vcdiff\"\npatch_sha256 = \"" +
                                                    sha(read_bytes(patch)) + "\"\noutput_size = " +
                                                    std::to_string(derived.size()) + "\noutput_sha256 = \"" +
                                                    sha(derived) + "\"\n"));
    enable(root, "dd");
    const Stamp before = stamp(stock_bin);
    // The first run has to build the image, and its output names the stock sheet next to the
    // private copy so that a user can see which of the two is mounted.
    std::string out = run(&status, dir.path() / "demo.cue");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_NE(out.find("fennrel: building derived disc for dd..."), std::string::npos) << out;
    EXPECT_NE(out.find("fennrel: stock disc remains " + (dir.path() / "demo.cue").string() +
                       "; mounting private mod cache "),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("fennrel: mod plan "), std::string::npos) << out;
    // This is a new process, so it can know of the image only through the files in the cache. The
    // building message must be gone while the mounting message stays.
    out = run(&status, dir.path() / "demo.cue");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_EQ(out.find("building derived disc"), std::string::npos) << out;
    EXPECT_NE(out.find("mounting private mod cache"), std::string::npos) << out;
    const Stamp after = stamp(stock_bin);
    EXPECT_EQ(after.sha, before.sha);
    EXPECT_EQ(after.mtime_ns, before.mtime_ns);
}

TEST_F(ModRuntime, ImportsFolderIsNeverShared) {
    fennrel_test::TempFolder dir("mods_rt_imports");
    const fs::path root = dir.path() / "mods";
    fs::create_directories(root);
    std::string error;
    // The runtime is initialised first because the last case below falls back to a folder under
    // the mods root.
    ASSERT_TRUE(mod_runtime_initialize(root, "G", 0, "", &error)) << error;
    setenv("XDG_CACHE_HOME", "/x/cache", 1);
    setenv("HOME", "/x/home", 1);
    EXPECT_EQ(mod_imports_folder(), fs::path("/x/cache/fennrel/imports"));
    // An empty XDG_CACHE_HOME counts as not set, and the path is then built from HOME. The folder
    // names under /x are compared as text; nothing has to exist there.
    setenv("XDG_CACHE_HOME", "", 1);
    EXPECT_EQ(mod_imports_folder(), fs::path("/x/home/.cache/fennrel/imports"));
    // A relative XDG_CACHE_HOME is ignored, since it would depend on the current folder. With HOME
    // empty as well, what remains is the folder below the mods root.
    setenv("XDG_CACHE_HOME", "rel", 1);
    setenv("HOME", "", 1);
    const fs::path own = mod_imports_folder();
    EXPECT_EQ(own, root / "cache" / "imports");
    // The folder exists by now and has mode 0700, so no other user can list it or put files into
    // it.
    EXPECT_EQ(fs::status(own).permissions() & fs::perms::all, fs::perms::owner_all);
}

namespace {

// Writes two lower-case digits per byte, the high half first: 0xDE becomes "de". This is the form
// the manifests' expected and replace values use.
std::string hex(const Bytes& b) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (uint8_t x : b) out += {digits[x >> 4], digits[x & 15]};
    return out;
}

// The helper returns a value, so it can't use ASSERT, which needs a void function. A failed read
// is recorded with its sector number and the caller receives whatever the buffer then holds.
Bytes user_sector(PS1::ISOReader* iso, uint32_t lba) {
    Bytes b(2048);
    EXPECT_EQ(iso_read_sector(iso, lba, b.data(), b.size()), 1) << lba;
    return b;
}

Bytes raw_sector(PS1::ISOReader* iso, uint32_t lba) {
    Bytes b(2352);
    EXPECT_EQ(iso_read_raw_sector(iso, lba, b.data(), b.size()), 1) << lba;
    return b;
}

}  // namespace

// The CD-ROM side reads the disc through the committed plan: guarded writes
// and overlays in the user-data view, the same bytes inside a raw Form 1
// sector, nothing before the host sets the disc switch, and nothing more
// once a guard fails.
TEST_F(ModRuntime, DiscReadsSeeTheCommittedPlan) {
    fennrel_test::TempFolder dir("mods_rt_disc");
    const fs::path root = dir.path() / "mods";
    const fs::path cue = disc_fixture::make_one_file_cue(dir.path());
    // The reader is closed by the pointer's deleter, so it is released even when an ASSERT below
    // ends the test early.
    const std::unique_ptr<PS1::ISOReader, void (*)(PS1::ISOReader*)> reader(iso_open(cue.c_str()), iso_close);
    PS1::ISOReader* iso = reader.get();
    ASSERT_NE(iso, nullptr);
    // These are the reference copies. They are read before any plan is committed, and all later
    // expectations are built from them.
    const Bytes s16 = user_sector(iso, 16), s17 = user_sector(iso, 17), s18 = user_sector(iso, 18);
    const Bytes s20 = user_sector(iso, 20);
    const Bytes payload = {1, 2, 3, 4, 5, 6};
    mods_test::write_bytes(root / "installed/dw/1.0.0/payload.bin", payload);
    // Inverting the first byte makes this guard certain to differ from the disc, whatever sector
    // 20 holds.
    Bytes wrong(s20.begin(), s20.begin() + 2);
    wrong[0] ^= 0xFF;
    std::string digest;
    ASSERT_TRUE(disc_content_sha256(cue.string(), digest, nullptr));
    // The guard for sector 20 is the one thing that varies between the two plans. The first patch
    // sits at 16 * 2048 + 10 = 32778. The overlay starts at 18 * 2048 - 3 = 36861 and is 6 bytes
    // long, so it covers the last 3 bytes of sector 17 and the first 3 of sector 18.
    auto manifest = [&](const Bytes& guard20) {
        return feature_manifest(
            "dw", digest,
            "[[patch]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = " + std::to_string(16 * 2048 + 10) +
                "\nexpected = \"" + hex(Bytes(s16.begin() + 10, s16.begin() + 14)) + "\"\nreplace = \"deadbeef\"\n" +
                "[[patch]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = " + std::to_string(20 * 2048) +
                "\nexpected = \"" + hex(guard20) + "\"\nreplace = \"5a5a\"\n" +
                "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = " + std::to_string(18 * 2048 - 3) +
                "\nfile = \"payload.bin\"\nsize = 6\nsha256 = \"" + sha(payload) + "\"\n");
    };
    mods_test::write_text(root / "installed/dw/1.0.0/manifest.toml",
                          manifest(Bytes(s20.begin(), s20.begin() + 2)));
    std::string error;
    ASSERT_TRUE(mod_runtime_initialize(root, "G", 0, "", &error)) << error;
    ASSERT_TRUE(mod_runtime_commit(cue, &error, true)) << error;
    ASSERT_EQ(mod_runtime_committed_plan().writes.size(), 2u);

    // The switch is off: the stock disc.
    EXPECT_EQ(user_sector(iso, 16), s16);
    // Committing does not change what the disc side returns; this switch does. The same reader
    // serves both views, so it needn't be opened again.
    mod_runtime_enable_disc_patches();
    Bytes want16 = s16;
    for (size_t i = 0; i < 4; ++i) want16[10 + i] = Bytes{0xDE, 0xAD, 0xBE, 0xEF}[i];
    EXPECT_EQ(user_sector(iso, 16), want16);
    const Bytes raw16 = raw_sector(iso, 16);
    // In a raw Mode 2 sector 12 sync bytes, 4 header bytes and 8 subheader bytes come before the
    // user data, which therefore starts at 24.
    EXPECT_EQ(Bytes(raw16.begin() + 24, raw16.begin() + 24 + 2048), want16);
    Bytes want17 = s17, want18 = s18;
    // The payload is split where the sectors meet: 1, 2, 3 close sector 17 and 4, 5, 6 open sector
    // 18. An overlay applied one sector at a time has to keep the right place in its payload.
    std::copy(payload.begin(), payload.begin() + 3, want17.end() - 3);
    std::copy(payload.begin() + 3, payload.end(), want18.begin());
    EXPECT_EQ(user_sector(iso, 17), want17);
    EXPECT_EQ(user_sector(iso, 18), want18);
    Bytes want20 = s20;
    want20[0] = want20[1] = 0x5A;
    EXPECT_EQ(user_sector(iso, 20), want20);

    // A guard that does not hold: that sector stays stock, and so does every
    // later read.
    mods_test::write_text(root / "installed/dw/1.0.0/manifest.toml", manifest(wrong));
    ASSERT_TRUE(mod_runtime_initialize(root, "G", 0, "", &error)) << error;
    ASSERT_TRUE(mod_runtime_commit(cue, &error, true)) << error;
    mod_runtime_enable_disc_patches();
    // The order of these reads matters. The guards are checked as sectors are read, so sector 16
    // is still patched here, and the plan is given up only when sector 20 is reached.
    EXPECT_EQ(user_sector(iso, 16), want16);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(user_sector(iso, 20), s20);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("fennrel: disc mod plan " + mod_runtime_fingerprint() +
                       " rejected at LBA 20+0 (expected-byte guard failed; disc overlay disabled)"),
              std::string::npos)
        << log;
    // The same sector that was patched a moment ago is stock again. One failed guard switches off
    // the whole plan, so a game does not go on reading a disc that is known not to fit it.
    EXPECT_EQ(user_sector(iso, 16), s16);
}

// Appended data extents and audio tracks as the CD-ROM side reports them.
TEST_F(ModRuntime, ExtentsAndAudioTracksOfTheDiscView) {
    RuntimeMods& r = runtime_mods();
    // An extent keeps 2336 bytes per sector, which is a raw sector without its 16 bytes of sync
    // and header. The entries below hold plain pointers into this buffer, so it has to outlive the
    // reads and must not be resized.
    Bytes images(150 * 2336, 0x11);
    r.disc_extents.push_back({300000, 100, images.data()});
    // The second extent follows the first without a gap, at 300000 + 100, and its data starts 100
    // sectors into the buffer. Together they reach 300150, the sector count expected below.
    r.disc_extents.push_back({300100, 50, images.data() + 100 * 2336});
    r.extent_base = 300000;
    const Bytes cdda = disc_fixture::audio_sectors(500, 3);
    // The fields are start, length, first stock sector and samples. The first track has no samples
    // of its own and refers to the stock disc from sector 40, and the second carries its audio in
    // memory. They meet at 150 + 1000 = 1150 and end at 1650.
    r.audio_tracks.push_back({150, 1000, 40, nullptr});
    r.audio_tracks.push_back({1150, 500, 0, cdda.data()});
    // Off until the host sets the switch.
    EXPECT_EQ(mod_runtime_disc_extent_start(), 0u);
    EXPECT_EQ(mod_runtime_disc_sector_count(300000), 300000u);
    EXPECT_EQ(mod_runtime_cdda_track_count(), 0u);
    mod_runtime_enable_disc_patches();
    EXPECT_EQ(mod_runtime_disc_extent_start(), 300000u);
    EXPECT_EQ(mod_runtime_disc_sector_count(300000), 300150u);
    Bytes raw(2352);
    ASSERT_EQ(mod_runtime_read_disc_extent(300000, 1, raw.data(), raw.size()), 1);
    // The header is made up on reading, as the stored data has none. Sector 300000 plus the
    // 150-sector lead-in is 300150; at 75 per second that is 4002 seconds, or 66:42:00. The bytes
    // are in BCD, followed by mode 2.
    EXPECT_EQ(Bytes(raw.begin() + 12, raw.begin() + 16), (Bytes{0x66, 0x42, 0x00, 0x02}));
    EXPECT_EQ(raw[16], 0x11);
    EXPECT_EQ(mod_runtime_read_disc_extent(299999, 1, raw.data(), raw.size()), 0);
    // The sector itself exists, being the last of the second extent, but a user-data read needs
    // 2048 bytes and the buffer is said to hold one less.
    EXPECT_EQ(mod_runtime_read_disc_extent(300149, 0, raw.data(), 2047), 0);  // no room

    EXPECT_EQ(mod_runtime_cdda_track_count(), 3u);
    // Asking for track 0 gives the end of the disc, 1650. Track 1 is the data track at 0, tracks 2
    // and 3 are the two audio entries, and a number past the last track gives 0.
    const uint32_t starts[][2] = {{0, 1650}, {1, 0}, {2, 150}, {3, 1150}, {4, 0}};
    for (const auto& c : starts) EXPECT_EQ(mod_runtime_cdda_track_start(c[0]), c[1]) << c[0];
    uint32_t stock = 0;
    // The result 2 means that the caller has to fetch the sector from the stock disc. Its number
    // is 40 + (160 - 150) = 50.
    EXPECT_EQ(mod_runtime_read_cdda_sector(160, raw.data(), raw.size(), &stock), 2);
    EXPECT_EQ(stock, 50u);
    // The result 1 means that the buffer has been filled. Sector 1151 is one past the track's
    // start, so the second block of 2352 bytes is expected.
    ASSERT_EQ(mod_runtime_read_cdda_sector(1151, raw.data(), raw.size(), &stock), 1);
    EXPECT_EQ(raw, Bytes(cdda.begin() + 2352, cdda.begin() + 2 * 2352));
    EXPECT_EQ(mod_runtime_read_cdda_sector(149, raw.data(), raw.size(), &stock), 0);
}

// A texture-pack feature is installed only while its pack folder passes the
// pack check, unless the feature does not replace textures.
TEST_F(ModRuntime, TexturePackCheckGuardsTheCommit) {
    // The registry of plugins is separate from the fixture's reset, so this object clears it when
    // the test ends, also after a failed ASSERT. The registered function does nothing, because
    // only the plugin's presence in the plan matters here.
    struct Plugins {
        Plugins() { mod_register_activation_plugin("psx.hd-textures", [] {}); }
        ~Plugins() { mod_clear_plugins_for_tests(); }
    } plugins;
    fennrel_test::TempFolder dir("mods_rt_texture");
    const fs::path root = dir.path() / "mods";
    mods_test::write_text(root / "installed/hd/1.0.0/manifest.toml",
                          feature_manifest("hd", "",
                                           "[[option]]\nfeature = \"f\"\nid = \"replacements\"\nlabel = \"R\"\n"
                                           "type = \"boolean\"\ndefault = \"true\"\n"
                                           "[[resource]]\nfeature = \"f\"\nid = \"pack\"\nlabel = \"Pack\"\n"
                                           "format = \"directory\"\ntexture_game_id = \"SLUS-00001\"\n"
                                           "[[plugin]]\nfeature = \"f\"\nid = \"psx.hd-textures\"\n"));
    std::string error;
    ASSERT_TRUE(mod_runtime_initialize(root, "SLUS-00001", 0, "", &error)) << error;
    const fs::path pack = root / "texture-packs" / "SLUS-00001";
    ASSERT_TRUE(fs::is_directory(pack / "replacements" / "dumps"));
    char normalized[4096], message[1024];
    // The pack check is called directly on the folder that initialisation has just made, which
    // holds no pack yet. Its message is then compared with the commit's error, so the test does
    // not depend on the exact wording.
    ASSERT_FALSE(gpu_hd_textures_validate_install(pack.c_str(), "SLUS-00001", normalized, sizeof normalized, message,
                                                  sizeof message));
    EXPECT_FALSE(mod_runtime_commit("", &error, true));
    EXPECT_EQ(error, message);
    EXPECT_FALSE(mod_runtime_committed());

    // The option is changed in the loaded catalog, and the next commit resolves from there without
    // a new initialise. The folder still fails the check, but with replacements off the check no
    // longer blocks the commit and the plugin stays in the plan.
    ASSERT_TRUE(runtime_mods().packages.set_feature_option("hd", "f", "replacements", "false", &error)) << error;
    EXPECT_TRUE(mod_runtime_commit("", &error, true)) << error;
    EXPECT_EQ(mod_runtime_committed_plan().plugins.size(), 1u);
}

// Online play accepts only verified media as resources.
TEST(ModRuntimeParts, NetplayResourcesMustBeVerified) {
    ModResolution plan;
    // The first resource has its digest and its content filled in and is accepted. The digest is
    // not that of the single byte 1, so this call goes by the fields being present and does not
    // hash the content itself.
    plan.resources.push_back({"p", "f", "rom", "x.bin", "file", std::string(64, 'a'),
                              std::make_shared<const std::vector<uint8_t>>(Bytes{1})});
    std::string error;
    EXPECT_TRUE(netplay_resources_verified(plan, &error));
    plan.resources.push_back({"p", "g", "dir", "pack", "folder", "", nullptr});
    // The refusal must also work for callers that pass no error string, so the null case is tried
    // before the message is read.
    EXPECT_FALSE(netplay_resources_verified(plan, nullptr));
    EXPECT_FALSE(netplay_resources_verified(plan, &error));
    EXPECT_EQ(error, "p/g: netplay requires a verified size and SHA-256 for resource dir");
}

// A --texture-pack folder that is not there refuses the start, unless the
// run dumps into it; a file in its place refuses it too.
TEST_F(ModProgram, TexturePackFolderMustExist) {
    const fs::path missing = dir.path() / "no-pack";
    auto start = [&](std::vector<std::string> extra, int* status) {
        std::vector<std::string> argv = {link.string(), "--headless", "--disc", disc.string()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return fennrel_test::program_output(argv, status, {{"PSX_EXIT_AFTER_MS=1500"}, dir.path().string()});
    };
    int status = -1;
    std::string out = start({"--texture-pack", missing.string()}, &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << out;
    EXPECT_NE(out.find("fennrel: --texture-pack " + missing.string() + ": no such folder"), std::string::npos) << out;
    // The refusal must come before the folder could be made. Otherwise a mistyped path would be
    // accepted on the second try.
    EXPECT_FALSE(fs::exists(missing));
    mods_test::write_text(missing, "a file");
    out = start({"--texture-pack", missing.string()}, &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << out;
    EXPECT_NE(out.find("is not a folder"), std::string::npos) << out;
    // The file has to be removed before the last run, because that run is expected to create a
    // folder of the same name.
    fs::remove(missing);
    out = start({"--texture-pack", missing.string(), "--texture-dump"}, &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_TRUE(fs::is_directory(missing / "dumps"));
    // Nothing of the mod system is made beside the program.
    EXPECT_FALSE(fs::exists(root));
}

// Under a title profile with a loading feature, the portable fingerprint is
// that of the loading feature alone, on the disc measured for it.
TEST_F(ModRuntime, PortableFingerprintOfALoadingTitle) {
    // The profile registration is global and not covered by the fixture's reset, so this object
    // undoes it on any way out of the test.
    struct Profile {
        ~Profile() { mod_netplay_profile_reset_for_tests(); }
    } restore;
    fennrel_test::TempFolder dir("mods_rt_title");
    const fs::path root = dir.path() / "mods";
    // The literal 0x80010000 does not fit an int and is therefore unsigned, so offset 0 is written
    // as 2147549184 and not as a negative number. The offsets 0, 4 and 8 used below keep the three
    // patches from touching one another.
    auto patch = [](const char* feature, int at) {
        return std::string("[[patch]]\nfeature = \"") + feature + "\"\ntarget = \"main_exe\"\naddress = " +
               std::to_string(0x80010000 + at) + "\nexpected = \"00\"\nreplace = \"01\"\n";
    };
    mods_test::write_text(root / "installed/l/1.0.0/manifest.toml",
                          feature_manifest("l", "", patch("f", 0) +
                                                        "[[feature]]\nid = \"load\"\nname = \"Load\"\n"
                                                        "default_enabled = true\n" +
                                                        patch("load", 4)));
    mods_test::write_text(root / "installed/o/1.0.0/manifest.toml", feature_manifest("o", "", patch("f", 8)));
    std::string error;
    ASSERT_TRUE(mod_runtime_initialize(root, "G", 0, "", &error)) << error;
    // Taken before a profile is registered, so it covers all three enabled features. It is the
    // value the later fingerprint must differ from.
    const std::string everything = mod_runtime_plan_fingerprint_portable("", &error);
    ASSERT_EQ(everything.size(), 64u) << error;

    // The registration takes an address, so the profile is static and remains valid after the
    // body's ordinary variables are gone.
    static PSXModNetplayProfile profile{};
    profile.simulation_plugin = "title.sim";
    profile.version = "1";
    profile.loading_package = "l";
    profile.loading_feature = "load";
    profile.loading_plugin = "title.load";
    ASSERT_EQ(psx_mod_register_netplay_profile(&profile), 1);
    // The result is a separate selection in which the loading feature alone stays on. Features in
    // other packages go off, and so does "f" in the same package.
    const ModPackageManager only = title_loading_selection(runtime_mods().packages);
    EXPECT_TRUE(only.feature_enabled("l", "load"));
    EXPECT_FALSE(only.feature_enabled("l", "f"));
    EXPECT_FALSE(only.feature_enabled("o", "f"));
    EXPECT_TRUE(runtime_mods().packages.feature_enabled("o", "f"));  // the player's own selection stays
    const std::string loading = mod_runtime_plan_fingerprint_portable("", &error);
    // The two ways must agree: resolving the reduced selection by hand gives the same fingerprint
    // as the runtime does under the profile. The other features may then differ between players
    // without changing this value.
    EXPECT_EQ(loading, only.resolve("G", "", "", false).fingerprint);
    EXPECT_EQ(loading.size(), 64u);
    EXPECT_NE(loading, everything);
}

// The launcher commits through its provider table: the same commit as the
// run's, reported through the error slot and timed as the provider's.
TEST_F(ModRuntime, LauncherProviderCommits) {
    EXPECT_EQ(mod_runtime_launcher_provider(), nullptr);  // no runtime, no mods page
    fennrel_test::TempFolder dir("mods_rt_provider");
    const fs::path root = dir.path() / "mods";
    const Bytes stock = disc_fixture::pattern(8 * 2352, 11);
    disc_fixture::write_file(dir.path() / "stock.bin", stock);
    const Bytes payload = {1, 2, 3, 4};
    mods_test::write_bytes(root / "installed/ov/1.0.0/payload.bin", payload);
    mods_test::write_text(root / "installed/ov/1.0.0/manifest.toml",
                          feature_manifest("ov", sha(stock), "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\n"
                                                             "offset = 3000\nfile = \"payload.bin\"\nsize = 4\n"
                                                             "sha256 = \"" + sha(payload) + "\"\nexpected_sha256 = \"" +
                                                             std::string(64, '0') + "\"\n"));
    std::string error;
    ASSERT_TRUE(mod_runtime_initialize(root, "G", 0, "", &error)) << error;
    const MarlLauncherCModProvider* p = mod_runtime_launcher_provider();
    ASSERT_NE(p, nullptr);
    // The slots are stored without their real type, so the cast has to give the exact signature.
    // Index 11 is the twelfth slot; it returns 1 for success and 0 for failure, with the reason
    // available through p->error.
    auto commit = reinterpret_cast<int (*)(void*, const char*)>(p->slots_1_to_12[11]);
    ASSERT_NE(commit, nullptr);
    const std::string stock_path = (dir.path() / "stock.bin").string();
    uint64_t before = 0;
    host_launch_timing_snapshot(nullptr, 0, &before, nullptr);
    EXPECT_EQ(commit(p->user_data, stock_path.c_str()), 0);
    EXPECT_STREQ(p->error(p->user_data), "ov/f: stock overlay range checksum failed");
    EXPECT_FALSE(mod_runtime_committed());

    const Bytes under(stock.begin() + 3000, stock.begin() + 3004);
    mods_test::write_text(root / "installed/ov/1.0.0/manifest.toml",
                          feature_manifest("ov", sha(stock), "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\n"
                                                             "offset = 3000\nfile = \"payload.bin\"\nsize = 4\n"
                                                             "sha256 = \"" + sha(payload) + "\"\nexpected_sha256 = \"" +
                                                             sha(under) + "\"\n"));
    ASSERT_TRUE(mod_runtime_initialize(root, "G", 0, "", &error)) << error;
    // The table obtained before the second initialise is still used here, so a launcher may hold
    // on to the pointer while the catalog is loaded again.
    EXPECT_EQ(commit(p->user_data, stock_path.c_str()), 1);
    // A successful commit also has to empty the error slot, or the launcher would go on showing
    // the refusal from the first attempt.
    EXPECT_STREQ(p->error(p->user_data), "");
    EXPECT_TRUE(mod_runtime_committed());
    uint64_t total = 0;
    host_launch_timing_snapshot(nullptr, 0, &total, nullptr);
    std::vector<HostLaunchTimingRecord> records(256);
    const unsigned n = host_launch_timing_snapshot(records.data(), unsigned(records.size()), nullptr, nullptr);
    bool provider_ok = false;
    // The log may hold records from other stages and from the failed attempt, so the loop looks
    // for one provider commit whose bit with value 2 is set.
    for (unsigned i = 0; i < n; ++i)
        provider_ok = provider_ok || (records[i].stage == uint32_t(HostLaunchStage::provider_commit) && (records[i].flags & 2u));
    EXPECT_TRUE(provider_ok);
    EXPECT_GT(total, before);
}

// The real program on the kernel's disc: its program reads a data file
// through cdrom: and prints the file's CRC. A disc overlay on the file
// changes what the game reads; a disc write whose guard does not hold
// leaves the file as it is, with the refusal on standard error.
TEST_F(ModProgram, DiscPlanReachesTheGamesFileReads) {
    const fs::path kdisc = fs::path(FENNREL_GUEST_DIR) / "kdisc.cue";
    if (!fs::exists(kdisc)) GTEST_SKIP() << "built without the guest programs";
    PS1::ISOReader reader;
    ASSERT_TRUE(reader.Open(kdisc.string()));
    PS1::ISOFileEntry file;
    ASSERT_TRUE(reader.FindFile("DATA/HELLO.TXT", file));
    Bytes data(file.size);
    ASSERT_EQ(reader.ReadFile("DATA/HELLO.TXT", data.data(), data.size()), data.size());
    std::string digest;
    ASSERT_TRUE(disc_content_sha256(kdisc.string(), digest, nullptr));
    // The offset points at byte 100 of the file in the user-data view, where a sector counts 2048
    // bytes. For a file at sector 30 it would be 30 * 2048 + 100 = 61540. The sector number is
    // widened first so that the product is computed in 64 bits.
    const uint64_t at = uint64_t(file.lba) * 2048 + 100;
    const Bytes payload = {'m', 'o', 'd', 'd', 'e', 'd', '!', '!'};
    mods_test::write_bytes(root / "installed/hello/1.0.0/payload.bin", payload);
    Bytes wrong(data.begin() + 100, data.begin() + 108);
    wrong[0] ^= 0xFF;
    // The overlay carries no expected_sha256, so nothing about the stock bytes is checked for it.
    // The patch below writes the same 8 bytes at the same place but with a guard that can't hold,
    // so the two runs differ in that guard.
    const std::string overlay = "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = " +
                                std::to_string(at) + "\nfile = \"payload.bin\"\nsize = 8\nsha256 = \"" +
                                sha(payload) + "\"\n";
    const std::string guarded = "[[patch]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = " + std::to_string(at) +
                                "\nexpected = \"" + hex(wrong) + "\"\nreplace = \"" + hex(payload) + "\"\n";
    // Builds the line the guest prints, with the CRC as eight upper-case digits. The size is the
    // same for both versions because the mod replaces bytes in place.
    auto crc_line = [](const Bytes& b) {
        char line[64];
        std::snprintf(line, sizeof line, "tty: data size %zu crc %08X\n", b.size(),
                      unsigned(crc32_compute(b.data(), b.size())));
        return std::string(line);
    };
    auto start = [&](int* status) {
        fs::create_directories(dir.path() / "cards");
        return fennrel_test::program_output(
            {link.string(), "--headless", "--disc", kdisc.string(), "--memcard-dir", (dir.path() / "cards").string()},
            status, {{"PSX_EXIT_AFTER_MS=6000", "PSX_HOLD_PADS=7FFE"}, dir.path().string()});
    };
    Bytes modded = data;
    std::copy(payload.begin(), payload.end(), modded.begin() + 100);
    int status = -1;
    mods_test::write_text(root / "installed/hello/1.0.0/manifest.toml", feature_manifest("hello", digest, overlay));
    std::string out = start(&status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_NE(out.find(crc_line(modded)), std::string::npos) << out;

    mods_test::write_text(root / "installed/hello/1.0.0/manifest.toml", feature_manifest("hello", digest, guarded));
    out = start(&status);
    // The run still ends with 0. A guard that fails while the disc is being read turns the plan
    // off and leaves the game running on stock data, unlike a failed range check at commit, which
    // refuses the start.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_NE(out.find(crc_line(data)), std::string::npos) << out;
    EXPECT_NE(out.find("(expected-byte guard failed; disc overlay disabled)"), std::string::npos) << out;
}

// Without a game configuration the commit takes the game from the disc's
// boot: SYSTEM.CNF's serial is the game id, the boot executable's header
// gives the entry and its bytes the executable digest. What a game
// configuration names stands.
TEST_F(ModRuntime, GameIdentityComesFromTheDiscsBoot) {
    const fs::path exe = fs::path(FENNREL_GUEST_DIR) / "modexe.exe";
    if (!fs::exists(exe)) GTEST_SKIP() << "built without the guest programs";
    fennrel_test::TempFolder dir("mods_rt_identity");
    int status = -1;
    const std::string made = fennrel_test::program_output(
        {std::string(FENNREL_BINARY_DIR) + "/tools/psxexe", "disc", exe.string(),
         (dir.path() / "serial.cue").string(), "--serial", "SLUS_012.34"},
        &status);
    ASSERT_EQ(status, 0) << made;
    const Bytes exe_bytes = read_bytes(exe);
    // The header stores the entry at 0x10 with the lowest byte first. Each byte is widened before
    // its shift, because shifting a value of 0x80 by 24 would not fit a signed int.
    const uint32_t entry = uint32_t(exe_bytes[0x10]) | uint32_t(exe_bytes[0x11]) << 8 |
                           uint32_t(exe_bytes[0x12]) << 16 | uint32_t(exe_bytes[0x13]) << 24;
    const DiscBootIdentity id = disc_boot_identity(dir.path() / "serial.cue");
    // The name on the disc is turned into the usual form of an id: the underscore becomes a hyphen
    // and the dot is dropped, so SLUS_012.34 gives SLUS-01234.
    EXPECT_EQ(id.game_id, "SLUS-01234");
    EXPECT_EQ(id.entry, entry);
    EXPECT_EQ(id.exe_sha256, sha(exe_bytes));
    // A sheet that does not exist gives an entry of 0 and no exception, the same value that stands
    // for "not configured" in the initialise call below.
    EXPECT_EQ(disc_boot_identity(dir.path() / "none.cue").entry, 0u);

    const fs::path root = dir.path() / "mods";
    std::string error;
    ASSERT_TRUE(mod_runtime_initialize(root, "", 0, "", &error)) << error;
    ASSERT_TRUE(mod_runtime_commit(dir.path() / "serial.cue", &error, true)) << error;
    EXPECT_EQ(runtime_mods().game_id, "SLUS-01234");
    // The mask removes the upper three address bits, which select a view of the same memory. An
    // entry of 0x80010000 is kept as 0x00010000.
    EXPECT_EQ(runtime_mods().entry_address, entry & 0x1FFFFFFFu);
    EXPECT_EQ(runtime_mods().exe_sha256, sha(exe_bytes));

    ASSERT_TRUE(mod_runtime_initialize(root, "SLUS-99999", 0x80012345, "", &error)) << error;
    ASSERT_TRUE(mod_runtime_commit(dir.path() / "serial.cue", &error, true)) << error;
    EXPECT_EQ(runtime_mods().game_id, "SLUS-99999");
    EXPECT_EQ(runtime_mods().entry_address, 0x00012345u);
    EXPECT_EQ(runtime_mods().exe_sha256, sha(exe_bytes));  // no executable named: the disc's
}

// No mods folder: the runtime starts with an empty catalog (the launcher
// shows its mods page), a commit makes nothing beside the program, and the
// first install makes the folder.
TEST_F(ModRuntime, MissingModsFolderIsMadeByTheFirstInstall) {
    fennrel_test::TempFolder dir("mods_rt_first");
    const fs::path root = dir.path() / "mods";
    // This call takes the program's folder and finds the mods folder inside it, unlike
    // mod_runtime_initialize, which is given the mods folder itself.
    mod_runtime_start_up(dir.path(), "G", 0x80010000, "");
    ASSERT_NE(mod_runtime_launcher_provider(), nullptr);
    std::string error;
    ASSERT_TRUE(mod_runtime_commit("", &error, true)) << error;
    EXPECT_FALSE(fs::exists(root));

    const fs::path zip = dir.path() / "pkg.psxmod";
    // The package is a zip with nothing but a manifest. The folder it ends up in therefore has to
    // come from the id and version written inside, not from the name of the archive.
    mods_test::write_bytes(zip, mods_test::make_zip({{"manifest.toml", mods_test::bytes_of(mods_test::manifest("a", "1.0.0")), false}}));
    const MarlLauncherCModProvider* p = mod_runtime_launcher_provider();
    // Index 6 is the seventh slot. As with the commit slot, 1 means success and the reason for a
    // failure is read through p->error.
    auto install = reinterpret_cast<int (*)(void*, const char*)>(p->slots_1_to_12[6]);
    ASSERT_EQ(install(p->user_data, zip.string().c_str()), 1) << p->error(p->user_data);
    EXPECT_TRUE(fs::is_regular_file(root / "installed" / "a" / "1.0.0" / "manifest.toml"));
    EXPECT_TRUE(fs::is_regular_file(root / "state.toml"));
}
