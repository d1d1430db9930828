#pragma once
// Single-pass mip generation for queued images.
//
// A producer appends image asset ids to MipGenerationJobs before the render
// schedule's PrepareResources set, under a key of its own: the 8-byte id of
// the producer's group (see MipGenerationJobKey), which only the producer
// and the recorder that dispatches that group's jobs read. generate_mips
// then gives every queued image of a supported format a
// PreparedMipGenerationJob (uniform buffer, views, bind groups, two queued
// pipelines), built once and kept while the image stays queued without a
// gap; Cleanup empties the queue, so a job lives one frame.
//
// Bind groups are combined (one group, levels 1 to 12) when the device has
// at least 12 storage textures per stage and read-write storage of
// Rgba16Float; otherwise split in two passes (levels 1 to 6 from level 0,
// then 7 to 12 from level 6). An image of 6 levels or fewer on the split
// path has no level 6 to read, so it gets no second bind group or pipeline
// and its job is one dispatch.
//
// Recording: dispatch_mip_generation_job records one job into a compute
// pass (first pipeline and group over ⌈w/64⌉ × ⌈h/64⌉ × layers, then the
// second over 1 × 1 × layers); no pass of the frame calls it yet.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "fw/app/app.hpp"
#include "fw/asset/handle.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/scene/image.hpp"
#include "kelvo/gpu_api/command_encoder.hpp"
#include "kelvo/render/core/render_asset.hpp"
#include "kelvo/render/render_resource/pipeline_cache.hpp"
#include "kelvo/render/render_resource/pipeline_descriptor.hpp"
#include "kelvo/render/render_resource/pipeline_specializer.hpp"
#include "kelvo/render/render_resource/render_device.hpp"
#include "kelvo/render/shader/embedded_shader.hpp"
#include "kelvo/render/texture/gpu_image.hpp"

namespace kelvo::render_passes {

inline constexpr std::string_view MIP_GENERATION_LOG_TARGET = "volmar_core_pipeline::mip_generation";
inline constexpr std::string_view DOWNSAMPLE_SHADER_PATH = "volmar_core_pipeline/mip_generation/downsample.wesl";
inline constexpr std::string_view DOWNSAMPLE_DEPTH_SHADER_PATH =
    "volmar_core_pipeline/mip_generation/experimental/downsample_depth.wesl";

// Levels 1 to 12: the storage slots of the combined layout.
inline constexpr std::uint32_t MIP_GENERATION_STORAGE_LEVELS = 12;
// Storage textures per stage the combined layout needs.
inline constexpr std::uint32_t COMBINED_MIP_STORAGE_TEXTURES = 12;
// The level the split path's second pass reads and its first pass writes last.
inline constexpr std::uint32_t SPLIT_MIP_LEVEL = 6;
// Texels of level 0 one first-pass workgroup covers per side.
inline constexpr std::uint32_t MIP_GENERATION_TILE = 64;
// The format-flag bit an adapter sets for read-write storage access of a
// format (beside 1 filterable and 2 multisample). The GPU core does not
// report it yet, so devices take the split path.
inline constexpr std::uint32_t FORMAT_FLAG_STORAGE_READ_WRITE = 4;

// Main world, and a copy in the render world: the two shaders, loaded for
// the program's life.
struct MipGenerationShaders {
  fw::Handle<render::Shader> downsample_depth;
  fw::Handle<render::Shader> downsample;
};

// The key of a job list: the 8-byte id of the producer group that queued
// it (for example the phase whose recorder dispatches the list). No
// system of the mip generation reads it.
using MipGenerationJobKey = std::uint64_t;

using ImageId = fw::AssetId<fw::Image>;

struct MipGenerationJobs {
  std::unordered_map<MipGenerationJobKey, std::vector<ImageId>> jobs;
};

struct PreparedMipGenerationJob {
  render::BindGroup first_bind_group;
  // The first group again when combined; none for a split image of 6 levels
  // or fewer.
  std::optional<render::BindGroup> second_bind_group;
  render::CachedComputePipelineId first_pipeline;
  std::optional<render::CachedComputePipelineId> second_pipeline;
  gpu_core::Extent3d size;  // of level 0
  std::uint32_t layers = 1;
  // Kept with the groups: the constants and every view they bind.
  render::Buffer constants;
  std::vector<render::TextureView> views;
};

struct PreparedMipGenerationJobs {
  std::unordered_map<ImageId, PreparedMipGenerationJob> jobs;
};

struct MipGenerationPipelineKey {
  gpu_core::TextureFormat format = gpu_core::TextureFormat::Rgba8Unorm;
  bool array_texture = false;
  bool combine_bind_groups = false;
  bool second_pass = false;
  friend bool operator==(const MipGenerationPipelineKey&, const MipGenerationPipelineKey&) = default;
};

struct MipGenerationPipelineKeyHash {
  std::size_t operator()(const MipGenerationPipelineKey& k) const noexcept {
    return (std::size_t(k.format) << 3) | (std::size_t(k.array_texture) << 2) | (std::size_t(k.combine_bind_groups) << 1) |
           std::size_t(k.second_pass);
  }
};

struct MipGenerationPipeline {
  using Key = MipGenerationPipelineKey;
  fw::Handle<render::Shader> shader;
  bool subgroup_support = false;

