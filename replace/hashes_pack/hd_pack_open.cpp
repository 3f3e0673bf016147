// Opening a Hashes.ini-layout pack: the two folder forms, the key syntax of
// file names and Hashes.ini lines, the pack identity and the entry queries.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/checked_file.h"
#include "replace/hashes_pack/hd_pack_internal.h"

namespace fs = std::filesystem;
using namespace hd_pack;

namespace {

// Hashes.ini is a small text file; a larger one is refused by name rather
// than read whole.
constexpr uint64_t kMaxIniBytes = 0x4000000;

// Does nothing without a buffer; a text that is too long is cut short but still terminated.
void error_text(char* msg, size_t size, const char* text) {
    if (msg && size) std::snprintf(msg, size, "%s", text);
}

// The error_code form makes a failed query count as "not a regular file" instead of throwing.
bool is_regular(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);  // follows links
}

// Takes one to eight hex digits of either case, so the value cannot overflow 32 bits; "1aF" gives
// 0x1AF. On failure *out is left untouched.
bool hex_part(const std::string& s, uint32_t* out) {
    if (s.empty() || s.size() > 8) return false;
    uint32_t v = 0;
    for (char c : s) {
        const unsigned char u = static_cast<unsigned char>(c);
        uint32_t d;
        if (u >= '0' && u <= '9') d = u - '0';
        else if (u >= 'a' && u <= 'f') d = u - 'a' + 10;
        else if (u >= 'A' && u <= 'F') d = u - 'A' + 10;
        else return false;
        v = v << 4 | d;
    }
    *out = v;
    return true;
}

std::string lower(std::string s) {
    // The cast matters: tolower on a negative char is undefined.
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Ignores case, and a name that is nothing but the suffix also counts.
bool ends_with_replacements(const std::string& name) {
    static const std::string suffix = "-texture-replacements";
    const std::string l = lower(name);
    return l.size() >= suffix.size() && l.compare(l.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Reads Hashes.ini into the value map; a missing file adds nothing. False
// (with the message naming the file and why) for one that is there but
// cannot be read: a folder, a FIFO, a device, one past 64 MiB. The open
// never waits.
bool read_ini(const fs::path& path, std::unordered_map<uint64_t, std::string>* values, std::string* error) {
    std::string text;
    const psx_file::Outcome got = psx_file::read_capped(path.string(), kMaxIniBytes, text);
    // Hashes.ini is optional at this point: a missing one succeeds and leaves the map empty.
    if (got.refusal == psx_file::Refusal::missing) return true;
    if (!got.ok()) {
        *error = "Hashes.ini is not read (" + got.reason() + "): " + path.string();
        return false;
    }
    parse_hashes_ini(text, values);
    return true;
}

}  // namespace

namespace hd_pack {

std::string trim(const std::string& text) {
    const char* ws = " \t\n\v\f\r";
    const size_t a = text.find_first_not_of(ws);
    if (a == std::string::npos) return {};
    const size_t b = text.find_last_not_of(ws);
    return text.substr(a, b - a + 1);
}

// Accepts exactly one dash, with hex on the left and hex or "index" on the right. Both halves are
// parsed before anything is stored, so a failure leaves the outputs alone, and either output may
// be null. "1a2b-INDEX" gives texture 0x1A2B and palette kIndexPalette.
bool parse_key_text(const std::string& text, uint32_t* texture, uint32_t* palette) {
    const size_t dash = text.find('-');
    if (dash == std::string::npos || text.find('-', dash + 1) != std::string::npos) return false;
    uint32_t t = 0, p = 0;
    const std::string pal = lower(text.substr(dash + 1));
    if (pal == "index") p = kIndexPalette;
    else if (!hex_part(pal, &p)) return false;
    if (!hex_part(text.substr(0, dash), &t)) return false;
    if (texture) *texture = t;
    if (palette) *palette = p;
    return true;
}

// Only the last extension is removed, so the rest of the name must be a key by itself: "1a-2b.PNG"
// passes, "1a-2b.old.png" does not.
bool parse_png_filename(const std::string& path, uint32_t* texture, uint32_t* palette) {
    const fs::path p(path);
    if (lower(p.extension().string()) != ".png") return false;
    return parse_key_text(p.stem().string(), texture, palette);
}

void parse_hashes_ini(const std::string& text, std::unordered_map<uint64_t, std::string>* values) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // The last line may lack a newline; it then runs to the end of the text.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        line = trim(line);
        // Blank lines, # comments and [section] headers carry no entry. Lines with no '=' or with
        // a bad key are skipped below as well, so one bad line does not spoil the rest.
        if (line.empty() || line[0] == '#' || line[0] == '[') continue;
        // Splits at the first '=', so a value may contain more of them: "1-2=a=b" gives "a=b".
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        uint32_t t = 0, p = 0;
        if (!parse_key_text(trim(line.substr(0, eq)), &t, &p)) continue;
        std::string value = trim(line.substr(eq + 1));
        // An empty value is ignored rather than stored, so it does not wipe out an earlier value
        // for the same key.
        if (value.empty()) continue;
        (*values)[key_of(t, p)] = std::move(value);
    }
}

uint32_t identity_of(std::vector<uint64_t> keys) {
    // Sorting makes the identity depend on the set of keys alone, not on the order they were
    // collected in.
    std::sort(keys.begin(), keys.end());
    uint32_t h = 0x811C9DC5u;
    for (uint64_t k : keys)
        for (int i = 0; i < 8; ++i) {
            // Folds in the key's eight bytes from the lowest up by shifting, so the result does
            // not depend on the machine's byte order.
            h ^= uint32_t((k >> (8 * i)) & 0xFF);
            h *= 0x01000193u;
        }
    // Zero is raised to 1 because hd_texture_pack_identity returns 0 for a null pack.
    return h <= 1 ? 1 : h;
}

// The output is cleared first, so after a failure it is empty and holds no stale bytes. An empty
// file counts as a failure.
bool read_file(const std::string& path, uint64_t limit, std::vector<uint8_t>* out) {
    out->clear();
    // Never blocks on a FIFO or device; a regular file of 1 byte to `limit`.
    std::string text;
    if (!psx_file::read_capped(path, limit, text).ok() || text.empty()) return false;
    out->assign(text.begin(), text.end());
    return true;
}

}  // namespace hd_pack

