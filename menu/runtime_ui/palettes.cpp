// The named palettes of the launcher and the in-game menus.
#include <cctype>

#include "launcher/launcher_theme.h"

namespace {

// Builds a complete LauncherTheme from constant tables: a name is matched on its first two or
// three letters, whatever their case, to an enumerator, and make() copies that palette's colours
// out of kRgb and adds the values common to all palettes. The enumerators are column indices into
// kRgb, so their order must match the order of the triples in each of its rows, and kPaletteCount
// must stay last because it sizes that dimension. The fixed entry points at the end skip the name
// matching. No state is kept between calls, and each theme is returned by value.
enum Palette { kPs, kFallback, kGba, kNds, kN64, kNes, kGbc, kGb, kGenesis, kPaletteCount };

// Red, green, blue of slots 0..12 by palette (every alpha is 1).
constexpr float kRgb[13][kPaletteCount][3] = {
    {{0.039f, 0.047f, 0.078f}, {0.039f, 0.051f, 0.086f}, {0.047f, 0.043f, 0.09f}, {0.035f, 0.043f, 0.055f},
     {0.075f, 0.078f, 0.086f}, {0.051f, 0.055f, 0.063f}, {0.055f, 0.039f, 0.063f}, {0.043f, 0.055f, 0.031f},
     {0.035f, 0.047f, 0.075f}},
    {{0.063f, 0.078f, 0.122f}, {0.071f, 0.09f, 0.145f}, {0.082f, 0.075f, 0.145f}, {0.059f, 0.071f, 0.086f},
     {0.106f, 0.11f, 0.122f}, {0.086f, 0.094f, 0.106f}, {0.09f, 0.063f, 0.102f}, {0.071f, 0.09f, 0.051f},
     {0.059f, 0.082f, 0.129f}},
    {{0.071f, 0.094f, 0.149f}, {0.078f, 0.102f, 0.157f}, {0.094f, 0.086f, 0.165f}, {0.075f, 0.086f, 0.102f},
     {0.098f, 0.102f, 0.114f}, {0.098f, 0.106f, 0.118f}, {0.102f, 0.071f, 0.114f}, {0.082f, 0.102f, 0.059f},
     {0.067f, 0.094f, 0.149f}},
    {{0.11f, 0.153f, 0.251f}, {0.125f, 0.165f, 0.243f}, {0.145f, 0.133f, 0.247f}, {0.114f, 0.133f, 0.157f},
     {0.145f, 0.153f, 0.169f}, {0.149f, 0.161f, 0.18f}, {0.157f, 0.106f, 0.176f}, {0.122f, 0.153f, 0.086f},
     {0.106f, 0.153f, 0.235f}},
    {{0.086f, 0.114f, 0.18f}, {0.106f, 0.137f, 0.208f}, {0.118f, 0.11f, 0.2f}, {0.094f, 0.11f, 0.129f},
     {0.125f, 0.129f, 0.145f}, {0.125f, 0.137f, 0.153f}, {0.129f, 0.09f, 0.145f}, {0.098f, 0.125f, 0.071f},
     {0.082f, 0.114f, 0.176f}},
    {{0.129f, 0.176f, 0.271f}, {0.145f, 0.188f, 0.278f}, {0.161f, 0.149f, 0.271f}, {0.133f, 0.165f, 0.192f},
     {0.176f, 0.184f, 0.204f}, {0.173f, 0.188f, 0.212f}, {0.18f, 0.125f, 0.204f}, {0.141f, 0.176f, 0.098f},
     {0.122f, 0.173f, 0.263f}},
    {{0.157f, 0.196f, 0.282f}, {0.169f, 0.208f, 0.314f}, {0.204f, 0.188f, 0.325f}, {0.204f, 0.235f, 0.267f},
     {0.204f, 0.212f, 0.235f}, {0.2f, 0.216f, 0.239f}, {0.235f, 0.161f, 0.263f}, {0.18f, 0.22f, 0.125f},
     {0.149f, 0.204f, 0.298f}},
    {{0.18f, 0.49f, 1.0f}, {0.604f, 0.361f, 1.0f}, {0.463f, 0.427f, 0.945f}, {0.078f, 0.788f, 0.886f},
     {0.878f, 0.227f, 0.184f}, {0.898f, 0.196f, 0.153f}, {0.859f, 0.239f, 0.616f}, {0.545f, 0.675f, 0.059f},
     {0.09f, 0.635f, 0.902f}},
    {{0.102f, 0.353f, 0.839f}, {0.431f, 0.247f, 0.812f}, {0.325f, 0.29f, 0.741f}, {0.047f, 0.553f, 0.667f},
     {0.686f, 0.145f, 0.114f}, {0.659f, 0.118f, 0.09f}, {0.643f, 0.157f, 0.451f}, {0.376f, 0.51f, 0.098f},
     {0.055f, 0.451f, 0.702f}},
    {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {0.02f, 0.043f, 0.055f}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1},
     {0.043f, 0.055f, 0.031f}, {1, 1, 1}},
    {{0.18f, 0.49f, 1.0f}, {0.604f, 0.361f, 1.0f}, {0.463f, 0.427f, 0.945f}, {0.329f, 0.573f, 0.929f},
     {0.204f, 0.451f, 0.878f}, {0.898f, 0.196f, 0.153f}, {0.604f, 0.361f, 1.0f}, {0.604f, 0.361f, 1.0f},
     {0.09f, 0.635f, 0.902f}},
    {{0.91f, 0.925f, 0.961f}, {0.925f, 0.933f, 0.965f}, {0.922f, 0.918f, 0.957f}, {0.925f, 0.941f, 0.957f},
     {0.929f, 0.933f, 0.945f}, {0.925f, 0.925f, 0.933f}, {0.937f, 0.918f, 0.945f}, {0.914f, 0.929f, 0.878f},
     {0.914f, 0.929f, 0.961f}},
    {{0.494f, 0.541f, 0.639f}, {0.529f, 0.565f, 0.659f}, {0.525f, 0.51f, 0.647f}, {0.557f, 0.596f, 0.639f},
     {0.541f, 0.557f, 0.596f}, {0.541f, 0.557f, 0.588f}, {0.596f, 0.541f, 0.62f}, {0.545f, 0.573f, 0.475f},
     {0.498f, 0.545f, 0.643f}},
};
// Slots 13..15, the same in every palette.
constexpr float kShared[3][3] = {{0.275f, 0.89f, 0.608f}, {0.961f, 0.698f, 0.235f}, {0.22f, 0.882f, 0.902f}};
// Copied slot by slot into t.metrics for every palette, so the position of a number here is its
// index there.
constexpr float kMetrics[15] = {0, 0, 0, 0.18f, 4, 8, 16, 24, 6, 14, 44, 18, 34, 13, 2.5f};