  // Fatal "The downsample shader doesn't support texture format {name}"
  // for a format outside the table.
  render::ComputePipelineDescriptor specialize(const Key& key) const;
  static MipGenerationPipeline from_world(fw::World& render_world);
};

using MipGenerationPipelines = render::SpecializedComputePipelines<MipGenerationPipeline, MipGenerationPipelineKeyHash>;

struct MipGenerationSampler {
  render::Sampler sampler;
};

// The shader definition of a supported storage format ("TEXTURE_FORMAT_…"),
// none for any other format (sRGB formats included).
std::optional<std::string_view> mip_generation_format_definition(gpu_core::TextureFormat format) noexcept;
// The 21 formats, in table order.
std::span<const gpu_core::TextureFormat> mip_generation_formats() noexcept;

bool can_combine_mip_generation_bind_groups(std::uint32_t max_storage_textures_per_stage,
                                            std::uint32_t rgba16float_format_flags) noexcept;
bool can_combine_mip_generation_bind_groups(const render::RenderAdapter& adapter, const render::RenderDevice& device);

// 15 entries combined, 9 split; fatal "Depth and multisample texture formats
// shouldn't have mip generation shaders to begin with" for formats without
// a sample type.
render::BindGroupLayoutDescriptor create_mip_generation_bind_group_layout(const MipGenerationPipelineKey& key);

gpu_api::SamplerDescriptor mip_generation_sampler_descriptor();
MipGenerationSampler create_mip_generation_sampler(const render::RenderDevice& device);

// Level `level` of an image of `level_count` levels as a storage view, or,
// at or beyond its last level, the default view of a new 1×1 dummy labelled
// "mip downsampling dummy storage view {level}/{level_count}".
render::TextureView create_mip_storage_view(const render::RenderDevice& device, const render::GpuImage& image,
                                            std::uint32_t level);

// The job of one image, or none (with the error message) for an
// unsupported format. `uniforms` receives the 24-byte constants buffer.
std::optional<PreparedMipGenerationJob> prepare_mip_generation_job(
    ImageId id, const render::GpuImage& image, bool combined, const MipGenerationSampler& sampler,
    const render::PipelineCache& cache, MipGenerationPipelines& pipelines, const MipGenerationPipeline& pipeline,
    const render::RenderDevice& device);

// The 24 bytes of one job's constants: level count, zero, 1/width,
// 1/height, two zero words.
std::vector<std::byte> mip_generation_constants(std::uint32_t mips, gpu_core::Extent3d size);

// Records one prepared job (both pipelines compiled) into `pass`; false,
// recording nothing, while a pipeline is not ready.
bool dispatch_mip_generation_job(gpu_api::ComputePass& pass, const PreparedMipGenerationJob& job,
                                 const render::PipelineCache& cache);

// What the last frame did, shared by both worlds (the main world reads it,
// the render world's Cleanup writes it): whether depth pyramids are
// supported (known after the first frame), the views that got a pyramid,
// their levels and the dispatches of both passes, and the images with a
// prepared mip job.
struct MipGenerationReport {
  std::atomic<bool> decided{false};
  std::atomic<bool> pyramid_supported{false};
  std::atomic<std::uint32_t> pyramid_views{0};
  std::atomic<std::uint32_t> pyramid_levels{0};
  std::atomic<std::uint32_t> pyramid_dispatches{0};
  std::atomic<std::uint32_t> mip_jobs{0};
};
struct MipGenerationSummary {
  std::shared_ptr<MipGenerationReport> report = std::make_shared<MipGenerationReport>();
};
// "depth pyramid: V views, L levels, D dispatches per frame; mip jobs M", or
// "depth pyramid: not supported on this device; mip jobs M".
std::string mip_generation_summary_line(const MipGenerationReport& report);

// Render, PrepareResources.
void generate_mips(fw::World& render_world);
// Render, Cleanup: the frame's counts into MipGenerationSummary.
void publish_mip_generation_summary(fw::World& render_world);
// Render, Cleanup.
void clear_mip_generation_jobs(fw::ResMut<MipGenerationJobs> jobs);

std::span<const render::EmbeddedShader> mip_generation_shader_library();

class MipGenerationPlugin : public fw::Plugin {
public:
  void build(fw::App& app) override;
  bool is_unique() const override { return true; }
  std::string name() const override { return "volmar_core_pipeline::mip_generation::MipGenerationPlugin"; }
};

}  // namespace kelvo::render_passes
