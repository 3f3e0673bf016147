// Where a test runs the program from. The program keeps its side files
// (settings.toml, keybinds.ini, input.ini, config.ini, memory cards and
// their folders, disc.cfg, bios.cfg, logs) beside itself, in the folder of
// the path it was started as; run straight from the build folder it would
// write them there, where the next test and the developer find them. So
// every run starts a link of the built program placed in the test's own
// temporary folder, beside links to what the program reads next to itself
// (assets/, overlay_toolchain/: their folders made anew, small files copied,
// large ones linked), with that folder as its working folder and HOME unless
// the test gives others.
//
// program_output (command_output.h), RunningProgram (running_program.h) and
// the spawn_and_read / spawn_to_file below do this for every argument that
// names a program of the build folder (the built fennrel and its test
// builds), so a test hands them FENNREL_EXE as it stands.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

namespace fennrel_test {

// The built program (FENNREL_EXE).
const std::string& built_program();

struct PlaceHow {
    // The link's name: the name the program is known by, whichever build
    // of it the test runs.
    std::string name = "fennrel";
    // A hard link (a copy where the folders lie on different file systems)
    // in place of a symbolic one: for a test that needs the program's
    // resolved path (/proc/self/exe, SDL's base path) in its folder too.
    bool hard = false;
};

// Places `program` (a program of the build folder) in `folder` (made when
// missing): a link to it, and the program's assets/ and overlay_toolchain/
// where the folder does not hold them already. Returns the
// link's path; a link already there to the same program is kept. An entry of
// that name that is some other file fails the test and is returned as it is.
std::filesystem::path place_program(const std::filesystem::path& folder, const std::string& program = built_program(),
                                    const PlaceHow& how = {});

// A run made safe: every argument naming a program of the build folder's
// top (or a test build of it beside the tests: a "fennrel..." executable of
// the tests' build folder) becomes its link, of its own name, placed in the
// run's folder (options.cwd, else the current working folder, which is the
// test's own; options.cwd is set to it), and HOME is that folder unless
// `options.env` sets it.
void place_run(std::vector<std::string>& argv, fennrel::platform::SpawnOptions& options);

// fennrel::platform's spawn calls with place_run applied.
fennrel::platform::SpawnResult spawn_and_read(std::vector<std::string> argv, fennrel::platform::SpawnOptions options,
                                              const std::function<void(std::string_view line)>& on_line);
int spawn_to_file(std::vector<std::string> argv, fennrel::platform::SpawnOptions options, const std::string& log,
                  int* error = nullptr);

// The program path for runtime calls a test makes in its own process
// (host_av_start, load_input_config...): "fennrel" in the current working
// folder, the test's own, so what such a call keeps beside the program goes
// there. Valid until the next call.
const char* in_process_argv0();

}  // namespace fennrel_test
