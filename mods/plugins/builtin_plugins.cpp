// The eleven plugins compiled into the runtime. They turn the options of
// the enhancement packages ("psx.enhancement.*", "psx.feature.*") into host
// setters and host enhancement requests when a committed plan names them.
// Registered from static constructors, before main.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/bus/memory.h"
#include "geometry/pgxp.h"
#include "mods/plugin_api/hook_context.h"
#include "mods/plugin_api/plugin_api.h"
#include "mods/plugins/builtin_plugins.h"
#include "mods/plugins/plugin_registry.h"

namespace {

// An option as the plugin reads it, whole: the package that names the plugin
// sets it in its own feature (a package of any author); the enhancement
// package's value serves when that package has no such option (or leaves it
// empty). Empty text is an absent option: its default, without a word. A
// value that is there but not one the option takes is named on stderr with
// where it came from, and the default stands.
struct Opt {
    std::string text;
    std::string where;  // "<package>/<feature>/<option>"

    Opt(const char* package, const char* feature, const char* option) {
        if (const FennrelV4::ModPlanPlugin* p = FennrelV4::mod_current_plugin()) {
            FennrelV4::mod_option_text(p->package, p->feature, option, text);
            where = p->package + '/' + p->feature + '/' + option;
            if (!text.empty() || !package) return;
        }
        if (!package) return;
        FennrelV4::mod_option_text(package, feature, option, text);
        where = std::string(package) + '/' + feature + '/' + option;
    }
    // The current plugin's own option only.
    explicit Opt(const char* option) : Opt(nullptr, nullptr, option) {}

    bool present() const { return !text.empty(); }
    const char* or_null() const { return present() ? text.c_str() : nullptr; }

