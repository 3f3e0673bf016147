// Stereo and local pairs (two eye transactions from one machine state), local
// views, the RGBA capture of a pair, and the shed policy.
#include "present/renderpass/stereo_pair.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/bus/memory.h"
#include "core/clock/clock.h"
#include "core/irq/vblank.h"
#include "present/renderpass/render_pass_internal.h"

namespace {

// Draws both eyes of a view from one unchanged machine state and publishes them together or not at
// all. A pair request is checked, given a budget and offered to the shed policy, then drawn as two
// transactions whose cycles and, under verification, hashes must agree. The time spent is fed back
// to the policy, which is how later pairs come to be skipped. Captures take the same two-eye path
// but bypass the policy and read the pixels back instead of publishing. Both paths share the
// in_progress flag, so neither can start inside the other.
struct PairState {
    bool in_progress = false;
    bool capture_pair = false;
    bool capture_baseline = false;
    // The key is the frame count and eye size the running average was measured with; while key_set
    // is false the next pair starts a new average.
    bool key_set = false;
    uint32_t key_frames = 0, key_w = 0, key_h = 0;
    // 0 means no budget was set and the computed one applies.
    double mod_budget_ms = 0;
    int baseline_reuse = -1;  // -1 undecided (read the switch), 0 off, 1 on
    // Gives the policy its defaults from program start; the environment is applied only by the
    // session reset.
    StereoShedPolicy policy = [] {
        StereoShedPolicy p{};
        stereo_shed_policy_init(&p);
        return p;
    }();
};

PairState s;
// Borrowed, not copied: the caller's table must outlive its use here.
const RenderPassHostQueries* s_host = nullptr;

// A steady clock, so a change of the wall time cannot stretch or shorten a shed streak.
uint64_t mono_ms() {
    using namespace std::chrono;
    return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

double now_ms_f() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// A variable that is set but empty counts as absent. Text that is no number still counts as
// present and yields 0, which callers then clamp or reject.
double env_double(const char* name, bool* present) {
    const char* v = std::getenv(name);
    *present = v && *v;
    return *present ? std::strtod(v, nullptr) : 0.0;
}

struct EyeRecord {
    RenderPassCallback callback;
    void* user;
};

// Adapts the three-argument pair callback to the engine: the record carries the caller's function
// and user pointer, and the eye number is passed through. The record lives on the stack of
// render_pair, so it is valid only during the transaction.
int stereo_eye_draw(CPUState* ctx, void* record, uint32_t eye) {
    auto* r = static_cast<EyeRecord*>(record);
    return r->callback(ctx, r->user, eye);
}

}  // namespace

extern "C" {

// ---- Shed policy ----

void stereo_shed_policy_init(StereoShedPolicy* p) {
    if (!p) return;
    *p = StereoShedPolicy{};
    p->enabled = 1;
    p->probe_ms = 250;
    p->max_streak = 8;
    p->hysteresis = 0.9;
}

void stereo_shed_policy_configure_from_env(StereoShedPolicy* p) {
    if (!p) return;
    // Unlike the other settings, an empty value is not ignored here: it turns shedding off, just
    // as a leading 0 does.
    if (const char* v = std::getenv("PSX_STEREO_SHED")) p->enabled = (v[0] && v[0] != '0') ? 1 : 0;
    bool present = false;
    double d = env_double("PSX_STEREO_SHED_PROBE_MS", &present);
    // NaN is handled first because it fails both comparisons and would otherwise be stored as it
    // is.
    if (present) p->probe_ms = std::isnan(d) ? 10 : d < 10 ? 10 : d > 5000 ? 5000 : d;
    if (const char* v = std::getenv("PSX_STEREO_SHED_MAX_STREAK"); v && *v) {
        const long long n = std::strtoll(v, nullptr, 0);
        // Base 0 also accepts hexadecimal, and unreadable text parses as 0 and is raised to 1, so
        // at least one pair can be skipped per streak.
        p->max_streak = uint32_t(n < 1 ? 1 : n > 240 ? 240 : n);
    }
    d = env_double("PSX_STEREO_SHED_HYSTERESIS", &present);
    if (present) p->hysteresis = std::isnan(d) ? 0.5 : d < 0.5 ? 0.5 : d > 1 ? 1 : d;
}

void stereo_shed_policy_reset(StereoShedPolicy* p) {
    // Forgets the measurements but keeps the settings, the budget, the total of sheds and the time
    // of the last published pair, so pair age goes on counting across a reset.
    if (!p) return;
    p->avg_ms = 0;
    p->shedding = 0;
    p->probe_pending = 0;
    p->streak = 0;
    p->streak_start_ms = 0;
    p->pairs_noted = 0;
}

void stereo_shed_policy_set_budget(StereoShedPolicy* p, double ms) {
    if (p) p->budget_ms = (std::isnan(ms) || ms < 0) ? 0 : ms;
}

int stereo_shed_policy_should_shed(StereoShedPolicy* p, uint64_t now) {
    if (!p || !p->enabled) return 0;
    // Two thresholds keep the state from flickering. With a budget of 10 ms and hysteresis 0.9, an
    // average of 10.5 starts shedding, 9.5 keeps whatever state there was, and 8.9 ends it.
    if (p->avg_ms > p->budget_ms) {
        if (!p->shedding) {
            p->shedding = 1;
            p->streak = 0;
            p->streak_start_ms = now;
        }
    } else {
        if (p->avg_ms < p->budget_ms * p->hysteresis) {
            p->shedding = 0;
            p->streak = 0;
            return 0;
        }
        if (!p->shedding) return 0;
    }
    // A clock value before the start counts as no time passed, instead of wrapping to a huge
    // unsigned number.
    const uint64_t since = now >= p->streak_start_ms ? now - p->streak_start_ms : 0;
    // Skipped pairs are not measured, so the average cannot fall by skipping alone. After
    // max_streak skips or probe_ms, whichever comes first, one pair is let through as a probe;
    // with the defaults that is 8 skips or 250 ms.
    if (p->streak < p->max_streak && since < uint64_t(p->probe_ms)) {
        ++p->streak;
        ++p->sheds;
        return 1;
    }
    // The streak restarts here, before the probe's cost is known. If the probe is still too slow,
    // the next call begins a full new streak.
    p->probe_pending = 1;
    p->streak = 0;
    p->streak_start_ms = now;
    return 0;
}

void stereo_shed_policy_note_pair(StereoShedPolicy* p, uint64_t now, int published, double ms) {
    if (!p) return;
    if (ms < 0 || std::isnan(ms)) ms = 0;
    if (p->probe_pending) {
        p->probe_pending = 0;
        // The probe replaces the average outright. Blending would keep an old slow average alive:
        // 30 ms blended with a 5 ms probe gives 27.5, still over a 10 ms budget.
        p->avg_ms = ms;
        // A probe within budget ends shedding at once, without having to get below the hysteresis
        // mark.
        if (ms <= p->budget_ms) {
            p->shedding = 0;
            p->streak = 0;
        }
    } else {
        // The first pair sets the average, since blending with the initial 0 would make it look
        // ten times too cheap.
        p->avg_ms = p->pairs_noted == 0 ? ms : 0.9 * p->avg_ms + 0.1 * ms;
    }
    ++p->pairs_noted;
    if (published) {
        p->last_pair_ms = now;
        p->have_last_pair = 1;
    }
}

uint32_t stereo_shed_policy_streak_sheds(const StereoShedPolicy* p) { return p ? p->streak : 0; }

uint32_t stereo_shed_policy_streak_ms(const StereoShedPolicy* p, uint64_t now) {
    if (!p || !p->shedding || now < p->streak_start_ms) return 0;
    const uint64_t d = now - p->streak_start_ms;
    // Saturates instead of wrapping when the streak exceeds 32 bits of milliseconds.
    return d > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(d);
}

double stereo_shed_policy_avg_ms(const StereoShedPolicy* p) { return p ? p->avg_ms : 0; }

uint64_t stereo_shed_policy_pair_age_ms(const StereoShedPolicy* p, uint64_t now) {
    // An answer of 0 can mean that no pair was published yet as well as that one has just been;
    // have_last_pair tells them apart.
    if (!p || !p->have_last_pair || now < p->last_pair_ms) return 0;
    return now - p->last_pair_ms;
}

// ---- Budget and freshness ----

double shed_budget_ms(uint32_t frames) {
    StereoStats* st = render_pass_stereo_stats_live();
    // Read once per process, so unlike the policy's own variables it is not picked up again by a
    // session reset.
    static const double env = [] {
        bool present = false;
        const double d = env_double("PSX_STEREO_SHED_BUDGET_MS", &present);
        return present && d > 0 && d < 1000 ? d : 0.0;
    }();
    // The environment wins over the mod's budget, and that over the computed one; budget_source
    // records which applied.
    if (env > 0) {
        st->budget_source = 2;
        return env;
    }
    if (s.mod_budget_ms > 0) {
        st->budget_source = 1;
        return s.mod_budget_ms;
    }
    st->budget_source = 0;
    // The CPU runs 33868.8 cycles per millisecond, and a fifth of the time is left for other work.
    // With 564480 cycles per field, one frame lasts 16.67 ms and the budget is 13.33 ms.
    return double(frames) * (double(g_psx_vblank_cycles) / 33868.8) * 0.8;
}

int render_pass_stereo_pair_fresh(uint64_t pair_cycle, uint64_t now_cycle, uint64_t vblank_cycles) {
    // A pair stamped later than now is not fresh; testing that first also keeps the unsigned
    // subtraction from wrapping.
    return pair_cycle <= now_cycle && now_cycle - pair_cycle <= 24 * vblank_cycles;
}

// ---- Pairs ----

int render_pass_pair_in_progress(void) { return s.in_progress ? 1 : 0; }

int render_pair(CPUState* ctx, const StereoPairRequest* request, RenderPassCallback callback, void* user, int local) {
    if (s.in_progress) return 0;
    StereoStats* st = render_pass_stereo_stats_live();
    // Numbered before the checks, so refused and skipped attempts use up ids and published ids can
    // have gaps.
    const uint64_t pair_id = ++st->attempts;
    st->last_eye = -1;
    if (!ctx || !request || !callback || request->struct_size < 16 || !request->w || !request->h ||
        request->frames < 1 || request->frames > 8 || request->x + request->w > 1024 || request->y + request->h > 512) {
        ++st->refused;
        st->last_failure = "arguments";
        return 0;
    }
    if (transaction_status(local ? 3 : 1) != 0) {
        ++st->refused;
        st->last_failure = "status";
        return 0;
    }
    const uint64_t now = mono_ms();
    st->budget_ms = shed_budget_ms(request->frames);
    // An average measured with another size or frame count says nothing about this request, so a
    // change starts afresh.
    const bool differs = s.key_set && (s.key_frames != request->frames || s.key_w != request->w ||
                                       s.key_h != request->h);
    if (differs) ++st->budget_resets;
    if (!s.key_set || differs) {
        s.key_set = true;
        s.key_frames = request->frames;
        s.key_w = request->w;
        s.key_h = request->h;
        stereo_shed_policy_reset(&s.policy);
    }
    // Must come before the shed decision, which compares the average with this budget.
    stereo_shed_policy_set_budget(&s.policy, st->budget_ms);
    const bool was_shedding = s.policy.shedding != 0;
    // Local pairs are never skipped, though their times still enter the shared average below.
    if (!local && stereo_shed_policy_should_shed(&s.policy, now)) {
        ++st->shed;
        ++st->stale_frames;
        st->shed_streak = stereo_shed_policy_streak_sheds(&s.policy);
        if (st->shed_streak > st->shed_streak_max) st->shed_streak_max = st->shed_streak;
        st->shed_streak_ms = stereo_shed_policy_streak_ms(&s.policy, now);
        st->shedding = 1;
        return 0;
    }
    if (was_shedding)
        std::fprintf(stderr, "fennrel: stereo shed streak ended after %llu skipped, %u ms\n",
                     (unsigned long long)st->shed_streak, st->shed_streak_ms);

    // These values are the reference for the whole pair: both eyes must start at this cycle and
    // store count to show the same moment.
    const uint64_t c = psx_get_cycle_count();
    const uint64_t stores = g_guest_store_count;
    const uint64_t mismatches = render_pass_verify_mismatches();
    const uint64_t faults = render_pass_faults();
    // Cleared so that a reason found after a failed eye belongs to this pair and not to an earlier
    // one.
    st->last_failure = nullptr;
    std::memset(st->eye_cycles, 0, sizeof st->eye_cycles);
    std::memset(st->eye_hashes, 0, sizeof st->eye_hashes);
    const RenderPassGlSide* gl = render_pass_gl_side();
    if (gl) gl->stereo_stage_reset();

    RenderPassRequest eye_request{16, 0, request->x, request->y, request->w, request->h};
    s.in_progress = true;
    render_pass_advance_plan();
    render_pass_eye_baseline_clear();
    const double start = now_ms_f();
    const char* failure = nullptr;
    for (int eye = 0; eye < 2 && !failure; ++eye) {
        st->last_eye = eye;
        // Tested before each eye, so anything the first eye let through to the machine stops the
        // second from being drawn.
        if (psx_get_cycle_count() != c || g_guest_store_count != stores) {
            failure = "checkpoint_changed";
            break;
        }
        EyeRecord record{callback, user};
        if (!render_transaction(ctx, &eye_request, stereo_eye_draw, &record, eye + (local ? 2 : 0))) {
            // The most precise reason wins: one left by the transaction, then a rise in the fault
            // count, then the general one.
            failure = st->last_failure ? st->last_failure
                      : render_pass_faults() != faults ? "eye_abort"
                                                        : "eye_refused_or_discarded";
        }
    }
    // Both eyes can succeed and still disagree. Hashes are compared only under verification, while
    // cycles are compared for every pair.
    if (!failure && (render_pass_verify_mismatches() != mismatches || st->eye_cycles[0] != st->eye_cycles[1] ||
                     (render_pass_verification_enabled() && st->eye_hashes[0] != st->eye_hashes[1])))
        failure = "eye_checkpoint_mismatch";
    st->last_pair_ms = now_ms_f() - start;
    bool published = false;
    if (!failure) {
        // Without a GL side nothing can be published, so the pair fails here even though both eyes
        // were drawn.
        if (gl && gl->stereo_publish(pair_id, c, st->eye_view)) {
            published = true;
            ++st->pairs;
            st->last_pair_id = pair_id;
            st->last_guest_cycle = c;
        } else {
            failure = "pair_publish";
        }
    }
    st->last_failure = failure;
    if (failure) {
        ++st->failed;
        st->last_failed_eye = st->last_eye;
        st->last_failed_reason = failure;
        st->last_failed_attempt = pair_id;
        // The last published id is untouched by a failure, so this names the pair that remains
        // current.
        st->retained_pair_id = st->last_pair_id;
        if (gl) gl->stereo_stage_reset();
        ++st->stale_frames;
    }
    // Failed pairs are timed too, since they cost the frame just as much. The time passed is the
    // one taken before drawing, so a pair's age counts from its start.
    stereo_shed_policy_note_pair(&s.policy, now, published ? 1 : 0, st->last_pair_ms);
    st->avg_pair_ms = stereo_shed_policy_avg_ms(&s.policy);
    st->last_pair_age_ms = stereo_shed_policy_pair_age_ms(&s.policy, now);
    st->shedding = s.policy.shedding;
    s.in_progress = false;
    return published ? 1 : 0;
}

int render_local_view(CPUState* ctx, const RenderPassRequest* request, RenderPassCallback callback, void* user) {
    // Counted before the argument check, so refused requests are included in the attempts.
    render_pass_note_local_attempt();
    if (!request || request->struct_size < 16 || request->x + request->w > 1024 || request->y + request->h > 512) {
        render_pass_note_argument_refusal(2);
        return 0;
    }
    // Works on a copy so that clearing alpha_q16 does not alter the caller's request.
    RenderPassRequest copy = *request;
    copy.alpha_q16 = 0;
    return render_transaction(ctx, &copy, callback, user, RENDER_PASS_MODE_LOCAL_VIEW);
}

int render_capture_rgba_pair(CPUState* ctx, const RenderPassRequest* request, RenderPassCallback callback,
                             void* left_user, void* right_user, uint8_t* rgba, uint32_t length) {
    // The buffer holds two images of 4 bytes per pixel: 320 x 240 needs 614400 bytes. The product
    // is taken in 64 bits so it cannot wrap. The status is asked last, after the arguments have
    // passed.
    if (!ctx || !request || !callback || !rgba || s.in_progress || request->struct_size < 16 || !request->w ||
        !request->h || request->x + request->w > 1024 || request->y + request->h > 512 ||
        uint64_t(length) < uint64_t(request->w) * request->h * 8 || transaction_status(1) != 0)
        return 0;
    const RenderPassGlSide* gl = render_pass_gl_side();
    s.in_progress = true;
    render_pass_advance_plan();
    if (gl) gl->stereo_stage_reset();
    RenderPassRequest copy = *request;
    copy.alpha_q16 = 0;
    // Both flags are up only around the two transactions, where the engine can query them, and go
    // down again before the readback.
    s.capture_pair = true;
    s.capture_baseline = true;
    render_pass_eye_baseline_clear();
    const uint64_t c = psx_get_cycle_count();
    const uint64_t stores = g_guest_store_count;
    const int left = render_transaction(ctx, &copy, callback, left_user, 0);
    // If the left eye moved the machine, its baseline no longer describes the state the right eye
    // starts from, so it is dropped.
    if (psx_get_cycle_count() != c || g_guest_store_count != stores) render_pass_eye_baseline_clear();
    const int right = left ? render_transaction(ctx, &copy, callback, right_user, 1) : 0;
    s.capture_pair = false;
    s.capture_baseline = false;
    render_pass_eye_baseline_clear();
    int result = 0;
    if (left && right && gl) result = gl->stereo_readback_pair(request->w, request->h, rgba) ? 1 : 0;
    // Reset on success and failure alike, so captured eyes do not stay staged for a later pair.
    if (gl) gl->stereo_stage_reset();
    s.in_progress = false;
    return result;
}

// Values outside 0 to 1000 ms, both ends excluded, and NaN clear the mod's budget.
void render_pass_stereo_set_mod_budget_ms(double ms) { s.mod_budget_ms = (ms > 0 && ms < 1000) ? ms : 0; }

void render_pass_stereo_reset_budget(void) {
    stereo_shed_policy_reset(&s.policy);
    s.key_set = false;
    s.mod_budget_ms = 0;
    ++render_pass_stereo_stats_live()->budget_resets;
}

// ---- Shared with the engine ----

void render_pass_set_host_queries(const RenderPassHostQueries* queries) { s_host = queries; }
int render_pass_host_fast_forward(void) { return s_host && s_host->fast_forward ? s_host->fast_forward() : 0; }
int render_pass_host_blocked(void) { return s_host && s_host->blocked ? s_host->blocked() : 0; }

int render_pass_baseline_reuse_enabled(void) {
    // Decided on first use and then kept. Only a value starting with 0 turns reuse off; a disable
    // call holds until the session reset makes it undecided again.
    if (s.baseline_reuse < 0) {
        const char* v = std::getenv("PSX_STEREO_BASELINE");
        s.baseline_reuse = (v && v[0] == '0') ? 0 : 1;
    }
    return s.baseline_reuse;
}
void render_pass_baseline_reuse_disable(void) { s.baseline_reuse = 0; }
int render_pass_capture_pair_active(void) { return s.capture_pair ? 1 : 0; }
int render_pass_capture_baseline_active(void) { return s.capture_baseline ? 1 : 0; }

void render_pass_stereo_reset_session(void) {
    s.in_progress = false;
    s.key_set = false;
    s.baseline_reuse = -1;
    // Defaults first, because the environment step writes only the settings whose variables are
    // present. The mod's budget and the host queries survive this reset.
    stereo_shed_policy_init(&s.policy);
    stereo_shed_policy_configure_from_env(&s.policy);
    stereo_shed_policy_reset(&s.policy);
}

}  // extern "C"
