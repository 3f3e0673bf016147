/*
 * Builds the launcher's list of save states and replays from the files on disk and carries the
 * player's choice over to the run set-up. psx_start_from_load runs psx_start_scan and gives the
 * result to the model; later psx_start_from_apply turns the model's choice into a pair of
 * name/value records, which psx_start_from_value looks up before the outside pair. The scan works
 * in a fixed order: slot files are gathered first, since the newest of them decides which game's
 * slot files are listed. Both pairs are process-wide statics, so a pointer returned by a lookup
 * sees later changes to them.
 */
#include "launcher/start_from.h"

#include "core/checked_file.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Subfolders of the saves folder to scan. The token is also half of a game's identity: the same
// entry number under another token counts as another game.
const char* const kBios[] = {"scph1001", "openbios"};
// Limit for states and replays separately. Two full lists make 48, exactly LAUNCHER_START_ENTRIES,
// so raising this alone would let states crowd replays out of the buffer.
constexpr int32_t kKeep = 24;

// A slot file found by name. `slot` is the number as the name writes it: 0..11 for states, 12 for
// the quick save, 1..12 for replays. `disc` is 0 when the name has no disc part, and `codegen` is
// filled for states alone.
struct SlotFile {
    std::string token;
    uint32_t entry = 0, disc = 0, slot = 0;
    int64_t mtime = 0;
    std::string path;
    uint32_t codegen = 0;
    bool replay = false;
};

// Little-endian whatever the host's byte order, and `p` needs no alignment.
uint32_t start_rd32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// stat follows links, so a link to a regular file counts as one.
bool regular(const std::string& path, struct stat* st) { return ::stat(path.c_str(), st) == 0 && S_ISREG(st->st_mode); }

// The file opened without waiting when it is a regular file, with the opened
// file's status: what was checked is what is read.
FILE* open_regular(const std::string& path, struct stat* st) {
    psx_file::Outcome kind;
    FILE* f = psx_file::fopen_regular(path.c_str(), 0, kind);
    // The status comes from the open stream, not from a second look at the path, so size and time
    // belong to the bytes read even if the path is replaced meanwhile.
    if (f && ::fstat(fileno(f), st) != 0) {
        std::fclose(f);
        return nullptr;
    }
    return f;
}

std::vector<std::string> list_files(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    // A folder that is absent or cannot be opened simply has no files; the scan carries on.
    if (!d) return names;
    while (const dirent* e = ::readdir(d)) {
        struct stat st {};
        if (e->d_name[0] != '.' && regular(dir + "/" + e->d_name, &st)) names.push_back(e->d_name);
    }
    ::closedir(d);
    // readdir promises no order. Sorting makes ties between equal file times fall the same way on
    // every scan.
    std::sort(names.begin(), names.end());
    return names;
}

// Matches "<prefix>_<hex>[_disc<n>]_slot<nn><suffix>" exactly.
bool match(const std::string& name, const char* prefix, const char* suffix, uint32_t* entry, uint32_t* disc,
           uint32_t* slot) {
    char pattern[64];
    unsigned e = 0, s = 0;
    int d = 0, n = -1;
    // Doubled percent signs survive this snprintf, so "state" and ".pst" give
    // "state_%8X_disc%d_slot%2u.pst%n" for sscanf.
    std::snprintf(pattern, sizeof pattern, "%s_%%8X_disc%%d_slot%%2u%s%%n", prefix, suffix);
    // %n is not counted in sscanf's result and is stored only once the suffix has matched;
    // comparing it with the name's length refuses trailing text. "state_1A2B3C4D_slot03.pst" stops
    // at "_disc" after one conversion, then fits the second form with n = 25, giving disc 0 and
    // slot 3.
    if (std::sscanf(name.c_str(), pattern, &e, &d, &s, &n) == 3 && n == int(name.size())) {
        // Disc 0 means a name without a disc part, so a written "_disc0" is refused rather than
        // confused with it.
        if (d < 1) return false;
        *entry = e, *disc = uint32_t(d), *slot = s;
        return true;
    }
    // Cleared so that a length stored by the first attempt cannot pass for this one's.
    n = -1;
    std::snprintf(pattern, sizeof pattern, "%s_%%8X_slot%%2u%s%%n", prefix, suffix);
    if (std::sscanf(name.c_str(), pattern, &e, &s, &n) == 2 && n == int(name.size())) {
        *entry = e, *disc = 0, *slot = s;
        return true;
    }
    return false;
}

