// The debug command "native_text": a catalog's message looked up and
// encoded into glyph codes, or an accented glyph composed into a 4-bit font
// that lies in VRAM. Catalogs are named by file name only and read from the
// translations folder; nothing of the request reaches any other path.

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <nlohmann/json.hpp>

#include "core/checked_file.h"
#include "gpu/renderer_front.h"
#include "replace/native_text/native_text.h"

namespace FennrelV4 {

namespace {

using nlohmann::json;

// Returns the full length of the reply even when the buffer cuts it short, as snprintf does: a
// 40-byte reply into 16 bytes stores 15 and a NUL and returns 40. A null or zero-size buffer gets
// nothing, but the length still comes back.
int answer(const json& reply, char* out, size_t size) {
    // The replace handler turns invalid UTF-8 into U+FFFD; with the default handler dump would
    // throw on such a string.
    const std::string text = reply.dump(-1, ' ', false, json::error_handler_t::replace);
    if (out && size > 0) {
        const size_t n = std::min(text.size(), size - 1);
        std::copy_n(text.data(), n, out);
        out[n] = '\0';
    }
    return int(text.size());
}

// A refusal goes out the same way as an answer, so a caller tells them apart by "ok" in the JSON
// and not by the returned length.
int refuse(const std::string& why, char* out, size_t size) {
    return answer(json{{"ok", false}, {"error", why}}, out, size);
}

// A catalog file name: "<name>.json" without separators or a leading dot.
bool catalog_name_ok(const std::string& name) {
    // Six is one character plus ".json": "a.json" passes, a bare ".json" does not. The length has
    // to be tested first, because size() - 5 on the next line would wrap for a shorter name.
    if (name.size() < 6 || name.size() > 255 || name[0] == '.') return false;
    if (name.compare(name.size() - 5, 5, ".json") != 0) return false;
    // A JSON string can hold a NUL, and a path passed on as a C string would end there, ahead of
    // the ending checked above.
    return name.find_first_of("/\\:", 0) == std::string::npos && name.find('\0') == std::string::npos;
}

// The file's text, read as a regular file only (a FIFO in its place is
// never waited on) and held to the catalog's 8 MiB; `why` names anything
// else with its reason.
bool read_catalog(const std::string& path, std::string* text, std::string* why) {
    const psx_file::Outcome got = psx_file::read_capped(path, uint64_t(8) << 20, *text);
    if (got.ok()) return true;
    *why = got.refusal == psx_file::Refusal::missing ? "no catalog file " + path
                                                      : "catalog " + path + " is not read (" + got.reason() + ")";
    return false;
}

// An unsigned field within [0, limit]; `fallback` when absent.
bool field_u(const json& j, const char* key, uint64_t limit, uint64_t fallback, uint64_t* value, std::string* why) {
    const auto it = j.find(key);
    if (it == j.end()) {
        *value = fallback;
        return true;
    }
    // A JSON number above the int64 range reads back negative and so fails the second test instead
    // of passing the limit. A number written as 1.0 is a float to the parser and is refused too.
    if (!it->is_number_integer() || it->get<int64_t>() < 0 || uint64_t(it->get<int64_t>()) > limit) {
        *why = std::string("\"") + key + "\" must be a whole number from 0 to " + std::to_string(limit);
        return false;
    }
    *value = uint64_t(it->get<int64_t>());
    return true;
}

bool mark_of(const json& j, NativeGlyphMark* mark, std::string* why) {
    // The position in this list is cast straight to NativeGlyphMark, so the names must stand in
    // the order of the enum's values, and the loop's count of 7 must match.
    static const char* const names[] = {"acute", "tilde", "diaeresis", "inverted", "grave", "circumflex", "cedilla"};
    const auto it = j.find("mark");
    if (it != j.end() && it->is_string()) {
        for (uint32_t k = 0; k < 7; ++k)
            if (it->get<std::string>() == names[k]) {
                *mark = NativeGlyphMark(k);
                return true;
            }
    }
    *why = "\"mark\" must be acute, tilde, diaeresis, inverted, grave, circumflex or cedilla";
    return false;
}

// Copies the font rectangle out of VRAM, has native_font_compose work on the copy and writes the
// rectangle back when that succeeds, so a refusal leaves VRAM as it was. x counts VRAM words,
// while width counts pixels.
int compose_in_vram(const json& c, char* out, size_t size) {
    std::string why;
    uint64_t x = 0, y = 0, w = 0, h = 0, cw = 0, ch = 0, src = 0, dst = 0, strip = 0;
    // The chain stops at the first bad field, so `why` names that one; if it is still empty, c was
    // no object. The limits also keep the narrowing casts further down from losing bits.
    if (!c.is_object() || !field_u(c, "x", 1023, 0, &x, &why) || !field_u(c, "y", 511, 0, &y, &why) ||
        !field_u(c, "width", 4096, 0, &w, &why) || !field_u(c, "height", 512, 0, &h, &why) ||
        !field_u(c, "cell_width", 64, 0, &cw, &why) || !field_u(c, "cell_height", 64, 0, &ch, &why) ||
        !field_u(c, "source", 65535, 0, &src, &why) || !field_u(c, "target", 65535, 0, &dst, &why) ||
        !field_u(c, "strip_rows", 64, 0, &strip, &why))
        return refuse(why.empty() ? "\"compose\" must be an object" : why, out, size);
    NativeGlyphMark mark = acute;
    if (!mark_of(c, &mark, &why)) return refuse(why, out, size);
    // 4-bit pixels: four to a VRAM word, the leftmost in the low nibble.
    if (w % 4 != 0 || x + w / 4 > 1024 || y + h > 512)
        return refuse("the font must be a whole number of VRAM words inside VRAM", out, size);
    // A width of 256 pixels is 64 words, so x = 960 just reaches the edge at 1024. A zero width or
    // height passes the test above and is refused by native_font_compose.
    NativeFontAtlas atlas;
    atlas.width = uint32_t(w), atlas.height = uint32_t(h), atlas.cell_width = uint32_t(cw),
    atlas.cell_height = uint32_t(ch);
    atlas.pixels.resize(size_t(w) * size_t(h) / 2);
    for (uint64_t row = 0; row < h; ++row)
        for (uint64_t k = 0; k < w / 4; ++k) {
            const uint16_t v = gr_vram_read(int32_t(x + k), int32_t(y + row));
            // A row of w pixels takes w / 2 bytes and a word two: with w = 8, word k = 1 of row 1
            // lies at 4 + 2 = 6.
            const size_t at = size_t(row * w / 2 + 2 * k);
            atlas.pixels[at] = uint8_t(v & 0xFF);
            atlas.pixels[at + 1] = uint8_t(v >> 8);
        }
    if (!native_font_compose(atlas, uint16_t(src), uint16_t(dst), mark, why, uint32_t(strip)))
        return refuse(why, out, size);
    for (uint64_t row = 0; row < h; ++row)
        for (uint64_t k = 0; k < w / 4; ++k) {
            const size_t at = size_t(row * w / 2 + 2 * k);
            // Joined in the same byte order as it was split, so the cells other than the target go
            // back unchanged.
            gr_vram_write(int32_t(x + k), int32_t(y + row), uint16_t(atlas.pixels[at] | (atlas.pixels[at + 1] << 8)));
        }
    return answer(json{{"ok", true}, {"composed", dst}}, out, size);
}

}  // namespace

int native_text_debug_request(const char* request, const std::string& translations, const std::string& language,
                              char* out, size_t size) {
    if (out && size > 0) out[0] = '\0';
    // With exceptions off, bad JSON gives a discarded value, which is no object and is refused on
    // the next line. A null request becomes empty text and ends the same way.
    const json req = json::parse(request ? request : "", nullptr, false);
    if (!req.is_object()) return refuse("the request is not a JSON object", out, size);
    if (req.contains("compose")) return compose_in_vram(req["compose"], out, size);

    json reply{{"ok", true}};
    std::string text;
    if (req.contains("catalog")) {
        // A "catalog" of another type becomes an empty name, which catalog_name_ok refuses.
        const std::string name = req["catalog"].is_string() ? req["catalog"].get<std::string>() : std::string();
        if (!catalog_name_ok(name)) return refuse("\"catalog\" must be a file name ending in .json", out, size);
        if (translations.empty()) return refuse("no translations folder (the run has no game.toml)", out, size);
        std::string lang = language;
        if (req.contains("language") && req["language"].is_string()) lang = req["language"].get<std::string>();
        std::string file, why;
        if (!read_catalog(translations + "/" + name, &file, &why)) return refuse(why, out, size);
        NativeTextCatalog catalog;
        if (!catalog.load(file, lang, why)) return refuse(why, out, size);
        reply["entries"] = catalog.size();
        if (!req.contains("id")) return answer(reply, out, size);
        const std::string id = req["id"].is_string() ? req["id"].get<std::string>() : std::string();
        const NativeTextEntry* e = catalog.find(id);
        if (!e) return refuse("no message " + id + " in " + name, out, size);
        reply["entry"] = json{{"id", e->id}, {"original", e->original}, {"translation", e->translation},
                              {"source_sha256", e->source_sha256}};
        // Copied, since the catalog ends with this block while the encoder further down still
        // needs the text.
        text = e->translation;
    } else if (req.contains("text") && req["text"].is_string()) {
        text = req["text"].get<std::string>();
    } else {
        return refuse("name a \"catalog\" (with an \"id\"), a \"text\" or a \"compose\"", out, size);
    }
    if (!req.contains("glyphs")) return answer(reply, out, size);

    // The game's glyph list: its k-th character has the code first_code + k.
    std::string why;
    std::vector<uint32_t> glyphs;
    if (!req["glyphs"].is_string() || !native_text_utf8(req["glyphs"].get<std::string>(), glyphs, why))
        return refuse("\"glyphs\" must be UTF-8 text" + (why.empty() ? std::string() : ": " + why), out, size);
    uint64_t first = 0, v[8] = {};
    // These names stand in the order of the NativeTextLayout fields filled below; the first two
    // are the 32-bit ones, hence k < 2. A line or page size left out stays 0, which
    // native_text_encode refuses.
    const char* keys[8] = {"glyphs_per_line", "lines_per_page", "space_glyph", "line_break_bits",
                           "page_break_bits", "end_bits",       "glyph_bits",  "extra_glyph_bits"};
    if (!field_u(req, "first_code", 65535, 0, &first, &why)) return refuse(why, out, size);
    for (int k = 0; k < 8; ++k)
        if (!field_u(req, keys[k], k < 2 ? 0xFFFFFFFFull : 65535, 0, &v[k], &why)) return refuse(why, out, size);
    std::map<uint32_t, uint16_t> map;
    // emplace keeps the first code of a character listed twice: with first_code 16 and the list
    // "ABA", A is 16 and B is 17.
    for (size_t k = 0; k < glyphs.size(); ++k) map.emplace(glyphs[k], uint16_t(first + k));
    const NativeTextLayout layout{uint32_t(v[0]), uint32_t(v[1]), uint16_t(v[2]), uint16_t(v[3]),
                                  uint16_t(v[4]), uint16_t(v[5]), uint16_t(v[6]), uint16_t(v[7])};
    std::vector<uint16_t> codes;
    if (!native_text_encode(text, map, layout, codes, why)) return refuse(why, out, size);
    reply["codes"] = codes;
    return answer(reply, out, size);
}

}  // namespace FennrelV4
