/*
 * Checks that the input a route supplies is the input delivered at the controller port, and leaves
 * hashes, RAM digests, pictures and JSON lines in a capture folder as a record. Init opens the
 * single shared Observer. Each frame then passes through an input call, which hashes the sample
 * and marks it pending, the matching applied call, which compares and counts it, and a boundary
 * call, which demands that the count equals the frame number. Chosen boundaries write a
 * checkpoint, and the last one writes the closing file. A mismatch ends the process through
 * fail(); without an open capture the sample and boundary calls do nothing.
 */
#include "state/route_observer.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gpu/gpu_device.h"
#include "core/checksums.h"
#include "state/replay_format.h"
#include "state/replay_host.h"
#include "state/route_files.h"

namespace {

// `samples` counts deliveries and sets the phase: below `end` a sample belongs to the route, from
// `end` on to the neutral tail. `pending` is set from an input call until its applied call. Three
// hashes run side by side: `supplied` over the route's raw samples, `protocol` over the scaled
// DualShock forms expected at the port, and `applied` over what was delivered. `terminal` stays 0
// until a capture has finished and returned to its caller.
struct Observer {
    bool open = false, dualshock = false;
    std::string dir;
    uint32_t end = 0, every = 300, tail = 0, terminal = 0;
    bool terminal_return = false;
    uint32_t samples = 0;
    bool pending = false, first_non_neutral = false;
    uint16_t last_word = 0xFFFF;
    uint8_t pending_form[7] = {};
    int guest_analog = 0;
    PsxSha256Context supplied{}, applied{}, protocol{};
    RouteLineLog* checkpoints = nullptr;  // checkpoints.jsonl, grown a line at a time
    // The full audit (DualShock routes with PSX_INPUT_ROUTE_FULL_AUDIT=1):
    // every application with its source frame, and one row a boundary.
    bool audit = false, source_pending = false, boot_seen = false;
    uint32_t source_frame = 0, original = 0, tail_applied = 0, rows = 0;
    uint8_t port2_kind = 0;
    uint64_t boot_runtime = 0, first_runtime = 0, last_runtime = 0;
    uint8_t row_p1[7] = {}, row_p2[7] = {};
    PsxSha256Context audit_source{}, audit_tail{}, audit_rows{};
    RouteLineLog* audit_file = nullptr;  // applied-input-boundaries.bin
};

InputRouteObserverExitFn g_exit = nullptr;

// The hook runs first and may end the process itself. If it returns, stdio is flushed and exit()
// follows, so callers can rely on control not coming back.
[[noreturn]] void end_run(const char* origin, int status) {
    if (g_exit) g_exit(origin, status);
    std::fflush(nullptr);
    std::exit(status);
}

Observer& O() {
    static Observer* o = new Observer();
    return *o;
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "input route observation failed: %s\n", what);
    end_run("input_route_capture_failed", 3);
}

// Writes one whole output file of the capture folder: new files only (an
// existing one is an error: a folder holds one capture).
void put_new(const char* name, const std::string& bytes) {
    const std::string path = route_capture_path(O().dir.c_str(), name);
    if (path.empty()) fail("output path too long");
    if (!route_file_put(path, bytes.data(), bytes.size(), 0600, true)) {
        std::fprintf(stderr, "output %s: %s\n", path.c_str(), std::strerror(errno));
        fail("cannot create new output");
    }
}

// A new output file of the capture folder that grows as the run goes.
RouteLineLog* open_log(const char* name);

// Finishing a hash uses up its context, so a copy is finished and the running one can take more
// samples after a checkpoint.
std::string hex_of(const PsxSha256Context& ctx) {
    PsxSha256Context copy = ctx;
    unsigned char digest[32];
    psx_sha256_final(&copy, digest);
    char hex[65];
    FennrelV4::sha256_hex(digest, hex);
    return hex;
}

// The upper bound is tested after each digit, so v cannot overflow however long the text is. With
// hi = 10000, "00300" gives 300, while "10001", "+5" and an empty text are refused and leave *out
// untouched.
bool parse_whole(const char* text, uint32_t lo, uint32_t hi, uint32_t* out) {
    if (!text || !*text) return false;
    uint64_t v = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + uint64_t(*p - '0');
        if (v > hi) return false;
    }
    if (v < lo) return false;
    *out = uint32_t(v);
    return true;
}

