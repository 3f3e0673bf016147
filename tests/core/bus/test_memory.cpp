/*
 * Drives the emulated bus by guest address and checks what comes back, along with the accounts the
 * bus keeps of each store: counters, dirty pages, shadows and probes. The fixture boots with a
 * synthetic ROM whose word i is i * 0x01010101 + 0x12345678, so ROM expectations are computed, not
 * stored. Tables of cases cover address decoding, and the run and DMA store tests repeat the same
 * stores through two paths from a fresh boot and compare the effects. Many switches here are
 * process-wide globals, so a test that sets one puts it back before it ends. The CPU record tests
 * need no bus, and the BIOS file tests expect the process to exit.
 */
#include <sys/stat.h>

#include <cstring>
#include <vector>

#include "core/bus_fixture.h"
#include "core/bus/dirty_ram.h"
#include "core/cpu/interpreter.h"
#include "core/bus/mod_memory.h"
#include "core/diag/device_rings.h"
#include "core/hooks.h"
#include "core/checksums.h"

using fennrel_test::BusTest;

namespace {

// One store and one load, at addresses that may or may not name the same RAM word. The field same
// holds the expected answer, so mirrored and distinct pairs share one test body.
struct MirrorCase {
    bool ram_8mb;
    uint32_t write_addr;
    uint32_t read_addr;
    bool same;
};

// Googletest finds this overload by argument-dependent lookup and prints a failing parameter with
// it, instead of dumping the raw bytes of the struct.
void PrintTo(const MirrorCase& c, std::ostream* os) {
    *os << (c.ram_8mb ? "8M " : "2M ") << std::hex << c.write_addr << "->" << c.read_addr;
}

class MirrorTest : public BusTest, public ::testing::WithParamInterface<MirrorCase> {};

// With 2 MB active, the offset repeats each 0x200000 bytes whatever the segment: 0xA0601000 drops
// to 0x00601000, and less three times 0x200000 that is 0x1000, the word written through
// 0x80001000. With 8 MB active, 0x007FFFFC and 0x001FFFFC are separate words, so the load must not
// find the marker.
TEST_P(MirrorTest, RamAppearsPerActiveSize) {
    const auto c = GetParam();
    boot(c.ram_8mb);
    psx_write_word(c.write_addr, 0xCAFEF00Du);
    EXPECT_EQ(psx_read_word(c.read_addr) == 0xCAFEF00Du, c.same);
}

INSTANTIATE_TEST_SUITE_P(
    Bus, MirrorTest,
    ::testing::Values(MirrorCase{false, 0x00000000u, 0x00200000u, true},
                      MirrorCase{false, 0x80001000u, 0xA0601000u, true},
                      MirrorCase{false, 0x001FFFFCu, 0x807FFFFCu, true},
                      MirrorCase{true, 0x00000000u, 0x00200000u, false},
                      MirrorCase{true, 0x00600010u, 0x80600010u, true},
                      MirrorCase{true, 0x007FFFFCu, 0x001FFFFCu, false}));

// The peek is stricter than a normal load. With 2 MB active it refuses 0x80200100, which a load
// would mirror to 0x100, and it also refuses a misaligned address and a null output pointer, each
// by returning 0. After the reboot with 8 MB the same address is real RAM and is accepted.
TEST_F(BusTest, InstructionPeekDoesNotMirror) {
    psx_write_word(0x80000100u, 0x24080001u);
    uint32_t w = 0;
    EXPECT_EQ(memory_peek_instruction_word(0x80000100u, &w), 1);
    EXPECT_EQ(w, 0x24080001u);
    EXPECT_EQ(memory_peek_instruction_word(0x80200100u, &w), 0);
    EXPECT_EQ(memory_peek_instruction_word(0x80000102u, &w), 0);
    EXPECT_EQ(memory_peek_instruction_word(0x80000100u, nullptr), 0);
    EXPECT_EQ(memory_peek_instruction_word(0xBFC00000u, &w), 1);
    EXPECT_EQ(w, 0x12345678u);
    boot(true);
    EXPECT_EQ(memory_peek_instruction_word(0x80200100u, &w), 1);
}

// The width is in bytes: 4 and 2 pick the word and half loads, and other values fall through to
// the byte load.
struct ReadCase {
    uint32_t address;
    int width;
    uint32_t expect;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << std::hex << c.address << "/" << c.width; }

class UnmappedReadTest : public BusTest, public ::testing::WithParamInterface<ReadCase> {};

// The result is kept in 32 bits, so a narrow load must also come back zero-extended: an open half
// reads as 0x0000FFFF, not as 0xFFFFFFFF.
TEST_P(UnmappedReadTest, YieldsFixedValue) {
    const auto c = GetParam();
    const uint32_t v = c.width == 4 ? psx_read_word(c.address)
                     : c.width == 2 ? psx_read_half(c.address)
                                    : psx_read_byte(c.address);
    EXPECT_EQ(v, c.expect);
}

// The last two rows are mapped controls. ROM word 1 is 0x12345678 + 0x01010101 = 0x13355779, and
// its byte 1 in little-endian order is 0x57.
INSTANTIATE_TEST_SUITE_P(
    Bus, UnmappedReadTest,
    ::testing::Values(ReadCase{0x1F000000u, 4, 0xFFFFFFFFu},  // expansion 1 beyond the (empty) mod arena
                      ReadCase{0x1F400002u, 2, 0xFFFFu},
                      ReadCase{0x9F7FFFFFu, 1, 0xFFu},
                      ReadCase{0x00800000u, 4, 0u},           // GPU-DMA arena beyond its used length
                      ReadCase{0x1F800400u, 4, 0u},           // past the scratchpad
                      ReadCase{0x1FC80000u, 4, 0u},           // past the ROM
                      ReadCase{0xC0000000u, 4, 0u},           // KSEG2
                      ReadCase{0xBFC00004u, 4, 0x12345678u + 0x01010101u},
                      ReadCase{0xBFC00005u, 1, 0x57u}));

// Cache control answers to word accesses alone. Narrower stores leave it unchanged and count as
// ignored KSEG2 writes. The read counter rises by exactly 2, for the half load and for the word at
// 0xFFFE0134, so the earlier word load of the register itself must not be counted.
TEST_F(BusTest, CacheControlIsWordOnly) {
    const uint64_t writes = g_kseg2_ignored_writes, reads = g_kseg2_ignored_reads;
    psx_write_word(0xFFFE0130u, 0x0001E988u);
    EXPECT_EQ(memory_get_cache_control(), 0x0001E988u);
    EXPECT_EQ(psx_read_word(0xFFFE0130u), 0x0001E988u);
    psx_write_byte(0xFFFE0130u, 0x12u);
    psx_write_half(0xFFFE0130u, 0x3456u);
    EXPECT_EQ(memory_get_cache_control(), 0x0001E988u);
    EXPECT_EQ(g_kseg2_ignored_writes, writes + 2);
    EXPECT_EQ(psx_read_half(0xFFFE0130u), 0u);
    EXPECT_EQ(psx_read_word(0xFFFE0134u), 0u);
    EXPECT_EQ(g_kseg2_ignored_reads, reads + 2);
}

// Expected landing place of one store made while the cache is isolated: RAM, the scratchpad, or
// neither. The host flag picks the host's store function in place of the guest's.
struct IsolatedCase {
    uint32_t cache_control;
    bool host;
    bool ram_written;
    bool scratch_written;
};

void PrintTo(const IsolatedCase& c, std::ostream* os) {
    *os << "cc " << std::hex << c.cache_control << (c.host ? " host" : " guest");
}

class IsolatedStoreTest : public BusTest, public ::testing::WithParamInterface<IsolatedCase> {};

// Bit 16 of the status register isolates the cache. Address 0x1000 has its low ten bits clear, so
// a store diverted to the scratchpad lands at offset 0, where the check looks.
TEST_P(IsolatedStoreTest, StoreTarget) {
    const auto c = GetParam();
    memory_set_cache_control(c.cache_control);
    cpu.cop0[PSX_COP0_SR] |= 0x10000u;
    if (c.host)
        psx_host_write_word(0x00001000u, 0xA5A5A5A5u);
    else
        psx_write_word(0x00001000u, 0xA5A5A5A5u);
    // Isolation ends before the check, so the load below is an ordinary one from RAM.
    cpu.cop0[PSX_COP0_SR] &= ~0x10000u;
    uint32_t scratch;
    std::memcpy(&scratch, memory_get_scratchpad_ptr(), 4);
    EXPECT_EQ(psx_read_word(0x00001000u) == 0xA5A5A5A5u, c.ram_written);
    EXPECT_EQ(scratch == 0xA5A5A5A5u, c.scratch_written);
}

// Of the guest rows, 0x80 sends the store to the scratchpad, while 0x81 and 0x00 make it vanish.
// The host row uses the same 0x80 and still reaches RAM, since the host store pays no heed to
// isolation.
INSTANTIATE_TEST_SUITE_P(Bus, IsolatedStoreTest,
                         ::testing::Values(IsolatedCase{0x80u, false, false, true},
                                           IsolatedCase{0x81u, false, false, false},
                                           IsolatedCase{0x00u, false, false, false},
                                           IsolatedCase{0x80u, true, true, false}));

// The offset is 0x13FE & 0x3FF = 0x3FE, two bytes before the end. The low bytes 0x11 and 0x22 fill
// the end, and 0x33 and 0x44 continue at offset 0 instead of running past the buffer.
TEST_F(BusTest, IsolatedStoreToScratchpadWrapsAt1K) {
    memory_set_cache_control(0x80u);
    cpu.cop0[PSX_COP0_SR] |= 0x10000u;
    psx_write_word(0x000013FEu, 0x44332211u);
    cpu.cop0[PSX_COP0_SR] &= ~0x10000u;
    const uint8_t* s = memory_get_scratchpad_ptr();
    EXPECT_EQ(s[0x3FE], 0x11);
    EXPECT_EQ(s[0x3FF], 0x22);
    EXPECT_EQ(s[0x000], 0x33);
    EXPECT_EQ(s[0x001], 0x44);
}

TEST_F(BusTest, ScratchpadRomAndWidths) {
    psx_write_word(0x1F800010u, 0x11223344u);
    EXPECT_EQ(psx_read_word(0x9F800010u), 0x11223344u);
    EXPECT_EQ(psx_read_half(0x1F800012u), 0x1122u);
    EXPECT_EQ(psx_read_byte(0x1F800011u), 0x33u);
    // The value is wider than the store, and just its low half 0xEF01 may land. It replaces the
    // upper half of 0x11223344, which gives 0xEF013344. The byte store below does the same with
    // 0x1FF, leaving 0xFF in the top byte of the word.
    psx_write_half(0x1F800012u, 0xABCDEF01u);
    EXPECT_EQ(psx_read_word(0x1F800010u), 0xEF013344u);
    psx_write_byte(0x80000003u, 0x1FFu);
    EXPECT_EQ(psx_read_word(0x80000000u), 0xFF000000u);
    const uint32_t rom = psx_read_word(0xBFC00000u);
    // Writing the complement means that a store which did reach the ROM would change each bit, so
    // it could not pass unnoticed.
    psx_write_word(0xBFC00000u, ~rom);
    EXPECT_EQ(psx_read_word(0xBFC00000u), rom);
    uint32_t w = 0;
    // The word peek serves plain memory such as the scratchpad, and returns 0 for an I/O register
    // and for cache control.
    EXPECT_EQ(psx_peek_word(0x1F800010u, &w), 1);
    EXPECT_EQ(psx_peek_word(0x1F801070u, &w), 0);
    EXPECT_EQ(psx_peek_word(0xFFFE0130u, &w), 0);
}

// An instruction fetch through the bus reads what the hooked read reads,
// with its effects: the boot ROM's words in every segment, RAM, the
// scratchpad and KSEG2; and while the data-shard recorder is on, every fetch
// is noted as the hooked read notes it.
int s_noted_reads = 0;
TEST_F(BusTest, FetchWordIsTheHookedRead) {
    psx_write_word(0x80001230u, 0x0BADF00Du);
    psx_write_word(0x1F800020u, 0x600DCAFEu);
    const uint32_t addresses[] = {0xBFC00000u, 0xBFC00180u, 0x9FC00100u, 0x1FC7FFFCu, 0xBFC7FFFCu, 0x80001230u,
                                  0xA0001230u, 0x1F800020u, 0xBFC80000u, 0xFFFE0130u, 0xFFFE0000u};
    // Saved before the loop replaces the hook, and put back at the end of both passes.
    const auto note = g_psx_core_hooks.ds_note_read;
    for (const uint32_t recording : {0u, 1u}) {
        g_ds_recording = recording;
        // The lambda captures nothing, so it counts through the namespace-scope s_noted_reads,
        // which is set to zero before the load and again before the fetch.
        g_psx_core_hooks.ds_note_read = [](uint32_t, uint32_t) { ++s_noted_reads; };
        for (const uint32_t a : addresses) {
            SCOPED_TRACE(testing::Message() << std::hex << a << " recording " << recording);
            const uint64_t kseg2 = g_kseg2_ignored_reads;
            s_noted_reads = 0;
            const uint32_t expected = psx_read_word(a);
            const uint64_t kseg2_read = g_kseg2_ignored_reads - kseg2;
            const int noted_read = s_noted_reads;
            s_noted_reads = 0;
            EXPECT_EQ(psx_fetch_word(a), expected);
            // Both accesses are measured from the same starting count. If the load added 1, the
            // total after the fetch must be 2, and if it added nothing, the total must still be 0.
            EXPECT_EQ(g_kseg2_ignored_reads - kseg2, 2 * kseg2_read);
            EXPECT_EQ(s_noted_reads, noted_read);
            // Equal note counts alone would also hold if neither access called the hook. This pins
            // the count to one call while recording and none while not.
            EXPECT_EQ(noted_read, int(recording));
        }
        g_ds_recording = 0;
        g_psx_core_hooks.ds_note_read = note;
    }
}

// With 8 MB active, 0x807FFFFE is two bytes before the end of RAM, so 0x11 and 0x22 go to the end
// while 0x33 and 0x44 go to offsets 0 and 1. The load must wrap the same way to rebuild the word.
// The half store at scratchpad offset 0x3FF splits likewise, with its high byte at offset 0.
TEST_F(BusTest, UnalignedHostAccessStaysInsideBuffers) {
    boot(true);
    psx_write_word(0x807FFFFEu, 0x44332211u);  // wraps to offset 0
    EXPECT_EQ(psx_read_byte(0x807FFFFFu), 0x22u);
    EXPECT_EQ(psx_read_byte(0x80000000u), 0x33u);
    EXPECT_EQ(psx_read_word(0x807FFFFEu), 0x44332211u);
    psx_write_half(0x1F8003FFu, 0xBBAAu);
    EXPECT_EQ(memory_get_scratchpad_ptr()[0x3FF], 0xAA);
    EXPECT_EQ(memory_get_scratchpad_ptr()[0], 0xBB);
    EXPECT_NE(psx_read_word(0xBFC7FFFEu), 0xDEADBEEFu);  // no crash at the ROM end
}

// Each arena answers just up to the bytes allocated so far. Past that length the first arena reads
// as all ones, like open expansion space, and the GPU-DMA arena reads as 0. Address 0x00800000 is
// also a multiple of 2 MB, so a store that was mirrored instead of sent to the arena would show up
// at RAM address 0.
TEST_F(BusTest, ModArenasMapOnlyTheirUsedLength) {
    const uint32_t a = psx_mod_memory_alloc(8, 4);
    ASSERT_EQ(a, 0x9F000000u);
    psx_write_word(a + 4, 0x01020304u);
    EXPECT_EQ(psx_read_word(0x1F000004u), 0x01020304u);
    EXPECT_EQ(psx_read_word(0x1F000008u), 0xFFFFFFFFu);
    EXPECT_EQ(psx_read_half(0x1F000006u), 0x0102u);
    const uint32_t g = psx_mod_gpu_dma_memory_alloc(4, 4);
    ASSERT_EQ(g, 0x80800000u);
    psx_write_word(g, 0x55667788u);
    EXPECT_EQ(psx_read_word(0x00800000u), 0x55667788u);
    EXPECT_EQ(psx_read_word(0x00800004u), 0u);
    EXPECT_EQ(psx_read_half(0x00800002u), 0x5566u);
    EXPECT_EQ(psx_read_word(0x00000000u), 0u) << "arena store must not touch RAM";
    // Drops both allocations. The fixed addresses expected above are the arenas' first ones, and
    // UnmappedReadTest counts on the first arena being empty.
    psx_mod_memory_reset_session();
}

// The checksum adds the 131072 little-endian words of the 512 KiB ROM, modulo 2^32 through
// uint32_t overflow.
TEST_F(BusTest, BiosSumAndCrc) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < 131072; ++i) sum += i * 0x01010101u + 0x12345678u;
    EXPECT_EQ(memory_get_bios_checksum(), sum);
    EXPECT_NE(memory_get_bios_crc32(), 0u);
}

