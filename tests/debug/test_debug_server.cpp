// The debug protocol without sockets: field readers, request forms, the
// reply buffer, input injection as the pad sampling consumes it, the debug
// folder's confinement and the PNG encoder.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/bus/memory.h"
#include "core/cpu/cpu_state.h"
#include "core/diag/device_rings.h"
#include "debug/input_overrides.h"
#include "debug/server/commands.h"
#include "debug/server/debug_paths.h"
#include "debug/server/debug_server.h"
#include "debug/server/reply.h"
#include "debug/server/phase_sampler.h"
#include "debug_dispatch.h"
#include "debug/server/png_writer.h"
#include "debug/server/trace_rings.h"
#include "media/disc_fixture.h"

#include <stb/stb_image.h>

namespace {

namespace fs = std::filesystem;

using fennrel_test::dispatch;

TEST(DebugProtocol, FieldReadersFollowTheRawLine) {
    struct Case {
        std::string line;
        const char* key;
        const char* want;  // null: absent, or refused when `bad` is given
        size_t size = 32;
        const char* bad = "";  // the request's bad field after the read
    };
    const std::string fits(31, 'n'), longer(32, 'n');
    const Case cases[] = {
        {"{\"addr\":2147483648}", "addr", "0x80000000"},   // bare decimal becomes hex text
        {"{\"addr\":\"100\"}", "addr", "100"},              // quoted: never rewritten
        {"{\"addr\" : 0x10 ,\"x\":1}", "addr", "0x10"},
        {"{\"path\":\"a b.png\"}", "path", "a b.png"},
        {"{\"a\":1}", "addr", nullptr},
        {"{\"note\":\"addr\",\"x\":5}", "addr", ""},         // found inside another value, as the raw search does
        // A value that does not fit is never cut to fit: the field reads as
        // absent and the request is refused naming it.
        {"{\"name\":\"" + fits + "\"}", "name", fits.c_str()},
        {"{\"name\":\"" + longer + "\"}", "name", nullptr, 32, "bad value for name: longer than 31 bytes"},
        {"{\"name\":" + fits + "}", "name", fits.c_str()},
        {"{\"name\":" + longer + ",\"x\":1}", "name", nullptr, 32, "bad value for name: longer than 31 bytes"},
        {"{\"reg\":\"sp\"}", "reg", "sp", 3},
        {"{\"reg\":\"spx\"}", "reg", nullptr, 3, "bad value for reg: longer than 2 bytes"},
        // A bare decimal whose hexadecimal text would not fit.
        {"{\"n\":999999}", "n", "0xF423F", 8},
        {"{\"n\":9999999}", "n", nullptr, 8, "bad value for n: longer than 7 bytes"},
        // A bare decimal past 64 bits has no hexadecimal text: never all ones.
        {"{\"n\":18446744073709551615}", "n", "0xFFFFFFFFFFFFFFFF"},
        {"{\"n\":18446744073709551616}", "n", nullptr, 32,
         "bad value for n: \"18446744073709551616\" is not a 64-bit value"},
        {"{\"n\":99999999999999999999999,\"x\":1}", "n", nullptr, 32,
         "bad value for n: \"99999999999999999999999\" is not a 64-bit value"},
        // Quoted text as JSON means it: escapes decoded, an escaped
        // quotation mark no end (never "a\\" for "a\"b.png").
        {R"({"path":"a\"b.png","x":1})", "path", "a\"b.png"},
        {R"({"path":"a\\b\/c.png"})", "path", "a\\b/c.png"},
        {R"({"path":"caf\u00e9 \ud83d\ude00.png"})", "path", "caf\xC3\xA9 \xF0\x9F\x98\x80.png"},
        {R"({"cmd":"fr\u0061me"})", "cmd", "frame"},
        {R"({"path":"a\u0000b.png"})", "path", nullptr, 32, "bad value for path: holds a NUL (\\u0000)"},
        {R"({"path":"a\qb.png"})", "path", nullptr, 32, "bad value for path: holds an escape that JSON does not have"},
        {R"({"path":"a\ud83d.png"})", "path", nullptr, 32, "bad value for path: holds an escape that JSON does not have"},
        {"{\"name\":\"" + std::string(30, 'n') + "\\u00e9\"}", "name", nullptr, 32,
         "bad value for name: longer than 31 bytes"},  // 32 bytes once decoded
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        dbg_request_bad_field_clear();
        char out[32];
        const char* got = json_get_str(c.line.c_str(), c.key, out, c.size);
        EXPECT_STREQ(dbg_request_bad_field(), c.bad);
        if (!c.want) {
            EXPECT_EQ(got, nullptr);
            if (*c.bad) {
                EXPECT_STREQ(out, "") << "nothing of a refused value is handed on";
            }
            continue;
        }
        ASSERT_NE(got, nullptr);
        EXPECT_STREQ(got, c.want);
    }
    dbg_request_bad_field_clear();
    EXPECT_EQ(json_get_int("{\"id\":\"12\"}", "id", 0), 12);
    EXPECT_EQ(json_get_int("{\"id\":0x10}", "id", 0), 16);
    EXPECT_EQ(json_get_int("{\"id\":010}", "id", 0), 10);  // decimal, as JSON writes it
    EXPECT_EQ(json_get_int("{\"id\":-5}", "id", 0), -5);
    EXPECT_EQ(json_get_int("{\"on\":true}", "on", -1), 1);
    EXPECT_EQ(json_get_int("{\"on\":null}", "on", -1), -1);
    dbg_request_bad_field_clear();
    EXPECT_EQ(json_get_int("{\"id\":\"x\"}", "id", -3), -3);
    EXPECT_STREQ(dbg_request_bad_field(), "bad value for id: \"x\" is not an integer");
    dbg_request_bad_field_clear();
    uint32_t v = 7;
    for (const char* bad : {"{\"a\":\"zz\"}", "{\"a\":\"12zz\"}", "{\"a\":\"1FFFFFFFF\"}", "{\"a\":-1}",
                            "{\"a\":\"-1\"}", "{\"a\":4294967296}", "{\"a\":\"\"}"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(json_get_hex(bad, "a", &v), 0);
        EXPECT_EQ(v, 7u);
        EXPECT_NE(std::string(dbg_request_bad_field()).find("bad value for a: "), std::string::npos);
        dbg_request_bad_field_clear();
    }
    EXPECT_EQ(json_get_hex("{\"a\":\"0x1F801070\"}", "a", &v), 1);
    EXPECT_EQ(v, 0x1F801070u);
    EXPECT_EQ(json_get_hex("{\"a\":4294967295}", "a", &v), 1);
    EXPECT_EQ(v, 0xFFFFFFFFu);
    EXPECT_STREQ(dbg_request_bad_field(), "");
    // A number's text is read whole up to 63 bytes, leading zeros included;
    // a longer one is refused, never read from its start (0x and 60 zeros
    // of "0x0...01F" read as 0).
    const std::string too_long = "bad value for a: longer than 63 bytes";
    const struct {
        std::string line;
        const char* bad;  // "": read as 31
    } padded[] = {
        {"{\"a\":\"0x" + std::string(59, '0') + "1F\"}", ""},  // 63 bytes
        {"{\"a\":\"0x" + std::string(60, '0') + "1F\"}", too_long.c_str()},
        {"{\"a\":\"0x" + std::string(62, '0') + "1F\"}", too_long.c_str()},
        {"{\"a\":" + std::string(61, '0') + "31}", ""},
        {"{\"a\":" + std::string(62, '0') + "31,\"b\":1}", too_long.c_str()},
        {"{\"a\":" + std::string(300, '0') + "31}", too_long.c_str()},
    };
    for (const auto& c : padded) {
        SCOPED_TRACE(c.line);
        dbg_request_bad_field_clear();
        const long long got = json_get_int(c.line.c_str(), "a", -7);
        EXPECT_STREQ(dbg_request_bad_field(), c.bad);
        dbg_request_bad_field_clear();
        v = 7;
        const int read = json_get_hex(c.line.c_str(), "a", &v);
        EXPECT_STREQ(dbg_request_bad_field(), c.bad);
        if (*c.bad) {
            EXPECT_EQ(got, -7);
            EXPECT_EQ(read, 0);
            EXPECT_EQ(v, 7u);
        } else {
            EXPECT_EQ(got, 31);
            EXPECT_EQ(read, 1);
            EXPECT_EQ(v, 31u);
        }
    }
    dbg_request_bad_field_clear();
}

