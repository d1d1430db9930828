/*
 * Gathers grass sources and camera state from the main world and stores them in the render world
 * as one ExtractedHistory. extract_grass_history_sources_with() queries the main world and passes
 * plain candidates and tags to collect_grass_history_sources(), which checks them and copies out
 * the index data. A source that breaks a rule goes to a fatal error instead of being skipped. The
 * resource is inserted last, after the checks have passed and every field is filled.
 */
#include "kelvo/lit_renderer/grass_history/sources.hpp"

#include <algorithm>

#include "fw/app/app.hpp"
#include "fw/asset/assets.hpp"
#include "fw/core/fatal.hpp"
#include "fw/core/unwrap.hpp"
#include "fw/ecs/query.hpp"
#include "fw/extract/extract.hpp"
#include "fw/scene/mesh3d.hpp"
#include "fw/scene/mesh_tag.hpp"
#include "fw/transform/global_transform.hpp"
#include "kelvo/lit_renderer/grass_history/snapshot_format.hpp"
#include "kelvo/lit_renderer/grass_history/switches.hpp"

namespace kelvo::lit_renderer::grass_history {

std::string_view topology_name(fw::PrimitiveTopology t) {
  // The order must follow the enum's numeric values, since the value is used as the index.
  static constexpr std::string_view NAMES[] = {"PointList", "LineList", "LineStrip", "TriangleList", "TriangleStrip"};
  const auto i = static_cast<std::size_t>(t);
  return i < std::size(NAMES) ? NAMES[i] : std::string_view("Unknown");
}

std::vector<ExtractedGrassSource> collect_grass_history_sources(
    std::span<const SourceCandidate> candidates, std::span<const std::pair<fw::Entity, std::uint32_t>> tagged) {
  std::vector<ExtractedGrassSource> sources;
  sources.reserve(SLOTS);
  for (const SourceCandidate& c : candidates) {
    if (c.skinned) fw::fatal("grass committed history does not admit skinning");
    // Slots count from 1, so 0 is rejected, and the mesh tag must carry the same number as the
    // history component.
    if (c.history.slot < 1 || c.history.slot > SLOTS || c.history.slot != c.mesh_tag)
      fw::fatal("grass history tag ABI mismatch");
    if (c.mesh == nullptr) fw::fatal("grass history retains CPU source topology");
    fw::assert_eq(std::string(topology_name(c.mesh->primitive_topology())), std::string("TriangleList"),
                  "grass history triangle-list admission");
    // attribute() stops with the mesh's own message once its data went to
    // the render world.
    if (c.mesh->attribute(fw::mesh_attributes::JOINT_INDEX) != nullptr ||
        c.mesh->attribute(fw::mesh_attributes::JOINT_WEIGHT) != nullptr)
      fw::fatal("grass history skin unsupported");
    const fw::Indices* indices = c.mesh->indices();
    if (indices == nullptr || indices->as_u32() == nullptr) fw::fatal("grass history admits U32 indexed source only");
    // The indices are copied into a shared constant vector, so the extracted source does not
    // depend on the mesh afterwards.
    sources.push_back(ExtractedGrassSource{c.entity, std::make_shared<const std::vector<std::uint32_t>>(*indices->as_u32()),
                                           c.history.reset_epoch, c.history.slot, c.mesh_id, c.world_from_local});
  }
  // More than SLOTS sources must repeat a slot, as each lies in 1 to SLOTS; testing the count
  // first reports that case as a quota error.
  if (sources.size() > SLOTS) fw::fatal("grass history cohort quota exceeded");
  // Sorting puts equal slots side by side, so comparing neighbours finds duplicates: 3, 1, 3
  // becomes 1, 3, 3. Callers also receive the sources in slot order.
  std::stable_sort(sources.begin(), sources.end(), [](const auto& a, const auto& b) { return a.slot < b.slot; });
  for (std::size_t i = 1; i < sources.size(); ++i)
    if (sources[i - 1].slot == sources[i].slot)
      fw::fatal_with_detail("grass history duplicate slot", "left: " + std::to_string(sources[i - 1].slot) +
                                                                ", right: " + std::to_string(sources[i].slot));
  for (const auto& [entity, tag] : tagged) {
    // Tags outside 1 to SLOTS are free for other entities. A tag inside that range is allowed only
    // on an entity collected as a source above.
    if (tag < 1 || tag > SLOTS) continue;
    const bool source = std::any_of(sources.begin(), sources.end(), [&](const auto& s) { return s.entity == entity; });
    if (!source) fw::fatal("reserved grass history tag collision");
  }
  return sources;
}

void extract_grass_history_sources(fw::World& render) {
  extract_grass_history_sources_with(render, committed_history_enabled());
}

void extract_grass_history_sources_with(fw::World& render, bool enabled) {
  // When disabled, the render world is not touched, so an ExtractedHistory inserted earlier stays
  // in place.
  if (!enabled) return;
  fw::World& main = render.resource<fw::MainWorld>().get();
  const auto* meshes = main.get_resource<fw::Assets<fw::Mesh>>();
  std::vector<SourceCandidate> candidates;
  {
    using Data = std::tuple<fw::Entity, const fw::Mesh3d&, const GrassCommittedHistory&, const fw::MeshTag&,
                            fw::Option<const fw::SkinnedMesh&>, const fw::GlobalTransform&>;
    auto state = main.query<Data>();
    fw::Query<Data> q(main, state, {}, main.change_tick());
    // Without a mesh collection the pointer is null, which the collecting step treats as fatal.
    for (auto [entity, mesh, history, tag, skin, transform] : q)
      candidates.push_back(SourceCandidate{entity, mesh.handle.id(), meshes ? meshes->get(mesh.handle) : nullptr, history,
                                           tag.value, static_cast<bool>(skin), transform.to_matrix()});
  }
  // Takes every tagged entity, with or without a history component, because the collision check
  // looks for tags on entities that are not sources.
  std::vector<std::pair<fw::Entity, std::uint32_t>> tagged;
  {
    using Data = std::tuple<fw::Entity, const fw::MeshTag&>;
    auto state = main.query<Data>();
    fw::Query<Data> q(main, state, {}, main.change_tick());
    for (auto [entity, tag] : q) tagged.emplace_back(entity, tag.value);
  }
  ExtractedHistory next;
  next.sources = collect_grass_history_sources(candidates, tagged);
  {
    using Data = std::tuple<fw::Entity, const GrassHistoryCameraReset&>;
    auto state = main.query<Data>();
    fw::Query<Data> q(main, state, {}, main.change_tick());
    for (auto [entity, reset] : q) next.camera_resets.emplace_back(entity, reset.value);
  }
  {
    using Data = std::tuple<fw::Entity>;
    auto state = main.query<Data, fw::With<GrassHistoryContinuousLens>>();
    fw::Query<Data, fw::With<GrassHistoryContinuousLens>> q(main, state, {}, main.change_tick());
    for (auto [entity] : q) next.continuous_lens_cameras.push_back(entity);
  }
  const auto* frame = main.get_resource<fw::FrameCount>();
  // The frame falls back to 0 when the main world has no FrameCount.
  next.frame = frame ? frame->value : 0;
  render.insert_resource(std::move(next));
}

}  // namespace kelvo::lit_renderer::grass_history
