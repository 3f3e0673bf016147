// Memory cards, the multitap, the dashboard's player and card tabs, the
// transfer paks and the smaller per-system options (audio device, battery
// saves, MSU-1 folder, solar sensor, display extras, light gun, stylus).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "input/memcard/memcard.h"
#include "launcher/bindings/bindings.h"
#include "launcher/launcher_common.h"
#include "launcher/start_entries.h"
#include "launcher/start_from.h"
#include "launcher/model/model.h"

namespace {

int card_clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }
bool slot_ok(int slot) { return slot == 0 || slot == 1; }
// The test uses the game's system_id, and a null id counts as not PlayStation.
bool game_is_psx(const LauncherModel* m) { return std::strcmp(m->game.system_id ? m->game.system_id : "", "psx") == 0; }

int32_t pak_port_count(const LauncherModel* m) {
    // At most four ports can hold a pak, and a port without a visible player has none. With 2
    // visible players and pak_slot_count 1 the result is 1, or 2 if the profile sets pak_ports,
    // which skips the slot limit.
    int32_t n = std::min<int32_t>(launcher_model_visible_player_count(m), 4);
    if (!m->profile || !m->profile->pak_ports) n = std::min<int32_t>(n, m->game.pak_slot_count);
    return n;
}
bool port_ok(const LauncherModel* m, int port) { return port >= 0 && port < pak_port_count(m); }

bool file_exists(const char* path) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

// Copies in 8 KiB chunks; a destination that cannot be created is left
// alone, and the copy stops at the first short write.
bool copy_file(const char* from, const char* to) {
    // The source is opened before the destination is created, because "wb" empties an existing
    // file. An unreadable source therefore leaves the destination as it was.
    FILE* in = std::fopen(from, "rb");
    if (!in) return false;
    FILE* out = std::fopen(to, "wb");
    if (!out) {
        std::fclose(in);
        return false;
    }
    char buf[8192];
    bool ok = true;
    size_t n;
    while (ok && (n = std::fread(buf, 1, sizeof buf, in)) > 0) ok = std::fwrite(buf, 1, n, out) == n;
    // fread returns 0 both at the end of the file and on a read error, so ferror is needed to tell
    // a complete copy from one cut short.
    ok = !std::ferror(in) && ok;
    std::fclose(in);
    // Closing flushes what is still buffered, so a full disk may show up only here. fclose stands
    // first in the expression so that it runs even when ok is already false.
    ok = std::fclose(out) == 0 && ok;
    return ok;
}

// "%s.bak" beside the battery save, at most 599 characters.
bool backup_path(const char* save, char (&out)[600]) {
    // snprintf returns the length it needed, not the length it wrote. A 595-character save path
    // needs 599 and fits; 596 characters need 600, and the name is rejected instead of being cut.
    return std::snprintf(out, sizeof out, "%s.bak", save) < int(sizeof out);
}

// Spaces and tabs are trimmed from both ends and kept inside the text; null gives "". The size
// must be at least 1, since one byte is reserved for the terminator.
void strip_into(char* out, size_t size, const char* text) {
    if (!text) text = "";
    while (*text == ' ' || *text == '\t') ++text;
    size_t n = std::strlen(text);
    while (n && (text[n - 1] == ' ' || text[n - 1] == '\t')) --n;
    if (n > size - 1) n = size - 1;
    std::memcpy(out, text, n);
    out[n] = '\0';
}

}  // namespace

