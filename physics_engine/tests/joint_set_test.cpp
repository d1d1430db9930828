/*
 * Exercises how joints are stored and how they tie bodies into islands, first on bare joint sets
 * and then inside a small world with bodies and contacts. The set tests change joints and read
 * back what the set recorded: logged attach and detach events, bodies queued for waking, a change
 * counter and a cached selection. Many clear or set that recorded state by hand first, so the
 * checks see the effect of one call. In the island tests a joint change reaches the islands when
 * sync_joints runs, so that call stands between the change and the island checks. Multibody tests
 * check that links, body lookups and the connectivity graph still agree after trees are split,
 * joined or dropped.
 */
#include "kelvo/physics/dynamics/joint/impulse_joint_set.hpp"

#include <gtest/gtest.h>

#include <random>

#include "fw/testing/fatal.hpp"
#include "island_fixture.hpp"
#include "multibody_fixture.hpp"
#include "kelvo/physics/dynamics/island_manager/interaction_keys.hpp"
#include "kelvo/physics/dynamics/joint/multibody_joint_set.hpp"
#include "kelvo/physics/geometry/user_changes.hpp"

namespace kelvo::physics {
namespace {

using test::check_islands;
using test::IslandWorld;
using Ev = JointGraphEventKind;

// Makes a handle from an index alone, with no body set behind it. It suits calls that work on
// handles only; the tests that need body state build an IslandWorld instead.
RigidBodyHandle bh(std::uint32_t i) { return RigidBodyHandle{i, 0}; }

// Reattaching to the current bodies logs no detach and attach pair and queues no wake-up, even
// with the wake flag true. It still counts as a change, so the cached selection is dropped.
TEST(ImpulseJointSet, ReattachToTheSameBodiesChangesNothingButTheCounter) {
  ImpulseJointSet set;
  const ImpulseJointHandle j = set.insert(bh(0), bh(1), GenericJoint{}, false);
  set.events.clear();
  // No selection has run here, so the flag is raised by hand; otherwise the last check could not
  // tell whether reattach cleared it.
  set.selection_valid = true;
  const std::uint32_t count = set.change_count;
  ASSERT_NE(set.reattach(j, bh(0), bh(1), true), nullptr);
  EXPECT_TRUE(set.events.empty());
  EXPECT_TRUE(set.to_wake_up.empty());
  EXPECT_EQ(set.jointed_pairs.size(), 1u);
  EXPECT_EQ(set.graph().edge_count(), 1u);
  EXPECT_EQ(set.change_count, count + 1);
  EXPECT_FALSE(set.selection_valid);
}

// Insertion stays silent for a disabled joint because it connects nothing, but removal logs a
// detach whatever the joint's state was. A reader of the events must therefore accept a detach for
// a joint it never saw attached.
TEST(ImpulseJointSet, DisabledJointLogsOnlyItsRemoval) {
  ImpulseJointSet set;
  GenericJoint off;
  off.enabled = JointEnabled::Disabled;
  const ImpulseJointHandle j = set.insert(bh(0), bh(1), off, false);
  EXPECT_TRUE(set.events.empty());
  ASSERT_TRUE(set.remove(j, false).has_value());
  EXPECT_EQ(set.events, (std::vector<JointGraphEvent>{{Ev::JointDetached, j, {}, {}}}));
  // A second removal through the same handle returns empty instead of touching another joint.
  EXPECT_FALSE(set.remove(j, false).has_value());
  EXPECT_EQ(set.get(j), nullptr);
}

// Handles must go on naming the same joint when an earlier one is removed. Joint a goes first,
// then b and c are read, changed and read again through handles taken before the removal.
TEST(ImpulseJointSet, RemovalKeepsOtherHandlesValidAsEdgesMove) {
  ImpulseJointSet set;
  const ImpulseJointHandle a = set.insert(bh(0), bh(1), GenericJoint{}, false);
  const ImpulseJointHandle b = set.insert(bh(1), bh(2), GenericJoint{}, false);
  const ImpulseJointHandle c = set.insert(bh(2), bh(3), GenericJoint{}, true);
  // Only c was inserted with the wake flag, so only its two bodies are queued; the first two
  // insertions add nothing.
  EXPECT_EQ(set.to_wake_up, (std::vector<RigidBodyHandle>{bh(2), bh(3)}));
  ASSERT_TRUE(set.remove(a, false).has_value());
  ASSERT_NE(set.get(c), nullptr);
  EXPECT_EQ(set.get(c)->body1, bh(2));
  EXPECT_EQ(set.get(b)->body2, bh(2));
  ImpulseJoint* moved = set.reattach(b, bh(5), bh(6), true);
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(set.get(b)->body1, bh(5));
  EXPECT_EQ(set.get(c)->body2, bh(3));
  // A reattach that wakes queues the old bodies before the new ones: 1 and 2 lose the joint, 5 and
  // 6 gain it. Only the tail is compared, since the entries from inserting c are still in the
  // list.
  EXPECT_EQ(std::vector<RigidBodyHandle>(set.to_wake_up.end() - 4, set.to_wake_up.end()),
            (std::vector<RigidBodyHandle>{bh(1), bh(2), bh(5), bh(6)}));
  // The detach has to come before the attach under the same handle. In the other order, a reader
  // applying events in turn would end with the joint missing.
  EXPECT_EQ(std::vector<JointGraphEvent>(set.events.end() - 2, set.events.end()),
            (std::vector<JointGraphEvent>{{Ev::JointDetached, b, {}, {}}, {Ev::JointAttached, b, bh(5), bh(6)}}));
}

// The order of the returned handles is part of the contract. Of the four joints only j23 does not
// touch body 0, so it alone must survive the renumbering.
TEST(ImpulseJointSet, RemovingABodyRemovesItsJointsInWalkOrderAndRenumbersTheMovedNode) {
  ImpulseJointSet set;
  const ImpulseJointHandle j01 = set.insert(bh(0), bh(1), GenericJoint{}, false);
  const ImpulseJointHandle j20 = set.insert(bh(2), bh(0), GenericJoint{}, false);
  const ImpulseJointHandle j03 = set.insert(bh(0), bh(3), GenericJoint{}, false);
  const ImpulseJointHandle j23 = set.insert(bh(2), bh(3), GenericJoint{}, false);
  set.events.clear();
  // Walk: outgoing (newest first: j03, j01), then incoming (j20).
  EXPECT_EQ(set.remove_joints_attached_to_rigid_body(bh(0)), (std::vector<ImpulseJointHandle>{j03, j01, j20}));
  EXPECT_EQ(set.events.size(), 3u);
  for (const JointGraphEvent& e : set.events) EXPECT_EQ(e.kind, Ev::JointDetached);
  EXPECT_FALSE(set.has_node(bh(0)));
  // Body 3's node moved into body 0's slot; its joint still walks.
  std::vector<RigidBodyHandle> near3;
  set.jointed_bodies(bh(3), near3);
  EXPECT_EQ(near3, std::vector<RigidBodyHandle>{bh(2)});
  EXPECT_NE(set.get(j23), nullptr);
  // Body 0 has no node left, so a repeated removal finds nothing and returns an empty list.
  EXPECT_TRUE(set.remove_joints_attached_to_rigid_body(bh(0)).empty());
}

// Changes made through get_mut log nothing by themselves; export_changes turns them into events
// later, from the state each joint has at that moment.
TEST(ImpulseJointSet, ExportChangesReportsModifiedOrAllJoints) {
  ImpulseJointSet set;
  const ImpulseJointHandle a = set.insert(bh(0), bh(1), GenericJoint{}, false);
  const ImpulseJointHandle b = set.insert(bh(1), bh(2), GenericJoint{}, false);
  set.events.clear();
  set.get_mut(b, false)->data.enabled = JointEnabled::Disabled;
  set.export_changes();
  // Only b was fetched for writing, so a is not reported. Disabled by then, b goes out as a
  // detach.
  EXPECT_EQ(set.events, (std::vector<JointGraphEvent>{{Ev::JointDetached, b, {}, {}}}));
  EXPECT_TRUE(set.modified_joints.empty());
  set.events.clear();
  set.all_joints_changed = true;
  set.export_changes();
  // With all_joints_changed set, each joint is reported afresh: a as attached, and b as detached a
  // second time. Repeats are not filtered out, so whoever reads the events must tolerate them.
  EXPECT_EQ(set.events, (std::vector<JointGraphEvent>{{Ev::JointAttached, a, bh(0), bh(1)}, {Ev::JointDetached, b, {}, {}}}));
  EXPECT_FALSE(set.all_joints_changed);
}

// Two disabled states are kept apart: one set by the user and one caused by a disabled body.
// Enabling the body brings back only the second kind, so a joint the user switched off stays off.
TEST(ImpulseJointSet, PropagatesBodyEnabledOnlyToJointsItDisabled) {
  ImpulseJointSet set;
  const ImpulseJointHandle a = set.insert(bh(0), bh(1), GenericJoint{}, false);
  GenericJoint off;
  off.enabled = JointEnabled::Disabled;
  set.insert(bh(0), bh(2), off, false);
  set.events.clear();
  set.propagate_body_enabled(bh(0), false);
  // The joint between 0 and 2 was already off, so disabling body 0 logs nothing for it.
  EXPECT_EQ(set.events, (std::vector<JointGraphEvent>{{Ev::JointDetached, a, {}, {}}}));
  EXPECT_EQ(set.get(a)->data.enabled, JointEnabled::DisabledByAttachedBody);
  set.events.clear();
  set.propagate_body_enabled(bh(0), true);
  EXPECT_EQ(set.events, (std::vector<JointGraphEvent>{{Ev::JointAttached, a, bh(0), bh(1)}}));
}

// Body 0 is the first body of a and the second body of b, so the shift must land in local_frame1
// of one and local_frame2 of the other. The frames of the bodies at the far ends stay at zero.
TEST(ImpulseJointSet, RebaseMovesOnlyTheBodysFrames) {
  ImpulseJointSet set;
  const ImpulseJointHandle a = set.insert(bh(0), bh(1), GenericJoint{}, false);
  const ImpulseJointHandle b = set.insert(bh(2), bh(0), GenericJoint{}, false);
  set.rebase_body_frames(bh(0), test::at(1, 2, 3));
  test::expect_near(set.get(a)->data.local_frame1.translation, {1, 2, 3});
  test::expect_near(set.get(a)->data.local_frame2.translation, {0, 0, 0});
  test::expect_near(set.get(b)->data.local_frame2.translation, {1, 2, 3});
  test::expect_near(set.get(b)->data.local_frame1.translation, {0, 0, 0});
}

// A joint is selected when at least one of its bodies is awake and not fixed. The fixed side gets
// NO_INDEX in place of a solver body, and the other side gets its position within the island.
TEST(ImpulseJointSet, SelectionSkipsSleepingAndMarksFixedSides) {
  struct Case {
    const char* name;
    RigidBodyBuilder other;
    bool selected;
  };
  RigidBodyBuilder sleeping = RigidBodyBuilder::dynamic();
  sleeping.sleeping = true;
  const Case cases[] = {
      {"fixed and sleeping", sleeping, false},
      {"fixed and awake kinematic", RigidBodyBuilder::kinematic_velocity_based(), true},
      {"fixed and awake dynamic", RigidBodyBuilder::dynamic(), true},
  };
  for (const Case& c : cases) {
    IslandWorld w;
    w.add_body(RigidBodyBuilder::fixed());
    w.add_body(c.other);
    const ImpulseJointHandle j = w.joints.insert(w.body[0], w.body[1], GenericJoint{}, false);
    std::vector<std::uint32_t> out;
    w.joints.select_active_joints(w.islands, w.bodies, out);
    EXPECT_EQ(out.size(), c.selected ? 1u : 0u) << c.name;
    if (c.selected) {
      EXPECT_EQ(w.joints.get(j)->solver_bodies[0], NO_INDEX) << c.name;
      EXPECT_EQ(w.joints.get(j)->solver_bodies[1], w.bodies.index(w.body[1]).island_links.position) << c.name;
    }
    // Nothing changed: the cached selection stands even if the output is
    // handed back cleared by someone else.
    out.assign({42});
    w.joints.select_active_joints(w.islands, w.bodies, out);
    EXPECT_EQ(out, std::vector<std::uint32_t>{42}) << c.name;
  }
}

// The second list gives each link's parent by link index: links 1 and 3 hang under the root, link
// 2 under link 1.
TEST(MultibodyJointSet, LookupsAndJointBetween) {
  MultibodyJointSet set;
  const Multibody mb = multibody_tree({bh(0), bh(1), bh(2), bh(3)}, {0, 0, 1, 0});
  const MultibodyHandle h = set.insert_multibody(mb);
  ASSERT_TRUE(set.get(bh(2)).has_value());
  EXPECT_EQ(set.get(bh(2))->link, 2u);
  EXPECT_EQ(set.get(bh(2))->multibody, h);
  EXPECT_FALSE(set.get(bh(9)).has_value());
  // A joint is named by its child, so both argument orders give body 2 at link 2. Bodies 2 and 3
  // share the tree, but neither is the other's parent, so no joint is found between them.
  EXPECT_EQ(set.joint_between(bh(2), bh(1)), (MultibodyJointRef{h, bh(2), 2}));
  EXPECT_EQ(set.joint_between(bh(1), bh(2)), (MultibodyJointRef{h, bh(2), 2}));
  EXPECT_FALSE(set.joint_between(bh(2), bh(3)).has_value());
  EXPECT_NE(set.get_multibody(h), nullptr);
  std::vector<RigidBodyHandle> linked;
  set.linked_bodies(bh(0), linked);
  // Only direct neighbours count: 1 and 3 are listed for the root, while 2 is one link further
  // away.
  EXPECT_EQ(linked.size(), 2u);
  EXPECT_EQ(set.changed_multibodies, std::vector<MultibodyHandle>{h});
}

// Cutting any joint retires the old multibody and builds a new one from each side that still has
// at least two bodies. A body left alone loses its entry and becomes a plain body again.
TEST(MultibodyJointSet, removing_a_joint_splits_the_multibody) {
  // Chain 0 - 1 - 2 with a branch 0 - 3 - 4.
  auto make = [] {
    return multibody_tree({bh(0), bh(1), bh(2), bh(3), bh(4)}, {0, 0, 1, 0, 3});
  };
  struct Case {
    const char* name;
    std::uint32_t cut;  // child body of the removed joint
    std::vector<std::vector<std::uint32_t>> parts;  // bodies of the resulting multibodies
    std::vector<std::uint32_t> loose;  // bodies left without a link entry
  };
  const Case cases[] = {
      {"cut below the root", 1, {{0, 3, 4}, {1, 2}}, {}},
      {"cut a leaf", 2, {{0, 1, 3, 4}}, {2}},
      {"cut leaves a single root above", 3, {{0, 1, 2}, {3, 4}}, {}},
  };
  for (const Case& c : cases) {
    MultibodyJointSet set;
    const MultibodyHandle old = set.insert_multibody(make());
    set.changed_multibodies.clear();
    const std::uint32_t edges_before = set.connectivity_graph().edge_count();
    set.remove(bh(c.cut), true);
    EXPECT_EQ(set.get_multibody(old), nullptr) << c.name;
    // The five-body tree starts with four graph edges and only the cut one may go; the rebuilt
    // parts keep the other three.
    EXPECT_EQ(set.connectivity_graph().edge_count(), edges_before - 1) << c.name;
    EXPECT_EQ(set.to_wake_up.size(), 2u) << c.name;
    ASSERT_EQ(set.changed_multibodies.size(), 1 + c.parts.size()) << c.name;
    // The retired handle is listed first, then the new parts with the side holding the old root
    // ahead of the cut-off side. The loop below relies on that order when it reads entry k + 1.
    EXPECT_EQ(set.changed_multibodies[0], old) << c.name;
    for (std::size_t k = 0; k < c.parts.size(); ++k) {
      const Multibody* mb = set.get_multibody(set.changed_multibodies[k + 1]);
      ASSERT_NE(mb, nullptr) << c.name;
      ASSERT_EQ(mb->links.size(), c.parts[k].size()) << c.name;
      EXPECT_EQ(mb->links[0].parent, 0u) << c.name;
      // All six bits are set, so the root of each part is locked on every axis, including a link
      // that hung on another joint before the cut.
      EXPECT_EQ(mb->links[0].joint.data.locked_axes, 0x3f) << c.name;
      for (std::uint32_t i = 0; i < c.parts[k].size(); ++i) {
        EXPECT_EQ(mb->links[i].body, bh(c.parts[k][i])) << c.name;
        // Parents must come before their children, so that one forward pass over the links meets
        // each parent first. Cutting at 1 turns bodies 0, 3, 4 into links 0, 1, 2, and body 4's
        // parent index has to change from 3 to 1.
        if (i > 0) { EXPECT_LT(mb->links[i].parent, i) << c.name; }
        const auto entry = set.get(bh(c.parts[k][i]));
        ASSERT_TRUE(entry.has_value()) << c.name;
        EXPECT_EQ(entry->link, i) << c.name;
        EXPECT_EQ(entry->multibody, set.changed_multibodies[k + 1]) << c.name;
        // Every entry's node names its body.
        EXPECT_EQ(set.connectivity_graph().node(entry->graph_node).weight, bh(c.parts[k][i])) << c.name;
      }
    }
    for (const std::uint32_t b : c.loose) EXPECT_FALSE(set.get(bh(b)).has_value()) << c.name;
  }
}

TEST(MultibodyJointSet, root_removal_drops_the_multibody_and_body_removal_cuts_all_its_joints) {
  MultibodyJointSet set;
  const Multibody mb = multibody_tree({bh(0), bh(1), bh(2)}, {0, 0, 1});
  const MultibodyHandle h = set.insert_multibody(mb);
  set.remove(bh(0), false);
  EXPECT_EQ(set.get_multibody(h), nullptr);
  EXPECT_TRUE(set.to_wake_up.empty());
  // Removing the middle body's joints of a fresh chain leaves no multibody.
  MultibodyJointSet chain;
  chain.insert_multibody(mb);
  // Cutting both 0-1 and 1-2 leaves three single bodies, and since a single body keeps no entry,
  // the graph ends without nodes or edges.
  chain.remove_joints_attached_to_rigid_body(bh(1));
  for (std::uint32_t b = 0; b < 3; ++b) EXPECT_FALSE(chain.get(bh(b)).has_value()) << b;
  EXPECT_EQ(chain.connectivity_graph().edge_count(), 0u);
  EXPECT_EQ(chain.connectivity_graph().node_count(), 0u);
  // Removing a body that is no link changes nothing.
  const std::uint32_t count = chain.change_count;
  chain.remove(bh(7), true);
  EXPECT_EQ(chain.change_count, count);
}

// Contacts and joints are added, removed, moved and toggled at random, with the islands checked
// after the sync and again after the local split. The fixed seed makes a failing round repeat
// exactly.
TEST(JointIslands, RandomContactAndJointChurnKeepsTheIslandsConsistent) {
  IslandWorld w;
  for (int i = 0; i < 20; ++i) w.add_body();
  std::vector<ImpulseJointHandle> live;
  std::mt19937 rng(11);
  for (int round = 0; round < 250; ++round) {
    for (int k = 0; k < 3; ++k) {
      const std::uint32_t op = rng() % 6;
      const std::size_t a = rng() % w.body.size();
      // Picks a partner that is never a itself: the offset runs from 1 to n - 1. With 20 bodies, a
      // = 19 and a draw of 18, the sum is 38 and b is 18.
      const std::size_t b = (a + 1 + rng() % (w.body.size() - 1)) % w.body.size();
      if (op == 0) w.connect(a, b);
      else if (op == 1 && !w.contacts.edges.empty()) w.disconnect(static_cast<std::uint32_t>(rng() % w.contacts.edges.size()));
      else if (op == 2) live.push_back(w.joints.insert(w.body[a], w.body[b], GenericJoint{}, false));
      else if (op == 3 && !live.empty()) {
        const std::size_t i = rng() % live.size();
        w.joints.remove(live[i], false);
        live.erase(live.begin() + static_cast<std::ptrdiff_t>(i));
      } else if (op == 4 && !live.empty()) {
        w.joints.reattach(live[rng() % live.size()], w.body[a], w.body[b], false);
      } else if (op == 5 && !live.empty()) {
        ImpulseJoint* j = w.joints.get_mut(live[rng() % live.size()], false);
        j->data.enabled = j->data.enabled == JointEnabled::Enabled ? JointEnabled::Disabled : JointEnabled::Enabled;
      }
    }
    w.sync_joints();
    check_islands(w);
    w.islands.split_local(w.bodies, w.ctx(), 1.f);
    check_islands(w);
    // Every enabled joint's bodies share an island and its edge is keyed.
    for (const ImpulseJointHandle h : live) {
      const ImpulseJoint* j = w.joints.get(h);
      const auto slot = w.islands.persistent().keyed_slot(IslandEdgeKey::joint(h));
      // The islands hold an edge for a joint exactly while it is enabled, so a toggled or
      // reattached joint must neither leave an old edge behind nor miss a new one.
      EXPECT_EQ(slot.has_value(), j->data.enabled == JointEnabled::Enabled);
      if (slot) {
        EXPECT_EQ(w.bodies.index(j->body1).island_links.persistent, w.bodies.index(j->body2).island_links.persistent);
      }
    }
  }
}

// Interaction keys and the connection search have to agree on what links two bodies. A joint that
// is disabled appears in neither, while a multibody link counts like a contact or an enabled
// joint.
TEST(JointIslands, DisabledJointDoesNotConnectAndKeysListEnabledLinks) {
  IslandWorld w;
  for (int i = 0; i < 4; ++i) w.add_body();
  GenericJoint off;
  off.enabled = JointEnabled::Disabled;
  const ImpulseJointHandle on = w.joints.insert(w.body[0], w.body[1], GenericJoint{}, false);
  w.joints.insert(w.body[0], w.body[2], off, false);
  const std::uint32_t e = w.connect(0, 3);
  const Multibody mb = multibody_tree({w.body[0], w.body[3]}, {0, 0});
  const MultibodyHandle m = w.multibodies.insert_multibody(mb);
  w.sync_joints();
  check_islands(w);
  std::vector<InteractionKey> keys;
  interaction_keys(w.bodies, w.ctx(), w.body[0], keys);
  // The order is checked too: contacts, then impulse joints, then multibody links. The disabled
  // joint to body 2 gives no key.
  EXPECT_EQ(keys, (std::vector<InteractionKey>{InteractionKey::contact(e), IslandEdgeKey::joint(on),
                                               IslandEdgeKey::multibody_link(0, m)}));
  ConnectivitySearch ws;
  const std::uint32_t isl = w.island_of(0);
  // Body 2 is put into body 0's island by hand, because syncing a disabled joint never merges
  // them.
  w.bodies.index_mut_internal(w.body[2]).island_links.persistent = isl;  // same island, only the disabled joint
  EXPECT_EQ(local_split::search_connection(w.bodies, w.ctx(), ws, isl, w.body[2], w.body[0]).kind,
            SearchOutcome::Separated);
  // The multibody links 0 and 3 even without their contact.
  w.contacts.edges.clear();
  EXPECT_EQ(local_split::search_connection(w.bodies, w.ctx(), ws, isl, w.body[3], w.body[0]).kind, SearchOutcome::Met);
}

// The joint is inserted with its wake flag false, so the waking comes from the sync, which also
// brings both bodies into one island.
TEST(JointIslands, AttachingToASleepingBodyWakesIt) {
  IslandWorld w;
  RigidBodyBuilder asleep = RigidBodyBuilder::dynamic();
  asleep.sleeping = true;
  w.add_body();
  w.add_body(asleep);
  ASSERT_TRUE(w.bodies.index(w.body[1]).sleeping);
  w.joints.insert(w.body[0], w.body[1], GenericJoint{}, false);
  w.sync_joints();
  EXPECT_FALSE(w.bodies.index(w.body[1]).sleeping);
  EXPECT_EQ(w.island_of(0), w.island_of(1));
  check_islands(w);
}

// A moved fixed body must wake what hangs on it, since it has no motion of its own that would show
// up as activity. A moved dynamic body leaves its neighbour's sleep timer alone.
TEST(JointIslands, MovingAFixedBodyWakesItsJointedBodiesStrongly) {
  struct Case {
    const char* name;
    RigidBodyBuilder mover;
    bool wakes;
  };
  const Case cases[] = {{"fixed", RigidBodyBuilder::fixed(), true}, {"dynamic", RigidBodyBuilder::dynamic(), false}};
  for (const Case& c : cases) {
    IslandWorld w;
    w.add_body(c.mover);
    w.add_body();
    w.joints.insert(w.body[0], w.body[1], GenericJoint{}, false);
    w.sync_joints();
    test::settle(w.bodies, w.colliders);
    // A nonzero value serves as a marker: a strong wake resets the timer to exactly zero, and
    // anything weaker leaves it as it was.
    w.bodies.index_mut_internal(w.body[1]).sleep_timer = 0.3f;
    w.bodies.get_mut(w.body[0])->set_position(test::at(1, 0, 0), false);
    std::vector<ColliderHandle> moved;
    // The pending list is taken out before user changes are applied, so the changes under test are
    // those of the set_position call, made with its own wake flag false.
    const std::vector<RigidBodyHandle> modified = w.bodies.modified_mut().take();
    apply_rigid_body_user_changes(&w.islands, w.bodies, w.colliders, &w.joints, &w.multibodies, modified, moved);
    EXPECT_EQ(w.bodies.index(w.body[1]).sleep_timer == 0.f, c.wakes) << c.name;
  }
}

// Removing the middle body of a chain takes both joints at once, but their island edges go only at
// the next sync. The two outer bodies still share an island until a split separates them.
TEST(JointIslands, BodyRemovalRemovesItsJointsAndIslandEdges) {
  IslandWorld w;
  for (int i = 0; i < 3; ++i) w.add_body();
  const ImpulseJointHandle a = w.joints.insert(w.body[0], w.body[1], GenericJoint{}, false);
  const ImpulseJointHandle b = w.joints.insert(w.body[1], w.body[2], GenericJoint{}, false);
  w.sync_joints();
  ASSERT_TRUE(w.bodies.remove(w.body[1], &w.islands, w.colliders, &w.joints, &w.multibodies, nullptr, true));
  EXPECT_FALSE(w.joints.contains(a));
  EXPECT_FALSE(w.joints.contains(b));
  w.sync_joints();
  EXPECT_FALSE(w.islands.persistent().keyed_slot(IslandEdgeKey::joint(a)).has_value());
  w.islands.split_local(w.bodies, w.ctx(), 1.f);
  // The fixture's list must stop naming the removed body before the islands are checked. From here
  // on, index 1 means the former third body.
  w.body.erase(w.body.begin() + 1);
  check_islands(w);
  // The removed body's links go stale, so the local split cannot decide;
  // the island is dirty and the global split separates it.
  ASSERT_EQ(w.island_of(0), w.island_of(1));
  EXPECT_GT(w.islands.persistent().get(w.island_of(0))->dirty, 0u);
  // The global split works on the chosen candidate, so the dirty island is named by hand before
  // the call.
  w.islands.persistent().split_candidate = w.island_of(0);
  w.islands.split_global(w.bodies);
  check_islands(w);
  EXPECT_NE(w.island_of(0), w.island_of(1));
}



RigidBodyHandle mh(std::uint32_t i) { return RigidBodyHandle{i, 0}; }

// Removing the root dissolves the whole tree, unlike a cut at any other link. Bodies 1, 2 and 3
// were still joined to one another, yet no smaller multibody is built from them.
TEST(MultibodyJointSet, removing_the_root_leaves_every_link_a_plain_body) {
  MultibodyJointSet set;
  const MultibodyHandle h = set.insert_multibody(multibody_tree({mh(0), mh(1), mh(2), mh(3)}, {0, 0, 1, 1}));
  set.remove(mh(0), false);
  EXPECT_EQ(set.get_multibody(h), nullptr);
  for (std::uint32_t b = 0; b < 4; ++b) EXPECT_FALSE(set.get(mh(b)).has_value()) << b;
  EXPECT_EQ(set.connectivity_graph().node_count(), 0u);
  EXPECT_EQ(set.connectivity_graph().edge_count(), 0u);
  // Later removals through former links find nothing and stop nothing.
  const std::uint32_t count = set.change_count;
  set.remove(mh(2), true);
  set.remove_joints_attached_to_rigid_body(mh(1));
  // An unchanged counter and an empty wake list show that both calls returned early, though one of
  // them asked for waking.
  EXPECT_EQ(set.change_count, count);
  EXPECT_TRUE(set.to_wake_up.empty());
}

// Insertion makes body two a child of body one, merging two trees if both exist. It refuses joints
// the multibody cannot carry and pairs that would break the tree shape.
TEST(MultibodyJointSet, insertion_hangs_body_two_under_body_one_or_refuses) {
  MultibodyJointSet set;
  const GenericJoint hinge = GenericJoint::with_locked_axes(0x1f);
  const auto j = set.insert(mh(0), mh(1), hinge, false, true);
  ASSERT_EQ(j, mh(1));
  const auto e0 = set.get(mh(0));
  const auto e1 = set.get(mh(1));
  ASSERT_TRUE(e0 && e1);
  EXPECT_EQ(e0->multibody, e1->multibody);
  EXPECT_EQ(e1->link, 1u);
  const Multibody* mb = set.get_multibody(e0->multibody);
  // Six degrees of freedom for the free root plus one for the hinge, whose mask 0x1f locks every
  // axis except the last angular one.
  EXPECT_EQ(mb->dof_count, 7u);
  EXPECT_EQ(set.connectivity_graph().edge_count(), 1u);
  EXPECT_EQ(set.to_wake_up, (std::vector<RigidBodyHandle>{mh(0), mh(1)}));
  // A chain 2-3 hung under link 1: links renumbered after body 0's two.
  ASSERT_TRUE(set.insert(mh(2), mh(3), hinge, false, false).has_value());
  ASSERT_TRUE(set.insert(mh(1), mh(2), hinge, false, false).has_value());
  // The hung tree's links follow the two already there, so its indices grow by 2: body 2 goes from
  // link 0 to 2 and body 3 from 1 to 3. Parent indices shift by the same amount.
  EXPECT_EQ(set.get(mh(2))->link, 2u);
  EXPECT_EQ(set.get(mh(3))->link, 3u);
  EXPECT_EQ(set.get(mh(3))->multibody, e0->multibody);
  // Alone, the 2-3 chain had 6 + 1 degrees of freedom. Its root's six give way to one hinge, so
  // the merged tree has 6 + 1 + 1 + 1 = 9.
  EXPECT_EQ(set.get_multibody(e0->multibody)->dof_count, 9u);
  EXPECT_EQ(set.get_multibody(e0->multibody)->links[3].parent, 2u);

  // 0x0f locks bits 0 to 3 and leaves bits 4 and 5, two angular axes, free.
  GenericJoint two_angular = GenericJoint::with_locked_axes(0x0f);
  GenericJoint inverted = hinge;
  inverted.motor_axes = 0x20;
  inverted.set_limits(JointAxis::AngZ, 1.f, -1.f);
  // Each ordered comparison with NaN is false, so a test for min > max would let this joint
  // through; it needs its own case beside the inverted limits.
  GenericJoint nan_limit = hinge;
  nan_limit.motor_axes = 0x20;
  nan_limit.set_limits(JointAxis::AngZ, std::nanf(""), 1.f);
  struct Case {
    const char* name;
    RigidBodyHandle b1, b2;
    GenericJoint joint;
  };
  const Case refused[] = {
      {"two free angular axes", mh(5), mh(6), two_angular},
      {"inverted motor limits", mh(5), mh(6), inverted},
      {"NaN motor limit", mh(5), mh(6), nan_limit},
      {"same multibody", mh(3), mh(0), hinge},
      {"body two not a root", mh(7), mh(2), hinge},
  };
  for (const Case& c : refused) {
    // Edges are compared and not nodes, because a refusal may still leave a new lone root behind,
    // as the last case does for body 7.
    const std::uint32_t edges = set.connectivity_graph().edge_count();
    EXPECT_FALSE(set.insert(c.b1, c.b2, c.joint, false, false).has_value()) << c.name;
    EXPECT_EQ(set.connectivity_graph().edge_count(), edges) << c.name;
  }
  // The joint checks refuse before any multibody is made.
  EXPECT_FALSE(set.get(mh(5)).has_value());
  // Removing body 7 (left a lone root by the last refusal) drops its link.
  ASSERT_TRUE(set.get(mh(7)).has_value());
  set.remove_joints_attached_to_rigid_body(mh(7));
  EXPECT_FALSE(set.get(mh(7)).has_value());
}

}  // namespace
}  // namespace kelvo::physics
