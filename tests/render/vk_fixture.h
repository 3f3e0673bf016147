// A Vulkan window as the run's start makes one: the software rasteriser
// holds VRAM until the renderer runs, then the front takes the Vulkan table.
// Tear-down gives the front back to the software renderer at scale 1.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "gpu/gpu_device.h"
#include "gpu/renderer_front.h"
#include "platform/host_frame_services.h"
#include "platform/sdl/sdl_video.h"
#include "platform/sdl/sdl_vulkan.h"
#include "render/vk_renderer.h"

class VkWindowTest : public ::testing::Test {
protected:
    SDL_Window* window = nullptr;

    bool open(int scale) {
        if (psx_sdl_video_init() != 0) return false;
        window = psx_sdl_create_vulkan_window("vk test", 640, 480, 1);
        if (!window) return false;
        gr_set_backend(0);
        gpu_init();
        uint16_t* vram = reinterpret_cast<uint16_t*>(gpu_get_vram());
        vk_renderer_prepare(vram, scale);
        if (vk_renderer_init_context(window) != 1) return false;
        gr_set_backend(2);
        if (gr_backend() != 2) return false;
        gr_init(vram);
        return true;
    }

    void TearDown() override {
        psx_host_set_osd_layer(nullptr);
        vk_renderer_shutdown();
        if (window) psx_sdl_destroy_window(window);
        window = nullptr;
        gr_set_backend(0);
        gpu_init();
        gr_set_scale(1);
        psx_sdl_video_quit();
    }
};
