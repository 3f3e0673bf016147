// Emoji sequence scanner and the flag sprite sheet.
#include "launcher/platform/emoji.h"
#include "core/checked_file.h"

#include <stb/stb_image.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <vector>

namespace fennrel::emoji_scan {
namespace {

struct CpRange {
    uint32_t lo, hi;
};

// Shown as emoji by default.
constexpr CpRange kPresentation[] = {
    {0x231A, 0x231B},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},
    {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},   {0x26D4, 0x26D4},
    {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},   {0x26FA, 0x26FA},   {0x26FD, 0x26FD},
    {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},
    {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF},
    {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F201, 0x1F201}, {0x1F21A, 0x1F21A}, {0x1F22F, 0x1F22F},
    {0x1F232, 0x1F236}, {0x1F238, 0x1F23A}, {0x1F250, 0x1F251}, {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF},
    {0x1F7E0, 0x1F7EB}, {0x1F900, 0x1F9FF}, {0x1FA70, 0x1FAFF},
};

// Emoji only with the variation selector U+FE0F.
constexpr CpRange kTextDefault[] = {
    {0x00A9, 0x00A9},   {0x00AE, 0x00AE},   {0x203C, 0x203C},   {0x2049, 0x2049},   {0x2122, 0x2122},
    {0x2139, 0x2139},   {0x2194, 0x2199},   {0x21A9, 0x21AA},   {0x2328, 0x2328},   {0x23CF, 0x23CF},
    {0x23ED, 0x23EF},   {0x23F1, 0x23F2},   {0x23F8, 0x23FA},   {0x24C2, 0x24C2},   {0x25AA, 0x25AB},
    {0x25B6, 0x25B6},   {0x25C0, 0x25C0},   {0x25FB, 0x25FC},   {0x2600, 0x2604},   {0x260E, 0x260E},
    {0x2611, 0x2611},   {0x2618, 0x2618},   {0x261D, 0x261D},   {0x2620, 0x2620},   {0x2622, 0x2623},
    {0x2626, 0x2626},   {0x262A, 0x262A},   {0x262E, 0x262F},   {0x2638, 0x263A},   {0x2640, 0x2640},
    {0x2642, 0x2642},   {0x265F, 0x2660},   {0x2663, 0x2663},   {0x2665, 0x2666},   {0x2668, 0x2668},
    {0x267B, 0x267B},   {0x267E, 0x267E},   {0x2692, 0x2697},   {0x2699, 0x2699},   {0x269B, 0x269C},
    {0x26A0, 0x26A7},   {0x26B0, 0x26B1},   {0x26C8, 0x26CF},   {0x26D1, 0x26D1},   {0x26D3, 0x26D3},
    {0x26E9, 0x26F1},   {0x26F4, 0x26F4},   {0x26F7, 0x26F9},   {0x2702, 0x2704},   {0x2708, 0x2709},
    {0x270C, 0x270D},   {0x270F, 0x270F},   {0x2712, 0x2712},   {0x2714, 0x2714},   {0x2716, 0x2716},
    {0x271D, 0x271D},   {0x2721, 0x2721},   {0x2733, 0x2734},   {0x2744, 0x2744},   {0x2747, 0x2747},
    {0x2763, 0x2764},   {0x27A1, 0x27A1},   {0x2934, 0x2935},   {0x2B05, 0x2B07},   {0x3030, 0x3030},
    {0x303D, 0x303D},   {0x3297, 0x3297},   {0x3299, 0x3299},   {0x1F170, 0x1F171}, {0x1F17E, 0x1F17F},
    {0x1F202, 0x1F202}, {0x1F237, 0x1F237},
};

template <size_t N>
int cp_in(const CpRange (&set)[N], uint32_t cp) {
    size_t lo = 0, hi = N;
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (cp < set[mid].lo) hi = mid;
        else if (cp > set[mid].hi) lo = mid + 1;
        else return 1;
    }
    return 0;
}

