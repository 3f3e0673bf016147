/*
 * Takes an online match from its configuration to its first admitted tick. host_netplay_configure
 * lays the shared config returned by host_netplay_config(), and host_netplay_take_launch can then
 * overwrite its match fields; configure resets that config first, so run after the hand-off it
 * would wipe it. host_netplay_setup_match reads the result, checks disc, address and seat, and
 * starts the session, after which host_netplay_first_admit waits at the barrier and arms lockstep.
 * The host_match_from_lobby() flag decides how a failure ends: a refused start, or a soft exit
 * with a message in the match flags.
 */
#include "host/netplay/netplay_start.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "config/game_record.h"
#include "core/dispatch/scheduler.h"
#include "host/command_line.h"
#include "host/input/input_config.h"
#include "host/netplay/netplay_barrier.h"
#include "host/netplay/netplay_config.h"
#include "host/run_teardown.h"
#include "host/session_state.h"
#include "host/start_refusal.h"
#include "media/disc_identity.h"
#include "media/disc_roster.h"
#include "mods/mod_session.h"
#include "mods/netplay/netplay_interface.h"
#include "mods/netplay/netplay_profile.h"
#include "core/clock/clock_scale.h"
#include "core/env_switch.h"
#include "host/option_environment.h"
#include "host/run_settings.h"
#include "launcher/model/records.h"
#include "present/osd_notice.h"

