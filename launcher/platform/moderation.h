// The players this player ignores (chat hidden) or blocks (hidden
// everywhere, and the matchmaker is asked not to pair them), keyed by the
// lobby server's opaque account id, kept in moderation.ini and rewritten
// whole (temporary file + rename) at every change; and the UDP port helpers
// of LAN play.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Reloads the list from "<folder>/moderation.ini" (null or empty: ".").
void marl_moderation_load(const char* folder);
// 0 written; -1 not loaded yet or the file could not be replaced (the old
// file then stays whole, and one line naming it goes to standard error).
int marl_moderation_save(void);
// 0 none, 1 ignored, 2 blocked (the first entry with that id).
int marl_moderation_level(const char* id);
int marl_moderation_is_ignored(const char* id);
int marl_moderation_is_blocked(const char* id);
// Level 1 or 2 adds or updates, 0 removes; saves after a change.
void marl_moderation_set(const char* id, const char* label, int level);
int marl_moderation_count(void);
int marl_moderation_get(int index, char* id, size_t id_size, char* label, size_t label_size, int* level);
// Length of the whole ';'-joined list of blocked ids; the buffer gets as
// many whole ids as fit.
size_t marl_moderation_blocked_list(char* buffer, size_t capacity);

// 1 when a UDP socket binds to the port on every local IPv4 address.
int launcher_udp_port_available(int port);
// The first bindable port from `start` upward (never past 65535), or -1.
int launcher_udp_find_free_port(int start, int tries);
// 0 and "0.0.0.0:%d" for the first free port from 7778, or -1.
int launcher_udp_prepare_guest_bind(char* buffer, size_t capacity);
// The port after the last ':', or 7777.
int launcher_endpoint_port(const char* endpoint);
// Rewrites "host:port" with the new port; 0 done, -1 refused or cut.
int launcher_endpoint_set_port(char* endpoint, size_t capacity, int port);

}  // extern "C"

namespace fennrel::moderation {
constexpr int kMaxEntries = 512;
constexpr int kDefaultPort = 7777;
constexpr int kGuestFirstPort = 7778;
// The ports launcher_udp_find_free_port tried on its last call, in order
// (tests).
int last_probe_count();
int last_probe(int i);
// Empties the list and forgets the loaded path (tests).
void reset();
}  // namespace fennrel::moderation
