// Render pipelines for dynamic rendering: the attachment formats come from
// the descriptor's targets, viewport, scissor, blend constant and stencil
// reference are set while recording.

#include <array>

#include "formats.hpp"
#include "native_objects.hpp"

namespace kelvo::gpu_core::vulkan {

namespace {

// The constant factors read the blend constant the pass sets while
// recording (a dynamic state of every pipeline).
VkBlendFactor blend_factor(BlendFactor f) {
  // There is no default: a value the switch does not list falls through to the return below and
  // counts as Zero.
  switch (f) {
    case BlendFactor::Zero: return VK_BLEND_FACTOR_ZERO;
    case BlendFactor::One: return VK_BLEND_FACTOR_ONE;
    case BlendFactor::Src: return VK_BLEND_FACTOR_SRC_COLOR;
    case BlendFactor::OneMinusSrc: return VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR;
    case BlendFactor::SrcAlpha: return VK_BLEND_FACTOR_SRC_ALPHA;
    case BlendFactor::OneMinusSrcAlpha: return VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    case BlendFactor::Dst: return VK_BLEND_FACTOR_DST_COLOR;
    case BlendFactor::OneMinusDst: return VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR;
    case BlendFactor::DstAlpha: return VK_BLEND_FACTOR_DST_ALPHA;
    case BlendFactor::OneMinusDstAlpha: return VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA;
    case BlendFactor::SrcAlphaSaturated: return VK_BLEND_FACTOR_SRC_ALPHA_SATURATE;
    case BlendFactor::Constant: return VK_BLEND_FACTOR_CONSTANT_COLOR;
    case BlendFactor::OneMinusConstant: return VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR;
    // The four Src1 factors read the fragment shader's second colour output, which Vulkan allows
    // only with the dualSrcBlend feature on.
    case BlendFactor::Src1: return VK_BLEND_FACTOR_SRC1_COLOR;
    case BlendFactor::OneMinusSrc1: return VK_BLEND_FACTOR_ONE_MINUS_SRC1_COLOR;
    case BlendFactor::Src1Alpha: return VK_BLEND_FACTOR_SRC1_ALPHA;
    case BlendFactor::OneMinusSrc1Alpha: return VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA;
  }
  return VK_BLEND_FACTOR_ZERO;
}

// An operation outside the list falls back to Add. For Min and Max Vulkan ignores the blend
// factors, so the ones make_render_pipeline fills in have no effect then.
VkBlendOp blend_op(BlendOperation op) {
  switch (op) {
    case BlendOperation::Add: return VK_BLEND_OP_ADD;
    case BlendOperation::Subtract: return VK_BLEND_OP_SUBTRACT;
    case BlendOperation::ReverseSubtract: return VK_BLEND_OP_REVERSE_SUBTRACT;
    case BlendOperation::Min: return VK_BLEND_OP_MIN;
    case BlendOperation::Max: return VK_BLEND_OP_MAX;
  }
  return VK_BLEND_OP_ADD;
}

// f is the raw number from the vertex layout, cast back to the enum for the switch. A number
// without a case yields VK_FORMAT_UNDEFINED, which make_render_pipeline reports as a validation
// error, so a new vertex format needs its case here before a pipeline can use it.
VkFormat vertex_format(std::uint32_t f) {
  using V = fw::VertexFormat;
  switch (static_cast<V>(f)) {
    case V::Uint8: return VK_FORMAT_R8_UINT;
    case V::Uint8x2: return VK_FORMAT_R8G8_UINT;
    case V::Uint8x4: return VK_FORMAT_R8G8B8A8_UINT;
    case V::Sint8: return VK_FORMAT_R8_SINT;
    case V::Sint8x2: return VK_FORMAT_R8G8_SINT;
    case V::Sint8x4: return VK_FORMAT_R8G8B8A8_SINT;
    case V::Unorm8: return VK_FORMAT_R8_UNORM;
    case V::Unorm8x2: return VK_FORMAT_R8G8_UNORM;
    case V::Unorm8x4: return VK_FORMAT_R8G8B8A8_UNORM;
    case V::Snorm8: return VK_FORMAT_R8_SNORM;
    case V::Snorm8x2: return VK_FORMAT_R8G8_SNORM;
    case V::Snorm8x4: return VK_FORMAT_R8G8B8A8_SNORM;
    case V::Uint16: return VK_FORMAT_R16_UINT;
    case V::Uint16x2: return VK_FORMAT_R16G16_UINT;
    case V::Uint16x4: return VK_FORMAT_R16G16B16A16_UINT;
    case V::Sint16: return VK_FORMAT_R16_SINT;
    case V::Sint16x2: return VK_FORMAT_R16G16_SINT;
    case V::Sint16x4: return VK_FORMAT_R16G16B16A16_SINT;
    case V::Unorm16: return VK_FORMAT_R16_UNORM;
    case V::Unorm16x2: return VK_FORMAT_R16G16_UNORM;
    case V::Unorm16x4: return VK_FORMAT_R16G16B16A16_UNORM;
    case V::Snorm16: return VK_FORMAT_R16_SNORM;
    case V::Snorm16x2: return VK_FORMAT_R16G16_SNORM;
    case V::Snorm16x4: return VK_FORMAT_R16G16B16A16_SNORM;
    case V::Float16: return VK_FORMAT_R16_SFLOAT;
    case V::Float16x2: return VK_FORMAT_R16G16_SFLOAT;
    case V::Float16x4: return VK_FORMAT_R16G16B16A16_SFLOAT;
    case V::Float32: return VK_FORMAT_R32_SFLOAT;
    case V::Float32x2: return VK_FORMAT_R32G32_SFLOAT;
    case V::Float32x3: return VK_FORMAT_R32G32B32_SFLOAT;
    case V::Float32x4: return VK_FORMAT_R32G32B32A32_SFLOAT;
    case V::Uint32: return VK_FORMAT_R32_UINT;
    case V::Uint32x2: return VK_FORMAT_R32G32_UINT;
    case V::Uint32x3: return VK_FORMAT_R32G32B32_UINT;
    case V::Uint32x4: return VK_FORMAT_R32G32B32A32_UINT;
    case V::Sint32: return VK_FORMAT_R32_SINT;
    case V::Sint32x2: return VK_FORMAT_R32G32_SINT;
    case V::Sint32x3: return VK_FORMAT_R32G32B32_SINT;
    case V::Sint32x4: return VK_FORMAT_R32G32B32A32_SINT;
    case V::Float64: return VK_FORMAT_R64_SFLOAT;
    case V::Float64x2: return VK_FORMAT_R64G64_SFLOAT;
    case V::Float64x3: return VK_FORMAT_R64G64B64_SFLOAT;
    case V::Float64x4: return VK_FORMAT_R64G64B64A64_SFLOAT;
    // Vulkan names packed formats from the highest bit down, so this one keeps red in the lowest
    // ten bits and alpha in the top two.
    case V::Unorm10_10_10_2: return VK_FORMAT_A2B10G10R10_UNORM_PACK32;
    case V::Unorm8x4Bgra: return VK_FORMAT_B8G8R8A8_UNORM;
  }
  return VK_FORMAT_UNDEFINED;
}

// 3 has no case of its own and takes the default, so it becomes a triangle list, as does any
// number above 4; nothing is rejected here.
VkPrimitiveTopology topology(std::uint32_t t) {
  switch (t) {
    case 0: return VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
    case 1: return VK_PRIMITIVE_TOPOLOGY_LINE_LIST;
    case 2: return VK_PRIMITIVE_TOPOLOGY_LINE_STRIP;
    case 4: return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
    default: return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  }
}

}  // namespace

// Fills the create infos as locals that point at each other and into the vectors, so all of them
// must stay alive and unmoved until vkCreateGraphicsPipelines has returned. The result has three
// forms: a pipeline, an empty handle when a stage has no shader module, and an error for an
// unknown vertex format or a failed Vulkan call.
fw::Expected<NativeHandle, CoreError> make_render_pipeline(const std::shared_ptr<Device>& device, VkPipelineCache cache,
                                                           const NativeRenderPipeline& p) {
  const RenderPipelineDescriptor& d = *p.desc;
  auto* layout = static_cast<VulkanPipelineLayout*>(p.layout);

  std::vector<VkPipelineShaderStageCreateInfo> stages;
  const StageCode vertex_code = stage_code(device, p.vertex);
  // A pipeline may have no fragment stage, for instance to draw depth only. The empty StageCode
  // then just fills the variable, and the check below looks at it only when a fragment stage was
  // asked for.
  const StageCode fragment_code = p.fragment ? stage_code(device, *p.fragment) : StageCode{};
  if (vertex_code.module == VK_NULL_HANDLE || (p.fragment && fragment_code.module == VK_NULL_HANDLE)) {
    return NativeHandle{};  // no code: draws are skipped
  }
  VkPipelineShaderStageCreateInfo vs{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
  vs.stage = VK_SHADER_STAGE_VERTEX_BIT;
  vs.module = vertex_code.module;
  vs.pName = p.vertex.entry_point.c_str();
  stages.push_back(vs);
  if (p.fragment) {
    VkPipelineShaderStageCreateInfo fs{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
    fs.stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    fs.module = fragment_code.module;
    fs.pName = p.fragment->entry_point.c_str();
    stages.push_back(fs);
  }

  std::vector<VkVertexInputBindingDescription> bindings;
  std::vector<VkVertexInputAttributeDescription> attributes;
  // The slot number serves as the Vulkan binding number, and an empty slot is skipped without
  // renumbering the rest: with layouts in slots 0 and 2 the bindings are 0 and 2, and the
  // attributes refer to those same numbers.
  for (std::uint32_t slot = 0; slot < d.vertex_buffers.size(); ++slot) {
    if (!d.vertex_buffers[slot]) continue;
    const VertexBufferLayout& vb = *d.vertex_buffers[slot];
    bindings.push_back(VkVertexInputBindingDescription{
        slot, static_cast<std::uint32_t>(vb.array_stride),
        vb.step_mode == VertexStepMode::Instance ? VK_VERTEX_INPUT_RATE_INSTANCE : VK_VERTEX_INPUT_RATE_VERTEX});
    for (const auto& a : vb.attributes) {
      const VkFormat f = vertex_format(a.format);
      if (f == VK_FORMAT_UNDEFINED) return fw::unexpected(validation_error("Vertex format " + std::to_string(a.format) + " is unknown"));
      attributes.push_back(VkVertexInputAttributeDescription{a.shader_location, slot, f, static_cast<std::uint32_t>(a.offset)});
    }
  }
  // The data pointers are taken only now that both vectors are complete, since a later push_back
  // could move their storage. Without vertex buffers both counts are zero, which Vulkan accepts.
  VkPipelineVertexInputStateCreateInfo vertex{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  vertex.vertexBindingDescriptionCount = static_cast<std::uint32_t>(bindings.size());
  vertex.pVertexBindingDescriptions = bindings.data();
  vertex.vertexAttributeDescriptionCount = static_cast<std::uint32_t>(attributes.size());
  vertex.pVertexAttributeDescriptions = attributes.data();

  VkPipelineInputAssemblyStateCreateInfo assembly{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
  assembly.topology = topology(d.primitive_topology);
  // A strip index format turns the all-ones index into a strip restart.
  assembly.primitiveRestartEnable = d.strip_index_format ? VK_TRUE : VK_FALSE;
  VkPipelineViewportStateCreateInfo viewport{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
  // Only the counts are fixed here; the pointers stay null because viewport and scissor are
  // dynamic states.
  viewport.viewportCount = 1;
  viewport.scissorCount = 1;
  VkPipelineRasterizationStateCreateInfo raster{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
  raster.polygonMode = VK_POLYGON_MODE_FILL;
  // Depth clamping without a depth-clip state also turns depth clipping
  // off: the unclipped depth the descriptor asks for (the adapter offers
  // DEPTH_CLIP_CONTROL only with depthClamp, which the device enables).
  raster.depthClampEnable = d.unclipped_depth ? VK_TRUE : VK_FALSE;
  raster.cullMode = !d.cull_mode                    ? VK_CULL_MODE_NONE
                    : *d.cull_mode == Face::Front ? VK_CULL_MODE_FRONT_BIT
                                                  : VK_CULL_MODE_BACK_BIT;
  // The viewport is flipped (y up in clip space, as the shaders are
  // written), which keeps the windings as the descriptor names them.
  raster.frontFace = d.front_face == FrontFace::Cw ? VK_FRONT_FACE_CLOCKWISE : VK_FRONT_FACE_COUNTER_CLOCKWISE;
  // The bias is baked into the pipeline, since it is not among the dynamic states below; without
  // an enabled bias the fields stay zero and off.
  if (d.depth_stencil && d.depth_stencil->bias.is_enabled()) {
    raster.depthBiasEnable = VK_TRUE;
    raster.depthBiasConstantFactor = static_cast<float>(d.depth_stencil->bias.constant);
    raster.depthBiasSlopeFactor = d.depth_stencil->bias.slope_scale;
    raster.depthBiasClamp = d.depth_stencil->bias.clamp;
  }
  // Vulkan demands exactly 1.0 unless the wideLines feature is on, so the zero left by
  // initialisation would not do.
  raster.lineWidth = 1.0f;
  VkPipelineMultisampleStateCreateInfo multisample{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
  // Only 4 selects multisampling and any other count becomes one sample. VulkanImage::create
  // applies the same rule, so pipeline and attachments agree.
  multisample.rasterizationSamples = d.sample_count == 4 ? VK_SAMPLE_COUNT_4_BIT : VK_SAMPLE_COUNT_1_BIT;
  // Coverage from alpha needs several samples to spread over, so with one sample the request is
  // dropped.
  multisample.alphaToCoverageEnable = d.alpha_to_coverage && d.sample_count > 1 ? VK_TRUE : VK_FALSE;
  VkPipelineDepthStencilStateCreateInfo depth{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
  if (d.depth_stencil) {
    // Vulkan writes depth only while the depth test is on, so the test is enabled even for a
    // compare that always passes, and depth_write_enabled alone decides about writes. Without a
    // depth_stencil the zeroed struct leaves the depth test off.
    depth.depthTestEnable = VK_TRUE;
    depth.depthWriteEnable = d.depth_stencil->depth_write_enabled ? VK_TRUE : VK_FALSE;
    depth.depthCompareOp = compare_op(d.depth_stencil->depth_compare);
  }
  std::vector<VkPipelineColorBlendAttachmentState> blends;
  std::vector<VkFormat> colour_formats;
  // Both lists get one entry per target, holes included, so the same index in each means the same
  // colour attachment. Three targets with the middle one empty give three entries, the middle one
  // with write mask 0 and VK_FORMAT_UNDEFINED; leaving it out would move the last target from
  // attachment 2 to 1.
  for (const auto& t : d.targets) {
    VkPipelineColorBlendAttachmentState b{};
    if (t) {
      // Vulkan's component bits are red 1, green 2, blue 4 and alpha 8, and the mask passes
      // through unchanged: 0x3 writes red and green only. Higher bits are cut off.
      b.colorWriteMask = t->write_mask & 0xF;
      if (t->blend) {
        b.blendEnable = VK_TRUE;
        b.srcColorBlendFactor = blend_factor(t->blend->color.src_factor);
        b.dstColorBlendFactor = blend_factor(t->blend->color.dst_factor);
        b.colorBlendOp = blend_op(t->blend->color.operation);
        b.srcAlphaBlendFactor = blend_factor(t->blend->alpha.src_factor);
        b.dstAlphaBlendFactor = blend_factor(t->blend->alpha.dst_factor);
        b.alphaBlendOp = blend_op(t->blend->alpha.operation);
      }
    }
    blends.push_back(b);
    colour_formats.push_back(t ? device->format_of(t->format) : VK_FORMAT_UNDEFINED);
  }
  VkPipelineColorBlendStateCreateInfo blend{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
  blend.attachmentCount = static_cast<std::uint32_t>(blends.size());
  blend.pAttachments = blends.data();
  // Whatever is listed here must be set in the command buffer before a draw, because the pipeline
  // holds no value for it.
  const std::array<VkDynamicState, 4> dynamic_states{VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR,
                                                     VK_DYNAMIC_STATE_BLEND_CONSTANTS, VK_DYNAMIC_STATE_STENCIL_REFERENCE};
  VkPipelineDynamicStateCreateInfo dynamic{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
  dynamic.dynamicStateCount = static_cast<std::uint32_t>(dynamic_states.size());
  dynamic.pDynamicStates = dynamic_states.data();

  // Takes the place of a render pass object: chained through pNext, it tells the driver the
  // attachment formats, while renderPass in the main info stays null.
  VkPipelineRenderingCreateInfo rendering{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
  // Each set bit is a view to render, so 0b11 draws to views 0 and 1, and 0 turns multiview off.
  rendering.viewMask = d.multiview;
  rendering.colorAttachmentCount = static_cast<std::uint32_t>(colour_formats.size());
  rendering.pColorAttachmentFormats = colour_formats.data();
  if (d.depth_stencil) {
    // A combined format fills both fields with the same VkFormat. A depth-only one leaves the
    // stencil field at VK_FORMAT_UNDEFINED, which is zero and means no such attachment.
    const FormatFacts f = format_facts(d.depth_stencil->format);
    const VkFormat df = device->format_of(d.depth_stencil->format);
    if (f.has_depth) rendering.depthAttachmentFormat = df;
    if (f.has_stencil) rendering.stencilAttachmentFormat = df;
  }

  VkGraphicsPipelineCreateInfo info{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
  info.pNext = &rendering;
  info.stageCount = static_cast<std::uint32_t>(stages.size());
  info.pStages = stages.data();
  info.pVertexInputState = &vertex;
  info.pInputAssemblyState = &assembly;
  info.pViewportState = &viewport;
  info.pRasterizationState = &raster;
  info.pMultisampleState = &multisample;
  info.pDepthStencilState = &depth;
  info.pColorBlendState = &blend;
  info.pDynamicState = &dynamic;
  info.layout = layout->layout;
  VkPipeline pipeline = VK_NULL_HANDLE;
  const VkResult r = device->fns().vkCreateGraphicsPipelines(device->handle(), cache, 1, &info, nullptr, &pipeline);
  if (r != VK_SUCCESS) return fw::unexpected(internal_error("vkCreateGraphicsPipelines failed with VkResult " + std::to_string(static_cast<int>(r))));
  return NativeHandle(std::make_shared<VulkanPipeline>(device, pipeline, VK_PIPELINE_BIND_POINT_GRAPHICS, layout->layout,
                                                       layout->set_count, layout->immediate_size,
                                                       assembly.primitiveRestartEnable == VK_TRUE));
}

}  // namespace kelvo::gpu_core::vulkan
