/*
 * Checks which colliders a QueryFilter lets through, using one shared set of colliders that covers
 * each kind of parent. The tests go through flags and their printed names, exclusions and the
 * predicate, interaction groups, and last a parent handle that matches no body. A collider passes
 * only if none of the filter's rules rejects it.
 */
#include "kelvo/physics/queries/query_filter.hpp"

#include <gtest/gtest.h>

#include "test_world.hpp"

namespace kelvo::physics {
namespace {

using namespace query_filter_flags;
using test::ball_collider;
using test::body_of;

// Colliders of every parent kind, plus a parentless one and a sensor.
struct Zoo {
  RigidBodySet bodies;
  ColliderSet colliders;
  ColliderHandle parentless, fixed, kin_pos, kin_vel, dynamic, proxy, sensor;
  RigidBodyHandle dynamic_body;

  Zoo() {
    parentless = colliders.insert(ball_collider(1.f));
    fixed = on(RigidBodyKind::Fixed);
    kin_pos = on(RigidBodyKind::KinematicPositionBased);
    kin_vel = on(RigidBodyKind::KinematicVelocityBased);
    dynamic = on(RigidBodyKind::Dynamic);
    // on() returns only the collider's handle, so the body is found again through the collider's
    // parent.
    dynamic_body = *colliders.index(dynamic).parent_handle();
    RigidBody p;
    p.kind = RigidBodyKind::ClusterProxy;
    proxy = colliders.insert_attached(ball_collider(1.f), bodies.insert(p), bodies).value();
    Collider s = ball_collider(1.f);
    s.sensor = true;
    // The sensor shares the dynamic collider's body, so rules about that body or its kind reject
    // both.
    sensor = colliders.insert_attached(s, dynamic_body, bodies).value();
  }
  ColliderHandle on(RigidBodyKind k) {
    // The body goes in first because attaching needs its handle; value() throws if the attachment
    // is refused.
    return colliders.insert_attached(ball_collider(1.f), bodies.insert(body_of(RigidBodyBuilder::of_kind(k))), bodies)
        .value();
  }
  bool passes(const QueryFilter& f, ColliderHandle h) const { return f.test(bodies, h, colliders.index(h)); }
};

TEST(QueryFilter, flag_table_with_printed_names) {
  struct Row {
    const char* name;
    std::uint32_t value;
    // parentless, fixed, kinematic position, kinematic velocity, dynamic, proxy, sensor (on a dynamic body)
    bool pass[7];
  };
  // Parentless colliders are treated as fixed and cluster proxies as dynamic. Each ONLY_ value is
  // the union of the two other kinds' EXCLUDE_ bits, for example ONLY_DYNAMIC 0x03 = 0x01 | 0x02,
  // and prints as its own single name.
  const Row rows[] = {
      {"EXCLUDE_FIXED", 0x01, {false, false, true, true, true, true, true}},
      {"EXCLUDE_KINEMATIC", 0x02, {true, true, false, false, true, true, true}},
      {"EXCLUDE_DYNAMIC", 0x04, {true, true, true, true, false, false, false}},
      {"EXCLUDE_SENSORS", 0x08, {true, true, true, true, true, true, false}},
      {"EXCLUDE_SOLIDS", 0x10, {false, false, false, false, false, false, true}},
      {"ONLY_DYNAMIC", 0x03, {false, false, false, false, true, true, true}},
      {"ONLY_KINEMATIC", 0x05, {false, false, true, true, false, false, false}},
      {"ONLY_FIXED", 0x06, {true, true, false, false, false, false, false}},
  };
  // The loop indexes both tables with the same r, so they must match in length and in order.
  ASSERT_EQ(std::size(rows), std::size(QUERY_FILTER_FLAG_NAMES));
  const Zoo z;
  // Same order as the columns of Row::pass.
  const ColliderHandle order[7] = {z.parentless, z.fixed, z.kin_pos, z.kin_vel, z.dynamic, z.proxy, z.sensor};
  for (std::size_t r = 0; r < std::size(rows); ++r) {
    const Row& row = rows[r];
    EXPECT_STREQ(QUERY_FILTER_FLAG_NAMES[r].name, row.name);
    EXPECT_EQ(QUERY_FILTER_FLAG_NAMES[r].value, row.value) << row.name;
    EXPECT_EQ(query_filter_flags_to_string(row.value), row.name);
    QueryFilter f;
    f.flags = row.value;
    for (int k = 0; k < 7; ++k) EXPECT_EQ(z.passes(f, order[k]), row.pass[k]) << row.name << " column " << k;
  }
  EXPECT_EQ(query_filter_flags_to_string(0), "(empty)");
  EXPECT_EQ(query_filter_flags_to_string(EXCLUDE_FIXED | EXCLUDE_SENSORS), "EXCLUDE_FIXED | EXCLUDE_SENSORS");
  // Bits without a name are printed in hexadecimal after the named ones: 0x108 is 0x08 plus 0x100.
  EXPECT_EQ(query_filter_flags_to_string(0x108), "EXCLUDE_SENSORS | 0x100");
}

TEST(QueryFilter, order_of_tests) {
  const Zoo z;
  QueryFilter f;
  f.exclude_collider = z.dynamic;
  EXPECT_FALSE(z.passes(f, z.dynamic));
  EXPECT_TRUE(z.passes(f, z.fixed));
  QueryFilter body;
  body.exclude_rigid_body = z.dynamic_body;
  EXPECT_FALSE(z.passes(body, z.dynamic));
  EXPECT_FALSE(z.passes(body, z.sensor));
  // A parentless collider is still tested by the remaining rules.
  body.flags = EXCLUDE_FIXED;
  EXPECT_FALSE(z.passes(body, z.parentless));
  // With the flag still set, the parentless collider would be rejected as fixed and the next check
  // would say nothing about the predicate.
  body.flags = 0;
  body.predicate = [](ColliderHandle, const Collider& c) { return c.sensor; };
  EXPECT_FALSE(z.passes(body, z.parentless));
  // The predicate accepts the sensor, but the exclusion of its body would still reject it.
  body.exclude_rigid_body.reset();
  EXPECT_TRUE(z.passes(body, z.sensor));
}

TEST(QueryFilter, groups_use_and_unless_both_sides_say_or) {
  Zoo z;
  // Membership 0x1, filter 0x4. A query {0x4, 0x2} meets the filter (0x4 & 0x4) but not the
  // membership (0x2 & 0x1 = 0), so it passes only when the query says Or as well.
  z.colliders.get_mut(z.fixed)->collision_groups = {0x1, 0x4, InteractionTestMode::Or};
  struct Case {
    InteractionGroups q;
    bool pass;
  };
  const Case cases[] = {
      {{0x4, 0x2, InteractionTestMode::Or}, true},    // collider filter meets query membership
      {{0x4, 0x2, InteractionTestMode::And}, false},  // the other direction fails
      {{0x4, 0x1, InteractionTestMode::And}, true},
      {{0x2, 0x2, InteractionTestMode::Or}, false},
  };
  for (const Case& c : cases) {
    QueryFilter f;
    f.groups = c.q;
    EXPECT_EQ(z.passes(f, z.fixed), c.pass);
  }
}

TEST(QueryFilter, stale_parent_is_not_rejected_by_kind) {
  Zoo z;
  Collider c = ball_collider(1.f);
  // No body was inserted under this handle, so the parent lookup finds nothing.
  c.parent = ColliderParent{RigidBodyHandle{99, 0}, {}};
  QueryFilter f;
  // Together these flags reject every parent kind in the table above, and parentless colliders
  // too; a collider whose parent cannot be found has no kind to match and passes.
  f.flags = EXCLUDE_FIXED | EXCLUDE_DYNAMIC | EXCLUDE_KINEMATIC;
  EXPECT_TRUE(f.test(z.bodies, ColliderHandle{42, 0}, c));
}

}  // namespace
}  // namespace kelvo::physics
