// The HD texture session: opening a pack folder (and reopening it with
// tracking carried over), the replace and dump switches, diagnostics, the
// upload tracking front end, and the acquisition of replacement images for
// draws, composed where several replacement parts cover one draw.
#include "replace/gpu_hd_textures.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "gpu/renderer_front.h"
#include "replace/hashes_pack/hd_texture_pack.h"
#include "replace/hd/duck_pack.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kVramWords = hd_records::kVramWords;
constexpr uint64_t kPreloadCap = 536870912;
constexpr size_t kMaxCompositions = 256;
constexpr uint64_t kComposedBudget = 67108864;
constexpr size_t kMaxParts = 64;
constexpr uint32_t kResidencyMagic = 0x52444850;  // "PHDR"
constexpr uint32_t kResidencyVersion = 2;

struct Composition {
    std::vector<uint64_t> signature;
    std::vector<uint8_t> pixels;
    uint32_t width = 0, height = 0;
    uint64_t key = 0;
    uint64_t last_use = 0;
    uint64_t part_mask = 0;
};
using CompositionRef = std::shared_ptr<Composition>;

// What keeps a lent image's pixels alive.
struct Lease {
    HdTexturePixels hd{};
    DuckTexturePixels duck{};
    CompositionRef composition;
};

struct Session {
    std::string root;
    HdTexturePack* hd_pack = nullptr;  // only for a folder in the Hashes.ini layout
    DuckTexturePack* duck_pack = nullptr;
    bool replacements = false, dump = false, dump_failed = false, copy_pending = false;
    // Replacements and dumps turned off over a pack that followed the
    // game's uploads: it goes on following them, so that turning them on
    // again finds the textures the game uploaded meanwhile or before.
    bool keep_tracking = false;
    std::vector<CompositionRef> compositions;
    uint64_t composed_bytes = 0;
    uint64_t use_clock = 0;
    std::string message;
    std::deque<std::string> diagnostics;
    struct Restage {
        uint16_t x, y, w, h;
    };
    std::vector<Restage> restage_list;
    uint64_t draw_queries = 0, matched_draws = 0, ready_draws = 0, applied_draws = 0, dumped_textures = 0,
             composition_hits = 0, composition_builds = 0, composition_pixels = 0, gl_uploads = 0,
             gl_evictions = 0;

    ~Session() {
        hd_texture_pack_destroy(hd_pack);
        duck_texture_pack_destroy(duck_pack);
    }
};

// Not destroyed by a static destructor: the program's exit path shuts the
// session down explicitly (gpu_hd_textures_shutdown), before the dump
// writer's state may be gone.
Session* g_session = nullptr;
uint64_t g_generation = 0;
uint16_t* g_bound_vram = nullptr;
bool g_dumps_suppressed = false;
uint64_t g_composition_serial = 0;

void set_text(char* msg, size_t size, const std::string& text) {
    if (msg && size) std::snprintf(msg, size, "%s", text.c_str());
}

void reset_tracking(Session& s) {
    gr_clear_hd_texture_cache();
    s.compositions.clear();
    s.composed_bytes = 0;
    s.copy_pending = false;
    hd_texture_pack_reset_tracking(s.hd_pack);
    duck_texture_pack_reset_tracking(s.duck_pack);
}

constexpr size_t kMaxRestage = 256;
constexpr uint64_t kMaxRestageArea = 524288;

// The w x h words of a rectangle of VRAM, wrapping at the edges.
bool read_rect(const uint16_t* vram, uint32_t x, uint32_t y, uint32_t w, uint32_t h, std::vector<uint16_t>* out) {
    try {
        out->resize(size_t(w) * h);
    } catch (const std::exception&) {
        return false;
    }
    for (uint32_t r = 0; r < h; ++r) {
        const uint16_t* row = vram + size_t((y + r) & 511) * 1024;
        for (uint32_t c = 0; c < w; ++c) (*out)[size_t(r) * w + c] = row[(x + c) & 1023];
    }
    return true;
}

void note_restage(Session& s, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    const Session::Restage r{uint16_t(x), uint16_t(y), uint16_t(w), uint16_t(h)};
    for (const Session::Restage& e : s.restage_list)
        if (e.x == r.x && e.y == r.y && e.w == r.w && e.h == r.h) return;
    s.restage_list.push_back(r);
    const auto area = [&] {
        uint64_t a = 0;
        for (const Session::Restage& e : s.restage_list) a += uint64_t(e.w) * e.h;
        return a;
    };
    while (s.restage_list.size() > 1 && (s.restage_list.size() > kMaxRestage || area() > kMaxRestageArea))
        s.restage_list.erase(s.restage_list.begin());
}

void install(Session* next) {
    Session* old = g_session;
    g_session = next;
    delete old;
    ++g_generation;
}

bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

bool hashes_layout(const std::string& root) {
    const fs::path p = fs::path(root);
    const std::string last = p.lexically_normal().has_filename() ? p.lexically_normal().filename().string()
                                                                 : p.lexically_normal().parent_path().filename().string();
    const std::string suffix = "-texture-replacements";
    if (is_file(p / "Hashes.ini")) return true;
    std::error_code ec;
    const fs::path abs = fs::absolute(p, ec).lexically_normal();
    const fs::path parent = abs.has_filename() ? abs.parent_path() : abs.parent_path().parent_path();
    if (!ec && is_file(parent / "Hashes.ini")) return true;
    return last.size() > 20 && last.compare(last.size() - suffix.size(), suffix.size(), suffix) == 0;
}

