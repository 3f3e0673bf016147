// The display-list hooks of the GPU DMA walker: the list-node number of the
// current list, kept for the queue's records. The display-list prepass and
// the primitive tags that read it are not part of this build; their hooks
// do nothing.
#include "geometry/widescreen.h"

namespace {

int32_t s_list_rank = -1;  // list-node number of the current DMA list

}  // namespace

extern "C" {

void gpu_ws_note_gte_sxy(int32_t, int32_t) {}

void gpu_set_gp0_linked_list_node(uint32_t, uint32_t words) {
    if (words == 0) ++s_list_rank;
}
void gpu_ws_begin_linked_list(void) { s_list_rank = -1; }
void gpu_ws_end_linked_list(void) { s_list_rank = -1; }
void gpu_ws_prepass_linked_list(uint32_t) {}
void gpu_ws_restore_linked_list_rank(int32_t rank) { s_list_rank = rank; }
void gpu_ws_validate_linked_list_header(uint32_t, uint32_t) {}
void gpu_ws_validate_linked_list_node(uint32_t, uint32_t) {}
int32_t gpu_ws_linked_list_rank(void) { return s_list_rank; }

}  // extern "C"
