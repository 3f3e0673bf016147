/*
 * Reads, checks and writes recorded pad input: a header, tagged extension entries in the newer
 * format, then one fixed-size record per frame. read_head checks the header and file size and
 * passes the entries one by one to handle_tag, which gathers them in a Walk; a record reader then
 * folds runs of equal frames into steps. The replay and route readers share this walk and add
 * their own demands. replay_write_file lays out the same format, has replay_file_seal fill in the
 * digest, and reads the result back before accepting it. Readers answer with null or the reason
 * for the first failed check.
 */
#include "state/replay_format.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "core/checksums.h"

namespace {

const uint8_t kMagic[8] = {'P', 'S', 'X', 'R', 'T', 'I', '3', 0};

// Built byte by byte, so neither the buffer's alignment nor the host's byte order matters: 01 02
// 00 00 gives 513. Widening before the shift keeps the top byte out of a signed int's sign bit.
uint32_t rd32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t rd16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
void wr32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void wr64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}
// 5 becomes 8 and 8 stays 8. Values above 0xFFFFFFFC wrap to 0, which read_head's length test has
// to allow for.
uint32_t pad4(uint32_t n) { return (n + 3u) & ~3u; }

bool read_exact(FILE* f, void* out, size_t n) { return n == 0 || std::fread(out, 1, n, f) == n; }
// Seeking past the end of a file can succeed, so this does not prove that the bytes exist;
// read_head's check of the file size does that beforehand.
bool skip(FILE* f, uint64_t n) { return n == 0 || fseeko(f, off_t(n), SEEK_CUR) == 0; }

bool identity_byte_ok(uint8_t c) { return c >= 0x20 && c <= 0x7E; }
bool text_byte_ok(uint8_t c) { return c == '\n' || identity_byte_ok(c); }

// The reader's working record: everything is collected here and copied to
// the caller only when the whole file passed.
struct Walk {
    FILE* f;
    off_t start;
    uint32_t record_size = 0, frames = 0;
    RouteMeta meta{};
    ReplayFileInfo info{};
    // Unlike meta and info, these point into the caller's arrays and are filled during the walk,
    // so after a refusal they may hold part of a file.
    RouteMarker* markers;
    RouteCheckpoint* checkpoints;
    // An input route rather than a replay: marker kinds 1 and 2 only, the
    // replay's own mandatory entries are unknown, its optional ones skipped.
    bool route = false;
    bool seen_layout = false, seen_events = false, seen_discs = false, seen_capacity = false;
    // One flag each for pin, serial, disc digest, BIOS and boot mode, in that order. read_head
    // accepts none or all five.
    bool seen_identity[5] = {};
    bool seen_settings = false, seen_digests = false, seen_power = false, seen_cards = false;
    bool seen_thumb = false, seen_name = false, seen_product = false;
    uint8_t* checkpoint_buffer = nullptr;
    ~Walk() { std::free(checkpoint_buffer); }
    uint64_t here() const { return uint64_t(ftello(f) - start); }
};

const char* identity_text(Walk& w, uint32_t tag, uint32_t length) {
    const int index = tag == ROUTE_TAG_PIN ? 0 : tag == ROUTE_TAG_SERIAL ? 1 : tag == ROUTE_TAG_BIOS ? 3 : 4;
    if (w.seen_identity[index]) return "duplicate identity tag";
    w.seen_identity[index] = true;
    if (length < 1 || length > 127) return "identity text length";
    // With at most 127 bytes read into 128 zeroed ones, the text stays terminated, which the
    // strcmp calls and the whole-array copies below depend on.
    char text[128] = {};
    if (!read_exact(w.f, text, length)) return "short identity text";
    for (uint32_t i = 0; i < length; ++i)
        if (!identity_byte_ok(uint8_t(text[i]))) return "identity text byte";
    if (tag == ROUTE_TAG_PIN) {
        if (length != 40) return "pin length";
        for (uint32_t i = 0; i < length; ++i)
            if (!((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'a' && text[i] <= 'f'))) return "pin hex";
        std::memcpy(w.meta.pin, text, 128);
    } else if (tag == ROUTE_TAG_SERIAL) {
        std::memcpy(w.meta.serial, text, 128);
    } else if (tag == ROUTE_TAG_BIOS) {
        std::memcpy(w.meta.bios, text, 128);
    } else {
        if (std::strcmp(text, "lle") && std::strcmp(text, "hle") && std::strcmp(text, "hle-calls") &&
            std::strcmp(text, "hle-boot"))
            return "boot mode";
        std::memcpy(w.meta.boot_mode, text, 128);
    }
    return nullptr;
}