// Numbers and addresses from a tool are read whole or the request is
// refused naming the field, with nothing done: a table of hostile arguments
// per command family.
TEST(DebugProtocol, HostileArgumentsAreRefusedByNameAndChangeNothing) {
    const uint32_t kAddr = 0x80000100u;
    memory_get_ram_ptr()[0x100] = 0x5A;
    const struct {
        const char* line;
        const char* error;
    } cases[] = {
        // Memory.
        {"{\"cmd\":\"read_ram\",\"addr\":\"zz\",\"len\":4}", "bad value for addr: \\\"zz\\\" is not a 32-bit value"},
        {"{\"cmd\":\"read_ram\",\"addr\":\"0x80000100\",\"len\":-1}", "len -1 is out of range (1 to "},
        {"{\"cmd\":\"read_ram\",\"addr\":\"0x80000100\",\"len\":0}", "len 0 is out of range"},
        {"{\"cmd\":\"read_ram\",\"addr\":\"0x80000100\",\"len\":\"4x\"}", "bad value for len: \\\"4x\\\" is not an integer"},
        {"{\"cmd\":\"read_ram\",\"addr\":\"0x180000100\"}", "bad value for addr"},
        {"{\"cmd\":\"read_ram\",\"addr\":\"0xFFFFFFFE\",\"len\":4}",
         "addr 0xFFFFFFFE with len 4 runs past the end of the address space"},  // never wrapped to 0
        {"{\"cmd\":\"write_ram\",\"addr\":\"0x80000100\",\"val\":\"zz\"}", "bad value for val"},
        {"{\"cmd\":\"write_ram\",\"addr\":\"z0x80000100\",\"val\":\"1\"}", "bad value for addr"},
        {"{\"cmd\":\"write_ram\",\"addr\":\"0x80000100\",\"val\":\"0x1FF\"}",
         "val 0x1FF is out of range (0 to 0xFF: one byte)"},  // never its low byte
        {"{\"cmd\":\"mem_words\",\"addr\":\"0x80000100\",\"count\":\"many\"}", "bad value for count"},
        // I/O registers are never read for a tool (a read acts on the device).
        {"{\"cmd\":\"read_ram\",\"addr\":\"0x1F801070\",\"len\":4}", "meets the I/O registers at 0x1F801070"},
        {"{\"cmd\":\"mem_words\",\"addr\":\"0x1F800FF8\",\"count\":4}", "meets the I/O registers at 0x1F801000"},
        {"{\"cmd\":\"watch\",\"addr\":\"-4\"}", "bad value for addr"},
        // Geometry.
        {"{\"cmd\":\"ws_margin\",\"value\":-2}", "value -2 is out of range (>=0 to force, -1 to clear)"},
        {"{\"cmd\":\"ws_margin\",\"value\":\"wide\"}", "bad value for value"},
        {"{\"cmd\":\"ws_aspect\",\"num\":\"16x\",\"den\":9}", "bad value for num"},
        // Save states and frames.
        {"{\"cmd\":\"savestate\",\"slot\":\"one\",\"op\":\"save\"}", "bad value for slot"},
        {"{\"cmd\":\"get_frame\",\"frame\":\"soon\"}", "bad value for frame"},
        {"{\"cmd\":\"frame_range\",\"start\":0,\"end\":\"9x\"}", "bad value for end"},
        // Names longer than the command reads: never cut to another name.
        {"{\"cmd\":\"bioscall_dump\",\"table\":\"0x00000000000000000000000000000B0\"}",
         "bad value for table: longer than 31 bytes"},
        {"{\"cmd\":\"sreg_trace_find\",\"value\":\"0x1\",\"reg\":\"ra_or_so\"}",
         "bad value for reg: longer than 7 bytes"},
        {"{\"cmd\":\"savestate\",\"slot\":1,\"op\":\"load_the_next_one\"}", "bad value for op: longer than 15 bytes"},
        // Numbers too long to read whole (62 zeros of padding): never their
        // start, which would write 0 over the byte.
        {"{\"cmd\":\"write_ram\",\"addr\":\"0x80000100\",\"val\":\"0x"
         "0000000000000000000000000000000" "0000000000000000000000000000000" "1F\"}",
         "bad value for val: longer than 63 bytes"},
        {"{\"cmd\":\"read_ram\",\"addr\":\"0x"
         "0000000000000000000000000000000" "0000000000000000000000000000000" "80000100\",\"len\":4}",
         "bad value for addr: longer than 63 bytes"},
        {"{\"cmd\":\"bioscall_dump\",\"table\":99999999999999999999}",
         "bad value for table: \\\"99999999999999999999\\\" is not a 64-bit value"},
        // Numbers the commands read from text: read whole, within the
        // field's width, or refused by name (never 0, a start or a cut).
        {"{\"cmd\":\"bioscall_dump\",\"table\":\"zz\"}", "bad value for table: \\\"zz\\\" is not a 32-bit value"},
        {"{\"cmd\":\"bioscall_dump\",\"table\":\"0x100000000\"}",
         "bad value for table: \\\"0x100000000\\\" is not a 32-bit value"},
        {"{\"cmd\":\"cdrom_sector_history\",\"lba\":\"16g\"}",
         "bad value for lba: \\\"16g\\\" is not a number from 0 to 2147483647"},
        {"{\"cmd\":\"mdec_trace\",\"seq_lo\":\"12abc\"}", "bad value for seq_lo: \\\"12abc\\\" is not a 64-bit value"},
        {"{\"cmd\":\"mdec_trace\",\"seq_hi\":\"-1\"}", "bad value for seq_hi: \\\"-1\\\" is not a 64-bit value"},
        {"{\"cmd\":\"audio_wav\",\"path\":\"a.wav\",\"count\":4294967296}",
         "bad value for count: \\\"0x100000000\\\" is not a 32-bit value"},
        {"{\"cmd\":\"audio_wav\",\"path\":\"a.wav\",\"start\":\"soon\"}", "bad value for start"},
        {"{\"cmd\":\"devtrace_dump\",\"cyc_lo\":\"zz\"}", "bad value for cyc_lo"},
        {"{\"cmd\":\"devtrace_dump\",\"cyc_hi\":\"18446744073709551616\"}", "bad value for cyc_hi"},
        {"{\"cmd\":\"dispatch_check\",\"addr\":\"zz\"}", "bad value for addr: \\\"zz\\\" is not a 32-bit value"},
        {"{\"cmd\":\"dispatch_check\",\"addr\":\"0x180000000\"}", "bad value for addr"},
        {"{\"cmd\":\"callret_watch\",\"disarm\":\"maybe\"}", "bad value for disarm"},
        {"{\"cmd\":\"overlay_dump\",\"lo\":\"0x98000q\"}", "bad value for lo"},
        {"{\"cmd\":\"wtrace_all_reset\",\"arm\":\"yes\"}", "bad value for arm"},
        {"{\"cmd\":\"wtrace_all_dump\",\"newest\":\"1x\"}", "bad value for newest"},
        {"{\"cmd\":\"wtrace_trans_dump\",\"seq_lo\":\" 5\"}", "bad value for seq_lo"},
        {"{\"cmd\":\"fntrace_dump\",\"seq_hi\":\"9x\"}", "bad value for seq_hi"},
        {"{\"cmd\":\"dynres_check\",\"seq\":\"2,x\"}", "bad value for seq: \\\"2,x\\\" is not a list of whole numbers"},
        {"{\"cmd\":\"dynres_check\",\"seq\":\"2,\"}", "bad value for seq"},
        {"{\"cmd\":\"pc_probe_arm\",\"kv_intro\":\"3x\"}", "bad value for kv_intro"},
        // A field that is only ever text takes no bare value: never a file
        // "debug-out/0x5", an operation "0x1" or a name "true".
        {"{\"cmd\":\"screenshot\",\"path\":5}", "bad value for path: 5 is not text (a value in quotation marks)"},
        {"{\"cmd\":\"dump_buffer\",\"path\" : true}", "bad value for path: true is not text"},
        {"{\"cmd\":\"ws_census\",\"start\":0,\"end\":1,\"out\":12}", "bad value for out: 12 is not text"},
        {"{\"cmd\":\"savestate\",\"slot\":0,\"op\":1}", "bad value for op: 1 is not text"},
        {"{\"cmd\":\"frame_trace\",\"format\":2}", "bad value for format: 2 is not text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string r = dispatch(c.line);
        EXPECT_NE(r.find("\"ok\":false"), std::string::npos) << r;
        EXPECT_NE(r.find(c.error), std::string::npos) << r;
        EXPECT_EQ(std::count(r.begin(), r.end(), '\n'), 1) << r;  // one answer, the refusal
        EXPECT_EQ(memory_get_ram_ptr()[0x100], 0x5A);
        EXPECT_STREQ(dbg_request_bad_field(), "");  // cleared for the next request
    }
    EXPECT_FALSE(fs::exists("debug-out/0x5"));
    EXPECT_FALSE(fs::exists("debug-out/true"));
    EXPECT_FALSE(fs::exists("debug-out/0xC"));
    // null stands for a field not given: the default name.
    EXPECT_NE(dispatch("{\"cmd\":\"frame_trace\",\"format\":null}").find("\"ok\":true"), std::string::npos);
    // A sub-command the translator does not have is refused, never answered
    // with an empty list.
    debug_server_set_xlate_query([](const char* q, char* buf, size_t size) {
        return std::snprintf(buf, size, "{\"asked\":\"%s\"}", q);
    });
    const std::string bogus = dispatch("{\"cmd\":\"xlate\",\"sub\":\"bogus\"}");
    EXPECT_NE(bogus.find("\"ok\":false,\"error\":\"unknown sub \\\"bogus\\\""), std::string::npos) << bogus;
    for (const char* sub : {"stats", "todo", "captures"})
        EXPECT_NE(dispatch(std::string("{\"cmd\":\"xlate\",\"sub\":\"") + sub + "\"}").find(std::string("\"asked\":\"") + sub),
                  std::string::npos)
            << sub;
    debug_server_set_xlate_query(nullptr);
    // The same requests with good values are answered.
    for (const char* good :
         {"{\"cmd\":\"dispatch_check\",\"addr\":\"0x80010000\"}", "{\"cmd\":\"dispatch_check\",\"addr\":2147549184}"})
        EXPECT_NE(dispatch(good).find("\"ok\":true,\"addr\":\"0x80010000\""), std::string::npos) << good;
    EXPECT_NE(dispatch("{\"cmd\":\"mdec_trace\",\"seq_lo\":\"0\",\"seq_hi\":0}").find("\"ok\":true"), std::string::npos);
    EXPECT_NE(dispatch("{\"cmd\":\"bioscall_dump\",\"table\":\"0xB0\"}").find("\"ok\":true"), std::string::npos);
    EXPECT_NE(dispatch("{\"cmd\":\"read_ram\",\"addr\":\"0x80000100\",\"len\":1}").find("\"hex\":\"5a\""),
              std::string::npos);
    EXPECT_NE(dispatch("{\"cmd\":\"read_ram\",\"addr\":" + std::to_string(kAddr) + ",\"len\":\"0x1\"}")
                  .find("\"hex\":\"5a\""),
              std::string::npos);
}

TEST(DebugProtocol, RequestFormsIdsAndErrors) {
    const struct {
        const char* line;
        const char* want;
    } cases[] = {
        {"{\"cmd\":\"frame\",\"id\":7}", "{\"id\":7,\"ok\":true,\"frame\":"},
        {"frame", "{\"id\":0,\"ok\":true,\"frame\":"},
        {"frame  \r", "{\"id\":0,\"ok\":true,\"frame\":"},
        {"{\"cmd\":\"nope\",\"id\":3}", "{\"id\":3,\"ok\":false,\"error\":\"unknown command\"}\n"},
        // An id that cannot come back as sent is refused, never answered as 0 or cut.
        {"{\"cmd\":\"frame\",\"id\":\"abc\"}",
         "{\"id\":0,\"ok\":false,\"error\":\"bad value for id: \\\"abc\\\" is not a 32-bit integer\"}\n"},
        {"{\"cmd\":\"frame\",\"id\":4294967301}", "\"error\":\"bad value for id: \\\"4294967301\\\" is not a 32-bit"},
        {"{\"cmd\":\"frame\",\"id\":-2147483648}", "{\"id\":-2147483648,\"ok\":true,\"frame\":"},
        {"{\"cmd\":\"frame\",\"id\":\"0x10\"}", "{\"id\":16,\"ok\":true,\"frame\":"},
        // native_text's own "id" names a catalog message: it is read, never refused.
        {"{\"cmd\":\"native_text\",\"catalog\":\"m.json\",\"id\":\"TITLE\"}",
         "{\"id\":0,\"ok\":false,\"error\":\"native text is not in this build\"}"},  // its handler's answer
        {"{\"cmd\":\"pause\",\"id\":1}", "\"error\":\"pause is removed;"},
        {"{\"cmd\":\"savestate\",\"slot\":12,\"op\":\"save\"}", "\"error\":\"slot 12 out of range (0..11)\""},
        {"{\"cmd\":\"savestate\",\"slot\":-1,\"op\":\"save\"}", "\"error\":\"slot -1 out of range (0..11)\""},
        {"{\"cmd\":\"savestate\",\"op\":\"load\"}", "\"error\":\"missing slot\""},
        {"{\"cmd\":\"savestate\",\"slot\":null,\"op\":\"load\"}", "\"error\":\"missing slot\""},
        {"{\"cmd\":\"write_ram\",\"addr\":\"0x80000000\"}", "\"error\":\"missing val\""},
        {"{\"cmd\":\"dirty_break_range\",\"lo\":\"10\",\"hi\":\"10\"}", "\"error\":\"invalid range\""},
        {"{\"cmd\":\"screenshot_file\",\"path\":\"../x.png\"}", nullptr},  // checked below: no file
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string r = dispatch(c.line);
        if (!c.want) continue;
        if (!*c.want) {
            EXPECT_EQ(r, "");
        } else {
            EXPECT_NE(r.find(c.want), std::string::npos) << r;
        }
    }
}

// A request the emulation thread did not take in time (a frozen guest) is
// answered by the I/O thread, with the id a tool pairs the reply by.
TEST(DebugProtocol, TheBusyReplyCarriesTheRequestsId) {
    const struct {
        const char* line;
        const char* want;
    } cases[] = {
        {"{\"cmd\":\"frame\",\"id\":42}", "{\"id\":42,\"ok\":false,\"err\":\"emu busy or frozen\"}\n"},
        {"{\"id\" : \"0x10\", \"cmd\":\"frame\"}", "{\"id\":16,\"ok\":false,\"err\":\"emu busy or frozen\"}\n"},
        {"{\"cmd\":\"frame\",\"id\":-7}", "{\"id\":-7,\"ok\":false,\"err\":\"emu busy or frozen\"}\n"},
        // No id to give back: none is made up.
        {"{\"cmd\":\"frame\"}", "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n"},
        {"{\"cmd\":\"frame\",\"id\":null}", "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n"},
        {"{\"cmd\":\"frame\",\"id\":\"abc\"}", "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n"},
        {"frame", "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n"},
    };
    for (const auto& c : cases) EXPECT_STREQ(debug_server_busy_reply_for_tests(c.line), c.want) << c.line;
}

// The busy reply as a client meets it from the server's own I/O thread:
// nothing takes the requests here (no frame polls the server, as in a
// frozen run), so each client is answered busy with its id once the wait
// for the emulation thread runs out. Each client's line was in before the
// I/O thread looked, and its read deadline (0 here) long past when the
// thread comes to it after the first client's wait: a line that came whole
// in time is answered all the same, never closed unanswered.
TEST(DebugProtocol, ClientsOfAFrozenRunAreAnsweredBusyInTurn) {
    ::testing::internal::CaptureStdout();
    debug_server_init(0);
    ::testing::internal::GetCapturedStdout();
    int listening = 0, port = 0;
    debug_server_get_status(&listening, &port, nullptr);
    ASSERT_EQ(listening, 1);
    auto connect_and_send = [&](const std::string& line) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(uint16_t(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::send(fd, line.data(), line.size(), MSG_NOSIGNAL), ssize_t(line.size()));
        return fd;
    };
    const struct {
        std::string line;
        const char* want;
    } clients[] = {
        {"{\"cmd\":\"frame\",\"id\":21}\n", "{\"id\":21,\"ok\":false,\"err\":\"emu busy or frozen\"}\n"},
        {"{\"cmd\":\"read_ram\",\"id\":22,\"addr\":\"0x80000000\"}\n",
         "{\"id\":22,\"ok\":false,\"err\":\"emu busy or frozen\"}\n"},
        {"frame\n", "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n"},
    };
    std::vector<int> fds;
    for (const auto& c : clients) fds.push_back(connect_and_send(c.line));
    debug_server_start_io_for_tests(200, 0);
    for (size_t i = 0; i < fds.size(); ++i) {
        std::string reply;
        char buf[256];
        for (ssize_t n; (n = ::recv(fds[i], buf, sizeof buf, 0)) > 0;) reply.append(buf, size_t(n));
        EXPECT_EQ(reply, clients[i].want) << clients[i].line;
        ::close(fds[i]);
    }
    debug_server_shutdown();
}

// One request's reply holds at most 64 MiB: a line that would take it over
// is dropped whole, the lines before it (and a later one that still fits)
// are sent, and the next request is answered as usual.
TEST(DebugProtocol, ReplyCapDropsTheLinesThatDoNotFit) {
    constexpr size_t kCap = size_t(64) << 20;
    ASSERT_EQ(debug_server_reply_cap(), kCap);
    static std::string big_a, big_b;
    big_a.assign(40u << 20, 'a');
    big_b.assign(30u << 20, 'b');
    size_t n = 0;
    const char* r = debug_server_run_handler_for_tests(
        [](int32_t id, const char*) {
            debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"part\":1}", id);
            debug_server_send_line(big_a.c_str());
            debug_server_send_line(big_b.c_str());  // 70 MiB in all: over
            debug_server_send_line("{\"tail\":1}");
        },
        "{\"id\":6}", &n);
    const std::string head = "{\"id\":6,\"ok\":true,\"part\":1}\n";
    ASSERT_EQ(n, head.size() + big_a.size() + 1 + 11);
    EXPECT_EQ(std::string(r, head.size()), head);
    EXPECT_EQ(std::memchr(r, 'b', n), nullptr);
    EXPECT_EQ(std::string(r + n - 11, 11), "{\"tail\":1}\n");
    // A single line over the cap: nothing to send.
    big_a.assign(kCap, 'a');
    debug_server_run_handler_for_tests([](int32_t, const char*) { debug_server_send_line(big_a.c_str()); }, "", &n);
    EXPECT_EQ(n, 0u);
    big_a.clear();
    big_a.shrink_to_fit();
    big_b.clear();
    big_b.shrink_to_fit();
    // The server goes on.
    EXPECT_EQ(dispatch("{\"cmd\":\"frame\",\"id\":7}").rfind("{\"id\":7,\"ok\":true,\"frame\":", 0), 0u);
}