// The quick slot's state (the quick-save key's), "state_<entry>[_disc<n>]
// _quick.pst": slot 12 in the list, loaded at start like a numbered slot.
constexpr uint32_t kQuickSlot = 12;
// Tries the two name forms as match does, with the same %n test, but gives no slot; the caller
// sets kQuickSlot.
bool match_quick(const std::string& name, uint32_t* entry, uint32_t* disc) {
    unsigned e = 0;
    int d = 0, n = -1;
    if (std::sscanf(name.c_str(), "state_%8X_disc%d_quick.pst%n", &e, &d, &n) == 2 && n == int(name.size())) {
        if (d < 1) return false;
        *entry = e, *disc = uint32_t(d);
        return true;
    }
    n = -1;
    if (std::sscanf(name.c_str(), "state_%8X_quick.pst%n", &e, &n) == 1 && n == int(name.size())) {
        *entry = e, *disc = 0;
        return true;
    }
    return false;
}

void copy_label(char* out, const std::string& text) {
    // 95 bytes and the terminating null fill the 96-byte label field.
    std::string t = text.substr(0, 95);
    // Control bytes become spaces; a null inside a replay's stored name would otherwise end the
    // label early. Bytes from 0x80 up stay as they are.
    for (char& c : t)
        if (uint8_t(c) < 0x21 || uint8_t(c) == 0x7F) c = ' ';
    std::snprintf(out, 96, "%s", t.c_str());
}

// Newest first; equal times fall back to the path, which keeps the list's order stable between
// scans.
bool newer(const LauncherStartEntry& a, const LauncherStartEntry& b) {
    if (a.modified != b.modified) return a.modified > b.modified;
    return std::strcmp(a.path, b.path) < 0;
}