// Takes in one entry's payload. On success it must leave the file exactly `length` bytes further
// on, because read_head then reads the padding from there; that is why ignored entries are still
// skipped. The largest read into `buf` is 36 bytes.
const char* handle_tag(Walk& w, uint32_t tag, uint32_t length) {
    FILE* f = w.f;
    uint8_t buf[64];
    if (w.route) {
        switch (tag) {
        case REPLAY_TAG_ANCHOR:
        case REPLAY_TAG_SETTINGS:
        case REPLAY_TAG_DIGESTS:
        case REPLAY_TAG_POWER_ON:
        case REPLAY_TAG_CARDS:
            return "unsupported mandatory extension tag";
        case REPLAY_TAG_THUMB:
        case REPLAY_TAG_NAME:
        case REPLAY_TAG_PRODUCT:
            return skip(f, length) ? nullptr : "short extension payload";
        default:
            break;
        }
    }
    switch (tag) {
    case ROUTE_TAG_PORT_LAYOUT: {
        if (w.seen_layout) return "duplicate port layout";
        w.seen_layout = true;
        if ((length != 5 && length != 6) || !read_exact(f, buf, length)) return "port layout length";
        const uint32_t ports = buf[0];
        if ((ports != 1 && ports != 2) || buf[1] || buf[2] || buf[3] || length != 4 + ports) return "port layout";
        // A record is the 4-byte frame number plus 4 bytes for a digital pad or 8 for a DualShock.
        // One digital pad gives 8, one DualShock 12 and two digital pads 12 as well, so the size
        // alone cannot tell the last two apart.
        uint32_t size = 4;
        for (uint32_t p = 0; p < ports; ++p) {
            if (buf[4 + p] > 2) return "port device";
            size += buf[4 + p] == 1 ? 4 : buf[4 + p] == 2 ? 8 : 0;
        }
        if (size != w.record_size) return "port record size";
        w.meta.port_count = uint8_t(ports);
        w.meta.port1_device = buf[4];
        w.meta.port2_device = ports == 2 ? buf[5] : 0;
        return nullptr;
    }
    case ROUTE_TAG_CONSOLE_EVENTS: {
        if (w.seen_events) return "duplicate console events";
        w.seen_events = true;
        if (length < 4 || !read_exact(f, buf, 4)) return "console events length";
        const uint32_t count = rd32(buf);
        // The count is bounded before it is used to index meta.events, and the bound keeps 8 *
        // count from overflowing. Three events need a length of 28.
        if (count > 256 || length != 4 + 8 * count) return "console events length";
        uint32_t previous = 0;
        for (uint32_t i = 0; i < count; ++i) {
            if (!read_exact(f, buf, 8)) return "short console event";
            const uint32_t frame = rd32(buf);
            // Events may share a frame but may not go backwards, and the frame may equal the frame
            // count.
            if (buf[6] || buf[7] || frame > w.frames || frame < previous) return "console event frame/reserved/order";
            previous = frame;
            const uint8_t kind = buf[4], disc = buf[5];
            if (kind < 1 || kind > 4) return "console event kind";
            // Kinds 1 and 2 carry no disc; 3 and 4 carry a number counted from 1. Its upper limit
            // is checked after the walk, since the disc set may follow the events in the file.
            if ((kind <= 2 && disc != 0) || (kind >= 3 && disc < 1)) return "console event disc";
            w.meta.events[i] = {frame, kind, disc};
        }
        w.meta.event_count = count;
        return nullptr;
    }
    case ROUTE_TAG_DISC_SET: {
        if (w.seen_discs) return "duplicate disc set";
        w.seen_discs = true;
        if (length < 4 || !read_exact(f, buf, 4)) return "disc set length";
        const uint32_t count = rd32(buf);
        if (count < 1 || count > 8 || length != 4 + 36 * count) return "disc set length";
        for (uint32_t i = 0; i < count; ++i) {
            if (!read_exact(f, buf, 36)) return "short disc set";
            if (buf[0] < 1 || buf[0] > 2 || buf[1] || buf[2] || buf[3]) return "disc set kind/reserved";
            w.meta.discs[i].kind = buf[0];
            std::memcpy(w.meta.discs[i].digest, buf + 4, 32);
        }
        w.meta.disc_count = count;
        return nullptr;
    }
    case ROUTE_TAG_CAPACITY:
        if (w.seen_capacity) return "duplicate capacity admission";
        w.seen_capacity = true;
        // The entry must hold the value 1 and exactly this build's ROUTE_MAX_FRAMES. It lets a
        // file go beyond REPLAY_MAX_FRAMES and gives the route reader the larger step limit.
        if (length != 8 || !read_exact(f, buf, 8) || rd32(buf) != 1 || rd32(buf + 4) != ROUTE_MAX_FRAMES)
            return "capacity admission";
        w.meta.capacity_admitted = 1;
        return nullptr;
    case ROUTE_TAG_PIN:
    case ROUTE_TAG_SERIAL:
    case ROUTE_TAG_BIOS:
    case ROUTE_TAG_BOOT_MODE:
        return identity_text(w, tag, length);
    case ROUTE_TAG_DISC_DIGEST:
        if (w.seen_identity[2]) return "duplicate identity tag";
        w.seen_identity[2] = true;
        if (length != 36 || !read_exact(f, buf, 36)) return "disc digest length";
        if (buf[0] < 1 || buf[0] > 2 || buf[1] || buf[2] || buf[3]) return "disc digest kind";
        w.meta.digest_kind = buf[0];
        std::memcpy(w.meta.digest, buf + 4, 32);
        return nullptr;
    case ROUTE_TAG_MARKER: {
        if (length != 8 || !read_exact(f, buf, 8)) return "marker length";
        const uint32_t frame = rd32(buf);
        if (buf[4] < 1 || buf[4] > (w.route ? 2 : 3) || buf[5] || buf[6] || buf[7]) return "marker kind";
        if (frame > w.frames) return "marker frame";
        // Strictly rising frames mean at most one marker per frame, and they let read_head match
        // checkpoints to markers in a single pass.
        if (w.meta.marker_count > 0 && frame <= w.markers[w.meta.marker_count - 1].frame) return "marker order";
        if (w.meta.marker_count >= ROUTE_MAX_MARKERS) return "marker capacity";
        w.markers[w.meta.marker_count++] = {frame, buf[4]};
        return nullptr;
    }
    case ROUTE_TAG_CHECKPOINT: {
        if (w.meta.checkpoint_count >= ROUTE_MAX_CHECKPOINTS) return "checkpoint capacity";
        // The payload has the same size as RouteCheckpoint: frame at 0, a zero word at 4, cycle at
        // 8, SHA-256 at 16 and the page hashes from 48. Since the length is fixed, one buffer
        // serves all checkpoints of the walk.
        if (length != sizeof(RouteCheckpoint)) return "checkpoint length";
        if (!w.checkpoint_buffer && !(w.checkpoint_buffer = static_cast<uint8_t*>(std::malloc(length))))
            return "checkpoint memory";
        uint8_t* p = w.checkpoint_buffer;
        if (!read_exact(f, p, length)) return "short checkpoint";
        if (rd32(p + 4)) return "checkpoint reserved";
        const uint32_t frame = rd32(p);
        if (frame > w.frames) return "checkpoint frame";
        if (w.meta.checkpoint_count > 0 && frame <= w.checkpoints[w.meta.checkpoint_count - 1].frame)
            return "checkpoint order";
        RouteCheckpoint& c = w.checkpoints[w.meta.checkpoint_count++];
        c.frame = frame;
        c.reserved = 0;
        c.cycle = uint64_t(rd32(p + 8)) | uint64_t(rd32(p + 12)) << 32;
        std::memcpy(c.sha256, p + 16, 32);
        for (uint32_t i = 0; i < ROUTE_PAGE_COUNT; ++i)
            c.pages[i] = uint64_t(rd32(p + 48 + 8 * i)) | uint64_t(rd32(p + 52 + 8 * i)) << 32;
        return nullptr;
    }
    case REPLAY_TAG_ANCHOR:
        if (w.info.anchor_present) return "duplicate replay anchor";
        if (length == 0) return "replay anchor length";
        w.info.anchor_present = 1;
        // The anchor's bytes are not loaded; the caller gets their place and length instead.
        w.info.anchor_offset = w.here();
        w.info.anchor_length = length;
        return skip(f, length) ? nullptr : "short replay anchor";
    case REPLAY_TAG_SETTINGS:
        if (w.seen_settings) return "duplicate replay settings";
        w.seen_settings = true;
        if (length < 1 || length > REPLAY_SETTINGS_MAX) return "replay settings length";
        if (!read_exact(f, w.info.settings, length)) return "short replay settings";
        for (uint32_t i = 0; i < length; ++i)
            if (!text_byte_ok(uint8_t(w.info.settings[i]))) return "replay settings byte";
        w.info.settings_length = length;
        return nullptr;
    case REPLAY_TAG_DIGESTS: {
        if (w.seen_digests) return "duplicate replay digests";
        w.seen_digests = true;
        const uint64_t at = w.here();
        if (length < 4 || !read_exact(f, buf, 4)) return "replay digests length";
        const uint32_t count = rd32(buf);
        // At most one digest per frame plus one, 20 bytes each: two digests need a length of 44.
        // The 64-bit arithmetic keeps a huge count from wrapping round to a matching length.
        if (uint64_t(count) > uint64_t(w.frames) + 1 || uint64_t(length) != 4 + 20ull * count)
            return "replay digests length";
        w.info.digest_count = count;
        w.info.digest_length = length;
        // This offset points at the count word, whereas the card and thumbnail offsets point past
        // their leading four bytes.
        w.info.digest_offset = at;
        return skip(f, length - 4) ? nullptr : "short replay digests";
    }
    case REPLAY_TAG_POWER_ON:
        if (w.seen_power) return "duplicate replay power-on";
        w.seen_power = true;
        if (length != 4 || !read_exact(f, buf, 4)) return "replay power-on length";
        if (rd32(buf) != 0) return "replay power-on vblank";
        w.info.power_on = 1;
        return nullptr;
    case REPLAY_TAG_CARDS: {
        if (w.seen_cards) return "duplicate replay cards";
        w.seen_cards = true;
        if (length < 4 || !read_exact(f, buf, 4)) return "replay cards length";
        const uint32_t mask = rd32(buf);
        // Counts the cards in the mask: 1 or 2 give one card, 3 gives two, and 0 gives none,
        // leaving a payload of just the mask word.
        const uint32_t bits = (mask & 1) + ((mask >> 1) & 1);
        if (mask > 3 || uint64_t(length) != 4 + uint64_t(REPLAY_CARD_BYTES) * bits) return "replay cards length";
        w.info.cards_present = 1;
        w.info.card_mask = mask;
        w.info.cards_offset = w.here();
        return skip(f, length - 4) ? nullptr : "short replay cards";
    }
    case REPLAY_TAG_THUMB: {
        if (w.seen_thumb) return "duplicate replay thumbnail";
        w.seen_thumb = true;
        // The cap equals the four bytes of width and height plus 65536 pixels of four bytes, for
        // example 256 by 256.
        if (length < 4 || length > 262148 || !read_exact(f, buf, 4)) return "replay thumbnail length";
        const uint32_t width = rd16(buf), height = rd16(buf + 2);
        if (!width || !height || uint64_t(length) != 4 + 4ull * width * height) return "replay thumbnail length";
        w.info.thumb_width = uint16_t(width);
        w.info.thumb_height = uint16_t(height);
        w.info.thumb_offset = w.here();
        return skip(f, length - 4) ? nullptr : "short replay thumbnail";
    }
    case REPLAY_TAG_NAME:
        if (w.seen_name) return "duplicate replay name";
        w.seen_name = true;
        if (length < 1 || length > REPLAY_NAME_MAX || !read_exact(f, w.info.name, length)) return "replay name length";
        // Bytes from 0x80 up pass, so a name may hold UTF-8, unlike the identity and settings
        // texts.
        for (uint32_t i = 0; i < length; ++i)
            if (uint8_t(w.info.name[i]) < 0x20 || uint8_t(w.info.name[i]) == 0x7F) return "replay name byte";
        return nullptr;
    case REPLAY_TAG_INTEGRITY:
        // A route skips the digest unchecked. A replay just stores it with its offset, since the
        // comparison needs the whole file and follows in read_ex.
        if (w.route) return skip(f, length) ? nullptr : "short extension payload";
        if (w.info.integrity_present) return "duplicate replay integrity";
        if (length != 32) return "replay integrity length";
        w.info.integrity_present = 1;
        w.info.integrity_offset = w.here();
        return read_exact(f, w.info.integrity, 32) ? nullptr : "short replay integrity";
    case REPLAY_TAG_PRODUCT:
        if (w.seen_product) return "duplicate replay product";
        w.seen_product = true;
        if (length < 1 || length > REPLAY_PRODUCT_MAX || !read_exact(f, w.info.product, length))
            return "replay product length";
        for (uint32_t i = 0; i < length; ++i)
            if (!text_byte_ok(uint8_t(w.info.product[i]))) return "replay product byte";
        return nullptr;
    default:
        // An unknown tag is refused when its top bit is clear and skipped when it is set, so new
        // optional entries do not stop this reader. The next line makes an exception for
        // 0x80000100 to 0x800001FF, which are refused if unknown.
        if (!(tag & 0x80000000u)) return "unsupported mandatory extension tag";
        if ((tag & 0x7FFFFF00u) == 0x00000100u) return "unsupported identity/marker tag";
        return skip(f, length) ? nullptr : "short extension payload";
    }
}

