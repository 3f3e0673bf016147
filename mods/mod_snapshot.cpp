/*
 * Lets mods add their own state to a save as one blob of named, tagged records. Providers and
 * guards share one registry sorted by name, and that order fixes both the record order in the blob
 * and the layout cookie. Capture asks active providers for their sizes, has them write, then
 * parses its own result; validate and read walk a blob through the same parser. Observers sit in a
 * separate table and are told after a load. Registrations move entries in the registry, so none
 * may happen during a walk.
 */
#include "mods/mod_snapshot.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "mods/package/mod_package.h"
#include "core/pst_io.h"

namespace {

using FennrelV4::mod_runtime_snapshot_package_active;

constexpr uint32_t kMagic = 0x504E534Du;  // "MSNP"
constexpr uint32_t kVersion = 1;
// Four 32-bit words: magic, version, record count and a zero.
constexpr size_t kHeaderBytes = 16;
// Three 32-bit words: tag, name length and payload size. The name, without a NUL, and the payload
// follow.
constexpr size_t kRecordHeaderBytes = 12;
constexpr size_t kMaxBlob = 0x1000000;
constexpr size_t kMaxSnapshotEntries = 64;
// Each tagged guard doubles the layouts that the cookie match tries, so 8 keeps it at 256 at most.
constexpr size_t kMaxTaggedGuards = 8;
constexpr size_t kMaxName = 96;

// A provider has all callbacks but perhaps `ready`. A guard has `guard` set to 1 and null size,
// write and read, so code must test `guard` before calling those.
struct Entry {
    char name[kMaxName + 1];
    uint32_t tag;
    uint32_t (*size)(void);
    int (*write)(uint8_t*, uint32_t);
    int (*validate)(const uint8_t*, uint32_t);
    int (*read)(const uint8_t*, uint32_t);
    int (*ready)(void);
    uint32_t guard;
};

struct Observer {
    char name[kMaxName + 1];
    void (*callback)(const uint8_t*, size_t);
};

// Kept sorted by name (byte order); names are unique across providers and guards.
Entry s_registry[kMaxSnapshotEntries];
size_t s_count = 0;
Observer s_observers[kMaxSnapshotEntries];
size_t s_observer_count = 0;

// strnlen looks at no more than 97 bytes, so an overlong name is refused without a search for its
// end. The limit also makes the strcpy into the name arrays fit.
bool valid_name(const char* name) {
    if (!name) return false;
    const size_t n = strnlen(name, kMaxName + 1);
    return n <= kMaxName && FennrelV4::valid_mod_id(std::string(name, n));
}

bool active(const Entry& e) { return mod_runtime_snapshot_package_active(e.name); }
bool active_provider(const Entry& e) { return !e.guard && active(e); }

size_t tagged_guards() {
    size_t n = 0;
    for (size_t i = 0; i < s_count; ++i) n += s_registry[i].guard && s_registry[i].tag != 0;
    return n;
}

// Inserts at the sorted place. A full table or a name already taken by a provider or guard gives
// false and changes nothing.
bool insert(const Entry& e) {
    if (s_count >= kMaxSnapshotEntries) return false;
    size_t at = 0;
    while (at < s_count && std::strcmp(s_registry[at].name, e.name) < 0) ++at;
    if (at < s_count && std::strcmp(s_registry[at].name, e.name) == 0) return false;
    // Moves from the end down so that no entry is overwritten before it is copied.
    for (size_t i = s_count; i > at; --i) s_registry[i] = s_registry[i - 1];
    s_registry[at] = e;
    ++s_count;
    return true;
}

// Low byte first whatever the host's byte order: 4D 53 4E 50 reads as 0x504E534D, the magic.
uint32_t get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// FNV-1a over the registrations that `take` picks, in name order: the name
// with its NUL, then the tag low byte first. `taken` counts them.
template <class Take>
uint32_t cookie_over(Take take, size_t& taken) {
    uint32_t h = 0x811C9DC5u;
    taken = 0;
    auto mix = [&h](uint8_t b) { h = (h ^ b) * 16777619u; };
    for (size_t i = 0; i < s_count; ++i) {
        const Entry& e = s_registry[i];
        if (!take(i, e)) continue;
        ++taken;
        // The NUL is mixed before the loop ends, which separates the name from the tag bytes.
        for (const char* c = e.name;; ++c) {
            mix(uint8_t(*c));
            if (!*c) break;
        }
        for (int k = 0; k < 4; ++k) mix(uint8_t(e.tag >> (8 * k)));
    }
    // 0 is kept free for "nothing taken", which the callers return themselves, so a hash of 0
    // becomes 1.
    return h <= 1 ? 1 : h;
}

// Guards count here as well as providers. Inactive entries and those without a `ready` callback do
// not hold a save back.
bool ready_pass() {
    for (size_t i = 0; i < s_count; ++i) {
        const Entry& e = s_registry[i];
        if (e.ready && active(e) && !e.ready()) return false;
    }
    return true;
}

size_t active_provider_count() {
    size_t n = 0;
    for (size_t i = 0; i < s_count; ++i) n += active_provider(s_registry[i]);
    return n;
}

struct Record {
    const Entry* entry;
    const uint8_t* payload;
    uint32_t size;
};

// Parses the blob and hands each record to `visit` (false stops the walk
// and fails). Refuses what does not hold exactly one record of every active
// provider, in ascending name order, with known names and tags.
template <class Visit>
bool parse(const uint8_t* data, size_t length, Visit visit) {
    const size_t providers = active_provider_count();
    if (!data || length < kHeaderBytes || length > kMaxBlob) return false;
    const uint32_t records = get32(data + 8);
    if (get32(data) != kMagic || get32(data + 4) != kVersion || get32(data + 12) != 0) return false;
    // A blob has at least one record, as capture makes none when no provider is active. Fewer
    // records than active providers cannot be complete.
    if (records < 1 || records > kMaxSnapshotEntries || records < providers) return false;
    size_t pos = kHeaderBytes;
    size_t counted = 0;
    std::string_view previous;
    for (uint32_t r = 0; r < records; ++r) {
        // `pos` stays at or below `length`, so the subtraction cannot wrap, whereas adding an
        // untrusted size to `pos` could on a 32-bit size_t.
        if (length - pos < kRecordHeaderBytes) return false;
        const uint32_t tag = get32(data + pos);
        const uint32_t name_length = get32(data + pos + 4);
        const uint32_t size = get32(data + pos + 8);
        pos += kRecordHeaderBytes;
        if (name_length < 1 || name_length > kMaxName || length - pos < name_length) return false;
        const std::string_view name(reinterpret_cast<const char*>(data + pos), name_length);
        pos += name_length;
        const Entry* entry = nullptr;
        for (size_t i = 0; i < s_count && !entry; ++i)
            if (std::string_view(s_registry[i].name) == name) entry = &s_registry[i];
        // An untagged guard only takes part in readiness and can own no record.
        if (!entry || entry->tag == 0 || entry->tag != tag) return false;
        // Strictly ascending names rule out duplicates, so the final count of provider records
        // proves that each active provider appears once.
        if (r > 0 && !(name > previous)) return false;
        previous = name;
        // Guard records are accepted without being counted: with two active providers and one
        // guard record, `records` is 3 and `counted` ends at 2.
        if (!entry->guard) {
            if (!active(*entry)) return false;
            ++counted;
        }
        if (length - pos < size) return false;
        if (!visit(Record{entry, data + pos, size})) return false;
        pos += size;
    }
    // Bytes left after the last record fail the parse too.
    return pos == length && counted == providers;
}

}  // namespace

