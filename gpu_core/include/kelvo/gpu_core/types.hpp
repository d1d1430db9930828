#pragma once
// Plain records of the GPU core: capabilities, formats, usages and the
// descriptors every creation call takes. References between objects are ids.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fw/gpu_types/blend_state.hpp"
#include "fw/gpu_types/descriptors.hpp"
#include "kelvo/gpu_core/id.hpp"
#include "kelvo/gpu_core/native_window.hpp"

namespace kelvo::gpu_core {

enum class BackendKind : std::uint8_t { Noop = 0, Vulkan = 1, Metal = 2, Dx12 = 3, Gl = 4, BrowserWebGpu = 5 };
inline constexpr std::uint32_t ALL_BACKENDS_MASK = 0x3F;
inline constexpr std::uint32_t backend_bit(BackendKind k) { return 1u << static_cast<std::uint32_t>(k); }
const char* backend_name(BackendKind k);

enum class DeviceType : std::uint8_t { Other, IntegratedGpu, DiscreteGpu, VirtualGpu, Cpu };
enum class PowerPreference : std::uint32_t { None = 0, LowPower = 1, HighPerformance = 2 };

struct AdapterInfo {
  std::string name;
  std::uint32_t vendor = 0;
  std::uint32_t device = 0;
  DeviceType device_type = DeviceType::DiscreteGpu;
  std::string driver;
  std::string driver_info;
  BackendKind backend = BackendKind::Vulkan;
  friend bool operator==(const AdapterInfo&, const AdapterInfo&) = default;
};

// Feature words: the core's own features first, then the web GPU standard's.
struct Features {
  std::uint64_t native = 0;
  std::uint64_t webgpu = 0;
  bool contains(const Features& o) const { return (native & o.native) == o.native && (webgpu & o.webgpu) == o.webgpu; }
  friend bool operator==(const Features&, const Features&) = default;
};

namespace feature {
// Web GPU standard word.
inline constexpr std::uint64_t DEPTH_CLIP_CONTROL = 1ull << 0;
inline constexpr std::uint64_t DEPTH32_FLOAT_STENCIL8 = 1ull << 1;
inline constexpr std::uint64_t TEXTURE_COMPRESSION_BC = 1ull << 2;
inline constexpr std::uint64_t TEXTURE_COMPRESSION_ETC2 = 1ull << 3;
inline constexpr std::uint64_t TEXTURE_COMPRESSION_ASTC = 1ull << 4;
inline constexpr std::uint64_t TIMESTAMP_QUERY = 1ull << 5;
inline constexpr std::uint64_t INDIRECT_FIRST_INSTANCE = 1ull << 6;
inline constexpr std::uint64_t SHADER_F16 = 1ull << 7;
inline constexpr std::uint64_t RG11B10_UFLOAT_RENDERABLE = 1ull << 8;
inline constexpr std::uint64_t FLOAT32_FILTERABLE = 1ull << 9;
// A fragment output with two blend sources (`enable dual_source_blending;`,
// `@blend_src`): Vulkan's dualSrcBlend.
inline constexpr std::uint64_t DUAL_SOURCE_BLENDING = 1ull << 10;
// The 17 extra storage texel formats (`enable texture_formats_tier1;`):
// Vulkan's shaderStorageImageExtendedFormats.
inline constexpr std::uint64_t TEXTURE_FORMATS_TIER1 = 1ull << 11;
// Core's own word.
inline constexpr std::uint64_t IMMEDIATES = 1ull << 0;
inline constexpr std::uint64_t TEXTURE_BINDING_ARRAY = 1ull << 1;
inline constexpr std::uint64_t BUFFER_BINDING_ARRAY = 1ull << 2;
inline constexpr std::uint64_t STORAGE_RESOURCE_BINDING_ARRAY = 1ull << 3;
inline constexpr std::uint64_t SAMPLED_TEXTURE_AND_STORAGE_BUFFER_ARRAY_NON_UNIFORM_INDEXING = 1ull << 4;
inline constexpr std::uint64_t PARTIALLY_BOUND_BINDING_ARRAY = 1ull << 5;
inline constexpr std::uint64_t MULTI_DRAW_INDIRECT_COUNT = 1ull << 6;
inline constexpr std::uint64_t PIPELINE_STATISTICS_QUERY = 1ull << 7;
inline constexpr std::uint64_t TIMESTAMP_QUERY_INSIDE_PASSES = 1ull << 8;
inline constexpr std::uint64_t TIMESTAMP_QUERY_INSIDE_ENCODERS = 1ull << 9;
inline constexpr std::uint64_t PIPELINE_CACHE = 1ull << 10;
inline constexpr std::uint64_t EXPERIMENTAL_RAY_QUERY = 1ull << 11;
inline constexpr std::uint64_t ACCELERATION_STRUCTURE_BINDING_ARRAY = 1ull << 12;
inline constexpr std::uint64_t EXPERIMENTAL_MESH_SHADER = 1ull << 13;
inline constexpr std::uint64_t MULTIVIEW = 1ull << 14;
inline constexpr std::uint64_t CLEAR_TEXTURE = 1ull << 15;
// Texture formats may offer more than the standard's usages on this adapter.
inline constexpr std::uint64_t TEXTURE_ADAPTER_SPECIFIC_FORMAT_FEATURES = 1ull << 16;
// Buffers in device-local memory may be mapped (cheap on unified memory).
inline constexpr std::uint64_t MAPPABLE_PRIMARY_BUFFERS = 1ull << 17;
inline constexpr std::uint64_t TEXTURE_COMPRESSION_ASTC_HDR = 1ull << 18;
// Subgroup built-ins and operations in compute and fragment shaders
// (`enable subgroups;`): ballot, vote, shuffle, broadcast and arithmetic.
inline constexpr std::uint64_t SUBGROUP = 1ull << 19;
// The fragment built-in `primitive_index` (`enable primitive_index;`).
inline constexpr std::uint64_t SHADER_PRIMITIVE_INDEX = 1ull << 20;
// Storage images whose texel format SPIR-V cannot name (bgra8unorm) may be
// read: Vulkan's shaderStorageImageReadWithoutFormat.
inline constexpr std::uint64_t STORAGE_IMAGE_READ_WITHOUT_FORMAT = 1ull << 21;
// Uniform buffers may use the storage layout (matCx2 columns 8 bytes apart,
// f16 members at any aligned offset): Vulkan's uniformBufferStandardLayout.
inline constexpr std::uint64_t UNIFORM_BUFFER_STANDARD_LAYOUT = 1ull << 22;
}  // namespace feature

struct Limits {
  std::uint32_t max_texture_dimension_1d = 16384;
  std::uint32_t max_texture_dimension_2d = 16384;
  std::uint32_t max_texture_dimension_3d = 2048;
  std::uint32_t max_texture_array_layers = 2048;
  std::uint32_t max_bind_groups = 8;
  std::uint32_t max_bindings_per_bind_group = 1000;
  std::uint32_t max_dynamic_uniform_buffers_per_pipeline_layout = 8;
  std::uint32_t max_dynamic_storage_buffers_per_pipeline_layout = 4;
  std::uint32_t max_sampled_textures_per_shader_stage = 16;
  std::uint32_t max_samplers_per_shader_stage = 16;
  std::uint32_t max_storage_buffers_per_shader_stage = 8;
  std::uint32_t max_storage_textures_per_shader_stage = 8;
  std::uint32_t max_uniform_buffers_per_shader_stage = 12;
  std::uint32_t max_binding_array_elements_per_shader_stage = 500000;
  std::uint32_t max_uniform_buffer_binding_size = 65536;
  std::uint32_t max_storage_buffer_binding_size = 134217728;
  std::uint32_t max_vertex_buffers = 16;
  std::uint64_t max_buffer_size = 1ull << 30;
  std::uint32_t max_vertex_attributes = 32;
  std::uint32_t max_vertex_buffer_array_stride = 2048;
  std::uint32_t min_uniform_buffer_offset_alignment = 256;
  std::uint32_t min_storage_buffer_offset_alignment = 256;
  std::uint32_t max_inter_stage_shader_components = 60;
  std::uint32_t max_color_attachments = 8;
  std::uint32_t max_color_attachment_bytes_per_sample = 32;
  std::uint32_t max_compute_workgroup_storage_size = 32768;
  std::uint32_t max_compute_invocations_per_workgroup = 1024;
  std::uint32_t max_compute_workgroup_size_x = 1024;
  std::uint32_t max_compute_workgroup_size_y = 1024;
  std::uint32_t max_compute_workgroup_size_z = 64;
  std::uint32_t max_compute_workgroups_per_dimension = 65535;
  std::uint32_t max_immediate_size = 128;
  std::uint32_t max_blas_geometry_count = 1u << 24;
  std::uint32_t max_tlas_instance_count = 1u << 24;
  friend bool operator==(const Limits&, const Limits&) = default;
};

// The down-level limits a WebGL2 context guarantees: small textures, no
// storage buffers or textures, no compute.
Limits downlevel_webgl2_limits();

// true when every limit of `want` is within what `have` offers (maximums not
// above, alignments not below).
bool limits_satisfied(const Limits& have, const Limits& want);

namespace downlevel {
inline constexpr std::uint32_t COMPUTE_SHADERS = 1u << 0;
inline constexpr std::uint32_t FRAGMENT_WRITABLE_STORAGE = 1u << 1;
inline constexpr std::uint32_t INDIRECT_EXECUTION = 1u << 2;
inline constexpr std::uint32_t BASE_VERTEX = 1u << 3;  // draws may start at a base vertex
inline constexpr std::uint32_t READ_ONLY_DEPTH_STENCIL = 1u << 4;
inline constexpr std::uint32_t NON_POWER_OF_TWO_MIPMAPPED_TEXTURES = 1u << 5;
inline constexpr std::uint32_t CUBE_ARRAY_TEXTURES = 1u << 6;
inline constexpr std::uint32_t COMPARISON_SAMPLERS = 1u << 7;
inline constexpr std::uint32_t INDEPENDENT_BLEND = 1u << 8;
inline constexpr std::uint32_t VERTEX_STORAGE = 1u << 9;
inline constexpr std::uint32_t ANISOTROPIC_FILTERING = 1u << 10;
inline constexpr std::uint32_t FRAGMENT_STORAGE = 1u << 11;
inline constexpr std::uint32_t MULTISAMPLED_SHADING = 1u << 12;
inline constexpr std::uint32_t DEPTH_TEXTURE_AND_BUFFER_COPIES = 1u << 13;
inline constexpr std::uint32_t WEBGPU_COMPLIANT = 0x3FFF;
}  // namespace downlevel

struct DownlevelCapabilities {
  std::uint32_t flags = downlevel::WEBGPU_COMPLIANT;
  std::uint8_t shader_model = 5;  // 5 = SM5
  friend bool operator==(const DownlevelCapabilities&, const DownlevelCapabilities&) = default;
};

namespace buffer_usage {
inline constexpr std::uint32_t MAP_READ = 1, MAP_WRITE = 2, COPY_SRC = 4, COPY_DST = 8, INDEX = 16, VERTEX = 32,
                               UNIFORM = 64, STORAGE = 128, INDIRECT = 256, QUERY_RESOLVE = 512,
                               BLAS_INPUT = 1024, TLAS_INPUT = 2048;
}
namespace texture_usage {
inline constexpr std::uint32_t COPY_SRC = 1, COPY_DST = 2, TEXTURE_BINDING = 4, STORAGE_BINDING = 8,
                               RENDER_ATTACHMENT = 16;
}

// The GPU vocabulary (formats, aspects, extents, view and sampler
// descriptors, address, filter and compare modes) has one definition in the
// framework's GPU types; the core names the same types so no layer converts
// them. Only the texture descriptor differs: see below.
using TextureFormat = fw::TextureFormat;
using TextureDimension = fw::TextureDimension;
using TextureViewDimension = fw::TextureViewDimension;
using TextureAspect = fw::TextureAspect;
using Extent3d = fw::Extent3d;
using TextureViewDescriptor = fw::TextureViewDescriptor;
using AddressMode = fw::AddressMode;
using FilterMode = fw::FilterMode;
using CompareFunction = fw::CompareFunction;
using SamplerBorderColor = fw::SamplerBorderColor;
using Face = fw::Face;
using FrontFace = fw::FrontFace;
using DepthBiasState = fw::DepthBiasState;
using SamplerDescriptor = fw::SamplerDescriptor;
using BlendFactor = fw::BlendFactor;
using BlendOperation = fw::BlendOperation;
using BlendComponent = fw::BlendComponent;
using BlendState = fw::BlendState;

const char* texture_format_name(TextureFormat f);

// Storage facts of a format as the software back end keeps it in memory.
struct FormatFacts {
  std::uint32_t block_width = 1;
  std::uint32_t block_height = 1;
  std::uint32_t block_bytes = 4;  // bytes of one block as stored and copied
  bool has_depth = false;
  bool has_stencil = false;
  bool compressed = false;
  bool srgb = false;
  std::uint64_t required_webgpu_feature = 0;  // 0: always available
};
FormatFacts format_facts(TextureFormat f);

struct Origin3d {
  std::uint32_t x = 0, y = 0, z = 0;
};

struct BufferDescriptor {
  std::string label;
  std::uint64_t size = 0;
  std::uint32_t usage = 0;
  bool mapped_at_creation = false;
};

// The object model's texture descriptor keeps usages as the raw word it
// validates (no usage at all is an error it must be able to see), and its
// defaults are the core's, not an image asset's. The framework's descriptor
// reaches it through to_core (framework_descriptors.hpp).
struct TextureDescriptor {
  std::string label;
  Extent3d size;
  std::uint32_t mip_level_count = 1;
  std::uint32_t sample_count = 1;
  TextureDimension dimension = TextureDimension::D2;
  TextureFormat format = TextureFormat::Rgba8Unorm;
  std::uint32_t usage = 0;
  std::vector<TextureFormat> view_formats;
  friend bool operator==(const TextureDescriptor&, const TextureDescriptor&) = default;
};

enum class BindingKind : std::uint8_t { UniformBuffer, StorageBuffer, ReadOnlyStorageBuffer, Sampler, Texture, StorageTexture, AccelerationStructure };

struct BindGroupLayoutEntry {
  std::uint32_t binding = 0;
  std::uint32_t visibility = 0;  // shader stage bits: 1 vertex, 2 fragment, 4 compute
  BindingKind kind = BindingKind::UniformBuffer;
  bool has_dynamic_offset = false;
  std::optional<std::uint32_t> count;  // binding array length
};

struct BindGroupLayoutDescriptor {
  std::string label;
  std::vector<BindGroupLayoutEntry> entries;
};

struct BufferBinding {
  BufferId buffer;
  std::uint64_t offset = 0;
  std::optional<std::uint64_t> size;
  friend bool operator==(const BufferBinding&, const BufferBinding&) = default;
};

struct BindingResource {
  enum class Kind : std::uint8_t { Buffer, BufferArray, Sampler, SamplerArray, TextureView, TextureViewArray, AccelerationStructure, AccelerationStructureArray };
  Kind kind = Kind::Buffer;
  std::vector<BufferBinding> buffers;       // Buffer: one; BufferArray: n
  std::vector<SamplerId> samplers;
  std::vector<TextureViewId> views;
  std::vector<TlasId> acceleration_structures;
  friend bool operator==(const BindingResource&, const BindingResource&) = default;
};

struct BindGroupEntry {
  std::uint32_t binding = 0;
  BindingResource resource;
  friend bool operator==(const BindGroupEntry&, const BindGroupEntry&) = default;
};

struct BindGroupDescriptor {
  std::string label;
  BindGroupLayoutId layout;
  std::vector<BindGroupEntry> entries;
  friend bool operator==(const BindGroupDescriptor&, const BindGroupDescriptor&) = default;
};

struct PipelineLayoutDescriptor {
  std::string label;
  std::vector<std::optional<BindGroupLayoutId>> bind_group_layouts;  // at most 8 slots
  std::uint32_t immediate_size = 0;
};

// The six run-time checks a module can be compiled with.
struct ShaderRuntimeChecks {
  bool bounds_checks = true;
  bool force_loop_bounding = true;
  bool ray_query_initialization_tracking = true;
  bool task_shader_dispatch_tracking = true;
  bool mesh_shader_primitive_indices_clamp = true;
  bool integer_division_checks = true;
  static ShaderRuntimeChecks none() { return {false, false, false, false, false, false}; }
};

struct ShaderModuleDescriptor {
  std::string label;
  std::string wgsl;
  ShaderRuntimeChecks runtime_checks;
};

enum class ShaderStage : std::uint8_t { Vertex, Fragment, Compute, Task, Mesh };
const char* shader_stage_name(ShaderStage s);

struct EntryPointInfo {
  std::string name;
  ShaderStage stage = ShaderStage::Compute;
  std::array<std::uint32_t, 3> workgroup_size{1, 1, 1};
};

struct ProgrammableStage {
  ShaderModuleId module;
  std::optional<std::string> entry_point;
  std::vector<std::pair<std::string, double>> constants;  // later pair of a name wins
  bool zero_initialize_workgroup_memory = true;
};

enum class VertexStepMode : std::uint8_t { Vertex, Instance };
struct VertexAttribute {
  std::uint32_t format = 0;
  std::uint64_t offset = 0;
  std::uint32_t shader_location = 0;
};
struct VertexBufferLayout {
  std::uint64_t array_stride = 0;
  VertexStepMode step_mode = VertexStepMode::Vertex;
  std::vector<VertexAttribute> attributes;
};

// A target without a blend state is overwritten; with one, each of colour
// and alpha is src × src_factor (op) dst × dst_factor. Straight alpha is
// `BlendState::alpha_blending()`, premultiplied alpha
// `BlendState::premultiplied_alpha_blending()`.
struct ColorTargetState {
  TextureFormat format = TextureFormat::Rgba8Unorm;
  std::uint32_t write_mask = 0xF;
  std::optional<BlendState> blend;
};

struct DepthStencilState {
  TextureFormat format = TextureFormat::Depth32Float;
  bool depth_write_enabled = true;
  CompareFunction depth_compare = CompareFunction::Less;
  DepthBiasState bias;
};

struct RenderPipelineDescriptor {
  std::string label;
  std::optional<PipelineLayoutId> layout;
  ProgrammableStage vertex;  // for a mesh pipeline: the mesh stage
  std::optional<ProgrammableStage> task;  // mesh pipelines only
  bool is_mesh_pipeline = false;
  std::vector<std::optional<VertexBufferLayout>> vertex_buffers;
  std::uint32_t primitive_topology = 3;  // triangle list
  // Strip topologies only: the index format whose all-ones value restarts
  // the strip (0xFFFF, 0xFFFFFFFF); indexed draws must bind that format.
  std::optional<fw::IndexFormat> strip_index_format;
  FrontFace front_face = FrontFace::Ccw;
  std::optional<Face> cull_mode;  // none: both faces drawn
  // No clipping against the near and far planes: depth is clamped to the
  // viewport's depth range instead (shadow casters behind a cascade's near
  // plane still land on it). Needs DEPTH_CLIP_CONTROL on the device.
  bool unclipped_depth = false;
  std::optional<DepthStencilState> depth_stencil;
  std::uint32_t sample_count = 1;
  // Multisampled targets: the fragment's output alpha becomes sample coverage.
  bool alpha_to_coverage = false;
  std::optional<ProgrammableStage> fragment;
  std::vector<std::optional<ColorTargetState>> targets;
  std::uint32_t multiview = 0;
  std::optional<PipelineCacheId> cache;
};

struct ComputePipelineDescriptor {
  std::string label;
  std::optional<PipelineLayoutId> layout;
  ProgrammableStage stage;
  std::optional<PipelineCacheId> cache;
};

struct PipelineCacheDescriptor {
  std::string label;
  std::optional<std::vector<std::uint8_t>> data;
  bool fallback = true;  // on unusable data start empty instead of failing
};

enum class QueryType : std::uint8_t { Occlusion, Timestamp, PipelineStatistics };
// The counters a pipeline-statistics query keeps. A resolved query holds one
// u64 per counted statistic, in the order of these bits.
namespace pipeline_statistic {
inline constexpr std::uint32_t VERTEX_SHADER_INVOCATIONS = 1u << 0;
inline constexpr std::uint32_t CLIPPER_INVOCATIONS = 1u << 1;
inline constexpr std::uint32_t CLIPPER_PRIMITIVES_OUT = 1u << 2;
inline constexpr std::uint32_t FRAGMENT_SHADER_INVOCATIONS = 1u << 3;
inline constexpr std::uint32_t COMPUTE_SHADER_INVOCATIONS = 1u << 4;
inline constexpr std::uint32_t ALL = (1u << 5) - 1;
}  // namespace pipeline_statistic
struct QuerySetDescriptor {
  std::string label;
  QueryType type = QueryType::Timestamp;
  std::uint32_t count = 0;
  std::uint32_t pipeline_statistics = pipeline_statistic::ALL;  // statistics sets only
};
// u64 words one resolved query of the set takes (statistics: one per counter).
std::uint32_t query_result_words(const QuerySetDescriptor& desc);

struct CommandEncoderDescriptor {
  std::string label;
};

struct BlasTriangleSize {
  std::uint32_t vertex_format = 0;
  std::uint32_t vertex_count = 0;
  std::optional<std::uint32_t> index_format;
  std::optional<std::uint32_t> index_count;
  std::uint8_t flags = 0;
};
struct BlasAabbSize {
  std::uint32_t primitive_count = 0;
  std::uint8_t flags = 0;
};
struct BlasDescriptor {
  std::string label;
  std::uint32_t flags = 0;  // bit 0: allow compaction
  std::uint32_t update_mode = 0;
  std::vector<BlasTriangleSize> triangles;
  std::vector<BlasAabbSize> aabbs;
};
inline constexpr std::uint32_t BLAS_ALLOW_COMPACTION = 1;
struct TlasDescriptor {
  std::string label;
  std::uint32_t max_instances = 0;
  std::uint32_t flags = 0;
  std::uint32_t update_mode = 0;
};

enum class MapMode : std::uint8_t { Read = 0, Write = 1 };

// Present and alpha modes of a surface configuration.
enum class PresentMode : std::uint8_t { AutoVsync, AutoNoVsync, Fifo, FifoRelaxed, Immediate, Mailbox };
enum class CompositeAlphaMode : std::uint8_t { Auto, Opaque, PreMultiplied, PostMultiplied, Inherit };

struct SurfaceConfiguration {
  std::uint32_t usage = texture_usage::RENDER_ATTACHMENT;
  TextureFormat format = TextureFormat::Bgra8UnormSrgb;
  std::uint32_t color_space = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PresentMode present_mode = PresentMode::Fifo;
  std::uint32_t desired_maximum_frame_latency = 2;
  CompositeAlphaMode alpha_mode = CompositeAlphaMode::Auto;
  std::vector<TextureFormat> view_formats;
};

struct SurfaceCapabilities {
  std::vector<TextureFormat> formats;
  std::vector<PresentMode> present_modes;
  std::vector<CompositeAlphaMode> alpha_modes;
  std::uint32_t usages = texture_usage::RENDER_ATTACHMENT;
};

// Acquisition statuses of a surface texture.
enum class SurfaceStatus : std::uint8_t { Good, Suboptimal, Timeout, Occluded, Outdated, Lost };
const char* surface_status_name(SurfaceStatus s);

// A surface target: a raw window (with optional display) or one of the three
// native presentation pointers. The software back end only keeps the values.
// A window target with a native window (`native`) presents to it on a back
// end that can (the Vulkan back end); elsewhere, and without one, the
// surface is virtual: its frames are off-screen textures.
struct SurfaceTarget {
  enum class Kind : std::uint8_t { Window, CompositionVisual, SurfaceHandle, SwapChainPanel };
  Kind kind = Kind::Window;
  std::uint64_t window = 0;
  std::optional<std::uint64_t> display;
  NativeWindow native;
};

struct InstanceDescriptor {
  std::uint32_t backends = ALL_BACKENDS_MASK;
  std::uint32_t flags = 0;
};

struct RequestAdapterOptions {
  PowerPreference power_preference = PowerPreference::None;
  bool force_fallback_adapter = false;
  std::optional<SurfaceId> compatible_surface;
  bool apply_limit_buckets = false;
};

struct DeviceDescriptor {
  std::string label;
  Features required_features;
  Limits required_limits;
};

enum class DeviceLostReason : std::uint8_t { Unknown = 0, Destroyed = 1 };
using DeviceLostCallback = std::function<void(DeviceLostReason, std::string)>;

struct PollRequest {
  bool wait = false;
  std::optional<std::uint64_t> submission_index;
  std::optional<std::pair<std::uint64_t, std::uint32_t>> timeout;  // seconds, nanoseconds
};
enum class PollStatus : std::uint8_t { QueueEmpty, WaitSucceeded, Poll };

}  // namespace kelvo::gpu_core
