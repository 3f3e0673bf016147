// The two card slots: binding to files, loading, frame access, flushing,
// extension codec, replay cards and re-binding.
#include "input/memcard/memcard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "input/memcard/card_file.h"

namespace {

struct CardRecord {
    uint8_t image[MEMCARD_IMAGE_BYTES];
    char path[MEMCARD_PATH_MAX];
    uint32_t present;
    uint32_t dirty;
    uint8_t* tail;  // owned, malloc'd
    uint32_t tail_length;
    uint32_t tail_unreadable;
    uint32_t codec_refused;
    int32_t last_flush_result;
    // A plain card file (exactly one image, no tail) is only opened at
    // start; its image is read at the first access that needs it, so a run
    // whose game never looks at this card never reads or touches 128 KiB.
    // Present and clean meanwhile; the open file keeps the contents it had
    // at start even when the file is replaced.
    uint32_t image_pending;
    int32_t pending_fd;
    // The image may hold something other than zeros (it was ever written).
    uint32_t image_used;
};

CardRecord s_cards[2];
CardRecord s_replay_saved[2];
bool s_replay_active = false;
MemcardDecodeFn s_decode = nullptr;
MemcardEncodeFn s_encode = nullptr;

// Every entry point holds the card lock: the guest's card protocol works on
// the main thread, while the stop watchdog may write the cards from its own
// thread; a card is never published with a frame half copied, nor by two
// threads at once. Recursive, since entry points call each other.
std::recursive_timed_mutex s_lock;
using CardLock = std::lock_guard<std::recursive_timed_mutex>;

void drop_tail(CardRecord& c) {
    std::free(c.tail);
    c.tail = nullptr;
    c.tail_length = 0;
    c.tail_unreadable = 0;
    c.codec_refused = 0;
}

// Forgets a card image not read yet (its record is about to get another).
void drop_pending(CardRecord& c) {
    if (c.image_pending) ::close(c.pending_fd);
    c.image_pending = 0;
    c.pending_fd = -1;
}

// Every field back to empty. The image is only cleared when it was ever
// written: a record that never held a card keeps its untouched zero pages.
void clear_record(CardRecord& c) {
    drop_tail(c);
    drop_pending(c);
    if (c.image_used) {
        std::memset(&c, 0, sizeof c);
    } else {
        static_assert(offsetof(CardRecord, image) == 0, "the image leads the record");
        std::memset(reinterpret_cast<char*>(&c) + offsetof(CardRecord, path), 0,
                    sizeof c - offsetof(CardRecord, path));
    }
}

bool set_path(CardRecord& c, int n, const std::string& path) {
    if (path.size() >= sizeof c.path) {
        std::fprintf(stderr, "fennrel: memory card %d: the path %s is too long; the slot stays empty\n", n + 1,
                     path.c_str());
        return false;
    }
    std::memcpy(c.path, path.c_str(), path.size() + 1);
    return true;
}

// The card's file in `dir` as the player would type it: a folder given with
// trailing slashes ("cards/") joins with one.
std::string card_path_in(const char* dir, int n) {
    std::string path(dir);
    while (!path.empty() && path.back() == '/') path.pop_back();
    return path + "/card" + std::to_string(n + 1) + ".mcd";
}

void run_decode(CardRecord& c, int n) {
    if (s_decode && s_decode(n, c.image, c.tail, c.tail_length) < 0) c.codec_refused = 1;
}

// Takes a loaded file whose image is in the record already: its tail,
// present and clean.
void adopt_loaded(CardRecord& c, int n, const std::vector<uint8_t>& tail, bool tail_unreadable) {
    drop_tail(c);
    if (!tail.empty()) {
        c.tail = static_cast<uint8_t*>(std::malloc(tail.size()));
        if (c.tail) {
            std::memcpy(c.tail, tail.data(), tail.size());
            c.tail_length = uint32_t(tail.size());
        } else {
            c.tail_unreadable = 1;
        }
    }
    if (tail_unreadable) c.tail_unreadable = 1;
    if (c.tail_unreadable)
        std::fprintf(stderr,
                     "fennrel: memory card %d: the extension data after the card image in %s cannot be read; the "
                     "card is kept read-only so that it is not lost\n",
                     n + 1, c.path);
    c.present = 1;
    c.dirty = 0;
    c.last_flush_result = 0;
    run_decode(c, n);
}

// Takes a loaded file into the record: present and clean.
void adopt(CardRecord& c, int n, memcard_file::Loaded& l) {
    drop_pending(c);
    c.image_used = 1;
    std::memcpy(c.image, l.image, sizeof c.image);
    adopt_loaded(c, n, l.tail, l.tail_unreadable);
}

void refuse_message(int n, const char* path, const char* what, const std::string& why) {
    std::fprintf(stderr, "fennrel: memory card %d: %s %s (%s); the slot stays empty and the file is left untouched\n",
                 n + 1, what, path, why.c_str());
}

// Reads the image of a card whose file was only opened at start. A file
// that cannot be read now, or that grew behind the image since, is refused
// as it would have been at start: the slot becomes empty and the file is
// left untouched.
void ensure_loaded(CardRecord& c, int n) {
    if (!c.image_pending) return;
    const int fd = c.pending_fd;
    c.image_pending = 0;
    c.pending_fd = -1;
    c.image_used = 1;
    size_t got = 0;
    int err = 0;
    while (got < MEMCARD_IMAGE_BYTES) {
        const ssize_t r = ::pread(fd, c.image + got, MEMCARD_IMAGE_BYTES - got, off_t(got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            err = r < 0 ? errno : 0;
            break;
        }
        got += size_t(r);
    }
    uint8_t extra = 0;
    ssize_t more = 0;
    if (got == MEMCARD_IMAGE_BYTES) {
        do more = ::pread(fd, &extra, 1, off_t(MEMCARD_IMAGE_BYTES));
        while (more < 0 && errno == EINTR);
    }
    ::close(fd);
    if (got == MEMCARD_IMAGE_BYTES && more == 0) return;  // present and clean, as at start
    c.present = 0;
    c.dirty = 0;
    std::memset(c.image, 0, sizeof c.image);
    if (got < MEMCARD_IMAGE_BYTES && err)
        refuse_message(n, c.path, "cannot read", std::strerror(err));
    else if (got < MEMCARD_IMAGE_BYTES)
        refuse_message(n, c.path, "is not a memory card:",
                       std::to_string(got) + " bytes, a card image has " + std::to_string(MEMCARD_IMAGE_BYTES));
    else
        refuse_message(n, c.path, "is not a memory card:",
                       "more than " + std::to_string(MEMCARD_IMAGE_BYTES) + " bytes, a card image has " +
                           std::to_string(MEMCARD_IMAGE_BYTES));
}

// Opens a plain card file (a regular file of exactly one image) for a
// later read when no extension codec is installed; false leaves the slot to
// the whole load.
bool defer_slot(CardRecord& c) {
    if (memcard_extension_codec_active()) return false;
    const int fd = ::open(c.path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);  // a FIFO never blocks here
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != MEMCARD_IMAGE_BYTES) {
        ::close(fd);
        return false;
    }
    c.image_pending = 1;
    c.pending_fd = fd;
    c.present = 1;
    c.dirty = 0;
    c.last_flush_result = 0;
    return true;
}

// The one test of what a loaded card file may hold besides its image, used
// wherever a file is taken as a card (start, rebinding, the launcher's card
// summary): a card file is 131,072 bytes. Data behind the image is only
// ever written by an installed extension codec; without one, a longer file
// is something else (another tool's format, a wrong file) and is refused
// like a short one, not taken as a card and written back.
bool card_tail_acceptable(const std::vector<uint8_t>& tail, bool tail_unreadable, std::string* why) {
    if ((tail.empty() && !tail_unreadable) || memcard_extension_codec_active()) return true;
    if (why)
        *why = (tail_unreadable ? std::string("more than ") + std::to_string(2 * MEMCARD_IMAGE_BYTES)
                                : std::to_string(MEMCARD_IMAGE_BYTES + tail.size())) +
               " bytes, a card image has " + std::to_string(MEMCARD_IMAGE_BYTES);
    return false;
}

// Loads the card file of the bound path, or creates a new formatted card
// when there is no file at all. A file that exists but cannot be read is
// refused, never replaced.
void open_slot(CardRecord& c, int n) {
    if (defer_slot(c)) return;
    c.image_used = 1;
    // The file is read straight into the empty record (no second buffer to
    // fill and copy at every start); a refused file leaves it empty again.
    std::vector<uint8_t> tail;
    bool tail_unreadable = false;
    std::string why;
    const memcard_file::LoadStatus status = memcard_file::load(c.path, c.image, &tail, &tail_unreadable, &why);
    if (status != memcard_file::LoadStatus::ok) std::memset(c.image, 0, sizeof c.image);
    if (status == memcard_file::LoadStatus::ok && !card_tail_acceptable(tail, tail_unreadable, &why)) {
        std::memset(c.image, 0, sizeof c.image);
        refuse_message(n, c.path, "is not a memory card:", why);
        return;
    }
    switch (status) {
    case memcard_file::LoadStatus::ok:
        adopt_loaded(c, n, tail, tail_unreadable);
        return;
    case memcard_file::LoadStatus::not_a_card:
        refuse_message(n, c.path, "is not a memory card:", why);
        return;
    case memcard_file::LoadStatus::unreadable:
        refuse_message(n, c.path, "cannot read", why);
        return;
    case memcard_file::LoadStatus::missing:
        break;
    }
    memcard_format(c.image);
    if (memcard_file::publish(c.path, c.image, nullptr, 0, true, &why) != 0) {
        std::fprintf(stderr, "fennrel: memory card %d: cannot create %s (%s); the slot stays empty\n", n + 1, c.path,
                     why.c_str());
        return;
    }
    c.present = 1;
    c.dirty = 0;
    run_decode(c, n);
}

// Publishes the card to `path` (its own path for a flush).
int publish_card(CardRecord& c, int n, const char* path, bool exclusive) {
    ensure_loaded(c, n);
    if (c.tail_unreadable || c.codec_refused) {
        c.last_flush_result = -2;
        return -1;
    }
    std::string why;
    int rc;
    uint8_t* encoded = nullptr;
    uint32_t encoded_length = 0;
    if (s_encode) {
        encoded = static_cast<uint8_t*>(std::malloc(MEMCARD_TAIL_MAX));
        if (!encoded) {
            c.last_flush_result = -1;
            return -1;
        }
        const int len = s_encode(n, c.image, encoded, MEMCARD_TAIL_MAX);
        if (uint32_t(len) > MEMCARD_TAIL_MAX) {
            std::free(encoded);
            c.last_flush_result = -2;
            return -1;
        }
        encoded_length = uint32_t(len);
        rc = memcard_file::publish(path, c.image, encoded, encoded_length, exclusive, &why);
    } else {
        rc = memcard_file::publish(path, c.image, c.tail, c.tail_length, exclusive, &why);
    }
    if (rc != 0) {
        std::free(encoded);
        if (c.last_flush_result == 0)
            std::fprintf(stderr, "fennrel: memory card %d: cannot save to %s (%s); the file on disk is unchanged\n",
                         n + 1, path, why.c_str());
        c.last_flush_result = -1;
        return -1;
    }
    if (s_encode) {
        std::free(c.tail);
        c.tail = encoded_length ? encoded : nullptr;
        c.tail_length = encoded_length;
        if (!encoded_length) std::free(encoded);
    }
    c.dirty = 0;
    c.last_flush_result = 0;
    return 0;
}

bool valid_card(int n) { return n == 0 || n == 1; }

}  // namespace

