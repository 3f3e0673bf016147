// The launcher window's few OpenGL calls, looked up through SDL's GL loader
// once its context is current (nothing links libGL).
#pragma once

#include <cstdint>

namespace fennrel::launcher_window {

struct GlCalls {
    void (*GenTextures)(int, unsigned*) = nullptr;
    void (*DeleteTextures)(int, const unsigned*) = nullptr;
    void (*BindTexture)(unsigned, unsigned) = nullptr;
    void (*TexParameteri)(unsigned, unsigned, int) = nullptr;
    void (*PixelStorei)(unsigned, int) = nullptr;
    void (*TexImage2D)(unsigned, int, int, int, int, int, unsigned, unsigned, const void*) = nullptr;
    void (*GetIntegerv)(unsigned, int*) = nullptr;
    void (*Viewport)(int, int, int, int) = nullptr;
    void (*ClearColor)(float, float, float, float) = nullptr;
    void (*Clear)(unsigned) = nullptr;
    void (*ReadPixels)(int, int, int, int, unsigned, unsigned, void*) = nullptr;
    void (*ReadBuffer)(unsigned) = nullptr;
    void (*Finish)() = nullptr;
};

// The table, looked up at the first call with a current context; entries
// the driver lacks stay null (callers check).
const GlCalls& gl();
// Forgets the table (the context it came from is gone).
void gl_reset();

constexpr unsigned kGlTexture2D = 0x0DE1;
constexpr unsigned kGlTextureMinFilter = 0x2801;
constexpr unsigned kGlTextureMagFilter = 0x2800;
constexpr unsigned kGlTextureWrapS = 0x2802;
constexpr unsigned kGlTextureWrapT = 0x2803;
constexpr unsigned kGlLinear = 0x2601;
constexpr unsigned kGlClampToEdge = 0x812F;
constexpr unsigned kGlUnpackAlignment = 0x0CF5;
constexpr unsigned kGlPackAlignment = 0x0D05;
constexpr unsigned kGlRgba = 0x1908;
constexpr unsigned kGlUnsignedByte = 0x1401;
constexpr unsigned kGlMaxTextureSize = 0x0D33;
constexpr unsigned kGlColorBufferBit = 0x4000;
constexpr unsigned kGlBack = 0x0405;

}  // namespace fennrel::launcher_window
