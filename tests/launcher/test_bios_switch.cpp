// The player's BIOS choice: a usable image is stored at once, an unusable
// one refused, a retail image the build does not carry waits for "Switch
// BIOS?" (or, on the setup page, is applied uncommitted) and is restored
// when the regeneration fails; the setup page's blockers and finish gate.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "launcher/model/model.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;

// The callbacks are plain function pointers without a context of the fixture, so what they saw is
// kept in these globals. SetUp restores g_verify_result, while build() clears the counts and the
// persisted path.
int g_verify_calls = 0;
// 0 makes fake_bios_verify report that the check itself could not be done, which is not the same
// as an image found unusable.
int g_verify_result = 1;
std::string g_persisted_bios;
int g_persist_calls = 0;

// The length test comes first because path + n - k would otherwise point before the string:
// "a.bin" (5) against "good.bin" (8) ends there. Matching the tail lets the fakes know a file by
// its name in whatever temp folder it lies.
bool ends_with(const char* path, const char* tail) {
    const size_t n = std::strlen(path), k = std::strlen(tail);
    return n >= k && std::strcmp(path + n - k, tail) == 0;
}

// The answer is chosen by the end of the path; the file is not opened. The return value says that
// the check was done, not that the image is good: junk.bin also returns 1, with usable and
// needs_rebuild both left as the caller set them.
int fake_bios_verify(const char* path, MarlLauncherCBiosVerify* r) {
    ++g_verify_calls;
    // The call is counted before this return, so a failing check still shows in g_verify_calls,
    // and r is left untouched.
    if (!g_verify_result) return 0;
    if (!*path) {
        r->usable = 1;
        std::snprintf(r->message, sizeof r->message, "Using bundled OpenBIOS.");
    } else if (ends_with(path, "good.bin")) {
        r->usable = 1;
        std::snprintf(r->message, sizeof r->message, "SCPH1001.BIN (CRC OK).");
    } else if (ends_with(path, "retail.bin")) {
        // usable is not set here. This flag is what separates a retail image, which can be offered
        // for a switch, from a file that is refused.
        r->needs_rebuild = 1;
        std::snprintf(r->message, sizeof r->message, "Not compiled into this build.");
    } else {
        std::snprintf(r->message, sizeof r->message, "BIOS must be exactly 524288 bytes (got 3). Use x.");
    }
    return 1;
}

// A null BIOS is stored as an empty string, so g_persisted_bios reads the same for null, for a
// cleared choice and for no call at all. g_persist_calls tells the last of these apart.
int fake_persist(void*, const char*, const char* bios) {
    ++g_persist_calls;
    g_persisted_bios = bios ? bios : "";
    return 0;
}

// Returns 0 for failure and leaves its text in msg, which the model is expected to show as
// job_error once the job has been waited for.
int failing_rebuild(const char*, char*, size_t, char* msg, size_t size, MarlLauncherCJobProgressFn, void*) {
    std::snprintf(msg, size, "Rebuild broke.");
    return 0;
}
// The input path is handed back as the output path, so the generated disc is the file that was
// given and no new file is made.
int fine_generate(const char* input, char* out, size_t size, char*, size_t, MarlLauncherCJobProgressFn, void*) {
    std::snprintf(out, size, "%s", input);
    return 1;
}
int ok_disc(const char*, MarlLauncherCDiscVerify* r) {
    std::snprintf(r->serial, sizeof r->serial, "SLUS_000.01");
    r->serial_found = 1;
    r->verdict = 1;
    r->identified = 1;
    return 1;
}
// As with the BIOS, 1 means the check was done. The refusal is in the verdict: 3 here against 1 in
// ok_disc.
int refused_disc(const char*, MarlLauncherCDiscVerify* r) {
    std::snprintf(r->serial, sizeof r->serial, "SLES_999.99");
    r->verdict = 3;
    return 1;
}