    void reject(const char* takes, const char* standing) const {
        std::fprintf(stderr, "fennrel: mod rejected option %s %s (%s); %s\n", where.c_str(),
                     FennrelV4::mod_value_shown(text).c_str(), takes, standing);
    }
    // "true" or "false"; absent or anything else is `fallback`.
    bool flag(bool fallback) const {
        if (text == "true") return true;
        if (text == "false") return false;
        if (present()) reject("\"true\" or \"false\"", fallback ? "using true" : "using false");
        return fallback;
    }
    // A whole number above 0, else `fallback` (the setter it goes to names a
    // number it does not take).
    uint32_t positive(uint32_t fallback) const {
        if (!present()) return fallback;
        const char* c = text.c_str();
        char* end = nullptr;
        errno = 0;
        const long long v = std::strtoll(c, &end, 10);
        if (*c >= '0' && *c <= '9' && !errno && !*end && v > 0 && v <= 0xFFFFFFFFll) return static_cast<uint32_t>(v);
        reject("a whole number above 0", ("using " + std::to_string(fallback)).c_str());
        return fallback;
    }
    // A name the option's parser knows (-1 there: not one of them), or
    // "default"; anything else is named and the player's setting stands.
    const char* named(int32_t (*parse)(const char*), const char* takes) const {
        if (!present() || text == "default" || parse(text.c_str()) != -1) return or_null();
        reject(takes, "the player's setting stands");
        return nullptr;
    }
};

// ---- psx.fast-loading, psx.cd-speed ----

constexpr const char* kFastPkg = "psx.enhancement.fast-loading";
constexpr const char* kSpeedPkg = "psx.enhancement.cd-speed";

void fast_loading_activate() {
    if (Opt(kFastPkg, "fast-loading", "uncapped").flag(false)) {
        psx_mod_set_load_acceleration(0, 0);
        return;
    }
    psx_mod_set_load_acceleration(Opt(kFastPkg, "fast-loading", "multiplier").positive(4), 0);
}

void cd_speed_activate() {
    if (Opt(kSpeedPkg, "cd-speed", "instant").flag(false)) {
        psx_mod_set_disc_speed(0, Opt(kSpeedPkg, "cd-speed", "instant_budget").positive(32));
        return;
    }
    psx_mod_set_disc_speed(Opt(kSpeedPkg, "cd-speed", "multiplier").positive(4), 0);
}

// ---- psx.pgxp ----

void pgxp_activate() {
    constexpr const char* pkg = "psx.enhancement.pgxp";
    const bool cpu_mode = Opt(pkg, "pgxp", "cpu_mode").flag(false);
    const bool culling = Opt(pkg, "pgxp", "culling").flag(false);
    pgxp_mod_request(1, cpu_mode, culling);
}

// ---- psx.bezel ----

void bezel_activate() {
    char path[1024];
    if (!psx_mod_current_resource_path("artwork", path, sizeof path)) {
        const std::string long_path = FennrelV4::mod_current_resource_path_too_long("artwork", sizeof path);
        if (long_path.empty())
            std::printf("fennrel: bezel artwork enabled with no image selected\n");
        else
            std::fprintf(stderr, "fennrel: bezel artwork path %s is too long (at most %zu bytes)\n",
                         long_path.c_str(), sizeof path - 1);
        return;
    }
    psx_mod_set_bezel_artwork(path);
}

// ---- psx.8mb-ram, psx.enhanced-audio ----

void ram_8mb_activate() { psx_mod_set_main_ram_8mb(1); }
void enhanced_audio_activate() { psx_host_enh_request_audio(); }

// ---- psx.hd-textures ----

void hd_textures_activate() {
    const bool replace = Opt("replacements").flag(true);
    const bool dumping = Opt("dump").flag(false);
    psx_mod_set_hd_texture_pack("pack", replace ? 1 : 0, dumping ? 1 : 0);
}

// ---- psx.crt-filter, psx.image-filtering, psx.internal-resolution ----

constexpr const char* kCrtPkg = "psx.enhancement.crt-filter";
constexpr const char* kImagePkg = "psx.enhancement.image-filtering";
constexpr const char* kResPkg = "psx.enhancement.internal-resolution";

// The options go to the parsers as text, or null when absent (the parsers'
// "unknown": the player's setting, or the option's default).
void crt_record() {
    const Opt model(kCrtPkg, "crt-filter", "screen_model");
    const Opt lines(kCrtPkg, "crt-filter", "scanlines");
    const Opt strength(kCrtPkg, "crt-filter", "scanline_strength");
    psx_host_enh_request_crt(
        psx_host_enh_parse_screen_kind(model.named(psx_host_enh_parse_screen_kind, "crt, composite, trinitron or default")),
        psx_host_enh_parse_tristate(lines.named(psx_host_enh_parse_tristate, "on, off or default")),
        psx_host_enh_parse_strength(strength.or_null()));
}

void image_record() {
    const Opt smoothing(kImagePkg, "image-filtering", "smoothing");
    const Opt texture(kImagePkg, "image-filtering", "texture_filtering");
    const Opt fmv(kImagePkg, "image-filtering", "fmv_filtering");
    psx_host_enh_request_image(
        psx_host_enh_parse_smoothing(smoothing.named(psx_host_enh_parse_smoothing, "smooth, sharp or default")),
        psx_host_enh_parse_texture_filter(
            texture.named(psx_host_enh_parse_texture_filter, "nearest, bilinear, xbr or default")),
        psx_host_enh_parse_fmv_filter(
            fmv.named(psx_host_enh_parse_fmv_filter, "nearest, bilinear, sharp, bicubic or default")));
}

void resolution_record() {
    const Opt res(kResPkg, "internal-resolution", "resolution");
    const int32_t code = psx_host_enh_parse_internal_resolution(res.or_null());
    // 4x is also what the parser gives a name it does not know.
    if (res.present() && code == -104 && res.text != "4x")
        res.reject("1x to 32x, native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, auto or default", "using 4x");
    psx_host_enh_request_resolution(code);
}

void rewind_activate() {
    constexpr const char* pkg = "psx.feature.rewind";
    const Opt depth(pkg, "rewind", "buffer");
    const Opt interval(pkg, "rewind", "interval");
    psx_host_enh_request_rewind(psx_host_enh_parse_rewind_depth(depth.or_null()),
                                psx_host_enh_parse_rewind_interval(interval.or_null()));
}

// A live change re-reads every option (the live override now included) and
// answers whether the host applied it.
int crt_changed(const char*, const char*) {
    crt_record();
    return psx_host_enh_apply_live();
}
int image_changed(const char*, const char*) {
    image_record();
    return psx_host_enh_apply_live();
}
int resolution_changed(const char*, const char*) {
    resolution_record();
    return psx_host_enh_apply_resolution_live();
}

}  // namespace

