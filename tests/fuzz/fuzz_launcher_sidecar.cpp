// The remembered-media and setup sidecars (rom.cfg, disc.cfg, bios.cfg):
// the line read back is trimmed and never holds a line break.
#include <cstdlib>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_target.h"
#include "launcher/model/sidecar.h"

FENNREL_FUZZ_TARGET(launcher_sidecar) {
    static const std::string path = (fennrel_fuzz::scratch() / "rom.cfg").string();
    fennrel_fuzz::write_file(path, data, size);
    std::string line;
    if (!launcher_sidecar_read(path.c_str(), line)) std::abort();
    if (line.find('\n') != std::string::npos) std::abort();
    if (!line.empty() && (line.front() == ' ' || line.back() == ' ' || line.back() == '\r')) std::abort();
    char out[1024];
    if (lm_try_cached_rom_name(path.c_str(), out, sizeof out) && !out[0]) std::abort();
    return 0;
}

FENNREL_FUZZ_SEEDS(launcher_sidecar) {
    using fennrel_fuzz::bytes_of;
    return {{"path.cfg", bytes_of("  /games/x.cue \r\nmore\n")}, {"empty.cfg", bytes_of("\n")}};
}