// The header, the extension walk and the checks both readers share. The
// layout check differs: a replay is one pad; a route may also be two digital
// pads when the caller takes two-port steps.
const char* read_head(Walk& w, bool two_port_ok) {
    FILE* f = w.f;
    uint8_t h[ROUTE_HEADER_BYTES];
    if (!read_exact(f, h, sizeof h)) return "short header";
    if (std::memcmp(h, kMagic, 8) != 0 || rd32(h + 8) != ROUTE_VERSION) return "header identity";
    const uint32_t record_size = rd32(h + 12), frames = rd32(h + 16), flags = rd32(h + 20), ext = rd32(h + 24);
    if (frames < 1 || frames > ROUTE_MAX_FRAMES) return "frame count";
    if (flags != 0) return "flags";
    if (ext > ROUTE_MAX_EXTENSION || ext % 4 != 0) return "extension size";
    w.record_size = record_size;
    w.frames = frames;
    if (fseeko(f, 0, SEEK_END) != 0) return "unseekable route";
    const off_t end = ftello(f);
    if (end < 0 || fseeko(f, w.start + ROUTE_HEADER_BYTES, SEEK_SET) != 0) return "unseekable route";
    // Must match to the byte, so a cut or extended file is refused before an entry is read. It
    // also supports the walk below: the extension area and the records are known to exist.
    if (uint64_t(end - w.start) != uint64_t(ROUTE_HEADER_BYTES) + ext + uint64_t(record_size) * frames)
        return "file size";
    uint32_t used = 0;
    while (used < ext) {
        uint8_t head[8];
        if (ext - used < 8 || !read_exact(f, head, 8)) return "short extension entry";
        const uint32_t tag = rd32(head), length = rd32(head + 4);
        const uint32_t left = ext - used - 8;
        // An entry of 5 bytes needs 8 left. The unpadded length is compared too, because padding a
        // length near the 32-bit limit wraps to 0 and would look as if it fitted.
        if (length > left || pad4(length) > left || pad4(length) < length) return "extension length";
        if (const char* why = handle_tag(w, tag, length)) return why;
        // A 5-byte payload is followed by three zero bytes. fgetc returns a negative value at the
        // end of the file, which is refused as well.
        for (uint32_t i = length; i % 4 != 0; ++i) {
            const int c = std::fgetc(f);
            if (c != 0) return "extension padding";
        }
        used += 8 + pad4(length);
    }
    RouteMeta& m = w.meta;
    // Asked after the walk, because the capacity entry may stand anywhere in the extension area.
    if (frames > REPLAY_MAX_FRAMES && !m.capacity_admitted) return "long route lacks capacity admission";
    if (w.seen_layout) {
        // A one-port layout may hold a digital pad or a DualShock. A port without a device is
        // refused here even though handle_tag lets it through.
        const bool one = m.port_count == 1 && m.port1_device != 0;
        const bool two = two_port_ok && m.port_count == 2 && m.port1_device == 1 && m.port2_device == 1;
        if (!one && !two) return "declared port layout not supported";
    } else if (record_size != 8 && record_size != 12) {
        return "record size";
    }
    if (m.event_count && !m.disc_count) return "console events require disc set";
    for (uint32_t i = 0; i < m.event_count; ++i)
        if (m.events[i].disc > m.disc_count) return "console event disc index";
    int identity = 0;
    for (bool b : w.seen_identity) identity += b ? 1 : 0;
    if (identity != 0 && identity != 5) return "partial identity";
    m.identity_present = identity == 5 ? 1 : 0;
    // Both lists rise strictly, so `k` has no need to go back. With markers at 10, 20 and 30, a
    // checkpoint at 20 finds its marker, and one at 25 runs on to 30 and is refused.
    for (uint32_t c = 0, k = 0; c < m.checkpoint_count; ++c) {
        while (k < m.marker_count && w.markers[k].frame < w.checkpoints[c].frame) ++k;
        if (k >= m.marker_count || w.markers[k].frame != w.checkpoints[c].frame) return "checkpoint without marker";
    }
    return nullptr;
}