extern "C" {

int marlui_memcard_format_file(const char* path) {
    if (!path || !*path) return -1;
    // The nothrow form turns a failed allocation into the -1 result, so no exception leaves this C
    // function.
    std::unique_ptr<uint8_t[]> image(new (std::nothrow) uint8_t[MEMCARD_IMAGE_BYTES]);
    if (!image) return -1;
    memcard_format(image.get());
    // Created exclusively: an existing file is never touched.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    size_t done = 0;
    // write may accept fewer bytes than asked, so each round goes on from done. An interrupted
    // call is repeated; any other error, or a write of 0 bytes, ends the loop with done short of
    // the full size.
    while (done < MEMCARD_IMAGE_BYTES) {
        const ssize_t n = ::write(fd, image.get() + done, MEMCARD_IMAGE_BYTES - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    // A card counts as written only when every byte went out and fsync succeeded. The close is a
    // separate statement so that the descriptor is released even when the first test fails.
    const bool synced = done == MEMCARD_IMAGE_BYTES && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (synced && closed) return 0;
    ::unlink(path);  // a card cut short would read as a damaged card
    return -1;
}

void lm_inspect_memcard(LauncherModel* m, int slot) {
    if (!m || !slot_ok(slot)) return;
    // The old result is cleared before the early returns, so a slot whose path was emptied does
    // not go on showing the previous card's blocks.
    m->card_valid[slot] = 0;
    m->card_inspected[slot] = 0;
    m->card_used[slot] = 0;
    m->card_refusal[slot][0] = '\0';
    if (!m->game.memcard_inspect || !m->settings.memcard_path[slot][0]) return;
    // The run's own test of a card file, so the page never calls a file a
    // card that the run leaves out.
    memcard_path_refusal(m->settings.memcard_path[slot], m->card_refusal[slot], sizeof m->card_refusal[slot]);
    MarlLauncherCMemcard card;
    std::memset(&card, 0, sizeof card);
    if (!m->game.memcard_inspect(m->settings.memcard_path[slot], &card)) return;
    // Each of the 15 blocks gets one bit, block 0 the lowest. If blocks 0 and 2 are used, the mask
    // is 1 | 4 = 5.
    for (int n = 0; n < 15; ++n)
        if (card.used[n]) m->card_used[slot] = uint16_t(m->card_used[slot] | (1u << n));
    m->card_valid[slot] = card.valid != 0;
    // This records that the callback ran, not that the card is good; card_valid holds that. It
    // also makes launcher_model_memcard_blocks_used return the real mask.
    m->card_inspected[slot] = 1;
}

void launcher_model_set_memcard_path(LauncherModel* m, int slot, const char* path) {
    if (!m || !slot_ok(slot)) return;
    copy_str(m->settings.memcard_path[slot], sizeof m->settings.memcard_path[slot], path ? path : "");
    // Being fresh belongs to the file that was just formatted, so choosing another path clears it.
    // The inspection comes after the path is stored because it reads the path from the settings.
    m->card_fresh[slot] = 0;
    lm_inspect_memcard(m, slot);
}

void launcher_model_follow_memcard_folder(LauncherModel* m, const char* old_folder, const char* new_folder) {
    if (!m || !old_folder || !new_folder) return;
    // A relative folder is taken from the user folder, or from "." when that is empty.
    // lexically_normal works on the text alone, so neither folder has to exist and links are not
    // followed.
    const auto place = [m](const char* folder) {
        std::filesystem::path dir(folder);
        if (dir.is_relative()) dir = std::filesystem::path(m->user_folder[0] ? m->user_folder : ".") / dir;
        return dir.lexically_normal();
    };
    const std::filesystem::path from = place(old_folder), to = place(new_folder);
    for (int c = 0; c < 2; ++c) {
        const char* usual = c == 0 ? "card1.mcd" : "card2.mcd";
        const std::filesystem::path now = std::filesystem::path(m->settings.memcard_path[c]).lexically_normal();
        // Only a card at its usual place, or one with no path, follows the folder. Moving from /a
        // to /b turns /a/card1.mcd into /b/card1.mcd, while /x/mine.mcd stays. The path changes
        // here; the card file is not moved.
        if (!now.empty() && now != from / usual) continue;
        launcher_model_set_memcard_path(m, c, (to / usual).string().c_str());
    }
    // The saves folder is passed on in its resolved form, and the start-from list is then loaded
    // from that same folder, so both agree with the card paths set above.
    marl_launcher_set_saves_folder(to.string().c_str());
    if (launcher_model_start_from_available(m))
        psx_start_from_load(m, m->user_folder[0] ? m->user_folder : ".", to.string().c_str());
}

uint16_t launcher_model_memcard_blocks_used(const LauncherModel* m, int slot) {
    if (!m || !slot_ok(slot)) return 0;
    // The result is a bit mask and not a count. An inspected card's own mask comes first, then a
    // freshly formatted card reports 0.
    if (m->card_inspected[slot]) return m->card_used[slot];
    if (m->card_fresh[slot] || m->game.memcard_inspect) return 0;
    // No profile carries a block-usage callback: the sample masks stand in
    // for a game that cannot inspect its cards.
    return slot == 0 ? 37 : 9;
}

void launcher_model_toggle_memcard(LauncherModel* m, int slot) {
    if (m && slot_ok(slot)) m->settings.memcard_enabled[slot] = m->settings.memcard_enabled[slot] ? 0 : 1;
}

int launcher_model_new_memcard(LauncherModel* m, int slot, const char* path) {
    if (!m || !slot_ok(slot) || !path || !*path) return 0;
    // Formatting fails if the file already exists. The slot then keeps its current path and the
    // caller gets 0.
    if (marlui_memcard_format_file(path) != 0) return 0;
    launcher_model_set_memcard_path(m, slot, path);
    // The flag has to be set after the path, since launcher_model_set_memcard_path clears it.
    m->card_fresh[slot] = 1;
    return 1;
}

const char* launcher_model_user_dir(const LauncherModel* m) { return m ? m->user_folder : ""; }

int launcher_model_multitap_available(const LauncherModel* m) { return m && game_is_psx(m) && m->player_count > 2; }
int launcher_model_multitap_enabled(const LauncherModel* m) {
    return launcher_model_multitap_available(m) && m->settings.multitap;
}

int32_t launcher_model_visible_player_count(const LauncherModel* m) {
    if (!m) return 1;
    const int32_t n = card_clamp(m->player_count, 1, 8);
    // A PlayStation game for more than two players shows two until the multitap is on. With
    // player_count 4 that is 2 without the multitap and 4 with it; on another system it is 4
    // either way.
    return game_is_psx(m) && n > 2 && !m->settings.multitap ? 2 : n;
}

void launcher_model_toggle_multitap(LauncherModel* m) {
    if (!launcher_model_multitap_available(m)) return;
    m->settings.multitap = m->settings.multitap ? 0 : 1;
    const int32_t visible = launcher_model_visible_player_count(m);
    // Switching the multitap off can leave the open page beyond the last player. On page 3 with 2
    // players now visible, config_page becomes 1.
    if (m->config_page >= visible) m->config_page = visible - 1;
}

int launcher_model_multitap_analog_available(const LauncherModel* m) {
    // The option disappears when the pad mode is not set per player and the game's default pad
    // mode is 2. The multitap itself need not be switched on.
    return m && m->player_count > 2 && game_is_psx(m) && !(!m->game.per_player_pad_mode && m->game.default_pad_mode == 2);
}
int launcher_model_multitap_analog_enabled(const LauncherModel* m) {
    return launcher_model_multitap_analog_available(m) && m->settings.multitap_analog;
}
void launcher_model_toggle_multitap_analog(LauncherModel* m) {
    if (launcher_model_multitap_analog_available(m)) m->settings.multitap_analog = m->settings.multitap_analog ? 0 : 1;
}

int launcher_model_dashboard_tabbed(const LauncherModel* m) { return m && m->profile && m->profile->dashboard_tabbed; }

int32_t launcher_model_player_tabs(const LauncherModel* m) {
    if (!launcher_model_dashboard_tabbed(m) || m->game.player_tabs_hidden) return 0;
    const int32_t n = launcher_model_visible_player_count(m);
    // Zero means that no tabs are shown, so a single player gives 0 and not 1.
    return n < 2 ? 0 : n;
}
int32_t launcher_model_player_tab(const LauncherModel* m) {
    const int32_t n = launcher_model_player_tabs(m);
    // The stored tab is limited when it is read, not when the player count changes. With tab 3
    // stored and 2 tabs shown this returns 1, and tab 3 comes back once 4 are shown.
    return n < 2 ? 0 : card_clamp(m->player_tab, 0, n - 1);
}
void launcher_model_set_player_tab(LauncherModel* m, int32_t tab) {
    if (m) m->player_tab = card_clamp(tab, 0, 7);
}

int32_t launcher_model_card_tabs(const LauncherModel* m) {
    if (!launcher_model_dashboard_tabbed(m) || m->profile->card_layout != 2) return 0;
    const int32_t per = m->profile->cards_per_tab;
    return per == 1 || per == 2 ? per : 2;
}
int32_t launcher_model_card_tab(const LauncherModel* m) {
    const int32_t n = launcher_model_card_tabs(m);
    return n < 1 ? 0 : card_clamp(m->card_tab, 0, n - 1);
}
void launcher_model_set_card_tab(LauncherModel* m, int32_t tab) {
    if (m) m->card_tab = tab > 0 ? 1 : 0;
}

void lm_inspect_pak(LauncherModel* m, int port) {
    // The limit is the size of the four-port table rather than port_ok, so a port that is hidden
    // at the moment can still be inspected.
    if (!m || port < 0 || port >= 4) return;
    std::memset(&m->pak_info[port], 0, sizeof m->pak_info[port]);
    m->pak_loaded[port] = 0;
    const char* rom = m->settings.pak_image_path[port];
    const char* save = m->settings.pak_save_path[port];
    if (!m->game.pak_inspect || !rom[0]) return;
    // The callback fills a local record, so a failed call that wrote part of it leaves the model's
    // cleared entry alone. The copy is made after the strings have been terminated.
    LauncherPakInfo info;
    std::memset(&info, 0, sizeof info);
    if (!m->game.pak_inspect(rom, save[0] ? save : nullptr, &info)) return;
    info.title[sizeof info.title - 1] = info.save_label[sizeof info.save_label - 1] = '\0';
    info.save_id[sizeof info.save_id - 1] = '\0';
    m->pak_info[port] = info;
    m->pak_loaded[port] = 1;
}

void launcher_model_set_tpak_rom(LauncherModel* m, int port, const char* path) {
    if (!m || !port_ok(m, port)) return;
    copy_str(m->settings.pak_image_path[port], sizeof m->settings.pak_image_path[port], path ? path : "");
    // Choosing an image also switches the pak on, even if the player had switched it off. An empty
    // path leaves the switch as it is.
    if (m->settings.pak_image_path[port][0]) m->settings.pak_enabled[port] = 1;
    lm_inspect_pak(m, port);
}

void launcher_model_set_tpak_save(LauncherModel* m, int port, const char* path) {
    if (!m || !port_ok(m, port)) return;
    copy_str(m->settings.pak_save_path[port], sizeof m->settings.pak_save_path[port], path ? path : "");
    lm_inspect_pak(m, port);
}

void launcher_model_clear_tpak(LauncherModel* m, int port) {
    if (!m || !port_ok(m, port)) return;
    m->settings.pak_image_path[port][0] = m->settings.pak_save_path[port][0] = '\0';
    m->settings.pak_enabled[port] = 0;
    lm_inspect_pak(m, port);
}

int launcher_model_tpak_enabled(const LauncherModel* m, int port) {
    if (!m || !port_ok(m, port)) return 0;
    // The switch has three states: above 0 is on, below 0 is off, and 0 follows the image, which
    // means on as soon as one is chosen.
    const int32_t s = m->settings.pak_enabled[port];
    return s > 0 || (s == 0 && m->settings.pak_image_path[port][0]);
}

void launcher_model_toggle_tpak(LauncherModel* m, int port) {
    if (!m || !port_ok(m, port)) return;
    // Off is stored as -1 because 0 with an image chosen would still read as on.
    m->settings.pak_enabled[port] = launcher_model_tpak_enabled(m, port) ? -1 : 1;
}

void launcher_model_set_audio_device(LauncherModel* m, const char* name) {
    if (m) copy_str(m->settings.audio_device, sizeof m->settings.audio_device, name ? name : "");
}
const char* launcher_model_audio_device_label(const LauncherModel* m) {
    return m && m->settings.audio_device[0] ? m->settings.audio_device : "(system default)";
}

void launcher_model_import_sram(LauncherModel* m, const char* file) {
    if (!m || !m->game.sram_path || !m->game.sram_path[0] || !file || !*file) return;
    const char* save = m->game.sram_path;
    char bak[600];
    // An existing save is copied to its .bak name before the import overwrites it. On a first
    // import there is no save, so no backup is made.
    if (file_exists(save) && backup_path(save, bak)) copy_file(save, bak);
    copy_file(file, save);
}

void launcher_model_clear_sram(LauncherModel* m) {
    if (!m || !m->game.sram_path || !m->game.sram_path[0] || !file_exists(m->game.sram_path)) return;
    char bak[600];
    // The save is removed only once its backup is safe.
    if (backup_path(m->game.sram_path, bak) && copy_file(m->game.sram_path, bak)) std::remove(m->game.sram_path);
}

void launcher_model_toggle_msu1(LauncherModel* m) {
    if (m && m->game.msu1_offered) m->settings.msu1_enabled = m->settings.msu1_enabled ? 0 : 1;
}
void launcher_model_set_msu1_dir(LauncherModel* m, const char* folder) {
    if (m) copy_str(m->settings.msu1_folder, sizeof m->settings.msu1_folder, folder ? folder : "");
}
void launcher_model_skip_msu1_patch(LauncherModel* m) {
    if (!m || !m->msu1_patch_pending) return;
    m->msu1_patch_pending = 0;
    // A skipped patch is marked done as well as no longer pending. The guard above means that done
    // is not set here when nothing was pending.
    m->msu1_patch_done = 1;
}

void launcher_model_set_solar_zip(LauncherModel* m, const char* text) {
    if (m) strip_into(m->settings.solar_postal_code, sizeof m->settings.solar_postal_code, text);
}
void launcher_model_set_solar_country(LauncherModel* m, const char* text) {
    if (m) strip_into(m->settings.solar_country, sizeof m->settings.solar_country, text);
}
void launcher_model_set_solar_source(LauncherModel* m, int32_t source) {
    if (m) m->settings.solar_source = source == 0 ? 0 : 1;
}
void launcher_model_set_solar_manual_step(LauncherModel* m, int32_t step) {
    if (m) m->settings.solar_manual_step = card_clamp(step, 0, 8);
}
void launcher_model_set_solar_full_sun(LauncherModel* m, int32_t value) {
    // Values outside 300 to 1200 move to the nearer end, so 2000 is stored as 1200.
    if (m) m->settings.solar_reference = card_clamp(value, 300, 1200);
}

void launcher_model_toggle_integer_scale(LauncherModel* m) {
    if (m && m->game.integer_scaling_offered) m->settings.integer_scale = m->settings.integer_scale ? 0 : 1;
}
void launcher_model_toggle_hdpack(LauncherModel* m) {
    if (m && m->game.hdpack_offered) m->settings.hdpack = m->settings.hdpack ? 0 : 1;
}
void launcher_model_set_hdpack_dir(LauncherModel* m, const char* folder) {
    if (m) copy_str(m->settings.hdpack_folder, sizeof m->settings.hdpack_folder, folder ? folder : "");
}

// The light gun's switches live in the settings record where the game keeps
// its bindings there; otherwise only in the model, for the binding file.
static void toggle_zapper(LauncherModel* m, int32_t& model_switch, int32_t& setting) {
    // Both parameters are references into the model, so the old state has to be read before the
    // next line flips it.
    const bool was_on = model_switch != 0;
    model_switch = was_on ? 0 : 1;
    // The settings record stores off as -1 and on as 1. In the other branch both switches are
    // handed over together, after the flip, so the call already sees the new value.
    if (m->game.host_shortcuts_offered) setting = was_on ? -1 : 1;
    else launcher_binds_set_zapper(m->zapper_mouse, m->zapper_crosshair);
}
void launcher_model_toggle_zapper_mouse(LauncherModel* m) {
    if (m) toggle_zapper(m, m->zapper_mouse, m->settings.zapper_mouse);
}
void launcher_model_toggle_zapper_crosshair(LauncherModel* m) {
    if (m) toggle_zapper(m, m->zapper_crosshair, m->settings.zapper_crosshair);
}

int launcher_model_virtual_stylus_available(const LauncherModel* m) { return m && m->game.virtual_stylus_offered; }
int launcher_model_virtual_stylus_enabled(const LauncherModel* m) {
    // Zero counts as on, so a stylus that was not toggled is enabled wherever the game offers it.
    // The toggle therefore stores -1 for off.
    return launcher_model_virtual_stylus_available(m) && m->settings.virtual_stylus >= 0;
}
void launcher_model_toggle_virtual_stylus(LauncherModel* m) {
    if (launcher_model_virtual_stylus_available(m)) m->settings.virtual_stylus = m->settings.virtual_stylus < 0 ? 1 : -1;
}

}  // extern "C"
