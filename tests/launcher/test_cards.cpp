// Memory cards, the multitap and tabs, transfer paks, the password file and
// the smaller options; the ROM patch appliers and the patched-image cache.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/checksums.h"
#include "hostile_files.h"
#include "host/launcher_callbacks.h"
#include "launcher/model/model.h"
#include "launcher/model/rom_patch.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an empty
// string, so tests compare sizes or contents and do not rely on an error.
std::string read_all(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}
// An existing file is cut to nothing first. The stream closes on return, so the code under test
// finds all the bytes.
void write_bytes(const fs::path& p, const std::string& bytes) {
    std::ofstream f(p, std::ios::binary);
    f << bytes;
}

int g_inspects = 0;
// A path holding "used" gives a valid card with blocks 0, 2 and 14 taken; for another path it
// returns 0 and leaves the card untouched.
int fake_inspect(const char* path, MarlLauncherCMemcard* c) {
    ++g_inspects;
    if (!std::strstr(path, "used")) return 0;
    c->valid = 1;
    c->used[0] = c->used[2] = c->used[14] = 1;
    return 1;
}

// Runs one patcher on strings. The patcher hands back a malloc'd buffer, which is owned and freed
// here. An empty result can be a failure or a patch with no output, so callers read ok to tell
// them apart.
std::string apply(int (*fn)(const uint8_t*, size_t, const uint8_t*, size_t, uint8_t**, size_t*), const std::string& src,
                  const std::string& patch, bool* ok) {
    uint8_t* out = nullptr;
    size_t n = 0;
    *ok = fn(reinterpret_cast<const uint8_t*>(src.data()), src.size(), reinterpret_cast<const uint8_t*>(patch.data()),
             patch.size(), &out, &n) != 0;
    // The copy is made before the buffer is freed, and n and out are read only on success. Freeing
    // a null pointer does nothing, so a failed run needs no case of its own.
    std::string r = *ok ? std::string(reinterpret_cast<char*>(out), n) : std::string();
    std::free(out);
    return r;
}

// The low byte comes first whatever the machine's own order: 0x01020304 becomes 04 03 02 01.
std::string le32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = char(v >> (8 * i));
    return s;
}
// BPS numbers hold seven bits a byte, lowest first, with 0x80 set on the last byte. 6 becomes 86;
// 128 becomes 00 80.
std::string bps_number(uint64_t v) {
    std::string s;
    for (;;) {
        const uint8_t x = v & 0x7F;
        v >>= 7;
        if (!v) {
            s.push_back(char(0x80 | x));
            return s;
        }
        s.push_back(char(x));
        // A continued byte already stands for one more, so that each number has a single form.
        // Without this step 128 would be written 00 81, which a reader takes as 256.
        --v;
    }
}
// A BPS patch of the given actions, with its three checksums.
std::string bps(const std::string& source, const std::string& target, const std::string& actions) {
    // The third number is the length of the metadata, none here, so the actions follow directly.
    std::string p = "BPS1" + bps_number(source.size()) + bps_number(target.size()) + bps_number(0) + actions;
    p += le32(crc32_compute(source.data(), source.size())) + le32(crc32_compute(target.data(), target.size()));
    // The patch's own checksum covers everything before it, the other two checksums included, so
    // it has to be computed last.
    return p + le32(crc32_compute(p.data(), p.size()));
}

}  // namespace

