// The "pfx 1" chain parser, the shader loaders and the built-in presets.
//
// Chain files and the shaders they name come from players, so they are read
// as hostile input: a file is opened without blocking and only when it is a
// regular file, its size is bounded before it is read, and a shader path
// must stay inside the chain's folder (no absolute path, no way out through
// ".." or a link).
#include "present/postfx/pfx_chain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

// Turns the text of a post-processing chain into a PfxChain, and supplies the built-in shaders and
// presets. Files, presets and plain text all end in parse(), which fetches each shader through a
// loader callback; the loader passed in decides where shaders may come from. Shader texts are
// allocated with malloc and belong to the chain until pfx_chain_free, which also runs when a parse
// fails. Loading zeroes the chain without freeing it, so a chain that holds shaders must be freed
// before it is loaded again. Error messages go into the caller's buffer, cut to fit.
void put(char* err, size_t size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void put(char* err, size_t size, const char* fmt, ...) {
    // A caller that wants no message may pass a null buffer or a size of 0.
    if (!err || size == 0) return;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(err, size, fmt, ap);
    va_end(ap);
}

// Copies up to `max` characters of [b, e) into a terminated field.
void copy_cut(char* dst, size_t max, const char* b, const char* e) {
    // `dst` needs room for max + 1 bytes, because the terminator can land at dst[max].
    const size_t n = std::min(size_t(e - b), max);
    std::memcpy(dst, b, n);
    dst[n] = '\0';
}

// Reads a whole file of at most PFX_MAX_SHADER_BYTES as text (ending at its
// first zero byte). Null with a message on failure.
char* read_text_file(const char* path, char* err, size_t err_size) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path names a FIFO.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        put(err, err_size, "cannot open '%s'", path);
        return nullptr;
    }
    struct stat st {};
    // Asking the descriptor instead of the path means that the file checked is the one read, even
    // if the path is replaced in between.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        put(err, err_size, "cannot open '%s' (not a regular file)", path);
        return nullptr;
    }
    if (st.st_size > PFX_MAX_SHADER_BYTES) {
        ::close(fd);
        put(err, err_size, "'%s' too large", path);
        return nullptr;
    }
    const size_t cap = size_t(st.st_size);
    // One byte beyond the file's size is kept for the terminator.
    char* text = static_cast<char*>(std::malloc(cap + 1));
    if (!text) {
        ::close(fd);
        put(err, err_size, "out of memory");
        return nullptr;
    }
    size_t got = 0;
    // read() may return less than asked, so the loop goes on until the buffer is full. A signal
    // only repeats the call; a file that shrank ends the loop early.
    while (got < cap) {
        const ssize_t n = ::read(fd, text + got, cap - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    // A file that grew while it was read: one byte more tells.
    char extra = 0;
    // Probed only when the buffer was filled; a shorter read has already met the end.
    const bool grew = got == cap && ::read(fd, &extra, 1) == 1;
    ::close(fd);
    if (grew) {
        std::free(text);
        put(err, err_size, "'%s' too large", path);
        return nullptr;
    }
    text[got] = '\0';
    return text;
}

// ---- Built-in shaders ----------------------------------------------------------

const char* const FXAA_FS = R"(
float pfx_luma(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }
float pfx_l(vec2 p) { return pfx_luma(texture(u_tex, p).rgb); }
void main() {
    vec2 uv = v_uv;
    vec4 cM = texture(u_tex, uv);
    float M = pfx_luma(cM.rgb);
    float N = pfx_l(uv + vec2(0.0, u_rcp.y));
    float S = pfx_l(uv - vec2(0.0, u_rcp.y));
    float E = pfx_l(uv + vec2(u_rcp.x, 0.0));
    float W = pfx_l(uv - vec2(u_rcp.x, 0.0));
    float hi = max(M, max(max(N, S), max(E, W)));
    float lo = min(M, min(min(N, S), min(E, W)));
    float range = hi - lo;
    bool hq = u_quality > 0.5;
    float thr = hq ? 0.0417 : 0.0625;
    if (range < max(thr, hi * 0.125)) { o = vec4(cM.rgb, 1.0); return; }
    float NW = pfx_l(uv + vec2(-u_rcp.x, u_rcp.y));
    float NE = pfx_l(uv + vec2(u_rcp.x, u_rcp.y));
    float SW = pfx_l(uv + vec2(-u_rcp.x, -u_rcp.y));
    float SE = pfx_l(uv + vec2(u_rcp.x, -u_rcp.y));
    float eh = abs(NW + NE - 2.0 * N) + 2.0 * abs(W + E - 2.0 * M) + abs(SW + SE - 2.0 * S);
    float ev = abs(NW + SW - 2.0 * W) + 2.0 * abs(N + S - 2.0 * M) + abs(NE + SE - 2.0 * E);
    bool horz = eh >= ev;
    float s1 = horz ? S : W;
    float s2 = horz ? N : E;
    float g1 = abs(s1 - M);
    float g2 = abs(s2 - M);
    float stepLen = horz ? u_rcp.y : u_rcp.x;
    float local;
    if (g1 >= g2) { stepLen = -stepLen; local = 0.5 * (M + s1); }
    else { local = 0.5 * (M + s2); }
    float gscale = 0.25 * max(g1, g2);
    vec2 across = horz ? vec2(0.0, stepLen) : vec2(stepLen, 0.0);
    vec2 along = horz ? vec2(u_rcp.x, 0.0) : vec2(0.0, u_rcp.y);
    vec2 start = uv + 0.5 * across;
    vec2 p1 = start - along;
    vec2 p2 = start + along;
    float e1 = pfx_l(p1) - local;
    float e2 = pfx_l(p2) - local;
    bool d1 = abs(e1) >= gscale;
    bool d2 = abs(e2) >= gscale;
    int steps = hq ? 12 : 8;
    for (int i = 1; i < steps && !(d1 && d2); ++i) {
        float f = i < 2 ? 1.0 : (i < 5 ? 1.5 : (i < 8 ? 2.0 : 4.0));
        if (!d1) { p1 -= along * f; e1 = pfx_l(p1) - local; d1 = abs(e1) >= gscale; }
        if (!d2) { p2 += along * f; e2 = pfx_l(p2) - local; d2 = abs(e2) >= gscale; }
    }
    float dist1 = horz ? (uv.x - p1.x) : (uv.y - p1.y);
    float dist2 = horz ? (p2.x - uv.x) : (p2.y - uv.y);
    bool nearer1 = dist1 < dist2;
    float dmin = min(dist1, dist2);
    float edgeLum = nearer1 ? e1 : e2;
    bool good = (edgeLum < 0.0) != ((M - local) < 0.0);
    float edgeOff = good ? (0.5 - dmin / max(dist1 + dist2, 1e-8)) : 0.0;
    float sub = clamp(abs((2.0 * (N + S + E + W) + NE + NW + SE + SW) / 12.0 - M) / range, 0.0, 1.0);
    sub = (3.0 - 2.0 * sub) * sub * sub;
    sub = sub * sub * 0.75;
    float off = max(edgeOff, sub);
    o = vec4(texture(u_tex, uv + across * off).rgb, 1.0);
}
)";

