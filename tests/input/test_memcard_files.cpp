// Card files on disk: the format of a new card, loading with and without an
// extension tail, and the guarantees that no save is ever lost.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "card_fixture.h"
#include "input/memcard/card_file.h"
#include "guest_run.h"

namespace {

using fennrel_test::file_bytes;
using fennrel_test::put_file;
using fennrel_test::TempTree;

std::vector<uint8_t> frame_of(const std::vector<uint8_t>& image, int n) {
    return {image.begin() + n * 128, image.begin() + (n + 1) * 128};
}

uint8_t xor_of(const std::vector<uint8_t>& v, size_t n) {
    uint8_t x = 0;
    for (size_t i = 0; i < n; ++i) x ^= v[i];
    return x;
}

std::vector<uint8_t> card_with(uint8_t mark) {
    std::vector<uint8_t> image(131072);
    memcard_format(image.data());
    image[0x800 + 1] = mark;  // a byte in the middle of frame 16
    return image;
}

TEST(MemcardFiles, NewCardIsCreatedFormatted) {
    TempTree tree;
    ASSERT_EQ(memcard_init((tree.root() / "saves").c_str()), 0);
    const std::vector<uint8_t> image = file_bytes(tree.root() / "saves" / "card1.mcd");
    ASSERT_EQ(image.size(), 131072u);
    EXPECT_EQ(file_bytes(tree.root() / "saves" / "card2.mcd").size(), 131072u);
    EXPECT_EQ(frame_of(image, 63), frame_of(image, 0));
    const struct {
        int first, last;
        uint8_t byte0, check;
    } rows[] = {{0, 0, 'M', 0x0E}, {1, 15, 0xA0, 0xA0}, {16, 35, 0xFF, 0x00}, {36, 62, 0x00, 0x00}, {64, 1023, 0xFF, 0xFF}};
    for (const auto& row : rows) {
        for (int f = row.first; f <= row.last; ++f) {
            const std::vector<uint8_t> fr = frame_of(image, f);
            ASSERT_EQ(fr[0], row.byte0) << "frame " << f;
            ASSERT_EQ(fr[127], row.check) << "frame " << f;
            if (f >= 1 && f <= 35) {
                ASSERT_EQ(xor_of(fr, 127), fr[127]) << "frame " << f;
            }
        }
    }
    MemcardSummary s;
    ASSERT_EQ(memcard_summary_path((tree.root() / "saves" / "card1.mcd").c_str(), &s), 0);
    EXPECT_EQ(s.exists, 1u);
    EXPECT_EQ(s.is_card, 1u);
    EXPECT_EQ(s.used_blocks, 0u);
    EXPECT_EQ(s.size, 131072);
}

// A card file is 131,072 bytes: a shorter or longer file is no card. The
// slot stays empty and the file is left alone.
TEST(MemcardFiles, FilesOfAnyOtherSizeAreRefusedAndLeftAlone) {
    for (const size_t size : {size_t(131071), size_t(131073), size_t(131072 * 2), size_t(131072 * 2 + 1)}) {
        TempTree tree;
        std::vector<uint8_t> file = card_with(1);
        file.resize(size, 0x5A);
        put_file(tree.root() / "card1.mcd", file);
        const MemcardSlotOptions opts{nullptr, 1, nullptr, 0};
        EXPECT_EQ(memcard_init_slots(tree.root().c_str(), &opts), -1) << size;
        EXPECT_EQ(memcard_is_present(0), 0) << size;
        const uint8_t frame[128] = {9};
        memcard_write_sector(0, 100, frame);
        memcard_flush_all();
        EXPECT_EQ(file_bytes(tree.root() / "card1.mcd"), file) << size;
    }
}

// Whatever takes a file as a card judges it the same way: a run's start, a
// card rebound to the file (one card or a whole folder) and the launcher's
// card page (its refusal line and its summary) all refuse a file of a card
// image and a few bytes more, and all take the same card at its exact size,
// formatted or not; the summary calls only a formatted one ("MC") a card
// with blocks to show.
TEST(MemcardFiles, EveryReaderRefusesTheSameFiles) {
    const struct {
        size_t size;
        bool card;
        bool formatted;
    } cases[] = {{131072, true, true},    {131072, true, false},    {131071, false, true},
                 {131076, false, true},   {131072 * 2, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.formatted ? "formatted" : "unformatted");
        TempTree tree;
        std::vector<uint8_t> file = card_with(7);
        file.resize(c.size, 0x5A);
        if (!c.formatted) file[0] = file[1] = 0;
        put_file(tree.mkdir("other") / "card1.mcd", file);
        const std::string path = (tree.root() / "other" / "card1.mcd").string();
        MemcardSummary summary;
        ASSERT_EQ(memcard_summary_path(path.c_str(), &summary), 0);
        EXPECT_EQ(summary.exists, 1u) << c.size;
        EXPECT_EQ(summary.is_card, c.card && c.formatted ? 1u : 0u) << c.size;
        EXPECT_EQ(summary.size, int64_t(c.size)) << c.size;
        char why[256];
        EXPECT_EQ(memcard_path_refusal(path.c_str(), why, sizeof why), c.card ? 0 : 1) << c.size << ": " << why;
        ASSERT_EQ(memcard_init(tree.mkdir("home").c_str()), 0);
        EXPECT_EQ(memcard_rebind_path(0, path.c_str()), c.card ? 0 : -1) << c.size;
        EXPECT_EQ(memcard_rebind_dir((tree.root() / "other").c_str()), c.card ? 0 : -1) << c.size;
        uint8_t frame[128];
        ASSERT_EQ(memcard_read_sector(0, 16, frame), 0);
        EXPECT_EQ(frame[1] == 7, c.card) << c.size << ": the card in the slot";
        memcard_flush_all();
        EXPECT_EQ(file_bytes(path), file) << c.size << ": the file is left as it was";
    }
}

// A FIFO named as a card is refused at once, never waited on.
TEST(MemcardFiles, SpecialFilesAreRefusedWithoutBlocking) {
    TempTree tree;
    const std::string fifo = (tree.root() / "card1.mcd").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    MemcardSummary summary;
    ASSERT_EQ(memcard_summary_path(fifo.c_str(), &summary), 0);
    EXPECT_EQ(summary.is_card, 0u);
    const MemcardSlotOptions opts{nullptr, 1, nullptr, 0};
    EXPECT_EQ(memcard_init_slots(tree.root().c_str(), &opts), -1);
    EXPECT_EQ(memcard_is_present(0), 0);
    // The refusal names the file as the player would type it, whether the
    // folder was given with trailing slashes or not, at the start and when
    // the cards are moved to the folder.
    for (const std::string& folder : {tree.root().string(), tree.root().string() + "/", tree.root().string() + "//"}) {
        SCOPED_TRACE(folder);
        testing::internal::CaptureStderr();
        EXPECT_EQ(memcard_init_slots(folder.c_str(), &opts), -1);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(" " + fifo + " "), std::string::npos) << err;
        EXPECT_EQ(err.find("//"), std::string::npos) << err;
        ASSERT_EQ(memcard_init(tree.mkdir("home").c_str()), 0);
        testing::internal::CaptureStderr();
        EXPECT_EQ(memcard_rebind_dir(folder.c_str()), -1);
        err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(fifo), std::string::npos) << err;
        EXPECT_EQ(err.find("//"), std::string::npos) << err;
    }
}

