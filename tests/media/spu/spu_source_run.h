// A guest program run under the whole reference profile: an idle input
// route, the reference GPU and DMA model, the raster field model and the
// newer key-off rule (which puts the SPU in source mode).
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "guest_run.h"
#include "temp_folder.h"

namespace spu_test {

// The program's output; `status` gets its wait status.
inline std::string reference_profile_output(const std::string& rom, int* status) {
    fennrel_test::TempFolder dir("spu_source_program_");
    const std::string route = (dir.path() / "idle.route").string();
    FILE* f = std::fopen(route.c_str(), "wb");
    if (!f) return "cannot write " + route;
    const uint32_t head[4] = {1, 8, 600, 0};  // version, record size, frames, start
    std::fwrite("PSXRTI1", 1, 8, f);
    std::fwrite(head, 4, 4, f);
    for (uint32_t i = 0; i < 600; ++i) {
        const uint32_t record[2] = {i + 1, 0xFFFFu};
        std::fwrite(record, 4, 2, f);
    }
    std::fclose(f);
    return guest_run::fennrel_output(
        {"PSX_INPUT_ROUTE_FILE=" + route, "PSX_GPU_DMA_MODEL=octoshock-2.2.2-bounded-quad",
         "PSX_INPUT_ROUTE_FIELD_MODEL=octoshock-2.2.2-ntsc-raster", "PSX_SPU_KEYOFF_MODEL=octoshock-1.11.9"},
        {"--bios", rom}, status);
}

// The program at `rom` under the profile ends with status 0, the SPU in
// source mode and the line `done`.
inline void expect_passes_under_reference_profile(const std::string& rom, const char* done) {
    int status = 0;
    const std::string out = reference_profile_output(rom, &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_NE(out.find("fennrel: SPU source mode: keys at the sample end"), std::string::npos) << out;
    EXPECT_NE(out.find(done), std::string::npos) << out;
}

}  // namespace spu_test