const char* const BLOOM_BRIGHT_FS = R"(
void main() {
    vec2 d = 0.25 / u_size;
    float m = 0.25 * (texture(u_mask, v_uv + vec2(d.x, d.y)).r + texture(u_mask, v_uv + vec2(-d.x, d.y)).r +
                      texture(u_mask, v_uv + vec2(d.x, -d.y)).r + texture(u_mask, v_uv + vec2(-d.x, -d.y)).r);
    vec3 c = texture(u_tex, v_uv).rgb * m;
    float l = max(c.r, max(c.g, c.b));
    const float k = 0.15;
    float s = clamp(l - u_thr + k, 0.0, 2.0 * k);
    s = s * s / (4.0 * k + 0.00001);
    float w = max(s, l - u_thr) / max(l, 0.0001);
    o = vec4(c * w, 1.0);
}
)";

// One axis of a nine-tap Gaussian in five fetches. At a step of 1 the outer fetches fall between
// two texels (1.38 lies between 1 and 2), so the input must be filtered linearly for one fetch to
// weigh both. The weights add up to 1, which keeps the overall brightness. u_dir sets both the
// axis and the step.
const char* const BLUR_FS = R"(
void main() {
    vec2 d = u_dir * u_rcp;
    vec3 c = texture(u_tex, v_uv).rgb * 0.2270270;
    c += texture(u_tex, v_uv + d * 1.3846154).rgb * 0.3162162;
    c += texture(u_tex, v_uv - d * 1.3846154).rgb * 0.3162162;
    c += texture(u_tex, v_uv + d * 3.2307692).rgb * 0.0702703;
    c += texture(u_tex, v_uv - d * 3.2307692).rgb * 0.0702703;
    o = vec4(c, 1.0);
}
)";

