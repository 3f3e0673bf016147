// Setup choices that travel between processes: bios.cfg and disc.cfg written
// wherever the setup host or the product looks, the project's disc.cfg and
// settings.toml carried next to the product, chosen paths made absolute,
// and a retail BIOS lying near the project adopted for the generate.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/settings/atomic_file.h"
#include "core/checked_file.h"
#include "core/checksums.h"
#include "native/codegen/codegen_host.h"
#include "platform/process.h"

namespace {

using namespace fennrel::codegen;
using fennrel::platform::is_regular_file;

// Compares device and inode, so two paths that reach one file through links count as the same. If
// either file does not exist the answer is false.
bool same_file(const std::string& a, const std::string& b) {
    struct stat sa{}, sb{};
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Every place a choice is written: the project folder, the current
// directory, next to the product and in the build directory.
void write_everywhere(const char* name, const std::string& text) {
    // An empty text removes the file in these places instead of writing a blank one, because
    // write_line_file treats it as a deletion. Places whose path is not yet known are skipped.
    const HostState& s = host_state();
    if (!s.project_root.empty()) write_line_file(join(s.project_root, name).c_str(), text.c_str());
    write_line_file(name, text.c_str());
    if (!s.product_path.empty()) write_sidecar_near_exe(s.product_path.c_str(), name, text.c_str());
    if (!s.build_dir.empty() && !s.product_name.empty())
        write_sidecar_near_exe(join(s.build_dir, s.product_name).c_str(), name, text.c_str());
}

// Null means no statement about the BIOS and changes nothing, while an empty string is a real
// choice of none.
void persist_bios(const char* bios) {
    if (!bios) return;
    HostState& s = host_state();
    s.bios_chosen = true;
    char abs[1100];
    // A path that does not lead to an existing file is staged as empty, which also deletes the
    // bios.cfg files in the next step.
    s.staged_bios = *bios && absolutize_existing_file(abs, sizeof abs, bios) ? abs : "";
    write_everywhere("bios.cfg", s.staged_bios);
}

constexpr uint32_t kRetailBiosCrc = 0x37157331u;
constexpr long kRetailBiosSize = 524288;

bool is_retail_bios(const std::string& path) {
    struct stat st{};
    // The size test, exactly 512 KB, comes first so that files of another length are not read and
    // summed at all.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != kRetailBiosSize) return false;
    std::vector<uint8_t> data(static_cast<size_t>(kRetailBiosSize));
    FILE* f = fennrel::platform::fopen_regular(path, "rb");
    if (!f) return false;
    const size_t got = std::fread(data.data(), 1, data.size(), f);
    std::fclose(f);
    return got == data.size() && crc32_compute(data.data(), data.size()) == kRetailBiosCrc;
}

std::string find_retail_bios(const std::string& base) {
    if (base.empty()) return {};
    std::string dir = base;
    // Looks in the base folder and up to five levels above it, six in total. The nearest level
    // wins, and within a level the bios subfolder comes before the folder itself.
    for (int up = 0; up <= 5; ++up) {
        for (const char* sub : {"bios", "", "system", "firmware", "fennrel/bios", "fennrel-v4/bios"}) {
            const std::string folder = *sub ? join(dir, sub) : dir;
            // Several spellings are tried because file names may be case-sensitive.
            for (const char* name : {"SCPH1001.BIN", "scph1001.bin", "SCPH-1001.BIN", "scph-1001.bin"}) {
                const std::string p = join(folder, name);
                if (is_retail_bios(p)) return p;
            }
        }
        const std::string parent = dir_of(dir);
        // At the top of the tree the parent is the folder itself, so the walk ends before its five
        // steps are used up.
        if (parent == dir) break;
        dir = parent;
    }
    return {};
}

std::string read_head(const std::string& path, size_t limit) {
    std::string text;
    FILE* f = fennrel::platform::fopen_regular(path, "rb");
    if (!f) return text;
    text.resize(limit);
    // Shrinks the text to what was really read; a shorter file gives a shorter string.
    text.resize(std::fread(text.data(), 1, limit, f));
    std::fclose(f);
    return text;
}

}  // namespace

extern "C" {

void write_line_file(const char* path, const char* text) {
    if (!path || !*path) return;
    // Empty or null text deletes the file, so clearing a choice leaves no blank file behind.
    if (!text || !*text) {
        unlink(path);
        return;
    }
    // Replacing the file atomically keeps another process from reading a half-written choice.
    FennrelV4::replace_file_atomically(path, std::string(text) + "\n");
}

void write_sidecar_near_exe(const char* exe, const char* name, const char* text) {
    if (!exe || !name) return;
    const std::string dir = dir_of(exe);
    if (dir.size() > 1099) return;
    const std::string path = join(dir, name);
    if (path.size() > 1199) return;
    write_line_file(path.c_str(), text);
}

// Tries the path as given, then, if relative, under the project root and beside the product.
// "bios/x.bin" thus resolves to the current directory first. out is emptied up front, so a failure
// leaves no old text in it.
int absolutize_existing_file(char* out, size_t out_size, const char* path) {
    if (out && out_size) out[0] = '\0';
    if (!path || !*path) return 0;
    const HostState& s = host_state();
    std::vector<std::string> tries{path};
    if (path[0] != '/') {
        if (!s.project_root.empty()) tries.push_back(join(s.project_root, path));
        if (!s.product_path.empty()) tries.push_back(join(dir_of(s.product_path), path));
    }
    for (const std::string& t : tries) {
        if (!is_regular_file(t)) continue;
        char real[PATH_MAX];
        // The first regular file found decides: if its resolved path does not fit into out, the
        // remaining candidates are not tried.
        return copy_out(realpath(t.c_str(), real) ? std::string(real) : t, out, out_size) ? 1 : 0;
    }
    return 0;
}

int host_persist_setup(void*, const char* disc, const char* bios) {
    persist_bios(bios);
    if (disc && *disc) write_everywhere("disc.cfg", disc);
    return 0;
}

// Stores the disc list twice: in the host state, where host_update_disc_set picks it up, and in
// disc.cfg with one line per disc. The BIOS choice is saved even if no discs are given.
int host_persist_setup_discs(void*, const char* const* discs, int count, const char* bios) {
    persist_bios(bios);
    if (!discs || count <= 0) return 0;
    HostState& s = host_state();
    const int n = count < 8 ? count : 8;
    s.wizard_discs.clear();
    int last = 0;
    for (int i = 0; i < n; ++i) {
        s.wizard_discs.emplace_back(discs[i] ? discs[i] : "");
        if (!s.wizard_discs.back().empty()) last = i + 1;
    }
    // Trailing blanks are cut while inner gaps stay: {"a", "", "c", ""} ends with three entries,
    // so disc numbers keep their positions.
    s.wizard_discs.resize(size_t(last));
    std::string text;
    bool any = false;
    for (int i = 0; i < n; ++i) {
        if (i) text += '\n';
        text += discs[i] ? discs[i] : "";
        if (discs[i] && *discs[i]) any = true;
    }
    // An oversized text is not written at all, since a cut one would end in a broken path. The
    // list in the host state is already updated by then.
    if (text.size() > 8237) return 0;
    // A set whose first disc is empty clears every disc.cfg.
    if (!discs[0] || !*discs[0])
        write_everywhere("disc.cfg", "");
    else if (any)
        write_everywhere("disc.cfg", text);
    return 0;
}

void sync_project_disc_cfg_to_product(const char* product) {
    const HostState& s = host_state();
    if (s.project_root.empty() || !product) return;
    const std::string from = join(s.project_root, "disc.cfg");
    const std::string to = join(dir_of(product), "disc.cfg");
    // If the product lives in the project folder both names mean one file, and there is nothing to
    // carry over.
    if (same_file(from, to)) return;
    // The product's own choice stands unless it is missing or blank.
    const std::string existing = read_head(to, 1);
    // One byte is enough to tell a real choice from a missing, empty or blank first line.
    if (!existing.empty() && existing[0] != '\n' && existing[0] != '\r') return;
    std::string text = read_head(from, 8239);
    while (!text.empty() && std::strchr(" \t\r\n", text.back())) text.pop_back();
    if (!text.empty()) write_line_file(to.c_str(), text.c_str());
}

void sync_project_settings_to_product(const char* product) {
    const HostState& s = host_state();
    if (s.project_root.empty() || !product) return;
    const std::string from = join(s.project_root, "settings.toml");
    const std::string to = join(dir_of(product), "settings.toml");
    // An existing target in the product folder is left alone, whatever its type, so settings saved
    // there are not overwritten.
    if (same_file(from, to) || !is_regular_file(from) || access(to.c_str(), F_OK) == 0) return;
    // The temporary file sits beside the target because a hard link cannot cross file systems.
    const std::string tmp = to + ".setup.tmp";
    // Opened without waiting and checked as opened: a FIFO put in the
    // project's settings.toml after the check above is not read.
    psx_file::Outcome kind;
    const int in = psx_file::open_regular(from.c_str(), 0, kind);
    if (in < 0) return;
    // O_EXCL refuses a name that already exists, so two processes cannot write into the same
    // temporary file.
    const int out = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out < 0) {
        close(in);
        return;
    }
    bool ok = true;
    char buf[16384];
    for (;;) {
        const ssize_t n = read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        // write may accept fewer bytes than offered, so the rest is sent again from the new offset
        // until the block is done.
        for (ssize_t off = 0; off < n;) {
            const ssize_t w = write(out, buf + off, size_t(n - off));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                ok = false;
                break;
            }
            off += w;
        }
        if (!ok) break;
    }
    close(in);
    // The content is flushed before the final name is linked, and an error reported by fsync or
    // close keeps the target from appearing.
    if (fsync(out) != 0) ok = false;
    if (close(out) != 0) ok = false;
    // A hard link never replaces a settings.toml that appeared meanwhile.
    if (ok) (void)link(tmp.c_str(), to.c_str());
    // Removes just the temporary name; after a successful link the content lives on under the
    // target name.
    unlink(tmp.c_str());
}

