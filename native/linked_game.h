// Game code linked into the program: a product built from the sources the
// recompiler tool generated carries its guest functions and their manifest
// in the executable itself, and they join the native dispatch at start.
#pragma once

#include <cstddef>

extern "C" {

// The linked game's manifest text, or null in a program without one. The
// generated game dispatch source defines it; the runtime's own definition is
// weak and answers null.
const char* fennrel_linked_game_manifest(size_t* size);

// Registers the linked game's functions with the overlay loader (starting
// the loader when nothing started it). The count registered; 0 without
// linked game code or when it was refused (the game then runs interpreted).
int native_linked_game_start(void);

// After the run: how often native code ran (one line on stdout; nothing in
// a program without linked game code whose shard cache is off).
void native_linked_game_report(void);

}  // extern "C"
