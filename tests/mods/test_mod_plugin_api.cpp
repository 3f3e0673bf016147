// The plugin interface seen from test plugins: code hooks run from the
// interpreter and the dispatchers, guest functions in their reserved window,
// guarded overrides with call-through, guest calls with and without guest
// time, own-view write drops, commands and counters, options, presentation
// setters and the built-in plugins' option -> request table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "core/clock/clock.h"
#include "core/interp_fixture.h"
#include "geometry/pgxp.h"
#include "host/frame_cadence.h"
#include "mods/netplay/netplay_profile.h"
#include "mods/plugin_api/hook_context.h"
#include "mods/plugin_api/presentation_setters.h"
#include "mods/plugins/builtin_plugins.h"
#include "mods/plugins/plugin_registry.h"
#include "mods/runtime/runtime_mods.h"
#include "native/bios_interp_backend.h"
#include "replace/gpu_hd_textures.h"
#include "temp_folder.h"

using namespace FennrelV4;
using namespace mips;
using fennrel_test::kCode;
using fennrel_test::kData;
using fennrel_test::kEnd;


namespace {

constexpr uint32_t kFunc = 0x80011000u;  // a guest function: v0 = 7
// Its physical form, after masking with 0x1FFFFFFF, is 0x0F000000. The hook tables are keyed by
// that form, and it is also the address the guest function is handed.
constexpr uint32_t kGuestFn = 0x8F000000u;

// What the test plugins saw.
struct Seen {
    // Shared by the plain-function hooks below, which have no other way to report back. The finish
    // flag starts as true so that a refusal has to be recorded by a hook that really ran.
    int entries = 0;
    int filters = 0;
    int instructions = 0;
    uint32_t guest_fn_address = 0;
    bool finish_other_cpu = true;
} g_seen;

// The three plugins belong to one feature, which the option test depends on, and only test.out is
// flagged as host output. The fixture copies them into the plan in this order, so plan(0), plan(1)
// and plan(2) are a, b and out.
ModResolution::Plugin g_plugin_a{"test.a", "test.pkg", "f", false, false, false, false};
ModResolution::Plugin g_plugin_b{"test.b", "test.pkg", "f", false, false, false, false};
ModResolution::Plugin g_plugin_out{"test.out", "test.pkg", "f", false, false, true, false};

// Sets v0 to a value the real function never returns (that one gives 7) and ends the call, which
// sends the PC to the return address.
void entry_finishes(CPUState* cpu, uint32_t) {
    ++g_seen.entries;
    cpu->gpr[2] = 0x55;
    psx_mod_finish_function(cpu);
}
void entry_watches(CPUState*, uint32_t) { ++g_seen.entries; }
// Tries to finish the call through a CPU state other than the one the hook was given. The answer
// is kept for the test, which expects a refusal.
void entry_wrong_cpu(CPUState*, uint32_t) {
    CPUState other{};
    g_seen.finish_other_cpu = psx_mod_finish_function(&other) != 0;
}
// A filter reports through its return value: 1 means the function is handled and its body is
// skipped.
int filter_handles(CPUState* cpu, uint32_t) {
    ++g_seen.filters;
    cpu->gpr[2] = 0x66;
    return 1;
}
void entry_throws(CPUState*, uint32_t) { throw std::runtime_error("boom"); }
// Makes the result depend on the first argument, so a test can tell that a0 arrived: 0x22 gives
// 0x1022.
void guest_fn(CPUState* cpu, uint32_t address) {
    g_seen.guest_fn_address = address;
    cpu->gpr[2] = cpu->gpr[4] + 0x1000;
}
// Counts, and tries to move the PC (which is put back).
void instruction_hook(CPUState* cpu, uint32_t) {
    ++g_seen.instructions;
    cpu->pc = 0xDEADBEEF;
    // Register 0 is fixed at zero on this CPU, so the test expects this write to be gone after the
    // hook.
    cpu->gpr[0] = 5;
}
// Moves a word access by 4 and so keeps it aligned, which makes the result acceptable.
uint32_t redirect(const CPUState*, uint32_t, uint32_t, uint32_t effective) { return effective + 4; }
// Moves a word access by 2, which breaks its alignment; the dispatcher must then keep the original
// address.
uint32_t misalign(const CPUState*, uint32_t, uint32_t, uint32_t effective) { return effective + 2; }
// Tries the three ways a hook can change the guest: the plugin interface, the CPU's own write
// function and a register. Each has its own check in the own-view test.
void write_from_hook(CPUState* cpu, uint32_t) {
    psx_mod_write_word(kData, 0xBAD);
    cpu->write_word(kData + 4, 0xBAD);
    cpu->gpr[2] = 0xBAD;
}

// Runs the game's function first and then changes its result, so 7 becomes 107. Returning 1 says
// the call has been answered.
int override_adds(CPUState* cpu) {
    func_override_call_original(cpu);
    cpu->gpr[2] += 100;
    return 1;
}
// Returns 0 without touching the CPU. It serves the tests that are about registering an override
// and not about running one.
int override_declines(CPUState*) { return 0; }
// The override table carries the plugin as an untyped pointer. This casts it back to the plan's
// entry and runs the override inside mod_run_plugin, so that it counts as that plugin's code.
int wrapper(CPUState* cpu, PSXModOverrideFn fn, const void* plugin) {
    return mod_run_plugin(static_cast<const ModPlanPlugin*>(plugin), cpu, [&] { return fn(cpu); });
}

// Sets up an interpreter machine with one small guest function and a plan that is marked as
// committed without going through a real commit. Tests fill the hook tables directly, and their
// entries point at the plugins of that plan.
class PluginApi : public fennrel_test::InterpTest {
protected:
    void SetUp() override {
        InterpTest::SetUp();
        // A backend whose guest calls run on the interpreter.
        image_ = PsxBiosImage{};
        image_.size = 524288;
        image_.crc32 = 0x1234;
        image_.image_id = "plugin-api";
        backend_ = PsxBiosBackend{};
        backend_.image = &image_;
        backend_.dispatch = psx_bios_interp_dispatch;
        backend_.dispatch_call = psx_bios_interp_dispatch_call;
        // Guest calls made from host code go through the active BIOS backend, so the tests cannot
        // run without this one. image_ and backend_ are members so that the pointers passed here
        // last as long as the fixture.
        ASSERT_EQ(psx_bios_activate(&backend_), 1);
        // The nop fills the delay slot of jr, which is executed before the return takes effect.
        put(kFunc, {addiu(v0, zero, 7), jr(ra), nop()});
        // Register 29 is the stack pointer; guest calls need it to point into RAM.
        cpu.gpr[29] = 0x801FFF00u;
        g_seen = Seen{};
        RuntimeMods& r = runtime_mods();
        r.initialized = true;
        r.committed = true;
        r.committed_plan.ok = true;
        // plan() returns pointers into this vector, so it must not be reassigned or resized while
        // a hook table still refers to it.
        r.committed_plan.plugins = {g_plugin_a, g_plugin_b, g_plugin_out};
    }
    // The hook tables and armed overrides hold pointers into the plan, so they are emptied before
    // the runtime is reset. The machine underneath goes last.
    void TearDown() override {
        runtime_mods().netplay_view = false;
        mod_clear_hook_tables();
        func_override_reset_package_armed();
        psx_mod_clear_function_replacements();
        mod_runtime_function_entry_context_restore(nullptr);
        reset_live_option_overrides();
        fennrel::mods::presentation_choices_reset();
        mod_runtime_reset_for_tests();
        InterpTest::TearDown();
    }
    const ModPlanPlugin* plan(int i) { return &runtime_mods().committed_plan.plugins[size_t(i)]; }
    // Replaces the whole hook list and then recounts. The count is what tells the machine core to
    // call the dispatcher at all, so a list changed without the recount would leave it out of
    // date.
    void entry_hooks(std::vector<ActiveFunctionEntryHook> hooks) {
        mod_active_hook_tables().function_hooks = std::move(hooks);
        update_function_entry_count();
    }
    // Runs `words` at kCode, then to kEnd.
    uint32_t run_code(std::initializer_list<uint32_t> words) { return run(words); }
};

}  // namespace

