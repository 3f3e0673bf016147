#include "host/run_guards.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/bus/dirty_ram.h"
#include "core/checked_file.h"
#include "core/irq/vblank.h"
#include "host/frame_cadence.h"
#include "host/session_generation.h"
#include "host/session_state.h"
#include "render/frame_pacing.h"
#include "state/savestate_requests.h"
#include "media/disc_boot.h"
#include "media/iso_reader.h"

namespace {
int s_lock_fd = -1;
bool s_standard_seen = false;
uint32_t s_standard_generation = 0;
HostLoadRequestNote s_load_note{};
constexpr size_t kHeader = 2048;

void register_image(uint32_t load_address, std::vector<uint8_t>& file, const char* where) {
    const uint32_t base = load_address & 0x1FFFFFFFu;
    const uint32_t length = uint32_t(file.size() - kHeader);
    // The guard keeps the buffer for the rest of the process; every buffer
    // armed stays listed here, so none is lost when another is armed.
    static auto* const s_armed = new std::vector<uint8_t*>();
    uint8_t* image = new uint8_t[length];
    s_armed->push_back(image);
    std::memcpy(image, file.data() + kHeader, length);
    dirty_ram_register_text_image(base, image, length);
    std::printf("fennrel: text image guard armed (0x%08X..0x%08X, %s)\n", load_address, load_address + length, where);
}

// The whole file, or false when the disc has no such file.
bool read_disc_file(PS1::ISOReader& disc, const std::string& path, std::vector<uint8_t>& out) {
    PS1::ISOFileEntry e;
    if (path.empty() || !disc.FindFile(path, e) || e.directory) return false;
    out.assign(e.size, 0);
    return disc.ReadFile(path, out.data(), out.size()) == e.size;
}

std::string after_last_separator(const std::string& s) {
    const size_t k = s.find_last_of("/\\");
    return k == std::string::npos ? s : s.substr(k + 1);
}
}  // namespace

extern "C" int psx_program_set_lock_acquire(const char* folder) {
    if (!folder || !*folder) return -1;
    const size_t n = std::strlen(folder);
    if (n >= 1181) return -1;
    char path[1200];
    const char last = folder[n - 1];
    std::snprintf(path, sizeof path, "%s%s.program-set.lock", folder, (last == '/' || last == '\\') ? "" : "/");
    if (s_lock_fd >= 0) return 1;
    const int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        s_lock_fd = fd;
        return 1;
    }
    const int err = errno;
    ::close(fd);
    return err == EWOULDBLOCK ? 0 : -1;
}

void arm_text_image_guard(const std::string& executable, uint32_t load_address, const std::string& disc_path) {
    if (!executable.empty()) {
        // The game's executable as a regular file only, of at most a header
        // and 8 MiB of RAM: a FIFO in its place would hold the start up, a
        // link to a device would be read without end, a folder cannot be
        // read. Such an entry is named and the disc's boot file serves.
        std::string text;
        const psx_file::Outcome got = psx_file::read_capped(executable, kHeader + 0x800000u, text);
        if (got.ok() && text.size() > kHeader) {
            std::vector<uint8_t> data(text.begin(), text.end());
            register_image(load_address, data, "local EXE");
            return;
        }
        if (!got.ok() && got.refusal != psx_file::Refusal::missing)
            std::fprintf(stderr, "fennrel: text image guard: the game's executable %s is not read (%s)\n",
                         executable.c_str(), got.reason().c_str());
    }
    if (!disc_path.empty()) {
        PS1::ISOReader disc;
        if (disc.Open(disc_path)) {
            std::vector<uint8_t> data;
            std::string name = after_last_separator(executable);
            if (!read_disc_file(disc, name, data)) {
                name.clear();
                PS1::SystemCnf cnf;
                std::string boot_path;
                if (PS1::read_system_cnf(disc, &cnf)) {
                    name = after_last_separator(cnf.boot_path);
                    boot_path = cnf.boot_path;
                    std::replace(boot_path.begin(), boot_path.end(), '\\', '/');
                }
                // The file as the boot line places it (one folder down at
                // most), else by its name in the root.
                if (!name.empty() && !read_disc_file(disc, boot_path, data) && !read_disc_file(disc, name, data))
                    name.clear();
            }
            if (!name.empty() && data.size() > kHeader) {
                register_image(load_address, data, ("disc " + name).c_str());
                return;
            }
        }
    }
    std::printf("fennrel: WARNING: text image guard NOT armed (no local EXE, no disc boot EXE) — native text "
                "dispatch will be conservative\n");
}

uint32_t host_env_u32(const char* name, uint32_t fallback) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    return uint32_t(std::strtoul(v, nullptr, 0));
}

void sync_guest_cadence_reset() { s_standard_seen = false; }

void sync_guest_cadence_to_video_standard() {
    const uint32_t generation = psx_video_timing_generation();
    if (s_standard_seen && generation == s_standard_generation) return;
    s_standard_seen = true;
    s_standard_generation = generation;
    if (host_vblank_rate_fixed()) return;
    const bool pal = psx_video_timing_is_pal() != 0;
    const double period = pal ? kPalFramePeriodMs : kNtscFramePeriodMs;
    PsxPresentCadence* c = psx_present_cadence();
    if (period == c->guest_period_ms) return;
    c->guest_period_ms = period;
    c->pacer_period_ms = period;
    c->pacer = 0;  // the schedule restarts at the new period
    std::printf("fennrel: guest video standard %s: pacing %.2f Hz\n", pal ? "PAL" : "NTSC", 1000.0 / period);
    if (HostCadenceChangeHook hook = host_cadence_change_hook()) hook(1000.0 / period);
}

void openxr_ready_record_load_request(int32_t slot, const char* reason) {
    SaveStateStatus status{};
    savestate_get_status(&status);
    if (++s_load_note.sequence == 0) s_load_note.sequence = 1;
    s_load_note.session_generation = host_session_generation();
    s_load_note.savestate_status = status.generation;
    s_load_note.slot = slot;
    s_load_note.reason = reason;
}

HostLoadRequestNote openxr_ready_load_request() { return s_load_note; }
