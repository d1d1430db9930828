#pragma once
// Grass history sources: the main-world components that ask for the
// history, and their extraction into the render world's ExtractedHistory.
//
// A source is an entity with a mesh, GrassCommittedHistory, a mesh tag and
// a world transform. Its slot (1..64) must equal its mesh tag, and mesh tags
// 1..64 belong to sources only. Each frame the extraction checks every
// source in query order and stops at the first that does not fit, in this
// order: skinned ("grass committed history does not admit skinning"), slot
// ("grass history tag ABI mismatch"), mesh held in the main world ("grass
// history retains CPU source topology"), triangle list (assertion "grass
// history triangle-list admission"), vertex data held (the mesh's own
// stop), joint attributes ("grass history skin unsupported"), index data
// held, 32-bit indices ("grass history admits U32 indexed source only");
// then the cohort ("grass history cohort quota exceeded" above 64), sorted
// by slot, no slot twice ("grass history duplicate slot"), and no other
// entity with a reserved tag ("reserved grass history tag collision").

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "fw/ecs/entity.hpp"
#include "fw/ecs/world.hpp"
#include "fw/math/mat4.hpp"
#include "fw/scene/mesh.hpp"
#include "kelvo/render/mesh/mesh_allocator.hpp"

namespace kelvo::lit_renderer::grass_history {

// Main-world component of a grass history source.
struct GrassCommittedHistory {
  std::uint64_t reset_epoch = 0;
  std::uint32_t slot = 0;
};
// Main-world camera component: a change of value cuts the history.
struct GrassHistoryCameraReset {
  std::uint64_t value = 0;
};
// Main-world camera marker: focal-scale changes keep the history.
struct GrassHistoryContinuousLens {};

struct ExtractedGrassSource {
  fw::Entity entity;
  std::shared_ptr<const std::vector<std::uint32_t>> indices;
  std::uint64_t reset_epoch = 0;
  std::uint32_t slot = 0;
  render::MeshId mesh;
  fw::Mat4 world_from_local;
};

// Render-world resource.
struct ExtractedHistory {
  std::vector<ExtractedGrassSource> sources;
  std::vector<std::pair<fw::Entity, std::uint64_t>> camera_resets;
  std::vector<fw::Entity> continuous_lens_cameras;
  std::uint32_t frame = 0;
};

// One main-world source candidate as the query found it; `mesh` is null
// when the mesh assets hold none for its handle.
struct SourceCandidate {
  fw::Entity entity;
  render::MeshId mesh_id;
  const fw::Mesh* mesh = nullptr;
  GrassCommittedHistory history;
  std::uint32_t mesh_tag = 0;
  bool skinned = false;
  fw::Mat4 world_from_local;
};

// The topology's name, as the admission assertions print it.
std::string_view topology_name(fw::PrimitiveTopology t);

// The checks and the cohort, from the candidates in query order and every
// (entity, mesh tag) of the main world. Fatal on the failures listed above.
std::vector<ExtractedGrassSource> collect_grass_history_sources(
    std::span<const SourceCandidate> candidates, std::span<const std::pair<fw::Entity, std::uint32_t>> tagged);

// The extraction system (render world; the main world through MainWorld).
// Does nothing while the committed-history switch is off.
void extract_grass_history_sources(fw::World& render);
// The same with the switch given (tests).
void extract_grass_history_sources_with(fw::World& render, bool enabled);

}  // namespace kelvo::lit_renderer::grass_history