// By default an axis byte is scaled by 0xFF00 / 0xFFFF and rounded. Values up to 0x80 come out
// unchanged, so a centred stick stays neutral, and higher ones drop by one: 255 gives 16679167 /
// 65535 = 254.
uint8_t axis(uint8_t v) {
    const char* m = std::getenv("PSX_INPUT_ROUTE_AXIS_MODEL");
    if (m && std::strcmp(m, "octoshock-byte") == 0) return v;
    return uint8_t((uint32_t(v) * 0xFF00u + 0x7FFFu) / 0xFFFFu);
}

// Packs a sample into the seven bytes that are hashed, compared and stored in audit rows, low
// button byte first: buttons 0xFFFE start as FE FF. A change of this order would change the
// DualShock hashes.
void form(uint8_t out[7], uint16_t buttons, const uint8_t sticks[4], uint8_t analog) {
    out[0] = uint8_t(buttons);
    out[1] = uint8_t(buttons >> 8);
    std::memcpy(out + 2, sticks, 4);
    out[6] = analog;
}

const char* controller_profile() {
    const char* mode = std::getenv("PSX_INPUT_ROUTE_MODE_MODEL");
    if (mode && std::strcmp(mode, "octoshock-2.4.2") == 0) return "octoshock-2.4.2-dualshock-mode";
    if (mode && std::strcmp(mode, "nymashock-1.29.0") == 0) return "nymashock-1.29.0-dualshock-mode";
    const char* axis_model = std::getenv("PSX_INPUT_ROUTE_AXIS_MODEL");
    if (axis_model && std::strcmp(axis_model, "octoshock-byte") == 0) return "octoshock-byte-dualshock-neutral-analog";
    return "nymashock-2.9.1-dualshock-neutral-analog";
}

// The members every checkpoint line, input-end.json and complete.json end
// with, and the closing brace.
std::string closing() {
    const Observer& o = O();
    std::string s;
    if (o.audit) {
        char t[160];
        s += ",\"full_applied_input_schema\":\"TAS_SOURCE_CONTROLLER_V1\",\"full_applied_input_sha256\":\"" +
             hex_of(o.audit_source) + "\",\"full_applied_original_frames\":" + std::to_string(o.original) +
             ",\"tail_applied_input_sha256\":\"" + hex_of(o.audit_tail) +
             "\",\"tail_applied_frames\":" + std::to_string(o.tail_applied) + ",\"runtime_boundary_rows_sha256\":\"" +
             hex_of(o.audit_rows) + "\",\"runtime_boundary_rows\":" + std::to_string(o.rows);
        // The three zeros can be constants: audit_boundary() ends the run on a missing, duplicate
        // or misplaced frame, so no later line is written.
        std::snprintf(t, sizeof t,
                      ",\"first_delivery_end_runtime_frame\":%llu,\"last_delivery_end_runtime_frame\":%llu,"
                      "\"missing_frames\":0,\"duplicate_frames\":0,\"out_of_order_frames\":0",
                      (unsigned long long)o.first_runtime, (unsigned long long)o.last_runtime);
        s += t;
    }
    if (o.dualshock) {
        if (o.port2_kind == 2) s += ",\"port2_controller\":\"dualshock-neutral\"";
        s += ",\"controller_profile\":\"";
        s += controller_profile();
        s += "\",\"expected_protocol_sha256\":\"" + hex_of(o.protocol) + "\",\"original_controller_sha256\":\"" +
             hex_of(o.supplied) + "\",\"guest_analog_mode\":" + std::to_string(o.guest_analog);
    }
    return s + "}\n";
}

std::string applied_member() {
    const Observer& o = O();
    return std::string(o.dualshock ? "\"applied_controller_sha256\":\"" : "\"applied_words_sha256\":\"") +
           hex_of(o.applied) + "\"";
}