extern "C" {

const char* const* psx_builtin_plugin_options(const char* id) {
    static const char* const fast[] = {"uncapped", "multiplier", nullptr};
    static const char* const speed[] = {"instant", "instant_budget", "multiplier", nullptr};
    static const char* const pgxp[] = {"cpu_mode", "culling", nullptr};
    static const char* const hd[] = {"replacements", "dump", nullptr};
    static const char* const crt[] = {"screen_model", "scanlines", "scanline_strength", nullptr};
    static const char* const image[] = {"smoothing", "texture_filtering", "fmv_filtering", nullptr};
    static const char* const res[] = {"resolution", nullptr};
    static const char* const rewind[] = {"buffer", "interval", nullptr};
    static const char* const none[] = {nullptr};
    static const struct {
        const char* id;
        const char* const* options;
    } table[] = {{"psx.fast-loading", fast},   {"psx.cd-speed", speed},       {"psx.pgxp", pgxp},
                 {"psx.hd-textures", hd},      {"psx.crt-filter", crt},       {"psx.image-filtering", image},
                 {"psx.internal-resolution", res}, {"psx.rewind", rewind},    {"psx.8mb-ram", none},
                 {"psx.bezel", none},          {"psx.enhanced-audio", none}};
    if (!id) return nullptr;
    for (const auto& e : table)
        if (std::strcmp(e.id, id) == 0) return e.options;
    return nullptr;
}

// One static constructor per built-in unit, in this order.
__attribute__((constructor(200))) void psx_register_builtin_speed_plugins(void) {
    psx_mod_register_activation_plugin("psx.fast-loading", fast_loading_activate);
    psx_mod_register_activation_plugin("psx.cd-speed", cd_speed_activate);
}
__attribute__((constructor(201))) void psx_register_builtin_pgxp_plugin(void) {
    psx_mod_register_activation_plugin("psx.pgxp", pgxp_activate);
}
__attribute__((constructor(202))) void psx_register_builtin_bezel_plugin(void) {
    psx_mod_register_activation_plugin("psx.bezel", bezel_activate);
    // Nothing draws artwork around the picture yet: a plan with the bezel
    // is refused rather than started without it.
    FennrelV4::mod_register_unavailable_plugin("psx.bezel", "this build does not draw bezel artwork");
}
__attribute__((constructor(203))) void psx_register_builtin_ram_plugins(void) {
    psx_mod_register_activation_plugin("psx.8mb-ram", ram_8mb_activate);
}
__attribute__((constructor(204))) void psx_register_builtin_hd_textures_plugin(void) {
    psx_mod_register_activation_plugin("psx.hd-textures", hd_textures_activate);
}
__attribute__((constructor(205))) void psx_register_builtin_crt_filter_plugin(void) {
    psx_mod_register_activation_plugin("psx.crt-filter", crt_record);
    psx_mod_register_option_changed_plugin("psx.crt-filter", crt_changed);
}
__attribute__((constructor(206))) void psx_register_builtin_image_filtering_plugin(void) {
    psx_mod_register_activation_plugin("psx.image-filtering", image_record);
    psx_mod_register_option_changed_plugin("psx.image-filtering", image_changed);
}
__attribute__((constructor(207))) void psx_register_builtin_enhanced_audio_plugin(void) {
    psx_mod_register_activation_plugin("psx.enhanced-audio", enhanced_audio_activate);
    FennrelV4::mod_register_unavailable_plugin("psx.enhanced-audio", "this build has no high-quality SPU processing");
}
__attribute__((constructor(208))) void psx_register_builtin_rewind_plugin(void) {
    psx_mod_register_activation_plugin("psx.rewind", rewind_activate);
}
__attribute__((constructor(209))) void psx_register_builtin_internal_resolution_plugin(void) {
    psx_mod_register_activation_plugin("psx.internal-resolution", resolution_record);
    psx_mod_register_option_changed_plugin("psx.internal-resolution", resolution_changed);
}

}  // extern "C"
