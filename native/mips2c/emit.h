// The generator's C writing, shared between its files: the words' inline
// forms (emit_words.cpp), the runs (runs.cpp), a guest function's C
// (emit_function.cpp) and the C functions of its loop nests (nests.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "native/mips2c/mips2c.h"
#include "native/mips2c/mips2c_internal.h"

namespace fennrel::mips2c::detail {

std::string u32(uint32_t v);

// The segment the code being written runs from (0: as discovered, KSEG0).
// Boot ROM code runs uncached from KSEG1: every address the code hands the
// runtime (its pc for the fetch, link values, targets) is in that segment,
// so its fetches cost what they cost interpreted.
extern thread_local uint32_t g_run_segment;
// A code address of the function being written, in the segment it runs from.
std::string ua(uint32_t a);
// The fetch step of the one-by-one word at a (its pc in the run segment).
std::string pre_step(uint32_t a);

// The registers the quiet copy of the run being written holds in C locals
// (none outside one).
extern thread_local const std::set<uint32_t>* g_run_locals;

// A register as C: r0 reads as the constant, a register a quiet run holds
// is its local, any other the record's.
std::string gpr(uint32_t r);
// The stall bookkeeping of the base step that reads or writes registers
// a, b, c (0 = none; r0's counter is never cleared).
std::string step_code(uint32_t a, uint32_t b, uint32_t c);
// The condition of a conditional branch on the registers as they stand
// once its delayed load aged (empty for a branch kept with the step).
std::string branch_condition(uint32_t w);

// A store's width; a load's width, and its loaded value `v` extended to the
// register.
unsigned store_width(uint32_t op);
unsigned load_width(uint32_t op);
std::string load_extend(uint32_t op);
// The inline form of a plain instruction, or "" when it goes through the
// step operation. A store's form outside a delay slot (in_slot false) takes
// an interrupt its store to I_MASK lets through before the next word, as
// the interpreter's store does; the edge after a slot takes it anyway.
std::string fast_body(uint32_t pc, uint32_t w, bool in_slot = false);
// The condition under which the inline form may start.
std::string fast_guard(uint32_t w);
std::string fast_guard_at(uint32_t pc, uint32_t w);

// The quiet copies of the runs of one loop (a region) hold the guest
// registers they use in C locals between them (see fast_run): those
// registers, those they write, and the suffix of the region's macros
// (RIN_ loads the registers, RBACK_ writes back the written ones).
struct Held {
    std::set<uint32_t> regs, written;
    std::string name;
    size_t runs = 0;
};
struct Regions {
    std::map<uint32_t, size_t> of;  // run start -> region
    std::vector<Held> held;
    std::map<uint32_t, unsigned> bit;  // run start -> its bit in hx (the first 63 runs of its region)
    std::set<uint32_t> loop;           // runs of a loop with a bit: they get a loop copy
    bool shared_bits = false;          // the bits are the function's, not each region's
    // Loop nests whose held code is written as a C function of its own (see
    // held_groups): run start -> its nest; runs of no nest stay in the
    // guest function's own C function.
    std::map<uint32_t, int> group;
    int group_of(uint32_t a) const {
        const auto it = group.find(a);
        return it == group.end() ? -1 : it->second;
    }
};
// A load or store of a held loop that walks: its address is the kept
// register's value (-1: none) plus the walking register's (-1: none)
// shifted left by `shift`, plus `off`, as a pass starts, and moves by at
// most `step` in each pass (by it or not at all). One that does not walk
// (`walks` false: an address made from a loaded value, or a register moved
// by other than one fixed add) is the access at `pc`, which the walking
// copies look at as the loop copy does.
struct WalkAccess {
    int kept = -1;
    int walker = -1;
    unsigned shift = 0;
    uint32_t off = 0;
    int32_t step = 0;
    unsigned width = 4;
    bool store = false;
    uint32_t bound = 0;  // a table's look-up: anywhere up to `bound` past the address, every pass
    bool walks = true;
    uint32_t pc = 0;
};
// True when every load and store of the loop of runs `runs` walks (into
// `out`, one entry for accesses at the same place), and every run of it
// ends in a branch or jump without link or goes on to the next run. With
// `mixed`, accesses that do not walk are listed as such, and it is true
// when at least one walks.
bool region_walk(const Image& img, const std::map<uint32_t, RunPlan>& plans, const std::vector<uint32_t>& runs,
                 std::vector<WalkAccess>* out, bool mixed = false);
// Whether the access at `pc` walks in the walking copies of `walk`.
bool walks_at(const std::vector<WalkAccess>& walk, uint32_t pc);
struct RunState;
std::string fast_run(const Image& img, const std::set<uint32_t>& have, const RunPlan& plan, const Regions& rg,
                     const std::map<uint32_t, RunPlan>& plans, std::set<uint32_t>* covered, bool* quiet_end,
                     const RunState* from = nullptr, const std::string& from_label = std::string(),
                     std::string* held_part = nullptr);
// Every run's code (into `runs`), and the copies of runs entered with
// counters still running (see variant_label), which go after the words.
// `held` (by nest, -1 the guest function's own C function) takes the held
// copies of the runs of nests and the copies of runs entered with counters
// running, which go after the words.
void write_runs(const Image& img, const std::set<uint32_t>& have, const Regions& rg,
                const std::map<uint32_t, RunPlan>& plans, std::set<uint32_t>* covered,
                std::map<uint32_t, std::string>* runs, std::map<int, std::string>* held);


// The walking copies that branch on data into two runs meeting again, run
// both ways with one side kept by a mask (see diamonds.cpp).
std::string merge_walk_diamonds(const std::string& text);
// The C functions of a guest function's loop nests (into `pre`), and the
// stubs the guest function's own C function needs of them (see nests.cpp).
std::string nest_functions(std::string& pre, const Regions& rg, const std::map<int, std::string>& held,
                           const std::string& caller, uint32_t entry);

// A function of more words is written without runs, in C functions of
// kGroupWords words each (see emit_function.cpp): one of 938 words written
// with runs still took a C compiler well over 600 MB and minutes at -O2.
constexpr size_t kRunlessWords = 512;
constexpr size_t kGroupWords = 256;
inline bool written_in_groups(const Function& f, bool interior) {
    return !interior && f.insns.size() > kRunlessWords;
}

// One guest function (see emit_function.cpp). `pre` takes what goes before
// the function: the macros of its held regions and the C functions of its
// loop nests. With `groups`, the C functions of a function written in
// groups go there, one each, to be placed in any part of the source (their
// declarations go into `pre`); else into `pre`.
void emit_function(std::string& out, std::string& pre, const Image& img, const Function& f, unsigned* run_no,
                   bool interior = false, std::vector<std::string>* groups = nullptr);

}  // namespace fennrel::mips2c::detail