// The formatter returns 0 when it made the card and -1 when it refused. The refusals tested are a
// path that already has a file and an empty path.
TEST(LauncherCards, FormatterWritesAnEmptyCardAndNeverReplaces) {
    fennrel_test::TempFolder dir("launcher_cards");
    const fs::path card = dir.path() / "new.mcd";
    ASSERT_EQ(marlui_memcard_format_file(card.c_str()), 0);
    const std::string b = read_all(card);
    ASSERT_EQ(b.size(), 131072u);
    auto at = [&](size_t i) { return uint8_t(b[i]); };
    // The offsets lie around the edges of 128-byte pieces: 127 and 255 end one, 128 and 256 begin
    // one, and 131071 is the last byte of the card.
    for (auto [offset, value] : std::vector<std::pair<size_t, uint8_t>>{
             {0, 0x4D}, {1, 0x43}, {127, 0x0E}, {128, 0xA0}, {255, 0xA0}, {256, 0xA0}, {383, 0xA0}, {136, 0xFF},
             {137, 0xFF}, {2048, 0xFF}, {2051, 0xFF}, {2175, 0x00}, {8192, 0xFF}, {131071, 0xFF}}) {
        SCOPED_TRACE(offset);
        EXPECT_EQ(at(offset), value);
    }
    // 8064 is 63 * 128, the last piece before offset 8192. It must repeat the first piece byte for
    // byte.
    EXPECT_EQ(b.substr(8064, 128), b.substr(0, 128));
    write_bytes(card, "precious");
    EXPECT_EQ(marlui_memcard_format_file(card.c_str()), -1);
    EXPECT_EQ(read_all(card), "precious");
    EXPECT_EQ(marlui_memcard_format_file(""), -1);
}

TEST(LauncherCards, SlotsInspectAndNewCardsStartFresh) {
    fennrel_test::TempFolder dir("launcher_cards_slots");
    auto m = std::make_unique<LauncherModel>();
    MarlLauncherCGameInfo g{};
    g.system_name = "PLAYSTATION";
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    // No inspect callback: the sample masks.
    EXPECT_EQ(launcher_model_memcard_blocks_used(m.get(), 0), 37);
    // Both samples are bit masks of blocks: 37 is 32 + 4 + 1, so blocks 0, 2 and 5, and 9 is 8 +
    // 1, so blocks 0 and 3.
    EXPECT_EQ(launcher_model_memcard_blocks_used(m.get(), 1), 9);
    g.memcard_inspect = fake_inspect;
    // The model is started again so that it takes up the inspect callback just set in g.
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    launcher_model_set_memcard_path(m.get(), 0, "/cards/used.mcd");
    // Bit n stands for used[n], so the fake's blocks 0, 2 and 14 give 1, 4 and 0x4000.
    EXPECT_EQ(launcher_model_memcard_blocks_used(m.get(), 0), (1 | 4 | 0x4000));
    EXPECT_TRUE(m->card_valid[0]);
    launcher_model_set_memcard_path(m.get(), 0, "");  // an empty path is not inspected
    EXPECT_FALSE(m->card_inspected[0]);
    EXPECT_EQ(launcher_model_memcard_blocks_used(m.get(), 0), 0);
    launcher_model_set_memcard_path(m.get(), 5, "/cards/used.mcd");  // no such slot
    const std::string fresh = (dir.path() / "fresh.mcd").string();
    // This makes the file on disk as well as choosing it for the slot, and the next call relies on
    // the file being there.
    EXPECT_EQ(launcher_model_new_memcard(m.get(), 1, fresh.c_str()), 1);
    EXPECT_STREQ(m->settings.memcard_path[1], fresh.c_str());
    EXPECT_TRUE(m->card_fresh[1]);
    EXPECT_EQ(launcher_model_memcard_blocks_used(m.get(), 1), 0);
    // A path that already holds a file: nothing changes.
    EXPECT_EQ(launcher_model_new_memcard(m.get(), 0, fresh.c_str()), 0);
    EXPECT_STREQ(m->settings.memcard_path[0], "");
    launcher_model_toggle_memcard(m.get(), 1);
    EXPECT_EQ(m->settings.memcard_enabled[1], 0);
}

// The host's own card summary reads the new card as valid and empty.
TEST(LauncherCards, HostInspectsANewCard) {
    fennrel_test::TempFolder dir("launcher_cards_host");
    const std::string card = (dir.path() / "a.mcd").string();
    ASSERT_EQ(marlui_memcard_format_file(card.c_str()), 0);
    MarlLauncherCMemcard r{};
    // The return value says that a summary was made; whether the file is a card is in r.valid.
    ASSERT_EQ(zq_memcard_inspect(card.c_str(), &r), 1);
    EXPECT_EQ(r.valid, 1);
    for (uint8_t u : r.used) EXPECT_EQ(u, 0);
}