// Trying to read one more byte tells the proper end from trailing data, and ferror tells it from a
// read error.
bool at_end(FILE* f) {
    uint8_t extra;
    return std::fread(&extra, 1, 1, f) == 0 && !std::ferror(f);
}

// Folds equal neighbouring frames into one step: five identical records and a different one give
// steps with counts 5 and 1. A record is 12 bytes: frame number, buttons, four stick bytes, the
// analog flag and a zero. `step_count` is set on success alone.
const char* dualshock_records(FILE* f, uint32_t frames, RouteStep* steps, uint32_t capacity, uint32_t* step_count) {
    uint32_t count = 0;
    uint8_t r[12];
    for (uint32_t i = 0; i < frames; ++i) {
        if (!read_exact(f, r, 12)) return "short record";
        // Frame numbers count from 1 without gaps, so a missing or swapped record shows up here.
        if (rd32(r) != i + 1 || r[10] > 1 || r[11] != 0) return "record sequence/button/reserved";
        const uint16_t buttons = rd16(r + 4);
        RouteStep* cur = count ? &steps[count - 1] : nullptr;
        if (cur && cur->buttons == buttons && std::memcmp(cur->sticks, r + 6, 4) == 0 && cur->analog == r[10]) {
            ++cur->count;
            continue;
        }
        // The limit applies to steps, not frames, so it is tested when a new step has to begin.
        if (count >= capacity) return "step capacity";
        RouteStep& s = steps[count++];
        s.count = 1;
        s.buttons = buttons;
        std::memcpy(s.sticks, r + 6, 4);
        s.analog = r[10];
        s.zero = 0;
    }
    *step_count = count;
    return nullptr;
}

// The same folding for 8-byte records: frame number, buttons and two zero bytes.
const char* digital_records(FILE* f, uint32_t frames, RouteDigitalStep* steps, uint32_t capacity,
                            uint32_t* step_count) {
    uint32_t count = 0;
    uint8_t r[8];
    for (uint32_t i = 0; i < frames; ++i) {
        if (!read_exact(f, r, 8)) return "short record";
        if (rd32(r) != i + 1 || r[6] || r[7]) return "record sequence/reserved";
        const uint16_t buttons = rd16(r + 4);
        if (count && steps[count - 1].buttons == buttons) {
            ++steps[count - 1].count;
            continue;
        }
        if (count >= capacity) return "step capacity";
        steps[count++] = {1, buttons, 0};
    }
    *step_count = count;
    return nullptr;
}

// A step lasts while both ports hold the same buttons; a change on either starts a new one. The
// button words stand at 4 and 8, each followed by two zero bytes.
const char* two_port_records(FILE* f, uint32_t frames, RouteTwoPortStep* steps, uint32_t capacity,
                             uint32_t* step_count) {
    uint32_t count = 0;
    uint8_t r[12];
    for (uint32_t i = 0; i < frames; ++i) {
        if (!read_exact(f, r, 12)) return "short record";
        if (rd32(r) != i + 1 || rd16(r + 6) || rd16(r + 10)) return "record sequence/reserved";
        const uint16_t one = rd16(r + 4), two = rd16(r + 8);
        if (count && steps[count - 1].port1 == one && steps[count - 1].port2 == two) {
            ++steps[count - 1].count;
            continue;
        }
        if (count >= capacity) return "step capacity";
        steps[count++] = {1, one, two};
    }
    *step_count = count;
    return nullptr;
}

