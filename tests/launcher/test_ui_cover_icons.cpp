// Cover art and desktop icons: serials, addresses, the cover file check,
// the fetch's outcomes (a fake fetcher, then curl against a loopback HTTPS
// server with a certificate of the test's own), the square fit, the ICO and
// PNG files and the memory card's save icon.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "launcher/platform/cover_art.h"
#include "launcher/platform/icons.h"
#include "platform/process.h"
#include "running_program.h"
#include "temp_folder.h"

namespace fs = std::filesystem;

namespace {

// Bytes come back unaltered, and a file that can't be opened gives an empty string, so a
// comparison with the expected bytes fails instead of throwing.
std::string cover_read_all(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The temporary stream closes at the end of the statement, so the bytes are written out before the
// caller hands the path to the code under test. An existing file is replaced.
void cover_write(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

// A baseline JPEG header of w x h padded to `size` bytes (the check reads
// the headers only).
std::string jpeg_header(int w, int h, unsigned char sof = 0xC0, size_t size = 2048) {
    // The explicit length of 20 is needed because the literal holds zero bytes; without it the
    // string would end at the first one.
    std::string j("\xFF\xD8\xFF\xE0\0\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 20);
    // The segment length 0x11 is 17: two length bytes, one precision byte, four size bytes and the
    // ten component bytes added below.
    j += std::string("\xFF", 1) + char(sof) + std::string("\0\x11\x08", 3);
    // JPEG stores height before width, high byte first: 128 x 96 becomes 00 60 00 80.
    j += char(h >> 8);
    j += char(h & 255);
    j += char(w >> 8);
    j += char(w & 255);
    j += std::string("\x03\x01\x22\0\x02\x11\x01\x03\x11\x01", 10);
    j.resize(size, '\0');
    return j;
}

// Only the signature, the IHDR length and name, and the two sizes are real; the remaining bytes,
// checksum included, are zero. A size below 24 would cut into the dimensions.
std::string png_header(int w, int h, size_t size = 2048) {
    std::string p("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", 16);
    // PNG puts width first, each as four bytes with the high byte first: 300 becomes 00 00 01 2C.
    for (int v : {w, h})
        for (int s = 24; s >= 0; s -= 8) p += char((v >> s) & 255);
    p.resize(size, '\0');
    return p;
}

// The environment entry put back when the test ends.
class CoverEnv {
public:
    // The old value is copied before setenv, which may invalidate the pointer getenv returned. The
    // name is kept as a bare pointer, so it must outlive the object; string literals do.
    CoverEnv(const char* name, const std::string& value) : name_(name) {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        if (had_) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~CoverEnv() {
        // A variable that was unset is removed, not left empty. Objects on the same name may
        // overlap: they are destroyed in reverse order, so each puts back what it found.
        if (had_) ::setenv(name_, old_.c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    bool had_ = false;
    std::string old_;
};

// State handed to the fetcher through its user pointer. It must outlive every fetch using it, the
// background job included.
struct FakeServer {
    std::string jpeg;
    int calls = 0;
    std::vector<std::string> urls;
};
// The serial within the address selects the outcome. Since the search is for the dashed upper-case
// form, a serial spelled otherwise matches only after the launcher has normalised it.
int fake_fetch(void* user, const char* url, const char* dest) {
    auto* s = static_cast<FakeServer*>(user);
    ++s->calls;
    s->urls.push_back(url);
    const std::string u = url;
    if (u.find("AAAA-00001") != std::string::npos) {
        cover_write(dest, s->jpeg);
        return 0;
    }
    if (u.find("AAAA-00002") != std::string::npos) {
        // 2000 bytes clears the 1024-byte minimum, so the refusal has to come from the content.
        cover_write(dest, std::string(2000, 'x'));  // a page, not a picture
        return 0;
    }
    if (u.find("AAAA-00003") != std::string::npos) return 2;
    if (u.find("AAAA-00004") != std::string::npos) return 3;
    return 1;
}

}  // namespace

// An empty expected string means refusal. The accepted forms have four letters and five digits, in
// either case, with an optional dash or underscore between them and an optional dot after the
// third digit; a dot elsewhere, a doubled separator or a trailing space is refused.
TEST(CoverArt, SerialsAndAddresses) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"ABCD-12345", "ABCD-12345"}, {"abcd_123.45", "ABCD-12345"}, {"ABCD12345", "ABCD-12345"},
                 {"slus_005.94", "SLUS-00594"}, {"ABCD-1234", ""},          {"ABCD-123456", ""},
                 {"ABCD-1.2345", ""},           {"ABCD-12345 ", ""},        {"AB1D-12345", ""},
                 {"", ""},                      {"ABCD--12345", ""},        {"ABCD-123..45", ""}};
    for (const auto& c : cases) {
        // The buffer starts with text so that a refusal has to clear it as well as return 0.
        char out[16] = "junk";
        EXPECT_EQ(launcher_cover_serial(c.in, out), c.out[0] ? 1 : 0) << c.in;
        EXPECT_STREQ(out, c.out) << c.in;
    }
    {
        // With the variable empty, the refusal is checked only if the template in force is empty
        // too. The inner scope restores the variable before the next value is set.
        const CoverEnv none("KTL_COVER_URL", "");
        char url[160] = "junk";
        if (!*launcher_cover_url_template()) {
            EXPECT_EQ(launcher_cover_url("ABCD-12345", url, sizeof url), 0);  // no address: nothing asked
            EXPECT_STREQ(url, "");
        }
    }
    const CoverEnv env("KTL_COVER_URL", "https://covers.example/psx/%s.jpg");
    char url[160];
    ASSERT_EQ(launcher_cover_url("abcd_123.45", url, sizeof url), 1);
    EXPECT_STREQ(url, "https://covers.example/psx/ABCD-12345.jpg");
    EXPECT_EQ(launcher_cover_url("nope", url, sizeof url), 0);
    // A template must not hold two places for the serial, even when the serial itself is good.
    const CoverEnv bad("KTL_COVER_URL", "https://covers.example/%s/%s.jpg");
    EXPECT_EQ(launcher_cover_url("ABCD-12345", url, sizeof url), 0);
    // States 1 to 8 have a text; 0 and 9, just outside the range, give an empty one.
    for (int s = 0; s <= 9; ++s) EXPECT_EQ(std::string(launcher_cover_state_text(s)).empty(), s < 1 || s > 8) << s;
}

TEST(CoverArt, FileCheck) {
    const fennrel_test::TempFolder dir("fennrel_cover_check_");
    // The sizes sit around the limits: 63 wide and 4097 wide fail, 1023 bytes fails and 1024
    // passes. JPEG markers C0 and C2 pass, C3 does not.
    const struct {
        const char* name;
        std::string bytes;
        int ok, w, h;
    } cases[] = {
        {"png", png_header(300, 200), 1, 300, 200},
        {"png_narrow", png_header(63, 200), 0, 0, 0},
        {"png_big", png_header(4097, 200), 0, 0, 0},
        {"short", png_header(300, 200, 1023), 0, 0, 0},
        {"exact_1k", png_header(300, 200, 1024), 1, 300, 200},
        {"jpeg", jpeg_header(128, 96), 1, 128, 96},
        {"jpeg_progressive", jpeg_header(128, 96, 0xC2), 1, 128, 96},
        {"jpeg_sof3", jpeg_header(128, 96, 0xC3), 0, 0, 0},
        {"text", std::string(2000, 'x'), 0, 0, 0},
    };
    for (const auto& c : cases) {
        const fs::path p = dir.path() / c.name;
        cover_write(p, c.bytes);
        // Starting at -1 shows that a refused file still has both outputs set to 0.
        int32_t w = -1, h = -1;
        EXPECT_EQ(launcher_cover_check_file(p.c_str(), &w, &h), c.ok) << c.name;
        EXPECT_EQ(w, c.w) << c.name;
        EXPECT_EQ(h, c.h) << c.name;
    }
    EXPECT_EQ(launcher_cover_check_file((dir.path() / "missing").c_str(), nullptr, nullptr), 0);
    EXPECT_EQ(launcher_cover_check_file(dir.path().c_str(), nullptr, nullptr), 0);  // a folder
    const fs::path fifo = dir.path() / "fifo.png";
    // Opening a FIFO for reading normally blocks until a writer appears, so a check that simply
    // opened it would hang the test here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(launcher_cover_check_file(fifo.c_str(), nullptr, nullptr), 0);  // never waited on
}

TEST(CoverArt, FetchOutcomesWithAFakeServer) {
    const fennrel_test::TempFolder dir("fennrel_cover_fetch_");
    const CoverEnv env("KTL_COVER_URL", "https://covers.example/%s.jpg");
    FakeServer server;
    server.jpeg = jpeg_header(128, 128);
    const std::string dest = (dir.path() / "launcher-cover.jpg").string();
    const struct {
        std::vector<const char*> serials;
        int state;
        int calls;
    } cases[] = {
        {{"AAAA-00001"}, 2, 1},
        {{"AAAA-00009", "aaaa_00009"}, 3, 1},  // one serial written two ways: asked once
        {{"AAAA-00002"}, 5, 1},
        {{"AAAA-00003"}, 4, 1},
        {{"AAAA-00004", "AAAA-00001"}, 7, 1},  // no tool: nothing more is tried
        {{"bad"}, 6, 0},
        {{}, 6, 0},
    };
    // All cases share one destination. The first saves a cover there and the later ones fail,
    // which is what the comparison after the loop relies on.
    for (const auto& c : cases) {
        server.calls = 0;
        char got[16] = "junk";
        // The fake's return values map to states: 0 gives 2 for a good picture or 5 for a bad one,
        // 1 gives 3, 2 gives 4 and 3 gives 7. State 6 means no usable serial, so the fetcher is
        // not called.
        EXPECT_EQ(launcher_cover_fetch_sync(c.serials.data(), int32_t(c.serials.size()), dest.c_str(), fake_fetch,
                                            &server, got),
                  c.state)
            << (c.serials.empty() ? "" : c.serials[0]);
        EXPECT_EQ(server.calls, c.calls);
        EXPECT_STREQ(got, c.state == 2 ? "AAAA-00001" : "");
        EXPECT_FALSE(fs::exists(dest + ".part"));
    }
    EXPECT_EQ(cover_read_all(dest), server.jpeg);  // the saved cover stays
    // An empty destination gives 8, here with a null serial list and a null output buffer.
    EXPECT_EQ(launcher_cover_fetch_sync(nullptr, 1, "", fake_fetch, &server, nullptr), 8);
    // The job: started once, a second start refused while it runs; the
    // finished result is taken once.
    const char* one[] = {"AAAA-00001"};
    ASSERT_EQ(launcher_cover_job_start(one, 1, dest.c_str(), fake_fetch, &server), 1);
    while (launcher_cover_job_poll(nullptr) == 1) std::this_thread::yield();
    char serial[16];
    // Polling gives 1 while the job runs, then the state of its fetch: 2, a saved cover. Reading
    // it does not use up the result; taking it does.
    EXPECT_EQ(launcher_cover_job_poll(serial), 2);
    EXPECT_STREQ(serial, "AAAA-00001");
    EXPECT_EQ(launcher_cover_job_take_finished(), 1);
    EXPECT_EQ(launcher_cover_job_take_finished(), 0);
}

// curl against a loopback HTTPS server of our own (Python's, with an
// openssl certificate made here): a JPEG saved, a 404, a text file.
TEST(CoverArt, CurlAgainstALoopbackHttpsServer) {
    if (!launcher_cover_tool_available()) GTEST_SKIP() << "/usr/bin/curl is missing (tools/install-deps.sh installs it)";
    const std::string openssl = fennrel::platform::find_in_path("openssl");
    const std::string python = fennrel::platform::find_in_path("python3");
    if (openssl.empty() || python.empty()) GTEST_SKIP() << "openssl or python3 is missing";
    const fennrel_test::TempFolder dir("fennrel_cover_https_");
    const fs::path cert = dir.path() / "cert.pem", key = dir.path() / "key.pem";
    // The key has no passphrase, so the server can load it without a prompt. The alternative name
    // covers localhost, the host in the cover address, because curl checks the name against the
    // certificate.
    const auto made = fennrel::platform::spawn_and_read(
        {openssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key.string(), "-out", cert.string(),
         "-days", "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"},
        {}, {});
    ASSERT_EQ(made.exit_code, 0);
    const fs::path www = dir.path() / "www";
    fs::create_directories(www);
    // Noise, so the picture is larger than the check's 1 KiB floor.
    std::vector<unsigned char> px(128 * 128 * 3);
    uint32_t seed = 12345;
    // A fixed seed gives the same noise on each run. The multiplication wraps modulo 2^32 and the
    // top byte of each new seed becomes the sample.
    for (unsigned char& c : px) c = uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
    // No file is made for SLUS-00002, so the server answers 404 for it.
    ASSERT_NE(stbi_write_jpg((www / "SLUS-00001.jpg").c_str(), 128, 128, 3, px.data(), 90), 0);
    cover_write(www / "SLUS-00003.jpg", std::string(3000, 't'));  // text sent as the picture
    const fs::path script = dir.path() / "serve.py";
    // Port 0 lets the system choose a free port, and the flushed line announces it. The two-second
    // timeout makes handle_request return regularly, so the loop can notice its 90-second limit
    // even when no one connects.
    cover_write(script,
                "import http.server, ssl, sys, time\n"
                "root, cert, key, n = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])\n"
                "handled = [0]\n"
                "class H(http.server.SimpleHTTPRequestHandler):\n"
                "    def __init__(s, *a, **k): super().__init__(*a, directory=root, **k)\n"
                "    def log_message(s, *a): pass\n"
                "    def handle(s):\n"
                "        handled[0] += 1\n"
                "        super().handle()\n"
                "srv = http.server.HTTPServer(('127.0.0.1', 0), H)\n"
                "ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)\n"
                "ctx.load_cert_chain(cert, key)\n"
                "srv.socket = ctx.wrap_socket(srv.socket, server_side=True)\n"
                "srv.timeout = 2\n"
                "print('LISTENING on 127.0.0.1:%d' % srv.server_address[1], flush=True)\n"
                "end = time.time() + 90\n"
                "while handled[0] < n and time.time() < end: srv.handle_request()\n");
    // The last argument is the number of connections to serve, one for each case below. Adding a
    // case means raising it, or the server quits too early.
    fennrel_test::RunningProgram server({python, script.string(), www.string(), cert.string(), key.string(), "3"},
                                        dir.path());
    const int port = server.port();
    ASSERT_GT(port, 0) << server.output();
    // curl takes its trusted certificates from this variable, so it accepts the self-signed one.
    const CoverEnv ca("CURL_CA_BUNDLE", cert.string());
    const CoverEnv url("KTL_COVER_URL", "https://localhost:" + std::to_string(port) + "/%s.jpg");
    const std::string dest = (dir.path() / "launcher-cover.jpg").string();
    // A FIFO left where curl's status note goes holds neither curl nor the
    // launcher: the note is made afresh.
    ASSERT_EQ(::mkfifo((dir.path() / "launcher-cover.jpg.part.code").c_str(), 0600), 0);
    const struct {
        const char* serial;
        int state;
    } cases[] = {{"SLUS-00001", 2}, {"SLUS-00002", 3}, {"SLUS-00003", 5}};
    for (const auto& c : cases) {
        const char* list[] = {c.serial};
        // A null fetcher selects the curl one.
        EXPECT_EQ(launcher_cover_fetch_sync(list, 1, dest.c_str(), nullptr, nullptr, nullptr), c.state) << c.serial;
    }
    int32_t w = 0, h = 0;
    // The cover from the first case must still be there after the two failures that followed.
    EXPECT_EQ(launcher_cover_check_file(dest.c_str(), &w, &h), 1);
    EXPECT_EQ(w, 128);
    for (const char* left : {"launcher-cover.jpg.part", "launcher-cover.jpg.part.code"})
        EXPECT_FALSE(fs::exists(dir.path() / left)) << left;
    // The server exits by itself once it has handled its third connection.
    EXPECT_TRUE(server.finished(std::chrono::milliseconds(30000)));
}

TEST(Icons, SquareFit) {
    // 300 x 100 into 256: 256 x 85 at top 85, clear above and below.
    std::vector<uint8_t> src(300 * 100 * 4, 255);
    // Filled with 7 so that pixels left unwritten would show up in the checks for clear ones.
    std::vector<uint8_t> canvas(256 * 256 * 4, 7);
    launcher_icon_square(src.data(), 300, 100, 256, 0, canvas.data());
    auto alpha = [&](int x, int y) { return canvas[(size_t(y) * 256 + x) * 4 + 3]; };
    // The height is 256 * 100 / 300 = 85 and the top (256 - 85) / 2 = 85, so rows 85 to 169 are
    // covered.
    EXPECT_EQ(alpha(128, 84), 0);
    EXPECT_EQ(alpha(128, 85), 255);
    EXPECT_EQ(alpha(128, 169), 255);
    EXPECT_EQ(alpha(128, 170), 0);
    // 1 x 1000 into 16: one column at 7.
    std::vector<uint8_t> tall(1000 * 4, 200);
    std::vector<uint8_t> c16(16 * 16 * 4);
    launcher_icon_square(tall.data(), 1, 1000, 16, 1, c16.data());
    // The scaled width would round to 0 and is held at 1; (16 - 1) / 2 puts it in column 7.
    for (int x = 0; x < 16; ++x) EXPECT_EQ(c16[(5 * 16 + x) * 4 + 3], x == 7 ? 200 : 0) << x;
    // The canvas still holds the tall picture, so a null source must clear it.
    launcher_icon_square(nullptr, 4, 4, 16, 0, c16.data());
    for (uint8_t b : c16) EXPECT_EQ(b, 0);
}

TEST(Icons, IcoAndPngFiles) {
    const fennrel_test::TempFolder dir("fennrel_icons_");
    std::vector<uint8_t> src(300 * 100 * 4);
    for (size_t i = 0; i < src.size(); i += 4) src[i] = 200, src[i + 1] = 100, src[i + 2] = 50, src[i + 3] = 255;
    const fs::path ico = dir.path() / "launcher-icon.ico";
    ASSERT_EQ(launcher_icon_write_ico(ico.c_str(), src.data(), 300, 100, 0), 1);
    const std::string b = cover_read_all(ico);
    // 6 header bytes and four 16-byte entries make 70; the images of side 16, 32, 48 and 256 add
    // 1128, 4264, 9640 and 270376.
    ASSERT_EQ(b.size(), 285478u);
    auto u16 = [&](size_t at) { return unsigned(uint8_t(b[at])) | unsigned(uint8_t(b[at + 1])) << 8; };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    EXPECT_EQ(u16(2), 1u);
    EXPECT_EQ(u16(4), 4u);
    const unsigned sides[] = {16, 32, 48, 256};
    for (int i = 0; i < 4; ++i) {
        const size_t e = 6 + 16 * size_t(i);
        const unsigned s = sides[i];
        // The side is stored in one byte, where 256 does not fit and is written as 0.
        EXPECT_EQ(uint8_t(b[e]), s == 256 ? 0 : s);
        const unsigned off = u32(e + 12);
        // A 40-byte header, four bytes a pixel, then a one-bit mask with rows padded to four
        // bytes: side 48 needs 8 bytes a row.
        EXPECT_EQ(u32(e + 8), 40 + s * s * 4 + s * ((s + 31) / 32 * 4));
        EXPECT_EQ(u32(off + 4), s);
        // The header's height counts the colour rows and the mask rows together.
        EXPECT_EQ(u32(off + 8), 2 * s);
        // The middle pixel, bottom-up BGRA: the source's colour.
        const size_t px = off + 40 + (size_t(s / 2) * s + s / 2) * 4;
        EXPECT_EQ(uint8_t(b[px]), 50);
        EXPECT_EQ(uint8_t(b[px + 2]), 200);
        EXPECT_EQ(uint8_t(b[px + 3]), 255);
        // The top row of the picture is clear: its mask bits are set.
        const size_t mask = off + 40 + size_t(s) * s * 4 + size_t(s - 1) * ((s + 31) / 32 * 4);
        EXPECT_EQ(uint8_t(b[mask]), 0xFF) << s;
    }
    const fs::path png = dir.path() / "launcher-icon.png";
    ASSERT_EQ(launcher_icon_write_png(png.c_str(), src.data(), 300, 100, 256, 0), 1);
    int w = 0, h = 0, n = 0;
    unsigned char* d = stbi_load(png.c_str(), &w, &h, &n, 4);
    ASSERT_NE(d, nullptr) << stbi_failure_reason();
    EXPECT_EQ(w, 256);
    EXPECT_EQ(h, 256);
    EXPECT_EQ(d[(128 * 256 + 128) * 4], 200);
    // Row 10 lies above the picture's band, which starts at row 85.
    EXPECT_EQ(d[(10 * 256 + 128) * 4 + 3], 0);
    stbi_image_free(d);
    // Side 128: 65,664 raw bytes in two stored blocks.
    const fs::path p128 = dir.path() / "p128.png";
    ASSERT_EQ(launcher_icon_write_png(p128.c_str(), src.data(), 300, 100, 128, 1), 1);
    // Each of 128 rows is a filter byte plus 512 pixel bytes. The 61 is the signature 8, IHDR 25,
    // IDAT framing 12, IEND 12 and Adler checksum 4; each stored block adds 5 and the zlib header
    // 2.
    EXPECT_EQ(fs::file_size(p128), 65664u + 61 + 2 * 5 + 2);
    // Sides 1025 and 0 are refused before a file appears.
    EXPECT_EQ(launcher_icon_write_png((dir.path() / "no.png").c_str(), src.data(), 300, 100, 1025, 0), 0);
    EXPECT_EQ(launcher_icon_write_png((dir.path() / "no.png").c_str(), src.data(), 300, 100, 0, 0), 0);
    EXPECT_FALSE(fs::exists(dir.path() / "no.png"));
    // A second icon replaces the first in one rename.
    ASSERT_EQ(launcher_icon_write_ico(ico.c_str(), src.data(), 10, 10, 1), 1);
    // The size depends on the four fixed sides, not on the source, so a 10 x 10 picture gives the
    // same total.
    EXPECT_EQ(fs::file_size(ico), 285478u);
    EXPECT_FALSE(fs::exists(ico.string() + ".part"));
}

TEST(Icons, SaveIconFromAMemoryCard) {
    const fennrel_test::TempFolder dir("fennrel_card_icon_");
    // 16 blocks of 8192 bytes; block 0 holds the directory, with the entry for block k at 128 * k.
    std::string card(131072, '\0');
    card.replace(0, 2, "MC");
    auto entry = [&](int k, const char* name) {
        // The name starts at byte 10 of the entry. Explicit lengths keep the zero bytes before it.
        const std::string e = std::string("\x51\0\0\0", 4) + std::string(6, '\0') + name;
        card.replace(size_t(128 * k), e.size(), e);
    };
    entry(1, "BISLUS-00001GAME");  // block 1 does not start with SC: passed over
    entry(2, "BISLUS-00001SAVE");
    card.replace(8192 * 2, 3, "SC\x11");
    // Palette: colour 0 clear, colour 1 pure red; left pixel of each byte is
    // the low nibble.
    card[8192 * 2 + 98] = 0x1F;
    // The pixels start at byte 128. In 0x10 the low nibble makes the first pixel colour 0 and the
    // high nibble makes the second colour 1.
    card[8192 * 2 + 128] = 0x10;
    const fs::path p = dir.path() / "card1.mcd";
    cover_write(p, card);
    const char* serials[] = {"slus_000.01"};
    // 16 x 16 pixels of four bytes, so icon[3] is the first pixel's alpha and icon[4] the second's
    // red.
    uint8_t icon[1024];
    int32_t slot = 0;
    ASSERT_EQ(launcher_icon_from_memcard(p.c_str(), serials, 1, icon, &slot), 1);
    EXPECT_EQ(slot, 2);
    EXPECT_EQ(icon[3], 0);  // colour 0: clear
    EXPECT_EQ(icon[4], 255);
    EXPECT_EQ(icon[7], 255);
    const char* other[] = {"SCUS-94900"};
    EXPECT_EQ(launcher_icon_from_memcard(p.c_str(), other, 1, icon, nullptr), 0);
    cover_write(p, card + "x");  // 131,073 bytes: refused
    EXPECT_EQ(launcher_icon_from_memcard(p.c_str(), serials, 1, icon, nullptr), 0);
    // With the header the file is 131,136 bytes, and offsets must be counted from after it.
    cover_write(p, std::string(64, 'h') + card);  // a 64-byte header before the card
    EXPECT_EQ(launcher_icon_from_memcard(p.c_str(), serials, 1, icon, nullptr), 1);
    // A FIFO or a folder as the card gives no icon and is never waited on.
    ASSERT_EQ(::mkfifo((dir.path() / "fifo.mcd").c_str(), 0600), 0);
    fs::create_directories(dir.path() / "folder.mcd");
    for (const char* name : {"fifo.mcd", "folder.mcd"})
        EXPECT_EQ(launcher_icon_from_memcard((dir.path() / name).c_str(), serials, 1, icon, nullptr), 0) << name;
}
