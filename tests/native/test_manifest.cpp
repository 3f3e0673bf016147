// Shard manifests, shard names and the callback table: what the loader
// accepts from the cache directory and what it refuses.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "native/overlay/overlay_abi.h"
#include "native/overlay/loader_state.h"
#include "geometry/pgxp.h"
#include "geometry/widescreen.h"
#include "temp_folder.h"

namespace {

// Pins down what the overlay loader reads from manifests and shard names, and which functions sit
// in its callback table. Manifest texts go through parse(), which gathers the parser's
// out-parameters and the first record into one Parsed value, so a test can compare fields after
// the parser's array is gone. Other checks call the file reader, the structural check and the name
// parser directly. The manifest tests share kManifestFn, a small valid manifest that many cases
// extend or prefix.
struct Parsed {
    bool ok;
    int count;
    uint64_t pair;
    int has_pair;
    int provenance;
    uint32_t segment;
    OverlayManifestFunction first;
};

// The text goes in with its length, so a NUL byte inside it reaches the parser. A refused text
// leaves first zeroed, because p starts value-initialised.
Parsed parse(const std::string& text) {
    Parsed p{};
    OverlayManifestFunction* r =
        parse_manifest_text(text.data(), text.size(), &p.count, &p.pair, &p.has_pair, &p.provenance, &p.segment);
    p.ok = r != nullptr;
    // The record is copied out before the free below, since the array belongs to the caller once
    // the parser returns it.
    if (r) p.first = r[0];
    std::free(r);
    return p;
}

const std::string kManifestFn = "F 80010000 12345678\nR 80010000 00000040\n";

TEST(Manifest, AcceptsAndRefusesWholeFiles) {
    // Sixteen 4-byte ranges that start 16 bytes apart, from 80010000 to 800100F0, so none overlap
    // and the entry lies in the first. Adding 80020000 overlaps nothing either, which leaves the
    // number of ranges as the reason to refuse the 17th.
    const std::string ranges16 = [] {
        std::string s = "F 80010000 0\n";
        for (int i = 0; i < 16; ++i) {
            char b[40];
            std::snprintf(b, sizeof b, "R %08X 4\n", 0x80010000u + 16u * unsigned(i));
            s += b;
        }
        return s;
    }();
    // With its CR this line has 131 characters, well under the 159 of the other length case, so it
    // tests the separate limit on what stands before a CR.
    const std::string long_line = "# " + std::string(128, 'x') + "\r\n";  // 130 before the CR
    const std::string ok_line = "# " + std::string(126, 'x') + "\r\n";    // 128 before the CR
    struct Case {
        const char* what;
        // The NUL case is built with an explicit length of 6, because a plain literal would end at
        // the NUL and lose the rest of the line.
        std::string text;
        // The verdict is for the whole text: one bad function refuses the file even when a valid
        // one follows it, as in "function without ranges".
        bool ok;
    } cases[] = {
        {"one function", kManifestFn, true},
        {"only comments and a provenance header", "# fennrel overlay provenance hosted-v1\n# hi\n", false},
        {"empty", "", false},
        {"S after the first F", kManifestFn + "S 80000000\n", false},
        {"S twice", "S 80000000\nS 80000000\n" + kManifestFn, false},
        {"R before any F is ignored", "R 80020000 4\n" + kManifestFn, true},
        {"KSEG1 entry without S", "F A0010000 0\nR 80010000 40\n", false},
        {"KSEG1 entry under S A0000000", "S A0000000\nF A0010000 0\nR 80010000 40\n", true},
        {"S with low bits", "S 80000004\n" + kManifestFn, false},
        {"16 ranges", ranges16, true},
        {"a 17th range", ranges16 + "R 80020000 4\n", false},
        {"range of length 0", kManifestFn + "R 80020000 0\n", false},
        {"two functions, same entry", kManifestFn + kManifestFn, false},
        {"same entry in another segment", "F 00010000 0\nR 80010000 4\n" + kManifestFn, false},
        {"130 characters before the CR", long_line + kManifestFn, false},
        {"128 characters before the CR", ok_line + kManifestFn, true},
        {"line over 159 characters", "#" + std::string(170, 'y') + "\n" + kManifestFn, false},
        {"byte 0x80", "# \x80\n" + kManifestFn, false},
        {"NUL byte", std::string("# a\0b\n", 6) + kManifestFn, false},
        {"P of 16 digits", "P 0123456789ABCDEF\n" + kManifestFn, true},
        {"P of 17 digits", "P 0123456789ABCDEF0\n" + kManifestFn, false},
        {"P twice", "P 1\nP 2\n" + kManifestFn, false},
        {"F with 9 digits", "F 080010000 0\nR 80010000 4\n", false},
        {"F with a missing number", "F 80010000\nR 80010000 4\n", false},
        {"trailing text after a record", "F 80010000 0 x\nR 80010000 4\n", false},
        {"free text starting with a letter", "Fine words\n" + kManifestFn, true},
        {"entry outside its ranges", "F 80010100 0\nR 80010000 40\n", false},
        {"function without ranges", "F 80020000 0\n" + kManifestFn, false},
        {"range past 8 MiB", "F 807FFFF0 0\nR 807FFFF0 20\n", false},
        {"last function structurally invalid (misaligned range)", "F 80010002 0\nR 80010002 8\n", false},
        {"CRLF lines", "F 80010000 1\r\nR 80010000 8\r\n", true},
        {"leading whitespace", "  \tF 80010000 1\n \vR 80010000 8\n", true},
        {"I naming the function before it", kManifestFn + "I 80010000\n", true},
        {"I before its ranges", "F 80010000 0\nI 80010000\nR 80010000 40\n", true},
        {"I before any F", "I 80010000\n" + kManifestFn, false},
        {"I naming another entry", kManifestFn + "I 80010004\n", false},
        {"I without its entry", kManifestFn + "I\n", false},
    };
    for (const Case& c : cases) EXPECT_EQ(parse(c.text).ok, c.ok) << c.what;
}

TEST(Manifest, ReadsFieldsAndGrowsPastTheFirstThousand) {
    // Sixteen F digits fill the 64-bit pair exactly, so a value cut to 32 bits would show. The
    // entry is in KSEG1 while its ranges are written in KSEG0, which the S line permits.
    Parsed p = parse("# fennrel overlay provenance orphan-v1\nS A0000000\nP FFFFFFFFFFFFFFFF\n"
                     "F A0010000 DEADBEEF\nR 80010000 10\nR 80010020 8\n");
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.count, 1);
    EXPECT_EQ(p.segment, 0xA0000000u);
    EXPECT_EQ(p.has_pair, 1);
    EXPECT_EQ(p.pair, ~0ull);
    EXPECT_EQ(p.provenance, OVERLAY_PROVENANCE_ORPHAN);
    EXPECT_EQ(p.first.entry, 0xA0010000u);
    EXPECT_EQ(p.first.crc, 0xDEADBEEFu);
    EXPECT_EQ(p.first.range_count, 2);
    EXPECT_EQ(p.first.range_start[1], 0x80010020u);
    EXPECT_EQ(p.first.range_len[1], 8u);