// A replay file's entry: header and extension heads only.
bool replay_entry(const std::string& path, int32_t slot, uint32_t disc, const std::string& label, bool root_known,
                  uint32_t root_hash, LauncherStartEntry* out) {
    struct stat st {};
    FILE* f = open_regular(path, &st);
    if (!f) return false;
    if (st.st_size <= 0) {
        std::fclose(f);
        return false;
    }
    uint8_t h[28];
    // The fixed header is 28 bytes: signature, a number that must be 3, the frame count at 16 and
    // the size of the extension area at 24.
    bool ok = std::fread(h, 1, 28, f) == 28 && std::memcmp(h, "PSXRTI3\0", 8) == 0 && start_rd32(h + 8) == 3;
    const uint32_t frames = ok ? start_rd32(h + 16) : 0, ext = ok ? start_rd32(h + 24) : 0;
    // These ranges bound the walk below: the extension area is at most 16 MiB and a multiple of 4,
    // as the padded extensions in it are.
    ok = ok && ext % 4 == 0 && ext <= 0x1000000 && frames >= 1 && frames <= 1000000;
    if (!ok) {
        std::fclose(f);
        return false;
    }
    std::memset(out, 0, sizeof *out);
    std::string name;
    bool power_on = false, codegen_known = false;
    uint32_t codegen = 0;
    uint64_t at = 28;
    // Each extension is an 8-byte head (tag, length) and a payload padded to a multiple of 4. With
    // length 5 at offset 28, padded is 8 and the next head is at 44.
    while (at + 8 <= 28ull + ext) {
        uint8_t head[8];
        // Seeking to an absolute offset each round lets the branches below read as little of a
        // payload as they need.
        if (fseeko(f, off_t(at), SEEK_SET) != 0 || std::fread(head, 1, 8, f) != 8) break;
        const uint32_t tag = start_rd32(head), length = start_rd32(head + 4);
        // Widened to 64 bits first, so a length near the 32-bit limit cannot wrap to a small step.
        const uint64_t padded = (uint64_t(length) + 3) & ~3ull;
        // An extension that runs past the area ends the walk; what was read before it is kept and
        // the replay is still listed.
        if (at + 8 + padded > 28ull + ext) break;
        if (tag == 0x00000306u) {
            power_on = true;
        } else if (tag == 0x80000304u && length >= 4) {
            uint8_t wh[4];
            if (std::fread(wh, 1, 4, f) == 4) {
                const uint32_t w = uint32_t(wh[0] | wh[1] << 8), hgt = uint32_t(wh[2] | wh[3] << 8);
                // The sides are limited to 512 before the product is used, and the payload must
                // hold 4 bytes for each pixel after the two 16-bit sizes.
                if (w >= 1 && w <= 512 && hgt >= 1 && hgt <= 512 && length >= 4 + 4ull * w * hgt) {
                    std::snprintf(out->thumb_path, sizeof out->thumb_path, "%.511s", path.c_str());
                    // Skips the 8-byte head and the 4 size bytes: an extension at 28 has its
                    // pixels at 40. They stay inside the replay, hence thumb_path names the replay
                    // itself.
                    out->thumb_offset = uint32_t(at + 12);
                    out->thumb_width = w;
                    out->thumb_height = hgt;
                }
            }
        } else if (tag == 0x80000305u || tag == 0x80000308u) {
            std::string text(std::min<uint32_t>(length, 1023), '\0');
            if (std::fread(text.data(), 1, text.size(), f) == text.size()) {
                if (tag == 0x80000305u) {
                    name = text;
                } else {
                    // The key counts only at the start of a line, so "old_codegen=" is passed
                    // over. The first such line decides, even when no hex digits follow it.
                    for (size_t p = text.find("codegen="); p != std::string::npos; p = text.find("codegen=", p + 1))
                        if (p == 0 || text[p - 1] == '\n') {
                            char* end = nullptr;
                            const unsigned long v = std::strtoul(text.c_str() + p + 8, &end, 16);
                            if (end != text.c_str() + p + 8) {
                                codegen = uint32_t(v);
                                codegen_known = true;
                            }
                            break;
                        }
                }
            }
        }
        at += 8 + padded;
    }
    std::fclose(f);
    out->kind = 2;
    out->slot = slot;
    out->disc = disc;
    out->codegen_match = root_known && codegen_known ? (codegen == root_hash ? 1 : 2) : 0;
    out->power_on = power_on ? 1 : 0;
    const std::string suffix = ".partial.psxrpl";
    // The size test must come first: for a shorter path the subtraction would wrap and compare
    // would throw.
    out->partial = path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
    out->frames = frames;
    out->modified = int64_t(st.st_mtime);
    // A name stored in the replay wins over the label made from its file name or slot.
    copy_label(out->label, name.empty() ? label : name);
    std::snprintf(out->path, sizeof out->path, "%.511s", path.c_str());
    return true;
}

// The launcher's choice handed to this process's run set-up.
PsxStartVar (&handover())[2] {
    // Starts with empty names and values, which psx_start_from_value reads as no choice;
    // psx_start_from_vars fills in the names.
    static PsxStartVar vars[2] = {};
    return vars;
}

// The outside start-up's values (the switches, read once by the host).
PsxStartVar (&outside())[2] {
    // The names are set from the start because psx_start_from_set_outside finds its record by
    // name.
    static PsxStartVar vars[2] = {{"PSX_LOAD_SLOT", ""}, {"PSX_REPLAY_FILE", ""}};
    return vars;
}

}  // namespace