namespace {

// Copies as much of the text as fits and always ends it with a NUL: with a cap of 8, a text of 10
// bytes keeps its first 7. The cap must be at least 1, since cap - 1 would wrap round at 0.
void np_put(char* dst, size_t cap, const std::string& text) {
    const size_t n = std::min(text.size(), cap - 1);
    std::memcpy(dst, text.data(), n);
    dst[n] = '\0';
}

// Takes both letter cases and answers -1 for anything else, which the caller has to deal with
// before it uses the value as a table index.
int np_hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Works on a copy of the fingerprint, so the caller's text stays. XOR undoes itself, so folding
// the same tag in twice gives the plain fingerprint back: fold once per match. The scale shares
// the tag with the marker's top byte, so the marker stays whole for scales below 0x01000000.
std::string netplay_fold_clock_tag(const std::string& fp, uint32_t scale, bool batch) {
    if (scale <= 1) return fp;
    // The batch profile's markers keep a batched and a plain clock at the
    // same scale apart.
    constexpr uint32_t kPlainMarker = 0x6C000000u, kBatchMarker = 0x6B000000u;
    // Scale 2 gives 6c000002 on the plain profile and 6b000002 on the batch one.
    const uint32_t tag = (batch ? kBatchMarker : kPlainMarker) | scale;
    char tag_hex[9];
    std::snprintf(tag_hex, sizeof tag_hex, "%08x", unsigned(tag));
    std::string out = fp;
    // An empty fingerprint takes this path too. With scale 2 and the plain profile the result is
    // "c10c" fourteen times followed by 6c000002, so a scaled clock shows even when there was no
    // content to compare.
    if (out.size() != 64) {
        out.clear();
        for (int i = 0; i < 14; ++i) out += "c10c";  // the fixed base: 56 digits, then eight zeros
        out += "00000000";
    }
    for (size_t i = 0; i < 8; ++i) {
        // A digit that is not hex (a fingerprint is hex text) counts as 0.
        const int a = std::max(0, np_hex_value(out[56 + i]));
        // Both operands lie between 0 and 15, so the XOR does too and the index stays inside the
        // digit string. For example, 'a' with a tag digit of 6 gives 10 ^ 6 = 12, written 'c'.
        // Upper-case digits among these eight come out in lower case.
        out[56 + i] = "0123456789abcdef"[a ^ np_hex_value(tag_hex[i])];
    }
    return out;
}

// The three references come in with the players' values and leave with the match's. The steps run
// from weakest to strongest: the game's configuration, then the environment switches, then the
// profile's boot_skip, so moving one changes who wins.
void host_netplay_settle_boot_mode(const FennrelV4::GameConfig* game, bool& kernel_calls, bool& keep_intro,
                                   bool& skip_shell) {
    if (!host_netplay_match_configured()) return;
    const FennrelV4::RuntimeConfig own = game ? game->runtime : FennrelV4::RuntimeConfig{};
    const PsxNetplayBootMode session{own.bios_hle ? 1 : 0, own.bios_hle_keep_intro ? 1 : 0, own.fast_boot ? 1 : 0};
    PsxNetplayBootMode local{kernel_calls ? 1 : 0, keep_intro ? 1 : 0, skip_shell ? 1 : 0};
    if (netplay_boot_mode_settle(&session, &local)) {
        static const char kText[] = "Netplay: this match uses the game's own BIOS setting.";
        std::printf("fennrel: %s\n", kText);
        std::fflush(stdout);
        host_osd_push(kText, 8000);
    }
    kernel_calls = local.kernel_calls != 0;
    keep_intro = local.keep_intro != 0;
    skip_shell = local.skip_shell != 0;
    // The two switches still decide (read again, silently: their lines were
    // said when the run set-up read them first).
    HostRunSettings env;
    // A scratch settings object carries the two values through the environment layer. Seeding it
    // first matters, because the layer leaves a field alone when its switch is not set. Whatever
    // else the stage writes into it is dropped, since only these two fields are read back.
    env.bios_hle = kernel_calls;
    env.bios_hle_keep_intro = keep_intro;
    host_environment_layer(HOST_ENV_SETUP, HostEnvTargets{nullptr, &env, nullptr}, nullptr);
    kernel_calls = env.bios_hle;
    keep_intro = env.bios_hle_keep_intro;
    // Comes last so that the profile overrides even the environment switches.
    if (const PSXModNetplayProfile* profile = psx_mod_netplay_profile(); profile && profile->boot_skip) {
        kernel_calls = false;
        keep_intro = false;
        skip_shell = true;
    }
}

int host_netplay_seat_kind() {
    const PlayerInput& p = player_input();
    switch (p.kind) {
    case kDeviceKeyboard:
    // The keyboard shares this case, so it also answers 2 when pad_mode is 3. Devices without a
    // case of their own fall to the default and count as a pad.
    case kDeviceGamepad: return p.pad_mode == 3 ? 2 : 0;
    case kDeviceMouse: return 1;
    case kDeviceGuncon: return 3;
    default: return 0;
    }
}

// Each source overwrites the one before it, so the order of the calls is the order of precedence.
void host_netplay_configure(const HostCommandLine& cl, const FennrelV4::GameConfig* game) {
    PsxNetplayConfig& cfg = host_netplay_config();
    psx_netplay_config_defaults(&cfg);
    psx_netplay_apply_env(&cfg);
    // The option can only switch a match on. Leaving it out does not cancel one that the
    // environment has enabled.
    if (cl.netplay) cfg.enabled = 1;
    // The net_given bits tell an option that was given from one left out, so an explicit 0 still
    // replaces the environment's value.
    if (cl.net_given & HostCommandLine::kNetSlot) cfg.slot = cl.net_slot;
    if (cl.net_given & HostCommandLine::kNetInputPlayer) cfg.input_player = cl.net_input_player;
    // The command line refused a longer address (netplay_address_fits): these
    // copies are whole.
    if (cl.net_given & HostCommandLine::kNetBind) np_put(cfg.bind, sizeof cfg.bind, cl.net_bind);
    if (cl.net_given & HostCommandLine::kNetPeer) np_put(cfg.peer, sizeof cfg.peer, cl.net_peer);
    if (cl.net_given & HostCommandLine::kNetDelay) cfg.delay = cl.net_delay;
    if (cl.net_given & HostCommandLine::kNetSessionId) cfg.session_id = uint32_t(cl.net_session_id);
    // The match's switches are all read here, so a bad one is named even when
    // the start is refused before the barrier would first need it.
    if (cfg.enabled) (void)netplay_admit_stall_limit();
    // Done even when no match is enabled yet, because a launcher hand-off may enable one later and
    // does not set these requirements itself. Without a game the previous expectation stays in
    // place.
    if (game) {
        FennrelV4::NetplayDiscExpect e;
        e.require_full_cue = game->require_cue;
        e.track_count = game->required_tracks;
        e.check_leadout = game->has_required_leadout_lba;
        e.leadout_lba = uint32_t(game->required_leadout_lba);
        e.toc_fingerprint = game->required_disc_fp;
        netplay_set_base_disc_expect(e);
    }
}

bool host_netplay_take_launch(const MarlLauncherCNetplayLaunch& launch) {
    // Tested before the first write, so an invalid record leaves both the config and the lobby
    // flag as they were.
    if (!launch.valid) return false;
    PsxNetplayConfig& cfg = host_netplay_config();
    cfg.enabled = 1;
    cfg.slot = launch.slot;
    cfg.player_mask = int32_t(launch.player_mask);
    // The addresses as text, cut at their fields' size (a record without a
    // NUL in its field is not read past it).
    np_put(cfg.bind, sizeof cfg.bind, std::string(launch.bind, strnlen(launch.bind, sizeof launch.bind)));
    np_put(cfg.peer, sizeof cfg.peer, std::string(launch.peer, strnlen(launch.peer, sizeof launch.peer)));
    cfg.session_id = launch.session_id;
    cfg.input_player = launch.input_player;
    cfg.delay = launch.delay;
    cfg.transport = launch.transport;
    cfg.ice_hub = launch.hub != 0 ? 1 : 0;
    cfg.host_spectates = launch.host_spectates != 0 ? 1 : 0;
    cfg.launch_d = launch.launch_d;
    // host_netplay_setup_match reads this flag to end a failed seat check or session start with a
    // soft exit instead of a refused start.
    host_match_from_lobby() = true;
    std::printf("fennrel: netplay match from the launcher: session %u, slot %d, peer %s\n", cfg.session_id,
                int(cfg.slot), cfg.peer);
    std::fflush(stdout);
    (void)netplay_admit_stall_limit();
    return true;
}

bool host_netplay_match_configured() { return host_netplay_config().enabled != 0; }

// The checks run in the order disc, address, seat, and the first refusal returns. An answer of -1
// does not prove that a session is running: it also covers no configured match and a launcher
// match that ended in a soft exit.
int host_netplay_setup_match(const std::string& disc_path) {
    PsxNetplayConfig& cfg = host_netplay_config();
    if (!cfg.enabled) return -1;
    static const char kDiscTitle[] = "Disc not valid for online play";
    // The disc: its table of contents must be read and meet the match's
    // requirements.
    if (!disc_path.empty()) {
        const HostSessionState& session = host_session();
        const std::string expected = FennrelV4::disc_roster_expected_serial(
            session.roster, session.disc_serials, session.program_discs, disc_path, session.build_serial);
        const FennrelV4::NetplayDiscExpect expect = netplay_expect_for_disc(disc_path);
        const FennrelV4::DiscIdentity id = FennrelV4::identify_disc(disc_path, expected, 0, false, false, &expect);
        // Both parts are needed: a fingerprint that could be read, and a disc that meets the
        // expectation. The result is recorded next, before the refusal, so a failed disc is stored
        // with its valid flag false.
        const bool valid = !id.toc_fingerprint.empty() && id.netplay_ok;
        netplay_set_lobby_disc_fp(id.toc_fingerprint, valid);
        psx_lobby_set_disc_fp(id.toc_fingerprint.c_str());
        if (!valid) {
            const std::string why = id.netplay_message;
            std::fprintf(stderr, "fennrel: netplay refused — disc mount not valid for online (%s)\n",
                         why.empty() ? "TOC fingerprint missing or policy failed" : why.c_str());
            refuse_start("netplay_disc", kDiscTitle,
                         "This disc image cannot be used for online play, so the match cannot start.\n\n" +
                             (why.empty() ? std::string("Its track list could not be read or does not match the disc "
                                                        "this build needs.")
                                          : why),
                         host_start_warning_count());
            return 1;
        }
    } else if (!netplay_lobby_disc_fp_valid() || netplay_lobby_disc_fp().empty()) {
        std::fprintf(stderr,
                     "fennrel: netplay refused — no verified disc TOC fingerprint (mount the supported .cue dump)\n");
        refuse_start("netplay_disc", kDiscTitle,
                     "Online play needs a verified disc image and none is selected, so the match cannot start. Select "
                     "the disc image this build needs: its .cue file, or a .chd.",
                     host_start_warning_count());
        return 1;
    }
    // Only the listening address is required at this point; the peer's address is just printed.
    if (!cfg.bind[0]) {
        std::fprintf(stderr, "fennrel: netplay refused — empty bind (bind='%s' peer='%s' session=%u)\n", cfg.bind,
                     cfg.peer, cfg.session_id);
        refuse_start("netplay_address", "Match could not start",
                     "No address to listen on was given for this match, so it cannot start.",
                     host_start_warning_count());
        return 1;
    }
    // The seat check below adds 1 to this index, so it asks about port 1.
    cfg.input_player = 0;
    cfg.slots = 1;
    // Cleared first so that a fingerprint from an earlier set-up cannot survive when the condition
    // below does not hold.
    cfg.content_fp[0] = '\0';
    const PsxLobbyMatchCaps* caps = psx_lobby_match_caps();
    if (FennrelV4::mod_runtime_netplay_content_negotiation() && (cfg.transport == 2 || !caps || !caps->valid))
        np_put(cfg.content_fp, sizeof cfg.content_fp, FennrelV4::mod_runtime_session_plan_fp().substr(0, 64));
    // Every peer runs the guest CPU at the same clock: a scaled clock is
    // part of what the peers must agree on.
    if (const uint32_t scale = psx_guest_cycle_scale_config(); scale != 1) {
        np_put(cfg.content_fp, sizeof cfg.content_fp,
               netplay_fold_clock_tag(cfg.content_fp, scale, g_psx_gcs_batch != 0));
        std::printf("fennrel: netplay requires guest_cycle_scale %u, batch profile %d on every peer\n", unsigned(scale),
                    g_psx_gcs_batch != 0 ? 1 : 0);
        std::fflush(stdout);
    }
    // The seat: the port this peer drives takes a pad or the keyboard.
    char seat[160];
    // The answer is kept because it is used twice: a match from the launcher goes on to start its
    // session and is ended with this text afterwards, while other matches are refused here.
    const bool seat_refused = netplay_seat_refusal(host_netplay_seat_kind(), cfg.input_player + 1, seat, sizeof seat) != 0;
    if (seat_refused) {
        std::fprintf(stderr, "fennrel: netplay refused — %s\n", seat);
        if (!host_match_from_lobby()) {
            refuse_start("netplay_seat", "Match could not start", seat, host_start_warning_count());
            return 1;
        }
    }
    // The config is handed over here, so the writes to it above must come before this call.
    if (const int code = psx_netplay_start(&cfg); code != 0) {
        netplay_start_failure(code, cfg);
        if (!host_match_from_lobby()) {
            refuse_start_reported(netplay_start_failure_message(), netplay_start_failure_report_message());
            return 1;
        }
        NetplayMatchFlags& f = netplay_match_flags();
        // The text is copied into the match flags because exit_message only points at it. Setting
        // the pointer after netplay_soft_exit makes this text the one that stands.
        np_put(f.exit_text, sizeof f.exit_text, netplay_start_failure_message());
        netplay_soft_exit("netplay_start_failed");
        f.exit_message = f.exit_text;
        return -1;
    }
    netplay_overlay_pin();
    const char* transport = psx_netplay_transport_name();
    std::printf("fennrel: netplay transport=%s slot=%d input_player=%d delay=%d force_turn=%d bind=%s peer=%s "
                "session=%u\n",
                transport, int(cfg.slot), int(cfg.input_player), int(cfg.delay), cfg.force_turn ? 1 : 0, cfg.bind,
                std::strcmp(transport, "ice") == 0 ? "(ice)" : cfg.peer, cfg.session_id);
    std::fflush(stdout);
    if (seat_refused) {
        NetplayMatchFlags& f = netplay_match_flags();
        // The seat text lives in a local array that ends with this function, so the flags need
        // their own copy before exit_message can point at it.
        np_put(f.exit_text, sizeof f.exit_text, seat);
        netplay_soft_exit("netplay_seat_not_pad");
        f.exit_message = f.exit_text;
    }
    return -1;
}

void host_netplay_first_admit() {
    if (!psx_netplay_active()) return;
    std::printf("fennrel: netplay waiting for peer START + tick-0 admit…\n");
    // The barrier call below can block, so the line is pushed out first and the user sees what the
    // program is waiting for.
    std::fflush(stdout);
    netplay_barrier_admit(-1);
    // The wait can end with a return to the lobby instead of an admission, and lockstep must then
    // stay unarmed.
    if (psx_return_to_lobby_requested()) return;
    netplay_match_flags().lockstep_armed = true;
    std::printf("fennrel: netplay lockstep armed (sim_tick=%u, vsync off)\n", unsigned(psx_netplay_sim_tick()));
    std::fflush(stdout);
}
