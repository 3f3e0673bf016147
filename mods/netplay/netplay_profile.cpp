// The title's online-play profile and the online-play state that goes with
// it. Registration is checked once and the first record wins for the whole
// process; the queries answer for "no title profile" until then.
#include "mods/netplay/netplay_profile.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/checksums.h"
#include "mods/netplay/netplay_interface.h"
#include "mods/plugin_api/hook_context.h"

namespace {

// One instance serves the whole process, and the functions below read and write it without a lock.
struct ProfileState {
    const PSXModNetplayProfile* profile = nullptr;
    bool active = false;
    // Index 0 to 2, not a mask: value n stands for bit 1 << n of the profile's aspects. It stays 0
    // when that mask is 0.
    uint32_t aspect = 0;
    bool loading = false;
    // Either empty or 64 hexadecimal digits, already lowered, so that two spellings of one
    // identity hash alike.
    std::string options_identity;
};

// Built on first use, so a registration made from another file's static initialiser finds it
// ready.
ProfileState& netplay_state() {
    static ProfileState s;
    return s;
}

// The public registration calls fill one of entry and filter and leave the other null. The key is
// the address with its top three bits removed.
struct NetplayHook {
    uint32_t key = 0;
    PSXGameNetplayEntryFn entry = nullptr;
    PSXGameNetplayFilterFn filter = nullptr;
    uint64_t reserved = 0;
};

std::vector<NetplayHook>& hooks() {
    static std::vector<NetplayHook> table;
    return table;
}

// A null text means "not given", while filled also wants a character. acceptable relies on the
// difference to refuse an optional text that is given but empty.
bool set(const char* s) { return s != nullptr; }
bool filled(const char* s) { return s && *s; }
const char* text(const char* s) { return s ? s : ""; }

// The two kinds exclude each other. A record that names neither package is of neither kind, and
// its identity then carries no settings or loading fields.
bool settings_profile(const PSXModNetplayProfile& p) { return set(p.settings_package) && !set(p.loading_package); }
bool loading_profile(const PSXModNetplayProfile& p) { return set(p.loading_package) && !set(p.settings_package); }

bool netplay_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Lowering A to F is enough because callers check for hexadecimal digits first.
std::string netplay_lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'F') c = char(c - 'A' + 'a');
    return s;
}

// Refuses half-filled groups as a whole, so later code can read the partner of a text that is set
// without testing it again.
bool acceptable(const PSXModNetplayProfile* p) {
    if (!p || !filled(p->simulation_plugin)) return false;
    if (!filled(p->version) || std::strlen(p->version) > 63) return false;
    if (p->aspects > 7) return false;
    if (set(p->renderer_plugin) && !filled(p->renderer_plugin)) return false;
    if (set(p->settings_package) != set(p->settings_feature)) return false;
    if (set(p->settings_package) && (!filled(p->settings_package) || !filled(p->settings_feature))) return false;
    if (set(p->wide_option) != set(p->wide_value)) return false;
    // A wide option is stored in the settings package and drawn by the renderer plugin, so it
    // needs both of them besides its own value.
    if (set(p->wide_option) && (!filled(p->wide_option) || !set(p->renderer_plugin) || !set(p->settings_package) ||
                                !filled(p->wide_value)))
        return false;
    if (set(p->loading_package)) {
        if (!filled(p->loading_package) || !filled(p->loading_feature) || !filled(p->loading_plugin) ||
            set(p->settings_package))
            return false;
    } else if (set(p->loading_feature) || set(p->loading_plugin)) {
        return false;
    }
    return true;
}

// Returns 1 for a repeated identical registration without adding a record, so a hook does not run
// twice for one function entry.
int register_hook(uint32_t address, PSXGameNetplayEntryFn entry, PSXGameNetplayFilterFn filter) {
    if (address == 0 || (!entry && !filter)) return 0;
    // The mask folds the MIPS segment mirrors together: 0x80012340 and 0xA0012340 both give key
    // 0x00012340.
    const uint32_t key = address & 0x1FFFFFFFu;
    std::vector<NetplayHook>& table = hooks();
    for (const NetplayHook& h : table)
        if (h.key == key && h.entry == entry && h.filter == filter) return 1;
    table.push_back({key, entry, filter, 0});
    // Sorting by key allows the binary search at dispatch. Stability keeps hooks of one address in
    // the order they were registered, which is the order they run in.
    std::stable_sort(table.begin(), table.end(), [](const NetplayHook& a, const NetplayHook& b) { return a.key < b.key; });
    // The function-entry dispatcher runs these hooks: its published count
    // tells the machine core and compiled code to call it.
    FennrelV4::update_function_entry_count();
    return 1;
}