uint8_t expand5(uint32_t v) { return uint8_t((v * 255 + 15) / 31); }

// ---- composition -------------------------------------------------------

CompositionRef find_composition(Session& s, const std::vector<uint64_t>& sig, uint64_t mask) {
    for (const CompositionRef& c : s.compositions)
        if (c->part_mask == mask && c->signature == sig) {
            ++s.composition_hits;
            c->last_use = ++s.use_clock;
            return c;
        }
    return nullptr;
}

struct DecodedParts {
    DuckTexturePixels px[kMaxParts]{};
    ~DecodedParts() {
        for (DuckTexturePixels& p : px) duck_texture_pixels_release(&p);
    }
};

CompositionRef compose(Session& s, const HdTextureDrawQuery& q, const DuckTextureMatch* parts, size_t count,
                       const DecodedParts& dec, std::vector<uint64_t>& sig, const uint16_t* palette) {
    const int S = hd_records::texels_per_word(q.mode);
    if (q.page_x + q.u_max / S > 1023 || q.page_y + q.v_max > 511) return nullptr;
    double sx = 1.0, sy = 1.0;
    uint64_t mask = 0;
    for (size_t i = 0; i < count; ++i) {
        if (!dec.px[i].pixels) continue;
        mask |= uint64_t(1) << i;
        sx = std::max(sx, double(dec.px[i].width) / parts[i].place_w);
        sy = std::max(sy, double(dec.px[i].height) / parts[i].place_h);
    }
    if (CompositionRef hit = find_composition(s, sig, mask)) return hit;
    const uint32_t n = uint32_t(q.u_max - q.u_min) + 1, m = uint32_t(q.v_max - q.v_min) + 1;
    const double wf = std::ceil(sx * n), hf = std::ceil(sy * m);
    if (wf > 8192 || hf > 8192 || wf * hf * 4 > double(kComposedBudget)) return nullptr;
    const uint32_t W = uint32_t(wf), H = uint32_t(hf);
    const uint64_t bytes = uint64_t(W) * H * 4;
    while (!s.compositions.empty() &&
           (s.compositions.size() >= kMaxCompositions || s.composed_bytes + bytes > kComposedBudget)) {
        auto victim = s.compositions.begin();
        for (auto it = s.compositions.begin(); it != s.compositions.end(); ++it)
            if ((*it)->last_use < (*victim)->last_use) victim = it;
        s.composed_bytes -= (*victim)->pixels.size();
        s.compositions.erase(victim);
    }
    ++s.composition_builds;
    s.composition_pixels += uint64_t(W) * H;
    auto c = std::make_shared<Composition>();
    c->width = W;
    c->height = H;
    c->pixels.resize(size_t(bytes));
    // Background: the draw's own texels, sampled at pixel centres.
    for (uint32_t j = 0; j < H; ++j) {
        const uint32_t row = q.v_min + uint32_t((uint64_t(m) * (2 * j + 1)) / (2 * uint64_t(H)));
        const uint16_t* vrow = q.vram + size_t(q.page_y + row) * 1024;
        for (uint32_t k = 0; k < W; ++k) {
            const uint32_t u = q.u_min + uint32_t((uint64_t(n) * (2 * k + 1)) / (2 * uint64_t(W)));
            const uint16_t hw = vrow[q.page_x + u / uint32_t(S)];
            uint16_t colour = hw;
            if (q.mode == 0) colour = palette[(hw >> (4 * (u % 4))) & 15];
            else if (q.mode == 1) colour = palette[(hw >> (8 * (u % 2))) & 255];
            uint8_t* px = &c->pixels[(size_t(j) * W + k) * 4];
            px[0] = expand5(colour & 31);
            px[1] = expand5((colour >> 5) & 31);
            px[2] = expand5((colour >> 10) & 31);
            px[3] = colour == 0 ? 0 : (colour & 0x8000) ? 128 : 255;
        }
    }
    const bool linear = duck_texture_pack_linear_filter(s.duck_pack);
    for (size_t i = 0; i < count; ++i) {
        const DuckTexturePixels& d = dec.px[i];
        if (!d.pixels) continue;
        const DuckTextureMatch& p = parts[i];
        const bool st = p.texture_key.st != 0;
        const int64_t cx = p.cover_x, cy = p.cover_y, cw = p.cover_w, ch = p.cover_h;
        const int64_t j0 = std::clamp<int64_t>((int64_t(H) * (cy - q.v_min)) / m, 0, H);
        const int64_t j1 = std::clamp<int64_t>((int64_t(H) * (cy - q.v_min + ch) + m - 1) / m, 0, H);
        const int64_t k0 = std::clamp<int64_t>((int64_t(W) * (cx - q.u_min)) / n, 0, W);
        const int64_t k1 = std::clamp<int64_t>((int64_t(W) * (cx - q.u_min + cw) + n - 1) / n, 0, W);
        if (j0 >= j1 || k0 >= k1) continue;
        const int32_t dw = int32_t(d.width), dh = int32_t(d.height);
        const auto texel = [&](int32_t x, int32_t y) {
            x = std::clamp(x, 0, dw - 1);
            y = std::clamp(y, 0, dh - 1);
            return d.pixels + size_t(y) * d.stride + size_t(x) * 4;
        };
        // Class of a pixel: 0 none, 1 semi, 2 opaque.
        const auto cls = [&](const uint8_t* t) {
            if (st) {
                if (!t[0] && !t[1] && !t[2] && !t[3]) return 0;
                if (t[3] < 243) return 1;
                return (t[0] | t[1] | t[2]) ? 2 : 0;
            }
            return t[3] >= 128 ? 2 : 0;
        };
        for (int64_t j = j0; j < j1; ++j) {
            const double tv = (double(j) + 0.5) * m / H + q.v_min;
            if (tv < double(cy) || tv >= double(cy + ch)) continue;
            const double fy = (tv - p.place_y) * dh / p.place_h;
            for (int64_t k = k0; k < k1; ++k) {
                const double tu = (double(k) + 0.5) * n / W + q.u_min;
                if (tu < double(cx) || tu >= double(cx + cw)) continue;
                const double fx = (tu - p.place_x) * dw / p.place_w;
                const uint8_t* near = texel(int32_t(std::floor(fx)), int32_t(std::floor(fy)));
                uint8_t* out = &c->pixels[(size_t(j) * W + size_t(k)) * 4];
                const int klass = cls(near);
                if (klass == 0) {
                    out[0] = out[1] = out[2] = out[3] = 0;
                    continue;
                }
                out[3] = klass == 1 ? 128 : 255;
                if (!linear) {
                    out[0] = near[0], out[1] = near[1], out[2] = near[2];
                    continue;
                }
                const double bx = fx - 0.5, by = fy - 0.5;
                const int32_t x0 = int32_t(std::floor(bx)), y0 = int32_t(std::floor(by));
                const double a = bx - x0, b = by - y0;
                const double wts[4] = {(1 - a) * (1 - b), a * (1 - b), (1 - a) * b, a * b};
                const uint8_t* nb[4] = {texel(x0, y0), texel(x0 + 1, y0), texel(x0, y0 + 1), texel(x0 + 1, y0 + 1)};
                double sum[3] = {0, 0, 0}, wsum = 0;
                for (int t = 0; t < 4; ++t) {
                    if (cls(nb[t]) != klass) continue;
                    wsum += wts[t];
                    for (int ch3 = 0; ch3 < 3; ++ch3) sum[ch3] += wts[t] * nb[t][ch3];
                }
                for (int ch3 = 0; ch3 < 3; ++ch3)
                    out[ch3] = wsum > 0 ? uint8_t(std::clamp(sum[ch3] / wsum + 0.5, 0.0, 255.0)) : near[ch3];
            }
        }
    }
    c->signature = sig;
    c->part_mask = mask;
    c->key = (++g_composition_serial) | (uint64_t(1) << 63);
    c->last_use = ++s.use_clock;
    s.compositions.push_back(c);
    s.composed_bytes += bytes;
    return c;
}

