/*
 * Keeps one controller source and one pad transform for player index 0 and checks the records
 * their callbacks hand back. Once a source has been sampled, further samples get the cached answer
 * until the next frame begins or the source is replaced, so readers within a frame agree. Removing
 * a source or a transform leaves a release pending, which the next sample or run turns into one
 * neutral pad. The slots are plain statics without a lock, so installing, sampling and resetting
 * must not overlap across threads.
 */
#include "host/input/mod_pad_sources.h"

#include <cstdio>

namespace {

constexpr uint32_t kStateSize = 28, kTransformSize = 24, kOutputSize = 40;

// Invalid mod records are logged on the first occurrence and every 600th after it.
bool log_due(uint32_t count) { return count % 600 == 1; }

// A pending release goes with a null callback: installing a source clears the flag and only
// removal sets it. cached and cached_released mean something only while sampled is true.
struct SourceState {
    PSXModControllerSourceFn callback = nullptr;
    bool connected = false;
    bool release_pending = false;
    bool sampled = false;
    PSXModControllerState cached{};
    int cached_released = 0;
    uint32_t errors = 0;
};
SourceState s_source;

struct TransformState {
    bool installed = false;
    bool release_pending = false;
    PSXModPadTransform t{};
    uint32_t errors = 0;
};
TransformState s_transform;

PSXModControllerState neutral_state() { return {kStateSize, 0xFFFF, 128, 128, 128, 128, 1}; }

// The fields are u32 but end up narrowed to 16 and 8 bits in the pad, so the range is checked
// first; an lx of 256 would otherwise become 0, full left.
bool state_valid(const PSXModControllerState& s) {
    return s.struct_size == kStateSize && s.buttons <= 0xFFFF && s.lx <= 255 && s.ly <= 255 && s.rx <= 255 &&
           s.ry <= 255 && s.analog <= 1;
}

}  // namespace

// ---- Controller sources

extern "C" int psx_mod_set_controller_source(uint32_t player, PSXModControllerSourceFn callback) {
    if (player != 0) return 0;
    if (!callback) {
        // Only a source that was there needs a release. A second removal finds no callback and
        // leaves an undelivered release standing.
        if (s_source.callback) s_source.release_pending = true;
    } else {
        s_source.release_pending = false;
    }
    s_source.callback = callback;
    s_source.connected = callback != nullptr;
    // Drops the answer cached this frame, so the next sample sees the change without waiting for
    // begin_frame.
    s_source.sampled = false;
    s_source.errors = 0;
    return 1;
}

extern "C" int psx_mod_set_controller_source_connected(uint32_t player, uint32_t connected) {
    if (player != 0 || !s_source.callback || connected > 1) return 0;
    s_source.connected = connected != 0;
    return 1;
}

extern "C" int mod_controller_source_present(int player) { return player == 0 && s_source.callback; }

extern "C" int mod_controller_source_connected(int player) {
    return mod_controller_source_present(player) && s_source.connected;
}

extern "C" void mod_controller_source_begin_frame(void) { s_source.sampled = false; }

extern "C" void mod_controller_source_reset(void) {
    if (s_source.callback) s_source.release_pending = true;
    s_source.callback = nullptr;
    s_source.connected = false;
    s_source.sampled = false;
    s_source.errors = 0;
}

extern "C" int mod_controller_source_sample(int player, PSXModControllerState* out, int* released) {
    if (released) *released = 0;
    if (player != 0 || !out) return 0;
    // A delivered release leaves neither callback nor pending flag, only sampled. Testing it here
    // lets a second call in the same frame get the released answer again; after begin_frame the
    // function returns 0.
    if (!s_source.callback && !s_source.release_pending && !s_source.sampled) return 0;
    if (s_source.sampled) {
        *out = s_source.cached;
        if (released) *released = s_source.cached_released;
        return 1;
    }
    *out = neutral_state();
    int rel = 0;
    // Has to come before the callback branch, since the callback is null while a release is
    // pending.
    if (s_source.release_pending) {
        s_source.release_pending = false;
        rel = 1;
    } else if (s_source.callback(out) == 0) {
        *out = neutral_state();
    } else if (!state_valid(*out)) {
        const PSXModControllerState bad = *out;
        *out = neutral_state();
        ++s_source.errors;
        if (log_due(s_source.errors))
            std::fprintf(stderr,
                         "fennrel: mod controller source (player %u) returned an invalid state (struct_size %u, "
                         "expected %u; buttons 0x%x lx %u ly %u rx %u ry %u analog %u); delivering neutral "
                         "(%u so far)\n",
                         0u, bad.struct_size, kStateSize, bad.buttons, bad.lx, bad.ly, bad.rx, bad.ry, bad.analog,
                         s_source.errors);
    } else if (out->analog == 0) {
        // A digital pad has no sticks, so whatever the callback left in them is centred.
        out->lx = out->ly = out->rx = out->ry = 128;
    }
    if (released) *released = rel;
    s_source.cached = *out;
    s_source.cached_released = rel;
    s_source.sampled = true;
    return 1;
}

