// The start options that name a file the run reads (the BIOS, a replay to
// play), checked before anything starts: one that names a folder, a special
// file or a file that cannot be opened ends the start with the start refusal
// and a line naming the option and the path, rather than a run on something
// else.
#pragma once

#include "host/command_line.h"

// True when the run may go on; false once the refusal is printed (the caller
// exits with status 1).
bool host_check_start_paths(const HostCommandLine& cl);
