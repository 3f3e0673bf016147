// HD movie frames in the real program: fmvshow flips a 24-bit display
// between two movie frames; with an "fmv_hd" folder indexing them, the
// OpenGL renderer draws each one's HD frame in its place (the debug
// server's screenshot shows the HD colours), and without it the picture
// stays the game's own grey.
#include <gtest/gtest.h>

#include <png.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "display_rerun.h"
#include "hd_pack_fixture.h"
#include "loopback_client.h"
#include "program_place.h"
#include "replace/fmv_hd/fmv_hd.h"
#include "running_program.h"

namespace {

using namespace std::chrono_literals;
using namespace hd_test;
using fennrel_test::loopback_ask;
using fennrel_test::RunningProgram;

// fmvshow with a debug port on the OpenGL renderer, started as `program`
// (the built program, or a link to it).
RunningProgram movie_program(const fs::path& folder, std::vector<std::string> env,
                             const std::string& program = FENNREL_EXE) {
    env.push_back("SDL_AUDIODRIVER=dummy");
    return RunningProgram({program, "--no-launcher", "--renderer", "opengl", "--memcard-dir",
                           (folder / "cards").string(), "--debug-port", "0", "--bios",
                           std::string(FENNREL_GUEST_DIR) + "/fmvshow.rom"},
                          folder, std::move(env));
}

// fmvshow's frame f as the renderer's 24-bit picture (colours in bits 16..23,
// 8..15, 0..7).
std::vector<uint32_t> movie_frame(int f) {
    std::vector<uint32_t> px(320 * 240);
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) {
            const uint32_t g = f == 0 ? uint32_t(x * 255 / 319) : uint32_t(y * 255 / 239);
            px[size_t(y) * 320 + x] = (g << 16) | (g << 8) | g;
        }
    return px;
}

// An index of both frames. The program reads no disc, so the index is of
// the version without sector stamps (taken with PSX_FMV_HD_LEGACY=1).
std::string movie_index() {
    std::vector<uint8_t> h(64, 0);
    auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) h[at + i] = uint8_t(v >> (8 * i));
    };
    std::memcpy(h.data(), "FMVHD002", 8);
    put(8, 2), put(12, 16), put(16, 12), put(20, 1), put(32, 320), put(36, 240), put(48, ~0u), put(52, ~0u);
    std::string out(h.begin(), h.begin() + 56);
    for (int f = 0; f < 2; ++f) {
        std::vector<uint8_t> sig;
        EXPECT_TRUE(FennrelV4::fmv_hd_signature(movie_frame(f).data(), 320, 240, 320, h.data(), 0, &sig));
        out.append(sig.begin(), sig.end());
    }
    return out;
}

// The pack of docs/file-formats.md's steps: the current index version, the
// whole 320 x 240 picture as the crop (x and y -1), sectors 0 and 0 and the
// stamps 0 and 1 (fmvshow reads no disc).
std::string documented_index() {
    std::vector<uint8_t> h(64, 0);
    auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) h[at + i] = uint8_t(v >> (8 * i));
    };
    std::memcpy(h.data(), "FMVHD003", 8);
    put(8, 2), put(12, 16), put(16, 12), put(20, 1), put(24, 0), put(28, 0), put(32, 320), put(36, 240);
    put(40, 0), put(44, 0), put(48, 0xFFFFFFFFu), put(52, 0xFFFFFFFFu), put(56, 0), put(60, 0);
    std::string out(h.begin(), h.end());
    for (int f = 0; f < 2; ++f) {
        std::vector<uint8_t> sig;
        EXPECT_TRUE(FennrelV4::fmv_hd_signature(movie_frame(f).data(), 320, 240, 320, h.data(), 0, &sig));
        out.append(sig.begin(), sig.end());
    }
    for (uint32_t stamp : {0u, 1u})
        for (int i = 0; i < 4; ++i) out.push_back(char(stamp >> (8 * i)));
    return out;
}