// The card page takes the run's own test of a card file: a file a run would
// leave out carries the run's reason (and no block count of its own); a
// card, a missing file (a new card is made) and no path carry none.
TEST(LauncherCards, ACardFileTheRunRefusesCarriesItsReason) {
    fennrel_test::TempFolder dir("launcher_cards_refusal");
    auto m = std::make_unique<LauncherModel>();
    MarlLauncherCGameInfo g{};
    g.system_name = "PLAYSTATION";
    g.system_id = "psx";
    g.memcard_inspect = zq_memcard_inspect;
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    const std::string good = (dir.path() / "good.mcd").string();
    ASSERT_EQ(marlui_memcard_format_file(good.c_str()), 0);
    const std::string big = (dir.path() / "big.mcd").string();
    // A whole card with four bytes added, 131072 + 4 = 131076, the size quoted in the expected
    // reason. The good card must be formatted before this line reads it.
    write_bytes(big, read_all(good) + "tail");
    const std::string small = (dir.path() / "small.mcd").string();
    write_bytes(small, "short");
    const struct {
        std::string path;
        const char* refusal;
    } cases[] = {
        {big, "is not a memory card: 131076 bytes, a card image has 131072"},
        {small, "is not a memory card: "},
        {good, ""},
        {(dir.path() / "missing.mcd").string(), ""},
        {dir.path().string(), "cannot be read: "},
    };
    // One model and one slot serve all the cases, so a reason left over from the two refused files
    // would show up on the good card that follows them.
    for (const auto& c : cases) {
        launcher_model_set_memcard_path(m.get(), 0, c.path.c_str());
        const std::string got = m->card_refusal[0];
        if (*c.refusal) {
            // rfind with position 0 matches only at the start. The table gives just the beginning
            // of a reason whose ending is not fixed here, such as the cause for the folder.
            EXPECT_EQ(got.rfind(c.refusal, 0), 0u) << c.path << ": " << got;
            EXPECT_FALSE(m->card_valid[0]) << c.path;
        } else {
            EXPECT_EQ(got, "") << c.path;
        }
    }
}

// Turning the multitap on or off changes how many players are shown, 4 or 2, and pages and tabs
// have to stay inside that count.
TEST(LauncherCards, MultitapTabsAndPaks) {
    auto m = std::make_unique<LauncherModel>();
    MarlLauncherCGameInfo g{};
    g.system_name = "PLAYSTATION";
    g.system_id = "psx";
    g.player_count = 4;
    g.per_player_pad_mode = 1;
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    EXPECT_TRUE(launcher_model_multitap_available(m.get()));
    EXPECT_EQ(launcher_model_visible_player_count(m.get()), 2);
    launcher_model_toggle_multitap(m.get());
    EXPECT_EQ(launcher_model_visible_player_count(m.get()), 4);
    // Pages count from 0, so 3 is player 4. With the multitap off the last page left is 1.
    m->config_page = 3;
    launcher_model_toggle_multitap(m.get());
    EXPECT_EQ(m->config_page, 1) << "the page of player 4 moves to player 2";
    EXPECT_TRUE(launcher_model_multitap_analog_available(m.get()));
    launcher_model_toggle_multitap_analog(m.get());
    EXPECT_TRUE(launcher_model_multitap_analog_enabled(m.get()));
    EXPECT_TRUE(launcher_model_dashboard_tabbed(m.get()));
    EXPECT_EQ(launcher_model_player_tabs(m.get()), 2);
    launcher_model_set_player_tab(m.get(), 9);
    // A tab past the end becomes the last one: with two tabs, 9 gives 1.
    EXPECT_EQ(launcher_model_player_tab(m.get()), 1);
    EXPECT_EQ(launcher_model_card_tabs(m.get()), 2);
    launcher_model_set_card_tab(m.get(), 5);
    EXPECT_EQ(launcher_model_card_tab(m.get()), 1);
    // Transfer paks: a ROM path with the switch at 0 counts as enabled.
    g.system_name = "NINTENDO 64";
    g.system_id = "n64";
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    launcher_model_set_tpak_rom(m.get(), 0, "/roms/red.gb");
    m->settings.pak_enabled[0] = 0;
    EXPECT_TRUE(launcher_model_tpak_enabled(m.get(), 0));
    launcher_model_toggle_tpak(m.get(), 0);
    // With a ROM path 0 already counts as enabled, so switching the pak off needs a value of its
    // own, -1.
    EXPECT_EQ(m->settings.pak_enabled[0], -1);
    launcher_model_clear_tpak(m.get(), 0);
    EXPECT_STREQ(m->settings.pak_image_path[0], "");
    EXPECT_FALSE(launcher_model_tpak_enabled(m.get(), 0));
    launcher_model_set_tpak_rom(m.get(), 4, "/x");  // outside the ports
    EXPECT_STREQ(launcher_model_audio_device_label(m.get()), "(system default)");
    launcher_model_set_solar_zip(m.get(), "  10115  ");
    // Spaces around the code are dropped before it is stored.
    EXPECT_STREQ(m->settings.solar_postal_code, "10115");
    launcher_model_set_solar_full_sun(m.get(), 5000);
    // The value is held to an upper limit: 5000 is stored as 1200.
    EXPECT_EQ(m->settings.solar_reference, 1200);
}

