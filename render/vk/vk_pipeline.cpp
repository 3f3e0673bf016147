// The graphics pipeline cache: pipelines are built on first use from the
// tables of vk_pipeline.h and kept until shutdown (at most 180).
#include "render/vk/vk_pipeline.h"

#include <bitset>
#include <cstdio>

#include "render/vk/vk_device.h"

namespace vkr {

// Turns four draw-state values into a ready graphics pipeline. get_pipeline maps them to one index
// and returns the handle stored there, or has build make it from the shader modules, the layout
// and the vertex, stencil and blend tables. g_vk.pipelines and s_reported share that index, so
// this assertion keeps the index range and the array size equal. pipelines_destroy empties both,
// after which requests build afresh.
static_assert(kPipelineSlots == kPipelineCache);

namespace {

// Keys whose build failure was already reported: a failing pipeline is
// retried at every request, but named once.
std::bitset<kPipelineSlots> s_reported;

// Borrowed handles: they stay owned by g_vk, and nothing here destroys them.
struct Programs {
    VkShaderModule vertex, fragment;
    VkPipelineLayout layout;
};

// Every kind without its own case gets the blit programs, so a new kind needs a case here or it is
// drawn with the wrong shaders and layout.
Programs programs_for(int kind) {
    switch (kind) {
        case kKindGeometry:
            return Programs{g_vk.mod_geo_vert, g_vk.mod_geo_frag, g_vk.pl_geo};
        case kKindTextured:
            return Programs{g_vk.mod_tex_vert, g_vk.mod_tex_frag, g_vk.pl_tex};
        default:
            return Programs{g_vk.mod_blit_vert, g_vk.mod_blit_frag, g_vk.pl_blit};
    }
}

VkPipeline build(int kind, int blend_type, int stencil_mode, int colour_off) {
    const Programs p = programs_for(kind);
    // A missing handle ends like a failed create: null goes back, nothing is cached, and a later
    // request can succeed once the handles exist.
    if (!g_vk.device || !g_vk.fn.vkCreateGraphicsPipelines || !p.vertex || !p.fragment || !p.layout ||
        !g_vk.render_pass)
        return VK_NULL_HANDLE;

    VkPipelineShaderStageCreateInfo stages[2] = {};
    stages[0].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
    stages[0].module = p.vertex;
    stages[0].pName = "main";
    // The copy carries over the structure type and the entry point name, so only the stage and the
    // module differ.
    stages[1] = stages[0];
    stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    stages[1].module = p.fragment;

    const VertexLayout vl = vertex_layout(kind);
    VkVertexInputBindingDescription binding{0, vl.stride, VK_VERTEX_INPUT_RATE_VERTEX};
    VkPipelineVertexInputStateCreateInfo vertex_input{};
    vertex_input.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
    // A stride of zero means the kind reads no vertex buffer: both counts stay zero and the vertex
    // shader gets no attributes.
    if (vl.stride) {
        vertex_input.vertexBindingDescriptionCount = 1;
        vertex_input.pVertexBindingDescriptions = &binding;
        vertex_input.vertexAttributeDescriptionCount = vl.count;
        vertex_input.pVertexAttributeDescriptions = vl.attributes;
    }

    VkPipelineInputAssemblyStateCreateInfo assembly{};
    assembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
    assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;

    // Only the counts are fixed here. The rectangles are dynamic state, which is why their
    // pointers may stay null.
    VkPipelineViewportStateCreateInfo viewport{};
    viewport.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
    viewport.viewportCount = 1;
    viewport.scissorCount = 1;

    VkPipelineRasterizationStateCreateInfo raster{};
    raster.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
    raster.polygonMode = VK_POLYGON_MODE_FILL;
    // Triangles of either winding are drawn, so front and back need the same stencil state below.
    raster.cullMode = VK_CULL_MODE_NONE;
    raster.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
    raster.lineWidth = 1.0f;

    VkPipelineMultisampleStateCreateInfo multisample{};
    multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
    multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;

    const StencilSpec& st = stencil_spec(stencil_mode);
    VkStencilOpState face{};
    face.failOp = VK_STENCIL_OP_KEEP;
    face.passOp = st.pass;
    face.depthFailOp = VK_STENCIL_OP_KEEP;
    face.compareOp = st.compare;
    // Only the lowest stencil bit is compared and written: a reference of 3 acts as 1, and the
    // other bits keep their values.
    face.compareMask = 1;
    face.writeMask = 1;
    VkPipelineDepthStencilStateCreateInfo depth{};
    depth.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
    // With the depth test off, depthFailOp never applies. The stencil test is on in every mode, so
    // the table's compare operation alone decides which fragments pass.
    depth.depthTestEnable = VK_FALSE;
    depth.depthWriteEnable = VK_FALSE;
    depth.stencilTestEnable = VK_TRUE;
    depth.front = face;
    depth.back = face;

    const BlendSpec& bs = blend_spec(blend_type);
    VkPipelineColorBlendAttachmentState attachment{};
    attachment.blendEnable = bs.enable ? VK_TRUE : VK_FALSE;
    attachment.srcColorBlendFactor = bs.src;
    attachment.dstColorBlendFactor = bs.dst;
    attachment.colorBlendOp = bs.op;
    // Alpha is replaced, not mixed: source times one plus destination times zero. A source alpha
    // of 1 over a stored 0 gives 1, whatever the colour equation does.
    attachment.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
    attachment.dstAlphaBlendFactor = VK_BLEND_FACTOR_ZERO;
    attachment.alphaBlendOp = VK_BLEND_OP_ADD;
    // With colour off the mask is 0: the image stays as it is, but fragments that pass still apply
    // the stencil operation.
    attachment.colorWriteMask = colour_off ? 0u
                                           : VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT |
                                                 VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
    VkPipelineColorBlendStateCreateInfo blend{};
    blend.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
    blend.attachmentCount = 1;
    blend.pAttachments = &attachment;
    for (float& c : blend.blendConstants) c = bs.constant;

    // The command buffer must set all three before a draw. In return one pipeline serves any
    // target size, scissor and stencil reference.
    const VkDynamicState dynamic_states[3] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR,
                                              VK_DYNAMIC_STATE_STENCIL_REFERENCE};
    VkPipelineDynamicStateCreateInfo dynamic{};
    dynamic.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
    dynamic.dynamicStateCount = 3;
    dynamic.pDynamicStates = dynamic_states;

    VkGraphicsPipelineCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
    info.stageCount = 2;
    info.pStages = stages;
    info.pVertexInputState = &vertex_input;
    info.pInputAssemblyState = &assembly;
    info.pViewportState = &viewport;
    info.pRasterizationState = &raster;
    info.pMultisampleState = &multisample;
    info.pDepthStencilState = &depth;
    info.pColorBlendState = &blend;
    info.pDynamicState = &dynamic;
    info.layout = p.layout;
    // The pipeline may be used only in render passes compatible with this one. The cache index
    // doesn't include the pass, so changing to an incompatible one requires pipelines_destroy
    // first.
    info.renderPass = g_vk.render_pass;
    info.subpass = 0;

    VkPipeline pipeline = VK_NULL_HANDLE;
    if (g_vk.fn.vkCreateGraphicsPipelines(g_vk.device, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline) != VK_SUCCESS)
        return VK_NULL_HANDLE;
    return pipeline;
}

}  // namespace

// The cache keeps ownership of the returned handle, so callers must not destroy it, and they must
// be ready for null.
VkPipeline get_pipeline(int kind, int blend_type, int stencil_mode, int colour_off) {
    const int index = pipeline_index(kind, blend_type, stencil_mode, colour_off);
    // Rejects a negative index before it can reach the array or the bitset; no message is printed
    // in this case.
    if (index < 0) return VK_NULL_HANDLE;
    if (g_vk.pipelines[index]) return g_vk.pipelines[index];
    VkPipeline p = build(kind, blend_type, stencil_mode, colour_off);
    if (!p) {
        // Not cached: the next request tries again. Every draw that needed
        // it is skipped meanwhile; the failure is named once per key.
        if (!s_reported.test(size_t(index))) {
            s_reported.set(size_t(index));
            char line[160];
            std::snprintf(line, sizeof line,
                          "graphics pipeline create failed (kind %d, blend %d, stencil %d, colour writes %s); "
                          "its draws are skipped",
                          kind, blend_type, stencil_mode, colour_off ? "off" : "on");
            vk_message(line);
        }
        return VK_NULL_HANDLE;
    }
    g_vk.pipelines[index] = p;
    return p;
}

// Must run while the device still exists and after the GPU has finished with these pipelines.
// Without a device the handles are only forgotten. Clearing each entry makes a second call
// harmless.
void pipelines_destroy() {
    for (VkPipeline& p : g_vk.pipelines) {
        if (p && g_vk.device && g_vk.fn.vkDestroyPipeline) g_vk.fn.vkDestroyPipeline(g_vk.device, p, nullptr);
        p = VK_NULL_HANDLE;
    }
    s_reported.reset();
}

}  // namespace vkr