// The legacy header: magic, version, record size, frames, reserved.
const char* legacy_head(FILE* f, const char* magic, uint32_t version, uint32_t record_size, const char* count_why,
                        uint32_t* frames) {
    uint8_t h[24];
    if (!read_exact(f, h, sizeof h)) return "short header";
    // Eight bytes are compared, so the magic's terminating zero counts as part of it.
    if (std::memcmp(h, magic, 8) != 0 || rd32(h + 8) != version || rd32(h + 12) != record_size)
        return "header identity";
    const uint32_t n = rd32(h + 16);
    if (n < 1 || n > REPLAY_MAX_FRAMES || rd32(h + 20) != 0) return count_why;
    *frames = n;
    return nullptr;
}

// The SHA-256 of the file from `start` to its end with the 32 bytes at
// `hole` (from `start`) read as zeros; false on a read error.
bool digest_with_hole(FILE* f, off_t start, uint64_t hole, uint8_t out[32]) {
    // Reads up to the end of the file and leaves the position there. The digest cannot cover its
    // own bytes, so the sealing and the reading side both take them as zeros to get the same sum.
    if (fseeko(f, start, SEEK_SET) != 0) return false;
    PsxSha256Context ctx;
    psx_sha256_init(&ctx);
    std::vector<uint8_t> block(1u << 16);
    uint64_t at = 0;
    for (size_t n; (n = std::fread(block.data(), 1, block.size(), f)) > 0; at += n) {
        // The hole may fall across two blocks. With a hole at 65520, its first 16 bytes are
        // cleared at the end of the first 65536-byte block and the other 16 at the start of the
        // next.
        for (uint64_t i = 0; i < 32; ++i)
            if (hole + i >= at && hole + i < at + n) block[size_t(hole + i - at)] = 0;
        psx_sha256_update(&ctx, block.data(), n);
    }
    if (std::ferror(f)) return false;
    psx_sha256_final(&ctx, out);
    return true;
}

const char* read_ex(FILE* f, RouteMeta* meta, RouteStep* steps, RouteMarker* markers, RouteCheckpoint* checkpoints,
                    ReplayFileInfo* info) {
    // Cleared before the argument check, so a refused read leaves zeros here rather than an
    // earlier file's values.
    if (info) std::memset(info, 0, sizeof *info);
    if (meta) std::memset(meta, 0, sizeof *meta);
    if (!f || !meta || !steps || !markers || !checkpoints || !info) return "unseekable route";
    const off_t start = ftello(f);
    if (start < 0) return "unseekable route";
    auto w = std::make_unique<Walk>();
    w->f = f;
    w->start = start;
    w->markers = markers;
    w->checkpoints = checkpoints;
    if (const char* why = read_head(*w, false)) return why;
    RouteMeta& m = w->meta;
    ReplayFileInfo& fi = w->info;
    const uint32_t frames = w->frames, record_size = w->record_size;
    // A one-port digital file passes read_head, but its 8-byte records have no sticks or analog
    // flag to fill a RouteStep.
    if (record_size == 8) return "digital records not admitted";
    uint32_t step_count = 0;
    if (const char* why = dualshock_records(f, frames, steps, ROUTE_MAX_STEPS, &step_count)) return why;
    if (!at_end(f)) return "trailing bytes/read error";
    // A replay starts from exactly one of two states: an anchor, or a power-on together with its
    // cards entry.
    if (fi.anchor_present && fi.power_on) return "replay has an anchor and a power-on start";
    if (!fi.anchor_present && !fi.power_on) return "replay anchor missing";
    if (fi.power_on && !fi.cards_present) return "replay cards missing";
    if (!m.identity_present) return "replay identity missing";
    // The rising order makes the last marker and the last checkpoint the latest ones, so looking
    // at the final entry of each list is enough.
    if (!m.marker_count || markers[m.marker_count - 1].kind != 3 || markers[m.marker_count - 1].frame != frames)
        return "replay END marker missing";
    if (!m.checkpoint_count || checkpoints[m.checkpoint_count - 1].frame != frames) return "replay END checkpoint missing";
    // Every byte of a file with an integrity entry counts: the anchor, the
    // records and digests playback reads, and the thumbnail, name and page
    // hashes the menus and the verdict show. Files written before it carry
    // none and are read as they were.
    if (fi.integrity_present) {
        uint8_t have[32];
        if (!digest_with_hole(f, start, fi.integrity_offset, have)) return "trailing bytes/read error";
        if (std::memcmp(have, fi.integrity, 32) != 0) return "the file is damaged (its integrity digest differs)";
    }
    m.record_size = record_size;
    m.frame_count = frames;
    m.step_count = step_count;
    *meta = m;
    *info = fi;
    return nullptr;
}

}  // namespace

// Computes the digest over the finished file and writes it into the integrity entry, which it
// finds by stepping over the extension area from the header. A file without such an entry keeps
// its contents, and the answer is still 1.
extern "C" int replay_file_seal(const char* path) {
    FILE* f = path ? std::fopen(path, "r+b") : nullptr;
    if (!f) return 0;
    uint8_t h[ROUTE_HEADER_BYTES];
    bool ok = std::fread(h, 1, sizeof h, f) == sizeof h && std::memcmp(h, kMagic, 8) == 0;
    const uint32_t ext = ok ? rd32(h + 24) : 0;
    int64_t hole = -1;
    for (uint64_t used = 0; ok && used < ext;) {
        uint8_t head[8];
        ok = std::fread(head, 1, 8, f) == 8;
        const uint32_t tag = rd32(head), length = rd32(head + 4);
        // Done in 64 bits, so a length close to the 32-bit limit cannot wrap to a small step.
        const uint64_t padded = (uint64_t(length) + 3) & ~3ull;
        if (ok && tag == REPLAY_TAG_INTEGRITY && length == 32) hole = int64_t(ROUTE_HEADER_BYTES + used + 8);
        ok = ok && fseeko(f, off_t(padded), SEEK_CUR) == 0;
        used += 8 + padded;
    }
    uint8_t sum[32];
    // The seek back to the hole is needed for two reasons: the digest run left the position at the
    // end, and C requires repositioning between reading and writing on one stream.
    if (ok && hole >= 0)
        ok = digest_with_hole(f, 0, uint64_t(hole), sum) && fseeko(f, off_t(hole), SEEK_SET) == 0 &&
             std::fwrite(sum, 1, 32, f) == 32;
    // The call stands before `&& ok`, so the flush and the close below happen even after a
    // failure.
    ok = std::fflush(f) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    return ok ? 1 : 0;
}