constexpr uint32_t kVs16 = 0xFE0F, kKeycap = 0x20E3, kZwj = 0x200D, kCancelTag = 0xE007F;
bool emo_skin_tone(uint32_t c) { return c >= 0x1F3FB && c <= 0x1F3FF; }
bool emo_regional(uint32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }
bool emo_tag(uint32_t c) { return c >= 0xE0020 && c <= 0xE007E; }

// Decodes at `at`; sets *cp and returns the length (0 at the end).
size_t emo_peek(const unsigned char* b, size_t n, size_t at, uint32_t* cp) {
    if (at >= n) {
        *cp = 0;
        return 0;
    }
    return utf8_decode(b + at, n - at, cp);
}

}  // namespace

size_t utf8_decode(const unsigned char* s, size_t n, uint32_t* out) {
    uint32_t dummy = 0;
    if (!out) out = &dummy;
    if (!s || n == 0) {
        *out = 0;
        return 0;
    }
    const unsigned char c = s[0];
    if (c < 0x80) {
        *out = c;
        return 1;
    }
    size_t need = 0;
    uint32_t v = 0;
    if ((c & 0xE0) == 0xC0) need = 1, v = c & 0x1F;
    else if ((c & 0xF0) == 0xE0) need = 2, v = c & 0x0F;
    else if ((c & 0xF8) == 0xF0) need = 3, v = c & 0x07;
    else {
        *out = 0xFFFD;
        return 1;
    }
    if (n < need + 1) {
        *out = 0xFFFD;
        return 1;
    }
    for (size_t i = 1; i <= need; ++i) {
        if ((s[i] & 0xC0) != 0x80) {
            *out = 0xFFFD;
            return 1;
        }
        v = (v << 6) | (s[i] & 0x3F);
    }
    *out = v;
    return need + 1;
}

int is_emoji_text_default(uint32_t cp) { return cp_in(kTextDefault, cp); }
int is_emoji_presentation(uint32_t cp) { return cp_in(kPresentation, cp); }

size_t scan_element(const unsigned char* b, size_t n) {
    uint32_t c = 0, d = 0;
    const size_t l0 = emo_peek(b, n, 0, &c);
    if (l0 == 0) return 0;
    size_t at = l0;
    if (c == '#' || c == '*' || (c >= '0' && c <= '9')) {
        size_t l = emo_peek(b, n, at, &d);
        if (l && d == kVs16) {
            at += l;
            l = emo_peek(b, n, at, &d);
        }
        return l && d == kKeycap ? at + l : 0;
    }
    if (emo_regional(c)) {
        const size_t l = emo_peek(b, n, at, &d);
        return l && emo_regional(d) ? at + l : at;
    }
    if (is_emoji_presentation(c)) {
        size_t l = emo_peek(b, n, at, &d);
        if (l && d == kVs16) {
            at += l;
            l = emo_peek(b, n, at, &d);
        }
        if (!emo_skin_tone(c) && l && emo_skin_tone(d)) {
            at += l;
            l = emo_peek(b, n, at, &d);
        }
        // A tag run counts only when the cancel tag closes it.
        if (l && emo_tag(d)) {
            size_t run = at;
            while (l && emo_tag(d)) {
                run += l;
                l = emo_peek(b, n, run, &d);
            }
            if (l && d == kCancelTag) at = run + l;
        }
        return at;
    }
    if (is_emoji_text_default(c)) {
        size_t l = emo_peek(b, n, at, &d);
        if (!l || d != kVs16) return 0;
        at += l;
        l = emo_peek(b, n, at, &d);
        if (l && emo_skin_tone(d)) at += l;
        return at;
    }
    return 0;
}

