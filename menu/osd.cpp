/*
 * Keeps the state of the on-screen elements in one shared object and draws each into a cached
 * image only when that image is asked for. Setters change the state and mark the image stale; the
 * image functions first drop what has expired, then rebuild if needed and return a pointer into
 * the cache. No timer runs: expiry is noticed only when something asks. When an element goes away,
 * clear_pending requests one more present to wipe it from the screen, and falls once a present
 * finishes with nothing active. host_osd_compose pulls all the images together over a frame,
 * adding the menu panel and the rewind strip, which other modules own.
 */
#include "menu/osd.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "present/host_font.h"
#include "menu/runtime_menu.h"
#include "menu/savestate_menu.h"
#include "state/rewind.h"

namespace {

constexpr uint32_t kBackground = 0xFF202020u;
constexpr uint32_t kWhite = 0xFFFFFFFFu;
constexpr uint32_t kFrame = 0xFFE0E0E0u;
constexpr uint32_t kBadgeRed = 0xFFE8262Au;
// Glyphs advance 16 pixels, so a full line takes 38 * 16 + 8 = 616 pixels, the width limit in
// build_text.
constexpr int kLineChars = 38;

// Cut to 32 bits, so the value wraps after about 49.7 days; expired() is written to cope with
// that.
uint32_t steady_ms() {
    return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

struct Osd {
    char message[256] = {0};
    bool message_active = false;
    uint32_t message_expiry = 0;
    char status[256] = {0};
    bool status_active = false;
    // 38 bytes hold 37 characters and the terminator.
    char diag1[38] = {0}, diag2[38] = {0};
    bool diag_active = false;
    int volume = 100;
    // The level the bar shows, separate from `volume`: host_osd_show_volume can display a level
    // without changing the output volume.
    int bar_level = 100;
    bool bar_visible = false;
    uint32_t bar_expiry = 0;
    bool recording = false;
    // Something was removed from the screen and the picture without it has not been presented yet.
    bool clear_pending = false;
    // The text image is reused only while all three of these hold; message, status and diagnostics
    // share that one image.
    bool text_valid = false, status_unchanged = false, diag_unchanged = false;
    bool bar_valid = false, badge_valid = false;
    std::vector<uint32_t> text;
    int text_w = 0, text_h = 0;
    // Made when first drawn: most runs never show the volume bar or the
    // recording badge, and fresh pages cost a fault each.
    std::vector<uint32_t> bar;
    std::vector<uint32_t> badge;
};

Osd& osd() {
    static Osd o;
    return o;
}

HostOsdClockFn s_clock = steady_ms;

uint32_t now() { return s_clock(); }
// The signed difference survives the clock's wrap: with expiry 5 and now 0xFFFFFFFB it is -10, so
// not yet expired. This needs durations below 2^31 ms, about 24.8 days.
bool expired(uint32_t expiry) { return int32_t(now() - expiry) >= 0; }

// Truncates to cap - 1 bytes and terminates in each case; a null source gives an empty string.
// `cap` must be at least 1.
void copy_text(char* dst, size_t cap, const char* src) {
    const size_t n = src ? std::min(std::strlen(src), cap - 1) : 0;
    if (n) std::memcpy(dst, src, n);
    dst[n] = '\0';
}

// Marks the text image stale as well, because a persistent status hidden behind the message has to
// reappear in it.
void expire_message() {
    Osd& o = osd();
    if (o.message_active && expired(o.message_expiry)) {
        o.message_active = false;
        o.message[0] = '\0';
        o.text_valid = false;
        o.clear_pending = true;
    }
}

void expire_bar() {
    Osd& o = osd();
    if (o.bar_visible && expired(o.bar_expiry)) {
        o.bar_visible = false;
        o.bar_valid = false;
        o.clear_pending = true;
    }
}

// Word wrap into at most `max_lines` lines of 38 characters; true when text
// was left over.
bool word_wrap(const std::string& text, size_t pos, int max_lines, std::vector<std::string>* lines) {
    const size_t n = text.size();
    auto skip = [&] {
        while (pos < n && text[pos] == ' ') ++pos;
    };
    skip();
    for (int l = 0; l < max_lines && pos < n; ++l) {
        std::string cur;
        while (pos < n) {
            size_t end = text.find(' ', pos);
            if (end == std::string::npos) end = n;
            const size_t len = end - pos;
            if (cur.empty()) {
                // A word wider than a line is cut only at the start of a line: 50 characters give
                // one line of 38, and the remaining 12 open the next.
                if (len > size_t(kLineChars)) {
                    cur = text.substr(pos, kLineChars);
                    pos += kLineChars;
                    break;
                }
                cur = text.substr(pos, len);
            } else if (cur.size() + 1 + len <= size_t(kLineChars)) {
                // Words are rejoined with one space, so runs of spaces in the source shrink to
                // one.
                cur += ' ';
                cur += text.substr(pos, len);
            } else {
                break;
            }
            pos = end;
            skip();
        }
        lines->push_back(cur);
        skip();
    }
    return pos < n;
}

// Text that fits on one line is kept as it is. Longer text of the form "label: detail" puts the
// label on its own line and wraps the detail into two; if the detail does not fit, the result is
// thrown away and the whole text is wrapped into three lines.
std::vector<std::string> wrap_main(const std::string& text) {
    std::vector<std::string> lines;
    if (text.size() <= size_t(kLineChars)) {
        lines.push_back(text);
        return lines;
    }
    const size_t colon = text.find(": ");
    if (colon != std::string::npos && colon < size_t(kLineChars) && colon + 2 < text.size()) {
        // Keeps the colon and drops the space after it.
        lines.push_back(text.substr(0, colon + 1));
        if (!word_wrap(text, colon + 2, 2, &lines)) return lines;
        lines.clear();
    }
    if (word_wrap(text, 0, 3, &lines) && lines.size() == 3) {
        // Text was left over, so the third line ends in an ellipsis; 35 characters plus three dots
        // stay within 38.
        std::string& last = lines[2];
        if (last.size() > 35) last.resize(35);
        last += "...";
    }
    return lines;
}

// A message hides the status while it lasts. With diagnostics on, message or status shares the
// image with them, at a tighter pitch and cut instead of wrapped.
void build_text() {
    Osd& o = osd();
    std::string main;
    if (o.message_active)
        main = o.message;
    else if (o.status_active)
        main = o.status;
    std::vector<std::string> lines;
    int pitch = 20;
    if (o.diag_active) {
        std::string all = main.substr(0, 63);
        if (!main.empty() && o.diag1[0]) all += '\n';
        all += o.diag1;
        if (o.diag2[0] && (!main.empty() || o.diag1[0])) all += '\n';
        all += o.diag2;
        // 116 characters are just three full lines of 38 with the two line breaks between them.
        if (all.size() > 116) all.resize(116);
        size_t start = 0;
        // A line break inside the message uses up one of the three lines too, which can push a
        // diagnostic line out.
        while (lines.size() < 3) {
            const size_t br = all.find('\n', start);
            std::string line = all.substr(start, br == std::string::npos ? std::string::npos : br - start);
            if (line.size() > size_t(kLineChars)) line.resize(kLineChars);
            lines.push_back(line);
            if (br == std::string::npos) break;
            start = br + 1;
        }
        pitch = 16;
    } else if (!main.empty()) {
        lines = wrap_main(main);
    }
    size_t longest = 0;
    for (const std::string& l : lines) longest = std::max(longest, l.size());
    int w, h;
    if (o.diag_active) {
        w = int(16 * std::min<size_t>(longest, kLineChars) + 8);
        h = 16 * int(lines.size()) + 8;
    } else if (lines.empty()) {
        w = 8;
        h = 24;
    } else {
        w = int(16 * longest + 8);
        // 20 pixels for each line plus 4: one line gives 24, two give 44, three give 64.
        h = lines.size() == 1 ? 24 : lines.size() == 2 ? 44 : 64;
    }
    w = std::min(w, 616);
    h = std::min(h, 64);
    o.text.assign(size_t(w) * h, kBackground);
    o.text_w = w;
    o.text_h = h;
    FennrelMenu::HostCanvas c{o.text.data(), w, h, 0, 0};
    for (size_t k = 0; k < lines.size(); ++k) c.draw_text_full(4, 4 + pitch * int(k), lines[k].c_str(), kWhite, 2);
    // All three flags are set together, since the image now reflects message, status and
    // diagnostics alike.
    o.text_valid = o.status_unchanged = o.diag_unchanged = true;
}

void build_bar() {
    Osd& o = osd();
    o.bar.assign(32 * 240, kBackground);
    FennrelMenu::HostCanvas c{o.bar.data(), 32, 240, 0, 0};
    c.fill_rect(0, 0, 32, 4, kFrame);
    c.fill_rect(0, 236, 32, 4, kFrame);
    c.fill_rect(0, 4, 4, 232, kFrame);
    c.fill_rect(28, 4, 4, 232, kFrame);
    const int level = std::min(o.bar_level, 100);
    // The 4-pixel frame leaves 232 of the 240 rows; adding 50 rounds to the nearest row. Level 50
    // gives (11600 + 50) / 100 = 116 rows, drawn upward from row 236.
    const int fill = level < 0 ? 0 : (level * 232 + 50) / 100;
    c.fill_rect(4, 236 - fill, 24, fill, kWhite);
    o.bar_valid = true;
}

void build_badge() {
    Osd& o = osd();
    // The background is fully transparent, so only the dot and the letters cover the picture.
    // Nothing in the badge varies, so one build serves until a reset.
    o.badge.assign(72 * 16, 0u);
    FennrelMenu::HostCanvas c{o.badge.data(), 72, 16, 0, 0};
    c.fill_rect(4, 0, 8, 2, kBadgeRed);
    c.fill_rect(2, 2, 12, 2, kBadgeRed);
    c.fill_rect(0, 4, 16, 8, kBadgeRed);
    c.fill_rect(2, 12, 12, 2, kBadgeRed);
    c.fill_rect(4, 14, 8, 2, kBadgeRed);
    c.draw_text_full(24, 0, "R", kBadgeRed, 2);
    c.draw_text_full(40, 0, "E", kBadgeRed, 2);
    c.draw_text_full(56, 0, "C", kBadgeRed, 2);
    o.badge_valid = true;
}

bool anything_active() {
    const Osd& o = osd();
    return o.message_active || o.status_active || o.diag_active || o.bar_visible || o.recording;
}

// Composing into a transparent layer (host_osd_compose_layer) keeps the
// layer's alpha: "over" with the destination's own alpha.
bool s_layer = false;

// Colours are not premultiplied by alpha. Fully opaque and fully transparent sources take the
// short way out, which also guarantees a nonzero divisor `oa` below.
uint32_t blend(uint32_t dst, uint32_t src) {
    const uint32_t a = src >> 24;
    if (a == 0xFF) return src;
    if (a == 0) return dst;
    if (s_layer) {
        const uint32_t da = dst >> 24;
        const uint32_t keep = da * (255 - a);  // destination weight, scaled by 255
        // Over an empty layer `keep` is 0, so the source passes through unchanged: alpha 128 gives
        // oa = 32640 and (32640 + 127) / 255 = 128, and each colour is divided by the same weight
        // it was multiplied by.
        const uint32_t oa = a * 255 + keep;     // out alpha, scaled by 255
        uint32_t out = ((oa + 127) / 255) << 24;
        for (int s = 0; s < 24; s += 8) {
            const uint32_t d = dst >> s & 0xFF, c = src >> s & 0xFF;
            out |= ((c * a * 255 + d * keep + oa / 2) / oa) << s;
        }
        return out;
    }
    // The frame counts as opaque here, whatever alpha byte it held; 127 rounds the division by 255
    // to nearest.
    uint32_t out = 0xFF000000u;
    for (int s = 0; s < 24; s += 8) {
        const uint32_t d = dst >> s & 0xFF, c = src >> s & 0xFF;
        out |= ((c * a + d * (255 - a) + 127) / 255) << s;
    }
    return out;
}

// Draws an image stretched to dw x dh at (dx, dy), nearest sampling.
void blit(uint32_t* frame, int fw, int fh, const uint32_t* img, int iw, int ih, int dx, int dy, int dw, int dh) {
    if (!img || iw <= 0 || ih <= 0 || dw <= 0 || dh <= 0) return;
    // Only the loop bounds are clipped. Sampling still counts from dx and dy, so an image partly
    // outside the frame is cropped, not shifted or squeezed.
    for (int y = std::max(0, dy); y < std::min(fh, dy + dh); ++y) {
        // 64-bit product, so large sizes cannot overflow. Stretching 240 rows to 480 reads row 0
        // for y offsets 0 and 1, and row 239 for 478 and 479.
        const int sy = int(int64_t(y - dy) * ih / dh);
        for (int x = std::max(0, dx); x < std::min(fw, dx + dw); ++x) {
            const int sx = int(int64_t(x - dx) * iw / dw);
            uint32_t& p = frame[size_t(y) * fw + x];
            p = blend(p, img[size_t(sy) * iw + sx]);
        }
    }
}

}  // namespace

extern "C" {

void host_osd_set_clock(HostOsdClockFn clock) { s_clock = clock ? clock : steady_ms; }

void host_osd_reset(void) {
    Osd& o = osd();
    // Frees the image caches too, so pointers returned by earlier image calls end here. The
    // installed clock stays.
    o = Osd{};
}

// The pointer leads to the live buffer: the next push overwrites the text behind it.
const char* host_osd_message(void) {
    expire_message();
    return osd().message_active ? osd().message : "";
}

// A new message replaces the current one at once, there is no queue. Null or empty text is ignored
// and does not remove what is showing; a duration of 0 or less means 2000 ms.
void host_osd_push(const char* text, int duration_ms) {
    if (!text || !*text) return;
    // PSX_OSD_TRACE=1 repeats every message on standard output, for scripts
    // and tests that drive a windowed run.
    static const int trace = [] {
        const char* v = std::getenv("PSX_OSD_TRACE");
        return v && std::strcmp(v, "1") == 0 ? 1 : 0;
    }();
    if (trace) {
        std::printf("fennrel: osd: %s\n", text);
        std::fflush(stdout);
    }
    Osd& o = osd();
    copy_text(o.message, sizeof o.message, text);
    o.message_expiry = now() + uint32_t(duration_ms > 0 ? duration_ms : 2000);
    o.message_active = true;
    // The active element itself keeps presents coming, and the next one redraws everything, so no
    // separate wipe is needed.
    o.clear_pending = false;
    o.text_valid = false;
}

// Null or empty text removes the status.
void host_osd_set_status(const char* text) {
    Osd& o = osd();
    if (text && *text) {
        copy_text(o.status, sizeof o.status, text);
        o.status_active = true;
        o.clear_pending = false;
        o.text_valid = false;
        return;
    }
    // Only a status that was showing leaves pixels to wipe; clearing twice asks for nothing.
    if (o.status_active) o.clear_pending = true;
    o.status[0] = '\0';
    o.status_active = false;
    o.status_unchanged = false;
}

// Returns 1 only when a line changed, so repeating the same text costs no rebuild. The comparison
// comes after truncation: a difference beyond the 37th character goes unnoticed.
int host_osd_set_diagnostics(const char* line1, const char* line2) {
    Osd& o = osd();
    char a[38], b[38];
    copy_text(a, sizeof a, line1);
    copy_text(b, sizeof b, line2);
    if (!std::strcmp(a, o.diag1) && !std::strcmp(b, o.diag2)) return 0;
    std::memcpy(o.diag1, a, sizeof a);
    std::memcpy(o.diag2, b, sizeof b);
    if (o.diag_active && !a[0] && !b[0]) o.clear_pending = true;
    o.diag_active = a[0] || b[0];
    o.text_valid = false;
    o.diag_unchanged = false;
    return 1;
}

void host_osd_show_volume(int level, int duration_ms) {
    Osd& o = osd();
    o.bar_level = std::clamp(level, 0, 100);
    o.bar_expiry = now() + uint32_t(duration_ms > 0 ? duration_ms : 2000);
    o.bar_visible = true;
    o.clear_pending = false;
    o.bar_valid = false;
}

int host_volume_get(void) { return osd().volume; }
void host_volume_set(int v) { osd().volume = std::clamp(v, 0, 100); }

int host_volume_adjust(int delta) {
    Osd& o = osd();
    // Clamped before it is copied to the bar: 95 plus 10 stores and shows 100.
    o.volume = std::clamp(o.volume + delta, 0, 100);
    o.bar_level = o.volume;
    o.bar_expiry = now() + 2000;
    o.bar_visible = true;
    o.clear_pending = false;
    o.bar_valid = false;
    return o.volume;
}

void host_osd_set_rec(int on) {
    Osd& o = osd();
    if (o.recording && !on) o.clear_pending = true;
    o.recording = on != 0;
}

// Returns 0 with a null image when there is no text to show. The pixels belong to the OSD and hold
// until the next rebuild or reset; any out pointer may be null.
int host_osd_image(const uint32_t** pixels, int* w, int* h) {
    Osd& o = osd();
    expire_message();
    if (!o.message_active && !o.status_active && !o.diag_active) {
        if (pixels) *pixels = nullptr;
        if (w) *w = 0;
        if (h) *h = 0;
        return 0;
    }
    if (!o.text_valid || !o.status_unchanged || !o.diag_unchanged) build_text();
    if (pixels) *pixels = o.text.data();
    if (w) *w = o.text_w;
    if (h) *h = o.text_h;
    return 1;
}

int host_osd_volume_image(const uint32_t** pixels, int* w, int* h) {
    Osd& o = osd();
    expire_bar();
    if (!o.bar_visible) {
        if (pixels) *pixels = nullptr;
        if (w) *w = 0;
        if (h) *h = 0;
        return 0;
    }
    if (!o.bar_valid) build_bar();
    if (pixels) *pixels = o.bar.data();
    if (w) *w = 32;
    if (h) *h = 240;
    return 1;
}

int host_osd_rec_image(const uint32_t** pixels, int* w, int* h) {
    Osd& o = osd();
    if (!o.recording) {
        if (pixels) *pixels = nullptr;
        if (w) *w = 0;
        if (h) *h = 0;
        return 0;
    }
    if (!o.badge_valid) build_badge();
    if (pixels) *pixels = o.badge.data();
    if (w) *w = 72;
    if (h) *h = 16;
    return 1;
}

int host_osd_rewind_strip(const uint32_t** pixels, int* w, int* h, float* slide) {
    const uint32_t* px = nullptr;
    int iw = 0, ih = 0;
    if (!psx_rewind_overlay_image(&px, &iw, &ih) || !px || iw <= 0 || ih <= 0) return 0;
    if (pixels) *pixels = px;
    if (w) *w = iw;
    if (h) *h = ih;
    if (slide) *slide = psx_rewind_slide();
    return 1;
}

// The expiry checks come before the last line on purpose: one that removes an element sets
// clear_pending, and this same call then still reports the present that wipes it.
int host_osd_needs_present(void) {
    Osd& o = osd();
    if (psx_rewind_needs_present() || psx_savestate_menu_needs_present() || psx_runtime_menu_is_open()) return 1;
    expire_message();
    if (o.message_active) return 1;
    if (o.status_active || o.diag_active) return 1;
    expire_bar();
    if (o.bar_visible) return 1;
    if (o.recording) return 1;
    return o.clear_pending ? 1 : 0;
}

void host_osd_present_done(void) {
    // While anything is active the flag stays, to be dropped by a later present. host_osd_compose
    // makes the same check itself.
    if (!anything_active()) osd().clear_pending = false;
}

void host_osd_compose_layer(uint32_t* layer, int w, int h) {
    if (!layer || w <= 0 || h <= 0) return;
    std::fill(layer, layer + size_t(w) * size_t(h), 0u);
    // Switches blend() to keep the layer's alpha, and must be undone afterwards, or ordinary
    // frames would be blended by the layer's rule.
    s_layer = true;
    host_osd_compose(layer, w, h);
    s_layer = false;
}

void host_osd_compose(uint32_t* frame, int w, int h) {
    if (!frame || w <= 0 || h <= 0) return;
    const int W = w, H = h;
    // Whole-number scale: a height of 1080 gives 2 with a margin of 16 pixels, and anything under
    // 480 stays at 1.
    const int e = std::clamp(H / 480, 1, 8);
    const int m = 8 * e;
    const uint32_t* px = nullptr;
    int iw = 0, ih = 0;
    // A full-screen menu panel goes first, under the messages: the menus'
    // refusals ("Slot 4 is empty") are on-screen messages the player has to
    // see while the opaque panel covers the window.
    if (psx_host_menu_overlay_image(&px, &iw, &ih)) blit(frame, W, H, px, iw, ih, 0, 0, W, H);
    if (host_osd_image(&px, &iw, &ih)) blit(frame, W, H, px, iw, ih, m, m, iw * e, ih * e);
    if (host_osd_volume_image(&px, &iw, &ih)) {
        // Right-aligned inside the margin: at W = 640 and scale 1, x is 640 - 8 - 32 = 600. On a
        // frame too narrow for that it starts at the left margin.
        const int x = m + 32 * e < W ? W - m - 32 * e : m;
        const int y = 240 * e < H ? (H - 240 * e) / 2 : m;
        blit(frame, W, H, px, iw, ih, x, y, 32 * e, 240 * e);
    }
    if (host_osd_rec_image(&px, &iw, &ih)) {
        const int x = m + 72 * e < W ? W - m - 72 * e : m;
        blit(frame, W, H, px, iw, ih, x, m, 72 * e, 16 * e);
    }
    // Comes after the images were asked for, since that is what expires elements and can set the
    // flag; the picture just composed no longer has them.
    if (!anything_active()) osd().clear_pending = false;
    if (psx_rewind_overlay_image(&px, &iw, &ih)) {
        // Scaled by H / 480 only if the result is at least 8 rows (3840 / 480), otherwise the
        // strip keeps its own height.
        const int u = int64_t(ih) * H >= 3840 ? int(int64_t(ih) * H / 480) : ih;
        // Slide 0 puts the strip just below the frame, 1 shows it whole. With H = 960 and a strip
        // of 240 rows, 0.5 gives y = 840.
        const int y = H - int(std::lround(psx_rewind_slide() * float(u)));
        blit(frame, W, H, px, iw, ih, 0, y, W, u);
    }
}

}  // extern "C"
