/*
 * Turns the core's enums into names, works out how a texture format is stored, compares limits and
 * builds stock adapter profiles. host_texture_layout takes a descriptor, looks up its format
 * facts, then sums the size of each mip level; the layout's own methods supply those sizes, and
 * executors later use them to find rows and slices. The remaining functions are lookups or
 * comparisons that depend on their arguments alone. Several of them rest on the order of an enum
 * or a variant, so reordering one changes results here.
 */
#include "kelvo/gpu_core/types.hpp"

#include "kelvo/gpu_core/backend.hpp"

#include <algorithm>
#include <bit>

namespace kelvo::gpu_core {

// There is no default case, so a compiler that checks enum switches can point out a kind added
// without a name. A value outside the enum falls through to "Object". The results are literals and
// may be kept for the whole run.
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

// Number of result values one query yields. Pipeline statistics give one per selected counter, so
// a mask with three known bits gives 3 and an empty mask gives 0; bits outside ALL are masked off
// before counting. Other query types give 1.
std::uint32_t query_result_words(const QuerySetDescriptor& desc) {
  if (desc.type != QueryType::PipelineStatistics) return 1;
  return static_cast<std::uint32_t>(std::popcount(desc.pipeline_statistics & pipeline_statistic::ALL));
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

// Both handles of a window system must be set. A variant holding none of these three window types
// is incomplete.
bool is_complete(const NativeWindow& window) {
  if (const auto* x = std::get_if<XlibWindow>(&window)) return x->display != nullptr && x->window != 0;
  if (const auto* x = std::get_if<XcbWindow>(&window)) return x->connection != nullptr && x->window != 0;
  if (const auto* w = std::get_if<WaylandWindow>(&window)) return w->display != nullptr && w->surface != nullptr;
  return false;
}

// The numbers are positions in the variant, so its alternatives must keep their order: moving one
// would give wrong names without a compile error. A variant left without a value also reaches
// "none".
const char* native_window_kind(const NativeWindow& window) {
  switch (window.index()) {
    case 1: return "Xlib";
    case 2: return "XCB";
    case 3: return "Wayland";
    default: return "none";
  }
}

namespace {
// Formats whose copy layout is the driver's still take bytes in the software
// back end's memory: one 32-bit word per texel, two for the 32-bit float
// depth with its stencil.
std::uint32_t stored_bytes_without_copy_layout(TextureFormat f) {
  return f == TextureFormat::Depth32FloatStencil8 ? 8u : 4u;
}

// The device feature a format needs, or 0 for none. The families are found by enum range, so each
// must stay contiguous. The last test has no upper bound: any format placed after the ASTC ones
// would count as ASTC unless an earlier test catches it.
std::uint64_t required_feature(TextureFormat f) {
  using F = TextureFormat;
  if (f == F::Depth32FloatStencil8) return feature::DEPTH32_FLOAT_STENCIL8;
  if (f >= F::Bc1RgbaUnorm && f <= F::Bc7RgbaUnormSrgb) return feature::TEXTURE_COMPRESSION_BC;
  if (f >= F::Etc2Rgb8Unorm && f <= F::EacRg11Snorm) return feature::TEXTURE_COMPRESSION_ETC2;
  if (f >= F::Astc4x4Unorm) return feature::TEXTURE_COMPRESSION_ASTC;
  return 0;
}

// These pin positions in the framework's enum. A format inserted ahead of one of them shifts its
// number and stops the build, before the range tests above could sort formats into the wrong
// family.
static_assert(static_cast<std::uint32_t>(TextureFormat::Rgba8Unorm) == 21);
static_assert(static_cast<std::uint32_t>(TextureFormat::Bgra8Unorm) == 26);
static_assert(static_cast<std::uint32_t>(TextureFormat::Rgba16Float) == 40);
static_assert(static_cast<std::uint32_t>(TextureFormat::Rgba32Float) == 43);
static_assert(static_cast<std::uint32_t>(TextureFormat::Bc1RgbaUnorm) == 52);
static_assert(static_cast<std::uint32_t>(TextureFormat::Astc4x4Unorm) == 76);
}  // namespace

// The format's name is the framework's (a literal, so the pointer stays valid).
const char* texture_format_name(TextureFormat f) { return fw::to_string(f).data(); }

FormatFacts format_facts(TextureFormat f) {
  const fw::BlockDimensions block = fw::block_dimensions(f);
  FormatFacts out;
  out.block_width = block.width;
  out.block_height = block.height;
  // A format without a single copy size still gets a stored size, which the layout needs to
  // compute its rows.
  out.block_bytes = fw::block_copy_size(f).value_or(stored_bytes_without_copy_layout(f));
  out.has_depth = fw::has_depth_aspect(f);
  out.has_stencil = fw::has_stencil_aspect(f);
  out.compressed = fw::is_compressed(f);
  out.srgb = fw::is_srgb(f);
  out.required_webgpu_feature = required_feature(f);
  return out;
}

// True when every limit listed below is met; equal values pass. A field added to Limits is not
// compared until it is listed here too.
bool limits_satisfied(const Limits& have, const Limits& want) {
#define KELVO_MAX(field) \
  if (want.field > have.field) return false;
// Alignments run the other way: a smaller one asks for more. If the adapter has 256, a request for
// 64 fails, while 512 passes because each multiple of 512 is also a multiple of 256.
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

// Each level halves the size, rounding down, and stops at 1: a width of 5 gives 5, 2, 1, 1.
std::uint32_t HostTextureLayout::mip_width(std::uint32_t m) const { return std::max(1u, desc.size.width >> m); }
std::uint32_t HostTextureLayout::mip_height(std::uint32_t m) const {
  return desc.dimension == TextureDimension::D1 ? 1u : std::max(1u, desc.size.height >> m);
}
// The depth of a 3D texture shrinks with the level as width does, but array layers do not: a 2D
// array of 6 layers has 6 at each level.
std::uint32_t HostTextureLayout::mip_slices(std::uint32_t m) const {
  if (desc.dimension == TextureDimension::D3) return std::max(1u, desc.size.depth_or_array_layers >> m);
  if (desc.dimension == TextureDimension::D1) return 1;
  return desc.size.depth_or_array_layers;
}
// Rounds up to whole blocks, since a level's edge need not fall on a block boundary: width 10 with
// 4-wide blocks of 8 bytes gives (10 + 3) / 4 = 3 blocks, 24 bytes. The cast makes the product
// 64-bit.
std::uint64_t HostTextureLayout::row_bytes(std::uint32_t m) const {
  return static_cast<std::uint64_t>((mip_width(m) + facts.block_width - 1) / facts.block_width) * facts.block_bytes;
}
std::uint32_t HostTextureLayout::block_rows(std::uint32_t m) const {
  return (mip_height(m) + facts.block_height - 1) / facts.block_height;
}

std::vector<std::byte> Backend::read_texture(const TextureTarget& src) {
  const HostTextureLayout& l = *src.layout;
  auto slice = src.memory->bytes().subspan(l.slice_offset(src.mip_level, src.origin.z), l.slice_bytes(src.mip_level));
  return {slice.begin(), slice.end()};
}

HostTextureLayout host_texture_layout(const TextureDescriptor& desc) {
  HostTextureLayout l;
  l.desc = desc;
  l.desc.label.clear();
  // The view formats stay: a Vulkan image allows views of another format
  // (an sRGB view of a linear texture) only when it is created mutable.
  l.facts = format_facts(desc.format);
  // Levels lie one after another, so each offset is the total before that level is added. With one
  // slice and one sample, levels of 64 and 16 bytes get offsets 0 and 64 and a total of 80. desc
  // and facts must be set first, as the level sizes come from them.
  for (std::uint32_t m = 0; m < desc.mip_level_count; ++m) {
    l.mip_offsets.push_back(l.total_bytes);
    l.total_bytes += l.slice_bytes(m) * l.mip_slices(m) * desc.sample_count;
  }
  return l;
}

AdapterConfig default_adapter_config() {
  AdapterConfig c;
  // The software core says what it is: a CPU device of no driver back end
  // (tests that need a Vulkan-reporting adapter configure one). It records
  // acceleration structures but traces no ray, so it claims neither ray
  // queries nor structure arrays: a renderer that saw them would pick its
  // traced path and draw nothing it traced. Tests of the structures'
  // bookkeeping configure an adapter that claims them.
  c.info = AdapterInfo{.name = "Kelvo software core (mid-range desktop profile)",
                       .vendor = 0,
                       .device = 0,
                       .device_type = DeviceType::Cpu,
                       .driver = "kelvo-software",
                       .driver_info = "1.0.0",
                       .backend = BackendKind::Noop};
  // BC is the one compressed family claimed; ETC2 and ASTC formats need features this profile
  // lacks, as required_feature shows.
  c.features.webgpu = feature::DEPTH_CLIP_CONTROL | feature::DEPTH32_FLOAT_STENCIL8 | feature::TEXTURE_COMPRESSION_BC |
                      feature::TIMESTAMP_QUERY | feature::INDIRECT_FIRST_INSTANCE | feature::SHADER_F16 |
                      feature::RG11B10_UFLOAT_RENDERABLE | feature::FLOAT32_FILTERABLE;
  c.features.native = feature::IMMEDIATES | feature::TEXTURE_BINDING_ARRAY | feature::BUFFER_BINDING_ARRAY |
                      feature::STORAGE_RESOURCE_BINDING_ARRAY |
                      feature::SAMPLED_TEXTURE_AND_STORAGE_BUFFER_ARRAY_NON_UNIFORM_INDEXING |
                      feature::PARTIALLY_BOUND_BINDING_ARRAY | feature::MULTI_DRAW_INDIRECT_COUNT |
                      feature::PIPELINE_STATISTICS_QUERY | feature::TIMESTAMP_QUERY_INSIDE_PASSES |
                      feature::TIMESTAMP_QUERY_INSIDE_ENCODERS | feature::PIPELINE_CACHE |
                      feature::MULTIVIEW | feature::CLEAR_TEXTURE | feature::TEXTURE_ADAPTER_SPECIFIC_FORMAT_FEATURES;
  // The struct's own defaults, so a device asking for default limits passes limits_satisfied on
  // equal values.
  c.limits = Limits{};
  c.downlevel = DownlevelCapabilities{};
  return c;
}

// Limits in line with WebGL2, for content that must run there. Fields not set below keep the
// defaults of Limits, among them both offset alignments and max_color_attachment_bytes_per_sample.
Limits downlevel_webgl2_limits() {
  Limits l;
  l.max_texture_dimension_1d = 2048;
  l.max_texture_dimension_2d = 2048;
  l.max_texture_dimension_3d = 256;
  l.max_texture_array_layers = 256;
  l.max_bind_groups = 4;
  l.max_bindings_per_bind_group = 1000;
  l.max_dynamic_uniform_buffers_per_pipeline_layout = 8;
  l.max_dynamic_storage_buffers_per_pipeline_layout = 0;
  l.max_sampled_textures_per_shader_stage = 16;
  l.max_samplers_per_shader_stage = 16;
  l.max_storage_buffers_per_shader_stage = 0;
  l.max_storage_textures_per_shader_stage = 0;
  l.max_uniform_buffers_per_shader_stage = 11;
  l.max_binding_array_elements_per_shader_stage = 0;
  l.max_uniform_buffer_binding_size = 16384;
  l.max_storage_buffer_binding_size = 0;
  l.max_vertex_buffers = 8;
  l.max_buffer_size = 1ull << 28;
  l.max_vertex_attributes = 16;
  l.max_vertex_buffer_array_stride = 255;
  l.max_inter_stage_shader_components = 31;
  l.max_color_attachments = 4;
  // Zero means no compute at all: a request for even one invocation compares 1 > 0 in
  // limits_satisfied and is refused.
  l.max_compute_workgroup_storage_size = 0;
  l.max_compute_invocations_per_workgroup = 0;
  l.max_compute_workgroup_size_x = 0;
  l.max_compute_workgroup_size_y = 0;
  l.max_compute_workgroup_size_z = 0;
  l.max_compute_workgroups_per_dimension = 0;
  l.max_immediate_size = 0;
  l.max_blas_geometry_count = 0;
  l.max_tlas_instance_count = 0;
  return l;
}

}  // namespace kelvo::gpu_core