// The boot ROM from bytes in memory: its first 512 KiB, copied unless they
// last, with the CRC-32 and word sum taken as given, or summed as a file's
// would be.
TEST_F(BusTest, BootRomFromBytes) {
    // The 64 extra bytes show that just the first PSX_BIOS_BYTES count. The last argument of
    // memory_init_image says whether the caller's bytes last: with 0 they are copied, with 1 they
    // are used in place.
    std::vector<uint8_t> image(PSX_BIOS_BYTES + 64);
    for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 7 + 3);
    memory_init_image("image", image.data(), image.size(), nullptr, nullptr, 0);
    EXPECT_NE(memory_get_bios_ptr(), image.data());
    EXPECT_EQ(std::memcmp(memory_get_bios_ptr(), image.data(), PSX_BIOS_BYTES), 0);
    image[8] ^= 0xFF;  // a copy: the bus does not see later changes
    // The image byte is already flipped here, so flipping it again in the expression gives the
    // value the copy must still hold.
    EXPECT_EQ(psx_read_byte(0xBFC00008u), uint32_t(image[8] ^ 0xFF));
    // Undoes the flip, since the sum and CRC below are computed from this image and must match the
    // bytes that were loaded.
    image[8] ^= 0xFF;
    uint32_t sum = 0;
    for (size_t i = 0; i < PSX_BIOS_BYTES; i += 4) sum += uint32_t(image[i]) | uint32_t(image[i + 1]) << 8 |
                                                           uint32_t(image[i + 2]) << 16 | uint32_t(image[i + 3]) << 24;
    EXPECT_EQ(memory_get_bios_checksum(), sum);
    EXPECT_EQ(memory_get_bios_crc32(), crc32_compute(image.data(), PSX_BIOS_BYTES));
    EXPECT_EQ(memory_bios_loaded(), 1);
    // These numbers have nothing to do with the image, so getting them back shows that given sums
    // are stored as they are and not computed again.
    const uint32_t crc = 0x12345678u, wordsum = 0x9ABCDEF0u;
    memory_init_image("image", image.data(), PSX_BIOS_BYTES, &crc, &wordsum, 1);
    EXPECT_EQ(memory_get_bios_crc32(), crc);
    EXPECT_EQ(memory_get_bios_checksum(), wordsum);
    // Lasting bytes are read where they lie.
    EXPECT_EQ(memory_get_bios_ptr(), image.data());
    EXPECT_EQ(psx_read_word(0xBFC7FFFCu), uint32_t(image[PSX_BIOS_BYTES - 4]) |
                                              uint32_t(image[PSX_BIOS_BYTES - 3]) << 8 |
                                              uint32_t(image[PSX_BIOS_BYTES - 2]) << 16 |
                                              uint32_t(image[PSX_BIOS_BYTES - 1]) << 24);
    // A later boot from a file reads into the bus's own copy again.
    boot();
    // The image is a local vector that the bus has been reading in place, so the bus has to be off
    // it before the vector is destroyed.
    EXPECT_NE(memory_get_bios_ptr(), image.data());
}

