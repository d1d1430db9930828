#pragma once
// The dented car body: every deformable panel shows its pristine mesh or
// its own deformed copy, moved by the dent field (`dent_offset`) with
// normals from two nearby samples per vertex; the ray-test data weapons hit
// follows the moved copy; the lamp lights move with the body and a lamp
// pushed in along its normal by more than 0.1 is broken. The body follows
// the dents only when Drive's `car_generation` changes.
//
// Cost: three dent offsets per vertex of every deformable panel, once per
// generation; nothing in frames where the generation stays.
//
// Main thread.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "fw/asset/assets.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/scene/mesh.hpp"
#include "fw/scene/mesh3d.hpp"
#include "fw/transform.hpp"
#include "kelvo/game/impact_surfaces/impact_surface.hpp"
#include "kelvo/game/impact_surfaces/part_surface_mesh.hpp"
#include "kelvo/game/vehicle/car_dynamics.hpp"
#include "kelvo/game/vehicle/player_control.hpp"
#include "kelvo/game/vehicle/vehicle_parts.hpp"
#include "kelvo/game/vehicle/vehicle_view.hpp"

namespace kelvo::game::vehicle {

// A lamp is broken when the dent moves its anchor along its normal by less
// than this (pushed in).
inline constexpr float LAMP_BROKEN_PUSH = -0.1f;

// True when every dent strength is exactly 0.
bool dents_clear(const std::array<Dent, 4>& dents);

enum class DentOutcome : std::uint8_t { Moved, Unmoved, NoPositions };
struct DentedMesh {
  DentOutcome outcome = DentOutcome::Unmoved;
  std::optional<fw::Mesh> mesh;  // with Moved: the full copy, moved, with new normals
};
// The dented copy of a panel's pristine mesh.
DentedMesh dent_mesh(const fw::Mesh& pristine, const std::array<Dent, 4>& dents);

// The ray-test data of a mesh (its positions and triangles); null when it
// has none to test.
std::shared_ptr<const impact_surfaces::PartSurfaceMesh> surface_of(const fw::Mesh& mesh);

// Where a lamp light rests over the dented body, and whether it broke.
struct LampPlacement {
  fw::Vec3 translation{};
  bool broken = false;
};
LampPlacement place_lamp(const LampHome& home, const std::array<Dent, 4>& dents);

struct DeformMemory {
  std::uint32_t generation = 0;
};

// The system (row "vehicle::deform_panels").
void deform_body(
    fw::Res<Drive> drive, fw::ResMut<fw::Assets<fw::Mesh>> meshes,
    fw::Query<std::tuple<fw::Mut<DeformablePanel>, fw::Mut<fw::Mesh3d>, fw::Option<fw::Mut<impact_surfaces::ImpactSurface>>>>
        panels,
    fw::Query<std::tuple<fw::Mut<LampHome>, fw::Mut<fw::Transform>>, fw::Without<DeformablePanel>> lamps,
    fw::Local<DeformMemory> memory);

}  // namespace kelvo::game::vehicle
