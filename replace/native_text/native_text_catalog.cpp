// Native-text catalogs: a JSON file of translated messages by text ID, read
// with the strictness of a plain JSON reader (no comments, nesting at most
// 200 deep) and checked message by message. A failed load leaves nothing.
#include <nlohmann/json.hpp>

#include <stdexcept>

#include "replace/native_text/native_text.h"

namespace FennrelV4 {

namespace {

// 8 shifted left by 20 is 8388608 bytes, compared with the text before any parsing.
constexpr size_t kCatalogMaxBytes = size_t(8) << 20;
constexpr int kMaxDepth = 200;
constexpr size_t kMaxIdBytes = 160;

struct TooDeep : std::runtime_error {
    TooDeep() : std::runtime_error("JSON nesting deeper than 200 levels") {}
};

// A key's string, or "" for a missing key or another type.
std::string string_of(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return std::string();
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::string();
    return it->get<std::string>();
}

// `schema` as a number truncated to an integer (0 for anything else).
bool schema_is_one(const nlohmann::json& root) {
    const auto it = root.find("schema");
    if (it == root.end()) return false;
    if (it->is_number_integer()) return it->get<int64_t>() == 1;
    if (it->is_number_unsigned()) return it->get<uint64_t>() == 1;
    if (it->is_number_float()) {
        const double v = it->get<double>();
        // The range that truncates to 1, so 1.0 and 1.9 pass while 2.0 does not.
        return v >= 1.0 && v < 2.0;
    }
    return false;
}

// Capital hex digits are refused as well.
bool is_sha256_hex(const std::string& s) {
    if (s.size() != 64) return false;
    for (const char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace

// Decodes one sequence per round: the lead byte gives the length, its first value bits and the
// least value allowed at that length, and continuation bytes add 6 bits each. C3 A9 starts as 3
// and becomes (3 << 6) | 0x29 = 0xE9.
bool native_text_utf8(const std::string& text, std::vector<uint32_t>& code_points, std::string& error) {
    code_points.clear();
    error.clear();
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const uint8_t lead = p[i];
        // A zero byte is left out of this range and ends in the error below, so embedded
        // terminators are refused.
        if (lead >= 0x01 && lead <= 0x7F) {
            code_points.push_back(lead);
            ++i;
            continue;
        }
        size_t len = 0;
        uint32_t value = 0, least = 0;
        // C0 and C1 are missing because they could only begin overlong forms, and leads above F4
        // because their values would pass 0x10FFFF.
        if (lead >= 0xC2 && lead <= 0xDF) len = 2, value = lead & 0x1Fu, least = 0x80;
        else if (lead >= 0xE0 && lead <= 0xEF) len = 3, value = lead & 0x0Fu, least = 0x800;
        else if (lead >= 0xF0 && lead <= 0xF4) len = 4, value = lead & 0x07u, least = 0x10000;
        else {
            error = "Invalid UTF-8 text";
            return false;
        }
        if (n - i < len) {
            error = "Truncated UTF-8 text";
            return false;
        }
        for (size_t k = 1; k < len; ++k) {
            const uint8_t c = p[i + k];
            if (c < 0x80 || c > 0xBF) {
                error = "Invalid UTF-8 continuation";
                return false;
            }
            value = (value << 6) | (c & 0x3Fu);
        }
        // Catches what the lead byte alone cannot: E0 80 80 gives 0, below the 0x800 of its
        // length, and ED A0 80 gives the surrogate 0xD800.
        if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
            error = "Invalid Unicode scalar";
            return false;
        }
        code_points.push_back(value);
        i += len;
    }
    return true;
}

// Parses, checks the outer shape, then checks entries one by one into a separate map. The old
// contents go first, so a failed load does not keep the previous catalog.
bool NativeTextCatalog::load(const std::string& json_text, const std::string& language, std::string& error) {
    entries_.clear();
    error.clear();
    if (json_text.size() > kCatalogMaxBytes) {
        error = "Translation catalog exceeds 8 MiB";
        return false;
    }
    nlohmann::json root;
    try {
        root = nlohmann::json::parse(
            json_text,
            [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
                // Throwing is how the callback stops the parser; the exception leaves parse and is
                // caught below like a syntax error.
                if (depth > kMaxDepth) throw TooDeep();
                return true;
            },
            true, false);
    } catch (const std::exception& e) {
        error = e.what();
        if (error.empty()) error = "JSON parse error";
        return false;
    }
    // The order matters: the object test guards the lookups, and contains comes before
    // root["entries"] because indexing a missing key would insert it.
    const bool shape = root.is_object() && schema_is_one(root) && !string_of(root, "language").empty() &&
                       (language.empty() || string_of(root, "language") == language) && root.contains("entries") &&
                       root["entries"].is_array();
    if (!shape) {
        error = "Expected native-text schema 1 and the selected language";
        return false;
    }
    std::map<std::string, NativeTextEntry> fresh;
    std::vector<uint32_t> scratch;
    for (const nlohmann::json& e : root["entries"]) {
        NativeTextEntry entry{string_of(e, "id"), string_of(e, "original"), string_of(e, "translation"),
                              string_of(e, "source_sha256")};
        // string_of gives "" both for a missing translation and for an empty one, so this tells
        // them apart: an empty string is accepted, a missing key is not.
        const bool translation_is_string = e.is_object() && e.contains("translation") && e["translation"].is_string();
        if (!e.is_object() || entry.id.empty() || entry.id.size() > kMaxIdBytes || entry.original.empty() ||
            !translation_is_string || fresh.count(entry.id)) {
            error = "Invalid or duplicate translation ID: " + entry.id;
            return false;
        }
        if (!is_sha256_hex(entry.source_sha256)) {
            error = "Missing source SHA-256: " + entry.id;
            return false;
        }
        std::string why;
        // Only the verdict is wanted; the decoded values in scratch are overwritten by the next
        // call.
        if (!native_text_utf8(entry.original, scratch, why) || !native_text_utf8(entry.translation, scratch, why)) {
            error = entry.id + ": " + why;
            return false;
        }
        // Copied so that the map key does not depend on the entry that is moved in the next line.
        const std::string id = entry.id;
        fresh.emplace(id, std::move(entry));
    }
    // Reached only when all entries have passed, so one bad entry rejects the whole catalog.
    entries_ = std::move(fresh);
    return true;
}

// Points into the map itself, which is why a later load ends its validity.
const NativeTextEntry* NativeTextCatalog::find(const std::string& id) const {
    const auto it = entries_.find(id);
    return it == entries_.end() ? nullptr : &it->second;
}

}  // namespace FennrelV4
