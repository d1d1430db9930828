/*
 * Plays a timed script on the character tagged LocomotionDemo and counts how the pose system
 * answers. In Update drive_demo_character advances a clock and writes speed, jump and traversal
 * requests; in PostUpdate count_demo_pose reads the rig and the joints once the frame's transforms
 * are final. Both work on LocomotionDemoState, which the exit summary prints. Placement is a
 * separate system that tries every frame until the ground under the spot is loaded, then tags the
 * character so that it is placed once.
 */
#include "locomotion_demo.hpp"

#include <algorithm>
#include <cstdio>

#include "fw/app/main_schedule.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/ecs/function_system.hpp"
#include "fw/ecs/query.hpp"
#include "fw/time/time.hpp"
#include "fw/transform/propagation.hpp"
#include "fw/transform/transform.hpp"
#include "kelvo/game/scene_look/game_camera.hpp"
#include "kelvo/game/world/city_ground.hpp"
#include "kelvo/digitaltwin/scan_character/locomotion/gait.hpp"
#include "kelvo/digitaltwin/scan_character/rig.hpp"

namespace kelvo::game {

namespace {

namespace sc = kelvo::digitaltwin::scan_character;

// Script times in seconds of the game clock.
constexpr float WALK_AT = 2.0f, RUN_AT = 3.5f, SPRINT_AT = 5.0f, STOP_AT = 6.5f;
// The jump starts half a second after the stop at 6.5 s, so it is made without a requested speed,
// and it fills the half-open span from 7.0 to 7.5 s.
constexpr float JUMP_AT = 7.0f, JUMP_LENGTH = 0.5f;
// The traversal runs from 8.0 to 9.65 s, clear of the jump, and ends the script.
constexpr float TRAVERSAL_AT = 8.0f, TRAVERSAL_LENGTH = 1.65f;

// The clock and the counters of the run. The was_ flags hold the state of the previous frame, so
// that a jump lasting many frames is counted once, at its start.
struct LocomotionDemoState {
  float clock = 0.0f;
  float top_speed = 0.0f;
  std::uint64_t fidgets = 0, jumps = 0, traversals = 0, joint_writes = 0;
  bool was_fidgeting = false, was_jumping = false, was_traversing = false;
};

// The limits are tested in rising order and the first one not yet reached decides. At t = 4.0 the
// tests for 2.0 and 3.5 fail and the one for 5.0 holds, giving 3.5 m/s; at exactly 2.0 the walk
// has begun.
float requested_speed(float t) {
  if (t < WALK_AT) return 0.0f;
  if (t < RUN_AT) return 1.4f;
  if (t < SPRINT_AT) return 3.5f;
  if (t < STOP_AT) return 6.0f;
  return 0.0f;
}

void drive_demo_character(fw::Commands commands, fw::Res<fw::Time<>> time, fw::ResMut<LocomotionDemoState> state,
                          fw::Query<std::tuple<fw::Entity, fw::Mut<sc::ScanLocomotion>, fw::Mut<sc::ScanJumpProgress>,
                                               fw::Option<const sc::ScanTraversal&>>,
                                    fw::With<LocomotionDemo>>
                              characters) {
  LocomotionDemoState& s = state.write();
  s.clock += time->delta_secs();
  const float t = s.clock;
  characters.for_each([&](fw::Entity e, fw::Mut<sc::ScanLocomotion> locomotion, fw::Mut<sc::ScanJumpProgress> jump,
                          fw::Option<const sc::ScanTraversal&> traversal) {
    const float speed = requested_speed(t);
    // Written only on a new value, so the component is marked changed when the script moves to
    // another speed and not on every frame.
    if (locomotion->speed_mps != speed) locomotion.write().speed_mps = speed;
    const bool jumping = t >= JUMP_AT && t < JUMP_AT + JUMP_LENGTH;
    // Progress runs from 0 towards 1 across the jump: at t = 7.25 it is (7.25 - 7.0) / 0.5 = 0.5.
    // Outside the jump both fields are 0, which resets the component on the first frame after it.
    const sc::ScanJumpProgress wanted{jumping ? 1u : 0u, jumping ? (t - JUMP_AT) / JUMP_LENGTH : 0.0f};
    if (jump->stage != wanted.stage || jump->progress != wanted.progress) jump.write() = wanted;
    if (jumping && !s.was_jumping) ++s.jumps;
    s.was_jumping = jumping;
    const bool traversing = t >= TRAVERSAL_AT && t < TRAVERSAL_AT + TRAVERSAL_LENGTH;
    if (traversing) {
      // Inserted again each frame with a fresh elapsed time, for instance 1.0 at t = 9.0. The
      // component exists only while the traversal lasts.
      commands.entity(e).insert(sc::ScanTraversal{.state = 1, .elapsed = t - TRAVERSAL_AT, .speed = 1.0f, .side = 1.0f});
      if (!s.was_traversing) ++s.traversals;
    } else if (traversal) {
      // Removed only if the query saw one, so the idle frames before and after the script queue no
      // commands.
      commands.entity(e).remove<sc::ScanTraversal>();
    }
    s.was_traversing = traversing;
  });
}

// The joints query leaves out entities with a Rig, so that moving the character itself is not
// taken for a joint write.
void count_demo_pose(fw::ResMut<LocomotionDemoState> state,
                     fw::Query<const sc::Rig&, fw::With<LocomotionDemo>> rigs,
                     fw::Query<fw::Ref<fw::Transform>, fw::With<sc::ScanPoseJoints>, fw::Without<sc::Rig>> joints) {
  LocomotionDemoState& s = state.write();
  rigs.for_each([&](const sc::Rig& rig) {
    s.top_speed = std::max(s.top_speed, rig.speed);
    // A negative progress means that no fidget is playing; 0 already belongs to one.
    const bool fidgeting = rig.fidget_progress >= 0.0f;
    if (fidgeting && !s.was_fidgeting) ++s.fidgets;
    s.was_fidgeting = fidgeting;
  });
  joints.for_each([&](fw::Ref<fw::Transform> t) {
    // Counts joints changed since this system last ran. A joint written twice in a frame adds one.
    if (t.is_changed()) ++s.joint_writes;
  });
}

}  // namespace

// Set once the character stands on loaded ground.
struct DemoCharacterPlaced {};

// The camera's forward is its -Z turned by its start rotation.
fw::Vec3 demo_character_spot() {
  constexpr float AHEAD_M = 4.0f;
  const fw::Vec3 forward = GAME_CAMERA_ROTATION * fw::Vec3{0.0f, 0.0f, -1.0f};
  // Only the horizontal part of the forward vector is used and it is not stretched back to full
  // length. A camera pitched down by 30 degrees would put the spot about 3.46 m away instead of 4.
  return {GAME_CAMERA_START.x + forward.x * AHEAD_M, 0.0f, GAME_CAMERA_START.z + forward.z * AHEAD_M};
}

namespace {

void place_demo_character(fw::Commands commands, fw::Option<fw::Res<world::CityGround>> ground,
                          fw::Query<std::tuple<fw::Entity, fw::Mut<fw::Transform>>,
                                    std::tuple<fw::With<LocomotionDemo>, fw::Without<DemoCharacterPlaced>>>
                              characters) {
  if (!ground) return;
  const fw::Vec3 spot = demo_character_spot();
  // Returning without the tag keeps the character in the query, so the next frame tries again. The
  // height is asked for only once the cell is there.
  if (!(*ground)->has_cell_at(spot)) return;
  const float height = (*ground)->height_at(spot);
  characters.for_each([&](fw::Entity e, fw::Mut<fw::Transform> transform) {
    fw::Transform& t = transform.write();
    t.translation = {spot.x, height, spot.z};
    // The target has the character's own height, so it turns about the vertical axis only and does
    // not lean towards the camera.
    t.look_at(fw::Vec3{GAME_CAMERA_START.x, height, GAME_CAMERA_START.z}, fw::Vec3{0.0f, 1.0f, 0.0f});
    // look_at turns -Z to the camera; the character's front is +Z.
    t.rotate_y(3.14159265f);
    // The tag takes the character out of this query, so later movement is not overwritten.
    commands.entity(e).insert(DemoCharacterPlaced{});
  });
}

}  // namespace

void add_demo_character_placement(fw::App& app) {
  app.add_systems(fw::Update{}, fw::system("kelvo::place_demo_character", &place_demo_character));
}

void add_locomotion_demo(fw::App& app) {
  app.init_resource<LocomotionDemoState>();
  app.add_systems(fw::Update{}, fw::system("kelvo::drive_demo_character", &drive_demo_character));
  // Counting waits for propagation so that it sees the poses of this frame.
  app.add_systems(fw::PostUpdate{}, fw::SystemConfigs(fw::system("kelvo::count_demo_pose", &count_demo_pose))
                                        .after(fw::TransformSystems::Propagate));
}

void print_locomotion_summary(fw::App& app) {
  const auto* s = app.world().get_resource<LocomotionDemoState>();
  // The state exists only if add_locomotion_demo ran; otherwise nothing is printed.
  if (!s) return;
  const bool clips = app.world().get_resource<sc::ScanGaitClips>() != nullptr;
  std::printf("kelvo_game: locomotion: %s, top speed %.1f m/s, fidgets %llu, jumps %llu, traversals %llu, joint "
              "writes %llu\n",
              clips ? "gait from clips" : "procedural gait", static_cast<double>(s->top_speed),
              static_cast<unsigned long long>(s->fidgets), static_cast<unsigned long long>(s->jumps),
              static_cast<unsigned long long>(s->traversals), static_cast<unsigned long long>(s->joint_writes));
}

}  // namespace kelvo::game
