// The SPU's register window, transfer port, interrupt and key on/off as the
// guest sees them.
#include "spu_fixture.h"

using namespace spu_test;

TEST_F(SpuTest, VolumeRegistersAndTheCurrentVolumeWindow) {
    w(kVoice(2, VOL_L), 0x4000);  // fixed: level = value x 2 = -32768
    w(kVoice(2, VOL_R), 0x1234);
    EXPECT_EQ(r(kVoice(2, VOL_L)), 0x4000u);
    EXPECT_EQ(r(0x1F801E08u), 0x8000u);  // voice 2 left
    EXPECT_EQ(r(0x1F801E0Au), 0x2468u);  // voice 2 right
    EXPECT_EQ(r(0x1F801E60u), 0u);
    w(kMainVolL, 0x3FFF);
    EXPECT_EQ(r(kMainVolL), 0x3FFFu);
    EXPECT_EQ(r(0x1F801DB8u), 0x7FFEu);
    // Outside the window nothing is stored and 0 is read.
    w(0x1F801E00u, 0xFFFF);
    EXPECT_EQ(r(0x1F801E00u), 0u);
    EXPECT_EQ(r(0x1F801BFEu), 0u);
}

TEST_F(SpuTest, TransferFifoAndDmaWrapAtTheEndOfSoundRam) {
    w(kTransferAddr, 0xFFFF);  // byte 0x7FFF8
    for (int i = 0; i < 3; ++i) w(kFifo, 0x1111 * (i + 1));
    w(kFifo, 0xBEEF);  // at 0x7FFFE: stored, then the address wraps to 0
    EXPECT_EQ(ram16(0x7FFFE), 0xBEEFu);
    w(kFifo, 0xCAFE);
    EXPECT_EQ(ram16(0), 0xCAFEu);

    w(kTransferAddr, 0xFFFF);
    spu_dma_write(0);           // 0x7FFF8
    spu_dma_write(0x44332211);  // 0x7FFFC: stored
    EXPECT_EQ(ram16(0x7FFFC), 0x2211u);
    EXPECT_EQ(ram16(0x7FFFE), 0x4433u);
    // A word at 0x7FFFE: its low halfword is the last of sound RAM, its
    // high halfword the first, and the address goes on at 2.
    w(kTransferAddr, 0xFFFF);
    for (int i = 0; i < 3; ++i) w(kFifo, 0);
    spu_dma_write(0x88889999);  // at 0x7FFFE
    EXPECT_EQ(ram16(0x7FFFE), 0x9999u);
    EXPECT_EQ(ram16(0), 0x8888u);
    w(kFifo, 0x7777);  // lands at 0x00002
    EXPECT_EQ(ram16(2), 0x7777u);
    // DMA reads wrap the same way.
    w(kTransferAddr, 0xFFFF);
    spu_dma_read();
    spu_dma_read();
    EXPECT_EQ(spu_dma_read(), 0x77778888u);
    w(kTransferAddr, 0xFFFF);
    for (int i = 0; i < 3; ++i) w(kFifo, 0x1234);
    EXPECT_EQ(spu_dma_read(), 0x88889999u);  // 0x7FFFE, then 0x00000
}

TEST_F(SpuTest, InterruptOnceUntilAcknowledged) {
    w(kIrqAddr, 0x0100);  // byte 0x800
    w(kSpucnt, 0xC040);
    w(kTransferAddr, 0x0100);  // the transfer address itself matches
    EXPECT_EQ(i_stat & (1u << PSX_IRQ_SPU), 1u << PSX_IRQ_SPU);
    EXPECT_EQ(r(kSpustat) & 0x40u, 0x40u);
    i_stat = 0;
    w(kFifo, 1);
    w(kTransferAddr, 0x0100);
    w(kFifo, 2);
    EXPECT_EQ(i_stat, 0u) << "the latch holds until SPUCNT bit 6 is cleared";
    w(kSpucnt, 0x8000);
    EXPECT_EQ(r(kSpustat) & 0x40u, 0u);
    w(kSpucnt, 0xC040);  // the transfer address (0x802) is in the unit again
    EXPECT_EQ(i_stat & (1u << PSX_IRQ_SPU), 1u << PSX_IRQ_SPU);

    SpuEvent ev[4];
    const uint32_t n = spu_event_get(ev, 4);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(ev[0].kind, SPU_EVENT_IRQ);
    EXPECT_EQ(ev[0].voice, 0xFF);
    EXPECT_EQ(ev[0].address, 0x800u);
    EXPECT_EQ(ev[1].seq, 1u);
}