void screenshot(uint32_t frame, const GpuDisplayInfo& info, uint32_t* width_out, uint32_t* height_out) {
    uint32_t w = uint32_t(info.width), h = uint32_t(info.screen_height);
    // A disabled display or a size outside 640 x 512 yields a single black pixel, so the
    // checkpoint still has a picture and reports a width and height of 1.
    const bool usable = !info.disabled && info.width >= 1 && info.width <= 640 && info.screen_height >= 1 &&
                        info.screen_height <= 512;
    if (!usable) w = h = 1;
    std::vector<uint8_t> rgb(size_t(w) * h * 3, 0);
    if (usable) {
        std::vector<uint32_t> argb(size_t(w) * h, 0xFF000000u);
        GpuDisplayInfo again = info;
        gpu_display_snapshot(argb.data(), argb.size(), &again);
        for (size_t i = 0; i < argb.size(); ++i) {
            rgb[3 * i] = uint8_t(argb[i] >> 16);
            rgb[3 * i + 1] = uint8_t(argb[i] >> 8);
            rgb[3 * i + 2] = uint8_t(argb[i]);
        }
    }
    char name[32];
    std::snprintf(name, sizeof name, "frame-%06u.png", frame);
    put_new(name, route_png_rgb(rgb.data(), w, h));
    *width_out = w;
    *height_out = h;
}

RouteLineLog* open_log(const char* name) {
    const std::string path = route_capture_path(O().dir.c_str(), name);
    if (path.empty()) fail("output path too long");
    // Kept for the life of the process: the run may end from anywhere.
    RouteLineLog* log = new RouteLineLog();
    if (!log->create(path, 0600)) {
        std::fprintf(stderr, "output %s: %s\n", path.c_str(), std::strerror(errno));
        fail("cannot create new output");
    }
    return log;
}

bool env_is(const char* name, const char* value) {
    const char* v = std::getenv(name);
    return v && std::strcmp(v, value) == 0;
}

void put_le(uint8_t* p, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = uint8_t(v >> (8 * i));
}

// The full audit's part of a boundary: the checks, then the row.
void audit_boundary(uint32_t frame, uint64_t runtime_frame) {
    Observer& o = O();
    if (o.source_pending) fail("full audit requested frame was never applied");
    // Boundary 0 comes before any sample and only fixes the runtime frame that later ones are
    // measured from. With boot at 57, boundary 1 must arrive at 58 and boundary 2 at 59.
    if (frame == 0) {
        if (o.rows != 0 || o.boot_seen) fail("full audit boundary rewound or duplicated");
        o.boot_seen = true;
        o.boot_runtime = runtime_frame;
        return;
    }
    if (frame != o.rows + 1 || frame != o.original + o.tail_applied)
        fail("full audit missing/duplicate/out-of-order boundary");
    if (!o.boot_seen || runtime_frame != o.boot_runtime + frame)
        fail("full audit application is early or late from the boot boundary");
    if (o.rows > 0 && runtime_frame != o.last_runtime + 1) fail("full audit runtime boundary shifted");
    // A row is 32 bytes: frame at 0, runtime frame at 4, port 1's form at 16 and port 2's at 23,
    // numbers in little-endian order. The fixed size puts the row of frame n at offset 32 * (n -
    // 1).
    uint8_t row[32] = {};
    put_le(row, frame, 4);
    put_le(row + 4, runtime_frame, 8);
    row[12] = 1;
    row[13] = 2;
    row[14] = o.port2_kind;
    std::memcpy(row + 16, o.row_p1, 7);
    if (o.port2_kind) std::memcpy(row + 23, o.row_p2, 7);
    if (!o.audit_file || !o.audit_file->append(std::string(reinterpret_cast<const char*>(row), sizeof row)))
        fail("full audit row write");
    psx_sha256_update(&o.audit_rows, row, sizeof row);
    if (o.rows == 0) o.first_runtime = runtime_frame;
    o.last_runtime = runtime_frame;
    ++o.rows;
}

