// The drive's behaviour models: switches that make the controller follow the
// timing of a recorded drive instead of its own, for comparison runs. The
// switches are read by cdrom_init and fixed for the run; without any of them
// nothing here runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fennrel_cdrom {

// Bits of the model word (stored in the snapshot section).
enum : uint32_t {
    kModelFirmware = 1u << 0,
    kModelColdStatus = 1u << 1,
    kModelTocSeek = 1u << 2,
    kModelExplicitSeek = 1u << 3,
    kModelReadStart = 1u << 4,
    kModelClock = 1u << 5,
    kModelDrive = 1u << 6,
    kModelCdda = 1u << 7,
    kModelJitterFirst = 1u << 8,
    kModelXaEof = 1u << 9,
    kModelDma = 1u << 10,
    kModelDrive262 = 1u << 11,
    kModelDrive242 = 1u << 12,
    kModelDrive27 = 1u << 13,
    kModelTray = 1u << 14,
};

// The recorded random words of the source clock.
struct Tape {
    std::vector<uint32_t> words;
    uint32_t cursor = 0;  // next word to use
    uint32_t draws = 0;
    uint8_t identity[32] = {};
};

constexpr uint32_t kTapeMaxWords = 1048576;
constexpr size_t kTapeHeaderBytes = 20;

// The tape file's bytes: header "PSX-CD-RNG1\0", four zero bytes, the word
// count (1 to 1,048,576), the words, nothing after them. On success the tape
// holds the words, cursor 0 and the identity (SHA-256 of header and words).
bool cd_tape_parse(const uint8_t* data, size_t size, Tape* out);
int cd_tape_load(const char* path, Tape* out);
// 1 when the first `prefix` words of the tape have `identity` and the cursor
// lies within them.
int cd_tape_identity_matches(const Tape& tape, const uint8_t identity[32], uint32_t prefix, uint32_t cursor);

extern uint32_t g_model_flags;  // fixed by cdrom_init
extern Tape g_tape;

inline bool model_on(uint32_t bit) { return (g_model_flags & bit) != 0; }
inline bool clock_on() { return model_on(kModelClock); }
inline bool drive_on() { return model_on(kModelDrive); }
// Reads start through the source start under any of these.
inline bool source_start_on() { return model_on(kModelClock | kModelTocSeek | kModelExplicitSeek | kModelReadStart); }
// Pause takes the source delay under any of these.
inline bool source_pause_on() {
    return model_on(kModelClock | kModelReadStart | kModelExplicitSeek | kModelTocSeek | kModelCdda);
}
inline bool source_getloc_on() {
    return model_on(kModelReadStart | kModelClock | kModelExplicitSeek | kModelTocSeek | kModelCdda | kModelDrive);
}

// Reads the PSX_CD_ switches and loads the tape; ends the run (status 2)
// with a message on any inconsistency.
void models_init();

[[noreturn]] void model_fail(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// A tape draw: words from the cursor on until one whose masked value is at
// most `limit`; that value. Running out ends the run.
uint32_t tape_draw(uint32_t mask, uint32_t limit);
constexpr uint32_t kDrawAcceptMask = 0xFFF, kDrawAcceptLimit = 3000;
constexpr uint32_t kDrawSeekMask = 0x7FFF, kDrawSeekLimit = 25000;
constexpr uint32_t kDrawPauseMask = 0x1FFFF, kDrawPauseLimit = 100000;
constexpr uint32_t kDrawInitMask = 0x3FFFFF, kDrawInitLimit = 3250000;

// Seek time between two LBAs without the speed divisor: the distance time,
// at least 20,000, and the motor-off, long-seek, idle and short-seek
// additions (the last with the drive model), capped at 2^31 - 1.
int64_t source_seek_formula(int32_t from, int32_t to, bool motor_off, bool idle);

// Source clock command pacing.
void source_queue_command(uint8_t cmd);  // a command write
void source_release();                   // at acknowledge and after each advance
void source_full_ack();                  // the interrupt flag became 0
bool source_gate_closed();
uint64_t source_next_due();  // 0 when nothing waits

// The drive model's head.
void source_drive_head_update();
int32_t source_drive_last_decoded();
void head_rest_at(int32_t lba);
void source_drive_complete_explicit_seek();
void source_drive_after_advance();

// Commands under the models (return true when handled).
void source_start_read_stream(uint8_t cmd);
int64_t source_pause_complete_delay_cycles();
bool source_cmd_seek(uint8_t cmd);
bool source_cmd_readtoc();
bool source_cmd_init();
void source_init_reset_step();
bool source_getstat();
bool source_getloc_p();

// The source DMA model's drive buffer.
void source_dma_stage(const uint8_t* data, int32_t size);
void source_dma_request(uint8_t value);
uint8_t source_dma_port_byte();
uint32_t source_dma_word();
bool source_dma_ready();

// The source CD audio model.
void source_cdda_play(const uint8_t* params, int32_t count);
void source_cdda_step(uint32_t elapsed);
void source_cdda_present();
void source_cdda_clear();
// Play stopped (Pause, Stop, a seek or read): the pipeline and a waiting
// report go, while the last valid Q frame stays for GetlocP, where the head
// rests.
void source_cdda_end_play();
bool source_cdda_getloc_p();
void source_cdda_seekp_subq();  // SeekP's completion: the last valid Q frame before the position
bool source_cdda_motor_on();
bool source_cdda_stop();
bool source_cdda_set_mode(uint8_t mode);

}  // namespace fennrel_cdrom