bool offline_probe() {
    // The environment is read on the first call and the answer kept, so later changes to the
    // variable have no effect.
    static const bool on = [] {
        const char* v = std::getenv("PSX_GAME_FILTER_OFFLINE_PROBE");
        return v && std::strcmp(v, "1") == 0;
    }();
    return on;
}

}  // namespace

extern "C" {

int psx_mod_register_netplay_profile(const PSXModNetplayProfile* profile) {
    if (!acceptable(profile)) return 0;
    ProfileState& s = netplay_state();
    if (s.profile) return s.profile == profile ? 1 : 0;
    s.profile = profile;
    const uint32_t a = profile->aspects;
    // Picks the lowest aspect the mask offers: mask 6 gives 1, mask 4 gives 2, and masks 0, 5 and
    // 7 give 0.
    s.aspect = (a == 0 || (a & 1)) ? 0 : (a & 2) ? 1 : 2;
    return 1;
}

const PSXModNetplayProfile* psx_mod_netplay_profile(void) { return netplay_state().profile; }

const char* psx_mod_netplay_version(const char* fallback) {
    const PSXModNetplayProfile* p = netplay_state().profile;
    return p ? p->version : fallback;
}

int psx_mod_netplay_rollback_supported(void) {
    const PSXModNetplayProfile* p = netplay_state().profile;
    return !p || p->rollback != 0;
}

int psx_mod_netplay_savestates_supported(void) {
    const ProfileState& s = netplay_state();
    // Unlike the rollback answer, the profile's savestate limit applies only while online play is
    // active.
    return !s.active || !s.profile || s.profile->savestates != 0;
}

int psx_mod_netplay_set_active(int active) {
    // Without a profile the flag stays false, and registering one later does not turn it on, so
    // registration has to come first.
    netplay_state().active = active != 0 && netplay_state().profile != nullptr;
    return active;
}

int psx_mod_netplay_is_active(void) { return netplay_state().active; }

uint32_t psx_mod_netplay_session_id(uint32_t base) {
    const ProfileState& s = netplay_state();
    if (!s.profile) return base;
    // FNV-1a over the version text, followed by the aspect and loading choices where the profile
    // has them. Peers that differ in one of these normally get different ids from the same base.
    uint32_t h = 2166136261u;
    for (const char* c = s.profile->version; *c; ++c) h = (h ^ uint8_t(*c)) * 16777619u;
    if (s.profile->aspects != 0) h = (h ^ s.aspect) * 16777619u;
    if (loading_profile(*s.profile)) h = (h ^ (s.loading ? 1u : 0u)) * 16777619u;
    return base ^ h;
}

int psx_mod_netplay_set_options_identity(const char* identity) {
    if (!identity) return 0;
    ProfileState& s = netplay_state();
    if (!*identity) {
        s.options_identity.clear();
        return 1;
    }
    // The profile has to be registered before its identity is set. On refusal the earlier identity
    // stays in place.
    if (std::strlen(identity) != 64 || !s.profile || !(settings_profile(*s.profile) || loading_profile(*s.profile)))
        return 0;
    for (const char* c = identity; *c; ++c)
        if (!netplay_hex_digit(*c)) return 0;
    s.options_identity = netplay_lower(identity);
    return 1;
}

int psx_mod_netplay_content_identity(const char* input, char* out) {
    const std::string in = input ? input : "";
    if (!out || (in.size() != 0 && in.size() != 64)) return 0;
    for (char c : in)
        if (!netplay_hex_digit(c)) return 0;
    const std::string n = netplay_lower(in);
    const ProfileState& s = netplay_state();
    if (!s.profile) {
        // Without a profile the lowered input passes through, and the extra byte copies its NUL.
        // An empty input therefore writes just the NUL.
        std::memcpy(out, n.c_str(), n.size() + 1);
        return 1;
    }
    const PSXModNetplayProfile& p = *s.profile;
    PsxSha256Context ctx;
    psx_sha256_init(&ctx);
    // Hashing the terminator too keeps field borders distinct: "ab" then "c" differs from "a" then
    // "bc". A null text counts as an empty one.
    auto put = [&](const char* t) { psx_sha256_update(&ctx, text(t), std::strlen(text(t)) + 1); };
    put("psx-trusted-netplay-profile-v1");
    put(n.c_str());
    put(p.simulation_plugin);
    put(p.version);
    const uint8_t low = uint8_t(p.aspects);
    // Flags are reduced to 0 or 1, so a rollback of 5 and one of 1 give the same identity. The
    // byte order is part of the hash and must match on both peers.
    const uint8_t flags[6] = {low,
                              uint8_t(low != 0 ? s.aspect : 0),
                              uint8_t(p.rollback != 0),
                              uint8_t(p.savestates != 0),
                              uint8_t(p.boot_skip != 0),
                              uint8_t(p.requires_texture_banks != 0)};
    psx_sha256_update(&ctx, flags, sizeof flags);
    put(s.aspect != 0 ? p.renderer_plugin : "");
    if (settings_profile(p)) {
        put(p.settings_package);
        put(p.settings_feature);
        // The options identity enters the hash as it stands now, so it has to be set before this
        // call.
        put(s.options_identity.c_str());
        put(p.renderer_plugin);
        put(p.wide_option);
        put(p.wide_value);
    } else if (loading_profile(p)) {
        const uint8_t loading = s.loading ? 1 : 0;
        psx_sha256_update(&ctx, &loading, 1);
        put(p.loading_package);
        put(p.loading_feature);
        put(p.loading_plugin);
        put(s.options_identity.c_str());
    }
    unsigned char digest[32];
    psx_sha256_final(&ctx, digest);
    FennrelV4::sha256_hex(digest, out);
    return 1;
}

int psx_mod_netplay_set_aspect(uint32_t aspect) {
    ProfileState& s = netplay_state();
    // The range test comes before the shift and limits it to the three known bits. With mask 5,
    // aspect 1 is refused and the old choice stays.
    if (aspect > 2 || !s.profile || !(s.profile->aspects & (1u << aspect))) return 0;
    s.aspect = aspect;
    return 1;
}

uint32_t psx_mod_netplay_aspect(void) { return netplay_state().aspect; }

int psx_mod_netplay_has_state_digest(void) {
    const ProfileState& s = netplay_state();
    return s.active && s.profile && s.profile->state_digest;
}

uint32_t psx_mod_netplay_state_digest(void) {
    return psx_mod_netplay_has_state_digest() ? netplay_state().profile->state_digest() : 0;
}

int psx_mod_netplay_requires_texture_banks(void) {
    const PSXModNetplayProfile* p = netplay_state().profile;
    return p && p->requires_texture_banks != 0;
}

int psx_mod_netplay_renderer_allowed(int renderer) {
    return renderer == 1 || !psx_mod_netplay_requires_texture_banks();
}

int psx_mod_netplay_loading_feature(const char* package, const char* feature) {
    const PSXModNetplayProfile* p = netplay_state().profile;
    return p && package && feature && p->loading_package && std::strcmp(package, p->loading_package) == 0 &&
           std::strcmp(feature, text(p->loading_feature)) == 0;
}

int psx_mod_netplay_set_loading(int loading) {
    netplay_state().loading = loading != 0;
    return loading;
}

int psx_mod_netplay_loading(void) { return netplay_state().loading; }

int psx_game_register_netplay_function_entry(uint32_t address, PSXGameNetplayEntryFn entry) {
    return entry ? register_hook(address, entry, nullptr) : 0;
}

int psx_game_register_netplay_function_filter(uint32_t address, PSXGameNetplayFilterFn filter) {
    return filter ? register_hook(address, nullptr, filter) : 0;
}

}  // extern "C"