void dump_draw(Session& s, const HdTextureDrawQuery& q, int32_t semi) {
    char msg[256];
    const int32_t r = duck_texture_pack_dump_draw(s.duck_pack, &q, semi, msg, sizeof msg);
    if (r == 1) ++s.dumped_textures;
    if (r < 0) {
        s.dump_failed = true;
        s.message = msg;
    }
}

int32_t acquire(bool gl, uint16_t texpage, uint16_t clut_x, uint16_t clut_y, const int32_t* uv,
                uint32_t texture_window, int32_t semi, GpuHdTextureImage* image) {
    if (!image) return 0;
    *image = GpuHdTextureImage{};
    Session* s = g_session;
    if (!s) return 0;
    ++s->draw_queries;
    HdTextureDrawQuery q{};
    if (!uv || !hd_front::build_query(texpage, clut_x, clut_y, uv, texture_window, &q)) return 0;
    if (s->dump && !s->dump_failed && !g_dumps_suppressed) dump_draw(*s, q, semi);
    if (!s->replacements) return 0;
    Lease* lease = new (std::nothrow) Lease;
    if (!lease) return 0;
    if (s->hd_pack) {
        HdTextureMatch m{};
        if (hd_texture_pack_match(s->hd_pack, &q, &m) != 1) {
            delete lease;
            return 0;
        }
        ++s->matched_draws;
        if (hd_texture_pack_request_decode(s->hd_pack, m.texture_hash, m.palette_hash) != 1 ||
            hd_texture_pack_acquire_decoded(s->hd_pack, m.texture_hash, m.palette_hash, &lease->hd) != 1) {
            hd_texture_pixels_release(&lease->hd);
            delete lease;
            return 0;
        }
        const int S = hd_records::texels_per_word(q.mode);
        image->pixels = lease->hd.pixels;
        image->width = int32_t(lease->hd.width);
        image->height = int32_t(lease->hd.height);
        image->stride = int32_t(lease->hd.stride);
        image->w = S * m.width;
        image->h = m.height;
        image->x = (q.u_min / S) * S - S * m.source_x;
        image->y = q.v_min - m.source_y;
        image->key = uint64_t(m.texture_hash) << 32 | m.palette_hash;
        image->kind = m.palette_hash == 0xFFFFFFFFu ? 5 : 1;
        image->generation = g_generation;
        image->lease = lease;
        ++s->ready_draws;
        return 1;
    }
    try {
        DuckTextureMatch parts[kMaxParts];
        size_t count = 0;
        if (duck_texture_pack_match_parts(s->duck_pack, &q, semi, parts, kMaxParts, &count) != 1 || count == 0) {
            delete lease;
            return 0;
        }
        ++s->matched_draws;
        const DuckTextureMatch& p0 = parts[0];
        const bool covers = count == 1 && p0.cover_x <= q.u_min && p0.cover_y <= q.v_min &&
                            q.u_max < p0.cover_x + p0.cover_w && q.v_max < p0.cover_y + p0.cover_h;
        if (covers) {
            uint32_t tw = 0, th = 0;
            if (gl && gr_hd_texture_cached(p0.entry, g_generation, &tw, &th)) {
                image->width = int32_t(tw);
                image->height = int32_t(th);
                image->stride = int32_t(tw) * 4;
            } else {
                if (duck_texture_pack_request_decode(s->duck_pack, p0.entry) != 1 ||
                    duck_texture_pack_acquire_decoded(s->duck_pack, p0.entry, &lease->duck) != 1) {
                    duck_texture_pixels_release(&lease->duck);
                    delete lease;
                    return 0;
                }
                image->pixels = lease->duck.pixels;
                image->width = int32_t(lease->duck.width);
                image->height = int32_t(lease->duck.height);
                image->stride = int32_t(lease->duck.stride);
            }
            image->x = p0.place_x;
            image->y = p0.place_y;
            image->w = p0.place_w;
            image->h = p0.place_h;
            image->key = p0.entry;
            image->kind = p0.texture_key.st ? 3 : 2;
        } else {
            const int S = hd_records::texels_per_word(q.mode);
            uint16_t palette[256] = {};
            const uint32_t pal_n = q.mode == 0 ? 16 : q.mode == 1 ? 256 : 0;
            for (uint32_t i = 0; i < pal_n; ++i)
                palette[i] = q.vram[size_t(q.clut_y & 511) * 1024 + ((q.clut_x + i) & 1023)];
            std::vector<uint64_t> sig;
            sig.reserve(5 + count * 10);
            sig.push_back(uint64_t(q.mode) << 32 | uint64_t(q.page_y) << 16 | q.page_x);
            sig.push_back(uint64_t(q.u_min) | uint64_t(q.v_min) << 8 | uint64_t(q.u_max) << 16 |
                          uint64_t(q.v_max) << 24);
            sig.push_back(duck_texture_hash_rect(q.vram, q.vram_words, q.page_x + q.u_min / S, q.page_y + q.v_min,
                                                 uint32_t(q.u_max / S - q.u_min / S + 1),
                                                 uint32_t(q.v_max - q.v_min + 1)));
            sig.push_back(duck_texture_hash_words_le(palette, pal_n));
            sig.push_back(duck_texture_pack_linear_filter(s->duck_pack) ? 1 : 0);
            for (size_t i = 0; i < count; ++i) {
                const DuckTextureMatch& p = parts[i];
                const uint64_t w[10] = {p.entry,          uint64_t(int64_t(p.place_x)), uint64_t(int64_t(p.place_y)),
                                        p.place_w,        p.place_h,                    uint64_t(int64_t(p.cover_x)),
                                        uint64_t(int64_t(p.cover_y)), p.cover_w,        p.cover_h,
                                        p.texture_key.st};
                sig.insert(sig.end(), w, w + 10);
            }
            const uint64_t full = count >= 64 ? ~uint64_t(0) : ((uint64_t(1) << count) - 1);
            CompositionRef c = find_composition(*s, sig, full);
            if (!c) {
                DecodedParts dec;
                bool any = false;
                for (size_t i = 0; i < count; ++i) {
                    if (duck_texture_pack_request_decode(s->duck_pack, parts[i].entry) == 1 &&
                        duck_texture_pack_acquire_decoded(s->duck_pack, parts[i].entry, &dec.px[i]) == 1)
                        any = true;
                }
                if (any) c = compose(*s, q, parts, count, dec, sig, palette);
            }
            if (!c) {
                delete lease;
                return 0;
            }
            image->pixels = c->pixels.data();
            image->width = int32_t(c->width);
            image->height = int32_t(c->height);
            image->stride = int32_t(c->width) * 4;
            image->x = q.u_min;
            image->y = q.v_min;
            image->w = q.u_max - q.u_min + 1;
            image->h = q.v_max - q.v_min + 1;
            image->key = c->key;
            image->kind = 4;
            lease->composition = std::move(c);
        }
    } catch (...) {
        duck_texture_pixels_release(&lease->duck);
        delete lease;
        *image = GpuHdTextureImage{};
        return 0;
    }
    image->generation = g_generation;
    image->lease = lease;
    ++s->ready_draws;
    return 1;
}

}  // namespace

