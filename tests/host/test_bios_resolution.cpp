// BIOS choice: name resolution, the launcher's BIOS row and the run's choice
// with the bundled image registered.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "host/bios_resolution.h"
#include "core/checksums.h"
#include "host/launcher_game_info.h"
#include "host/session_state.h"
#include "host/start_refusal.h"
#include "media/disc_fixture.h"
#include "native/bios_interp_backend.h"

namespace fs = std::filesystem;

namespace {
std::vector<uint8_t>& bundled() {
    static std::vector<uint8_t> image = disc_fixture::pattern(524288, 77);
    return image;
}
void setup(const fs::path& exe_dir) {
    host_register_bundled_bios(bundled().data(), bundled().size());
    host_session().program_path = (exe_dir / "fennrel").string();
    host_start_flags().headless = true;
}
}  // namespace

TEST(BiosResolution, RequestedNamesFindModelFiles) {
    disc_fixture::TempDir dir("bios_names");
    fs::create_directories(dir / "bios");
    disc_fixture::write_text(dir / "bios/SCPH-1001.BIN", "x");
    disc_fixture::write_text(dir / "bios/SCPH1001.bin", "y");
    const std::string prog = (dir / "fennrel").string();
    // The token 1001 matches in the "bios" sub-folder.
    EXPECT_EQ(resolve_bios_path((dir / "scph-1001.rom").string(), prog), dir / "bios/SCPH-1001.BIN");
    // A name without '-' has its whole stem as token.
    EXPECT_EQ(resolve_bios_path((dir / "scph1001.rom").string(), prog), dir / "bios/SCPH1001.bin");
    // Only .bin and .rom entries count; an absolute path nothing resolves comes back as it is.
    disc_fixture::write_text(dir / "bios/SCPH-5500.IMG", "z");
    EXPECT_EQ(resolve_bios_path((dir / "scph-5500.bin").string(), prog), dir / "scph-5500.bin");
    // A relative name is found from the executable's folder upward.
    EXPECT_EQ(resolve_bios_path("bios/SCPH-1001.BIN", (dir / "build/sub/fennrel").string()),
              dir / "bios/SCPH-1001.BIN");
    EXPECT_EQ(resolve_bios_path("no/such.bin", prog), fs::path("no/such.bin"));
    EXPECT_EQ(resolve_bios_path("", prog), fs::path());
}

