// The open boot ROM's kernel calls, seen from our own guest programs that
// call them through the A0h/B0h/C0h vectors as a game's library does.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "guest_run.h"
#include "core/bios/bios_hle.h"
#include "core/bus/memory.h"
#include "input/sio.h"

namespace {

std::string kernel_rom(const char* name) { return guest_run::rom_path(name); }

}  // namespace

// Entries a program writes into the kernel's tables at 200h (A0h), 874h (B0h)
// and 674h (C0h) get the calls made through the vectors, putchar's too; the
// word at 108h names the running thread from the start.
TEST(KernelGuest, CallsGoThroughTheTablesInLowRam) {
    SKIP_WITHOUT_GUEST_ROM(kernel_rom("ktablehook"));
    const guest_run::Result r = guest_run::boot_and_run(kernel_rom("ktablehook"));
    EXPECT_EQ(r.tty.find("FAIL"), std::string::npos) << r.tty;
    EXPECT_NE(r.tty.find("PASS A(40h) reaches the program's handler\nhooked tty\n"), std::string::npos) << r.tty;
    EXPECT_NE(r.tty.find("DONE passed=12 failed=0\n"), std::string::npos) << r.tty;
    EXPECT_EQ(psx_read_word(0x80000108u) != 0, true);
}

// The kernel's printf as the console's: a '-' after the width left-justifies,
// "%#x" of 0 has no prefix.
TEST(KernelGuest, PrintfTakesTheConsolesFlagsAndZero) {
    SKIP_WITHOUT_GUEST_ROM(kernel_rom("kprintf2"));
    const guest_run::Result r = guest_run::boot_and_run(kernel_rom("kprintf2"));
    EXPECT_EQ(r.tty.find("FAIL"), std::string::npos) << r.tty;
    EXPECT_NE(r.tty.find("[5 ] [42  ] [ 7]\nPASS"), std::string::npos) << r.tty;
    EXPECT_NE(r.tty.find("[         0] [      0x1f] [0]\nPASS"), std::string::npos) << r.tty;
    EXPECT_NE(r.tty.find("DONE passed=2 failed=0\n"), std::string::npos) << r.tty;
}

TEST(KernelGuest, CLibraryHeapPrintfAndUnbuiltCalls) {
    SKIP_WITHOUT_GUEST_ROM(kernel_rom("kcalltest"));
    const guest_run::Result r = guest_run::boot_and_run(kernel_rom("kcalltest"));
    EXPECT_EQ(r.tty.find("FAIL"), std::string::npos) << r.tty;
    EXPECT_NE(r.tty.find("DONE passed="), std::string::npos) << r.tty;
    EXPECT_NE(r.tty.find(" failed=0\n"), std::string::npos) << r.tty;
    EXPECT_EQ(r.v0, 0u);
    EXPECT_NE(r.tty.find("printf [-42] [   42] [42   ] [00042] [+42] [beef] [BEEF] [0xff] [10] [4294967295]\n"),
              std::string::npos)
        << r.tty;
    EXPECT_NE(r.tty.find("printf [ok] [   right] [l   ] [cu] [Z] [%] [0x80010000] [-1] [   7]\n"), std::string::npos)
        << r.tty;
    // A call the kernel does not have names its table and number, returns 0
    // and the program goes on; made again (three more times each), it is
    // not reported again.
    for (const char* line : {"kernel: unbuilt call B0h:5Fh\n", "kernel: unbuilt call C0h:1Fh\n",
                             "kernel: unbuilt call A0h:1234h\n"}) {
        const size_t at = r.tty.find(line);
        EXPECT_NE(at, std::string::npos) << line << r.tty;
        EXPECT_EQ(r.tty.find(line, at + 1), std::string::npos) << line << r.tty;
    }
}

namespace {

void events_on() { psx_bios_hle_configure(1, 0); }

struct KernelRun {
    guest_run::Result result;
    std::vector<uint8_t> kernel_ram;  // 0x100..0x8000C000: table words, variables, tables
    uint64_t host_event_calls = 0;
};

KernelRun run_both_ways_case(const char* program, bool host_events) {
    KernelRun k;
    k.result = guest_run::boot_and_run(kernel_rom(program), host_events ? events_on : nullptr);
    const uint8_t* ram = memory_get_ram_ptr();
    k.kernel_ram.assign(ram + 0x100, ram + 0xC000);
    for (uint64_t s = 0; s < psx_hle_ring_seq(); ++s) {
        const PsxHleRecord* r = psx_hle_ring_entry(s);
        if (r && r->vec == 0xB0 && r->route == PSX_HLE_ROUTE_HOST) k.host_event_calls += r->repeat;
    }
    return k;
}

}  // namespace

