#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "kelvo/physics/narrow_phase/contact_clustering.hpp"
#include "kelvo/physics/narrow_phase/solver_contact_rules.hpp"

namespace kelvo::physics::test {
namespace {

// The words a point carries in: a sentinel in r1 and r2 shows a point
// whose offsets were left alone.
constexpr float UNTOUCHED = 1234.5f;

struct PointInput {
  Point3 p1;
  Point3 p2;
  float dist = 0.f;
  float total_impulse = 0.f;
};

struct Shape {
  std::string name;
  std::vector<PointInput> points;
  Vec3 local_n1{0.f, 1.f, 0.f};
  float prediction = 0.02f;
  float soft_margins = 0.f;
  float skin1 = 0.f;
  float skin2 = 0.f;
  // Far from the origin: rounding shows in the last bits.
  Isometry pose1{Quat::from_axis_angle(normalize(Vec3{1.f, 2.f, 0.5f}), 0.7f), {1000.3f, -20.7f, 3.1f}};
  Isometry pose2{Quat::from_axis_angle(normalize(Vec3{-0.3f, 1.f, 2.f}), -1.9f), {1000.1f, -19.2f, 2.9f}};
  Vec3 linvel1{0.3f, -1.2f, 0.1f};
  Vec3 angvel1{0.5f, 0.2f, -0.7f};
  Vec3 linvel2{-0.2f, 0.4f, 0.9f};
  Vec3 angvel2{-0.1f, 1.3f, 0.2f};
};

// Which sides take part: both, one out by dominance, or one without a
// parent (a fixed side).
struct Sides {
  const char* name;
  bool body1;
  bool body2;
  int dominance;
};
constexpr std::array<Sides, 5> SIDES{{{"both", true, true, 0},
                                      {"dominance>0", true, true, 1},
                                      {"dominance<0", true, true, -1},
                                      {"static1", false, true, 0},
                                      {"static2", true, false, 0}}};

std::vector<Shape> shapes() {
  std::vector<Shape> out;
  // A face on a face: four corners, a little inside.
  out.push_back({"face", {{{-0.5f, 0.5f, -0.5f}, {-0.5f, -0.49f, -0.5f}, -0.011f, 0.f},
                          {{0.5f, 0.5f, -0.5f}, {0.5f, -0.49f, -0.5f}, -0.012f, 0.3f},
                          {{0.5f, 0.5f, 0.5f}, {0.5f, -0.49f, 0.5f}, -0.013f, 0.f},
                          {{-0.5f, 0.5f, 0.5f}, {-0.5f, -0.49f, 0.5f}, -0.014f, 1.5f}}});
  out.push_back({"triangle", {{{0.1f, 0.5f, 0.3f}, {0.1f, -0.5f, 0.3f}, 0.001f, 0.f},
                              {{-0.4f, 0.5f, 0.2f}, {-0.4f, -0.5f, 0.2f}, -0.002f, 2.f},
                              {{0.2f, 0.5f, -0.45f}, {0.2f, -0.5f, -0.45f}, 0.015f, 0.f}}});
  out.push_back({"edge", {{{0.5f, 0.5f, -0.3f}, {0.5f, -0.5f, -0.3f}, -0.004f, 0.f},
                          {{0.5f, 0.5f, 0.4f}, {0.5f, -0.5f, 0.4f}, -0.005f, 0.7f}}});
  out.push_back({"corner", {{{0.5f, 0.5f, 0.5f}, {0.49f, -0.5f, 0.5f}, -0.02f, 0.f}}});
  // Beyond the prediction distance: kept only when closing fast enough.
  Shape speed{"by speed",
              {{{-0.5f, 0.5f, -0.5f}, {-0.5f, -0.4f, -0.5f}, 0.1f, 0.f},
               {{0.5f, 0.5f, -0.5f}, {0.5f, -0.4f, -0.5f}, -0.01f, 0.f},
               {{0.5f, 0.5f, 0.5f}, {0.5f, -0.4f, 0.5f}, 0.03f, 0.f},
               {{-0.5f, 0.5f, 0.5f}, {-0.5f, -0.4f, 0.5f}, 0.5f, 0.f}}};
  const Vec3 normal = speed.pose1.rotation.rotate(speed.local_n1);
  speed.linvel1 = normal * 3.f;
  speed.linvel2 = normal * -4.f;
  speed.angvel1 = speed.angvel2 = {};
  out.push_back(speed);
  Shape apart = speed;
  apart.name = "separating";
  apart.linvel1 = normal * -3.f;
  apart.linvel2 = normal * 4.f;
  out.push_back(apart);
  // Soft margins and skins move the distance and the limit.
  Shape soft = speed;
  soft.name = "soft";
  soft.soft_margins = 0.05f;
  soft.skin1 = 0.004f;
  soft.skin2 = 0.0025f;
  out.push_back(soft);
  // Equal keys: the order keeps the chosen order.
  out.push_back({"equal keys", {{{0.2f, 0.5f, 0.2f}, {0.2f, -0.5f, 0.2f}, -0.001f, 0.f},
                                {{0.2f, 0.5f, 0.2f}, {0.21f, -0.5f, 0.2f}, -0.002f, 0.f},
                                {{-0.3f, 0.5f, 0.1f}, {-0.3f, -0.5f, 0.1f}, -0.003f, 0.f},
                                {{0.2f, 0.5f, 0.2f}, {0.2f, -0.5f, 0.22f}, -0.004f, 0.f}}});
  // A tilted normal with a negative z (the other branch of the basis).
  Shape tilted = out[0];
  tilted.name = "tilted";
  tilted.local_n1 = normalize(Vec3{0.3f, 0.8f, -0.52f});
  out.push_back(tilted);
  // Huge, tiny and subnormal coordinates.
  out.push_back({"huge", {{{3e18f, -2e18f, 1e18f}, {3e18f, -2.1e18f, 1e18f}, -0.01f, 0.f},
                          {{-3e18f, 2e17f, 5e18f}, {-3e18f, 2e17f, 5.1e18f}, -0.01f, 0.f},
                          {{1e18f, 1e18f, -4e18f}, {1e18f, 1e18f, -4e18f}, 0.f, 0.f}}});
  Shape tiny{"tiny",
             {{{1e-20f, 3e-41f, -2e-39f}, {-1e-38f, 2e-40f, 5e-30f}, -1e-30f, 0.f},
              {{-4e-41f, 1e-44f, 7e-25f}, {2e-43f, -3e-39f, 1e-38f}, 1e-40f, 1e-40f},
              {{5e-30f, -5e-30f, 1e-38f}, {0.f, -0.f, 1e-41f}, -0.f, 0.f},
              {{-0.f, 0.f, -0.f}, {1e-45f, -1e-45f, 0.f}, 0.f, -0.f}}};
  tiny.pose1 = Isometry{Quat::from_axis_angle(normalize(Vec3{0.f, 0.f, 1.f}), 1e-20f), {1e-30f, 0.f, -1e-38f}};
  tiny.pose2 = Isometry{Quat{}, {0.f, -0.f, 2e-40f}};
  out.push_back(tiny);
  // A point without a distance is never kept.
  Shape nan = out[0];
  nan.name = "nan";
  nan.points[1].dist = std::numeric_limits<float>::quiet_NaN();
  out.push_back(nan);
  // More than four points: the reduction picks four, then three.
  out.push_back({"reduced", {{{-0.5f, 0.5f, -0.5f}, {-0.5f, -0.49f, -0.5f}, -0.011f, 0.f},
                             {{0.f, 0.5f, -0.5f}, {0.f, -0.49f, -0.5f}, -0.03f, 0.f},
                             {{0.5f, 0.5f, -0.5f}, {0.5f, -0.49f, -0.5f}, -0.012f, 0.3f},
                             {{0.5f, 0.5f, 0.5f}, {0.5f, -0.49f, 0.5f}, -0.013f, 0.f},
                             {{0.f, 0.5f, 0.5f}, {0.f, -0.49f, 0.5f}, -0.005f, 0.f},
                             {{-0.5f, 0.5f, 0.5f}, {-0.5f, -0.49f, 0.5f}, -0.014f, 1.5f}}});
  out.push_back({"reduced to three", {{{-0.5f, 0.5f, 0.f}, {-0.5f, -0.49f, 0.f}, -0.01f, 0.f},
                                      {{0.f, 0.5f, 0.f}, {0.f, -0.49f, 0.f}, -0.02f, 0.f},
                                      {{0.5f, 0.5f, 0.f}, {0.5f, -0.49f, 0.f}, -0.01f, 0.f},
                                      {{0.25f, 0.5f, 0.3f}, {0.25f, -0.49f, 0.3f}, 0.1f, 0.f},
                                      {{-0.25f, 0.5f, 0.f}, {-0.25f, -0.49f, 0.f}, 0.2f, 0.f}}});
  // A point at infinity: its tangent-plane keys are not numbers, and the
  // order is the one the rule's sort leaves.
  Shape unordered = out[0];
  unordered.name = "keys not numbers";
  unordered.points[2].p1.y = std::numeric_limits<float>::infinity();
  out.push_back(unordered);
  // Keys equal in the first coordinate only, and -0 against +0.
  out.push_back({"equal first keys", {{{0.2f, 0.5f, 0.3f}, {0.2f, -0.5f, 0.3f}, -0.001f, 0.f},
                                      {{0.2f, 0.5f, -0.1f}, {0.2f, -0.5f, -0.1f}, -0.002f, 0.f},
                                      {{-0.f, 0.5f, 0.2f}, {0.f, -0.5f, 0.2f}, -0.003f, 0.f},
                                      {{0.f, 0.5f, 0.2f}, {0.f, -0.5f, 0.2f}, -0.004f, 0.f}}});
  // Three points, the last beyond the prediction: a lane dropped from
  // three, and the two kept placed by their ranks.
  out.push_back({"triangle, one dropped", {{{0.1f, 0.5f, 0.3f}, {0.1f, -0.5f, 0.3f}, 0.001f, 0.f},
                                           {{-0.4f, 0.5f, 0.2f}, {-0.4f, -0.5f, 0.2f}, -0.002f, 2.f},
                                           {{0.2f, 0.5f, -0.45f}, {0.2f, -0.5f, -0.45f}, 0.4f, 0.f}}});
  // Two points, each order of their keys: the pair swapped or kept.
  Shape reversed = out[2];
  reversed.name = "edge reversed";
  std::swap(reversed.points[0], reversed.points[1]);
  out.push_back(reversed);
  // Two points whose first keys are equal, the second deciding each way;
  // two equal keys; and a key that is not a number.
  out.push_back({"two, equal first keys", {{{0.2f, 0.5f, 0.3f}, {0.2f, -0.5f, 0.3f}, -0.001f, 0.f},
                                           {{0.2f, 0.5f, -0.1f}, {0.2f, -0.5f, -0.1f}, -0.002f, 0.f}}});
  out.push_back({"two, equal first keys swapped", {{{0.2f, 0.5f, -0.1f}, {0.2f, -0.5f, -0.1f}, -0.002f, 0.f},
                                                   {{0.2f, 0.5f, 0.3f}, {0.2f, -0.5f, 0.3f}, -0.001f, 0.f}}});
  out.push_back({"two, equal keys", {{{0.f, 0.5f, 0.2f}, {0.f, -0.5f, 0.2f}, -0.003f, 0.f},
                                     {{-0.f, 0.5f, 0.2f}, {0.01f, -0.5f, 0.2f}, -0.004f, 0.f}}});
  Shape two_unordered = reversed;
  two_unordered.name = "two, keys not numbers";
  two_unordered.points[1].p1.y = std::numeric_limits<float>::infinity();
  out.push_back(two_unordered);
  return out;
}

// A contact whose every byte is 0xa5: no rule writes that pattern.
ManifoldSolverContact stale_contact() {
  std::array<unsigned char, sizeof(ManifoldSolverContact)> bytes;
  bytes.fill(0xa5);
  ManifoldSolverContact c;
  std::memcpy(static_cast<void*>(&c), bytes.data(), sizeof c);
  return c;
}

PairManifold manifold_of(const Shape& s) {
  PairManifold m;
  m.local_n1 = s.local_n1;
  m.normal = s.pose1.rotation.rotate(s.local_n1);
  for (const PointInput& p : s.points) {
    geometry::TrackedContact t;
    t.local_p1 = p.p1;
    t.local_p2 = p.p2;
    t.dist = p.dist;
    m.points.push_back(t);
    // After the push, which starts the point with a zero data block.
    std::array<float, geometry::UPDATE_WORD_COUNT>& words = m.points[m.points.size() - 1].update_words;
    words.fill(UNTOUCHED);
    words[geometry::update_word_slot(point_data::TOTAL_IMPULSE)] = p.total_impulse;
  }
  // The list holds stale contacts, as one emptied from the last pass
  // does: a form that leaves a word of a contact unwritten shows it.
  for (int i = 0; i < 4; ++i) m.solver_contacts.push_back(stale_contact());
  m.solver_contacts.clear();
  return m;
}

using Rule = void (*)(PairManifold&, std::array<std::size_t, 4>, std::size_t, const ManifoldFrames&);

// The manifold after `rule`, with the bodies, poses and sides of the case.
PairManifold run(Rule rule, const Shape& s, const Sides& sides) {
  RigidBody b1;
  b1.position = {Quat::from_axis_angle(normalize(Vec3{0.2f, -1.f, 0.4f}), 2.3f), s.pose1.translation};
  b1.world_center_of_mass = s.pose1.translation + Vec3{0.013f, -0.021f, 0.0037f};
  b1.linvel = s.linvel1;
  b1.angvel = s.angvel1;
  RigidBody b2;
  b2.position = {Quat::from_axis_angle(normalize(Vec3{1.f, 0.1f, -0.6f}), -0.4f), s.pose2.translation};
  b2.world_center_of_mass = s.pose2.translation + Vec3{-0.019f, 0.0041f, 0.027f};
  b2.linvel = s.linvel2;
  b2.angvel = s.angvel2;
  const Point3 none_center{};
  const Quat none_rotation{};
  const ContactSide side1{sides.body1 ? &b1 : nullptr, sides.body1 && !(sides.dominance > 0),
                          sides.body1 ? b1.world_center_of_mass : none_center,
                          sides.body1 ? b1.position.rotation : none_rotation};
  const ContactSide side2{sides.body2 ? &b2 : nullptr, sides.body2 && !(sides.dominance < 0),
                          sides.body2 ? b2.world_center_of_mass : none_center,
                          sides.body2 ? b2.position.rotation : none_rotation};
  const ManifoldFrames frames{s.pose1, s.pose2, side1, side2, s.skin1, s.skin2, s.prediction, s.soft_margins, 1.f / 60.f};
  PairManifold m = manifold_of(s);
  std::array<std::size_t, 4> chosen{0, 1, 2, 3};
  std::size_t count = std::min<std::size_t>(m.points.size(), 4);
  reduce_manifold_points(m, chosen, count, s.prediction);
  rule(m, chosen, count, frames);
  return m;
}

void expect_same_bits(const PairManifold& want, const PairManifold& got, const std::string& what) {
  ASSERT_EQ(want.solver_contacts.size(), got.solver_contacts.size()) << what;
  for (std::size_t i = 0; i < want.solver_contacts.size(); ++i)
    EXPECT_EQ(std::memcmp(&want.solver_contacts[i], &got.solver_contacts[i], sizeof(ManifoldSolverContact)), 0)
        << what << ": contact " << i;
  for (std::size_t i = 0; i < want.points.size(); ++i)
    EXPECT_EQ(std::memcmp(want.points[i].update_words.data(), got.points[i].update_words.data(),
                          sizeof(want.points[i].update_words)),
              0)
        << what << ": offsets of point " << i;
}

TEST(SolverContactRules, TableKeepsPointsAsExpected) {
  // The table reaches what it means to: kept and dropped points, both
  // kinds of side, and offsets written only for kept points.
  const std::vector<Shape> all = shapes();
  const PairManifold face = run(solver_contacts_by_point, all[0], SIDES[0]);
  EXPECT_EQ(face.solver_contacts.size(), 4u);
  const PairManifold speed = run(solver_contacts_by_point, all[4], SIDES[0]);
  const PairManifold apart = run(solver_contacts_by_point, all[5], SIDES[0]);
  EXPECT_GT(speed.solver_contacts.size(), apart.solver_contacts.size());
  EXPECT_LT(apart.solver_contacts.size(), 4u);
  EXPECT_EQ(apart.points[3].update_words[geometry::update_word_slot(point_data::R1)], UNTOUCHED);
  const PairManifold nan = run(solver_contacts_by_point, all[11], SIDES[0]);
  EXPECT_EQ(nan.solver_contacts.size(), 3u);
  const PairManifold reduced = run(solver_contacts_by_point, all[12], SIDES[0]);
  EXPECT_EQ(reduced.solver_contacts.size(), 4u);
  const PairManifold three = run(solver_contacts_by_point, all[13], SIDES[0]);
  EXPECT_EQ(three.solver_contacts.size(), 3u);
  const PairManifold dropped = run(solver_contacts_by_point, all[16], SIDES[0]);
  EXPECT_EQ(dropped.solver_contacts.size(), 2u);
  // The two orders of an edge's points give the same contacts in the same
  // order: one of them was swapped.
  const PairManifold edge = run(solver_contacts_by_point, all[2], SIDES[0]);
  const PairManifold reversed = run(solver_contacts_by_point, all[17], SIDES[0]);
  ASSERT_EQ(edge.solver_contacts.size(), 2u);
  ASSERT_EQ(reversed.solver_contacts.size(), 2u);
  EXPECT_EQ(std::memcmp(&edge.solver_contacts[0].point1, &reversed.solver_contacts[0].point1, sizeof(Point3)), 0);
  EXPECT_NE(edge.solver_contacts[0].contact_id & ~CONTACT_ID_NEW_POINT,
            reversed.solver_contacts[0].contact_id & ~CONTACT_ID_NEW_POINT);
  // A side out of the solve keeps its world point.
  const PairManifold out1 = run(solver_contacts_by_point, all[0], SIDES[1]);
  EXPECT_NE(std::memcmp(&out1.solver_contacts[0].point1, &face.solver_contacts[0].point1, sizeof(Point3)), 0);
}

TEST(SolverContactRules, ListsStartOnALineAndMakeContactsAsAsked) {
  SolverContactList list;
  for (int i = 0; i < 3; ++i) list.push_back(stale_contact());
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(list.data()) % 64, 0u);
  list.clear();
  // Made without a value: zeros, whatever the storage held.
  const ManifoldSolverContact zero{};
  EXPECT_EQ(std::memcmp(&list.emplace_back(), &zero, sizeof zero), 0);
  // Made unwritten: the storage as it was.
  const ManifoldSolverContact stale = stale_contact();
  EXPECT_EQ(std::memcmp(&list.emplace_back(UNWRITTEN_CONTACT), &stale, sizeof stale), 0);
  // Grown past its storage, to each size: the new storage starts on a
  // line too.
  for (std::size_t n = 1; n <= 24; ++n) {
    list.reserve(n);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(list.data()) % 64, 0u) << n;
    SolverContactList fresh;
    fresh.reserve(n);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(fresh.data()) % 64, 0u) << n;
  }
}

TEST(SolverContactRules, LaneFormsGiveTheRuleBits) {
  for (const Shape& s : shapes())
    for (const Sides& sides : SIDES) {
      const std::string what = s.name + " / " + sides.name;
      const PairManifold want = run(solver_contacts_by_point, s, sides);
      expect_same_bits(want, run(solver_contacts_in_four_lanes, s, sides), what + " / four lanes");
      expect_same_bits(want, run(solver_contacts_in_point_lanes, s, sides), what + " / point lanes");
    }
}

}  // namespace
}  // namespace kelvo::physics::test