TEST(BiosResolution, LauncherRowMessages) {
    disc_fixture::TempDir dir("bios_row");
    setup(dir.path());
    disc_fixture::write_text(dir / "long.bin", std::string(524289, '\0'));
    const disc_fixture::Bytes other = disc_fixture::pattern(524288, 5);
    disc_fixture::write_file(dir / "other.bin", other);
    char other_crc[32];
    std::snprintf(other_crc, sizeof other_crc, "(CRC32 %08X)", crc32_compute(other.data(), other.size()));
    disc_fixture::write_file(dir / "bundled.bin", bundled());
    ASSERT_EQ(::mkfifo((dir / "fifo.bin").c_str(), 0600), 0);
    fs::create_directories(dir / "folder.bin");
    struct Case {
        std::string path;
        int usable;
        int crc_differs;
        std::string message;
    };
    const Case cases[] = {
        {"", 1, 0, "Using bundled OpenBIOS."},
        {(dir / "missing.bin").string(), 0, 0, "BIOS file not found."},
        {(dir / "long.bin").string(), 0, 0, "BIOS must be exactly 524288 bytes (got 524289). Use SCPH1001.BIN."},
        // 512 KiB of no known model is no BIOS this build can call ready;
        // the row names the image by its CRC-32.
        {(dir / "other.bin").string(), 0, 1, "This BIOS is not compiled into this build and cannot be added"},
        {(dir / "other.bin").string(), 0, 1, other_crc},
        {(dir / "bundled.bin").string(), 1, 1, "CRC32 "},
        // A FIFO is named without waiting for a writer; a folder is named too.
        {(dir / "fifo.bin").string(), 0, 0, "BIOS file cannot be read (it is a FIFO)."},
        {(dir / "folder.bin").string(), 0, 0, "BIOS file cannot be read (it is a folder)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        MarlLauncherCBiosVerify r;
        std::memset(&r, 0x55, sizeof r);
        ASSERT_EQ(zq_bios_verify(c.path.c_str(), &r), 1);
        EXPECT_EQ(r.usable, c.usable);
        EXPECT_EQ(r.crc_mismatch, c.crc_differs);
        EXPECT_NE(std::string(r.message).find(c.message), std::string::npos) << r.message;
        char json[512];
        psx_start_launcher_status_json(json, sizeof json);
        EXPECT_NE(std::string(json).find(r.message), std::string::npos) << json;
    }
    EXPECT_EQ(zq_bios_verify("x", nullptr), 0);
    // The launcher is told to prepare a BIOS of a known model from the
    // player's image whenever a module can be built beside the program,
    // whatever else (a generate, a toolchain folder) is offered or not.
    MarlLauncherCGameInfo info{};
    info.setup_offered = info.setup_mode = 1;
    host_launcher_game_offers(&info, dir.path(), "");
    EXPECT_EQ(info.bios_prepare, &zq_bios_prepare);
    EXPECT_NE(info.bios_prepare_texts[2], nullptr);
    // ...and it prepares no file of an unknown model.
    char error[256] = "";
    EXPECT_FALSE(zq_bios_prepare((dir / "other.bin").c_str(), error, sizeof error, nullptr, nullptr));
    EXPECT_NE(std::string(error).find("Not a BIOS image this build knows"), std::string::npos) << error;
    for (const char* name : {"fifo.bin", "folder.bin"}) {
        SCOPED_TRACE(name);
        error[0] = '\0';
        EXPECT_FALSE(zq_bios_prepare((dir / name).c_str(), error, sizeof error, nullptr, nullptr));
        EXPECT_NE(std::string(error).find("Not a BIOS image this build knows (0 bytes"), std::string::npos) << error;
    }
    host_session().openbios = false;
    MarlLauncherCBiosVerify r;
    zq_bios_verify("", &r);
    EXPECT_STREQ(r.message, "PlayStation BIOS required (SCPH1001.BIN).");
    host_session().openbios = true;
}

// A FIFO named as the BIOS is no image: it is refused without waiting for
// a writer, and the run's choice falls back to the built-in ROM.
TEST(BiosResolution, FifoIsRefusedWithoutWaiting) {
    disc_fixture::TempDir dir("bios_fifo");
    setup(dir.path());
    const fs::path fifo = dir / "bios.bin";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(validate_bios_for_launch(fifo.string()));
    EXPECT_EQ(bios_backend_for_file(fifo, nullptr, nullptr), nullptr);
}

TEST(BiosResolution, RunChoice) {
    disc_fixture::TempDir dir("bios_run");
    setup(dir.path());
    const std::string prog = host_session().program_path;
    const std::vector<uint8_t> mine = disc_fixture::pattern(524288, 9);
    disc_fixture::write_file(dir / "mine.bin", mine);
    disc_fixture::write_text(dir / "long.bin", std::string(524289, '\0'));

    // A player's own image runs on the interpreted backend made for it.
    std::string path = resolve_bios_for_runtime((dir / "mine.bin").c_str(), prog, true);
    EXPECT_EQ(path, (dir / "mine.bin").string());
    ASSERT_NE(psx_bios_active, nullptr);
    EXPECT_FALSE(psx_bios_active->image->bundled);
    // Its identity is the file's (the CRC-32 summed once, as the file was read).
    EXPECT_EQ(psx_bios_active->image->crc32, crc32_compute(mine.data(), mine.size()));
    EXPECT_EQ(psx_bios_active->image->image_wordsum, psx_bios_image_wordsum(mine.data(), mine.size()));
    // The bytes read for the choice are at hand for the bus while the file
    // is unchanged, and until they are let go.
    const uint8_t* read = nullptr;
    uint64_t read_size = 0;
    uint32_t read_crc = 0;
    ASSERT_TRUE(host_bios_image(path, &read, &read_size, &read_crc));
    EXPECT_EQ(std::vector<uint8_t>(read, read + read_size), mine);
    EXPECT_EQ(read_crc, crc32_compute(mine.data(), mine.size()));
    // They are the bytes as read: the file cut short meanwhile leaves them
    // whole, and no longer matches them.
    fs::resize_file(dir / "mine.bin", 4096);
    EXPECT_EQ(std::vector<uint8_t>(read, read + read_size), mine);
    const uint8_t* again = nullptr;
    EXPECT_FALSE(host_bios_image(path, &again, &read_size, &read_crc)) << "the file was cut short";
    disc_fixture::write_file(dir / "mine.bin", mine);
    host_bios_release_image();
    EXPECT_FALSE(host_bios_image(path, &read, &read_size, &read_crc));
    ASSERT_TRUE(validate_bios_for_launch(path));
    disc_fixture::write_file(dir / "mine.bin", disc_fixture::pattern(524288, 10));
    EXPECT_FALSE(host_bios_image(path, &read, &read_size, &read_crc)) << "the file changed since";
    disc_fixture::write_file(dir / "mine.bin", mine);

    // bios.cfg names an unusable image: the mismatch notice, then the bundled image.
    disc_fixture::write_text(dir / "bios.cfg", "long.bin\r\n");
    const uint32_t before = host_start_warning_count();
    path = resolve_bios_for_runtime(nullptr, prog, false);
    EXPECT_EQ(host_start_warning_count(), before + 1);
    EXPECT_EQ(host_start_warning_title(), "BIOS Mismatch");
    // The image inside the program: no file is written for it, and the bus
    // is handed its bytes.
    EXPECT_TRUE(host_bios_is_embedded(path));
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(psx_bios_active->image->bundled);
    EXPECT_TRUE(validate_bios_for_launch(path));
    const uint8_t* bytes = nullptr;
    uint64_t size = 0;
    uint32_t crc = 0;
    ASSERT_TRUE(host_bios_image(path, &bytes, &size, &crc));
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + size), bundled());
    EXPECT_EQ(crc, psx_bios_active->image->crc32);

    // A copy of the bundled image at the built-in path is used as it is.
    fs::create_directories(dir / "bios");
    disc_fixture::write_file(dir / "bios/openbios.bin", bundled());
    disc_fixture::write_text(dir / "bios.cfg", "\n");
    EXPECT_EQ(resolve_bios_for_runtime(nullptr, prog, false), (dir / "bios/openbios.bin").string());

    // Without `openbios` the unusable image leaves the run without a BIOS.
    host_session().openbios = false;
    path = resolve_bios_for_runtime((dir / "long.bin").c_str(), prog, true);
    EXPECT_EQ(path, "");
    EXPECT_EQ(host_bios_mismatched_path(), (dir / "long.bin").string());
    // ... and nothing at all gives the "BIOS needed" notice, which is not counted.
    const uint32_t count = host_start_warning_count();
    testing::internal::CaptureStderr();
    EXPECT_EQ(resolve_bios_for_runtime(nullptr, prog, false), "");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(host_start_warning_count(), count);
    EXPECT_NE(err.find("Fennrel — PlayStation BIOS needed: Fennrel requires a PlayStation BIOS."), std::string::npos);
    EXPECT_NE(err.find("fennrel: headless — cannot prompt for 'Fennrel — Step 1 of 2: select PlayStation BIOS ("),
              std::string::npos);
    host_session().openbios = true;
}