// A plain card file is read at its first use: the card is the file as it
// was when the run began (a file replaced since is not taken in), a file
// that grew behind the image since is refused and left alone, and a card
// replaced whole or re-bound before its first use loses nothing.
TEST(MemcardFiles, CardIsReadAtFirstUseAsItWasAtStart) {
    TempTree tree;
    const std::filesystem::path card1 = tree.root() / "card1.mcd", card2 = tree.root() / "card2.mcd";
    put_file(card1, card_with(0x11));
    put_file(card2, card_with(0x22));
    ASSERT_EQ(memcard_init(tree.root().c_str()), 0);
    // Replaced by another program (new file moved over the old one).
    put_file(tree.root() / "other.mcd", card_with(0x33));
    std::filesystem::rename(tree.root() / "other.mcd", card1);
    // Grown in place behind the image.
    std::vector<uint8_t> grown = card_with(0x22);
    grown.push_back(0x5A);
    put_file(card2, grown);

    uint8_t frame[128] = {};
    ASSERT_EQ(memcard_read_sector(0, 16, frame), 0);
    EXPECT_EQ(frame[1], 0x11);
    EXPECT_EQ(memcard_is_present(1), 0);
    EXPECT_NE(memcard_read_sector(1, 16, frame), 0);
    const uint8_t mine[128] = {0x44};
    memcard_write_sector(0, 100, mine);
    memcard_flush_all();
    std::vector<uint8_t> want = card_with(0x11);
    std::copy(mine, mine + 128, want.begin() + 100 * 128);
    EXPECT_EQ(file_bytes(card1), want);
    EXPECT_EQ(file_bytes(card2), grown);

    // A second start: written before any read, the rest of the card stays.
    const std::vector<uint8_t> card1_then = file_bytes(card1);
    put_file(card2, card_with(0x55));
    ASSERT_EQ(memcard_init(tree.root().c_str()), 0);
    memcard_write_sector(1, 200, mine);
    memcard_flush_all();
    want = card_with(0x55);
    std::copy(mine, mine + 128, want.begin() + 200 * 128);
    EXPECT_EQ(file_bytes(card2), want);
    EXPECT_EQ(file_bytes(card1), card1_then);

    // Imported whole before its first use; then moved to another folder
    // before its first use: the new folder gets the card, not zeros.
    ASSERT_EQ(memcard_init(tree.root().c_str()), 0);
    const std::vector<uint8_t> imported = card_with(0x66);
    ASSERT_EQ(memcard_import_raw(0, imported.data()), 0);
    EXPECT_EQ(file_bytes(card1), imported);
    ASSERT_EQ(memcard_rebind_dir((tree.root() / "moved").c_str()), 0);
    EXPECT_EQ(file_bytes(tree.root() / "moved" / "card2.mcd"), want);
    EXPECT_EQ(file_bytes(tree.root() / "moved" / "card1.mcd"), imported);
}