// ---- hooks used by hd_textures.cpp -------------------------------------

namespace hd_front {

uint16_t* bound_vram() { return g_bound_vram; }
void set_bound_vram(uint16_t* vram) { g_bound_vram = vram; }
bool has_session() { return g_session != nullptr; }

int32_t active() {
    if (!g_session) return 0;
    return g_session->replacements || g_session->dump || g_session->keep_tracking ? 1 : 0;
}

int32_t dump_enabled() { return g_session && g_session->dump ? 1 : 0; }

void invalidate(int32_t x, int32_t y, int32_t w, int32_t h) {
    Session* s = g_session;
    if (!s || w <= 0 || h <= 0) return;
    if (w <= 1024 && h <= 512) {
        hd_texture_pack_invalidate(s->hd_pack, uint32_t(x) & 1023, uint32_t(y) & 511, uint32_t(w), uint32_t(h));
        duck_texture_pack_invalidate(s->duck_pack, uint32_t(x) & 1023, uint32_t(y) & 511, uint32_t(w), uint32_t(h));
    } else {
        reset_tracking(*s);
    }
}

void track_upload(int32_t x, int32_t y, int32_t w, int32_t h) {
    Session* s = g_session;
    if (!s || w < 1 || w > 1024 || h < 1 || h > 512 || !g_bound_vram) return;
    if (w == 1024 && h == 512) {
        reset_tracking(*s);
        return;
    }
    const uint32_t ux = uint32_t(x) & 1023, uy = uint32_t(y) & 511;
    uint32_t hash = 0;
    if (s->hd_pack) {
        std::vector<uint16_t> words;
        if (!read_rect(g_bound_vram, ux, uy, uint32_t(w), uint32_t(h), &words)) {
            reset_tracking(*s);
            return;
        }
        hd_texture_pack_track_upload(s->hd_pack, ux, uy, uint32_t(w), uint32_t(h), words.data(), words.size(), &hash);
    }
    // The DuckStation-layout pack reads the upload from VRAM itself; one
    // that wraps at the VRAM edge is refused there after the overwritten
    // pieces are forgotten.
    duck_texture_pack_track_upload(s->duck_pack, uint32_t(x) & 1023, uint32_t(y) & 511, uint32_t(w), uint32_t(h),
                                   g_bound_vram, kVramWords);
    if (s->hd_pack && hd_texture_pack_has_texture(s->hd_pack, hash)) note_restage(*s, ux, uy, uint32_t(w), uint32_t(h));
}

void begin_copy(int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h) {
    Session* s = g_session;
    if (!s || !g_bound_vram) return;
    s->copy_pending = false;
    if (w < 1 || w > 1024 || h < 1 || h > 512) {
        reset_tracking(*s);
        return;
    }
    const uint32_t usx = uint32_t(sx) & 1023, usy = uint32_t(sy) & 511, udx = uint32_t(dx) & 1023,
                   udy = uint32_t(dy) & 511;
    hd_texture_pack_invalidate(s->hd_pack, udx, udy, uint32_t(w), uint32_t(h));
    if (duck_texture_pack_begin_copy(s->duck_pack, usx, usy, udx, udy, uint32_t(w), uint32_t(h), g_bound_vram,
                                     kVramWords) > 0)
        s->copy_pending = true;
    else
        duck_texture_pack_invalidate(s->duck_pack, udx, udy, uint32_t(w), uint32_t(h));
}

void end_copy() {
    Session* s = g_session;
    if (!s || !s->copy_pending) return;
    s->copy_pending = false;
    duck_texture_pack_end_copy(s->duck_pack, g_bound_vram, kVramWords);
}

bool build_query(uint16_t texpage, uint16_t clut_x, uint16_t clut_y, const int32_t* uv, uint32_t tw,
                 HdTextureDrawQuery* q) {
    const int32_t u0 = uv[0], v0 = uv[1], u1 = uv[2], v1 = uv[3];
    if (u0 < 0 || v0 < 0 || u0 > u1 || u1 >= 256 || v0 > v1 || v1 >= 256) return false;
    const int mode = (texpage >> 7) & 3;
    if (mode == 3 || !g_bound_vram) return false;
    const uint32_t mask_x = tw & 31, mask_y = (tw >> 5) & 31, off_x = (tw >> 10) & 31, off_y = (tw >> 15) & 31;
    const auto range = [](int32_t a, int32_t b, uint32_t mask, uint32_t off, uint8_t* lo, uint8_t* hi) {
        if (mask == 0) {
            *lo = uint8_t(a), *hi = uint8_t(b);
            return;
        }
        uint32_t mn = 255, mx = 0;
        for (int32_t t = a; t <= b; ++t) {
            const uint32_t m = (uint32_t(t) & ~(mask * 8)) | ((off & mask) * 8);
            mn = std::min(mn, m & 255);
            mx = std::max(mx, m & 255);
        }
        *lo = uint8_t(mn), *hi = uint8_t(mx);
    };
    *q = HdTextureDrawQuery{};
    q->page_x = uint16_t((texpage & 15) * 64);
    q->page_y = (texpage & 16) ? 256 : 0;
    q->mode = uint8_t(mode);
    range(u0, u1, mask_x, off_x, &q->u_min, &q->u_max);
    range(v0, v1, mask_y, off_y, &q->v_min, &q->v_max);
    q->clut_x = clut_x;
    q->clut_y = clut_y;
    q->vram = g_bound_vram;
    q->vram_words = kVramWords;
    return true;
}

void observe_draw(uint16_t texpage, uint16_t clut_x, uint16_t clut_y, const int32_t* uv, uint32_t tw, int32_t semi) {
    Session* s = g_session;
    if (!s || !s->dump || s->dump_failed || !uv) return;
    HdTextureDrawQuery q{};
    if (!build_query(texpage, clut_x, clut_y, uv, tw, &q)) return;
    ++s->draw_queries;
    if (g_dumps_suppressed) return;
    dump_draw(*s, q, semi);
}

void note_applied() {
    if (g_session) ++g_session->applied_draws;
}

void note_gl_cache(bool evicted) {
    if (!g_session) return;
    if (evicted) ++g_session->gl_evictions;
    else ++g_session->gl_uploads;
}

}  // namespace hd_front

