/*
 * Watches the avatar for a whole run and sums up its locomotion for the exit line. Each frame,
 * after transform propagation, one system reads the avatar's rig and pose requests and updates
 * LocomotionRecord; print_locomotion_summary reads that after the run. It only observes: no
 * character component is written.
 */
#include "locomotion_record.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "fw/app/main_schedule.hpp"
#include "fw/ecs/function_system.hpp"
#include "fw/ecs/query.hpp"
#include "fw/transform/propagation.hpp"
#include "kelvo/digitaltwin/scan_character/locomotion/gait.hpp"
#include "kelvo/digitaltwin/scan_character/rig.hpp"
#include "kelvo/game/characters/roster.hpp"

namespace kelvo::game_main {

namespace {

namespace sc = digitaltwin::scan_character;

// Each bool holds the previous frame's state for the counter it is paired with. hand_target_frames
// has none, because it counts frames instead of starts.
struct LocomotionRecord {
  float top_speed = 0.0f;
  std::uint64_t fidgets = 0, jumps = 0, traversals = 0, sits = 0, hand_target_frames = 0;
  bool fidgeting = false, jumping = false, traversing = false, seated = false;
};

// Counts a state's starts: the frames it turns on.
void count_start(bool now, bool& was, std::uint64_t& starts) {
  if (now && !was) ++starts;
  // Stored on every call, also when the state is off; otherwise a second start would go unseen.
  // The sequence off, on, on, off, on gives two starts.
  was = now;
}

// Only the traversal and the hand targets are optional. A character that still lacks a rig, jump
// progress or seat component is not matched and adds nothing.
void record_avatar_locomotion(fw::ResMut<LocomotionRecord> record,
                              fw::Query<std::tuple<const game::characters::Character&, const sc::Rig&,
                                                   const sc::ScanJumpProgress&, const sc::ScanSeated&,
                                                   fw::Option<const sc::ScanTraversal&>,
                                                   fw::Option<const sc::ScanHandTargets&>>>
                                  characters) {
  LocomotionRecord& r = record.write();
  for (auto [character, rig, jump, seated, traversal, hands] : characters) {
    if (character.kind != game::characters::CharacterKind::Avatar) continue;
    r.top_speed = std::max(r.top_speed, rig.speed);
    count_start(rig.fidget_progress >= 0.0f, r.fidgeting, r.fidgets);
    count_start(jump.stage == 1, r.jumping, r.jumps);
    // The component alone is not enough: it must also be in state 1.
    count_start(traversal && traversal->state == 1, r.traversing, r.traversals);
    // The seat amount is a blend, so sitting begins above one half. Easing from 0 to 1 crosses
    // that once and counts as one sit.
    count_start(seated.amount > 0.5f, r.seated, r.sits);
    // Grows on each frame with targets present: two seconds at 60 frames per second add 120.
    if (hands) ++r.hand_target_frames;
  }
}

}  // namespace

void add_locomotion_record(fw::App& app) {
  app.init_resource<LocomotionRecord>();
  app.add_systems(fw::PostUpdate{},
                  fw::SystemConfigs(fw::system("kelvo::record_avatar_locomotion", &record_avatar_locomotion))
                      .after(fw::TransformSystems::Propagate));
}

void print_locomotion_summary(fw::App& app) {
  const auto* r = app.world().get_resource<LocomotionRecord>();
  if (!r) return;
  // Tells only whether the clip resource is present at exit.
  const bool clips = app.world().get_resource<sc::ScanGaitClips>() != nullptr;
  std::printf("kelvo_game: locomotion: %s, top speed %.1f m/s, fidgets %llu, jumps %llu, traversals %llu, sits %llu, "
              "hand-target frames %llu\n",
              clips ? "gait from clips" : "procedural gait", static_cast<double>(r->top_speed),
              static_cast<unsigned long long>(r->fidgets), static_cast<unsigned long long>(r->jumps),
              static_cast<unsigned long long>(r->traversals), static_cast<unsigned long long>(r->sits),
              static_cast<unsigned long long>(r->hand_target_frames));
}

}  // namespace kelvo::game_main
