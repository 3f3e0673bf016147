// The window of a history ring that a debug command lists. A ring keeps
// the newest `size` of the records its writer numbers from 0; the request's
// "count" (default per command, kept within 1..size) bounds how many are
// listed, and the reply frames them with the ring's total and the oldest
// record it still holds:
//   {"id":N,"ok":true,"total":T,"oldest":O,"entries":[...],"emitted":E}
#pragma once

#include <cstddef>
#include <cstdint>

#include "debug/server/guest_text.h"
#include "debug/server/reply.h"

// The frames a request bounds its records to: "frame_lo" and "frame_hi",
// each no bound when absent or negative.
struct GuestDiagFrames {
    explicit GuestDiagFrames(const char* line)
        : lo(json_get_int(line, "frame_lo", -1)), hi(json_get_int(line, "frame_hi", -1)) {}
    bool holds(long long frame) const { return !(lo >= 0 && frame < lo) && !(hi >= 0 && frame > hi); }
    long long lo, hi;
};

class GuestDiagRingWindow {
public:
    // Opens the reply of request `id`; each entry takes at most
    // `entry_bytes`, and the text has room for `count` of them and
    // `frame_bytes` of framing.
    GuestDiagRingWindow(int32_t id, const char* line, long long default_count, uint64_t size, uint64_t total,
                        size_t entry_bytes, size_t frame_bytes = 256)
        : count(clamp_count(json_get_int(line, "count", default_count), size)),
          total(total),
          oldest(total > size ? total - size : 0),
          id_(id),
          entry_bytes_(entry_bytes),
          cap_(size_t(count) * entry_bytes + frame_bytes),
          text_(cap_) {
        text_.put("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id,
                  static_cast<unsigned long long>(total), static_cast<unsigned long long>(oldest));
    }

    const long long count;
    const uint64_t total, oldest;

    // The first of the newest `count` records the ring still holds.
    uint64_t newest_from() const {
        return total > uint64_t(count) && total - uint64_t(count) > oldest ? total - uint64_t(count) : oldest;
    }
    // No further entry: `count` listed, or no room left for one more.
    bool full() const { return !text_.ok() || emitted_ >= count || text_.size() + entry_bytes_ >= cap_; }
    // An entry's pieces go to text(); the first opens with sep() and the
    // last is followed by listed().
    GuestDiagText& text() { return text_; }
    const char* sep() const { return emitted_ ? "," : ""; }
    void listed() { ++emitted_; }
    // Closes the list with its count and sends the reply.
    void send() {
        if (!text_.ok()) return send_error(id_, "oom");
        text_.put("],\"emitted\":%d}", emitted_);
        debug_server_send_line(text_.c_str());
    }

private:
    static long long clamp_count(long long n, uint64_t size) {
        return n < 1 ? 1 : n > (long long)size ? (long long)size : n;
    }
    int32_t id_;
    size_t entry_bytes_;
    size_t cap_;
    GuestDiagText text_;
    int emitted_ = 0;
};
