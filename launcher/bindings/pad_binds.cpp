#include "launcher/bindings/pad_binds.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "config/settings/atomic_file.h"
#include "core/checked_file.h"
#include "launcher/bindings/ini_text.h"
#include "platform/input/ini_lines.h"
#include "platform/input/input_ini_syntax.h"
#include "platform/input/input_sources.h"
#include "platform/sdl/sdl_library.h"

namespace {

constexpr int kButtons = 24;
constexpr int kSlots = 16;
constexpr int kStores = 4;
constexpr size_t kTextMax = 47, kGuidMax = 39, kNameMax = 63;

struct VuiPadDeviceMap {
    char guid[kGuidMax + 1];
    char name[kNameMax + 1];
    int32_t name_custom;
    int32_t deadzone;
    char mapping[kButtons][kTextMax + 1];
    int32_t used;
};

struct VuiPadBindStore {
    const VuiPadBindLayout* layout;
    char global[kButtons][kTextMax + 1];
    VuiPadDeviceMap maps[kSlots];
    bool loaded;
    bool unreadable;  // the file is there but was refused: never written over
    char path[1024];
};

VuiPadBindStore g_stores[kStores];

template <size_t N>
void put(char (&out)[N], std::string_view text, size_t most = N - 1) {
    const size_t n = std::min({text.size(), most, N - 1});
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

void put_out(char* out, int32_t size, std::string_view text) {
    if (!out || size <= 0) return;
    const size_t n = std::min(text.size(), size_t(size - 1));
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

std::string lower(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = char(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

using fennrel::launcher_bindings::ini_trim;

int count_of(const VuiPadBindLayout* layout) { return std::clamp(layout->count, 0, kButtons); }

int key_width(const VuiPadBindLayout* layout) {
    if (layout->key_width > 0) return layout->key_width;
    int w = 11;
    for (int i = 0; i < count_of(layout); ++i) w = std::max(w, int(std::strlen(layout->key_names[i])));
    return w;
}

VuiPadBindStore* find_store(const VuiPadBindLayout* layout) {
    for (VuiPadBindStore& s : g_stores)
        if (s.layout == layout) return &s;
    for (VuiPadBindStore& s : g_stores)
        if (!s.layout) {
            std::memset(&s, 0, sizeof s);
            s.layout = layout;
            return &s;
        }
    std::fprintf(stderr, "[pad_binds] no free store for layout %p \xE2\x80\x94 raise VUI_PAD_MAX_STORES\n",
                 static_cast<const void*>(layout));
    return nullptr;
}

VuiPadDeviceMap* find_map(VuiPadBindStore* s, const char* guid) {
    if (!guid || !*guid) return nullptr;
    for (VuiPadDeviceMap& m : s->maps)
        if (m.used && std::strcmp(m.guid, guid) == 0) return &m;
    return nullptr;
}

VuiPadDeviceMap* alloc_map(VuiPadBindStore* s, std::string_view guid) {
    // An empty GUID names no pad (a "[gamepads]" line such as " = name"):
    // a profile under it could be neither written back nor found again.
    // Nor does one with blanks, control bytes or the file's own punctuation:
    // the re-read would trim or split it and find another pad.
    if (guid.empty()) return nullptr;
    // Nor one longer than a map keeps: cut short, it would name another
    // pad's profile than the one the game reads under the whole GUID.
    if (guid.size() > kGuidMax) return nullptr;
    for (const char c : guid)
        if (c <= ' ' || c == 0x7F || c == '[' || c == ']' || c == '=') return nullptr;
    const std::string g(guid.substr(0, kGuidMax));
    if (VuiPadDeviceMap* m = find_map(s, g.c_str())) return m;
    for (VuiPadDeviceMap& m : s->maps) {
        if (m.used) continue;
        std::memset(&m, 0, sizeof m);
        m.used = 1;
        m.deadzone = s->layout->default_deadzone;
        put(m.guid, g);
        // The profile starts as the global mapping stands, unbound buttons
        // included, as the game makes it.
        for (int i = 0; i < count_of(s->layout); ++i) put(m.mapping[i], s->global[i]);
        return &m;
    }
    std::fprintf(stderr, "[launcher] %s already holds %d gamepads; %s is not stored\n", s->path, kSlots, g.c_str());
    return nullptr;
}

// "key = source[, more]": input.ini's first piece the game takes for a
// source, lower case; a value with none (only none/disabled, or names no pad
// has) unbinds, as the game leaves it.
void parse_mapping_line(const VuiPadBindLayout* layout, char (*mapping)[kTextMax + 1], std::string_view key,
                        std::string_view value) {
    const std::string k = lower(key.substr(0, 31));
    int index = -1;
    for (int i = 0; i < count_of(layout); ++i)
        if (k == layout->key_names[i]) index = i;
    if (index < 0) return;
    if (layout != &kPsxPadLayout) {
        // Another system's runner reads its own file: the first piece as written.
        std::string v(value.substr(0, kTextMax));
        if (const size_t comma = v.find(','); comma != std::string::npos) v.resize(comma);
        v = lower(ini_trim(v));
        if (v == "none" || v == "disabled") v.clear();
        put(mapping[index], v);
        return;
    }
    std::string first;
    bool found = false;
    fennrel::platform::for_each_source_piece(value, [&](std::string_view piece) {
        fennrel::platform::InputSource source;
        if (found || fennrel::platform::input_source_piece(piece, source) != fennrel::platform::InputSourcePiece::source)
            return;
        found = true;
        first = lower(piece);
    });
    put(mapping[index], first);
}

// Direction buttons that took another direction's default while that one
// still holds it get their own default back.
bool heal_cardinals(const VuiPadBindLayout* layout, char (*mapping)[kTextMax + 1]) {
    const int first = std::max(layout->cardinal_first, 0);
    const int end = std::min({layout->cardinal_first + layout->cardinal_count, count_of(layout), kButtons});
    bool changed = false;
    for (int i = first; i < end; ++i) {
        if (!mapping[i][0] || std::strcmp(mapping[i], layout->defaults[i]) == 0) continue;
        for (int j = first; j < end; ++j) {
            if (j == i) continue;
            if (std::strcmp(mapping[j], layout->defaults[j]) == 0 && std::strcmp(mapping[i], layout->defaults[j]) == 0) {
                put(mapping[i], layout->defaults[i]);
                changed = true;
                break;
            }
        }
    }
    return changed;
}

bool dropped_section(const std::string& name) {
    return name == "mapping" || name.rfind("mapping.", 0) == 0 || name == "gamepads";
}

void append_mapping(std::string& out, int width, const char* key, const char* text) {
    char row[160];
    std::snprintf(row, sizeof row, "%-*s = %s\n", width, key, text[0] ? text : "none");
    out += row;
}

// The whole file, written at once: the kept lines of the old file (or the
// header), [gamepads], [mapping] and each profile's section. A file that
// cannot be written leaves the store's change in memory only.
void write_ini(VuiPadBindStore* s) {
    const VuiPadBindLayout* layout = s->layout;
    std::string kept;
    {
        // A file that is there but cannot be read (a folder, a FIFO, one
        // past the cap) is never replaced: its lines would be lost.
        std::string old;
        const psx_file::Outcome read = psx_file::read_capped(s->path, psx_file::kIniCap, old);
        if (!read.ok() && read.refusal != psx_file::Refusal::missing) {
            s->unreadable = true;
            std::fprintf(stderr, "[launcher] %s is not written (%s); the change stays for this session\n", s->path,
                         read.reason().c_str());
            return;
        }
        bool dropping = false;
        fennrel::platform::for_each_ini_line(old, [&](std::string_view line) {
            // Sections as the readers see them: "[mapping.x" without its
            // bracket is no section and stays where it stands.
            const fennrel::platform::InputIniLine l = fennrel::platform::input_ini_line(line);
            if (l.kind == fennrel::platform::InputIniLine::section_line) dropping = dropped_section(l.section);
            if (!dropping) {
                kept.append(line);
                kept += '\n';
            }
        });
    }
    // The player's own lines stay as they were, blank ones included; a file
    // that kept nothing but blank lines gets the header instead.
    const bool nothing_kept = kept.find_first_not_of(" \t\r\n") == std::string::npos;
    std::string out = nothing_kept ? std::string(layout->header ? layout->header : "") : kept;
    const int width = key_width(layout);
    const int count = count_of(layout);
    bool named = false;
    for (const VuiPadDeviceMap& m : s->maps) named = named || (m.used && m.name[0]);
    if (named) {
        out += "[gamepads]\n";
        for (const VuiPadDeviceMap& m : s->maps)
            if (m.used && m.name[0]) out += std::string(m.guid) + " = " + m.name + "\n";
        out += "\n";
    }
    out += "[mapping]\n";
    for (int i = 0; i < count; ++i) append_mapping(out, width, layout->key_names[i], s->global[i]);
    out += "\n";
    char row[160];
    for (const VuiPadDeviceMap& m : s->maps) {
        if (!m.used) continue;
        out += "[mapping." + std::string(m.guid) + "]\n";
        std::snprintf(row, sizeof row, "%-*s = %d\n", width, "deadzone", int(std::clamp(m.deadzone, 0, 100)));
        out += row;
        std::snprintf(row, sizeof row, "%-*s = %d\n", width, "name_custom", m.name_custom ? 1 : 0);
        out += row;
        for (int i = 0; i < count; ++i) append_mapping(out, width, layout->key_names[i], m.mapping[i]);
        out += "\n";
    }
    // The file is replaced whole or left as it was; the change stays in
    // memory and is written with the next one.
    std::string error;
    if (!FennrelV4::replace_file_atomically(s->path, out, &error))
        std::fprintf(stderr, "[launcher] could not write %s: %s\n", s->path, error.c_str());
}

void load(VuiPadBindStore* s, const char* path) {
    const VuiPadBindLayout* layout = s->layout;
    put(s->path, path);
    std::memset(s->global, 0, sizeof s->global);
    std::memset(s->maps, 0, sizeof s->maps);
    for (int i = 0; i < count_of(layout); ++i) put(s->global[i], layout->defaults[i]);
    s->unreadable = false;
    std::string text;
    const psx_file::Outcome read = psx_file::read_capped(s->path, psx_file::kIniCap, text);
    const bool opened = read.ok();
    if (!opened && read.refusal != psx_file::Refusal::missing) {
        s->unreadable = true;
        std::fprintf(stderr, "[launcher] could not read %s (%s); the default mapping serves\n", s->path,
                     read.reason().c_str());
    }
    std::string section;
    bool profiled[kSlots] = {};        // the pad has a [mapping.<guid>] section of its own
    VuiPadDeviceMap* profile = nullptr;  // the map the current [mapping.<guid>] section fills
    if (opened) fennrel::platform::for_each_ini_line(text, [&](std::string_view raw) {
        // The line as the game reads it: comments cut at '#' or ';', a
        // section only when its bracket closes.
        const fennrel::platform::InputIniLine l = fennrel::platform::input_ini_line(raw);
        if (l.kind == fennrel::platform::InputIniLine::section_line) {
            section = l.section.substr(0, 95);
            // A profile starts as the global mapping stands at its first
            // section, as the game makes it, even for a pad [gamepads]
            // listed earlier. A section whose GUID no pad can have (a NUL
            // byte, a blank) fills no pad's map: the game keeps it apart.
            profile = section.rfind("mapping.", 0) == 0 && section.size() > 8 ? alloc_map(s, section.substr(8))
                                                                               : nullptr;
            if (profile && !profiled[profile - s->maps]) {
                profiled[profile - s->maps] = true;
                for (int b = 0; b < count_of(layout); ++b) put(profile->mapping[b], s->global[b]);
            }
            return;
        }
        if (l.kind != fennrel::platform::InputIniLine::pair) return;
        const std::string& key = l.key;
        const std::string& value = l.value;
        // A pad's display name is the launcher's alone (the game reads no
        // name): it is taken whole, '#' and ';' included.
        auto whole_value = [&] {
            const size_t eq = raw.find('=');
            return ini_trim(std::string_view(raw).substr(eq + 1));
        };
        if (section == "mapping") {
            parse_mapping_line(layout, s->global, key, value);
        } else if (section.rfind("mapping.", 0) == 0 && section.size() > 8) {
            VuiPadDeviceMap* m = profile;
            if (!m) return;
            const std::string k = lower(std::string_view(key).substr(0, 31));
            if (k == "deadzone") m->deadzone = int32_t(std::clamp(std::atol(value.c_str()), 0L, 100L));
            else if (k == "name_custom") m->name_custom = std::atol(value.c_str()) != 0;
            else if (k == "name") {
                if (!m->name[0]) put(m->name, whole_value(), kNameMax);
            } else {
                parse_mapping_line(layout, m->mapping, key, value);
            }
        } else if (section == "gamepads") {
            if (VuiPadDeviceMap* m = alloc_map(s, lower(std::string_view(key).substr(0, kGuidMax))))
                put(m->name, whole_value(), kNameMax);
        }
    });
    // A pad [gamepads] lists without a section of its own plays the global
    // mapping as the file ends, as the game reads it (its copy was taken
    // where the [gamepads] line stood, perhaps before [mapping]).
    for (int i = 0; i < kSlots; ++i)
        if (s->maps[i].used && !profiled[i])
            for (int b = 0; b < count_of(layout); ++b) put(s->maps[i].mapping[b], s->global[b]);
    bool changed = heal_cardinals(layout, s->global);
    for (VuiPadDeviceMap& m : s->maps)
        if (m.used) changed = heal_cardinals(layout, m.mapping) || changed;
    bool rewrite = (!opened && !s->unreadable) || (opened && changed);
    if (opened && !rewrite && layout->legacy_probe) {
        // A file from before the stick keys: rewritten so that they appear.
        rewrite = true;
        size_t from = 0;
        while (rewrite && from < text.size()) {
            size_t nl = text.find('\n', from);
            if (nl == std::string::npos) nl = text.size();
            const std::string_view line(text.data() + from, nl - from);
            from = nl + 1;
            const size_t lead = line.find_first_not_of(" \t");
            if (lead == std::string::npos) continue;
            for (const char* const* p = layout->legacy_probe; *p && rewrite; ++p)
                if (line.compare(lead, std::strlen(*p), *p) == 0) rewrite = false;
        }
    }
    if (rewrite) write_ini(s);
    s->loaded = true;
}

VuiPadBindStore* ensure_init(const VuiPadBindLayout* layout, const char* path) {
    if (!layout) return nullptr;
    VuiPadBindStore* s = find_store(layout);
    if (!s) return nullptr;
    const char* p = path && *path ? path : "input.ini";
    if (s->loaded && std::strcmp(p, s->path) == 0) return s;
    load(s, p);
    return s;
}

bool has(const char* guid) { return guid && *guid; }

const char* const kPsxPadKeyName[kButtons] = {"up",      "down",    "left",     "right",    "triangle", "circle",
                                              "cross",   "square",  "l1",       "l2",       "r1",       "r2",
                                              "l3",      "r3",      "start",    "select",   "ls_up",    "ls_down",
                                              "ls_left", "ls_right", "rs_up",   "rs_down",  "rs_left",  "rs_right"};
const char* const kPsxPadDefaults[kButtons] = {
    "dpup",   "dpdown",  "dpleft",    "dpright",    "y",       "b",       "a",       "x",
    "leftshoulder", "lefttrigger", "rightshoulder", "righttrigger", "leftstick", "rightstick", "start", "back",
    "lefty-", "lefty+",  "leftx-",    "leftx+",     "righty-", "righty+", "rightx-", "rightx+"};
const char* const kPsxLegacyProbe[] = {"ls_", "rs_", nullptr};
const char kPsxHeader[] =
    "; Fennrel input mapping. PSX buttons are active when any listed\n"
    "; source is pressed. Per-device overrides live in [mapping.<guid>].\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "\n"
    "[controller]\n"
    "enabled = true\n"
    "device = 0\n"
    "deadzone = 3277\n"
    "\n";

}  // namespace

extern "C" {

const VuiPadBindLayout kPsxPadLayout = {kPsxPadKeyName, kPsxPadDefaults, 24, 4, 10, 9, kPsxHeader, kPsxLegacyProbe, 0};

void vui_pad_binds_init(const VuiPadBindLayout* layout, const char* path) {
    if (!layout) return;
    if (VuiPadBindStore* s = find_store(layout)) s->loaded = false;
    ensure_init(layout, path);
}

void vui_pad_binds_remember(const VuiPadBindLayout* layout, const char* path, const char* guid, const char* name,
                            int32_t deadzone) {
    VuiPadBindStore* s = ensure_init(layout, path);
    if (!s || !has(guid)) return;
    VuiPadDeviceMap* m = alloc_map(s, guid);
    if (!m) return;
    if (name && *name && std::strcmp(name, "Gamepad") != 0 && (!m->name[0] || !m->name_custom))
        put(m->name, name, kNameMax);
    if (deadzone >= 0) m->deadzone = std::min(deadzone, 100);
    write_ini(s);
}

void vui_pad_binds_save_profile(const VuiPadBindLayout* layout, const char* path, const char* guid, const char* name,
                                int32_t custom, int32_t deadzone) {
    VuiPadBindStore* s = ensure_init(layout, path);
    if (!s || !has(guid)) return;
    VuiPadDeviceMap* m = alloc_map(s, guid);
    if (!m) return;
    if (name && *name) put(m->name, name, kNameMax);
    m->name_custom = custom ? 1 : 0;
    m->deadzone = std::clamp(deadzone < 0 ? layout->default_deadzone : deadzone, 0, 100);
    write_ini(s);
}

void vui_pad_binds_rename(const VuiPadBindLayout* layout, const char* path, const char* guid, const char* name) {
    VuiPadBindStore* s = ensure_init(layout, path);
    if (!s || !has(guid) || !name || !*name) return;
    VuiPadDeviceMap* m = alloc_map(s, guid);
    if (!m) return;
    put(m->name, name, kNameMax);
    m->name_custom = 1;
    write_ini(s);
}

void vui_pad_binds_delete(const VuiPadBindLayout* layout, const char* path, const char* guid) {
    VuiPadBindStore* s = ensure_init(layout, path);
    if (!s || !has(guid)) return;
    VuiPadDeviceMap* m = find_map(s, guid);
    if (!m) return;
    std::memset(m, 0, sizeof *m);
    write_ini(s);
}

void vui_pad_binds_set(const VuiPadBindLayout* layout, const char* path, const char* guid, int32_t button,
                       int32_t kind, int32_t code, int32_t direction) {
    VuiPadBindStore* s = ensure_init(layout, path);
    if (!s || !has(guid) || button < 0 || button >= count_of(layout)) return;
    VuiPadDeviceMap* m = alloc_map(s, guid);
    if (!m) return;
    m->mapping[button][0] = '\0';
    if (kind == 1) {
        const char* n = fennrel::platform::sdl().SDL_GameControllerGetStringForButton(SDL_GameControllerButton(code));
        put(m->mapping[button], n ? n : "");
    } else if (kind == 2) {
        const char* n = fennrel::platform::sdl().SDL_GameControllerGetStringForAxis(SDL_GameControllerAxis(code));
        put(m->mapping[button], std::string(n ? n : "axis") + (direction < 0 ? "-" : "+"));
    }
    write_ini(s);
}

void vui_pad_binds_reset(const VuiPadBindLayout* layout, const char* path, const char* guid) {
    VuiPadBindStore* s = ensure_init(layout, path);
    if (!s || !has(guid)) return;
    VuiPadDeviceMap* m = alloc_map(s, guid);
    if (!m) return;
    for (int i = 0; i < count_of(layout); ++i) put(m->mapping[i], layout->defaults[i]);
    write_ini(s);
}

void vui_pad_binds_label(const VuiPadBindLayout* layout, const char* path, const char* guid, int32_t button, char* out,
                         int32_t size) {
    put_out(out, size, "");
    VuiPadBindStore* s = ensure_init(layout, path);
    if (!s || button < 0 || button >= count_of(layout)) {
        put_out(out, size, "(unbound)");
        return;
    }
    // The pad's profile when it has one, else the global mapping; a button
    // unbound there is shown unbound, as the game leaves it.
    const VuiPadDeviceMap* m = has(guid) ? find_map(s, guid) : nullptr;
    const char* text = m ? m->mapping[button] : s->global[button];
    put_out(out, size, text && *text ? text : "(unbound)");
}

int32_t vui_pad_binds_known_count(const VuiPadBindLayout* layout, const char* path) {
    VuiPadBindStore* s = ensure_init(layout, path);
    if (!s) return 0;
    int32_t n = 0;
    for (const VuiPadDeviceMap& m : s->maps) n += m.used ? 1 : 0;
    return n;
}

int32_t vui_pad_binds_known_at(const VuiPadBindLayout* layout, const char* path, int32_t index, char* guid,
                               int32_t guid_size, char* name, int32_t name_size) {
    VuiPadBindStore* s = ensure_init(layout, path);
    if (!s || index < 0) return 0;
    for (const VuiPadDeviceMap& m : s->maps) {
        if (!m.used || index-- > 0) continue;
        put_out(guid, guid_size, m.guid);
        const size_t n = std::strlen(m.guid);
        if (m.name[0] && std::strcmp(m.name, "Gamepad") != 0) put_out(name, name_size, m.name);
        else if (n >= 8) put_out(name, name_size, std::string("Controller \xE2\x80\xA6") + (m.guid + n - 8));
        else put_out(name, name_size, "Controller");
        return 1;
    }
    return 0;
}

void vui_pad_binds_name(const VuiPadBindLayout* layout, const char* path, const char* guid, char* out, int32_t size) {
    put_out(out, size, "");
    VuiPadBindStore* s = ensure_init(layout, path);
    if (const VuiPadDeviceMap* m = s ? find_map(s, guid) : nullptr) put_out(out, size, m->name);
}

int32_t vui_pad_binds_name_is_custom(const VuiPadBindLayout* layout, const char* path, const char* guid) {
    VuiPadBindStore* s = ensure_init(layout, path);
    const VuiPadDeviceMap* m = s ? find_map(s, guid) : nullptr;
    return m && m->name_custom ? 1 : 0;
}

int32_t vui_pad_binds_deadzone(const VuiPadBindLayout* layout, const char* path, const char* guid) {
    VuiPadBindStore* s = ensure_init(layout, path);
    const VuiPadDeviceMap* m = s ? find_map(s, guid) : nullptr;
    if (m) return std::clamp(m->deadzone, 0, 100);
    return layout ? layout->default_deadzone : 0;
}

void vui_pad_binds_sibling_path(const char* base, const char* file, char* out, int32_t size) {
    if (!out || size <= 0) return;
    if (!file || !*file) return put_out(out, size, "");
    const char* slash = base ? std::strrchr(base, '/') : nullptr;
    if (!slash) return put_out(out, size, file);
    put_out(out, size, std::string(base, size_t(slash - base) + 1) + file);
}

void vui_psx_pad_binds_init(const char* path) { vui_pad_binds_init(&kPsxPadLayout, path); }
void vui_psx_pad_binds_label(const char* path, const char* guid, int32_t input, char* out, int32_t size) {
    vui_pad_binds_label(&kPsxPadLayout, path, guid, input, out, size);
}
void vui_psx_pad_binds_set(const char* path, const char* guid, int32_t input, int32_t kind, int32_t code,
                           int32_t direction) {
    vui_pad_binds_set(&kPsxPadLayout, path, guid, input, kind, code, direction);
}
void vui_psx_pad_binds_reset(const char* path, const char* guid) { vui_pad_binds_reset(&kPsxPadLayout, path, guid); }
void vui_psx_pad_binds_remember(const char* path, const char* guid, const char* name, int32_t deadzone) {
    vui_pad_binds_remember(&kPsxPadLayout, path, guid, name, deadzone);
}
void vui_psx_pad_binds_save_profile(const char* path, const char* guid, const char* name, int32_t custom,
                                    int32_t deadzone) {
    vui_pad_binds_save_profile(&kPsxPadLayout, path, guid, name, custom, deadzone);
}
void vui_psx_pad_binds_rename(const char* path, const char* guid, const char* name) {
    vui_pad_binds_rename(&kPsxPadLayout, path, guid, name);
}
void vui_psx_pad_binds_delete(const char* path, const char* guid) { vui_pad_binds_delete(&kPsxPadLayout, path, guid); }
int32_t vui_psx_pad_binds_known_count(const char* path) { return vui_pad_binds_known_count(&kPsxPadLayout, path); }
int32_t vui_psx_pad_binds_known_at(const char* path, int32_t index, char* guid, int32_t guid_size, char* name,
                                   int32_t name_size) {
    return vui_pad_binds_known_at(&kPsxPadLayout, path, index, guid, guid_size, name, name_size);
}
void vui_psx_pad_binds_name(const char* path, const char* guid, char* out, int32_t size) {
    vui_pad_binds_name(&kPsxPadLayout, path, guid, out, size);
}
int32_t vui_psx_pad_binds_name_is_custom(const char* path, const char* guid) {
    return vui_pad_binds_name_is_custom(&kPsxPadLayout, path, guid);
}
int32_t vui_psx_pad_binds_deadzone(const char* path, const char* guid) {
    return vui_pad_binds_deadzone(&kPsxPadLayout, path, guid);
}

}  // extern "C"