// Each test first changes g and s and then calls build(), which starts the model from them. A test
// that changes g or s later calls build() again before it looks at the effect.
struct BiosFixture : ::testing::Test {
    fennrel_test::TempFolder dir{"launcher_bios"};
    std::string good, retail, junk, disc;
    std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();
    MarlLauncherCGameInfo g{};
    MarlLauncherCSettings s{};

    void SetUp() override {
        good = make("good.bin");
        retail = make("retail.bin");
        junk = make("junk.bin");
        disc = make("game.cue");
        g.system_name = "PLAYSTATION";
        g.bios_offered = 1;
        g.bios_verify = fake_bios_verify;
        g.persist_setup = fake_persist;
        g.setup_sidecars_skipped = 1;  // the callbacks are watched instead of the files
        g.disc_verify = ok_disc;
        g_verify_result = 1;
        // Every test starts with good.bin as the stored choice unless it writes another path here
        // before build(), so a switch has a previous BIOS to return to.
        std::snprintf(s.bios_path, sizeof s.bios_path, "%s", good.c_str());
    }
    std::string make(const char* name) {
        const fs::path p = dir.path() / name;
        // The temporary stream is closed at the end of this statement, so the file exists when
        // fs::canonical, which fails on a missing path, resolves it. The tests compare paths as
        // text, so each must have one spelling.
        std::ofstream(p) << "bio";
        return fs::canonical(p).string();
    }
    void build(const char* media = nullptr) {
        launcher_model_init(m.get(), &s, &g, media);
        // Cleared after the init, so calls made while the model starts are not counted as the
        // test's own.
        g_verify_calls = g_persist_calls = 0;
        g_persisted_bios.clear();
    }
};

}  // namespace

// The steps are one chain, each starting from the choice the step before it left. good.bin stays
// chosen until it is cleared near the end, so their order matters.
TEST_F(BiosFixture, ChoosingOutsideTheSetupPage) {
    build(disc.c_str());
    EXPECT_TRUE(m->bios_usable);
    // The BIOS already chosen: nothing is checked or written.
    launcher_model_request_bios_path(m.get(), good.c_str());
    EXPECT_EQ(g_verify_calls, 0);
    EXPECT_EQ(g_persist_calls, 0);
    // An unusable file is refused and the choice stays.
    launcher_model_request_bios_path(m.get(), junk.c_str());
    EXPECT_TRUE(m->bios_refused);
    EXPECT_STREQ(m->bios_message, "BIOS must be exactly 524288 bytes (got 3). Use x.");
    EXPECT_STREQ(m->settings.bios_path, good.c_str());
    EXPECT_EQ(g_persist_calls, 0);
    // A retail image the build lacks asks first and changes nothing.
    launcher_model_request_bios_path(m.get(), retail.c_str());
    EXPECT_TRUE(m->bios_confirm_open);
    // The new path waits here while settings keep the old one; cancelling then has only to drop
    // the pending path.
    EXPECT_STREQ(m->pending_bios_path, retail.c_str());
    EXPECT_STREQ(m->settings.bios_path, good.c_str());
    EXPECT_STREQ(m->bios_message, "Not compiled into this build.");
    launcher_model_bios_confirm_cancel(m.get());
    EXPECT_FALSE(m->bios_confirm_open);
    EXPECT_STREQ(m->pending_bios_path, "");
    // Accepted where no build can follow (not a setup host): the previous
    // choice comes back.
    launcher_model_request_bios_path(m.get(), retail.c_str());
    launcher_model_bios_confirm_accept(m.get());
    EXPECT_STREQ(m->settings.bios_path, good.c_str());
    EXPECT_FALSE(m->old_bios_saved);
    // Clearing always succeeds, also when the check itself fails.
    g_verify_result = 0;
    launcher_model_request_bios_path(m.get(), "");
    EXPECT_STREQ(m->settings.bios_path, "");
    EXPECT_EQ(g_persisted_bios, "");
    g_verify_result = 1;
    // A usable image is stored and persisted.
    launcher_model_request_bios_path(m.get(), good.c_str());
    // The path was emptied just above, so this request is a real change and does not end early
    // like the first one in this test.
    EXPECT_STREQ(m->settings.bios_path, good.c_str());
    EXPECT_EQ(g_persisted_bios, good);
}