TEST(DebugProtocol, ErrorTextsAreEscaped) {
    char out[64];
    json_escape("a\"b\\c\nd", out, sizeof out);
    EXPECT_STREQ(out, "a\\\"b\\\\c\\u000Ad");
    // Cut at the buffer, never inside an escape.
    json_escape("abc\"", out, 5);
    EXPECT_STREQ(out, "abc");
}

TEST(DebugInput, PressHoldsItsWordForTheSamplesAsked) {
    debug_server_input_reset();
    const struct {
        const char* line;
        std::vector<int32_t> samples;
    } cases[] = {
        {"{\"cmd\":\"press\",\"buttons\":\"0xBFFF\"}", {0xBFFF, 0xBFFF, -1, -1}},  // default 2
        {"{\"cmd\":\"press\",\"buttons\":\"0xFFEF\",\"frames\":3}", {0xFFEF, 0xFFEF, 0xFFEF, -1}},
        {"{\"cmd\":\"press\",\"buttons\":\"0xFFF7\",\"frames\":0}", {0xFFF7, 0xFFF7, 0xFFF7, 0xFFF7}},  // until cleared
        {"{\"cmd\":\"set_input\",\"buttons\":10}", {10, 10, 10}},     // a bare 10 is ten
        {"{\"cmd\":\"set_input\",\"buttons\":\"10\"}", {16, 16, 16}}, // a quoted 10 is 0x10
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_NE(dispatch(c.line).find("\"ok\":true"), std::string::npos);
        for (const int32_t want : c.samples) EXPECT_EQ(debug_server_get_input_override(), want);
        dispatch("{\"cmd\":\"clear_input\"}");
        EXPECT_EQ(debug_server_get_input_override(), -1);
    }
    // Port 2 is cut to 16 bits; sticks are capped; a bad pad type is refused.
    dispatch("{\"cmd\":\"set_input\",\"port\":2,\"buttons\":\"0x1FFFE\"}");
    EXPECT_EQ(debug_server_get_input_override_port2(), 0xFFFE);
    dispatch("{\"cmd\":\"set_input\",\"buttons\":\"0xFFFF\",\"lx\":300,\"ry\":0}");
    uint8_t axes[4];
    ASSERT_EQ(debug_server_get_axis_override(axes), 1);
    EXPECT_EQ(axes[0], 255);
    EXPECT_EQ(axes[1], 0x80);
    EXPECT_EQ(axes[3], 0);
    EXPECT_NE(dispatch("{\"cmd\":\"press\",\"buttons\":1,\"pad_type\":5}").find("pad_type must be"), std::string::npos);
    EXPECT_NE(dispatch("{\"cmd\":\"press\",\"buttons\":1,\"connected\":2}").find("connected must be"),
              std::string::npos);
    // A port that is not there is refused, never taken as port 1: the
    // pads stay as they were.
    dispatch("{\"cmd\":\"clear_input\"}");
    dispatch("{\"cmd\":\"set_input\",\"buttons\":\"0xFFEF\"}");
    for (const char* bad : {"{\"cmd\":\"press\",\"buttons\":1,\"port\":3}", "{\"cmd\":\"press\",\"buttons\":1,\"port\":0}",
                            "{\"cmd\":\"set_input\",\"buttons\":\"1\",\"port\":-1}", "{\"cmd\":\"clear_input\",\"port\":3}",
                            "{\"cmd\":\"set_input\",\"buttons\":\"1\",\"layer\":\"hots\"}"}) {
        SCOPED_TRACE(bad);
        const std::string r = dispatch(bad);
        EXPECT_NE(r.find("\"ok\":false,\"error\":\""), std::string::npos) << r;
        EXPECT_TRUE(r.find(" is out of range (") != std::string::npos ||
                    r.find("layer \\\"hots\\\" is not a layer (only \\\"host\\\")") != std::string::npos)
            << r;
        EXPECT_EQ(debug_server_get_input_override(), 0xFFEF);
        EXPECT_EQ(debug_server_get_input_override_port2(), -1);
    }
    debug_server_input_reset();
}