    // The functions whose first reach runs interpreted.
    using overlay_internal::manifest_interpret_first;
    const std::string marked = "F 80010000 0\nR 80010000 40\n \tI 80010000\r\nF 80020000 0\nR 80020000 4\n"
                               "F 80030000 0\nI 80030000\nR 80030000 4";
    ASSERT_TRUE(parse(marked).ok);
    // The marked entries come back in file order.
    EXPECT_EQ(manifest_interpret_first(marked.data(), marked.size()), (std::vector<uint32_t>{0x80010000u, 0x80030000u}));
    EXPECT_TRUE(manifest_interpret_first(kManifestFn.data(), kManifestFn.size()).empty());

    EXPECT_EQ(parse("# fennrel overlay provenance hosted-v1\n" + kManifestFn).provenance, OVERLAY_PROVENANCE_HOSTED);
    // The provenance line has to match exactly and stand once: a trailing space or a repeat gives
    // -1, which is kept apart from the 0 of a manifest with no such line.
    EXPECT_EQ(parse("# fennrel overlay provenance hosted-v1 \n" + kManifestFn).provenance, -1);
    EXPECT_EQ(parse("# fennrel overlay provenance hosted-v1\n# fennrel overlay provenance hosted-v1\n" + kManifestFn)
                  .provenance,
              -1);
    EXPECT_EQ(parse(kManifestFn).provenance, 0);

    std::string big;
    for (unsigned i = 0; i < 1025; ++i) {
        char b[64];
        // Entries 4 bytes apart with 4-byte ranges touch but never overlap, so 1025 functions, the
        // last at 80011000, are valid together.
        std::snprintf(b, sizeof b, "F %08X 0\nR %08X 4\n", 0x80010000u + 4 * i, 0x80010000u + 4 * i);
        big += b;
    }
    const Parsed g = parse(big);
    ASSERT_TRUE(g.ok);
    EXPECT_EQ(g.count, 1025);

