// A Hashes.ini-layout texture pack in the real program: the OpenGL
// renderer draws the guest's texture replaced (the debug server's
// screenshot shows it), a slot save keeps the upload tracking in the slot's
// ".hdres" file, the next start that loads the slot restores it, and a start
// with another pack refuses it.
#include <gtest/gtest.h>

#include <png.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include "display_rerun.h"
#include "hd_pack_fixture.h"
#include "loopback_client.h"
#include "replace/hashes_pack/hd_texture_pack.h"
#include "running_program.h"

namespace {

using namespace std::chrono_literals;
using namespace hd_test;
using fennrel_test::loopback_ask;
using fennrel_test::RunningProgram;

// hdtexhold with a debug port on the OpenGL renderer and `pack`.
RunningProgram pack_program(const fs::path& folder, const fs::path& pack, std::vector<std::string> env) {
    // Appended after the caller's entries; the dummy driver lets SDL run without a sound device.
    // The program is asked for debug port 0, so each test reads the port really in use from
    // p.port() and checks that it is above 0.
    env.push_back("SDL_AUDIODRIVER=dummy");
    return RunningProgram({FENNREL_EXE, "--no-launcher", "--renderer", "opengl", "--texture-pack", pack.string(),
                           "--memcard-dir", (folder / "cards").string(), "--debug-port", "0", "--bios",
                           std::string(FENNREL_GUEST_DIR) + "/hdtexhold.rom"},
                          folder, std::move(env));
}

// hdtex's texture and first palette, as the guest builds them.
uint32_t guest_texture_hash() {
    // The hash covers 32 rows of 8 words, 256 in all, row by row. It must match the guest's upload
    // bit for bit, because the result becomes part of the replacement's file name.
    std::vector<uint16_t> tex;
    for (int y = 0; y < 32; y++)
        for (int hx = 0; hx < 8; hx++) {
            uint16_t word = 0;
            for (int t = 0; t < 4; t++) {
                const int x = hx * 4 + t;
                // Four 4-bit texels share a word, the leftmost in the lowest bits. Texel x = 9, y
                // = 17 has hx = 2 and t = 1; its index is 1 + (1 + 2) % 6 = 4, which adds 0x0040.
                // Indices run from 1 to 6, so palette entry 0 is never drawn.
                word |= uint16_t((1 + ((x / 8 + y / 8) % 6)) << (4 * t));
            }
            tex.push_back(word);
        }
    return hd_texture_crc32_words_le(tex.data(), tex.size());
}
uint32_t guest_palette_hash() {
    uint16_t pal[16];
    // Red sits in the low five bits, then green, then blue: entry 1 is 2 | 29 << 5 | 8 << 10 =
    // 0x23A2. Green falls to 1 at entry 15, so it never goes negative. All 16 entries are hashed,
    // also those that no texel uses.
    for (int i = 0; i < 16; i++) pal[i] = i == 0 ? 0 : uint16_t((i * 2) | ((31 - i * 2) << 5) | (8 << 10));
    return hd_texture_crc32_words_le(pal, 16);
}

// The RGB of a pixel of a PNG file; false when it cannot be read.
bool pixel_of(const fs::path& file, uint32_t x, uint32_t y, uint8_t rgb[3]) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, file.c_str())) return false;
    // Set after the header is read, since that call fills in the file's own format, and before
    // PNG_IMAGE_SIZE, which computes the buffer from it.
    img.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> px(PNG_IMAGE_SIZE(img));
    // Row stride 0 means tightly packed rows, which the index below relies on. The bounds are
    // tested only after decoding, so that the finishing call has already released libpng's state
    // on either way out.
    if (!png_image_finish_read(&img, nullptr, px.data(), 0, nullptr) || x >= img.width || y >= img.height) return false;
    std::copy_n(&px[(size_t(y) * img.width + x) * 3], 3, rgb);
    return true;
}

// Polls f about every 20 ms. f may run many times, so it must be harmless to repeat, and a slow
// call can overrun the limit.
bool eventually(const std::function<bool()>& f, std::chrono::seconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (f()) return true;
        std::this_thread::sleep_for(20ms);
    }
    // One last try, so that a condition that came true during the final sleep still counts.
    return f();
}

