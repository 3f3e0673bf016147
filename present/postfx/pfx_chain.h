// Post-effect chains: the "pfx 1" text that lists fragment-shader passes run
// over the finished picture, the parsed chain, the loaders of the shader
// texts the passes name, and the built-in presets (bloom, FXAA, FXAA high
// quality) with their shaders.
#pragma once

#include <cstddef>
#include <cstdint>

enum : int32_t {
    PFX_MAX_PASSES = 16,
    PFX_MAX_INPUTS = 4,
    PFX_MAX_UNIFORMS = 8,
    PFX_NAME_SIZE = 32,
    // The largest shader file a chain may name.
    PFX_MAX_SHADER_BYTES = 1048576,
};

// Input sources other than an earlier pass (whose index is 0 or more).
enum : int32_t {
    PFX_SRC_SOURCE = -1,
    PFX_SRC_MASK = -2,
    PFX_SRC_SOURCE_DOWN = -3,
    PFX_SRC_DEPTH = -4,
    PFX_SRC_HISTORY = -5,
};

struct PfxInput {
    char sampler[PFX_NAME_SIZE];
    int32_t source;
};

struct PfxUniform {
    char name[PFX_NAME_SIZE];
    int32_t count;  // 1..4
    float values[4];
};

struct PfxPass {
    char name[PFX_NAME_SIZE];
    char* shader;     // owned heap text, the fragment shader body
    float scale;      // output size relative to the picture
    int32_t format;   // 0 rgba8, 1 rgba16f
    int32_t filter;   // 0 linear, 1 nearest
    int32_t generated;  // 1 reuse the last real frame's output, 0 run
    int32_t blend;    // 0 replace, 1 screen
    int32_t input_count;
    int32_t uniform_count;
    PfxInput inputs[PFX_MAX_INPUTS];
    PfxUniform uniforms[PFX_MAX_UNIFORMS];
};

struct PfxChain {
    char name[PFX_NAME_SIZE];
    int32_t pass_count;
    int32_t mask_wanted;
    int32_t depth_wanted;
    PfxPass passes[PFX_MAX_PASSES];
};

// A loader of shader references: a heap copy of the shader text (freed with
// free()), or null with a message in `err`.
typedef char* (*PfxShaderLoader)(const char* reference, const char* folder, char* err, size_t err_size);

extern const char* const BLOOM_PFX;
extern const char* const FXAA_PFX;
extern const char* const FXAA_HQ_PFX;

extern "C" {

int32_t pfx_chain_parse(const char* text, const char* name, PfxShaderLoader loader, const char* folder,
                        PfxChain* chain, char* err, size_t err_size);
// A chain file: a .pfx chain (any other name too), or one .glsl fragment
// program, run as a one-pass chain whose body reads the picture as `u_tex`.
// A .glslp preset is refused with its reason.
int32_t pfx_chain_load_file(const char* path, PfxChain* chain, char* err, size_t err_size);
enum PfxFileKind : int32_t { PFX_FILE_CHAIN = 0, PFX_FILE_GLSL = 1, PFX_FILE_GLSLP = 2 };
PfxFileKind pfx_file_kind(const char* path);
int32_t pfx_chain_builtin(const char* preset, PfxChain* chain, char* err, size_t err_size);
const char* pfx_builtin_shader(const char* name);
void pfx_chain_free(PfxChain* chain);
int32_t pfx_chain_set_uniform(PfxChain* chain, const char* name, int32_t count, const float* values);

// The two loaders: built-in shaders only, and files beside the chain (or
// built-in shaders).
char* pfx_load_builtin(const char* reference, const char* folder, char* err, size_t err_size);
char* pfx_load_file(const char* reference, const char* folder, char* err, size_t err_size);

}  // extern "C"