// With an extension codec installed the data behind the image is the
// codec's: such cards load, and a tail too long to read
// keeps the card from ever being written.
TEST(MemcardFiles, TailsUnderAnExtensionCodec) {
    struct Codec {
        static int decode(int, const uint8_t*, const uint8_t*, uint32_t) { return 0; }
        static int encode(int, const uint8_t*, uint8_t*, uint32_t) { return -1; }
    };
    TempTree tree;
    std::vector<uint8_t> full = card_with(1);
    full.resize(131072 * 2, 0x5A);
    put_file(tree.root() / "card1.mcd", full);
    std::vector<uint8_t> over = card_with(2);
    over.resize(131072 * 2 + 1, 0x5A);
    put_file(tree.root() / "card2.mcd", over);
    memcard_set_extension_codec(Codec::decode, Codec::encode);
    ASSERT_EQ(memcard_init(tree.root().c_str()), 0);
    EXPECT_EQ(memcard_is_present(0), 1);
    EXPECT_EQ(memcard_is_present(1), 1);
    const uint8_t frame[128] = {9};
    ASSERT_EQ(memcard_write_sector(1, 100, frame), 0);
    EXPECT_EQ(memcard_flush(1), -1);
    EXPECT_EQ(memcard_last_flush_result(1), -2);
    EXPECT_EQ(file_bytes(tree.root() / "card2.mcd"), over);
    memcard_set_extension_codec(nullptr, nullptr);
}

