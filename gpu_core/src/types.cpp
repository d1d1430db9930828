#include "kelvo/gpu_core/types.hpp"

#include "kelvo/gpu_core/backend.hpp"

#include <algorithm>

namespace kelvo::gpu_core {

const char* object_kind_name(ObjectKind kind) {
  switch (kind) {
    case ObjectKind::Adapter: return "Adapter";
    case ObjectKind::Device: return "Device";
    case ObjectKind::Queue: return "Queue";
    case ObjectKind::Buffer: return "Buffer";
    case ObjectKind::Texture: return "Texture";
    case ObjectKind::TextureView: return "TextureView";
    case ObjectKind::Sampler: return "Sampler";
    case ObjectKind::BindGroupLayout: return "BindGroupLayout";
    case ObjectKind::BindGroup: return "BindGroup";
    case ObjectKind::PipelineLayout: return "PipelineLayout";
    case ObjectKind::ShaderModule: return "ShaderModule";
    case ObjectKind::RenderPipeline: return "RenderPipeline";
    case ObjectKind::ComputePipeline: return "ComputePipeline";
    case ObjectKind::PipelineCache: return "PipelineCache";
    case ObjectKind::QuerySet: return "QuerySet";
    case ObjectKind::CommandEncoder: return "CommandEncoder";
    case ObjectKind::CommandBuffer: return "CommandBuffer";
    case ObjectKind::Blas: return "Blas";
    case ObjectKind::Tlas: return "Tlas";
    case ObjectKind::Surface: return "Surface";
    case ObjectKind::StagingBuffer: return "StagingBuffer";
  }
  return "Object";
}

const char* backend_name(BackendKind k) {
  switch (k) {
    case BackendKind::Noop: return "noop";
    case BackendKind::Vulkan: return "vulkan";
    case BackendKind::Metal: return "metal";
    case BackendKind::Dx12: return "dx12";
    case BackendKind::Gl: return "gl";
    case BackendKind::BrowserWebGpu: return "webgpu";
  }
  return "?";
}

const char* shader_stage_name(ShaderStage s) {
  switch (s) {
    case ShaderStage::Vertex: return "vertex";
    case ShaderStage::Fragment: return "fragment";
    case ShaderStage::Compute: return "compute";
    case ShaderStage::Task: return "task";
    case ShaderStage::Mesh: return "mesh";
  }
  return "?";
}

const char* surface_status_name(SurfaceStatus s) {
  switch (s) {
    case SurfaceStatus::Good: return "good";
    case SurfaceStatus::Suboptimal: return "suboptimal";
    case SurfaceStatus::Timeout: return "timeout";
    case SurfaceStatus::Occluded: return "occluded";
    case SurfaceStatus::Outdated: return "outdated";
    case SurfaceStatus::Lost: return "lost";
  }
  return "?";
}

namespace {
struct FormatRow {
  TextureFormat format;
  const char* name;
  FormatFacts facts;
};
constexpr std::uint64_t kBc = feature::kTextureCompressionBc;
constexpr std::uint64_t kEtc = feature::kTextureCompressionEtc2;
constexpr FormatFacts plain(std::uint32_t bytes) { return FormatFacts{1, 1, bytes, false, false, false, false, 0}; }
constexpr FormatFacts srgb(std::uint32_t bytes) { return FormatFacts{1, 1, bytes, false, false, false, true, 0}; }
constexpr FormatFacts block(std::uint32_t w, std::uint32_t h, std::uint32_t bytes, bool is_srgb, std::uint64_t feat) {
  return FormatFacts{w, h, bytes, false, false, true, is_srgb, feat};
}
constexpr FormatFacts depth(std::uint32_t bytes, bool d, bool s, std::uint64_t feat = 0) {
  return FormatFacts{1, 1, bytes, d, s, false, false, feat};
}

// One row per format, in variant order.
constexpr FormatRow kFormats[] = {
    {TextureFormat::R8Unorm, "R8Unorm", plain(1)},
    {TextureFormat::R8Snorm, "R8Snorm", plain(1)},
    {TextureFormat::R8Uint, "R8Uint", plain(1)},
    {TextureFormat::R8Sint, "R8Sint", plain(1)},
    {TextureFormat::R16Uint, "R16Uint", plain(2)},
    {TextureFormat::R16Sint, "R16Sint", plain(2)},
    {TextureFormat::R16Unorm, "R16Unorm", plain(2)},
    {TextureFormat::R16Snorm, "R16Snorm", plain(2)},
    {TextureFormat::R16Float, "R16Float", plain(2)},
    {TextureFormat::Rg8Unorm, "Rg8Unorm", plain(2)},
    {TextureFormat::Rg8Snorm, "Rg8Snorm", plain(2)},
    {TextureFormat::Rg8Uint, "Rg8Uint", plain(2)},
    {TextureFormat::Rg8Sint, "Rg8Sint", plain(2)},
    {TextureFormat::R32Uint, "R32Uint", plain(4)},
    {TextureFormat::R32Sint, "R32Sint", plain(4)},
    {TextureFormat::R32Float, "R32Float", plain(4)},
    {TextureFormat::Rg16Uint, "Rg16Uint", plain(4)},
    {TextureFormat::Rg16Sint, "Rg16Sint", plain(4)},
    {TextureFormat::Rg16Unorm, "Rg16Unorm", plain(4)},
    {TextureFormat::Rg16Snorm, "Rg16Snorm", plain(4)},
    {TextureFormat::Rg16Float, "Rg16Float", plain(4)},
    {TextureFormat::Rgba8Unorm, "Rgba8Unorm", plain(4)},
    {TextureFormat::Rgba8UnormSrgb, "Rgba8UnormSrgb", srgb(4)},
    {TextureFormat::Rgba8Snorm, "Rgba8Snorm", plain(4)},
    {TextureFormat::Rgba8Uint, "Rgba8Uint", plain(4)},
    {TextureFormat::Rgba8Sint, "Rgba8Sint", plain(4)},
    {TextureFormat::Bgra8Unorm, "Bgra8Unorm", plain(4)},
    {TextureFormat::Bgra8UnormSrgb, "Bgra8UnormSrgb", srgb(4)},
    {TextureFormat::Rgb9e5Ufloat, "Rgb9e5Ufloat", plain(4)},
    {TextureFormat::Rgb10a2Uint, "Rgb10a2Uint", plain(4)},
    {TextureFormat::Rgb10a2Unorm, "Rgb10a2Unorm", plain(4)},
    {TextureFormat::Rg11b10Ufloat, "Rg11b10Ufloat", plain(4)},
    {TextureFormat::R64Uint, "R64Uint", plain(8)},
    {TextureFormat::Rg32Uint, "Rg32Uint", plain(8)},
    {TextureFormat::Rg32Sint, "Rg32Sint", plain(8)},
    {TextureFormat::Rg32Float, "Rg32Float", plain(8)},
    {TextureFormat::Rgba16Uint, "Rgba16Uint", plain(8)},
    {TextureFormat::Rgba16Sint, "Rgba16Sint", plain(8)},
    {TextureFormat::Rgba16Unorm, "Rgba16Unorm", plain(8)},
    {TextureFormat::Rgba16Snorm, "Rgba16Snorm", plain(8)},
    {TextureFormat::Rgba16Float, "Rgba16Float", plain(8)},
    {TextureFormat::Rgba32Uint, "Rgba32Uint", plain(16)},
    {TextureFormat::Rgba32Sint, "Rgba32Sint", plain(16)},
    {TextureFormat::Rgba32Float, "Rgba32Float", plain(16)},
    {TextureFormat::Stencil8, "Stencil8", depth(1, false, true)},
    {TextureFormat::Depth16Unorm, "Depth16Unorm", depth(2, true, false)},
    {TextureFormat::Depth24Plus, "Depth24Plus", depth(4, true, false)},
    {TextureFormat::Depth24PlusStencil8, "Depth24PlusStencil8", depth(4, true, true)},
    {TextureFormat::Depth32Float, "Depth32Float", depth(4, true, false)},
    {TextureFormat::Depth32FloatStencil8, "Depth32FloatStencil8", depth(8, true, true, feature::kDepth32FloatStencil8)},
    {TextureFormat::NV12, "NV12", plain(4)},
    {TextureFormat::P010, "P010", plain(4)},
    {TextureFormat::Bc1RgbaUnorm, "Bc1RgbaUnorm", block(4, 4, 8, false, kBc)},
    {TextureFormat::Bc1RgbaUnormSrgb, "Bc1RgbaUnormSrgb", block(4, 4, 8, true, kBc)},
    {TextureFormat::Bc2RgbaUnorm, "Bc2RgbaUnorm", block(4, 4, 16, false, kBc)},
    {TextureFormat::Bc2RgbaUnormSrgb, "Bc2RgbaUnormSrgb", block(4, 4, 16, true, kBc)},
    {TextureFormat::Bc3RgbaUnorm, "Bc3RgbaUnorm", block(4, 4, 16, false, kBc)},
    {TextureFormat::Bc3RgbaUnormSrgb, "Bc3RgbaUnormSrgb", block(4, 4, 16, true, kBc)},
    {TextureFormat::Bc4RUnorm, "Bc4RUnorm", block(4, 4, 8, false, kBc)},
    {TextureFormat::Bc4RSnorm, "Bc4RSnorm", block(4, 4, 8, false, kBc)},
    {TextureFormat::Bc5RgUnorm, "Bc5RgUnorm", block(4, 4, 16, false, kBc)},
    {TextureFormat::Bc5RgSnorm, "Bc5RgSnorm", block(4, 4, 16, false, kBc)},
    {TextureFormat::Bc6hRgbUfloat, "Bc6hRgbUfloat", block(4, 4, 16, false, kBc)},
    {TextureFormat::Bc6hRgbFloat, "Bc6hRgbFloat", block(4, 4, 16, false, kBc)},
    {TextureFormat::Bc7RgbaUnorm, "Bc7RgbaUnorm", block(4, 4, 16, false, kBc)},
    {TextureFormat::Bc7RgbaUnormSrgb, "Bc7RgbaUnormSrgb", block(4, 4, 16, true, kBc)},
    {TextureFormat::Etc2Rgb8Unorm, "Etc2Rgb8Unorm", block(4, 4, 8, false, kEtc)},
    {TextureFormat::Etc2Rgb8UnormSrgb, "Etc2Rgb8UnormSrgb", block(4, 4, 8, true, kEtc)},
    {TextureFormat::Etc2Rgb8A1Unorm, "Etc2Rgb8A1Unorm", block(4, 4, 8, false, kEtc)},
    {TextureFormat::Etc2Rgb8A1UnormSrgb, "Etc2Rgb8A1UnormSrgb", block(4, 4, 8, true, kEtc)},
    {TextureFormat::Etc2Rgba8Unorm, "Etc2Rgba8Unorm", block(4, 4, 16, false, kEtc)},
    {TextureFormat::Etc2Rgba8UnormSrgb, "Etc2Rgba8UnormSrgb", block(4, 4, 16, true, kEtc)},
    {TextureFormat::EacR11Unorm, "EacR11Unorm", block(4, 4, 8, false, kEtc)},
    {TextureFormat::EacR11Snorm, "EacR11Snorm", block(4, 4, 8, false, kEtc)},
    {TextureFormat::EacRg11Unorm, "EacRg11Unorm", block(4, 4, 16, false, kEtc)},
    {TextureFormat::EacRg11Snorm, "EacRg11Snorm", block(4, 4, 16, false, kEtc)},
    {TextureFormat::Astc4x4Unorm, "Astc4x4Unorm", block(4, 4, 16, false, feature::kTextureCompressionAstc)},
};
static_assert(static_cast<std::uint32_t>(TextureFormat::Rgba8Unorm) == 21);
static_assert(static_cast<std::uint32_t>(TextureFormat::Bgra8Unorm) == 26);
static_assert(static_cast<std::uint32_t>(TextureFormat::Rgba16Float) == 40);
static_assert(static_cast<std::uint32_t>(TextureFormat::Rgba32Float) == 43);
static_assert(static_cast<std::uint32_t>(TextureFormat::Bc1RgbaUnorm) == 52);
static_assert(static_cast<std::uint32_t>(TextureFormat::Astc4x4Unorm) == 76);
static_assert(sizeof(kFormats) / sizeof(kFormats[0]) == 77);
}  // namespace

const char* texture_format_name(TextureFormat f) { return kFormats[static_cast<std::uint32_t>(f)].name; }
FormatFacts format_facts(TextureFormat f) { return kFormats[static_cast<std::uint32_t>(f)].facts; }

bool limits_satisfied(const Limits& have, const Limits& want) {
#define KELVO_MAX(field) \
  if (want.field > have.field) return false;
#define KELVO_ALIGN(field) \
  if (want.field < have.field) return false;
  KELVO_MAX(max_texture_dimension_1d) KELVO_MAX(max_texture_dimension_2d) KELVO_MAX(max_texture_dimension_3d)
  KELVO_MAX(max_texture_array_layers) KELVO_MAX(max_bind_groups) KELVO_MAX(max_bindings_per_bind_group)
  KELVO_MAX(max_dynamic_uniform_buffers_per_pipeline_layout) KELVO_MAX(max_dynamic_storage_buffers_per_pipeline_layout)
  KELVO_MAX(max_sampled_textures_per_shader_stage) KELVO_MAX(max_samplers_per_shader_stage)
  KELVO_MAX(max_storage_buffers_per_shader_stage) KELVO_MAX(max_storage_textures_per_shader_stage)
  KELVO_MAX(max_uniform_buffers_per_shader_stage) KELVO_MAX(max_binding_array_elements_per_shader_stage)
  KELVO_MAX(max_uniform_buffer_binding_size) KELVO_MAX(max_storage_buffer_binding_size) KELVO_MAX(max_vertex_buffers)
  KELVO_MAX(max_buffer_size) KELVO_MAX(max_vertex_attributes) KELVO_MAX(max_vertex_buffer_array_stride)
  KELVO_ALIGN(min_uniform_buffer_offset_alignment) KELVO_ALIGN(min_storage_buffer_offset_alignment)
  KELVO_MAX(max_inter_stage_shader_components) KELVO_MAX(max_color_attachments)
  KELVO_MAX(max_color_attachment_bytes_per_sample) KELVO_MAX(max_compute_workgroup_storage_size)
  KELVO_MAX(max_compute_invocations_per_workgroup) KELVO_MAX(max_compute_workgroup_size_x)
  KELVO_MAX(max_compute_workgroup_size_y) KELVO_MAX(max_compute_workgroup_size_z)
  KELVO_MAX(max_compute_workgroups_per_dimension) KELVO_MAX(max_immediate_size) KELVO_MAX(max_blas_geometry_count)
  KELVO_MAX(max_tlas_instance_count)
#undef KELVO_MAX
#undef KELVO_ALIGN
  return true;
}

std::uint32_t HostTextureLayout::mip_width(std::uint32_t m) const { return std::max(1u, desc.size.width >> m); }
std::uint32_t HostTextureLayout::mip_height(std::uint32_t m) const {
  return desc.dimension == TextureDimension::D1 ? 1u : std::max(1u, desc.size.height >> m);
}
std::uint32_t HostTextureLayout::mip_slices(std::uint32_t m) const {
  if (desc.dimension == TextureDimension::D3) return std::max(1u, desc.size.depth_or_array_layers >> m);
  if (desc.dimension == TextureDimension::D1) return 1;
  return desc.size.depth_or_array_layers;
}
std::uint64_t HostTextureLayout::row_bytes(std::uint32_t m) const {
  return static_cast<std::uint64_t>((mip_width(m) + facts.block_width - 1) / facts.block_width) * facts.block_bytes;
}
std::uint32_t HostTextureLayout::block_rows(std::uint32_t m) const {
  return (mip_height(m) + facts.block_height - 1) / facts.block_height;
}

HostTextureLayout host_texture_layout(const TextureDescriptor& desc) {
  HostTextureLayout l;
  l.desc = desc;
  l.desc.label.clear();
  l.desc.view_formats.clear();
  l.facts = format_facts(desc.format);
  for (std::uint32_t m = 0; m < desc.mip_level_count; ++m) {
    l.mip_offsets.push_back(l.total_bytes);
    l.total_bytes += l.slice_bytes(m) * l.mip_slices(m) * desc.sample_count;
  }
  return l;
}

AdapterConfig default_adapter_config() {
  AdapterConfig c;
  c.info = AdapterInfo{.name = "Kelvo Software GPU (mid-range desktop profile)",
                       .vendor = 0x10DE,
                       .device = 0x2487,
                       .device_type = DeviceType::DiscreteGpu,
                       .driver = "kelvo-software",
                       .driver_info = "1.0.0",
                       .backend = BackendKind::Vulkan};
  c.features.webgpu = feature::kDepthClipControl | feature::kDepth32FloatStencil8 | feature::kTextureCompressionBc |
                      feature::kTimestampQuery | feature::kIndirectFirstInstance | feature::kShaderF16 |
                      feature::kRg11b10UfloatRenderable | feature::kFloat32Filterable;
  c.features.native = feature::kImmediates | feature::kTextureBindingArray | feature::kBufferBindingArray |
                      feature::kStorageResourceBindingArray |
                      feature::kSampledTextureAndStorageBufferArrayNonUniformIndexing |
                      feature::kPartiallyBoundBindingArray | feature::kMultiDrawIndirectCount |
                      feature::kPipelineStatisticsQuery | feature::kTimestampQueryInsidePasses |
                      feature::kTimestampQueryInsideEncoders | feature::kPipelineCache |
                      feature::kExperimentalRayQuery | feature::kAccelerationStructureBindingArray |
                      feature::kMultiview | feature::kClearTexture;
  c.limits = Limits{};
  c.downlevel = DownlevelCapabilities{};
  return c;
}

}  // namespace kelvo::gpu_core
