#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "kelvo/physics/world/scenes.hpp"

namespace kelvo::physics {
namespace {

Vec3 centre(const PhysicsWorld& w, RigidBodyHandle h) { return w.bodies.get(h)->position.translation; }

float largest_displacement(const PhysicsWorld& w, const std::vector<RigidBodyHandle>& boxes,
                           const std::vector<Vec3>& start) {
  float worst = 0.f;
  for (std::size_t i = 0; i < boxes.size(); ++i) worst = std::max(worst, geometry::norm(centre(w, boxes[i]) - start[i]));
  return worst;
}

const char* name_of(FrictionModel m) { return m == FrictionModel::Coulomb ? "coulomb" : "simplified"; }

// The 465-box wall, one box thick, with 5 cm gaps in each row: it stands
// for 10 s (no box leaves its place by more than the contacts' sag) and
// the step never adds energy.
TEST(PhysicsScenes, the_pyramid_stands_for_ten_seconds_without_gaining_energy) {
  for (const FrictionModel model : {FrictionModel::Simplified, FrictionModel::Coulomb}) {
    PhysicsWorld w;
    w.params.friction_model = model;
    const std::vector<RigidBodyHandle> boxes = scenes::pyramid(w);
    ASSERT_EQ(boxes.size(), 465u);
    std::vector<Vec3> start;
    for (const RigidBodyHandle h : boxes) start.push_back(centre(w, h));
    const double e0 = w.mechanical_energy();
    double e_max = e0;
    float at[3] = {};
    for (int i = 1; i <= 600; ++i) {
      ASSERT_TRUE(w.step().has_value());
      e_max = std::max(e_max, w.mechanical_energy());
      if (i == 60) at[0] = largest_displacement(w, boxes, start);
      if (i == 300) at[1] = largest_displacement(w, boxes, start);
    }
    at[2] = largest_displacement(w, boxes, start);
    std::printf("pyramid %s: largest displacement %.4f m at 1 s, %.4f m at 5 s, %.4f m at 10 s\n", name_of(model),
                at[0], at[1], at[2]);
    // Soft contacts compress under the load of up to 29 rows: at the
    // default contact softness the top boxes sink by about 6.5 cm, which
    // dominates the figure; sideways creep stays in the centimetres.
    EXPECT_LT(at[2], 0.12f) << name_of(model);
    EXPECT_LE(e_max, e0 + 0.001 * std::abs(e0)) << name_of(model);
  }
}

// Highest kinetic plus gravitational energy over `steps` steps, relative
// to the start (0.001 = 0.1 % above it).
double worst_energy_gain(PhysicsWorld& w, int steps) {
  const double e0 = w.mechanical_energy();
  double e_max = e0;
  for (int i = 0; i < steps; ++i) {
    EXPECT_TRUE(w.step().has_value());
    e_max = std::max(e_max, w.mechanical_energy());
  }
  return (e_max - e0) / std::abs(e0);
}

TEST(PhysicsScenes, a_pile_never_gains_energy) {
  PhysicsWorld w;
  scenes::pile(w, 6, 1.1f, 8.f);
  EXPECT_LE(worst_energy_gain(w, 300), 0.001);
}

TEST(PhysicsEnergy, a_resting_stack_gains_no_energy) {
  PhysicsWorld w;
  scenes::stack(w, 10);
  EXPECT_LE(worst_energy_gain(w, 300), 0.001);
}

// A box dropped flat: without friction the normal rows cannot push it
// sideways at all; with friction the rocking left by the sequential
// solve of the four corner rows turns into a small slide.
TEST(PhysicsScenes, a_flat_drop_lands_near_its_centre) {
  struct Row {
    FrictionModel model;
    float friction;
    float tolerance;
  };
  for (const Row& r : {Row{FrictionModel::Simplified, 0.f, 0.f}, Row{FrictionModel::Coulomb, 0.f, 0.f},
                       Row{FrictionModel::Simplified, 0.5f, 0.02f}, Row{FrictionModel::Coulomb, 0.5f, 0.02f}}) {
    PhysicsWorld w;
    w.params.friction_model = r.model;
    scenes::BoxMaterial m;
    m.friction = r.friction;
    scenes::add_ground(w, 10.f, m);
    const RigidBodyHandle box = scenes::add_box(w, {0.f, 2.5f, 0.f}, 1.f, m);
    for (int i = 0; i < 180; ++i) ASSERT_TRUE(w.step().has_value());
    const Vec3 c = centre(w, box);
    EXPECT_LE(std::hypot(c.x, c.z), r.tolerance) << name_of(r.model) << " friction " << r.friction;
    EXPECT_NEAR(c.y, 0.5f, 0.01f);
  }
}

TEST(PhysicsScenes, a_box_rests_below_the_friction_angle_and_slides_above_it_with_coulomb_friction) {
  for (const auto& [angle, slides] : {std::pair{0.35f, false}, std::pair{0.6f, true}}) {
    PhysicsWorld w;
    w.params.friction_model = FrictionModel::Coulomb;
    const RigidBodyHandle box = scenes::slope(w, angle);  // friction 0.5: atan 0.5 = 0.4636
    const Vec3 start = centre(w, box);
    for (int i = 0; i < 120; ++i) ASSERT_TRUE(w.step().has_value());
    const float moved = geometry::norm(centre(w, box) - start);
    if (slides)
      EXPECT_GT(moved, 0.5f) << angle;
    else
      EXPECT_LT(moved, 0.02f) << angle;
  }
}

}  // namespace
}  // namespace kelvo::physics