// A one-player PlayStation game pairs a PS1 Mouse with a pad on the other
// port; moving the mouse exchanges the two players' whole input.
TEST(LauncherCards, MousePairing) {
    auto m = std::make_unique<LauncherModel>();
    MarlLauncherCGameInfo g{};
    g.system_name = "PLAYSTATION";
    g.system_id = "psx";
    g.player_count = 1;
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    ASSERT_EQ(launcher_model_visible_player_count(m.get()), 1);
    EXPECT_TRUE(launcher_model_mouse_pair_available(m.get()));
    // p1 and p2 are the two players' input sources, where 2 is a gamepad and 3 the PS1 Mouse. port
    // counts from 1, with 0 for no pairing; seat is the pad player's index from 0, or -1. So {3,
    // 2} has the mouse on port 1 and the pad at index 1, and {2, 3} the reverse.
    const struct {
        int p1, p2, port, seat;
    } cases[] = {{1, 0, 0, -1}, {3, 0, 1, 1}, {3, 2, 1, 1}, {2, 3, 2, 0}, {4, 0, 0, -1}, {0, 4, 0, -1}};
    for (const auto& c : cases) {
        m->settings.input_source[0] = c.p1;
        m->settings.input_source[1] = c.p2;
        EXPECT_EQ(launcher_model_mouse_pair_port(m.get()), c.port) << c.p1 << "," << c.p2;
        EXPECT_EQ(launcher_model_mouse_pair_pad_seat(m.get()), c.seat) << c.p1 << "," << c.p2;
        // Sources 3 and 4 both count as pointers, but 4 does not pair, as the rows with port 0
        // show.
        EXPECT_EQ(launcher_model_source_is_pointer(m.get(), 0), c.p1 >= 3);
    }
    // Mouse on port 1, a gamepad on port 2: to port 2 and back.
    launcher_model_set_source(m.get(), 0, 3, 0, nullptr, nullptr);
    // The device index 4 is stored as 5 in pad_device, as the check after the exchange shows,
    // which leaves 0 for no device.
    launcher_model_set_source(m.get(), 1, 2, 4, "Pad", "guid-1");
    // The deadzone and the key binding are marks on player 2. They show that the whole input moves
    // with the pad and not just its source.
    m->settings.deadzone[1] = 33;
    m->settings.key_bindings[1][0] = 77;
    launcher_model_set_mouse_pair_port(m.get(), 2);
    EXPECT_EQ(m->settings.input_source[0], 2);
    EXPECT_EQ(m->settings.input_source[1], 3);
    EXPECT_STREQ(m->settings.pad_guid[0], "guid-1");
    // The mouse player had no controller, and that empty GUID must move too, or both players would
    // hold the same pad.
    EXPECT_STREQ(m->settings.pad_guid[1], "");
    EXPECT_EQ(m->settings.pad_device[0], 5);
    EXPECT_EQ(m->settings.deadzone[0], 33);
    EXPECT_EQ(m->settings.key_bindings[0][0], 77);
    EXPECT_STREQ(m->pad_name[0], "Pad");
    EXPECT_EQ(launcher_model_mouse_pair_pad_seat(m.get()), 0);
    // An exchange made without looking at the current port would send the mouse back to port 1
    // here.
    launcher_model_set_mouse_pair_port(m.get(), 2);  // already there: nothing moves
    launcher_model_set_mouse_pair_port(m.get(), 3);  // no such port
    EXPECT_EQ(m->settings.input_source[1], 3);
    launcher_model_set_mouse_pair_port(m.get(), 1);
    EXPECT_EQ(m->settings.input_source[0], 3);
    EXPECT_STREQ(m->settings.pad_guid[1], "guid-1");
    // Two players, or another system: no pairing.
    g.player_count = 2;
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    // The mouse is still chosen for player 1, so the missing pairing comes from the player count
    // alone.
    launcher_model_set_source(m.get(), 0, 3, 0, nullptr, nullptr);
    EXPECT_FALSE(launcher_model_mouse_pair_available(m.get()));
    EXPECT_EQ(launcher_model_mouse_pair_port(m.get()), 0);
    launcher_model_set_mouse_pair_port(m.get(), 2);
    EXPECT_EQ(m->settings.input_source[0], 3);
    g.player_count = 1;
    g.system_name = "SUPER NINTENDO";
    g.system_id = "snes";
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    m->settings.input_source[0] = 3;
    EXPECT_EQ(launcher_model_mouse_pair_port(m.get()), 0);
    // Source 3 is a pointer on the PlayStation but not on this system, so the number has to be
    // read together with the system.
    EXPECT_FALSE(launcher_model_source_is_pointer(m.get(), 0));
}