HdTexturePack::HdTexturePack() {
    entries.max_load_factor(1.0f);
    texture_hashes.max_load_factor(1.0f);
    serial_map.max_load_factor(1.0f);
}

extern "C" {

// Builds the pack in steps, any of which may fail with a message. *out stays null until the pack
// is complete, and the unique_ptr frees a half-built one on every early return. On success the
// caller owns the pack and must pass it to hd_texture_pack_destroy.
bool hd_texture_pack_create(const char* root_text, HdTexturePack** out, char* msg, size_t size) {
    if (out) *out = nullptr;
    if (msg && size) msg[0] = '\0';
    if (!out) {
        error_text(msg, size, "out_pack is null");
        return false;
    }
    std::unique_ptr<HdTexturePack> pack;
    try {
        std::string given = root_text ? root_text : "";
        // The environment variable is consulted only when the caller gives a null or empty root.
        if (given.empty()) {
            const char* env = std::getenv("FENNREL_HD_TEXTURE_ROOT");
            given = env ? env : "";
        }
        if (given.empty()) {
            error_text(msg, size, "HD asset root is unset (FENNREL_HD_TEXTURE_ROOT)");
            return false;
        }
        std::error_code ec;
        const fs::path root = fs::absolute(fs::path(given), ec).lexically_normal();
        if (ec || !fs::is_directory(root, ec)) {
            error_text(msg, size, "HD asset root is not a directory");
            return false;
        }
        bool form1 = false;
        // One regular file in the root with a key for a name is enough to choose the first form,
        // where the root itself holds the images. Otherwise the root must have Hashes.ini and a
        // replacement folder.
        for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code sec;
            if (it->is_regular_file(sec) && parse_png_filename(it->path().filename().string(), nullptr, nullptr)) {
                form1 = true;
                break;
            }
        }
        fs::path replacement_dir, ini;
        if (form1) {
            replacement_dir = root;
            // The pack's own Hashes.ini when there is an entry of that name
            // (a FIFO or folder there is refused when read), else the one
            // beside the pack.
            ini = psx_file::classify((root / "Hashes.ini").string()).refusal != psx_file::Refusal::missing
                      ? root / "Hashes.ini"
                      : root.parent_path() / "Hashes.ini";
        } else {
            if (!is_regular(root / "Hashes.ini")) {
                // An entry of that name that is no file is named as such.
                const psx_file::Outcome kind = psx_file::classify((root / "Hashes.ini").string());
                const std::string why = kind.refusal == psx_file::Refusal::missing
                                            ? std::string("no numeric PNGs or Hashes.ini + replacement directory found")
                                            : "Hashes.ini is not read (" + kind.reason() + "): " +
                                                  (root / "Hashes.ini").string();
                error_text(msg, size, why.c_str());
                return false;
            }
            std::vector<fs::path> dirs;
            // Drops any error left by the first scan, so that it is not taken for one of this
            // scan.
            ec.clear();
            for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
                std::error_code sec;
                if (it->is_directory(sec) && ends_with_replacements(it->path().filename().string()))
                    dirs.push_back(it->path());
            }
            std::sort(dirs.begin(), dirs.end());
            // None and several both fail, since neither says which folder to use.
            if (dirs.size() != 1) {
                error_text(msg, size, "pack root must contain exactly one *-texture-replacements directory");
                return false;
            }
            replacement_dir = dirs[0];
            ini = root / "Hashes.ini";
        }
        pack = std::make_unique<HdTexturePack>();
        pack->root = root.string();
        pack->replacement_dir = replacement_dir.lexically_normal().string();
        std::unordered_map<uint64_t, std::string> values;
        std::string ini_error;
        // The values must be loaded before the files are walked, as each new entry looks up its
        // own value below.
        if (!read_ini(ini, &values, &ini_error)) {
            error_text(msg, size, ini_error.c_str());
            return false;
        }
        // Counts distinct keys, not lines, and includes keys that no PNG turns out to have.
        pack->ini_entries = values.size();
        std::vector<fs::path> files;
        // A link among the images is followed only while it stays inside
        // the pack's folder or its image folder (either resolved).
        std::error_code rec;
        // If a folder cannot be resolved its path comes back empty, and the check below skips it.
        const fs::path real_root = fs::canonical(root, rec), real_dir = fs::canonical(replacement_dir, rec);
        // Resolves the file completely, then expresses it relative to each folder. A first
        // component of ".." means it lies outside: /p/other/a.png seen from /p/pack is
        // "../other/a.png". A path that cannot be resolved counts as outside.
        const auto inside = [&](const fs::path& file) {
            std::error_code cec;
            const fs::path real = fs::canonical(file, cec);
            if (cec) return false;
            for (const fs::path& folder : {real_root, real_dir}) {
                if (folder.empty()) continue;
                const fs::path rel = real.lexically_relative(folder);
                if (!rel.empty() && !rel.has_root_directory() && *rel.begin() != "..") return true;
            }
            return false;
        };
        ec.clear();
        fs::directory_iterator it(replacement_dir, ec);
        for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
            // Errors on a single entry go to sec and skip just that entry, while ec keeps the
            // errors of the scan itself, which fail the whole open after the loop.
            std::error_code sec;
            if (!it->is_regular_file(sec) || !parse_png_filename(it->path().filename().string(), nullptr, nullptr))
                continue;
            if (it->is_symlink(sec) && !inside(it->path())) {
                std::fprintf(stderr, "fennrel: texture pack: replacement file links outside the pack: %s\n",
                             it->path().filename().c_str());
                continue;
            }
            files.push_back(it->path());
        }
        if (ec) {
            error_text(msg, size, "failed to scan replacement directory");
            return false;
        }
        // Directory order is unspecified. Sorting fixes which file supplies the path when several
        // names give the same key.
        std::sort(files.begin(), files.end());
        if (files.empty()) {
            error_text(msg, size, "replacement directory has no numeric PNGs");
            return false;
        }
        std::vector<uint64_t> keys;
        for (const fs::path& f : files) {
            uint32_t t = 0, p = 0;
            parse_png_filename(f.filename().string(), &t, &p);
            ++pack->png_files;
            const uint64_t key = key_of(t, p);
            auto found = pack->entries.find(key);
            if (found != pack->entries.end()) {
                // Different names can share a key, as "1-2.png" and "01-02.png" do. The key is
                // counted once however many files repeat it: three such files add 3 to png_files
                // and 1 to duplicate_keys. The entry stays, flagged, so that lookups and matches
                // can report it as ambiguous.
                if (!found->second.duplicate) ++pack->duplicate_keys;
                found->second.duplicate = true;
                continue;
            }
            EntryRecord e;
            e.texture_hash = t;
            e.palette_hash = p;
            e.path = f.lexically_normal().string();
            const auto v = values.find(key);
            if (v != values.end()) e.value = v->second;
            pack->entries.emplace(key, std::move(e));
            pack->texture_hashes.insert(t);
            // Reached only for a key's first file, so the identity covers each key once,
            // duplicates included. It reflects neither the image contents nor the Hashes.ini
            // values.
            keys.push_back(key);
        }
        pack->identity = identity_of(std::move(keys));
        *out = pack.release();
        return true;
    } catch (const std::exception& e) {
        // Stops standard exceptions, such as those from allocation or path conversion, from
        // crossing the C interface; they become an ordinary failure with a message.
        error_text(msg, size, e.what());
        return false;
    }
}

