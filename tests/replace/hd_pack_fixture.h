// Shared helpers of the texture-pack tests: a pack folder in a private temp
// folder, PNG files, and a 1 MiB VRAM array.
#pragma once

#include <png.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "replace/hd/duck_pack.h"
#include "replace/hd/duck_pack_internal.h"
#include "temp_folder.h"

namespace hd_test {

namespace fs = std::filesystem;

// Writes a w x h RGBA PNG filled with one colour (or the given pixels).
inline bool write_png(const fs::path& path, uint32_t w, uint32_t h, uint32_t rgba,
                      const std::vector<uint8_t>* pixels = nullptr) {
    // A caller's pixels must hold w * h * 4 bytes in R, G, B, A order, as the write below takes
    // its sizes from w and h alone.
    std::vector<uint8_t> px;
    if (pixels) {
        px = *pixels;
    } else {
        px.resize(size_t(w) * h * 4);
        // Red sits in the top byte: 0xFF800040 becomes the bytes FF 80 00 40, so alpha is 0x40.
        for (size_t i = 0; i < px.size(); i += 4) {
            px[i] = uint8_t(rgba >> 24), px[i + 1] = uint8_t(rgba >> 16), px[i + 2] = uint8_t(rgba >> 8);
            px[i + 3] = uint8_t(rgba);
        }
    }
    // With an error code the call does not throw; a folder that can't be made shows up as a failed
    // write and a false result.
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = w;
    img.height = h;
    img.format = PNG_FORMAT_RGBA;
    // The first 0 asks for no conversion to 8 bits, the second for tightly packed rows.
    return png_image_write_to_file(&img, path.c_str(), 0, px.data(), 0, nullptr) != 0;
}

// Binary mode keeps "\r\n" and "\n" as the test wrote them. An existing file is replaced, and a
// failure is not reported.
inline void write_text(const fs::path& path, const std::string& text) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string name_of(const DuckTextureKey& k) {
    char buf[192];
    return duck_texture_format_name(&k, buf, sizeof buf) ? buf : "";
}

// A pmax of 0 stands for the mode's full range: 15 in mode 0, 255 in mode 1. Mode 2 stores 0
// whatever is passed.
inline DuckTextureKey upload_key(uint8_t mode, uint64_t texture_hash, uint64_t palette_hash, uint16_t w, uint16_t h,
                                 uint16_t rw, uint16_t rh, uint8_t pmin = 0, uint8_t pmax = 0) {
    DuckTextureKey k{};
    k.mode = mode;
    k.texture_hash = texture_hash;
    k.palette_hash = palette_hash;
    k.width = w;
    k.height = h;
    k.region_width = rw;
    k.region_height = rh;
    k.palette_min = pmin;
    k.palette_max = mode == 2 ? 0 : (pmax ? pmax : (mode == 0 ? 15 : 255));
    return k;
}

struct Vram {
    // 1024 * 512 words of two bytes each, all zero at the start.
    std::vector<uint16_t> words = std::vector<uint16_t>(524288, 0);
    // No wrapping: x = 1024 on row 0 is word 1024, the first word of row 1.
    uint16_t& at(uint32_t x, uint32_t y) { return words[size_t(y) * 1024 + x]; }
    void fill(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint16_t v) {
        for (uint32_t r = 0; r < h; ++r)
            for (uint32_t c = 0; c < w; ++c) at(x + c, y + r) = v;
    }
    uint64_t hash(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
        return duck_texture_hash_rect(words.data(), words.size(), x, y, w, h);
    }
};

// Owns one pack for a scope. The result of the create call is not kept, so a test looks at `pack`
// and `message` to learn how it went.
struct PackHandle {
    DuckTexturePack* pack = nullptr;
    std::string message;
    explicit PackHandle(const fs::path& root) {
        char msg[1024] = "";
        duck_texture_pack_create(root.c_str(), &pack, msg, sizeof msg);
        message = msg;
    }
    ~PackHandle() { duck_texture_pack_destroy(pack); }
    DuckTexturePack* operator->() const { return pack; }
    DuckTexturePackInfo info() const {
        DuckTexturePackInfo i{};
        duck_texture_pack_get_info(pack, &i);
        return i;
    }
};

// The query borrows the words of `v`, so that Vram must outlive it.
inline HdTextureDrawQuery query(Vram& v, uint16_t page_x, uint16_t page_y, uint8_t mode, uint8_t u0, uint8_t v0,
                                uint8_t u1, uint8_t v1, uint16_t clut_x = 0, uint16_t clut_y = 0) {
    HdTextureDrawQuery q{};
    q.page_x = page_x;
    q.page_y = page_y;
    q.mode = mode;
    q.u_min = u0, q.v_min = v0, q.u_max = u1, q.v_max = v1;
    q.clut_x = clut_x, q.clut_y = clut_y;
    q.vram = v.words.data();
    q.vram_words = v.words.size();
    return q;
}

// Directory order is unspecified, so the names are sorted to compare with a fixed list. Subfolders
// are listed by name but not entered, and a missing folder gives an empty list.
inline std::vector<std::string> files_in(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        out.push_back(it->path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace hd_test
