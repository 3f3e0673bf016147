// Which disc image a run mounts and whether an image is a disc of this game:
// the run's choice, the launch validation and the launcher's disc check.
#pragma once

#include <string>

#include "launcher/launcher_records.h"

namespace FennrelV4 {
struct DiscIdentity;
}

struct DiscValidation {
    bool opened = false;
    bool header_found = false;
    bool serial_ok = false;
    std::string message;
    std::string wrong_disc;  // the sentence that explains a wrong disc, or empty
};

DiscValidation validate_disc_image(const std::string& path, const std::string& default_serial);
// Checks the content requirement, then the image; a failing image leaves a
// start notice (and, for a wrong disc, the disc warning).
bool validate_disc_for_launch(const std::string& path, const std::string& default_serial);
// The run's disc: the command-line disc alone when given, else the
// configured disc, else disc.cfg; empty when none passes (a notice or the
// disc warning tells why).
std::string resolve_disc_for_runtime(const std::string& configured, const char* command_line,
                                     const std::string& expected_serial, const std::string& program_path);
// Why the console's start-up cannot boot the program of the image at
// `path` ("" when it can, or when the image does not open).
std::string disc_boot_problem_at(const std::string& path);
// The text of the last wrong-disc refusal (emptied by every validation).
const std::string& host_disc_warning();
// The serial a disc off the roster is judged by.
std::string serial_for_list_judgement(const std::string& path, const FennrelV4::DiscIdentity& identity);

extern "C" {
int zq_disc_verify(const char* path, MarlLauncherCDiscVerify* record);
}