// ---- Pad transforms

extern "C" int psx_mod_set_pad_transform(uint32_t player, const PSXModPadTransform* t) {
    if (player != 0) return 0;
    if (!t) {
        if (s_transform.installed) s_transform.release_pending = true;
        s_transform.installed = false;
        s_transform.t = {};
        return 1;
    }
    // initial_type is bounded before it serves as a shift count. With allowed_types 6 (types 1 and
    // 2), initial_type 1 gives 6 >> 1 = 3, low bit set, accepted; initial_type 0 gives 6, low bit
    // clear, rejected.
    const bool ok = t->struct_size == kTransformSize && t->callback && t->allowed_types >= 1 &&
                    t->allowed_types <= 15 && t->initial_type <= 3 && ((t->allowed_types >> t->initial_type) & 1u);
    if (!ok) {
        std::fprintf(stderr,
                     "fennrel: mod pad transform (player %u) rejected: struct_size %u (expected %u), callback %s, "
                     "allowed_types 0x%x, initial_type %u\n",
                     0u, t->struct_size, kTransformSize, t->callback ? "set" : "NULL", t->allowed_types,
                     t->initial_type);
        // A rejected record leaves the transform installed before it in place.
        return 0;
    }
    s_transform.t = *t;
    s_transform.installed = true;
    s_transform.release_pending = false;
    s_transform.errors = 0;
    return 1;
}

extern "C" void mod_pad_transform_reset(void) {
    psx_mod_set_pad_transform(0, nullptr);
    s_transform.errors = 0;
}

extern "C" int mod_pad_transform_initial_type(int player) {
    return player == 0 && s_transform.installed ? static_cast<int>(s_transform.t.initial_type) : -1;
}

extern "C" int mod_pad_transform_run(int player, const PSXModPadFrame* frame, const PSXModPadOutput* in,
                                     PSXModPadOutput* out) {
    if (player != 0 || !frame || !out) return 0;
    // Keeps the frame's pad type, so a neutral answer does not itself switch the type.
    const PSXModPadOutput neutral = {kOutputSize, 0xFFFF, frame->pad_type, 128, 128, 128, 128, 0, 0, 0};
    if (s_transform.release_pending && !s_transform.installed) {
        s_transform.release_pending = false;
        *out = neutral;
        return 1;
    }
    if (!s_transform.installed) return 0;
    // The callback gets a filled record and need only write the fields it changes.
    PSXModPadOutput work = in ? *in
                              : PSXModPadOutput{kOutputSize, frame->buttons, frame->pad_type, frame->lx, frame->ly,
                                                frame->rx,   frame->ry,      0,               0,         0};
    if (s_transform.t.callback(frame, &work) == 0) {
        *out = work;
        return 1;
    }
    const uint32_t allowed = s_transform.t.allowed_types;
    const bool ok = work.struct_size == kOutputSize && work.buttons <= 0xFFFF && work.pad_type <= 3 &&
                    ((allowed >> work.pad_type) & 1u) && work.lx <= 255 && work.ly <= 255 && work.rx <= 255 &&
                    work.ry <= 255 && work.negcon_i <= 255 && work.negcon_ii <= 255 && work.negcon_l <= 255;
    if (ok) {
        *out = work;
        return 1;
    }
    // Counted before the test: error 1 is logged, as 1 % 600 is 1, then 601 and 1201.
    ++s_transform.errors;
    if (log_due(s_transform.errors))
        std::fprintf(stderr,
                     "fennrel: mod pad transform (player %u) returned an invalid frame (struct_size %u, type %u, "
                     "buttons 0x%x); delivering neutral (%u so far)\n",
                     0u, work.struct_size, work.pad_type, work.buttons, s_transform.errors);
    *out = neutral;
    return 1;
}