namespace {

// A file on descriptor `fd` written entry by entry; the first failure sticks.
struct ReplayOut {
    FILE* f;
    const char* error = nullptr;
    int err = 0;  // the system's errno of the write that failed, when one did
    // After the first failure later entries are not written, so replay_write_file can list them
    // without a test after each one.
    void put(uint32_t tag, const void* data, uint32_t length, const char* why) {
        if (error) return;
        errno = 0;  // a refusal that is no write's leaves none
        if (!input_route_v3_put_entry(f, tag, data, length)) fail(why);
    }
    // errno has to be read right after the failing call, before another library call can change
    // it.
    void fail(const char* why) {
        error = why;
        err = errno;
    }
};

// The bytes input_route_v3_put_entry writes for a payload: 5 gives 16 and 36 gives 44. The
// header's extension size is the sum of these, so the two functions must pad alike.
uint32_t entry_bytes(uint64_t length) { return uint32_t(8 + ((length + 3) & ~3ull)); }

}  // namespace

extern "C" {

bool input_route_v3_put_entry(FILE* f, uint32_t tag, const void* data, uint32_t length) {
    if (!f) return false;
    uint8_t head[8];
    wr32(head, tag);
    wr32(head + 4, length);
    if (std::fwrite(head, 1, 8, f) != 8) return false;
    if (length && std::fwrite(data, 1, length, f) != length) return false;
    // A length of 6 gets two padding bytes; the outer modulo turns 4 into 0 for lengths that are
    // already multiples of four.
    const uint32_t pad = (4 - length % 4) % 4;
    const uint8_t zero[4] = {};
    return pad == 0 || std::fwrite(zero, 1, pad, f) == pad;
}

const char* input_route_v3_read_ex(FILE* f, RouteMeta* meta, RouteStep* steps, RouteMarker* markers,
                                   RouteCheckpoint* checkpoints, ReplayFileInfo* info) {
    return read_ex(f, meta, steps, markers, checkpoints, info);
}

const char* input_dualshock_route_read_records_capacity(FILE* f, uint32_t frames, RouteStep* steps,
                                                        uint32_t* step_count) {
    // Reads `frames` records from the current position, with no header and no check that the file
    // ends after them.
    uint32_t count = 0;
    const char* why = dualshock_records(f, frames, steps, ROUTE_MAX_STEPS, &count);
    if (!why && step_count) *step_count = count;
    return why;
}

const char* input_route_v3_read_impl_capacity(FILE* f, RouteMeta* meta, RouteDigitalStep* digital,
                                              RouteStep* dualshock, RouteTwoPortStep* two_port, RouteMarker* markers,
                                              RouteCheckpoint* checkpoints) {
    if (meta) std::memset(meta, 0, sizeof *meta);
    if (!f || !meta || !markers || !checkpoints) return "unseekable route";
    const off_t start = ftello(f);
    if (start < 0) return "unseekable route";
    auto w = std::make_unique<Walk>();
    w->f = f;
    w->start = start;
    w->markers = markers;
    w->checkpoints = checkpoints;
    w->route = true;
    // Without a two-port table read_head refuses a two-port layout, which is why `two_port` needs
    // no null test further down.
    const char* why = read_head(*w, two_port != nullptr);
    RouteMeta& m = w->meta;
    const uint32_t capacity = m.capacity_admitted ? ROUTE_CAPACITY_STEPS : ROUTE_MAX_STEPS;
    uint32_t step_count = 0;
    if (!why) {
        // The port count is tested first because two digital pads share the 12-byte record size
        // with one DualShock. Without a layout entry the count is 0 and the record size decides.
        if (m.port_count == 2) why = two_port_records(f, w->frames, two_port, capacity, &step_count);
        else if (w->record_size == 8)
            why = digital ? digital_records(f, w->frames, digital, capacity, &step_count)
                          : "digital records not admitted";
        else
            why = dualshock ? dualshock_records(f, w->frames, dualshock, capacity, &step_count)
                            : "DualShock records not admitted";
    }
    if (!why && !at_end(f)) why = "trailing bytes/read error";
    if (why) return why;
    m.record_size = w->record_size;
    m.frame_count = w->frames;
    m.step_count = step_count;
    *meta = m;
    return nullptr;
}

const char* input_route_read(FILE* f, RouteDigitalStep* steps, uint32_t* step_count, uint32_t* frame_count) {
    if (!f || !steps) return "short header";
    uint32_t frames = 0, count = 0;
    // The records start right after the 24-byte header; this format has no extension area.
    const char* why = legacy_head(f, "PSXRTI1", 1, 8, "frame count", &frames);
    if (!why) why = digital_records(f, frames, steps, ROUTE_MAX_STEPS, &count);
    if (!why && !at_end(f)) why = "trailing bytes/read error";
    if (why) return why;
    if (step_count) *step_count = count;
    if (frame_count) *frame_count = frames;
    return nullptr;
}

const char* input_dualshock_route_read(FILE* f, RouteStep* steps, uint32_t* step_count, uint32_t* frame_count) {
    if (!f || !steps) return "short header";
    uint32_t frames = 0, count = 0;
    const char* why = legacy_head(f, "PSXRTI2", 2, 12, "frame count/reserved", &frames);
    if (!why) why = dualshock_records(f, frames, steps, ROUTE_MAX_STEPS, &count);
    if (!why && !at_end(f)) why = "trailing bytes/read error";
    if (why) return why;
    if (step_count) *step_count = count;
    if (frame_count) *frame_count = frames;
    return nullptr;
}

uint64_t route_page_hash(const uint8_t* page, size_t length) {
    // 64-bit FNV-1a: the byte goes in by xor before the multiplication, and that order matters. A
    // length of 0 returns the starting value.
    uint64_t h = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < length; ++i) {
        h ^= page[i];
        h *= 0x100000001b3ull;
    }
    return h;
}

// `ram` must hold ROUTE_RAM_BYTES. The SHA-256 covers it as a whole, while the hash per 4096-byte
// page can show where two states differ.
void route_checkpoint_build(uint32_t frame, uint64_t cycle, const uint8_t* ram, RouteCheckpoint* out) {
    std::memset(out, 0, sizeof *out);
    out->frame = frame;
    out->cycle = cycle;
    psx_sha256_compute(ram, ROUTE_RAM_BYTES, out->sha256);
    for (uint32_t p = 0; p < ROUTE_PAGE_COUNT; ++p) out->pages[p] = route_page_hash(ram + 4096u * p, 4096);
}

