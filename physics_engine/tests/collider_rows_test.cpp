// A contact pass over a long pair list reads each collider's row, filled
// once a pass; a short list reads the colliders for the gate and the
// recycling check and fills rows only for the pairs past them. A scene
// alone (short list) and the same scene beside a far-away block of 343
// touching boxes (over 3,000 pairs: the rows table) must give the same
// contacts, events and activity to the bit, whatever the colliders'
// settings.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "collision_world.hpp"
#include "kelvo/physics/dynamics/rigid_body_builder.hpp"

namespace kelvo::physics::test {
namespace {

struct Piece {
  RigidBodyKind kind;  // Fixed with `parentless` set: no body at all.
  bool parentless = false;
  Vec3 where;
  float half = 0.5f;
  std::int8_t dominance = 0;
  float friction = 0.5f;
  CoefficientCombineRule friction_rule = CoefficientCombineRule::Average;
  float restitution = 0.f;
  CoefficientCombineRule restitution_rule = CoefficientCombineRule::Average;
  float skin = 0.f;
  std::uint32_t memberships = 0xffffffffu;
  std::uint32_t filter = 0xffffffffu;
  std::uint32_t events = 0;
};

struct Built {
  std::vector<RigidBodyHandle> bodies;  // invalid for a parentless piece
  std::vector<ColliderHandle> colliders;
};

Built build(CollisionWorld& w, const std::vector<Piece>& scene) {
  Built out;
  for (const Piece& p : scene) {
    Collider c = box_collider(Vec3::splat(p.half));
    c.friction = p.friction;
    c.friction_combine_rule = p.friction_rule;
    c.restitution = p.restitution;
    c.restitution_combine_rule = p.restitution_rule;
    c.contact_skin = p.skin;
    c.collision_groups.memberships = p.memberships;
    c.collision_groups.filter = p.filter;
    c.active_events = p.events;
    if (p.parentless) {
      c.position = Isometry::from_translation(p.where);
      out.bodies.push_back(RigidBodyHandle::invalid());
      out.colliders.push_back(w.colliders.insert(std::move(c)));
      continue;
    }
    RigidBodyBuilder b = RigidBodyBuilder::of_kind(p.kind);
    b.pose = Isometry::from_translation(p.where);
    b.dominance_group = p.dominance;
    b.can_sleep = false;
    const RigidBodyHandle h = w.bodies.insert(body_of(b));
    out.bodies.push_back(h);
    out.colliders.push_back(w.attach(std::move(c), h));
  }
  return out;
}

// Every bit of a pair's state that a pass writes, as text.
std::string pair_state(const CollisionWorld& w, ColliderHandle a, ColliderHandle b) {
  const ContactPair* pair = w.narrow_phase.contact_pair(a, b);
  if (pair == nullptr) return "none";
  std::string s;
  auto bits = [&s](const void* p, std::size_t n) {
    const auto* c = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i) s += std::to_string(c[i]) + ",";
  };
  const std::uint32_t e = *w.narrow_phase.contact_edge(a, b);
  s += "word " + std::to_string(w.narrow_phase.activity_words()[e]) + ";";
  for (const PairManifold& m : pair->manifolds()) {
    s += "m:";
    bits(&m.normal, sizeof m.normal);
    bits(&m.local_n1, sizeof m.local_n1);
    bits(&m.friction, sizeof m.friction);
    bits(&m.restitution, sizeof m.restitution);
    bits(&m.relative_dominance, sizeof m.relative_dominance);
    bits(&m.solver_flags, sizeof m.solver_flags);
    s += m.body1 ? std::to_string(m.body1->index) : "-";
    s += m.body2 ? std::to_string(m.body2->index) : "-";
    for (std::size_t pi = 0; pi < m.points.size(); ++pi) {
      const ManifoldPoint& p = m.points[pi];
      const geometry::DataBlock data = m.points.block(pi);
      s += "p:";
      bits(data.data(), sizeof(float) * data.size());
      bits(&p.local_p1, sizeof p.local_p1);
      bits(&p.dist, sizeof p.dist);
    }
    for (const ManifoldSolverContact& c : m.solver_contacts) {
      s += "c:";
      bits(&c.point1, sizeof c.point1);
      bits(&c.point2, sizeof c.point2);
      bits(&c.dist, sizeof c.dist);
      bits(&c.contact_id, sizeof c.contact_id);
    }
  }
  return s;
}

// One scene in two worlds: `rows` beside a far-away block of 343 touching
// boxes (the pass fills the rows table), `own` alone (the pass reads the
// colliders).
struct Lockstep {
  CollisionWorld rows;
  CollisionWorld own;
  std::vector<Piece> scene;
  Built a;
  Built b;

