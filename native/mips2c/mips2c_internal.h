// The generator's pieces shared between its files: instruction decoding,
// function discovery (discover.cpp), the planning of runs (run_plan.cpp) and
// the emission of C (emit.h and the files beside it).
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fennrel::mips2c {
struct Image;
}  // namespace fennrel::mips2c

namespace fennrel::mips2c::detail {

// Eight upper-case hex digits.
inline std::string hex8(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%08X", v);
    return b;
}

inline uint32_t kseg0(uint32_t a) { return (a & 0x1FFFFFFFu) | 0x80000000u; }

enum class Kind {
    Plain,      // runs through; may raise an exception
    Branch,     // conditional branch: target and fall-through past the slot
    Jump,       // J: fixed target
    Call,       // JAL: fixed callee, back past the slot
    RegJump,    // JR
    RegCall,    // JALR
    Leave,      // the interpreter runs it (and what follows)
};

struct Decoded {
    Kind kind;
    uint32_t target;
};

// A word that transfers control (branch, jump, register jump or call).
bool is_transfer(uint32_t w);
// What a word does to control, and where a fixed transfer goes.
Decoded decode(uint32_t pc, uint32_t w);

// The stores of the function being written that write a game option's
// initial value (none outside one): they keep out of runs, and their inline
// form stores what the game-option store gives back.
// Set for the time one function is written (a thread's own; null outside).
void set_option_stores(const std::vector<uint32_t>* stores);
bool option_store_at(uint32_t pc);

// The loads of the function being written that are the only load of a
// small loop of register-only work (a wait on a word): their inline form
// hands the read to the host, whose poll skip may move the clock over the
// loop's iterations. Found by wait_loop_loads; set as the option stores.
std::vector<uint32_t> wait_loop_loads(const Image& img, const std::vector<uint32_t>& insns);
void set_wait_loads(const std::vector<uint32_t>* loads);
bool wait_load_at(uint32_t pc);

// The words of a run (its plain words, then its transfer and slot when it
// ends with one), or none where no run starts.
struct RunPlan {
    std::vector<uint32_t> words;   // the plain words
    bool transfer = false;
    uint32_t endpc = 0;            // the transfer, or the word after the run
    std::vector<uint32_t> all;     // every word, the slot included
    unsigned max_cycles = 0;       // at most this many cycles from its start
    unsigned tg = 0;               // its slot in the tag-generation table
    // Held code looks at the deadline once per pass of a loop, not at every
    // run (see pass_looks): the cycles a look on entering this run covers
    // (this run and those after it in its region up to the next run that
    // looks again), and whether its region's runs look when they go on to it.
    unsigned look_cycles = 0;
    bool pass_look = true;
};
// The run starting at `start`, or an empty plan where none starts; `leaders`
// tells where other runs start (a run stops before one).
RunPlan plan_run(const Image& img, const std::set<uint32_t>& have, const std::set<uint32_t>& leaders, uint32_t start);
// The registers a run reads or writes, and those it writes.
void run_registers(const Image& img, const RunPlan& plan, std::set<uint32_t>* used, std::set<uint32_t>* written);
bool is_run_load(uint32_t w);
bool is_run_store(uint32_t w);
bool is_run_muldiv(uint32_t w);
bool is_run_word(uint32_t w);
// A transfer that may end a run: its slot is an ALU word or a store.
bool is_run_transfer(const Image& img, uint32_t pc, uint32_t w);
// An ALU instruction of the plain path: the register it writes (32 for
// none), its value over the registers as C, and the registers its base
// step reads or writes.
struct Alu {
    uint32_t dst = 32;
    std::string value;
    uint32_t regs[3] = {0, 0, 0};
};
bool alu_of(uint32_t w, Alu* out);

// The strongly connected parts of the graph of runs `nodes` (edges in
// `next`, those leaving `nodes` ignored).
std::vector<std::vector<uint32_t>> strong_parts(const std::set<uint32_t>& nodes,
                                                const std::map<uint32_t, std::vector<uint32_t>>& next);
// The runs a run may go on to without leaving its piece of straight C: its
// transfer's ways (or the word after it), those that start runs.
std::vector<uint32_t> run_ways(const Image& img, const RunPlan& plan, const std::map<uint32_t, RunPlan>& plans);
// Sets look_cycles and pass_look of the runs of each region (`region_of`:
// run start -> region) so that a held loop looks at the deadline once a pass.
void pass_looks(const Image& img, std::map<uint32_t, RunPlan>* plans, const std::map<uint32_t, size_t>& region_of);
// The regions of quiet runs that hold registers between them (see there).
std::vector<std::vector<uint32_t>> held_regions(const Image& img, const std::map<uint32_t, RunPlan>& plans,
                                                const std::set<uint32_t>& nodes,
                                                const std::map<uint32_t, std::vector<uint32_t>>& next);

}  // namespace fennrel::mips2c::detail
