// Gates: native execution on or off, the load freeze, the blocked
// addresses, the nesting of native runs and the unit deferral; and the reset.
#include "native/overlay/overlay_loader.h"
#include "core/diag/device_rings.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/bus/dirty_ram.h"
#include "core/bus/memory.h"
#include "core/clock/clock.h"
#include "core/cpu/interpreter.h"
#include "core/dispatch/dirty_dispatch.h"
#include "core/env_switch.h"
#include "core/irq/interrupts.h"
#include "core/diag/host_span.h"
#include "core/checksums.h"
#include "mods/netplay/netplay_interface.h"
#include "native/native_services.h"
#include "native/datashard/data_shards.h"
#include "native/overlay/shadow_diff.h"

#include "native/overlay/loader_state.h"

using namespace overlay_internal;

extern "C" {

// ---- Gates ----

void overlay_loader_set_native_exec(int on) {
    Loader& l = L();
    // Under a hold the flag keeps its value: a request to turn native execution on is counted and
    // dropped, one to turn it off is dropped uncounted.
    if (hold_active()) {
        if (on) sat_inc(l.w.blocked_flag_changes);
        return;
    }
    l.native_exec = on != 0;
}
int overlay_loader_get_native_exec(void) { return L().native_exec ? 1 : 0; }

void overlay_loader_set_load_freeze(int freeze) {
    Loader& l = L();
    // Lifting the freeze under a hold is counted, yet the flag still takes the new value;
    // overlay_loader_load_frozen answers 1 until the hold ends.
    if (!freeze && hold_active()) sat_inc(l.w.blocked_flag_changes);
    l.freeze = freeze != 0;
}
int overlay_loader_load_frozen(void) { return hold_active() || L().freeze ? 1 : 0; }

int overlay_loader_native_block_add(uint32_t address) {
    Loader& l = L();
    const uint32_t phys = address & kPhysMask;
    // Addresses are compared without their segment, so one entry covers an address in each of its
    // aliases. A duplicate takes no slot and returns the unchanged count; -1 means the list is
    // full.
    for (int i = 0; i < l.block_count; ++i)
        if (l.block[i] == phys) return l.block_count;
    if (l.block_count >= OVERLAY_BLOCK_CAP) return -1;
    l.block[l.block_count++] = phys;
    return l.block_count;
}
void overlay_loader_native_block_clear(void) {
    L().block_count = 0;
    L().block_hits = 0;
}
int overlay_loader_native_block_list(uint32_t* out, int capacity) {
    const Loader& l = L();
    for (int i = 0; out && i < l.block_count && i < capacity; ++i) out[i] = l.block[i];
    return l.block_count;
}
uint64_t overlay_loader_native_block_hits(void) { return L().block_hits; }
// Asking has a side effect: a match raises block_hits. range_hit asks for the candidate's entry,
// then for the target, and stops at the first match, so one refusal counts once.
int overlay_native_blocked(uint32_t address) {
    Loader& l = L();
    const uint32_t phys = address & kPhysMask;
    for (int i = 0; i < l.block_count; ++i)
        if (l.block[i] == phys) {
            ++l.block_hits;
            return 1;
        }
    return 0;
}

uint32_t overlay_loader_native_inprogress(void) { return L().inprogress; }
uint32_t overlay_loader_get_inprogress(void) { return L().inprogress; }
void overlay_loader_native_nesting(int* depth, uint32_t* inprogress) {
    if (depth) *depth = L().depth;
    if (inprogress) *inprogress = L().inprogress;
}
void overlay_loader_set_native_nesting(int depth, uint32_t inprogress) {
    // A depth out of range is ignored, but the entry in progress is set regardless, in both
    // copies, as native_run does. The nest slots are not rewritten, so the depth has to fit the
    // indices they still hold.
    if (depth >= 0 && depth <= OVERLAY_NEST_CAP) L().depth = depth;
    L().inprogress = inprogress;
    g_overlay_native_inprogress = inprogress;
}
uint32_t overlay_loader_call_unit_depth(void) { return g_call_unit_depth; }

int overlay_unit_defer_enabled(void) {
    static int v = -1;
    if (v < 0) {
        const char* e = psx_getenv("PSX_OVERLAY_UNIT_DEFER");
        // Read once, at the first call: "0" and "no" give 0, an unset variable gives 1.
        v = (e && (e[0] == '0' || e[0] == 'n' || e[0] == 'N')) ? 0 : 1;
    }
    return v;
}


void overlay_loader_reset(void) {
    Loader& l = L();
    // Rebuilt in the same storage, so the address L() gives stays good; pointers into its tables
    // do not.
    l.~Loader();
    new (&l) Loader();
}

}  // extern "C"
