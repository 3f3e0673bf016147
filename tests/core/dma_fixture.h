// A booted bus with the interrupt controller and DMA reset, recording every
// word the GPU takes through GP0 with its source.
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "core/bus_fixture.h"
#include "core/dma/dma.h"
#include "core/irq/interrupts.h"
#include "core/irq/irq.h"
#include "core/bus/memory.h"
#include "gpu/gpu_device.h"

namespace fennrel_test {

// {source, word} per GP0 word, cleared by each test's SetUp.
inline std::vector<std::pair<uint32_t, uint32_t>> g_gp0;
inline void record_gp0(uint32_t source, uint32_t word) { g_gp0.emplace_back(source, word); }

class DmaBusTest : public BusTest {
protected:
    void SetUp() override {
        BusTest::SetUp();
        interrupts_init();
        dma_init();
        g_gp0.clear();
        gpu_set_gp0_observer(record_gp0);
    }
    void TearDown() override {
        gpu_set_gp0_observer(nullptr);
        BusTest::TearDown();
    }
    static void poke(uint32_t a, uint32_t v) { std::memcpy(g_psx_ram + a, &v, 4); }
    static uint32_t peek(uint32_t a) {
        uint32_t v;
        std::memcpy(&v, g_psx_ram + a, 4);
        return v;
    }
    static bool dma_line() { return i_stat & (1u << PSX_IRQ_DMA); }
};

}  // namespace fennrel_test
