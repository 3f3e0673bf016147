// What the console's start-up reads from a disc: SYSTEM.CNF's BOOT and STACK
// lines and the PS-X EXE they name.
#pragma once

#include <cstdint>
#include <string>

namespace PS1 {

class ISOReader;

struct SystemCnf {
    std::string boot_line;  // the BOOT line as written, trimmed
    std::string boot_path;  // ISO9660 path of the executable ("cdrom:", leading '\' and ";1" removed)
    bool has_stack = false;
    uint32_t stack = 0;
};

// Reads SYSTEM.CNF from the root of the volume; false when it is missing or
// has no BOOT line.
bool read_system_cnf(ISOReader& iso, SystemCnf* out);

// Why the console's start-up cannot reach the disc's program, or "" when
// it can: no SYSTEM.CNF, no BOOT line in it, or the executable it names
// missing (what a damaged or cut image shows). The texts are for the player.
std::string disc_boot_problem(ISOReader& iso);

// The entry point (pc0) of the executable SYSTEM.CNF boots; 0 when there is
// no SYSTEM.CNF, the file is missing or it is not a PS-X EXE.
uint32_t disc_boot_entry(ISOReader& iso);

}  // namespace PS1
