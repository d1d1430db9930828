/*
 * Steps the garment cloth of the characters once a frame within a budget set by the quality
 * controller. A first pass ranks the visible characters with cloth particles by distance and keeps
 * the nearest few. A second pass steps the cloth garments, with the full budget for the kept
 * characters and a budget of 0 for the others, and marks the meshes that were written. It also
 * asks the pose system for rig matrices, which become usable in a later frame. The totals go to
 * the summary resource if there is one.
 */
#include "kelvo/digitaltwin/apparel/cloth_motion_system.hpp"

#include <array>
#include <limits>
#include <utility>

namespace kelvo::apparel {

namespace {

constexpr std::size_t MAX_SIMULATED = 6;
// Within this squared distance (14 m) a colliding coat is pushed out of the
// legs even when its character is not simulated.
constexpr float NEAR_DISTANCE2 = 196.0f;

// The N nearest candidates, nearest first; an equal key never displaces an
// earlier candidate. Fixed storage: nothing allocates per frame.
struct NearestCharacters {
  std::array<std::pair<float, fw::Entity>, MAX_SIMULATED> entries{};
  std::size_t n = 0;

  // The count must not exceed MAX_SIMULATED, as offer indexes the array up to n unchecked. The
  // infinite keys mark free places, which any finite key beats.
  explicit NearestCharacters(std::size_t count) : n(count) {
    entries.fill({std::numeric_limits<float>::infinity(), fw::Entity::PLACEHOLDER});
  }
  // With keys 4 and 9 held and n = 2, an offer of 6 pushes out the 9 and leaves 4, 6. An offer of
  // 4 goes behind the 4 already there. A NaN key compares false throughout and is dropped, and
  // with n = 0 nothing is stored.
  void offer(float key, fw::Entity e) {
    for (std::size_t i = 0; i < n; ++i) {
      if (entries[i].first > key) {
        for (std::size_t j = n - 1; j > i; --j) entries[j] = entries[j - 1];
        entries[i] = {key, e};
        return;
      }
    }
  }
  // A place still at infinity is free and does not count, even when asked for the placeholder
  // entity.
  bool contains(fw::Entity e) const {
    for (std::size_t i = 0; i < n; ++i)
      if (entries[i].second == e && entries[i].first != std::numeric_limits<float>::infinity()) return true;
    return false;
  }
};

// Measured to a point 1 m above the character's origin. Without a viewpoint all keys are 0, so the
// characters visited first get the places.
float view_key(const std::optional<fw::Vec3>& viewpoint, const fw::GlobalTransform& transform) {
  if (!viewpoint) return 0.0f;
  return (*viewpoint - (transform.translation() + fw::Vec3{0.0f, 1.0f, 0.0f})).length_squared();
}

bool collides(const std::optional<GarmentCloth>& cloth) {
  return cloth && cloth->body_link && cloth->body_link->collide_body;
}

}  // namespace

// Rises in steps: 1 gives 2, 3 gives 4, and 6 or more gives 6. The largest result must stay within
// MAX_SIMULATED, the size of the candidate array.
std::uint64_t simulated_character_count(std::uint64_t k) noexcept {
  if (k == 0) return 0;
  if (k <= 2) return 2;
  if (k <= 5) return 4;
  return 6;
}

void update_cloth_motion(fw::Option<fw::Res<fw::Time<>>> time,
                         fw::Option<fw::Res<engine::DynamicQualityController>> quality,
                         fw::ResMut<fw::Assets<fw::Mesh>> meshes, ClothCameraQuery cameras,
                         ClothCharacterQuery characters, fw::Option<fw::ResMut<ClothMotionSummary>> summary) {
  if (!time) return;
  const float dt = (*time).get().delta_secs();
  // Without a controller the budget is 0: nothing is simulated, but a colliding coat near the
  // viewpoint still gets its rig below.
  const std::uint64_t k = quality ? (*quality).get().applied().cloth_iterations : 0;
  const std::optional<fw::Vec3> viewpoint = digitaltwin::scan_character::reference_view_point(cameras);

  NearestCharacters nearest(simulated_character_count(k));
  if (k > 0) {
    characters.for_each([&](fw::Entity e, const fw::GlobalTransform& transform, const fw::InheritedVisibility& visible,
                            fw::Option<const WardrobeWind&>, fw::Option<fw::Mut<Rig>>, fw::Mut<WardrobeMeshes>,
                            fw::Mut<WardrobeStatus> status) {
      // A character without particles would take a place and leave nothing to simulate in it.
      if (visible.get() && status->cloth_particles != 0) nearest.offer(view_key(viewpoint, transform), e);
    });
  }

  ClothMotionSummary frame;
  frame.budget = k;
  // Opened at the first character that gets as far as stepping, so a frame without cloth does not
  // mark the mesh store as changed.
  fw::Assets<fw::Mesh>* mesh_store = nullptr;
  characters.for_each([&](fw::Entity e, const fw::GlobalTransform& transform, const fw::InheritedVisibility& visible,
                          fw::Option<const WardrobeWind&> wind, fw::Option<fw::Mut<Rig>> rig_ref,
                          fw::Mut<WardrobeMeshes> record_ref, fw::Mut<WardrobeStatus> status) {
    const bool seen = visible.get();
    // Without a viewpoint a visible character counts as near.
    const bool near = seen && (!viewpoint || view_key(viewpoint, transform) < NEAR_DISTANCE2);
    const auto& coat = record_ref->slots[static_cast<std::size_t>(GarmentSlot::Coat)];
    const bool coat_collides = coat && collides(coat->cloth);
    const bool simulated = seen && k > 0 && nearest.contains(e);
    const bool active = simulated || (near && coat_collides);
    const Rig* rig = nullptr;
    if (rig_ref) {
      // The pose system fills the matrices for the next frame only when
      // asked; the write marks the rig changed, as the pose system's does.
      Rig& r = (*rig_ref).write();
      r.garment_rig = active ? 1 : 0;
      // Until the pose is flagged valid the rig stays null, and the garments are stepped without
      // one.
      if ((r.pose_valid & 1) != 0) rig = &r;
    }
    // This return has to come after the rig request, so that the request is also withdrawn from a
    // character whose cloth is gone.
    if (status->cloth_particles == 0 && !coat_collides) return;
    ++frame.characters;
    if (simulated) {
      ++frame.simulated;
      frame.particles += status->cloth_particles;
    }
    const std::uint64_t budget = simulated ? k : 0;
    const fw::Vec3 world_wind = wind_of(wind.get());
    const fw::Mat4 matrix = transform.to_matrix();
    if (mesh_store == nullptr) mesh_store = &meshes.write();
    // The cloth's running values are the motion's own bookkeeping: the
    // record's garments do not change, so it is not marked changed.
    WardrobeMeshes& record = record_ref.bypass_change_detection();
    float m = 0.0f;
    for (std::optional<WardrobeSlotMesh>& slot : record.slots) {
      if (!slot || !slot->cloth) continue;
      fw::Mesh* mesh = mesh_store->get_mut_untracked(slot->mesh.id());
      if (mesh == nullptr) continue;
      GarmentCloth& cloth = *slot->cloth;
      // Outside the simulated few, the rig goes only to a colliding garment near the viewpoint.
      const Rig* given = simulated || (near && collides(slot->cloth)) ? rig : nullptr;
      fw::Vec3 w = world_wind;
      const float d = cloth.step(*mesh, matrix, w, dt, budget, given);
      frame.substeps += cloth.last_substeps;
      // The mesh was fetched untracked, so it has to be marked here by hand; a garment that did
      // not change causes no upload.
      if (cloth.mesh_dirty) {
        mesh_store->mark_modified(slot->mesh.id());
        ++frame.mesh_uploads;
      }
      if (d > m) m = d;  // a NaN never wins
    }
    // Written only on a difference, so a cloth at rest does not mark the status as changed each
    // frame.
    if (!(m == status->cloth_displacement)) status.write().cloth_displacement = m;
    if (m > frame.largest_displacement) frame.largest_displacement = m;
  });

  if (summary) {
    ClothMotionSummary& s = (*summary).write();
    // The first four values describe the latest frame, while the substeps, uploads and largest
    // displacement build up over frames.
    s.simulated = frame.simulated;
    s.characters = frame.characters;
    s.budget = frame.budget;
    s.particles = frame.particles;
    s.substeps += frame.substeps;
    s.mesh_uploads += frame.mesh_uploads;
    if (frame.largest_displacement > s.largest_displacement) s.largest_displacement = frame.largest_displacement;
  }
}

}  // namespace kelvo::apparel
