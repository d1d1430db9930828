#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "kelvo/physics/dynamics/rigid_body.hpp"

// A body that asks for its world mass again must get exactly what a body
// computing it for the first time from the same inputs gets: the second
// call may reuse the stored results only when every input has the same
// bits (a -0 for a +0, a changed frame, kind or locked axis all count).
namespace kelvo::physics {
namespace {

constexpr float NAN_F = std::numeric_limits<float>::quiet_NaN();
constexpr float INF_F = std::numeric_limits<float>::infinity();
constexpr float TINY = std::numeric_limits<float>::denorm_min();
constexpr float HUGE_F = 3.0e38f;

struct WorldMassCase {
  const char* name;
  Isometry pose;
  MassProperties local;
  RigidBodyKind kind = RigidBodyKind::Dynamic;
  std::uint8_t locked = 0;
};

MassProperties mass_of(Point3 com, float inv_mass, Vec3 inv_inertia, Quat frame) {
  MassProperties m;
  m.local_com = com;
  m.inv_mass = inv_mass;
  m.inv_principal_inertia = inv_inertia;
  m.principal_inertia_local_frame = frame;
  return m;
}

// Neighbouring cases differ in one input, often only in bits that == does
// not see, so a body walking the table in order meets every kind of
// reuse that could go wrong.
std::vector<WorldMassCase> cases() {
  const Quat turn = Quat::from_scaled_axis({0.3f, -0.2f, 0.7f});
  const MassProperties unit = mass_of({}, 1.f, {1.f, 2.f, 4.f}, Quat::identity());
  const MassProperties neg_com = mass_of({-0.f, -0.f, -0.f}, 1.f, {1.f, 2.f, 4.f}, Quat::identity());
  const MassProperties offset = mass_of({0.1f, -0.2f, 0.3f}, 0.5f, {1.f, 2.f, 4.f}, turn);
  return {
      {"identity", {}, unit},
      {"identity_again", {}, unit},
      {"negative_zero_com", {}, neg_com},
      {"negative_zero_translation", Isometry::from_translation({-0.f, -0.f, -0.f}), neg_com},
      {"positive_zero_translation", Isometry::from_translation({0.f, 0.f, 0.f}), neg_com},
      {"negative_zero_rotation", {Quat{-0.f, -0.f, -0.f, 1.f}, {-0.f, 0.f, -0.f}}, neg_com},
      {"turned", {turn, {1.f, 2.f, 3.f}}, offset},
      {"turned_fixed", {turn, {1.f, 2.f, 3.f}}, offset, RigidBodyKind::Fixed},
      {"turned_kinematic", {turn, {1.f, 2.f, 3.f}}, offset, RigidBodyKind::KinematicPositionBased},
      {"turned_again", {turn, {1.f, 2.f, 3.f}}, offset},
      {"turned_locked", {turn, {1.f, 2.f, 3.f}}, offset, RigidBodyKind::Dynamic,
       locked_axes::TRANSLATION_Y | locked_axes::ROTATION_Z},
      {"turned_other_lock", {turn, {1.f, 2.f, 3.f}}, offset, RigidBodyKind::Dynamic, locked_axes::ROTATION_X},
      {"turned_heavier", {turn, {1.f, 2.f, 3.f}}, mass_of({0.1f, -0.2f, 0.3f}, 0.25f, {1.f, 2.f, 4.f}, turn)},
      {"turned_other_frame", {turn, {1.f, 2.f, 3.f}}, mass_of({0.1f, -0.2f, 0.3f}, 0.25f, {1.f, 2.f, 4.f}, {})},
      {"huge", {turn, Vec3::splat(HUGE_F)}, mass_of(Vec3::splat(HUGE_F), HUGE_F, Vec3::splat(HUGE_F), turn)},
      {"tiny", {turn, Vec3::splat(TINY)}, mass_of(Vec3::splat(TINY), TINY, Vec3::splat(TINY), turn)},
      {"tiny_negative", {turn, Vec3::splat(-TINY)}, mass_of(Vec3::splat(-TINY), TINY, Vec3::splat(TINY), turn)},
      {"infinite", {turn, Vec3::splat(INF_F)}, mass_of({}, INF_F, Vec3::splat(INF_F), turn)},
      {"nan_pose", {Quat{NAN_F, 0.f, 0.f, 1.f}, Vec3::splat(NAN_F)}, unit},
      {"nan_pose_again", {Quat{NAN_F, 0.f, 0.f, 1.f}, Vec3::splat(NAN_F)}, unit},
      {"nan_mass", {}, mass_of(Vec3::splat(NAN_F), NAN_F, Vec3::splat(NAN_F), Quat{0.f, NAN_F, 0.f, 1.f})},
      {"zero_inv_mass", {}, mass_of({}, 0.f, {1.f, 2.f, 4.f}, {})},
      {"negative_zero_inv_mass", {}, mass_of({}, -0.f, {1.f, 2.f, 4.f}, {})},
      {"back_to_identity", {}, unit},
  };
}

bool same_world_mass(const RigidBody& a, const RigidBody& b) {
  return std::memcmp(&a.effective_world_inv_inertia, &b.effective_world_inv_inertia, sizeof(SymMat3)) == 0 &&
         std::memcmp(&a.world_center_of_mass, &b.world_center_of_mass, sizeof(Point3)) == 0 &&
         std::memcmp(&a.effective_inv_mass, &b.effective_inv_mass, sizeof(Vec3)) == 0;
}

void place(RigidBody& b, const WorldMassCase& c) {
  b.position = c.pose;
  b.local_mass_properties = c.local;
  b.kind = c.kind;
  b.locked_axes = c.locked;
}

TEST(RigidBodyWorldMass, a_repeated_update_gives_the_bits_of_a_first_one) {
  RigidBody walker;
  for (const WorldMassCase& c : cases()) {
    SCOPED_TRACE(c.name);
    place(walker, c);
    walker.update_world_mass();
    walker.update_world_mass();
    RigidBody fresh;
    place(fresh, c);
    fresh.update_world_mass();
    EXPECT_TRUE(same_world_mass(walker, fresh));
  }
}

TEST(RigidBodyWorldMass, set_position_then_the_step_update_give_the_bits_of_a_first_one) {
  RigidBody walker;
  for (const WorldMassCase& c : cases()) {
    SCOPED_TRACE(c.name);
    walker.local_mass_properties = c.local;
    walker.locked_axes = c.locked;
    walker.kind = c.kind;
    walker.set_position(c.pose, true);
    walker.update_world_mass();
    RigidBody fresh;
    place(fresh, c);
    fresh.update_world_mass();
    EXPECT_TRUE(same_world_mass(walker, fresh));
  }
}

// The table is only worth walking if inputs that == calls equal can give
// other bits: a reuse decided by == would then show up above.
TEST(RigidBodyWorldMass, the_cases_hold_inputs_that_compare_equal_with_other_results) {
  const std::vector<WorldMassCase> all = cases();
  bool found = false;
  for (std::size_t i = 0; i + 1 < all.size(); ++i) {
    const WorldMassCase& a = all[i];
    const WorldMassCase& b = all[i + 1];
    if (!(a.pose == b.pose) || !(a.local == b.local) || a.kind != b.kind || a.locked != b.locked) continue;
    RigidBody ra, rb;
    place(ra, a);
    place(rb, b);
    ra.update_world_mass();
    rb.update_world_mass();
    found = found || !same_world_mass(ra, rb);
  }
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace kelvo::physics