// The retail image is already stored when the model starts, so no request and no "Switch BIOS?"
// question comes before the block on playing.
TEST_F(BiosFixture, PlayPromptAndBlocks) {
    std::snprintf(s.bios_path, sizeof s.bios_path, "%s", retail.c_str());
    build(disc.c_str());
    EXPECT_TRUE(m->bios_needs_rebuild);
    EXPECT_TRUE(launcher_model_bios_blocks_play(m.get()));
    EXPECT_FALSE(launcher_model_can_launch(m.get()));
    launcher_model_bios_play_prompt(m.get());
    EXPECT_TRUE(m->play_prompt_open);
    launcher_model_bios_play_use_openbios(m.get());
    EXPECT_FALSE(m->play_prompt_open);
    // An empty path stands for the bundled OpenBIOS, which the fake check reports as usable; that
    // is what lifts the block.
    EXPECT_STREQ(m->settings.bios_path, "");
    EXPECT_FALSE(launcher_model_bios_blocks_play(m.get()));
    EXPECT_TRUE(launcher_model_can_launch(m.get()));
    EXPECT_TRUE(launcher_model_bundled_bios_offered(m.get()));
    EXPECT_FALSE(launcher_model_bios_missing(m.get()));
    // No texts are set in g, so these are the built-in ones. The title can even be asked for
    // without a model.
    EXPECT_STREQ(launcher_model_bios_prepare_button(m.get()), "Prepare BIOS");
    EXPECT_STREQ(launcher_model_bios_prepare_title(nullptr), "Prepare this BIOS");
}

// On the setup page the switch applies at once, uncommitted: a failed
// rebuild puts the previous BIOS back and persists it again.
TEST_F(BiosFixture, FailedRebuildRestoresThePreviousBios) {
    g.setup_mode = 1;
    g.open_setup_at_start = 1;
    g.rebuild = failing_rebuild;
    build(disc.c_str());
    ASSERT_TRUE(m->setup_open);
    launcher_model_request_bios_path(m.get(), retail.c_str());
    EXPECT_FALSE(m->bios_confirm_open);
    EXPECT_STREQ(m->settings.bios_path, retail.c_str());
    // This flag marks that the previous choice is still held for a way back. Both a restore and a
    // commit clear it, so the tests read it together with bios_path.
    EXPECT_TRUE(m->old_bios_saved);
    EXPECT_STREQ(m->bios_message, "Not compiled into this build.");
    ASSERT_EQ(launcher_model_start_rebuild(m.get()), 1);
    // The start call only says that the job was started. Its error and the restored path are
    // looked at after this wait.
    launcher_model_wait_setup_job(m.get());
    EXPECT_STREQ(m->job_error, "Rebuild broke.");
    EXPECT_STREQ(m->settings.bios_path, good.c_str());
    EXPECT_FALSE(m->old_bios_saved);
    EXPECT_EQ(g_persisted_bios, good);
    EXPECT_TRUE(m->setup_open) << "the setup page comes back after a failure started from it";
}

// Accepting "Switch BIOS?" in a setup host regenerates from the disc; the
// generate's success commits the switch.
TEST_F(BiosFixture, AcceptedSwitchRegeneratesAndCommits) {
    g.setup_mode = 1;
    g.generate = fine_generate;
    build(disc.c_str());
    // The setup page is closed here, and so the retail image must ask first instead of being
    // applied at once.
    ASSERT_FALSE(m->setup_open);
    EXPECT_EQ(launcher_model_setup_bios_regen_blocker(m.get()), nullptr);
    launcher_model_request_bios_path(m.get(), retail.c_str());
    ASSERT_TRUE(m->bios_confirm_open);
    EXPECT_TRUE(launcher_model_setup_media_confirm_only(m.get()));
    launcher_model_bios_confirm_accept(m.get());
    EXPECT_FALSE(m->bios_confirm_open);
    // The job counts as running until it is waited for, even though fine_generate returns at once.
    // The blocker text below depends on this, so it is checked before the wait.
    ASSERT_TRUE(m->job_running);
    EXPECT_STREQ(launcher_model_setup_bios_regen_blocker(m.get()), "Wait for the current job to finish");
    launcher_model_wait_setup_job(m.get());
    EXPECT_STREQ(m->settings.bios_path, retail.c_str());
    EXPECT_FALSE(m->old_bios_saved);
    EXPECT_TRUE(m->setup_built);
    EXPECT_STREQ(m->job_status, "Disc ready.");
    EXPECT_EQ(g_persisted_bios, retail);
}