TEST(DebugInput, RouteStepsPlayOncePerSampleAndWaitForALoad) {
    debug_server_input_reset();
    EXPECT_NE(dispatch("{\"cmd\":\"input_route_start\"}").find("input route is empty"), std::string::npos);
    dispatch("{\"cmd\":\"input_route_append\",\"frames\":2,\"buttons\":1}");
    EXPECT_NE(dispatch("{\"cmd\":\"input_route_append\",\"frames\":1,\"buttons\":2}").find("\"steps\":2"),
              std::string::npos);
    EXPECT_NE(dispatch("{\"cmd\":\"input_route_start\",\"after_load\":1}").find("\"start_frame\":0"),
              std::string::npos);
    EXPECT_EQ(debug_server_get_input_override(), -1);  // waits for a load
    debug_server_note_savestate_loaded();
    for (const int32_t want : {1, 1, 2, -1}) EXPECT_EQ(debug_server_get_input_override(), want);
    debug_server_input_reset();
}

TEST(DebugFolder, PathsStayInsideDebugOut) {
    disc_fixture::TempDir dir("debug_out");
    const fs::path old = fs::current_path();
    fs::current_path(dir.path());
    fs::create_directories("outside");
    fs::create_directory("debug-out");
    fs::create_directory_symlink("../outside", "debug-out/link");
    const struct {
        const char* requested;
        const char* want;  // null: refused
    } cases[] = {
        {"a.png", "debug-out/a.png"},
        {nullptr, "debug-out/default.png"},
        {"debug-out/b.png", "debug-out/b.png"},
        {"sub/c.png", "debug-out/sub/c.png"},
        {"../a.png", nullptr},
        {"/tmp/a.png", nullptr},
        {"sub/../../a.png", nullptr},
        {"link/a.png", nullptr},
        {"sub/", nullptr},
        {"./a.png", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requested ? c.requested : "(default)");
        std::string out;
        const bool ok = debug_out_path(c.requested, "default.png", &out);
        EXPECT_EQ(ok, c.want != nullptr);
        if (ok && c.want) {
            EXPECT_EQ(out, c.want);
        }
    }
    // Through the dispatch: refused, and nothing written anywhere.
    EXPECT_NE(dispatch("{\"cmd\":\"dump_buffer\",\"path\":\"link/x.png\"}").find("path outside the debug folder"),
              std::string::npos);
    EXPECT_TRUE(fs::is_empty("outside"));
    // A path longer than the command reads is refused naming it: not cut
    // to a shorter path, nor taken as absent (the default name).
    std::string deep;
    while (deep.size() < 280) deep += "dd/";
    deep += "census.csv";
    const struct {
        std::string line;
        const char* error;
    } too_long[] = {
        {"{\"cmd\":\"ws_census\",\"start\":0,\"end\":0,\"out\":\"" + deep + "\"}",
         "bad value for out: longer than 255 bytes"},
        {"{\"cmd\":\"dump_buffer\",\"path\":\"" + std::string(600, 'p') + "\"}",
         "bad value for path: longer than 511 bytes"},
    };
    for (const auto& t : too_long) {
        SCOPED_TRACE(t.error);
        const std::string r = dispatch(t.line);
        EXPECT_NE(r.find(std::string("\"ok\":false,\"error\":\"") + t.error + "\""), std::string::npos) << r;
        EXPECT_FALSE(fs::exists("debug-out/dd"));
        EXPECT_FALSE(fs::exists("debug-out/psx_buffer.png"));
        EXPECT_FALSE(fs::exists("debug-out/psx_census.csv"));
    }
    // What stands in the way is named: a folder or a FIFO where the file
    // goes, a file where a folder goes.
    fs::create_directories("debug-out/taken.png");
    ASSERT_EQ(::mkfifo("debug-out/pipe.png", 0644), 0);
    disc_fixture::write_text("debug-out/plain", "x");
    const struct {
        const char* path;
        const char* error;
    } blocked[] = {
        {"taken.png", "debug-out/taken.png is a folder, not a file"},
        {"pipe.png", "debug-out/pipe.png is a FIFO, not a file"},
        {"plain/x.png", "debug-out/plain is a file, not a folder"},
    };
    for (const auto& b : blocked) {
        SCOPED_TRACE(b.path);
        const std::string r = dispatch(std::string("{\"cmd\":\"dump_buffer\",\"path\":\"") + b.path + "\"}");
        EXPECT_NE(r.find(std::string("\"ok\":false,\"error\":\"") + b.error + "\""), std::string::npos) << r;
    }
    struct stat pipe_st {};
    EXPECT_EQ(::lstat("debug-out/pipe.png", &pipe_st), 0);
    EXPECT_TRUE(S_ISFIFO(pipe_st.st_mode));
    // A refused name makes no folder on its way to the refusal.
    for (const char* refused : {"new/../../y.png", "made/./y.png", "fresh//y.png", "deep/er/"}) {
        SCOPED_TRACE(refused);
        std::string out;
        EXPECT_FALSE(debug_out_path(refused, "default.png", &out));
        const std::string first = std::string(refused).substr(0, std::string(refused).find('/'));
        EXPECT_FALSE(fs::exists(fs::path("debug-out") / first));
    }
    fs::current_path(old);
}

