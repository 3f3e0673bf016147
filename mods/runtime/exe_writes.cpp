// The plan's writes into the game's main executable. The executable is not in
// RAM when the plan is committed (the BIOS loads it from the disc), so the
// writes go in when its entry function is first dispatched, all together or
// not at all for each package, after every expected-byte guard of that
// package has passed: a package made for another program is left out and
// the others go in. A save-state load
// brings back whatever RAM held when the state was saved: the writes are
// checked again and put back there.
#include "mods/runtime/exe_writes.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "core/bus/dirty_ram.h"
#include "core/bus/memory.h"
#include "mods/mod_snapshot.h"
#include "mods/plugins/plugin_registry.h"
#include "mods/plugin_api/hook_context.h"
#include "mods/runtime/runtime_mods.h"

namespace FennrelV4 {

namespace {

bool main_exe(const ModResolution::Write& w) { return w.target == ModPatchTarget::main_exe; }

bool left_out(const RuntimeMods& r, const ModResolution::Write& w) {
    return std::find(r.exe_left_out.begin(), r.exe_left_out.end(), w.package) != r.exe_left_out.end();
}

// The write's package takes part in the executable writes.
bool live_main_write(const RuntimeMods& r, const ModResolution::Write& w) { return main_exe(w) && !left_out(r, w); }

// Guest addresses wrap at 32 bits.
uint32_t at(const ModResolution::Write& w, uint64_t offset) { return uint32_t(w.address + offset); }

void store(uint32_t address, const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) psx_host_write_byte(address + uint32_t(i), bytes[i]);
    dirty_ram_mark_executable_range(address & 0x1FFFFFFFu, uint32_t(bytes.size()));
}

void apply_main_write(const ModResolution::Write& w) {
    if (w.fields.empty()) {
        store(at(w, 0), w.replace);
        return;
    }
    for (const ModResolution::Write::Field& f : w.fields) store(at(w, f.offset), f.bytes);
}

// Every byte the plan's main-executable writes store, by address; a later
// write to the same address wins.
std::map<uint32_t, uint8_t> planned_bytes(const RuntimeMods& r, const ModResolution& plan) {
    std::map<uint32_t, uint8_t> out;
    for (const ModResolution::Write& w : plan.writes) {
        if (!live_main_write(r, w)) continue;
        if (w.fields.empty()) {
            for (size_t i = 0; i < w.replace.size(); ++i) out[at(w, i)] = w.replace[i];
        } else {
            for (const ModResolution::Write::Field& f : w.fields)
                for (size_t i = 0; i < f.bytes.size(); ++i) out[at(w, f.offset + i)] = f.bytes[i];
        }
    }
    return out;
}

// Finds the first guarded byte that holds neither the expected byte nor
// (with `planned`) the byte the plan puts there; false when every guard passes.
// With `package`, only that package's writes are checked.
bool first_failed_guard(const RuntimeMods& r, const ModResolution& plan, const std::map<uint32_t, uint8_t>* planned,
                        uint32_t& failed, const std::string* package = nullptr) {
    for (const ModResolution::Write& w : plan.writes) {
        if (!live_main_write(r, w) || (package && w.package != *package)) continue;
        for (size_t i = 0; i < w.expected.size(); ++i) {
            const uint32_t address = at(w, i);
            const uint8_t now = uint8_t(psx_read_byte(address));
            if (now == w.expected[i]) continue;
            if (planned) {
                const auto it = planned->find(address);
                if (it != planned->end() && it->second == now) continue;
            }
            failed = address;
            return true;
        }
    }
    return false;
}

}  // namespace

bool mod_runtime_snapshot_package_active(const char* package_id) {
    const RuntimeMods& r = runtime_mods();
    if (!package_id || !r.initialized || !r.committed_plan.ok || r.netplay_view) return false;
    // A title's online-play profile, which would name the one package of a
    // match, cannot be registered in this build: the plan's packages decide.
    const std::string_view id(package_id);
    for (const ModPackage* p : r.committed_plan.packages)
        if (p && p->id == id) return true;
    return false;
}

}  // namespace FennrelV4

