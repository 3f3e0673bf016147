// Our static recompiler: finds guest functions in a RAM image by following
// their control flow from given entries, writes them as C against the
// runtime's shard ABI, and builds shards (shared objects plus ".ranges"
// manifests) with the system C compiler.
//
// Generated code keeps the control flow of the guest function in C (every
// branch, jump and call is a C transfer) and runs each instruction through
// the runtime's step operation, which shares the interpreter's decoder,
// semantics and cost model: a native run gives the same registers, memory
// and guest cycles as an interpreted one.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "native/mips2c/ws_sites.h"

namespace fennrel::mips2c {

// A guest memory image: bytes that sit at guest address `base` (KSEG0).
struct Image {
    uint32_t base = 0x80000000u;
    std::vector<uint8_t> bytes;
    uint32_t entry = 0;  // a PS-X EXE's initial PC, else 0
    // The segment the code runs from when not KSEG0 (0xA0000000: uncached,
    // as the boot ROM runs): the generated code uses that segment's
    // addresses, so it pays the uncached fetch as interpreted code does.
    uint32_t run_segment = 0;

    bool has(uint32_t address) const;
    uint32_t word(uint32_t address) const;
};

// Reads a PS-X EXE (its text at its load address) or, when `raw_base` is not
// 0, a raw image at that address. Empty bytes and a message on failure.
Image load_image(const std::string& path, uint32_t raw_base, std::string* error);
// The same for a PS-X EXE already in memory (`path` names it in messages).
Image exe_image(const std::vector<uint8_t>& data, const std::string& path, std::string* error);

struct Range {
    uint32_t start;  // KSEG0 address
    uint32_t length;
};

struct Function {
    uint32_t entry = 0;                // KSEG0 address
    std::vector<uint32_t> insns;       // addresses compiled, sorted
    std::vector<uint32_t> leave;       // addresses left to the interpreter
    std::vector<Range> ranges;         // at most 16, sorted
    uint32_t crc = 0;                  // CRC-32 of the ranges' bytes in order
    std::vector<uint32_t> callees;     // direct call targets found
    bool loops = false;                // a branch or jump of its own goes back to a word at or before it
    bool data_shard = false;           // memoised: bracketed by the data-shard entry and exit
    std::vector<uint32_t> option_stores;  // stores of a game option's initial value (sorted)
    // Widescreen calls game.toml asks for (ws_sites.h): at the entry
    // (WS_ENTRY_ bits), and after the instructions of background sites
    // (address and WsSiteKind, sorted).
    uint8_t ws_entry = 0;
    std::vector<std::pair<uint32_t, uint8_t>> ws_sites;
};

// Marks the functions whose entries `entries` lists (game.toml's
// [data_shards] funcs; any segment) as memoised. The count marked.
size_t mark_data_shards(std::vector<Function>& functions, const std::vector<uint32_t>& entries);

// Marks the stores (SB, SH, SW) at `pcs` (game_options.toml's init_store_pc
// values; any segment) in the functions that compile them: their compiled
// code stores what psx_game_option_store gives back for the address and
// value, so an option's saved value replaces the game's initial one. The
// count of stores marked (a store shared by two functions counts twice).
size_t mark_option_stores(const Image& image, std::vector<Function>& functions, const std::vector<uint32_t>& pcs);

// Marks the functions and sites of `sites` (game.toml's widescreen tables)
// in `functions` for their widescreen calls (ws_sites.h). A site must be an
// instruction a function compiles that computes a register from registers
// and immediates (no load, no transfer, not a delay slot), and a cap site a
// set-on-less-than; any other is skipped with a line in `log`. The count of
// calls marked.
size_t mark_widescreen_sites(const Image& image, std::vector<Function>& functions, const WidescreenSites& sites,
                             std::string* log);

// Finds the function at each entry, and (when follow_calls) every function
// reached by direct calls. Entries outside the image are skipped; `log`
// gets one line per skip.
std::vector<Function> discover(const Image& image, const std::vector<uint32_t>& entries, bool follow_calls,
                               std::string* log);

// The same functions, each ending where control reaches another one's
// entry (a tail jump, a fall-through or a branch into it): that code is
// written once, in the function it starts, instead of once in every
// function that runs into it. A function left that way hands the host its
// pc, and the host runs on from there (natively where a function starts).
std::vector<Function> split_at_entries(const Image& image, const std::vector<Function>& functions);

// The header every generated source includes: the CPU record's layout and
// the callback tables, taken from the runtime's own definitions.
std::string runtime_header();
// The C source of one shard holding `functions`.
// With `interior`, each function may also be entered at any of its
// instructions: the host sets the CPU's pc there first.
// With `parts` above 1 the source can also be compiled as that many units,
// each with -DFENNREL_PART=k (0 to parts - 1), linked into one shard (part
// 0 holds the exports); without the macro it is still the whole shard.
std::string shard_source(const Image& image, const std::vector<Function>& functions, bool interior = false,
                         unsigned parts = 1);
// The units a program's source is best compiled as: about kPartWords guest
// instructions each (a C compiler's time and memory grow faster than the
// size of a unit), no more than there are functions, at most 64.
constexpr size_t kPartWords = 384;
unsigned source_parts(const std::vector<Function>& functions);
// The manifest of that shard (written with the same `interior` as its
// source): a function written in groups is marked to run interpreted at
// its first reach ("I" record).
std::string manifest_text(const std::vector<Function>& functions, bool interior = false);

// Region and hash of a shard (its file name: "%08x_%08x.so").
uint32_t shard_region(const std::vector<Function>& functions);
uint32_t shard_hash(const std::vector<Function>& functions);

struct BuildOptions {
    std::string compiler = "gcc";  // started without a shell
    std::string opt_level = "-O1";
    bool resident = false;         // mark the shard to be loaded at start
    bool interior = false;         // functions may be entered inside (--cps)
};

// Compiles `functions` into a shard in `directory`: the .so and its
// .ranges, each written under a temporary name and renamed. Returns the
// .so's path, or "" with a message.
std::string build_shard(const Image& image, const std::vector<Function>& functions, const std::string& directory,
                        const BuildOptions& options, std::string* error);

// Runs a program with an argument vector (posix_spawnp, no shell); its
// output goes to `output`. The exit status, or -1 when it could not start.
int run_program(const std::vector<std::string>& argv, std::string* output);

}  // namespace fennrel::mips2c
