// The kernel's end-to-end disc (guest/programs/kdisc*.c, made by `psxexe
// disc` with a second executable and a data file): `fennrel --headless
// --disc kdisc.cue` on the bundled open boot ROM reads the data file
// through cdrom:, waits on VBlank events, reads the held pad through the
// InitPad buffers, saves to bu00: and starts SECOND.EXE with LoadExec; the
// card file holds the save afterwards.
#include <sys/wait.h>

#include <cstring>
#include <string>
#include <vector>

#include "guest_run.h"
#include "core/checksums.h"
#include "input/memcard/memcard.h"
#include "media/disc_fixture.h"

namespace {

std::vector<uint8_t> read_bytes(const std::filesystem::path& p) { return guest_run::read_all(p.string()); }

}  // namespace

TEST(KernelDisc, RunsToItsChecksOnTheBundledRomAndSavesToTheCard) {
    const std::string disc = std::string(FENNREL_GUEST_DIR) + "/kdisc.cue";
    SKIP_WITHOUT_GUEST_ROM(disc);
    disc_fixture::TempDir cards("kdisc");
    int status = 0;
    const std::string out = guest_run::fennrel_output(
        {"PSX_HOLD_PADS=7FFE"}, {"--disc", disc, "--memcard-dir", cards.path().string()}, &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_EQ(out.find("tty: FAIL"), std::string::npos) << out;
    EXPECT_EQ(out.find("unbuilt call"), std::string::npos) << out;

    // The data file as the image holds it.
    const std::vector<uint8_t> data = read_bytes(std::filesystem::path(FENNREL_SOURCE_DIR) / "guest/disc/hello.txt");
    ASSERT_FALSE(data.empty());
    char line[64];
    std::snprintf(line, sizeof line, "tty: data size %zu crc %08X\n", data.size(),
                  crc32_compute(data.data(), data.size()));
    EXPECT_NE(out.find(line), std::string::npos) << out;
    // The held pad through the kernel's buffer: status 0, digital, buttons.
    EXPECT_NE(out.find("tty: pad 00417FFE\n"), std::string::npos) << out;
    // The first program's checks, then the second program's.
    const size_t first_done = out.find("tty: DONE passed=");
    const size_t second = out.find("tty: second program\n");
    EXPECT_NE(first_done, std::string::npos) << out;
    EXPECT_NE(second, std::string::npos) << out;
    EXPECT_LT(first_done, second);
    EXPECT_NE(out.find("tty: DONE passed=1 failed=0\n", second), std::string::npos) << out;
    EXPECT_EQ(out.find("LoadExec returned"), std::string::npos) << out;

    // The card: a fresh card but for the save's directory entry and block.
    const std::vector<uint8_t> card = read_bytes(cards.path() / "card1.mcd");
    ASSERT_EQ(card.size(), size_t(MEMCARD_IMAGE_BYTES));
    std::vector<uint8_t> want(MEMCARD_IMAGE_BYTES);
    memcard_format(want.data());
    uint8_t* e = want.data() + 128;
    std::memset(e, 0, 128);
    e[0] = 0x51;
    e[5] = 0x20;  // 8,192 bytes
    e[8] = e[9] = 0xFF;
    std::memcpy(e + 10, "BESLUS-00000KDISC", 17);
    uint8_t x = 0;
    for (int i = 0; i < 127; ++i) x ^= e[i];
    e[127] = x;
    for (int i = 0; i < 200; ++i) want[8192 + i] = uint8_t(i * 7 + 3);
    // Block 1's frames past the save keep what a fresh card holds there.
    for (size_t i = 0; i < card.size(); i += 128) {
        if (std::memcmp(card.data() + i, want.data() + i, 128) != 0) {
            ADD_FAILURE() << "card frame " << i / 128 << " differs";
            break;
        }
    }
}
