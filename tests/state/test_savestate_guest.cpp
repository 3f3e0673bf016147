// Save states and rewind on a running guest program (guest/programs/statetest):
// a state saved at frame N and loaded M frames later replays those M frames
// exactly (per-part digests, guest memory, registers and TTY output); a slot
// loaded into a fresh process runs on exactly as the uninterrupted run; a
// rewind K frames back replays them exactly.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>

#include "core/bios/tty.h"
#include "gpu/gpu_device.h"
#include "input/sio.h"
#include "media/mdec/mdec.h"
#include "guest_run.h"
#include "menu/savestate_notices.h"
#include "state/rewind.h"
#include "state/savestate_requests.h"
#include "state/savestate_slots.h"
#include "state/state_digest.h"

namespace {

using guest_run::machine_cpu;

struct Obs {
    uint64_t cycle;
    uint32_t core, av, ext;
    uint64_t tty;
    bool operator==(const Obs&) const = default;
};

Obs observe() {
    uint64_t total = 0;
    psx_guest_tty_snapshot(nullptr, 0, &total);
    return {psx_get_cycle_count(), netplay_core_digest(&machine_cpu()), netplay_av_digest(),
            netplay_baseline_ext_digest(), total};
}

std::string tty_text() {
    std::string t(PSX_GUEST_TTY_RING_SIZE, '\0');
    t.resize(psx_guest_tty_snapshot(t.data(), t.size(), nullptr));
    return t;
}

// In the test's own working folder; the child process of the fresh-process
// case works in a folder of its own and is told its parent's.
std::string slot_dir(const char* name) {
    if (const char* out = std::getenv("FENNREL_STATE_CHILD_OUT"))
        return std::filesystem::path(out).parent_path().string();
    return (std::filesystem::current_path() / (std::string("state_guest_") + name)).string();
}

// The program's start-up brings these up too (the guest runner leaves them).
void configure(const std::string& dir) {
    mdec_init();
    sio_init();
    savestate_configure(dir.c_str(), memory_get_bios_checksum(), 0x80010000u, "openbios", 0);
}

// ---- Save, run on, load, run again ----

constexpr int kSaveFrame = 12, kReplay = 10;

struct SlotRun {
    int frame = 0;
    int phase = 0;  // 0 before the save, 1 recording after it, 2 load asked, 3 recording after the load, 4 done
    uint32_t generation = 0;
    std::vector<Obs> first, second;
} g_slot;

void slot_vblank() {
    SlotRun& s = g_slot;
    ++s.frame;
    SaveStateStatus st;
    savestate_get_status(&st);
    if (s.phase == 0 && s.frame == kSaveFrame) {
        EXPECT_EQ(savestate_request_save(0), 1);
        s.generation = st.generation;
        s.phase = 1;
    } else if (s.phase == 1 && st.generation != s.generation) {
        s.first.push_back(observe());
        if (s.first.size() == size_t(kReplay)) {
            EXPECT_EQ(savestate_request_load(0), 1);
            s.phase = 2;
        }
    } else if (s.phase == 3) {
        s.second.push_back(observe());
        if (s.second.size() == size_t(kReplay)) s.phase = 4;
    }
}

void slot_loaded(int) {
    if (g_slot.phase == 2) g_slot.phase = 3;
}

TEST(SavestateGuest, LoadReplaysTheFramesAfterTheSaveExactly) {
    const std::string rom = guest_run::rom_path("statetest");
    SKIP_WITHOUT_GUEST_ROM(rom);
    std::filesystem::remove_all(slot_dir("replay"));
    const guest_run::Result r = guest_run::boot_and_run(rom, [] {
        configure(slot_dir("replay"));
        gpu_set_vblank_callback(slot_vblank);
        psx_frontend_set_after_load_hook(slot_loaded);
    });
    ASSERT_EQ(g_slot.phase, 4) << r.tty;
    EXPECT_EQ(r.v0, 0u);
    EXPECT_NE(r.tty.find("statetest done"), std::string::npos);
    ASSERT_EQ(g_slot.first.size(), g_slot.second.size());
    const std::string tty = tty_text();
    for (size_t i = 0; i < g_slot.first.size(); ++i) {
        const Obs& a = g_slot.first[i];
        const Obs& b = g_slot.second[i];
        EXPECT_EQ(a.cycle, b.cycle) << "frame " << i;
        EXPECT_EQ(a.core, b.core) << "frame " << i;  // registers, timing, timers, RAM
        EXPECT_EQ(a.av, b.av) << "frame " << i;
        EXPECT_EQ(a.ext, b.ext) << "frame " << i;
        if (i > 0) {  // what the guest printed between two frames
            const Obs& a0 = g_slot.first[i - 1];
            const Obs& b0 = g_slot.second[i - 1];
            EXPECT_EQ(tty.substr(a0.tty, a.tty - a0.tty), tty.substr(b0.tty, b.tty - b0.tty)) << "frame " << i;
        }
    }
    // The frames' lines are printed twice: once before the load, once after.
    EXPECT_EQ(g_slot.second.back().tty - g_slot.second.front().tty,
              g_slot.first.back().tty - g_slot.first.front().tty);
    EXPECT_GT(g_slot.first.back().tty, g_slot.first.front().tty);
    EXPECT_EQ(psx_frontend_savestate_load_count(), 1u);
    EXPECT_TRUE(savestate_slot_exists(0));
    uint32_t thumb[128 * 96];
    EXPECT_TRUE(savestate_read_thumb(0, thumb, 128, 96));
}

// The kernel's pad exchange runs on the serial port's interrupts while the
// program goes on, its state in kernel RAM and the port's registers: a
// state saved at a vertical blank whose exchange is about to start loads,
// and the fields after it, each with its exchange, run as they did
// (kvsyncwait: WaitEvent on the VBlank event with the pads refreshed, a pad
// in port 1).
TEST(SavestateGuest, StateSavedAtThePadRefreshRunsOnExactly) {
    const std::string rom = guest_run::rom_path("kvsyncwait");
    SKIP_WITHOUT_GUEST_ROM(rom);
    std::filesystem::remove_all(slot_dir("pads"));
    g_slot = SlotRun{};
    const guest_run::Result r = guest_run::boot_and_run(rom, [] {
        configure(slot_dir("pads"));
        sio_set_pad_state(0x7FFE);
        gpu_set_vblank_callback(slot_vblank);
        psx_frontend_set_after_load_hook(slot_loaded);
    });
    sio_set_pad_state(0xFFFF);
    ASSERT_EQ(g_slot.phase, 4) << r.tty;
    EXPECT_EQ(r.v0, 0u) << r.tty;  // every one of the 120 fields' events came
    ASSERT_EQ(g_slot.first.size(), g_slot.second.size());
    for (size_t i = 0; i < g_slot.first.size(); ++i) {
        EXPECT_EQ(g_slot.first[i].cycle, g_slot.second[i].cycle) << "frame " << i;
        EXPECT_EQ(g_slot.first[i].core, g_slot.second[i].core) << "frame " << i;
        EXPECT_EQ(g_slot.first[i].ext, g_slot.second[i].ext) << "frame " << i;
    }
    EXPECT_EQ(psx_read_word(0x80000A00u), 0u) << "an exchange left running at the end";
}

// ---- A fresh process loads the slot ----

constexpr int kFreshFrames = 15;

struct FreshRun {
    int frame = 0;
    int phase = 0;
    uint32_t generation = 0;
    std::vector<Obs> obs;
} g_fresh;

void fresh_parent_vblank() {
    FreshRun& s = g_fresh;
    ++s.frame;
    SaveStateStatus st;
    savestate_get_status(&st);
    if (s.phase == 0 && s.frame == kSaveFrame) {
        savestate_request_save(3);
        s.generation = st.generation;
        s.phase = 1;
    } else if (s.phase == 1 && st.generation != s.generation) {
        s.obs.push_back(observe());
        if (s.obs.size() == size_t(kFreshFrames)) s.phase = 2;
    }
}

void fresh_child_vblank() {
    FreshRun& s = g_fresh;
    if (s.phase == 0) {
        EXPECT_EQ(savestate_request_load(3), 1);
        s.phase = 1;
    } else if (s.phase == 2) {
        s.obs.push_back(observe());
        if (s.obs.size() == size_t(kFreshFrames)) {
            std::ofstream out(std::getenv("FENNREL_STATE_CHILD_OUT"), std::ios::binary);
            out.write(reinterpret_cast<const char*>(s.obs.data()), std::streamsize(s.obs.size() * sizeof(Obs)));
            s.phase = 3;
        }
    }
}

void fresh_child_loaded(int) {
    if (g_fresh.phase == 1) g_fresh.phase = 2;
}

TEST(SavestateGuest, ChildLoadsTheSavedSlot) {
    if (!std::getenv("FENNREL_STATE_CHILD_OUT")) GTEST_SKIP() << "run by FreshProcessRunsOnAsTheUninterruptedRun";
    guest_run::boot_and_run(guest_run::rom_path("statetest"), [] {
        configure(slot_dir("fresh"));
        gpu_set_vblank_callback(fresh_child_vblank);
        psx_frontend_set_after_load_hook(fresh_child_loaded);
    });
    EXPECT_EQ(g_fresh.phase, 3);
}

TEST(SavestateGuest, FreshProcessRunsOnAsTheUninterruptedRun) {
    const std::string rom = guest_run::rom_path("statetest");
    SKIP_WITHOUT_GUEST_ROM(rom);
    std::filesystem::remove_all(slot_dir("fresh"));
    guest_run::boot_and_run(rom, [] {
        configure(slot_dir("fresh"));
        gpu_set_vblank_callback(fresh_parent_vblank);
    });
    ASSERT_EQ(g_fresh.phase, 2);
    const std::string out = slot_dir("fresh") + "/child.obs";
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    int status = 0;
    const std::string log =
        fennrel_test::program_output({self, "--gtest_filter=SavestateGuest.ChildLoadsTheSavedSlot"}, &status,
                                     {{"FENNREL_STATE_CHILD_OUT=" + out}, ""});
    ASSERT_EQ(status, 0) << log;
    std::ifstream in(out, std::ios::binary);
    std::vector<Obs> child(kFreshFrames);
    in.read(reinterpret_cast<char*>(child.data()), std::streamsize(child.size() * sizeof(Obs)));
    ASSERT_TRUE(in.good()) << log;
    for (size_t i = 0; i < child.size(); ++i) {
        EXPECT_EQ(child[i].cycle, g_fresh.obs[i].cycle) << "frame " << i;
        EXPECT_EQ(child[i].core, g_fresh.obs[i].core) << "frame " << i;
        EXPECT_EQ(child[i].av, g_fresh.obs[i].av) << "frame " << i;
        EXPECT_EQ(child[i].ext, g_fresh.obs[i].ext) << "frame " << i;
    }
}

// ---- Rewind ----

constexpr int kRewindAt = 36, kRewindBack = 10;

struct RewindRun {
    int frame = 0;
    int phase = 0;  // 0 first pass, 1 load asked, 2 replaying, 3 done
    uint32_t loaded_tick = 0;
    std::map<uint32_t, Obs> first, second;
    std::map<uint32_t, std::string> first_tty, second_tty;
    uint64_t last_tty = 0;
} g_rw;

void rewind_vblank() {
    RewindRun& s = g_rw;
    ++s.frame;
    psx_rewind_note_frame();
    const uint32_t f = psx_rewind_frame_counter();
    Obs o = observe();
    const std::string tty = tty_text();
    const std::string printed = tty.substr(s.last_tty, o.tty - s.last_tty);
    s.last_tty = o.tty;
    o.tty = 0;  // compared through the text
    if (s.phase == 0) {
        s.first[f] = o;
        s.first_tty[f] = printed;
        if (s.frame == kRewindAt) {
            // The newest snapshot at least kRewindBack frames old.
            uint32_t tick = 0;
            for (uint32_t i = 0; i < psx_rewind_snap_count(); ++i)
                if (psx_rewind_snap_tick(i) + kRewindBack <= f) tick = psx_rewind_snap_tick(i);
            ASSERT_GT(tick, 0u);
            s.loaded_tick = tick;
            psx_rewind_request_load_tick(tick);
            s.phase = 1;
        }
    } else if (s.phase == 2) {
        s.second[f] = o;
        s.second_tty[f] = printed;
        if (f >= uint32_t(kRewindAt)) s.phase = 3;
    }
}

void rewind_loaded(int) {
    if (g_rw.phase == 1) {
        g_rw.phase = 2;
        uint64_t total = 0;
        psx_guest_tty_snapshot(nullptr, 0, &total);
        g_rw.last_tty = total;
    }
}

TEST(SavestateGuest, RewindReplaysTheFramesItGoesBack) {
    const std::string rom = guest_run::rom_path("statetest");
    SKIP_WITHOUT_GUEST_ROM(rom);
    const guest_run::Result r = guest_run::boot_and_run(rom, [] {
        configure(slot_dir("rewind"));
        psx_rewind_set_enabled(1);
        psx_rewind_set_interval(4);
        psx_rewind_configure(memory_get_bios_checksum(), 0x80010000u);
        gpu_set_vblank_callback(rewind_vblank);
        psx_frontend_set_after_load_hook(rewind_loaded);
    });
    ASSERT_EQ(g_rw.phase, 3) << r.tty;
    EXPECT_EQ(r.v0, 0u);
    EXPECT_GE(g_rw.second.size(), size_t(kRewindBack) - 1);
    for (const auto& [f, o] : g_rw.second) {
        ASSERT_TRUE(g_rw.first.count(f)) << f;
        EXPECT_EQ(o, g_rw.first[f]) << "frame " << f;
        if (f > g_rw.loaded_tick + 1) {
            EXPECT_EQ(g_rw.second_tty[f], g_rw.first_tty[f]) << "frame " << f;
        }
    }
    // Snapshots newer than the loaded one were dropped, then captures went on.
    EXPECT_GT(psx_rewind_snap_count(), 0u);
}

}  // namespace