    // From a file; a missing file is refused.
    std::string path_name = fennrel_test::temp_path("fennrel-manifest-XXXXXX");
    // mkstemp writes the final name over the X's in place, so it needs the string's own writable
    // buffer.
    const int fd = mkstemp(path_name.data());
    const char* path = path_name.c_str();
    ASSERT_GE(fd, 0);
    FILE* f = fdopen(fd, "w");
    std::fputs(kManifestFn.c_str(), f);
    // Closing flushes the text to disk, without which the read below could find an empty file; it
    // also closes fd, which fdopen took over.
    std::fclose(f);
    int count = 0;
    // The four null arguments show that a caller may leave out the outputs it does not want.
    OverlayManifestFunction* r = parse_manifest(path, &count, nullptr, nullptr, nullptr, nullptr);
    EXPECT_NE(r, nullptr);
    EXPECT_EQ(count, 1);
    std::free(r);
    // Removing the file sets up the missing-file check and also frees the name, as mkfifo fails on
    // a path that exists.
    std::remove(path);
    EXPECT_EQ(parse_manifest(path, &count, nullptr, nullptr, nullptr, nullptr), nullptr);
    // A FIFO in the manifest's place is refused without waiting.
    ASSERT_EQ(::mkfifo(path, 0600), 0);
    // A plain blocking open of a FIFO for reading waits for a writer, and none comes here, so a
    // reader that did that would hang the test.
    EXPECT_EQ(parse_manifest(path, &count, nullptr, nullptr, nullptr, nullptr), nullptr);
    // count was 1 after the good read, so 0 shows that a refusal resets it.
    EXPECT_EQ(count, 0);
    std::remove(path);
}

