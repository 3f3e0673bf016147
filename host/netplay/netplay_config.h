// Online play's launch configuration and everything around a match start
// that needs no netplay library: the configuration's defaults and its
// environment switches, the disc requirements and mod commit of a match, the
// texts that explain a failed start, and the helpers the netplay library
// calls while it negotiates (shared BIOS, LAN join record, transport).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "media/disc_identity.h"

extern "C" {

struct PsxNetplayConfig {
    int32_t enabled;
    int32_t slot;
    int32_t launch_a;
    int32_t launch_b;
    int32_t host_spectates;
    int32_t seat_table_valid;
    int32_t seat_table[8];
    int32_t launch_c;
    int32_t slots;
    int32_t launch_d;
    int32_t player_mask;
    int32_t input_player;
    int32_t delay;
    int32_t prediction;
    int32_t launch_e;
    int32_t launch_f;
    int32_t ice_hub;
    int32_t force_turn;
    int32_t transport;  // 0 not chosen, 1 ICE, 2 LAN
    int32_t mode;       // 0 delay-based lockstep, 1 rollback
    int32_t guest_memcard;
    char content_fp[65];
    uint32_t session_id;
    char bind[64];
    char peer[64];
};

// One member's BIOS information, in member order.
struct PsxNetplayBiosOffer {
    int32_t present;
    int32_t has_openbios;
    int32_t has_dump;
    int32_t flag_c;
    uint32_t crc;
    int32_t flag_d;
};

struct PsxNetplayBiosSettlement {
    int32_t verdict;  // 0 OpenBIOS for all, 1 the common dump, 2 refused
    uint32_t crc;
    int32_t first;
    int32_t second;
};

PsxNetplayConfig* psx_netplay_config_defaults(PsxNetplayConfig* cfg);
void psx_netplay_apply_env(PsxNetplayConfig* cfg);

int netplay_start_failure_text(int code, int have_library, const char* bind, const char* peer, int stage,
                               int sys_error, const char* sys_text, char* out, size_t size);
int netplay_start_failure_report_text(int code, int have_library, const char* bind, const char* peer, int stage,
                                      int sys_error, const char* sys_text, char* out, size_t size);
int bind_error_kind(int sys_error);

PsxNetplayBiosSettlement netplay_bios_settle(const PsxNetplayBiosOffer* offers, int count);
const char* netplay_bios_token(int verdict);
void netplay_bios_format_crc(uint32_t crc, char* out, size_t size);
uint32_t netplay_bios_parse_crc(const char* text);
void netplay_bios_describe_crc(uint32_t crc, char* out, size_t size);
void netplay_bios_describe_refusal(const PsxNetplayBiosSettlement* s, const PsxNetplayBiosOffer* offers, int count,
                                   char* out, size_t size);

const char* netplay_lan_join_version(const char* record, char* out, size_t len);
const char* netplay_lan_join_game(const char* record, char* out, size_t len);
bool netplay_lan_version_ok(const char* local, const char* remote);
bool netplay_lan_game_ok(const char* local, const char* remote);

int psx_transport_decide(int requested, int a, int b, int c, int d, int e, int f);

}  // extern "C"

// The longest address and port (host:port) a match keeps: the fields' size
// less their NUL, as in the launcher's match record.
inline constexpr size_t kNetplayAddressMost = sizeof(PsxNetplayConfig::bind) - 1;
static_assert(sizeof(PsxNetplayConfig::peer) == sizeof(PsxNetplayConfig::bind));
// Whether an address for the match (from --net-bind, PSX_NET_PEER, ...) fits
// its field whole. A longer one is named on standard error as
// "fennrel: <name><joint><value> ignored (...)": cut short it would be
// another address, its port dropped or its host shortened.
bool netplay_address_fits(const char* name, const char* joint, const char* value);

// The run's one configuration record.
PsxNetplayConfig& host_netplay_config();

// The match's disc requirements: set at start-up from game.toml.
void netplay_set_base_disc_expect(const FennrelV4::NetplayDiscExpect& expect);
// Disc-file stem (any case) to table-of-contents fingerprint.
void netplay_set_disc_fingerprint(const std::string& stem, const std::string& fingerprint);
// Both back to none.
void netplay_reset_disc_expect();
FennrelV4::NetplayDiscExpect netplay_expect_for_disc(const std::filesystem::path& disc);

// The fingerprint handed to the lobby, and whether it is valid.
void netplay_set_lobby_disc_fp(const std::string& fingerprint, bool valid);
const std::string& netplay_lobby_disc_fp();
bool netplay_lobby_disc_fp_valid();

// The run's widescreen aspect, for a title's match without a lobby record.
struct RunAspect {
    int32_t w, h;
};
void netplay_set_run_aspect(int32_t w, int32_t h);
RunAspect netplay_run_aspect();

// The mod commit of a match: the title's own, this player's own view
// (negotiation off), the host's offered plan, or a direct match's plan.
bool netplay_commit_mods(const std::filesystem::path& disc, std::string& error);

// Explains a failed start: fills the two messages below and prints the line.
void netplay_start_failure(int code, const PsxNetplayConfig& cfg);
const char* netplay_start_failure_message();
const char* netplay_start_failure_report_message();
