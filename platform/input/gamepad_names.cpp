#include "platform/input/gamepad_names.h"

#include <strings.h>

namespace fennrel::platform {
namespace {

struct Named {
    const char* name;
    int number;
};

// One table for both SDL generations: the first names are the newer SDL's
// positional ones, the rest the shared names of the older mapping strings.
constexpr Named kButtons[] = {
    {"south", 0}, {"east", 1}, {"west", 2}, {"north", 3},
    {"a", 0}, {"b", 1}, {"x", 2}, {"y", 3}, {"back", 4}, {"guide", 5}, {"start", 6},
    {"leftstick", 7}, {"rightstick", 8}, {"leftshoulder", 9}, {"rightshoulder", 10},
    {"dpup", 11}, {"dpdown", 12}, {"dpleft", 13}, {"dpright", 14}, {"misc1", 15},
    {"paddle1", 16}, {"paddle2", 17}, {"paddle3", 18}, {"paddle4", 19},
    {"right_paddle1", 16}, {"left_paddle1", 17}, {"right_paddle2", 18}, {"left_paddle2", 19},
    {"touchpad", 20}, {"misc2", 21}, {"misc3", 22}, {"misc4", 23}, {"misc5", 24}, {"misc6", 25},
};

constexpr Named kAxes[] = {
    {"leftx", 0}, {"lefty", 1}, {"rightx", 2}, {"righty", 3}, {"lefttrigger", 4}, {"righttrigger", 5},
};

template <size_t N>
int find(const Named (&table)[N], const char* name) {
    if (!name) return -1;
    for (const Named& n : table)
        if (strcasecmp(n.name, name) == 0) return n.number;
    return -1;
}

}  // namespace

int gamepad_button_from_name(const char* name) { return find(kButtons, name); }
int gamepad_axis_from_name(const char* name) { return find(kAxes, name); }

}  // namespace fennrel::platform
