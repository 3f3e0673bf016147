// A booted bus with guest code placed by hand, compiled into a shard by our
// generator, and the loader started on that shard's cache.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "core/bus/memory.h"
#include "core/interp_fixture.h"
#include "native/mips2c/mips2c.h"
#include "native/overlay/overlay_loader.h"
#include "native_run.h"

namespace fennrel_test {

class ShardTest : public InterpTest {
protected:
    void SetUp() override {
        InterpTest::SetUp();
        overlay_loader_reset();
    }
    void TearDown() override {
        // The loader would keep this test's shard tables, candidates and
        // switches for the next one.
        overlay_loader_reset();
        if (!root_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(root_, ec);
        }
        InterpTest::TearDown();
    }
    // Compiles the functions at `entries` out of RAM [lo, hi) into one
    // resident shard and starts the loader on it.
    void compile_and_load(uint32_t lo, uint32_t hi, const std::vector<uint32_t>& entries) {
        using namespace fennrel::mips2c;
        Image img;
        img.base = lo;
        img.bytes.assign(g_psx_ram + (lo & 0x1FFFFFFFu), g_psx_ram + (hi & 0x1FFFFFFFu));
        const std::vector<Function> fns = discover(img, entries, false, nullptr);
        ASSERT_EQ(fns.size(), entries.size());
        std::string tier, err;
        root_ = native_run::make_cache(&tier);
        ASSERT_FALSE(root_.empty());
        BuildOptions opt;
        opt.opt_level = native_run::kTestOptLevel;
        opt.resident = true;
        ASSERT_FALSE(build_shard(img, fns, tier, opt, &err).empty()) << err;
        overlay_loader_init(root_.c_str(), "TEST", 0);
        ASSERT_EQ(overlay_loader_is_initialised(), 1);
    }
    // Calls the guest function at `fn` from a stub at `stub` and runs until
    // the stub's end.
    void call(uint32_t stub, uint32_t fn) {
        const uint32_t end = put(stub, {mips::jal(fn), mips::nop(), mips::j(kEnd), mips::nop()});
        (void)end;
        psx_interp_run(&cpu, stub, kEnd, nullptr);
    }
    OverlayLoaderStats stats() {
        OverlayLoaderStats s{};
        overlay_loader_get_stats(&s);
        return s;
    }
    std::string root_;
};

}  // namespace fennrel_test
