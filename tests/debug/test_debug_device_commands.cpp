// The device commands of the debug server: fixed reply shapes (stubs
// included) as whole lines, and the cases where a request's fields meet the
// devices' ranges: SPU RAM's end, the CD-ROM history's hexadecimal LBA, the
// disc tray refusing a disc beyond the roster, a memory card's last bytes
// and the I_MASK trace before any write.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <regex>
#include <string>

#include "core/bus/io_ports.h"
#include "core/diag/card_reads.h"
#include "core/diag/device_rings.h"
#include "core/diag/fntrace.h"
#include "core/dma/dma.h"
#include "debug/frame_count.h"
#include "debug/server/debug_server.h"
#include "debug/server/device_host_hooks.h"
#include "debug_dispatch.h"
#include "host/host_services.h"
#include "input/memcard/memcard.h"
#include "media/cdrom/cdrom.h"
#include "media/cdrom/cdrom_diag.h"
#include "media/cdrom/cdrom_state.h"
#include "media/spu/spu.h"

namespace {

using fennrel_test::dispatch;

// Puts back the host hooks of the device commands as the test found them.
class DeviceCommands : public ::testing::Test {
protected:
    void SetUp() override {
        const DebugDeviceHostHooks* h = debug_device_host_hooks();
        had_hooks_ = h != nullptr;
        if (h) saved_ = *h;
        debug_server_set_device_host_hooks(nullptr);
    }
    void TearDown() override {
        debug_server_set_device_host_hooks(had_hooks_ ? &saved_ : nullptr);
        cdrom_disc_roster_set(nullptr, 0, 0);
    }

private:
    bool had_hooks_ = false;
    DebugDeviceHostHooks saved_{};
};

struct GoldenCase {
    const char* request;
    const char* reply;
};

void expect_golden(const GoldenCase* cases, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(cases[i].request);
        EXPECT_EQ(dispatch(cases[i].request), cases[i].reply);
    }
}

int devtest_count_of(const std::string& reply, const std::string& needle) {
    int n = 0;
    for (size_t at = reply.find(needle); at != std::string::npos; at = reply.find(needle, at + 1)) ++n;
    return n;
}

TEST_F(DeviceCommands, InterruptAndDmaGoldenReplies) {
    memory_reset_imask_trace();
    const GoldenCase cases[] = {
        {"{\"cmd\":\"chain_trace\",\"id\":5,\"count\":9}", "{\"id\":5,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}\n"},
        {"{\"cmd\":\"dma_trace_clear\",\"id\":6}", "{\"id\":6,\"ok\":true}\n"},
        // Before any I_MASK write the trace lists one empty entry.
        {"{\"cmd\":\"imask_trace\",\"id\":7}",
         "{\"id\":7,\"ok\":true,\"bit7_sets\":0,\"bit7_clears\":0,\"total\":0,\"count\":1,\"entries\":[\n"
         "{\"old\":\"0x000\",\"new\":\"0x000\",\"func\":\"0x00000000\",\"pc\":\"0x00000000\",\"w\":0,\"b7s\":0,\"b7c\":0,"
         "\"exc\":0}\n]}\n"},
        {"{\"cmd\":\"imask_trace\",\"id\":8,\"only_b7c\":1}",
         "{\"id\":8,\"ok\":true,\"bit7_sets\":0,\"bit7_clears\":0,\"total\":0,\"count\":1,\"entries\":[\n]}\n"},
        {"{\"cmd\":\"dma_trace_dump\",\"id\":9,\"count\":0}", nullptr},
    };
    expect_golden(cases, 4);
    const std::string dma = dispatch(cases[4].request);
    EXPECT_EQ(dma.rfind("{\"id\":9,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[", 0), 0u) << dma;
    EXPECT_NE(dma.find("],\"emitted\":"), std::string::npos) << dma;
    // An I_MASK write is listed with its width and bit-7 flags.
    interrupt_write_mask_masked(0x80u, 0xFFFFu, 16);
    interrupt_write_mask_masked(0x00u, 0xFFFFu, 32);
    const std::string trace = dispatch("{\"cmd\":\"imask_trace\",\"id\":10,\"only_b7c\":1}");
    EXPECT_NE(trace.find("\"bit7_sets\":1,\"bit7_clears\":1,\"total\":2,\"count\":2,"), std::string::npos) << trace;
    EXPECT_NE(trace.find("{\"old\":\"0x080\",\"new\":\"0x000\",\"func\":"), std::string::npos) << trace;
    EXPECT_EQ(devtest_count_of(trace, "{\"old\""), 1) << trace;
    memory_reset_imask_trace();
    // The shortcut's switches take 0 or 1 only; 2 changes nothing.
    const std::string hle = dispatch("{\"cmd\":\"vsync_query_hle\",\"id\":11,\"enable\":2}");
    EXPECT_EQ(hle.rfind("{\"id\":11,\"ok\":true,\"enabled\":", 0), 0u) << hle;
    EXPECT_NE(hle.find("\"extra_horizon_cycles\":"), std::string::npos) << hle;
    const std::string stats = dispatch("{\"cmd\":\"irq_exc_stats\",\"id\":12}");
    EXPECT_NE(stats.find("\"src\":{\"vblank\":{\"n\":"), std::string::npos) << stats;
    EXPECT_NE(stats.find("\"sw\":{\"n\":0,\"cyc\":0}}}\n"), std::string::npos) << stats;
    const std::string vblank = dispatch("{\"cmd\":\"vblank_rate\",\"id\":13}");
    EXPECT_NE(vblank.find("\"video_standard\":\""), std::string::npos) << vblank;
}