TEST(LauncherCards, PasswordCommit) {
    fennrel_test::TempFolder dir("launcher_password_commit");
    const fs::path file = dir.path() / "save.bin";
    write_bytes(file, "abc");
    auto m = std::make_unique<LauncherModel>();
    MarlLauncherCGameInfo g{};
    const std::string path = file.string();
    g.password_save_path = path.c_str();
    // Together these place the record: the save is filled up to 64 bytes, and the record starts at
    // byte 8.
    g.password_save_word = 64;
    g.password_save_offset = 8;
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    // In turn: a last group one digit short, a 9 as the last digit, and a letter where a dash
    // belongs. None of them may touch the file.
    for (const char* refused : {"1234-5678-123", "1234-5678-1239", "1234x5678-1234"}) {
        EXPECT_EQ(launcher_model_password_commit(m.get(), refused), 0) << refused;
        EXPECT_EQ(read_all(file), "abc");
    }
    // Spaces are passed over, and the password is kept in its plain dashed form.
    ASSERT_EQ(launcher_model_password_commit(m.get(), "1234- 5678- 1234"), 1);
    EXPECT_STREQ(m->password, "1234-5678-1234");
    const std::string b = read_all(file);
    // The three old bytes and five zeros reach offset 8, and the file then grows to its full 64
    // bytes.
    EXPECT_EQ(b.size(), 64u);
    EXPECT_EQ(b.substr(0, 3), "abc");
    EXPECT_EQ(b.substr(3, 5), std::string(5, '\0')) << "padded with zeros up to the record";
}

