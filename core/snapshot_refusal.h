// Why a snapshot section was refused. A section's validate operation that
// finds a stored value out of range names the field here before it returns
// 0, so that the machine snapshot's refusal message can say which value was
// at fault. One note per thread (snapshots are checked on the main thread).
#pragma once

extern "C" {

// Notes the field (printf-style, e.g. "voice %d env_counter") as the reason
// of the refusal under way and returns 0, so that a validator can end with
// `return psx_snapshot_bad_field("capture_position");`.
int psx_snapshot_bad_field(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The field noted last, or "" when none was noted since the last clear.
const char* psx_snapshot_refused_field(void);
void psx_snapshot_refusal_clear(void);

}  // extern "C"