TEST_F(DeviceCommands, CdromTrayAndMdecGoldenReplies) {
    const GoldenCase cases[] = {
        {"{\"cmd\":\"mdec_trace\",\"id\":9}",
         "{\"id\":9,\"ok\":true,\"total\":0,\"oldest\":0,\"seq_lo\":0,\"seq_hi\":0,\"entries\":[],\"emitted\":0}\n"},
        {"{\"cmd\":\"mdec_trace_clear\",\"id\":10}", "{\"id\":10,\"ok\":true}\n"},
        {"{\"cmd\":\"cdrom_trace_clear\",\"id\":11}", "{\"id\":11,\"ok\":true}\n"},
        {"{\"cmd\":\"cdrom_command_history_clear\",\"id\":12}", "{\"id\":12,\"ok\":true}\n"},
        {"{\"cmd\":\"disc_select\",\"id\":13,\"n\":1}", "{\"id\":13,\"ok\":false,\"error\":\"no multi-disc roster registered\"}\n"},
        {"{\"cmd\":\"disc_tray_log\",\"id\":14}", "{\"id\":14,\"ok\":true,\"total\":0,\"events\":[]}\n"},
        {"{\"cmd\":\"cdrom_trace_dump\",\"id\":15}", "{\"id\":15,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[],\"emitted\":0}\n"},
    };
    expect_golden(cases, sizeof cases / sizeof cases[0]);
    const std::string dump = dispatch("{\"cmd\":\"cdrom_sector_dump\",\"id\":16,\"offset\":99999,\"len\":5000}");
    EXPECT_NE(dump.find("\"offset\":99999,\"len\":0,\"hex\":\"\"}\n"), std::string::npos) << dump;
    const std::string rate = dispatch("{\"cmd\":\"cdrom_instant_rate\",\"id\":17,\"n\":0}");
    EXPECT_EQ(rate, "{\"id\":17,\"ok\":true,\"instant_max_per_frame\":" + std::to_string(cdrom_get_instant_rate()) + "}\n");
}

TEST_F(DeviceCommands, SpuAndAudioGoldenReplies) {
    const GoldenCase cases[] = {
        {"{\"cmd\":\"spu_events_reset\",\"id\":11}", "{\"id\":11,\"ok\":true}\n"},
        {"{\"cmd\":\"spu_events\",\"id\":12,\"count\":0}", "{\"id\":12,\"ok\":true,\"total\":0,\"count\":0,\"events\":[]}\n"},
        {"{\"cmd\":\"audio_wav\",\"id\":13}", "{\"id\":13,\"ok\":false,\"err\":\"missing path\"}\n"},
        {"{\"cmd\":\"audio_wav\",\"id\":14,\"path\":\"debug-out/a.wav\",\"count\":\"0x10\"}",
         "{\"id\":14,\"ok\":false,\"err\":\"dump failed (bad tap/path or empty ring)\"}\n"},
        // Without a host the sink reads off; 5 is no switch value.
        {"{\"cmd\":\"turbo_audio_sink\",\"id\":15,\"n\":5}",
         "{\"id\":15,\"ok\":true,\"enabled\":0,\"active\":0,\"discarded_spu_frames\":0}\n"},
    };
    expect_golden(cases, sizeof cases / sizeof cases[0]);
    const std::string stats = dispatch("{\"cmd\":\"audio_stats\",\"id\":16}");
    EXPECT_NE(stats.find("\"taps\":[{\"name\":\"spu_out\","), std::string::npos) << stats;
    EXPECT_NE(stats.find("\"out\":{\"active\":0,\"mode\":\"bridge-pull\",\"host_rate\":0,\"fill_ms\":0.0,"), std::string::npos)
        << stats;
    const std::string voices = dispatch("{\"cmd\":\"spu_voices\",\"id\":17}");
    EXPECT_EQ(devtest_count_of(voices, "{\"v\":"), 24) << voices;
    EXPECT_NE(voices.find("\"vol_cur_r\":"), std::string::npos);
    EXPECT_EQ(voices.substr(voices.size() - 3), "]}\n");
}

