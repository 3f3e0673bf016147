// The render-pass picture dumps as a tool reads them: the pass-check program
// (the built program with one test plugin, which arms a dump of the first
// promoted generation) run in a window on the OpenGL renderer, and the
// dumped picture's rows in the window's order, top row first. The built-in
// demo it runs draws its backdrop dark blue at the top and dark red at the
// bottom.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "display_rerun.h"
#include "program_place.h"
#include "replace/hd/texture_image.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string file_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The first dumped picture of the first generation (picture 0, the real
// frame), once it decodes whole.
bool read_dump(const fs::path& dir, DecodedTextureImage* image) {
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("g000_00_", 0) != 0 || e.path().extension() != ".png") continue;
        const std::string bytes = file_text(e.path());
        std::string error;
        return texture_image_decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 64u << 20, image,
                                    &error);
    }
    return false;
}

// Mean red and blue of one row.
void row_mean(const DecodedTextureImage& im, uint32_t y, double* red, double* blue) {
    double r = 0, b = 0;
    for (uint32_t x = 0; x < im.width; ++x) {
        r += im.pixels[(size_t(y) * im.width + x) * 4];
        b += im.pixels[(size_t(y) * im.width + x) * 4 + 2];
    }
    *red = r / im.width;
    *blue = b / im.width;
}

TEST(RenderPassDump, PicturesAreWrittenTopRowFirst) {
    if (!fennrel_test::on_a_display({{"LIBGL_ALWAYS_SOFTWARE=1", "ASAN_OPTIONS=detect_leaks=0"}, true})) return;
    const fs::path dir = fs::current_path();
    const int pid = fennrel_test::spawn_to_file({FENNREL_PASS_CHECK, "--no-launcher"},
                                                {{"LIBGL_ALWAYS_SOFTWARE=1"}, dir.string()}, (dir / "out.txt").string());
    ASSERT_GT(pid, 0);
    DecodedTextureImage image;
    bool ended = false, dumped = false;
    const auto until = std::chrono::steady_clock::now() + 240s;
    while (std::chrono::steady_clock::now() < until) {
        if (read_dump(dir, &image)) {
            dumped = true;
            break;
        }
        if (::waitpid(pid, nullptr, WNOHANG) == pid) {
            ended = true;
            break;
        }
        std::this_thread::sleep_for(100ms);
    }
    if (!ended) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
    const std::string out = file_text(dir / "out.txt");
    if (!dumped && out.find("GL GPU pipeline ready") == std::string::npos)
        GTEST_SKIP() << "no OpenGL 3.3 core context here\n" << out;
    ASSERT_TRUE(dumped) << out;
    ASSERT_GE(image.height, 200u) << out;
    double top_red = 0, top_blue = 0, bottom_red = 0, bottom_blue = 0;
    row_mean(image, 0, &top_red, &top_blue);
    row_mean(image, image.height - 1, &bottom_red, &bottom_blue);
    EXPECT_GT(top_blue, top_red + 8) << "the first row is the blue top of the backdrop";
    EXPECT_GT(bottom_red, bottom_blue + 8) << "the last row is its red bottom";
}

}  // namespace