  explicit Lockstep(const std::vector<Piece>& pieces, bool recycling = true) : scene(pieces) {
    rows.params.contact_recycling = recycling;
    own.params.contact_recycling = recycling;
    a = build(rows, scene);
    b = build(own, scene);
    std::vector<Piece> block;
    for (int x = 0; x < 7; ++x)
      for (int y = 0; y < 7; ++y)
        for (int z = 0; z < 7; ++z)
          block.push_back(
              {RigidBodyKind::Dynamic, false, {200.f + static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)}});
    (void)build(rows, block);
  }
  // Moves the scene's moving pieces by the step's pattern (`size` scales
  // it) and steps both worlds.
  void step(int step, float size, const PhysicsHooks* hooks = nullptr) {
    for (std::size_t i = 0; i < scene.size(); ++i) {
      if (scene[i].parentless || scene[i].kind == RigidBodyKind::Fixed) continue;
      const float t = static_cast<float>(step) * 0.7f + static_cast<float>(i);
      const Isometry pose{Quat::from_scaled_axis({0.03f * size * std::sin(t), 0.f, 0.02f * size * std::cos(t)}),
                          scene[i].where + Vec3{0.02f * size * std::sin(t), 0.03f * size * std::cos(1.3f * t), 0.f}};
      rows.move(a.bodies[i], pose);
      own.move(b.bodies[i], pose);
    }
    rows.step(hooks);
    own.step(hooks);
  }
  // Every pair of the scene and the events alike in both worlds.
  testing::AssertionResult same() const {
    for (std::size_t i = 0; i < scene.size(); ++i)
      for (std::size_t j = i + 1; j < scene.size(); ++j)
        if (pair_state(rows, a.colliders[i], a.colliders[j]) != pair_state(own, b.colliders[i], b.colliders[j]))
          return testing::AssertionFailure() << "pieces " << i << " and " << j << " differ";
    if (rows.events.collisions != own.events.collisions) return testing::AssertionFailure() << "events differ";
    if (rows.narrow_phase.contact_pair_count() < 2048u) return testing::AssertionFailure() << "no rows table";
    return testing::AssertionSuccess();
  }
};

TEST(ColliderRows, a_pass_reading_rows_gives_what_updates_reading_the_records_give) {
  using K = RigidBodyKind;
  using R = CoefficientCombineRule;
  struct Case {
    const char* name;
    std::vector<Piece> scene;
  };
  const std::vector<Case> cases = {
      {"a stack on a fixed ground",
       {{K::Fixed, false, {0.f, -0.5f, 0.f}, 2.f}, {K::Dynamic, false, {0.f, 1.99f, 0.f}},
        {K::Dynamic, false, {0.1f, 2.98f, 0.f}}, {K::Dynamic, false, {-0.2f, 3.97f, 0.1f}}}},
      {"a parentless ground and a kinematic side",
       {{K::Fixed, true, {0.f, -0.5f, 0.f}, 2.f}, {K::Dynamic, false, {0.f, 1.99f, 0.f}},
        {K::KinematicPositionBased, false, {0.99f, 1.99f, 0.f}}}},
      {"dominance, combine rules and skins",
       {{K::Dynamic, false, {0.f, 0.f, 0.f}, 0.5f, 3, 0.9f, R::Max, 0.3f, R::Min, 0.01f},
        {K::Dynamic, false, {0.99f, 0.f, 0.f}, 0.5f, -2, 0.2f, R::Multiply, 0.7f, R::Average, 0.f},
        {K::Dynamic, false, {0.f, 0.99f, 0.f}, 0.5f, 0, 0.4f, R::GeometricMean, 0.1f, R::ClampedSum, 0.02f}}},
      {"groups that refuse one pair, events on another",
       {{K::Dynamic, false, {0.f, 0.f, 0.f}, 0.5f, 0, 0.5f, R::Average, 0.f, R::Average, 0.f, 0x1, 0x1, 1},
        {K::Dynamic, false, {0.99f, 0.f, 0.f}, 0.5f, 0, 0.5f, R::Average, 0.f, R::Average, 0.f, 0x2, 0x2},
        {K::Dynamic, false, {0.f, 0.99f, 0.f}, 0.5f, 0, 0.5f, R::Average, 0.f, R::Average, 0.f, 0x1, 0x3, 1}}},
  };
  for (const Case& c : cases) {
    Lockstep w(c.scene);
    for (int step = 0; step < 12; ++step) {
      w.step(step, 1.f);
      ASSERT_TRUE(w.same()) << c.name << ", step " << step;
    }
    std::size_t touching = 0;
    for (const auto& e : w.own.narrow_phase.contact_graph().edges()) touching += e.weight.has_contacts() ? 1 : 0;
    EXPECT_GT(touching, 0u) << c.name;
  }
}