TEST_F(DeviceCommands, HostTimingAndSerialGoldenReplies) {
    const GoldenCase cases[] = {
        {"{\"cmd\":\"host_profile\",\"id\":14,\"top\":999}",
         "{\"id\":14,\"ok\":true,\"supported\":0,\"seq\":0,\"image_base\":\"0x0\",\"samples\":0,\"unbinned\":0,\"top\":[],"
         "\"modules\":[]}\n"},
        {"{\"cmd\":\"sio_pc_trace\",\"id\":15}", "{\"id\":15,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}\n"},
        {"{\"cmd\":\"sio_ctrl_reg_trace\",\"id\":16}", "{\"id\":16,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}\n"},
        {"{\"cmd\":\"sio_pc_window\",\"id\":17}", "{\"id\":17,\"ok\":false,\"error\":\"missing byte_seq\"}\n"},
        {"{\"cmd\":\"sio_ctrl_reg_window\",\"id\":18,\"byte_seq\":3}",
         "{\"id\":18,\"ok\":true,\"total\":0,\"available\":0,\"byte_seq\":3,\"entries\":[],\"emitted\":0}\n"},
        {"{\"cmd\":\"sio_trace_window\",\"id\":19}", "{\"id\":19,\"ok\":false,\"error\":\"missing seq\"}\n"},
        {"{\"cmd\":\"card_trace_dump\",\"id\":20,\"count\":7,\"addr_lo\":\"0x10\"}",
         "{\"id\":20,\"ok\":true,\"total\":0,\"count\":7,\"filtered\":1,\"entries\":[]}\n"},
        {"{\"cmd\":\"card_mgr_trace\",\"id\":21}", "{\"id\":21,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[]}\n"},
        {"{\"cmd\":\"card_mgr_clear\",\"id\":22}", "{\"id\":22,\"ok\":true}\n"},
        {"{\"cmd\":\"sio_ctrl_reg_clear\",\"id\":23}", "{\"id\":23,\"ok\":true}\n"},
        {"{\"cmd\":\"sio_burst_stats\",\"id\":24}",
         "{\"id\":24,\"ok\":true,\"calls\":0,\"iters_total\":0,\"iter_max\":0,\"break_idle\":0,\"break_mode_clear\":0,"
         "\"break_capped\":0,\"fires_in_burst\":0,\"last_iters\":0,\"last_break_reason\":\"n/a\"}\n"},
        {"{\"cmd\":\"card_read_summary_reset\",\"id\":25}", "{\"id\":25,\"ok\":true}\n"},
        {"{\"cmd\":\"card_read_summary\",\"id\":26}", "{\"id\":26,\"ok\":true,\"count\":0,\"cap\":32,\"entries\":[]}\n"},
    };
    expect_golden(cases, sizeof cases / sizeof cases[0]);
    const std::string pace = dispatch("{\"cmd\":\"pace_state\",\"id\":27}");
    EXPECT_EQ(pace.rfind("{\"id\":27,\"ok\":true,\"sio_model\":\"cycle_paced\",\"sio_quantum_cycles\":64,", 0), 0u) << pace;
    EXPECT_NE(pace.find("\"cross_device_pad_during_card\":0}\n"), std::string::npos) << pace;
    const std::string latency = dispatch("{\"cmd\":\"latency\",\"id\":28,\"raw\":1,\"count\":3}");
    EXPECT_NE(latency.find("\"summary\":{\"backend\":"), std::string::npos) << latency;
    EXPECT_NE(latency.find("\"input_to_paced\":{\"mean_us\":"), std::string::npos) << latency;
    EXPECT_NE(latency.find(",\"frames\":["), std::string::npos) << latency;
    const std::string perf = dispatch("{\"cmd\":\"perf\",\"id\":29}");
    EXPECT_NE(perf.find("\"measurement\":\"host_api_completion\""), std::string::npos) << perf;
}

// The 33rd card read after a reset is not kept.
TEST_F(DeviceCommands, CardReadSummaryKeepsTheFirst32) {
    card_read_summary_reset();
    uint8_t frame[128];
    for (int i = 0; i < 128; ++i) frame[i] = uint8_t(i);
    for (int k = 0; k < 33; ++k) card_read_summary_record(0, 0x52, uint32_t(k), 0x5A, 128, frame);
    const std::string r = dispatch("{\"cmd\":\"card_read_summary\",\"id\":3}");
    EXPECT_NE(r.find("{\"id\":3,\"ok\":true,\"count\":32,\"cap\":32,\"entries\":[{\"seq\":0,"), std::string::npos) << r;
    EXPECT_NE(r.find("\"sector\":31,"), std::string::npos);
    EXPECT_EQ(r.find("\"sector\":32,"), std::string::npos);
    EXPECT_NE(r.find("\"data_peek\":\"000102030405060708090A0B0C0D0E0F\""), std::string::npos) << r;
    card_read_summary_reset();
}

// A card byte read by the guest and then stored: the store lands in the
// capture with the card's state; a store of another value does not.
TEST_F(DeviceCommands, CardDataWritesCatchTheArmedByte) {
    card_data_writes_reset();
    card_data_writes_arm_at(0x5Au, 10, 7, 1);
    EXPECT_EQ(card_data_writes_check(0x1000, 0x125A, 4), 0);
    EXPECT_EQ(card_data_writes_check(0x1004, 0x5A, 1), 1);
    EXPECT_EQ(card_data_writes_check(0x1008, 0x5A, 1), 0);  // one store per arming
    const std::string r = dispatch("{\"cmd\":\"card_data_writes\",\"id\":5,\"count\":0}");
    EXPECT_EQ(r.rfind("{\"id\":5,\"ok\":true,\"total_seq\":1,\"avail\":1,\"count\":1,\"entries\":[{\"seq\":0,", 0), 0u) << r;
    EXPECT_NE(r.find("\"addr\":\"0x00001004\",\"value\":\"0x0000005A\",\"width\":1,\"mc_state\":10,\"mc_idx\":7,\"slot\":1,"),
              std::string::npos)
        << r;
    EXPECT_EQ(dispatch("{\"cmd\":\"card_data_writes_reset\",\"id\":6}"), "{\"id\":6,\"ok\":true}\n");
    EXPECT_EQ(dispatch("{\"cmd\":\"card_data_writes\",\"id\":7}"),
              "{\"id\":7,\"ok\":true,\"total_seq\":0,\"avail\":0,\"count\":0,\"entries\":[]}\n");
}

