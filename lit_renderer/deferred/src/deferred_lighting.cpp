/*
 * Shades the G-buffer of a deferred camera with one fullscreen triangle, limited to the pixels
 * that carry the camera's pass id. In the main world a deferred camera without an id is given the
 * default one, and extraction brings it to the render world. There, start-up builds the shared
 * layout resource, the Prepare step puts a pipeline id on each view that can be lit, and the
 * Core3d pass draws with it. The steps meet only through resources and components, so a step whose
 * input is absent skips its work and a later frame tries again. The size of the id record is
 * shared by the bind group layout, the binding and the record's own layout, and must agree in all
 * three.
 */
#include "kelvo/lit_renderer/deferred/deferred_lighting.hpp"

#include <array>
#include <optional>
#include <string>

#include "fw/app/main_schedule.hpp"
#include "fw/asset/asset_server.hpp"
#include "fw/core/fatal.hpp"
#include "fw/core/log.hpp"
#include "fw/extract/extract.hpp"
#include "kelvo/lit_renderer/mesh_render/mesh_render_plugin.hpp"
#include "kelvo/lit_renderer/ssr/ssr.hpp"
#include "kelvo/render/core/render_plugin.hpp"
#include "kelvo/render/core/render_systems.hpp"
#include "kelvo/render/shader/embedded_store.hpp"
#include "kelvo/render_passes/core_3d/main_opaque_pass_3d.hpp"
#include "kelvo/render_passes/prepass/prepass_passes.hpp"
#include "kelvo/render_passes/schedule/camera_driver.hpp"
#include "kelvo/render_passes/tonemapping/tonemapping_pipeline_key.hpp"