// ---- exported ----------------------------------------------------------

extern "C" {

bool gpu_hd_textures_configure(const char* root, int32_t replace, int32_t dump, char* msg, size_t size) {
    if (msg && size) msg[0] = '\0';
    if (!root || !*root) {
        if (!replace && !dump) {
            gpu_hd_textures_shutdown();
            return true;
        }
        set_text(msg, size, "Select an external texture-pack directory.");
        return false;
    }
    std::unique_ptr<Session> next;
    try {
        next = std::make_unique<Session>();
        next->root = root;
        next->replacements = replace != 0;
        next->dump = dump != 0;
        if (hashes_layout(next->root)) {
            if (!hd_texture_pack_create(root, &next->hd_pack, msg, size)) return false;
        } else {
            char ignored[256];
            hd_texture_pack_create(root, &next->hd_pack, ignored, sizeof ignored);
        }
        if (!next->hd_pack) {
            fs::path home = fs::path(next->root);
            if (home.filename() == "replacements") home = home.parent_path();
            std::error_code ec;
            fs::create_directories(home / "replacements", ec);
            fs::create_directories(home / "dumps", ec);
        }
        if (!duck_texture_pack_create(root, &next->duck_pack, msg, size)) return false;
        if (next->replacements) {
            const auto t0 = std::chrono::steady_clock::now();
            TexturePreloadStats duck{}, hd{};
            const int32_t r1 = duck_texture_pack_preload(next->duck_pack, kPreloadCap, 4, &duck);
            int32_t r2 = 1;  // complete when there is no Hashes.ini-layout pack
            if (next->hd_pack)
                r2 = hd_texture_pack_preload(next->hd_pack, duck.bytes > kPreloadCap ? 0 : kPreloadCap - duck.bytes, 4,
                                             &hd);
            const uint64_t total = uint64_t(duck.total) + hd.total;
            if (total > 0 || r1 < 0 || r2 < 0) {
                const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - t0)
                                         .count();
                const char* suffix = (r1 < 0 || r2 < 0) ? " (preload error)" : (r1 == 1 && r2 == 1) ? " (complete)"
                                                                                                 : " (partial)";
                std::printf("fennrel: texture pack: preloaded %d/%d images (%.1f MiB) in %lld ms%s; %d over the %u "
                            "MiB preload cap, %d failed (%d worker errors); the rest decode on demand\n",
                            int(duck.preloaded + hd.preloaded), int(total),
                            double(duck.bytes + hd.bytes) / 1048576.0, ms, suffix, int(duck.over_cap + hd.over_cap),
                            512u, int(duck.failed + hd.failed), int(duck.worker_errors + hd.worker_errors));
                std::fflush(stdout);
            }
        }
        if (Session* old = g_session) {
            gr_clear_hd_texture_cache();
            char flush_msg[256] = "";
            if (duck_texture_pack_flush_dumps(old->duck_pack, flush_msg, sizeof flush_msg) != 1) {
                old->message = flush_msg;
                set_text(msg, size, flush_msg);
                return false;
            }
            if ((old->replacements || old->dump || old->keep_tracking) && old->root == next->root) {
                next->keep_tracking = true;
                if (duck_texture_pack_copy_tracking(next->duck_pack, old->duck_pack) != 1) {
                    set_text(msg, size, "Could not preserve texture-upload tracking during reload.");
                    return false;
                }
                if (old->hd_pack && next->hd_pack) {
                    uint8_t* blob = nullptr;
                    size_t blob_size = 0;
                    if (!hd_texture_pack_tracking_state_save(old->hd_pack, &blob, &blob_size)) {
                        set_text(msg, size, "Could not save Beetle texture-upload tracking during reload.");
                        return false;
                    }
                    const bool loaded = hd_texture_pack_tracking_state_load(next->hd_pack, blob, blob_size);
                    std::free(blob);
                    if (!loaded) {
                        set_text(msg, size, "Could not restore Beetle texture-upload tracking during reload.");
                        return false;
                    }
                }
                next->restage_list = old->restage_list;
            }
        }
        gr_set_hd_texture_mode(next->replacements ? 1 : (next->dump ? 1 : 0));
        gr_clear_hd_texture_cache();
        DuckTexturePackInfo info{};
        duck_texture_pack_get_info(next->duck_pack, &info);
        size_t replacements = size_t(info.entries), ambiguous = size_t(info.duplicates);
        if (next->hd_pack) {
            HdTexturePackInfo hd{};
            hd_texture_pack_get_info(next->hd_pack, &hd);
            replacements = size_t(hd.usable_entries);
            ambiguous = size_t(hd.duplicate_keys);
        }
        const std::string shown_root = next->root;
        install(next.release());
        std::printf("fennrel: texture pack '%s': %zu replacements, %zu ambiguous, %zu ignored\n", shown_root.c_str(),
                    replacements, ambiguous, size_t(info.warnings));
        std::fflush(stdout);
        if (info.message && *info.message) std::fprintf(stderr, "fennrel: texture pack: %s\n", info.message);
        return true;
    } catch (const std::exception& e) {
        set_text(msg, size, e.what());
        return false;
    }
}