// Finds an integer written directly after the quoted key and colon, with no space between. A
// missing key gives -1, the same as a real -1. The key goes into the pattern unescaped, so it must
// hold no regex characters.
long long number_of(const std::string& reply, const std::string& key) {
    std::smatch m;
    if (!std::regex_search(reply, m, std::regex("\"" + key + "\":(-?[0-9]+)"))) return -1;
    return std::stoll(m[1].str());
}

std::vector<fs::path> files_ending(const fs::path& root, const std::string& ext) {
    std::vector<fs::path> out;
    // With the error code, a missing root gives an empty list instead of an exception, and an
    // error on the way ends the walk with what was found so far.
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ext) out.push_back(it->path());
    return out;
}

// Takes a screenshot and tells whether the first sprite (at 20..51, 20..51)
// is the pack's blue while the second keeps the game's colours.
bool shows_replacement(int port, const fs::path& folder, const std::string& name, std::string* why) {
    // The program gets a bare file name, and the picture is then read from debug-out under its
    // working folder. why is filled on success too.
    const std::string r = loopback_ask(port, "{\"cmd\":\"screenshot\",\"path\":\"" + name + "\"}\n");
    if (r.find("\"ok\":true") == std::string::npos) {
        *why = r;
        return false;
    }
    uint8_t a[3] = {}, b[3] = {};
    if (!pixel_of(folder / "debug-out" / name, 35, 35, a) || !pixel_of(folder / "debug-out" / name, 95, 35, b)) {
        *why = "unreadable screenshot";
        return false;
    }
    char text[128];
    std::snprintf(text, sizeof text, "first sprite %u,%u,%u second %u,%u,%u", a[0], a[1], a[2], b[0], b[1], b[2]);
    *why = text;
    // The margins allow for small colour differences. The second sprite must not be blue as well,
    // or a replacement applied to both would pass.
    return a[0] < 16 && a[1] < 16 && a[2] > 240 && !(b[0] < 16 && b[1] < 16 && b[2] > 240);
}

