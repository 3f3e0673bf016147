// The controller's register layer: status bits, interrupt timing,
// acknowledge, the command queue and the scheduling query.
#include "media/cdrom/cdrom_fixture.h"

namespace cdrom_test {
namespace {

TEST_F(CdromTest, GetstatAnswersWithInterrupt3ExactlyFiveThousandCyclesLater) {
    const uint64_t t0 = now();
    command(0x01);
    EXPECT_EQ(flag(), 3) << "the flag register shows the code at once";
    // The argument is an interrupt mask: 255 includes bit 2, the CD-ROM bit that i_stat & 4 tests
    // below, so the query reports the cycles left.
    EXPECT_EQ(cdrom_cycles_to_irq(255), 5000u);
    // Stopping one cycle short and then running a single cycle pins the deadline exactly; one
    // longer run would also accept an early interrupt.
    run(4999);
    EXPECT_FALSE(i_stat & 4);
    run(1);
    EXPECT_TRUE(i_stat & 4);
    EXPECT_EQ(now() - t0, 5000u);
    const Reply r = take();
    EXPECT_EQ(r.bytes, (std::vector<uint8_t>{0x10})) << "no disc: shell open";
    EXPECT_EQ(cdrom_cycles_to_irq(255), 0xFFFFFFFFu) << "nothing left to do";
    EXPECT_EQ(cdrom_cycles_to_irq(0xFB), 0xFFFFFFFFu) << "mask bit 2 clear";
}

TEST_F(CdromTest, StatusBitsFollowTheFifos) {
    struct Case {
        int params;
        uint8_t want;
    };
    // Bit 3 means the parameter FIFO is empty and bit 4 that it has room. One byte clears bit 3
    // (0x18 to 0x10), the sixteenth clears bit 4, and a seventeenth write leaves the FIFO reading
    // as full. The 0xF8 mask drops the low three bits.
    for (const Case c : {Case{0, 0x18}, Case{1, 0x10}, Case{15, 0x10}, Case{16, 0x00}, Case{17, 0x00}}) {
        SCOPED_TRACE(c.params);
        write(kPort3, 1, 0x40);  // clears the parameter FIFO
        for (int i = 0; i < c.params; ++i) write(kPort2, 0, uint8_t(i));
        cdrom_write(kPort0, 0);
        EXPECT_EQ(cdrom_read(kPort0) & 0xF8u, c.want);
    }
}

TEST_F(CdromTest, CommandWrittenWhileAnInterruptWaitsIsQueuedUntilTheAcknowledge) {
    command(0x01);
    run_to_irq();
    // Both queued commands are 0x19 and differ only in their parameter, so the reply bytes at the
    // end show which one ran.
    command(0x19, {0x21});  // replaced before it runs
    command(0x19, {0x20});
    cdrom_write(kPort0, 0);
    EXPECT_EQ(cdrom_read(kPort0) & 0x80u, 0x80u) << "status bit 7 while queued";
    EXPECT_EQ(state().queued_cmd, 0x19);
    const Reply first = take();
    EXPECT_EQ(first.bytes, (std::vector<uint8_t>{0x10}));
    EXPECT_EQ(state().queued_present, 0) << "ran at the acknowledge";
    EXPECT_EQ(cdrom_read(kPort0) & 0x80u, 0x80u) << "and busy on until its answer comes";
    EXPECT_NE(run_to_irq(), ~0ull);
    EXPECT_EQ(cdrom_read(kPort0) & 0x80u, 0u) << "not busy once it came";
    const Reply second = take();
    EXPECT_EQ(second.code, 3);
    EXPECT_EQ(second.bytes, (std::vector<uint8_t>{0x94, 0x09, 0x19, 0xC0})) << "the second command, with its parameter";
}

TEST_F(CdromTest, AcknowledgeClearsFlagsAndTheParameterFifo) {
    command(0x01);
    // This byte makes the FIFO non-empty, so the empty bit checked below can only come from the
    // 0x40 write.
    write(kPort2, 0, 0x55);
    write(kPort3, 1, 0x40);
    EXPECT_EQ(flag(), 3) << "0x40 alone leaves the flag";
    cdrom_write(kPort0, 0);
    EXPECT_EQ(cdrom_read(kPort0) & 0x08u, 0x08u) << "parameter FIFO empty";
    write(kPort3, 1, 0x07);
    EXPECT_EQ(flag(), 0);
}

TEST_F(CdromTest, MaskedInterruptIsRaisedOnceWhenEnabledBeforeItsAcknowledge) {
    write(kPort2, 1, 0x00);
    command(0x01);
    // Four times the 5,000-cycle delay, so the answer is long due and only the enable register
    // holds it back.
    run(20000);
    EXPECT_FALSE(i_stat & 4);
    write(kPort2, 1, 0x1F);
    EXPECT_TRUE(i_stat & 4);
    // Only i_stat is cleared; the controller's own flag stays unacknowledged, so a repeated raise
    // would show here.
    i_stat = 0;
    run(20000);
    EXPECT_FALSE(i_stat & 4) << "raised once";
}

TEST_F(CdromTest, ProbeHoldsAnInterruptAtMostOneFramePastItsDeadline) {
    cdrom_set_exception_probe([] { return 1; });
    command(0x01);
    const uint64_t cycles = run_to_irq();
    // The probe never lets go, so the hold runs to its cap: 5,000 + 564,480 = 569,480 cycles.
    EXPECT_EQ(cycles, 5000u + 564480u);
    cdrom_set_exception_probe(nullptr);
}

TEST_F(CdromTest, DataReadyInterruptComesAtOnceAndTwoSectorsBehindAnAcknowledgeLoseOne) {
    cdrom_init(raw_disc(40).c_str());
    exec(0x0E, {0x80});
    exec(0x06);
    // The first sector: code 1 with no presentation delay.
    EXPECT_NE(run_to_irq(), ~0ull);
    EXPECT_EQ(flag(), 1);
    EXPECT_EQ(state().irq_deadline, now());
    // Leave it unacknowledged across two more sector periods.
    run(2 * 225792 + 10);
    CdromCounters c;
    cdrom_get_counters(&c);
    // Both later sectors count as pended, but there is one waiting slot, so the second costs one
    // of them: pended 2, lost 1, one still waiting.
    EXPECT_EQ(c.int1_pended, 2u);
    EXPECT_EQ(c.int1_lost, 1u);
    EXPECT_EQ(state().int1_pending, 1);
    take();
    EXPECT_EQ(state().int1_deadline, now() + 500) << "the waiting one is delivered 500 cycles after the acknowledge";
    EXPECT_EQ(run_to_irq(), 500u);
    EXPECT_EQ(flag(), 1);
}

}  // namespace
}  // namespace cdrom_test