TEST_F(BiosFixture, RegenerationBlockers) {
    g.setup_mode = 1;
    std::snprintf(s.bios_path, sizeof s.bios_path, "%s", retail.c_str());
    // Each of the first three rows takes away one thing a regeneration needs: the generate
    // callback, the disc, or the disc's acceptance. A null want means nothing stands in the way.
    struct Case {
        bool generate;
        bool media;
        MarlLauncherCDiscVerifyFn verify;
        const char* want;
    } cases[] = {
        {false, true, ok_disc, "Generate is unavailable (project/SDK not found)"},
        {true, false, ok_disc, "Select a disc image first"},
        {true, true, refused_disc, "Disc image not accepted"},
        {true, true, ok_disc, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want ? c.want : "none");
        g.generate = c.generate ? fine_generate : nullptr;
        g.disc_verify = c.verify;
        build(c.media ? disc.c_str() : nullptr);
        // True in every row, since the stored image is the retail one: needing a regeneration does
        // not depend on being able to start it.
        EXPECT_TRUE(launcher_model_setup_needs_bios_regen(m.get()));
        const char* got = launcher_model_setup_bios_regen_blocker(m.get());
        if (c.want) EXPECT_STREQ(got, c.want);
        else EXPECT_EQ(got, nullptr);
        EXPECT_EQ(launcher_model_can_start_bios_regen(m.get()), c.want == nullptr);
    }
}

TEST_F(BiosFixture, FinishingTheSetup) {
    g.setup_mode = 1;
    g.setup_forced = 1;
    g.generate = fine_generate;
    build(nullptr);
    EXPECT_TRUE(m->setup_open);
    EXPECT_FALSE(launcher_model_can_finish_setup(m.get())) << "no media";
    launcher_model_set_rom(m.get(), disc.c_str());
    EXPECT_FALSE(launcher_model_finish_setup(m.get())) << "forced setup needs a build in this run";
    // This build sets setup_built, which the forced setup was lacking when the disc had only been
    // selected.
    ASSERT_EQ(launcher_model_start_prepare_disc(m.get(), disc.c_str()), 1);
    launcher_model_wait_setup_job(m.get());
    ASSERT_TRUE(m->setup_built);
    EXPECT_TRUE(launcher_model_finish_setup(m.get()));
    EXPECT_FALSE(m->setup_open);
    EXPECT_STREQ(m->job_status, "");
    // A refused disc keeps the setup open.
    g.setup_forced = 0;
    g.disc_verify = refused_disc;
    // setup_forced is off for this part, so the disc's verdict is what holds the setup open and
    // not the demand for a build.
    build(disc.c_str());
    EXPECT_FALSE(launcher_model_can_finish_setup(m.get()));
}