// Hooks on one address run in list order until one finishes the function or a filter handles it.
// The dispatcher is called directly, so the function's own body does not run and v0 shows only
// what the hooks did.
TEST_F(PluginApi, EntryHooksFinishFilterAndRunInOrder) {
    // Hooks are found by physical address: 0x80011000 becomes 0x00011000, whichever segment the
    // game calls through.
    const uint32_t phys = kFunc & 0x1FFFFFFFu;
    struct Case {
        const char* name;
        std::vector<ActiveFunctionEntryHook> hooks;
        int handled, entries, filters;
        uint32_t v0;
    };
    // The expected numbers are the dispatcher's answer, the entry hooks and filters that ran, and
    // v0. In the first row the hook that finishes counts 1 and the second is skipped; with two
    // watchers the count is 2 and v0 keeps the 0 it was given.
    const Case cases[] = {
        {"first finishes: second never runs",
         {{phys, entry_finishes, nullptr, plan(0)}, {phys, entry_watches, nullptr, plan(1)}}, 1, 1, 0, 0x55},
        {"neither finishes: both run, the function runs",
         {{phys, entry_watches, nullptr, plan(0)}, {phys, entry_watches, nullptr, plan(1)}}, 0, 2, 0, 0},
        {"filter after a finishing entry is not called",
         {{phys, entry_finishes, nullptr, plan(0)}, {phys, nullptr, filter_handles, plan(1)}}, 1, 1, 0, 0x55},
        {"filter handles", {{phys, nullptr, filter_handles, plan(1)}}, 1, 0, 1, 0x66},
        {"finishing with another CPU state is refused", {{phys, entry_wrong_cpu, nullptr, plan(0)}}, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_seen = Seen{};
        entry_hooks(c.hooks);
        cpu.gpr[2] = 0;
        // The return address differs from kFunc, so the PC check can tell a finished call, which
        // lands here, from one left at the function's start.
        cpu.gpr[31] = 0x80012340u;
        cpu.pc = kFunc;
        EXPECT_EQ(psx_mod_function_entry(&cpu, kFunc), c.handled);
        EXPECT_EQ(g_seen.entries, c.entries);
        EXPECT_EQ(g_seen.filters, c.filters);
        EXPECT_EQ(cpu.gpr[2], c.v0);
        EXPECT_EQ(cpu.pc, c.handled ? 0x80012340u : kFunc);
        // The entry context and the current plugin must both be unwound after the hooks, even when
        // one of them ended the function early.
        EXPECT_EQ(psx_mod_function_entry_active(), 0);
        EXPECT_EQ(mod_current_plugin(), nullptr);
    }
    // g_seen is reset for each case, and the wrong-CPU case is the last one, so this still holds
    // its answer.
    EXPECT_FALSE(g_seen.finish_other_cpu);
    // Outside plugin code nothing can be finished.
    EXPECT_EQ(psx_mod_finish_function(&cpu), 0);
}

TEST_F(PluginApi, GuestFunctionAtTheReservedWindowAnswersAGuestCall) {
    mod_active_hook_tables().guest_functions = {{kGuestFn & 0x1FFFFFFFu, guest_fn, nullptr, plan(0)}};
    // A guest function needs the override hook as well as its table entry; the recount installs
    // it, and clearing the tables at the end of the test removes it.
    update_function_entry_count();
    ASSERT_NE(g_psx_func_override_hook, nullptr);
    // Puts 0x22 in a0, calls into the window and stores v0 at kData. The nop is the delay slot of
    // jal, so the store runs after the guest function has returned.
    run_code({lui(t2, kData >> 16), addiu(a0, zero, 0x22), jal(kGuestFn), nop(), sw(v0, 0, t2)});
    EXPECT_EQ(psx_read_word(kData), 0x1022u);
    // The function is handed the physical address, not the 0x8F000000 that the code jumped to.
    EXPECT_EQ(g_seen.guest_fn_address, 0x0F000000u);
    mod_clear_hook_tables();
    EXPECT_EQ(g_psx_func_override_hook, nullptr);
}

// A host call into the window (a plugin's guest call; compiled code calling
// out goes the same way) runs the guest function, not whatever the bus
// answers at that address.
TEST_F(PluginApi, HostCallIntoTheReservedWindowRunsTheGuestFunction) {
    mod_active_hook_tables().guest_functions = {{kGuestFn & 0x1FFFFFFFu, guest_fn, nullptr, plan(0)}};
    update_function_entry_count();
    // Marker values in a0 and ra: the call has to use both registers itself, so their return
    // afterwards proves that they were saved and put back.
    cpu.gpr[4] = 0xAAAA;
    cpu.gpr[31] = 0x80000123u;
    const uint32_t ret = 0x80013000u;
    // The return address must hold valid code, because the call counts as finished when the guest
    // gets back there.
    put(ret, {nop()});
    EXPECT_EQ(psx_mod_call_guest(&cpu, kGuestFn, ret, 0x22, 0, 0, 0), 0x1022u);
    EXPECT_EQ(g_seen.guest_fn_address, 0x0F000000u);
    EXPECT_EQ(cpu.gpr[4], 0xAAAAu) << "registers are put back";
    EXPECT_EQ(cpu.gpr[31], 0x80000123u);

    // The raw dispatch does no saving of its own: a0 is read from the CPU as it stands, so 0x10
    // gives 0x1010, and ra is left at the return address. The PC starts at a marker so that the 0
    // below must have been written by the call.
    cpu.gpr[4] = 0x10;
    cpu.pc = 0x1234;
    psx_dispatch_call(&cpu, kGuestFn, ret);
    EXPECT_EQ(cpu.gpr[2], 0x1010u);
    EXPECT_EQ(cpu.gpr[31], ret);
    EXPECT_EQ(cpu.pc, 0u) << "a normal return, as the backend reports it";
}

namespace {
// Counted apart from g_seen, because the title's filter belongs to no plugin of the plan.
int s_title_filters = 0;
int title_filter(CPUState* cpu, uint32_t) {
    ++s_title_filters;
    cpu->gpr[2] = 0x77;
    return 1;
}
}  // namespace

// The title's online-play hooks count as function hooks, and the
// dispatcher hands every entry the plan's hooks did not finish to them.
TEST_F(PluginApi, TitleOnlinePlayHooksRunAfterThePlansHooks) {
    // The variable is read once per process, so a value other than "1" that was there from the
    // start cannot be overridden here and the test is skipped.
    const char* probe = std::getenv("PSX_GAME_FILTER_OFFLINE_PROBE");
    if (probe && std::strcmp(probe, "1") != 0) GTEST_SKIP() << "the offline probe is set to something else";
    // Clears the title's registration from a destructor, so that it also happens when an ASSERT
    // leaves the test early.
    struct Restore {
        ~Restore() {
            mod_netplay_profile_reset_for_tests();
            s_title_filters = 0;
        }
    } restore;
    EXPECT_EQ(g_psx_mod_function_entry_hooks, 0u);
    ASSERT_EQ(psx_game_register_netplay_function_filter(kFunc, title_filter), 1);
    EXPECT_EQ(g_psx_mod_function_entry_hooks, 1u) << "the machine core is told to call the dispatcher";
    entry_hooks({{kFunc & 0x1FFFFFFFu, entry_watches, nullptr, plan(0)}});
    // One hook of the title and one of the plan: both kinds go into the same count.
    EXPECT_EQ(g_psx_mod_function_entry_hooks, 2u);
    // Offline the title's hooks run only under the probe, read once per process.
    ::setenv("PSX_GAME_FILTER_OFFLINE_PROBE", "1", 1);
    cpu.gpr[31] = 0x80012340u;
    cpu.pc = kFunc;
    // The plan's hook only watches, so the call passes on to the title's filter, which handles it
    // and sends the PC to the return address.
    EXPECT_EQ(psx_mod_function_entry(&cpu, kFunc), 1);
    // Removes the variable only if this test brought it in, so a value set outside is left alone.
    if (!probe) ::unsetenv("PSX_GAME_FILTER_OFFLINE_PROBE");
    EXPECT_EQ(g_seen.entries, 1) << "the plan's hook first";
    EXPECT_EQ(s_title_filters, 1);
    EXPECT_EQ(cpu.gpr[2], 0x77u);
    EXPECT_EQ(cpu.pc, 0x80012340u);
    // A plan hook that finishes the function leaves the title's hooks out.
    entry_hooks({{kFunc & 0x1FFFFFFFu, entry_finishes, nullptr, plan(0)}});
    EXPECT_EQ(psx_mod_function_entry(&cpu, kFunc), 1);
    // Still 1 from the call before: the finishing hook ended this call before the title's filter
    // had its turn.
    EXPECT_EQ(s_title_filters, 1);
    mod_clear_hook_tables();
    EXPECT_EQ(g_psx_mod_function_entry_hooks, 1u) << "the title's hooks stay";
    mod_netplay_profile_reset_for_tests();
    EXPECT_EQ(g_psx_mod_function_entry_hooks, 0u);
}

// Instruction hooks are bound to an address and to the instruction word expected there. One kind
// runs before the instruction, the other changes the address that a load or store uses.
TEST_F(PluginApi, InstructionAndMemoryAddressHooks) {
    // kCode + 8: addiu t0, t0, 1 (hooked); kCode + 12: lw t1, 0(t2) (address hooked).
    const uint32_t add_word = addiu(t0, t0, 1), load_word = lw(t1, 0, t2);
    // Two different words next to each other show which address the load used: 0x1111 at the
    // original one, 0x2222 four bytes on.
    psx_write_word(kData, 0x1111);
    psx_write_word(kData + 4, 0x2222);
    // A reference to the live table, so the change to hooks[1] further down takes effect without
    // building the list again.
    auto& hooks = mod_active_hook_tables().instruction_hooks;
    // The second and third entries share an address. The third expects 0x12345678 while the code
    // there is the load word, so only the redirect applies.
    hooks = {{(kCode + 8) & 0x1FFFFFFFu, add_word, instruction_hook, plan(0), nullptr},
             {(kCode + 12) & 0x1FFFFFFFu, load_word, nullptr, plan(0), redirect},
             {(kCode + 12) & 0x1FFFFFFFu, 0x12345678u, nullptr, plan(0), misalign}};  // wrong word: never runs
    update_function_entry_count();
    // The nop after the load fills its delay slot; the loaded value is not yet in t1 for the
    // instruction directly behind a load on this CPU.
    run_code({lui(t2, kData >> 16), ori(t2, t2, kData & 0xFFFF), add_word, load_word, nop(), lui(t3, kData >> 16),
              sw(t1, 8, t3)});
    // The hook also wrote 0xDEADBEEF to the PC. That the rest of the program ran and stored its
    // result shows that the PC was put back.
    EXPECT_EQ(g_seen.instructions, 1);
    EXPECT_EQ(cpu.gpr[8], 1u) << "the hooked instruction still ran";
    EXPECT_EQ(cpu.gpr[0], 0u);
    EXPECT_EQ(psx_read_word(kData + 8), 0x2222u) << "the load took the hook's address";

    // A result that moves the access off its alignment is ignored and counted.
    hooks[1].memory_address = misalign;
    // Every counter of the process (tests before this one add their own).
    const char* names[256] = {};
    uint64_t values[256] = {};
    auto bad_alignment = [&] {
        const uint32_t n = psx_mod_counters_snapshot(names, values, nullptr, 256, nullptr);
        // The snapshot may report more counters than the arrays hold, so the loop is bound by the
        // capacity as well as by the reported number.
        for (uint32_t i = 0; i < n && i < 256; ++i)
            if (std::string(names[i]) == "mod.memory_address.bad_alignment") return values[i];
        return uint64_t(0);
    };
    // Only the difference is checked, because the counters belong to the process and keep what
    // earlier tests added.
    const uint64_t before = bad_alignment();
    cpu.gpr[10] = kData;
    // The hook answers kData + 2 for a word load, so the dispatcher returns the unchanged kData
    // and adds one to the counter.
    EXPECT_EQ(psx_mod_memory_address(&cpu, kCode + 12, load_word, kData), kData);
    EXPECT_EQ(bad_alignment(), before + 1);
}

// An override is armed with the words expected at the start of the function. It runs only while
// those words are in memory; otherwise the call is a miss and the game's code runs.
TEST_F(PluginApi, GuardedOverrideCallsThroughAndCountsMisses) {
    // The first two of the function's three words; the delay slot behind them is not guarded.
    const uint32_t guards[2] = {addiu(v0, zero, 7), jr(ra)};
    ASSERT_EQ(func_override_add_package_scoped("test.a:add", kFunc, override_adds, guards, 2, 3, wrapper, plan(0)), 0);
    // The address is already taken, so a second override is refused with code 3, even under
    // another name.
    EXPECT_EQ(func_override_add_package("test.a:again", kFunc, override_declines, nullptr, 0, 0), 3);
    func_override_install();
    const uint64_t cycles = psx_get_cycle_count();
    run_code({lui(t2, kData >> 16), jal(kFunc), nop(), sw(v0, 0, t2)});
    EXPECT_EQ(psx_read_word(kData), 107u) << "the original ran, then the override added 100";
    // At least the 3 cycles given at registration must have passed; the calling code and the
    // original function add their own, so no exact number is checked.
    EXPECT_GE(psx_get_cycle_count() - cycles, 3u);
    uint64_t calls = 0, misses = 0;
    char name[64];
    // Index 0 is the only override armed here. Each output that is not wanted may be null, and the
    // later call leaves out the name as well.
    ASSERT_EQ(func_override_get_ex(0, name, sizeof name, nullptr, &calls, &misses, nullptr, nullptr), 1);
    EXPECT_STREQ(name, "test.a:add");
    EXPECT_EQ(calls, 1u);
    EXPECT_EQ(misses, 0u);
    EXPECT_EQ(func_override_active(), 0u);

    // The second guard word no longer matches: one miss per call, the game's function runs.
    psx_write_word(kFunc + 4, jr(ra));
    psx_write_word(kFunc + 8, addiu(v0, v0, 1));
    run_code({lui(t2, kData >> 16), jal(kFunc), nop(), sw(v0, 0, t2)});
    psx_write_word(kFunc + 4, nop());
    run_code({lui(t2, kData >> 16), jal(kFunc), nop(), sw(v0, 0, t2)});
    ASSERT_EQ(func_override_get_ex(0, nullptr, 0, nullptr, &calls, &misses, nullptr, nullptr), 1);
    EXPECT_EQ(misses, 1u);
    // The return value is the number of package overrides dropped, here the single one armed
    // above.
    EXPECT_EQ(func_override_reset_package_armed(), 1);
    EXPECT_EQ(func_override_count(), 0u);
}

// The same guest function is called twice, once on guest time and once off it. v0 must be 7 both
// times, and only the first call may move the guest clock.
TEST_F(PluginApi, GuestCallsReturnV0AndUnchargedCallsLeaveTheClock) {
    cpu.gpr[4] = 0xAAAA;
    cpu.gpr[31] = 0x80000123u;
    const uint32_t ret = 0x80013000u;
    put(ret, {nop()});
    const uint64_t start = psx_get_cycle_count();
    // The last four arguments go to the guest's a0 to a3, so a0 is overwritten during the call and
    // its marker 0xAAAA has to be restored.
    EXPECT_EQ(psx_mod_call_guest(&cpu, kFunc, ret, 1, 2, 3, 4), 7u);
    EXPECT_EQ(cpu.gpr[4], 0xAAAAu) << "registers are put back";
    EXPECT_EQ(cpu.gpr[31], 0x80000123u);
    const uint64_t charged = psx_get_cycle_count();
    EXPECT_GT(charged, start);

    // Starts at -1 so that the 0 expected below must have been written by the call and is not just
    // the initial value.
    int released = -1;
    uint64_t counted = 0;
    EXPECT_EQ(psx_mod_call_guest_uncharged_counted(&cpu, kFunc, ret, 0, 0, 0, 0, 0, &released, &counted), 7u);
    EXPECT_EQ(psx_get_cycle_count(), charged) << "budget 0 leaves the guest clock exactly as it was";
    EXPECT_EQ(released, 0);
    // The cycles that the call would have cost are reported here although the clock did not move.
    EXPECT_GT(counted, 0u);
}

// With an own view active, a host-output plugin may read the guest but not change it. Two
// situations are covered: inside an entry hook and in another callback of the plugin.
TEST_F(PluginApi, OwnViewHostOutputWritesAreDropped) {
    runtime_mods().netplay_view = true;
    psx_write_word(kData, 0x1234);
    psx_write_word(kData + 4, 0x5678);
    // A host-output entry hook sees a detached copy; the function always runs.
    entry_hooks({{kFunc & 0x1FFFFFFFu, write_from_hook, nullptr, plan(2)}});
    cpu.gpr[2] = 1;
    // The answer is 0, so the hook cannot hold back the game's function either.
    EXPECT_EQ(psx_mod_function_entry(&cpu, kFunc), 0);
    EXPECT_EQ(psx_read_word(kData), 0x1234u);
    EXPECT_EQ(psx_read_word(kData + 4), 0x5678u);
    EXPECT_EQ(cpu.gpr[2], 1u);
    // Outside a hook: a host-output plugin's callback writes nothing but reads RAM.
    PsxModEntryContext saved;
    // The test enters plugin contexts by hand, so the one in force is saved first and restored at
    // the end; otherwise the checks that follow would still run as a plugin.
    mod_runtime_function_entry_context_save(&saved);
    mod_hook_context_enter(plan(2), nullptr);
    psx_mod_write_word(kData, 0xBAD);
    EXPECT_EQ(psx_mod_read_word(kData), 0x1234u);
    // plan(0) is not a host-output plugin, so its write goes through even while the own view is
    // active. The drop depends on the plugin and not on the session alone.
    mod_hook_context_enter(plan(0), nullptr);
    psx_mod_write_word(kData, 0x4321);
    EXPECT_EQ(psx_mod_read_word(kData), 0x4321u);
    mod_runtime_function_entry_context_restore(&saved);
}

TEST_F(PluginApi, ExceptionFromAPluginStopsTheRunWithItsId) {
    // This style runs the test binary again for the child process instead of only forking, which
    // matters when other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    entry_hooks({{kFunc & 0x1FFFFFFFu, entry_throws, nullptr, plan(0)}});
    // The exception must not travel through the guest code: the dispatcher ends the process with
    // code 1 and names the plugin and the exception's text on stderr.
    EXPECT_EXIT(psx_mod_function_entry(&cpu, kFunc), ::testing::ExitedWithCode(1),
                "fennrel: mod plugin test.a failed: boom");
}

// Replacements sit in a table of 64 entries, apart from the plan's hooks.
TEST_F(PluginApi, FunctionReplacementsTable) {
    auto repl = [](CPUState* c, uint32_t) {
        c->gpr[2] = 9;
        return 1;
    };
    // An address that is not a multiple of 4 cannot be the start of a function and is refused.
    EXPECT_EQ(psx_mod_set_function_replacement(kFunc + 2, repl), 0);
    // Fills the table with 64 different addresses, 0x80100000 to 0x801000FC.
    for (uint32_t i = 0; i < 64; ++i) EXPECT_EQ(psx_mod_set_function_replacement(0x80100000u + 4 * i, repl), 1);
    EXPECT_EQ(psx_mod_set_function_replacement(kFunc, repl), 0) << "the 65th is refused";
    // A null function removes the entry. It has to work on a full table too, and the place it
    // frees lets kFunc in on the next line.
    EXPECT_EQ(psx_mod_set_function_replacement(0x80100000u, nullptr), 1) << "removing still works";
    EXPECT_EQ(psx_mod_set_function_replacement(kFunc, repl), 1);
    cpu.gpr[31] = 0x80012340u;
    // A replacement that returns 1 stands for the whole call: the PC moves to the return address
    // and the original does not run. The depth must be back at 0 afterwards.
    EXPECT_EQ(psx_mod_try_function_replacement(&cpu, kFunc), 1);
    EXPECT_EQ(cpu.pc, 0x80012340u);
    EXPECT_EQ(cpu.gpr[2], 9u);
    EXPECT_EQ(psx_mod_function_replacement_depth(), 0);
}

TEST_F(PluginApi, CommandsCountersAndRamWrites) {
    // The return value 3 has no relation to the text, so a test can see that it is passed back as
    // it is.
    auto echo = [](const char* arg, char* out, int cap) {
        std::snprintf(out, size_t(cap), "echo:%s", arg);
        return 3;
    };
    // 63 characters is the longest name accepted; one more is refused and not cut.
    EXPECT_EQ(psx_mod_register_command(std::string(63, 'c').c_str(), echo), 1);
    EXPECT_EQ(psx_mod_register_command(std::string(64, 'c').c_str(), echo), 0);
    EXPECT_EQ(psx_mod_register_command("echo", echo), 1);
    char out[16];
    EXPECT_EQ(psx_mod_run_command("echo", "hi", out, sizeof out), 3);
    EXPECT_STREQ(out, "echo:hi");
    // A buffer of one byte has room for the NUL only. The command still runs and its result still
    // comes back.
    EXPECT_EQ(psx_mod_run_command("echo", "hi", out, 1), 3);
    EXPECT_STREQ(out, "");
    // -1 means there is no such command, so a command that returns -1 itself could not be told
    // apart from a missing one.
    EXPECT_EQ(psx_mod_run_command("missing", "", out, sizeof out), -1);
    // With null arrays and capacity 0 the call only counts. Asking must not add a counter, so two
    // calls agree.
    EXPECT_EQ(psx_mod_counters_snapshot(nullptr, nullptr, nullptr, 0, nullptr),
              psx_mod_counters_snapshot(nullptr, nullptr, nullptr, 0, nullptr));

    // Three bytes, one word and two bytes from an address ending in 1.
    const uint8_t bytes[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    psx_write_word(kData, 0);
    psx_write_word(kData + 4, 0);
    psx_write_word(kData + 8, 0);
    EXPECT_EQ(psx_mod_host_write_ram(kData + 1, bytes, 9), 1);
    // Guest words are little-endian. Bytes 1, 2 and 3 land at +1 to +3 and the byte at +0 keeps
    // its 0, which reads as 0x03020100; the last two bytes, 8 and 9, read as 0x0908.
    EXPECT_EQ(psx_read_word(kData), 0x03020100u);
    EXPECT_EQ(psx_read_word(kData + 4), 0x07060504u);
    EXPECT_EQ(psx_read_word(kData + 8), 0x00000908u);
    // Four bytes end exactly at the end of RAM and are accepted. Five would run past it, and the
    // write is refused as a whole.
    EXPECT_EQ(psx_mod_host_write_ram(0x80000000u + g_psx_ram_size - 4, bytes, 4), 1);
    EXPECT_EQ(psx_mod_host_write_ram(0x80000000u + g_psx_ram_size - 4, bytes, 5), 0);
}

// ---- Options ----

namespace {
int g_changed_calls = 0;
// Both callbacks count their call before answering, so a test can tell a refusal from a callback
// that was not called.
int accept_change(const char*, const char*) { return ++g_changed_calls, 1; }
int refuse_change(const char*, const char*) { return ++g_changed_calls, 0; }
}  // namespace

// Builds a package by hand with one feature and one option. No value has been chosen for it, so
// reads return the default "abc" until a live change replaces it.
TEST_F(PluginApi, OptionValuesAndLiveChanges) {
    RuntimeMods& r = runtime_mods();
    ModPackage p;
    p.id = "test.pkg";
    p.version = "1.0.0";
    ModFeature f;
    f.id = "f";
    p.features.push_back(f);
    ModOption o;
    o.feature = "f";
    o.id = "level";
    o.default_value = "abc";
    p.options.push_back(o);
    r.packages.catalog["test.pkg"]["1.0.0"] = p;
    r.packages.selections["test.pkg"].enabled = true;

    char buf[8];
    EXPECT_EQ(psx_mod_option_value("test.pkg", "f", "level", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "abc");
    // The closing NUL needs a byte of its own, so "abc" does not fit in 3. The text is not cut:
    // the call fails and leaves an empty string.
    EXPECT_EQ(psx_mod_option_value("test.pkg", "f", "level", buf, 3), 0) << "capacity equal to the length";
    EXPECT_STREQ(buf, "");
    // This form takes its package and feature from the plugin whose code is running, and in the
    // test body there is none.
    EXPECT_EQ(psx_mod_current_option_value("level", buf, sizeof buf), 0) << "no plugin callback runs";

    // No callback: a live change is refused and changes nothing.
    EXPECT_EQ(psx_mod_set_option_live("test.pkg", "f", "level", "x"), 0);
    // One plugin of the feature refuses and the other accepts, which is enough for the change to
    // stand. test.out belongs to the feature too but has no callback, so two calls are expected.
    ASSERT_TRUE(psx_mod_register_option_changed_plugin("test.a", refuse_change));
    ASSERT_TRUE(psx_mod_register_option_changed_plugin("test.b", accept_change));
    g_changed_calls = 0;
    EXPECT_EQ(psx_mod_set_option_live("test.pkg", "f", "level", "xyz"), 1);
    EXPECT_EQ(g_changed_calls, 2) << "every plugin of the feature is called";
    EXPECT_EQ(psx_mod_option_value("test.pkg", "f", "level", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "xyz");
    // Registering again under the same id replaces the earlier callback. Now both refuse, and the
    // old value "xyz" has to come back instead of the empty one.
    ASSERT_TRUE(psx_mod_register_option_changed_plugin("test.b", refuse_change));
    EXPECT_EQ(psx_mod_set_option_live("test.pkg", "f", "level", ""), 0);
    EXPECT_EQ(psx_mod_option_value("test.pkg", "f", "level", buf, sizeof buf), 1) << "rolled back";
    EXPECT_STREQ(buf, "xyz");
    EXPECT_EQ(psx_mod_feature_active("test.pkg", "f"), 1);
    // The feature is still selected; it stops being active because the plan is no longer marked as
    // good.
    r.committed_plan.ok = false;
    EXPECT_EQ(psx_mod_feature_active("test.pkg", "f"), 0);
    // The registry belongs to the process. Emptying it removes the test callbacks but also the
    // built-in plugins, so those are registered again for the tests that follow.
    mod_clear_plugins_for_tests();
    fennrel::mods::register_builtin_plugins();
}

// ---- Presentation setters ----

TEST(PresentationSetters, TableWithItsLines) {
    struct Case {
        const char* name;
        int (*call)();
        int result;
        const char* out;
        const char* err;
    };
    // Rows sit on both sides of a limit where there is one: 99:1 against 100:1, VBlank 59 against
    // 60, an instant budget of 256 against 257. The printed frame time is 1000 divided by the
    // rate, so 61 gives 16.3934 ms. An accepted disc speed prints nothing, and VBlank 0 means
    // uncapped, not too low.
    const Case cases[] = {
        {"4:3", [] { return psx_mod_set_fixed_display_aspect(4, 3); }, 1,
         "fennrel: mod selected fixed display aspect 4:3\n", ""},
        {"5:4", [] { return psx_mod_set_fixed_display_aspect(5, 4); }, 0, "",
         "fennrel: mod rejected invalid display aspect 5:4\n"},
        {"99:1", [] { return psx_mod_set_fixed_display_aspect(99, 1); }, 1,
         "fennrel: mod selected fixed display aspect 99:1\n", ""},
        {"100:1", [] { return psx_mod_set_fixed_display_aspect(100, 1); }, 0, "",
         "fennrel: mod rejected invalid display aspect 100:1\n"},
        {"VBlank 59", [] { return psx_mod_set_native_vblank_rate(59); }, 0, "",
         "fennrel: mod rejected invalid native VBlank rate 59 FPS\n"},
        {"VBlank 60", [] { return psx_mod_set_native_vblank_rate(60); }, 1,
         "fennrel: mod selected native guest VBlank pacing at 60 FPS (16.6667 ms/frame)\n", ""},
        {"VBlank 61", [] { return psx_mod_set_native_vblank_rate(61); }, 1,
         "fennrel: mod selected native guest VBlank pacing at 61 FPS (16.3934 ms/frame)\n", ""},
        {"VBlank 0", [] { return psx_mod_set_native_vblank_rate(0); }, 1,
         "fennrel: mod selected uncapped native guest VBlank pacing\n", ""},
        {"disc 0/0", [] { return psx_mod_set_disc_speed(0, 0); }, 0, "",
         "fennrel: mod rejected disc speed (divisor 0, instant budget 0)\n"},
        {"disc 8/0", [] { return psx_mod_set_disc_speed(8, 0); }, 1, "", ""},
        {"disc 0/256", [] { return psx_mod_set_disc_speed(0, 256); }, 1, "", ""},
        {"disc 0/257", [] { return psx_mod_set_disc_speed(0, 257); }, 0, "",
         "fennrel: mod rejected disc speed (divisor 0, instant budget 257)\n"},
        {"load 2048", [] { return psx_mod_set_load_acceleration(2048, 0); }, 0, "",
         "fennrel: mod rejected load acceleration (multiplier 2048, release frames 0)\n"},
        {"controller player 1", [] { return psx_mod_set_controller_mode_override(1, 1); }, 0, "",
         "fennrel: mod rejected controller-mode override (player 1, mode 1)\n"},
        {"blend 1", [] { return psx_mod_set_frame_interpolation_blend(1); }, 1,
         "fennrel: frame-interpolation blend = motion-adaptive clarity\n", ""},
        {"adaptive 0:0", [] { return psx_mod_set_adaptive_display_aspect(0, 0); }, 1,
         "fennrel: mod selected adaptive display aspect (initial 4:3, fit to window, no upper aspect limit)\n", ""},
        {"bezel empty", [] { return psx_mod_set_bezel_artwork(""); }, 0, "",
         "fennrel: mod rejected empty bezel artwork path\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts without requests, so none depends on what an earlier row selected.
        fennrel::mods::presentation_choices_reset();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.call(), c.result);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    }
    fennrel::mods::presentation_choices_reset();
    ASSERT_EQ(psx_mod_set_disc_speed(8, 0), 1);
    EXPECT_EQ(fennrel::mods::presentation_choices().disc_divisor, 8);
    // With a divisor given, a budget of 0 means "none" and is kept as -1, the same value as when
    // nothing was requested.
    EXPECT_EQ(fennrel::mods::presentation_choices().disc_instant_budget, -1);
    fennrel::mods::presentation_choices_reset();
    // The VBlank rate and the controller policy are reset by calls of their own, and the rows
    // above may have changed them.
    psx_mod_native_vblank_rate_reset();
    fennrel::mods::controller_policy_reset();
}

// The parsers return a usable number for bad text too, so a caller cannot tell from the value
// alone whether the text was accepted.
TEST(PresentationSetters, ParsersKeepTheirOddRules) {
    // Strength runs from 1 to 100; 0, 101 and "7x" all fall back to 50.
    EXPECT_EQ(psx_host_enh_parse_strength("0"), 50);
    EXPECT_EQ(psx_host_enh_parse_strength("101"), 50);
    EXPECT_EQ(psx_host_enh_parse_strength("100"), 100);
    EXPECT_EQ(psx_host_enh_parse_strength("7x"), 50);
    EXPECT_EQ(psx_host_enh_parse_rewind_interval("15"), 15);
    // "2" is a number but not one of the intervals on offer, so the result is the default 15 and
    // not the nearest choice.
    EXPECT_EQ(psx_host_enh_parse_rewind_interval("2"), 15);
    EXPECT_EQ(psx_host_enh_parse_rewind_interval("8"), 8);
    // A multiple of the native size is coded as -(100 + n): 1x is -101 and 32x is -132. Names with
    // a fixed height give the height, so 4k is 2160. 33x, unknown text and null all give -104,
    // which is the code of 4x.
    EXPECT_EQ(psx_host_enh_parse_internal_resolution("1x"), -101);
    EXPECT_EQ(psx_host_enh_parse_internal_resolution("32x"), -132);
    EXPECT_EQ(psx_host_enh_parse_internal_resolution("33x"), -104);
    EXPECT_EQ(psx_host_enh_parse_internal_resolution("bogus"), -104);
    EXPECT_EQ(psx_host_enh_parse_internal_resolution("4k"), 2160);
    EXPECT_EQ(psx_host_enh_parse_texture_filter("xbr"), 3);
    EXPECT_EQ(psx_host_enh_parse_texture_filter(nullptr), -1);
    // Two names have codes outside both ranges: "display" is -1 and "default" is 0, so 0 does not
    // mean a failure here.
    EXPECT_EQ(psx_host_enh_parse_internal_resolution("display"), -1);
    EXPECT_EQ(psx_host_enh_parse_internal_resolution("default"), 0);
    EXPECT_EQ(psx_host_enh_parse_internal_resolution(nullptr), -104);
}

// A rewind mod's buffer or interval the run does not keep, or a CRT mod's
// scanline strength out of its range, is named, and the default stands; an
// absent option is the default without a word.
TEST(PresentationSetters, ARewindOptionNotKeptIsNamedAndTheDefaultStands) {
    using Parser = int32_t (*)(const char*);
    // The same three defaults, 50, 15 and 50, appear once without a message for a null text and
    // again with one for bad text. An empty string counts as bad text, not as absent.
    const struct {
        Parser parse;
        const char* text;
        int32_t value;
        const char* err;
    } cases[] = {
        {psx_host_enh_parse_rewind_depth, "150", 150, ""},
        {psx_host_enh_parse_rewind_depth, nullptr, 50, ""},
        {psx_host_enh_parse_rewind_depth, "75", 50,
         "fennrel: mod rejected rewind buffer \"75\" (the run keeps 50, 100, 150 or 200); using 50\n"},
        {psx_host_enh_parse_rewind_depth, "lots", 50,
         "fennrel: mod rejected rewind buffer \"lots\" (the run keeps 50, 100, 150 or 200); using 50\n"},
        {psx_host_enh_parse_rewind_depth, "", 50,
         "fennrel: mod rejected rewind buffer \"\" (the run keeps 50, 100, 150 or 200); using 50\n"},
        {psx_host_enh_parse_rewind_interval, "4", 4, ""},
        {psx_host_enh_parse_rewind_interval, nullptr, 15, ""},
        {psx_host_enh_parse_rewind_interval, "2", 15,
         "fennrel: mod rejected rewind interval \"2\" (the run keeps 1, 4, 8, 12 or 15); using 15\n"},
        {psx_host_enh_parse_rewind_interval, "8 frames", 15,
         "fennrel: mod rejected rewind interval \"8 frames\" (the run keeps 1, 4, 8, 12 or 15); using 15\n"},
        {psx_host_enh_parse_strength, "1", 1, ""},
        {psx_host_enh_parse_strength, "100", 100, ""},
        {psx_host_enh_parse_strength, nullptr, 50, ""},
        {psx_host_enh_parse_strength, "0", 50,
         "fennrel: mod rejected scanline strength \"0\" (a whole number 1 to 100); using 50\n"},
        {psx_host_enh_parse_strength, "101", 50,
         "fennrel: mod rejected scanline strength \"101\" (a whole number 1 to 100); using 50\n"},
        {psx_host_enh_parse_strength, "7x", 50,
         "fennrel: mod rejected scanline strength \"7x\" (a whole number 1 to 100); using 50\n"},
        {psx_host_enh_parse_strength, "0.5", 50,
         "fennrel: mod rejected scanline strength \"0.5\" (a whole number 1 to 100); using 50\n"},
    };
    for (const auto& c : cases) {
        // A null text cannot be put into the trace as it is, so the absent option gets a printable
        // name.
        SCOPED_TRACE(c.text ? c.text : "(absent)");
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.parse(c.text), c.value);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    }
}

// Every name the option parsers know, with its code; anything else (a name
// of another parser, another case, nothing) is -1.
TEST(PresentationSetters, NamedValueParsers) {
    using Parser = int32_t (*)(const char*);
    struct Case {
        Parser parse;
        const char* name;
        int32_t code;
    };
    // The codes belong to each parser: "sharp" is 0 for smoothing, 2 for the FMV filter and
    // unknown to the texture filter. "auto" gives -1 simply because the on/off parser does not
    // know it, and names are compared with their case.
    const Case cases[] = {
        {psx_host_enh_parse_screen_kind, "crt", 1},        {psx_host_enh_parse_screen_kind, "composite", 2},
        {psx_host_enh_parse_screen_kind, "trinitron", 3},  {psx_host_enh_parse_screen_kind, "CRT", -1},
        {psx_host_enh_parse_screen_kind, "on", -1},        {psx_host_enh_parse_tristate, "on", 1},
        {psx_host_enh_parse_tristate, "off", 0},           {psx_host_enh_parse_tristate, "auto", -1},
        {psx_host_enh_parse_smoothing, "smooth", 1},       {psx_host_enh_parse_smoothing, "sharp", 0},
        {psx_host_enh_parse_smoothing, "nearest", -1},     {psx_host_enh_parse_texture_filter, "nearest", 0},
        {psx_host_enh_parse_texture_filter, "bilinear", 1}, {psx_host_enh_parse_texture_filter, "xbr", 3},
        {psx_host_enh_parse_texture_filter, "sharp", -1},  {psx_host_enh_parse_fmv_filter, "nearest", 0},
        {psx_host_enh_parse_fmv_filter, "bilinear", 1},    {psx_host_enh_parse_fmv_filter, "sharp", 2},
        {psx_host_enh_parse_fmv_filter, "bicubic", 3},     {psx_host_enh_parse_fmv_filter, "xbr", -1},
        {psx_host_enh_parse_fmv_filter, "", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(c.parse(c.name), c.code) << c.name;
    // Null is checked apart from the table, since the table prints each name when a row fails.
    for (Parser p : {psx_host_enh_parse_screen_kind, psx_host_enh_parse_tristate, psx_host_enh_parse_smoothing,
                     psx_host_enh_parse_texture_filter, psx_host_enh_parse_fmv_filter})
        EXPECT_EQ(p(nullptr), -1);
}

// ---- Built-in plugins ----

namespace {

// The built-in with `plugin` id activated under a plan whose package holds
// the option values.
class BuiltinPlugins : public ::testing::Test {
protected:
    void SetUp() override {
        // Another test of this executable may have emptied the registry.
        fennrel::mods::register_builtin_plugins();
        fennrel::mods::presentation_choices_reset();
    }
    void TearDown() override {
        fennrel::mods::presentation_choices_reset();
        mod_runtime_reset_for_tests();
    }
    // The values become the defaults of the package's options, so the plugin reads them without
    // any choice having been stored. Resources go straight into the plan.
    void activate(const std::string& plugin, const std::string& package, const std::string& feature,
                  const std::map<std::string, std::string>& values,
                  const std::vector<ModResolution::Resource>& resources = {}) {
        RuntimeMods& r = runtime_mods();
        ModPackage p;
        p.id = package;
        p.version = "1.0.0";
        ModFeature f;
        f.id = feature;
        p.features.push_back(f);
        for (const auto& [k, v] : values) {
            ModOption o;
            o.feature = feature;
            o.id = k;
            o.default_value = v;
            p.options.push_back(o);
        }
        // Leaves exactly one package in the catalog, so an earlier activation in the same test
        // cannot supply an option.
        r.packages.catalog.clear();
        r.packages.catalog[package]["1.0.0"] = p;
        r.packages.selections[package].enabled = true;
        r.initialized = true;
        // Starts a new plan on each call, which drops the plugins and resources of the last one
        // and makes pointers into it invalid.
        r.committed_plan = ModResolution{};
        r.committed_plan.ok = true;
        r.committed_plan.plugins = {{plugin, package, feature, false, false, false, false}};
        r.committed_plan.resources = resources;
        // The activation has to run inside mod_run_plugin: that makes this plugin the current one,
        // and reading a current option value without one fails.
        mod_run_plugin(&r.committed_plan.plugins[0], nullptr, [&] { mod_invoke_activation_plugin(plugin); });
    }
};

}  // namespace

TEST_F(BuiltinPlugins, OptionsBecomeRequests) {
    // A reference to the live record, so it shows the result of each activation below without
    // being fetched again.
    const auto& c = fennrel::mods::presentation_choices();
    struct Speed {
        const char* multiplier;
        int32_t expected;
    };
    // Only "8" is a plain number above 0. "8x", "0" and the empty text are not taken, and the
    // multiplier is then the default 4.
    for (const Speed& s : {Speed{"8", 8}, Speed{"8x", 4}, Speed{"0", 4}, Speed{"", 4}}) {
        SCOPED_TRACE(s.multiplier);
        fennrel::mods::presentation_choices_reset();
        activate("psx.fast-loading", "psx.enhancement.fast-loading", "fast-loading", {{"multiplier", s.multiplier}});
        EXPECT_EQ(c.load_multiplier, s.expected);
        EXPECT_EQ(c.load_release_frames, 0);
    }
    testing::internal::CaptureStderr();
    fennrel::mods::presentation_choices_reset();
    // 2048 passes the plugin's own check as a whole number above 0 and is refused one step later
    // by the setter. No request is made then, so the multiplier stays at -1 and does not become
    // the default 4.
    activate("psx.fast-loading", "psx.enhancement.fast-loading", "fast-loading", {{"multiplier", "2048"}});
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "fennrel: mod rejected load acceleration (multiplier 2048, release frames 0)\n");
    EXPECT_EQ(c.load_multiplier, -1);
    // Uncapped is expressed as a multiplier of 0, a value that cannot be given through the
    // multiplier option itself.
    activate("psx.fast-loading", "psx.enhancement.fast-loading", "fast-loading", {{"uncapped", "true"}});
    EXPECT_EQ(c.load_multiplier, 0);
    // Instant reading is a divisor of 0 together with a budget, which is 32 when the option is
    // absent.
    activate("psx.cd-speed", "psx.enhancement.cd-speed", "cd-speed", {{"instant", "true"}});
    EXPECT_EQ(c.disc_divisor, 0);
    EXPECT_EQ(c.disc_instant_budget, 32);

    PsxHostEnhRequests q{};
    activate("psx.crt-filter", "psx.enhancement.crt-filter", "crt-filter",
             {{"screen_model", "trinitron"}, {"scanlines", "on"}, {"scanline_strength", "0"}});
    // Fills q with the state at this moment. Unlike the reference above it does not follow later
    // activations, so it is fetched again after each one.
    psx_host_enh_requests(&q);
    EXPECT_EQ(q.crt_requested, 1);
    EXPECT_EQ(q.screen_kind, 3);
    EXPECT_EQ(q.scanlines, 1);
    // The text "0" is out of range, so the request carries the default 50; the other two options
    // of the same activation are taken as given.
    EXPECT_EQ(q.scanline_strength, 50);
    activate("psx.internal-resolution", "psx.enhancement.internal-resolution", "internal-resolution",
             {{"resolution", "huge"}});
    psx_host_enh_requests(&q);
    EXPECT_EQ(q.resolution, -104);
    activate("psx.rewind", "psx.feature.rewind", "rewind", {{"buffer", "100"}, {"interval", "2"}});
    psx_host_enh_requests(&q);
    EXPECT_EQ(q.rewind_depth, 100);
    EXPECT_EQ(q.rewind_interval, 15);

    // No applier installed: a live change of a built-in is rolled back.
    EXPECT_EQ(psx_mod_set_option_live("psx.enhancement.internal-resolution", "internal-resolution", "resolution",
                                      "2x"),
              0);
}

// A built-in's option that is there but not a value it takes (not a
// number, out of its range, too long, not "true"/"false", a name it does not
// know) is named once with its package/feature/option, and the default or the
// player's setting stands; a value it takes, or "default", says nothing.
TEST_F(BuiltinPlugins, AnOptionNotTakenIsNamedAndTheDefaultStands) {
    // Text quoted in a message is cut at 32 characters, so 40 digits show 32 of them and the full
    // length.
    const std::string long_number(40, '7');
    // 41 characters with a line break as the third. The message shows "on", a "?" in place of the
    // break and 29 x, 32 characters in all, so a value cannot split the message over two lines.
    const std::string long_text = "on\n" + std::string(38, 'x');
    struct Case {
        const char* plugin;
        const char* feature;
        const char* option;
        std::string value;
        // Reads the value after the activation. A function is needed because the values lie in
        // different records and are not known when the table is built.
        std::function<int32_t()> got;
        int32_t expected;
        std::string err;
    };
    const auto load = [] { return fennrel::mods::presentation_choices().load_multiplier; };
    const auto disc = [] { return fennrel::mods::presentation_choices().disc_divisor; };
    const auto budget = [] { return fennrel::mods::presentation_choices().disc_instant_budget; };
    // Takes a pointer to a member, so one helper can read whichever field a row is about from a
    // fresh set of requests.
    const auto req = [](int32_t PsxHostEnhRequests::*field) {
        PsxHostEnhRequests q{};
        psx_host_enh_requests(&q);
        return q.*field;
    };
    const auto kind = [req] { return req(&PsxHostEnhRequests::screen_kind); };
    const auto lines = [req] { return req(&PsxHostEnhRequests::scanlines); };
    const auto strength = [req] { return req(&PsxHostEnhRequests::scanline_strength); };
    const auto smoothing = [req] { return req(&PsxHostEnhRequests::smoothing); };
    const auto texture = [req] { return req(&PsxHostEnhRequests::texture_filter); };
    const auto fmv = [req] { return req(&PsxHostEnhRequests::fmv_filter); };
    const auto resolution = [req] { return req(&PsxHostEnhRequests::resolution); };
    // Gives -1 when no request was made, so a culling value of 0 in a row means that the plugin
    // ran and asked for culling to be off.
    const auto culling = [] {
        int cpu = 0, cull = 0;
        return pgxp_mod_request_take(&cpu, &cull) ? cull : -1;
    };
    // For the HD texture rows, which have no value to compare; what they check is the message.
    const auto none = [] { return int32_t{0}; };
    const std::string fast = "fennrel: mod rejected option psx.enhancement.fast-loading/fast-loading/";
    const std::string speed = "fennrel: mod rejected option psx.enhancement.cd-speed/cd-speed/";
    const std::string crt = "fennrel: mod rejected option psx.enhancement.crt-filter/crt-filter/";
    const std::string image = "fennrel: mod rejected option psx.enhancement.image-filtering/image-filtering/";
    // These rows are activated without a resource, so this line appears in each of them, after the
    // message about the option if there is one.
    const std::string no_pack = "fennrel: HD textures require a selected pack folder\n";
    // Numbers must be digits only: "4x", "-2" and " 8" are refused, the last for its leading
    // space. "true" and "false" are compared with their case, so "TRUE" and "1" are refused.
    // Options that have a player's setting behind them give -1 when refused, which leaves that
    // setting in force; the others give their default.
    const Case cases[] = {
        {"psx.fast-loading", "fast-loading", "multiplier", "8", load, 8, ""},
        {"psx.fast-loading", "fast-loading", "multiplier", "4x", load, 4,
         fast + "multiplier \"4x\" (a whole number above 0); using 4\n"},
        {"psx.fast-loading", "fast-loading", "multiplier", "-2", load, 4,
         fast + "multiplier \"-2\" (a whole number above 0); using 4\n"},
        {"psx.fast-loading", "fast-loading", "multiplier", "0", load, 4,
         fast + "multiplier \"0\" (a whole number above 0); using 4\n"},
        {"psx.fast-loading", "fast-loading", "multiplier", " 8", load, 4,
         fast + "multiplier \" 8\" (a whole number above 0); using 4\n"},
        {"psx.fast-loading", "fast-loading", "multiplier", long_number, load, 4,
         fast + "multiplier \"" + std::string(32, '7') +
             "\"... (cut from 40 characters) (a whole number above 0); using 4\n"},
        {"psx.fast-loading", "fast-loading", "uncapped", "true", load, 0, ""},
        {"psx.fast-loading", "fast-loading", "uncapped", "false", load, 4, ""},
        {"psx.fast-loading", "fast-loading", "uncapped", "yes", load, 4,
         fast + "uncapped \"yes\" (\"true\" or \"false\"); using false\n"},
        {"psx.fast-loading", "fast-loading", "uncapped", "TRUE", load, 4,
         fast + "uncapped \"TRUE\" (\"true\" or \"false\"); using false\n"},
        {"psx.fast-loading", "fast-loading", "uncapped", long_text, load, 4,
         fast + "uncapped \"on?" + std::string(29, 'x') +
             "\"... (cut from 41 characters) (\"true\" or \"false\"); using false\n"},
        {"psx.cd-speed", "cd-speed", "multiplier", "abc", disc, 4,
         speed + "multiplier \"abc\" (a whole number above 0); using 4\n"},
        {"psx.cd-speed", "cd-speed", "instant", "1", disc, 4,
         speed + "instant \"1\" (\"true\" or \"false\"); using false\n"},
        {"psx.pgxp", "pgxp", "culling", "true", culling, 1, ""},
        {"psx.pgxp", "pgxp", "culling", "on", culling, 0,
         "fennrel: mod rejected option psx.enhancement.pgxp/pgxp/culling \"on\" (\"true\" or \"false\"); "
         "using false\n"},
        {"psx.hd-textures", "hd-textures", "replacements", "false", none, 0, no_pack},
        {"psx.hd-textures", "hd-textures", "replacements", "no", none, 0,
         "fennrel: mod rejected option psx.enhancement.hd-textures/hd-textures/replacements \"no\" (\"true\" or "
         "\"false\"); using true\n" +
             no_pack},
        {"psx.hd-textures", "hd-textures", "dump", "1", none, 0,
         "fennrel: mod rejected option psx.enhancement.hd-textures/hd-textures/dump \"1\" (\"true\" or "
         "\"false\"); using false\n" +
             no_pack},
        {"psx.crt-filter", "crt-filter", "screen_model", "composite", kind, 2, ""},
        {"psx.crt-filter", "crt-filter", "screen_model", "default", kind, -1, ""},
        {"psx.crt-filter", "crt-filter", "screen_model", "CRT", kind, -1,
         crt + "screen_model \"CRT\" (crt, composite, trinitron or default); the player's setting stands\n"},
        {"psx.crt-filter", "crt-filter", "scanlines", "yes", lines, -1,
         crt + "scanlines \"yes\" (on, off or default); the player's setting stands\n"},
        {"psx.crt-filter", "crt-filter", "scanline_strength", long_number, strength, 50,
         "fennrel: mod rejected scanline strength \"" + std::string(32, '7') +
             "\"... (cut from 40 characters) (a whole number 1 to 100); using 50\n"},
        {"psx.image-filtering", "image-filtering", "smoothing", "blurry", smoothing, -1,
         image + "smoothing \"blurry\" (smooth, sharp or default); the player's setting stands\n"},
        {"psx.image-filtering", "image-filtering", "texture_filtering", "bicubic", texture, -1,
         image + "texture_filtering \"bicubic\" (nearest, bilinear, xbr or default); the player's setting stands\n"},
        {"psx.image-filtering", "image-filtering", "fmv_filtering", "bicubic", fmv, 3, ""},
        {"psx.image-filtering", "image-filtering", "fmv_filtering", "xbr", fmv, -1,
         image + "fmv_filtering \"xbr\" (nearest, bilinear, sharp, bicubic or default); the player's setting "
                 "stands\n"},
        {"psx.internal-resolution", "internal-resolution", "resolution", "4x", resolution, -104, ""},
        {"psx.internal-resolution", "internal-resolution", "resolution", "1080p", resolution, 1080, ""},
        {"psx.internal-resolution", "internal-resolution", "resolution", "33x", resolution, -104,
         "fennrel: mod rejected option psx.enhancement.internal-resolution/internal-resolution/resolution \"33x\" "
         "(1x to 32x, native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, auto or default); using 4x\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.plugin) + " " + c.option + " = " + c.value);
        fennrel::mods::presentation_choices_reset();
        // The packages of the plugins in this table are named after the feature, so a row need not
        // give the name.
        const std::string package = std::string("psx.enhancement.") + c.feature;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // A single option is set, so the others are absent, and absent options must not print
        // anything.
        activate(c.plugin, package, c.feature, {{c.option, c.value}});
        const std::string err = testing::internal::GetCapturedStderr();
        // Ends the capture and drops the text: lines on stdout are not part of this check.
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(err, c.err);
        EXPECT_EQ(c.got(), c.expected);
    }
    // The budget is read when the rate is instant.
    fennrel::mods::presentation_choices_reset();
    testing::internal::CaptureStderr();
    // "lots" is not a number, so the budget is 32. The option only matters with instant set to
    // true, which is why it has a check of its own outside the table.
    activate("psx.cd-speed", "psx.enhancement.cd-speed", "cd-speed", {{"instant", "true"}, {"instant_budget", "lots"}});
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              speed + "instant_budget \"lots\" (a whole number above 0); using 32\n");
    EXPECT_EQ(budget(), 32);
    int cpu = 0, cull = 0;
    pgxp_mod_request_take(&cpu, &cull);
}

// A pack folder or an artwork path longer than the plugin takes is named as
// too long, cut for display, not taken for a resource never selected; one
// that just fits is handed on.
TEST_F(BuiltinPlugins, AResourcePathTooLongIsNamedAsSuch) {
    fennrel_test::TempFolder dir("fennrel_mods_long_path_");
    ASSERT_FALSE(dir.path().empty());
    // A path of exactly n characters below the folder.
    const auto path_of = [&](size_t n) {
        std::string p = dir.path().string();
        while (p.size() < n) {
            p += '/';
            p += std::string(std::min<size_t>(30, n - p.size()), 'p');
        }
        return p;
    };
    // The form in which the plugins quote a long path: its first 32 characters, then its full
    // length.
    const auto cut = [&](size_t n) {
        return "\"" + path_of(n).substr(0, 32) + "\"... (cut from " + std::to_string(n) + " characters)";
    };
    struct Case {
        const char* plugin;
        const char* feature;
        const char* resource;
        size_t length;  // of the resource's path; 0: no resource
        std::string out, err;
    };
    // Length 0 adds no resource and gives the "none selected" messages, which must stay distinct
    // from the "too long" ones. On stdout or stderr depends on the plugin: a missing artwork is
    // only noted, a missing pack is an error.
    const Case cases[] = {
        {"psx.hd-textures", "hd-textures", "pack", 0, "", "fennrel: HD textures require a selected pack folder\n"},
        {"psx.hd-textures", "hd-textures", "pack", 4096, "",
         "fennrel: HD textures: pack folder path " + cut(4096) + " is too long (at most 4095 bytes)\n"},
        {"psx.hd-textures", "hd-textures", "pack", 5000, "",
         "fennrel: HD textures: pack folder path " + cut(5000) + " is too long (at most 4095 bytes)\n"},
        // Handed on: the pack's own folders below it are past what the
        // system takes.
        {"psx.hd-textures", "hd-textures", "pack", 4095, "",
         "fennrel: HD textures: cannot inspect replacement directory: File name too long\n"},
        {"psx.bezel", "bezel", "artwork", 0, "fennrel: bezel artwork enabled with no image selected\n", ""},
        {"psx.bezel", "bezel", "artwork", 1024, "",
         "fennrel: bezel artwork path " + cut(1024) + " is too long (at most 1023 bytes)\n"},
        {"psx.bezel", "bezel", "artwork", 1023, "fennrel: mod selected bezel artwork " + path_of(1023) + "\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.plugin) + " path of " + std::to_string(c.length));
        const std::string package = std::string("psx.enhancement.") + c.feature;
        std::vector<ModResolution::Resource> resources;
        if (c.length) {
            ModResolution::Resource res;
            // Package, feature and id together identify the resource, so they must agree with the
            // plugin that is activated.
            res.package = package;
            res.feature = c.feature;
            res.id = c.resource;
            res.path = path_of(c.length);
            // Longer paths cannot be created and are not meant to be opened. The error code
            // overload is used so that a folder that cannot be made does not throw; the messages
            // checked below decide the case.
            if (c.length < 4096) {
                std::error_code ec;
                std::filesystem::create_directories(res.path, ec);
            }
            resources.push_back(res);
        }
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        activate(c.plugin, package, c.feature, {}, resources);
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(err, c.err);
    }
    // The row with 4095 characters got as far as the texture code, whose state belongs to the
    // process and is shut down here.
    gpu_hd_textures_shutdown();
}

// The activation only records a request. The line is printed when the session takes the requests
// over, which is why the capture starts after the activation.
TEST_F(BuiltinPlugins, SessionStartTakesOverTheLoadAcceleration) {
    activate("psx.fast-loading", "psx.enhancement.fast-loading", "fast-loading", {{"multiplier", "8"}});
    testing::internal::CaptureStdout();
    fennrel::mods::presentation_take_over_requests();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "fennrel: mod selected 8x load acceleration (0 release frames)\n");
}

TEST_F(PluginApi, OverrideRegistrationsAndWhatAPlanInstallationDrops) {
    // The registrations are global and may already hold entries, so the test works from the size
    // it finds and adds to the end.
    auto& regs = mod_function_override_registrations();
    const size_t before = regs.size();
    const uint32_t guard = addiu(v0, zero, 7);
    struct Case {
        const char* name;
        uint32_t address;
        uint32_t count;
        int32_t extra;
        int ok;
    };
    // A name is a plugin id, optionally followed by ":" and a function name; if the colon is
    // there, neither side may be empty. The address must be a multiple of 4 and 0x80000000 itself
    // is refused, as are 5 guard words. An extra of -1 is accepted and -2 is not.
    const Case cases[] = {
        {"test.ovr:fn", kFunc, 1, 0, 1},  {"test.ovr:fn", kFunc, 1, 0, 0} /* same name and address */,
        {"test.ovr", kFunc + 8, 0, -1, 1}, {":fn", kFunc, 0, 0, 0},         {"test.ovr:", kFunc, 0, 0, 0},
        {"", kFunc, 0, 0, 0},              {"x", 0x80000000u, 0, 0, 0},      {"x", kFunc + 2, 0, 0, 0},
        {"x", kFunc, 5, 0, 0},             {"x", kFunc, 0, -2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(psx_mod_register_function_override(c.name, c.address, override_declines, &guard, c.count, c.extra),
                  c.ok);
    }
    // Only the first and third rows were accepted. The id stored is the part before the colon, and
    // registering an override is enough to make the plugin known.
    ASSERT_EQ(regs.size(), before + 2);
    EXPECT_EQ(regs[before].plugin_id, "test.ovr");
    EXPECT_TRUE(mod_plugin_registered("test.ovr"));

    // Installing a plan drops the hooks and armed overrides of the old one.
    entry_hooks({{kFunc & 0x1FFFFFFFu, entry_watches, nullptr, plan(0)}});
    ASSERT_EQ(func_override_add_package("test.a:x", kFunc, override_declines, nullptr, 0, 0), 0);
    func_override_install();
    EXPECT_EQ(psx_mod_set_function_replacement(kFunc, [](CPUState*, uint32_t) { return 1; }), 1);
    mod_forget_plan_hooks();
    EXPECT_EQ(g_psx_mod_function_entry_hooks, 0u);
    EXPECT_EQ(func_override_count(), 0u);
    // With no guest function and no override left, the hook pointer must be null again, so the
    // core no longer calls out for each function.
    EXPECT_EQ(g_psx_func_override_hook, nullptr);
    EXPECT_EQ(psx_mod_try_function_replacement(&cpu, kFunc), 0);
    // The registrations are kept apart from a plan's hooks, so the two added here are taken out by
    // hand. The registry is then emptied and given the built-ins again, because test.ovr was
    // entered there too.
    regs.resize(before);
    mod_clear_plugins_for_tests();
    fennrel::mods::register_builtin_plugins();
}
