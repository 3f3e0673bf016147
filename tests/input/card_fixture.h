// Memory-card files in a temporary folder, and the frame commands a game
// sends through the serial port.
#pragma once

#include <sys/resource.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "config/temp_tree.h"
#include "input/memcard/memcard.h"
#include "sio_fixture.h"

namespace fennrel_test {

inline std::vector<uint8_t> file_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void put_file(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Files left beside the cards (temporary files of a failed publish).
inline size_t file_count(const std::filesystem::path& dir) {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        const auto type = std::filesystem::symlink_status(e.path()).type();
        n += type == std::filesystem::file_type::regular || type == std::filesystem::file_type::symlink;
    }
    return n;
}

// Writes larger than `bytes` fail with EFBIG for as long as the scope lives:
// a full disk for the card writer, without a special file system.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old_);
        rlimit lim = old_;
        lim.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lim);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &old_); }

private:
    rlimit old_{};
};

class CardTest : public SioTest {
protected:
    void SetUp() override {
        SioTest::SetUp();
        ASSERT_EQ(memcard_init(dir().c_str()), 0);
    }
    std::filesystem::path dir() const { return tree_.root() / "cards"; }
    std::filesystem::path card(int n) const { return dir() / ("card" + std::to_string(n) + ".mcd"); }

    // 81 52 00 MSB LSB ... : the whole read command, 140 bytes.
    std::vector<uint8_t> read_frame(uint16_t frame, int port = 0) {
        std::vector<uint8_t> cmd = {0x81, 0x52, 0x00, 0x00, uint8_t(frame >> 8), uint8_t(frame), 0, 0, 0, 0};
        cmd.resize(140, 0x00);
        return run(cmd, nullptr, port);
    }
    // 81 57 00 00 MSB LSB data[128] checksum 00 00 00: returns the replies.
    std::vector<uint8_t> write_frame(uint16_t frame, const std::vector<uint8_t>& data, int checksum_delta = 0,
                                     int port = 0) {
        std::vector<uint8_t> cmd = {0x81, 0x57, 0x00, 0x00, uint8_t(frame >> 8), uint8_t(frame)};
        uint8_t x = uint8_t(frame >> 8) ^ uint8_t(frame);
        for (uint8_t b : data) x ^= b;
        cmd.insert(cmd.end(), data.begin(), data.end());
        cmd.push_back(uint8_t(x + checksum_delta));
        cmd.insert(cmd.end(), {0x00, 0x00, 0x00});
        return run(cmd, nullptr, port);
    }

    TempTree tree_;
};

}  // namespace fennrel_test
