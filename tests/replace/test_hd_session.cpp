// The HD texture session as the program uses it: opening and closing, the
// draw query (texture window), acquisition of one part and of composed
// parts, the installation check, and a guest program's textures dumped by a
// real run and replaced in the next.
#include <gtest/gtest.h>

#include <fstream>

#include "guest_run.h"
#include "hd_pack_fixture.h"
#include "replace/gpu_hd_textures.h"
#include "replace/hd/texture_image.h"

namespace {

using namespace hd_test;
using fennrel_test::TempFolder;

class HdSession : public ::testing::Test {
protected:
    void TearDown() override {
        gpu_hd_textures_shutdown();
        gpu_hd_textures_bind_vram(nullptr);
    }
    bool configure(const fs::path& root, int replace, int dump) {
        char msg[512] = "";
        const bool ok = gpu_hd_textures_configure(root.c_str(), replace, dump, msg, sizeof msg);
        last = msg;
        return ok;
    }
    std::string last;
};

TEST_F(HdSession, OpeningClosingAndReload) {
    char msg[256];
    EXPECT_TRUE(gpu_hd_textures_configure("", 0, 0, msg, sizeof msg));
    EXPECT_FALSE(gpu_hd_textures_configure("", 1, 0, msg, sizeof msg));
    EXPECT_STREQ(msg, "Select an external texture-pack directory.");
    EXPECT_FALSE(gpu_hd_textures_reload(msg, sizeof msg));
    EXPECT_STREQ(msg, "No texture-pack session is active.");

    TempFolder t("hdsess");
    const uint64_t g0 = gpu_hd_textures_generation();
    ASSERT_TRUE(configure(t.path() / "pack" / "replacements", 0, 0)) << last;
    EXPECT_TRUE(fs::is_directory(t.path() / "pack" / "dumps"));  // beside, not inside
    EXPECT_FALSE(fs::exists(t.path() / "pack" / "replacements" / "dumps"));
    EXPECT_EQ(gpu_hd_textures_active(), 0);
    gpu_hd_textures_set_dump_enabled(1);
    EXPECT_EQ(gpu_hd_textures_active(), 1);
    EXPECT_TRUE(gpu_hd_textures_reload(msg, sizeof msg)) << msg;
    EXPECT_EQ(gpu_hd_textures_dump_enabled(), 1);
    EXPECT_EQ(gpu_hd_textures_generation(), g0 + 2);
    GpuHdTexturesDiag a{}, b{};
    gpu_hd_textures_get_diag(&a);
    gpu_hd_textures_get_diag(&b);
    EXPECT_EQ(a.diagnostic, b.diagnostic);
    EXPECT_EQ(a.format, 2);
    // A folder named as a Hashes.ini-layout pack opens in that layout: a
    // missing one is refused with the pack's message.
    EXPECT_FALSE(configure(t.path() / "game-texture-replacements", 1, 0));
    EXPECT_EQ(last, "HD asset root is not a directory");
    EXPECT_EQ(gpu_hd_textures_dump_enabled(), 1);  // the old session stays
}

TEST_F(HdSession, QueryFollowsTheTextureWindow) {
    Vram v;
    gpu_hd_textures_bind_vram(v.words.data());
    struct Case {
        int32_t uv[4];
        uint32_t window;
        uint16_t page;
        bool ok;
        uint8_t u_min, u_max;
    } cases[] = {
        {{10, 0, 40, 5}, 0, 0, true, 10, 40},
        {{0, 0, 200, 5}, 31 | (3 << 10), 0, true, 24, 31},  // mask 31, offset 3: 24 + (u mod 8)
        {{0, 0, 10, 5}, 0, 3 << 7, false, 0, 0},            // mode 3 is reserved
        {{5, 0, 4, 5}, 0, 0, false, 0, 0},
        {{0, 0, 256, 5}, 0, 0, false, 0, 0},
    };
    for (const Case& c : cases) {
        HdTextureDrawQuery q{};
        EXPECT_EQ(hd_front::build_query(c.page, 0, 0, c.uv, c.window, &q), c.ok) << c.uv[2];
        if (!c.ok) continue;
        EXPECT_EQ(q.u_min, c.u_min);
        EXPECT_EQ(q.u_max, c.u_max);
    }
}

// Two C16 uploads side by side at (640, 0): the left with a 2x image, the
// right with a 4x image; a background texel pair 0x0000 / 0x8000 below them.
struct TwoParts {
    TempFolder t{"hdcompose"};
    Vram v;
    TwoParts() {
        v.fill(640, 0, 16, 16, 0x001F);
        v.fill(656, 0, 16, 16, 0x03E0);
        v.at(640, 20) = 0x0000;
        v.at(641, 20) = 0x8000;
        const fs::path r = t.path() / "replacements";
        write_png(r / (name_of(upload_key(2, v.hash(640, 0, 16, 16), 0, 16, 16, 16, 16)) + ".png"), 32, 32, 0xFF0000FF);
        write_png(r / (name_of(upload_key(2, v.hash(656, 0, 16, 16), 0, 16, 16, 16, 16)) + ".png"), 64, 64, 0x00FF00FF);
    }
};

TEST_F(HdSession, OnePartAndComposedParts) {
    TwoParts f;
    gpu_hd_textures_bind_vram(f.v.words.data());
    ASSERT_TRUE(configure(f.t.path(), 1, 0)) << last;
    gpu_hd_textures_track_upload(640, 0, 16, 16, nullptr);
    gpu_hd_textures_track_upload(656, 0, 16, 16, nullptr);
    const uint16_t page = 10 | (2 << 7);
    GpuHdTextureImage img{};
    const int32_t one[4] = {2, 2, 12, 12};
    ASSERT_EQ(gpu_hd_textures_acquire_draw(page, 0, 0, one, 0, 0, &img), 1);
    EXPECT_EQ(img.kind, 2);
    EXPECT_EQ(img.width, 32);
    EXPECT_EQ(img.w, 16);
    EXPECT_EQ(img.generation, gpu_hd_textures_generation());
    gpu_hd_textures_release_image(&img);
    EXPECT_EQ(img.lease, nullptr);
    gpu_hd_textures_release_image(&img);  // a zeroed record again: nothing

    const int32_t both[4] = {0, 0, 31, 20};
    ASSERT_EQ(gpu_hd_textures_acquire_draw(page, 0, 0, both, 0, 0, &img), 1);
    EXPECT_EQ(img.kind, 4);
    EXPECT_EQ(img.width, 128);  // 4x of the 32-texel box
    EXPECT_EQ(img.height, 84);
    EXPECT_NE(img.key >> 63, 0u);
    const auto px = [&](int x, int y) { return img.pixels + size_t(y) * size_t(img.stride) + size_t(x) * 4; };
    EXPECT_EQ(px(10, 10)[0], 255);   // the 2x part, upsampled
    EXPECT_EQ(px(100, 10)[1], 255);  // the 4x part
    EXPECT_EQ(px(1, 82)[3], 0);      // 0x0000: transparent
    EXPECT_EQ(px(5, 82)[3], 128);    // 0x8000: black, half alpha
    EXPECT_EQ(px(5, 82)[0], 0);
    GpuHdTextureImage again{};
    ASSERT_EQ(gpu_hd_textures_acquire_draw(page, 0, 0, both, 0, 0, &again), 1);
    EXPECT_EQ(again.key, img.key);  // the cached composition
    gpu_hd_textures_release_image(&again);
    gpu_hd_textures_reset_tracking();  // the composition leaves the cache; the lease keeps it
    EXPECT_EQ(px(100, 10)[1], 255);
    gpu_hd_textures_release_image(&img);
    GpuHdTexturesDiag d{};
    gpu_hd_textures_get_diag(&d);
    EXPECT_EQ(d.composition_builds, 1u);
    EXPECT_EQ(d.composition_hits, 1u);
}

TEST_F(HdSession, ReloadKeepsTrackingOfTheSameFolderOnly) {
    TwoParts f;
    gpu_hd_textures_bind_vram(f.v.words.data());
    ASSERT_TRUE(configure(f.t.path(), 1, 0)) << last;
    gpu_hd_textures_track_upload(640, 0, 16, 16, nullptr);
    const uint16_t page = 10 | (2 << 7);
    const int32_t one[4] = {2, 2, 12, 12};
    GpuHdTextureImage img{};
    char msg[256];
    ASSERT_TRUE(gpu_hd_textures_reload(msg, sizeof msg)) << msg;
    ASSERT_EQ(gpu_hd_textures_acquire_draw(page, 0, 0, one, 0, 0, &img), 1);  // the upload is still known
    EXPECT_EQ(img.generation, gpu_hd_textures_generation());
    gpu_hd_textures_release_image(&img);
    TempFolder other("hdother");
    fs::copy(f.t.path() / "replacements", other.path() / "replacements", fs::copy_options::recursive);
    ASSERT_TRUE(configure(other.path(), 1, 0)) << last;
    EXPECT_EQ(gpu_hd_textures_acquire_draw(page, 0, 0, one, 0, 0, &img), 0);  // a new folder starts untracked
}

// Replacements turned off and on again over the same pack (the debug
// server's hd_textures): the textures the game uploaded before, and those
// it uploaded while they were off, are replaced again at once.
TEST_F(HdSession, OffAndOnAgainKeepsTheUploadsKnown) {
    TwoParts f;
    gpu_hd_textures_bind_vram(f.v.words.data());
    ASSERT_TRUE(configure(f.t.path(), 1, 0)) << last;
    gpu_hd_textures_track_upload(640, 0, 16, 16, nullptr);
    const uint16_t page = 10 | (2 << 7);
    const int32_t before[4] = {2, 2, 12, 12}, during[4] = {18, 2, 28, 12};
    GpuHdTextureImage img{};
    ASSERT_TRUE(configure(f.t.path(), 0, 0)) << last;
    GpuHdTexturesDiag d{};
    gpu_hd_textures_get_diag(&d);
    EXPECT_FALSE(d.active);
    EXPECT_FALSE(d.replacements);
    EXPECT_EQ(gpu_hd_textures_active(), 1);  // still following the uploads
    gpu_hd_textures_track_upload(656, 0, 16, 16, nullptr);
    ASSERT_TRUE(configure(f.t.path(), 1, 0)) << last;
    for (const int32_t* box : {before, during}) {
        ASSERT_EQ(gpu_hd_textures_acquire_draw(page, 0, 0, box, 0, 0, &img), 1) << box[0];
        gpu_hd_textures_release_image(&img);
    }
}

TEST_F(HdSession, CompositionAtScale40IsRefused) {
    TempFolder t("hdscale");
    Vram v;
    v.fill(640, 0, 16, 16, 0x001F);
    write_png(t.path() / "replacements" / (name_of(upload_key(2, v.hash(640, 0, 16, 16), 0, 16, 16, 16, 16)) + ".png"),
              640, 640, 0xFF0000FF);
    gpu_hd_textures_bind_vram(v.words.data());
    ASSERT_TRUE(configure(t.path(), 1, 0)) << last;
    gpu_hd_textures_track_upload(640, 0, 16, 16, nullptr);
    GpuHdTextureImage img{};
    const int32_t wide[4] = {0, 0, 255, 15};  // 10240 pixels wide at 40x
    EXPECT_EQ(gpu_hd_textures_acquire_draw(10 | (2 << 7), 0, 0, wide, 0, 0, &img), 0);
    EXPECT_EQ(img.pixels, nullptr);
}

TEST_F(HdSession, InstallCheckMessages) {
    TempFolder t("hdinstall");
    const fs::path pack = t.path() / "abcd_01234";
    const DuckTextureKey k = upload_key(2, 5, 0, 256, 128, 256, 128);
    write_png(pack / "replacements" / (name_of(k) + ".png"), 1024, 512, 0xFFFFFFFF);
    char dir[4096], msg[1024];
    struct Case {
        fs::path selected;
        const char* game;
        bool ok;
        std::string message_start;
    } cases[] = {
        {"", "X", false, "No texture pack installed"},
        {t.path() / "missing", "X", false, "No texture pack installed - selected folder is missing."},
        {pack / "replacements", "ABCD-01234", true, "Installed - 1 validated images; target ABCD-01234."},
        {t.path(), "ABCD-01234", true, "Installed - 1"},
        {t.path(), "OTHER", false, "Not installed - Incompatible or unidentified pack: no target for OTHER."},
    };
    for (const Case& c : cases) {
        const bool ok = gpu_hd_textures_validate_install(c.selected.c_str(), c.game, dir, sizeof dir, msg, sizeof msg);
        EXPECT_EQ(ok, c.ok) << msg;
        EXPECT_EQ(std::string(msg).rfind(c.message_start, 0), 0u) << msg;
        if (ok) {
            EXPECT_EQ(std::string(dir), pack.string());
        }
    }
    // A wrong scale, a zero-byte image, a game_ids that is not an array.
    write_png(pack / "replacements" / (name_of(k) + ".png"), 1024, 256, 0xFFFFFFFF);
    gpu_hd_textures_validate_install(pack.c_str(), "ABCD-01234", dir, sizeof dir, msg, sizeof msg);
    EXPECT_EQ(std::string(msg).rfind("Not installed - Replacement image has an incompatible scale: ", 0), 0u) << msg;
    write_text(pack / "replacements" / (name_of(k) + ".png"), "");
    gpu_hd_textures_validate_install(pack.c_str(), "ABCD-01234", dir, sizeof dir, msg, sizeof msg);
    EXPECT_STREQ(msg, "Not installed - Replacement image exceeds installer limits.");
    write_text(pack / "texture-pack.toml", "game_ids = \"ABCD-01234\"\n");
    EXPECT_FALSE(gpu_hd_textures_validate_install(pack.c_str(), "ABCD-01234", dir, sizeof dir, msg, sizeof msg));
    EXPECT_EQ(std::string(msg).rfind("Not installed - ", 0), 0u) << msg;
    EXPECT_EQ(dir[0], '\0');
}

// The guest program's textures: dumped by one real run, one edited dump
// replaces its texture in the next.
TEST_F(HdSession, GuestTexturesDumpedThenReplaced) {
    const std::string rom = guest_run::rom_path("hdtex");
    SKIP_WITHOUT_GUEST_ROM(rom);
    TempFolder t("hdguest");
    const fs::path pack = t.path() / "pack";
    int status = 0;
    std::string out = guest_run::fennrel_output({}, {"--bios", rom, "--texture-pack", pack.string(), "--texture-dump"},
                                                &status);
    ASSERT_EQ(status, 0) << out;
    const std::vector<std::string> dumps = files_in(pack / "dumps");
    ASSERT_EQ(dumps.size(), 2u) << out;  // one texture, two palettes
    std::vector<uint8_t> bytes;
    for (const std::string& name : dumps) {
        DuckTextureKey k{};
        EXPECT_TRUE(duck_texture_parse_name(name.c_str(), &k)) << name;
        EXPECT_EQ(k.mode, 0);
        EXPECT_EQ(k.region_width, 32);
        png_image img{};
        img.version = PNG_IMAGE_VERSION;
        ASSERT_TRUE(png_image_begin_read_from_file(&img, (pack / "dumps" / name).c_str())) << name;
        EXPECT_EQ(img.width, 32u);
        png_image_free(&img);
    }
    // The edit: twice the size.
    write_png(pack / "replacements" / dumps[0], 64, 64, 0x00FF80FF);
    out = guest_run::fennrel_output({}, {"--bios", rom, "--texture-pack", pack.string()}, &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("fennrel: texture pack: preloaded 1/1 images"), std::string::npos) << out;
    EXPECT_EQ(out.find("not a whole multiple"), std::string::npos) << out;
    // A headless run draws with the software renderer, which shows none of them, and says so.
    EXPECT_NE(out.find("fennrel: texture pack replacements asked: only the OpenGL renderer draws them; the software "
                       "renderer shows the game's own textures\n"),
              std::string::npos)
        << out;
    {
        // A broken image beside it is named with its reason, not only counted.
        const fs::path broken = t.path() / "broken";
        fs::create_directories(broken / "replacements");
        fs::copy_file(pack / "replacements" / dumps[0], broken / "replacements" / dumps[0]);
        write_text(broken / "replacements" / dumps[1], "not a PNG at all");
        // A name the pack cannot read is named too, among the pack's notes.
        fs::copy_file(pack / "replacements" / dumps[0], broken / "replacements" / "texupload-typo.png");
        int broken_status = 0;
        const std::string broken_out =
            guest_run::fennrel_output({}, {"--bios", rom, "--texture-pack", broken.string()}, &broken_status);
        EXPECT_EQ(broken_status, 0) << broken_out;
        EXPECT_NE(broken_out.find("fennrel: HD texture " + (broken / "replacements" / dumps[1]).string() +
                                  " cannot be used: "),
                  std::string::npos)
            << broken_out;
        EXPECT_NE(broken_out.find("fennrel: texture pack: invalid or unsupported replacement filename: "
                                  "texupload-typo.png"),
                  std::string::npos)
            << broken_out;
    }
    {
        // An edit that is no whole multiple of the dump (1.5 x 1.25 here) is
        // still used, stretched over the original, and named once.
        DuckTextureKey k{};
        ASSERT_TRUE(duck_texture_parse_name(dumps[0].c_str(), &k));
        const fs::path odd = t.path() / "odd";
        const fs::path image = odd / "replacements" / dumps[0];
        write_png(image, k.region_width * 3 / 2, k.region_height * 5 / 4, 0x00FF80FF);
        int odd_status = 0;
        const std::string odd_out =
            guest_run::fennrel_output({}, {"--bios", rom, "--texture-pack", odd.string()}, &odd_status);
        EXPECT_EQ(odd_status, 0) << odd_out;
        EXPECT_NE(odd_out.find("fennrel: texture pack: preloaded 1/1 images"), std::string::npos) << odd_out;
        const std::string named = "fennrel: HD texture " + image.string() + " is " +
                                  std::to_string(k.region_width * 3 / 2) + " x " +
                                  std::to_string(k.region_height * 5 / 4) + ", not a whole multiple of the original's " +
                                  std::to_string(k.region_width) + " x " + std::to_string(k.region_height) +
                                  "; it is drawn stretched over it\n";
        const size_t first = odd_out.find(named);
        EXPECT_NE(first, std::string::npos) << odd_out;
        EXPECT_EQ(odd_out.find(named, first + 1), std::string::npos) << odd_out;
    }

    // In this process: the program runs with the session open, then the
    // first sprite's draw is lent the edited image.
    ASSERT_TRUE(configure(pack, 1, 0)) << last;
    const guest_run::Result r = guest_run::boot_and_run(rom);
    EXPECT_NE(r.tty.find("hdtex done"), std::string::npos) << r.tty;
    DuckTextureKey k{};
    ASSERT_TRUE(duck_texture_parse_name(dumps[0].c_str(), &k));
    const uint16_t clut_x = k.palette_hash == duck_texture_hash_words_le(nullptr, 0) ? 0 : 0;
    GpuHdTextureImage img{};
    const int32_t uv[4] = {0, 0, 31, 31};
    int32_t lent = 0;
    for (uint16_t cx : {uint16_t(0), uint16_t(16)}) {
        lent = gpu_hd_textures_acquire_draw(10, uint16_t(cx + clut_x), 480, uv, 0, 0, &img);
        if (lent) break;
    }
    ASSERT_EQ(lent, 1);
    EXPECT_EQ(img.kind, 2);
    EXPECT_EQ(img.width, 64);
    EXPECT_EQ(img.height, 64);
    EXPECT_EQ(img.pixels[1], 0xFF);
    gpu_hd_textures_release_image(&img);
}

}  // namespace