// The mask is fetched by pixel, with no filtering, after u_org is taken off the window position;
// where it reads below 0.5 the pixel is discarded and no glow is added. Alpha is written as 0.
const char* const BLOOM_COMPOSITE_FS = R"(
void main() {
    ivec2 p = ivec2(gl_FragCoord.xy) - u_org;
    if (texelFetch(u_mask, p, 0).r < 0.5) discard;
    o = vec4(clamp(texture(u_bloom, v_uv).rgb * u_strength, 0.0, 1.0), 0.0);
}
)";

struct Builtin {
    const char* name;
    const char* text;
};
// The names are what follows "builtin:" in a chain. Both the preset loader and the file loader
// search this table, so a new row serves both.
const Builtin kBuiltins[] = {
    {"fxaa", FXAA_FS},
    {"bloom_bright", BLOOM_BRIGHT_FS},
    {"blur", BLUR_FS},
    {"bloom_composite", BLOOM_COMPOSITE_FS},
};

// The chain releases its shaders with std::free, so it must be given a malloc'd copy and never the
// constant text itself.
char* dup_text(const char* t, char* err, size_t err_size) {
    const size_t n = std::strlen(t);
    char* c = static_cast<char*>(std::malloc(n + 1));
    if (!c) {
        put(err, err_size, "out of memory");
        return nullptr;
    }
    std::memcpy(c, t, n + 1);
    return c;
}

// ---- The parser ----------------------------------------------------------------------

struct Line {
    // The next unread character. token() moves it forward and pulls `end` back to a '#', after
    // which every further token of the line is empty.
    const char* p;
    const char* end;
};

// The next token of a line, cut to `max` characters; empty at the line's end
// or at a comment.
std::string token(Line& l, size_t max) {
    while (l.p < l.end && (*l.p == ' ' || *l.p == '\t')) ++l.p;
    // A carriage return is not skipped as a blank but does stop a word, so in a file with CRLF
    // endings it reads as the end of the line.
    const char* b = l.p;
    while (l.p < l.end && *l.p != ' ' && *l.p != '\t' && *l.p != '\r' && *l.p != '#') ++l.p;
    const char* e = l.p;
    // A comment ends the line.
    if (l.p < l.end && *l.p == '#') l.end = l.p;
    std::string t(b, e);
    // The cut comes after the whole word was consumed: "abcdef" with max 4 gives "abcd", and the
    // next call starts after the "f" instead of returning "ef".
    if (t.size() > max) t.resize(max);
    return t;
}