namespace {

struct FlagSheetState {
    std::vector<uint8_t> pixels;
    int32_t width = 0, height = 0, cell_w = 0, cell_h = 0;
    uint8_t present[26][26] = {};
    bool loaded = false;
};
FlagSheetState& flag_sheet() {
    static FlagSheetState s;
    return s;
}
bool g_probed = false;

int flag_letter(int c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a';
    return -1;
}

void emo_clear(EmojiImage* out) {
    if (!out) return;
    out->width = out->height = 0;
    out->pixels = nullptr;
}

}  // namespace

void flags_cell_size(int32_t* w, int32_t* h) {
    const FlagSheetState& s = flag_sheet();
    if (w) *w = s.loaded ? s.cell_w : 0;
    if (h) *h = s.loaded ? s.cell_h : 0;
}

void flags_unload() { flag_sheet() = FlagSheetState{}; }

}  // namespace fennrel::emoji_scan

using namespace fennrel::emoji_scan;

extern "C" {

int marl_emoji_scan(const char* text, size_t length, size_t offset, size_t* out_start, size_t* out_length) {
    if (!text || !out_start || !out_length) return 0;
    const auto* b = reinterpret_cast<const unsigned char*>(text);
    size_t at = offset;
    while (at < length) {
        const size_t el = scan_element(b + at, length - at);
        if (el) {
            size_t end = at + el;
            // Joiner chains: a joiner counts only with an element after it.
            for (;;) {
                uint32_t cp = 0;
                const size_t jl = end < length ? utf8_decode(b + end, length - end, &cp) : 0;
                if (!jl || cp != 0x200D) break;
                const size_t next = end + jl < length ? scan_element(b + end + jl, length - end - jl) : 0;
                if (!next) break;
                end += jl + next;
            }
            *out_start = at;
            *out_length = end - at;
            return 1;
        }
        uint32_t cp = 0;
        const size_t step = utf8_decode(b + at, length - at, &cp);
        at += step ? step : 1;
    }
    return 0;
}

const char* marl_emoji_backend_name(void) {
    g_probed = true;
    return "none";
}
int marl_emoji_backend_available(void) {
    g_probed = true;
    return 0;
}
const char* marl_emoji_freetype_name(void) { return "none"; }
int marl_emoji_render_win32(const char*, size_t, int32_t, EmojiImage* out) {
    emo_clear(out);
    return 0;
}
int marl_emoji_render_freetype(const char*, size_t, int32_t, EmojiImage* out) {
    emo_clear(out);
    return 0;
}

void marl_emoji_free(EmojiImage* image) {
    if (!image) return;
    std::free(image->pixels);
    emo_clear(image);
}

int marl_emoji_flags_load(const char* path) {
    if (!path || !*path) return 0;
    // Only a regular file is read (never a pipe or a device): opened
    // without waiting, its size is the opened file's.
    psx_file::Outcome kind;
    FILE* f = psx_file::fopen_regular(path, 64u << 20, kind);
    if (!f) return 0;
    if (kind.size < 8) {
        std::fclose(f);
        return 0;
    }
    std::vector<uint8_t> bytes(size_t(kind.size));
    const bool read = std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
    std::fclose(f);
    static const uint8_t kSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (!read || std::memcmp(bytes.data(), kSig, 8) != 0) return 0;
    int w = 0, h = 0, comp = 0;
    uint8_t* px = stbi_load_from_memory(bytes.data(), int(bytes.size()), &w, &h, &comp, 4);
    if (!px) return 0;
    if (w < 26 || h < 26 || w % 26 || h % 26) {
        stbi_image_free(px);
        return 0;
    }
    FlagSheetState& s = flag_sheet();
    s.pixels.assign(px, px + size_t(w) * size_t(h) * 4);
    stbi_image_free(px);
    s.width = w;
    s.height = h;
    s.cell_w = w / 26;
    s.cell_h = h / 26;
    std::memset(s.present, 0, sizeof s.present);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (s.pixels[(size_t(y) * size_t(w) + size_t(x)) * 4 + 3]) s.present[y / s.cell_h][x / s.cell_w] = 1;
    s.loaded = true;
    return 1;
}

int marl_emoji_flags_available(void) { return flag_sheet().loaded ? 1 : 0; }

int marl_emoji_flags_code(const char* text, size_t length, char* out_first, char* out_second) {
    if (!text || length != 8) return 0;
    const auto* b = reinterpret_cast<const unsigned char*>(text);
    if (b[0] != 0xF0 || b[1] != 0x9F || b[2] != 0x87 || b[4] != 0xF0 || b[5] != 0x9F || b[6] != 0x87) return 0;
    if (b[3] < 0xA6 || b[3] > 0xBF || b[7] < 0xA6 || b[7] > 0xBF) return 0;
    if (out_first) *out_first = char('A' + (b[3] - 0xA6));
    if (out_second) *out_second = char('A' + (b[7] - 0xA6));
    return 1;
}

int marl_emoji_flags_has(int first, int second) {
    const FlagSheetState& s = flag_sheet();
    const int r = flag_letter(first), c = flag_letter(second);
    return s.loaded && r >= 0 && c >= 0 && s.present[r][c] ? 1 : 0;
}

int marl_emoji_flags_render(int first, int second, int32_t height, EmojiImage* out) {
    if (!out) return 0;
    emo_clear(out);
    const FlagSheetState& s = flag_sheet();
    const int r = flag_letter(first), c = flag_letter(second);
    if (!s.loaded || r < 0 || c < 0 || !s.present[r][c] || height < 1 || height > 4096) return 0;
    const int32_t W = int32_t(float(s.cell_w) * float(height) / float(s.cell_h) + 0.5f);
    if (W < 1 || W > 16384) return 0;
    auto* px = static_cast<uint8_t*>(std::calloc(size_t(W) * size_t(height), 4));
    if (!px) return 0;
    const int x0 = c * s.cell_w, y0 = r * s.cell_h;
    for (int i = 0; i < height; ++i) {
        int sy0 = int(int64_t(i) * s.cell_h / height), sy1 = int(int64_t(i + 1) * s.cell_h / height);
        if (sy1 <= sy0) sy1 = sy0 + 1;
        if (sy1 > s.cell_h) sy1 = s.cell_h;
        for (int j = 0; j < W; ++j) {
            int sx0 = int(int64_t(j) * s.cell_w / W), sx1 = int(int64_t(j + 1) * s.cell_w / W);
            if (sx1 <= sx0) sx1 = sx0 + 1;
            if (sx1 > s.cell_w) sx1 = s.cell_w;
            double sa = 0, sr = 0, sg = 0, sb = 0;
            int count = 0;
            for (int y = sy0; y < sy1; ++y)
                for (int x = sx0; x < sx1; ++x) {
                    const uint8_t* p = &s.pixels[(size_t(y0 + y) * size_t(s.width) + size_t(x0 + x)) * 4];
                    const double a = p[3] / 255.0;
                    sa += a;
                    sr += a * p[0];
                    sg += a * p[1];
                    sb += a * p[2];
                    ++count;
                }
            uint8_t* q = px + (size_t(i) * size_t(W) + size_t(j)) * 4;
            if (count == 0 || sa <= 0) continue;  // transparent black
            q[0] = uint8_t(sr / sa + 0.5);
            q[1] = uint8_t(sg / sa + 0.5);
            q[2] = uint8_t(sb / sa + 0.5);
            q[3] = uint8_t(sa / count * 255.0 + 0.5);
        }
    }
    out->width = W;
    out->height = height;
    out->pixels = px;
    return 1;
}

int marl_emoji_render(const char* text, size_t length, int32_t height, EmojiImage* out) {
    if (!text || length == 0 || height < 1 || !out) return 0;
    emo_clear(out);
    char a = 0, b = 0;
    if (marl_emoji_flags_code(text, length, &a, &b) && marl_emoji_flags_has(a, b))
        return marl_emoji_flags_render(a, b, height, out);
    return 0;
}

}  // extern "C"