bool gpu_hd_textures_reload(char* msg, size_t size) {
    if (msg && size) msg[0] = '\0';
    if (!g_session) {
        set_text(msg, size, "No texture-pack session is active.");
        return false;
    }
    const std::string root = g_session->root;
    return gpu_hd_textures_configure(root.c_str(), g_session->replacements ? 1 : 0, g_session->dump ? 1 : 0, msg,
                                     size);
}

void gpu_hd_textures_shutdown(void) {
    // No pack was ever installed: the renderer was never told of one, so
    // there is nothing to take back (every session's start asks this).
    if (!g_session && g_generation == 0) return;
    if (const Session* s = g_session) {
        if (s->draw_queries)
            std::printf("fennrel: texture pack: %llu of %llu textured draws replaced (%llu drawn), %llu texture "
                        "uses recorded for dumping\n",
                        (unsigned long long)s->ready_draws, (unsigned long long)s->draw_queries,
                        (unsigned long long)s->applied_draws, (unsigned long long)s->dumped_textures);
        std::fflush(stdout);
    }
    gr_set_hd_texture_mode(0);
    gr_clear_hd_texture_cache();
    install(nullptr);
}

void gpu_hd_textures_set_dump_enabled(int32_t on) {
    Session* s = g_session;
    const bool want = on != 0;
    if (!s || s->dump == want) return;
    gr_render_thread_sync("hd_set_dump");
    if (!want) {
        char m[256] = "";
        if (duck_texture_pack_flush_dumps(s->duck_pack, m, sizeof m) != 1) {
            s->message = m;
            s->dump_failed = true;
            return;
        }
    } else if (!s->replacements) {
        reset_tracking(*s);
    }
    gr_set_hd_texture_mode((want || s->replacements) ? 1 : 0);
    s->dump = want;
    s->dump_failed = false;
}