// The password is written by temp file and rename: a second name of the old
// file (a link) keeps the old bytes, while the save itself gets the record
// with the rest of the game's bytes kept. The same for a password text file.
TEST(LauncherCards, PasswordCommitReplacesTheFileWhole) {
    fennrel_test::TempFolder dir("launcher_password_whole");
    for (const bool text_file : {false, true}) {
        SCOPED_TRACE(text_file ? "password text" : "password save");
        const fs::path file = dir.path() / (text_file ? "password.txt" : "save.bin");
        const fs::path link = dir.path() / (text_file ? "old.txt" : "old.bin");
        write_bytes(file, "abc");
        // Both names lead to the same data on disk. A write in place would show through the link,
        // while a rename gives the first name new data and leaves the link on the old.
        fs::create_hard_link(file, link);
        auto m = std::make_unique<LauncherModel>();
        MarlLauncherCGameInfo g{};
        const std::string path = file.string();
        (text_file ? g.password_text_path : g.password_save_path) = path.c_str();
        g.password_save_word = 64;
        g.password_save_offset = 8;
        launcher_model_init(m.get(), nullptr, &g, nullptr);
        ASSERT_EQ(launcher_model_password_commit(m.get(), "1234-5678-1234"), 1);
        EXPECT_STREQ(m->password, "1234-5678-1234");
        EXPECT_EQ(read_all(link), "abc") << "the old file was written in place";
        const std::string now = read_all(file);
        // A text file holds nothing but the password, so its old bytes go. A save keeps the bytes
        // that lie outside the record.
        EXPECT_EQ(now.substr(0, 3), text_file ? "123" : "abc");
        // The dashed password has 14 characters, and the text file holds one byte more.
        EXPECT_EQ(now.size(), text_file ? 15u : 64u);
        std::error_code ec;
        fs::remove(link, ec);
    }
}

// A folder, a FIFO, a device link or a 2 GiB file where the password is
// kept: the launcher's read of it (at its start) and a commit end at once
// with one line naming the file and why, and the entry stays as it was. A
// read that waits on the FIFO is let go by the watch and fails here.
TEST(LauncherCards, PasswordFileThatIsNoFileIsNamedNeverWaitedOn) {
    for (const bool text_file : {false, true})
        for (const auto& c : fennrel_test::kHostileCases) {
            SCOPED_TRACE(std::string(text_file ? "password text, " : "password save, ") + c.name);
            fennrel_test::TempFolder dir("launcher_password_special");
            const fs::path file = dir.path() / (text_file ? "password.txt" : "save.bin");
            // The entry has to be in place before the model starts, because the init already reads
            // the password file.
            ASSERT_TRUE(fennrel_test::make_hostile(file, c.kind));
            auto m = std::make_unique<LauncherModel>();
            MarlLauncherCGameInfo g{};
            const std::string path = file.string();
            (text_file ? g.password_text_path : g.password_save_path) = path.c_str();
            // The watch is set before the init, the first call that could block on the FIFO. Set
            // later, it could not let a waiting read go and the test would hang.
            fennrel_test::FifoWatch watch(path);
            testing::internal::CaptureStderr();
            launcher_model_init(m.get(), nullptr, &g, nullptr);
            const int committed = launcher_model_password_commit(m.get(), "1234-5678-1234");
            const std::string err = testing::internal::GetCapturedStderr();
            EXPECT_FALSE(watch.stop()) << "the launcher waited on the FIFO";
            EXPECT_STREQ(m->password, "");
            EXPECT_NE(err.find("launcher: password: " + path + " is not read (" + c.reason), std::string::npos) << err;
            // The commit must fail as well: a file that could not be read has no old bytes to keep
            // around the record.
            EXPECT_EQ(committed, 0);
            EXPECT_TRUE(fennrel_test::hostile_unchanged(file, c.kind));
        }
}

