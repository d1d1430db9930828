/*
 * Builds, for each lit view, the GPU bind groups that mesh drawing uses for view-wide data, plus
 * the dynamic offsets that go with them. prepare_mesh_view_bind_groups first gathers the buffers
 * shared by all views, then copies that set per view and adds the view's own offsets and textures.
 * The result goes to mesh_view_entries, which either names everything the view's layout key asks
 * for but lacks, or returns the entries. The layouts come from the same key and parameters as the
 * entries, so the two must change together. Entity changes wait until the loop over the views is
 * over: complete views get new groups, incomplete ones lose theirs.
 */
#include "kelvo/lit_renderer/mesh_render/mesh_view_bind_groups.hpp"

#include <set>
#include <string>
#include <utility>

#include "fw/core/log.hpp"
#include "fw/ecs/query.hpp"
#include "kelvo/lit_renderer/atmosphere/atmosphere_plugin.hpp"
#include "kelvo/lit_renderer/atmosphere/atmosphere_records.hpp"
#include "kelvo/lit_renderer/cluster/view_cluster_buffers.hpp"
#include "kelvo/lit_renderer/contact_shadows/contact_shadows.hpp"
#include "kelvo/lit_renderer/fog/fog_uniforms.hpp"
#include "kelvo/lit_renderer/light_probe/light_probe_uniform.hpp"
#include "kelvo/lit_renderer/lights/view_light_offsets.hpp"
#include "kelvo/lit_renderer/mesh/dfg_lut.hpp"
#include "kelvo/lit_renderer/mesh/mesh_commands.hpp"
#include "kelvo/lit_renderer/mesh/mesh_pipeline.hpp"
#include "kelvo/lit_renderer/mesh/mesh_view_layout.hpp"
#include "kelvo/lit_renderer/mesh/view_key_cache.hpp"
#include "kelvo/lit_renderer/mesh_render/mesh_render_plugin.hpp"
#include "kelvo/lit_renderer/settings/lit_settings.hpp"
#include "kelvo/lit_renderer/shadows/prepare_lights.hpp"
#include "kelvo/lit_renderer/shadows/shadow_samplers.hpp"
#include "kelvo/lit_renderer/shadows/shadow_views.hpp"
#include "kelvo/lit_renderer/ssao/ssao.hpp"
#include "kelvo/lit_renderer/ssr/ssr.hpp"
#include "kelvo/lit_renderer/transmission/main_transmissive_pass_3d.hpp"
#include "kelvo/render/core/globals.hpp"
#include "kelvo/render/core/visibility_range.hpp"
#include "kelvo/render/render_resource/pipeline_cache.hpp"
#include "kelvo/render/view/camera_records.hpp"
#include "kelvo/render/view/extracted_view.hpp"
#include "kelvo/render/view/tonemapping.hpp"
#include "kelvo/render/view/view_components.hpp"
#include "kelvo/render/view/view_uniforms.hpp"
#include "kelvo/render_passes/oit/oit_buffers.hpp"
#include "kelvo/render_passes/prepass/prepass_textures.hpp"
#include "kelvo/render_passes/tonemapping/tonemapping_luts.hpp"
#include "kelvo/render_passes/tonemapping/tonemapping_pass.hpp"