// "Whole" means that the entire text is used up, not that the number is an integer: "0.25" passes,
// "1x" fails. Infinities and NaN are refused, and so is a value too large for a float, which
// strtof turns into infinity.
bool whole_number(const std::string& t, float* out) {
    if (t.empty()) return false;
    char* end = nullptr;
    const float v = std::strtof(t.c_str(), &end);
    if (end != t.c_str() + t.size() || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

// Parses into `c` (already zeroed); 0 with the bare message in `msg` and the
// line in `line` (-1: no line prefix).
int parse(const char* text, PfxShaderLoader loader, const char* folder, PfxChain* c, char* msg, size_t msg_size,
          int* line_out) {
    const char* p = text;
    const char* const end = text + std::strlen(text);
    int line = 0;
    bool header = false;
    *line_out = -1;
    // Records the current line along with the message, so pfx_chain_parse can prefix it. It
    // returns 0 so that callers can return its result directly.
    auto fail = [&](const char* fmt, auto... args) {
        std::snprintf(msg, msg_size, fmt, args...);
        *line_out = line;
        return 0;
    };
    while (p < end) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
        // The last line may lack a newline and then ends with the text.
        const char* le = nl ? nl : end;
        ++line;
        Line l{p, le};
        // Advanced before the line is looked at, so the `continue`s below cannot read the same
        // line again.
        p = nl ? nl + 1 : end;
        const std::string word = token(l, 31);
        // Blank and comment lines are skipped but have been counted, which keeps the reported
        // numbers equal to those in an editor.
        if (word.empty()) continue;
        // Every directive takes a fixed number of words: one more is a
        // mistake (a second value, a path with a blank), never dropped.
        auto extra_word = [&]() { return token(l, 31); };
        // The first line with any content must be the header; until it is seen, no other directive
        // is accepted.
        if (!header) {
            const std::string v = token(l, 15);
            if (word != "pfx" || v != "1") return fail("%s", "expected 'pfx 1' first");
            if (const std::string more = extra_word(); !more.empty())
                return fail("extra word '%s' after 'pfx 1'", more.c_str());
            header = true;
            continue;
        }
        // Directives act on the pass opened last. This is null until the first `pass` line.
        PfxPass* cur = c->pass_count > 0 ? &c->passes[c->pass_count - 1] : nullptr;
        if (word == "pass") {
            if (c->pass_count >= PFX_MAX_PASSES) return fail("more than %d passes", int(PFX_MAX_PASSES));
            const std::string name = token(l, 31);
            if (name.empty()) return fail("%s", "pass needs a name");
            // Inputs refer to passes by name, so a name must stand for one pass only.
            for (int i = 0; i < c->pass_count; ++i)
                if (name == c->passes[i].name) return fail("duplicate pass '%s'", name.c_str());
            PfxPass& np = c->passes[c->pass_count++];
            std::snprintf(np.name, sizeof np.name, "%s", name.c_str());
            // The other settings keep the zeros the chain was cleared to, which mean rgba8,
            // linear, replace and run. A zero scale would be out of range, so it gets its default
            // here.
            np.scale = 1.0f;
            if (const std::string more = extra_word(); !more.empty())
                return fail("extra word '%s' after 'pass %s'", more.c_str(), np.name);
            continue;
        }
        static const char* const kKnown[] = {"shader", "input", "scale", "format", "filter", "blend", "generated",
                                             "uniform"};
        bool known = false;
        // Tested before the check for an open pass, so a misspelt directive is reported as unknown
        // wherever it stands.
        for (const char* k : kKnown) known = known || word == k;
        if (!known) return fail("unknown directive '%s'", word.c_str());
        if (!cur) return fail("'%s' outside a pass", word.c_str());
        if (word == "shader") {
            const std::string ref = token(l, 511);
            if (ref.empty()) return fail("%s", "shader needs an argument");
            char lerr[160] = "";
            char* s = loader(ref.c_str(), folder, lerr, sizeof lerr);
            if (!s) return fail("%s", lerr);
            // A second `shader` line in a pass replaces the first, whose text has to be released.
            // On the first one this frees null, which does nothing.
            std::free(cur->shader);
            cur->shader = s;
        } else if (word == "input") {
            const std::string sampler = token(l, 31), src = token(l, 31);
            if (sampler.empty() || src.empty()) return fail("%s", "input <sampler> <source>");
            if (cur->input_count >= PFX_MAX_INPUTS) return fail("more than %d inputs", int(PFX_MAX_INPUTS));
            // Index of the pass being described; only passes below it may serve as inputs.
            const int self = c->pass_count - 1;
            int32_t source = 0;
            // These words are tried before pass names, so a pass called "mask" can be defined but
            // not read by that name.
            if (src == "source") source = PFX_SRC_SOURCE;
            else if (src == "mask") source = PFX_SRC_MASK, c->mask_wanted = 1;
            else if (src == "source_down") source = PFX_SRC_SOURCE_DOWN;
            else if (src == "depth") source = PFX_SRC_DEPTH, c->depth_wanted = 1;
            else if (src == "history") source = PFX_SRC_HISTORY;
            else if (src == "previous") {
                if (self == 0) return fail("%s", "the first pass has no previous");
                // Stored as a plain index: in the third pass (index 2) "previous" becomes 1, just
                // as if that pass had been named.
                source = self - 1;
            } else {
                // A marker for "not found". Only earlier passes are searched, so a pass can read
                // neither itself nor a later one, and the order in the file is an order in which
                // the passes can run.
                source = -100;
                for (int i = 0; i < self; ++i)
                    if (src == c->passes[i].name) source = i;
                if (source == -100)
                    return fail("unknown input '%s' (source, mask, depth, history, previous or an earlier pass)",
                                src.c_str());
            }
            PfxInput& in = cur->inputs[cur->input_count++];
            std::snprintf(in.sampler, sizeof in.sampler, "%s", sampler.c_str());
            in.source = source;
        } else if (word == "scale") {
            const std::string t = token(l, 31);
            float v = 0.0f;
            // A missing value skips this message, leaves v at 0 and is caught by the range check
            // below.
            if (!t.empty() && !whole_number(t, &v)) return fail("scale '%s' is not a number in (0, 4]", t.c_str());
            if (!(v > 0.0f && v <= 4.0f)) return fail("%s", "scale must be in (0, 4]");
            cur->scale = v;
        } else if (word == "format") {
            const std::string t = token(l, 15);
            if (t == "rgba8") cur->format = 0;
            else if (t == "rgba16f") cur->format = 1;
            else return fail("%s", "format must be rgba8 or rgba16f");
        } else if (word == "filter") {
            const std::string t = token(l, 15);
            if (t == "linear") cur->filter = 0;
            else if (t == "nearest") cur->filter = 1;
            else return fail("%s", "filter must be linear or nearest");
        } else if (word == "blend") {
            const std::string t = token(l, 15);
            if (t == "replace") cur->blend = 0;
            else if (t == "screen") cur->blend = 1;
            else return fail("%s", "blend must be replace or screen");
        } else if (word == "generated") {
            const std::string t = token(l, 15);
            if (t == "reuse") cur->generated = 1;
            else if (t == "run") cur->generated = 0;
            else return fail("%s", "generated must be reuse or run");
        } else {  // uniform
            if (cur->uniform_count >= PFX_MAX_UNIFORMS) return fail("more than %d uniforms", int(PFX_MAX_UNIFORMS));
            const std::string name = token(l, 31);
            if (name.empty()) return fail("%s", "uniform needs a name");
            // Built aside and copied into the pass only when complete, so a bad value leaves no
            // half-filled uniform counted there.
            PfxUniform u{};
            std::snprintf(u.name, sizeof u.name, "%s", name.c_str());
            // Stops at the first missing value: "uniform u_dir 1 0" gives count 2, and the last
            // two values stay 0.
            for (int k = 0; k < 4; ++k) {
                const std::string t = token(l, 31);
                if (t.empty()) break;
                if (!whole_number(t, &u.values[k])) return fail("bad number '%s'", t.c_str());
                u.count = k + 1;
            }
            if (u.count == 0) return fail("uniform '%s' needs 1..4 values", u.name);
            // A fifth value is caught here and not by the general check below, so the message can
            // name the limit.
            if (const std::string more = token(l, 31); !more.empty())
                return fail("uniform '%s' takes 1..4 values: '%s' is one too many", u.name, more.c_str());
            cur->uniforms[cur->uniform_count++] = u;
        }
        // Catches leftovers of the other directives, such as a second number after `scale`.
        if (const std::string more = extra_word(); !more.empty())
            return fail("extra word '%s' after '%s'", more.c_str(), word.c_str());
    }
    if (!header) return fail("%s", "empty preset");
    if (c->pass_count == 0) return fail("%s", "no passes");
    *line_out = -1;
    // Possible only after the whole text, because `shader` may stand anywhere within its pass.
    // These errors belong to no single line and carry no line number.
    for (int i = 0; i < c->pass_count; ++i)
        if (!c->passes[i].shader) {
            std::snprintf(msg, msg_size, "pass '%s' has no shader", c->passes[i].name);
            return 0;
        }
    // The last pass runs at full scale and on generated frames too, whatever the file says: a
    // "scale 0.5" there is checked like any other and then replaced by 1.
    PfxPass& last = c->passes[c->pass_count - 1];
    last.scale = 1.0f;
    last.generated = 0;
    // Stops short of the last pass, the one place where `blend screen` is accepted.
    for (int i = 0; i + 1 < c->pass_count; ++i)
        if (c->passes[i].blend == 1) {
            std::snprintf(msg, msg_size, "pass '%s': only the last pass may blend", c->passes[i].name);
            return 0;
        }
    return 1;
}

// True when `path` lies inside `base` (both as the file system resolves
// them, links included).
bool inside(const std::filesystem::path& base, const std::filesystem::path& path) {
    std::error_code ec;
    // The weak form resolves links in the part that exists and accepts a missing tail, so a shader
    // that isn't there passes on to the open and its own message. An empty base means the working
    // directory.
    const std::filesystem::path b = std::filesystem::weakly_canonical(base.empty() ? "." : base, ec);
    if (ec) return false;
    const std::filesystem::path p = std::filesystem::weakly_canonical(path, ec);
    if (ec) return false;
    auto bi = b.begin(), pi = p.begin();
    // Compares component by component, since a plain text prefix would let "/a/shaders2/x" count
    // as inside "/a/shaders".
    for (; bi != b.end(); ++bi, ++pi) {
        if (bi->empty() && std::next(bi) == b.end()) break;  // a trailing separator
        if (pi == p.end() || *bi != *pi) return false;
    }
    return true;
}

// The text of a lone fragment program while its one-pass chain is parsed.
thread_local const char* s_lone_program = nullptr;

// Ignores the reference it is given: the one-pass chain names its shader "lone" just to satisfy
// the parser.
char* load_lone_program(const char*, const char*, char* err, size_t err_size) {
    return dup_text(s_lone_program ? s_lone_program : "", err, err_size);
}

}  // namespace

