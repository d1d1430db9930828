/*
 * Prepares and records compute work that fills the mip levels of an image, in up to two passes
 * that read one level and write the following ones. Once per frame generate_mips turns queued
 * image ids into prepared jobs holding bind groups, pipeline ids, constants and views, and drops
 * jobs whose image is no longer queued. dispatch_mip_generation_job later records such a job, once
 * its pipelines are ready. Layouts, bind groups and pipelines are all derived from the same
 * MipGenerationPipelineKey, which is what keeps them compatible. The plugin at the end loads the
 * shaders, creates the shared resources and schedules the systems, including a counter summary
 * read through the main world.
 */
#include "kelvo/render_passes/mip_generation/mip_generation.hpp"

#include <array>
#include <cstring>
#include <unordered_set>

#include "fw/asset/asset_server.hpp"
#include "fw/core/fatal.hpp"
#include "fw/core/log.hpp"
#include "fw/core/text.hpp"
#include "kelvo/render/core/render_plugin.hpp"
#include "kelvo/render/core/render_systems.hpp"
#include "kelvo/render/shader/embedded_store.hpp"
#include "kelvo/render_passes/mip_generation/experimental/depth.hpp"

namespace kelvo::render_passes {

namespace {

using gpu_core::TextureFormat;
using Kind = gpu_core::BindingKind;
constexpr std::uint32_t COMPUTE = render::shader_stage::COMPUTE;
// Used both as the minimum binding size in the layout and as the length of the buffer contents, so
// the two cannot drift apart.
constexpr std::uint64_t CONSTANTS_BYTES = 24;
// Must equal the number of storage bindings in the split layout, which are 3 to 8, hence 6.
constexpr std::uint32_t SPLIT_LAYOUT_STORAGE_LEVELS = 6;

struct FormatRow {
  TextureFormat format;
  std::string_view definition;
};

// Single source for the supported formats: both the shader definition lookup and the public format
// list read it. The row count must match the rows written, because a surplus row would be
// value-initialized and could match a format with an empty definition. The sRGB variants have no
// row, so images in those formats are refused.
constexpr std::array<FormatRow, 21> FORMAT_TABLE{{
    {TextureFormat::R8Unorm, "TEXTURE_FORMAT_R8UNORM"},
    {TextureFormat::R8Snorm, "TEXTURE_FORMAT_R8SNORM"},
    {TextureFormat::R16Unorm, "TEXTURE_FORMAT_R16UNORM"},
    {TextureFormat::R16Snorm, "TEXTURE_FORMAT_R16SNORM"},
    {TextureFormat::R16Float, "TEXTURE_FORMAT_R16FLOAT"},
    {TextureFormat::Rg8Unorm, "TEXTURE_FORMAT_RG8UNORM"},
    {TextureFormat::Rg8Snorm, "TEXTURE_FORMAT_RG8SNORM"},
    {TextureFormat::R32Float, "TEXTURE_FORMAT_R32FLOAT"},
    {TextureFormat::Rg16Unorm, "TEXTURE_FORMAT_RG16UNORM"},
    {TextureFormat::Rg16Snorm, "TEXTURE_FORMAT_RG16SNORM"},
    {TextureFormat::Rg16Float, "TEXTURE_FORMAT_RG16FLOAT"},
    {TextureFormat::Rgba8Unorm, "TEXTURE_FORMAT_RGBA8UNORM"},
    {TextureFormat::Rgba8Snorm, "TEXTURE_FORMAT_RGBA8SNORM"},
    {TextureFormat::Bgra8Unorm, "TEXTURE_FORMAT_BGRA8UNORM"},
    {TextureFormat::Rgb10a2Unorm, "TEXTURE_FORMAT_RGB10A2UNORM"},
    {TextureFormat::Rg11b10Ufloat, "TEXTURE_FORMAT_RG11B10UFLOAT"},
    {TextureFormat::Rg32Float, "TEXTURE_FORMAT_RG32FLOAT"},
    {TextureFormat::Rgba16Unorm, "TEXTURE_FORMAT_RGBA16UNORM"},
    {TextureFormat::Rgba16Snorm, "TEXTURE_FORMAT_RGBA16SNORM"},
    {TextureFormat::Rgba16Float, "TEXTURE_FORMAT_RGBA16FLOAT"},
    {TextureFormat::Rgba32Float, "TEXTURE_FORMAT_RGBA32FLOAT"},
}};

// Copies the format column into storage that lives as long as the program, since
// mip_generation_formats hands out a span over it. Its size has to follow the table's: the loop
// runs over the table and writes without a bounds check.
const std::array<TextureFormat, 21> FORMATS = [] {
  std::array<TextureFormat, 21> out{};
  for (std::size_t i = 0; i < FORMAT_TABLE.size(); ++i) out[i] = FORMAT_TABLE[i].format;
  return out;
}();

// The binding's sample type has to agree with what the format allows, so it is derived from the
// format instead of being fixed. A format without a sample type ends in fw::fatal.
render::TextureSampleType source_sample_type(TextureFormat format) {
  const std::optional<fw::TextureSampleType> t = fw::sample_type(format);
  if (!t) fw::fatal("Depth and multisample texture formats shouldn't have mip generation shaders to begin with");
  switch (t->kind) {
    case fw::TextureSampleKind::Float:
      return t->filterable ? render::TextureSampleType::FloatFilterable : render::TextureSampleType::FloatUnfilterable;
    case fw::TextureSampleKind::Depth: return render::TextureSampleType::Depth;
    case fw::TextureSampleKind::Sint: return render::TextureSampleType::Sint;
    case fw::TextureSampleKind::Uint: return render::TextureSampleType::Uint;
  }
  // Reached only if the kind holds a value outside the four cases above.
  return render::TextureSampleType::FloatFilterable;
}

// The entry stores the address of the view's object, so the view must stay alive and in place
// until the bind group has been created.
gpu_api::BindGroupEntry view_entry(std::uint32_t binding, const render::TextureView& view) {
  return gpu_api::BindGroupEntry{binding, {&view.object}};
}

}  // namespace

// A linear search that returns nullopt for a format without a row. Callers use this as the test
// for support: preparing a job refuses with a log line, while specializing a pipeline treats it as
// fatal.
std::optional<std::string_view> mip_generation_format_definition(TextureFormat format) noexcept {
  for (const FormatRow& r : FORMAT_TABLE) {
    if (r.format == format) return r.definition;
  }
  return std::nullopt;
}

std::span<const TextureFormat> mip_generation_formats() noexcept { return FORMATS; }

// Both conditions must hold: enough storage bindings in one stage for the whole chain, and
// read-write storage access for Rgba16Float. The result does not depend on the format of the image
// being processed, so one answer serves all jobs.
bool can_combine_mip_generation_bind_groups(std::uint32_t max_storage_textures_per_stage,
                                            std::uint32_t rgba16float_format_flags) noexcept {
  return max_storage_textures_per_stage >= COMBINED_MIP_STORAGE_TEXTURES &&
         (rgba16float_format_flags & FORMAT_FLAG_STORAGE_READ_WRITE) != 0;
}

bool can_combine_mip_generation_bind_groups(const render::RenderAdapter& adapter, const render::RenderDevice& device) {
  return can_combine_mip_generation_bind_groups(device.device.limits().max_storage_textures_per_shader_stage,
                                                adapter.adapter.get_texture_format_features(TextureFormat::Rgba16Float).second);
}

// Bindings are 0 for the sampler, 1 for the constants, 2 for the source level, and from 3 on one
// storage texture per written level. Both the bind groups and the pipelines call this with their
// key, so changing a binding here also means changing the entries built in
// prepare_mip_generation_job and the shader.
render::BindGroupLayoutDescriptor create_mip_generation_bind_group_layout(const MipGenerationPipelineKey& key) {
  const gpu_core::TextureViewDimension dimension =
      key.array_texture ? gpu_core::TextureViewDimension::D2Array : gpu_core::TextureViewDimension::D2;
  std::vector<render::BindGroupLayoutEntry> entries;
  render::BindGroupLayoutEntry sampler = render::layout_entry(0, COMPUTE, Kind::Sampler);
  sampler.sampler_type = render::SamplerBindingType::Filtering;
  entries.push_back(sampler);
  render::BindGroupLayoutEntry constants = render::layout_entry(1, COMPUTE, Kind::UniformBuffer);
  constants.min_binding_size = CONSTANTS_BYTES;
  entries.push_back(constants);
  render::BindGroupLayoutEntry source = render::layout_entry(2, COMPUTE, Kind::Texture);
  source.sample_type = source_sample_type(key.format);
  source.view_dimension = dimension;
  entries.push_back(source);
  // Combined: bindings 3 to 14 give 12 levels. Split: bindings 3 to 8 give 6 levels for each pass.
  const std::uint32_t last = key.combine_bind_groups ? 14 : 8;
  for (std::uint32_t b = 3; b <= last; ++b) {
    render::BindGroupLayoutEntry storage = render::layout_entry(b, COMPUTE, Kind::StorageTexture);
    storage.view_dimension = dimension;
    entries.push_back(storage);
  }
  // With combined groups the pass does not influence the label or any entry, so both passes get an
  // identical descriptor. That lets one bind group serve both pipelines.
  std::string label = key.combine_bind_groups ? "combined mip generation bind group layout"
                      : key.second_pass       ? "mip generation bind group layout, pass 2"
                                              : "mip generation bind group layout, pass 1";
  return render::BindGroupLayoutDescriptor{std::move(label), std::move(entries)};
}

// Builds the pipeline for one key. The pass selects the entry point, and the format, array and
// grouping choices become shader definitions. The format must have a row in the table;
// prepare_mip_generation_job checks this first so that an unsupported image never gets as far as
// the fatal error here.
render::ComputePipelineDescriptor MipGenerationPipeline::specialize(const Key& key) const {
  const std::optional<std::string_view> definition = mip_generation_format_definition(key.format);
  if (!definition) fw::fatal("The downsample shader doesn't support texture format " + std::string(fw::to_string(key.format)));
  render::ComputePipelineDescriptor d;
  d.label = std::string("mip generation pipeline, pass ") + (key.second_pass ? "2" : "1") + " (" +
            std::string(fw::to_string(key.format)) + ")";
  d.layout = {create_mip_generation_bind_group_layout(key)};
  d.stage.shader = shader;
  d.stage.entry_point = key.second_pass ? "downsample_second" : "downsample_first";
  using render::ShaderDefValue;
  d.stage.shader_defs.push_back({std::string(*definition), ShaderDefValue::boolean(true)});
  d.stage.shader_defs.push_back({"ARRAY_TEXTURE", ShaderDefValue::boolean(key.array_texture)});
  if (subgroup_support) d.stage.shader_defs.push_back({"SUBGROUP_SUPPORT", ShaderDefValue::boolean(true)});
  // Grouping takes precedence over the pass: a combined second pass uses entry point
  // downsample_second with COMBINE_BIND_GROUP, whereas a split one uses the same entry point with
  // SPLIT_BIND_GROUP_SECOND.
  const char* variant = key.combine_bind_groups ? "COMBINE_BIND_GROUP"
                        : key.second_pass       ? "SPLIT_BIND_GROUP_SECOND"
                                                : "SPLIT_BIND_GROUP_FIRST";
  d.stage.shader_defs.push_back({variant, ShaderDefValue::boolean(true)});
  // Workgroup memory therefore starts with undefined contents, and the shader has to write it
  // before reading it.
  d.zero_initialize_workgroup_memory = false;
  return d;
}

// Needs MipGenerationShaders and RenderDevice in the render world. The plugin inserts the shaders
// while building, before the start-up system that calls this can run.
MipGenerationPipeline MipGenerationPipeline::from_world(fw::World& render_world) {
  const MipGenerationShaders& shaders = render_world.resource<MipGenerationShaders>();
  const render::RenderDevice& device = render_world.resource<render::RenderDevice>();
  return MipGenerationPipeline{shaders.downsample, (device.device.features().native & gpu_core::feature::SUBGROUP) != 0};
}

// Linear filtering lets one sample blend neighbouring texels. Filtering between levels is left at
// nearest because the source views expose a single level.
gpu_api::SamplerDescriptor mip_generation_sampler_descriptor() {
  gpu_api::SamplerDescriptor d;
  d.label = "mip generation sampler";
  d.mag_filter = fw::FilterMode::Linear;
  d.min_filter = fw::FilterMode::Linear;
  d.mipmap_filter = fw::FilterMode::Nearest;
  return d;
}

MipGenerationSampler create_mip_generation_sampler(const render::RenderDevice& device) {
  return MipGenerationSampler{device.create_sampler(mip_generation_sampler_descriptor())};
}

// Returns a view for writing one level, or a placeholder when the image has no such level. The
// layout has a fixed number of storage bindings and each needs a view. An image with 5 levels in
// the split layout gets real views for levels 1 to 4 and placeholders for 5 and 6.
render::TextureView create_mip_storage_view(const render::RenderDevice& device, const render::GpuImage& image,
                                            std::uint32_t level) {
  const std::uint32_t count = image.texture_descriptor.mip_level_count;
  const std::string of = std::to_string(level) + "/" + std::to_string(count);
  if (level < count) {
    gpu_api::TextureViewDescriptor d;
    d.label = "mip downsampling storage view " + of;
    d.format = image.texture_format;
    d.dimension = gpu_core::TextureViewDimension::D2;
    d.usage = fw::texture_usages::STORAGE_BINDING;
    d.base_mip_level = level;
    d.mip_level_count = 1;
    d.base_array_layer = 0;
    d.array_layer_count = 1;
    return render::create_view(image.texture, d);
  }
  // The placeholder is a separate 1×1 texture in the image's own format, so it fits the same
  // binding as a real level.
  gpu_api::TextureDescriptor t;
  t.label = "mip downsampling dummy storage view " + of;
  t.size = {1, 1, 1};
  t.format = image.texture_format;
  t.usage = gpu_core::texture_usage::TEXTURE_BINDING | gpu_core::texture_usage::STORAGE_BINDING;
  return render::create_view(device.create_texture(t));
}

// Lays out the uniform block by byte offset: the level count at 0, the inverse size at 8, and
// zeros elsewhere. For a 1024×512 image with 11 levels, bytes 0 to 3 hold 11 and bytes 8 to 15
// hold 1/1024 and 1/512. The gap at 4 is the padding that aligns a two-component vector to 8
// bytes.
std::vector<std::byte> mip_generation_constants(std::uint32_t mips, gpu_core::Extent3d size) {
  std::vector<std::byte> out(CONSTANTS_BYTES);
  const float inverse[2] = {1.0f / float(size.width), 1.0f / float(size.height)};
  std::memcpy(out.data(), &mips, 4);
  std::memcpy(out.data() + 8, inverse, 8);
  return out;
}

// Creates everything a dispatch needs, so that recording it later only looks up pipelines. Returns
// nullopt, after logging, when the format has no downsample shader.
std::optional<PreparedMipGenerationJob> prepare_mip_generation_job(
    ImageId id, const render::GpuImage& image, bool combined, const MipGenerationSampler& sampler,
    const render::PipelineCache& cache, MipGenerationPipelines& pipelines, const MipGenerationPipeline& pipeline,
    const render::RenderDevice& device) {
  // Has to come before the layout and pipeline calls below, which end the program on a format they
  // cannot handle.
  if (!mip_generation_format_definition(image.texture_format)) {
    FW_ERROR(MIP_GENERATION_LOG_TARGET,
             "Attempted to generate mips for texture {} with format {}, but no downsample shader was available for that "
             "texture format",
             fw::debug(id), fw::to_string(image.texture_format));
    return std::nullopt;
  }
  // The two keys differ only in the pass. Neither is an array key, which agrees with the D2 views
  // made below and the single layer stored in the job.
  const MipGenerationPipelineKey first{image.texture_format, false, combined, false};
  MipGenerationPipelineKey second = first;
  second.second_pass = true;
  const std::uint32_t levels = image.texture_descriptor.mip_level_count;
  const gpu_core::Extent3d size = image.texture_descriptor.size;

  const render::Buffer constants = device.create_buffer_with_data(
      "", mip_generation_constants(levels, size), gpu_core::buffer_usage::UNIFORM | gpu_core::buffer_usage::COPY_DST);
  std::vector<render::TextureView> kept;
  // The view covers exactly one level, because other levels of the same texture are bound for
  // writing in the same group, and a level cannot be sampled and written within one dispatch.
  auto source_view = [&](const char* label, std::uint32_t base) {
    gpu_api::TextureViewDescriptor d;
    d.label = label;
    d.format = image.texture_format;
    d.dimension = gpu_core::TextureViewDimension::D2;
    d.base_mip_level = base;
    d.mip_level_count = 1;
    return render::create_view(image.texture, d);
  };
  auto group = [&](const char* label, const MipGenerationPipelineKey& key, const render::TextureView& source,
                   std::uint32_t first_level, std::uint32_t count) {
    const render::BindGroupLayout layout = cache.get_bind_group_layout(create_mip_generation_bind_group_layout(key));
    gpu_api::BindGroupDescriptor d;
    d.label = label;
    d.layout = &layout.object;
    d.entries.push_back({0, {&sampler.sampler.object}});
    d.entries.push_back({1, {gpu_api::BufferBinding{&constants.object, 0, std::nullopt}}});
    d.entries.push_back(view_entry(2, source));
    // Both split passes append to the same vector, so the entries are found relative to this
    // start. The first call starts at 0 and adds 7 views; the second starts at 7, with its storage
    // views at 8 to 13.
    const std::size_t first_kept = kept.size();
    kept.push_back(source);
    // All views are appended before any address is taken in the next loop. Merging the two loops
    // would leave earlier entries pointing into freed memory whenever the vector grows.
    for (std::uint32_t l = 0; l < count; ++l) kept.push_back(create_mip_storage_view(device, image, first_level + l));
    for (std::uint32_t l = 0; l < count; ++l) d.entries.push_back(view_entry(3 + l, kept[first_kept + 1 + l]));
    return device.create_bind_group(d);
  };

  const render::TextureView pass1 = source_view("mip generation input texture view, pass 1", 0);
  std::optional<render::BindGroup> first_group;
  std::optional<render::BindGroup> second_group;
  if (combined) {
    first_group = group("combined mip generation bind group", first, pass1, 1, MIP_GENERATION_STORAGE_LEVELS);
    // The group already binds the whole chain and the layout is the same for both passes, so the
    // second pass reuses it. Unlike the split case, this happens for any level count, so a
    // combined job always has two passes.
    second_group = first_group;
  } else {
    first_group = group("mip generation bind group, pass 1", first, pass1, 1, SPLIT_LAYOUT_STORAGE_LEVELS);
    // Level 6 is the second pass's source: an image without it needs (and
    // can bind) no second pass.
    if (levels > SPLIT_MIP_LEVEL) {
      const render::TextureView pass2 = source_view("mip generation input texture view, pass 2", SPLIT_MIP_LEVEL);
      // Writes the six levels after the source, starting at 7. An image with 8 levels gets one
      // real view and five placeholders.
      second_group = group("mip generation bind group, pass 2", second, pass2, SPLIT_MIP_LEVEL + 1, SPLIT_LAYOUT_STORAGE_LEVELS);
    }
  }
  const render::CachedComputePipelineId first_pipeline = pipelines.specialize(cache, pipeline, first);
  std::optional<render::CachedComputePipelineId> second_pipeline;
  // The second pipeline is set exactly when the second group is. dispatch_mip_generation_job
  // relies on this when it dereferences the group after checking only the pipeline.
  if (second_group) second_pipeline = pipelines.specialize(cache, pipeline, second);
  return PreparedMipGenerationJob{*first_group, second_group, first_pipeline, second_pipeline, size,
                                  1, constants, std::move(kept)};
}

// Records the job's passes into an already open compute pass. Returns false, with nothing
// recorded, while a pipeline it needs is unavailable, so the caller can try again later.
bool dispatch_mip_generation_job(gpu_api::ComputePass& pass, const PreparedMipGenerationJob& job,
                                 const render::PipelineCache& cache) {
  const render::ComputePipeline* first = cache.get_compute_pipeline(job.first_pipeline);
  const render::ComputePipeline* second = job.second_pipeline ? cache.get_compute_pipeline(*job.second_pipeline) : nullptr;
  // Both pipelines are checked before the first command; otherwise a job could write the first
  // levels and leave the rest of the chain unwritten.
  if (!first || (job.second_pipeline && !second)) return false;
  pass.set_pipeline(first->object);
  pass.set_bind_group(0, &job.first_bind_group.object, {});
  // Rounds up so that a partly covered tile at the right or bottom edge still gets a workgroup: a
  // width one texel over a multiple of the tile size adds one more column.
  pass.dispatch_workgroups((job.size.width + MIP_GENERATION_TILE - 1) / MIP_GENERATION_TILE,
                           (job.size.height + MIP_GENERATION_TILE - 1) / MIP_GENERATION_TILE, job.layers);
  if (second) {
    pass.set_pipeline(second->object);
    pass.set_bind_group(0, &job.second_bind_group->object, {});
    // One workgroup per layer, whatever the image size, so that single group has to cover the
    // whole source level of the second pass.
    pass.dispatch_workgroups(1, 1, job.layers);
  }
  return true;
}

// Brings the prepared jobs in line with this frame's queue. A job prepared earlier is kept as it
// is while its image stays queued, which avoids recreating buffers and bind groups each frame.
void generate_mips(fw::World& render_world) {
  auto& prepared = render_world.resource_mut<PreparedMipGenerationJobs>().bypass_change_detection();
  const auto& sampler = render_world.resource<MipGenerationSampler>();
  const auto& queued = render_world.resource<MipGenerationJobs>();
  const auto& cache = render_world.resource<render::PipelineCache>();
  auto& pipelines = render_world.resource_mut<MipGenerationPipelines>().bypass_change_detection();
  const auto& pipeline = render_world.resource<MipGenerationPipeline>();
  const auto& images = render_world.resource<render::RenderAssets<render::GpuImage>>();
  const auto& adapter = render_world.resource<render::RenderAdapter>();
  const auto& device = render_world.resource<render::RenderDevice>();

  const bool combined = can_combine_mip_generation_bind_groups(adapter, device);
  std::unordered_set<ImageId> visited;
  for (const auto& [key, ids] : queued.jobs) {
    (void)key;
    for (const ImageId id : ids) {
      const render::GpuImage* image = images.get(id);
      // An id without a GPU image is not marked as visited, so a job prepared for it earlier is
      // removed below.
      if (!image) continue;
      visited.insert(id);
      // Also covers an id queued under several keys, which is prepared only once.
      if (prepared.jobs.contains(id)) continue;
      // A refused image leaves no entry, so it is tried, and its error logged, again in each frame
      // that queues it.
      if (auto job = prepare_mip_generation_job(id, *image, combined, sampler, cache, pipelines, pipeline, device)) {
        prepared.jobs.emplace(id, std::move(*job));
      }
    }
  }
  // Runs after the whole queue has been walked; erasing earlier would drop jobs whose ids had not
  // been reached yet.
  std::erase_if(prepared.jobs, [&](const auto& entry) { return !visited.contains(entry.first); });
}

// Empties the queue at the end of the frame. Images must therefore be queued again each frame to
// keep their prepared jobs.
void clear_mip_generation_jobs(fw::ResMut<MipGenerationJobs> jobs) { jobs.write().jobs.clear(); }

// The pyramid is reported as unsupported only once that has been decided; until then the line
// shows the current counts. The job count is appended in both cases.
std::string mip_generation_summary_line(const MipGenerationReport& r) {
  const std::string jobs = "; mip jobs " + std::to_string(r.mip_jobs.load());
  if (r.decided.load() && !r.pyramid_supported.load()) return "depth pyramid: not supported on this device" + jobs;
  return "depth pyramid: " + std::to_string(r.pyramid_views.load()) + " views, " + std::to_string(r.pyramid_levels.load()) +
         " levels, " + std::to_string(r.pyramid_dispatches.load()) + " dispatches per frame" + jobs;
}

// Copies the render world's counts into the shared report. Resources that do not exist yet are
// skipped, leaving the previous values in place. The job count comes from the prepared jobs and
// not the queue, so it does not matter whether the queue is cleared before or after this runs in
// the same set.
void publish_mip_generation_summary(fw::World& render_world) {
  const MipGenerationSummary* summary = render_world.get_resource<MipGenerationSummary>();
  if (!summary) return;
  MipGenerationReport& r = *summary->report;
  if (const auto* c = render_world.get_resource<DepthPyramidCounts>()) {
    r.decided = c->decided;
    r.pyramid_supported = c->supported;
    r.pyramid_views = c->views;
    r.pyramid_levels = c->levels;
    r.pyramid_dispatches = c->dispatches;
  }
  if (const auto* p = render_world.get_resource<PreparedMipGenerationJobs>()) r.mip_jobs = static_cast<std::uint32_t>(p->jobs.size());
}

void MipGenerationPlugin::build(fw::App& app) {
  // The embedded sources are stored before the loads below request them by their embedded path.
  for (const render::EmbeddedShader& m : mip_generation_shader_library()) render::store_embedded_shader(app, m);
  const auto& server = app.world().resource<fw::AssetServer>();
  MipGenerationShaders shaders{
      server.load<render::Shader>(fw::AssetPath("embedded://" + std::string(DOWNSAMPLE_DEPTH_SHADER_PATH))),
      server.load<render::Shader>(fw::AssetPath("embedded://" + std::string(DOWNSAMPLE_SHADER_PATH)))};
  app.world().insert_resource(shaders);
  // Both worlds receive a copy of this one object. The copies point to the same report, which is
  // how numbers written in the render world become readable in the main world.
  const MipGenerationSummary summary;
  app.world().insert_resource(summary);
  fw::SubApp* sub = app.get_sub_app(fw::label<fw::RenderApp>());
  // Without a render app only the shaders and the summary are set up, and no system is added.
  if (!sub) return;
  sub->world().insert_resource(summary);
  const std::string prefix = "volmar_core_pipeline::mip_generation::";
  // Each start-up system creates one resource and touches nothing else.
  auto startup = [&](const std::string& name, auto make) {
    // The factory is captured by value because the system runs after build has returned. It may be
    // unordered against the other start-up systems since it only inserts its own resource.
    sub->add_systems(render::RenderStartup{},
                     fw::SystemConfigs(fw::system(prefix + name, [make](fw::World& w) { w.insert_resource(make(w)); }))
                         .ambiguous_with_all());
  };
  startup("init_depth_pyramid_pipeline_cache", [](fw::World&) { return DownsampleDepthPipelineCache{}; });
  startup("init_mip_generation_pipeline", [](fw::World& w) { return MipGenerationPipeline::from_world(w); });
  startup("init_mip_generation_pipeline_cache", [](fw::World&) { return MipGenerationPipelines{}; });
  sub->world().insert_resource(MipGenerationJobs{});
  startup("init_prepared_mip_generation_jobs", [](fw::World&) { return PreparedMipGenerationJobs{}; });
  startup("init_mip_generation_sampler",
          [](fw::World& w) { return create_mip_generation_sampler(w.resource<render::RenderDevice>()); });
  sub->world().insert_resource(shaders);
  add_depth_pyramid_systems(*sub);
  sub->add_systems(render::Render{}, fw::SystemConfigs(fw::system(prefix + "generate_mips", &generate_mips))
                                         .in_set(render::RenderSystems::PrepareResources));
  sub->add_systems(render::Render{}, fw::SystemConfigs(fw::system(prefix + "clear_mip_generation_jobs", &clear_mip_generation_jobs))
                                         .in_set(render::RenderSystems::Cleanup));
  sub->add_systems(render::Render{},
                   fw::SystemConfigs(fw::system(prefix + "publish_mip_generation_summary", &publish_mip_generation_summary))
                       .in_set(render::RenderSystems::Cleanup)
                       .ambiguous_with_all());
}

}  // namespace kelvo::render_passes