extern "C" {

// The callbacks are copied into the registry, so the descriptor need not outlive the call. `ready`
// is the one field that may be null.
int psx_mod_register_snapshot_provider(const char* name, const PSXModSnapshotProvider* d) {
    if (!valid_name(name) || !d || d->tag == 0 || !d->size || !d->write || !d->validate || !d->read) return 0;
    Entry e{};
    std::strcpy(e.name, name);
    e.tag = d->tag;
    e.size = d->size;
    e.write = d->write;
    e.validate = d->validate;
    e.read = d->read;
    e.ready = d->ready;
    return insert(e) ? 1 : 0;
}

int psx_mod_register_snapshot_guard(const char* name, int (*ready)(void), uint32_t tag,
                                    int (*validate)(const uint8_t*, uint32_t)) {
    // Tag and validate come together or not at all: with both, the guard can check a record in a
    // blob; with neither, it only answers for readiness.
    if (!valid_name(name) || (tag != 0) != (validate != nullptr)) return 0;
    if (tag != 0 && tagged_guards() >= kMaxTaggedGuards) return 0;
    Entry e{};
    std::strcpy(e.name, name);
    e.tag = tag;
    e.validate = validate;
    e.ready = ready;
    e.guard = 1;
    return insert(e) ? 1 : 0;
}

int psx_mod_register_snapshot_loaded_observer(const char* name, void (*callback)(const uint8_t*, size_t)) {
    if (!valid_name(name) || !callback || s_observer_count >= kMaxSnapshotEntries) return 0;
    // Names are unique among observers only; an observer may share its name with a provider or
    // guard.
    for (size_t i = 0; i < s_observer_count; ++i)
        if (std::strcmp(s_observers[i].name, name) == 0) return 0;
    Observer& o = s_observers[s_observer_count++];
    std::strcpy(o.name, name);
    o.callback = callback;
    return 1;
}

int psx_mod_snapshot_ready(void) { return ready_pass() ? 1 : 0; }

// Covers active providers and leaves guards out; 0 means that no provider is active.
uint32_t psx_mod_snapshot_layout_cookie(void) {
    size_t taken = 0;
    const uint32_t h = cookie_over([](size_t, const Entry& e) { return active_provider(e); }, taken);
    return taken ? h : 0;
}

int psx_mod_snapshot_layout_cookie_matches(uint32_t saved) {
    if (s_count == 0) return saved == 0;
    // The tagged guards by name order; each subset of them may have been in
    // the saving run's layout.
    size_t guard_index[kMaxSnapshotEntries];
    size_t guards = 0;
    for (size_t i = 0; i < s_count; ++i) {
        const Entry& e = s_registry[i];
        // A tagged guard gets its bit number in the mask. Other entries get SIZE_MAX and are
        // decided by active_provider, which leaves out untagged guards.
        guard_index[i] = (e.guard && e.tag != 0) ? guards++ : SIZE_MAX;
    }
    // With two tagged guards the masks run from 0 to 3, and mask 2 takes the second guard alone.
    // Without any, the loop runs once with the active providers.
    for (uint32_t mask = 0; mask < (1u << guards); ++mask) {
        size_t taken = 0;
        const uint32_t h = cookie_over(
            [&](size_t i, const Entry& e) {
                if (guard_index[i] != SIZE_MAX) return ((mask >> guard_index[i]) & 1u) != 0;
                return active_provider(e);
            },
            taken);
        if (saved == (taken ? h : 0)) return 1;
    }
    return 0;
}

int psx_mod_snapshot_validate(const uint8_t* data, size_t length) {
    return parse(data, length, [](const Record& r) { return r.entry->validate(r.payload, r.size) != 0; }) ? 1 : 0;
}

int psx_mod_snapshot_read(const uint8_t* data, size_t length) {
    // parse calls its visitor before it has seen the whole blob, so a first walk checks the
    // structure and no provider changes its state for a blob that is cut short. Payload checks
    // belong to psx_mod_snapshot_validate.
    if (!parse(data, length, [](const Record&) { return true; })) return 0;
    int last = 1;
    parse(data, length, [&last](const Record& r) {
        if (!r.entry->guard) last = r.entry->read(r.payload, r.size);
        return true;
    });
    return last;
}

// Success with a null `out` means that there is nothing to save. Otherwise the caller receives a
// malloc buffer to free. On failure both outputs stay null and 0.
int psx_mod_snapshot_capture(uint8_t** out, size_t* length) {
    if (!out || !length) return 0;
    *out = nullptr;
    *length = 0;
    if (s_count == 0) return 1;
    if (!ready_pass()) return 0;
    const Entry* providers[kMaxSnapshotEntries];
    uint32_t sizes[kMaxSnapshotEntries];
    size_t n = 0;
    for (size_t i = 0; i < s_count; ++i)
        if (active_provider(s_registry[i])) providers[n++] = &s_registry[i];
    if (n == 0) return 1;
    size_t total = kHeaderBytes;
    for (size_t i = 0; i < n; ++i) {
        sizes[i] = providers[i]->size();
        // A three-letter name with a 100-byte payload adds 115, giving 131 with the header.
        // Checking the cap after each step keeps the sum from growing unbounded.
        total += kRecordHeaderBytes + std::strlen(providers[i]->name) + size_t(sizes[i]);
        if (total > kMaxBlob) return 0;
    }
    uint8_t* blob = static_cast<uint8_t*>(std::malloc(total));
    if (!blob) return 0;
    auto fail = [blob] {
        std::free(blob);
        return 0;
    };
    PstWriter w{blob, blob + total, 0};
    if (!pst_w_i32(&w, int32_t(kMagic)) || !pst_w_i32(&w, int32_t(kVersion)) || !pst_w_i32(&w, int32_t(n)) ||
        !pst_w_i32(&w, 0))
        return fail();
    for (size_t i = 0; i < n; ++i) {
        const Entry& e = *providers[i];
        const uint32_t size = e.size();
        const size_t name_length = std::strlen(e.name);
        // The buffer was allotted from the first answer, so a provider whose size has changed
        // since then fails the capture.
        if (size != sizes[i]) return fail();
        if (!pst_w_i32(&w, int32_t(e.tag)) || !pst_w_i32(&w, int32_t(name_length)) || !pst_w_i32(&w, int32_t(size)) ||
            !pst_w_bytes(&w, e.name, name_length))
            return fail();
        // The provider writes directly into the blob, so the remaining room is checked before it
        // is called.
        if (size_t(w.end - w.cur) < size || !e.write(w.cur, size)) return fail();
        if (!pst_w_bytes(&w, nullptr, size)) return fail();
    }
    // Before the blob leaves: it is whole, the same providers are active in
    // the same order with the same sizes, they are still ready, and their
    // own checks accept what they wrote.
    if (w.count != total) return fail();
    size_t again = 0;
    for (size_t i = 0; i < s_count; ++i) {
        if (!active_provider(s_registry[i])) continue;
        if (again >= n || providers[again] != &s_registry[i] || s_registry[i].size() != sizes[again]) return fail();
        ++again;
    }
    if (again != n || !ready_pass() || !psx_mod_snapshot_validate(blob, total)) return fail();
    *out = blob;
    *length = total;
    return 1;
}

void psx_mod_snapshot_notify_loaded(const uint8_t* data, size_t length) {
    if (!data || length == 0) return;
    void (*called[kMaxSnapshotEntries])(const uint8_t*, size_t);
    size_t n_called = 0;
    for (size_t i = 0; i < s_observer_count; ++i) {
        const Observer& o = s_observers[i];
        if (!mod_runtime_snapshot_package_active(o.name)) continue;
        bool seen = false;
        // A callback registered under several names runs once per load. Inactive names are skipped
        // before this, so they do not use up its turn.
        for (size_t k = 0; k < n_called && !seen; ++k) seen = called[k] == o.callback;
        if (seen) continue;
        called[n_called++] = o.callback;
        o.callback(data, length);
    }
}

}  // extern "C"

namespace FennrelV4 {
// Resetting the counts is enough, since the walks stop there and new registrations overwrite the
// old slots.
void mod_snapshot_clear_for_tests() {
    s_count = 0;
    s_observer_count = 0;
}
}  // namespace FennrelV4
