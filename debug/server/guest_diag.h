// The guest cycle profile of the debug server: a ring of samples taken
// every few thousand guest cycles while the server runs (where the guest
// was, in which execution phase), read by the `gcp_ring` command.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// ---- Guest cycle profile ----
struct GuestCycleSample {
    uint64_t cycle;
    uint32_t frame;
    uint32_t block;   // start of the last interpreted slice
    uint32_t fn;      // the last function entry
    uint32_t ra;
    uint32_t native;  // native shard function running, 0 none
    uint32_t disp;    // g_debug_current_func_addr
    uint32_t weight;  // sample periods this sample stands for
    uint8_t phase;    // psx_exec_phase
    uint8_t flags;    // 1 inside an exception handler
    uint8_t reserved[2];
};
enum { GCP_RING_CAPACITY = 0x80000 };
// The period a PSX_GCP_PERIOD text gives: unsigned with C base prefixes;
// null, empty or not a number gives 4096 (a bad text is named on stderr).
uint32_t guest_cycle_profile_parse_period(const char* text);
// Reads PSX_GCP_PERIOD and makes the sampler ready; returns the period.
// Nothing is sampled yet: a sampling clock keeps the poll and store skips
// off, so an idle server would slow the game many times over.
uint32_t guest_cycle_profile_install(void);
// Puts the sampler in the machine clock with the installed period (a
// client asked for the profile): 1 when it now samples, 0 when it was not
// installed, the period is 0 or another sampler holds the clock.
int guest_cycle_profile_start(void);
// 1 while the profile's sampler is in the clock with a period.
int guest_cycle_profile_sampling(void);
void guest_cycle_profile_uninstall(void);
void gcp_record(uint64_t cycle, uint64_t weight);
uint32_t guest_cycle_profile_period(void);
uint64_t guest_cycle_profile_total(void);
uint32_t guest_cycle_profile_capacity(void);
uint64_t guest_cycle_profile_oldest(void);
int guest_cycle_profile_get(uint64_t seq, GuestCycleSample* out);
// Writes the CSV; 1 on success, 0 when the file cannot be written.
int guest_cycle_profile_write_csv(const char* path, uint64_t frame_lo, uint64_t frame_hi, uint64_t* rows,
                                  uint64_t* weight);
// Empties the ring (tests).
void guest_cycle_profile_reset(void);

}  // extern "C"
