#pragma once
// Shadow visibility subviews: per shadow-casting light, the meshes the main
// world found visible from each of its shadow subviews (a cube face, the
// spot cone, one cascade of one camera), kept in the render world under a
// RetainedViewEntity key that survives frames.
//
// Keys: point face f = (light, none, f), spot = (light, none, 0),
// directional cascade i of camera c = (light, c, i), c absent when the
// camera key is the placeholder entity.
//
// The refresh runs inside light extraction for every visible shadow-casting
// light; the sweep ends every extraction run and drops the records of every
// light that was not refreshed in it. Entries are updated in place and class
// lists refilled with reserved room, so a steady frame reuses its storage.

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "fw/ecs/commands.hpp"
#include "fw/ecs/entity.hpp"
#include "fw/ecs/query.hpp"
#include "fw/scene/light_frusta.hpp"
#include "kelvo/render/view/extracted_view.hpp"
#include "kelvo/render/view/render_visible_entities.hpp"

namespace kelvo::lit_renderer {

// One subview of a light and the main-world meshes visible from it.
struct ShadowSubview {
  render::RetainedViewEntity key;
  std::span<const fw::Entity> meshes;
};

// The class under which mesh entities are listed.
fw::TypeId shadow_mesh_visibility_class();

std::vector<ShadowSubview> point_shadow_subviews(fw::Entity light, const fw::CubemapVisibleEntities& faces);
std::vector<ShadowSubview> spot_shadow_subviews(fw::Entity light, const fw::VisibleMeshEntities& meshes);
// One subview per camera of `visible` and per configured far bound, even
// where the camera has fewer cascade lists (those subviews see nothing).
std::vector<ShadowSubview> directional_shadow_subviews(fw::Entity light, const fw::CascadesVisibleEntities& visible,
                                                       std::size_t cascade_bound_count);

// Main-world entity -> its render-world counterpart, if it has one.
using RenderEntityLookup = std::function<std::optional<fw::Entity>(fw::Entity)>;

// Brings both records up to date for exactly `subviews`: entries of other
// keys are dropped, a missing retained entry is created empty, each mesh
// list of the mesh class is refilled with (render entity, main entity)
// pairs, the placeholder entity standing in for a mesh without counterpart.
// Other classes of an extracted entry are left as they are.
void refresh_shadow_subview_records(std::span<const ShadowSubview> subviews, const RenderEntityLookup& render_entity_of,
                                    render::RenderExtractedShadowMapVisibleEntities& extracted,
                                    render::RenderShadowMapVisibleEntities& retained);

using ShadowSubviewRecordQuery =
    fw::Query<std::tuple<fw::Entity, fw::Mut<render::RenderExtractedShadowMapVisibleEntities>,
                         fw::Mut<render::RenderShadowMapVisibleEntities>>>;

// Render entities refreshed in this extraction run (kept between runs only
// for its storage).
using RefreshedShadowLights = std::unordered_set<fw::Entity>;

// Refresh of one light: takes the records off its render entity (or starts
// empty), refreshes them, records the entity in `refreshed` and queues the
// insertion of both records on it.
void refresh_shadow_subviews(fw::Entity render_entity, std::span<const ShadowSubview> subviews,
                             const RenderEntityLookup& render_entity_of, ShadowSubviewRecordQuery& records,
                             RefreshedShadowLights& refreshed, fw::Commands& commands);

// Queues the removal of both records from every entity that carries them and
// was not refreshed in this run.
void sweep_shadow_subviews(ShadowSubviewRecordQuery& records, const RefreshedShadowLights& refreshed,
                           fw::Commands& commands);

}  // namespace kelvo::lit_renderer