TEST_F(SpuTest, FifoWriteAtTheIrqAddressRaisesOnce) {
    w(kIrqAddr, 0x0100);
    w(kSpucnt, 0xC040);
    w(kTransferAddr, 0x00F0);
    i_stat = 0;
    int raised = 0;
    for (int i = 0; i < 0x100; ++i) {  // sweeps 0x780..0x97F, through 0x800
        w(kFifo, i);
        raised += (i_stat >> PSX_IRQ_SPU) & 1;
        i_stat = 0;
    }
    EXPECT_EQ(raised, 1);
    // Without bit 15 nothing is raised.
    w(kSpucnt, 0x0000);
    w(kSpucnt, 0x0040);
    w(kTransferAddr, 0x0100);
    w(kFifo, 0);
    EXPECT_EQ(i_stat, 0u);
}

TEST_F(SpuTest, KeyOnRestartsAndClearsEndxKeyOffReleases) {
    w(kSpucnt, 0x8000);
    upload(0x1000, flat_block(1, 0, 0x01));  // one block with the end flag (no repeat)
    w(kVoice(5, START), 0x1000 / 8);
    w(kVoice(5, PITCH), 0x1000);
    w(kVoice(5, ADSR_LO), 0x7F00);  // attack never moves
    w(kKonLo, 1u << 5);
    render(2);
    EXPECT_EQ(r(kEndxLo), 1u << 5);
    w(kKonLo, 1u << 5);
    EXPECT_EQ(r(kEndxLo), 0u) << "key on clears the voice's ENDX bit";
    SpuVoiceState vs{};
    spu_get_voice_state(5, &vs);
    EXPECT_EQ(vs.active, 1u);
    EXPECT_EQ(vs.current_address, 0x1000u);
    EXPECT_EQ(vs.sample_idx, 28u);

    // Key off of an inactive voice records nothing and changes nothing.
    const uint64_t events = spu_event_total();
    w(kKoffLo, 1u << 6);
    EXPECT_EQ(spu_event_total(), events);
    w(kKoffLo, 1u << 5);
    EXPECT_EQ(spu_event_total(), events + 1);
    spu_get_voice_state(5, &vs);
    EXPECT_EQ(vs.env_phase, 3u);

    // High halves: voices 16..23.
    w(0x1F801D8Au, 0xFFFF);
    SpuGlobalState gs{};
    spu_get_global_state(&gs);
    EXPECT_EQ(gs.kon, 0xFF0020u);
    EXPECT_EQ(gs.active_mask & 0xFF0000u, 0xFF0000u);
    render(1);
    spu_get_global_state(&gs);
    EXPECT_EQ(r(kEndxHi), 0u);
    EXPECT_EQ(gs.endx & 0xFF0000u, 0u);
}

TEST_F(SpuTest, EndxHighReadsVoices16To23Only) {
    w(kSpucnt, 0x8000);
    upload(0x2000, flat_block(0, 0, 0x01));
    for (int v = 14; v < 24; ++v) w(kVoice(v, START), 0x2000 / 8);
    w(kKonLo, 0xC000);
    w(0x1F801D8Au, 0x00FF);
    render(1);
    EXPECT_EQ(r(kEndxLo), 0xC000u);
    EXPECT_EQ(r(kEndxHi), 0x00FFu);
    w(kEndxLo, 0);  // writes change nothing
    EXPECT_EQ(r(kEndxLo), 0xC000u);
}

TEST_F(SpuTest, StatusFollowsControlAfterTheNextFrame) {
    w(kSpucnt, 0x8025);
    EXPECT_EQ(r(kSpustat) & 0x3Fu, 0u);
    render(1);
    EXPECT_EQ(r(kSpustat) & 0xFFu, 0x25u | 0x80u);  // bit 7 mirrors bit 5
    render(0x100);  // capture position 0x200: bit 11
    EXPECT_EQ(r(kSpustat) & 0x800u, 0x800u);
}
