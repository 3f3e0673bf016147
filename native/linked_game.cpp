#include "native/linked_game.h"

#include <cstdio>

#include "native/native_services.h"
#include "native/overlay/overlay_loader.h"

extern "C" {

int native_linked_game_start(void) {
    size_t size = 0;
    const char* manifest = fennrel_linked_game_manifest(&size);
    if (!manifest || size == 0) return 0;
    // The product needs no shard cache: its code is already here.
    if (!overlay_loader_is_initialised()) overlay_loader_init(nullptr, "GAME", 0);
    const int n = overlay_loader_load_linked(manifest, size);
    if (n > 0)
        std::printf("fennrel: native game code: %d function(s) linked\n", n);
    else
        std::fprintf(stderr, "fennrel: the linked game code was refused (%s); the game runs interpreted\n",
                     overlay_loader_last_msg());
    return n;
}

void native_linked_game_report(void) {
    size_t size = 0;
    // Also a run whose shard cache is on (game.toml's overlay_cache): the
    // overlays it loaded natively show here.
    if (!fennrel_linked_game_manifest(&size) && !overlay_loader_is_initialised()) return;
    OverlayLoaderStats st{};
    overlay_loader_get_stats(&st);
    std::printf("fennrel: native calls: %llu of %llu dispatched\n",
                static_cast<unsigned long long>(st.native_calls), static_cast<unsigned long long>(st.calls_total));
}

}  // extern "C"
