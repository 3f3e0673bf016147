// The Vulkan context: the loader through SDL, instance, surface, device and
// queue, the two command pools, the swapchain and the two frame slots;
// acquire, submit and present; teardown in a fixed order.
#include <cstdio>
#include <cstring>

#include "platform/sdl/sdl_video.h"
#include "platform/sdl/sdl_vulkan.h"
#include "render/vk/vk_device.h"
#include "render/vk/vk_internal.h"
#include "render/vk/vk_rules.h"
#include "render/vk_renderer.h"

namespace vkr {

// All renderer state sits in this one record, which starts with the values that zero would not
// express. init_context fills it step by step, from loader to instance, surface, device, pools,
// swapchain and render targets, each step using handles of the ones before. For each present,
// acquire_present picks one of two frame slots and hands out a recording command buffer, and
// submit_present sends it and advances the slot. A swapchain that fails or no longer fits is
// rebuilt by a later acquire_present at the cost of a skipped present. shutdown_all also copes
// with a half-finished start.
VkRendererState g_vk = [] {
    VkRendererState s{};
    s.present_mode_request = 1;
    s.scale = 1;
    // The drawing area's corners are inclusive, so 1023 and 511 open all 1024x512 texels.
    s.area_right = 1023;
    s.area_bottom = 511;
    s.geo_mode = -2;
    s.tex_mode = -2;
    s.mod_r = s.mod_g = s.mod_b = 128;
    s.wide_active = -1;
    for (WideSlot& w : s.wide) w.key = -1;
    s.aspect_num = 4;
    s.aspect_den = 3;
    return s;
}();

// Flushed at once, so the line is not lost in a buffer if the process dies in the next driver
// call.
void vk_message(const char* text) {
    std::printf("fennrel: vulkan: %s\n", text);
    std::fflush(stdout);
}

uint64_t vk_counter_now() { return psx_sdl_performance_counter(); }

// Multiplies before dividing to keep fractions of a millisecond: 25000 ticks at 10 MHz give 2500.
// A frequency of 0 yields 0 instead of a division by zero.
uint32_t vk_counter_us(uint64_t from) {
    const uint64_t f = psx_sdl_performance_frequency();
    if (!f) return 0;
    return uint32_t((psx_sdl_performance_counter() - from) * 1000000ull / f);
}

namespace {

// Returns false so that the load macros can report the name and leave their function in one
// statement.
bool missing(const char* name) {
    char line[128];
    std::snprintf(line, sizeof line, "missing %s", name);
    vk_message(line);
    return false;
}

// Looks functions up with a null instance, the only lookup possible before an instance exists.
// Like the two loaders below, it stops at the first name not found, leaving the later pointers
// unset.
bool load_global() {
    auto& fn = g_vk.fn;
#define FENNREL_VK_LOAD(name)                                                                     \
    fn.name = reinterpret_cast<PFN_##name>(fn.vkGetInstanceProcAddr(VK_NULL_HANDLE, #name));       \
    if (!fn.name) return missing(#name);
    FENNREL_VK_GLOBAL_FUNCTIONS(FENNREL_VK_LOAD)
#undef FENNREL_VK_LOAD
    return true;
}

bool load_instance() {
    auto& fn = g_vk.fn;
#define FENNREL_VK_LOAD(name)                                                                     \
    fn.name = reinterpret_cast<PFN_##name>(fn.vkGetInstanceProcAddr(g_vk.instance, #name));        \
    if (!fn.name) return missing(#name);
    FENNREL_VK_INSTANCE_FUNCTIONS(FENNREL_VK_LOAD)
#undef FENNREL_VK_LOAD
    return true;
}

// Goes through vkGetDeviceProcAddr, so that pointer must be loaded and the device created before
// this runs.
bool load_device() {
    auto& fn = g_vk.fn;
#define FENNREL_VK_LOAD(name)                                                                     \
    fn.name = reinterpret_cast<PFN_##name>(fn.vkGetDeviceProcAddr(g_vk.device, #name));            \
    if (!fn.name) return missing(#name);
    FENNREL_VK_DEVICE_FUNCTIONS(FENNREL_VK_LOAD)
#undef FENNREL_VK_LOAD
    return true;
}

bool fail(const char* text) {
    vk_message(text);
    return false;
}

// The window's size when the swapchain was made: a resized window gets a
// new swapchain at the next present.
int32_t s_window_w = 0, s_window_h = 0;

// Condenses each device to plain facts (its type and, per queue family, graphics and present) and
// leaves the decision to choose_device. The surface must exist already, as present support is
// asked for that surface.
bool pick_device() {
    auto& fn = g_vk.fn;
    uint32_t count = 0;
    fn.vkEnumeratePhysicalDevices(g_vk.instance, &count, nullptr);
    if (count == 0) return fail("no Vulkan physical devices");
    // The arrays hold 8 devices and, below, 16 families. Clamping the count before the second
    // query makes Vulkan write no more than that and report how many it wrote.
    if (count > 8) count = 8;
    VkPhysicalDevice devices[8] = {};
    fn.vkEnumeratePhysicalDevices(g_vk.instance, &count, devices);
    if (count == 0) return fail("no graphics+present queue family");
    DeviceCandidate cand[8] = {};
    for (uint32_t i = 0; i < count; ++i) {
        VkPhysicalDeviceProperties props{};
        fn.vkGetPhysicalDeviceProperties(devices[i], &props);
        cand[i].type = int32_t(props.deviceType);
        uint32_t nf = 0;
        fn.vkGetPhysicalDeviceQueueFamilyProperties(devices[i], &nf, nullptr);
        if (nf > 16) nf = 16;
        VkQueueFamilyProperties fam[16] = {};
        fn.vkGetPhysicalDeviceQueueFamilyProperties(devices[i], &nf, fam);
        cand[i].family_count = nf;
        for (uint32_t f = 0; f < nf; ++f) {
            cand[i].graphics[f] = (fam[f].queueFlags & VK_QUEUE_GRAPHICS_BIT) != 0;
            VkBool32 present = VK_FALSE;
            // Present support is queried for graphics families alone and a failed query counts as
            // no, so a family marked present can also draw.
            if (cand[i].graphics[f] &&
                fn.vkGetPhysicalDeviceSurfaceSupportKHR(devices[i], f, g_vk.surface, &present) != VK_SUCCESS)
                present = VK_FALSE;
            cand[i].present[f] = present == VK_TRUE;
        }
    }
    const DeviceChoice c = choose_device(cand, count);
    if (c.device < 0) return fail("no graphics+present queue family");
    // Candidates were filled in the order of `devices`, so the chosen index fits both arrays.
    g_vk.physical = devices[c.device];
    g_vk.queue_family = c.family;
    fn.vkGetPhysicalDeviceMemoryProperties(g_vk.physical, &g_vk.memory);
    VkPhysicalDeviceProperties props{};
    fn.vkGetPhysicalDeviceProperties(g_vk.physical, &props);
    std::printf("fennrel: vulkan: device = %s\n", props.deviceName);
    std::fflush(stdout);
    return true;
}

// Returns false at the first step that fails and undoes nothing itself: the handles made so far
// stay in g_vk, where shutdown_all finds and releases them.
bool init_context(SDL_Window* window) {
    g_vk.window = window;
    if (psx_sdl_vulkan_load() != 0) return fail("SDL_Vulkan_LoadLibrary failed (no Vulkan ICD?)");
    // Set right after the load, so that a failure further down still gives SDL's hold on the
    // loader back.
    g_vk.loader_loaded = true;
    g_vk.fn.vkGetInstanceProcAddr = reinterpret_cast<PFN_vkGetInstanceProcAddr>(psx_sdl_vulkan_get_instance_proc_addr());
    if (!g_vk.fn.vkGetInstanceProcAddr) return fail("no vkGetInstanceProcAddr from SDL");
    if (!load_global()) return false;

    uint32_t ext_count = 0;
    if (!psx_sdl_vulkan_instance_extensions(window, &ext_count, nullptr))
        return fail("SDL_Vulkan_GetInstanceExtensions failed");
    const char* names[16] = {};
    const char* all[64] = {};
    if (ext_count > 64) ext_count = 64;
    if (!psx_sdl_vulkan_instance_extensions(window, &ext_count, all))
        return fail("SDL_Vulkan_GetInstanceExtensions failed");
    const uint32_t used = ext_count > 16 ? 16 : ext_count;
    for (uint32_t i = 0; i < used; ++i) names[i] = all[i];

    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.pApplicationName = "fennrel";
    app.apiVersion = VK_API_VERSION_1_1;
    VkInstanceCreateInfo ici{};
    ici.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    ici.pApplicationInfo = &app;
    ici.enabledExtensionCount = used;
    ici.ppEnabledExtensionNames = names;
    if (g_vk.fn.vkCreateInstance(&ici, nullptr, &g_vk.instance) != VK_SUCCESS) {
        // After a failed creation the handle is not to be relied on; null keeps the teardown from
        // destroying it.
        g_vk.instance = VK_NULL_HANDLE;
        return fail("vkCreateInstance failed");
    }
    if (!load_instance()) return false;
    // The wrapper hands the surface over as a plain 64-bit number, which is turned back into a
    // Vulkan handle here.
    uint64_t surface = 0;
    if (!psx_sdl_vulkan_create_surface(window, g_vk.instance, &surface)) return fail("SDL_Vulkan_CreateSurface failed");
    g_vk.surface = VkSurfaceKHR(surface);
    if (!pick_device()) return false;

    const float priority = 1.0f;
    VkDeviceQueueCreateInfo qci{};
    qci.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    // One queue serves drawing, uploads and presents, which is why the family must support both
    // graphics and present.
    qci.queueFamilyIndex = g_vk.queue_family;
    qci.queueCount = 1;
    qci.pQueuePriorities = &priority;
    const char* dev_ext[] = {VK_KHR_SWAPCHAIN_EXTENSION_NAME};
    VkDeviceCreateInfo dci{};
    dci.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    dci.queueCreateInfoCount = 1;
    dci.pQueueCreateInfos = &qci;
    dci.enabledExtensionCount = 1;
    dci.ppEnabledExtensionNames = dev_ext;
    if (g_vk.fn.vkCreateDevice(g_vk.physical, &dci, nullptr, &g_vk.device) != VK_SUCCESS) {
        g_vk.device = VK_NULL_HANDLE;
        return fail("vkCreateDevice failed");
    }
    if (!load_device()) {
        // Without vkDestroyDevice the device cannot be released again.
        if (!g_vk.fn.vkDestroyDevice) g_vk.device = VK_NULL_HANDLE;
        return false;
    }
    g_vk.fn.vkGetDeviceQueue(g_vk.device, g_vk.queue_family, 0, &g_vk.queue);

    VkCommandPoolCreateInfo pci{};
    pci.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    // This flag allows command buffers to be reset one by one, as acquire_present does with its
    // slot's. The work pool below goes without it, because vk_gpu_sync_internal resets that pool
    // as a whole.
    pci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    pci.queueFamilyIndex = g_vk.queue_family;
    if (g_vk.fn.vkCreateCommandPool(g_vk.device, &pci, nullptr, &g_vk.frame_pool) != VK_SUCCESS) {
        g_vk.frame_pool = VK_NULL_HANDLE;
        return fail("vkCreateCommandPool failed");
    }
    pci.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    if (g_vk.fn.vkCreateCommandPool(g_vk.device, &pci, nullptr, &g_vk.work_pool) != VK_SUCCESS) {
        g_vk.work_pool = VK_NULL_HANDLE;
        return fail("vkCreateCommandPool(work) failed");
    }
    // A failure here ends the whole start, a window of zero size included; once running, the same
    // result merely skips presents.
    if (!create_swapchain()) return false;
    if (!create_sync()) return false;
    if (!create_vram_image()) return false;
    if (!create_render_targets()) return false;
    return true;
}

}  // namespace

// Builds a swapchain for the current window size. The previous one must be gone already, since
// none is passed on as the old swapchain. The lost flag, raised first, stays up on every early
// return, and that is what makes acquire_present try again.
bool create_swapchain() {
    auto& fn = g_vk.fn;
    g_vk.swapchain_lost = true;  // until a swapchain stands
    VkSurfaceCapabilitiesKHR caps{};
    if (fn.vkGetPhysicalDeviceSurfaceCapabilitiesKHR(g_vk.physical, g_vk.surface, &caps) != VK_SUCCESS)
        return fail("vkCreateSwapchainKHR failed");
    uint32_t nf = 0;
    fn.vkGetPhysicalDeviceSurfaceFormatsKHR(g_vk.physical, g_vk.surface, &nf, nullptr);
    if (nf > 16) nf = 16;
    VkSurfaceFormatKHR formats[16] = {};
    fn.vkGetPhysicalDeviceSurfaceFormatsKHR(g_vk.physical, g_vk.surface, &nf, formats);
    // No formats: nothing to create a swapchain with; presents skip until a
    // later re-creation finds some.
    if (nf == 0) return fail("vkCreateSwapchainKHR failed");
    // The first format is the fallback; an 8-bit BGRA UNORM format in the sRGB colour space is
    // taken wherever it stands in the list.
    g_vk.surface_format = formats[0];
    for (uint32_t i = 0; i < nf; ++i)
        if (formats[i].format == VK_FORMAT_B8G8R8A8_UNORM && formats[i].colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) {
            g_vk.surface_format = formats[i];
            break;
        }
    int32_t ww = 0, wh = 0;
    psx_sdl_window_pixel_size(g_vk.window, &ww, &wh);
    // Remembered before any exit for a zero size, so acquire_present compares against the size of
    // the latest attempt, successful or not.
    s_window_w = ww;
    s_window_h = wh;
    uint32_t ew = 0, eh = 0;
    swap_extent(caps.currentExtent.width, caps.currentExtent.height, ww, wh, caps.minImageExtent.width,
                caps.minImageExtent.height, caps.maxImageExtent.width, caps.maxImageExtent.height, &ew, &eh);
    // A zero-sized window (minimised) has no swapchain to make: skip presents
    // and try again at the next one.
    if (ew == 0 || eh == 0) return false;
    g_vk.extent_w = int32_t(ew);
    g_vk.extent_h = int32_t(eh);
    uint32_t nm = 0;
    fn.vkGetPhysicalDeviceSurfacePresentModesKHR(g_vk.physical, g_vk.surface, &nm, nullptr);
    if (nm > 8) nm = 8;
    VkPresentModeKHR modes[8] = {};
    fn.vkGetPhysicalDeviceSurfacePresentModesKHR(g_vk.physical, g_vk.surface, &nm, modes);
    // Modes are passed as plain integers, so that choose_present_mode works without Vulkan types.
    int32_t mode_codes[8] = {};
    for (uint32_t i = 0; i < nm; ++i) mode_codes[i] = int32_t(modes[i]);

    VkSwapchainCreateInfoKHR sci{};
    sci.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
    sci.surface = g_vk.surface;
    sci.minImageCount = swap_image_count(caps.minImageCount, caps.maxImageCount);
    sci.imageFormat = g_vk.surface_format.format;
    sci.imageColorSpace = g_vk.surface_format.colorSpace;
    sci.imageExtent = {ew, eh};
    sci.imageArrayLayers = 1;
    sci.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    // Copied from as well where the surface allows it: the debug server's
    // present thumbnails read the swap image back.
    g_vk.swap_readable = (caps.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_SRC_BIT) != 0;
    if (g_vk.swap_readable) sci.imageUsage |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    sci.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    sci.preTransform = caps.currentTransform;
    sci.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    sci.presentMode = VkPresentModeKHR(choose_present_mode(g_vk.present_mode_request, mode_codes, nm));
    sci.clipped = VK_TRUE;
    if (fn.vkCreateSwapchainKHR(g_vk.device, &sci, nullptr, &g_vk.swapchain) != VK_SUCCESS) {
        g_vk.swapchain = VK_NULL_HANDLE;
        return fail("vkCreateSwapchainKHR failed");
    }
    uint32_t n = 0;
    fn.vkGetSwapchainImagesKHR(g_vk.device, g_vk.swapchain, &n, nullptr);
    VkImage images[32] = {};
    if (n > 32) n = 32;
    VkResult r = fn.vkGetSwapchainImagesKHR(g_vk.device, g_vk.swapchain, &n, images);
    // VK_INCOMPLETE is accepted, because the clamp to 32 can cause it and the images written are
    // still valid. With any other error the array is not used.
    if (r != VK_SUCCESS && r != VK_INCOMPLETE) n = 0;
    // No more than kSwapImages images are stored; acquire_present turns down an index past them.
    g_vk.image_count = n > kSwapImages ? kSwapImages : n;
    for (uint32_t i = 0; i < g_vk.image_count; ++i) g_vk.images[i] = images[i];
    // Having no images counts as lost although the function returns true, so recreate_swapchain
    // checks the flag as well as the result.
    g_vk.swapchain_lost = g_vk.image_count == 0;
    return true;
}

// Gives each of the two frame slots a command buffer from the frame pool, two semaphores and a
// fence. The frame pool must exist already.
bool create_sync() {
    auto& fn = g_vk.fn;
    VkCommandBufferAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    ai.commandPool = g_vk.frame_pool;
    ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    ai.commandBufferCount = 2;
    VkCommandBuffer cmds[2] = {};
    if (fn.vkAllocateCommandBuffers(g_vk.device, &ai, cmds) != VK_SUCCESS) return fail("vkAllocateCommandBuffers failed");
    g_vk.frames[0].cmd = cmds[0];
    g_vk.frames[1].cmd = cmds[1];
    VkSemaphoreCreateInfo sem{};
    sem.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
    VkFenceCreateInfo fen{};
    fen.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    // Fences start signalled because acquire_present waits on a slot's fence before that slot has
    // ever been submitted; unsignalled, the first wait would never end.
    fen.flags = VK_FENCE_CREATE_SIGNALED_BIT;
    for (FrameSlot& f : g_vk.frames) {
        if (fn.vkCreateSemaphore(g_vk.device, &sem, nullptr, &f.image_available) != VK_SUCCESS ||
            fn.vkCreateSemaphore(g_vk.device, &sem, nullptr, &f.render_finished) != VK_SUCCESS ||
            fn.vkCreateFence(g_vk.device, &fen, nullptr, &f.fence) != VK_SUCCESS)
            return fail("sync object creation failed");
    }
    return true;
}

namespace {

// A swapchain that is out of date or missing is made again; answers whether
// one stands afterwards.
bool recreate_swapchain() {
    // Swap images may still be in use by submitted frames, and they must not be destroyed under
    // them.
    g_vk.fn.vkDeviceWaitIdle(g_vk.device);
    // What was built on the swap images goes before the swapchain that owns them; shutdown_all
    // keeps the same order.
    pp_release_swapchain();
    if (g_vk.swapchain) g_vk.fn.vkDestroySwapchainKHR(g_vk.device, g_vk.swapchain, nullptr);
    // Cleared before the new attempt, so that a failure leaves no dangling handle for
    // acquire_present to use or for a second destroy.
    g_vk.swapchain = VK_NULL_HANDLE;
    g_vk.image_count = 0;
    return create_swapchain() && !g_vk.swapchain_lost;
}

}  // namespace

// Waits for the frame slot, acquires an image and starts recording. On true the caller must finish
// with submit_present, passing the same values: the slot's fence has been reset, and without a
// submit the next wait on it would not end. On false the outputs are untouched and this present is
// skipped.
bool acquire_present(VkImage* image, VkCommandBuffer* cmd, uint32_t* index, uint32_t* slot) {
    auto& fn = g_vk.fn;
    // No usable swapchain (a failed re-creation, a zero-sized window, no
    // formats): this present is skipped and the re-creation tried again.
    int32_t ww = 0, wh = 0;
    psx_sdl_window_pixel_size(g_vk.window, &ww, &wh);
    if (ww != s_window_w || wh != s_window_h) g_vk.force_recreate = true;
    if (!g_vk.swapchain || g_vk.swapchain_lost || g_vk.force_recreate) {
        g_vk.force_recreate = false;
        // Even a successful rebuild gives up this present; the new swapchain is first used by the
        // next call.
        recreate_swapchain();
        return false;
    }
    // Slots alternate with the number of presents submitted, so 7 gives slot 1. A skipped present
    // does not advance the count and the same slot is tried again.
    const uint32_t s = g_vk.presented % 2;
    FrameSlot& f = g_vk.frames[s];
    // The slot's last submission must be finished before its command buffer can be reset and its
    // semaphore used again. The clock starts after this wait, so kAcquireUs covers the acquire
    // alone.
    fn.vkWaitForFences(g_vk.device, 1, &f.fence, VK_TRUE, UINT64_MAX);
    const uint64_t t0 = vk_counter_now();
    uint32_t i = 0;
    const VkResult r = fn.vkAcquireNextImageKHR(g_vk.device, g_vk.swapchain, UINT64_MAX, f.image_available,
                                               VK_NULL_HANDLE, &i);
    g_vk.counters[kAcquireUs] += vk_counter_us(t0);
    // A suboptimal swapchain still delivered an image, so the frame goes ahead.
    if (r == VK_SUCCESS || r == VK_SUBOPTIMAL_KHR) {
        if (i >= g_vk.image_count) return false;
        // Reset only once an image is in hand. Done before the acquire, a failure there would
        // leave the fence unsignalled with no submit to signal it, and the next call would hang.
        fn.vkResetFences(g_vk.device, 1, &f.fence);
        fn.vkResetCommandBuffer(f.cmd, 0);
        VkCommandBufferBeginInfo bi{};
        bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        fn.vkBeginCommandBuffer(f.cmd, &bi);
        *image = g_vk.images[i];
        *cmd = f.cmd;
        *index = i;
        *slot = s;
        return true;
    }
    if (r == VK_ERROR_OUT_OF_DATE_KHR) recreate_swapchain();
    return false;
}

// Expects the image in the transfer-destination layout with the caller's last write made by a
// transfer; the barrier moves it on to the present layout. Submission waits for the acquire, and
// the present waits for the submission.
void submit_present(VkCommandBuffer cmd, VkImage image, uint32_t index, uint32_t slot) {
    auto& fn = g_vk.fn;
    FrameSlot& f = g_vk.frames[slot];
    VkImageMemoryBarrier b{};
    b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    b.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    b.dstAccessMask = 0;
    b.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    b.newLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = image;
    b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    fn.vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0, 0, nullptr,
                            0, nullptr, 1, &b);
    fn.vkEndCommandBuffer(cmd);
    // The wait covers both ways of touching the swap image, as a colour attachment and as a
    // transfer target; earlier stages may start before the image is available.
    const VkPipelineStageFlags wait_stage =
        VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT;
    VkSubmitInfo si{};
    si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    si.waitSemaphoreCount = 1;
    si.pWaitSemaphores = &f.image_available;
    si.pWaitDstStageMask = &wait_stage;
    si.commandBufferCount = 1;
    si.pCommandBuffers = &cmd;
    si.signalSemaphoreCount = 1;
    si.pSignalSemaphores = &f.render_finished;
    // The fence signals when this frame is done, which is what acquire_present waits for when the
    // slot comes round again.
    fn.vkQueueSubmit(g_vk.queue, 1, &si, f.fence);
    const uint64_t t0 = vk_counter_now();
    vk_present_telemetry_begin();
    VkPresentInfoKHR pi{};
    pi.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
    pi.waitSemaphoreCount = 1;
    pi.pWaitSemaphores = &f.render_finished;
    pi.swapchainCount = 1;
    pi.pSwapchains = &g_vk.swapchain;
    pi.pImageIndices = &index;
    const VkResult r = fn.vkQueuePresentKHR(g_vk.queue, &pi);
    // The result goes to telemetry alone. An outdated swapchain is dealt with by a later
    // acquire_present, which sees the error or the changed window size.
    vk_present_telemetry_end(r == VK_SUCCESS || r == VK_SUBOPTIMAL_KHR);
    g_vk.counters[kPresentUs] += vk_counter_us(t0);
    // Counted whether or not the present succeeded, because the slot's command buffer has been
    // submitted either way.
    ++g_vk.presented;
}

// Releases in reverse of creation and works from any stage of a start: device objects only if
// there is a device, then surface, instance and loader. Handles are cleared as they go, so a
// second call finds nothing to free.
void shutdown_all() {
    auto& fn = g_vk.fn;
    if (g_vk.device) {
        fn.vkDeviceWaitIdle(g_vk.device);
        pp_destroy();
        // May still submit and wait for recorded work, so it comes before the resources that work
        // uses and before the command pools.
        coherence_shutdown();
        present_cpu_frame_release();
        resources_destroy();
        for (FrameSlot& f : g_vk.frames) {
            if (f.image_available) fn.vkDestroySemaphore(g_vk.device, f.image_available, nullptr);
            if (f.render_finished) fn.vkDestroySemaphore(g_vk.device, f.render_finished, nullptr);
            if (f.fence) fn.vkDestroyFence(g_vk.device, f.fence, nullptr);
            f = FrameSlot{};
        }
        pp_release_swapchain();
        if (g_vk.swapchain) fn.vkDestroySwapchainKHR(g_vk.device, g_vk.swapchain, nullptr);
        g_vk.swapchain = VK_NULL_HANDLE;
        if (g_vk.work_pool) fn.vkDestroyCommandPool(g_vk.device, g_vk.work_pool, nullptr);
        if (g_vk.frame_pool) fn.vkDestroyCommandPool(g_vk.device, g_vk.frame_pool, nullptr);
        g_vk.work_pool = g_vk.frame_pool = VK_NULL_HANDLE;
        // Destroying the pool has already freed this command buffer; only the handle is left to
        // clear.
        g_vk.work_cmd = VK_NULL_HANDLE;
        fn.vkDestroyDevice(g_vk.device, nullptr);
        g_vk.device = VK_NULL_HANDLE;
    }
    // What an initialisation left before it got a device goes too: the
    // surface and the instance, and SDL's hold on the loader.
    if (g_vk.surface && fn.vkDestroySurfaceKHR) fn.vkDestroySurfaceKHR(g_vk.instance, g_vk.surface, nullptr);
    g_vk.surface = VK_NULL_HANDLE;
    // The function pointer is tested too, because a start that failed while loading instance
    // functions can leave an instance without it. The surface belongs to the instance and has to
    // go first.
    if (g_vk.instance && fn.vkDestroyInstance) fn.vkDestroyInstance(g_vk.instance, nullptr);
    g_vk.instance = VK_NULL_HANDLE;
    if (g_vk.loader_loaded) psx_sdl_vulkan_unload();
    g_vk.loader_loaded = false;
    g_vk.ready = false;
    g_vk.targets_ready = false;
    g_vk.swapchain_lost = false;
    g_vk.image_count = 0;
    g_vk.presented = 0;
    g_vk.physical = VK_NULL_HANDLE;
    g_vk.queue = VK_NULL_HANDLE;
    g_vk.window = nullptr;
}

}  // namespace vkr

using namespace vkr;

extern "C" {

// An existing context is torn down first, so calling this again is a restart. Returns 1 once
// everything stands; on 0, `ready` stays false and vk_renderer_shutdown releases what was made.
int32_t vk_renderer_init_context(SDL_Window* window) {
    if (g_vk.device || g_vk.instance) shutdown_all();
    if (!window || !init_context(window)) return 0;
    g_vk.ready = true;
    vk_message("instance/device/swapchain/VRAM + raw mirror/pipelines ready");
    return 1;
}

void vk_renderer_shutdown(void) {
    // Also releases what a failed initialisation left (instance, surface,
    // loader) so that a later start begins clean.
    if (!g_vk.device && !g_vk.instance && !g_vk.loader_loaded) return;
    shutdown_all();
}

// Only stores the request, which create_swapchain reads. A running swapchain keeps its mode until
// it is rebuilt, for instance through vk_renderer_invalidate_swapchain.
void vk_renderer_set_present_mode(int32_t swap_interval) { g_vk.present_mode_request = swap_interval; }

int32_t vk_renderer_ready(void) { return g_vk.ready ? 1 : 0; }

}  // extern "C"

// Sets a flag and destroys nothing here; the next acquire_present rebuilds the swapchain and skips
// that present.
extern "C" void vk_renderer_invalidate_swapchain(void) {
    if (vkr::g_vk.ready) vkr::g_vk.force_recreate = true;
}