void checkpoint(uint32_t frame, uint64_t runtime_frame) {
    Observer& o = O();
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    const uint8_t* ram = replay_host_ram();
    unsigned char digest[32] = {};
    if (ram) psx_sha256_compute(ram, ROUTE_RAM_BYTES, digest);
    char ram_hex[65];
    FennrelV4::sha256_hex(digest, ram_hex);
    uint32_t w = 1, h = 1;
    screenshot(frame, info, &w, &h);
    char head[512];
    std::snprintf(head, sizeof head,
                  "{\"frame\":%u,\"runtime_frame\":%llu,\"boundary\":\"before_next_input\",\"ram_bytes\":%u,"
                  "\"ram_sha256\":\"%s\",",
                  frame, (unsigned long long)runtime_frame, unsigned(ROUTE_RAM_BYTES), ram_hex);
    std::string line = head;
    line += applied_member();
    line += std::string(o.dualshock ? ",\"supplied_controller_sha256\":\"" : ",\"supplied_words_sha256\":\"") +
            hex_of(o.supplied) + "\"";
    char tail[256];
    // Route frames and tail are counted apart: with end = 1000, frame 1060 reports 1000 input
    // frames and 60 tail ticks.
    std::snprintf(tail, sizeof tail,
                  ",\"sio_samples\":%u,\"input_frames\":%u,\"neutral_tail_ticks\":%u,\"width\":%u,\"height\":%u,"
                  "\"display_disabled\":%s",
                  o.samples, frame < o.end ? frame : o.end, frame > o.end ? frame - o.end : 0u, w, h,
                  info.disabled ? "true" : "false");
    line += tail;
    line += closing();
    if (!o.checkpoints) {
        const std::string path = route_capture_path(o.dir.c_str(), "checkpoints.jsonl");
        if (path.empty()) fail("output path too long");
        // Kept for the life of the process: the run may end from anywhere.
        o.checkpoints = new RouteLineLog();
        if (!o.checkpoints->create(path, 0600)) {
            std::fprintf(stderr, "output %s: %s\n", path.c_str(), std::strerror(errno));
            fail("cannot create new output");
        }
    }
    if (!o.checkpoints->append(line)) fail("checkpoint write");
}

void finish(uint32_t frame) {
    Observer& o = O();
    // The logs are closed before complete.json is created, so a failed close leaves no such file.
    // Unless a terminal return was asked for, end_run() then exits with status 0. Otherwise
    // `terminal` takes the frame number, which is above 0 because `end` is, and later boundaries
    // are ignored.
    if (o.audit_file && !o.audit_file->close()) fail("full audit close");
    if (o.checkpoints && !o.checkpoints->close()) fail("checkpoint close");
    char head[256];
    std::snprintf(head, sizeof head,
                  "{\"frame\":%u,\"input_frames\":%u,\"neutral_tail_ticks\":%u,"
                  "\"stop_reason\":\"declared_observation_end_before_next_sample\",",
                  frame, o.end, o.tail);
    put_new("complete.json", head + applied_member() + ",\"game_outcome\":\"unclassified\"" + closing());
    std::printf("input_route_complete: frames=%u words_sha256=%s\n", o.end, hex_of(o.applied).c_str());
    std::fflush(stdout);
    if (!o.terminal_return) end_run("input_route_capture_complete", 0);
    o.terminal = frame;
}

}  // namespace

bool route_observer_is_checkpoint(uint32_t frame, uint32_t input_end, uint32_t every, uint32_t tail) {
    // The sum is taken in 64 bits so that a large end plus tail does not wrap. With input_end =
    // 1000, every = 300 and tail = 100, the checkpoints up to the end of the tail are 0, 300, 600,
    // 900, 1000, 1020, 1080 and 1100.
    if (frame == input_end || uint64_t(frame) == uint64_t(input_end) + tail) return true;
    uint32_t step = every ? every : 1;
    if (frame > input_end && step > 60) step = 60;
    return frame % step == 0;
}