const char* const FXAA_PFX =
    "pfx 1\n"
    "pass fxaa\n"
    "  shader builtin:fxaa\n"
    "  input u_tex source\n"
    "  uniform u_quality 0\n";

// The same pass with u_quality above 0.5, which lowers the shader's smallest contrast threshold
// from 0.0625 to 0.0417 and raises the bound of its edge search from 8 to 12.
const char* const FXAA_HQ_PFX =
    "pfx 1\n"
    "pass fxaa\n"
    "  shader builtin:fxaa\n"
    "  input u_tex source\n"
    "  uniform u_quality 1\n";

// Each blur reads the pass before it, so the order of the passes matters. The three horizontal and
// vertical pairs step 1, 2 and 3 texels, widening the glow without more fetches per pass. The
// chain has eight passes, so PFX_MAX_PASSES may not go below that.
const char* const BLOOM_PFX =
    "pfx 1\n"
    "# Bloom: glow comes only from 3D and additive primitives (the mask).\n"
    "# Generated frames reuse the real frame's bright and blur passes and run\n"
    "# only the masked composite over their own picture. The bright pass reads\n"
    "# the picture already scaled down; the composite blends onto the window.\n"
    "pass bright\n"
    "  shader builtin:bloom_bright\n"
    "  input u_tex source_down\n"
    "  input u_mask mask\n"
    "  scale 0.25\n"
    "  format rgba16f\n"
    "  uniform u_thr 0.55\n"
    "  generated reuse\n"
    "pass h1\n  shader builtin:blur\n  input u_tex previous\n  scale 0.25\n  format rgba16f\n"
    "  uniform u_dir 1 0\n  generated reuse\n"
    "pass v1\n  shader builtin:blur\n  input u_tex previous\n  scale 0.25\n  format rgba16f\n"
    "  uniform u_dir 0 1\n  generated reuse\n"
    "pass h2\n  shader builtin:blur\n  input u_tex previous\n  scale 0.25\n  format rgba16f\n"
    "  uniform u_dir 2 0\n  generated reuse\n"
    "pass v2\n  shader builtin:blur\n  input u_tex previous\n  scale 0.25\n  format rgba16f\n"
    "  uniform u_dir 0 2\n  generated reuse\n"
    "pass h3\n  shader builtin:blur\n  input u_tex previous\n  scale 0.25\n  format rgba16f\n"
    "  uniform u_dir 3 0\n  generated reuse\n"
    "pass v3\n  shader builtin:blur\n  input u_tex previous\n  scale 0.25\n  format rgba16f\n"
    "  uniform u_dir 0 3\n  generated reuse\n"
    "pass composite\n"
    "  shader builtin:bloom_composite\n"
    "  input u_bloom previous\n"
    "  input u_mask mask\n"
    "  uniform u_strength 1.0\n"
    "  blend screen\n";

