// The console events of an input route (open the tray, close it, insert a
// disc of the roster), run against the disc drive with a receipt each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The route's event executor: kind 2 opens the tray, 3 closes it, 4 inserts
// roster disc `disc` (1-based) from `path`. 1 on success; 0 with the reason
// in `error`.
int input_route_apply_event(uint32_t kind, uint32_t disc, const char* path, char* error, size_t size);

// The route's disc roster of a run: each disc of the game's list (the
// mounted image for the disc that is mounted, else where that disc
// resolves), or just the mounted image when the game lists none. Hands it to
// the route session and installs the executor; false when the session
// refuses the roster.
bool host_route_events_setup(const std::vector<std::string>& game_roster, const std::string& mounted_path);