TEST(LauncherRomPatch, IpsAndBps) {
    bool ok = false;
    // One record at offset 4, then the end marker, on an empty source.
    const std::string rec = std::string("PATCH") + std::string("\x00\x00\x04\x00\x02", 5) + "hi";
    EXPECT_EQ(apply(ips_apply, "", rec + "EOF", &ok), std::string("\0\0\0\0hi", 6));
    EXPECT_TRUE(ok);
    apply(ips_apply, "", rec, &ok);
    EXPECT_TRUE(ok) << "no end marker";
    apply(ips_apply, "", rec + "x", &ok);
    EXPECT_TRUE(ok) << "a stray byte after the last record";
    // The record still promises two bytes but only "h" is left.
    apply(ips_apply, "", rec.substr(0, rec.size() - 1) + "", &ok);
    EXPECT_FALSE(ok) << "record data cut short";
    // A run of length 0 only extends the output up to its offset.
    EXPECT_EQ(apply(ips_apply, "ab", std::string("PATCH\x00\x00\x05\x00\x00\x00\x00\x7a", 13) + "EOF", &ok),
              std::string("ab\0\0\0", 5));
    // The first patch is shorter than a header; the next has "PATCH" in it, but not at its start.
    apply(rom_patch_apply, "abc", "XYZ", &ok);
    EXPECT_FALSE(ok);
    apply(rom_patch_apply, "abc", "NOPE-PATCH", &ok);
    EXPECT_FALSE(ok);
    // BPS: source read, target read, and a target copy that repeats.
    const std::string src = "abcdef", want = "abcXXXXX";
    // An action is (length - 1) << 2 with its kind in the low two bits. The first is 8, three
    // bytes read from the source, "abc"; the second is 1, one byte taken from the patch, "X".
    std::string actions = bps_number((3 - 1) << 2 | 0) + bps_number((1 - 1) << 2 | 1) + "X";
    // The copy starts at 3 while writing is at 4, so each byte it reads was written just before
    // and the one "X" becomes five. This works only byte by byte. The offset is sent doubled
    // because its lowest bit is the sign.
    actions += bps_number((4 - 1) << 2 | 3) + bps_number(3 << 1);  // from position 3, four times
    const std::string patch = bps(src, want, actions);
    EXPECT_EQ(apply(rom_patch_apply, src, patch, &ok), want);
    EXPECT_TRUE(ok);
    // The source has the right length and differs in its last letter, so it takes the source
    // checksum to notice.
    apply(bps_apply, "abcdeg", patch, &ok);
    EXPECT_FALSE(ok) << "another source";
    std::string flipped = patch;
    // Byte 5 is the target size, after the four-letter mark and the one-byte source size. The flip
    // turns 8 into 9 and leaves the patch's checksum behind.
    flipped[5] ^= 1;
    apply(bps_apply, src, flipped, &ok);
    EXPECT_FALSE(ok) << "a damaged patch";
    // The copy starts at 3, where the next byte is about to be written, so there is nothing there
    // to read yet. Sizes and checksums are in order, which leaves this as the reason to refuse.
    std::string same_pos = bps_number((3 - 1) << 2 | 0) + bps_number((1 - 1) << 2 | 3) + bps_number(3 << 1);
    apply(bps_apply, src, bps(src, "abcd", same_pos), &ok);
    EXPECT_FALSE(ok) << "a target copy at the write position";
}