// A card file that exists but cannot be opened is refused, never replaced
// by a new card: here a symbolic link loop and a folder in its place.
TEST(MemcardFiles, UnreadableCardIsNotOverwritten) {
    TempTree tree;
    ASSERT_EQ(::symlink("card1.mcd", (tree.root() / "card1.mcd").c_str()), 0);
    std::filesystem::create_directory(tree.root() / "card2.mcd");
    EXPECT_EQ(memcard_init(tree.root().c_str()), -1);
    EXPECT_EQ(memcard_is_present(0), 0);
    EXPECT_EQ(memcard_is_present(1), 0);
    EXPECT_TRUE(std::filesystem::is_symlink(tree.root() / "card1.mcd"));
    EXPECT_TRUE(std::filesystem::is_directory(tree.root() / "card2.mcd"));
    EXPECT_EQ(fennrel_test::file_count(tree.root()), 1u) << "only the link: nothing written";
    // A dangling link is a file that exists, too: no card is created through it.
    TempTree other;
    ASSERT_EQ(::symlink((other.root() / "elsewhere.mcd").c_str(), (tree.root() / "card1.mcd.new").c_str()), 0);
    const std::string link = (tree.root() / "card1.mcd.new").string();
    const MemcardSlotOptions opts{link.c_str(), 1, nullptr, 0};
    EXPECT_EQ(memcard_init_slots(nullptr, &opts), -1);
    EXPECT_FALSE(std::filesystem::exists(other.root() / "elsewhere.mcd"));
}

// A card file reached through a link is saved where the link points.
TEST(MemcardFiles, LinkedCardIsSavedAtItsTarget) {
    TempTree tree;
    put_file(tree.mkdir("drive") / "real.mcd", card_with(6));
    ASSERT_EQ(::symlink((tree.root() / "drive" / "real.mcd").c_str(), (tree.root() / "card1.mcd").c_str()), 0);
    const MemcardSlotOptions opts{nullptr, 1, nullptr, 0};
    ASSERT_EQ(memcard_init_slots(tree.root().c_str(), &opts), 0);
    const uint8_t frame[128] = {0x66};
    ASSERT_EQ(memcard_write_sector(0, 300, frame), 0);
    ASSERT_EQ(memcard_flush(0), 0);
    EXPECT_TRUE(std::filesystem::is_symlink(tree.root() / "card1.mcd"));
    EXPECT_EQ(file_bytes(tree.root() / "drive" / "real.mcd")[300 * 128], 0x66);
}

// A card whose link leads to a FIFO (or a device) is never published there:
// the write is refused and the FIFO stays.
TEST(MemcardFiles, LinkToASpecialFileIsNeverReplaced) {
    TempTree tree;
    const auto fifo = tree.root() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto link = tree.root() / "card1.mcd";
    ASSERT_EQ(::symlink(fifo.c_str(), link.c_str()), 0);
    const std::vector<uint8_t> image = card_with(7);
    for (const bool exclusive : {false, true}) {
        std::string why;
        EXPECT_NE(memcard_file::publish(link.c_str(), image.data(), nullptr, 0, exclusive, &why), 0);
        EXPECT_EQ(why, std::filesystem::canonical(fifo).string() + ": it is not a regular file");
    }
    struct stat st {};
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
}

// A flush that fails after the temporary file was begun (the disk is full)
// leaves the old card whole; the card stays dirty and the next flush wins.
TEST(MemcardFiles, InterruptedFlushKeepsTheOldFile) {
    TempTree tree;
    const std::vector<uint8_t> old = card_with(3);
    put_file(tree.root() / "card1.mcd", old);
    const MemcardSlotOptions opts{nullptr, 1, nullptr, 0};
    ASSERT_EQ(memcard_init_slots(tree.root().c_str(), &opts), 0);
    const uint8_t frame[128] = {0x77};
    ASSERT_EQ(memcard_write_sector(0, 200, frame), 0);
    {
        fennrel_test::FileSizeLimit full(100000);
        EXPECT_EQ(memcard_flush(0), -1);
    }
    EXPECT_EQ(memcard_last_flush_result(0), -1);
    EXPECT_EQ(file_bytes(tree.root() / "card1.mcd"), old);
    EXPECT_EQ(fennrel_test::file_count(tree.root()), 1u);
    int dirty = 0;
    memcard_debug_info(0, nullptr, nullptr, nullptr, &dirty);
    EXPECT_EQ(dirty, 1);
    memcard_flush_all();
    EXPECT_EQ(file_bytes(tree.root() / "card1.mcd")[200 * 128], 0x77);
}

