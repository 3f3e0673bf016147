#include "launcher/start_entries.h"

#include "launcher/model/model.h"

#include <cstring>

extern "C" {

void launcher_model_start_reset(LauncherModel* model, int offer_start_from) {
    if (!model) return;
    model->entry_count = 0;
    std::memset(&model->summary, 0, sizeof model->summary);
    model->start_from_offered = offer_start_from ? 1 : 0;
    model->chosen = -1;
}

int launcher_model_start_from_available(const LauncherModel* model) { return model && model->start_from_offered; }

void launcher_model_set_start_entries(LauncherModel* model, const LauncherStartEntry* entries, int32_t count,
                                      const LauncherStartSummary* summary) {
    if (!model) return;
    if (count < 0 || !entries) count = 0;
    if (count > LAUNCHER_START_ENTRIES) count = LAUNCHER_START_ENTRIES;
    if (count) std::memcpy(model->entries, entries, sizeof(LauncherStartEntry) * size_t(count));
    model->entry_count = count;
    model->chosen = -1;
    if (summary) model->summary = *summary;
    else std::memset(&model->summary, 0, sizeof model->summary);
}

void launcher_model_choose_start(LauncherModel* model, int32_t index) {
    if (!model) return;
    model->chosen = index >= 0 && index < model->entry_count ? index : -1;
}

int launcher_model_start_handover(const LauncherModel* model, int32_t* slot, const char** path) {
    if (slot) *slot = -1;
    if (path) *path = nullptr;
    if (!model || model->chosen < 0 || model->chosen >= model->entry_count) return 0;
    const LauncherStartEntry& e = model->entries[model->chosen];
    if (e.kind == 1 && e.slot >= 0) {
        if (slot) *slot = e.slot;
        return 1;
    }
    if (e.kind == 2 && e.path[0]) {
        if (path) *path = e.path;
        return 2;
    }
    return 0;
}

}  // extern "C"