extern "C" {

int psx_start_codegen_hash(const char* folder, uint32_t* out) {
    if (!folder) return 0;
    // Only a regular file is opened: a FIFO in its place would hold the
    // launcher up before its window shows. Anything else there is named
    // once, and the build's code generator counts as unknown.
    const std::string path = std::string(folder) + "/overlay_codegen_hash.h";
    psx_file::Outcome got;
    FILE* f = psx_file::fopen_regular(path.c_str(), 64u << 10, got);
    if (!f) {
        // Remembers the last path reported, so repeated scans of one folder do not repeat the
        // line. A missing file is passed over silently.
        static std::string named;
        if (got.refusal != psx_file::Refusal::missing && named != path) {
            named = path;
            std::fprintf(stderr, "[launcher] %s is not read (%s); the saves' code generator counts as unknown\n",
                         path.c_str(), got.reason().c_str());
        }
        return 0;
    }
    char text[2048];
    // Only the first 2047 bytes are searched; the last byte is kept for the null that strstr and
    // strtoul need.
    const size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[n] = 0;
    const char* kName = "PSX_OVERLAY_CODEGEN_HASH";
    for (const char* p = std::strstr(text, kName); p; p = std::strstr(p + 1, kName)) {
        const char* ws = p + std::strlen(kName);
        // A longer identifier that merely begins with the name is skipped, and the search goes on
        // behind it.
        if (*ws != ' ' && *ws != '\t') continue;
        char* end = nullptr;
        const unsigned long v = std::strtoul(ws, &end, 16);
        // The length includes the blanks before the number: " 7" is 2 long and refused, " 1F" is 3
        // and accepted.
        if (end == ws || end - ws < 3) continue;
        if (out) *out = uint32_t(v);
        return 1;
    }
    return 0;
}

int32_t psx_start_scan(const char* saves, const char* root, LauncherStartEntry* out, int32_t capacity,
                       LauncherStartSummary* summary) {
    uint32_t root_hash = 0;
    const bool known = psx_start_codegen_hash(root, &root_hash) != 0;
    LauncherStartSummary sum{known ? 1u : 0u, 0, 0, 0};
    // Written before the argument checks, so a call that returns early still leaves a filled
    // summary.
    if (summary) *summary = sum;
    if (!saves || !*saves || !out || capacity <= 0) return 0;
    std::vector<SlotFile> states, replay_slots;
    for (const char* token : kBios) {
        const std::string dir = std::string(saves) + "/" + token;
        for (const std::string& name : list_files(dir)) {
            SlotFile f;
            f.token = token;
            f.path = dir + "/" + name;
            struct stat st {};
            const bool quick = match_quick(name, &f.entry, &f.disc);
            if (quick) f.slot = kQuickSlot;
            if (quick || match(name, "state", ".pst", &f.entry, &f.disc, &f.slot)) {
                // A file numbered slot12 would otherwise be indistinguishable from the quick save,
                // which holds that number in the list.
                if (f.slot > 11 && !quick) continue;
                FILE* in = open_regular(f.path, &st);
                uint8_t h[36];
                const bool ok = in && st.st_size > 0 && std::fread(h, 1, 36, in) == 36 && std::memcmp(h, "BXSP", 4) == 0;
                if (in) std::fclose(in);
                if (!ok) continue;
                f.codegen = start_rd32(h + 16);
                f.mtime = int64_t(st.st_mtime);
                states.push_back(f);
            } else if (match(name, "replay", ".psxrpl", &f.entry, &f.disc, &f.slot)) {
                // Replay names count slots from 1, state names from 0. So "slot01" of a replay and
                // "slot00" of a state both become slot 0 in the list, labelled "Replay 1" and
                // "Slot 1".
                if (f.slot < 1 || f.slot > 12 || !regular(f.path, &st) || st.st_size <= 0) continue;
                f.mtime = int64_t(st.st_mtime);
                f.replay = true;
                replay_slots.push_back(f);
            }
        }
    }
    // The current game: the newest state's, else the newest replay slot's.
    const std::vector<SlotFile>& lead = states.empty() ? replay_slots : states;
    // When there is a state, replay times play no part, even newer ones. On equal times the first
    // found stays: kBios order, then name order.
    const SlotFile* current = nullptr;
    for (const SlotFile& f : lead)
        if (!current || f.mtime > current->mtime) current = &f;
    std::vector<LauncherStartEntry> state_entries, replay_entries;
    for (const SlotFile& f : states) {
        // The disc is not compared, so states of the game's other discs are listed too.
        if (!current || f.token != current->token || f.entry != current->entry) {
            ++sum.states_skipped;
            continue;
        }
        LauncherStartEntry e{};
        e.kind = 1;
        e.slot = int32_t(f.slot);
        e.disc = f.disc;
        e.codegen_match = known ? (f.codegen == root_hash ? 1 : 2) : 0;
        e.modified = f.mtime;
        char label[16];
        if (f.slot == kQuickSlot) std::snprintf(label, sizeof label, "Quick save");
        else std::snprintf(label, sizeof label, "Slot %u", f.slot + 1);
        copy_label(e.label, label);
        std::snprintf(e.path, sizeof e.path, "%.511s", f.path.c_str());
        // Both name forms end in the 4-character ".pst", which is swapped:
        // "state_0000ABCD_slot00.pst" looks for "state_0000ABCD_slot00.thumb".
        const std::string thumb = f.path.substr(0, f.path.size() - 4) + ".thumb";
        struct stat ts {};
        // A FIFO or folder in the thumbnail's place is passed over, never
        // waited on.
        psx_file::Outcome thumb_kind;
        if (FILE* t = psx_file::fopen_regular(thumb.c_str(), 0, thumb_kind)) {
            uint8_t h[12];
            if (std::fread(h, 1, 12, t) == 12 && std::memcmp(h, "PSTH", 4) == 0 && ::fstat(fileno(t), &ts) == 0) {
                const uint32_t w = start_rd32(h + 4), hgt = start_rd32(h + 8);
                // The file must hold its 12-byte head and 4 bytes for each pixel: 128 by 96 needs
                // 49164 bytes. A thumbnail that fails leaves the sizes 0 and the state listed
                // without a picture.
                if (w >= 1 && w <= 512 && hgt >= 1 && hgt <= 512 && uint64_t(ts.st_size) >= 12 + 4ull * w * hgt) {
                    std::snprintf(e.thumb_path, sizeof e.thumb_path, "%.511s", thumb.c_str());
                    e.thumb_offset = 12;
                    e.thumb_width = w;
                    e.thumb_height = hgt;
                }
            }
            std::fclose(t);
        }
        state_entries.push_back(e);
    }
    std::stable_sort(state_entries.begin(), state_entries.end(), newer);
    // Relies on the sort above, so the oldest go. With 30 states the count is 6 and the first 24
    // stay; it must be taken before the resize.
    if (int32_t(state_entries.size()) > kKeep) {
        sum.states_dropped = uint32_t(state_entries.size()) - kKeep;
        state_entries.resize(kKeep);
    }
    const std::string folder = std::string(saves) + "/replays";
    for (const std::string& name : list_files(folder)) {
        if (name.size() <= 6 || name.size() < 7 || name.compare(name.size() - 7, 7, ".psxrpl") != 0) continue;
        LauncherStartEntry e{};
        // Files here are listed whatever the current game is, since their names are not read for
        // an entry number. Slot -1 and disc 0 say so, and the name without ".psxrpl" is the
        // fallback label.
        if (replay_entry(folder + "/" + name, -1, 0, name.substr(0, name.size() - 7), known, root_hash, &e))
            replay_entries.push_back(e);
    }
    for (const SlotFile& f : replay_slots) {
        if (!current || f.token != current->token || f.entry != current->entry) continue;
        char label[16];
        std::snprintf(label, sizeof label, "Replay %u", f.slot);
        LauncherStartEntry e{};
        if (replay_entry(f.path, int32_t(f.slot) - 1, f.disc, label, known, root_hash, &e)) replay_entries.push_back(e);
    }
    std::stable_sort(replay_entries.begin(), replay_entries.end(), newer);
    if (int32_t(replay_entries.size()) > kKeep) {
        sum.replays_dropped = uint32_t(replay_entries.size()) - kKeep;
        replay_entries.resize(kKeep);
    }
    int32_t n = 0;
    // States are copied first, so a capacity below the total cuts replays before it cuts states.
    // Entries cut here are not added to the dropped counts.
    for (const auto* list : {&state_entries, &replay_entries})
        for (const LauncherStartEntry& e : *list)
            if (n < capacity) out[n++] = e;
    if (summary) *summary = sum;
    return n;
}

void psx_start_from_load(LauncherModel* model, const char* root, const char* saves) {
    if (!launcher_model_start_from_available(model)) return;
    // Over 50 KB, so it is kept off the stack; each load overwrites it.
    static LauncherStartEntry entries[LAUNCHER_START_ENTRIES];
    // An empty saves path counts as not given. A null root means "./saves" here, but the scan
    // still receives the null and marks code generator matches as unknown.
    const std::string folder = saves && *saves ? saves : std::string(root ? root : ".") + "/saves";
    LauncherStartSummary summary{};
    const int32_t n = psx_start_scan(folder.c_str(), root, entries, LAUNCHER_START_ENTRIES, &summary);
    launcher_model_set_start_entries(model, entries, n, &summary);
}

void psx_start_from_vars(const LauncherModel* model, int skip, PsxStartVar out[2]) {
    std::memset(out, 0, sizeof(PsxStartVar) * 2);
    std::snprintf(out[0].name, sizeof out[0].name, "PSX_LOAD_SLOT");
    std::snprintf(out[1].name, sizeof out[1].name, "PSX_REPLAY_FILE");
    // Both values are empty by now, so applying with `skip` withdraws an earlier choice.
    if (skip) return;
    int32_t slot = -1;
    const char* path = nullptr;
    const int kind = launcher_model_start_handover(model, &slot, &path);
    // Slot 12, the quick save, is passed on as well. At most one of the two values is filled,
    // because `kind` is either 1 or 2.
    if (kind == 1 && slot >= 0 && slot <= int32_t(kQuickSlot)) std::snprintf(out[0].value, sizeof out[0].value, "%d", int(slot));
    // A path that does not fit is left out whole: cut short, it would name another file.
    if (kind == 2 && path && std::strlen(path) <= 511) std::snprintf(out[1].value, sizeof out[1].value, "%s", path);
}

void psx_start_from_apply(const LauncherModel* model, int skip) {
    // Kept in this process's record, not the environment: the run set-up
    // asks psx_start_from_value.
    psx_start_from_vars(model, skip, handover());
}

const char* psx_start_from_value(const char* name) {
    // Each name is resolved by itself: an empty launcher value falls through to the outside one of
    // the same name. The result points into the static pair, so copy it before the next apply,
    // forget or set.
    for (const PsxStartVar& v : handover())
        if (name && v.value[0] && std::strcmp(v.name, name) == 0) return v.value;
    for (const PsxStartVar& v : outside())
        if (name && v.value[0] && std::strcmp(v.name, name) == 0) return v.value;
    return nullptr;
}

void psx_start_from_set_outside(const char* name, const char* value) {
    // A name other than the two is ignored, and a null value clears the record.
    for (PsxStartVar& v : outside())
        if (name && std::strcmp(v.name, name) == 0) std::snprintf(v.value, sizeof v.value, "%s", value ? value : "");
}

const PsxStartVar* psx_start_from_handover(void) { return handover(); }

// Leaves the outside pair alone, so its values show through again in psx_start_from_value.
void psx_start_from_forget(void) { std::memset(handover(), 0, sizeof(PsxStartVar) * 2); }

}  // extern "C"