bool centre_of(const fs::path& file, uint8_t rgb[3]) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, file.c_str())) return false;
    img.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> px(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, px.data(), 0, nullptr)) return false;
    std::copy_n(&px[(size_t(img.height / 2) * img.width + img.width / 2) * 3], 3, rgb);
    return true;
}

// Screenshots until the centre pixel passes `want` (30 s at most).
bool screen_shows(int port, const fs::path& folder, const std::function<bool(const uint8_t*)>& want,
                  std::string* seen) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    for (int n = 0; std::chrono::steady_clock::now() < end; ++n) {
        const std::string name = "shot" + std::to_string(n) + ".png";
        const std::string r = loopback_ask(port, "{\"cmd\":\"screenshot\",\"path\":\"" + name + "\"}\n");
        uint8_t rgb[3] = {};
        if (r.find("\"ok\":true") != std::string::npos && centre_of(folder / "debug-out" / name, rgb)) {
            char t[64];
            std::snprintf(t, sizeof t, "%u,%u,%u", rgb[0], rgb[1], rgb[2]);
            *seen = t;
            if (want(rgb)) return true;
        } else {
            *seen = r;
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// The "fmv_hd" folder with fmvshow's two frames indexed, red and blue.
void write_movie_folder(const fs::path& movies, bool documented = false) {
    write_text(movies / "liste.txt", "show\n");
    write_text(movies / "show" / "index.bin", documented ? documented_index() : movie_index());
    ASSERT_TRUE(write_png(movies / "show" / "frames" / "000000.png", 640, 480, 0xFF0000FFu));
    ASSERT_TRUE(write_png(movies / "show" / "frames" / "000001.png", 640, 480, 0x0000FFFFu));
}

bool is_red(const uint8_t* c) { return c[0] > 240 && c[1] < 16 && c[2] < 16; }
bool is_blue(const uint8_t* c) { return c[0] < 16 && c[1] < 16 && c[2] > 240; }
bool is_grey(const uint8_t* c) { return c[0] == c[1] && c[1] == c[2] && c[0] > 64 && c[0] < 192; }

TEST(FmvProgram, HdFramesStandInForTheMoviesFrames) {
    if (!fs::exists(std::string(FENNREL_GUEST_DIR) + "/fmvshow.rom")) GTEST_SKIP() << "built without the guest programs";
    if (!fennrel_test::on_a_display()) return;
    fennrel_test::TempFolder t("fmvprog");
    const fs::path movies = t.path() / "fmv_hd";
    ASSERT_NO_FATAL_FAILURE(write_movie_folder(movies));
    std::string seen;
    {
        RunningProgram p = movie_program(t.path(), {"PSX_FMV_HD_DIR=" + movies.string(), "PSX_FMV_HD_LEGACY=1"});
        ASSERT_TRUE(p.wait_for("fmv shown")) << p.output();
        const int port = p.port();
        ASSERT_GT(port, 0) << p.output();
        EXPECT_TRUE(screen_shows(port, t.path(), is_red, &seen)) << seen;
        EXPECT_TRUE(screen_shows(port, t.path(), is_blue, &seen)) << seen;
        const std::string state = p.ask("{\"cmd\":\"fmv_hd\"}\n");
        EXPECT_NE(state.find("\"init\":1,\"enabled\":1,\"movies\":1,"), std::string::npos) << state;
    }
    {
        RunningProgram p = movie_program(t.path(), {"PSX_FMV_HD_DIR=0"});
        ASSERT_TRUE(p.wait_for("fmv shown")) << p.output();
        const int port = p.port();
        ASSERT_GT(port, 0) << p.output();
        EXPECT_TRUE(screen_shows(port, t.path(), is_grey, &seen)) << seen;
        const std::string state = p.ask("{\"cmd\":\"fmv_hd\"}\n");
        EXPECT_NE(state.find("\"enabled\":0,\"movies\":0,"), std::string::npos) << state;
    }
}

// A pack made by the documented steps alone, with the current index
// version and no switch: fmvshow shows its HD frames.
TEST(FmvProgram, PackMadeAsDocumentedShows) {
    if (!fs::exists(std::string(FENNREL_GUEST_DIR) + "/fmvshow.rom")) GTEST_SKIP() << "built without the guest programs";
    if (!fennrel_test::on_a_display()) return;
    fennrel_test::TempFolder t("fmvdoc");
    const fs::path movies = t.path() / "fmv_hd";
    ASSERT_NO_FATAL_FAILURE(write_movie_folder(movies, true));
    std::string seen;
    RunningProgram p = movie_program(t.path(), {"PSX_FMV_HD_DIR=" + movies.string(), "PSX_FMV_HD_LEGACY="});
    ASSERT_TRUE(p.wait_for("fmv shown")) << p.output();
    const int port = p.port();
    ASSERT_GT(port, 0) << p.output();
    EXPECT_TRUE(screen_shows(port, t.path(), is_red, &seen)) << seen;
    EXPECT_TRUE(screen_shows(port, t.path(), is_blue, &seen)) << seen;
    const std::string state = p.ask("{\"cmd\":\"fmv_hd\"}\n");
    EXPECT_NE(state.find("\"init\":1,\"enabled\":1,\"movies\":1,"), std::string::npos) << state;
}

// A player's install: the program (here a link to it) with the "fmv_hd"
// folder beside it and no folder named in the environment. The movie's HD
// frames are found there and drawn; a link in another folder, with nothing
// beside it, shows the game's own frames.
TEST(FmvProgram, FolderBesideTheProgramIsFound) {
    if (!fs::exists(std::string(FENNREL_GUEST_DIR) + "/fmvshow.rom")) GTEST_SKIP() << "built without the guest programs";
    if (!fennrel_test::on_a_display()) return;
    fennrel_test::TempFolder t("fmvbeside");
    const fs::path install = t.path() / "game", elsewhere = t.path() / "elsewhere";
    fs::create_directories(install);
    fs::create_directories(elsewhere);
    fennrel_test::place_program(install);
    fennrel_test::place_program(elsewhere);
    ASSERT_NO_FATAL_FAILURE(write_movie_folder(install / "fmv_hd"));
    std::string seen;
    {
        // Started from another folder: the working folder plays no part.
        RunningProgram p = movie_program(elsewhere, {"PSX_FMV_HD_DIR=", "PSX_FMV_HD_LEGACY=1"},
                                     (install / "fennrel").string());
        ASSERT_TRUE(p.wait_for("fmv shown")) << p.output();
        const int port = p.port();
        ASSERT_GT(port, 0) << p.output();
        EXPECT_TRUE(screen_shows(port, elsewhere, is_red, &seen)) << seen;
        EXPECT_TRUE(screen_shows(port, elsewhere, is_blue, &seen)) << seen;
        const std::string state = p.ask("{\"cmd\":\"fmv_hd\"}\n");
        EXPECT_NE(state.find("\"init\":1,\"enabled\":1,\"movies\":1,"), std::string::npos) << state;
    }
    {
        RunningProgram p = movie_program(install, {"PSX_FMV_HD_DIR=", "PSX_FMV_HD_LEGACY=1"},
                                     (elsewhere / "fennrel").string());
        ASSERT_TRUE(p.wait_for("fmv shown")) << p.output();
        const int port = p.port();
        ASSERT_GT(port, 0) << p.output();
        EXPECT_TRUE(screen_shows(port, install, is_grey, &seen)) << seen;
        const std::string state = p.ask("{\"cmd\":\"fmv_hd\"}\n");
        EXPECT_NE(state.find("\"enabled\":0,\"movies\":0,"), std::string::npos) << state;
    }
}

}  // namespace
