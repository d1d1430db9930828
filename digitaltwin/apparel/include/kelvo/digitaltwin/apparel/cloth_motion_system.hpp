#pragma once
// The cloth motion system: once a frame, after transform propagation, the
// characters nearest the active 3D camera (2, 4 or 6 by the engine's cloth
// budget) get their garments' cloth stepped with that budget; the others
// are put back on the body (budget 0), except that a coat pushed out of
// the legs keeps being pushed within 14 m. Each character's rig is asked
// for its joint matrices exactly while its cloth is worked on (the pose
// arrives one frame later). A garment mesh is marked modified only when a
// vertex moved; the largest displacement goes into WardrobeStatus when it
// changes. Without the framework clock the system does nothing.

#include <cstdint>

#include "fw/asset/assets.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/scene/mesh.hpp"
#include "fw/scene/visibility.hpp"
#include "fw/time/time.hpp"
#include "fw/transform/global_transform.hpp"
#include "kelvo/digitaltwin/apparel/catalog/wardrobe_outfit.hpp"
#include "kelvo/digitaltwin/apparel/garment_cloth.hpp"
#include "kelvo/digitaltwin/apparel/wardrobe_meshes.hpp"
#include "kelvo/digitaltwin/scan_character/rig.hpp"
#include "kelvo/digitaltwin/scan_character/view_point.hpp"
#include "kelvo/engine/core/dynamic_quality_controller.hpp"

namespace kelvo::apparel {

// Characters simulated at budget k: 0, then 2 up to k 2, 4 up to 5, 6.
std::uint64_t simulated_character_count(std::uint64_t k) noexcept;

// What the system did, for the run summary: the last frame's counts and
// the run's totals.
struct ClothMotionSummary {
  std::uint64_t simulated = 0;        // characters simulated in the last frame
  std::uint64_t characters = 0;       // characters with cloth (or a colliding coat) in the last frame
  std::uint64_t budget = 0;           // k of the last frame
  std::uint64_t particles = 0;        // particles of the simulated characters, last frame
  std::uint64_t substeps = 0;         // sub-steps run over the run, all garments
  float largest_displacement = 0.0f;  // over the run, metres
  std::uint64_t mesh_uploads = 0;     // garment meshes marked modified over the run
};

using ClothCameraQuery = digitaltwin::scan_character::ViewCameraQuery;
using ClothCharacterQuery = fw::Query<
    std::tuple<fw::Entity, const fw::GlobalTransform&, const fw::InheritedVisibility&, fw::Option<const WardrobeWind&>,
               fw::Option<fw::Mut<Rig>>, fw::Mut<WardrobeMeshes>, fw::Mut<WardrobeStatus>>>;

void update_cloth_motion(fw::Option<fw::Res<fw::Time<>>> time,
                         fw::Option<fw::Res<engine::DynamicQualityController>> quality,
                         fw::ResMut<fw::Assets<fw::Mesh>> meshes, ClothCameraQuery cameras,
                         ClothCharacterQuery characters, fw::Option<fw::ResMut<ClothMotionSummary>> summary);

}  // namespace kelvo::apparel
