// Mounting the disc a save state was made with: the request from the
// save-state code, and its outcome, which makes the change permanent.
#pragma once

#include <cstddef>
#include <string>

extern "C" {
// 1 when the drive has begun mounting disc `n` (1-based roster number), else
// 0 with the reason.
int psx_frontend_savestate_mount_disc(int n, char* reason, size_t size);
// The save-state code's report once the load has succeeded or failed.
void psx_frontend_savestate_mount_result(int n, int ok);
}

// Points replay identity and the input-route session at a newly mounted disc
// and, with `prefetch`, starts hashing it in the background. The run's first
// mount passes false: the replay set-up starts that hash once the digest
// cache's place is known (before then every hash would miss the cache).
void replay_identity_follow_disc(const std::string& serial, const std::string& image_path, bool prefetch = true);
// The current disc's serial, as the identity follow-up set it.
const std::string& host_current_disc_serial();
// The image last mounted for disc `n` by a save-state load, or empty.
std::string host_mounted_disc_path(int n);
