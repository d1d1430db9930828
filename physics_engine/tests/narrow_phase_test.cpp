/*
 * Builds small scenes of cubes, steps them, and checks what the narrow phase leaves behind:
 * contact and sensor pairs, solver contacts, pair colours, solver lists, recycle records and
 * events. Most tests go through CollisionWorld, whose step moves a scene from pose changes through
 * the broad phase to the pair update; some call the narrow phase directly to set up one state.
 * Solver lists are rebuilt by refresh_solver_graph, so a test that reads them, or the list of
 * force-event edges, calls it after the step. Pair pointers and references lead into the narrow
 * phase's own records, so tests fetch them again after a step or copy what they want to keep.
 */
#include <array>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "collision_world.hpp"
#include "fw/testing/fatal.hpp"
#include "kelvo/geometry/shape/compound.hpp"
#include "kelvo/physics/narrow_phase/contact_clustering.hpp"
#include "kelvo/physics/narrow_phase/pair_update.hpp"
#include "multibody_fixture.hpp"

namespace kelvo::physics::test {
namespace {

using Key = std::pair<ColliderHandle, ColliderHandle>;

// Puts the collider with the lower index first, so a pair gives the same key whichever way round
// the broad phase or a graph holds it. The comparison reads the index alone, which is enough for
// two colliders alive at the same time.
Key ordered(ColliderHandle a, ColliderHandle b) { return a.index < b.index ? Key{a, b} : Key{b, a}; }

// Walks edge ids from 0 to edge_count - 1, which relies on the graph keeping its edges without
// gaps. The set would swallow a pair held by two edges, so a test that cares about duplicates has
// to compare edge counts as well.
std::set<Key> contact_graph_pairs(const NarrowPhase& np) {
  std::set<Key> out;
  for (std::uint32_t e = 0; e < np.contact_graph().edge_count(); ++e) {
    const ContactPair& p = np.contact_graph().edge(e).weight;
    out.insert(ordered(p.collider1, p.collider2));
  }
  return out;
}

// Every list entry resolves and its manifold points back to it; every
// registered manifold is found in its list.
void check_solver_graph(const NarrowPhase& np) {
  // First direction: from the lists to the manifolds. It catches an entry left behind after its
  // manifold moved to another list or position.
  for (std::uint32_t code = 0; code < CONTACT_REF_LIST_COUNT; ++code) {
    const std::vector<ContactRef>& list = np.contact_ref_list(code);
    for (std::uint32_t pos = 0; pos < list.size(); ++pos) {
      const PairManifold& m = np.resolve(list[pos]);
      // A solver reference packs the list code above bit 22 and the position into the low 22 bits.
      // List 127, position 3 gives 127 * 4194304 + 3 = 532676611.
      EXPECT_EQ(m.solver_ref, (code << 22) | pos) << "list " << code << " position " << pos;
    }
  }
  // Second direction: from the manifolds to the lists. The first loop cannot see a manifold that
  // believes it is listed while no entry names it.
  for (std::uint32_t e = 0; e < np.contact_graph().edge_count(); ++e) {
    const ContactPair& p = np.contact_graph().edge(e).weight;
    const std::vector<PairManifold>& ms = p.manifolds();
    for (std::uint32_t k = 0; k < ms.size(); ++k) {
      // An unregistered manifold has no place in a list, so its solver_ref must not be unpacked.
      if (!ms[k].registered()) continue;
      const std::vector<ContactRef>& list = np.contact_ref_list(ms[k].solver_ref >> 22);
      // The mask keeps the low 22 bits, undoing the packing: 532676611 gives position 3, and the
      // shift by 22 gives list 127 again.
      const std::uint32_t pos = ms[k].solver_ref & ((1u << 22) - 1);
      // Fatal, because the next check would otherwise read past the end of the list.
      ASSERT_LT(pos, list.size());
      // An entry names its manifold by edge id and by index within the pair, so both must agree,
      // not just the pair.
      EXPECT_EQ(list[pos], (ContactRef{e, k}));
    }
  }
}

// The cubes have half extent 0.5 and centres 0.99 apart in y, so the lower top face is at 0.5 and
// the upper bottom face at 0.49: an overlap of 0.01. The shifts in x and z keep the two faces from
// lining up exactly.
TEST(NarrowPhase, resting_cube_gets_four_solver_contacts_in_tangent_order_and_events) {
  CollisionWorld w;
  const auto [ground, gc] = w.cube(at(0, 0, 0), 0.5f, RigidBodyKind::Fixed);
  const auto [top, tc] = w.cube(at(0.1f, 0.99f, 0.05f));
  // Events are asked for on one collider of the pair, and that is enough for the pair to report
  // its start and stop.
  w.colliders.get_mut(tc)->active_events = active_events::COLLISION_EVENTS;
  w.step();
  const ContactPair* pair = w.narrow_phase.contact_pair(gc, tc);
  ASSERT_NE(pair, nullptr);
  ASSERT_EQ(pair->manifolds().size(), 1u);
  const PairManifold& m = pair->manifolds()[0];
  ASSERT_EQ(m.solver_contacts.size(), 4u);
  EXPECT_EQ(m.body1, ground);
  EXPECT_EQ(m.body2, top);
  EXPECT_EQ(m.relative_dominance, 128);
  EXPECT_NEAR(m.friction, 0.5f, 1e-6f);
  // Each contact is new, and points lie 0.01 apart along the normal.
  for (const ManifoldSolverContact& c : m.solver_contacts) {
    // The flag shares contact_id with the point's index, so it has to be masked off before the id
    // is used as an index, as is done for p0 below.
    EXPECT_NE(c.contact_id & CONTACT_ID_NEW_POINT, 0u);
    EXPECT_NEAR(c.dist, -0.01f, 1e-4f);
  }
  ASSERT_EQ(w.events.collisions.size(), 1u);
  // The event names the colliders in the pair's order, ground first, and carries no flags for an
  // ordinary contact.
  EXPECT_EQ(w.events.collisions[0], (PairContactEvent{CollisionEventKind::Started, 0, gc, tc}));
  // The pair remembers that its start was reported.
  EXPECT_EQ(pair->event_flags & pair_event_flags::STARTED_REPORTED, pair_event_flags::STARTED_REPORTED);
  // The fixed ground's side does not take part: point1 stays in world
  // space; the top cube's point2 is relative to its centre of mass.
  // r2 reaches the middle of the two contact points: half the distance
  // back from the point on the top cube.
  const ManifoldSolverContact& c0 = m.solver_contacts[0];
  // With the new-point flag cleared, what remains of the id is the index into the manifold's
  // points. Solver contacts are sorted, so contact 0 need not come from point 0.
  const ManifoldPoint& p0 = m.points[c0.contact_id & ~CONTACT_ID_NEW_POINT];
  // With normal +y and dist -0.01 the expected y is -0.5 + 0.005 = -0.495. That is world height
  // 0.495, halfway between the faces at 0.5 and 0.49, measured from the cube's centre at 0.99.
  expect_near(point_r2(p0), c0.point2 - m.normal * (c0.dist * 0.5f), 1e-4f);
  // The contact lies on the top cube's bottom face, half an extent below its centre.
  EXPECT_NEAR(c0.point2.y, -0.5f, 1e-4f);
  // Lifting the cube away stops the contact.
  w.move(top, at(0, 3, 0));
  // The pair pointer, m and c0 all refer to records of the previous step, so they are not read
  // after this call.
  w.step();
  ASSERT_EQ(w.events.collisions.size(), 2u);
  EXPECT_EQ(w.events.collisions[1].kind, CollisionEventKind::Stopped);
}

// Rebuilds the tangent basis from the manifold normal and checks that consecutive solver contacts
// do not go backwards in it. The turn of 0.3 rad gives points whose order along the tangents is
// not simply that of a cube's corners.
TEST(NarrowPhase, solver_contacts_enter_in_tangent_plane_order) {
  CollisionWorld w;
  const auto [ground, gc] = w.cube(at(0, 0, 0), 0.5f, RigidBodyKind::Fixed);
  (void)ground;
  const auto [top, tc] = w.cube(Isometry{Quat::from_axis_angle(Vec3::unit_y(), 0.3f), {0.f, 0.99f, 0.f}});
  (void)top;
  w.step();
  const PairManifold& m = w.narrow_phase.contact_pair(gc, tc)->manifolds()[0];
  const Vec3 n = m.local_n1;
  // The sign is read from the sign bit, so -0 counts as negative. Giving s the sign of n.z keeps s
  // + n.z at least 1 in size, and the division below cannot hit zero.
  const float s = std::signbit(n.z) ? -1.f : 1.f;
  const float a = -1.f / (s + n.z);
  const float b = n.x * n.y * a;
  // For the normal (0, 1, 0): s = 1, a = -1, b = 0, so t1 is (1, 0, 0) and t2 is (0, 0, -1).
  // Contacts then run by rising x, and by falling z where x is equal.
  const Vec3 t1{1.f + s * n.x * n.x * a, s * b, -s * n.x};
  const Vec3 t2{b, s + n.y * n.y * a, -n.y};
  // With fewer than two contacts the loop would compare nothing and the test would pass without
  // checking the order.
  ASSERT_GE(m.solver_contacts.size(), 2u);
  for (std::size_t i = 1; i < m.solver_contacts.size(); ++i) {
    const Point3 pa = m.points[m.solver_contacts[i - 1].contact_id & ~CONTACT_ID_NEW_POINT].local_p1;
    const Point3 pb = m.points[m.solver_contacts[i].contact_id & ~CONTACT_ID_NEW_POINT].local_p1;
    // Pairs compare the t1 coordinate first and turn to t2 where the first is equal, which is the
    // sort order expected. Equal neighbours are allowed.
    EXPECT_LE(std::pair(dot(pa, t1), dot(pa, t2)), std::pair(dot(pb, t1), dot(pb, t2)));
  }
}

// Flips one collider between sensor and solid twice while the cubes stay overlapped by 0.1. After
// each step the pair must be in one graph and gone from the other, so a stale record would show up
// at once.
TEST(NarrowPhase, a_sensor_moves_between_the_two_graphs) {
  CollisionWorld w;
  const auto [a, ca] = w.cube(at(0, 0, 0));
  const auto [b, cb] = w.cube(at(0.9f, 0, 0));
  (void)a;
  (void)b;
  // One sensor in the pair is enough to send it to the intersection graph; the second cube stays
  // solid throughout.
  w.colliders.get_mut(ca)->set_sensor(true);
  w.colliders.get_mut(ca)->active_events = active_events::COLLISION_EVENTS;
  w.step();
  ASSERT_NE(w.narrow_phase.intersection_pair(ca, cb), nullptr);
  EXPECT_TRUE(w.narrow_phase.intersection_pair(ca, cb)->intersecting);
  EXPECT_EQ(w.narrow_phase.contact_pair(ca, cb), nullptr);
  ASSERT_EQ(w.events.collisions.size(), 1u);
  // The same kind of start event as for a contact, told apart by the SENSOR flag.
  EXPECT_EQ(w.events.collisions[0], (PairContactEvent{CollisionEventKind::Started, collision_event_flags::SENSOR, ca, cb}));

  // Nothing moves here, so the change of the sensor flag alone must make the narrow phase carry
  // the pair over.
  w.colliders.get_mut(ca)->set_sensor(false);
  w.step();
  EXPECT_EQ(w.narrow_phase.intersection_pair(ca, cb), nullptr);
  ASSERT_NE(w.narrow_phase.contact_pair(ca, cb), nullptr);
  // The pair must have its contacts in the very step that moved it, not one step later.
  EXPECT_TRUE(w.narrow_phase.contact_pair(ca, cb)->has_contacts());

  w.colliders.get_mut(ca)->set_sensor(true);
  w.step();
  EXPECT_EQ(w.narrow_phase.contact_pair(ca, cb), nullptr);
  ASSERT_NE(w.narrow_phase.intersection_pair(ca, cb), nullptr);
  // Leaving the contact graph ended the touching pair with a stop.
  EXPECT_EQ(w.events.collisions.back().flags & collision_event_flags::SENSOR, collision_event_flags::SENSOR);
}

// Cube b starts touching a and ends touching c, so one broad phase pass yields a start for b and c
// and a stop for a and b. The order in which the narrow phase takes them shows in the size of the
// record pool.
TEST(NarrowPhase, a_stop_and_a_start_in_one_update_follow_the_broad_phase_order) {
  CollisionWorld w;
  const auto [a, ca] = w.cube(at(0, 0, 0));
  const auto [b, cb] = w.cube(at(0.99f, 0, 0));
  const auto [c, cc] = w.cube(at(10, 0, 0));
  (void)a;
  w.step_only();
  ASSERT_NE(w.narrow_phase.contact_pair(ca, cb), nullptr);
  // b leaves a as c arrives next to it.
  w.move(b, at(-3, 0, 0));
  // c ends 0.99 from b's new place, so the two overlap by 0.01 just as a and b did.
  w.move(c, at(-3.99f, 0, 0));
  w.step_only();
  const std::vector<BroadPhasePairEvent>& ev = w.pipeline.broad_phase_events;
  ASSERT_EQ(ev.size(), 2u);
  // The order matters for the pool count below: with the stop first, the start would take the
  // returned record and leave the pool empty.
  EXPECT_EQ(ev[0].kind, BroadPhaseEventKind::Started);
  EXPECT_EQ(ev[1].kind, BroadPhaseEventKind::Stopped);
  // The start made a fresh record (the pool was empty), then the stop
  // returned the other one to the pool.
  EXPECT_EQ(w.narrow_phase.pair_pool().size(), 1u);
  // The record that went back to the pool must be that of the ended pair, and the new pair must
  // have kept its own contacts.
  EXPECT_EQ(w.narrow_phase.contact_pair(ca, cb), nullptr);
  ASSERT_NE(w.narrow_phase.contact_pair(cb, cc), nullptr);
  EXPECT_TRUE(w.narrow_phase.contact_pair(cb, cc)->has_contacts());
}

// Fills the graph by hand with 2049 pairs that share one hub, removes them again and checks how
// many records are kept. No bodies and no pair update are involved, so the pairs have no contacts
// at any time.
TEST(NarrowPhase, the_pair_pool_keeps_2048_records_and_drops_the_2049th) {
  RigidBodySet bodies;
  ColliderSet colliders;
  NarrowPhase np;
  RecordingEvents events;
  const ColliderHandle hub = colliders.insert(ball_collider(0.5f));
  std::vector<ColliderHandle> spokes;
  for (int i = 0; i < 2049; ++i) spokes.push_back(colliders.insert(ball_collider(0.5f)));
  for (const ColliderHandle s : spokes) np.add_pair(colliders, hub, s);
  // Both orders name the same pair, so this call must add no edge: the count below stays at 2049.
  np.add_pair(colliders, spokes[0], hub);  // the same pair the other way round
  EXPECT_EQ(np.contact_graph().edge_count(), 2049u);
  // The edge starts at the hub because the hub was given first; the reversed call must not have
  // turned the edge round.
  EXPECT_EQ(np.contact_graph().edge(0).source, np.graph_indices(hub)->contact_node);
  for (const ColliderHandle s : spokes)
    np.remove_pair(nullptr, colliders, bodies, hub, s, events, PairRemovalMode::Auto);
  // Every pair was removed, the last of them with the pool already full: its record is dropped,
  // and its edge must go all the same.
  EXPECT_EQ(np.contact_graph().edge_count(), 0u);
  EXPECT_EQ(np.pair_pool().size(), NarrowPhase::PAIR_POOL_LIMIT);
  // Pairs without solver contacts end silently.
  EXPECT_TRUE(events.collisions.empty());
  np.add_pair(colliders, hub, spokes[5]);
  // One record fewer shows that the new pair was made from the pool and not allocated.
  EXPECT_EQ(np.pair_pool().size(), NarrowPhase::PAIR_POOL_LIMIT - 1);
  const ContactPair* p = np.contact_pair(hub, spokes[5]);
  ASSERT_NE(p, nullptr);
  // A record from the pool must come back as if new: no colour, and the two colliders of the new
  // pair in the order given.
  EXPECT_EQ(p->colour, COLOUR_UNASSIGNED);
  EXPECT_EQ(p->collider1, hub);
  EXPECT_EQ(p->collider2, spokes[5]);
}

// Three cubes in a row at x = -0.99, 0 and 0.99; the middle one touches both others, which are
// 1.98 apart and do not touch. Removing the middle one must end both pairs and leave valid graph
// nodes for the outer two.
TEST(NarrowPhase, removing_a_collider_reports_removed_stops_and_keeps_nodes_consistent) {
  CollisionWorld w;
  const auto [a, ca] = w.cube(at(0, 0, 0));
  const auto [b, cb] = w.cube(at(0.99f, 0, 0));
  const auto [c, cc] = w.cube(at(-0.99f, 0, 0));
  (void)b;
  (void)c;
  // Only b asks for events, so of the two touching pairs a and b report while a and c stay silent.
  // That is why one start and later one stop are expected.
  w.colliders.get_mut(cb)->active_events = active_events::COLLISION_EVENTS;
  w.step();
  ASSERT_EQ(w.events.collisions.size(), 1u);
  w.colliders.remove(ca, &w.islands, w.bodies, true);
  w.step();
  ASSERT_EQ(w.events.collisions.size(), 2u);
  EXPECT_EQ(w.events.collisions[1].kind, CollisionEventKind::Stopped);
  // The stop carries the REMOVED flag and no other, so a listener can tell a vanished collider
  // from two that moved apart.
  EXPECT_EQ(w.events.collisions[1].flags, collision_event_flags::REMOVED);
  EXPECT_EQ(w.narrow_phase.contact_graph().edge_count(), 0u);
  // A collider stores the index of its node. If removing a node moves another into the gap, the
  // stored index has to follow, so the index is looked up and the node must name the same
  // collider.
  for (const ColliderHandle h : {cb, cc}) {
    const ColliderGraphIndices* gi = w.narrow_phase.graph_indices(h);
    ASSERT_NE(gi, nullptr);
    // Checked first and fatally, since the node is read at this index on the next line.
    ASSERT_LT(gi->contact_node, w.narrow_phase.contact_graph().node_count());
    EXPECT_EQ(w.narrow_phase.contact_graph().node(gi->contact_node).weight, h);
  }
  (void)a;
}

// Feeds assign_pair_colour directly with body indices and activity values, without any bodies or
// colliders. A colour must be free on the bodies that move; pairs with a static side search from
// 127 down, pairs of two moving bodies from 0 up.
TEST(NarrowPhase, pair_colours_follow_the_static_and_moving_rules) {
  NarrowPhase np;
  auto fresh = [] { return ContactPair{}; };
  // b1 and b2 are body indices, with NO_INDEX for a side without a body. s1 and s2 are 0 for a
  // moving side and nonzero for a static one, so body 9 in the second row counts as static
  // although it has an index.
  struct Case {
    const char* name;
    std::uint32_t b1;
    std::uint8_t s1;
    std::uint32_t b2;
    std::uint8_t s2;
    std::uint8_t colour;
  };
  // Applied in order on one narrow phase: colours accumulate in the masks.
  const Case cases[] = {
      {"static side takes the top colour", 3, 0, NO_INDEX, 2, 127},
      {"next static pair of the body", 3, 0, 9, 1, 126},
      {"static on the first side", NO_INDEX, 2, 3, 0, 125},
      {"two moving bodies start at the bottom", 1, 0, 2, 0, 0},
      {"same bodies again", 2, 0, 1, 0, 1},
      {"moving bodies avoid a colour of either", 3, 0, 4, 0, 0},
      {"both static overflow", 5, 1, NO_INDEX, 2, 128},
  };
  // The order of the rows matters. After three static pairs body 3 holds 127, 126 and 125; its
  // later pair with body 4 still gets 0, because that end is free on both.
  for (const Case& c : cases) {
    ContactPair p = fresh();
    np.assign_pair_colour(p, c.b1, c.s1, c.b2, c.s2);
    EXPECT_EQ(p.colour, c.colour) << c.name;
  }
  // Body 7 holds colours 0..119 with other moving bodies: a moving pair
  // overflows although 120..127 are free, a static pair still gets 127.
  for (std::uint32_t k = 0; k < 120; ++k) {
    ContactPair p = fresh();
    // Partners 1000 to 1119 are each used once and hold no colours, so body 7 alone decides: pair
    // k finds 0 to k - 1 taken and gets k.
    np.assign_pair_colour(p, 7, 0, 1000 + k, 0);
    ASSERT_EQ(p.colour, k);
  }
  ContactPair moving = fresh();
  np.assign_pair_colour(moving, 7, 0, 2000, 0);
  EXPECT_EQ(moving.colour, COLOUR_OVERFLOW);
  // An overflow pair occupies no colour bit, so it must not record a slot that would later be
  // given back.
  EXPECT_EQ(moving.colour_slots[0], NO_INDEX);
  // Counts down from 127 to 120, the order in which static pairs take the colours. The loop ends
  // when k reaches 119, so the unsigned counter does not wrap.
  for (std::uint32_t k = 127; k >= 120; --k) {
    ContactPair p = fresh();
    np.assign_pair_colour(p, 7, 0, NO_INDEX, 2);
    ASSERT_EQ(p.colour, k);
  }
  // All 128 bits taken: a pair with a fixed body overflows without a slot.
  ContactPair full = fresh();
  // The fixed side comes first here, so the fully taken mask must be found on the second body too.
  np.assign_pair_colour(full, NO_INDEX, 1, 7, 0);
  EXPECT_EQ(full.colour, COLOUR_OVERFLOW);
  EXPECT_EQ(full.colour_slots[0], NO_INDEX);
  EXPECT_EQ(full.colour_slots[1], NO_INDEX);
  // A coloured pair is never recoloured.
  ContactPair again = fresh();
  // Bodies 100 and 101 hold no colours, so a fresh pair would get 0. Keeping 5 shows that the
  // function leaves a coloured pair alone.
  again.colour = 5;
  np.assign_pair_colour(again, 100, 0, 101, 0);
  EXPECT_EQ(again.colour, 5);
}

TEST(NarrowPhase, solver_lists_hold_colours_the_overflow_and_multibody_contacts) {
  CollisionWorld w;
  // Both parts of the compound rest on the ground with the same normal, so clustering could merge
  // them into one manifold. The test needs two.
  w.params.contact_clustering = false;
  const auto [ground, gc] = w.cube(at(0, -5, 0), 5.f, RigidBodyKind::Fixed);
  (void)ground;
  // A body with two parts, each resting on the ground: two manifolds.
  std::vector<geometry::CompoundPart> parts{{at(-1, 0, 0), geometry::make_cuboid(Vec3::splat(0.5f))},
                                            {at(1, 0, 0), geometry::make_cuboid(Vec3::splat(0.5f))}};
  // The ground's top face is at y = 0 and the parts reach 0.5 below the body, so both sink 0.01
  // into it.
  const RigidBodyHandle twin = w.body(RigidBodyKind::Dynamic, at(0, 0.49f, 0));
  const ColliderHandle tc = w.attach(ColliderBuilder::with_shape(SharedShape(geometry::Shape(geometry::Compound(parts)))).build().value(), twin);
  // Two links of a multibody, the child resting on the ground.
  const RigidBodyHandle root = w.body(RigidBodyKind::Dynamic, at(4, 3, 4));
  const RigidBodyHandle link = w.body(RigidBodyKind::Dynamic, at(4, 0.49f, 0));
  w.attach(box_collider(Vec3::splat(0.5f)), root);
  const ColliderHandle lc = w.attach(box_collider(Vec3::splat(0.5f)), link);
  w.multibodies.insert_multibody(multibody_tree({root, link}, {0, 0}));
  w.step();
  // The step leaves the solver lists alone; this call files the manifolds. It needs the multibody
  // set to tell that the link's contact belongs in the multibody list.
  w.narrow_phase.refresh_solver_graph(w.islands, w.bodies, w.colliders, &w.multibodies);
  check_solver_graph(w.narrow_phase);

  const ContactPair* twin_pair = w.narrow_phase.contact_pair(gc, tc);
  ASSERT_NE(twin_pair, nullptr);
  ASSERT_EQ(twin_pair->manifolds().size(), 2u);
  // The ground is fixed, so the pair takes its colour from the top, and the twin has no other pair
  // that holds 127.
  EXPECT_EQ(twin_pair->colour, 127);
  EXPECT_EQ(twin_pair->manifolds()[0].solver_ref >> 22, 127u);
  // Bodies within one colour must not repeat, and both manifolds act on the twin. The first takes
  // the pair's colour and the second has to go to the overflow list.
  EXPECT_EQ(twin_pair->manifolds()[1].solver_ref >> 22, LIST_OVERFLOW);
  EXPECT_EQ(twin_pair->manifolds()[1].colour_code, COLOUR_OVERFLOW);
  const ContactPair* link_pair = w.narrow_phase.contact_pair(gc, lc);
  ASSERT_NE(link_pair, nullptr);
  ASSERT_EQ(link_pair->manifolds().size(), 1u);
  // The link also touches a fixed body, yet its contact goes to the multibody list and not to a
  // colour list.
  EXPECT_EQ(link_pair->manifolds()[0].solver_ref >> 22, LIST_MULTIBODY);
  EXPECT_EQ(w.narrow_phase.contact_ref_list(LIST_MULTIBODY).size(), 1u);
}

// Finds the float d nearest below 1 for which 2·d² − 1 == target in f32.
float half_angle_cosine_for(float target) {
  // The start value solves 2d² - 1 = target with rounding; for 0.98 it is the root of 0.99, about
  // 0.995. The loop then moves one float at a time towards the target and gives up after 64 steps,
  // so the caller has to check the result.
  float d = std::sqrt((1.f + target) * 0.5f);
  for (int i = 0; i < 64 && 2.f * d * d - 1.f != target; ++i)
    d = 2.f * d * d - 1.f < target ? std::nextafter(d, 2.f) : std::nextafter(d, 0.f);
  return d;
}

// Turns two touching cubes together by an angle whose cosine is exactly 0.98, and by one float
// less. A unit quaternion with scalar part w turns by an angle of cosine 2w² - 1, so w is chosen
// to land on the limit of about 11.5°.
TEST(NarrowPhase, recycling_needs_a_turn_with_cosine_strictly_above_0_98) {
  const float exact = half_angle_cosine_for(0.98f);
  // Without an exact hit the first row would no longer test the limit itself but a value beside
  // it.
  ASSERT_EQ(2.f * exact * exact - 1.f, 0.98f);
  struct Case {
    const char* name;
    float w;
    bool recycled;
  };
  // The next float above exact means a larger cosine and so a smaller turn, which is the side that
  // may be recycled.
  const Case cases[] = {{"exactly 0.98", exact, false}, {"a little less turned", std::nextafter(exact, 2.f), true}};
  for (const Case& c : cases) {
    CollisionWorld w;
    const auto [a, ca] = w.cube(at(0, 0, 0));
    const auto [b, cb] = w.cube(at(0.99f, 0, 0));
    // A full step first, so that the pair has contacts and a recycle record to reuse.
    w.step();
    // Turn the two bodies together about the origin: their relative pose
    // stays, only the turn of each decides.
    const Quat q{0.f, 0.f, std::sqrt(1.f - c.w * c.w), c.w};
    w.move(a, Isometry{q, {}});
    // b's centre is carried round the origin by the same turn. Had it only been turned in place,
    // the change in relative pose would decide the outcome.
    w.move(b, Isometry{q, q.rotate({0.99f, 0, 0})});
    // The update is called by hand below, in place of a step, so the moves have to be applied to
    // the colliders here.
    const std::vector<ColliderHandle> mc = w.apply_changes();
    std::vector<ContactEventRecord> records;
    const ContactPassParams pass{0.02f, 1.f / 60.f, false, 0.05f};
    const PairUpdateContext ctx{w.bodies, w.colliders, nullptr, nullptr, w.hooks, nullptr};
    // update_contact_pair is called outside a pass, so the mask that a pass would build first is
    // built here.
    w.narrow_phase.build_active_body_mask(&w.islands);
    const PairUpdateStatus st = w.narrow_phase.update_contact_pair(*w.narrow_phase.contact_edge(ca, cb), pass, ctx, records);
    EXPECT_EQ(st == PairUpdateStatus::Recycled, c.recycled) << c.name << " status " << int(st);
  }
}

// Follows one pair through recycling switched off, switched on, and recycling after its contacts
// were forgotten. The low part of the activity word holds the count of active manifolds, and the
// flag for an awake dynamic body sits beside it.
TEST(NarrowPhase, recycling_off_never_recycles_and_a_recycled_pair_activates_its_word) {
  CollisionWorld w;
  w.params.contact_recycling = false;
  const auto [a, ca] = w.cube(at(0, 0, 0));
  const auto [b, cb] = w.cube(at(0.99f, 0, 0));
  (void)b;
  w.step();
  // With recycling off the step must not leave a valid record that a later step could reuse.
  EXPECT_FALSE(w.narrow_phase.contact_pair(ca, cb)->recycle.valid);
  w.params.contact_recycling = true;
  w.move(a, at(0.0001f, 0, 0));
  w.step();
  // The first step with recycling on computes the pair and writes the record that the calls below
  // rely on.
  EXPECT_TRUE(w.narrow_phase.contact_pair(ca, cb)->recycle.valid);
  // Forgetting the contacts zeroes the count; the next recycle restores it.
  w.narrow_phase.forget_collider_contacts(ca);
  const std::uint32_t e = *w.narrow_phase.contact_edge(ca, cb);
  // The word equals the flag alone, so the count is 0, while the flag for the awake body is kept.
  EXPECT_EQ(w.narrow_phase.activity_words()[e], activity_word::AWAKE_DYNAMIC);
  w.move(a, at(0.0002f, 0, 0));
  const std::vector<ColliderHandle> mc = w.apply_changes();
  std::vector<ContactEventRecord> records;
  const PairUpdateContext ctx{w.bodies, w.colliders, nullptr, nullptr, w.hooks, nullptr};
  w.narrow_phase.build_active_body_mask(&w.islands);
  // The recycled contacts bring the count from 0 back to 1, which makes the pair active again. A
  // separate status tells the caller of that change.
  EXPECT_EQ(w.narrow_phase.update_contact_pair(e, {0.02f, 1.f / 60.f, false, 0.05f}, ctx, records),
            PairUpdateStatus::RecycledActivated);
  EXPECT_EQ(w.narrow_phase.activity_words()[e], activity_word::AWAKE_DYNAMIC | 1);
  // Same call, same poses: the count is already 1, so this time nothing becomes active and the
  // plain status is returned.
  EXPECT_EQ(w.narrow_phase.update_contact_pair(e, {0.02f, 1.f / 60.f, false, 0.05f}, ctx, records),
            PairUpdateStatus::Recycled);
  EXPECT_TRUE(records.empty());
}

// Writes a chosen impulse into a real contact and lets the narrow phase turn it into a force
// event. The first two rows show that the comparison is strict: with threshold 0, a force of 0
// reports nothing, while a tiny impulse does.
TEST(NarrowPhase, contact_force_events_compare_strictly_and_vanish_at_dt_0) {
  struct Case {
    const char* name;
    float threshold;
    float impulse;
    float dt;
    bool reported;
  };
  // The force is the impulse divided by dt. In the last row 0.25 / 0.25 = 1, which is above 0.9.
  // With dt 0 there is no such quotient, and an impulse of 5 reports nothing.
  const Case cases[] = {
      {"threshold 0, no impulse", 0.f, 0.f, 1.f / 60.f, false},
      {"threshold 0, any impulse", 0.f, 1e-6f, 1.f / 60.f, true},
      {"dt 0 gives no force", 0.f, 5.f, 0.f, false},
      {"force exactly at the threshold", 60.f, 0.25f, 0.25f, false},
      {"force above the threshold", 0.9f, 0.25f, 0.25f, true},
  };
  for (const Case& c : cases) {
    CollisionWorld w;
    const auto [a, ca] = w.cube(at(0, 0, 0), 0.5f, RigidBodyKind::Fixed);
    const auto [b, cb] = w.cube(at(0, 0.99f, 0));
    (void)a;
    (void)b;
    Collider* col = w.colliders.get_mut(cb);
    col->active_events = active_events::CONTACT_FORCE_EVENTS;
    col->contact_force_event_threshold = c.threshold;
    w.step();
    const std::uint32_t e = *w.narrow_phase.contact_edge(ca, cb);
    PairManifold& m = w.narrow_phase.contact_graph_mut().edge_mut(e).weight.manifolds_mut()[0];
    // The impulses of the manifold's points count together, so the rest are cleared and the first
    // point alone carries the row's value.
    for (std::size_t i = 0; i < m.points.size(); ++i) m.points.word(i, point_data::TOTAL_IMPULSE) = 0.f;
    m.points.word(0, point_data::TOTAL_IMPULSE) = c.impulse;
    // Fills the list of edges that emit_contact_force_events goes through, so it has to come
    // before the call.
    w.narrow_phase.refresh_solver_graph(w.islands, w.bodies, w.colliders, nullptr);
    // The edge is listed in every row, reported or not: the threshold is compared when the events
    // are emitted.
    ASSERT_EQ(w.narrow_phase.force_event_edges().size(), 1u) << c.name;
    w.narrow_phase.emit_contact_force_events(c.dt, w.bodies, w.colliders, w.events);
    EXPECT_EQ(w.events.forces.size(), c.reported ? 1u : 0u) << c.name;
    if (!c.reported) continue;
    // The first event over the threshold is marked as new. The second call sees the same impulses
    // and reports again, but without the mark.
    EXPECT_TRUE(w.events.forces[0].newly_over_threshold);
    expect_near(w.events.forces[0].max_force_direction, {0, 1, 0});
    w.narrow_phase.emit_contact_force_events(c.dt, w.bodies, w.colliders, w.events);
    ASSERT_EQ(w.events.forces.size(), 2u);
    EXPECT_FALSE(w.events.forces[1].newly_over_threshold);
  }
}

// Same scene as for the force events, but neither collider asks for them, so the refresh must
// leave the pair out.
TEST(NarrowPhase, a_collider_without_force_events_is_never_listed) {
  CollisionWorld w;
  const auto [a, ca] = w.cube(at(0, 0, 0), 0.5f, RigidBodyKind::Fixed);
  const auto [b, cb] = w.cube(at(0, 0.99f, 0));
  (void)a;
  (void)b;
  (void)ca;
  (void)cb;
  w.step();
  w.narrow_phase.refresh_solver_graph(w.islands, w.bodies, w.colliders, nullptr);
  EXPECT_TRUE(w.narrow_phase.force_event_edges().empty());
}

// Two separate touching pairs, one between fixed cubes and one with a dynamic cube. With 1 of 4
// bodies awake the pass lists just the pair that has an awake body; with 2 of 4, which is not
// under half, it lists both.
TEST(NarrowPhase, pair_updates_are_selective_when_under_half_the_bodies_are_awake) {
  struct Case {
    const char* name;
    bool second_dynamic;
    std::size_t listed;
  };
  // Four bodies: two touching fixed cubes (allowed to collide), one dynamic
  // cube on a fixed cube or on a second dynamic cube.
  const Case cases[] = {{"one of four awake", false, 1}, {"exactly half awake", true, 2}};
  for (const Case& c : cases) {
    CollisionWorld w;
    const auto [f1, c1] = w.cube(at(0, 0, 0), 0.5f, RigidBodyKind::Fixed);
    const auto [f2, c2] = w.cube(at(0.99f, 0, 0), 0.5f, RigidBodyKind::Fixed);
    // Two fixed bodies are not paired by default, so this collider accepts every combination of
    // body kinds.
    w.colliders.get_mut(c1)->active_collision_types = 0xffff;
    const auto [d1, c3] = w.cube(at(10, 0, 0));
    const auto [d2, c4] =
        w.cube(at(10.99f, 0, 0), 0.5f, c.second_dynamic ? RigidBodyKind::Dynamic : RigidBodyKind::Fixed);
    (void)f1;
    (void)f2;
    (void)d1;
    (void)d2;
    w.step();
    // The sensor pass reuses the work list, so the contact pass runs alone.
    w.clear_changes(w.apply_changes());
    w.narrow_phase.compute_contacts({0.02f, 1.f / 60.f, false, 0.f}, &w.islands, w.bodies, w.colliders, nullptr,
                                    nullptr, {}, w.hooks, w.events, nullptr);
    EXPECT_EQ(w.narrow_phase.contact_work_list().size(), c.listed) << c.name;
    // In the selective case the single entry must be the edge of c3 and c4. In the full case the
    // product is 0, and the first entry must be edge 0.
    EXPECT_EQ(w.narrow_phase.contact_work_list()[0], *w.narrow_phase.contact_edge(c3, c4) * (c.listed == 1)) << c.name;
    // Being left out of the work list must not cost the fixed pair the contacts it already had.
    EXPECT_TRUE(w.narrow_phase.contact_pair(c1, c2)->has_contacts()) << c.name;
  }
}

// With every body awake the pass lists each contact edge once, in edge
// order, whatever the number of pairs (one, a few, a row of touching cubes).
TEST(NarrowPhase, a_pass_over_every_pair_lists_each_edge_once_in_order) {
  // Neighbours 0.99 apart overlap by 0.01, so 2, 3 and 8 cubes give 1, 2 and 7 touching pairs.
  for (const int cubes : {2, 3, 8}) {
    CollisionWorld w;
    for (int i = 0; i < cubes; ++i) (void)w.cube(at(0.99f * static_cast<float>(i), 0, 0));
    w.step();
    // As in the test above, pending changes are applied and cleared first so that the contact pass
    // can run by itself.
    w.clear_changes(w.apply_changes());
    w.narrow_phase.compute_contacts({0.02f, 1.f / 60.f, false, 0.f}, &w.islands, w.bodies, w.colliders, nullptr,
                                    nullptr, {}, w.hooks, w.events, nullptr);
    const std::vector<std::uint32_t>& list = w.narrow_phase.contact_work_list();
    ASSERT_EQ(list.size(), w.narrow_phase.contact_pair_count()) << cubes << " cubes";
    ASSERT_GE(list.size(), static_cast<std::size_t>(cubes - 1)) << cubes << " cubes";
    // Entry e must be edge e. Together with the size check this rules out gaps, repeats and a
    // changed order at once.
    for (std::size_t e = 0; e < list.size(); ++e) EXPECT_EQ(list[e], e) << cubes << " cubes";
  }
}

// A collider may hold the handle of a body that is gone, or have no parent at all. Both must be
// treated as not awake instead of failing on the lookup.
TEST(NarrowPhase, missing_parents_count_as_no_awake_body) {
  RigidBodySet bodies;
  ColliderSet colliders;
  IslandManager islands;
  const RigidBodyHandle h = bodies.insert(body_of(RigidBodyBuilder::dynamic()));
  const ColliderParent parent{h, {}};
  EXPECT_TRUE(body_is_awake_dynamic(bodies, parent));
  // The parent value is kept and still holds the handle, which no longer resolves after this line.
  bodies.remove(h, &islands, colliders, nullptr, nullptr, nullptr, true);
  EXPECT_FALSE(body_is_awake_dynamic(bodies, parent));
  EXPECT_FALSE(body_is_awake_dynamic(bodies, std::nullopt));
  Collider c1 = ball_collider(0.5f);
  Collider c2 = ball_collider(0.5f);
  c1.parent = parent;
  // Neither side gives an awake body, one through a stale parent and one through none, so the
  // count of 3 passes through with no flag added.
  EXPECT_EQ(pair_activity_word(bodies, c1, c2, 3), 3);
}

// Where the two colliders name different rules, one of them wins. The rows show Min beating
// Average, Multiply beating Min, Max beating Multiply, ClampedSum beating Max, and GeometricMean
// beating Average.
TEST(NarrowPhase, coefficient_combine_rules) {
  using R = CoefficientCombineRule;
  struct Case {
    R r1;
    float a;
    R r2;
    float b;
    float expected;
  };
  const float nan = std::nanf("");
  // Some results are bounded. Min of -0.3 and 0.2 is -0.3 and comes out as 0.3, the sum 0.8 + 0.7
  // is cut to 1, and the geometric mean of -1 and 4, whose product is negative, gives 0. With a
  // NaN on either side the other value is used.
  const Case cases[] = {
      {R::Average, 0.2f, R::Average, 0.6f, 0.4f},   {R::Min, -0.3f, R::Average, 0.2f, 0.3f},
      {R::Multiply, 0.5f, R::Min, 0.5f, 0.25f},     {R::Max, 0.1f, R::Multiply, 0.7f, 0.7f},
      {R::ClampedSum, 0.8f, R::Max, 0.7f, 1.f},     {R::GeometricMean, -1.f, R::Average, 4.f, 0.f},
      {R::GeometricMean, 1.f, R::Average, 4.f, 2.f}, {R::Min, nan, R::Min, 0.4f, 0.4f},
      {R::Max, 0.4f, R::Max, nan, 0.4f},
  };
  for (const Case& c : cases)
    EXPECT_FLOAT_EQ(combine_coefficients(c.r1, c.a, c.r2, c.b), c.expected) << int(c.r1) << " " << int(c.r2);
}

// Makes a contact point in the plane y = 0. Both local points coincide, so dist is free to say how
// deep the point is without matching the positions.
ManifoldPoint point_at(float x, float z, float dist) {
  ManifoldPoint p;
  p.local_p1 = {x, 0.f, z};
  p.local_p2 = {x, 0.f, z};
  p.dist = dist;
  return p;
}

// Reduction picks at most four points: the deepest, the one farthest from it, then the two that
// span the largest area on either side of the line between them. Points whose dist exceeds the
// limit passed in are not kept.
TEST(NarrowPhase, manifold_reduction_keeps_the_deepest_the_farthest_and_the_area_extremes) {
  struct Case {
    const char* name;
    std::vector<ManifoldPoint> points;
    std::size_t count;
    std::array<std::size_t, 4> first;
  };
  // In the square the centre is deepest and the corners are equally far, so the first, entry 1,
  // wins. Corners 3 and 2 lie on opposite sides of that diagonal, while 4 lies on it. On the line
  // no point spans an area, so one extra point is kept and the count is 3.
  const std::vector<Case> cases{
      {"square with centre", {point_at(0, 0, -0.1f), point_at(1, 1, 0), point_at(-1, 1, 0), point_at(1, -1, 0), point_at(-1, -1, -0.01f)},
       4, {0, 1, 3, 2}},
      {"five on a line", {point_at(0, 0, -0.1f), point_at(1, 0, 0), point_at(2, 0, 0), point_at(3, 0, 0), point_at(4, 0, 0)},
       3, {0, 4, 1, 1}},
      {"all but the deepest too far", {point_at(0, 0, -0.1f), point_at(1, 0, 1), point_at(2, 0, 1), point_at(3, 0, 1), point_at(4, 0, 1)},
       1, {0, 1, 2, 3}},
      {"four points untouched", {point_at(0, 0, 1), point_at(1, 0, 1)}, 2, {0, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    PairManifold m;
    m.local_n1 = {0, 1, 0};
    m.points = c.points;
    // The order starts as 0, 1, 2, 3 because a manifold of four points or fewer is left as it is.
    // That holds even for the last case, whose two points have a dist of 1.
    std::array<std::size_t, 4> idx{0, 1, 2, 3};
    std::size_t count = std::min<std::size_t>(m.points.size(), 4);
    reduce_manifold_points(m, idx, count, 0.02f);
    EXPECT_EQ(count, c.count) << c.name;
    // Only the first count entries mean anything, so the remaining numbers in a row of the table
    // are not compared.
    for (std::size_t i = 0; i < c.count; ++i) EXPECT_EQ(idx[i], c.first[i]) << c.name << " entry " << i;
  }
}

// The raw input has two manifolds with the same normal, one tilted by 5.7° and one empty. Two
// clusters must come out: the agreeing pair merged, the tilted one by itself, the empty one
// dropped.
TEST(NarrowPhase, clustering_merges_agreeing_normals_and_carries_impulses) {
  auto manifold = [](Vec3 n, std::vector<ManifoldPoint> pts) {
    PairManifold m;
    m.local_n1 = n;
    m.local_n2 = -n;
    m.points = std::move(pts);
    return m;
  };
  const Vec3 up{0, 1, 0};
  const Vec3 tilted = normalize(Vec3{0.1f, 1.f, 0.f});  // about 5.7° away
  // The merged manifolds bring three points at x = 0, 0.001 and 1. The first two are close enough
  // to count as one, which leaves two points.
  std::vector<PairManifold> raw{manifold(up, {point_at(0, 0, -0.01f)}), manifold(up, {point_at(0.001f, 0, -0.02f), point_at(1, 0, 0)}),
                                manifold(tilted, {point_at(5, 0, 0)}), PairManifold{}};
  std::vector<PairManifold> previous;
  std::vector<PairManifold> clustered;
  cluster_manifolds(raw, previous, clustered, 0.02f);
  ASSERT_EQ(clustered.size(), 2u);
  ASSERT_EQ(clustered[0].points.size(), 2u);
  EXPECT_FLOAT_EQ(clustered[0].points[0].dist, -0.02f);  // the deeper of the two close points
  EXPECT_EQ(clustered[1].points.size(), 1u);

  // The next step carries impulses over to the nearest unfed point.
  clustered[0].points.word(0, point_data::IMPULSE) = 3.f;
  // The result with its impulse becomes the previous step, and the empty vector becomes the
  // output, as happens from one step to the next.
  std::swap(clustered, previous);
  cluster_manifolds(raw, previous, clustered, 0.02f);
  EXPECT_EQ(clustered[0].points.word(0, point_data::IMPULSE), 3.f);
  // The impulse must reach the matching point and no other: the point at x = 1 matches its own
  // predecessor, which carried 0.
  EXPECT_EQ(clustered[0].points.word(1, point_data::IMPULSE), 0.f);
}

// Hooks that can refuse a pair outright and that empty the solver contacts of each manifold they
// are shown. The user_data value of 7 lets the test see that an edit reached the manifold.
struct RefusingHooks final : PhysicsHooks {
  bool refuse = false;
  // Mutable because the hook methods are const, yet the test has to count the calls.
  mutable int edits = 0;
  std::optional<std::uint32_t> filter_contact_pair(const PairFilterInput&) const override {
    // An empty result refuses the pair. The flag returned otherwise lets the pair through with its
    // impulses computed.
    if (refuse) return std::nullopt;
    return SOLVER_FLAG_COMPUTE_IMPULSES;
  }
  void modify_solver_contacts(ContactEditInput& in) const override {
    ++edits;
    in.solver_contacts->clear();
    *in.user_data = 7;
  }
};

TEST(NarrowPhase, hooks_filter_pairs_and_edit_solver_contacts) {
  CollisionWorld w;
  const auto [a, ca] = w.cube(at(0, 0, 0));
  const auto [b, cb] = w.cube(at(0.99f, 0, 0));
  (void)a;
  (void)b;
  RefusingHooks hooks;
  Collider* col = w.colliders.get_mut(ca);
  // A hook is called for a pair only if a collider asks for that hook, so setting this flag, and
  // not just passing the hooks, brings the filter into play.
  col->active_hooks = active_hooks::FILTER_CONTACT_PAIRS;
  col->active_events = active_events::COLLISION_EVENTS;
  w.step(&hooks);
  ASSERT_TRUE(w.narrow_phase.contact_pair(ca, cb)->has_contacts());
  ASSERT_EQ(w.events.collisions.size(), 1u);
  // A refusal empties the pair and ends its contact with a stop.
  hooks.refuse = true;
  // The move of 1 mm deepens the overlap from 0.01 to 0.011, so the stop that follows can come
  // only from the refusal.
  w.move(a, at(0.001f, 0, 0));
  w.step(&hooks);
  EXPECT_FALSE(w.narrow_phase.contact_pair(ca, cb)->has_contacts());
  ASSERT_EQ(w.events.collisions.size(), 2u);
  EXPECT_EQ(w.events.collisions[1].kind, CollisionEventKind::Stopped);
  // A hook that removes every solver contact keeps the points.
  hooks.refuse = false;
  // Replaces the flags, so the filter is no longer asked and the edit hook takes its place.
  w.colliders.get_mut(ca)->active_hooks = active_hooks::MODIFY_SOLVER_CONTACTS;
  w.step(&hooks);
  const PairManifold& m = w.narrow_phase.contact_pair(ca, cb)->manifolds()[0];
  EXPECT_GT(hooks.edits, 0);
  EXPECT_TRUE(m.solver_contacts.empty());
  // The hook empties the solver's list alone; the points found by the geometry must remain in the
  // manifold.
  EXPECT_FALSE(m.points.empty());
  EXPECT_EQ(m.user_data, 7u);
}

// Without a solver-contact hook each contact is finished in one go; with
// one it is finished after the hook. A hook that edits nothing must leave
// every solver contact and point offset as the hook-free path gives them,
// to the bit, on both moving sides (dominance 0) and with one side fixed.
TEST(NarrowPhase, a_hook_that_edits_nothing_leaves_the_solver_contacts_as_without_one) {
  struct Untouched final : PhysicsHooks {
    mutable int calls = 0;
    void modify_solver_contacts(ContactEditInput&) const override { ++calls; }
  };
  // Each round runs the same scene twice, without and with the flag that asks for the hook. The
  // hooks object is passed both times, so the flag is the single difference.
  for (const RigidBodyKind lower : {RigidBodyKind::Dynamic, RigidBodyKind::Fixed}) {
    std::array<SolverContactList, 2> contacts;
    std::array<std::vector<std::array<float, 16>>, 2> data;
    Untouched hooks;
    for (int hooked = 0; hooked < 2; ++hooked) {
      CollisionWorld w;
      const auto [a, ca] = w.cube(Isometry{Quat::from_axis_angle(Vec3::unit_x(), 0.02f), {0.1f, 0.f, -0.2f}}, 0.5f,
                                  lower);
      const auto [b, cb] = w.cube(Isometry{Quat::from_axis_angle(Vec3::unit_y(), 0.3f), {0.2f, 0.99f, 0.1f}});
      (void)a;
      (void)b;
      if (hooked != 0) w.colliders.get_mut(cb)->active_hooks = active_hooks::MODIFY_SOLVER_CONTACTS;
      w.step(&hooks);
      const PairManifold& m = w.narrow_phase.contact_pair(ca, cb)->manifolds()[0];
      // Copied, because the world and its manifolds are gone at the end of this round.
      contacts[hooked] = m.solver_contacts;
      for (std::size_t i = 0; i < m.points.size(); ++i) data[hooked].push_back(m.points.block(i));
    }
    // If the hook had not run, both worlds would have taken the same path and the comparison would
    // prove nothing.
    EXPECT_GT(hooks.calls, 0);
    ASSERT_GE(contacts[0].size(), 2u);
    ASSERT_EQ(contacts[0].size(), contacts[1].size());
    // Compared as raw memory, so even a difference in the last bit of a float shows.
    for (std::size_t i = 0; i < contacts[0].size(); ++i)
      EXPECT_EQ(std::memcmp(&contacts[0][i], &contacts[1][i], sizeof(ManifoldSolverContact)), 0) << i;
    ASSERT_EQ(data[0].size(), data[1].size());
    for (std::size_t i = 0; i < data[0].size(); ++i) EXPECT_EQ(data[0][i], data[1][i]) << i;
  }
}

// Manifolds of three and four contacts are finished side by side, the
// points in lanes; fewer one at a time. Each count must give the bits the
// two-step path of a (do-nothing) hook gives, moving and fixed lower box,
// with every point offset. Lower box: unit cube at the origin.
TEST(NarrowPhase, solver_contacts_of_two_three_and_four_points_match_the_hooked_path_to_the_bit) {
  struct Untouched final : PhysicsHooks {
    void modify_solver_contacts(ContactEditInput&) const override {}
  };
  struct Case {
    const char* name;
    float half;
    Isometry upper;
    std::size_t contacts;
  };
  // In each row the upper box sinks 0.01 into the top face at 0.5. The diamond's bottom is at 0.74
  // - 0.25 = 0.49. The box on its edge reaches 0.7071 below its centre, half the diagonal of its
  // side, which gives 0.49 as well.
  const Case cases[] = {
      // Turned face on face: an octagon, reduced to four.
      {"face on face, turned", 0.5f, Isometry{Quat::from_axis_angle(Vec3::unit_y(), 0.3f), {0.2f, 0.99f, 0.1f}}, 4},
      // A small diamond centred just beyond the top face's corner: the
      // overlap is the triangle cut off at the corner.
      {"diamond over a corner", 0.25f,
       Isometry{Quat::from_axis_angle(Vec3::unit_y(), 0.785398f), {0.6f, 0.74f, 0.6f}}, 3},
      // Resting on one edge (turned 45° about x): the edge's two ends.
      {"edge on face", 0.5f,
       Isometry{Quat::from_axis_angle(Vec3::unit_x(), 0.785398f), {0.1f, 0.5f + 0.7071f - 0.01f, 0.f}}, 2},
  };
  Untouched hooks;
  for (const Case& c : cases)
    for (const RigidBodyKind lower : {RigidBodyKind::Dynamic, RigidBodyKind::Fixed}) {
      std::array<SolverContactList, 2> contacts;
      std::array<std::vector<std::array<float, 16>>, 2> data;
      for (int hooked = 0; hooked < 2; ++hooked) {
        CollisionWorld w;
        const auto [a, ca] = w.cube(Isometry::identity(), 0.5f, lower);
        const auto [b, cb] = w.cube(c.upper, c.half);
        (void)a;
        (void)b;
        if (hooked != 0) w.colliders.get_mut(cb)->active_hooks = active_hooks::MODIFY_SOLVER_CONTACTS;
        w.step(&hooks);
        const ContactPair* pair = w.narrow_phase.contact_pair(ca, cb);
        ASSERT_NE(pair, nullptr) << c.name;
        // A second manifold would split the points, and the number of contacts would no longer
        // choose the path under test.
        ASSERT_EQ(pair->manifolds().size(), 1u) << c.name;
        const PairManifold& m = pair->manifolds()[0];
        contacts[hooked] = m.solver_contacts;
        for (std::size_t i = 0; i < m.points.size(); ++i) data[hooked].push_back(m.points.block(i));
      }
      // The count decides whether contacts are finished in lanes or one at a time, so a scene that
      // gave another count would test the wrong path.
      ASSERT_EQ(contacts[0].size(), c.contacts) << c.name;
      ASSERT_EQ(contacts[1].size(), c.contacts) << c.name;
      for (std::size_t i = 0; i < c.contacts; ++i)
        EXPECT_EQ(std::memcmp(&contacts[0][i], &contacts[1][i], sizeof(ManifoldSolverContact)), 0) << c.name << " " << i;
      ASSERT_EQ(data[0].size(), data[1].size()) << c.name;
      for (std::size_t i = 0; i < data[0].size(); ++i) EXPECT_EQ(data[0][i], data[1][i]) << c.name << " " << i;
    }
}

// Plain boxes apart along a face axis take a short way through the pair
// update; a solver-contact hook, or any joint in the world, sends them the
// full way. Both must leave the pair alike: manifold, solver data, normal
// bits, activity, recycle record and status, over steps where the pair
// touches, separates and stays apart while both boxes move. The hook
// turns recycling off, so it is compared with recycling off; the joint
// (between two bodies elsewhere) with recycling on.
TEST(NarrowPhase, apart_boxes_leave_the_pair_as_the_full_update_does) {
  struct Untouched final : PhysicsHooks {
    mutable int calls = 0;
    void modify_solver_contacts(ContactEditInput&) const override { ++calls; }
  };
  struct Case {
    const char* name;
    RigidBodyKind lower;
    Isometry first;
    Isometry other;
  };
  // A box turned by 45° reaches 0.71 out along the other's axes, so each
  // pair overlaps in the broad phase while the turned box's face axis
  // keeps the boxes 0.2 apart (at 85 % of the offset they touch).
  const Quat turn = Quat::from_axis_angle(Vec3::unit_z(), 0.785398f);
  // The turned box reaches 0.7071 and the other 0.5, together 1.207, so their bounds overlap at an
  // offset of 1 along x and y. Along the diagonal the centres are 1.414 apart, which leaves a gap
  // of 1.414 - 1.207 = 0.207.
  const Case cases[] = {
      {"apart along the first box's face", RigidBodyKind::Dynamic, Isometry{turn, {}}, at(1.f, 1.f, 0.f)},
      {"apart along the second box's face", RigidBodyKind::Dynamic, at(0.f, 0.f, 0.f), Isometry{turn, {1.f, 1.f, 0.f}}},
      {"fixed side, apart along a face", RigidBodyKind::Fixed, Isometry{turn, {}}, at(1.f, 1.f, 0.1f)},
  };
  // The variants form two pairs that are compared: the first two with recycling off and the last
  // two with it on. In each pair the first takes the short way and the second the full one.
  enum Variant { SHORT_NO_RECYCLING, HOOKED, SHORT_RECYCLING, JOINTED };
  constexpr int STEPS = 6;
  for (const Case& c : cases) {
    Untouched hooks;
    std::array<std::vector<std::string>, 4> seen;
    for (int v = SHORT_NO_RECYCLING; v <= JOINTED; ++v) {
      CollisionWorld w;
      w.params.contact_recycling = v == SHORT_RECYCLING || v == JOINTED;
      const auto [a, ca] = w.cube(c.first, 0.5f, c.lower);
      const auto [b, cb] = w.cube(c.other);
      if (v == HOOKED) w.colliders.get_mut(cb)->active_hooks = active_hooks::MODIFY_SOLVER_CONTACTS;
      // The jointed bodies stand at x = 50 and 52 and touch nothing; it is the presence of a joint
      // in the world that matters.
      if (v == JOINTED)
        w.joints.insert(w.body(RigidBodyKind::Dynamic, at(50, 0, 0)), w.body(RigidBodyKind::Dynamic, at(52, 0, 0)),
                        GenericJoint{}, true);
      for (int step = 0; step < STEPS; ++step) {
        const float k = static_cast<float>(step);
        // Both sides move: the world normal follows the first box's turn.
        w.move(a, Isometry{Quat::from_axis_angle(Vec3::unit_y(), 0.01f * k) * c.first.rotation, c.first.translation});
        // At 85 % the centres are 1.202 apart along the diagonal, less than 1.207, so step 0
        // touches by about 0.005. Later steps use the full offset with a drift of a few
        // millimetres, so the pair separates and stays apart.
        const Vec3 offset = step == 0 ? c.other.translation * 0.85f
                                      : c.other.translation + Vec3{0.003f, -0.002f, 0.001f} * k;
        w.move(b, Isometry{Quat::from_axis_angle(Vec3::unit_x(), 0.01f * k) * c.other.rotation, offset});
        w.step(&hooks);
        const ContactPair* p = w.narrow_phase.contact_pair(ca, cb);
        ASSERT_NE(p, nullptr) << c.name;
        ASSERT_EQ(p->manifolds().size(), 1u) << c.name;
        EXPECT_EQ(p->has_contacts(), step == 0) << c.name << " step " << step;
        const PairManifold& m = p->manifolds()[0];
        std::ostringstream out;
        // Writes the bytes as numbers, so two texts are equal only if the floats agree to the bit.
        // Printing the floats themselves could round a difference away.
        auto bits = [&out](const void* x, std::size_t n) {
          const auto* by = static_cast<const unsigned char*>(x);
          for (std::size_t i = 0; i < n; ++i) out << static_cast<int>(by[i]) << ',';
        };
        bits(&m.normal, sizeof m.normal);
        bits(&m.local_n1, sizeof m.local_n1);
        bits(&m.friction, sizeof m.friction);
        bits(&m.restitution, sizeof m.restitution);
        // The number 99 stands for a missing body; the bodies of these scenes have lower indices.
        out << m.points.size() << ' ' << m.solver_contacts.size() << ' ' << m.solver_flags << ' '
            << m.relative_dominance << ' ' << (m.body1 ? m.body1->index : 99) << ' ' << (m.body2 ? m.body2->index : 99)
            << ' ' << m.registered() << ' ' << p->active_manifold_count() << ' ' << p->recycle.valid << ' ';
        const RecycleCache& rc = p->recycle;
        for (const float f : {rc.relative_rotation.x, rc.relative_rotation.y, rc.relative_rotation.z,
                              rc.relative_rotation.w, rc.relative_translation.x, rc.relative_translation.y,
                              rc.relative_translation.z, rc.rotation1.x, rc.rotation1.w, rc.rotation2.y, rc.rotation2.w,
                              rc.radius, rc.threshold})
          bits(&f, sizeof f);
        seen[static_cast<std::size_t>(v)].push_back(out.str());
        // The normal kept by the apart steps is a real one.
        if (step > 0) {
          EXPECT_NE(norm(m.local_n1), 0.f) << c.name;
        }
      }
    }
    // Step 0 touches and so has solver contacts to show the hook. Without a call the hooked
    // variant might have taken the short way too.
    EXPECT_GT(hooks.calls, 0) << c.name;
    EXPECT_EQ(seen[SHORT_NO_RECYCLING], seen[HOOKED]) << c.name;
    EXPECT_EQ(seen[SHORT_RECYCLING], seen[JOINTED]) << c.name;
    // The recycle record is part of the text, so recycling on and off must differ. If they did
    // not, the two comparisons above would not cover that record.
    EXPECT_NE(seen[SHORT_NO_RECYCLING], seen[SHORT_RECYCLING]) << c.name;
  }
}

// Runs the same overlap of 0.01 under different filters and separates two outcomes: a pair without
// contacts, and a pair that keeps its contacts but gives the solver nothing to work on.
TEST(NarrowPhase, filters_that_empty_a_pair_or_only_stop_impulses) {
  struct Case {
    const char* name;
    bool same_body;
    bool groups_apart;
    bool solver_groups_apart;
    bool joint_without_contacts;
    bool contacts;
    bool impulses;
  };
  const Case cases[] = {
      {"plain pair", false, false, false, false, true, true},
      {"two colliders of one body", true, false, false, false, false, false},
      {"collision groups apart", false, true, false, false, false, false},
      {"solver groups apart", false, false, true, false, true, false},
      {"joint with contacts off", false, false, false, true, false, false},
  };
  for (const Case& c : cases) {
    CollisionWorld w;
    const RigidBodyHandle b1 = w.body(RigidBodyKind::Dynamic, at(0, 0, 0));
    // Both bodies sit at the origin and the offset is on the second collider instead, so the
    // geometry is the same whether the colliders share a body or not.
    const RigidBodyHandle b2 = c.same_body ? b1 : w.body(RigidBodyKind::Dynamic, at(0, 0, 0));
    Collider k1 = box_collider(Vec3::splat(0.5f));
    Collider k2 = box_collider(Vec3::splat(0.5f), at(0.99f, 0, 0));
    // Groups 1 and 2 share no bit, so the And test fails in both directions.
    const InteractionGroups one{0x1, 0x1, InteractionTestMode::And};
    const InteractionGroups two{0x2, 0x2, InteractionTestMode::And};
    if (c.groups_apart) k1.collision_groups = one, k2.collision_groups = two;
    if (c.solver_groups_apart) k1.solver_groups = one, k2.solver_groups = two;
    const ColliderHandle h1 = w.attach(k1, b1);
    const ColliderHandle h2 = w.attach(k2, b2);
    if (c.joint_without_contacts) {
      GenericJoint j;
      j.contacts_enabled = false;
      w.joints.insert(b1, b2, j, true);
    }
    // The broad phase filters some pairs itself; add them by hand so the
    // narrow phase's own rules decide.
    w.step();
    w.narrow_phase.add_pair(w.colliders, h1, h2);
    w.colliders.get_mut(h1)->set_position_wrt_parent({});
    w.step();
    const ContactPair* p = w.narrow_phase.contact_pair(h1, h2);
    ASSERT_NE(p, nullptr) << c.name;
    EXPECT_EQ(p->has_contacts(), c.contacts) << c.name;
    // The active manifold count says whether the solver has work. With the solver groups apart it
    // is 0 although the contacts are there.
    EXPECT_EQ(p->active_manifold_count() > 0, c.impulses) << c.name;
  }
}

// Takes one pair through touching, disabled and enabled again using step_only. Each change must
// show both in the number of pairs and in one more event.
TEST(NarrowPhase, collision_only_step_removes_a_disabled_colliders_pairs_with_stops) {
  CollisionWorld w;
  const auto [a, ca] = w.cube(at(0, 0, 0));
  const auto [b, cb] = w.cube(at(0.99f, 0, 0));
  (void)a;
  (void)b;
  w.colliders.get_mut(cb)->active_events = active_events::COLLISION_EVENTS;
  w.step_only();
  ASSERT_EQ(w.events.collisions.size(), 1u);
  EXPECT_EQ(w.pipeline.counters.contact_pair_count, 1u);
  // step_only has to clear the list of modified colliders and their change flags itself, or the
  // next step would handle the same changes again.
  EXPECT_TRUE(w.colliders.modified().empty());
  EXPECT_EQ(w.colliders.index(ca).changes, 0u);
  w.colliders.get_mut(ca)->set_enabled(false);
  w.step_only();
  // Disabling removes the pair altogether; it is not kept as a pair without contacts.
  EXPECT_EQ(w.narrow_phase.contact_pair_count(), 0u);
  ASSERT_EQ(w.events.collisions.size(), 2u);
  EXPECT_EQ(w.events.collisions[1].kind, CollisionEventKind::Stopped);
  // Enabled again, the pair comes back with a new start.
  w.colliders.get_mut(ca)->set_enabled(true);
  w.step_only();
  EXPECT_EQ(w.narrow_phase.contact_pair_count(), 1u);
  ASSERT_EQ(w.events.collisions.size(), 3u);
  EXPECT_EQ(w.events.collisions[2].kind, CollisionEventKind::Started);
}

TEST(NarrowPhase, a_world_without_solver_refreshes_keeps_no_modified_edge_backlog) {
  // Fault: the edges of modified colliders were recorded every step for the
  // solver graph's refresh, which a collision-only world never runs.
  CollisionWorld w;
  const auto [a, ca] = w.cube(at(0, 0, 0));
  const auto [b, cb] = w.cube(at(0.99f, 0, 0));
  (void)ca;
  (void)cb;
  // Both cubes move in each step and stay in contact, so their shared edge would be recorded 50
  // times over if nothing held it back.
  for (int i = 0; i < 50; ++i) {
    w.move(a, at(0.0001f * static_cast<float>(i), 0, 0));
    w.move(b, at(0.99f, 0.0001f * static_cast<float>(i), 0));
    w.step_only();
  }
  EXPECT_TRUE(w.narrow_phase.modified_collider_edges().empty());
  // Once the solver graph is refreshed, the edges are recorded between
  // refreshes and consumed by each.
  w.step();
  // The first refresh marks this world as one that uses the solver graph. From here on, edges of
  // modified colliders are worth recording.
  w.narrow_phase.refresh_solver_graph(w.islands, w.bodies, w.colliders, nullptr);
  w.move(a, at(0.01f, 0, 0));
  w.step();
  EXPECT_EQ(w.narrow_phase.modified_collider_edges().size(), 1u);
  w.narrow_phase.refresh_solver_graph(w.islands, w.bodies, w.colliders, nullptr);
  EXPECT_TRUE(w.narrow_phase.modified_collider_edges().empty());
}

// A pair's colour depends on whether both sides move. Moving a collider to a fixed body must
// therefore give back the old colour and choose a new one, although the cubes touch throughout.
TEST(NarrowPhase, a_parent_change_recolours_touching_pairs) {
  CollisionWorld w;
  const auto [a, ca] = w.cube(at(0, 0, 0));
  const auto [b, cb] = w.cube(at(0.99f, 0, 0));
  (void)b;
  w.step();
  // Two moving bodies with no other contacts get the lowest colour.
  EXPECT_EQ(w.narrow_phase.contact_pair(ca, cb)->colour, 0);
  const RigidBodyHandle fixed = w.body(RigidBodyKind::Fixed, at(0, 0, 0));
  ASSERT_TRUE(w.colliders.set_parent(ca, fixed, w.bodies).has_value());
  w.step();
  // Now against a fixed body: a colour from the top.
  EXPECT_EQ(w.narrow_phase.contact_pair(ca, cb)->colour, 127);
  // Colour 0 was a bit in the first word of a's mask. It must be cleared when the collider leaves
  // that body, or a could not use the colour again.
  EXPECT_EQ(w.narrow_phase.colour_masks()[a.index][0], 0u);
}

TEST(NarrowPhase, moved_colliders_wake_their_touching_neighbours_however_many_move) {
  // A row of three touching cubes, some moved by 1 mm. A moved collider
  // wakes (strongly: sleep timer 0) its own body and the bodies it
  // touches; a body touching no moved collider keeps its timer. When every
  // collider moves the walk over neighbours is left out, which must wake
  // the same bodies.
  struct Case {
    const char* name;
    std::array<bool, 3> moved;
    std::array<bool, 3> woken;
  };
  // Cubes 0 and 2 each touch cube 1 but not each other. With the first moved, 0 and 1 wake and 2
  // keeps its timer; with the middle one moved, all three wake.
  const Case cases[] = {
      {"first only", {true, false, false}, {true, true, false}},
      {"last only", {false, false, true}, {false, true, true}},
      {"both ends", {true, false, true}, {true, true, true}},
      {"middle only", {false, true, false}, {true, true, true}},
      {"all", {true, true, true}, {true, true, true}},
  };
  for (const Case& c : cases) {
    CollisionWorld w;
    std::array<RigidBodyHandle, 3> body;
    for (int i = 0; i < 3; ++i) body[static_cast<std::size_t>(i)] = w.cube(at(0.99f * static_cast<float>(i), 0, 0)).first;
    w.step();
    w.step();
    for (std::size_t i = 0; i < 3; ++i)
      if (c.moved[i]) w.move(body[i], at(0.99f * static_cast<float>(i), 0, 0.001f));
    // Timers set again after the user-change pass, so that only the narrow
    // phase's wake-ups count.
    const std::vector<ColliderHandle> mc = w.apply_changes();
    // A timer of 1 cannot be mistaken for a wake-up, which sets it to exactly 0, so the check
    // below tells the two apart.
    for (const RigidBodyHandle h : body) w.bodies.get_mut_internal(h)->sleep_timer = 1.f;
    w.narrow_phase.handle_modified_colliders(&w.islands, mc, {}, w.colliders, w.bodies, w.events);
    w.clear_changes(mc);
    for (std::size_t i = 0; i < 3; ++i)
      EXPECT_EQ(w.bodies.index(body[i]).sleep_timer == 0.f, c.woken[i]) << c.name << " body " << i;
  }
}

TEST(NarrowPhase, a_pass_after_one_where_every_collider_moved_still_wakes_the_moved_bodies) {
  // The pass where all three move wakes them in its check of the contact
  // nodes; the passes after it move fewer, and the check answers before
  // looking at any: what it did the pass before must not count again.
  const std::array<bool, 3> pattern[] = {
      {true, true, true}, {true, false, false}, {true, true, true}, {false, false, true}, {false, true, false}};
  // Follows from the pattern above: a body wakes if it moved or if a direct neighbour did. Passes
  // 1 and 3 come right after a pass that woke all three, where leftover marks would wake one body
  // too many.
  const std::array<bool, 3> woken[] = {
      {true, true, true}, {true, true, false}, {true, true, true}, {false, true, true}, {true, true, true}};
  CollisionWorld w;
  std::array<RigidBodyHandle, 3> body;
  for (int i = 0; i < 3; ++i) body[static_cast<std::size_t>(i)] = w.cube(at(0.99f * static_cast<float>(i), 0, 0)).first;
  w.step();
  w.step();
  for (std::size_t pass = 0; pass < std::size(pattern); ++pass) {
    // The lift grows from 1 mm to 5 mm, so a body chosen in several passes gets a new pose each
    // time.
    const float lift = 0.001f * static_cast<float>(pass + 1);
    for (std::size_t i = 0; i < 3; ++i)
      if (pattern[pass][i]) w.move(body[i], at(0.99f * static_cast<float>(i), 0, lift));
    const std::vector<ColliderHandle> mc = w.apply_changes();
    for (const RigidBodyHandle h : body) w.bodies.get_mut_internal(h)->sleep_timer = 1.f;
    w.narrow_phase.handle_modified_colliders(&w.islands, mc, {}, w.colliders, w.bodies, w.events);
    // Clears this pass's changes, so the next pass sees just the colliders moved for it.
    w.clear_changes(mc);
    for (std::size_t i = 0; i < 3; ++i)
      EXPECT_EQ(w.bodies.index(body[i]).sleep_timer == 0.f, woken[pass][i]) << "pass " << pass << " body " << i;
  }
}

// Moves cubes about until the broad phase asks for its tree to be optimised and the pipeline takes
// the tree out. It then checks that the next pass puts the tree back with no leaf and no pair
// lost.
TEST(CollisionPass, a_tree_the_broad_phase_wants_optimised_is_parked_and_installed_at_the_next_pass) {
  CollisionWorld w;
  std::vector<RigidBodyHandle> movers;
  // A grid of 8 by 8 cubes, 1 wide and 1.5 apart, so neighbours start with gaps of 0.5.
  for (int i = 0; i < 64; ++i) movers.push_back(w.cube(at(static_cast<float>(i % 8) * 1.5f, 0, static_cast<float>(i / 8) * 1.5f), 0.5f).first);
  bool parked = false;
  for (int step = 1; step < 200 && !parked; ++step) {
    // Every third cube shifts by up to 1.8 along x, which wears the tree down. When optimisation
    // is due is up to the broad phase, so the loop waits for it, for at most 199 steps.
    for (std::size_t i = 0; i < movers.size(); i += 3)
      w.move(movers[i], at(static_cast<float>(i % 8) * 1.5f + 0.3f * static_cast<float>(step % 7), 0,
                           static_cast<float>(i / 8) * 1.5f));
    w.step();
    parked = w.pipeline.pending_bvh.has_value();
  }
  ASSERT_TRUE(parked);
  EXPECT_FALSE(w.broad_phase.optimisation_pending());
  // While parked, the tree belongs to the pipeline and the broad phase holds an empty one. Its
  // pairs are stored apart from the tree, so they can be counted now and again after the next
  // step.
  EXPECT_TRUE(w.broad_phase.tree().is_empty());
  const std::size_t pairs = w.broad_phase.pairs().size();
  w.step();
  EXPECT_FALSE(w.pipeline.pending_bvh.has_value() && w.broad_phase.tree().is_empty());
  // Counts leaves in both places, so each of the 64 cubes is accounted for wherever the tree is.
  EXPECT_EQ(w.broad_phase.tree().leaf_count() + (w.pipeline.pending_bvh ? w.pipeline.pending_bvh->leaf_count() : 0),
            movers.size());
  EXPECT_EQ(w.broad_phase.pairs().size(), pairs);
}

// Throws 40 cubes and a ground box through random moves and sensor flips, and after every step
// checks the rules that must hold in any state: list references agree both ways, and the two
// graphs mirror the broad phase.
TEST(NarrowPhase, random_motion_keeps_pairs_and_solver_references_consistent) {
  CollisionWorld w;
  // The fixed seed gives the same scene on every run with the same build, so a failing step can be
  // reached again.
  std::mt19937 rng(29);
  std::uniform_real_distribution<float> pos(-3.f, 3.f);
  std::uniform_real_distribution<float> jitter(-0.3f, 0.3f);
  std::vector<RigidBodyHandle> handles;
  // The ground's top is at 2.5 and the cubes start between 2.1 and 3.9, so many of them touch it
  // and each other from the start.
  const auto [ground, gc] = w.cube(at(0, -1.5f, 0), 4.f, RigidBodyKind::Fixed);
  (void)ground;
  (void)gc;
  for (int i = 0; i < 40; ++i) {
    handles.push_back(w.cube(at(pos(rng), pos(rng) * 0.3f + 3.f, pos(rng)), 0.4f + 0.01f * float(i % 7)).first);
    if (i % 5 == 0) w.colliders.get_mut(w.bodies.index(handles.back()).colliders[0])->set_sensor(true);
  }
  for (int step = 0; step < 60; ++step) {
    for (const RigidBodyHandle h : handles) {
      if (rng() % 3 != 0) continue;
      const Isometry p = w.bodies.index(h).position;
      // Brace lists are evaluated from left to right, so the three draws for the turn come before
      // the three for the shift.
      w.move(h, Isometry{Quat::from_scaled_axis({jitter(rng), jitter(rng), jitter(rng)}) * p.rotation,
                         p.translation + Vec3{jitter(rng), jitter(rng), jitter(rng)}});
    }
    if (step % 10 == 5) {
      // Steps 5, 15, 25 and 35 pick cubes 5, 15, 25 and 35, which began as sensors and turn solid.
      // Steps 45 and 55 wrap round to 5 and 15 and make them sensors again, so pairs change graph
      // in both directions.
      const ColliderHandle c = w.bodies.index(handles[static_cast<std::size_t>(step) % handles.size()]).colliders[0];
      w.colliders.get_mut(c)->set_sensor(!w.colliders.index(c).sensor);
    }
    w.step();
    // A step can move or end manifolds that the lists still name, so the lists are refreshed
    // before they are checked.
    w.narrow_phase.refresh_solver_graph(w.islands, w.bodies, w.colliders, &w.multibodies);
    check_solver_graph(w.narrow_phase);
    // The two graphs together hold exactly the broad phase's pairs, each in
    // the graph its sensor flags choose.
    std::set<Key> broad;
    w.broad_phase.pairs().for_each([&](const Key& k, std::uint32_t) { broad.insert(ordered(k.first, k.second)); });
    std::set<Key> narrow = contact_graph_pairs(w.narrow_phase);
    // Checked before the sensor pairs are added, since afterwards the set no longer tells which
    // graph a pair came from.
    for (const Key& k : narrow)
      EXPECT_FALSE(w.colliders.index(k.first).sensor || w.colliders.index(k.second).sensor);
    for (std::uint32_t e = 0; e < w.narrow_phase.intersection_graph().edge_count(); ++e) {
      const auto& edge = w.narrow_phase.intersection_graph().edge(e);
      // The colliders of a sensor pair are read through the edge's two nodes, so a wrong node
      // index would give a pair the broad phase does not know.
      narrow.insert(ordered(w.narrow_phase.intersection_graph().node(edge.source).weight,
                            w.narrow_phase.intersection_graph().node(edge.target).weight));
    }
    // Equality catches both a pair the narrow phase missed and one it kept too long. It is fatal,
    // because later steps would build on the same difference.
    ASSERT_EQ(narrow, broad) << "step " << step;
  }
}

}  // namespace
}  // namespace kelvo::physics::test
