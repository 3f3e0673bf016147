// The mod snapshot section "MSNP": registrations of the committed plan's
// packages, the blob their providers make, its checks, the layout cookie,
// the loaded observers, and the section through a real save and load.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "core/le_bytes.h"
#include "mod_plan_fixture.h"
#include "state/boot_state.h"

using namespace FennrelV4;
using namespace mod_plan;

namespace {

// Providers with a little state each: their payload is `state` (size bytes).
struct FakeProvider {
    std::vector<uint8_t> state;
    int size_calls = 0;
    // Makes the second and later size calls report one byte more than state holds, for a provider
    // whose size changes during a capture.
    bool grow_on_second_size = false;
    bool refuse_validate = false;
    // Kept apart from state so that a test can see what read delivered, whatever state held
    // before.
    std::vector<uint8_t> last_read;
};
// The provider callbacks receive no context pointer, so their state has to live at file scope, one
// slot for each template argument of provider().
FakeProvider s_fake[3];

// N picks the slot in s_fake. As a template argument it needs no capture, which lets the lambdas
// convert to the plain function pointers the provider struct holds. Two providers made with the
// same N would share their state.
template <int N>
PSXModSnapshotProvider provider(uint32_t tag) {
    PSXModSnapshotProvider d{};
    d.tag = tag;
    d.size = [] {
        FakeProvider& f = s_fake[N];
        ++f.size_calls;
        return uint32_t(f.state.size() + (f.grow_on_second_size && f.size_calls >= 2 ? 1 : 0));
    };
    d.write = [](uint8_t* out, uint32_t size) {
        // A size other than the current state's is refused, so a buffer sized from a grown answer
        // is not filled.
        if (size != s_fake[N].state.size()) return 0;
        std::memcpy(out, s_fake[N].state.data(), size);
        return 1;
    };
    d.validate = [](const uint8_t*, uint32_t) { return s_fake[N].refuse_validate ? 0 : 1; };
    d.read = [](const uint8_t* data, uint32_t size) {
        s_fake[N].last_read.assign(data, data + size);
        s_fake[N].state = s_fake[N].last_read;
        return 1;
    };
    return d;
}

class ModSnapshot : public Fixture {
protected:
    // Registrations and the fakes outlive a single test, so both are reset here; the exact slot
    // count in RegistrationNames relies on starting from an empty table.
    void SetUp() override {
        Fixture::SetUp();
        mod_snapshot_clear_for_tests();
        for (FakeProvider& f : s_fake) f = FakeProvider{};
    }
    // Commits a plan whose packages are `ids` (they become active).
    void activate(const std::vector<std::string>& ids) { commit(ModResolution{}, ids); }

    // The caller owns the blob and releases it with std::free. EXPECT is used because ASSERT needs
    // a function that returns void. With no active provider the result is an empty vector.
    static std::vector<uint8_t> capture() {
        uint8_t* blob = nullptr;
        size_t length = 0;
        EXPECT_EQ(psx_mod_snapshot_capture(&blob, &length), 1);
        std::vector<uint8_t> out(blob, blob + length);
        std::free(blob);
        return out;
    }
};

// Computes the expected cookie independently of the code under test: 32-bit FNV-1a over each name,
// a zero byte and the tag in little-endian order, so tag 0x5151 feeds 51 51 00 00. The hash
// depends on order, so entries must be passed sorted by name. Results 0 and 1 both become 1, which
// keeps 0 free to mean no active provider.
uint32_t fnv(const std::vector<std::pair<std::string, uint32_t>>& entries) {
    uint32_t h = 0x811C9DC5u;
    auto mix = [&h](uint8_t b) { h = (h ^ b) * 16777619u; };
    for (const auto& [name, tag] : entries) {
        for (char c : name) mix(uint8_t(c));
        mix(0);
        for (int k = 0; k < 4; ++k) mix(uint8_t(tag >> (8 * k)));
    }
    return h <= 1 ? 1 : h;
}

// Record names in blob order.
std::vector<std::string> record_names(const std::vector<uint8_t>& blob) {
    std::vector<std::string> out;
    // A 16-byte header comes first. Each record then has 12 fixed bytes, namely tag, name length
    // and payload length, followed by the name and the payload. "mid" with one payload byte
    // therefore advances pos by 12 + 3 + 1 = 16. The lengths are used as found, so the blob must
    // be well formed.
    size_t pos = 16;
    while (pos + 12 <= blob.size()) {
        const uint32_t l = psx_le::get32(blob.data() + pos + 4);
        const uint32_t p = psx_le::get32(blob.data() + pos + 8);
        out.emplace_back(reinterpret_cast<const char*>(blob.data() + pos + 12), l);
        pos += 12 + l + p;
    }
    return out;
}

}  // namespace

