// The cloth step on a scripted rig and a tube coat: rest and idle frames,
// teleports and turns, the sub-step clock, wind and gravity, pinned
// particles, a broken character transform and poisoned inputs.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "cloth_fixture.hpp"
#include "cloth_walk_rig.hpp"
#include "fw/math/quat.hpp"
#include "fw/testing/counting_allocator.hpp"

namespace kelvo::apparel {
namespace {

using testing::geometry_of;
using testing::PartShape;
using testing::RESPONSE;
using testing::WalkRig;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float FRAME = 1.0f / 60.0f;

// A closed coat tube well clear of the legs, following the rig and pushed
// out of the legs, at ultra.
struct TubeCoat {
  garments::GarmentMeshBuilder geometry;
  GarmentCloth cloth;
  fw::Mesh mesh;
  WalkRig walk;
  fw::Mat4 transform = fw::Mat4::IDENTITY;
  // A member and not a temporary, because the step clamps the wind in place and a test reads it
  // back.
  fw::Vec3 wind{};
  float clock = 0.0f;

  // The two open-front flags decide whether the cloth gets a body link. Without one its targets
  // stay at rest whatever the rig does.
  explicit TubeCoat(bool follows_rig = true) {
    geometry = geometry_of({PartShape{.radius = 0.3f, .bottom = 0.45f, .top = 1.3f}});
    geometry.open_front = follows_rig;
    geometry.long_open_front = follows_rig;
    cloth = GarmentCloth::fit_to_body(*GarmentCloth::build(geometry, GarmentSlot::Coat, QualityTier::Ultra, RESPONSE),
                                      testing::male_body(), GarmentSlot::Coat, {});
    mesh = geometry.into_mesh(true);
  }

