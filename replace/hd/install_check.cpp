// The installation check of a DuckStation-layout texture pack for a game:
// finds the one pack folder of the selection that targets the game, opens it
// just for the check and decodes every replacement image once.
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/toml_guard.h"
#include "core/checked_file.h"
#include "replace/gpu_hd_textures.h"
#include "replace/hd/duck_pack.h"
#include "replace/hd/texture_image.h"

namespace fs = std::filesystem;

namespace {

// This caps the encoded file and is also the decode budget, where 64 MiB equals 4096 x 4096 pixels
// at 4 bytes each.
constexpr uint64_t kMaxImage = 67108864;
constexpr uint64_t kMaxTotal = 4294967296ull;
constexpr uint64_t kMaxImages = 65536;
constexpr uint64_t kMaxExamined = 4096;

struct Refusal : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Brings IDs to one form by dropping everything but letters and digits and raising the case:
// "abcd_123.45" and "ABCD-12345" both become "ABCD12345".
std::string reduced(const std::string& s) {
    std::string out;
    for (const char c : s)
        if (std::isalnum(static_cast<unsigned char>(c))) out += char(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// A folder qualifies when it holds a "replacements" folder and one of its targets equals the game
// after reduction. A texture-pack.toml takes the place of the folder name, so a folder named after
// the game does not qualify if its file lists only other IDs.
bool is_candidate(const fs::path& dir, const std::string& game) {
    std::error_code ec;
    // symlink_status does not follow links, so a linked "replacements" folder does not count.
    if (!fs::is_directory(fs::symlink_status(dir / "replacements", ec))) return false;
    std::vector<std::string> targets;
    const fs::path toml_path = dir / "texture-pack.toml";
    if (fs::is_regular_file(fs::symlink_status(toml_path, ec))) {
        const toml::value doc = FennrelV4::parse_toml_file(toml_path);
        // A file without a game_ids string list throws here, which ends the whole check instead of
        // moving on to other folders.
        targets = toml::find<std::vector<std::string>>(doc, "game_ids");
    } else {
        targets.push_back(dir.filename().string());
    }
    const std::string want = reduced(game);
    for (const std::string& t : targets)
        if (reduced(t) == want) return true;
    return false;
}

std::string lower_ext(const fs::path& p) {
    std::string e = p.extension().string();
    for (char& c : e) c = char(std::tolower(static_cast<unsigned char>(c)));
    return e;
}

// The verdict; throws Refusal (or anything) to fail with a text.
std::string check(const char* selected, const std::string& game, char* pack_dir, size_t pack_size, bool* installed) {
    *installed = false;
    if (!selected || !*selected) return "No texture pack installed";
    fs::path sel(selected);
    std::error_code ec;
    if (!fs::is_directory(sel, ec)) return "No texture pack installed - selected folder is missing.";
    sel = sel.lexically_normal();
    // A trailing slash survives normalising and leaves an empty filename: "/packs/GAME/" becomes
    // "/packs/GAME" here. The comparison below and the folder-name target in is_candidate both
    // need that last name.
    if (!sel.has_filename()) sel = sel.parent_path();
    const fs::path start = sel.filename() == "replacements" ? sel.parent_path() : sel;

    std::vector<fs::path> candidates;
    // A match on the selected folder itself skips the scan, so packs nested inside it cannot make
    // the choice ambiguous.
    if (is_candidate(start, game)) {
        candidates.push_back(start);
    } else {
        uint64_t examined = 0;
        fs::recursive_directory_iterator it(start, fs::directory_options::skip_permission_denied);
        for (; it != fs::recursive_directory_iterator(); ++it) {
            // Files and links count too, not only folders; the 4097th entry ends the scan.
            if (examined++ >= kMaxExamined) throw Refusal("Folder scan limit reached; select the pack folder itself.");
            const fs::directory_entry& e = *it;
            if (e.is_symlink()) {
                it.disable_recursion_pending();
                continue;
            }
            if (!e.is_directory()) continue;
            // Depth 0 is a direct child of the start, so folders are tested at depths 0 to 3 and
            // deeper ones are neither tested nor entered.
            if (it.depth() > 3) {
                it.disable_recursion_pending();
                continue;
            }
            const std::string name = e.path().filename().string();
            if (name == "replacements" || name == "dumps") {
                it.disable_recursion_pending();
                continue;
            }
            // The scan goes on after a match, and into the matched folder, so that a second match
            // is found and refused below.
            if (is_candidate(e.path(), game)) candidates.push_back(e.path());
        }
    }
    if (candidates.empty())
        throw Refusal("Incompatible or unidentified pack: no target for " + game +
                      ". Select a matching game-ID folder or a pack declaring game_ids in texture-pack.toml.");
    if (candidates.size() > 1) throw Refusal("Several compatible packs found; select the desired pack folder.");
    const fs::path pack_path = candidates.front();

    // Closes the pack on every way out of this function, including the throws below.
    struct PackHolder {
        DuckTexturePack* p = nullptr;
        ~PackHolder() { duck_texture_pack_destroy(p); }
    } pack;
    char msg[1024] = "";
    if (!duck_texture_pack_create(pack_path.string().c_str(), &pack.p, msg, sizeof msg)) throw Refusal(msg);
    DuckTexturePackInfo info{};
    duck_texture_pack_get_info(pack.p, &info);
    if (info.duplicates || (info.message && *info.message))
        throw Refusal(info.message && *info.message ? info.message : "Ambiguous replacement names.");

    uint64_t images = 0, total = 0;
    // Unlike the scan above, this walk does not skip unreadable folders: the iterator throws and
    // the check fails.
    for (fs::recursive_directory_iterator it(pack_path / "replacements"), end; it != end; ++it) {
        const fs::directory_entry& e = *it;
        // Tested before is_regular_file, which follows links and would accept a link to an image.
        if (e.is_symlink()) throw Refusal("Linked replacement files are not supported.");
        if (!e.is_regular_file()) continue;
        const std::string ext = lower_ext(e.path());
        if (ext != ".png" && ext != ".jpg" && ext != ".jpeg" && ext != ".webp") continue;
        const std::string file = e.path().filename().string();
        DuckTextureKey key{};
        if (!duck_texture_parse_name(file.c_str(), &key)) throw Refusal("Invalid replacement filename: " + file);
        const uint64_t size = e.file_size();
        total += size;
        ++images;
        if (size < 1 || size > kMaxImage || total > kMaxTotal || images > kMaxImages)
            throw Refusal("Replacement image exceeds installer limits.");
        std::vector<uint8_t> bytes(size_t(size), 0);
        // Read as opened (never waiting, a regular file of the size seen):
        // an entry swapped after the listing is not read.
        psx_file::Outcome kind;
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(psx_file::fopen_regular(e.path().c_str(), kMaxImage, kind),
                                                           &std::fclose);
        std::string error;
        DecodedTextureImage decoded;
        // The handle is tested first, so the size is compared only for an opened file. A file that
        // shrank or grew since the listing is refused.
        if (!in || kind.size != size || std::fread(bytes.data(), 1, bytes.size(), in.get()) != bytes.size())
            throw Refusal("Invalid image " + file + ": ");
        if (!texture_image_decode(bytes.data(), bytes.size(), kMaxImage, &decoded, &error))
            throw Refusal("Invalid image " + file + ": " + error);
        const uint32_t rw = key.region_width, rh = key.region_height;
        // Both sides must be the same whole multiple of the region. For a 64 x 32 region, 256 x
        // 128 passes (4 and 4), 256 x 64 fails (4 and 2) and 100 x 50 fails on the remainder.
        if (decoded.width % rw || decoded.height % rh || decoded.width / rw != decoded.height / rh)
            throw Refusal("Replacement image has an incompatible scale: " + file);
    }
    if (images == 0) return "No texture pack installed";
    // Compares the pack's own entry count with the images seen on disk, so an image the pack does
    // not account for fails the check.
    if (images != info.entries) throw Refusal("Incomplete or aliased pack: replacement/image counts differ.");
    const std::string abs = fs::absolute(pack_path).lexically_normal().string();
    if (pack_dir && pack_size) {
        // The extra byte is the terminator. A path that does not fit is refused, since a shortened
        // one would name a different folder.
        if (abs.size() + 1 > pack_size) throw Refusal("Selected path is too long.");
        std::snprintf(pack_dir, pack_size, "%s", abs.c_str());
    }
    *installed = true;
    return "Installed - " + std::to_string(images) + " validated images; target " + game +
           ". Asset coverage depends on the pack.";
}

}  // namespace

// Turns the outcome of check into a flag and a text, and stops exceptions before they reach a C
// caller. Returning false does not imply an exception: an empty selection or a pack without images
// comes back as an ordinary verdict, without the "Not installed" prefix.
extern "C" bool gpu_hd_textures_validate_install(const char* selected, const char* game_id, char* pack_dir,
                                                 size_t pack_size, char* message, size_t message_size) {
    if (pack_dir && pack_size) pack_dir[0] = '\0';
    const std::string game = game_id ? game_id : "";
    std::string text;
    bool installed = false;
    try {
        text = check(selected, game, pack_dir, pack_size, &installed);
    } catch (const std::exception& e) {
        text = std::string("Not installed - ") + e.what();
        installed = false;
        if (pack_dir && pack_size) pack_dir[0] = '\0';
    } catch (...) {
        text = "Not installed - unexpected failure";
        installed = false;
    }
    if (message && message_size) std::snprintf(message, message_size, "%s", text.c_str());
    return installed;
}