// Each event and thread case runs twice: with the runtime's event services
// and with the boot ROM's own code (PSX_BIOS_HLE=0). Results, the TTY and
// every kernel word must be the same.
TEST(KernelGuest, EventsAndThreadsGiveTheSameResultsFromHostAndRom) {
    for (const char* program : {"kevtest", "hletest"}) {
        SCOPED_TRACE(program);
        if (!std::filesystem::exists(kernel_rom(program))) GTEST_SKIP() << "built without the guest programs";
        const KernelRun host = run_both_ways_case(program, true);
        const KernelRun own = run_both_ways_case(program, false);
        EXPECT_GT(host.host_event_calls, 10u);  // the runtime did serve them
        EXPECT_EQ(own.host_event_calls, 0u);
        EXPECT_EQ(host.result.tty.find("FAIL"), std::string::npos) << host.result.tty;
        EXPECT_EQ(own.result.tty, host.result.tty);
        EXPECT_EQ(own.result.v0, 0u);
        EXPECT_EQ(host.result.v0, 0u);
        EXPECT_TRUE(own.kernel_ram == host.kernel_ram) << "kernel RAM differs";
    }
    const KernelRun own = run_both_ways_case("kevtest", false);
    EXPECT_NE(own.result.tty.find("order mbmbmb\n"), std::string::npos) << own.result.tty;
    EXPECT_NE(own.result.tty.find("a status 00004000\n"), std::string::npos) << own.result.tty;
    EXPECT_NE(own.result.tty.find("handler runs 00000001\n"), std::string::npos) << own.result.tty;
    EXPECT_NE(own.result.tty.find("wait on a disabled event 00000000\n"), std::string::npos) << own.result.tty;
    EXPECT_NE(own.result.tty.find("c status after undeliver 00002000\n"), std::string::npos) << own.result.tty;
    EXPECT_NE(own.result.tty.find("open on a full table FFFFFFFF\n"), std::string::npos) << own.result.tty;
}

namespace {
void pad_on_port_1() {
    sio_init();
    sio_set_pad_connected(0, 1);
    sio_set_pad_state(0x7FFE);
}
void pad_and_events_on() {
    pad_on_port_1();
    events_on();
}
}  // namespace

// VBlank and root-counter events, the handler chain, the custom exit from
// the interrupt path and the pad buffers, with the runtime's event services
// and with the ROM's own (the same TTY both ways).
TEST(KernelGuest, InterruptPathEventsAndPadBuffers) {
    SKIP_WITHOUT_GUEST_ROM(kernel_rom("kirqtest"));
    const guest_run::Result own = guest_run::boot_and_run(kernel_rom("kirqtest"), pad_on_port_1);
    EXPECT_EQ(own.tty.find("FAIL"), std::string::npos) << own.tty;
    EXPECT_NE(own.tty.find(" failed=0\n"), std::string::npos) << own.tty;
    EXPECT_EQ(own.v0, 0u);
    // The buffer after the key press the host holds: status 0, ID 41h, the
    // buttons FEh 7Fh (active low).
    EXPECT_NE(own.tty.find("pad1 00000000 00000041 000000FE 0000007F pad2 000000FF\n"), std::string::npos)
        << own.tty;
    const guest_run::Result host = guest_run::boot_and_run(kernel_rom("kirqtest"), pad_and_events_on);
    EXPECT_EQ(host.tty, own.tty);
}

namespace {
void pad_on_port_2() {
    pad_on_port_1();
    sio_set_pads_swapped(1);  // the test puts it back
}
void pad_on_port_2_and_events() {
    pad_on_port_2();
    events_on();
}

// kpadcost's share of the fields the kernel took, in guest cycles (exact):
// 1 - turns with the kernel's work / turns with a raw handler.
double share_pct(const std::string& tty, const char* phase) {
    unsigned fields = 0, raw = 0, event = 0, pads = 0;
    const size_t at = tty.find("padcost fields ");
    if (at == std::string::npos ||
        std::sscanf(tty.c_str() + at, "padcost fields %u raw %u event %u pads %u", &fields, &raw, &event, &pads) !=
            4 ||
        raw == 0)
        return 100.0;
    return (1.0 - double(std::string(phase) == "event" ? event : pads) / raw) * 100.0;
}
}  // namespace

// The VBlank event takes under 0.5% of each field from the program and,
// with the pad refresh, under 1% (guest cycles, the same on every run): the
// kernel exchanges a digital pad's five bytes on the serial port's receive
// interrupt, so the program runs while each byte is on the wire (some 5,400
// of the field's 565,000 cycles, all of them the kernel's while it polled);
// the empty port is only probed. With the pad in either port, with the
// runtime's event services and with the ROM's own; the buffers hold the
// pad's reply.
TEST(KernelGuest, PadRefreshAndVblankEventTakeUnderOnePercentOfAField) {
    SKIP_WITHOUT_GUEST_ROM(kernel_rom("kpadcost"));
    struct Case {
        void (*setup)();
        const char* pads;
    } const cases[] = {
        {pad_on_port_1, "pad1 00000000 00000041 000000FE 0000007F\npad2 000000FF\n"},
        {pad_and_events_on, "pad1 00000000 00000041 000000FE 0000007F\npad2 000000FF\n"},
        {pad_on_port_2, "pad1 000000FF 000000FF 000000FF 000000FF\npad2 00000000\n"},
        {pad_on_port_2_and_events, "pad1 000000FF 000000FF 000000FF 000000FF\npad2 00000000\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pads);
        const guest_run::Result r = guest_run::boot_and_run(kernel_rom("kpadcost"), c.setup);
        EXPECT_EQ(r.v0, 0u);
        EXPECT_NE(r.tty.find(c.pads), std::string::npos) << r.tty;
        EXPECT_LT(share_pct(r.tty, "event"), 0.5) << r.tty;
        EXPECT_LT(share_pct(r.tty, "pads"), 1.0) << r.tty;
        // An exchange seen running holds the vertical blank; enabled by the
        // program, it comes with the rest of the exchange polled at once
        // (a few turns of the loop, where the exchange's own end is some
        // 400 away); StopPad ends an exchange with the masks back.
        EXPECT_NE(r.tty.find("exchange seen 1 held 1 event after "), std::string::npos) << r.tty;
        EXPECT_LT(guest_run::number_after(r.tty, "event after "), 50u) << r.tty;
        EXPECT_NE(r.tty.find(" fresh 1 stopped 1 fresh 1\n"), std::string::npos) << r.tty;
    }
    sio_set_pads_swapped(0);
}
