// The batch-flush site tables of the OpenGL renderer: which place in the
// renderer drew a non-empty batch, and how often. Kept apart from the
// drawing code so that a reader (the debug server) links without it.
#include <cstdint>

#include "render/gl/gl_internal.h"
#include "render/gl_renderer.h"

namespace glr {
namespace {

BatchSite g_sites[2][kBatchSiteEntries];  // 0 textured, 1 flat

}  // namespace

// Counts one flush of a non-empty batch at a site: the entry from site & 127
// upward (wrapping) that holds the site, or the first empty one; a full
// table counts nothing.
void batch_site_note(int table, uint32_t site) {
    if (site == 0) return;
    BatchSite* t = g_sites[table ? 1 : 0];
    for (uint32_t i = 0; i < kBatchSiteEntries; ++i) {
        BatchSite& e = t[(site + i) & (kBatchSiteEntries - 1)];
        if (e.site == site) {
            ++e.count;
            return;
        }
        if (e.site == 0) {
            e.site = site;
            e.count = 1;
            return;
        }
    }
}

}  // namespace glr

extern "C" int32_t gl_renderer_batch_sites(int32_t table, uint32_t* sites, uint64_t* counts, int32_t capacity) {
    if (capacity <= 0) return 0;
    const glr::BatchSite* t = glr::g_sites[table ? 1 : 0];
    int32_t n = 0;
    for (uint32_t i = 0; i < glr::kBatchSiteEntries && n < capacity; ++i) {
        if (t[i].site == 0) continue;
        if (sites) sites[n] = t[i].site;
        if (counts) counts[n] = t[i].count;
        ++n;
    }
    return n;
}
