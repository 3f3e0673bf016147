// The frame work's replay control: what the run was asked to play or record
// (`--replay`, `--replay-verdict`, `--replay-fast`, the PSX_REPLAY_ switches),
// the replay session's boundary once per vertical blank with port 1's pad,
// the recording badge, the frame-times file and the exit at the end of a
// replay or recording (statuses 0 in sync or saved, 3 diverged, 4 not played,
// 5 not recorded).
#pragma once

#include <cstdint>
#include <string>

struct ReplayFrameHost {
    int32_t env_read = 0;
    int32_t exit_at_end = 0;
    int32_t fast = 0;
    int32_t saved_speed = -1;
    std::string replay_file;
    std::string record_file;
    int64_t record_at = -1;
    int64_t record_frames = 0;
    uint64_t frames_recorded = 0;
    uint8_t boot_recording = 0;
    std::string boot_file;  // the boot recording's file when PSX_REPLAY_RECORD_FILE names it
    std::string boot_path;
    uint64_t frame_count = 0;
    uint32_t last_state = 0;
    void reset() { *this = ReplayFrameHost{}; }
};

// The run's set-up: the command line's replay options, the BIOS path and
// title of the identity, the active renderer, the digest cache beside the
// save states.
// `verdict_from` names where the verdict file was given (the flag or its
// switch), for the line that says it has no replay to judge.
void host_replay_setup(const std::string& replay_file, const std::string& verdict_file, const std::string& verdict_from,
                       bool fast, const std::string& bios_path, bool bundled_bios, const std::string& title,
                       int renderer);
// One vertical blank's replay control, before the pads are sampled.
void host_replay_frame(int32_t route_override, bool headless);
// The guest program has ended: the replay session's end (a recording saved,
// a fully played replay compared), then the exit at the end as above.
void host_replay_program_ended(void);
// The fast-forward latch the replay turns on while it plays fast (the frame
// work's own, handed in so that this unit stays below the event pump).
void host_replay_set_fast_forward(int (*locked)(void), void (*flip)(void));
// The synthetic test input word of a frame (seeded generator, new word every 8 frames).
uint16_t host_replay_test_input(uint32_t* seed, uint64_t frame, uint16_t* last);