TEST_F(DeviceCommands, SpuRamStopsAtTheEndOfSoundRam) {
    uint8_t* ram = spu_get_ram();
    ASSERT_NE(ram, nullptr);
    uint8_t saved[16];
    std::memcpy(saved, ram + 0x7FFF0, 16);
    for (int i = 0; i < 16; ++i) ram[0x7FFF0 + i] = uint8_t(0xA0 + i);
    const struct {
        const char* request;
        const char* piece;
    } cases[] = {
        {"{\"cmd\":\"spu_ram\",\"id\":1,\"addr\":\"0x7FFF0\",\"len\":64}",
         "{\"id\":1,\"ok\":true,\"addr\":\"0x7FFF0\",\"len\":16,\"hex\":\"A0A1A2A3A4A5A6A7A8A9AAABACADAEAF\"}\n"},
        {"{\"cmd\":\"spu_ram\",\"id\":2,\"addr\":\"0x80000\"}", "{\"id\":2,\"ok\":true,\"addr\":\"0x80000\",\"len\":0,\"hex\":\"\"}\n"},
        {"{\"cmd\":\"spu_ram\",\"id\":3,\"addr\":\"0x7FFFE\",\"len\":0}",
         "{\"id\":3,\"ok\":true,\"addr\":\"0x7FFFE\",\"len\":1,\"hex\":\"AE\"}\n"},
        {"{\"cmd\":\"spu_ram\",\"id\":4,\"addr\":-5}", "{\"id\":4,\"ok\":true,\"addr\":\"0x00000\",\"len\":0,\"hex\":\"\"}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(dispatch(c.request), c.piece);
    }
    std::memcpy(ram + 0x7FFF0, saved, 16);
}

// "lba" is hexadecimal text: the bare decimal 16 arrives as 0x10, the
// quoted text "16" is 0x16 = 22.
TEST_F(DeviceCommands, SectorHistoryReadsItsLbaAsHexadecimal) {
    cdrom_debug_clear_sector_history();
    uint8_t data[2352] = {};
    data[0] = 0x01;
    data[1] = 0x43;
    fennrel_cdrom::diag_sector(16, 2048, 0, 2, nullptr, true, false, data);
    fennrel_cdrom::diag_sector(22, 2048, 0, 2, nullptr, true, false, data);
    fennrel_cdrom::diag_sector(16, 2048, 0, 2, nullptr, true, false, data);
    const struct {
        const char* request;
        int lba;
        int listed;
    } cases[] = {
        {"{\"cmd\":\"cdrom_sector_history\",\"lba\":16}", 16, 2},
        {"{\"cmd\":\"cdrom_sector_history\",\"lba\":\"16\"}", 22, 1},
        {"{\"cmd\":\"cdrom_sector_history\",\"lba\":\"0x10\"}", 16, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        const std::string r = dispatch(c.request);
        EXPECT_EQ(devtest_count_of(r, "{\"seq\":"), c.listed) << r;
        EXPECT_EQ(devtest_count_of(r, "\"lba\":" + std::to_string(c.lba) + ","), c.listed) << r;
        EXPECT_NE(r.find("\"emitted\":" + std::to_string(c.listed) + "}"), std::string::npos) << r;
    }
    // Newest first, with the kept head bytes.
    const std::string all = dispatch("{\"cmd\":\"cdrom_sector_history\",\"count\":2}");
    EXPECT_NE(all.find("\"total\":3,\"oldest\":0,\"entries\":[{\"seq\":2,\"lba\":16,"), std::string::npos) << all;
    EXPECT_NE(all.find("\"bytes_len\":128,\"hex\":\"0143000000"), std::string::npos) << all;
    EXPECT_NE(all.find("\"emitted\":2}"), std::string::npos) << all;
    cdrom_debug_clear_sector_history();
}

// The controller's state at the moment a record was made (registers,
// cycle, guest function), which earlier tests leave as they leave it: masked
// out, so the replies below pin what the window holds and in which order.
std::string devtest_mask_state(std::string reply) {
    static const std::regex kState(
        "\"(cycle|stat|request|irq_enable|irq_flag|mode|seek_msf|read_msf|read_cmd|reading|pending_cmd|pending|"
        "queued_cmd|queued|func|pc|i_stat|response|index|param|resp_read|resp_count|sector_avail|sector_pos|"
        "sector_size|pending_delay|read_delay|hex)\":(\\[[^\\]]*\\]|\"[^\"]*\"|-?[0-9]+)");
    return std::regex_replace(reply, kState, "\"$1\":*");
}

// The three CD-ROM histories over three frames of records: the sector and
// command histories newest first, the register trace oldest first; "count"
// bounds the window (at least one record), "frame_lo"/"frame_hi" the frames,
// "lba" the sectors; the reply frames the window with the ring's total and
// oldest held record.
TEST_F(DeviceCommands, CdromHistoriesListTheirWindow) {
    cdrom_debug_clear_sector_history();
    cdrom_debug_clear_command_history();
    cdrom_debug_clear_trace();
    const uint64_t saved_frames = s_frame_count;
    uint8_t data[2352] = {};
    data[0] = 0xAB;
    const uint8_t params[3] = {0x00, 0x02, 0x16};
    const uint8_t sub[4] = {1, 2, 0x64, 0x01};
    for (uint32_t f = 100; f <= 102; ++f) {
        s_frame_count = f;
        fennrel_cdrom::diag_command(f == 101 ? 'Q' : 'C', uint8_t(f - 98), params, int32_t(f - 100));
        fennrel_cdrom::diag_trace_width(f == 102 ? 'S' : 'W', 0x1F801801u + (f - 100), f, 1);
        fennrel_cdrom::diag_sector(int32_t(f - 80), 2048 + int32_t(f - 100), 1, 2, f == 101 ? sub : nullptr, f != 102,
                                   f == 101, data);
    }
    s_frame_count = saved_frames;
    const char* kCmd100 =
        "{\"seq\":0,\"cycle\":*,\"frame\":100,\"kind\":\"exec\",\"cmd\":\"0x02\",\"param_count\":0,\"params\":[],"
        "\"stat\":*,\"request\":*,\"irq_enable\":*,\"irq_flag\":*,\"mode\":*,\"seek_msf\":*,\"read_msf\":*,"
        "\"read_cmd\":*,\"reading\":*,\"pending_cmd\":*,\"pending\":*,\"queued_cmd\":*,\"queued\":*,\"func\":*,"
        "\"pc\":*,\"i_stat\":*,\"response\":*,\"source_clock\":0,\"tape_cursor\":0,\"tape_draws\":0}";
    const char* kCmd101 =
        "{\"seq\":1,\"cycle\":*,\"frame\":101,\"kind\":\"queued\",\"cmd\":\"0x03\",\"param_count\":1,\"params\":"
        "[\"0x00\"],\"stat\":*,\"request\":*,\"irq_enable\":*,\"irq_flag\":*,\"mode\":*,\"seek_msf\":*,\"read_msf\":*,"
        "\"read_cmd\":*,\"reading\":*,\"pending_cmd\":*,\"pending\":*,\"queued_cmd\":*,\"queued\":*,\"func\":*,"
        "\"pc\":*,\"i_stat\":*,\"response\":*,\"source_clock\":0,\"tape_cursor\":0,\"tape_draws\":0}";
    const char* kCmd102 =
        "{\"seq\":2,\"cycle\":*,\"frame\":102,\"kind\":\"exec\",\"cmd\":\"0x04\",\"param_count\":2,\"params\":"
        "[\"0x00\",\"0x02\"],\"stat\":*,\"request\":*,\"irq_enable\":*,\"irq_flag\":*,\"mode\":*,\"seek_msf\":*,"
        "\"read_msf\":*,\"read_cmd\":*,\"reading\":*,\"pending_cmd\":*,\"pending\":*,\"queued_cmd\":*,\"queued\":*,"
        "\"func\":*,\"pc\":*,\"i_stat\":*,\"response\":*,\"source_clock\":0,\"tape_cursor\":0,\"tape_draws\":0}";
    auto trace = [](int seq, const char* kind, unsigned addr, unsigned frame) {
        char text[640];
        std::snprintf(text, sizeof text,
                      "{\"seq\":%d,\"kind\":\"%s\",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"w\":1,\"func\":*,\"pc\":*,"
                      "\"frame\":%u,\"i_stat\":*,\"index\":*,\"stat\":*,\"request\":*,\"irq_enable\":*,\"irq_flag\":*,"
                      "\"mode\":*,\"param\":*,\"resp_read\":*,\"resp_count\":*,\"sector_avail\":*,\"sector_pos\":*,"
                      "\"sector_size\":*,\"pending_cmd\":*,\"pending\":*,\"pending_delay\":*,\"reading\":*,"
                      "\"read_cmd\":*,\"read_delay\":*}",
                      seq, kind, addr, frame, frame);
        return std::string(text);
    };
    auto sector = [](int seq, int lba, int size, unsigned frame, const char* xa, unsigned delivered,
                     unsigned consumed) {
        char text[640];
        std::snprintf(text, sizeof text,
                      "{\"seq\":%d,\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":*,\"have_raw\":1,\"raw_mode\":\"0x02\","
                      "%s,\"data_delivered\":%u,\"xa_audio_delivered\":%u,\"skip_reason\":0,\"bytes_len\":128,"
                      "\"hex\":*}",
                      seq, lba, size, frame, xa, delivered, consumed);
        return std::string(text);
    };
    const char* kNoXa = "\"xa_file\":0,\"xa_channel\":0,\"xa_submode\":\"0x00\",\"xa_coding\":\"0x00\"";
    const char* kXa = "\"xa_file\":1,\"xa_channel\":2,\"xa_submode\":\"0x64\",\"xa_coding\":\"0x01\"";
    const std::string head = "\"ok\":true,\"total\":3,\"oldest\":0,\"entries\":[";
    const struct {
        const char* request;
        std::string reply;
    } cases[] = {
        {"{\"cmd\":\"cdrom_command_history\",\"id\":1}",
         "{\"id\":1," + head + kCmd102 + "," + kCmd101 + "," + kCmd100 + "],\"emitted\":3}\n"},
        {"{\"cmd\":\"cdrom_command_history\",\"id\":2,\"count\":0}",
         "{\"id\":2," + head + kCmd102 + "],\"emitted\":1}\n"},
        {"{\"cmd\":\"cdrom_command_history\",\"id\":3,\"count\":2,\"frame_hi\":101}",
         "{\"id\":3," + head + kCmd101 + "," + kCmd100 + "],\"emitted\":2}\n"},
        {"{\"cmd\":\"cdrom_command_history\",\"id\":4,\"frame_lo\":101,\"frame_hi\":101}",
         "{\"id\":4," + head + kCmd101 + "],\"emitted\":1}\n"},
        {"{\"cmd\":\"cdrom_command_history\",\"id\":5,\"frame_lo\":103}", "{\"id\":5," + head + "],\"emitted\":0}\n"},
        {"{\"cmd\":\"cdrom_trace_dump\",\"id\":6}",
         "{\"id\":6," + head + trace(0, "write", 0x1F801801u, 100) + "," + trace(1, "write", 0x1F801802u, 101) + "," +
             trace(2, "sector", 0x1F801803u, 102) + "],\"emitted\":3}\n"},
        // The newest two, then the frame bound within them.
        {"{\"cmd\":\"cdrom_trace_dump\",\"id\":7,\"count\":2}",
         "{\"id\":7," + head + trace(1, "write", 0x1F801802u, 101) + "," + trace(2, "sector", 0x1F801803u, 102) +
             "],\"emitted\":2}\n"},
        {"{\"cmd\":\"cdrom_trace_dump\",\"id\":8,\"count\":2,\"frame_hi\":100}", "{\"id\":8," + head + "],\"emitted\":0}\n"},
        {"{\"cmd\":\"cdrom_trace_dump\",\"id\":9,\"frame_lo\":\"0x66\"}",
         "{\"id\":9," + head + trace(2, "sector", 0x1F801803u, 102) + "],\"emitted\":1}\n"},
        {"{\"cmd\":\"cdrom_sector_history\",\"id\":10}",
         "{\"id\":10," + head + sector(2, 22, 2050, 102, kNoXa, 0, 0) + "," + sector(1, 21, 2049, 101, kXa, 1, 1) + "," +
             sector(0, 20, 2048, 100, kNoXa, 1, 0) + "],\"emitted\":3}\n"},
        {"{\"cmd\":\"cdrom_sector_history\",\"id\":11,\"count\":-4}",
         "{\"id\":11," + head + sector(2, 22, 2050, 102, kNoXa, 0, 0) + "],\"emitted\":1}\n"},
        {"{\"cmd\":\"cdrom_sector_history\",\"id\":12,\"lba\":\"15\"}",
         "{\"id\":12," + head + sector(1, 21, 2049, 101, kXa, 1, 1) + "],\"emitted\":1}\n"},
        // The sector history has no frame bounds.
        {"{\"cmd\":\"cdrom_sector_history\",\"id\":13,\"count\":1,\"frame_lo\":101,\"frame_hi\":101}",
         "{\"id\":13," + head + sector(2, 22, 2050, 102, kNoXa, 0, 0) + "],\"emitted\":1}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(devtest_mask_state(dispatch(c.request)), c.reply);
    }
    // Once a ring has come round, its oldest held record moves on with it.
    for (uint32_t k = 0; k < CDROM_COMMAND_HISTORY_SIZE; ++k) fennrel_cdrom::diag_command('C', 1, nullptr, 0);
    for (uint32_t k = 0; k < CDROM_SECTOR_HISTORY_SIZE; ++k)
        fennrel_cdrom::diag_sector(7, 2048, 0, 2, nullptr, true, false, data);
    for (uint32_t k = 0; k < CDROM_TRACE_SIZE; ++k) fennrel_cdrom::diag_trace_width('R', 0x1F801800u, k, 1);
    const struct {
        const char* request;
        const char* start;
    } wrapped[] = {
        {"{\"cmd\":\"cdrom_command_history\",\"id\":14,\"count\":1}",
         "{\"id\":14,\"ok\":true,\"total\":8195,\"oldest\":3,\"entries\":[{\"seq\":8194,"},
        {"{\"cmd\":\"cdrom_sector_history\",\"id\":15,\"count\":1}",
         "{\"id\":15,\"ok\":true,\"total\":8195,\"oldest\":3,\"entries\":[{\"seq\":8194,\"lba\":7,"},
        {"{\"cmd\":\"cdrom_trace_dump\",\"id\":16,\"count\":1}",
         "{\"id\":16,\"ok\":true,\"total\":65539,\"oldest\":3,\"entries\":[{\"seq\":65538,\"kind\":\"read\","},
    };
    for (const auto& c : wrapped) {
        SCOPED_TRACE(c.request);
        const std::string r = dispatch(c.request);
        EXPECT_EQ(r.rfind(c.start, 0), 0u) << r;
        EXPECT_NE(r.find("],\"emitted\":1}\n"), std::string::npos) << r;
    }
    cdrom_debug_clear_sector_history();
    cdrom_debug_clear_command_history();
    cdrom_debug_clear_trace();
}

// A disc beyond the roster is refused, the mounted disc stays, and the tray
// logs the request as out of range.
TEST_F(DeviceCommands, DiscSelectBeyondTheRosterIsRefusedAndLogged) {
    host_register_debug_device_hooks();
    const char* paths[2] = {"/nowhere/disc \"one\".cue", "/nowhere/disc2.cue"};
    cdrom_disc_roster_set(paths, 2, 1);
    const struct {
        const char* request;
        const char* piece;
    } cases[] = {
        {"{\"cmd\":\"disc_select\",\"id\":1,\"n\":3}",
         "{\"id\":1,\"ok\":false,\"count\":2,\"selected\":1,\"discs\":[\"/nowhere/disc \\\"one\\\".cue\",\"/nowhere/disc2.cue\"],"},
        {"{\"cmd\":\"disc_select\",\"id\":2}", "{\"id\":2,\"ok\":true,\"count\":2,\"selected\":1,"},
        {"{\"cmd\":\"disc_select\",\"id\":3,\"n\":-1}", "{\"id\":3,\"ok\":false,\"count\":2,"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        const std::string r = dispatch(c.request);
        EXPECT_EQ(r.rfind(c.piece, 0), 0u) << r;
    }
    const std::string log = dispatch("{\"cmd\":\"disc_tray_log\",\"id\":4}");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(log, m, std::regex("\\{\"seq\":[0-9]+,\"cycle\":[0-9]+,\"origin\":\"debug_select\","
                                                     "\"requested\":3,\"from\":1,\"to\":1,\"result\":\"out_of_range\","
                                                     "\"rewind_dropped\":0\\}")))
        << log;
    EXPECT_EQ(log.substr(log.size() - 3), "]}\n");
}

// The card image's last bytes: the count is cut at the image's end.
TEST_F(DeviceCommands, CardBufferDumpStopsAtTheImagesEnd) {
    namespace fs = std::filesystem;
    const fs::path cards = fs::current_path() / "cards";
    ASSERT_EQ(memcard_init(cards.c_str()), 0);
    const struct {
        const char* request;
        const char* piece;
    } cases[] = {
        {"{\"cmd\":\"card_buffer_dump\",\"id\":1,\"offset\":131000,\"len\":1000}", "{\"id\":1,\"ok\":true,\"slot\":0,\"offset\":131000,\"len\":72,\"hex\":\""},
        {"{\"cmd\":\"card_buffer_dump\",\"id\":2,\"len\":2}", "{\"id\":2,\"ok\":true,\"slot\":0,\"offset\":0,\"len\":2,\"hex\":\"4d43\"}\n"},
        {"{\"cmd\":\"card_buffer_dump\",\"id\":3,\"offset\":131072}", "{\"id\":3,\"ok\":false,\"error\":\"slot empty or read failed\"}\n"},
        {"{\"cmd\":\"card_buffer_dump\",\"id\":4,\"slot\":2}", "{\"id\":4,\"ok\":false,\"error\":\"bad slot\"}\n"},
        {"{\"cmd\":\"card_buffer_dump\",\"id\":5,\"offset\":-1}", "{\"id\":5,\"ok\":false,\"error\":\"bad offset\"}\n"},
        {"{\"cmd\":\"card_buffer_dump\",\"id\":6,\"offset\":131073}", "{\"id\":6,\"ok\":false,\"error\":\"bad offset\"}\n"},
        {"{\"cmd\":\"card_buffer_dump\",\"id\":7,\"len\":0}", "{\"id\":7,\"ok\":false,\"error\":\"bad len\"}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        const std::string r = dispatch(c.request);
        EXPECT_EQ(r.rfind(c.piece, 0), 0u) << r;
    }
    const std::string tail = dispatch(cases[0].request);
    EXPECT_NE(tail.find(",\"len\":72,\"hex\":\""), std::string::npos);
    EXPECT_EQ(tail.size(), std::strlen(cases[0].piece) + 144 + 3) << tail;
    const std::string status = dispatch("{\"cmd\":\"mc_status\",\"id\":8}");
    EXPECT_NE(status.find("\"slot0\":{\"present\":true,\"dirty\":false,\"path\":\""), std::string::npos) << status;
    EXPECT_NE(status.find("\"magic\":\"MC\",\"magic_hex\":\"4D43\",\"flush_result\":"), std::string::npos) << status;
}

TEST_F(DeviceCommands, PadStatusShowsTheInjectedWord) {
    EXPECT_EQ(dispatch("{\"cmd\":\"set_input\",\"id\":1,\"buttons\":\"0xDFFF\",\"lx\":10}"), "{\"id\":1,\"ok\":true}\n");
    const std::string r = dispatch("{\"cmd\":\"pad_status\",\"id\":2}");
    EXPECT_EQ(r.rfind("{\"id\":2,\"ok\":true,\"pad\":\"0x", 0), 0u) << r;
    EXPECT_NE(r.find(",\"slot1\":{\"buttons\":\"0xFFFF\",\"connected\":false,"), std::string::npos) << r;
    EXPECT_NE(r.find("\"override\":57343,\"override_frames\":0,"), std::string::npos) << r;
    EXPECT_NE(r.find("\"override_axes_valid\":true,"), std::string::npos) << r;
    EXPECT_EQ(dispatch("{\"cmd\":\"clear_input\",\"id\":3}").rfind("{\"id\":3,\"ok\":true", 0), 0u);
    const std::string cleared = dispatch("{\"cmd\":\"pad_status\",\"id\":4}");
    EXPECT_NE(cleared.find("\"override\":-1,"), std::string::npos) << cleared;
}

}  // namespace

namespace {

int32_t g_devtest_turbo_on = 0;
uint64_t g_devtest_turbo_frames = 7;
int32_t devtest_loading(void) { return 1; }

}  // namespace

// Turbo loading through the host's switch: 0 and 1 switch it, other values
// are ignored; without the host the command reports it off.
TEST_F(DeviceCommands, TurboLoadsFollowTheHostSwitch) {
    const int started = fntrace_is_game_started() ? 1 : 0;
    const std::string off = "{\"id\":1,\"ok\":true,\"enabled\":0,\"load_active\":0,\"game_started\":" +
                            std::to_string(started) + ",\"turbo_frames\":0}\n";
    EXPECT_EQ(dispatch("{\"cmd\":\"turbo_loads\",\"id\":1,\"n\":1}"), off);
    DebugDeviceHostHooks h{};
    h.turbo_loads_enabled = &g_devtest_turbo_on;
    h.turbo_loads_frames = &g_devtest_turbo_frames;
    h.load_active = devtest_loading;
    debug_server_set_device_host_hooks(&h);
    const std::string tail = ",\"load_active\":1,\"game_started\":" + std::to_string(started) + ",\"turbo_frames\":7}\n";
    const GoldenCase cases[] = {
        {"{\"cmd\":\"turbo_loads\",\"id\":2,\"n\":1}", nullptr},
        {"{\"cmd\":\"turbo_loads\",\"id\":3,\"n\":5}", nullptr},
        {"{\"cmd\":\"turbo_loads\",\"id\":4,\"n\":0}", nullptr},
    };
    EXPECT_EQ(dispatch(cases[0].request), "{\"id\":2,\"ok\":true,\"enabled\":1" + tail);
    EXPECT_EQ(dispatch(cases[1].request), "{\"id\":3,\"ok\":true,\"enabled\":1" + tail);
    EXPECT_EQ(dispatch(cases[2].request), "{\"id\":4,\"ok\":true,\"enabled\":0" + tail);
    EXPECT_EQ(g_devtest_turbo_on, 0);
}

// The movie settings: "(null)" without a game configuration, the path
// escaped as a JSON string with one.
TEST_F(DeviceCommands, FmvStateReportsTheMovieSettings) {
    debug_server_set_fmv_config(nullptr);
    std::string r = dispatch("{\"cmd\":\"fmv_state\",\"id\":1}");
    EXPECT_EQ(r.rfind("{\"id\":1,\"ok\":true,\"config_path\":\"(null)\",\"auto_skip_fmv\":0,\"fmv_skip_no_xa_hold\":0,"
                      "\"fmv_skip_total_table\":\"0x00000000\",\"fmv_skip_movie_id\":\"0x00000000\",\"mdec_decode_count\":",
                      0),
              0u)
        << r;
    EXPECT_NE(r.find(",\"xa_stream_active\":"), std::string::npos) << r;
    EXPECT_NE(r.find(",\"cd_irq_delivered\":"), std::string::npos) << r;
    EXPECT_NE(r.find(",\"pad1\":\"0x"), std::string::npos) << r;
    EXPECT_EQ(r.substr(r.size() - 3), "\"}\n") << r;
    const DebugFmvConfig c{"/games/a \"b\"\\c/game.toml", 30, 0x80012340u, 0x17u};
    debug_server_set_fmv_config(&c);
    r = dispatch("{\"cmd\":\"fmv_state\",\"id\":2}");
    EXPECT_EQ(r.rfind("{\"id\":2,\"ok\":true,\"config_path\":\"/games/a \\\"b\\\"\\\\c/game.toml\",\"auto_skip_fmv\":0,"
                      "\"fmv_skip_no_xa_hold\":30,\"fmv_skip_total_table\":\"0x80012340\",\"fmv_skip_movie_id\":"
                      "\"0x00000017\",",
                      0),
              0u)
        << r;
    debug_server_set_fmv_config(nullptr);
}

// A response interrupt that replaces one not yet acknowledged is counted
// with the codes it replaced; the CD-ROM DMA history answers its shape.
TEST_F(DeviceCommands, CdOverwriteAndCdDmaHistory) {
    CdromOverwriteStats before{};
    cdrom_get_overwrite_stats(&before);
    fennrel_cdrom::set_irq(3);
    fennrel_cdrom::set_irq(2);
    CdromOverwriteStats after{};
    cdrom_get_overwrite_stats(&after);
    ASSERT_EQ(after.count, before.count + 1);
    char want[256];
    std::snprintf(want, sizeof want,
                  "{\"id\":1,\"ok\":true,\"overwrites\":%u,\"first\":{\"prev_int\":%u,\"new_int\":%u,\"frame\":%u},"
                  "\"last\":{\"prev_int\":3,\"new_int\":2,\"frame\":%u}}\n",
                  after.count, after.first.prev_int, after.first.new_int, after.first.frame, after.last.frame);
    EXPECT_EQ(dispatch("{\"cmd\":\"cd_overwrite\",\"id\":1}"), want);
    fennrel_cdrom::set_irq(0);
    dma_debug_clear_cdrom_history();
    const GoldenCase cases[] = {
        {"{\"cmd\":\"dma_cdrom_history\",\"id\":2}",
         "{\"id\":2,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[],\"emitted\":0}\n"},
        {"{\"cmd\":\"dma_cdrom_history\",\"id\":3,\"count\":0,\"newest\":1,\"frame_lo\":5}",
         "{\"id\":3,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[],\"emitted\":0}\n"},
    };
    expect_golden(cases, sizeof cases / sizeof cases[0]);
}
