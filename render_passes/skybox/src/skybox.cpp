/*
 * Gives each camera with a skybox what its sky draw needs in the render world. Extraction puts the
 * skybox and its computed uniform record on the camera's render entity; two prepare systems then
 * add a pipeline id, cached per format and sample count, and a bind group over the cube image, its
 * sampler and two uniform buffers. The bind group spans one record of each buffer and carries the
 * skybox record's offset, so the record is picked at draw time. SkyboxPlugin::build registers it
 * all, with startup systems creating the resources the prepare systems read.
 */
#include "kelvo/render_passes/skybox/skybox.hpp"

#include <atomic>
#include <cstring>
#include <utility>
#include <vector>

#include "fw/asset/asset_server.hpp"
#include "fw/asset/embedded.hpp"
#include "kelvo/render/shader/embedded_store.hpp"
#include "fw/core/log.hpp"
#include "fw/core/text.hpp"
#include "fw/extract/extract.hpp"
#include "kelvo/render/core/kept_query.hpp"
#include "kelvo/render/core/render_plugin.hpp"
#include "kelvo/render/core/render_systems.hpp"

namespace kelvo::render_passes {

namespace {
constexpr const char* TARGET = "volmar_core_pipeline::skybox";

// Built once, so offsets are looked up by name a single time. The f32 takes bytes 0 to 3, and the
// matrix must start on a 16-byte boundary, so transform sits at 16 and the record is 16 + 64 = 80
// bytes.
struct SkyboxLayout {
  gpu_core::layout::LayoutSet set;
  const gpu_core::layout::Type* record = nullptr;
  std::uint32_t brightness = 0, transform = 0;
  SkyboxLayout() {
    record = set.record("SkyboxUniforms", {{"brightness", set.f32()}, {"transform", set.mat(4, 4, set.f32())}});
    // SKYBOX_UNIFORMS_SIZE is also the minimum binding size and the range bound in the bind group,
    // so a record of another size has to stop the program here.
    if (gpu_core::layout::size_of(record) != SKYBOX_UNIFORMS_SIZE) fw::fatal("The skybox record changed size");
    brightness = gpu_core::layout::offset_of(record, "brightness");
    transform = gpu_core::layout::offset_of(record, "transform");
  }
};
// The function-local static is made on first use, even with several threads calling, and lives to
// the end of the run, so the record pointer handed out by gpu_layout stays valid.
const SkyboxLayout& skybox_layout() {
  static const SkyboxLayout layout;
  return layout;
}

// One flag for the whole run: a wrong image would otherwise warn every frame.
std::atomic<bool> warn_dimension{true};

// The "?" is reached only by a value outside the listed cases.
const char* dimension_name(fw::TextureViewDimension d) {
  switch (d) {
    case fw::TextureViewDimension::D1: return "D1";
    case fw::TextureViewDimension::D2: return "D2";
    case fw::TextureViewDimension::D2Array: return "D2Array";
    case fw::TextureViewDimension::Cube: return "Cube";
    case fw::TextureViewDimension::CubeArray: return "CubeArray";
    case fw::TextureViewDimension::D3: return "D3";
  }
  return "?";
}
}  // namespace

const gpu_core::layout::Type* SkyboxUniforms::gpu_layout() { return skybox_layout().record; }

// Writes at the layout's offsets, not those of the C++ struct, so the struct's own padding has no
// effect on what the shader reads.
void SkyboxUniforms::write_gpu(gpu_core::layout::RecordWriter out) const {
  const SkyboxLayout& l = skybox_layout();
  out.put_f32(l.brightness, brightness);
  out.put_mat4(l.transform, transform);
}

// A null exposure means the default one, not a factor of 1: brightness 1000 then becomes about
// 1.0019. The rotation is inverted because the matrix turns a view direction into the cube's own
// space: with the sky turned +90 degrees about y, looking along -z samples towards +x.
SkyboxUniforms skybox_uniforms(const fw::Skybox& skybox, const fw::Exposure* exposure) {
  const float factor = exposure ? exposure->exposure() : fw::Exposure{}.exposure();
  return SkyboxUniforms{skybox.brightness * factor, fw::Mat4::from_quat(skybox.rotation.inverse())};
}

// The slot numbers 0 to 3 must agree with the entries filled in prepare_skybox_bind_groups. The
// texture slot accepts only a cube view, which is why that system turns other images away.
render::BindGroupLayoutDescriptor skybox_bind_group_layout() {
  using gpu_core::BindingKind;
  render::BindGroupLayoutEntry texture = render::layout_entry(0, render::shader_stage::FRAGMENT, BindingKind::Texture);
  texture.view_dimension = gpu_core::TextureViewDimension::Cube;
  texture.sample_type = render::TextureSampleType::FloatFilterable;
  render::BindGroupLayoutEntry sampler = render::layout_entry(1, render::shader_stage::FRAGMENT, BindingKind::Sampler);
  sampler.sampler_type = render::SamplerBindingType::Filtering;
  render::BindGroupLayoutEntry view = render::layout_entry(
      2, render::shader_stage::VERTEX | render::shader_stage::FRAGMENT, BindingKind::UniformBuffer);
  // Both buffers hold one record per view, so the draw must supply two offsets in slot order: the
  // view's first, then the skybox's.
  view.has_dynamic_offset = true;
  view.min_binding_size = render::VIEW_UNIFORM_SIZE;
  render::BindGroupLayoutEntry uniforms = render::layout_entry(3, render::shader_stage::FRAGMENT, BindingKind::UniformBuffer);
  uniforms.has_dynamic_offset = true;
  uniforms.min_binding_size = SKYBOX_UNIFORMS_SIZE;
  return render::BindGroupLayoutDescriptor{std::string(SKYBOX_BIND_GROUP_LAYOUT_LABEL), {texture, sampler, view, uniforms}};
}

// Depends only on the key and the stored layout and shader, so equal keys can share a pipeline.
// Anything new that varies per view has to go into SkyboxPipelineKey, or views would share a
// pipeline that does not fit them.
render::RenderPipelineDescriptor SkyboxPipeline::specialize(const SkyboxPipelineKey& key) const {
  render::RenderPipelineDescriptor d;
  d.label = std::string(SKYBOX_PIPELINE_LABEL);
  d.layout = {layout};
  d.vertex.stage.shader = shader;
  d.vertex.stage.entry_point = "skybox_vertex";
  render::FragmentStateDescriptor fragment;
  fragment.stage.shader = shader;
  fragment.stage.entry_point = "skybox_fragment";
  fragment.targets.push_back(gpu_core::ColorTargetState{key.color_format, 0xF, std::nullopt});
  d.fragment = std::move(fragment);
  // Depth 0 is the far plane: the sky passes only where nothing was drawn.
  d.depth_stencil = gpu_core::DepthStencilState{key.depth_format, false, gpu_core::CompareFunction::GreaterEqual, {}};
  d.sample_count = key.samples;
  return d;
}

std::string skybox_dimension_warning(fw::Entity entity, const fw::Handle<fw::Image>& image,
                                     std::optional<fw::TextureViewDimension> dimension) {
  return fmt::format("skybox {}'s image {} has texture view dimension {}, but it must be {} to render a skybox",
                     fw::to_string(entity), fw::as_debug(image), dimension ? dimension_name(*dimension) : "None",
                     dimension_name(fw::TextureViewDimension::Cube));
}

// Empty both when the image has no view descriptor and when the descriptor leaves the dimension
// open. Either counts as "not a cube" for the caller, even for a six-layer texture.
std::optional<fw::TextureViewDimension> prepared_view_dimension(const render::GpuImage& image) {
  if (!image.texture_view_descriptor) return std::nullopt;
  return image.texture_view_descriptor->dimension;
}

// The flag outlives any one world, so a test that expects the warning calls this first.
void reset_skybox_warning() { warn_dimension.store(true); }

void init_skybox_pipeline(fw::World& render_world) {
  const auto& server = render_world.resource<fw::AssetServer>();
  render_world.insert_resource(SkyboxPipeline{
      skybox_bind_group_layout(), server.load<render::Shader>(fw::AssetPath("embedded://" + std::string(SKYBOX_SHADER_PATH)))});
}

namespace {
// What extract_skyboxes keeps between frames (a render-world resource): its
// query of the main world.
struct SkyboxExtractQueries {
  // A camera without Exposure still matches and yields an empty option; one without a SubEntity
  // does not match.
  render::KeptQuery<std::tuple<const fw::SubEntity&, const fw::Skybox&, fw::Option<const fw::Exposure&>>> cameras;
};
}  // namespace

void extract_skyboxes(fw::World& render_world) {
  fw::World& main = render_world.resource<fw::MainWorld>().get();
  // Gathered first and inserted afterwards: the query state lives in the render world, and
  // inserting changes that world while the loop would still be using it.
  std::vector<std::tuple<fw::Entity, fw::Skybox, SkyboxUniforms>> batch;
  for (auto [twin, skybox, exposure] : render::kept_state<SkyboxExtractQueries>(render_world).cameras.all(main))
    batch.emplace_back(twin.entity, skybox, skybox_uniforms(skybox, exposure ? &*exposure : nullptr));
  for (auto& [twin, skybox, uniforms] : batch) {
    // The render entity may be gone although the camera still refers to it.
    if (!render_world.is_alive(twin)) continue;
    render_world.insert(twin, std::move(skybox), uniforms);
  }
}

void prepare_skybox_pipelines(
    fw::Commands commands, fw::Res<render::PipelineCache> cache, fw::ResMut<SkyboxPipelines> pipelines,
    fw::Res<SkyboxPipeline> pipeline,
    fw::Query<std::tuple<fw::Entity, const render::ExtractedView&, const render::Msaa&>, fw::With<fw::Skybox>> views) {
  for (auto [entity, view, msaa] : views) {
    // The cast relies on the Msaa enumerators having the sample count as their value. The depth
    // format is fixed, so the view's depth texture must be Depth32Float too.
    const SkyboxPipelineKey key{view.main_texture_format, fw::TextureFormat::Depth32Float, static_cast<std::uint32_t>(msaa)};
    commands.entity(entity).insert(SkyboxPipelineId{pipelines.write().specialize(*cache, *pipeline, key)});
  }
}

// Rebuilds the group on each run, so a replaced buffer or image is picked up. Views without a
// DynamicUniformIndex are not visited, so the uniform upload has to come first.
void prepare_skybox_bind_groups(
    fw::Commands commands, fw::Res<SkyboxPipeline> pipeline, fw::Res<render::PipelineCache> cache,
    fw::Res<render::RenderDevice> device, fw::Res<render::RenderAssets<render::GpuImage>> images,
    fw::Res<render::ViewUniforms> view_uniforms, fw::Res<render::ComponentUniforms<SkyboxUniforms>> skybox_uniforms,
    fw::Query<std::tuple<fw::Entity, const fw::Skybox&, const render::DynamicUniformIndex<SkyboxUniforms>&>> views) {
  for (auto [entity, skybox, index] : views) {
    const render::Buffer* view_buffer = view_uniforms->buffer();
    const auto& skybox_buffer = skybox_uniforms->uniforms.buffer();
    // An older group is removed, not kept, since it would still refer to the previous image or
    // buffer.
    if (!view_buffer || !skybox_buffer || !skybox.image) {
      commands.entity(entity).remove<SkyboxBindGroup>();
      continue;
    }
    const render::GpuImage* image = images->get(skybox.image->id());
    // An image that is not prepared yet is no error: the next run looks again.
    if (!image) {
      commands.entity(entity).remove<SkyboxBindGroup>();
      continue;
    }
    const std::optional<fw::TextureViewDimension> dimension = prepared_view_dimension(*image);
    if (dimension != fw::TextureViewDimension::Cube) {
      // exchange returns the old value, so exactly one caller sees true and logs, even if several
      // race. Later wrong images, including different ones, stay silent.
      if (warn_dimension.exchange(false)) FW_WARN(TARGET, "{}", skybox_dimension_warning(entity, *skybox.image, dimension));
      commands.entity(entity).remove<SkyboxBindGroup>();
      continue;
    }
    const render::BindGroupLayout layout = cache->get_bind_group_layout(pipeline->layout);
    gpu_api::BindGroupDescriptor d;
    d.label = std::string(SKYBOX_BIND_GROUP_LABEL);
    d.layout = &layout.object;
    // The entries point into locals and resources that must outlive create_bind_group. Each buffer
    // range starts at 0 and is one record long; a dynamic offset of 256 moves the skybox range to
    // bytes 256 to 335.
    d.entries = {{0, {&image->texture_view.object}},
                 {1, {&image->sampler.object}},
                 {2, {gpu_api::BufferBinding{&view_buffer->object, 0, render::VIEW_UNIFORM_SIZE}}},
                 {3, {gpu_api::BufferBinding{&skybox_buffer->object, 0, SKYBOX_UNIFORMS_SIZE}}}};
    commands.entity(entity).insert(SkyboxBindGroup{device->create_bind_group(d), index.index});
  }
}

void SkyboxPlugin::build(fw::App& app) {
  for (const render::EmbeddedShader& m : skybox_shader_library()) render::store_embedded_shader(app, m);
  app.add_plugins(fw::SyncComponentPlugin<fw::Skybox, SkyboxPlugin>{}, render::UniformComponentPlugin<SkyboxUniforms>{});
  fw::SubApp* sub = app.get_sub_app(fw::label<fw::RenderApp>());
  // Without a render sub-app the shaders and the plugins above are still registered, but there is
  // nothing to schedule.
  if (!sub) return;
  // Inserts an empty pipeline map and touches nothing else, so its order against the other startup
  // systems does not matter.
  sub->add_systems(render::RenderStartup{},
                   fw::SystemConfigs(fw::system("volmar_core_pipeline::skybox::insert_specialized_pipelines",
                                                [](fw::World& w) { w.insert_resource(SkyboxPipelines{}); }))
                       .ambiguous_with_all());
  sub->add_systems(fw::ExtractSchedule{}, fw::system("volmar_core_pipeline::skybox::extract_skyboxes", &extract_skyboxes));
  sub->add_systems(render::RenderStartup{},
                   fw::system("volmar_core_pipeline::skybox::init_skybox_pipeline", &init_skybox_pipeline));
  sub->add_systems(
      render::Render{},
      fw::systems(fw::SystemConfigs(fw::system("volmar_core_pipeline::skybox::prepare_skybox_pipelines",
                                               &prepare_skybox_pipelines))
                      .in_set(render::RenderSystems::Prepare),
                  fw::SystemConfigs(fw::system("volmar_core_pipeline::skybox::prepare_skybox_bind_groups",
                                               &prepare_skybox_bind_groups))
                      .in_set(render::RenderSystems::PrepareBindGroups)));
}

}  // namespace kelvo::render_passes