using namespace FennrelV4;

extern "C" void mod_runtime_on_dispatch(uint32_t pc) {
    RuntimeMods& r = runtime_mods();
    if (!r.initialized || r.exe_writes_applied || (pc & 0x1FFFFFFFu) != r.entry_address) return;
    const ModResolution& plan = r.committed_plan;
    // Whatever happens below, the entry is served once per installed plan.
    r.exe_writes_applied = true;
    if (plan.writes.empty()) return;
    // Each package's guards decide for that package alone. Its disc content
    // and plugins are in already (the boot read the disc), so the line says
    // which part is left out; the plan is "unmodified" only when nothing else
    // of it applies.
    std::vector<std::pair<std::string, uint32_t>> refused;
    for (const ModResolution::Write& w : plan.writes) {
        if (!live_main_write(r, w)) continue;
        if (uint32_t failed = 0; first_failed_guard(r, plan, nullptr, failed, &w.package)) {
            r.exe_left_out.push_back(w.package);
            refused.emplace_back(w.package, failed);
        }
    }
    bool writes_left = false;
    for (const ModResolution::Write& w : plan.writes) writes_left = writes_left || !main_exe(w) || !left_out(r, w);
    const bool nothing_else = writes_left == false && plan.overlays.empty() && plan.derived_discs.empty() &&
                              plan.plugins.empty() && plan.resources.empty();
    if (!refused.empty() && nothing_else) {
        std::fprintf(stderr, "fennrel: mod plan %s rejected at 0x%08X (expected-byte guard failed; booting unmodified)\n",
                     plan.fingerprint.c_str(), refused.front().second);
        return;
    }
    for (const auto& [package, failed] : refused)
        std::fprintf(stderr,
                     "fennrel: mod plan %s: package %s left out of the program at 0x%08X (expected-byte guard failed; "
                     "its program writes are not made)\n",
                     plan.fingerprint.c_str(), package.c_str(), failed);
    for (const ModResolution::Write& w : plan.writes)
        if (live_main_write(r, w)) apply_main_write(w);
    std::printf("fennrel: applied mod plan %s\n", plan.fingerprint.c_str());
    std::fflush(stdout);
}

extern "C" void mod_runtime_on_savestate_loaded(void) {
    RuntimeMods& r = runtime_mods();
    if (!r.initialized || !r.committed_plan.ok || r.netplay_view) return;
    const ModResolution& plan = r.committed_plan;
    // The guards are checked after every load, also once the entry has been
    // served: a state saved before the entry holds other bytes there (or no
    // executable at all), and writing the plan over them would corrupt
    // unrelated RAM. Such a state is left as loaded, and the entry, when the
    // state reaches it, applies the plan then.
    const std::map<uint32_t, uint8_t> planned = planned_bytes(r, plan);
    if (uint32_t failed = 0; first_failed_guard(r, plan, &planned, failed)) {
        std::fprintf(stderr, "fennrel: mod plan %s rejected after savestate restore at 0x%08X (expected-byte guard failed)\n",
                     plan.fingerprint.c_str(), failed);
        r.exe_writes_applied = false;
        return;
    }
    bool wrote = false;
    for (const ModResolution::Write& w : plan.writes) {
        if (!live_main_write(r, w)) continue;
        apply_main_write(w);
        wrote = true;
    }
    r.exe_writes_applied = true;
    for (const ModResolution::Plugin& p : plan.plugins)
        mod_run_plugin(&p, nullptr, [&] { mod_invoke_savestate_plugin(p.id); });
    if (wrote) {
        std::printf("fennrel: reapplied mod plan %s after savestate restore\n", plan.fingerprint.c_str());
        std::fflush(stdout);
    }
}
