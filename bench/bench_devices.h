// Every device of the console set up from power-on, for benchmarks that save,
// load or replay the whole machine on a blank boot (bench_machine.h).
#pragma once

#include "core/dma/dma.h"
#include "core/irq/interrupts.h"
#include "core/timers/timers.h"
#include "gpu/gpu_device.h"
#include "input/sio.h"
#include "media/cdrom/cdrom.h"
#include "media/mdec/mdec.h"
#include "media/spu/spu.h"

inline void bench_init_devices() {
    interrupts_init();
    timers_init();
    dma_init();
    spu_init();
    mdec_init();
    cdrom_init(nullptr);
    gpu_init();
    sio_init();
}