TEST(LauncherRomPatch, PreparedCopyIsCachedAndChecked) {
    fennrel_test::TempFolder dir("launcher_rom_patch");
    const fs::path rom = dir.path() / "game.sfc", patch = dir.path() / "fix.ips", cache = dir.path() / "cache";
    fs::create_directory(cache);
    write_bytes(rom, std::string(64, 'r'));
    // One record: at offset 1, one byte, "Q". The result therefore keeps its 64 bytes and changes
    // only the second.
    write_bytes(patch, std::string("PATCH\x00\x00\x01\x00\x01", 10) + "Q" + "EOF");
    auto m = std::make_unique<LauncherModel>();
    MarlLauncherCGameInfo g{};
    g.system_name = "SUPER NINTENDO";
    g.rom_patch_offered = 1;
    // The text needs a name of its own because g holds just a pointer to it; a pointer into a
    // temporary string would be dead by the next line.
    const std::string cache_text = cache.string();
    g.rom_patch_texts[1] = cache_text.c_str();
    launcher_model_init(m.get(), nullptr, &g, rom.c_str());
    launcher_model_toggle_rom_patch(m.get());
    EXPECT_STREQ(m->rom_patch_message, "Select a patch file first.");
    launcher_model_set_rom_patch(m.get(), patch.c_str());
    EXPECT_TRUE(m->settings.rom_patch_enabled);
    // No disc_verify callback is set here, so the verdict that the prepare asks for is written by
    // hand.
    m->verdict = 1;  // the image verifies
    ASSERT_EQ(launcher_model_prepare_rom_patch(m.get()), 1) << m->rom_patch_message;
    EXPECT_STREQ(m->rom_patch_message, "Patch prepared and checksum-verified.");
    const std::string first = m->prepared_path;
    EXPECT_EQ(read_all(first), "r" + std::string("Q") + std::string(62, 'r'));
    EXPECT_STREQ(launcher_model_effective_rom_path(m.get()), first.c_str());
    EXPECT_EQ(fs::path(first).extension(), ".sfc");
    ASSERT_EQ(launcher_model_prepare_rom_patch(m.get()), 1);
    EXPECT_EQ(std::string(m->prepared_path), first) << "the same cache name, replaced";
    g.rom_patch_sha1 = "0000000000000000000000000000000000000000";
    // A new start is needed for the expected checksum to count, and the patch and the verdict are
    // then set again.
    launcher_model_init(m.get(), nullptr, &g, rom.c_str());
    launcher_model_set_rom_patch(m.get(), patch.c_str());
    m->verdict = 1;
    EXPECT_EQ(launcher_model_prepare_rom_patch(m.get()), 0);
    EXPECT_STREQ(m->rom_patch_message, "This executable was built for a different patch release.");
    // The checksum still does not match, yet the message is now about the source: the image's
    // verdict is looked at before the patch.
    m->verdict = 3;
    EXPECT_EQ(launcher_model_prepare_rom_patch(m.get()), 0);
    EXPECT_STREQ(m->rom_patch_message, "The source ROM must verify before applying a patch.");
}

// A folder, a FIFO, a device link or a 2 GiB file chosen as the patch: the
// prepare ends at once with the reason in the row's message and one line
// naming the file, nothing is written to the cache, and the entry stays.
// A prepare that waits on the FIFO is let go by the watch and fails here.
TEST(LauncherRomPatch, ASpecialFileChosenAsThePatchIsNamedNeverWaitedOn) {
    for (const auto& c : fennrel_test::kHostileCases) {
        SCOPED_TRACE(c.name);
        fennrel_test::TempFolder dir("launcher_rom_patch_special");
        const fs::path rom = dir.path() / "game.sfc", patch = dir.path() / "fix.ips", cache = dir.path() / "cache";
        fs::create_directory(cache);
        write_bytes(rom, std::string(64, 'r'));
        ASSERT_TRUE(fennrel_test::make_hostile(patch, c.kind));
        auto m = std::make_unique<LauncherModel>();
        MarlLauncherCGameInfo g{};
        g.system_name = "SUPER NINTENDO";
        g.rom_patch_offered = 1;
        const std::string cache_text = cache.string();
        g.rom_patch_texts[1] = cache_text.c_str();
        launcher_model_init(m.get(), nullptr, &g, rom.c_str());
        launcher_model_set_rom_patch(m.get(), patch.c_str());
        // Without an accepted image the prepare would stop before it came to read the patch.
        m->verdict = 1;
        fennrel_test::FifoWatch watch(patch.string());
        testing::internal::CaptureStderr();
        EXPECT_EQ(launcher_model_prepare_rom_patch(m.get()), 0);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(watch.stop()) << "the prepare waited on the FIFO";
        // The message has the same reason as the log line but not the path. For the 2 GiB file it
        // goes on to give the size limit, 128 MiB.
        EXPECT_EQ(std::string(m->rom_patch_message), std::string("Could not read the patch file (") + c.reason +
                                                         (c.kind == fennrel_test::Hostile::sparse_2g ? " 128 MiB)." : ")."));
        EXPECT_NE(err.find("the patch file " + patch.string() + " is not read (" + c.reason), std::string::npos) << err;
        // The patch is read before anything is made in the cache, so a refusal leaves no partial
        // file behind.
        EXPECT_TRUE(fs::is_empty(cache));
        EXPECT_TRUE(fennrel_test::hostile_unchanged(patch, c.kind));
    }
}
