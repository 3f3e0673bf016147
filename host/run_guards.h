// Guards that keep a run consistent: one program of a multi-program game per
// memory-card folder, the registration of the game's code image for the
// native-code guard, and the reading of numeric switches.
#pragma once

#include <cstdint>
#include <string>

extern "C" {
// 1 when this process holds the lock on "<folder>/.program-set.lock" (now
// or already), 0 when another process holds it, -1 on any other failure.
int psx_program_set_lock_acquire(const char* folder);
}

// Registers the game's code image (the executable after its 2048-byte
// header, at `load_address` with the top three bits cleared): from the local
// file when there is one, else from the disc (the file named by the
// executable, or SYSTEM.CNF's boot line). Prints what it armed, or a warning.
void arm_text_image_guard(const std::string& executable, uint32_t load_address, const std::string& disc_path);

// Follows a change of the guest's video standard: the frame periods become
// 20 ms (PAL) or 1000 / 59.94 ms (NTSC) unless a mod fixed the rate. Called by
// the run set-up and at every vertical blank.
void sync_guest_cadence_to_video_standard();
// Forgets the standard seen last (a new session starts).
void sync_guest_cadence_reset();

// The start-up save-state load request, noted for the readiness receipt.
struct HostLoadRequestNote {
    uint64_t sequence;            // grows with every note, never 0
    uint64_t session_generation;  // of the run that noted it
    uint32_t savestate_status;    // first field of the save-state status then
    int32_t slot;                 // -1 for an invalid request
    const char* reason;           // null: staged
};
void openxr_ready_record_load_request(int32_t slot, const char* reason);
// The latest note (sequence 0: none yet).
HostLoadRequestNote openxr_ready_load_request();

// A numeric switch: strtoul with base 0 when set and not empty, else `fallback`.
uint32_t host_env_u32(const char* name, uint32_t fallback);
