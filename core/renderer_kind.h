// The renderer a run draws with, and the one rule for a renderer that
// cannot start: it gives way to the next of Vulkan, OpenGL, software.
#pragma once

#include <cstdint>
#include <cstring>

enum PsxRendererKind : int32_t {
    PSX_RENDERER_SOFTWARE = 0,
    PSX_RENDERER_OPENGL = 1,
    PSX_RENDERER_VULKAN = 2,
};

// "software", "opengl", "vulkan"; null for another value.
inline const char* psx_renderer_name(int32_t kind) {
    switch (kind) {
    case PSX_RENDERER_SOFTWARE: return "software";
    case PSX_RENDERER_OPENGL: return "opengl";
    case PSX_RENDERER_VULKAN: return "vulkan";
    default: return nullptr;
    }
}

// The kind a name stands for (exact lower-case words); false for any other text.
inline bool psx_renderer_parse(const char* text, PsxRendererKind* out) {
    for (int32_t k = PSX_RENDERER_SOFTWARE; k <= PSX_RENDERER_VULKAN; ++k)
        if (text && std::strcmp(text, psx_renderer_name(k)) == 0) {
            *out = PsxRendererKind(k);
            return true;
        }
    return false;
}

// The kind a fixed record's number stands for (0 software, 1 OpenGL,
// 2 Vulkan); `other` for any other number.
inline PsxRendererKind psx_renderer_from_index(int32_t index, PsxRendererKind other) {
    return index >= PSX_RENDERER_SOFTWARE && index <= PSX_RENDERER_VULKAN ? PsxRendererKind(index) : other;
}

// The kind that draws when `wanted` is asked for: `wanted` when it can start,
// else the next down the chain Vulkan -> OpenGL -> software that can.
// Software always can; a value outside the three is software.
template <class CanStart>
int32_t psx_renderer_fallback(int32_t wanted, CanStart can_start) {
    if (wanted != PSX_RENDERER_VULKAN && wanted != PSX_RENDERER_OPENGL) return PSX_RENDERER_SOFTWARE;
    for (int32_t k = wanted; k > PSX_RENDERER_SOFTWARE; --k)
        if (can_start(k)) return k;
    return PSX_RENDERER_SOFTWARE;
}