TEST(HashesProgram, ReplacementShownAndTrackingKeptInSlots) {
    if (!fs::exists(std::string(FENNREL_GUEST_DIR) + "/hdtexhold.rom")) GTEST_SKIP() << "built without the guest programs";
    if (!fennrel_test::on_a_display()) return;
    fennrel_test::TempFolder t("hdprog");
    const fs::path pack = t.path() / "pack", other = t.path() / "other";
    char name[64];
    std::snprintf(name, sizeof name, "%08x-%08x.png", guest_texture_hash(), guest_palette_hash());
    // The first 17 characters are the two 8-digit hashes and the dash, without ".png".
    write_text(pack / "Hashes.ini", std::string(name, 17) + " = the blue sprite\n");
    ASSERT_TRUE(write_png(pack / "game-texture-replacements" / name, 64, 64, 0x0000FFFF));
    // The other pack offers the very same image, but in its root, without Hashes.ini and with one
    // more file. Its refusal below therefore does not come from a missing replacement.
    ASSERT_TRUE(write_png(other / name, 64, 64, 0x0000FFFF));
    ASSERT_TRUE(write_png(other / "1-2.png", 4, 4, 0xFFFFFFFF));

    std::string why;
    {
        RunningProgram p = pack_program(t.path(), pack, {});
        ASSERT_TRUE(p.wait_for("hdtex held")) << p.output();
        const int port = p.port();
        ASSERT_GT(port, 0) << p.output();
        EXPECT_NE(p.output().find("fennrel: texture pack '" + pack.string() + "': 1 replacements, 0 ambiguous"),
                  std::string::npos)
            << p.output();
        EXPECT_TRUE(eventually([&] { return shows_replacement(port, t.path(), "first.png", &why); })) << why;
        // Read before the save is requested: the "ok" reply is not taken as completion, only a
        // generation above this one is.
        const long long gen = number_of(loopback_ask(port, "savestate_status\n"), "generation");
        ASSERT_NE(loopback_ask(port, "{\"cmd\":\"savestate\",\"slot\":1,\"op\":\"save\"}\n").find("\"ok\":true"),
                  std::string::npos);
        ASSERT_TRUE(eventually([&] { return number_of(loopback_ask(port, "savestate_status\n"), "generation") > gen; }))
            << p.output();
        loopback_ask(port, "{\"cmd\":\"quit\"}\n");
    }
    const std::vector<fs::path> hdres = files_ending(t.path() / "cards", ".hdres");
    ASSERT_EQ(hdres.size(), 1u);
    std::ifstream in(hdres[0], std::ios::binary);
    const std::vector<uint8_t> rec((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(rec.size(), 16u + 24);
    // The length 8 is given because the text holds zero bytes, at which a plain C string would
    // end.
    EXPECT_EQ(std::string(rec.begin(), rec.begin() + 8), std::string("PHDR\x02\0\0\0", 8));
    EXPECT_EQ(std::string(rec.begin() + 16, rec.begin() + 20), "HDT1");

    {
        RunningProgram p = pack_program(t.path(), pack, {"PSX_LOAD_SLOT=1"});
        ASSERT_TRUE(p.wait_for("savestate: LOADED slot 1")) << p.output();
        const int port = p.port();
        ASSERT_GT(port, 0) << p.output();
        EXPECT_TRUE(eventually([&] { return shows_replacement(port, t.path(), "loaded.png", &why); })) << why;
        // Checked after the screenshot succeeded, when the slot has long been loaded, so a refusal
        // would already be in the output.
        EXPECT_EQ(p.output().find("HD texture residency not restored"), std::string::npos) << p.output();
    }
    {
        RunningProgram p = pack_program(t.path(), other, {"PSX_LOAD_SLOT=1"});
        ASSERT_TRUE(p.wait_for("savestate: slot 1 HD texture residency not restored (another texture pack)"))
            << p.output();
    }
    {
        // A damaged record is named as damaged, not as another pack.
        std::vector<uint8_t> damaged = rec;
        // Spoils the first signature byte, 'P' 0x50 becoming 0xAF, in a copy; everything after it
        // stays as saved.
        damaged[0] ^= 0xFF;
        // The unnamed stream closes at the end of this statement, so the bytes are on file before
        // the program starts.
        std::ofstream(hdres[0], std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(damaged.data()), std::streamsize(damaged.size()));
        RunningProgram p = pack_program(t.path(), pack, {"PSX_LOAD_SLOT=1"});
        ASSERT_TRUE(p.wait_for("savestate: slot 1 HD texture residency not restored (the record is damaged"))
            << p.output();
    }
    {
        // A tracking file that cannot be written is named; the state is
        // still saved, and a folder in the file's place is left as it is.
        fs::remove(hdres[0]);
        // The file has to go first, as a folder cannot be created over it. Saving slot 1 again
        // then meets a folder at the path it wants to write.
        fs::create_directories(hdres[0]);
        // Makes the folder non-empty, so a plain remove or a rename over it would fail; the file
        // is looked for again after the save.
        write_text(hdres[0] / "keep.txt", "mine\n");
        RunningProgram p = pack_program(t.path(), pack, {});
        ASSERT_TRUE(p.wait_for("hdtex held")) << p.output();
        const int port = p.port();
        ASSERT_GT(port, 0) << p.output();
        ASSERT_NE(loopback_ask(port, "{\"cmd\":\"savestate\",\"slot\":1,\"op\":\"save\"}\n").find("\"ok\":true"),
                  std::string::npos);
        ASSERT_TRUE(p.wait_for("savestate: slot 1 HD texture residency not saved (" + hdres[0].string() + ": "))
            << p.output();
        EXPECT_TRUE(p.wait_for("savestate: SAVED slot 1")) << p.output();
        EXPECT_TRUE(fs::exists(hdres[0] / "keep.txt"));
        loopback_ask(port, "{\"cmd\":\"quit\"}\n");
    }
}

}  // namespace
