// [load_accel.vsync_query]: the guest routine that waits for or counts
// vertical blanks, the memory it consults, and the call sites where the
// fast path may skip ahead to the next event.
#include <stdexcept>

#include <fmt/format.h>

#include "config/table_read.h"
#include "config/tables/game_tables.h"

namespace FennrelV4::game_tables {

using namespace game_toml;

void read_load_accel(GameConfig& cfg, const toml::value& root) {
    const toml::value* accel = opt_table(root, "load_accel");
    if (!accel) return;
    const toml::value* t = opt_table(*accel, "vsync_query");
    if (!t) return;
    static const char* const kWords[] = {"func", "counter_addr", "gpustat_ptr_addr", "timer1_ptr_addr",
                                         "timer1_cache_addr"};
    int present = 0;
    for (const char* key : kWords) present += find_opt(*t, key) ? 1 : 0;
    if (present == 0) return;
    if (present < 5)
        throw std::runtime_error(fmt::format(
            "{}: [load_accel.vsync_query] func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, and "
            "timer1_cache_addr must be set together",
            cfg.config_path.string()));
    uint32_t* const out[] = {&cfg.vsync_query_func, &cfg.vsync_query_counter_addr, &cfg.vsync_query_gpustat_ptr_addr,
                             &cfg.vsync_query_timer1_ptr_addr, &cfg.vsync_query_timer1_cache_addr};
    for (int i = 0; i < 5; ++i)
        *out[i] = hex32(*t, kWords[i], std::string("load_accel.vsync_query.") + kWords[i]);
    cfg.event_horizon_sites = hex_list(*t, "event_horizon_sites", "load_accel.vsync_query.event_horizon_sites");
    cfg.event_horizon_extra_sites =
        hex_list(*t, "event_horizon_extra_sites", "load_accel.vsync_query.event_horizon_extra_sites");
    read_bool(*t, "event_horizon_any", cfg.event_horizon_any);
}

}  // namespace FennrelV4::game_tables
