// The runtime's own answer to "which game code is linked in": none. A
// product's game dispatch source defines the function for real.
//
// It stands alone in its file: an optimising build folds a weak function
// into the callers of its own translation unit, which would leave every
// product running its game interpreted. From here it is only taken from
// the library when nothing else defines it.
#include "native/linked_game.h"

extern "C" __attribute__((weak)) const char* fennrel_linked_game_manifest(size_t* size) {
    if (size) *size = 0;
    return nullptr;
}