TEST_F(ModSnapshot, RegistrationNames) {
    const PSXModSnapshotProvider d = provider<0>(1);
    const struct {
        std::string name;
        int want;
    } cases[] = {
        {std::string(96, 'a'), 1}, {std::string(97, 'b'), 0}, {".lead", 0}, {"trail.", 0},
        {"in.side", 1},            {"Upper", 0},              {"", 0},      {"with space", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(psx_mod_register_snapshot_provider(c.name.c_str(), &d), c.want) << c.name;
    EXPECT_EQ(psx_mod_register_snapshot_provider("in.side", &d), 0) << "names are unique";
    // The same arguments are accepted for an untagged guard further down, so here it is the name
    // that is refused.
    EXPECT_EQ(psx_mod_register_snapshot_guard("in.side", nullptr, 0, nullptr), 0) << "across providers and guards";
    EXPECT_EQ(psx_mod_register_snapshot_provider(nullptr, &d), 0);
    EXPECT_EQ(psx_mod_register_snapshot_provider("x", nullptr), 0);
    PSXModSnapshotProvider bad = d;
    bad.tag = 0;
    EXPECT_EQ(psx_mod_register_snapshot_provider("x", &bad), 0);
    // Starting again from the valid descriptor restores the tag, which leaves the missing read
    // callback as the single defect.
    bad = d;
    bad.read = nullptr;
    EXPECT_EQ(psx_mod_register_snapshot_provider("x", &bad), 0);

    // Guards: a tag and a validate callback go together; eight tagged at most.
    const auto ok = [](const uint8_t*, uint32_t) { return 1; };
    EXPECT_EQ(psx_mod_register_snapshot_guard("g", nullptr, 5, nullptr), 0);
    EXPECT_EQ(psx_mod_register_snapshot_guard("g", nullptr, 0, ok), 0);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(psx_mod_register_snapshot_guard(("g" + std::to_string(i)).c_str(), nullptr, 10 + i, ok), 1);
    EXPECT_EQ(psx_mod_register_snapshot_guard("g8", nullptr, 18, ok), 0);
    // The name g8 is free because the refused attempt above left nothing behind.
    EXPECT_EQ(psx_mod_register_snapshot_guard("g8", nullptr, 0, nullptr), 1) << "untagged guards do not count";

    // The table holds 64 registrations.
    int added = 0;
    for (int i = 0; i < 100; ++i) added += psx_mod_register_snapshot_guard(("z" + std::to_string(i)).c_str(), nullptr, 0, nullptr);
    // Two providers and the nine guards g0 to g8 already hold slots, which leaves 53. Refused
    // registrations take none.
    EXPECT_EQ(added, 64 - 2 - 9);
}

TEST_F(ModSnapshot, CaptureWritesActiveProvidersInNameOrder) {
    s_fake[0].state = {1, 2, 3};
    // An empty payload still gets a record, 17 bytes long for "alpha".
    s_fake[1].state = {};
    s_fake[2].state = {9};
    const PSXModSnapshotProvider zeta = provider<0>(0x11), alpha = provider<1>(0x22), mid = provider<2>(0x33);
    ASSERT_EQ(psx_mod_register_snapshot_provider("zeta", &zeta), 1);
    ASSERT_EQ(psx_mod_register_snapshot_provider("alpha", &alpha), 1);
    ASSERT_EQ(psx_mod_register_snapshot_provider("mid", &mid), 1);

    // No active package: no section, no cookie.
    activate({"other"});
    // The outputs start with junk so that the checks prove capture overwrites them even when there
    // is nothing to save. The pointer is not dereferenced.
    uint8_t* blob = reinterpret_cast<uint8_t*>(1);
    size_t length = 7;
    EXPECT_EQ(psx_mod_snapshot_capture(&blob, &length), 1);
    EXPECT_EQ(blob, nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(psx_mod_snapshot_layout_cookie(), 0u);
    EXPECT_EQ(psx_mod_snapshot_capture(nullptr, &length), 0);

    activate({"zeta", "alpha", "mid"});
    const std::vector<uint8_t> b = capture();
    ASSERT_EQ(b.size(), 16u + (12 + 5 + 0) + (12 + 3 + 1) + (12 + 4 + 3));
    EXPECT_EQ(std::memcmp(b.data(), "MSNP", 4), 0);
    EXPECT_EQ(psx_le::get32(b.data() + 4), 1u);
    EXPECT_EQ(psx_le::get32(b.data() + 8), 3u);
    EXPECT_EQ(record_names(b), (std::vector<std::string>{"alpha", "mid", "zeta"}));
    // Offset 16 is the tag of the first record, which belongs to alpha although zeta was
    // registered first.
    EXPECT_EQ(psx_le::get32(b.data() + 16), 0x22u);
    EXPECT_EQ(psx_mod_snapshot_layout_cookie(), fnv({{"alpha", 0x22}, {"mid", 0x33}, {"zeta", 0x11}}));
    EXPECT_EQ(psx_mod_snapshot_validate(b.data(), b.size()), 1);

    // Read hands each payload back, whatever was there.
    s_fake[0].state = {0, 0, 0};
    EXPECT_EQ(psx_mod_snapshot_read(b.data(), b.size()), 1);
    EXPECT_EQ(s_fake[0].last_read, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(s_fake[2].last_read, (std::vector<uint8_t>{9}));
}

TEST_F(ModSnapshot, CaptureFailsWhenAProviderChangesItsMind) {
    s_fake[0].state = {1, 2};
    s_fake[0].grow_on_second_size = true;
    const PSXModSnapshotProvider d = provider<0>(7);
    ASSERT_EQ(psx_mod_register_snapshot_provider("p", &d), 1);
    activate({"p"});
    // Junk again: a failed capture must also leave a null blob and a zero length, so that the
    // caller has nothing to free.
    uint8_t* blob = reinterpret_cast<uint8_t*>(1);
    size_t length = 7;
    EXPECT_EQ(psx_mod_snapshot_capture(&blob, &length), 0);
    EXPECT_EQ(blob, nullptr);
    EXPECT_EQ(length, 0u);

    // Replacing the slot clears the call count and the growth flag. The registration stays usable
    // because its callbacks look the slot up by index.
    s_fake[0] = FakeProvider{};
    s_fake[0].state = {1, 2};
    s_fake[0].refuse_validate = true;  // its own check refuses what it wrote
    EXPECT_EQ(psx_mod_snapshot_capture(&blob, &length), 0);
    EXPECT_EQ(blob, nullptr);
}

TEST_F(ModSnapshot, ValidateRefusesMalformedBlobs) {
    s_fake[0].state = {1, 2, 3, 4};
    s_fake[1].state = {5};
    const PSXModSnapshotProvider a = provider<0>(0xA), b = provider<1>(0xB);
    ASSERT_EQ(psx_mod_register_snapshot_provider("a", &a), 1);
    ASSERT_EQ(psx_mod_register_snapshot_provider("b", &b), 1);
    activate({"a", "b"});
    const std::vector<uint8_t> good = capture();
    ASSERT_EQ(psx_mod_snapshot_validate(good.data(), good.size()), 1);
    // Record "a" runs from 16 to 33: its tag is at 16, name length at 20, payload length at 24,
    // name at 28 and payload at 29. Record "b" adds 14 bytes, so the whole blob is 47 long. The
    // edits below use these offsets.
    const size_t second = 16 + 12 + 1 + 4;  // where record "b" starts

    using Edit = std::vector<uint8_t> (*)(std::vector<uint8_t>);
    // Edits take the blob by value, so each case damages a fresh copy of good. The limits are
    // tested one step outside: count 0 and 65, name length 0 and 97. A payload length of 200 runs
    // past the 47 bytes.
    const struct {
        const char* name;
        Edit edit;
    } cases[] = {
        {"trailing byte", [](std::vector<uint8_t> v) { v.push_back(0); return v; }},
        {"short", [](std::vector<uint8_t> v) { v.pop_back(); return v; }},
        {"magic", [](std::vector<uint8_t> v) { v[0] ^= 1; return v; }},
        {"version", [](std::vector<uint8_t> v) { v[4] = 2; return v; }},
        {"reserved", [](std::vector<uint8_t> v) { v[12] = 1; return v; }},
        {"count 0", [](std::vector<uint8_t> v) { v[8] = 0; return v; }},
        {"count 65", [](std::vector<uint8_t> v) { v[8] = 65; return v; }},
        {"wrong tag", [](std::vector<uint8_t> v) { v[16] ^= 0x40; return v; }},
        {"unknown name", [](std::vector<uint8_t> v) { v[28] = 'q'; return v; }},
        {"name length 0", [](std::vector<uint8_t> v) { v[20] = 0; return v; }},
        {"name length 97", [](std::vector<uint8_t> v) { v[20] = 97; return v; }},
        {"payload past the end", [](std::vector<uint8_t> v) { v[24] = 200; return v; }},
        {"header only", [](std::vector<uint8_t> v) { v.resize(16); return v; }},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> v = c.edit(good);
        EXPECT_EQ(psx_mod_snapshot_validate(v.data(), v.size()), 0) << c.name;
        // read repeats the structural checks itself, so a malformed blob is refused even without a
        // prior validate.
        EXPECT_EQ(psx_mod_snapshot_read(v.data(), v.size()), 0) << c.name;
    }
    EXPECT_EQ(psx_mod_snapshot_validate(nullptr, 16), 0);

    // Records out of order: b before a.
    std::vector<uint8_t> swapped(good.begin(), good.begin() + 16);
    // Both records are moved whole, so length, count and contents stay right and order alone is
    // wrong.
    swapped.insert(swapped.end(), good.begin() + second, good.end());
    swapped.insert(swapped.end(), good.begin() + 16, good.begin() + second);
    EXPECT_EQ(psx_mod_snapshot_validate(swapped.data(), swapped.size()), 0);

    // The record of one active provider missing, the count made to fit.
    std::vector<uint8_t> missing(good.begin(), good.begin() + second);
    missing[8] = 1;
    EXPECT_EQ(psx_mod_snapshot_validate(missing.data(), missing.size()), 0);
    // ... which is a whole blob once that provider's package leaves the plan.
    activate({"a"});
    EXPECT_EQ(psx_mod_snapshot_validate(missing.data(), missing.size()), 1);
    EXPECT_EQ(psx_mod_snapshot_validate(good.data(), good.size()), 0) << "a record of an inactive provider";

    // A provider refusing its payload refuses the blob; read does not ask.
    s_fake[0].refuse_validate = true;
    EXPECT_EQ(psx_mod_snapshot_validate(missing.data(), missing.size()), 0);
    // A caller that wants the provider's verdict on the payload has to call validate before read.
    EXPECT_EQ(psx_mod_snapshot_read(missing.data(), missing.size()), 1);
}

TEST_F(ModSnapshot, CookieMatchTakesAnySubsetOfTaggedGuards) {
    EXPECT_EQ(psx_mod_snapshot_layout_cookie_matches(0), 1);
    // With nothing registered, the empty layout's 0 is the one cookie that can fit.
    EXPECT_EQ(psx_mod_snapshot_layout_cookie_matches(5), 0);
    s_fake[0].state = {1};
    const PSXModSnapshotProvider p = provider<0>(3);
    ASSERT_EQ(psx_mod_register_snapshot_provider("prov", &p), 1);
    const auto ok = [](const uint8_t*, uint32_t) { return 1; };
    ASSERT_EQ(psx_mod_register_snapshot_guard("guard", nullptr, 9, ok), 1);
    ASSERT_EQ(psx_mod_register_snapshot_guard("plain", nullptr, 0, nullptr), 1);
    activate({"prov"});
    const uint32_t alone = fnv({{"prov", 3}});
    // "guard" sorts before "prov", so it is hashed first. Its package is not in the plan, which
    // keeps it out of the current cookie, but a state that included it is still accepted.
    const uint32_t with_guard = fnv({{"guard", 9}, {"prov", 3}});
    EXPECT_EQ(psx_mod_snapshot_layout_cookie(), alone);
    EXPECT_EQ(psx_mod_snapshot_layout_cookie_matches(alone), 1);
    EXPECT_EQ(psx_mod_snapshot_layout_cookie_matches(with_guard), 1);
    // An active provider is a fixed part of the layout; leaving it out does not fit, whereas a
    // tagged guard may be in or out.
    EXPECT_EQ(psx_mod_snapshot_layout_cookie_matches(0), 0);
    EXPECT_EQ(psx_mod_snapshot_layout_cookie_matches(fnv({{"plain", 0}, {"prov", 3}})), 0);
    // With no active provider the empty layout and the guard alone fit.
    activate({"nobody"});
    EXPECT_EQ(psx_mod_snapshot_layout_cookie_matches(0), 1);
    EXPECT_EQ(psx_mod_snapshot_layout_cookie_matches(fnv({{"guard", 9}})), 1);
    EXPECT_EQ(psx_mod_snapshot_layout_cookie_matches(alone), 0);
}

namespace {
// SetUp does not reset this counter or s_ready, so the test zeroes the one before use and puts the
// other back to 1 at the end.
int s_observed = 0;
void observer(const uint8_t*, size_t) { ++s_observed; }
int s_ready = 1;
int ready_cb() { return s_ready; }
}  // namespace

TEST_F(ModSnapshot, ObserversAndReadiness) {
    // Both names register the same function, which is what the single-call check below depends on.
    ASSERT_EQ(psx_mod_register_snapshot_loaded_observer("one", observer), 1);
    ASSERT_EQ(psx_mod_register_snapshot_loaded_observer("two", observer), 1);
    ASSERT_EQ(psx_mod_register_snapshot_loaded_observer("two", observer), 0);
    ASSERT_EQ(psx_mod_register_snapshot_loaded_observer("three", nullptr), 0);
    activate({"one", "two"});
    s_observed = 0;
    const uint8_t state[4] = {};
    psx_mod_snapshot_notify_loaded(state, sizeof state);
    EXPECT_EQ(s_observed, 1) << "one call per callback function";
    // A null pointer or a zero length notifies nobody, so the count stays at 1.
    psx_mod_snapshot_notify_loaded(nullptr, 4);
    psx_mod_snapshot_notify_loaded(state, 0);
    EXPECT_EQ(s_observed, 1);

    ASSERT_EQ(psx_mod_register_snapshot_guard("busy", ready_cb, 0, nullptr), 1);
    s_ready = 0;
    EXPECT_EQ(psx_mod_snapshot_ready(), 1) << "its package is not in the plan";
    activate({"busy"});
    EXPECT_EQ(psx_mod_snapshot_ready(), 0);
    uint8_t* blob = nullptr;
    size_t length = 0;
    // No provider is active, so this capture would otherwise succeed with an empty blob; the busy
    // guard alone makes it fail.
    EXPECT_EQ(psx_mod_snapshot_capture(&blob, &length), 0);
    s_ready = 1;
    EXPECT_EQ(psx_mod_snapshot_ready(), 1);
}

// The section through the machine snapshot container: saved as section 22
// under the provider's cookie, restored into the provider at load, and a
// state of another provider set refused.
TEST_F(ModSnapshot, SectionTravelsThroughASaveAndLoad) {
    s_fake[0].state = {0xDE, 0xAD, 0xBE, 0xEF, 0x01};
    const PSXModSnapshotProvider d = provider<0>(0x5151);
    ASSERT_EQ(psx_mod_register_snapshot_provider("snap.pkg", &d), 1);
    activate({"snap.pkg"});
    CPUState& cpu = state_fixture::cpu();
    uint8_t* saved = nullptr;
    size_t length = 0;
    // The same 1 and 2 go into every save and load here, so the active providers are what differs
    // between the cases.
    ASSERT_TRUE(boot_state_save_buffer(&cpu, 1, 2, &saved, &length)) << boot_state_last_error();
    std::vector<uint8_t> state(saved, saved + length);
    std::free(saved);

    // Two bytes instead of five: the restored length comes from the saved record, not from what
    // the provider holds at load time.
    s_fake[0].state = {0, 0};
    ASSERT_TRUE(boot_state_load_buffer(state.data(), state.size(), 1, 2, &cpu)) << boot_state_last_error();
    EXPECT_EQ(s_fake[0].state, (std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF, 0x01}));

    // Another run whose provider is not active: the layout differs.
    activate({"elsewhere"});
    // Capturing keeps anything the refused load prints out of the test log. The matching Get call
    // must follow before the next capture, since one stderr capture can be open at a time.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(boot_state_load_buffer(state.data(), state.size(), 1, 2, &cpu));
    testing::internal::GetCapturedStderr();

    // A plain state (no provider active when saved) is refused while one is.
    ASSERT_TRUE(boot_state_save_buffer(&cpu, 1, 2, &saved, &length));
    std::vector<uint8_t> plain(saved, saved + length);
    std::free(saved);
    activate({"snap.pkg"});
    testing::internal::CaptureStderr();
    EXPECT_FALSE(boot_state_load_buffer(plain.data(), plain.size(), 1, 2, &cpu));
    testing::internal::GetCapturedStderr();
}