// The toolchain step without a job: an update can be skipped, and the step
// can only move on with tools, a download or an archive.
TEST_F(BiosFixture, ToolchainStep) {
    g.setup_mode = 1;
    g.toolchain_offered = 1;
    build(disc.c_str());
    EXPECT_FALSE(m->toolchain_ready);
    m->auto_download = 0;
    EXPECT_FALSE(launcher_model_can_advance_toolchain(m.get()));
    // No installer callback is set in g, so with no tools ready the start returns 0 and leaves its
    // reason in job_error.
    EXPECT_EQ(launcher_model_start_ensure_toolchain(m.get()), 0);
    EXPECT_STREQ(m->job_error, "Toolchain install is not available in this build.");
    // Naming an archive is enough to move on; the path is not expected to exist at this point.
    std::snprintf(m->toolchain_zip, sizeof m->toolchain_zip, "/x/cmake-clang-v1.zip");
    EXPECT_TRUE(launcher_model_can_advance_toolchain(m.get()));
    m->toolchain_ready = 1;
    m->update_available = 1;
    launcher_model_skip_toolchain_update(m.get());
    EXPECT_TRUE(m->keep_current_toolchain);
    EXPECT_STREQ(m->job_status, "Keeping current toolchain \xE2\x80\x94 continue with BIOS and disc.");
    // With tools ready and the update skipped this returns 1 although no job is started, so 1 does
    // not mean that there is something to wait for.
    EXPECT_EQ(launcher_model_start_ensure_toolchain(m.get()), 1);
    EXPECT_STREQ(m->job_status, "Using existing portable toolchain.");
    EXPECT_FALSE(m->job_running);
}

namespace {
std::string g_prepared;
bool fine_bios_prepare(const char* path, char*, size_t, MarlLauncherCProgressFn progress, void* user) {
    // The progress callback is optional for this fake, so it is tested before the call.
    if (progress) progress(user, 0.5f, "compiling");
    g_prepared = path ? path : "";
    return true;
}
}  // namespace

// A product (no setup mode: no wizard, no generate) that can prepare a BIOS
// beside itself: "Switch BIOS?" prepares the image and commits the switch;
// the setup members other than the preparation stay cleared.
TEST_F(BiosFixture, ProductPreparesASwitchedBiosWithoutSetupMode) {
    g.setup_mode = 0;
    // Set on purpose without setup mode, as is open_setup_at_start: the init has to drop both from
    // m->game and keep bios_prepare.
    g.generate = fine_generate;
    g.open_setup_at_start = 1;
    g.bios_prepare = fine_bios_prepare;
    g.bios_prepare_texts[4] = "BIOS ready \xE2\x80\x94 continue to the launcher.";
    build(disc.c_str());
    EXPECT_FALSE(m->setup_open);
    EXPECT_EQ(m->game.generate, nullptr);
    EXPECT_EQ(m->game.open_setup_at_start, 0);
    ASSERT_EQ(m->game.bios_prepare, &fine_bios_prepare);
    launcher_model_request_bios_path(m.get(), retail.c_str());
    ASSERT_TRUE(m->bios_confirm_open);
    EXPECT_TRUE(launcher_model_bios_prepare_available(m.get()));
    EXPECT_FALSE(launcher_model_setup_media_confirm_only(m.get()));
    // build() does not reset this global, so it is emptied here to make sure the path read later
    // comes from this switch.
    g_prepared.clear();
    launcher_model_bios_confirm_accept(m.get());
    ASSERT_TRUE(m->job_running) << "the preparation runs, the switch is not put back";
    EXPECT_STREQ(m->job_title, "Prepare this BIOS");
    launcher_model_wait_setup_job(m.get());
    EXPECT_EQ(g_prepared, retail);
    EXPECT_STREQ(m->settings.bios_path, retail.c_str());
    EXPECT_FALSE(m->old_bios_saved);
    EXPECT_STREQ(m->job_status, "BIOS ready \xE2\x80\x94 continue to the launcher.");
    EXPECT_FALSE(m->setup_open) << "a product never opens the wizard";
    EXPECT_EQ(g_persisted_bios, retail);
    // Without the preparation a product puts the previous choice back.
    g.bios_prepare = nullptr;
    std::snprintf(s.bios_path, sizeof s.bios_path, "%s", good.c_str());
    build(disc.c_str());
    launcher_model_request_bios_path(m.get(), retail.c_str());
    EXPECT_FALSE(launcher_model_bios_prepare_available(m.get()));
    launcher_model_bios_confirm_accept(m.get());
    EXPECT_FALSE(m->job_running);
    EXPECT_STREQ(m->settings.bios_path, good.c_str());
}
