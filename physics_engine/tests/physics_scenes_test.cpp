#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

#include "kelvo/physics/dynamics/rigid_body_builder.hpp"
#include "kelvo/physics/geometry/collider_builder.hpp"
#include "kelvo/physics/world/scenes.hpp"

namespace kelvo::physics {
namespace {

Vec3 centre(const PhysicsWorld& w, RigidBodyHandle h) { return w.bodies.get(h)->position.translation; }

// Largest displacement of any box from its start, and the largest
// sideways (horizontal) part of one.
struct Displacement {
  float total = 0.f;
  float sideways = 0.f;
};

Displacement largest_displacement(const PhysicsWorld& w, const std::vector<RigidBodyHandle>& boxes,
                                  const std::vector<Vec3>& start) {
  Displacement worst;
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const Vec3 d = centre(w, boxes[i]) - start[i];
    worst.total = std::max(worst.total, geometry::norm(d));
    worst.sideways = std::max(worst.sideways, std::hypot(d.x, d.z));
  }
  return worst;
}

const char* name_of(FrictionModel m) { return m == FrictionModel::Coulomb ? "coulomb" : "simplified"; }

// The 465-box wall, one box thick, with 5 cm gaps in each row: it stands
// for 10 s (no box leaves its place by more than the contacts' sag) and
// the step never adds energy.
TEST(PhysicsScenes, no_pyramid_box_moves_twelve_centimetres_in_ten_seconds_and_energy_never_grows) {
  for (const FrictionModel model : {FrictionModel::Simplified, FrictionModel::Coulomb}) {
    PhysicsWorld w;
    w.params.friction_model = model;
    const std::vector<RigidBodyHandle> boxes = scenes::pyramid(w);
    ASSERT_EQ(boxes.size(), 465u);
    std::vector<Vec3> start;
    for (const RigidBodyHandle h : boxes) start.push_back(centre(w, h));
    const double e0 = w.mechanical_energy();
    double e_max = e0;
    Displacement at[3];
    for (int i = 1; i <= 600; ++i) {
      ASSERT_TRUE(w.step().has_value());
      e_max = std::max(e_max, w.mechanical_energy());
      if (i == 60) at[0] = largest_displacement(w, boxes, start);
      if (i == 300) at[1] = largest_displacement(w, boxes, start);
    }
    at[2] = largest_displacement(w, boxes, start);
    std::printf(
        "pyramid %s: largest displacement %.4f m at 1 s, %.4f m at 5 s, %.4f m at 10 s (sideways %.4f, %.4f, %.4f m)\n",
        name_of(model), at[0].total, at[1].total, at[2].total, at[0].sideways, at[1].sideways, at[2].sideways);
    // Soft contacts compress under the load of up to 29 rows: at the
    // default contact softness the top boxes sink by about 6.5 cm, which
    // dominates the figure; sideways creep stays in the centimetres.
    EXPECT_LT(at[2].total, 0.12f) << name_of(model);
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

// A box dropped flat from 2.5 m hits at 6.2 m/s. Without friction the
// normal rows cannot push it sideways at all. With friction it slides
// about a centimetre at the default iteration counts: one velocity and one
// stabilisation sweep over the four corner rows, each applied before the
// next is computed, leave the corner impulses of the impact step uneven;
// the box keeps a few tenths of a radian per second of spin and friction
// rolls it off centre. With enough sweeps for the corner rows to converge
// the spin and the slide vanish.
TEST(PhysicsScenes, a_flat_drop_lands_near_its_centre) {
  struct Row {
    FrictionModel model;
    float friction;
    std::size_t velocity_iterations;
    std::size_t stabilization_iterations;
    float tolerance;
  };
  const Row rows[] = {
      {FrictionModel::Simplified, 0.f, 1, 1, 0.f},    {FrictionModel::Coulomb, 0.f, 1, 1, 0.f},
      {FrictionModel::Simplified, 0.5f, 1, 1, 0.02f}, {FrictionModel::Coulomb, 0.5f, 1, 1, 0.02f},
      {FrictionModel::Simplified, 0.5f, 4, 8, 2e-4f}, {FrictionModel::Coulomb, 0.5f, 4, 8, 2e-4f},
  };
  for (const Row& r : rows) {
    PhysicsWorld w;
    w.params.friction_model = r.model;
    w.params.num_internal_pgs_iterations = r.velocity_iterations;
    w.params.num_internal_stabilization_iterations = r.stabilization_iterations;
    scenes::BoxMaterial m;
    m.friction = r.friction;
    scenes::add_ground(w, 10.f, m);
    const RigidBodyHandle box = scenes::add_box(w, {0.f, 2.5f, 0.f}, 1.f, m);
    for (int i = 0; i < 180; ++i) ASSERT_TRUE(w.step().has_value());
    const Vec3 c = centre(w, box);
    EXPECT_LE(std::hypot(c.x, c.z), r.tolerance)
        << name_of(r.model) << " friction " << r.friction << " sweeps " << r.velocity_iterations << "+"
        << r.stabilization_iterations;
    EXPECT_NEAR(c.y, 0.5f, 0.01f);
  }
}

// A 1 kg box of half extents `half` with friction `mu`, resting on a fixed
// plank (40 × 10 m) tilted by `angle` about z, or on flat ground for angle
// 0; `speed` starts it sliding along +x (along the plank's top face).
RigidBodyHandle box_on_plank(PhysicsWorld& w, float angle, float mu, Vec3 half, float speed) {
  const Quat tilt = Quat::from_axis_angle({0.f, 0.f, 1.f}, angle);
  auto add = [&](RigidBodyBuilder b, Vec3 h, float mass) {
    const RigidBodyHandle body = w.bodies.insert(b.build().value());
    ColliderBuilder cb = ColliderBuilder::with_shape(geometry::make_cuboid(h));
    cb.friction = mu;
    if (mass > 0.f) cb.mass(mass);
    EXPECT_TRUE(w.colliders.insert_attached(cb.build().value(), body, w.bodies).has_value());
    return body;
  };
  RigidBodyBuilder plank = RigidBodyBuilder::fixed();
  plank.pose = Isometry{tilt, tilt.rotate({0.f, -0.5f, 0.f})};
  add(plank, {20.f, 0.5f, 5.f}, 0.f);
  RigidBodyBuilder box = RigidBodyBuilder::dynamic();
  box.pose = Isometry{tilt, tilt.rotate({0.f, half.y, 0.f})};
  box.linvel = tilt.rotate({speed, 0.f, 0.f});
  box.can_sleep = false;
  return add(box, half, 1.f);
}

// Mean acceleration of the box along the plank's x axis between steps
// `from` and `to` (m/s², positive up the plank).
float acceleration_along_plank(PhysicsWorld& w, RigidBodyHandle box, float angle, int from, int to) {
  const Vec3 along = Quat::from_axis_angle({0.f, 0.f, 1.f}, angle).rotate({1.f, 0.f, 0.f});
  float v_from = 0.f;
  for (int i = 1; i <= to; ++i) {
    EXPECT_TRUE(w.step().has_value());
    if (i == from) v_from = geometry::dot(w.bodies.get(box)->linvel, along);
  }
  const float v_to = geometry::dot(w.bodies.get(box)->linvel, along);
  return (v_to - v_from) / (static_cast<float>(to - from) * w.params.dt);
}

// Sliding friction opposes the slip with its full μ·N at every contact
// point, whatever the box's inertia: a cube and a thin slab accelerate
// down a slope at g(sin θ − μ cos θ) and slow on flat ground at μg.
TEST(PhysicsScenes, sliding_boxes_feel_the_full_coulomb_friction_on_slopes_and_flat_ground) {
  struct Row {
    float degrees;
    float mu;
    float speed;  // along the plank at the start
  };
  const Row rows[] = {{30.f, 0.3f, 0.f}, {40.f, 0.5f, 0.f}, {30.f, 0.5f, 0.f}, {0.f, 0.3f, 6.f}, {0.f, 0.5f, 6.f}};
  const Vec3 shapes[] = {{0.5f, 0.5f, 0.5f}, {0.5f, 0.1f, 0.5f}};
  constexpr float G = 9.81f;
  for (const Row& r : rows) {
    for (const Vec3 half : shapes) {
      PhysicsWorld w;
      w.params.friction_model = FrictionModel::Coulomb;
      const float angle = r.degrees * std::numbers::pi_v<float> / 180.f;
      const RigidBodyHandle box = box_on_plank(w, angle, r.mu, half, r.speed);
      // Gravity pulls down the plank (−x); friction opposes the motion.
      const float expected =
          r.speed == 0.f ? -G * (std::sin(angle) - r.mu * std::cos(angle)) : -r.mu * G;
      // From 0.25 s to 0.75 s: well after the start, before a box on flat
      // ground stops (6 m/s lasts 1.2 s at 0.5 g).
      const float a = acceleration_along_plank(w, box, angle, 15, 45);
      std::printf("%g° μ %g %s: acceleration %.5f m/s², expected %.5f\n", r.degrees, r.mu,
                  half.y < 0.5f ? "slab" : "cube", a, expected);
      EXPECT_NEAR(a, expected, 0.01f * std::abs(expected))
          << r.degrees << "° μ " << r.mu << (half.y < 0.5f ? " slab" : " cube");
    }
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