// Follows one store through several accounts. With tracking on, a word store records its address
// and value, while a byte store sets the recorded address to 0xFFFFFFFF, so a stale word is not
// taken for the latest store. Both raise the store count.
TEST_F(BusTest, StoreBookkeeping) {
    g_psx_track_last_store = 1;
    const uint64_t stores = g_guest_store_count;
    psx_write_word(0x80000004u, 0x11223344u);
    EXPECT_EQ(g_guest_last_store_addr, 0x80000004u);
    EXPECT_EQ(g_guest_last_store_val, 0x11223344u);
    psx_write_byte(0x80000020u, 1);
    EXPECT_EQ(g_guest_last_store_addr, 0xFFFFFFFFu);
    EXPECT_EQ(g_guest_store_count, stores + 2);
    g_psx_track_last_store = 0;

    // Bytes 0..15 are shadowed; the shadow survives a direct RAM clear.
    const uint8_t* shadow = memory_low_ram_shadow();
    EXPECT_EQ(shadow[4], 0x44);
    EXPECT_EQ(shadow[7], 0x11);
    psx_write_word(0x8000000Eu, 0xAABBCCDDu);  // unaligned host store: only 14..15 are low RAM
    EXPECT_EQ(shadow[14], 0xDD);
    EXPECT_EQ(shadow[15], 0xCC);

    // Kernel-area stores dirty their page once.
    const uint32_t gen = g_dirty_ram_code_gen;
    // Both words lie in the 4 KiB page 0x2000 >> 12 = 2, which is bit 2 (mask 4) of the first
    // bitmap word. The generation rises for the first store alone, because the second finds the
    // page already marked.
    psx_write_word(0x80002000u, 1);
    psx_write_word(0x80002004u, 1);
    EXPECT_EQ(g_dirty_ram_code_gen, gen + 1);
    EXPECT_EQ(dirty_ram_get_bitmap_word(0) & 4u, 4u);
}

