/*
 * Turns the text of a capture file into records of image bytes and seed addresses by searching for
 * known keys rather than parsing JSON in full. read_captures cuts the text at each schema key, and
 * the helpers look up a value inside that slice and check its exact spelling. The first malformed
 * record ends the reading with a message.
 */
#include "native/mips2c/captures.h"

#include <cstdlib>
#include <cstring>

#include "native/capture/capture_store.h"

namespace fennrel::mips2c {

namespace {

// The text of a string value right after `"key": ` from `at`; npos when the
// key is missing before `end`.
size_t value_at(const std::string& text, const char* key, size_t at, size_t end) {
    // The key must be spelled with exactly one space after the colon. A hit at or past `end`
    // belongs to the next record and counts as missing.
    const std::string k = std::string("\"") + key + "\": ";
    const size_t p = text.find(k, at);
    return p == std::string::npos || p >= end ? std::string::npos : p + k.size();
}

// Accepts a value such as "0x80010000" in its quotes: three characters of opening, eight of
// digits, so the closing quote has to sit at offset 11. `after` receives the position just past
// that quote.
bool hex_string(const std::string& text, size_t at, uint32_t* out, size_t* after) {
    if (at == std::string::npos || text.compare(at, 3, "\"0x") != 0) return false;
    char* e = nullptr;
    const unsigned long v = std::strtoul(text.c_str() + at + 3, &e, 16);
    if (!e || *e != '"' || e - (text.c_str() + at) != 11) return false;
    *out = uint32_t(v);
    if (after) *after = size_t(e - text.c_str()) + 1;
    return true;
}

}  // namespace

// On failure `out` keeps the records read before the bad one. Text with no record of this schema
// gives an empty list and true.
bool read_captures(const std::string& text, std::vector<CaptureRecord>* out, std::string* error) {
    auto fail = [&](const std::string& m) {
        if (error) *error = m;
        return false;
    };
    out->clear();
    size_t at = 0;
    while ((at = text.find("\"schema\": \"fennrel overlay capture v3\"", at)) != std::string::npos) {
        // A record runs to the next schema key of whatever version; the 10 skips the current key,
        // its colon and space. Fields are therefore only found when they follow their record's
        // schema key.
        size_t end = text.find("\"schema\": ", at + 10);
        if (end == std::string::npos) end = text.size();
        CaptureRecord r;
        uint32_t load = 0;
        if (!hex_string(text, value_at(text, "load_addr", at, end), &load, nullptr))
            return fail("a record without a load address");
        const size_t sz = value_at(text, "size", at, end);
        if (sz == std::string::npos) return fail("a record without a size");
        const unsigned long size = std::strtoul(text.c_str() + sz, nullptr, 10);
        // The bound is checked before the resize below, so a corrupt size cannot ask for a huge
        // buffer.
        if (size == 0 || size > 0x800004ul) return fail("a record of a bad size");
        size_t b = value_at(text, "bytes_b64", at, end);
        if (b == std::string::npos || text[b] != '"') return fail("a record without bytes");
        const size_t close = text.find('"', b + 1);
        if (close == std::string::npos || close >= end) return fail("unterminated bytes");
        r.image.base = load;
        r.image.bytes.resize(size);
        const long n = overlay_base64_decode(text.c_str() + b + 1, close - b - 1, r.image.bytes.data(), size);
        if (n != long(size)) return fail("the bytes of a record are not base64 of its size");
        size_t s = value_at(text, "seeds", at, end);
        if (s == std::string::npos || text[s] != '[') return fail("a record without seeds");
        ++s;
        while (s < end && text[s] != ']') {
            uint32_t v = 0;
            size_t after = 0;
            if (!hex_string(text, s, &v, &after)) return fail("a bad seed");
            r.seeds.push_back(v);
            s = after;
            if (text.compare(s, 2, ", ") == 0) s += 2;
        }
        out->push_back(std::move(r));
        at = end;
    }
    return true;
}

}  // namespace fennrel::mips2c