extern "C" {

// Returns the constant text itself, which the caller must not free; null for an unknown name.
const char* pfx_builtin_shader(const char* name) {
    if (!name) return nullptr;
    for (const Builtin& b : kBuiltins)
        if (std::strcmp(b.name, name) == 0) return b.text;
    return nullptr;
}

char* pfx_load_builtin(const char* reference, const char*, char* err, size_t err_size) {
    // sizeof counts the terminator, hence the - 1: eight characters are compared and skipped, and
    // "builtin:blur" leaves "blur".
    static const char kPrefix[] = "builtin:";
    if (!reference || std::strncmp(reference, kPrefix, sizeof kPrefix - 1) != 0) {
        put(err, err_size, "built-in presets take built-in shaders only: '%s'", reference ? reference : "");
        return nullptr;
    }
    const char* name = reference + sizeof kPrefix - 1;
    const char* t = pfx_builtin_shader(name);
    if (!t) {
        put(err, err_size, "unknown built-in shader '%s'", name);
        return nullptr;
    }
    return dup_text(t, err, err_size);
}

char* pfx_load_file(const char* reference, const char* folder, char* err, size_t err_size) {
    // A null reference is treated as an empty one. The path then names the folder itself, which
    // read_text_file refuses because it is not a regular file.
    if (!reference) reference = "";
    // Built-in shaders need no path checks, so a chain file can mix them with files of its own.
    if (std::strncmp(reference, "builtin:", 8) == 0) return pfx_load_builtin(reference, folder, err, err_size);
    // A shader of a chain file lies beside it or below it: an absolute path,
    // or one that leaves the chain's folder, is refused.
    if (reference[0] == '/') {
        put(err, err_size, "shader '%s' lies outside the chain's folder", reference);
        return nullptr;
    }
    char path[1024];
    // Without a folder the reference is used as it stands, relative to the working directory.
    // Joining it to an empty folder would put a '/' in front and make it absolute.
    const bool has_folder = folder && *folder;
    const int n = has_folder ? std::snprintf(path, sizeof path, "%s/%s", folder, reference)
                             : std::snprintf(path, sizeof path, "%s", reference);
    // snprintf returns the length it needed, so 1024 or more means the path was cut. A cut path
    // could name some other file and must not be opened.
    if (n < 0 || size_t(n) >= sizeof path) {
        put(err, err_size, "shader path too long: '%s'", reference);
        return nullptr;
    }
    // Tests the joined path with ".." and links resolved, before anything is opened.
    if (!inside(has_folder ? std::filesystem::path(folder) : std::filesystem::path(), path)) {
        put(err, err_size, "shader '%s' lies outside the chain's folder", reference);
        return nullptr;
    }
    return read_text_file(path, err, err_size);
}

int32_t pfx_chain_parse(const char* text, const char* name, PfxShaderLoader loader, const char* folder,
                        PfxChain* chain, char* err, size_t err_size) {
    if (!chain) return 0;
    // parse() relies on this: counts, flags and shader pointers must start at zero.
    std::memset(chain, 0, sizeof *chain);
    std::snprintf(chain->name, sizeof chain->name, "%s", name ? name : "");
    if (err && err_size) err[0] = '\0';
    char msg[200] = "";
    int line = -1;
    // Without a loader only built-in shaders can be named. Null text parses as empty text and
    // fails.
    const int ok = parse(text ? text : "", loader ? loader : pfx_load_builtin, folder, chain, msg, sizeof msg, &line);
    if (ok) return 1;
    if (line >= 0) put(err, err_size, "line %d: %s", line, msg);
    else put(err, err_size, "%s", msg);
    // Releases what was loaded before the error: if the third pass is wrong, the shaders of the
    // first two go here. A failed parse therefore leaves nothing for the caller to free.
    pfx_chain_free(chain);
    return 0;
}

int32_t pfx_chain_load_file(const char* path, PfxChain* chain, char* err, size_t err_size) {
    if (!chain) return 0;
    std::memset(chain, 0, sizeof *chain);
    if (err && err_size) err[0] = '\0';
    if (!path || !*path) {
        put(err, err_size, "cannot open '%s'", "");
        return 0;
    }
    // Keeps the folder, taken from this path below, within its 1024-byte buffer; copy_cut would
    // otherwise shorten it to a different folder.
    if (std::strlen(path) > 1023) {
        put(err, err_size, "chain path too long");
        return 0;
    }
    const PfxFileKind kind = pfx_file_kind(path);
    if (kind == PFX_FILE_GLSLP) {
        // A RetroArch-style preset names passes in its own format, which
        // this runtime does not read.
        put(err, err_size, "'%s' is a .glslp preset, which is not read here: name a .pfx chain or one .glsl "
                           "fragment program", path);
        return 0;
    }
    char* text = read_text_file(path, err, err_size);
    if (!text) return 0;
    char folder[1024] = "";
    // "shaders/a.pfx" gives the folder "shaders". A bare "a.pfx" leaves it empty, which
    // pfx_load_file takes as the working directory.
    if (const char* slash = std::strrchr(path, '/')) copy_cut(folder, sizeof folder - 1, path, slash);
    int32_t ok = 0;
    if (kind == PFX_FILE_GLSL) {
        // One fragment program: a one-pass chain over the picture, its body
        // reading the picture as `u_tex` (the chain's standard source input).
        s_lone_program = text;
        // The loader signature has no room for user data, so the program's text travels through
        // the thread-local pointer set just above.
        ok = pfx_chain_parse("pfx 1\npass main\nshader lone\ninput u_tex source\n", path, load_lone_program, "",
                             chain, err, err_size);
        // Cleared before the text is freed, so the pointer never outlives it.
        s_lone_program = nullptr;
    } else {
        ok = pfx_chain_parse(text, path, pfx_load_file, folder, chain, err, err_size);
    }
    // The chain holds its own copies of the shaders and the name, so the file's text is no longer
    // needed, whether the parse worked or not.
    std::free(text);
    return ok;
}

PfxFileKind pfx_file_kind(const char* path) {
    const char* dot = path ? std::strrchr(path, '.') : nullptr;
    // A slash after the last dot means that the dot belongs to a folder, as in "fx.v2/chain". Such
    // a path has no extension and counts as a chain.
    if (!dot || std::strchr(dot, '/')) return PFX_FILE_CHAIN;
    char ext[8] = "";
    size_t n = 0;
    // Letter case is ignored, so "A.GLSL" is a fragment program. The cast matters because tolower
    // is undefined for negative char values.
    for (const char* c = dot + 1; *c && n + 1 < sizeof ext; ++c) ext[n++] = char(std::tolower(static_cast<unsigned char>(*c)));
    ext[n] = '\0';
    if (std::strcmp(ext, "glsl") == 0 && std::strlen(dot + 1) == 4) return PFX_FILE_GLSL;
    if (std::strcmp(ext, "glslp") == 0 && std::strlen(dot + 1) == 5) return PFX_FILE_GLSLP;
    return PFX_FILE_CHAIN;
}

int32_t pfx_chain_builtin(const char* preset, PfxChain* chain, char* err, size_t err_size) {
    if (!chain) return 0;
    const char* text = nullptr;
    if (preset && std::strcmp(preset, "bloom") == 0) text = BLOOM_PFX;
    else if (preset && std::strcmp(preset, "fxaa") == 0) text = FXAA_PFX;
    else if (preset && std::strcmp(preset, "fxaa_hq") == 0) text = FXAA_HQ_PFX;
    if (!text) {
        // Here pfx_chain_parse, which would clear the chain, is never reached, so it is cleared by
        // hand and is left empty as after any other failure.
        std::memset(chain, 0, sizeof *chain);
        put(err, err_size, "unknown preset '%s'", preset ? preset : "");
        return 0;
    }
    return pfx_chain_parse(text, preset, pfx_load_builtin, "", chain, err, err_size);
}

void pfx_chain_free(PfxChain* chain) {
    // The chain must have been zeroed or parsed at some time, because the shader pointer of every
    // slot is looked at, whatever pass_count says.
    if (!chain) return;
    // Only what holds something is written: a chain never loaded stays as
    // it is, its pages untouched.
    for (PfxPass& p : chain->passes) {
        if (!p.shader) continue;
        std::free(p.shader);
        // Makes a second call harmless.
        p.shader = nullptr;
    }
    if (chain->pass_count) chain->pass_count = 0;
}

// Sets the uniform in every pass that has one of this name and returns how many were changed; 0
// means none has it or an argument was unusable. It adds no uniforms, so the chain must already
// list the name.
int32_t pfx_chain_set_uniform(PfxChain* chain, const char* name, int32_t count, const float* values) {
    if (!chain || !name || !values || count < 1 || chain->pass_count <= 0) return 0;
    // Values beyond the fourth are ignored.
    const int32_t n = std::min(count, int32_t(4));
    int32_t changed = 0;
    for (int i = 0; i < chain->pass_count && i < PFX_MAX_PASSES; ++i)
        for (int k = 0; k < chain->passes[i].uniform_count && k < PFX_MAX_UNIFORMS; ++k) {
            PfxUniform& u = chain->passes[i].uniforms[k];
            if (std::strcmp(u.name, name) != 0) continue;
            // The count follows the caller, not the chain file: setting one value on a uniform
            // written as "1 0" leaves it with a count of 1, while the old second value stays in
            // the array.
            u.count = n;
            for (int j = 0; j < n; ++j) u.values[j] = values[j];
            ++changed;
        }
    return changed;
}

}  // extern "C"