TEST(Manifest, StructuralValidity) {
    // Builds a record without the parser, so shapes can be tried one by one. valid is set to 1
    // beforehand, leaving the entry and the ranges to decide the result.
    auto rec = [](uint32_t entry, std::initializer_list<std::pair<uint32_t, uint32_t>> ranges) {
        OverlayManifestFunction f{};
        f.entry = entry;
        f.valid = 1;
        for (auto [s, l] : ranges) {
            f.range_start[f.range_count] = s;
            f.range_len[f.range_count] = l;
            ++f.range_count;
        }
        return f;
    };
    // A range excludes its end: 80010000 with length 8 holds the words at 80010000 and 80010004,
    // so an entry at 80010004 passes and one at 80010008 does not. The overlapping pair shares the
    // word at 80010004. The misaligned entry 80010002 lies inside its range, so alignment alone
    // refuses it.
    struct Case {
        const char* what;
        OverlayManifestFunction f;
        int ok;
    } cases[] = {
        {"plain", rec(0x80010000u, {{0x80010000u, 8}}), 1},
        {"KUSEG entry", rec(0x00010000u, {{0x80010000u, 8}}), 1},
        {"KSEG2 entry", rec(0xC0010000u, {{0x80010000u, 8}}), 0},
        {"entry at the last word", rec(0x80010004u, {{0x80010000u, 8}}), 1},
        {"entry past the end", rec(0x80010008u, {{0x80010000u, 8}}), 0},
        {"range start in KSEG1", rec(0x80010000u, {{0xA0010000u, 8}}), 0},
        {"length 2", rec(0x80010000u, {{0x80010000u, 2}}), 0},
        {"overlapping ranges", rec(0x80010000u, {{0x80010000u, 8}, {0x80010004u, 8}}), 0},
        {"misaligned entry", rec(0x80010002u, {{0x80010000u, 8}}), 0},
        {"no ranges", rec(0x80010000u, {}), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(man_structurally_valid(&c.f), c.ok) << c.what;
}

TEST(Manifest, ShardNames) {
    uint32_t region = 0, hash = 0;
    EXPECT_EQ(psx_overlay_cache_name_parse("8001aBcD_DeadBeef.so", &region, &hash), 1);
    EXPECT_EQ(region, 0x8001ABCDu);
    EXPECT_EQ(hash, 0xDEADBEEFu);
    // A third hex field is accepted, but hash still comes from the second: 1, not FFFFFFFF.
    EXPECT_EQ(psx_overlay_cache_name_parse("80010000_00000001_FFFFFFFF.so", &region, &hash), 1);
    EXPECT_EQ(hash, 1u);
    // These names miss the pattern by little: a short region, another extension, a wrong
    // separator, a digit that is not hex, an underscore with nothing after it, a character in
    // front.
    for (const char* bad : {"8001_00000001.so", "80010000_00000001.dll", "80010000-00000001.so",
                            "80010000_0000000g.so", "80010000_00000001_.so", "x80010000_00000001.so", ""})
        EXPECT_EQ(psx_overlay_cache_name_parse(bad, &region, &hash), 0) << bad;
    uint32_t v = 0;
    // Eight digits are read and what follows is ignored, so checking the rest of a name is up to
    // the caller; seven digits fail.
    EXPECT_EQ(parse_hex8("0123abCDzz", &v), 1);
    EXPECT_EQ(v, 0x0123ABCDu);
    EXPECT_EQ(parse_hex8("0123abC", &v), 0);
}

TEST(Manifest, CallbackTableAndConstants) {
    const OverlayHostCallbacks* cb = overlay_loader_callbacks();
    ASSERT_NE(cb, nullptr);
    EXPECT_EQ(cb->slot[7], nullptr);
    EXPECT_NE(cb->slot[OVERLAY_SLOT_DISPATCH_CALL], nullptr);
    // This slot holds the address of a second table, not a function, hence the cast before its
    // five entries are compared in order.
    const void* const* pgxp = static_cast<const void* const*>(cb->slot[OVERLAY_SLOT_PGXP_TABLE]);
    ASSERT_NE(pgxp, nullptr);
    EXPECT_EQ(pgxp[0], reinterpret_cast<const void*>(&psx_pgxp_load));
    EXPECT_EQ(pgxp[1], reinterpret_cast<const void*>(&psx_pgxp_store));
    EXPECT_EQ(pgxp[2], reinterpret_cast<const void*>(&psx_pgxp_alu));
    EXPECT_EQ(pgxp[3], reinterpret_cast<const void*>(&psx_pgxp_muldiv));
    EXPECT_EQ(pgxp[4], reinterpret_cast<const void*>(&psx_pgxp_cop2));
    // Pairs of slot number and expected function. The order of the list does not matter, since the
    // loop below indexes by the number in the pair.
    const std::pair<int, const void*> slots[] = {
        {12, reinterpret_cast<const void*>(&psx_ws_backdrop_x)},
        {15, reinterpret_cast<const void*>(&psx_ws_backdrop_value)},
        {34, reinterpret_cast<const void*>(&psx_ws_player_x_bound)},
        {36, reinterpret_cast<const void*>(&psx_ws_depth_bound)},
        {37, reinterpret_cast<const void*>(&psx_ws_plane_nx)},
        {38, reinterpret_cast<const void*>(&psx_ws_xclip_bound)},
        {39, reinterpret_cast<const void*>(&psx_ws_cull_keep_result)},
        {40, reinterpret_cast<const void*>(&psx_ws_aspect_cone_result)},
        {41, reinterpret_cast<const void*>(&psx_ws_angle_widen)},
        {44, reinterpret_cast<const void*>(&psx_ws_screen_x_bound)},
        {47, reinterpret_cast<const void*>(&psx_ws_masked_reject)},
        {48, reinterpret_cast<const void*>(&psx_ws_nclip_branch)},
        {49, reinterpret_cast<const void*>(&psx_ws_cull_scale)},
        {14, reinterpret_cast<const void*>(&psx_ws_sprite_tag)},
        {59, reinterpret_cast<const void*>(&psx_ws_bg2d_cols)},
        {60, reinterpret_cast<const void*>(&psx_ws_bg2d_startcol)},
        {61, reinterpret_cast<const void*>(&psx_ws_bg2d_startx)},
        {62, reinterpret_cast<const void*>(&psx_ws_bg2d_stream_left)},
        {63, reinterpret_cast<const void*>(&psx_ws_bg2d_stream_right)},
        {64, reinterpret_cast<const void*>(&psx_ws_bg2d_undercap)},
        {65, reinterpret_cast<const void*>(&psx_ws_selk_bg_bufbase)},
        {66, reinterpret_cast<const void*>(&psx_ws_selk_bg_stage_init)},
    };
    for (auto [slot, f] : slots) EXPECT_EQ(cb->slot[slot], f) << "slot " << slot;
    // These values are written out as literals, so changing one in the loader fails here until the
    // test is changed with it.
    EXPECT_EQ(overlay_loader_abi_tag(), 37u);
    EXPECT_EQ(overlay_loader_codegen_hash(), 0x5E1D43A9u);
    EXPECT_EQ(overlay_loader_codegen_ver(), 30u);
    #if defined(__linux__) && defined(__x86_64__)
    EXPECT_STREQ(overlay_loader_arch_abi(), "linux-x86_64");
#endif
    // The literal above is checked on one platform; this comparison with the header's macro holds
    // on the others too.
    EXPECT_STREQ(overlay_loader_arch_abi(), OVERLAY_ARCH_ABI);
    EXPECT_EQ(std::string(overlay_loader_arch_abi()).find("unknown"), std::string::npos);
}

}  // namespace