TEST(DebugPng, StoredBlocksDecodeToTheSamePixels) {
    const struct {
        uint32_t w, h;
        size_t blocks;
    } cases[] = {{640, 480, 15}, {1, 1, 1}, {3, 2, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        std::vector<uint8_t> rgb(size_t(c.w) * c.h * 3);
        for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 7 + i / 3);
        const std::string png = png_encode_rgb(rgb.data(), c.w, c.h);
        ASSERT_GT(png.size(), 8u);
        // One IDAT: count its stored blocks and check the last-block flag.
        const size_t idat = png.find("IDAT");
        ASSERT_NE(idat, std::string::npos);
        const uint8_t* z = reinterpret_cast<const uint8_t*>(png.data()) + idat + 4 + 2;
        const size_t raw = (size_t(c.w) * 3 + 1) * c.h;
        size_t done = 0, blocks = 0;
        bool last = false;
        while (!last) {
            last = z[0] & 1;
            const size_t n = size_t(z[1]) | size_t(z[2]) << 8;
            ASSERT_EQ(uint16_t(n ^ 0xFFFF), uint16_t(size_t(z[3]) | size_t(z[4]) << 8));
            z += 5 + n;
            done += n;
            ++blocks;
        }
        EXPECT_EQ(done, raw);
        EXPECT_EQ(blocks, c.blocks);
        int w = 0, h = 0, n = 0;
        unsigned char* px = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(png.data()), int(png.size()),
                                                  &w, &h, &n, 3);
        ASSERT_NE(px, nullptr) << stbi_failure_reason();
        EXPECT_EQ(uint32_t(w), c.w);
        EXPECT_EQ(uint32_t(h), c.h);
        EXPECT_EQ(std::memcmp(px, rgb.data(), rgb.size()), 0);
        stbi_image_free(px);
    }
}

}  // namespace