namespace FennrelV4 {

int game_netplay_function_entry(CPUState* cpu, uint32_t address) {
    const std::vector<NetplayHook>& table = hooks();
    if (table.empty()) return 0;
    if (!psx_netplay_active() && !offline_probe()) return 0;
    const uint32_t key = address & 0x1FFFFFFFu;
    // Finds the first record of this key; the loop below then takes the run of equal keys.
    auto it = std::lower_bound(table.begin(), table.end(), key,
                               [](const NetplayHook& h, uint32_t k) { return h.key < k; });
    // The records of this address, copied: a hook may register another.
    std::vector<NetplayHook> due;
    for (; it != table.end() && it->key == key; ++it) due.push_back(*it);
    for (const NetplayHook& h : due) {
        if (h.entry) h.entry(cpu, address);
        if (h.filter && h.filter(cpu, address)) {
            // Register 31 is the MIPS link register, so the guest resumes at its caller. Returning
            // here also skips the remaining hooks of this address.
            cpu->pc = cpu->gpr[31];
            return 1;
        }
    }
    return 0;
}

size_t game_netplay_function_hook_count() { return hooks().size(); }

void mod_netplay_profile_reset_for_tests() {
    netplay_state() = ProfileState();
    hooks().clear();
    // The published count has to follow the cleared table, or the dispatcher would still be called
    // for hooks that are gone.
    update_function_entry_count();
}

}  // namespace FennrelV4