// The write probes see guest stores to RAM only while armed; the bus's
// one-word test follows arming and disarming, including the card probe's
// own disarm after its one record.
TEST_F(BusTest, WriteProbesSeeStoresOnlyWhileArmed) {
    const uint64_t parity = parity_trace_write_count();
    psx_write_word(0x80001000u, 1);
    EXPECT_EQ(parity_trace_write_count(), parity);
    // Arms the bytes 0x1000 to 0x1007. The word at 0x1004 and the half at 0xA0001006 both fall
    // inside, whichever segment they use, and the word at 0x1008 falls outside, so the count grows
    // by 2.
    parity_trace_arm(0x1000u, 8);
    EXPECT_NE(g_psx_store_probes_armed & PSX_STORE_PROBE_PARITY, 0u);
    psx_write_word(0x80001004u, 2);
    psx_write_half(0xA0001006u, 3);
    psx_write_word(0x80001008u, 4);  // just past the armed bytes
    EXPECT_EQ(parity_trace_write_count(), parity + 2);
    parity_trace_disarm();
    EXPECT_EQ(g_psx_store_probes_armed & PSX_STORE_PROBE_PARITY, 0u);
    psx_write_word(0x80001004u, 5);
    EXPECT_EQ(parity_trace_write_count(), parity + 2);

    // This probe is armed with a value, not an address: storing 0x1000 leaves it armed, and
    // storing 0x2000 is the match that uses it up. Parity was disarmed before, so the whole mask
    // must then be 0.
    card_data_writes_arm(0x2000u);
    EXPECT_NE(g_psx_store_probes_armed & PSX_STORE_PROBE_CARD, 0u);
    psx_write_word(0x80003000u, 0x1000u);
    EXPECT_NE(g_psx_store_probes_armed & PSX_STORE_PROBE_CARD, 0u);
    psx_write_word(0x80003004u, 0x2000u);  // recorded: the probe disarms itself
    EXPECT_EQ(g_psx_store_probes_armed, 0u);
    EXPECT_EQ(card_data_writes_armed(), 0);
}