// The rows table is indexed by collider slot and read through the table
// as the pass leaves it: colliders added between passes grow it (a large
// far-away block moves it in memory), and a removed collider's slot is
// taken by a new collider under another generation, whose row the next
// pass must fill before any pair reads it.
TEST(ColliderRows, rows_follow_colliders_added_and_removed_between_passes) {
  using K = RigidBodyKind;
  const std::vector<Piece> scene = {{K::Fixed, false, {0.f, -0.5f, 0.f}, 2.f},
                                    {K::Dynamic, false, {0.f, 0.99f, 0.f}},
                                    {K::Dynamic, false, {0.99f, 0.99f, 0.f}}};
  Lockstep w(scene);
  const std::size_t table_before = w.rows.colliders.len();
  for (int step = 0; step < 12; ++step) {
    if (step == 3) {
      std::vector<Piece> far;
      for (int x = 0; x < 8; ++x)
        for (int y = 0; y < 8; ++y)
          for (int z = 0; z < 8; ++z)
            far.push_back(
                {K::Dynamic, false, {-300.f + static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)}});
      (void)build(w.rows, far);
    }
    if (step == 5 || step == 8) {
      // The last piece's collider leaves both worlds, and a new one on
      // the same body takes its collider slot (the body keeps its index,
      // which the pair states show).
      const float side = step == 5 ? -0.99f : 0.99f;
      for (auto [world, built] : {std::pair{&w.rows, &w.a}, std::pair{&w.own, &w.b}}) {
        const ColliderHandle old = built->colliders.back();
        ASSERT_TRUE(world->colliders.remove(old, &world->islands, world->bodies, true).has_value());
        const ColliderHandle added = world->attach(box_collider(Vec3::splat(0.5f)), built->bodies.back());
        EXPECT_EQ(added.index, old.index);
        EXPECT_NE(added.generation, old.generation);
        built->colliders.back() = added;
      }
      w.scene.back().where = {side, 0.99f, 0.f};
    }
    w.step(step, 1.f);
    ASSERT_TRUE(w.same()) << "step " << step;
  }
  EXPECT_GT(w.rows.colliders.len(), table_before + 500);
  EXPECT_TRUE(w.own.narrow_phase.contact_pair(w.b.colliders[0], w.b.colliders.back())->has_contacts());
}