void gpu_hd_textures_reset_tracking(void) {
    if (g_session) reset_tracking(*g_session);
}

int32_t gpu_hd_textures_replacements_enabled(void) { return g_session && g_session->replacements ? 1 : 0; }

void gpu_hd_textures_get_diag(GpuHdTexturesDiag* d) {
    if (!d) return;
    *d = GpuHdTexturesDiag{};
    static const char kEmpty[] = "";
    d->root = kEmpty;
    d->diagnostic = kEmpty;
    Session* s = g_session;
    if (!s) return;
    gr_render_thread_sync("hd_diag");
    d->root = s->root.c_str();
    d->active = s && (s->replacements || s->dump);
    d->replacements = s->replacements ? 1 : 0;
    d->dump = (s->dump && !s->dump_failed) ? 1 : 0;
    d->format = s->hd_pack ? 1 : 2;
    d->draw_queries = s->draw_queries;
    d->matched_draws = s->matched_draws;
    d->ready_draws = s->ready_draws;
    d->applied_draws = s->applied_draws;
    d->composition_hits = s->composition_hits;
    d->composition_builds = s->composition_builds;
    d->composition_pixels = s->composition_pixels;
    d->gl_uploads = s->gl_uploads;
    d->gl_evictions = s->gl_evictions;
    DuckTexturePackInfo info{};
    duck_texture_pack_get_info(s->duck_pack, &info);
    d->dumped_textures = info.dumps_queued;
    d->pending_dump_sources = info.pending_dump_sources;
    d->decoded_images = info.decoded_images;
    d->decode_evictions = info.decode_evictions;
    d->decoded_bytes = info.decoded_bytes;
    d->replacement_count = info.entries;
    if (s->hd_pack) {
        HdTexturePackInfo hd{};
        hd_texture_pack_get_info(s->hd_pack, &hd);
        d->replacement_count = hd.usable_entries;
    }
    std::string text = info.message ? info.message : "";
    if (!text.empty() && !s->message.empty()) text += "; ";
    text += s->message;
    if (s->diagnostics.empty() || s->diagnostics.back() != text) s->diagnostics.push_back(text);
    d->diagnostic = s->diagnostics.back().c_str();
}

