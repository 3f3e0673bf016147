// Cover art: the box cover of a disc fetched by its serial from the build's
// cover-art address (the system's curl, run directly, on a worker thread),
// and the check that a file is a cover picture the launcher may show.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

extern "C" {

// (user data, URL, destination) -> 0 saved, 1 not found (404), 2 failed,
// 3 no download tool.
typedef int (*CoverFetcher)(void* user, const char* url, const char* destination);

// "ABCD-12345" from ABCD-12345, abcd_123.45 or ABCD12345: 1, else 0.
int launcher_cover_serial(const char* serial, char* out);
// The address template in use: KTL_COVER_URL when set (tests), else the
// build's; empty when none (no cover download is offered).
const char* launcher_cover_url_template(void);
// The serial's cover address: 1 with the URL (buffer emptied otherwise).
int launcher_cover_url(const char* serial, char* buffer, size_t capacity);
// 1 when the file is a PNG or JPEG of 1 KiB..8 MiB and 64..4096 pixels a side.
int launcher_cover_check_file(const char* path, int32_t* width, int32_t* height);
int cover_jpeg_size(FILE* file, long size, int32_t* width, int32_t* height);
// 1 when /usr/bin/curl is an executable regular file.
int launcher_cover_tool_available(void);
int launcher_cover_fetch_curl(void* user, const char* url, const char* destination);
// The whole fetch on this thread: a state 2..8.
int launcher_cover_fetch_sync(const char* const* serials, int32_t count, const char* destination,
                              CoverFetcher fetcher, void* user, char* result_serial);
int launcher_cover_job_start(const char* const* serials, int32_t count, const char* destination,
                             CoverFetcher fetcher, void* user);
// 0 idle, 1 running, else the finished run's state 2..8.
int launcher_cover_job_poll(char* result_serial);
// 1 once after each finished run.
int launcher_cover_job_take_finished(void);
// 1 while a run goes on or its end has not been taken yet; `runs` (when
// given) gets the number of runs started so far.
int launcher_cover_job_busy(int* runs);
const char* launcher_cover_state_text(int state);

}  // extern "C"
