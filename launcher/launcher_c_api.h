// The launcher's C interface as far as the mod provider table goes: the
// records the launcher reads features, options and choices into, and the
// provider table of 35 slots (slot 0 the provider's user data).
#pragma once

#include <cstdint>

extern "C" {

struct MarlLauncherCModChoice {
    char value[128];
    char label[128];
};

struct MarlLauncherCModAuthorLink {
    char name[64];
    char url[256];
};

// One installed package as its selected version describes it.
struct MarlLauncherCModPackage {
    char id[96];
    char version[32];
    char name[128];
    char author[96];
    MarlLauncherCModAuthorLink author_links[8];
    int32_t author_link_count;
    char description[512];
    char license[64];
    char source_name[128];
    char source_url[256];
    char error[256];  // why the package is unusable; empty when it is fine
    int32_t has_enabled_feature;
    int32_t option_count;
    int32_t removable;
    int32_t enabled;  // the package-level switch of a package without features
};

struct MarlLauncherCModVersion {
    char version[32];
    int32_t current;
    int32_t removable;
};

struct MarlLauncherCModDiagnostic {
    int32_t kind;
    char subject[192];
    char message[512];
    char other_package[96];
    char other_feature[96];
};

// One feature of a package's selected version, with the package's texts.
struct MarlLauncherCModFeature {
    char id[96];
    char package_id[96];
    char version[32];  // the package's version
    char package_name[128];
    char name[128];
    char author[96];  // the feature's, else the package's
    MarlLauncherCModAuthorLink author_links[8];
    int32_t author_link_count;
    char description[512];
    char source_name[128];
    char source_url[256];
    char group[96];
    char note[256];  // the first validation message about the feature, or a page's note
    int32_t enabled;
    int32_t option_count;
    int32_t warning;       // the note is a problem: shown in the warning colour
    int32_t camera_input;  // the feature offers 3D camera controls
    int32_t shown_anyway;  // listed even though concealable
    int32_t concealable;
    int32_t channel;  // 0 stable, 1 experimental, 2 developer
    int32_t quick_visible;
    int32_t vsync_off;  // the feature turns vertical sync off while it runs
};

// A file or folder a feature needs.
struct MarlLauncherCModResource {
    char id[96];
    char label[128];
    char description[512];
    char path[1024];  // the path in force; empty when none is chosen
    char status[256];
    char file_patterns[128];  // comma-separated
    char file_description[128];
    int32_t required;
    int32_t ready;
    char format[64];  // "file", "folder", "directory" or a media kind
};

enum MarlLauncherCOptionKind : int32_t {
    MARL_OPTION_SWITCH = 0,
    MARL_OPTION_CHOICE = 1,
    MARL_OPTION_INTEGER = 2,
    MARL_OPTION_TEXT = 3,
};

struct MarlLauncherCModOption {
    char option_id[96];
    char label[128];
    char description[512];
    char group[96];
    char current_value[128];
    char default_value[128];
    int32_t kind;  // MarlLauncherCOptionKind
    int32_t disabled;
    int64_t min;
    int64_t max;
    int64_t step;  // below 2: no snapping
    int32_t has_range;
    int32_t choice_count;
};

typedef void (*MarlLauncherCSlot)(void);

struct MarlLauncherCModProvider {
    void* user_data;                                                     // slot 0
    MarlLauncherCSlot slots_1_to_12[12];                                 // slots 1..12
    const char* (*error)(void* user);                                    // 13
    int (*feature_count)(void* user);                                    // 14
    int (*feature_get)(void* user, int index, MarlLauncherCModFeature* out);  // 15
    int (*feature_option_get)(void* user, const char* package, const char* feature, int index,
                              MarlLauncherCModOption* out);              // 16
    int (*feature_choice_get)(void* user, const char* package, const char* feature, const char* option, int index,
                              MarlLauncherCModChoice* out);              // 17
    int (*feature_enable)(void* user, const char* package, const char* feature, int enabled);  // 18
    int (*feature_set_option)(void* user, const char* package, const char* feature, const char* option,
                              const char* value);                        // 19
    // Slots 22 and 23 hold texts; slot 30 two 32-bit words (conceal
    // concealable features, background preparation offered).
    MarlLauncherCSlot slots_20_to_34[15];                                // slots 20..34
};

}  // extern "C"

static_assert(sizeof(MarlLauncherCModProvider) == 35 * sizeof(void*));
static_assert(sizeof(MarlLauncherCModPackage) == 4148);
static_assert(sizeof(MarlLauncherCModVersion) == 40);
static_assert(sizeof(MarlLauncherCModDiagnostic) == 900);
static_assert(sizeof(MarlLauncherCModResource) == 2344);
static_assert(sizeof(MarlLauncherCModFeature) == 4424);
static_assert(sizeof(MarlLauncherCModOption) == 1128);