// Builds a PNG without a compressor: each row gets filter byte 0, and the zlib stream holds the
// rows in stored blocks. The result depends on nothing but the pixels and the size. `rgb` must
// hold width * height * 3 bytes.
std::string route_png_rgb(const uint8_t* rgb, uint32_t width, uint32_t height) {
    auto be32 = [](std::string& s, uint32_t v) {
        for (int i = 3; i >= 0; --i) s += char(uint8_t(v >> (8 * i)));
    };
    auto chunk = [&](std::string& out, const char* type, const std::string& data) {
        be32(out, uint32_t(data.size()));
        std::string body = std::string(type, 4) + data;
        out += body;
        be32(out, crc32_compute(body.data(), body.size()));
    };
    std::string raw;
    const size_t row = size_t(width) * 3;
    raw.reserve((row + 1) * height);
    for (uint32_t y = 0; y < height; ++y) {
        raw += char(0);
        raw.append(reinterpret_cast<const char*>(rgb + y * row), row);
    }
    std::string z = "\x78\x01";
    size_t at = 0;
    do {
        // A stored block's length field has 16 bits, so longer data is split: 640 x 480 makes 480
        // * 1921 = 922080 bytes, that is 14 full blocks and one of 4590 that carries the
        // last-block flag. The length is followed by its complement.
        const size_t n = std::min<size_t>(65535, raw.size() - at);
        const bool last = at + n == raw.size();
        z += char(last ? 1 : 0);
        z += char(uint8_t(n));
        z += char(uint8_t(n >> 8));
        z += char(uint8_t(~n));
        z += char(uint8_t(~n >> 8));
        z.append(raw, at, n);
        at += n;
    } while (at < raw.size());
    // Adler-32 over the uncompressed rows, filter bytes included, closes the zlib stream.
    uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    be32(z, (b << 16) | a);
    std::string png = "\x89PNG\r\n\x1a\n";
    std::string ihdr;
    be32(ihdr, width);
    be32(ihdr, height);
    // The explicit length is needed because these five bytes contain NULs; they declare 8 bits a
    // channel and RGB colour.
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);
    chunk(png, "IHDR", ihdr);
    chunk(png, "IDAT", z);
    chunk(png, "IEND", "");
    return png;
}