// p must be a real palette, never kPaletteCount, which would index past the end of a kRgb row.
LauncherTheme make(Palette p) {
    LauncherTheme t{};
    for (int s = 0; s < 16; ++s) {
        // Slots 0 to 12 vary by palette and the last three do not: s = 14 reads kShared[1], which
        // is 0.961, 0.698, 0.235.
        const float* rgb = s < 13 ? kRgb[s][p] : kShared[s - 13];
        t.colors[s][0] = rgb[0];
        t.colors[s][1] = rgb[1];
        t.colors[s][2] = rgb[2];
        t.colors[s][3] = 1.0f;
    }
    for (int m = 0; m < 15; ++m) t.metrics[m] = kMetrics[m];
    // The launcher's scanline overlay: on in the fallback, Genesis and NES
    // palettes (no menu renderer reads it).
    t.flag = p == kFallback || p == kGenesis || p == kNes ? 1 : 0;
    return t;
}

}  // namespace

extern "C" {

// Only the leading letters decide, so "PS" and "psx" both give kPs. A null, empty or unmatched
// name gives the fallback palette, so the caller gets a usable theme for any input.
LauncherTheme launcher_theme_by_name(const char* name) {
    if (!name) return make(kFallback);
    // The cast matters because tolower is undefined for negative arguments other than EOF, and
    // plain char may be signed.
    auto at = [&](int i) { return char(std::tolower(static_cast<unsigned char>(name[i]))); };
    const char a = at(0);
    // Each character is read only once the one before it is known not to be the terminator, which
    // keeps short names from being read past their end.
    if (!a) return make(kFallback);
    const char b = at(1);
    if (a == 'p' && b == 's') return make(kPs);
    if (a == 'g' && b == 'b') {
        // Index 2 exists because b is a letter here. For "gb" it holds the terminator, which
        // matches neither test and falls to kGb, as "gbx" does.
        const char c = at(2);
        if (c == 'a') return make(kGba);
        if (c == 'c') return make(kGbc);
        return make(kGb);
    }
    if (a == 'g' && b == 'e') return make(kGenesis);
    // Testing b first keeps a lone "n" from reading index 2, beyond its terminator. All three
    // letters must match here, so "ne" ends up in the fallback.
    if (a == 'n' && b) {
        const char c = at(2);
        if (b == 'd' && c == 's') return make(kNds);
        if (b == '6' && c == '4') return make(kN64);
        if (b == 'e' && c == 's') return make(kNes);
    }
    return make(kFallback);
}

LauncherTheme launcher_theme_n64(void) { return make(kN64); }
LauncherTheme launcher_theme_nes(void) { return make(kNes); }
LauncherTheme launcher_theme_gbc(void) { return make(kGbc); }
LauncherTheme launcher_theme_gb(void) { return make(kGb); }
LauncherTheme launcher_theme_genesis(void) { return make(kGenesis); }

}  // extern "C"