// A store marks a text page when it makes RAM differ from the registered image, so RAM has to hold
// the image first. Storing the word already there marks nothing. The changed byte at 0x11000 is in
// page 0x11000 >> 12 = 17, hence bit 17. The image is static, so the registered pointer stays
// valid after the test returns.
TEST_F(BusTest, TextImageModifiedOnlyByChangedBytes) {
    static uint8_t image[0x2000];
    for (size_t i = 0; i < sizeof image; ++i) image[i] = uint8_t(i * 7);
    std::memcpy(memory_get_ram_ptr() + 0x10000, image, sizeof image);
    dirty_ram_register_text_image(0x10000u, image, sizeof image);
    uint32_t same;
    std::memcpy(&same, image + 0x10, 4);
    psx_write_word(0x80010010u, same);
    EXPECT_EQ(dirty_ram_text_modified_bitmap_word(0), 0u);
    psx_write_byte(0x80011000u, uint8_t(image[0x1000] + 1));
    EXPECT_EQ(dirty_ram_text_modified_bitmap_word(0), 1u << 17);
}

// Until the game entry is noted there is no copy, and the query returns 0. Noting it keeps the
// shadow's 16 bytes as the copy and then clears the shadow, so later stores build it up afresh.
TEST_F(BusTest, GameEntryCopyOfLowRam) {
    uint8_t out[16];
    EXPECT_EQ(memory_low_ram_at_entry(out), 0);
    psx_write_word(0x80000008u, 0x0C0FFEE0u);
    memory_note_game_entry();
    ASSERT_EQ(memory_low_ram_at_entry(out), 1);
    EXPECT_EQ(out[8], 0xE0);
    EXPECT_EQ(memory_low_ram_shadow()[8], 0) << "entry clears the shadow";
    memory_set_low_ram_view_old(1);
    psx_write_byte(0x80000001u, 0x5A);
    // Writes RAM behind the bus, so the shadow keeps 0x5A while RAM holds 0. The two settings of
    // the view switch can then be told apart: 1 shows the shadow and 0 shows RAM.
    memory_get_ram_ptr()[1] = 0x00;
    EXPECT_EQ(memory_low_ram_view()[1], 0x5A);
    memory_set_low_ram_view_old(0);
    EXPECT_EQ(memory_low_ram_view()[1], 0x00);
    memory_clear_low_boot_scratch();
    EXPECT_EQ(psx_read_word(0x80000008u), 0u);
}

// ---- CPU record wire form ----

TEST(CpuWire, RoundTripKeepsFieldsAndEntryPoints) {
    // Gives fields distinct values, writes them to the wire form and reads them into a second
    // record. Values wider than 32 bits in the two ready fields would expose a truncated field.
    CPUState a;
    psx_cpu_state_init(&a);
    for (int i = 0; i < 32; ++i) a.gpr[i] = 0x1000u + i;
    a.pc = 0x80010000u;
    a.hi = 7;
    a.lo = 9;
    a.cop0[PSX_COP0_SR] = 0x10000u;
    a.gte_data[5] = 55;
    a.gte_ctrl[31] = 0xFFFFFFFFu;
    a.muldiv_ready = 0x123456789ull;
    a.gte_ready = 0xABCDEF01234ull;
    a.stall[32] = 3;
    a.stall_reg = 8;
    a.prev_load_reg = 32;
    a.load_reg = 9;
    a.load_latency = 5;
    a.delay_reg = 4;
    a.delay_value = 0xDEADBEEFu;
    a.delay_active = 1;
    uint8_t wire[PSX_CPU_WIRE_BYTES];
    psx_cpu_wire_write(&a, wire);
    EXPECT_EQ(psx_cpu_wire_bytes(), 592u);
    EXPECT_EQ(wire[524], 0x89);  // muldiv_ready little-endian
    // The stall counters start at byte 540, so entry 32 is byte 572, and the stall register
    // follows at 573, the offset that later tests patch.
    EXPECT_EQ(wire[540 + 32], 3);
    CPUState b;
    // Clears padding as well as fields, because the memcmp at the end compares whole structs.
    std::memset(&b, 0, sizeof b);
    // The wire form carries no function pointers. This one is set before the read to show that
    // reading leaves it alone, and the other five are copied by hand below so that the final
    // comparison can succeed.
    b.read_word = psx_read_word;
    ASSERT_EQ(psx_cpu_wire_read(&b, wire, sizeof wire), 1);
    EXPECT_EQ(b.read_word, psx_read_word);
    b.write_word = a.write_word;
    b.read_half = a.read_half;
    b.write_half = a.write_half;
    b.read_byte = a.read_byte;
    b.write_byte = a.write_byte;
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
}

// A stored stall register of 32 loads, but as a register the retire step
// can OR another register into without leaving the overlap counters.
TEST(CpuWire, StallRegisterThirtyTwoLoadsAsRegisterZero) {
    CPUState a;
    psx_cpu_state_init(&a);
    uint8_t wire[PSX_CPU_WIRE_BYTES];
    psx_cpu_wire_write(&a, wire);
    wire[573] = 32;
    ASSERT_EQ(psx_cpu_wire_read(&a, wire, sizeof wire), 1);
    // If 32 were kept as it is, 32 | 31 would be 63, far past index 32. Loaded as 0 it gives 31,
    // which is in range.
    EXPECT_LT(a.stall_reg | 31, 33);
}

// A valid record with at most one patch, and the size it is claimed to have. The offset counts
// bytes from the start of the wire form.
struct WireCase {
    const char* what;
    size_t size;
    size_t offset;  // byte or word patched, if any
    uint32_t value;
    int width;      // 1 or 4; 0 = no patch
    int accepted;
};

void PrintTo(const WireCase& c, std::ostream* os) { *os << c.what; }

class CpuWireValidation : public ::testing::TestWithParam<WireCase> {};

// Validation and reading must reach the same verdict, and a refused read must leave the record as
// it was, with no fields half loaded.
TEST_P(CpuWireValidation, Decides) {
    const auto c = GetParam();
    CPUState a;
    psx_cpu_state_init(&a);
    // Larger than the 592-byte record, so the row that claims 593 bytes still points at real
    // storage.
    std::vector<uint8_t> wire(600);
    psx_cpu_wire_write(&a, wire.data());
    if (c.width == 1) wire[c.offset] = uint8_t(c.value);
    if (c.width == 4)
        for (int k = 0; k < 4; ++k) wire[c.offset + k] = uint8_t(c.value >> (8 * k));
    CPUState before = a;
    EXPECT_EQ(psx_cpu_wire_validate(wire.data(), c.size), c.accepted) << c.what;
    EXPECT_EQ(psx_cpu_wire_read(&a, wire.data(), c.size), c.accepted) << c.what;
    if (!c.accepted) {
        EXPECT_EQ(std::memcmp(&a, &before, sizeof a), 0) << c.what;
    }
}