extern "C" {

int input_route_observer_init(uint32_t input_end) {
    Observer& o = O();
    if (input_end == 0 || o.open) return 0;
    const char* dir = std::getenv("PSX_INPUT_ROUTE_CAPTURE_DIR");
    // Without a capture folder the run goes on unobserved: 1 is returned with `open` still false.
    // A folder name that is set but empty is an error, like a malformed number, and returns 0
    // before the Observer is changed.
    if (!dir) return 1;
    if (!*dir) return 0;
    uint32_t every = 300, tail = 0;
    if (const char* v = std::getenv("PSX_INPUT_ROUTE_CAPTURE_EVERY"); v && !parse_whole(v, 1, 10000, &every)) return 0;
    if (const char* v = std::getenv("PSX_INPUT_ROUTE_NEUTRAL_TAIL"); v && !parse_whole(v, 0, 60000, &tail)) return 0;
    const char* terminal = std::getenv("PSX_SOURCE_TERMINAL_RETURN");
    if (terminal && std::strcmp(terminal, "1") != 0) return 0;
    // input_route_observer_dualshock_init() sets this mark before it calls here, so it has to
    // survive the reset below.
    const bool ds = o.dualshock;
    o = Observer();
    o.dualshock = ds;
    o.dir = dir;
    o.end = input_end;
    o.every = every;
    o.tail = tail;
    o.terminal_return = terminal != nullptr;
    psx_sha256_init(&o.supplied);
    psx_sha256_init(&o.applied);
    psx_sha256_init(&o.protocol);
    o.open = true;
    return 1;
}

int input_route_observer_dualshock_init(uint32_t input_end) {
    Observer& o = O();
    if (input_end == 0 || o.open || o.dualshock) return 0;
    o.dualshock = true;
    if (!input_route_observer_init(input_end)) {
        o.dualshock = false;
        return 0;
    }
    o.port2_kind = env_is("PSX_INPUT_ROUTE_PORT2", "dualshock-neutral") ? 2 : 0;
    if (o.open && env_is("PSX_INPUT_ROUTE_FULL_AUDIT", "1")) {
        o.audit = true;
        const uint8_t schema_tail[8] = {2, 0, 0, 0, o.port2_kind, 0, 0, 0};
        psx_sha256_init(&o.audit_source);
        // The lengths 25 and 23 take in the strings' terminating NUL, and the eight bytes after
        // them carry port 2's kind. The two hashes start from different prefixes, so the same
        // samples hash differently as route and as tail.
        psx_sha256_update(&o.audit_source, "TAS_SOURCE_CONTROLLER_V1", 25);
        psx_sha256_update(&o.audit_source, schema_tail, 8);
        psx_sha256_init(&o.audit_tail);
        psx_sha256_update(&o.audit_tail, "TAS_TAIL_CONTROLLER_V1", 23);
        psx_sha256_update(&o.audit_tail, schema_tail, 8);
        psx_sha256_init(&o.audit_rows);
        o.audit_file = open_log("applied-input-boundaries.bin");
    }
    return 1;
}

void input_route_observer_source_frame(uint32_t frame) {
    Observer& o = O();
    if (!o.open || !o.audit) return;
    // Source frames count from 1 and announce the next sample: with 4 samples delivered only frame
    // 5 is accepted, and only once, until the applied call clears the mark.
    if (o.source_pending || frame != o.samples + 1) fail("full audit missing/duplicate/out-of-order source frame");
    o.source_frame = frame;
    o.source_pending = true;
}

int input_route_observer_open(void) { return O().open ? 1 : 0; }

void input_route_observer_input(uint16_t word) {
    Observer& o = O();
    if (!o.open) return;
    if (o.dualshock) fail("digital input used for DualShock route");
    if (o.pending) fail("previous input was not delivered to SIO");
    o.last_word = word;
    o.pending = true;
    // Only the route's own words are hashed. Beyond them the word has to be 0xFFFF, all buttons
    // released, because a pressed button reads as 0.
    if (o.samples < o.end) {
        const uint8_t b[2] = {uint8_t(word), uint8_t(word >> 8)};
        psx_sha256_update(&o.supplied, b, 2);
    } else if (word != 0xFFFF) {
        fail("post-input sample was not neutral");
    }
}

void input_route_observer_applied(uint16_t buttons, int connected, int analog_mode) {
    Observer& o = O();
    if (!o.open) return;
    if (o.dualshock) fail("digital observation used for DualShock route");
    // A delivery counts only with an input waiting, a connected pad in digital mode and the very
    // same word. `samples` then moves on, in the tail too, because the boundary check compares it
    // with the frame number.
    if (!o.pending || analog_mode != 0 || !connected || buttons != o.last_word)
        fail("SIO delivery differs from digital route");
    if (o.samples < o.end) {
        const uint8_t b[2] = {uint8_t(buttons), uint8_t(buttons >> 8)};
        psx_sha256_update(&o.applied, b, 2);
    }
    ++o.samples;
    o.pending = false;
    if (!o.first_non_neutral && buttons != 0xFFFF) {
        o.first_non_neutral = true;
        std::printf("input_route_first_non_neutral: record=%u buttons=%04X connected=%d analog=0\n", o.samples,
                    unsigned(buttons), connected);
    }
}

void input_route_observer_dualshock_input(uint16_t buttons, const uint8_t sticks[4], uint8_t analog_button) {
    Observer& o = O();
    if (!o.open) return;
    if (!o.dualshock || o.pending) fail("invalid DualShock sample sequence");
    uint8_t raw[7];
    form(raw, buttons, sticks, analog_button);
    if (o.samples < o.end) {
        psx_sha256_update(&o.supplied, raw, 7);
    } else if (buttons != 0xFFFF || sticks[0] != 0x80 || sticks[1] != 0x80 || sticks[2] != 0x80 ||
               sticks[3] != 0x80 || analog_button != 0) {
        fail("post-input DualShock sample was not neutral");
    }
    // The applied call compares with the scaled form, while `supplied` above took the raw bytes.
    // For a stick at 255 under the default scaling, the two hashes take 254 and 255.
    const uint8_t scaled[4] = {axis(sticks[0]), axis(sticks[1]), axis(sticks[2]), axis(sticks[3])};
    form(o.pending_form, buttons, scaled, analog_button);
    if (o.samples < o.end) psx_sha256_update(&o.protocol, o.pending_form, 7);
    o.pending = true;
}

void input_route_observer_dualshock_applied(uint16_t buttons, const uint8_t sticks[4], uint8_t analog_button,
                                            int port2_neutral, int capable, int analog_mode) {
    Observer& o = O();
    if (!o.open) return;
    uint8_t got[7];
    form(got, buttons, sticks, analog_button);
    if (o.port2_kind == 2 && !port2_neutral) fail("declared neutral port 2 delivery differs");
    if (!o.dualshock || !o.pending || std::memcmp(got, o.pending_form, 7) != 0 || analog_mode < 0 ||
        analog_mode > 1 || !capable || !port2_neutral)
        fail("SIO delivery differs from complete DualShock route");
    if (o.samples < o.end) psx_sha256_update(&o.applied, got, 7);
    if (o.audit) {
        // The source frame must have been announced for this very sample. The context is chosen
        // before `samples` is increased: with end = 1000, the delivery made at samples = 999 goes
        // to the source hash and the one at 1000 to the tail hash.
        if (!o.source_pending || o.source_frame != o.samples + 1) fail("full audit input has no exact source frame");
        PsxSha256Context& ctx = o.samples < o.end ? o.audit_source : o.audit_tail;
        uint8_t head[5];
        put_le(head, o.source_frame, 4);
        head[4] = 1;
        psx_sha256_update(&ctx, head, 5);
        psx_sha256_update(&ctx, got, 7);
        std::memcpy(o.row_p1, got, 7);
        if (o.port2_kind == 2) {
            // Port 2 was checked neutral: buttons released, sticks centred,
            // Analog button up.
            const uint8_t neutral[7] = {0xFF, 0xFF, 0x80, 0x80, 0x80, 0x80, 0};
            const uint8_t tag = 2;
            psx_sha256_update(&ctx, &tag, 1);
            psx_sha256_update(&ctx, neutral, 7);
            std::memcpy(o.row_p2, neutral, 7);
        }
        if (o.samples < o.end) ++o.original;
        else ++o.tail_applied;
        o.source_pending = false;
    }
    o.guest_analog = analog_mode;
    ++o.samples;
    o.pending = false;
}

void input_route_observer_boundary(uint32_t frame, uint64_t runtime_frame) {
    Observer& o = O();
    if (!o.open || o.terminal) return;
    // Boundary N follows N deliveries, and boundary 0 comes before the first. A sample still
    // pending here is an input the port never took.
    if (o.pending || o.samples != frame) fail("boundary does not follow exact SIO delivery count");
    if (o.audit) audit_boundary(frame, runtime_frame);
    if (!route_observer_is_checkpoint(frame, o.end, o.every, o.tail)) return;
    checkpoint(frame, runtime_frame);
    // With a tail of 0 this test and the next both match in one call, and input-end.json has to
    // come first, since finish() may not return.
    if (frame == o.end) {
        char head[64];
        std::snprintf(head, sizeof head, "{\"frame\":%u,", frame);
        put_new("input-end.json",
                head + applied_member() + ",\"neutral_tail_ticks_planned\":" + std::to_string(o.tail) + closing());
    }
    if (uint64_t(frame) == uint64_t(o.end) + o.tail) finish(frame);
}

uint32_t input_route_observer_terminal_frame(void) { return O().terminal; }

int input_route_observer_incomplete(uint32_t* reached, uint32_t* last) {
    const Observer& o = O();
    // A capture that is closed or has finished is not incomplete. In that case 0 is returned and
    // the outputs stay unwritten; either pointer may be null.
    if (!o.open || o.terminal) return 0;
    if (reached) *reached = o.samples;
    if (last) *last = o.end + o.tail;
    return 1;
}

void input_route_observer_reset_for_tests(void) {
    // Deleting the logs closes their files through the destructor. This has to come before the
    // assignment, which overwrites the pointers to them. `g_exit` is left in place.
    delete O().checkpoints;
    delete O().audit_file;
    O() = Observer();
}

void input_route_observer_set_exit(InputRouteObserverExitFn exit_fn) { g_exit = exit_fn; }

const char* input_route_observer_dir(void) { return O().open ? O().dir.c_str() : ""; }

void input_route_observer_end_run(const char* origin, int status) { end_run(origin, status); }

}  // extern "C"