// A pair of plain colliders keeps its filter verdicts and solver
// coefficients from pass to pass while its colliders' rows keep their rules
// versions. Each case changes what a verdict reads between two passes; the
// world reading rows (and keeping verdicts) must show the change in the
// very next pass, as the world computing everything each pass does.
TEST(ColliderRows, a_change_between_passes_reaches_a_pairs_kept_verdicts_at_once) {
  using K = RigidBodyKind;
  using R = CoefficientCombineRule;
  struct Refusing final : PhysicsHooks {
    std::optional<std::uint32_t> filter_contact_pair(const PairFilterInput&) const override { return std::nullopt; }
  };
  // Pieces 0 and 1 touch side by side and piece 2 rests on both; pieces 0
  // and 1 have different coefficients so that a rule change shows.
  const std::vector<Piece> scene = {
      {K::Dynamic, false, {0.f, 0.f, 0.f}, 0.5f, 0, 0.3f, R::Average, 0.1f, R::Average},
      {K::Dynamic, false, {0.99f, 0.f, 0.f}, 0.5f, 0, 0.7f, R::Average, 0.4f, R::Average},
      {K::Dynamic, false, {0.5f, 0.99f, 0.f}}};
  // `before` (if any) runs before the third step, `change` before the
  // sixth.
  using Change = void (*)(CollisionWorld&, const Built&);
  struct Case {
    const char* name;
    Change change;
    Change before = nullptr;
  };
  const std::vector<Case> cases = {
      {"friction", [](CollisionWorld& w, const Built& b) { w.colliders.get_mut(b.colliders[0])->friction = 0.9f; }},
      {"friction rule",
       [](CollisionWorld& w, const Built& b) { w.colliders.get_mut(b.colliders[1])->friction_combine_rule = R::Max; }},
      {"restitution",
       [](CollisionWorld& w, const Built& b) { w.colliders.get_mut(b.colliders[1])->restitution = 0.8f; }},
      {"restitution rule",
       [](CollisionWorld& w, const Built& b) {
         w.colliders.get_mut(b.colliders[0])->restitution_combine_rule = R::Multiply;
       }},
      // Equal values, other bits: (-0 + -0) / 2 is -0, (+0 + -0) / 2 is +0.
      {"friction zero to minus zero",
       [](CollisionWorld& w, const Built& b) { w.colliders.get_mut(b.colliders[0])->friction = -0.f; },
       [](CollisionWorld& w, const Built& b) {
         w.colliders.get_mut(b.colliders[0])->friction = 0.f;
         w.colliders.get_mut(b.colliders[1])->friction = -0.f;
       }},
      {"collision groups apart",
       [](CollisionWorld& w, const Built& b) {
         w.colliders.get_mut(b.colliders[0])->collision_groups = {0x2, 0x2, InteractionTestMode::And};
         w.colliders.get_mut(b.colliders[1])->collision_groups = {0x1, 0x1, InteractionTestMode::And};
       }},
      {"solver groups apart",
       [](CollisionWorld& w, const Built& b) {
         w.colliders.get_mut(b.colliders[0])->solver_groups = {0x2, 0x2, InteractionTestMode::And};
         w.colliders.get_mut(b.colliders[1])->solver_groups = {0x1, 0x1, InteractionTestMode::And};
       }},
      {"collision types without dynamic pairs",
       [](CollisionWorld& w, const Built& b) {
         for (int i = 0; i < 3; ++i) w.colliders.get_mut(b.colliders[i])->active_collision_types = 0x0002;
       }},
      {"dominance", [](CollisionWorld& w, const Built& b) { w.bodies.get_mut(b.bodies[1])->dominance_group = 5; }},
      // Dynamic against dynamic only, then one body kinematic.
      {"body kind",
       [](CollisionWorld& w, const Built& b) {
         w.bodies.get_mut(b.bodies[0])->set_body_type(K::KinematicPositionBased, true);
       },
       [](CollisionWorld& w, const Built& b) {
         for (int i = 0; i < 3; ++i) w.colliders.get_mut(b.colliders[i])->active_collision_types = 0x0001;
       }},
      {"pair filter hook",
       [](CollisionWorld& w, const Built& b) {
         w.colliders.get_mut(b.colliders[0])->active_hooks = active_hooks::FILTER_CONTACT_PAIRS;
       }},
      {"joint without contacts",
       [](CollisionWorld& w, const Built& b) {
         GenericJoint j;
         j.contacts_enabled = false;
         w.joints.insert(b.bodies[0], b.bodies[1], j, true);
       }},
      {"shape",
       [](CollisionWorld& w, const Built& b) {
         w.colliders.get_mut(b.colliders[1])->set_shape(geometry::make_ball(0.52f));
       }},
  };
  const Refusing hooks;
  // Recycling off as well: a recycled pair keeps its manifolds whatever
  // changed, in both worlds alike, and would not show a stale verdict.
  for (const bool recycling : {false, true}) {
    for (const Case& c : cases) {
      Lockstep w(scene, recycling);
      for (int step = 0; step < 10; ++step) {
        const Change now = step == 6 ? c.change : step == 3 ? c.before : nullptr;
        if (now != nullptr) {
          now(w.rows, w.a);
          now(w.own, w.b);
        }
        w.step(step, 0.25f, &hooks);
        ASSERT_TRUE(w.same()) << c.name << ", recycling " << recycling << ", step " << step;
      }
    }
  }
}

}  // namespace
}  // namespace kelvo::physics::test