// The rows sit on either side of each limit: a stall register of 32 passes and 33 fails, a delay
// register of 31 passes and 32 fails. In the last row each field is in range by itself, but an
// active delay with register 0 is refused as a combination.
INSTANTIATE_TEST_SUITE_P(
    Wire, CpuWireValidation,
    ::testing::Values(WireCase{"plain", 592, 0, 0, 0, 1},
                      WireCase{"short", 591, 0, 0, 0, 0},
                      WireCase{"long", 593, 0, 0, 0, 0},
                      WireCase{"stall_reg 32", 592, 573, 32, 1, 1},
                      WireCase{"stall_reg 33", 592, 573, 33, 1, 0},
                      WireCase{"prev_load_reg 33", 592, 574, 33, 1, 0},
                      WireCase{"load_reg 255", 592, 575, 255, 1, 0},
                      WireCase{"delay_reg 31", 592, 580, 31, 4, 1},
                      WireCase{"delay_reg 32", 592, 580, 32, 4, 0},
                      WireCase{"delay_active 2", 592, 588, 2, 4, 0},
                      WireCase{"active without register", 592, 588, 1, 4, 0}));

// ---- BIOS file errors end the program ----

using BiosDeathTest = BusTest;

// EXPECT_EXIT runs the statement in a child process, so the exit does not end the test run. The
// expected text is a regular expression, which is why literal parentheses in the messages below
// are escaped.
TEST_F(BiosDeathTest, MissingFileIsFatal) {
    const std::string path = (fennrel_test::temp_dir() / "absent.bin").string();
    EXPECT_EXIT(memory_init(path.c_str()), ::testing::ExitedWithCode(1),
                "FATAL: cannot open BIOS file: " + path);
}

// A FIFO or a folder as the BIOS is named with why, never waited on.
TEST_F(BiosDeathTest, SpecialFileIsFatalAndNamed) {
    const std::filesystem::path dir = fennrel_test::temp_dir();
    const std::filesystem::path fifo = dir / "fifo.bin", folder = dir / "folder.bin";
    // Leftovers of an earlier run go first, because mkfifo fails when the path already exists.
    std::filesystem::remove_all(fifo);
    std::filesystem::remove_all(folder);
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here. A
    // loader that simply opened the path would hang instead of failing.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directories(folder);
    const struct {
        std::filesystem::path path;
        const char* why;
    } cases[] = {{fifo, "it is a FIFO"}, {folder, "it is a folder"}};
    for (const auto& c : cases)
        EXPECT_EXIT(memory_init(c.path.c_str()), ::testing::ExitedWithCode(1),
                    "FATAL: cannot open BIOS file: " + c.path.string() + " \\(" + c.why + "\\)");
}

// One byte short of 524288, the nearest size that must still be refused.
TEST_F(BiosDeathTest, ShortFileIsFatal) {
    const std::string path = fennrel_test::write_bios(524287, "short.bin");
    EXPECT_EXIT(memory_init(path.c_str()), ::testing::ExitedWithCode(1),
                "FATAL: BIOS file " + path + " is 524287 bytes \\(expected 524288\\)");
}

TEST_F(BiosDeathTest, LongFileLoadsItsFirst512K) {
    const std::string path = fennrel_test::write_bios(524288 + 100, "long.bin");
    memory_init(path.c_str());
    // 0xBFC7FFFC is the last ROM word, index 0x7FFFC / 4 = 131071, so its value shows that the
    // load reached the end of the first 512 KiB.
    EXPECT_EQ(psx_read_word(0xBFC7FFFCu), 131071u * 0x01010101u + 0x12345678u);
}

}  // namespace

#include "core/dma/dma.h"
#include "core/cpu/ls_shadow.h"
#include "core/timers/timers.h"
#include "native/native_services.h"

namespace {

// Each block switches on one global mode, makes an access and switches the mode off before going
// on. The order matters: the word stored first is what the shadow replay block expects to find
// untouched, and the DMA block replaces it later.
TEST_F(BusTest, HookedPathsRouteStores) {
    psx_write_word(0x80000100u, 0x11111111u);

    // A render pass keeps writes to devices it cannot roll back away from
    // them (a root counter here), counted by class.
    const uint64_t dropped = g_render_pass_dropped_writes[2];
    // Taken before the pass, so the check can show that counter 0's target kept its value,
    // whatever that was.
    uint16_t counters[3], targets[3];
    uint32_t modes[3], toggles[3], acc[3];
    timers_get_snapshot(counters, modes, targets, toggles, acc);
    g_psx_render_pass_active = 1;
    psx_write_word(0x1F801108u, 0x1234u);
    g_psx_render_pass_active = 0;
    uint16_t targets_after[3];
    timers_get_snapshot(counters, modes, targets_after, toggles, acc);
    EXPECT_EQ(targets_after[0], targets[0]);
    EXPECT_EQ(g_render_pass_dropped_writes[2], dropped + 1);

    // A shadow replay serves reads from its trace and swallows writes.
    g_ls_mode = 2;
    // RAM holds 0x11111111 at this address, so reading 0 shows that the load did not go to RAM.
    // Once the mode is off, the old value must still be there, which shows that the store was
    // swallowed.
    EXPECT_EQ(psx_read_word(0x80000100u), 0u);
    psx_write_word(0x80000100u, 0x33333333u);
    g_ls_mode = 0;
    EXPECT_EQ(psx_read_word(0x80000100u), 0x11111111u);

    // The overlay loader's flush hook sees every write first.
    static uint32_t seen_addr, seen_val;
    // The hook gets the address and value through statics, since the lambda captures nothing. It
    // is set back to null right after the one store it is meant to see.
    g_overlay_flush_pending_cycles = [](uint32_t a, uint32_t v) {
        seen_addr = a;
        seen_val = v;
    };
    psx_write_half(0x80000102u, 0x4444u);
    g_overlay_flush_pending_cycles = nullptr;
    EXPECT_EQ(seen_addr, 0x80000102u);
    EXPECT_EQ(seen_val, 0x4444u);

    // A DMA store reaches RAM even with the cache isolated.
    cpu.cop0[PSX_COP0_SR] |= 0x10000u;
    // A nonzero depth marks the store as made by DMA. A guest store with the same status bit set
    // would be diverted or lost, as IsolatedStoreTest shows.
    g_dma_exec_depth = 1;
    psx_write_word(0x80000100u, 0x55555555u);
    g_dma_exec_depth = 0;
    cpu.cop0[PSX_COP0_SR] &= ~0x10000u;
    EXPECT_EQ(psx_read_word(0x80000100u), 0x55555555u);

    // A recording capture becomes unreplayable on a port access.
    g_ds_recording = 1;
    // Cleared by hand so that a change can be seen. The RAM load must leave it at 0, and the load
    // from the GPU port at 0x1F801814 must set it.
    g_ds_not_replayable = 0;
    psx_read_word(0x80000100u);
    EXPECT_EQ(g_ds_not_replayable, 0u);
    psx_read_word(0x1F801814u);
    EXPECT_EQ(g_ds_not_replayable, 1u);
    g_ds_recording = 0;
}

}  // namespace