void replay_compose_name(const char* title, uint32_t frames, int frame_rate, time_t start, char out[97]) {
    // Rates below 1 count as 60: 5400 frames at 60 give 90 seconds, shown as 1:30. Minutes are not
    // turned into hours, so two hours read 120:00.
    const unsigned rate = frame_rate < 1 ? 60u : unsigned(frame_rate);
    const unsigned seconds = frames / rate;
    struct tm local {};
    localtime_r(&start, &local);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", &local);
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, " \xC2\xB7 %u:%02u \xC2\xB7 %s", seconds / 60, seconds % 60, when);
    const char* t = title && *title ? title : "Replay";
    // The suffix keeps its full length and the title takes what is left, so a long title is cut
    // and not the time.
    const size_t room = REPLAY_NAME_MAX - std::strlen(suffix);
    size_t n = std::strlen(t);
    // t[n] is the first byte to be dropped. If it is a UTF-8 continuation byte, the cut lies
    // within a character, and n moves back to that character's first byte so that no half
    // character remains.
    if (n > room) {
        n = room;
        while (n > 0 && (uint8_t(t[n]) & 0xC0) == 0x80) --n;
    }
    std::snprintf(out, 97, "%.*s%s", int(n), t, suffix);
}

const char* replay_write_file(const char* path, const ReplayRecordingView* r) {
    if (!path || !*path || !r || !r->identity) return "the file already exists or cannot be created";
    // The END checkpoint and the digest payload.
    auto end = std::make_unique<RouteCheckpoint>();
    route_checkpoint_build(r->frames, r->cycle, r->ram, end.get());
    // Written field by field at the offsets handle_tag reads, so the file does not depend on the
    // host's byte order.
    std::vector<uint8_t> end_bytes(sizeof(RouteCheckpoint));
    wr32(end_bytes.data(), end->frame);
    wr32(end_bytes.data() + 4, 0);
    wr64(end_bytes.data() + 8, end->cycle);
    std::memcpy(end_bytes.data() + 16, end->sha256, 32);
    for (uint32_t i = 0; i < ROUTE_PAGE_COUNT; ++i) wr64(end_bytes.data() + 48 + 8 * i, end->pages[i]);
    std::vector<uint8_t> digests;
    if (r->digest_count) {
        digests.resize(4 + 20ull * r->digest_count);
        wr32(digests.data(), r->digest_count);
        for (uint32_t i = 0; i < r->digest_count; ++i) {
            const ReplayStateDigest& d = r->digests[i];
            uint8_t* p = digests.data() + 4 + 20 * i;
            wr32(p, d.frame), wr32(p + 4, d.core), wr32(p + 8, d.av), wr32(p + 12, d.aux), wr32(p + 16, d.ext);
        }
    }
    // O_EXCL refuses an existing file. That return comes before the first unlink, so a file that
    // was there already stays; later failures remove the one created here.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return "the file already exists or cannot be created";
    FILE* f = ::fdopen(fd, "wb");
    if (!f) {
        ::close(fd);
        ::unlink(path);
        return "the file already exists or cannot be created";
    }
    char name[97];
    replay_compose_name(r->title, r->frames, r->frame_rate, r->start_time, name);
    const char* product = r->product ? r->product : "";
    const char* settings = r->settings ? r->settings : "";
    const size_t product_len = std::strlen(product), settings_len = std::strlen(settings), name_len = std::strlen(name);
    const uint32_t bits = (r->card_mask & 1) + ((r->card_mask >> 1) & 1);
    // The values are checked with the file already open. A refusal goes into `error`, which turns
    // the writes below into no-ops and leaves by the shared path that closes and removes the file.
    const char* error = nullptr;
    if (r->frames < 1 || r->frames > REPLAY_MAX_FRAMES) error = "frame count";
    else if (r->anchor && r->power_on) error = "replay anchor and power-on";
    else if (r->power_on && r->card_mask > 3) error = "replay cards";
    else if (product_len > REPLAY_PRODUCT_MAX) error = "replay product length";
    if (!error)
        for (size_t i = 0; i < product_len; ++i)
            if (!text_byte_ok(uint8_t(product[i]))) error = "replay product byte";
    if (!error && settings_len > REPLAY_SETTINGS_MAX) error = "replay settings length";
    if (!error)
        for (size_t i = 0; i < name_len; ++i)
            if (uint8_t(name[i]) < 0x20 || uint8_t(name[i]) == 0x7F) error = "replay name";
    const RouteIdentity& id = *r->identity;
    uint8_t digest_entry[36] = {};
    digest_entry[0] = uint8_t(id.digest_kind);
    std::memcpy(digest_entry + 4, id.digest, 32);
    // The header comes first in the file and holds this total, so it must be known before the
    // entries are written. The conditions here must match those of the put calls below; an entry
    // counted in one place alone makes the file size wrong for read_head.
    uint64_t ext = entry_bytes(std::strlen(id.pin)) + entry_bytes(std::strlen(id.serial)) +
                   entry_bytes(std::strlen(id.bios)) + entry_bytes(std::strlen(id.boot_mode)) + entry_bytes(36);
    if (r->anchor) ext += entry_bytes(r->anchor_length);
    if (r->power_on) ext += entry_bytes(4) + entry_bytes(4 + uint64_t(REPLAY_CARD_BYTES) * bits);
    if (product_len) ext += entry_bytes(product_len);
    if (settings_len) ext += entry_bytes(settings_len);
    if (!digests.empty()) ext += entry_bytes(digests.size());
    if (r->thumb) ext += entry_bytes(4 + 4 * REPLAY_THUMB_W * REPLAY_THUMB_H);
    if (name_len) ext += entry_bytes(name_len);
    ext += entry_bytes(8) + entry_bytes(sizeof(RouteCheckpoint)) + entry_bytes(32);
    if (!error && ext > ROUTE_MAX_EXTENSION) error = "extension size";
    ReplayOut o{f};
    o.error = error;
    if (!o.error) {
        uint8_t h[ROUTE_HEADER_BYTES];
        std::memcpy(h, kMagic, 8);
        wr32(h + 8, ROUTE_VERSION);
        // Twelve bytes is the DualShock record; with no layout entry written, the reader goes by
        // this size.
        wr32(h + 12, 12);
        wr32(h + 16, r->frames);
        wr32(h + 20, 0);
        wr32(h + 24, uint32_t(ext));
        errno = 0;
        if (std::fwrite(h, 1, sizeof h, f) != sizeof h) o.fail("write header");
    }
    o.put(ROUTE_TAG_PIN, id.pin, uint32_t(std::strlen(id.pin)), "write identity");
    o.put(ROUTE_TAG_SERIAL, id.serial, uint32_t(std::strlen(id.serial)), "write identity");
    o.put(ROUTE_TAG_BIOS, id.bios, uint32_t(std::strlen(id.bios)), "write identity");
    o.put(ROUTE_TAG_BOOT_MODE, id.boot_mode, uint32_t(std::strlen(id.boot_mode)), "write identity");
    o.put(ROUTE_TAG_DISC_DIGEST, digest_entry, 36, "write identity");
    if (r->anchor) o.put(REPLAY_TAG_ANCHOR, r->anchor, uint32_t(r->anchor_length), "write replay anchor");
    if (r->power_on) {
        const uint8_t zero[4] = {};
        o.put(REPLAY_TAG_POWER_ON, zero, 4, "write replay power-on");
        // Cards outside the mask are left out. A mask of 2 gives the mask word and then the second
        // card at offset 4, while r->cards keeps that card at its fixed place, one card size in.
        std::vector<uint8_t> cards(4 + size_t(REPLAY_CARD_BYTES) * bits);
        wr32(cards.data(), r->card_mask);
        size_t at = 4;
        for (int c = 0; c < 2; ++c)
            if (r->card_mask & (1u << c)) {
                std::memcpy(cards.data() + at, r->cards + size_t(REPLAY_CARD_BYTES) * c, REPLAY_CARD_BYTES);
                at += REPLAY_CARD_BYTES;
            }
        o.put(REPLAY_TAG_CARDS, cards.data(), uint32_t(cards.size()), "write replay cards");
    }
    if (product_len) o.put(REPLAY_TAG_PRODUCT, product, uint32_t(product_len), "write replay product");
    if (settings_len) o.put(REPLAY_TAG_SETTINGS, settings, uint32_t(settings_len), "write replay settings");
    if (!digests.empty()) o.put(REPLAY_TAG_DIGESTS, digests.data(), uint32_t(digests.size()), "write replay digests");
    if (r->thumb) {
        std::vector<uint8_t> t(4 + 4 * REPLAY_THUMB_W * REPLAY_THUMB_H);
        // Width and height as little-endian 16-bit values. The height's upper byte is a fixed 0,
        // so REPLAY_THUMB_H must stay below 256.
        t[0] = REPLAY_THUMB_W & 0xFF, t[1] = REPLAY_THUMB_W >> 8, t[2] = REPLAY_THUMB_H, t[3] = 0;
        for (uint32_t i = 0; i < REPLAY_THUMB_W * REPLAY_THUMB_H; ++i) wr32(t.data() + 4 + 4 * i, r->thumb[i]);
        o.put(REPLAY_TAG_THUMB, t.data(), uint32_t(t.size()), "write replay thumbnail");
    }
    if (name_len) o.put(REPLAY_TAG_NAME, name, uint32_t(name_len), "write replay name");
    // The kind 3 marker stands at the frame count, the same frame as the checkpoint after it;
    // read_ex demands the pair.
    uint8_t marker[8] = {};
    wr32(marker, r->frames);
    marker[4] = 3;
    o.put(ROUTE_TAG_MARKER, marker, 8, "write marker");
    o.put(ROUTE_TAG_CHECKPOINT, end_bytes.data(), uint32_t(end_bytes.size()), "write checkpoint");
    // The integrity digest last: zeros now, the digest once the file is whole.
    const off_t integrity_at = o.error ? -1 : ftello(f) + 8;
    const uint8_t zeros[32] = {};
    o.put(REPLAY_TAG_INTEGRITY, zeros, 32, "write replay integrity");
    for (uint32_t i = 0; i < r->frames && !o.error; ++i) {
        // The six sample bytes are two of buttons and four of sticks. Bytes 10 and 11 stay 0.
        uint8_t rec[12] = {};
        wr32(rec, i + 1);
        std::memcpy(rec + 4, r->samples + 6ull * i, 6);
        errno = 0;
        if (std::fwrite(rec, 1, 12, f) != 12) o.fail("write record");
    }
    errno = 0;
    // Buffered data may reach the system only now, so a full disk can show up here after the
    // single writes have succeeded.
    if (!o.error && (std::fflush(f) != 0 || std::ferror(f))) o.fail("write error");
    errno = 0;
    // Closed even after an error, and before the seal, which opens the path a second time and must
    // find the complete file.
    const bool closed = std::fclose(f) == 0;
    if (!o.error && !closed) o.fail("close error");
    errno = 0;
    if (!o.error && (integrity_at <= 0 || !replay_file_seal(path))) o.fail("write replay integrity");
    if (o.error) {
        ::unlink(path);
        if (o.err == 0) return o.error;
        // The step, then why the system refused it (a full disk, a size
        // limit), which is what the player can act on.
        static thread_local char text[160];
        // The text lives in a buffer per thread; a later failure of this kind on the same thread
        // overwrites it.
        std::snprintf(text, sizeof text, "%s (%s)", o.error, std::strerror(o.err));
        return text;
    }
    // Read it back.
    FILE* in = std::fopen(path, "rb");
    auto meta = std::make_unique<RouteMeta>();
    auto info = std::make_unique<ReplayFileInfo>();
    std::unique_ptr<RouteStep[]> steps(new (std::nothrow) RouteStep[ROUTE_MAX_STEPS]);
    std::unique_ptr<RouteMarker[]> markers(new (std::nothrow) RouteMarker[ROUTE_MAX_MARKERS]);
    std::unique_ptr<RouteCheckpoint[]> checkpoints(new (std::nothrow) RouteCheckpoint[ROUTE_MAX_CHECKPOINTS]);
    const char* why = nullptr;
    if (!in || !steps || !markers || !checkpoints) {
        why = "cannot reopen the replay";
    } else {
        why = input_route_v3_read_ex(in, meta.get(), steps.get(), markers.get(), checkpoints.get(), info.get());
        // The read has checked the format and the digest; this compares the counts, the anchor's
        // length and the kind of start with what the caller asked to record.
        if (!why && (meta->frame_count != r->frames || info->anchor_length != (r->anchor ? r->anchor_length : 0) ||
                     info->digest_count != r->digest_count || info->power_on != (r->power_on ? 1u : 0u) ||
                     (r->power_on && info->card_mask != r->card_mask)))
            why = "the replay does not read back identically";
    }
    if (in) std::fclose(in);
    if (why) ::unlink(path);
    return why;
}

}  // extern "C"
