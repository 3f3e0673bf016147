// The rollback self-check's switches: bounds and defaults.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "state/selfcheck.h"

namespace {

// Sets environment entries for one scope and puts the old values back.
struct Env {
    std::vector<std::pair<std::string, std::string>> old;
    std::vector<std::string> unset_after;
    void set(const char* name, const char* value) {
        // The old text is copied into a string before setenv runs, because setenv may overwrite
        // the storage that getenv's pointer refers to.
        if (const char* v = std::getenv(name)) old.emplace_back(name, v);
        else unset_after.push_back(name);
        setenv(name, value, 1);
    }
    // A name that had a value gets it back. One that was absent is removed, since an entry set to
    // empty text would still be found by getenv.
    ~Env() {
        for (auto& [n, v] : old) setenv(n.c_str(), v.c_str(), 1);
        for (auto& n : unset_after) unsetenv(n.c_str());
    }
};

struct Settings {
    uint32_t interval, span, prime, rate, seed;
    int fault, mash;
};
Settings read() {
    Settings s{};
    psx_selfcheck_read_settings(&s.interval, &s.span, &s.prime, &s.rate, &s.seed, &s.fault, &s.mash);
    return s;
}

TEST(SelfCheck, SwitchesSnapIntoTheirBounds) {
    {
        Env e;
        for (const char* n : {"PSX_RB_SELFCHECK_INTERVAL", "PSX_RB_SELFCHECK_SPAN", "PSX_RB_SELFCHECK_PRIME",
                              "PSX_RB_SELFCHECK_MASH_RATE", "PSX_RB_SELFCHECK_MASH_SEED", "PSX_RB_SELFCHECK_FAULT",
                              "PSX_RB_SELFCHECK_MASH"})
            e.set(n, "");  // set but empty: the default
        const Settings d = read();
        EXPECT_EQ(d.interval, 600u);
        EXPECT_EQ(d.span, 32u);
        EXPECT_EQ(d.prime, 1u);
        EXPECT_EQ(d.rate, 75u);
        EXPECT_EQ(d.seed, 0xC0FFEEu);
        EXPECT_EQ(d.fault, 0);
    }
    // The bounds are 4 and 120: 2 is raised to 4, 500 is lowered to 120, and 40 lies between them
    // and stays 40.
    const struct {
        const char* span;
        uint32_t want;
    } spans[] = {{"2", 4}, {"500", 120}, {"40", 40}};
    for (const auto& c : spans) {
        Env e;
        e.set("PSX_RB_SELFCHECK_SPAN", c.span);
        e.set("PSX_RB_SELFCHECK_INTERVAL", "10");
        e.set("PSX_RB_SELFCHECK_PRIME", "9");
        e.set("PSX_RB_SELFCHECK_FAULT", "1");
        const Settings s = read();
        EXPECT_EQ(s.span, c.want) << c.span;
        // An interval of 10 comes back as 120 for the spans 4, 120 and 40 alike, so this floor
        // does not follow the span.
        EXPECT_EQ(s.interval, 120u);
        EXPECT_EQ(s.prime, 4u);
        EXPECT_EQ(s.fault, 1);
    }
}

TEST(SelfCheck, OffUnlessSwitchedOn) {
    for (const char* v : {"0", "0x", ""}) {
        Env e;
        e.set("PSX_RB_SELFCHECK", v);
        // The init call comes after the entry is set and is repeated for each value, so the two
        // getters below answer for this pass's value.
        psx_selfcheck_init(nullptr, 0, 0);
        EXPECT_EQ(psx_selfcheck_enabled(), 0) << v;
        EXPECT_EQ(psx_selfcheck_input_locked(), 0);
    }
}

}  // namespace