namespace {

// A run of word stores (the store-loop skip's) leaves RAM and every account
// the bus keeps as the same stores made one by one: store count, last store,
// the kernel pages' first-store marks, the D44 ring and the low shadow words;
// a run into the text image goes one by one itself.
struct StoreRunCase {
    // A run of count words, each step bytes from the one before. The step is signed, so a run can
    // go downwards.
    uint32_t address;
    int32_t step;
    uint32_t count;
    bool text_image;  // a text image at 0x8000 for the run
};

class StoreRunTest : public BusTest, public ::testing::WithParamInterface<StoreRunCase> {};

// What one run leaves behind. The counters are kept as differences from their values before the
// run, since they are not assumed to start at zero, while RAM, the dirty bitmap and the shadow are
// copied whole.
struct StoreEffects {
    std::vector<uint8_t> ram;
    uint64_t stores;
    uint32_t last_addr, last_val, code_gen;
    std::vector<uint32_t> dirty;
    uint64_t d44;
    D44Record d44_last;
    std::vector<uint8_t> shadow;
};

TEST_P(StoreRunTest, SameAsOneByOne) {
    const StoreRunCase c = GetParam();
    static uint8_t text[0x1000];
    auto run = [&](bool as_run) {
        boot();
        if (c.text_image) dirty_ram_register_text_image(0x8000u, text, sizeof text);
        g_psx_track_last_store = 1;
        const uint64_t stores = g_guest_store_count;
        const uint32_t gen = g_dirty_ram_code_gen;
        const uint64_t d44 = g_d44_seq;
        if (as_run) {
            psx_write_word_run_raw(c.address, 0xA5A5A5A5u, c.step, c.count);
        } else {
            // The step is converted to unsigned, so a step of -4 becomes 0xFFFFFFFC and the sum
            // wraps modulo 2^32 to lower addresses.
            for (uint32_t j = 0; j < c.count; ++j)
                psx_write_word_raw(c.address + j * uint32_t(c.step), 0xA5A5A5A5u);
        }
        StoreEffects e;
        // The first 128 KiB hold the runs in the table: the highest ends at 0x12000 + 99 * 16 =
        // 0x12630.
        e.ram.assign(memory_get_ram_ptr(), memory_get_ram_ptr() + 0x20000);
        e.stores = g_guest_store_count - stores;
        e.last_addr = g_guest_last_store_addr;
        e.last_val = g_guest_last_store_val;
        e.code_gen = g_dirty_ram_code_gen - gen;
        for (uint32_t i = 0; i < dirty_ram_get_bitmap_word_count(); ++i)
            e.dirty.push_back(dirty_ram_get_bitmap_word(i));
        e.d44 = g_d44_seq - d44;
        // The sequence number points at the next slot to fill, so the newest record is one before
        // it. Adding the ring size first keeps the subtraction from going below zero when the
        // sequence is 0.
        e.d44_last = g_d44_ring[(g_d44_seq + D44_RING_SIZE - 1) % D44_RING_SIZE];
        e.shadow.assign(memory_low_ram_shadow(), memory_low_ram_shadow() + 16);
        g_psx_track_last_store = 0;
        return e;
    };
    const StoreEffects one = run(false), whole = run(true);
    // Ties the run to the number asked for, because comparing the two paths alone would also pass
    // if both counted wrongly in the same way.
    EXPECT_EQ(whole.stores, uint64_t(c.count));
    EXPECT_EQ(whole.stores, one.stores);
    EXPECT_EQ(whole.last_addr, one.last_addr);
    EXPECT_EQ(whole.last_val, one.last_val);
    EXPECT_EQ(whole.code_gen, one.code_gen);
    EXPECT_EQ(whole.dirty, one.dirty);
    EXPECT_TRUE(whole.ram == one.ram);
    EXPECT_EQ(whole.d44, one.d44);
    EXPECT_EQ(whole.d44_last.old_value, one.d44_last.old_value);
    EXPECT_EQ(whole.d44_last.new_value, one.d44_last.new_value);
    EXPECT_EQ(whole.shadow, one.shadow);
}

// A DMA word store taken by psx_dma_ram_store_word leaves what
// psx_write_word leaves, wherever it lands and whatever watches the bus:
// RAM, the store count, the text image's modified pages, the kernel's
// dirty pages, the watched page's generation, the write probes.
struct DmaStoreCase {
    // One store with a single condition switched on around it. Here p is a physical address
    // without segment bits, which the test also uses to index bitmaps.
    const char* name;
    uint32_t p;
    uint32_t value;
    int setup;  // 0 none, 1 text image at 0x20000, 2 watched page, 3 parity probe, 4 last store tracked,
                // 5 the word marked as run
};

class DmaStoreTest : public BusTest, public ::testing::WithParamInterface<DmaStoreCase> {};

// Makes the same store twice, each from a fresh boot: through the bus, then through the DMA
// function. The differences and copies gathered after each must agree.
TEST_P(DmaStoreTest, SameAsTheBusStore) {
    const DmaStoreCase c = GetParam();
    static uint8_t text[0x1000];
    struct Effects {
        std::vector<uint8_t> ram;
        uint64_t stores = 0, parity = 0;
        uint32_t modified = 0, pagegen = 0, last_addr = 0, exec_marks = 0;
        uint64_t d44 = 0;
        std::vector<uint8_t> shadow;
        std::vector<uint32_t> dirty;
        int plain = 0;
    };
    auto run = [&](bool fast) {
        boot();
        std::memset(text, 0x11, sizeof text);
        if (c.setup == 1) dirty_ram_register_text_image(0x20000u, text, sizeof text);
        if (c.setup == 2) overlay_watch_set_range(c.p & ~0xFFFu, 0x1000);
        if (c.setup == 3) parity_trace_arm(c.p, 4);
        if (c.setup == 4) g_psx_track_last_store = 1;
        if (c.setup == 5) {
            // Sets the marks by hand, one bit per word and one per 4 KiB page. For 0x32010 that is
            // bit 4 of entry 0x640 in the first bitmap, and bit 18 of entry 1 in the second.
            g_dirty_ram_exec_pc_bitmap[c.p >> 7] |= 1u << ((c.p >> 2) & 31);
            g_dirty_ram_exec_page_bitmap[c.p >> 17] |= 1u << ((c.p >> 12) & 31);
        }
        Effects e;
        const uint64_t stores = g_guest_store_count, parity = parity_trace_write_count();
        const uint32_t gen = overlay_watch_pagegen_sum(c.p, 4);
        const uint64_t d44 = g_d44_seq;
        // Raised for the bus store too, so that both paths run as DMA and differ in the function
        // alone. The plain flag is asked for inside this span and handed to the DMA store.
        ++g_dma_exec_depth;
        e.plain = psx_dma_ram_stores_plain();
        if (fast)
            psx_dma_ram_store_word(c.p, c.value, e.plain);
        else
            psx_write_word(c.p, c.value);
        --g_dma_exec_depth;
        e.ram.assign(memory_get_ram_ptr(), memory_get_ram_ptr() + 0x40000);
        e.stores = g_guest_store_count - stores;
        e.parity = parity_trace_write_count() - parity;
        e.modified = dirty_ram_text_modified_bitmap_word(0);
        e.pagegen = overlay_watch_pagegen_sum(c.p, 4) - gen;
        e.last_addr = g_guest_last_store_addr;
        e.d44 = g_d44_seq - d44;
        e.shadow.assign(memory_low_ram_shadow(), memory_low_ram_shadow() + 16);
        e.exec_marks = g_dirty_ram_exec_pc_bitmap[c.p >> 7] | g_dirty_ram_exec_page_bitmap[c.p >> 17];
        for (uint32_t i = 0; i < dirty_ram_get_bitmap_word_count(); ++i)
            e.dirty.push_back(dirty_ram_get_bitmap_word(i));
        // Tracking, the parity probe and the page watch are undone here, so that the second run,
        // and later tests, do not inherit them.
        g_psx_track_last_store = 0;
        parity_trace_disarm();
        if (c.setup == 2) overlay_watch_clear_range(c.p & ~0xFFFu, 0x1000);
        return e;
    };
    const Effects bus = run(false), dma = run(true);
    // Only the armed probe and last-store tracking make stores not plain. A text image, a watched
    // page or words marked as run still give 1, so in those rows the DMA function has to keep the
    // accounts itself.
    EXPECT_EQ(dma.plain, c.setup == 3 || c.setup == 4 ? 0 : 1);  // the probe and the tracking only
    EXPECT_TRUE(dma.ram == bus.ram);
    EXPECT_EQ(dma.stores, 1u);
    EXPECT_EQ(dma.stores, bus.stores);
    EXPECT_EQ(dma.parity, bus.parity);
    EXPECT_EQ(dma.modified, bus.modified);
    EXPECT_EQ(dma.pagegen, bus.pagegen);
    EXPECT_EQ(dma.last_addr, bus.last_addr);
    EXPECT_EQ(dma.exec_marks, bus.exec_marks);
    EXPECT_EQ(dma.d44, bus.d44);
    EXPECT_EQ(dma.shadow, bus.shadow);
    EXPECT_EQ(dma.dirty, bus.dirty);
}

// The lambda turns each row's name into the test's name. Googletest wants such names unique and
// free of spaces or punctuation, hence the underscores.
INSTANTIATE_TEST_SUITE_P(
    Dma, DmaStoreTest,
    ::testing::Values(DmaStoreCase{"plain", 0x30000u, 0xDEADBEEFu, 0}, DmaStoreCase{"kernel", 0x2000u, 7, 0},
                      DmaStoreCase{"card_value", 0x30004u, 0x2000u, 0}, DmaStoreCase{"text", 0x20010u, 5, 1},
                      DmaStoreCase{"watched", 0x31000u, 9, 2}, DmaStoreCase{"parity", 0x30008u, 3, 3},
                      DmaStoreCase{"tracked", 0x3000Cu, 4, 4}, DmaStoreCase{"marked_as_run", 0x32010u, 6, 5},
                      DmaStoreCase{"d44", 0xD44u, 0x55u, 0}, DmaStoreCase{"low_word", 0xCu, 8, 0}),
    [](const ::testing::TestParamInfo<DmaStoreCase>& i) { return std::string(i.param.name); });

// The downward run ends at 0x1FF0 - 0x7EF * 4 = 0x34, so it crosses from page 1 into page 0. The
// text row starts 0x100 bytes below the image: its first 64 words fall outside and the remaining
// 192 inside.
INSTANTIATE_TEST_SUITE_P(Runs, StoreRunTest,
                         ::testing::Values(StoreRunCase{0x80000010u, 4, 0x3FFC, false},  // the kernel area's clear
                                           StoreRunCase{0x80001FF0u, -4, 0x7F0, false},   // downwards, two pages
                                           StoreRunCase{0xA0000000u, 4, 64, false},       // the low shadow words
                                           StoreRunCase{0x80000D00u, 8, 64, false},       // over the D44 word
                                           StoreRunCase{0x80007F00u, 4, 0x100, true},     // into the text image
                                           StoreRunCase{0x80012000u, 16, 100, false}));   // above the kernel

}  // namespace
