/*
 * Checks how BIOS backends are registered, looked up, activated and handed over, using made-up
 * images and callbacks that count their calls. Activation publishes a backend's image, kernel
 * bodies and patch ranges through globals and routes the psx_dispatch functions to its callbacks.
 * It also clears call emulation, so psx_bios_hle_configure has to come after it, whereas a
 * hand-over keeps the emulation running. Backends that get accepted are static, because the
 * globals go on pointing at them after the call.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/bios/bios_backend.h"
#include "core/bios/bios_hle.h"

namespace {

// Shared by both callbacks, so tests that read it set it to zero first.
int g_dispatch_calls = 0;
void count_dispatch(CPUState*, uint32_t) { ++g_dispatch_calls; }
void count_dispatch_call(CPUState*, uint32_t, uint32_t) { ++g_dispatch_calls; }
int entry_is_a0(uint32_t pc) { return pc == 0xA0; }

// Fills in both anchors, the shell entry and the event return, so a test that needs one missing
// must clear it. The id is kept as a pointer, which is why callers pass string literals.
PsxBiosImage make_image(const char* id, uint32_t bundled, uint32_t crc) {
    PsxBiosImage img{};
    img.size = 524288;
    img.crc32 = crc;
    img.image_wordsum = 0x12345678;
    img.sha256 = "00";
    img.image_id = id;
    img.bundled = bundled;
    img.shell_entry_phys = 0x30000;
    img.deliver_event_ret = 0x1000;
    return img;
}

}  // namespace

// The registry is one per process; each case runs in its own process.
TEST(BiosRegistry, EdgeCases) {
    // Index i belongs to backends[i] and has CRC i + 1, so the lookup of CRC 5 further down must
    // find index 4.
    static PsxBiosImage images[10] = {
        make_image("bundled", 1, 1), make_image("b1", 0, 2), make_image("b2", 0, 3),
        make_image("b3", 0, 4),      make_image("b4", 0, 5), make_image("b5", 0, 6),
        make_image("b6", 0, 7),      make_image("b7", 0, 8), make_image("b8", 0, 9),
        make_image(nullptr, 0, 10)};
    static PsxBiosBackend backends[10];
    for (int i = 0; i < 10; ++i) {
        backends[i] = PsxBiosBackend{&images[i], count_dispatch, count_dispatch_call, nullptr, 0, 0,
                                     nullptr, 0, 0, nullptr};
    }
    static PsxBiosBackend no_image{nullptr, count_dispatch, count_dispatch_call, nullptr, 0, 0, nullptr, 0, 0,
                                   nullptr};

    EXPECT_EQ(psx_bios_registry_seeded_count(), 0u);
    EXPECT_EQ(psx_bios_has_selectable(), 0);

    // One registration and the registry's expected state after it. The counts build on the rows
    // before, so the order of the table matters.
    struct Step {
        const char* what;
        const PsxBiosBackend* backend;
        int result;
        uint32_t count_after;
        int selectable_after;
    };
    // The bundled image takes one of the eight places without being selectable. With b1 to b7 the
    // registry is full and b8 is refused, but a record already present is still answered with 1
    // and adds nothing.
    const Step steps[] = {
        {"null record", nullptr, 0, 0, 0},
        {"record without image", &no_image, 0, 0, 0},
        {"bundled image only", &backends[0], 1, 1, 0},
        {"same record again", &backends[0], 1, 1, 0},
        {"first selectable", &backends[1], 1, 2, 1},
        {"third", &backends[2], 1, 3, 1},
        {"fourth", &backends[3], 1, 4, 1},
        {"fifth", &backends[4], 1, 5, 1},
        {"sixth", &backends[5], 1, 6, 1},
        {"seventh", &backends[6], 1, 7, 1},
        {"eighth", &backends[7], 1, 8, 1},
        {"ninth distinct is refused", &backends[8], 0, 8, 1},
        {"re-registering a present one still answers 1", &backends[7], 1, 8, 1},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(psx_bios_register(s.backend), s.result) << s.what;
        EXPECT_EQ(psx_bios_registry_seeded_count(), s.count_after) << s.what;
        EXPECT_EQ(psx_bios_has_selectable(), s.selectable_after) << s.what;
    }

    EXPECT_EQ(psx_bios_find("b3"), &backends[3]);
    // A refused record leaves no trace, so its id is unknown.
    EXPECT_EQ(psx_bios_find("b8"), nullptr);
    EXPECT_EQ(psx_bios_find(nullptr), nullptr);
    EXPECT_EQ(psx_bios_find("B3"), nullptr);  // byte-exact
    EXPECT_EQ(psx_bios_bundled(), &backends[0]);
    // Lookup by image needs both values to match: the same CRC with a size one byte smaller finds
    // nothing.
    EXPECT_EQ(psx_bios_find_by_image(524288, 5), &backends[4]);
    EXPECT_EQ(psx_bios_find_by_image(524287, 5), nullptr);
}

TEST(BiosRegistry, DispatchBeforeActivationDoesNothing) {
    CPUState cpu{};
    // An arbitrary marker: if either dispatch touched the program counter, the check below would
    // see it.
    cpu.pc = 0x1234;
    g_dispatch_calls = 0;
    psx_dispatch(&cpu, 0xBFC00000);
    psx_dispatch_call(&cpu, 0x80010000, 0x80020000);
    EXPECT_EQ(g_dispatch_calls, 0);
    EXPECT_EQ(cpu.pc, 0x1234u);
    EXPECT_EQ(psx_bios_is_entry(0xA0), 0);
    EXPECT_EQ(psx_bios_active, nullptr);
}

TEST(BiosRegistry, ActivationCopiesDescriptorAndTurnsCallEmulationOff) {
    static PsxBiosImage img = make_image("act", 0, 0xCAFE);
    // Static because activation publishes the arrays by address; the checks below compare
    // pointers, not contents.
    static const PsxBiosKernelBody bodies[2] = {{0x500, 0x500, 0x600}, {0x700, 0x700, 0x780}};
    static const PsxBiosPatchRange ranges[1] = {{0x100, 0x200}};
    static PsxBiosBackend b{&img, count_dispatch, count_dispatch_call, bodies, 2, 0, ranges, 1, 0, entry_is_a0};
    static PsxBiosBackend no_image{nullptr, count_dispatch, count_dispatch_call, nullptr, 0, 0, nullptr, 0, 0,
                                   nullptr};

    EXPECT_EQ(psx_bios_activate(&no_image), 0);
    EXPECT_EQ(psx_bios_activate(nullptr), 0);
    EXPECT_EQ(psx_bios_active, nullptr);

    ASSERT_EQ(psx_bios_activate(&b), 1);
    // Switches emulation on first, so that the null hook after the second activation is known to
    // come from that activation.
    psx_bios_hle_configure(1, 1);
    EXPECT_NE(g_psx_bios_hle_hook, nullptr);
    ASSERT_EQ(psx_bios_activate(&b), 1);  // activation switches emulation off again
    EXPECT_EQ(g_psx_bios_hle_hook, nullptr);
    EXPECT_EQ(psx_bios_hle_enabled(), 0);
    EXPECT_EQ(psx_bios_hle_boot_skip_enabled(), 0);

    // The descriptor is copied into a global, so its bytes are compared. The string members match
    // because the copy holds the same pointers.
    EXPECT_EQ(std::memcmp(&psx_bios_image, &img, sizeof img), 0);
    EXPECT_EQ(psx_bios_kernel_bodies, bodies);
    EXPECT_EQ(psx_bios_kernel_body_count, 2u);
    EXPECT_EQ(psx_bios_kernel_patch_ranges, ranges);
    EXPECT_EQ(psx_bios_kernel_patch_range_count, 1u);
    // The answer comes from the backend's own predicate, which accepts 0xA0 and nothing else.
    EXPECT_EQ(psx_bios_is_entry(0xA0), 1);
    EXPECT_EQ(psx_bios_is_entry(0xB0), 0);

    // A refused activation leaves the previous backend in place.
    EXPECT_EQ(psx_bios_activate(&no_image), 0);
    EXPECT_EQ(psx_bios_active, &b);

    CPUState cpu{};
    g_dispatch_calls = 0;
    psx_dispatch(&cpu, 0);
    psx_dispatch_call(&cpu, 0, 0);
    // One call through each of the two dispatch functions.
    EXPECT_EQ(g_dispatch_calls, 2);
}

// A module of the running image takes over mid-run: the boot's state (the
// kernel-call emulation switched on for it) stays; a backend of any other
// image, or with other kernel bodies, is refused and changes nothing.
TEST(BiosRegistry, HandOverTakesOnlyAnotherFormOfTheRunningImage) {
    static PsxBiosImage running = make_image("open boot ROM", 1, 0x47B5E60E);
    static PsxBiosBackend interp{&running, count_dispatch, count_dispatch_call, nullptr, 0, 0, nullptr, 0, 0,
                                 nullptr};
    ASSERT_EQ(psx_bios_activate(&interp), 1);
    psx_bios_hle_configure(1, 1);
    ASSERT_NE(g_psx_bios_hle_hook, nullptr);

    // Holds its image by value, so that a row can be changed without touching the running image.
    struct Refused {
        const char* what;
        PsxBiosImage image;
        uint32_t bodies;
    };
    static const PsxBiosKernelBody body{0x500, 0x500, 0x600};
    Refused refused[] = {
        {"another image", make_image("x", 1, 0x12345678), 0},
        {"another shell entry", running, 0},
        {"another event return", running, 0},
        {"not the bundled one", running, 0},
        {"kernel bodies the running one lacks", running, 1},
    };
    // These rows start as copies of the running image and then differ in one field each, which
    // pins the refusal on that field. The indexes follow the order of the table above.
    refused[1].image.shell_entry_phys = 0x40000;
    refused[2].image.deliver_event_ret = 0x2000;
    refused[3].image.bundled = 0;
    for (Refused& r : refused) {
        // A local record will do here because a refused backend is never made active; an accepted
        // one would leave the global pointing at a dead object.
        const PsxBiosBackend other{&r.image, count_dispatch, count_dispatch_call, r.bodies ? &body : nullptr,
                                   r.bodies, 0, nullptr, 0, 0, entry_is_a0};
        EXPECT_EQ(psx_bios_hand_over(&other), 0) << r.what;
        EXPECT_EQ(psx_bios_active, &interp) << r.what;
    }
    EXPECT_EQ(psx_bios_hand_over(nullptr), 0);

    // Same CRC and anchors as the running image but another id, so the id plays no part in the
    // match.
    static PsxBiosImage module_image = make_image("OpenBIOS", 1, 0x47B5E60E);
    static PsxBiosBackend module{&module_image, count_dispatch, count_dispatch_call, nullptr, 0, 0, nullptr, 0, 0,
                                 entry_is_a0};
    ASSERT_EQ(psx_bios_hand_over(&module), 1);
    EXPECT_EQ(psx_bios_active, &module);
    EXPECT_STREQ(psx_bios_image.image_id, "OpenBIOS");
    // The interpreted backend had no entry predicate, so this answer shows that the module's own
    // is now in use.
    EXPECT_EQ(psx_bios_is_entry(0xA0), 1);
    EXPECT_NE(g_psx_bios_hle_hook, nullptr);  // the run's boot state stays
    // Handing over to the backend already active counts as success.
    EXPECT_EQ(psx_bios_hand_over(&module), 1);
}

TEST(BiosHle, ConfigureNeedsTheImageAnchors) {
    static PsxBiosImage img = make_image("anchors", 0, 1);
    // Cleared before activation, because later code reads the copy that activation makes.
    img.deliver_event_ret = 0;
    static PsxBiosBackend b{&img, count_dispatch, count_dispatch_call, nullptr, 0, 0, nullptr, 0, 0, nullptr};
    ASSERT_EQ(psx_bios_activate(&b), 1);
    psx_bios_hle_configure(1, 0);  // no event anchor: events stay off
    EXPECT_EQ(psx_bios_hle_enabled(), 0);
    EXPECT_EQ(g_psx_bios_hle_hook, nullptr);
    EXPECT_STREQ(psx_bios_hle_backend_name(), "LLE (recompiled BIOS)");
    // The shell anchor from make_image is enough for boot skip. The hook serves both features, so
    // it is installed even with events off.
    psx_bios_hle_configure(0, 1);  // shell anchor present
    EXPECT_EQ(psx_bios_hle_boot_skip_enabled(), 1);
    EXPECT_NE(g_psx_bios_hle_hook, nullptr);
}