// Order of preference: the staged choice, then the bios.cfg of the project, the product and the
// current directory, and last a search of the disk. Entries pointing to missing files are passed
// over.
int resolve_bios_arg(char* out, size_t out_size) {
    if (out && out_size) out[0] = '\0';
    HostState& s = host_state();
    if (!s.staged_bios.empty() && absolutize_existing_file(out, out_size, s.staged_bios.c_str())) return 1;
    std::vector<std::string> cfgs;
    if (!s.project_root.empty()) cfgs.push_back(join(s.project_root, "bios.cfg"));
    if (!s.product_path.empty()) cfgs.push_back(join(dir_of(s.product_path), "bios.cfg"));
    cfgs.push_back("bios.cfg");
    for (const std::string& c : cfgs) {
        const std::string line = first_line(c);
        if (!line.empty() && absolutize_existing_file(out, out_size, line.c_str())) return 1;
    }
    // An explicit choice, including that of no BIOS, rules out adopting a file the user did not
    // pick.
    if (s.bios_chosen) return 0;
    // The player's bios.cfg, even a blank one, is respected.
    for (const std::string& c : cfgs)
        if (is_regular_file(c)) return 0;
    std::string hit = find_retail_bios(s.project_root);
    if (hit.empty() && !s.product_path.empty()) hit = find_retail_bios(dir_of(s.product_path));
    if (hit.empty() || !absolutize_existing_file(out, out_size, hit.c_str())) return 0;
    // The find is staged and written to the bios.cfg files, so later runs take it from there
    // without searching again.
    s.staged_bios = out;
    if (!s.project_root.empty()) write_line_file(join(s.project_root, "bios.cfg").c_str(), out);
    write_line_file("bios.cfg", out);
    if (!s.product_path.empty()) write_sidecar_near_exe(s.product_path.c_str(), "bios.cfg", out);
    std::fprintf(stderr, "fennrel-codegen: setup adopted retail BIOS %s\n", out);
    return 1;
}

}  // extern "C"
