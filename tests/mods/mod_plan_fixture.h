// A committed plan made by hand for the mod runtime tests: packages, writes
// and plugin entries placed straight into the runtime record, on a machine
// with RAM (the snapshot tests' machine, nothing run). The fixture leaves
// the runtime, the snapshot registrations and RAM as it found them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/bus/memory.h"
#include "mods/mod_snapshot.h"
#include "mods/runtime/runtime_mods.h"
#include "state/state_fixture.h"

namespace mod_plan {

using FennrelV4::ModPackage;
using FennrelV4::ModPatchTarget;
using FennrelV4::ModResolution;
using Write = ModResolution::Write;

inline void ensure_machine() {
    static const bool made = [] {
        state_fixture::make_machine();
        return true;
    }();
    (void)made;
}

inline Write literal(uint32_t address, std::vector<uint8_t> expected, std::vector<uint8_t> replace) {
    Write w;
    w.address = address;
    w.expected = std::move(expected);
    w.replace = std::move(replace);
    return w;
}

class Fixture : public ::testing::Test {
protected:
    static constexpr uint32_t kEntry = 0x80010000u;
    std::vector<std::unique_ptr<ModPackage>> packages;
    std::vector<uint8_t> saved_ram;

    void SetUp() override {
        ensure_machine();
        const uint8_t* ram = memory_get_ram_ptr();
        saved_ram.assign(ram, ram + 0x200000);
        FennrelV4::mod_runtime_reset_for_tests();
    }
    void TearDown() override {
        FennrelV4::mod_runtime_reset_for_tests();
        FennrelV4::runtime_mods().netplay_view = false;
        FennrelV4::mod_snapshot_clear_for_tests();
        std::copy(saved_ram.begin(), saved_ram.end(), memory_get_ram_ptr());
    }

    // Commits `plan` (fingerprint and ok set here) with these packages as
    // its participants, the runtime initialised with the entry address.
    ModResolution& commit(ModResolution plan, const std::vector<std::string>& package_ids = {"p"}) {
        FennrelV4::RuntimeMods& r = FennrelV4::runtime_mods();
        plan.ok = true;
        plan.fingerprint = std::string(64, 'a');
        for (const std::string& id : package_ids) {
            packages.push_back(std::make_unique<ModPackage>());
            packages.back()->id = id;
            plan.packages.push_back(packages.back().get());
        }
        r.initialized = true;
        r.committed = true;
        r.entry_address = kEntry & 0x1FFFFFFFu;
        r.exe_writes_applied = false;
        r.netplay_view = false;  // not among what the runtime's reset puts back
        r.committed_plan = std::move(plan);
        return r.committed_plan;
    }

    static uint8_t ram(uint32_t address) { return memory_get_ram_ptr()[address & 0x1FFFFF]; }
    static void poke(uint32_t address, std::vector<uint8_t> bytes) {
        for (size_t i = 0; i < bytes.size(); ++i) memory_get_ram_ptr()[(address + i) & 0x1FFFFF] = bytes[i];
    }
    static std::vector<uint8_t> peek(uint32_t address, size_t n) {
        std::vector<uint8_t> out;
        for (size_t i = 0; i < n; ++i) out.push_back(ram(address + uint32_t(i)));
        return out;
    }
};

}  // namespace mod_plan