void hd_texture_pack_destroy(HdTexturePack* pack) { delete pack; }

// The strings belong to the pack and are valid only while it exists. A null pack leaves the info
// at its defaults.
void hd_texture_pack_get_info(const HdTexturePack* pack, HdTexturePackInfo* info) {
    if (!info) return;
    *info = HdTexturePackInfo{};
    if (!pack) return;
    info->root = pack->root.c_str();
    info->replacement_dir = pack->replacement_dir.c_str();
    info->png_files = pack->png_files;
    // Cannot go below zero, as every duplicate key is also one entry. Five PNGs of which two share
    // a key give 4 entries, 1 duplicate and 3 usable.
    info->usable_entries = pack->entries.size() - pack->duplicate_keys;
    info->duplicate_keys = pack->duplicate_keys;
    info->ini_entries = pack->ini_entries;
}

uint32_t hd_texture_pack_identity(const HdTexturePack* pack) { return pack ? pack->identity : 0; }

// Also true for a texture whose only key is a duplicate, so a true result does not promise a
// usable entry.
bool hd_texture_pack_has_texture(const HdTexturePack* pack, uint32_t texture_hash) {
    return pack && pack->texture_hashes.count(texture_hash) != 0;
}

// Uses the same codes as matching: -1 for a null pack, 0 absent, 1 found, 2 duplicate, with info
// filled only for 1. The palette must match exactly; there is no fall back to the "index" entry,
// which has to be asked for with kIndexPalette. The returned strings belong to the pack.
int32_t hd_texture_pack_lookup(const HdTexturePack* pack, uint32_t texture_hash, uint32_t palette_hash,
                               HdTextureEntryInfo* info) {
    if (info) *info = HdTextureEntryInfo{};
    if (!pack) return -1;
    const auto it = pack->entries.find(key_of(texture_hash, palette_hash));
    if (it == pack->entries.end()) return 0;
    if (it->second.duplicate) return 2;
    if (info) {
        info->texture_hash = it->second.texture_hash;
        info->palette_hash = it->second.palette_hash;
        info->path = it->second.path.c_str();
        info->value = it->second.value.c_str();
    }
    return 1;
}

}  // extern "C"
