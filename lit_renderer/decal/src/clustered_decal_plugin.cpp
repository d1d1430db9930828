/*
 * Moves clustered decals and light textures from the main world into a GPU storage buffer, once
 * per frame. Extraction fills RenderClusteredDecals; in the render schedule one system then copies
 * the decals' record indices into the light preparation's table and another writes the records to
 * ClusteredDecalBuffer. Both read the same extracted list, so an index in the table is also the
 * record's position in the buffer. The systems that use the list take their resources as options
 * and return early when one they need is absent.
 */
#include "kelvo/lit_renderer/decal/clustered_decal_plugin.hpp"

#include <optional>
#include <vector>

#include "fw/core/fatal.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/extract/extract.hpp"
#include "fw/scene/visibility.hpp"
#include "fw/transform/global_transform.hpp"
#include "kelvo/lit_renderer/shaders/pbr_shader_library.hpp"
#include "kelvo/lit_renderer/shadows/light_render_systems.hpp"
#include "kelvo/lit_renderer/shadows/prepare_lights.hpp"
#include "kelvo/render/core/render_plugin.hpp"
#include "kelvo/render/core/render_systems.hpp"
#include "kelvo/render/render_resource/render_device.hpp"
#include "kelvo/render/shader/shader.hpp"

namespace kelvo::lit_renderer {

namespace {

const render::EmbeddedShader& clustered_module() {
  for (const auto& m : pbr_shader_library())
    if (m.path == CLUSTERED_DECAL_SHADER_PATH) return m;
  fw::fatal(std::string("clustered decal shader missing from the build: ") + CLUSTERED_DECAL_SHADER_PATH);
}

// The render-world link and the visibility are optional here, so an entity lacking either is still
// yielded; append drops it later.
template <class C>
using Sources = fw::Extract<fw::Query<std::tuple<fw::Option<const fw::SubEntity&>, const C&, const fw::GlobalTransform&,
                                                 fw::Option<const fw::ViewVisibility&>>>>;

// Each DecalSource points at the main-world component instead of copying it, so the result must be
// used up within the same extraction run.
template <class C>
std::vector<DecalSource<C>> collect(Sources<C>& query) {
  std::vector<DecalSource<C>> out;
  for (auto [link, component, transform, visibility] : *query) {
    std::optional<fw::Entity> render_entity;
    if (link) render_entity = link->entity;
    // An entity without ViewVisibility counts as hidden.
    out.push_back({render_entity, &component, transform.value, visibility && visibility->get()});
  }
  return out;
}

void extract_clustered_decals_system(fw::Option<fw::ResMut<RenderClusteredDecals>> out,
                                     Sources<fw::ClusteredDecal> decals, Sources<fw::SpotLightTexture> spots,
                                     Sources<fw::PointLightTexture> points,
                                     Sources<fw::DirectionalLightTexture> directionals) {
  if (!out) return;
  // ClusteredDecalSources holds only spans, so these four vectors have to stay alive as locals
  // until the call below returns.
  const auto d = collect(decals);
  const auto s = collect(spots);
  const auto p = collect(points);
  const auto l = collect(directionals);
  extract_clustered_decals({d, s, p, l}, (*out).write());
}

// Every decal with a counterpart, visible or not, carries a fresh copy of
// its component in the render world.
void extract_clustered_decal_components_system(
    fw::Extract<fw::Query<std::tuple<const fw::SubEntity&, const fw::ClusteredDecal&>>> decals, fw::Commands commands) {
  for (auto [link, decal] : *decals) commands.entity(link.entity).insert(fw::ClusteredDecal(decal));
}

// The decals' record indices join the light preparation's clusterable
// object table, so the cluster lists name each decal by its record.
void prepare_clustered_decals_system(fw::Query<fw::Entity, fw::With<fw::ClusteredDecal>> decal_entities,
                                     fw::Option<fw::Res<RenderClusteredDecals>> decals,
                                     fw::Option<fw::ResMut<GlobalClusterableObjectMeta>> objects) {
  // The query matches entities carrying ClusteredDecal, which keeps an entity with only a light
  // texture out of the table although decal_indices lists it too.
  if (!decals || !objects || (*decals)->decal_indices.empty()) return;
  std::vector<fw::Entity> entities;
  for (fw::Entity e : decal_entities) entities.push_back(e);
  auto& table = (*objects).write().entity_to_index;
  // Hidden or singular decals are in the query but have no record, so they add nothing: with A
  // hidden and B visible, only B is entered, at index 0.
  for (const auto& [entity, index] : clustered_decal_object_indices(entities, **decals)) table[entity] = index;
}

void upload_clustered_decals_system(fw::Option<fw::Res<RenderClusteredDecals>> decals,
                                    fw::Option<fw::ResMut<ClusteredDecalBuffer>> buffer,
                                    fw::Option<fw::Res<render::RenderDevice>> device,
                                    fw::Option<fw::Res<render::RenderQueue>> queue,
                                    fw::Option<fw::Res<ClusteredDecalSummary>> summary) {
  if (!decals || !buffer || !device || !queue) return;
  render::RawBufferVec<ClusteredDecalRecord>& vec = (*buffer).write().buffer;
  // The buffer object is reused between frames. Without the clear, new records would land behind
  // the old ones and no longer match the extracted indices.
  vec.clear();
  for (const ClusteredDecalRecord& r : clustered_decal_upload(**decals)) vec.push(r);
  vec.write_buffer(**device, **queue);
  // The upload is already done here; a missing summary only skips the report.
  if (!summary) return;
  const RenderClusteredDecals& d = **decals;
  std::lock_guard guard(*(*summary)->lock);
  ClusteredDecalReport& r = *(*summary)->report;
  r.decals = d.decal_count;
  // Light textures are whatever follows the leading decals: 5 records with a decal_count of 3 give
  // 2. On an empty frame both counts are 0 while records_uploaded is 1, the placeholder.
  r.light_textures = d.decals.size() - d.decal_count;
  r.textures = d.textures.size();
  r.records_uploaded = vec.size();
  ++r.uploads;
}

}  // namespace

// Only decals are registered for render-world counterparts here. A light texture gets a record
// only if its entity has a link from elsewhere.
void ClusteredDecalPlugin::build(fw::App& app) {
  // 1: the shader module.
  render::load_shader_library(app, std::span(&clustered_module(), 1));
  // 2: decal entities get render-world counterparts.
  app.add_plugins(fw::SyncComponentPlugin<fw::ClusteredDecal>{});
  // 3
  fw::SubApp* sub = app.get_sub_app(fw::label<fw::RenderApp>());
  // Without a render sub-app, the shader module and the sync plugin are still in place, but no
  // list, buffer, summary or system is added.
  if (!sub) return;
  // 4
  sub->add_systems(render::RenderStartup{}, fw::system("volmar_pbr::decal::clustered::init_clustered_decal_buffer",
                                                       [](fw::World& world) { world.insert_resource(ClusteredDecalBuffer{}); }));
  // The list exists from now on, the buffer only once RenderStartup has run; until then the upload
  // returns early.
  sub->world().insert_resource(RenderClusteredDecals{});
  ClusteredDecalSummary summary;
  // Copies of the summary share one lock and one report through their shared pointers, so the main
  // world reads what the render world writes.
  app.insert_resource(summary);
  sub->world().insert_resource(summary);
  sub->add_systems(fw::ExtractSchedule{},
                   fw::system("volmar_pbr::decal::clustered::extract_clustered_decals", &extract_clustered_decals_system));
  sub->add_systems(fw::ExtractSchedule{}, fw::system("volmar_pbr::decal::clustered::extract_clustered_decal_components",
                                                     &extract_clustered_decal_components_system));
  sub->add_systems(render::Render{},
                   fw::SystemConfigs(fw::system("volmar_pbr::decal::clustered::prepare_clustered_decals",
                                                &prepare_clustered_decals_system))
                       .in_set(render::RenderSystems::PrepareViews)
                       .after(fw::Label::intern(std::string("system ") + PREPARE_LIGHTS_SYSTEM)));
  sub->add_systems(render::Render{},
                   fw::SystemConfigs(fw::system("volmar_pbr::decal::clustered::upload_clustered_decals",
                                                &upload_clustered_decals_system))
                       .in_set(render::RenderSystems::PrepareResources));
}

}  // namespace kelvo::lit_renderer
