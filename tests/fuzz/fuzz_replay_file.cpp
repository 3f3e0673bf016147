// Replay files: the reader with all its checks; a file it takes is then read
// as the slot panel and the start-from list read it.
#include <cstring>
#include <memory>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_target.h"
#include "state/replay_format.h"

namespace {

// The reader's output tables, on the heap at their full capacity. The arrays are not cleared on
// creation, so entries beyond the counts of an accepted file must not be read.
struct Tables {
    std::unique_ptr<RouteMeta> meta = std::make_unique<RouteMeta>();
    std::unique_ptr<ReplayFileInfo> info = std::make_unique<ReplayFileInfo>();
    std::unique_ptr<RouteStep[]> steps{new RouteStep[ROUTE_MAX_STEPS]};
    std::unique_ptr<RouteMarker[]> markers{new RouteMarker[ROUTE_MAX_MARKERS]};
    std::unique_ptr<RouteCheckpoint[]> checkpoints{new RouteCheckpoint[ROUTE_MAX_CHECKPOINTS]};
};

// A small recording made by our writer.
fennrel_fuzz::Bytes written(bool power_on) {
    static std::vector<uint8_t> ram(ROUTE_RAM_BYTES, 0);
    static std::vector<uint8_t> cards(2 * REPLAY_CARD_BYTES, 0x5A);
    // Three frames of six bytes; the second and third are alike and differ from the first in one
    // bit of their second byte.
    const uint8_t samples[18] = {0xFF, 0xFF, 0x80, 0x80, 0x80, 0x80, 0xFF, 0xBF, 0x80, 0x80, 0x80, 0x80,
                                 0xFF, 0xBF, 0x80, 0x80, 0x80, 0x80};
    RouteIdentity id{};
    id.present = 1;
    std::memset(id.pin, 'a', 40);
    std::strcpy(id.serial, "FNRL_000.54");
    std::strcpy(id.bios, "openbios");
    std::strcpy(id.boot_mode, "hle");
    id.digest_kind = 2;
    const ReplayStateDigest digests[1] = {{0, 1, 2, 3, 4}};
    static const uint8_t anchor[] = "BXSP anchor";
    ReplayRecordingView v{};
    // The view only points at the buffers above, so they must live until the write returns.
    v.frames = 3;
    v.samples = samples;
    v.ram = ram.data();
    v.identity = &id;
    // A recording starts either from an anchor or from power-on, never both here. The anchor's
    // length counts its terminating zero: 12 bytes for 11 characters.
    v.anchor = power_on ? nullptr : anchor;
    v.anchor_length = power_on ? 0 : sizeof anchor;
    v.power_on = power_on;
    v.card_mask = power_on ? 1 : 0;
    v.cards = cards.data();
    v.product = power_on ? "codegen=5e1d43a7\nplatform=linux-x86_64\n" : "";
    v.settings = "cd_speed=1\nmods=none\n";
    v.digests = digests;
    v.digest_count = 1;
    v.title = "Fuzz";
    v.frame_rate = 60;
    const std::filesystem::path p = fennrel_fuzz::scratch() / (power_on ? "seed-power.psxrpl" : "seed.psxrpl");
    // Removes a file left by an earlier run, so that the bytes read below come from this write.
    std::filesystem::remove(p);
    if (replay_write_file(p.c_str(), &v)) std::abort();
    FILE* f = std::fopen(p.c_str(), "rb");
    fennrel_fuzz::Bytes b;
    // An int holds the result so that a 0xFF byte is not taken for the end of the file.
    for (int c; (c = std::fgetc(f)) != EOF;) b.push_back(uint8_t(c));
    std::fclose(f);
    return b;
}

}  // namespace

FENNREL_FUZZ_TARGET(replay_file) {
    // Kept between inputs, so counts left over from an earlier accepted file would show up in the
    // refusal check below.
    static Tables t;
    std::vector<uint8_t> copy(data, data + size);
    // fmemopen wants a writable pointer, hence the copy. The C library may refuse a length of
    // zero, which ends the run quietly.
    FILE* f = fmemopen(copy.empty() ? nullptr : copy.data(), copy.size(), "rb");
    if (!f) return 0;
    // Null means the file was accepted; otherwise this is the reason for refusing it.
    const char* why = input_route_v3_read_ex(f, t.meta.get(), t.steps.get(), t.markers.get(), t.checkpoints.get(),
                                             t.info.get());
    std::fclose(f);
    if (why) {
        if (!*why || t.meta->frame_count || t.info->anchor_present) std::abort();  // nothing of a refused file stays
        return 0;
    }
    // What a taken file promises its users.
    const RouteMeta& m = *t.meta;
    const ReplayFileInfo& i = *t.info;
    if (!m.identity_present || !m.marker_count || !m.checkpoint_count || m.step_count == 0) std::abort();
    // Summed in 64 bits so that a huge total cannot wrap round to match frame_count.
    uint64_t frames = 0;
    for (uint32_t s = 0; s < m.step_count; ++s) frames += t.steps[s].count;
    if (frames != m.frame_count) std::abort();
    if (i.anchor_present && i.anchor_offset + i.anchor_length > size) std::abort();
    // Four bytes and then 20 for each digest, so a single one needs 24 bytes from its offset.
    if (i.digest_count && i.digest_offset + 4 + 20ull * i.digest_count > size) std::abort();
    // Four bytes a pixel: a 2 by 3 picture needs 24. A width of zero means there is none.
    if (i.thumb_width && i.thumb_offset + 4ull * i.thumb_width * i.thumb_height > size) std::abort();
    return 0;
}

FENNREL_FUZZ_SEEDS(replay_file) {
    return {{"anchored.psxrpl", written(false)}, {"power-on.psxrpl", written(true)}};
}