  // A budget of 0 leaves the step no sub-steps to run, and with_rig false passes a null rig, as
  // for a body that has no pose.
  float step(float dt = FRAME, std::uint64_t budget = 8, bool with_rig = true) {
    return cloth.step(mesh, transform, wind, dt, budget, with_rig ? &walk.rig : nullptr);
  }
  // One frame of walking forward at 1.4 m/s.
  float walk_frame() {
    clock += FRAME;
    walk.walk(clock, 1.4f);
    // The body travels at the speed the legs are posed for, about 0.023 m a frame, which is far
    // too little to count as a teleport.
    transform.w_axis.z += 1.4f * FRAME;
    return step();
  }
  const std::vector<fw::Vec3>& positions() const {
    return *mesh.attribute(fw::mesh_attributes::POSITION)->as<fw::Vec3>();
  }
  bool all_on_targets() const {
    // The comparison is exact on purpose: a restart copies the target into both fields, while a
    // cloth that was merely simulated will differ somewhere in the last bits.
    for (const ClothParticle& p : cloth.particles)
      if (!(p.position == p.target) || !(p.previous == p.target)) return false;
    return true;
  }
};

TEST(ClothStep, a_cloth_on_the_resting_body_reports_zero_and_marks_nothing) {
  TubeCoat coat;
  EXPECT_EQ(coat.step(), 0.0f);  // first frame: restart
  EXPECT_FALSE(coat.cloth.mesh_dirty);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(coat.step(FRAME, 0), 0.0f);
    EXPECT_FALSE(coat.cloth.mesh_dirty);
  }
  // Compared with the geometry the mesh was made from, so even a write that only rounds a vertex
  // differently would fail.
  EXPECT_EQ(coat.positions(), coat.geometry.positions);
}

TEST(ClothStep, the_idle_shortcut_touches_nothing) {
  TubeCoat coat;
  coat.step();
  // A displaced particle makes a stray solve or mesh write visible. The shortcut is then reached
  // with a budget of 0, a last displacement of 0 and no rig.
  coat.cloth.particles[5].position.x += 0.01f;
  coat.cloth.time_accumulator = 0.01f;
  coat.cloth.last_displacement = 0.0f;
  const std::vector<fw::Vec3> particles_before = [&] {
    std::vector<fw::Vec3> out;
    for (const ClothParticle& p : coat.cloth.particles) out.push_back(p.position);
    return out;
  }();
  const fw::Mesh before = coat.mesh;
  EXPECT_EQ(coat.step(FRAME, 0, false), 0.0f);
  EXPECT_EQ(coat.mesh.attribute(fw::mesh_attributes::POSITION)->bytes().size(),
            before.attribute(fw::mesh_attributes::POSITION)->bytes().size());
  EXPECT_EQ(*coat.mesh.attribute(fw::mesh_attributes::POSITION), *before.attribute(fw::mesh_attributes::POSITION));
  EXPECT_EQ(*coat.mesh.attribute(fw::mesh_attributes::NORMAL), *before.attribute(fw::mesh_attributes::NORMAL));
  for (std::size_t i = 0; i < particles_before.size(); ++i)
    EXPECT_EQ(coat.cloth.particles[i].position, particles_before[i]) << i;
  // Particles and mesh stay as they were, but what ties the cloth to its last frame is dropped, so
  // a later frame does not measure motion against an old transform, old anchor points or leftover
  // time.
  EXPECT_FALSE(coat.cloth.previous_transform.has_value());
  EXPECT_FALSE(coat.cloth.has_anchors);
  EXPECT_EQ(coat.cloth.time_accumulator, 0.0f);
  EXPECT_FALSE(coat.cloth.body_link->rig_seen);
}

TEST(ClothStep, walking_swings_the_cloth_and_a_metre_teleport_restarts_it) {
  TubeCoat coat;
  float d = 0.0f;
  for (int i = 0; i < 40; ++i) d = coat.walk_frame();
  EXPECT_GT(d, 0.0f);
  EXPECT_FALSE(coat.all_on_targets());
  // Forty walking frames covered about 0.93 m without a restart, so it is the jump within one
  // frame that counts and not the distance travelled.
  coat.transform.w_axis.x += 1.0f;
  coat.step();
  EXPECT_TRUE(coat.all_on_targets());
  EXPECT_EQ(coat.cloth.time_accumulator, 0.0f);
  EXPECT_EQ(coat.cloth.wind_phase, 0.0f);
  // Anchors are recorded again in the same frame because a rig is present, so the next frame has
  // points to measure from.
  EXPECT_TRUE(coat.cloth.has_anchors);
}

TEST(ClothStep, a_forty_degree_turn_restarts_and_a_thirty_degree_turn_carries_over) {
  const struct {
    float degrees;
    bool restarts;
  } cases[] = {{40.0f, true}, {30.0f, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.degrees);
    TubeCoat coat;
    for (int i = 0; i < 40; ++i) coat.walk_frame();
    const fw::Vec3 at = coat.transform.w_axis.xyz();
    // The translation is kept, so the turn alone can cause the restart. Walking never rotated the
    // body, which makes the given angle the whole change in this frame.
    coat.transform = fw::Mat4::from_rotation_translation(
        fw::Quat::from_rotation_y(c.degrees * std::numbers::pi_v<float> / 180.0f), at);
    coat.step();
    EXPECT_EQ(coat.all_on_targets(), c.restarts);
    // Every sub-step of the walk advances the wind phase and a restart clears it, so it tells the
    // two outcomes apart independently of the particles.
    EXPECT_EQ(coat.cloth.wind_phase == 0.0f, c.restarts);
  }
}

TEST(ClothStep, half_a_second_at_a_sixtieth_substep_runs_exactly_three_substeps) {
  TubeCoat coat;
  coat.cloth.substep = 1.0f / 60.0f;
  coat.step();  // restart
  coat.step(0.5f);
  float phase = 0.0f;
  // Repeats the additions in the same order as the step, since the phase is compared exactly. The
  // sum is 3 * 3.2 / 60 = 0.16, whereas the thirty sub-steps that fit in half a second would give
  // 1.6.
  for (int i = 0; i < 3; ++i) phase = std::fmod(phase + 3.2f * coat.cloth.substep, 2.0f * std::numbers::pi_v<float>);
  EXPECT_EQ(coat.cloth.wind_phase, phase);
  EXPECT_EQ(coat.cloth.last_substeps, 3);
  // The time that was not simulated is dropped. Carried over, it would keep the following frames
  // at the limit as well.
  EXPECT_LE(coat.cloth.time_accumulator, 1e-6f);
}

TEST(ClothStep, a_frame_time_not_positive_or_not_finite_returns_the_last_displacement_and_writes_nothing) {
  for (float dt : {0.0f, -1.0f, NaN}) {
    SCOPED_TRACE(dt);
    TubeCoat coat;
    float d = 0.0f;
    for (int i = 0; i < 30; ++i) d = coat.walk_frame();
    // The cloth must be moving, or returning the last displacement could not be told from
    // returning zero.
    ASSERT_GT(d, 0.0f);
    const std::vector<fw::Vec3> mesh_before = coat.positions();
    const std::vector<ClothParticle> particles_before = coat.cloth.particles;
    const float accumulated = coat.cloth.time_accumulator;
    EXPECT_EQ(coat.step(dt), d);
    // The flag was set by the walking frames, so the early return has to clear it and not just
    // leave it alone.
    EXPECT_FALSE(coat.cloth.mesh_dirty);
    EXPECT_EQ(coat.positions(), mesh_before);
    EXPECT_EQ(coat.cloth.time_accumulator, accumulated);
    for (std::size_t i = 0; i < particles_before.size(); ++i)
      EXPECT_EQ(coat.cloth.particles[i].position, particles_before[i].position) << i;
  }
}

TEST(ClothStep, a_strong_wind_acts_as_twelve_metres_a_second_and_a_nan_wind_as_none) {
  const struct {
    fw::Vec3 given, same_as;
  } cases[] = {{{30.0f, 0.0f, 0.0f}, {12.0f, 0.0f, 0.0f}}, {{NaN, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.same_as.x);
    TubeCoat given, reference;
    for (int i = 0; i < 20; ++i) {
      // Set again on every pass, because the step overwrites the wind with its clamped value and
      // later frames would otherwise no longer test the clamp.
      given.wind = c.given;
      reference.wind = c.same_as;
      given.walk_frame();
      reference.walk_frame();
    }
    EXPECT_EQ(given.wind, c.same_as);  // clamped in place
    for (std::size_t i = 0; i < given.cloth.particles.size(); ++i)
      ASSERT_EQ(given.cloth.particles[i].position, reference.cloth.particles[i].position) << i;
    // Guards against both coats agreeing only because neither moved. The walk alone swings the
    // cloth, so this holds for the windless case too.
    EXPECT_NE(given.positions(), TubeCoat{}.positions());
  }
}

TEST(ClothStep, gravity_is_5_2_without_a_rig_link_whose_targets_stay_at_rest) {
  const struct {
    bool follows_rig;
    float gravity;
  } cases[] = {{false, 5.2f}, {true, 9.81f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gravity);
    TubeCoat coat(c.follows_rig);
    ASSERT_EQ(coat.cloth.body_link.has_value(), c.follows_rig);
    // Free fall alone: no constraints, anchors or room limits in the way.
    coat.cloth.constraints.clear();
    coat.cloth.contact_pairs.clear();
    coat.cloth.anchors.clear();
    if (coat.cloth.body_link) coat.cloth.body_link->tethers.clear();
    // Together with the zeroed planes below, this lifts the limits on how far a particle may leave
    // its target, which could otherwise cut the fall short.
    coat.cloth.max_offset = 1.0f;
    for (ClothParticle& p : coat.cloth.particles) {
      p.inverse_mass = 1.0f;
      p.plane_normal = {};
      p.plane_offset = 0.0f;
    }
    // Without the link the rig's pose does not move the targets.
    if (!c.follows_rig) coat.walk.pose(0.3f, 0.05f);
    coat.step();
    const float h = coat.cloth.substep;
    // The first step only restarts, so exactly one sub-step runs from rest here. With no velocity
    // to carry, the particle drops by g * h², without the factor of one half: at h = 1/60 that
    // would be about 0.0027 for 9.81.
    coat.step(h);
    for (const ClothParticle& p : coat.cloth.particles) {
      EXPECT_EQ(p.target, p.rest);
      EXPECT_NEAR(p.position.y - p.target.y, -c.gravity * h * h, 1e-7f);
    }
  }
}

TEST(ClothStep, a_pinned_particle_sits_on_its_target_after_every_step) {
  TubeCoat coat;
  // Makes sure at least one particle is pinned, since the loop below would pass without checking
  // anything if there were none.
  coat.cloth.particles[0].inverse_mass = 0.0f;
  std::size_t pinned = 0;
  for (const ClothParticle& p : coat.cloth.particles) pinned += p.pinned() ? 1 : 0;
  for (int i = 0; i < 60; ++i) {
    coat.walk_frame();
    for (const ClothParticle& p : coat.cloth.particles) {
      if (!p.pinned()) continue;
      ASSERT_EQ(p.position, p.target) << i;
      // The previous position has to follow as well, because the gap between the two is the
      // particle's velocity.
      ASSERT_EQ(p.previous, p.target) << i;
    }
  }
  EXPECT_GE(pinned, 1u);
}

TEST(ClothStep, a_non_finite_transform_puts_the_cloth_back_on_the_body_and_writes_it_unposed) {
  TubeCoat coat;
  for (int i = 0; i < 30; ++i) coat.walk_frame();
  coat.transform.x_axis.y = NaN;
  coat.step();
  // The broken transform is not kept as the previous one, so the next good frame is not compared
  // with NaN.
  EXPECT_FALSE(coat.cloth.previous_transform.has_value());
  EXPECT_TRUE(coat.all_on_targets());
  EXPECT_EQ(coat.cloth.time_accumulator, 0.0f);
  EXPECT_EQ(coat.cloth.last_displacement, 0.0f);
  // The rig is in mid-stride and still passed in, so exact rest positions show that the pose was
  // left out of the write.
  for (const ClothBinding& b : coat.cloth.bindings) ASSERT_EQ(coat.positions()[b.vertex], b.rest);
}

TEST(ClothStep, a_poisoned_joint_matrix_or_particle_never_reaches_the_mesh) {
  {
    SCOPED_TRACE("joint matrix");
    TubeCoat coat;
    for (int i = 0; i < 30; ++i) coat.walk_frame();
    for (fw::Mat4& m : coat.walk.rig.joint_matrices) m.w_axis.x = NaN;
    const float d = coat.step();
    EXPECT_TRUE(std::isfinite(d));
    std::size_t at_rest = 0;
    for (const ClothBinding& b : coat.cloth.bindings) {
      ASSERT_TRUE(coat.positions()[b.vertex].is_finite()) << b.vertex;
      at_rest += coat.positions()[b.vertex] == b.rest ? 1 : 0;
    }
    // Every joint is poisoned, so no binding has a usable matrix and all of them must fall back to
    // rest, not only stay finite.
    EXPECT_EQ(at_rest, coat.cloth.bindings.size());
  }
  {
    SCOPED_TRACE("particle");
    TubeCoat coat;
    for (int i = 0; i < 30; ++i) coat.walk_frame();
    coat.cloth.particles[3].position = {NaN, NaN, NaN};
    // Called directly because a full step would repair the particle before writing, and the guard
    // inside the write would go untested.
    const float d = coat.cloth.write_mesh(coat.mesh, &coat.walk.rig.joint_matrices, nullptr);
    EXPECT_TRUE(std::isfinite(d));
    for (const ClothBinding& b : coat.cloth.bindings) {
      ASSERT_TRUE(coat.positions()[b.vertex].is_finite()) << b.vertex;
      // An index of 3 with zero weight does not count: such a slot adds nothing to the vertex,
      // which may keep its normal position.
      const bool follows_3 =
          (b.particles[0] == 3 && b.weights[0] != 0.0f) || (b.particles[1] == 3 && b.weights[1] != 0.0f) ||
          (b.particles[2] == 3 && b.weights[2] != 0.0f) || (b.particles[3] == 3 && b.weights[3] != 0.0f);
      if (follows_3 && b.follow > 0.0f) {
        EXPECT_EQ(coat.positions()[b.vertex], b.rest) << b.vertex;
      }
    }
    // The step itself puts the particle back on its target.
    coat.walk_frame();
    EXPECT_TRUE(coat.cloth.particles[3].position.is_finite());
  }
}

TEST(ClothStep, a_walking_cloth_allocates_nothing_after_its_first_frames) {
  TubeCoat coat;
  // Buffers may grow during these frames. After that the step has to reuse them.
  for (int i = 0; i < 10; ++i) coat.walk_frame();
  const std::uint64_t before = fw::testing::thread_allocation_count;
  for (int i = 0; i < 30; ++i) coat.walk_frame();
  EXPECT_EQ(fw::testing::thread_allocation_count - before, 0u);
  // Shows that the counted frames really wrote the mesh, since an idle cloth would also allocate
  // nothing.
  EXPECT_TRUE(coat.cloth.mesh_dirty);
}

}  // namespace
}  // namespace kelvo::apparel
