// Gamepad button and axis names with their numbers. The numbering is the
// newer SDL one; the older SDL numbers the same buttons alike and lacks
// misc2..misc6, which our backend then never reports.
#pragma once

namespace fennrel::platform {

// Button number of a name ("a", "dpup", "paddle1" ...), ignoring case; -1 when unknown.
int gamepad_button_from_name(const char* name);
// Axis number of a name ("leftx" ... "righttrigger"), ignoring case; -1 when unknown.
int gamepad_axis_from_name(const char* name);

}  // namespace fennrel::platform
