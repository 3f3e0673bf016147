// The picture and renderer switches of the environment, read once by the run
// set-up over what the settings chose, and handed to their receivers; a
// value that is not taken is named on standard error and leaves the
// settings' value.
#pragma once

#include <cstdint>
#include <cstdio>

#include "host/option_environment.h"  // HostPictureSwitches

struct HostRunSettings;

// The switches as the settings give them, before the environment.
HostPictureSwitches host_picture_switches_from_settings(const HostRunSettings& s);

// Reads the environment over `p`: the picture options' switches through the
// environment layer (host/option_environment.h), then the developer switches
// of the renderers' threads and automatic resolution; messages about values
// not taken go to `err`.
void host_read_picture_switches(HostPictureSwitches& p, FILE* err);

// The switches of this run (as last read by the set-up).
HostPictureSwitches& host_picture_switches();

// The set-up's lines about the picture: a supersample factor other than 1x,
// the internal resolution asked for and the scale it gives.
void host_report_picture_switches(const HostPictureSwitches& p, FILE* out);

// Reads the switches over the settings, keeps them for the run, hands each
// to the receivers this build has (the GPU, the software renderer's texture
// filter, the batching of the OpenGL renderer, the picture's scanlines) and
// writes the thread, frame-generation and dynamic-resolution choices back
// into the run settings.
void host_apply_picture_switches(HostRunSettings& s);
