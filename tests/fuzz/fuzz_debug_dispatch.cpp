// Debug request lines: any bytes through the whole command dispatch, as the
// emulation thread runs them, on a booted bus. Files the commands write land
// in the scratch folder; `quit` never ends the process here.
#include <string>

#include "debug/input_overrides.h"
#include "debug/server/debug_paths.h"
#include "debug/server/debug_server.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_target.h"

// Each input becomes one request line and goes through the dispatch in this process, on a machine
// that is set up once. Nothing here resets that machine between inputs, so what one request
// changes in it can still be there for the next, and a failure may depend on the inputs that came
// before.
FENNREL_FUZZ_TARGET(debug_dispatch) {
    // The static initialiser runs on the first input only. All its settings must be in place
    // before the first dispatch, which can already be a command that writes files or quits.
    static const bool ready = [] {
        fennrel_fuzz::machine();
        // The commands write under debug-out/ of the scratch folder.
        debug_out_set_base(fennrel_fuzz::scratch().string());
        // The seeds hold a quit request and mutated inputs can form more, so this has to come
        // before any dispatch or the run could end early.
        debug_server_set_quit_enabled(0);
        return true;
    }();
    if (!ready) return 0;
    // One request line: what the I/O thread hands over (no NUL, no newline,
    // at most 8,191 bytes).
    std::string line(reinterpret_cast<const char*>(data), size < 8191 ? size : 8191);
    // The explicit length 2 keeps the NUL in the search set; built from the bare literal, the
    // string would end before it and only newlines would be found. "ping\nquit" is cut to "ping",
    // a line with neither byte stays whole because npos takes everything, and input that starts
    // with a newline is dispatched as an empty line. With no NUL left inside, c_str() below shows
    // the dispatch the same text the string holds.
    line = line.substr(0, line.find_first_of(std::string("\n\0", 2)));
    // Neither the length nor the returned reply is checked: a refused command is as good an
    // outcome as an accepted one, and only a crash or abort inside the call counts as a failure.
    size_t length = 0;
    (void)debug_server_dispatch_for_tests(line.c_str(), &length);
    // Requests such as press and input_route_append ask for pad input over several frames, so the
    // overrides are reset after every line, whatever the command was.
    debug_server_input_reset();
    return 0;
}

