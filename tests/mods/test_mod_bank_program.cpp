// A mod's texture bank drawn through the real program on OpenGL: the test
// build's bank plugin defines a bank and fills a texture packet of the mod
// GPU-DMA arena with a triangle naming it; the banktri guest links its
// display list to the packet; the debug server's screenshot shows the
// bank's texels where the triangle is.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <stb/stb_image.h>

#include "ended_picture.h"
#include "platform/process.h"
#include "program_fixture.h"
#include "program_place.h"
#include "temp_folder.h"

namespace fs = std::filesystem;

TEST(ModBankProgram, BankTexturedTriangleShowsTheBanksTexelsOnOpenGL) {
    if (fennrel::platform::find_in_path("xvfb-run").empty()) GTEST_SKIP() << "xvfb-run is missing";
    const fs::path exe = fs::path(FENNREL_GUEST_DIR) / "banktri.exe";
    if (!fs::exists(exe)) GTEST_SKIP() << "built without the guest programs";
    const fennrel_test::TempFolder dir{"mod_bank_program"};
    const fs::path link = fennrel_test::place_program(dir.path(), FENNREL_TEST_PLUGIN_EXE);
    int status = -1;
    std::string out = mods_test::make_guest_disc(exe, dir.path() / "banktri.cue", "BANKTRI", {}, &status);
    ASSERT_EQ(status, 0) << out;
    mods_test::install_enabled_package(dir.path() / "mods", "tb", "[[plugin]]\nfeature = \"f\"\nid = \"test.bank-draw\"\n");

    const fennrel_test::EndedPicture run = fennrel_test::ended_picture_shot(
        link.string(),
        {"--no-launcher", "--disc", (dir.path() / "banktri.cue").string(), "--renderer", "opengl", "--memcard-dir",
         (dir.path() / "cards").string()},
        {"PSX_EXIT_AFTER_MS=90000", "LIBGL_ALWAYS_SOFTWARE=1", "LSAN_OPTIONS=detect_leaks=0"}, dir.path(),
        dir.path() / "run.log", "bank.png");
    ASSERT_TRUE(run.ended) << run.log;
    EXPECT_NE(run.log.find("test plugin: bank 3 defined=1, packet node at 0x80800000"), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("tty: banktri done"), std::string::npos) << run.log;
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.quit << "\n" << run.log;
    ASSERT_NE(run.reply.find("\"ok\":true"), std::string::npos) << run.reply << "\n" << run.log;

    int w = 0, h = 0, n = 0;
    unsigned char* px = stbi_load((dir.path() / "debug-out/bank.png").c_str(), &w, &h, &n, 3);
    ASSERT_NE(px, nullptr) << run.reply;
    // The bank's two texel colours (magenta, green) fill the triangle, about
    // a third of the picture; the blue background and VRAM hold neither.
    size_t magenta = 0, green = 0;
    for (size_t i = 0; i < size_t(w) * size_t(h); ++i) {
        const unsigned char r = px[3 * i], g = px[3 * i + 1], b = px[3 * i + 2];
        magenta += r > 200 && g < 40 && b > 200;
        green += r < 40 && g > 200 && b < 40;
    }
    stbi_image_free(px);
    const size_t area = size_t(w) * size_t(h);
    EXPECT_GT(magenta, area / 20) << "the bank's magenta texels";
    EXPECT_GT(green, area / 20) << "the bank's green texels";
}
