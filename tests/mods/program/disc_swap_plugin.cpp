// The test plugin of the two-disc program check: at activation it installs
// a disc request provider that asks for disc 2 while the guest shows it
// waits for disc 2 (the word the discswap program writes in the
// scratchpad), as a mod that changes discs for the player does. Once disc 2
// is mounted it reads DATA/TWO.TXT of it as plugins see the disc and prints
// the text.
#include <cstdio>

#include "mods/plugin_api/plugin_api.h"
#include "mods/runtime/mod_disc_files.h"
#include "mods/runtime/plugin_activation.h"

namespace {

constexpr uint32_t kAskWord = 0x1F800000u;
constexpr uint32_t kAskDiscTwo = 0x32534944u;  // "DIS2"

int ask_for_disc_two(int* active) {
    if (psx_mod_read_word(kAskWord) != kAskDiscTwo) return 0;
    *active = 1;
    return 2;
}

void disc_swap_activate() {
    psx_mod_set_disc_request_provider(ask_for_disc_two);
    std::printf("test plugin: disc request provider installed\n");
    std::fflush(stdout);
}

void disc_swap_vblank() {
    static bool told = false;
    if (told || psx_mod_mounted_disc() != 2) return;
    told = true;
    char text[256] = {};
    uint32_t size = 0;
    const int read = psx_mod_read_disc_file("DATA/TWO.TXT", text, sizeof text - 1, &size);
    std::printf("test plugin: disc 2 mounted, read=%d text %.*s\n", read, int(size), text);
    std::fflush(stdout);
}

}  // namespace

__attribute__((constructor(300))) static void register_disc_swap_test_plugin() {
    psx_mod_register_activation_plugin("test.disc-swap", disc_swap_activate);
    psx_mod_register_vblank_plugin("test.disc-swap", disc_swap_vblank);
}