// No seed holds a newline or NUL or comes near 8,191 bytes, so the target passes each one on
// uncut.
FENNREL_FUZZ_SEEDS(debug_dispatch) {
    using fennrel_fuzz::bytes_of;
    // Many values sit just past a type's range: 4294967297 is 2^32 + 1 and would become 1 if cut
    // to 32 bits, and -2147483649 is one below the lowest 32-bit int. Numbers come both bare and
    // as quoted text, in decimal and hex, to reach the different ways a field can be read.
    return {
        {"ping.txt", bytes_of("ping")},
        {"bad_addr.txt", bytes_of("{\"cmd\":\"read_ram\",\"addr\":\"zz\",\"len\":-1}")},
        {"bad_val.txt", bytes_of("{\"cmd\":\"write_ram\",\"addr\":\"0x1F801070\",\"val\":\"zz\"}")},
        {"bad_margin.txt", bytes_of("{\"cmd\":\"ws_margin\",\"value\":-2}")},
        {"bad_sub.txt", bytes_of("{\"cmd\":\"xlate\",\"sub\":\"bogus\"}")},
        {"read.txt", bytes_of("{\"cmd\":\"read_ram\",\"id\":3,\"addr\":2147483648,\"len\":64}")},
        {"words.txt", bytes_of("{\"cmd\":\"mem_words\",\"addr\":\"0x1F800000\",\"count\":1000}")},
        {"write.txt", bytes_of("{\"cmd\":\"write_ram\",\"addr\":\"0x80001000\",\"val\":\"0x5A\",\"x\":\"ping\"}")},
        {"press.txt", bytes_of("{\"cmd\":\"press\",\"buttons\":\"0xBFFF\",\"frames\":3,\"lx\":300}")},
        {"route.txt", bytes_of("{\"cmd\":\"input_route_append\",\"frames\":2,\"buttons\":65535}")},
        {"shot.txt", bytes_of("{\"cmd\":\"screenshot\",\"path\":\"../x.png\"}")},
        {"buffer.txt", bytes_of("{\"cmd\":\"dump_buffer\",\"y\":-5,\"path\":\"a/b.png\"}")},
        {"state.txt", bytes_of("{\"cmd\":\"savestate\",\"slot\":3,\"op\":\"load\"}")},
        {"break.txt", bytes_of("{\"cmd\":\"dirty_break_range\",\"lo\":\"0x80000000\",\"hi\":\"0x80001000\"}")},
        {"quit.txt", bytes_of("{\"cmd\":\"quit\",\"id\":\"0x7FFFFFFF\"}")},
        {"probe.txt", bytes_of("{\"cmd\":\"pc_probe_arm\",\"kv_intro\":\"x\",\"pcs\":\"0x80010000,,0 1 -5\",\"n\":-1}")},
        {"cyc.txt", bytes_of("{\"cmd\":\"cyc_watch\",\"pc\":\"0x80010000\",\"end\":\"0x1\",\"n\":99999}")},
        {"fntrace.txt", bytes_of("{\"cmd\":\"fntrace_dump\",\"seq_lo\":\"0\",\"seq_hi\":\"-1\",\"count\":0}")},
        {"record.txt", bytes_of("{\"cmd\":\"record_frame_dump\",\"offset\":-9,\"count\":99999,\"kind\":4}")},
        {"vram.txt", bytes_of("{\"cmd\":\"vram_peek\",\"x\":-1,\"y\":4294967295,\"w\":128,\"h\":128}")},
        {"calls.txt", bytes_of("{\"cmd\":\"bioscall_dump\",\"table\":\"0xB0\",\"index\":\"0x3F\",\"tail\":10}")},
        {"wtrace.txt", bytes_of("{\"cmd\":\"wtrace_add\",\"lo\":\"0x80010000\",\"hi\":99999999999}")},
        {"wdel.txt", bytes_of("{\"cmd\":\"wtrace_del\",\"slot\":\"-0x1\"}")},
        {"wdump.txt", bytes_of("{\"cmd\":\"wtrace_dump\",\"addr_lo\":\"x\",\"frame_hi\":-1,\"count\":0,\"newest\":1}")},
        {"summary.txt", bytes_of("{\"cmd\":\"wtrace_boot_summary\",\"max_addrs\":-7}")},
        {"mmio.txt", bytes_of("{\"cmd\":\"mmio_dump\",\"addr\":\"0x1F801070\",\"count\":262145,\"newest\":true}")},
        {"rtrace.txt", bytes_of("{\"cmd\":\"rtrace_arm\",\"lo\":\"0x1F801800\",\"hi\":\"0x1F801804\"}")},
        {"callret.txt", bytes_of("{\"cmd\":\"callret_watch\",\"lo\":\"0x80010000\",\"hi\":\"0xFFFFFFFF\"}")},
        {"freeze.txt", bytes_of("{\"cmd\":\"insn_freeze\",\"addr\":\"0x80010000\",\"nth\":-1}")},
        {"gpu.txt", bytes_of("{\"cmd\":\"gpu_state\",\"id\":-2147483649}")},
        {"gp1.txt", bytes_of("{\"cmd\":\"gp1_dump\",\"count\":524288}")},
        {"dev_spuram.txt", bytes_of("{\"cmd\":\"spu_ram\",\"addr\":\"0x7FFFF\",\"len\":99999}")},
        {"dev_sectors.txt", bytes_of("{\"cmd\":\"cdrom_sector_history\",\"lba\":\"zz16\",\"count\":-3}")},
        {"dev_sectordump.txt", bytes_of("{\"cmd\":\"cdrom_sector_dump\",\"offset\":2147483648,\"len\":5000}")},
        {"dev_disc.txt", bytes_of("{\"cmd\":\"disc_select\",\"n\":4294967297}")},
        {"dev_card.txt", bytes_of("{\"cmd\":\"card_buffer_dump\",\"slot\":1,\"offset\":131000,\"len\":99999999}")},
        {"dev_siowin.txt", bytes_of("{\"cmd\":\"sio_irq_window\",\"byte_seq\":18446744073709551615,\"before\":-1,\"after\":4294967296,\"src\":1}")},
        {"dev_imask.txt", bytes_of("{\"cmd\":\"imask_trace\",\"count\":-9,\"only_b7c\":1}")},
        {"dev_spans.txt", bytes_of("{\"cmd\":\"host_span_ring\",\"from\":-2,\"n\":0}")},
        {"dev_latency.txt", bytes_of("{\"cmd\":\"latency\",\"window\":-1,\"count\":2147483648,\"raw\":1}")},
        {"dev_wav.txt", bytes_of("{\"cmd\":\"audio_wav\",\"path\":\"../../x.wav\",\"tap\":-1,\"start\":\"-0x8000000000000000\",\"count\":\"0xFFFFFFFFFFFFFFFF\"}")},
    };
}