void gpu_hd_textures_debug_uploads_at(int32_t x, int32_t y, char* out, size_t size) {
    // Only the Hashes.ini layout lists uploads by position.
    if (out && size) out[0] = '\0';
    if (g_session && x >= 0 && y >= 0)
        hd_texture_pack_debug_uploads_at(g_session->hd_pack, uint32_t(x), uint32_t(y), out, size);
}

void gpu_hd_textures_bind_vram(uint16_t* vram) { g_bound_vram = vram; }

void gpu_hd_textures_suppress_dumps(int32_t on) { g_dumps_suppressed = on != 0; }

uint64_t gpu_hd_textures_generation(void) { return g_generation; }

void gpu_hd_textures_restage(void) {
    Session* s = g_session;
    if (!s) return;
    reset_tracking(*s);
    // The DuckStation-layout pack finds its textures again as the game
    // uploads and draws them; the Hashes.ini-layout pack re-registers the
    // recent replaceable uploads that VRAM still holds.
    if (!s->hd_pack || !g_bound_vram) return;
    std::vector<uint16_t> words;
    for (const Session::Restage& r : s->restage_list) {
        if (!read_rect(g_bound_vram, r.x, r.y, r.w, r.h, &words)) return;
        if (hd_texture_pack_has_texture(s->hd_pack, hd_texture_crc32_words_le(words.data(), words.size())))
            hd_texture_pack_track_upload(s->hd_pack, r.x, r.y, r.w, r.h, words.data(), words.size(), nullptr);
    }
}

bool gpu_hd_textures_residency_save(uint8_t** out, size_t* length) {
    if (out) *out = nullptr;
    if (length) *length = 0;
    Session* s = g_session;
    if (!out || !length || !s || !s->hd_pack || !g_bound_vram) return false;
    uint8_t* blob = nullptr;
    size_t blob_size = 0;
    if (!hd_texture_pack_tracking_state_save(s->hd_pack, &blob, &blob_size)) return false;
    uint8_t* record = static_cast<uint8_t*>(std::malloc(16 + blob_size));
    if (!record) {
        std::free(blob);
        return false;
    }
    const uint32_t head[4] = {kResidencyMagic, kResidencyVersion, hd_texture_crc32_words_le(g_bound_vram, kVramWords),
                              hd_texture_pack_identity(s->hd_pack)};
    for (int i = 0; i < 4; ++i)
        for (int b = 0; b < 4; ++b) record[4 * i + b] = uint8_t(head[i] >> (8 * b));
    std::memcpy(record + 16, blob, blob_size);
    std::free(blob);
    *out = record;
    *length = 16 + blob_size;
    return true;
}

}  // extern "C"

namespace {
const char* g_residency_refusal = "";
bool residency_refuse(const char* why) {
    g_residency_refusal = why;
    return false;
}
}  // namespace

extern "C" {

const char* gpu_hd_textures_residency_refusal(void) { return g_residency_refusal; }

bool gpu_hd_textures_residency_load(const uint8_t* record, size_t length) {
    g_residency_refusal = "";
    if (!record || length < 16) return residency_refuse("the record is damaged (too short)");
    Session* s = g_session;
    if (!s || !s->hd_pack || !g_bound_vram) return residency_refuse("no Hashes.ini-layout pack is in use");
    const auto u32 = [&](size_t at) {
        return uint32_t(record[at]) | uint32_t(record[at + 1]) << 8 | uint32_t(record[at + 2]) << 16 |
               uint32_t(record[at + 3]) << 24;
    };
    if (u32(0) != kResidencyMagic || u32(4) != kResidencyVersion)
        return residency_refuse("the record is damaged (not a residency record of this version)");
    if (u32(12) != hd_texture_pack_identity(s->hd_pack)) return residency_refuse("another texture pack");
    if (u32(8) != hd_texture_crc32_words_le(g_bound_vram, kVramWords))
        return residency_refuse("the restored VRAM differs from the state's");
    if (!hd_texture_pack_tracking_state_check(record + 16, length - 16))
        return residency_refuse("the record is damaged (its tracking state does not check)");
    if (!hd_texture_pack_tracking_state_load(s->hd_pack, record + 16, length - 16))
        return residency_refuse("the tracking state could not be taken");
    return true;
}

int32_t gpu_hd_textures_acquire_draw(uint16_t texpage, uint16_t clut_x, uint16_t clut_y, const int32_t* uv,
                                     uint32_t texture_window, int32_t semi, GpuHdTextureImage* image) {
    return acquire(false, texpage, clut_x, clut_y, uv, texture_window, semi, image);
}

int32_t gpu_hd_textures_acquire_gl_image(uint16_t texpage, uint16_t clut_x, uint16_t clut_y, const int32_t* uv,
                                         uint32_t texture_window, int32_t semi, GpuHdTextureImage* image) {
    return acquire(true, texpage, clut_x, clut_y, uv, texture_window, semi, image);
}

void gpu_hd_textures_release_image(GpuHdTextureImage* image) {
    if (!image) return;
    if (Lease* lease = static_cast<Lease*>(image->lease)) {
        hd_texture_pixels_release(&lease->hd);
        duck_texture_pixels_release(&lease->duck);
        delete lease;
    }
    *image = GpuHdTextureImage{};
}

}  // extern "C"
