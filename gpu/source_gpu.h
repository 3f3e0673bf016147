// The reference-timing GPU model: the GPU's FIFO, command decoder, draw
// budget and NTSC raster on the schedule of the reference emulator core that
// comparison recordings were made with. It decides timing only; drawing is
// handed command by command to a dispatch sink (the GPU device's).
#pragma once

#include <cstdint>

extern "C" {

// NTSC raster of the video beam, advanced in guest cycles. The fields are in
// the order of the 80-byte wire form.
struct SourceGpuRaster {
    uint64_t raster_cycle;
    uint64_t blank_cycle;
    uint32_t fraction;  // (raster_cycle x 103896) mod 65536
    uint32_t remaining;
    uint32_t line_phase;
    uint32_t line_parity;
    uint32_t scanline;
    uint32_t lines;
    uint32_t field;
    uint32_t mode;
    uint32_t start;
    uint32_t end;
    uint32_t blank;
    uint32_t blank_count;
    uint32_t y_start;
    uint32_t y_offset;
    uint32_t readout_y;
    uint32_t readout_field;
};

struct SourceGpuServiceHeader {
    uint64_t service_cycle, gpu_due, dma_due, frame_request;
    uint32_t frame_armed, frame_return_latched, frame_returns;
};

struct SourceGpuServiceState {
    int32_t budget;
    uint32_t fifo[32];
    uint32_t queued;
    uint32_t phase;  // 0 idle, 2 quad's second half, 4 CPU-to-VRAM data, 8 VRAM-to-CPU read
    uint32_t last_opcode;
    uint64_t budget_cycle;
    uint32_t clip_x0, clip_y0, clip_x1, clip_y1;
    int32_t offset_x, offset_y;
    uint32_t texpage, texture_window, mask, display_mode, dma_direction;
    uint32_t field_skip_supported, field_parity;
    uint32_t polygons_started, quad_halves;
    uint32_t polyline_active, polyline_opcode, polyline_rgb, polyline_vertex;
    uint32_t command_words[12];
    uint32_t transfer_words;
    uint32_t dispatch_kind;  // 0 none, 1 command, 2 quad's first triangle, 3 its second, 4 data word
    uint32_t dispatch_count;
    uint32_t dispatch_words[12];
    uint32_t error_code;  // 0 none, 1 unsupported command, 2 FIFO overflow, 3 time went backwards
};

// The sink draws one dispatch record and answers the cycles it cost.
typedef int32_t (*SourceGpuDispatchSink)(const SourceGpuServiceState* record);

// ---- The model ----
void source_gpu_runtime_init(void);
int source_gpu_runtime_active(void);
void source_gpu_runtime_set_dispatch_sink(SourceGpuDispatchSink fn);
uint32_t source_gpu_runtime_gp0(uint32_t word);
void source_gpu_runtime_gp1(uint32_t word);
void source_gpu_runtime_read(void);
void source_gpu_runtime_dma_write(void);
void source_gpu_runtime_advance(void);
uint32_t source_gpu_runtime_cycles_to_event(void);
uint32_t source_gpu_runtime_cycles_to_slice_deadline(void);
int32_t source_gpu_runtime_ready(void);
uint32_t source_gpu_runtime_status_bits(void);
// Whether one more word fits the FIFO (a word-by-word feed's flow control;
// the packet readiness above is the reference walker's).
int source_gpu_runtime_has_room(void);
void source_gpu_runtime_copy(SourceGpuRaster* raster_out, SourceGpuServiceHeader* header_out,
                             SourceGpuServiceState* state_out);
void source_gpu_runtime_copy_return(SourceGpuRaster* raster_out, SourceGpuServiceHeader* header_out,
                                    SourceGpuServiceState* state_out);
// The draw raster (follows the last service).
void source_gpu_runtime_copy_draw_raster(SourceGpuRaster* out);
int source_gpu_runtime_set_frame_returns(uint32_t n);
void source_gpu_runtime_rederive_returns(void);
void source_gpu_runtime_latch_bltz(uint32_t pc, int taken);
// Whether a branch outcome is latched for `pc`; `taken_out` gets it.
int source_gpu_runtime_latched_bltz(uint32_t pc, int* taken_out);
void source_gpu_runtime_cpu_boundary(void);
// A latched frame return is served at the CPU step boundary: the model is
// brought to `cycle`, closes the frame and takes its frame-return copies.
// Answers whether a frame return was taken.
int source_gpu_runtime_take_frame_return(uint64_t cycle);
// Whether the model's instruction-boundary hook would do nothing here: the
// model is on, no frame return is latched and no branch outcome waits.
int source_gpu_runtime_boundary_idle(void);
// Frame returns taken so far (the first is number 1).
uint32_t source_gpu_runtime_frame_return_count(void);
int source_gpu_service_queue_empty(void);
int source_gpu_service_perturb(const char* name);
uint32_t source_gpu_command_length(uint32_t word);
int32_t source_gpu_command_polygon_cost(int half);
// The same triangle cost on a caller's state (the GPU queue's own).
int32_t source_gpu_polygon_cost_of(const SourceGpuServiceState* state, int half);

// ---- Raster model and wire forms ----
void input_route_raster_init(SourceGpuRaster* raster);
void input_route_raster_advance(SourceGpuRaster* raster, uint64_t cycles);
void input_route_raster_wire_write(const SourceGpuRaster* raster, uint8_t out[80]);
// Checks one 80-byte raster; answers 1 and fills `out` when it holds.
int input_route_raster_wire_check(const uint8_t* buf, SourceGpuRaster* out);
uint32_t source_gpu_raster_wire_bytes(void);
void source_gpu_raster_wire_write(uint8_t* out);
int source_gpu_raster_wire_read(const uint8_t* buf, uint32_t size);
// Checks without changing anything (1 when the bytes would be taken).
int source_gpu_raster_wire_check(const uint8_t* buf, uint32_t size);
uint32_t source_gpu_service_wire_bytes(void);
void source_gpu_service_wire_write(uint8_t* out);
int source_gpu_service_wire_read(const uint8_t* buf, uint32_t size);
int source_gpu_service_wire_check(const uint8_t* buf, uint32_t size);
// The service wire's service cycle (its first eight bytes).
uint64_t source_gpu_service_wire_cycle(const uint8_t* buf);
uint32_t source_gpu_runtime_snapshot_bytes(void);
void source_gpu_runtime_snapshot_write(uint8_t* out);
int source_gpu_runtime_snapshot_read(const uint8_t* buf, uint32_t size, int apply);

// Tests only: the model off and cleared, for a fresh start in one process.
void source_gpu_runtime_test_reset(void);

}  // extern "C"