namespace {

TEST(DebugStartSwitches, InitialPadTypeArmsTheColdBootPad) {
    const struct {
        const char* value;
        int32_t type;  // -1: refused
    } cases[] = {{"1", 1}, {"0x2", 2}, {"3", -1}, {"1x", -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        debug_server_input_reset();
        setenv("PSX_DEBUG_INITIAL_PAD_TYPE", c.value, 1);
        ::testing::internal::CaptureStderr();
        debug_server_init(0);
        const std::string err = ::testing::internal::GetCapturedStderr();
        debug_server_shutdown();
        unsetenv("PSX_DEBUG_INITIAL_PAD_TYPE");
        EXPECT_EQ(debug_server_get_pad_type_override(), c.type);
        if (c.type >= 0) {
            EXPECT_EQ(debug_server_get_input_override(), 0xFFFF);
            uint8_t axes[4];
            EXPECT_EQ(debug_server_get_axis_override(axes), 1);
        } else {
            EXPECT_NE(err.find("invalid PSX_DEBUG_INITIAL_PAD_TYPE"), std::string::npos) << err;
            EXPECT_EQ(debug_server_get_input_override(), -1);
        }
    }
    debug_server_input_reset();
}

}  // namespace

namespace {

// A port another program holds: the refusal says why.
TEST(DebugStartSwitches, ABusyPortIsNamedWithTheReason) {
    const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const int port = ntohs(addr.sin_port);
    ::testing::internal::CaptureStdout();
    debug_server_init(port);
    std::fflush(stdout);
    const std::string out = ::testing::internal::GetCapturedStdout();
    int listening = 1, got_port = 0, error = 0;
    debug_server_get_status(&listening, &got_port, &error);
    debug_server_shutdown();
    ::close(holder);
    EXPECT_EQ(listening, 0);
    EXPECT_EQ(error, EADDRINUSE);
    EXPECT_NE(out.find("debug server bind(" + std::to_string(port) + ") FAILED: " + std::strerror(EADDRINUSE)),
              std::string::npos)
        << out;
}

}  // namespace

extern "C" uint64_t s_frame_count;

namespace {

// The frame history of a started server: a record per frame with the
// registers, and the bytes of the snapshot regions active at that frame.
TEST(DebugFrameHistory, RecordsRegistersAndSnapshotRegionsPerFrame) {
    const uint64_t saved_frames = s_frame_count;
    CPUState* const saved_cpu = debug_cpu_ptr;
    uint8_t saved_ram[16];
    std::memcpy(saved_ram, g_psx_ram + 0x1000, sizeof saved_ram);
    static CPUState cpu{};
    cpu.gpr[5] = 0x1234u;
    debug_cpu_ptr = &cpu;
    debug_server_init(0);

    EXPECT_NE(dispatch("{\"cmd\":\"set_snapshot\",\"slot\":1,\"addr\":\"0x80001000\"}").find("\"ok\":true"),
              std::string::npos);
    const uint32_t words[2] = {0x44332211u, 0x88776655u};
    for (uint32_t f = 7; f < 9; ++f) {
        std::memcpy(g_psx_ram + 0x1004, &words[f - 7], 4);
        s_frame_count = f;
        debug_server_record_frame();
    }
    dispatch("{\"cmd\":\"set_snapshot\",\"slot\":1,\"addr\":\"0\"}");
    s_frame_count = 9;
    debug_server_record_frame();

    const struct {
        int frame;
        const char* want;
    } cases[] = {
        {7, "\"hex\":\"11223344\""},
        {8, "\"hex\":\"55667788\""},
        {9, "address not in any snapshot region for this frame"},
        {10, "frame not in buffer"},
    };
    for (const auto& c : cases) {
        const std::string r =
            dispatch("{\"cmd\":\"read_frame_ram\",\"frame\":" + std::to_string(c.frame) + ",\"addr\":\"0x80001004\",\"len\":4}");
        EXPECT_NE(r.find(c.want), std::string::npos) << c.frame << ": " << r;
    }
    const std::string r = dispatch("{\"cmd\":\"get_frame\",\"frame\":8}");
    EXPECT_NE(r.find("\"frame\":8,"), std::string::npos) << r;
    EXPECT_NE(r.find("\"0x00001234\""), std::string::npos) << r;
    EXPECT_NE(dispatch("history").find("\"count\":10,"), std::string::npos);
    // A region of `len` bytes holds those only; sizes past 128 bytes and
    // regions on I/O registers are refused, never cut or read each frame.
    EXPECT_NE(dispatch("{\"cmd\":\"set_snapshot\",\"slot\":2,\"addr\":\"0x80001000\",\"len\":4}").find("\"len\":4}"),
              std::string::npos);
    s_frame_count = 10;
    debug_server_record_frame();
    const struct {
        std::string line;
        const char* want;
    } sized[] = {
        {"{\"cmd\":\"read_frame_ram\",\"frame\":10,\"addr\":\"0x80001000\",\"len\":4}", "\"hex\":\""},
        {"{\"cmd\":\"read_frame_ram\",\"frame\":10,\"addr\":\"0x80001004\",\"len\":4}",
         "address not in any snapshot region for this frame"},
        {"{\"cmd\":\"read_frame_ram\",\"frame\":8,\"addr\":\"0x80001004\",\"len\":500}", "len 500 is out of range (1 to 128)"},
        {"{\"cmd\":\"read_frame_ram\",\"frame\":8,\"addr\":\"0x80001004\",\"len\":0}", "len 0 is out of range (1 to 128)"},
        {"{\"cmd\":\"set_snapshot\",\"slot\":3,\"addr\":\"0x80001000\",\"len\":200}", "len 200 is out of range (1 to 128)"},
        {"{\"cmd\":\"set_snapshot\",\"slot\":3,\"addr\":\"0x1F801800\"}",
         "addr 0x1F801800 (len 128) is not inside RAM, the scratchpad or the boot ROM"},
        {"{\"cmd\":\"set_snapshot\",\"slot\":3,\"addr\":\"0x807FFFF0\",\"len\":32}", "is not inside RAM"},
        {"{\"cmd\":\"set_snapshot\",\"slot\":3,\"addr\":\"0x1F800380\"}", "\"ok\":true,\"slot\":3"},  // scratchpad
    };
    for (const auto& c : sized) {
        SCOPED_TRACE(c.line);
        EXPECT_NE(dispatch(c.line).find(c.want), std::string::npos) << dispatch(c.line);
    }

    debug_server_shutdown();
    dbg_trace_rings_reset();  // the start armed the rings' recording
    debug_cpu_ptr = saved_cpu;
    s_frame_count = saved_frames;
    std::memcpy(g_psx_ram + 0x1000, saved_ram, sizeof saved_ram);
}

// The phase sampler leaves the emulation thread's processor only when it
// shares it and has another to go to.
TEST(DebugPhaseSampler, MovesOffTheEmulationThreadsProcessorOnlyWhenItCan) {
    auto set_of = [](std::initializer_list<int> cpus) {
        cpu_set_t s;
        CPU_ZERO(&s);
        for (int c : cpus) CPU_SET(c, &s);
        return s;
    };
    const struct {
        int own, emulation;
        cpu_set_t allowed;
        bool move;
    } cases[] = {
        {3, 3, set_of({2, 3}), true},     // shares it, another is free
        {3, 3, set_of({3}), false},       // its only processor
        {2, 3, set_of({2, 3}), false},    // already elsewhere
        {3, -1, set_of({2, 3}), false},   // the emulation thread not heard from yet
        {3, 3, set_of({0, 1, 3}), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(phase_sampler_should_move(c.own, c.emulation, c.allowed), c.move) << c.own << " " << c.emulation;
}

}  // namespace

namespace {

// A watch is a hit when its RAM byte is found changed at a frame's end: the
// hit is printed, kept (`watch_hits`, newest 64) and the watch goes on from
// the new value; an address outside RAM is never read for it. The eight
// slots, reused after `unwatch`.
TEST(DebugWatch, AChangedByteIsAHitAtTheFramesEnd) {
    ASSERT_NE(g_psx_ram, nullptr);
    dbg_commands_reset();
    const uint8_t saved = g_psx_ram[0x1234];
    g_psx_ram[0x1234] = 0x11;
    EXPECT_EQ(dispatch("{\"cmd\":\"watch\",\"id\":1,\"addr\":\"0x80001234\"}"),
              "{\"id\":1,\"ok\":true,\"slot\":0,\"addr\":\"0x80001234\"}\n");
    EXPECT_EQ(dispatch("{\"cmd\":\"watch\",\"id\":2,\"addr\":\"0x1F801070\"}"),
              "{\"id\":2,\"ok\":true,\"slot\":1,\"addr\":\"0x1F801070\"}\n");
    dbg_watch_frame_check();
    EXPECT_EQ(dispatch("{\"cmd\":\"watch_hits\",\"id\":3}"), "{\"id\":3,\"ok\":true,\"total\":0,\"hits\":[]}\n");
    g_psx_ram[0x1234] = 0x22;
    ::testing::internal::CaptureStdout();
    dbg_watch_frame_check();
    dbg_watch_frame_check();  // no second hit without a second change
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("fennrel: watch hit: slot=0 addr=0x80001234 old=0x11 new=0x22 frame="), std::string::npos)
        << printed;
    const std::string hits = dispatch("{\"cmd\":\"watch_hits\",\"id\":4}");
    EXPECT_EQ(hits.rfind("{\"id\":4,\"ok\":true,\"total\":1,\"hits\":[{\"slot\":0,\"addr\":\"0x80001234\",\"old\":\"0x11\","
                         "\"new\":\"0x22\",\"frame\":",
                         0),
              0u)
        << hits;
    // Seventy changes: the newest 64 are kept, oldest first.
    for (int i = 0; i < 70; ++i) {
        g_psx_ram[0x1234] = uint8_t(0x30 + i);
        ::testing::internal::CaptureStdout();
        dbg_watch_frame_check();
        ::testing::internal::GetCapturedStdout();
    }
    const std::string many = dispatch("watch_hits");
    EXPECT_NE(many.find("\"total\":71,"), std::string::npos) << many.substr(0, 200);
    size_t n = 0;
    for (size_t at = 0; (at = many.find("\"slot\":", at)) != std::string::npos; ++at) ++n;
    EXPECT_EQ(n, 64u);
    EXPECT_NE(many.find("\"old\":\"0x35\",\"new\":\"0x36\""), std::string::npos) << "the seventh of the seventy";
    // Unwatched, the byte is no longer compared.
    EXPECT_EQ(dispatch("{\"cmd\":\"unwatch\",\"id\":5,\"addr\":\"0x80001234\"}"), "{\"id\":5,\"ok\":true}\n");
    g_psx_ram[0x1234] = 0x99;
    dbg_watch_frame_check();
    EXPECT_NE(dispatch("watch_hits").find("\"total\":71,"), std::string::npos);
    g_psx_ram[0x1234] = saved;
    dbg_commands_reset();
    // Arming a watch outside main RAM reads nothing through the bus (where
    // an I/O register's read could pop a FIFO): the count of the ignored
    // reads above the I/O space stays.
    const uint64_t bus_reads = g_kseg2_ignored_reads;
    EXPECT_NE(dispatch("{\"cmd\":\"watch\",\"addr\":\"0xFFFE0130\"}").find("\"ok\":true"), std::string::npos);
    dbg_watch_frame_check();
    EXPECT_EQ(g_kseg2_ignored_reads, bus_reads);
    dbg_commands_reset();
}

}  // namespace

// The server's own helpers (its field readers, the bad-field note, the held
// start's flag) keep their names inside its file: a C function or variable of
// the same name elsewhere in the program links beside them. This executable
// defines each such name, so linking it is the check.
extern "C" {
int g_holding = 1;
int g_bad_field = 2;
int raw_field(void) { return 3; }
int whole_integer(void) { return 4; }
int note_bad_field(void) { return 5; }
int note_too_long(void) { return 6; }
}

namespace {

TEST(DebugProtocol, HelperNamesStayTheServersOwn) {
    EXPECT_EQ(g_holding + g_bad_field + raw_field() + whole_integer() + note_bad_field() + note_too_long(), 21);
    // The server's own readers are untouched by ours.
    EXPECT_EQ(json_get_int("{\"n\":-12}", "n", 7), -12);
    EXPECT_EQ(debug_server_start_held(), 0);
}

}  // namespace