namespace kelvo::lit_renderer {

namespace {

using K = MeshPipelineKey;
using gpu_core::shader::ShaderDefValue;

constexpr const char* LOG_TARGET = "volmar_pbr::deferred";
constexpr std::uint32_t FULLSCREEN_TRIANGLE_VERTICES = 3;
// Key method values 0 (linear) to 8 (PBR neutral) name a curve; the
// enumeration has None first.
constexpr unsigned TONEMAP_METHOD_VALUES = 9;

// Host-side layout of the pass-id uniform record. The constructor stops the program when the
// computed size differs from DEFERRED_LIGHTING_DEPTH_ID_SIZE, because that constant is also the
// minimum binding size and the bound range, and the three must not drift apart.
struct DepthIdLayout {
  gpu_core::layout::LayoutSet set;
  const gpu_core::layout::Type* record = nullptr;
  std::uint32_t depth_id = 0;
  DepthIdLayout() {
    record = set.record("PbrDeferredLightingDepthId", {{"depth_id", set.u32()}});
    if (gpu_core::layout::size_of(record) != DEFERRED_LIGHTING_DEPTH_ID_SIZE)
      fw::fatal("The deferred lighting pass-id record changed size");
    depth_id = gpu_core::layout::offset_of(record, "depth_id");
  }
};
// Built on first use and kept for the rest of the program, so the record pointer handed out by
// gpu_layout() lives as long as the set it came from.
const DepthIdLayout& depth_id_layout() {
  static const DepthIdLayout layout;
  return layout;
}

// Collects boolean definitions in call order. Nothing is sorted or deduplicated, so the order of
// the add calls is the order of the result.
struct Defs {
  render::ShaderDefs list;
  void add(std::string_view name) { list.push_back({std::string(name), ShaderDefValue::boolean(true)}); }
  void add_if(bool condition, std::string_view name) {
    if (condition) add(name);
  }
};

}  // namespace

const gpu_core::layout::Type* PbrDeferredLightingDepthId::gpu_layout() { return depth_id_layout().record; }

// The offset comes from the same static layout that gpu_layout() returns, so the written field and
// the declared type cannot disagree.
void PbrDeferredLightingDepthId::write_gpu(gpu_core::layout::RecordWriter out) const {
  out.put_u32(depth_id_layout().depth_id, depth_id);
}

// Turns a key into the definitions that both shader stages receive. The two booleans come from the
// mesh pipeline, not from the key, so pipelines sharing one layout differ by key bits alone.
render::ShaderDefs deferred_lighting_shader_defs(MeshPipelineKey key, bool binding_arrays_usable,
                                                 bool clustered_decals_usable) {
  Defs d;
  d.add("DEFERRED_LIGHTING_PIPELINE");
  // The lookup bindings, the curve and the dither matter only when the shader tonemaps. A key with
  // just DEBAND_DITHER therefore yields the same list as key 0.
  if (key.contains(K::TONEMAP_IN_SHADER)) {
    d.add("TONEMAP_IN_SHADER");
    d.list.push_back({"TONEMAPPING_LUT_TEXTURE_BINDING_INDEX", ShaderDefValue::uint32(18)});
    d.list.push_back({"TONEMAPPING_LUT_SAMPLER_BINDING_INDEX", ShaderDefValue::uint32(19)});
    // The field counts curves from 0 while the enumeration starts with None, hence the + 1: field
    // 6 becomes enumerator 7, and field 8 becomes 9, the last one. A field of 12 fails the test
    // and adds no curve, which keeps the cast within the enumeration.
    if (key.tonemap_method() < TONEMAP_METHOD_VALUES)
      d.add(render_passes::tonemapping_method_define(static_cast<render::Tonemapping>(key.tonemap_method() + 1)));
    d.add_if(key.contains(K::DEBAND_DITHER), "DEBAND_DITHER");
  }
  // Ambient occlusion whatever the blend field: the G-buffer holds opaque
  // surfaces only.
  d.add_if(key.contains(K::SCREEN_SPACE_AMBIENT_OCCLUSION), "SCREEN_SPACE_AMBIENT_OCCLUSION");
  d.add_if(key.contains(K::ENVIRONMENT_MAP), "ENVIRONMENT_MAP");
  d.add_if(key.contains(K::IRRADIANCE_VOLUME), "IRRADIANCE_VOLUME");
  d.add_if(key.contains(K::NORMAL_PREPASS), "NORMAL_PREPASS");
  d.add_if(key.contains(K::DEPTH_PREPASS), "DEPTH_PREPASS");
  d.add_if(key.contains(K::MOTION_VECTOR_PREPASS), "MOTION_VECTOR_PREPASS");
  d.add_if(key.contains(K::SCREEN_SPACE_REFLECTIONS), "SCREEN_SPACE_REFLECTIONS");
  d.add_if(key.contains(K::CONTACT_SHADOWS), "CONTACT_SHADOWS");
  d.add_if(key.contains(K::HAS_PREVIOUS_SKIN), "HAS_PREVIOUS_SKIN");
  d.add_if(key.contains(K::HAS_PREVIOUS_MORPH), "HAS_PREVIOUS_MORPH");
  d.add_if(key.contains(K::DISTANCE_FOG), "DISTANCE_FOG");
  d.add_if(key.contains(K::ATMOSPHERE), "ATMOSPHERE");
  // Added for every key, key 0 included. DEFERRED_PREPASS in particular does not depend on the
  // key's own prepass bit here; the caller that specialises views checks that bit itself.
  d.add("STANDARD_MATERIAL_CLEARCOAT");
  d.add("DEFERRED_PREPASS");
  constexpr std::array<std::string_view, 3> FILTERS = {
      "SHADOW_FILTER_METHOD_HARDWARE_2X2", "SHADOW_FILTER_METHOD_GAUSSIAN", "SHADOW_FILTER_METHOD_TEMPORAL"};
  // The field can hold a value past the table: 0 to 2 pick an entry, 3 adds nothing. Without the
  // bound it would index outside the array.
  if (key.shadow_filter() < FILTERS.size()) d.add(FILTERS[key.shadow_filter()]);
  if (binding_arrays_usable) {
    d.add("MULTIPLE_LIGHT_PROBES_IN_ARRAY");
    d.add("MULTIPLE_LIGHTMAPS_IN_ARRAY");
  }
  d.add("IRRADIANCE_VOLUMES_ARE_USABLE");
  d.add_if(clustered_decals_usable, "CLUSTERED_DECALS_ARE_USABLE");
  d.add("DFG_LUT");
  // The list is a member of a local, which a plain return would copy; the explicit move avoids
  // that.
  return std::move(d.list);
}

// Group 2 holds the pass id alone. The `true` asks for a dynamic offset: the records of all
// cameras sit in one uniform buffer, and the pass picks the camera's record at bind time.
render::BindGroupLayoutDescriptor deferred_lighting_group_2_layout() {
  render::BindGroupLayoutEntry id = buffer_layout_entry(0, render::shader_stage::VERTEX | render::shader_stage::FRAGMENT,
                                                        gpu_core::BindingKind::UniformBuffer, true,
                                                        DEFERRED_LIGHTING_DEPTH_ID_SIZE);
  return render::BindGroupLayoutDescriptor{std::string(DEFERRED_LIGHTING_GROUP_2_LABEL), {id}};
}

// Builds the descriptor from the layout and key alone, without touching a device. The key's target
// format code must be a known one; any other ends the program before a descriptor exists.
render::RenderPipelineDescriptor DeferredLightingPipeline::specialize(const DeferredLightingLayout& layout,
                                                                      MeshPipelineKey key) {
  const MeshPipeline& mesh = layout.mesh_pipeline;
  render::ShaderDefs defs = deferred_lighting_shader_defs(key, mesh.binding_arrays_usable, mesh.clustered_decals_usable);
  // The multisample field picks the multisampled view layouts; the pass
  // itself always draws one sample (deferred views are never multisampled).
  const MeshViewLayoutSet views = build_mesh_view_layout(mesh.view_layouts ? *mesh.view_layouts : MeshViewLayoutParams{},
                                                         MeshViewLayoutKey::from_mesh_pipeline_key(key));
  const std::optional<fw::TextureFormat> format = mesh_target_format(key.color_target_format_code());
  if (!format) fw::fatal("Unknown bits in `COLOR_TARGET_FORMAT_MASK_BITS` of the pipeline key");

  render::RenderPipelineDescriptor d;
  d.label = std::string(DEFERRED_LIGHTING_PIPELINE_LABEL);
  // The position in this list is the group index, so it must match the order in which the pass
  // sets its bind groups: view, binding arrays, pass id.
  d.layout = {views.main, views.binding_array, layout.bind_group_layout_group_2};
  d.immediate_size = 0;
  d.zero_initialize_workgroup_memory = false;
  d.vertex.stage.shader = layout.deferred_lighting_shader;
  // The vertex stage takes a copy and the fragment stage then takes the original by move. Swapping
  // the two would leave the vertex stage with an empty list.
  d.vertex.stage.shader_defs = defs;
  render::FragmentStateDescriptor fragment;
  fragment.stage.shader = layout.deferred_lighting_shader;
  fragment.stage.shader_defs = std::move(defs);
  gpu_core::ColorTargetState target;
  target.format = *format;
  target.write_mask = 0xF;
  // No blending: a shaded pixel replaces what the target held, and pixels that fail the depth test
  // keep it.
  target.blend = std::nullopt;
  fragment.targets.push_back(target);
  d.fragment = std::move(fragment);
  gpu_core::DepthStencilState depth;
  depth.format = gpu_core::TextureFormat::Depth16Unorm;
  depth.depth_write_enabled = false;
  // Only pixels whose stored depth equals the triangle's are shaded. With ids 1 and 2 in the
  // texture, the camera of id 2 shades the 2s and leaves the 1s alone. Writes are off, so the draw
  // cannot alter the ids it tests against.
  depth.depth_compare = gpu_core::CompareFunction::Equal;
  depth.bias = {};
  d.depth_stencil = depth;
  d.sample_count = 1;
  d.primitive = render::PrimitiveState{};
  return d;
}

// Member form of the static function, giving the same descriptor for the same layout and key.
render::RenderPipelineDescriptor DeferredLightingLayout::specialize(const MeshPipelineKey& key) const {
  return DeferredLightingPipeline::specialize(*this, key);
}

// The Without filter is what protects an id chosen by the user: a camera that already has one is
// not matched, so it is not overwritten, and a camera given the default is not visited again.
void add_default_deferred_lighting_id(
    fw::Commands commands,
    fw::Query<fw::Entity, fw::With<render_passes::DeferredPrepass>, fw::Without<PbrDeferredLightingDepthId>> cameras) {
  for (fw::Entity camera : cameras) commands.entity(camera).insert(PbrDeferredLightingDepthId{});
}

void create_deferred_lighting_layout(fw::World& render_world) {
  // Without a mesh pipeline there is no layout resource, and the systems that take it as an Option
  // then do nothing for their views.
  if (!render_world.contains_resource<MeshPipeline>()) return;
  fw::Handle<render::Shader> shader;
  // With no asset server in the render world the handle stays default, but the layout is still
  // inserted.
  if (const auto* server = render_world.get_resource<fw::AssetServer>())
    shader = server->load<render::Shader>(fw::AssetPath("embedded://" + std::string(DEFERRED_LIGHTING_SHADER_PATH)));
  render_world.insert_resource(DeferredLightingLayout{render_world.resource<MeshPipeline>(),
                                                      deferred_lighting_group_2_layout(), std::move(shader)});
}

// Brings each camera view's pipeline component in line with its markers and cached key. It runs
// over all views every time, so a view that stops being deferred or starts skipping loses its
// pipeline on the next run.
void specialize_deferred_lighting_pipelines(
    fw::Commands commands, fw::Res<render::PipelineCache> pipeline_cache, fw::ResMut<DeferredLightingPipelines> pipelines,
    fw::Option<fw::Res<DeferredLightingLayout>> layout, fw::Option<fw::Res<MeshViewKeyCache>> keys,
    fw::Query<std::tuple<fw::Entity, const render::ExtractedView&, fw::Has<render_passes::DeferredPrepass>,
                         fw::Has<SkipDeferredLighting>>,
              fw::With<render::ExtractedCamera>>
        views,
    fw::Local<DeferredKeyWarnings> warned) {
  auto& cache = pipelines.write();
  for (auto [entity, view, deferred, skip] : views) {
    if (!deferred || skip) {
      // Commands also accept views that never had the component; the removal matters for a view
      // that was lit in an earlier frame.
      commands.entity(entity).remove<DeferredLightingPipeline>();
      continue;
    }
    // Without a device the mesh pipeline, and so the layout, never exist.
    if (!layout || !keys) continue;
    auto key = (*keys)->keys.find(view.retained_view_entity);
    // A view with no cached key keeps the pipeline it already has, unlike the cases around this
    // one, which remove it.
    if (key == (*keys)->keys.end()) continue;
    // The pass always reads the G-buffer binding, which the view layout of a
    // key without the deferred bit lacks: such a pipeline could not be made,
    // and the view's group would not fit it. The view stays unlit until its
    // key carries the bit.
    if (!key->second.contains(K::DEFERRED_PREPASS)) {
      // The set lives in the system's Local and outlasts the run. insert() reports true only for a
      // view not seen before, so the warning appears once per view instead of every frame.
      if (warned->views.insert(view.retained_view_entity).second)
        FW_WARN(LOG_TARGET, "view {} has a deferred prepass but its mesh pipeline key has none; it is not lit",
                fw::to_string(view.retained_view_entity.main_entity));
      commands.entity(entity).remove<DeferredLightingPipeline>();
      continue;
    }
    // Equal keys get the same pipeline id from the cache. The id may name a pipeline that is still
    // compiling, which the pass checks before it draws.
    commands.entity(entity).insert(DeferredLightingPipeline{cache.specialize(*pipeline_cache, **layout, key->second)});
  }
}

// Records the lighting of one camera. All checks come before the render pass begins, so a camera
// that is not ready leaves no empty pass in the command stream.
void deferred_lighting_pass(DeferredLightingPassView view, fw::Res<render::PipelineCache> pipeline_cache,
                            fw::Option<fw::Res<DeferredLightingLayout>> layout,
                            fw::Option<fw::Res<render::ComponentUniforms<PbrDeferredLightingDepthId>>> uniforms,
                            render::RenderContext context) {
  auto& [camera, mesh_view, target, id_depth, pipeline, depth_id_index, resolution] = view.data();
  const render::RenderPipeline* compiled = pipeline_cache->get_render_pipeline(pipeline.pipeline_id);
  if (!compiled || !layout) return;
  if (!uniforms || !(*uniforms)->uniforms.buffer()) return;
  const render::Buffer& buffer = *(*uniforms)->uniforms.buffer();

  const render::BindGroupLayout group_2_layout = pipeline_cache->get_bind_group_layout((*layout)->bind_group_layout_group_2);
  gpu_api::BindGroupDescriptor g;
  g.label = std::string(DEFERRED_LIGHTING_GROUP_2_LABEL);
  g.layout = &group_2_layout.object;
  // The range covers one record, not the whole buffer, because the dynamic offset shifts it. At an
  // offset of 256, for instance, the shader reads bytes 256 to 259; a range over the whole buffer
  // would run past its end.
  g.entries = {{0, {gpu_api::BufferBinding{&buffer.object, 0, DEFERRED_LIGHTING_DEPTH_ID_SIZE}}}};
  const render::BindGroup group_2 = context.render_device().create_bind_group(g);

  gpu_api::RenderPassDescriptor descriptor;
  descriptor.label = std::string(DEFERRED_LIGHTING_PASS_LABEL);
  descriptor.color_attachments.push_back(target.get_main_color_attachment());
  gpu_api::RenderPassDepthStencilAttachment depth;
  depth.view = &id_depth.texture.default_view.object;
  // The ids are only tested, never written: keep them on load, drop them after.
  depth.depth_ops = gpu_api::Operations<float>{gpu_api::LoadOpKind::Load, 0.0f, gpu_core::StoreOp::Discard};
  descriptor.depth_stencil_attachment = depth;
  render::TrackedRenderPass pass = context.begin_tracked_render_pass(descriptor);
  render::PassSpanGuard span =
      render::begin_pass_span(context.diagnostic_recorder(), pass.pass(), std::string(DEFERRED_LIGHTING_PASS_LABEL));
  // With no viewport the pass covers the whole target.
  if (const std::optional<render::Viewport> viewport =
          render_passes::main_pass_viewport(camera.viewport, resolution ? &*resolution : nullptr))
    pass.set_camera_viewport(*viewport);
  pass.set_render_pipeline(*compiled);
  pass.set_bind_group(0, mesh_view.main, mesh_view.main_offsets);
  pass.set_bind_group(1, mesh_view.binding_array);
  // The camera's own record: every deferred camera is lit with its own id.
  const std::array<std::uint32_t, 1> offsets{depth_id_index.index};
  pass.set_bind_group(2, group_2, offsets);
  pass.draw(0, FULLSCREEN_TRIANGLE_VERTICES, 0, 1);
  // The span has to end while the pass is still open, as it is given the pass to close itself in.
  span.end(pass.pass());
}

// Registers the main-world part first, then the render-world part. The shader store needs the
// embedded registry to exist already, so the asset plugin must be added before this one.
void DeferredPbrLightingPlugin::build(fw::App& app) {
  // 1: the pass id of every camera that has one, and its per-camera record.
  app.add_plugins(fw::ExtractComponentPlugin<PbrDeferredLightingDepthId>{},
                  render::UniformComponentPlugin<PbrDeferredLightingDepthId>{},
                  fw::ExtractComponentPlugin<SkipDeferredLighting>{});
  // 2
  app.add_systems(fw::PostUpdate{}, fw::system("volmar_pbr::deferred::add_default_deferred_lighting_id",
                                               &add_default_deferred_lighting_id));
  // 3: needs the asset plugin's embedded registry.
  for (const render::EmbeddedShader& m : deferred_lighting_shader_library()) render::store_embedded_shader(app, m);
  // 4
  fw::SubApp* sub = app.get_sub_app(fw::label<fw::RenderApp>());
  // An app without a render world still gets the default pass ids and the stored shader.
  if (!sub) return;
  // 5
  // The empty cache goes in now rather than at render start-up: a render
  // world stepped without its start-up schedule must not stop the frame.
  if (!sub->world().contains_resource<DeferredLightingPipelines>()) sub->world().insert_resource(DeferredLightingPipelines{});
  // Must follow the mesh pipeline's creation: the system returns without a layout when that
  // resource is absent, and start-up gives it no second chance.
  sub->add_systems(render::RenderStartup{},
                   fw::SystemConfigs(fw::system("volmar_pbr::deferred::create_deferred_lighting_layout",
                                                &create_deferred_lighting_layout))
                       .after(MeshPipelineSystems{}));
  sub->add_systems(render::Render{},
                   fw::SystemConfigs(fw::system("volmar_pbr::deferred::specialize_deferred_lighting_pipelines",
                                                &specialize_deferred_lighting_pipelines))
                       .in_set(render::RenderSystems::Prepare));
  sub->add_systems(render_passes::Core3d{},
                   fw::SystemConfigs(fw::system("volmar_pbr::deferred::deferred_lighting_pass", &deferred_lighting_pass))
                       .in_set(render_passes::Core3dPassSet::MainPass)
                       // The reflections march over the lit image.
                       .before(fw::system("volmar_pbr::ssr::run_ssr_pass", &ssr::run_ssr_pass))
                       .before(fw::system("volmar_core_pipeline::core_3d::main_opaque_pass_3d",
                                          &render_passes::main_opaque_pass_3d)));
}

}  // namespace kelvo::lit_renderer
