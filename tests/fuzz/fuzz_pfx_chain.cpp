// The post-effect chain parser: any text, with the built-in loader and with
// a loader that answers every other reference from memory.
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_target.h"
#include "present/postfx/pfx_chain.h"

namespace {

// Built-in references go to the real loader, and the rest are answered by length: the 9 characters
// of "fx/a.glsl" are refused with an error text, while an 8-character name gets a tiny shader. The
// copy takes 15 bytes, 14 characters and the terminator.
char* memory_loader(const char* reference, const char* folder, char* err, size_t err_size) {
    if (std::strncmp(reference, "builtin:", 8) == 0) return pfx_load_builtin(reference, folder, err, err_size);
    if (std::strlen(reference) % 3 == 0) {
        std::snprintf(err, err_size, "cannot open '%s'", reference);
        return nullptr;
    }
    char* t = static_cast<char*>(std::malloc(16));
    if (t) std::memcpy(t, "void main(){}\n", 15);
    return t;
}

// The return value and the chain must tell the same story, whichever loader was used.
void check(const PfxChain& c, int ok, const char* err) {
    if (!ok) {
        if (c.pass_count != 0 || !*err) std::abort();
        // Walks the whole array, since pass_count is zero here and a loop bounded by it would look
        // at nothing.
        for (const PfxPass& p : c.passes)
            if (p.shader) std::abort();
        return;
    }
    if (c.pass_count < 1 || c.pass_count > PFX_MAX_PASSES) std::abort();
    for (int i = 0; i < c.pass_count; ++i) {
        const PfxPass& p = c.passes[i];
        // The scale test is negated as a whole so that a NaN fails it too.
        if (!p.shader || p.input_count < 0 || p.input_count > PFX_MAX_INPUTS || p.uniform_count < 0 ||
            p.uniform_count > PFX_MAX_UNIFORMS || !(p.scale > 0.0f && p.scale <= 4.0f))
            std::abort();
        if (std::strlen(p.name) > 31 || (p.blend && i + 1 != c.pass_count)) std::abort();
        // A pass may read only passes before it: pass 1 may name source 0 but not 1. Negative
        // sources go down to PFX_SRC_HISTORY.
        for (int k = 0; k < p.input_count; ++k)
            if (p.inputs[k].source >= i || p.inputs[k].source < PFX_SRC_HISTORY) std::abort();
        for (int k = 0; k < p.uniform_count; ++k)
            if (p.uniforms[k].count < 1 || p.uniforms[k].count > 4) std::abort();
    }
    if (c.passes[c.pass_count - 1].scale != 1.0f) std::abort();
}

}  // namespace

FENNREL_FUZZ_TARGET(pfx_chain) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    char err[256];
    PfxChain c{};
    int ok = pfx_chain_parse(text.c_str(), "fuzz", nullptr, "", &c, err, sizeof err);
    check(c, ok, err);
    // Freed here because the second parse fills the same chain.
    pfx_chain_free(&c);
    ok = pfx_chain_parse(text.c_str(), "fuzz", memory_loader, "", &c, err, sizeof err);
    check(c, ok, err);
    const float v[4] = {1, 2, 3, 4};
    // Runs after a refused parse as well, so an empty chain must also be accepted.
    pfx_chain_set_uniform(&c, "u_x", 4, v);
    pfx_chain_free(&c);
    return 0;
}

FENNREL_FUZZ_SEEDS(pfx_chain) {
    using fennrel_fuzz::bytes_of;
    return {
        {"bloom.pfx", bytes_of(BLOOM_PFX)},
        {"fxaa.pfx", bytes_of(FXAA_PFX)},
        {"fxaa_hq.pfx", bytes_of(FXAA_HQ_PFX)},
        {"files.pfx", bytes_of("pfx 1\r\n# comment\npass a\n shader fx/a.glsl\n input u_tex source_down\n"
                               " input u_d depth\n scale 0.5\n format rgba16f\n filter nearest\n generated reuse\n"
                               " uniform u_x 1 2 3 4\npass b\n shader b.glsl # c\n input u_p a\n input u_h history\n"
                               " input u_m mask\n blend screen\n")},
        {"errors.pfx", bytes_of("pfx 1\npass a\nuniform u_x 0x\n")},
    };
}
