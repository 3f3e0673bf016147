// PGXP with precise geometry off: no shadow is kept, every query answers
// "nothing precise", and the GTE results stay the console's.
#include "geometry/pgxp.h"

extern "C" {

// These tracking hooks drop their arguments and read none of them, so they may be called in any
// order and with a null CPU pointer.
void pgxp_invalidate_word(uint32_t) {}
void psx_pgxp_alu(CPUState*, uint32_t, uint32_t, uint32_t, uint32_t) {}
void psx_pgxp_cop2(CPUState*, uint32_t, uint32_t, uint32_t) {}
void psx_pgxp_load(CPUState*, uint32_t, uint32_t, uint32_t) {}
void psx_pgxp_muldiv(CPUState*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
void psx_pgxp_store(CPUState*, uint32_t, uint32_t, uint32_t) {}

// Each query here answers with a constant 0, so a caller that tests it first takes its integer
// path.
int pgxp_active(void) { return 0; }
int pgxp_culling(void) { return 0; }
int pgxp_preserve_projection(void) { return 0; }
int pgxp_projection_tracking(void) { return 0; }
int pgxp_position_fallback(void) { return 0; }
void pgxp_invalidate_all(void) {}
void pgxp_suppress_begin(void) {}
void pgxp_suppress_end(void) {}

void pgxp_gte_reg_written(uint32_t, uint32_t) {}
void pgxp_gte_op_end(uint32_t) {}
void pgxp_gte_push_sxy(int32_t, int32_t, uint32_t, uint32_t) {}
void pgxp_gte_mark_unclamped(int64_t) {}
// Neither out_xy nor out_z is written, so a caller must test the result before it reads them. The
// same holds for the area, position and projection outputs of the queries below.
int pgxp_project_precise(int64_t, int64_t, int64_t, int32_t, int32_t, int32_t, uint32_t, uint32_t,
                         int32_t, int32_t, int64_t, int64_t, int32_t*, int32_t*) {
    return 0;
}
// A result of 0 refuses the position, whatever the word holds.
int pgxp_ppp_accept(int32_t, int32_t, uint32_t) { return 0; }
void pgxp_gte_set_projection(float, float, float, float) {}
int pgxp_gte_nclip_precise(uint32_t, uint32_t, uint32_t, int64_t*) { return 0; }
void pgxp_note_nclip(int, int) {}
int pgxp_get_gte_sxy_checked(int, uint32_t, int, int32_t*, int32_t*) { return 0; }
int pgxp_get_gte_projection(int, uint32_t, float*) { return 0; }
void pgxp_gte_mvmva(const PgxpMvmvaCall*) {}
void pgxp_store_gte_reg(uint32_t, uint32_t) {}

}  // extern "C"