// The stop watchdog writes the cards from its own thread while the guest may
// be writing frames on the main thread: no frame written meanwhile is lost
// (a publish that began before it must not mark it saved), and the last
// write leaves on disk exactly the card the guest sees.
TEST(MemcardFiles, FlushFromAnotherThreadLosesNoFrame) {
    TempTree tree;
    const MemcardSlotOptions opts{nullptr, 1, nullptr, 0};
    ASSERT_EQ(memcard_init_slots(tree.root().c_str(), &opts), 0);
    for (int round = 0; round < 4; ++round) {
        std::atomic<bool> stop_writer{false}, stop_flusher{false};
        std::thread flusher([&] {
            while (!stop_flusher.load()) memcard_flush(0);
        });
        std::thread writer([&] {
            uint8_t frame[128];
            for (uint32_t i = 0; !stop_writer.load(); ++i) {
                std::memset(frame, int((i + uint32_t(round) * 7) & 0xFF), sizeof frame);
                memcard_write_sector(0, 64 + (i % 960), frame);
                if (i % 64 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        stop_writer = true;
        writer.join();
        stop_flusher = true;
        flusher.join();
        memcard_flush_all();
        std::vector<uint8_t> image(131072);
        ASSERT_EQ(memcard_export_raw(0, image.data()), 0);
        ASSERT_EQ(file_bytes(tree.root() / "card1.mcd"), image) << "round " << round;
    }
}

// The watchdog's last write keeps the cards: after it no card write of the
// main thread begins (the process is about to end), and what it wrote is on
// disk.
const MemcardSlotOptions kCard1Only{nullptr, 1, nullptr, 0};

TEST(MemcardFilesDeathTest, ExitFlushHoldsLaterWrites) {
    // The child starts afresh (threads are used in it): it finds the folder
    // through the environment.
    struct Restore {
        std::string style = GTEST_FLAG_GET(death_test_style);
        ~Restore() {
            GTEST_FLAG_SET(death_test_style, style);
            unsetenv("FENNREL_CARD_EXIT_TEST_DIR");
        }
    } restore;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Only the parent makes (and removes) the folder: the child leaves
    // through _exit, so a folder of its own would be left behind.
    std::optional<TempTree> tree;
    if (!std::getenv("FENNREL_CARD_EXIT_TEST_DIR")) {
        tree.emplace();
        setenv("FENNREL_CARD_EXIT_TEST_DIR", tree->root().c_str(), 1);
    }
    const std::string folder = std::getenv("FENNREL_CARD_EXIT_TEST_DIR");
    EXPECT_EXIT(
        {
            if (memcard_init_slots(folder.c_str(), &kCard1Only) != 0) _exit(2);
            const uint8_t saved[128] = {0x42};
            memcard_write_sector(0, 300, saved);
            if (memcard_flush_all_for_exit(200) != 0) _exit(3);
            std::atomic<bool> written{false};
            std::thread late([&] {
                const uint8_t later[128] = {0x43};
                memcard_write_sector(0, 300, later);
                written = true;
            });
            late.detach();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            _exit(written ? 4 : 0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(file_bytes(std::filesystem::path(folder) / "card1.mcd")[300 * 128], 0x42);
}

// Re-binding to a folder that holds a card loads that card; a folder with a
// file that is not a card keeps it untouched and the card where it was.
TEST(MemcardFiles, RebindKeepsTheCardThere) {
    TempTree tree;
    const std::vector<uint8_t> mine = card_with(4), theirs = card_with(5);
    put_file(tree.mkdir("a") / "card1.mcd", mine);
    put_file(tree.mkdir("b") / "card1.mcd", theirs);
    const std::vector<uint8_t> junk(1000, 0x33);
    put_file(tree.mkdir("c") / "card1.mcd", junk);
    const MemcardSlotOptions opts{nullptr, 1, nullptr, 0};
    ASSERT_EQ(memcard_init_slots((tree.root() / "a").c_str(), &opts), 0);
    EXPECT_EQ(memcard_rebind_dir((tree.root() / "b").c_str()), 0);
    EXPECT_EQ(file_bytes(tree.root() / "b" / "card1.mcd"), theirs);
    uint8_t frame[128];
    ASSERT_EQ(memcard_read_sector(0, 16, frame), 0);
    EXPECT_EQ(frame[1], 5) << "the card of folder b is in the slot";
    EXPECT_EQ(file_bytes(tree.root() / "a" / "card1.mcd"), mine);
    EXPECT_EQ(memcard_rebind_dir((tree.root() / "c").c_str()), -1);
    EXPECT_EQ(file_bytes(tree.root() / "c" / "card1.mcd"), junk);
    // A folder without a card gets a copy of the current one.
    EXPECT_EQ(memcard_rebind_dir((tree.root() / "d").c_str()), 0);
    EXPECT_EQ(file_bytes(tree.root() / "d" / "card1.mcd"), theirs);
    // Binding one card to a file: the same rules, and nothing written.
    const std::string a = (tree.root() / "a" / "card1.mcd").string(), c = (tree.root() / "c" / "card1.mcd").string();
    EXPECT_EQ(memcard_rebind_path(0, c.c_str()), -1);
    EXPECT_EQ(file_bytes(c), junk);
    EXPECT_EQ(memcard_rebind_path(0, a.c_str()), 0);
    ASSERT_EQ(memcard_read_sector(0, 16, frame), 0);
    EXPECT_EQ(frame[1], 4) << "the card of folder a is back in the slot";
    EXPECT_EQ(memcard_rebind_paths(c.c_str(), nullptr), -1);
    EXPECT_EQ(file_bytes(c), junk);
}

TEST(MemcardFiles, ReplayCardsNeverTouchTheDisk) {
    TempTree tree;
    ASSERT_EQ(memcard_init(tree.root().c_str()), 0);
    const std::vector<uint8_t> before = file_bytes(tree.root() / "card2.mcd");
    std::vector<uint8_t> images(2 * 131072, 0x00);
    images[131072] = 0xAB;
    ASSERT_EQ(memcard_replay_begin(images.data(), 2), 0);
    EXPECT_EQ(memcard_is_present(0), 0);
    EXPECT_EQ(memcard_is_present(1), 1);
    const uint8_t frame[128] = {1};
    ASSERT_EQ(memcard_write_sector(1, 0, frame), 0);
    memcard_flush_all();
    EXPECT_EQ(memcard_rebind_dir(tree.root().c_str()), -1);
    memcard_replay_end();
    EXPECT_EQ(file_bytes(tree.root() / "card2.mcd"), before);
    uint8_t back[128];
    ASSERT_EQ(memcard_read_sector(1, 0, back), 0);
    EXPECT_EQ(back[0], 'M');
    // A card bound to an empty path is never written.
    ASSERT_EQ(memcard_rebind_path(0, ""), 0);
    EXPECT_EQ(memcard_is_present(0), 0);
}

}  // namespace

namespace {

// The executable keeps its cards in --memcard-dir: a missing card is
// created, an unreadable one refused with a message and left alone.
TEST(MemcardFiles, ExecutableCardFolder) {
    TempTree tree;
    std::filesystem::create_directories(tree.root() / "cards" / "card1.mcd");
    int status = -1;
    const std::string out = guest_run::fennrel_output({}, {"--memcard-dir", (tree.root() / "cards").string()}, &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("fennrel: memory card 1: cannot read"), std::string::npos) << out;
    EXPECT_NE(out.find("the file is left untouched"), std::string::npos) << out;
    EXPECT_TRUE(std::filesystem::is_directory(tree.root() / "cards" / "card1.mcd"));
    EXPECT_EQ(file_bytes(tree.root() / "cards" / "card2.mcd").size(), 131072u);
}

}  // namespace