namespace kelvo::lit_renderer {

namespace {

constexpr const char* LOG_TARGET = "volmar_pbr::render::mesh_view_bind_groups";
using V = MeshViewLayoutKey;
using Entry = gpu_api::BindGroupEntry;

// The entry stores the address of the buffer's object and owns nothing, so the buffer must stay
// alive until the bind group has been created. The offset here is always 0. Where a record is
// chosen per view, the caller passes the size of one record, and the dynamic offset set at draw
// time moves that window through the buffer.
Entry buffer(std::uint32_t binding, const render::Buffer& b, std::optional<std::uint64_t> size = std::nullopt) {
  return {binding, {gpu_api::BufferBinding{&b.object, 0, size}}};
}
Entry view(std::uint32_t binding, const render::TextureView& v) { return {binding, {&v.object}}; }
Entry sampler(std::uint32_t binding, const render::Sampler& s) { return {binding, {&s.object}}; }
// A single view and an array of views are different kinds of resource, so the caller must say
// which one is meant. The non-array path reads the front element, so the list must hold at least
// one view. The vector of pointers is moved into the entry, but the views it points at still
// belong to the caller.
Entry views(std::uint32_t binding, const std::vector<const render::TextureView*>& list, bool array) {
  if (!array) return view(binding, *list.front());
  std::vector<const gpu_api::TextureView*> out;
  for (const auto* v : list) out.push_back(&v->object);
  return {binding, {std::move(out)}};
}

// Render-world resource: the (view, feature) pairs already warned about.
struct MeshViewFeatureWarnings {
  // Keyed by entity bits and feature name, so one view can warn once for each different feature.
  // Entries are not removed here, which keeps a lasting lack from filling the log each frame.
  std::set<std::pair<std::uint64_t, std::string>> warned;
  // The joined names from the last wait message, compared as text to tell whether the set of
  // missing buffers has changed.
  std::string waiting_for;
};

// Turns an optional buffer into a pointer that is null when it is empty. The pointer refers into
// the optional itself, so it holds only while the owning resource stays in place.
const render::Buffer* opt(const std::optional<render::Buffer>& b) { return b ? &*b : nullptr; }

// Cluster data comes in a uniform or a storage form. The uniform form is tried first and the
// storage form is read only when there is none. The result can still be null if the chosen form
// has no buffer yet, which mesh_view_entries reports as missing cluster bindings.
const render::Buffer* cluster_index_lists(const ViewClusterBuffers& c) {
  if (const auto* u = c.uniform()) return opt(u->clusterable_object_index_lists.buffer());
  return opt(c.storage()->clusterable_object_index_lists.buffer());
}
const render::Buffer* cluster_offsets_and_counts(const ViewClusterBuffers& c) {
  if (const auto* u = c.uniform()) return opt(u->cluster_offsets_and_counts.buffer());
  return opt(c.storage()->cluster_offsets_and_counts.buffer());
}

}  // namespace

// Checks the buffers that no lit view can do without, whatever its key. The names come out in a
// fixed order, so the same set of missing buffers always gives the same text, and the caller
// relies on that to spot a change.
std::vector<std::string_view> missing_base_buffers(const MeshViewSources& s) {
  std::vector<std::string_view> out;
  if (!s.view_uniforms) out.push_back("view uniforms");
  if (!s.lights) out.push_back("lights");
  if (!s.clusterable_objects) out.push_back("clusterable objects");
  if (!s.globals) out.push_back("globals");
  if (!s.light_probes) out.push_back("light probes");
  if (!s.visibility_ranges) out.push_back("visibility ranges");
  return out;
}

// Works in two passes: first it collects the name of everything missing, then, only if that list
// is empty, it builds the entries and dereferences the sources without further checks. The buffers
// covered by missing_base_buffers are not checked again, so the caller must have passed that test
// first. A new binding needs both a check in the first pass and an entry in the second.
std::variant<MeshViewEntries, std::vector<std::string_view>> mesh_view_entries(const MeshViewSources& s,
                                                                                 MeshViewLayoutKey key,
                                                                                 bool oit_usable) {
  std::vector<std::string_view> missing;
  // Clusters and shadow maps are bound for each view regardless of its key, so their absence is
  // reported without asking for a flag.
  if (!s.cluster_index_lists || !s.cluster_offsets_and_counts) missing.push_back("cluster bindings");
  if (!s.point_shadows || !s.directional_shadows || !s.point_sampler || !s.directional_sampler)
    missing.push_back("shadow maps");
  // A missing source counts only if the key asks for the feature. A view without fog, for example,
  // passes even though its fog offset and fog buffer are both unset.
  auto need = [&](std::uint32_t flag, bool present, std::string_view name) {
    if (key.contains(flag) && !present) missing.push_back(name);
  };
  need(V::DISTANCE_FOG, s.fog_offset && s.fog, "distance fog");
  need(V::SCREEN_SPACE_REFLECTIONS, s.reflections_offset && s.reflections, "screen-space reflections");
  need(V::CONTACT_SHADOWS, s.contact_shadows_offset && s.contact_shadows, "contact shadows");
  // A key may ask for order-independent transparency where it is not usable. The feature is then
  // neither reported nor bound, and the view still gets its groups. The same value gates the check
  // and the entries below.
  const bool oit = key.contains(V::OIT_ENABLED) && oit_usable;
  if (oit && !(s.oit_offset && s.oit[0] && s.oit[1] && s.oit[2] && s.oit[3] && s.oit[4]))
    missing.push_back("order-independent transparency");
  need(V::ATMOSPHERE, s.atmosphere_transmittance && s.atmosphere_sampler && s.atmosphere, "atmosphere");
  need(V::TONEMAP_IN_SHADER, s.tonemapping_lut && s.tonemapping_sampler, "tonemapping lookup table");
  need(V::SCREEN_SPACE_AMBIENT_OCCLUSION, s.ambient_occlusion != nullptr, "screen-space ambient occlusion");
  need(V::VIEW_TRANSMISSION_TEXTURE, s.transmission && s.transmission_sampler, "transmission texture");
  need(V::DEPTH_PREPASS, s.prepass[0] != nullptr, "depth prepass texture");
  need(V::NORMAL_PREPASS, s.prepass[1] != nullptr, "normal prepass texture");
  need(V::MOTION_VECTOR_PREPASS, s.prepass[2] != nullptr, "motion-vector prepass texture");
  need(V::DEFERRED_PREPASS, s.prepass[3] != nullptr, "deferred prepass texture");
  need(V::ENVIRONMENT_MAP, s.environment_maps != nullptr, "environment maps");
  need(V::IRRADIANCE_VOLUME, s.irradiance_volumes != nullptr, "irradiance volumes");
  // No source exists for this feature, so a key that carries the flag always ends up in the
  // missing list and the view is skipped.
  need(V::STBN, false, "spatio-temporal blue noise");
  // The lookup table belongs to the fixed part of the group, so it is required whatever the key
  // says.
  if (!s.dfg || !s.dfg_sampler) missing.push_back("DFG lookup table");
  // Returning only here lets one call name all the gaps at once instead of stopping at the first.
  if (!missing.empty()) return missing;

  namespace sz = mesh_view_sizes;
  MeshViewEntries e;
  // Dynamic offsets carry no binding number and are matched by position, in ascending order of
  // binding. These three belong to bindings 0, 1 and 12, and the ones pushed below to 13, 15, 16
  // and 26, so the blocks that push offsets must keep their order. A view with fog and contact
  // shadows but no reflections ends up with five: view, lights, light probes, fog, contact
  // shadows.
  e.offsets = {s.view_offset, s.lights_offset, s.light_probes_offset};
  auto& m = e.main;
  // Each entry names its own binding, so the order within this list is free, unlike that of the
  // offsets. The entries given a size here, at 0, 1 and 12, are the ones whose position is set by
  // a dynamic offset.
  m = {buffer(0, *s.view_uniforms, sz::VIEW),
       buffer(1, *s.lights, sz::LIGHTS),
       view(2, *s.point_shadows),
       sampler(3, *s.point_sampler),
       view(5, *s.directional_shadows),
       sampler(6, *s.directional_sampler),
       buffer(8, *s.clusterable_objects),
       buffer(9, *s.cluster_index_lists),
       buffer(10, *s.cluster_offsets_and_counts),
       buffer(11, *s.globals),
       buffer(12, *s.light_probes, sz::LIGHT_PROBES),
       buffer(14, *s.visibility_ranges)};
  if (key.contains(V::DISTANCE_FOG)) {
    e.offsets.push_back(*s.fog_offset);
    m.push_back(buffer(13, *s.fog, sz::FOG));
  }
  if (key.contains(V::SCREEN_SPACE_REFLECTIONS)) {
    e.offsets.push_back(*s.reflections_offset);
    m.push_back(buffer(15, *s.reflections, sz::SSR_SETTINGS));
  }
  if (key.contains(V::CONTACT_SHADOWS)) {
    e.offsets.push_back(*s.contact_shadows_offset);
    m.push_back(buffer(16, *s.contact_shadows, sz::CONTACT_SHADOWS_SETTINGS));
  }
  if (oit) {
    e.offsets.push_back(*s.oit_offset);
    m.push_back(buffer(26, *s.oit[0], sz::OIT_SETTINGS));
    // The settings at 26 take a dynamic offset; the other four buffers follow at 27 to 30 and are
    // bound without one.
    for (std::uint32_t i = 1; i < 5; ++i) m.push_back(buffer(26 + i, *s.oit[i]));
  }
  if (key.contains(V::ATMOSPHERE)) {
    m.push_back(view(31, *s.atmosphere_transmittance));
    m.push_back(sampler(32, *s.atmosphere_sampler));
    m.push_back(buffer(33, *s.atmosphere, s.atmosphere->object.size()));
  }
  if (key.contains(V::TONEMAP_IN_SHADER)) {
    m.push_back(view(18, *s.tonemapping_lut));
    m.push_back(sampler(19, *s.tonemapping_sampler));
  }
  if (key.contains(V::SCREEN_SPACE_AMBIENT_OCCLUSION)) m.push_back(view(17, *s.ambient_occlusion));
  if (key.contains(V::VIEW_TRANSMISSION_TEXTURE)) {
    m.push_back(view(24, *s.transmission));
    m.push_back(sampler(25, *s.transmission_sampler));
  }
  // The order of the flags must match the slots of the prepass array, because the index picks
  // both: slot 0 is depth at binding 20, slot 1 normals at 21, slot 2 motion vectors at 22 and
  // slot 3 deferred at 23.
  const std::uint32_t prepass_flags[] = {V::DEPTH_PREPASS, V::NORMAL_PREPASS, V::MOTION_VECTOR_PREPASS,
                                         V::DEFERRED_PREPASS};
  for (std::uint32_t i = 0; i < 4; ++i)
    if (key.contains(prepass_flags[i])) m.push_back(view(20 + i, *s.prepass[i]));
  m.push_back(view(37, *s.dfg));
  m.push_back(sampler(38, *s.dfg_sampler));
  if (key.contains(V::ENVIRONMENT_MAP)) {
    const EnvironmentMapBindings& b = *s.environment_maps;
    // The number of diffuse maps decides the form for the specular list too, so both are bound the
    // same way. With one map each, plain views are bound; with two or more, arrays.
    const bool array = b.diffuse.size() > 1;
    e.binding_array.push_back(views(0, b.diffuse, array));
    e.binding_array.push_back(views(1, b.specular, array));
    e.binding_array.push_back(sampler(2, *b.sampler));
  }
  // Uses bindings 3 and 4 of the same group whether or not environment maps filled 0 to 2. With
  // neither feature in the key, the entry list for this group stays empty.
  if (key.contains(V::IRRADIANCE_VOLUME)) {
    const IrradianceVolumeBindings& b = *s.irradiance_volumes;
    e.binding_array.push_back(views(3, b.volumes, b.volumes.size() > 1));
    e.binding_array.push_back(sampler(4, *b.sampler));
  }
  return e;
}

// Runs over all views in one go and does nothing until the device, the pipeline cache, the view
// layouts and the view keys are there. Problems with a single view are collected and the loop
// moves on, so one incomplete view does not stop the others.
void prepare_mesh_view_bind_groups(fw::World& render) {
  const auto* device = render.get_resource<render::RenderDevice>();
  const auto* cache = render.get_resource<render::PipelineCache>();
  const auto* pipeline = render.get_resource<MeshPipeline>();
  const auto* keys = render.get_resource<MeshViewKeyCache>();
  if (!device || !cache || !pipeline || !pipeline->view_layouts || !keys) return;
  // Holds what is the same for all views. It contains only pointers into render-world resources,
  // so those resources must stay in place while the loop runs.
  MeshViewSources base;
  if (const auto* u = render.get_resource<render::ViewUniforms>()) base.view_uniforms = u->buffer();
  if (const auto* l = render.get_resource<LightMeta>()) base.lights = opt(l->view_gpu_lights.buffer());
  if (const auto* c = render.get_resource<GlobalClusterableObjectMeta>())
    base.clusterable_objects = opt(c->gpu_clustered_lights.buffer());
  if (const auto* g = render.get_resource<render::GlobalsBuffer>()) base.globals = opt(g->buffer);
  if (const auto* p = render.get_resource<LightProbeUniformBuffer>()) base.light_probes = opt(p->buffer);
  if (const auto* r = render.get_resource<render::RenderVisibilityRanges>()) base.visibility_ranges = opt(r->ranges.buffer());
  if (const std::vector<std::string_view> missing = missing_base_buffers(base); !missing.empty()) {
    // Said once per change of what is missing: a run that never draws lit
    // views tells why.
    std::string names;
    for (std::string_view m : missing) names += (names.empty() ? "" : ", ") + std::string(m);
    if (!render.contains_resource<MeshViewFeatureWarnings>()) render.insert_resource(MeshViewFeatureWarnings{});
    auto& w = render.resource_mut<MeshViewFeatureWarnings>().bypass_change_detection();
    // The comparison and the message both need the names, so they come before the move into
    // waiting_for. With lights and globals missing, the text is "lights, globals"; while that
    // stays so, later runs are silent.
    if (w.waiting_for != names) FW_INFO(LOG_TARGET, "mesh view bind groups wait for the buffers of: {}", names);
    w.waiting_for = std::move(names);
    return;
  }
  if (const auto* samplers = render.get_resource<ShadowComparisonSamplers>()) {
    base.point_sampler = &samplers->point_light_comparison_sampler;
    base.directional_sampler = &samplers->directional_light_comparison_sampler;
  }
  // From here on a missing resource is no reason to stop. The pointer stays null, and
  // mesh_view_entries objects only for views whose key needs it.
  if (const auto* fog = render.get_resource<FogUniformBuffer>()) base.fog = opt(fog->gpu_fogs.buffer());
  if (const auto* oit = render.get_resource<render_passes::OitBuffers>()) {
    // The order is fixed by mesh_view_entries: slot 0 goes to binding 26 as the settings, and
    // slots 1 to 4 go to bindings 27 to 30.
    base.oit = {opt(oit->settings.buffer()), opt(oit->nodes_capacity.buffer()), opt(oit->nodes.buffer()),
                opt(oit->heads.buffer()), opt(oit->atomic_counter.buffer())};
  }
  if (const auto* contact = render.get_resource<ContactShadowsUniformBuffer>())
    base.contact_shadows = opt(contact->buffer.buffer());
  if (const auto* ssr = render.get_resource<ssr::SsrSettingsBuffer>()) base.reflections = opt(ssr->buffer.buffer());
  const auto* images = render.get_resource<render::RenderAssets<render::GpuImage>>();
  const auto* fallback = render.get_resource<render::FallbackImage>();
  const auto* zero = render.get_resource<render::ZeroFallbackImage>();
  const auto* luts = render.get_resource<render_passes::TonemappingLuts>();
  // The lookup table is required for each view, so the plain 2D fallback image stands in until the
  // real one can be found among the images. Without the fallback image both pointers stay null,
  // and each view is then reported as lacking the table.
  if (fallback) {
    const render::GpuImage* dfg = nullptr;
    if (const auto* table = render.get_resource<DfgLut>(); table && images) dfg = images->get(table->handle.id());
    const render::GpuImage& d = dfg ? *dfg : fallback->d2;
    base.dfg = &d.texture_view;
    base.dfg_sampler = &d.sampler;
  }
  const MeshViewLayoutParams& params = *pipeline->view_layouts;

  // Every view with a key is a lit view; those lacking a view component
  // the groups need are skipped and named like a missing feature.
  using Views = std::tuple<fw::Entity, const render::ExtractedView&>;
  auto state = render.query<Views>();
  fw::Query<Views> views(render, state, {}, render.change_tick());
  struct Made {
    fw::Entity entity;
    MeshViewBindGroup groups;
  };
  // Finished groups are kept here because adding components while the query is being walked would
  // change the storage it reads from.
  std::vector<Made> made;
  std::vector<std::pair<std::uint64_t, std::string>> warnings;
  std::vector<fw::Entity> skipped;  // last frame's groups must not outlive the decision
  for (auto [entity, extracted] : views) {
    auto key_it = keys->keys.find(extracted.retained_view_entity);
    if (key_it == keys->keys.end()) continue;  // not a lit view (shadow cascades and the like)
    const auto* shadows = render.get<ViewShadowBindings>(entity);
    const auto* clusters = render.get<ViewClusterBuffers>(entity);
    const auto* view_offset = render.get<render::ViewUniformOffset>(entity);
    const auto* lights_offset = render.get<ViewLightsUniformOffset>(entity);
    const auto* probes_offset = render.get<ViewLightProbesUniformOffset>(entity);
    // All five parts are tested before the view is given up, so one run reports each part that is
    // missing. They must be present because their pointers are dereferenced right after this
    // check.
    const std::pair<bool, std::string_view> parts[] = {{shadows != nullptr, "shadow bindings"},
                                                       {clusters != nullptr, "cluster bindings"},
                                                       {view_offset != nullptr, "view uniforms"},
                                                       {lights_offset != nullptr, "lights uniform"},
                                                       {probes_offset != nullptr, "light-probe uniform"}};
    bool complete = true;
    for (const auto& [present, name] : parts) {
      if (present) continue;
      warnings.emplace_back(entity.to_bits(), std::string(name));
      complete = false;
    }
    if (!complete) {
      skipped.push_back(entity);
      continue;
    }
    const MeshViewLayoutKey key = MeshViewLayoutKey::from_mesh_pipeline_key(key_it->second);
    // A fresh copy for each view keeps offsets and textures set for one view from leaking into the
    // next. Optional sources that this view lacks stay as they are in the shared set.
    MeshViewSources s = base;
    s.view_offset = view_offset->offset;
    s.lights_offset = lights_offset->offset;
    s.light_probes_offset = probes_offset->offset;
    s.point_shadows = &shadows->point_light_depth_texture_view;
    s.directional_shadows = &shadows->directional_light_depth_texture_view;
    s.cluster_index_lists = cluster_index_lists(*clusters);
    s.cluster_offsets_and_counts = cluster_offsets_and_counts(*clusters);
    // The offset stays unset when the view has no fog component, which differs from a valid offset
    // of 0. The check in mesh_view_entries depends on that difference.
    if (const auto* fog = render.get<ViewFogUniformOffset>(entity)) s.fog_offset = fog->offset;
    if (const auto* oit = render.get<render_passes::OrderIndependentTransparencySettingsOffset>(entity))
      s.oit_offset = oit->offset;
    // The atmosphere's transmittance table, its sampler and the view's
    // atmosphere record (the first 96 bytes of its buffer), made for the
    // view by the atmosphere's preparation.
    if (const auto* luts = render.get<AtmosphereTextures>(entity))
      s.atmosphere_transmittance = &luts->transmittance_lut.default_view;
    if (const auto* sampler = render.get_resource<AtmosphereLutSampler>()) s.atmosphere_sampler = &sampler->sampler;
    if (const auto* atmosphere = render.get<AtmosphereBuffer>(entity)) s.atmosphere = opt(atmosphere->buffer.buffer());
    // Declared outside the block below because the sources, and later the entries, point into
    // these two objects. They have to live until the bind groups have been created at the end of
    // this pass of the loop.
    EnvironmentMapBindings environment_maps;
    IrradianceVolumeBindings irradiance_volumes;
    // Without the image assets or the fallback image both pointers stay null, so a key that asks
    // for environment maps or irradiance volumes gets the view skipped with a warning.
    if (images && fallback) {
      // The layout's probe entries are arrays exactly when the device allows them.
      const bool arrays =
          !params.environment_map_entries.empty() && params.environment_map_entries.front().count.has_value();
      environment_maps = environment_map_bindings(render.get<RenderViewEnvironmentMaps>(entity), *images, *fallback,
                                                  arrays);
      irradiance_volumes = irradiance_volume_bindings(render.get<RenderViewIrradianceVolumes>(entity), *images,
                                                      *fallback, arrays);
      s.environment_maps = &environment_maps;
      s.irradiance_volumes = &irradiance_volumes;
    }
    if (const auto* contact = render.get<ViewContactShadowsUniformOffset>(entity)) s.contact_shadows_offset = contact->offset;
    if (const auto* ssr = render.get<ssr::ViewScreenSpaceReflectionsUniformOffset>(entity))
      s.reflections_offset = ssr->offset;
    if (key.contains(V::TONEMAP_IN_SHADER) && images && luts && fallback) {
      const auto* method = render.get<render::Tonemapping>(entity);
      const render_passes::LutBinding lut =
          render_passes::get_lut_bindings(*images, *luts, method ? *method : render::Tonemapping{}, *fallback);
      s.tonemapping_lut = &lut.view;
      s.tonemapping_sampler = &lut.sampler;
    }
    if (const auto* ao = render.get<ssao::ScreenSpaceAmbientOcclusionResources>(entity))
      s.ambient_occlusion = &ao->ambient_occlusion_texture.default_view;
    // A view with its own transmission texture uses its own sampler if it has one, otherwise that
    // of the 2D fallback image. A view without such a texture gets the zero image and its sampler,
    // so a key that asks for transmission can still be met.
    if (const auto* t = render.get<ViewTransmissionTexture>(entity)) {
      s.transmission = &t->texture.default_view;
      s.transmission_sampler = t->sampler ? &*t->sampler : fallback ? &fallback->d2.sampler : nullptr;
    } else if (zero) {
      s.transmission = &zero->image.texture_view;
      s.transmission_sampler = &zero->image.sampler;
    }
    // The slot numbers must agree with the checks and the flag list in mesh_view_entries. Each
    // texture is optional on its own, and an absent one leaves its slot null.
    if (const auto* prepass = render.get<render_passes::ViewPrepassTextures>(entity)) {
      if (prepass->depth) s.prepass[0] = &prepass->depth->texture.default_view;
      if (prepass->normal) s.prepass[1] = &prepass->normal->texture().default_view;
      if (prepass->motion_vectors) s.prepass[2] = &prepass->motion_vectors->texture().default_view;
      if (prepass->deferred) s.prepass[3] = &prepass->deferred->texture().default_view;
    }
    auto entries = mesh_view_entries(s, key, params.oit_usable);
    // The view is dropped as a whole. No group is built from the features that were found, since
    // the layout for this key would still expect the others.
    if (auto* missing = std::get_if<std::vector<std::string_view>>(&entries)) {
      for (std::string_view m : *missing) warnings.emplace_back(entity.to_bits(), std::string(m));
      skipped.push_back(entity);
      continue;
    }
    MeshViewEntries& e = std::get<MeshViewEntries>(entries);
    // Uses the same parameters and key that chose the entries. A bind group must supply exactly
    // the bindings its layout declares, so using another key here would make creation fail.
    const MeshViewLayoutSet layouts = build_mesh_view_layout(params, key);
    const render::BindGroupLayout main = cache->get_bind_group_layout(layouts.main);
    const render::BindGroupLayout arrays = cache->get_bind_group_layout(layouts.binding_array);
    const render::BindGroupLayout empty = cache->get_bind_group_layout(layouts.empty);
    // The three moves take separate members of the entries, so none of them disturbs another. The
    // entries are spent after this, and only the groups and the offsets are kept.
    made.push_back({entity, MeshViewBindGroup{
                                device->create_bind_group({"mesh_view_bind_group", &main.object, std::move(e.main)}),
                                device->create_bind_group({"mesh_view_bind_group_binding_array", &arrays.object,
                                                           std::move(e.binding_array)}),
                                device->create_bind_group({"mesh_view_bind_group_empty", &empty.object, {}}),
                                std::move(e.offsets)}});
  }
  if (!warnings.empty()) {
    if (!render.contains_resource<MeshViewFeatureWarnings>()) render.insert_resource(MeshViewFeatureWarnings{});
    auto& warned = render.resource_mut<MeshViewFeatureWarnings>().bypass_change_detection().warned;
    // The insert reports whether the pair is new, and only then is a warning written. A view that
    // lacks its fog buffer for a hundred runs in a row is logged once, while a second missing
    // feature on that view still gets its own line.
    for (auto& w : warnings)
      if (warned.insert(w).second) FW_WARN(LOG_TARGET, VIEW_FEATURE_MISSING, fw::Entity::from_bits(w.first).index(), w.second);
  }
  // The report is optional and is written under its lock. The counts are those of this run and
  // replace the previous ones; views without a key appear in neither.
  if (const auto* summary = render.get_resource<MeshRenderSummary>()) {
    std::lock_guard guard(*summary->lock);
    summary->report->views_bound = made.size();
    summary->report->views_skipped = skipped.size();
  }
  // Done after the loop, when the query is no longer being walked. A view lands in at most one of
  // the two lists, so the order of the two loops does not matter.
  for (fw::Entity e : skipped) render.remove<MeshViewBindGroup>(e);
  for (Made& m : made) render.insert(m.entity, std::move(m.groups));
}

}  // namespace kelvo::lit_renderer
