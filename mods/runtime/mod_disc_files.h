// The files of the game disc as the game sees them with mods applied: the
// effective sectors (extents, derived patches, guarded writes, overlays), the
// ISO9660 lookup over them, whole-file reads for plugins and resident packs,
// and the per-thread read session that keeps one image open across reads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace PS1 {
class ISOReader;
}

namespace FennrelV4 {

// One thread's open image while a read session is open.
struct ModDiscReadSessionState {
    int depth = 0;
    std::string path;
    std::unique_ptr<PS1::ISOReader> reader;
    ~ModDiscReadSessionState();
};
ModDiscReadSessionState& mod_disc_read_session_state();

// Keeps the image a read opens for the sessions nested inside it on this
// thread; the outermost one closes it.
class ModDiscReadSession {
public:
    ModDiscReadSession();
    ~ModDiscReadSession();
    ModDiscReadSession(const ModDiscReadSession&) = delete;
    ModDiscReadSession& operator=(const ModDiscReadSession&) = delete;
};

// The reader for `image_path`: the session's cached one (opened on first
// use), or `fallback` opened afresh outside a session; null when the image
// does not open.
PS1::ISOReader* mod_disc_read_reader(const std::string& image_path, PS1::ISOReader& fallback);

// The image of the disc mounted now (the derived disc in place of the stock
// one); empty when no disc is mounted.
std::string mod_disc_mounted_image_path();

// A whole file of the mounted disc as whole effective sectors (`out` holds
// the size rounded up to 2048); `max_size` 0 allows up to 737,280,000
// bytes. On failure `error` reads "<path>: <reason>".
bool mod_runtime_read_disc_file_sectors(const std::string& path, uint32_t max_size, std::vector<uint8_t>& out,
                                        uint32_t& lba, uint32_t& size, std::string* error);

// The ISO9660 lookup over effective sectors; exposed for the fuzz target.
// A directory whose data length passes 16 MiB is refused.
bool mod_disc_find_effective_file(PS1::ISOReader& reader, const std::string& path, uint32_t& lba, uint32_t& size,
                                  bool& directory, uint64_t* record_position);

}  // namespace FennrelV4

extern "C" {
// The mounted disc's 1-based roster number (0 without a multi-disc roster).
int psx_mod_mounted_disc(void);
int psx_mod_disc_file_extent(const char* path, uint32_t* lba, uint32_t* size);
int psx_mod_read_disc_file(const char* path, void* buffer, uint32_t capacity, uint32_t* out_size);
int psx_mod_replace_disc_file(const char* path, const void* data, uint32_t size, uint32_t* out_lba);
}