extern "C" {

int memcard_init(const char* dir) { return memcard_init_slots(dir, nullptr); }

int memcard_init_slots(const char* dir, const MemcardSlotOptions* o) {
    CardLock lock(s_lock);
    if (s_replay_active) return 0;
    for (CardRecord& c : s_cards) clear_record(c);
    const bool have_dir = dir && *dir;
    if (have_dir) ensure_dir(dir);
    int rc = 0;
    for (int n = 0; n < 2; ++n) {
        CardRecord& c = s_cards[n];
        const bool wanted = !o || (n == 0 ? o->card1_enabled : o->card2_enabled);
        if (!wanted) continue;
        const char* explicit_path = o ? (n == 0 ? o->card1_path : o->card2_path) : nullptr;
        std::string path;
        if (explicit_path && *explicit_path) {
            path = explicit_path;
        } else if (have_dir) {
            path = card_path_in(dir, n);
        } else {
            continue;
        }
        if (!set_path(c, n, path)) {
            rc = -1;
            continue;
        }
        open_slot(c, n);
        if (!c.present) rc = -1;
    }
    return rc;
}

int memcard_read_sector(int card, uint32_t frame, uint8_t out[MEMCARD_FRAME_BYTES]) {
    CardLock lock(s_lock);
    if (valid_card(card)) ensure_loaded(s_cards[card], card);
    if (!valid_card(card) || frame >= MEMCARD_FRAMES || !s_cards[card].present) return -1;
    std::memcpy(out, s_cards[card].image + frame * MEMCARD_FRAME_BYTES, MEMCARD_FRAME_BYTES);
    return 0;
}

int memcard_write_sector(int card, uint32_t frame, const uint8_t in[MEMCARD_FRAME_BYTES]) {
    CardLock lock(s_lock);
    if (valid_card(card)) ensure_loaded(s_cards[card], card);
    if (!valid_card(card) || frame >= MEMCARD_FRAMES || !s_cards[card].present) return -1;
    std::memcpy(s_cards[card].image + frame * MEMCARD_FRAME_BYTES, in, MEMCARD_FRAME_BYTES);
    s_cards[card].dirty = 1;
    return 0;
}

int memcard_flush(int card) {
    CardLock lock(s_lock);
    if (!valid_card(card)) return -1;
    CardRecord& c = s_cards[card];
    if (s_replay_active || !c.dirty || !c.path[0]) return 0;
    return publish_card(c, card, c.path, false);
}

void memcard_flush_all(void) {
    CardLock lock(s_lock);
    memcard_flush(0);
    memcard_flush(1);
}

int memcard_last_flush_result(int card) {
    CardLock lock(s_lock);
    return valid_card(card) ? s_cards[card].last_flush_result : -1;
}
int memcard_is_present(int card) {
    CardLock lock(s_lock);
    if (valid_card(card)) ensure_loaded(s_cards[card], card);
    return valid_card(card) ? int(s_cards[card].present) : 0;
}

int memcard_flush_all_for_exit(int wait_ms) {
    // Taken and never given back: the process is ending, and no card write
    // of the main thread may begin after this last one.
    if (!s_lock.try_lock_for(std::chrono::milliseconds(wait_ms > 0 ? wait_ms : 0))) return -1;
    memcard_flush(0);
    memcard_flush(1);
    return 0;
}

int memcard_unsaved_unlocked(void) {
    if (s_replay_active) return 0;  // a replay's cards are never written
    for (int card = 0; card < 2; ++card) {
        const volatile CardRecord& c = s_cards[card];
        if (c.dirty && c.path[0]) return 1;
    }
    return 0;
}

void memcard_format(uint8_t image[MEMCARD_IMAGE_BYTES]) {
    std::memset(image, 0, MEMCARD_IMAGE_BYTES);
    auto frame = [&](int i) { return image + i * MEMCARD_FRAME_BYTES; };
    auto seal = [&](int i) {
        uint8_t x = 0;
        for (int b = 0; b < 127; ++b) x ^= frame(i)[b];
        frame(i)[127] = x;
    };
    frame(0)[0] = 'M';
    frame(0)[1] = 'C';
    seal(0);
    for (int i = 1; i <= 15; ++i) {
        frame(i)[0] = 0xA0;
        frame(i)[8] = frame(i)[9] = 0xFF;
        seal(i);
    }
    for (int i = 16; i <= 35; ++i) {
        std::memset(frame(i), 0xFF, 4);
        frame(i)[8] = frame(i)[9] = 0xFF;
        seal(i);
    }
    std::memcpy(frame(63), frame(0), MEMCARD_FRAME_BYTES);
    std::memset(frame(64), 0xFF, size_t(MEMCARD_FRAMES - 64) * MEMCARD_FRAME_BYTES);
}

int memcard_format_file(const char* path) {
    if (!path || !*path) return -1;
    auto image = std::make_unique<uint8_t[]>(MEMCARD_IMAGE_BYTES);
    memcard_format(image.get());
    std::string why;
    if (memcard_file::publish(path, image.get(), nullptr, 0, false, &why) != 0) {
        std::fprintf(stderr, "fennrel: cannot format the memory card %s (%s); the file is unchanged\n", path,
                     why.c_str());
        return -1;
    }
    return 0;
}

int memcard_export_raw(int card, uint8_t out[MEMCARD_IMAGE_BYTES]) {
    CardLock lock(s_lock);
    if (valid_card(card)) ensure_loaded(s_cards[card], card);
    if (!valid_card(card) || !s_cards[card].present || !out) return -1;
    std::memcpy(out, s_cards[card].image, MEMCARD_IMAGE_BYTES);
    return 0;
}

int memcard_import_raw(int card, const uint8_t in[MEMCARD_IMAGE_BYTES]) {
    CardLock lock(s_lock);
    if (!valid_card(card) || !in || !s_cards[card].path[0]) return -1;
    CardRecord& c = s_cards[card];
    drop_pending(c);  // replaced whole: the old image is never needed
    c.image_used = 1;
    std::memcpy(c.image, in, MEMCARD_IMAGE_BYTES);
    drop_tail(c);
    run_decode(c, card);
    c.present = 1;
    c.dirty = 1;
    memcard_flush(card);
    return c.last_flush_result;
}

int memcard_debug_info(int card, const char** path, uint8_t first_bytes[2], int* present, int* dirty) {
    CardLock lock(s_lock);
    if (valid_card(card)) ensure_loaded(s_cards[card], card);
    if (!valid_card(card)) return -1;
    const CardRecord& c = s_cards[card];
    if (path) *path = c.path;
    if (first_bytes) first_bytes[0] = c.image[0], first_bytes[1] = c.image[1];
    if (present) *present = int(c.present);
    if (dirty) *dirty = int(c.dirty);
    return 0;
}

uint32_t memcard_debug_read_buffer(int card, uint32_t offset, uint32_t size, uint8_t* dst) {
    CardLock lock(s_lock);
    if (valid_card(card)) ensure_loaded(s_cards[card], card);
    if (!valid_card(card) || !dst || !s_cards[card].present || offset >= MEMCARD_IMAGE_BYTES) return 0;
    const uint32_t n = size < MEMCARD_IMAGE_BYTES - offset ? size : MEMCARD_IMAGE_BYTES - offset;
    std::memcpy(dst, s_cards[card].image + offset, n);
    return n;
}

void memcard_set_extension_codec(MemcardDecodeFn decode, MemcardEncodeFn encode) {
    CardLock lock(s_lock);
    // Cards read after the codec came would be judged by it; read them now,
    // as they were loaded without it.
    for (int n = 0; n < 2; ++n) ensure_loaded(s_cards[n], n);
    const bool install = decode && encode;
    s_decode = install ? decode : nullptr;
    s_encode = install ? encode : nullptr;
    // A card loaded without the codec may carry data the codec has not seen.
    for (CardRecord& c : s_cards) c.codec_refused = install && c.present ? 1 : 0;
}

int memcard_extension_codec_active(void) { return s_decode && s_encode ? 1 : 0; }

int memcard_replay_supported(void) {
    CardLock lock(s_lock);
    if (memcard_extension_codec_active()) return 0;
    for (const CardRecord& c : s_cards)
        if (c.tail_length || c.tail_unreadable || c.codec_refused) return 0;
    return 1;
}

int memcard_replay_begin(const uint8_t images[2 * MEMCARD_IMAGE_BYTES], uint32_t presence) {
    CardLock lock(s_lock);
    if (!images || presence > 3 || !memcard_replay_supported()) return -1;
    if (s_replay_active) {
        for (CardRecord& c : s_cards) clear_record(c);
    } else {
        memcard_flush_all();
        for (const CardRecord& c : s_cards)
            if (c.dirty && c.path[0]) return -1;
        std::memcpy(s_replay_saved, s_cards, sizeof s_cards);  // the tails move along
        std::memset(s_cards, 0, sizeof s_cards);
        s_replay_active = true;
    }
    for (int n = 0; n < 2; ++n) {
        s_cards[n].image_used = 1;
        std::memcpy(s_cards[n].image, images + n * MEMCARD_IMAGE_BYTES, MEMCARD_IMAGE_BYTES);
        s_cards[n].present = (presence >> n) & 1;
    }
    return 0;
}

void memcard_replay_end(void) {
    CardLock lock(s_lock);
    if (!s_replay_active) return;
    for (CardRecord& c : s_cards) drop_tail(c);
    std::memcpy(s_cards, s_replay_saved, sizeof s_cards);
    std::memset(s_replay_saved, 0, sizeof s_replay_saved);
    s_replay_active = false;
}

}  // extern "C"

