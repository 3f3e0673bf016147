// fennrel program entry: reads the command line, chooses the boot image,
// sets up the machine and runs the guest until it ends.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/bios/bios_backend.h"
#include "core/clock/clock.h"
#include "core/clock/clock_scale.h"
#include "core/cpu/cpu_state.h"
#include "core/dma/dma.h"
#include "core/diag/fntrace.h"
#include "core/clock/idle_skip.h"
#include "core/cpu/interpreter.h"
#include "core/irq/interrupts.h"
#include "core/irq/irq.h"
#include "core/bus/memory.h"
#include "core/dispatch/scheduler.h"
#include "core/timers/timers.h"
#include "gpu/gpu_device.h"
#include "guest/default_rom.h"
#include "media/cdrom/cdrom.h"
#include "media/disc_boot.h"
#include "media/iso_reader.h"
#include "media/mdec/mdec.h"
#include "media/spu/spu.h"
#include "host/bios_hle_startup.h"
#include "input/memcard/memcard.h"
#include "input/sio.h"
#include "native/bios_interp_backend.h"

namespace {

struct Options {
    bool headless = false;
    std::string bios;
    std::string memcard_dir;
    std::string disc;
};

void usage(FILE* out, const char* argv0) {
    std::fprintf(out,
                 "fennrel: usage: %s [--headless] [--bios PATH | PATH] [--disc IMAGE]\n"
                 "fennrel:   --bios PATH   boot this 512 KiB BIOS image (default: the built-in open boot ROM)\n"
                 "fennrel:   --disc IMAGE  put this disc image (cue sheet, raw or ISO image) in the drive\n"
                 "fennrel:   --headless    run without a window or audio device\n",
                 argv0);
}

// Options of the full command line that this build accepts but does not act on yet.
bool takes_value(const std::string& a) {
    static const char* const kValued[] = {"--game",         "--disc",           "--memcard-dir",   "--renderer",
                                          "--window-title", "--replay",         "--replay-verdict", "--debug-port",
                                          "--netplay",      "--net-slot",       "--net-input-player", "--net-bind",
                                          "--net-peer",     "--net-delay",      "--net-session-id"};
    for (const char* v : kValued) {
        if (a == v) return true;
    }
    return false;
}
bool is_flag(const std::string& a) {
    static const char* const kFlags[] = {"--launcher",   "--no-launcher",     "--launcher-disc-check",
                                         "--game-mode",  "--no-game-mode",    "--headless-opengl",
                                         "--hidden-window", "--replay-fast", "--netplay-query"};
    for (const char* v : kFlags) {
        if (a == v) return true;
    }
    return false;
}

// 0 ok, 1 exit 0 (help), 2 bad arguments.
int parse(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            usage(stdout, argv[0]);
            return 1;
        }
        if (a == "--headless") {
            o->headless = true;
        } else if (a == "--bios" || takes_value(a)) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "fennrel: %s needs a value\n", a.c_str());
                return 2;
            }
            const char* v = argv[++i];
            if (a == "--bios") o->bios = v;
            if (a == "--memcard-dir") o->memcard_dir = v;
            if (a == "--disc") o->disc = v;
        } else if (a.rfind("--bios=", 0) == 0) {
            o->bios = a.substr(7);
        } else if (a.rfind("--disc=", 0) == 0) {
            o->disc = a.substr(7);
        } else if (is_flag(a)) {
            // accepted; nothing to do in this build
        } else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "fennrel: unknown option %s\n", a.c_str());
            usage(stderr, argv[0]);
            return 2;
        } else if (o->bios.empty()) {
            o->bios = a;  // one positional BIOS path
        } else {
            std::fprintf(stderr, "fennrel: unexpected argument %s\n", a.c_str());
            return 2;
        }
    }
    return 0;
}

bool read_file(const std::string& path, std::vector<uint8_t>* out, std::string* error) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        *error = "cannot open BIOS file " + path + ": " + std::strerror(errno);
        return false;
    }
    out->clear();
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        out->insert(out->end(), buf, buf + n);
        if (out->size() > PSX_BIOS_IMAGE_BYTES) break;
    }
    const bool bad = std::ferror(f) != 0;
    std::fclose(f);
    if (bad) {
        *error = "cannot read BIOS file " + path;
        return false;
    }
    return true;
}

// The embedded ROM goes through a private temporary file: the bus loads its
// BIOS from a path.
std::string write_temp_rom(const unsigned char* data, size_t size) {
    const char* dir = std::getenv("TMPDIR");
    std::string tmpl = std::string(dir && *dir ? dir : "/tmp") + "/fennrel-rom-XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return {};
    size_t done = 0;
    while (done < size) {
        const ssize_t w = ::write(fd, data + done, size - done);
        if (w <= 0) {
            ::close(fd);
            ::unlink(name.data());
            return {};
        }
        done += static_cast<size_t>(w);
    }
    ::close(fd);
    return std::string(name.data());
}

int refuse(const std::string& why) {
    std::fprintf(stderr, "fennrel: cannot start: %s\n", why.c_str());
    return 1;
}

