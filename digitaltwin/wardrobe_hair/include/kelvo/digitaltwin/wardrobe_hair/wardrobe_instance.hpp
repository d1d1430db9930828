#pragma once
// The built haircut of one character and its level of detail, as the
// haircut systems share them: the build writes both, the level system the
// status, the card refresh the instance's refresh state.

#include <cstdint>
#include <string>
#include <vector>

#include "fw/asset/assets.hpp"
#include "fw/asset/handle.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/ecs/entity.hpp"
#include "fw/math/vec3.hpp"
#include "fw/scene/mesh.hpp"
#include "kelvo/digitaltwin/wardrobe_hair/fiber_mesh.hpp"
#include "kelvo/digitaltwin/wardrobe_hair/groom.hpp"
#include "kelvo/digitaltwin/human_hair/hair_material.hpp"

namespace kelvo::digitaltwin::hair {

// Component: the hair level of detail of one character and what it allows.
struct WardrobePerfStatus {
  // Guide strands hair physics may simulate.
  std::uint64_t guide_budget = 0;
  // 4 - level: the fibre mesh's detail level (1 finest .. 4 coarsest).
  std::uint64_t card_stride = 4;
  // 0 at level 0, else 30.
  std::uint8_t update_rate_hz = 0;
  // 0 (lowest) to 3 (full).
  std::uint8_t level = 0;

  friend bool operator==(const WardrobePerfStatus&, const WardrobePerfStatus&) = default;
};

// Per level 0..3: guide strands hair physics may simulate at most.
inline constexpr std::uint64_t LEVEL_GUIDE_BUDGET[4] = {0, 48, 112, 240};

inline constexpr std::uint64_t card_stride_for(std::uint8_t level) noexcept { return 4u - level; }
inline constexpr std::uint8_t update_rate_for(std::uint8_t level) noexcept { return level == 0 ? 0 : 30; }

// Component: one character's built haircut. Move-only in practice (the groom
// and the snapshot are large); a rebuild replaces it whole.
struct WardrobeInstance {
  // Kept to rebuild the fibre mesh under moved guides.
  groom::Groom groom;
  // The scalp-coverage positions as built; a hat taken off restores them.
  std::vector<fw::Vec3> scalp_rest_positions;
  // The guide points last used for the fibre mesh; empty without motion.
  groom::GuidePoints guide_snapshot;
  fw::Handle<fw::Mesh> fibre_mesh;
  fw::Handle<fw::Mesh> scalp_mesh;
  fw::Handle<HairMaterial> scalp_material;
  fw::Handle<HairMaterial> fibre_material;
  // The root hangs from `anchor` and holds "Hair fibers" and `scalp_entity`.
  fw::Entity root = fw::Entity::PLACEHOLDER;
  fw::Entity scalp_entity = fw::Entity::PLACEHOLDER;
  fw::Entity anchor = fw::Entity::PLACEHOLDER;
  std::string haircut;
  float length_scale = 1.0f;
  bool female = false;
  // 1 for a character's first build, one more per rebuild; guide motion made
  // for another generation belongs to another groom.
  std::uint64_t generation = 0;
  // The detail level the fibre mesh was built with.
  std::uint64_t card_stride = 0;
  // Elapsed seconds before which the cards are not rebuilt again.
  double next_update_s = 0.0;
  bool had_motion = false;
  bool hat_covered = false;

  // Queues the root's despawn (its two children go with it) and removes both
  // meshes and both materials from their stores; each removal is announced
  // by the stores' asset events.
  void release(fw::Commands& commands, fw::Assets<fw::Mesh>& meshes, fw::Assets<HairMaterial>& materials) const;
};

}  // namespace kelvo::digitaltwin::hair
