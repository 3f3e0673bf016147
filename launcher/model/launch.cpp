// The Play request's frame-by-frame sequence, the mods and online-play
// gates, and the start-from selection that follows the disc roster.
#include <cstring>

#include "launcher/model/model.h"

extern "C" {

// Only state 0 takes a request, so a second Play press during a launch changes nothing.
void launcher_model_launch_request(LauncherModel* m) {
    if (m && m->launch_state == 0) m->launch_state = 1;
}
int launcher_model_launch_announced(const LauncherModel* m) { return m && m->launch_state != 0; }
// Polled by the caller: the first call after a request moves state 1 to 2 and returns 0, and a
// later call returns 1 once, when action is 0. State 3 then keeps further calls at 0.
int launcher_model_launch_due(LauncherModel* m) {
    if (!m) return 0;
    if (m->launch_state == 1) {
        m->launch_state = 2;
        return 0;
    }
    if (m->launch_state == 2 && m->action == 0) {
        m->launch_state = 3;
        return 1;
    }
    return 0;
}
// A failed launch goes back to state 0, which lets Play be requested again.
void launcher_model_launch_finish(LauncherModel* m, int ok) {
    if (m) m->launch_state = ok ? 3 : 0;
}

int launcher_model_can_open_mods(const LauncherModel* m) {
    if (!m || m->regional_take || m->job_running || m->mod_install_running) return 0;
    if (m->profile->disc_media) return m->has_media && m->media_path[0] && m->disc.verdict == 1;
    return 1;
}

int launcher_model_netplay_disc_ok(const LauncherModel* m) {
    if (!m || !m->game.netplay_offered || !m->game.netplay_callbacks) return 0;
    if (!m->profile->disc_media) return 1;
    return m->has_media && m->disc.verdict == 1 && m->disc.identified && m->disc.content_id[0];
}

int32_t launcher_model_start_count(const LauncherModel* m) { return m && m->start_from_offered ? m->entry_count : 0; }

void launcher_model_select_start(LauncherModel* m, int32_t index) {
    if (!m) return;
    // The count is 0 when start-from is not offered, so every index then clears the choice and the
    // entry is never read.
    if (index < 0 || index >= launcher_model_start_count(m) || (m->entries[index].kind != 1 && m->entries[index].kind != 2)) {
        m->chosen = -1;
        return;
    }
    const LauncherStartEntry& e = m->entries[index];
    if (e.kind == 1 && int32_t(e.disc) >= 1) {
        for (int32_t i = 0; i < m->roster_count; ++i)
            if (launcher_model_disc_number(m, i) == int32_t(e.disc) && i != m->disc_selected) {
                launcher_model_select_disc(m, i);  // drops a slot made for another disc
                break;
            }
    }
    // Stored after the disc change, because launcher_model_select_disc can clear chosen while it
    // drops the earlier entry.
    m->chosen = index;
    m->settings.record_replay = 0;
}

void launcher_model_toggle_record_replay(LauncherModel* m) {
    if (!m || !m->game.replay_recording_offered) return;
    m->settings.record_replay = m->settings.record_replay ? 0 : 1;
    // Recording and a start entry exclude each other; launcher_model_select_start does the
    // reverse.
    if (m->settings.record_replay) m->chosen = -1;
}

}  // extern "C"