CPUState g_cpu;

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::setvbuf(stderr, nullptr, _IOLBF, 0);

    Options opt;
    switch (parse(argc, argv, &opt)) {
    case 1:
        return 0;
    case 2:
        return 2;
    default:
        break;
    }
    std::printf("fennrel: starting%s\n", opt.headless ? " (headless)" : "");
    std::printf("fennrel: build " __DATE__ " " __TIME__ ", interpreted BIOS backend\n");
    if (!opt.headless) std::printf("fennrel: no window in this build; running headless\n");

    // The boot image.
    std::vector<uint8_t> image;
    std::string bios_path = opt.bios;
    std::string temp_path;
    std::string error;
    if (bios_path.empty()) {
        if (fennrel_default_rom_size != PSX_BIOS_IMAGE_BYTES) {
            return refuse("this build has no built-in boot ROM; give one with --bios PATH");
        }
        image.assign(fennrel_default_rom, fennrel_default_rom + fennrel_default_rom_size);
        temp_path = write_temp_rom(fennrel_default_rom, fennrel_default_rom_size);
        if (temp_path.empty()) return refuse("cannot write the built-in boot ROM to a temporary file");
        bios_path = temp_path;
        std::printf("fennrel: BIOS: built-in open boot ROM\n");
    } else {
        if (!read_file(bios_path, &image, &error)) return refuse(error);
        if (image.size() != PSX_BIOS_IMAGE_BYTES) {
            return refuse("BIOS file " + bios_path + " is " +
                          (image.size() > PSX_BIOS_IMAGE_BYTES ? std::string("larger than")
                                                               : std::to_string(image.size()) + " bytes, not") +
                          " 524288 bytes");
        }
        std::printf("fennrel: BIOS: %s\n", bios_path.c_str());
    }

    // The machine.
    memory_init(bios_path.c_str());
    if (!temp_path.empty()) ::unlink(temp_path.c_str());
    psx_cpu_state_init(&g_cpu);  // zero-filled, bus entry points, cache model reset
    psx_cpu_state_attach(&g_cpu);
    psx_event_step_conservative_env_init();
    psx_cycles_reset_for_boot();
    interrupts_init();
    dma_init();
    timers_init();
    spu_init();
    mdec_init();
    gpu_init();
    gpu_set_power_on_video_mode(0);
    sio_init();
    // Memory cards: only with a folder for them; without one both slots stay
    // empty and nothing is written.
    if (!opt.memcard_dir.empty()) {
        memcard_init(opt.memcard_dir.c_str());
        std::atexit(memcard_flush_all);  // also on a fatal stop of the guest
        std::printf("fennrel: memory cards in %s\n", opt.memcard_dir.c_str());
    }
    // The drive: the disc given on the command line, or an empty one.
    uint32_t disc_entry = 0;
    if (!opt.disc.empty()) {
        PS1::ISOReader probe;
        if (!probe.Open(opt.disc)) return refuse("cannot open disc image " + opt.disc + ": " + probe.LastError());
        disc_entry = PS1::disc_boot_entry(probe);
        std::printf("fennrel: disc: %s\n", opt.disc.c_str());
    }
    cdrom_init(opt.disc.empty() ? nullptr : opt.disc.c_str());
    if (!opt.disc.empty()) {
        const char* roster[1] = {opt.disc.c_str()};
        cdrom_disc_roster_set(roster, 1, 1);
    }
    cdrom_set_exception_probe(psx_get_in_exception);
    // Guest timing settings: no game.toml is read by this build yet, so the
    // built-in values stand and the environment may override them.
    psx_idle_skip_startup(nullptr);
    psx_clock_scale_startup(nullptr);

    // The BIOS backend for this image: a registered one that matches by size
    // and CRC-32, else the interpreted backend made for it.
    const uint32_t crc = psx_bios_image_crc32(image.data(), image.size());
    const PsxBiosBackend* backend = psx_bios_find_by_image(static_cast<uint32_t>(image.size()), crc);
    if (!backend) {
        backend = psx_bios_interp_backend_for_image(image.data(), image.size());
        if (!backend || !psx_bios_register(backend)) return refuse("cannot register a BIOS backend for this image");
    }
    if (!psx_bios_activate(backend)) return refuse("cannot activate the BIOS backend");
    std::printf("fennrel: BIOS backend %s (crc32 %08x)\n", backend->image->image_id, crc);
    // BIOS call emulation: PSX_BIOS_HLE / PSX_BIOS_HLE_KEEP_INTRO (no game
    // configuration is read yet, so fast boot stays off).
    // The game is the boot ROM's payload program: its entry marks the game
    // start for the guards and services that wait for it.
    // With a disc that the ROM can boot, the game is the disc's executable.
    const uint32_t game_entry = disc_entry ? disc_entry : host_boot_rom_game_entry(image.data(), image.size());
    fntrace_set_game_range(game_entry);
    host_bios_hle_start(host_env_switch("PSX_BIOS_HLE", 1), host_env_switch("PSX_BIOS_HLE_KEEP_INTRO", 0), 0,
                        game_entry);

    g_cpu.pc = 0xBFC00000u;  // reset vector
    psx_scheduler_run(&g_cpu);
    memcard_flush_all();

    std::printf("fennrel: guest ended (v0=0x%08X) after %llu cycles\n", g_cpu.gpr[2],
                static_cast<unsigned long long>(psx_get_cycle_count()));
    if (game_entry != 0) {
        std::printf("fennrel: game entry 0x%08X %s\n", game_entry,
                    fntrace_is_game_started() ? "reached" : "never reached");
    }
    std::printf("fennrel: %llu instructions interpreted; idle skip %llu loop(s), %llu cycles\n",
                static_cast<unsigned long long>(g_dirty_ram_insns_run),
                static_cast<unsigned long long>(g_idle_skip_count),
                static_cast<unsigned long long>(g_idle_skip_cycles));
    return 0;
}