namespace {

// Binds card n to `target`. A card file already there is loaded in place of
// the current card, never written over; a file there that is no readable
// card is left alone and the binding stays. With no file there, the current
// card is written there as a new file when `copy_when_missing`, else only
// the path changes (the next flush creates the file).
int rebind_card(int n, const std::string& target, bool copy_when_missing) {
    CardRecord& c = s_cards[n];
    ensure_loaded(c, n);
    if (target.size() >= sizeof c.path) {
        std::fprintf(stderr, "fennrel: memory card %d: the path %s is too long; the card stays at %s\n", n + 1,
                     target.c_str(), c.path);
        return -1;
    }
    if (target == c.path) return 0;
    auto l = std::make_unique<memcard_file::Loaded>();
    std::string why;
    memcard_file::LoadStatus status = memcard_file::load(target.c_str(), l.get(), &why);
    if (status == memcard_file::LoadStatus::ok && !card_tail_acceptable(l->tail, l->tail_unreadable, &why))
        status = memcard_file::LoadStatus::not_a_card;
    switch (status) {
    case memcard_file::LoadStatus::ok:
        memcard_flush(n);  // whatever the old file still lacks
        set_path(c, n, target);
        adopt(c, n, *l);
        std::fprintf(stderr, "fennrel: memory card %d: %s holds a card already; using it\n", n + 1, target.c_str());
        return 0;
    case memcard_file::LoadStatus::missing:
        if (copy_when_missing && c.present && publish_card(c, n, target.c_str(), true) != 0) {
            std::fprintf(stderr, "fennrel: memory card %d: cannot move to %s; it stays at %s\n", n + 1,
                         target.c_str(), c.path);
            return -1;
        }
        set_path(c, n, target);
        return 0;
    case memcard_file::LoadStatus::not_a_card:
    case memcard_file::LoadStatus::unreadable:
        break;
    }
    std::fprintf(stderr,
                 "fennrel: memory card %d: %s exists but is not a readable card (%s); it is left untouched and the "
                 "card stays at %s\n",
                 n + 1, target.c_str(), why.c_str(), c.path);
    return -1;
}

}  // namespace

extern "C" {

int memcard_rebind_dir(const char* dir) {
    CardLock lock(s_lock);
    if (s_replay_active || !dir || !*dir) return -1;
    ensure_dir(dir);
    int rc = 0;
    for (int n = 0; n < 2; ++n) {
        if (!s_cards[n].present && !s_cards[n].path[0]) continue;
        if (rebind_card(n, card_path_in(dir, n), true) != 0) rc = -1;
    }
    return rc;
}

int memcard_rebind_paths(const char* card1_path, const char* card2_path) {
    CardLock lock(s_lock);
    if (s_replay_active) return -1;
    const char* paths[2] = {card1_path, card2_path};
    int rc = 0;
    for (int n = 0; n < 2; ++n)
        if (paths[n] && *paths[n] && rebind_card(n, paths[n], false) != 0) rc = -1;
    return rc;
}

int memcard_rebind_path(int card, const char* path) {
    CardLock lock(s_lock);
    if (s_replay_active || !valid_card(card)) return -1;
    CardRecord& c = s_cards[card];
    if (!path || !*path) {
        drop_pending(c);
        c.path[0] = '\0';
        c.present = 0;
        c.dirty = 0;
        return 0;
    }
    const std::string p = path;
    const size_t slash = p.find_last_of("/\\");
    if (slash != std::string::npos && slash != 0) ensure_dir(p.substr(0, slash).c_str());
    return rebind_card(card, p, false);
}

int memcard_reload_bound(void) {
    CardLock lock(s_lock);
    if (s_replay_active) return -1;
    for (int n = 0; n < 2; ++n) {
        CardRecord& c = s_cards[n];
        drop_pending(c);  // read again below
        auto l = std::make_unique<memcard_file::Loaded>();
        std::string why;
        if (c.path[0] && memcard_file::load(c.path, l.get(), &why) == memcard_file::LoadStatus::ok) {
            adopt(c, n, *l);
        } else {
            drop_tail(c);
            c.present = 0;
            c.dirty = 0;
        }
    }
    return 0;
}

int memcard_summary_path(const char* path, MemcardSummary* out) {
    if (!out) return -1;
    std::memset(out, 0, sizeof *out);
    out->total_blocks = 15;
    if (!path || !*path) return 0;
    // Read as a run reads a card, so that the card page calls valid exactly
    // what a run takes.
    auto l = std::make_unique<memcard_file::Loaded>();
    std::string why;
    const memcard_file::LoadStatus status = memcard_file::load(path, l.get(), &why);
    if (status == memcard_file::LoadStatus::missing) return 0;
    out->exists = 1;
    const uint8_t* image = l->image;
    if (status == memcard_file::LoadStatus::ok && card_tail_acceptable(l->tail, l->tail_unreadable, nullptr) &&
        image[0] == 'M' && image[1] == 'C') {
        out->is_card = 1;
        for (int b = 0; b < 15; ++b) {
            out->block_in_use[b] = (image[(b + 1) * MEMCARD_FRAME_BYTES] >> 4) == 0x5;
            out->used_blocks += out->block_in_use[b];
        }
    }
    struct stat st {};
    if (::stat(path, &st) == 0) {
        out->mtime = int64_t(st.st_mtime);
        out->size = int64_t(st.st_size);
    }
    return 0;
}

int memcard_path_refusal(const char* path, char* why, size_t size) {
    if (why && size) why[0] = '\0';
    if (!path || !*path) return 0;
    auto l = std::make_unique<memcard_file::Loaded>();
    std::string text;
    const memcard_file::LoadStatus status = memcard_file::load(path, l.get(), &text);
    std::string said;
    if (status == memcard_file::LoadStatus::missing) return 0;
    if (status == memcard_file::LoadStatus::unreadable) said = "cannot be read: " + text;
    else if (status == memcard_file::LoadStatus::not_a_card) said = "is not a memory card: " + text;
    else if (!card_tail_acceptable(l->tail, l->tail_unreadable, &text)) said = "is not a memory card: " + text;
    else return 0;
    if (why && size) std::snprintf(why, size, "%s", said.c_str());
    return 1;
}

int ensure_dir(const char* path) {
    if (!path || !*path) return -1;
    char buf[512];
    std::snprintf(buf, sizeof buf, "%s", path);
    size_t len = std::strlen(buf);
    while (len > 1 && (buf[len - 1] == '/' || buf[len - 1] == '\\')) buf[--len] = '\0';
    for (size_t i = 1; i < len; ++i) {
        if (buf[i] == '/' || buf[i] == '\\') {
            buf[i] = '\0';
            ::mkdir(buf, 0755);
            buf[i] = '/';
        }
    }
    if (::mkdir(buf, 0755) == 0) return 0;
    return errno == EEXIST ? 0 : -1;
}

}  // extern "C"
