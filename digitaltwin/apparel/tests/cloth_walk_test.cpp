// The physical check of the cloth motion: the catalog's coat and trousers,
// built by the wardrobe at ultra, on a body that walks at 1.4 m/s for ten
// seconds and then stops. Figures are printed for the record. At rest the
// displacement does not return to 0: worn over these trousers, the coat's
// rest shape lies inside the leg capsules (their radii are the trousers',
// capsule 0 takes the hip's, and a point whose push line crosses the axis
// is driven out to the radius plus the 0.036 margin, of which a closed
// stride takes back only 0.03),
// so the resting coat stays pushed out at the hips and by the feet. The
// check is that the particles come to rest and the displacement settles on
// its resting value. The push moves `previous` with `position` on every
// solver iteration while the constraints pull only `position` back, so a
// pushed particle holds a velocity (position - previous) though it no
// longer moves; the check measures how far particles move, not that.
// That push is the largest write-back offset walking and at rest alike,
// so the swing is measured apart from it: each particle's offset from
// where the body carries it, against the offset it rests at once the
// body has stood still for a while. A coat that never swung would have
// none while walking; the swing must also die out after the stop.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

#include "../motion/tests/cloth_walk_rig.hpp"
#include "fw/asset/asset_plugin.hpp"
#include "fw/testing/task_pools.hpp"
#include "fw/transform/transform_plugin.hpp"
#include "kelvo/digitaltwin/apparel/apparel_plugin.hpp"
#include "kelvo/digitaltwin/scan_character/locomotion/smoothstep.hpp"

namespace kelvo::apparel {
namespace {

namespace sc = digitaltwin::scan_character;

constexpr float FRAME = 1.0f / 60.0f;
constexpr float WALK_SECONDS = 10.0f;
constexpr float STOP_SECONDS = 0.25f;  // the swing fades out over this
// The run goes on this long after the stop; its last frame is the rest
// pose the swing is measured from, so it must outlast the decay checked.
constexpr float SETTLE_SECONDS = 4.0f;
constexpr float SWING_DECAY_SECONDS = 2.0f;  // the swing is under 1 mm by then
// The particles' mean swing in every walking second reaches this (1.6 cm
// in the calmest one; a coat carried rigidly by the body has none).
constexpr float SWING_WALKING_AT_LEAST = 0.01f;

// How far p lies inside the capsule (its true radius); negative outside.
float depth_inside(const LimbCapsule& c, fw::Vec3 p) {
  const float t = c.length > 0.0f ? std::clamp((p - c.start).dot(c.axis) / (c.length * c.length), 0.0f, 1.0f) : 0.0f;
  return c.radius - (p - (c.start + c.axis * t)).length();
}

// The vertex as the skinning draws it.
fw::Vec3 skinned(const fw::Mesh& mesh, const ClothJointMatrices& joints, std::uint64_t v) {
  const auto& p = *mesh.attribute(fw::mesh_attributes::POSITION)->as<fw::Vec3>();
  const auto* index = mesh.attribute(fw::mesh_attributes::JOINT_INDEX)->as<std::array<std::uint16_t, 4>>();
  const auto* weight = mesh.attribute(fw::mesh_attributes::JOINT_WEIGHT)->as<fw::Vec4>();
  fw::Vec3 out{};
  for (int i = 0; i < 4; ++i) out += joints[(*index)[v][i]].transform_point3(p[v]) * (*weight)[v][i];
  return out;
}

TEST(ClothWalk, a_coat_and_trousers_walked_ten_seconds_stay_finite_out_of_the_legs_swing_and_stop_swinging_after_stopping) {
  fw::testing::init_task_pools();
  fw::App app;
  fw::AssetPlugin assets;
  assets.server_settings.inline_tasks = true;
  app.add_plugins(std::move(assets), fw::TransformPlugin{}, ApparelPlugin{});
  WardrobeOutfit outfit;
  ASSERT_TRUE(outfit.equip("COA-01"));
  ASSERT_TRUE(outfit.equip("TRS-01"));
  sc::CharacterAssetStatus resident;
  resident.resident_tier = 3;
  resident.resident_sex = 0;
  const fw::Entity c = app.world().spawn(sc::ScanCharacter{}, resident, std::move(outfit), sc::ScanLocomotion{}).id();
  app.update();
  app.update();
  WardrobeMeshes& record = app.world().get_mut<WardrobeMeshes>(c)->write();
  fw::Assets<fw::Mesh>& meshes = app.world().resource_mut<fw::Assets<fw::Mesh>>().write();
  std::optional<WardrobeSlotMesh>& coat_slot = record.slots[static_cast<std::size_t>(GarmentSlot::Coat)];
  ASSERT_TRUE(coat_slot && coat_slot->cloth && coat_slot->cloth->body_link);
  ASSERT_TRUE(coat_slot->cloth->body_link->collide_body);
  ASSERT_TRUE(record.slots[static_cast<std::size_t>(GarmentSlot::Trousers)].has_value());

  testing::WalkRig walk;
  fw::Mat4 transform = fw::Mat4::IDENTITY;
  float largest = 0.0f, smallest_walking = 1e9f, largest_allowed = 0.0f, deepest = -1.0f;
  std::vector<float> after_stop;  // displacement of every frame after the swing faded
  float last_move = 0.0f;         // the largest particle move over the last frame
  float held_velocity = 0.0f;     // the largest position - previous after the last frame
  std::array<std::vector<fw::Vec3>, SLOT_COUNT> last_positions;
  std::size_t non_finite = 0, checked_vertices = 0;
  // Per frame, every particle's offset from its target in its joint frame,
  // slot after slot.
  std::vector<std::vector<fw::Vec3>> offsets;
  const float total = WALK_SECONDS + STOP_SECONDS + SETTLE_SECONDS;
  for (int frame = 1; frame <= static_cast<int>(total * 60.0f); ++frame) {
    const float t = static_cast<float>(frame) * FRAME;
    const float going = sc::clamp01((WALK_SECONDS + STOP_SECONDS - t) / STOP_SECONDS);
    const float phase = 2.0f * std::numbers::pi_v<float> * t;
    walk.pose(0.4f * going * std::sin(phase), 0.02f * going * std::abs(std::sin(phase)));
    transform.w_axis.z += 1.4f * going * FRAME;

    float m = 0.0f, moving = 0.0f, held = 0.0f;
    std::vector<fw::Vec3>& frame_offsets = offsets.emplace_back();
    for (std::optional<WardrobeSlotMesh>& slot : record.slots) {
      if (!slot || !slot->cloth) continue;
      GarmentCloth& cloth = *slot->cloth;
      std::vector<fw::Vec3>& before = last_positions[static_cast<std::size_t>(&slot - record.slots.data())];
      fw::Mesh& mesh = *meshes.get_mut_untracked(slot->mesh.id());
      fw::Vec3 wind{};
      const float d = cloth.step(mesh, transform, wind, FRAME, 8, &walk.rig);
      if (d > m) m = d;
      largest_allowed = std::max(largest_allowed, cloth.max_offset + 0.55f);
      before.resize(cloth.particles.size(), fw::Vec3{});
      for (std::size_t i = 0; i < cloth.particles.size(); ++i) {
        const ClothParticle& p = cloth.particles[i];
        non_finite += p.position.is_finite() ? 0 : 1;
        moving = std::max(moving, (p.position - before[i]).length());
        held = std::max(held, (p.position - p.previous).length());
        before[i] = p.position;
        // In the particle's joint frame, as the write-back reads it: a leg's
        // turn alone moves no offset.
        frame_offsets.push_back(p.inverse_frame.to_mat3() * (p.position - p.target));
      }
      // Every tenth frame: the coat's lower vertices, where the leg push
      // has its full weight, against the capsules the step used.
      if (&slot == &coat_slot && frame % 10 == 0) {
        const BodyCapsuleSet legs = BodyCapsuleSet::of_rig(
            walk.rig, cloth.body_link->leg_radii, stride_inflation(walk.rig, cloth.leg_inflation), cloth.coat_mode);
        for (const ClothBinding& b : cloth.bindings) {
          if (!(b.rest.y < 0.74f) || !(b.limb_weight < 0.25f)) continue;
          const fw::Vec3 p = skinned(mesh, walk.rig.joint_matrices, b.vertex);
          for (const LimbCapsule& capsule : legs.capsules) deepest = std::max(deepest, depth_inside(capsule, p));
          ++checked_vertices;
        }
      }
    }
    largest = std::max(largest, m);
    if (t > 0.5f && t < WALK_SECONDS) smallest_walking = std::min(smallest_walking, m);
    if (t > WALK_SECONDS + STOP_SECONDS) {
      after_stop.push_back(m);
      last_move = moving;
      held_velocity = held;
    }
  }
  // The resting value is what the last second holds; the cloth has settled
  // from the first frame after which it stays within 1 mm of it.
  const float resting = after_stop.back();
  std::size_t settled = after_stop.size();
  while (settled > 0 && std::abs(after_stop[settled - 1] - resting) < 0.001f) --settled;
  const float settled_after = static_cast<float>(settled) * FRAME;
  // The swing of a frame: how far the particles' offsets lie from their
  // resting ones, on average over the particles and at most.
  const std::vector<fw::Vec3>& rest_offsets = offsets.back();
  float largest_walking = 0.0f, at_stop = 0.0f, largest_late = 0.0f;
  std::array<float, 10> mean_per_second{};  // each walking second's largest mean
  for (std::size_t f = 0; f < offsets.size(); ++f) {
    ASSERT_EQ(offsets[f].size(), rest_offsets.size());
    float most = 0.0f;
    double sum = 0.0;
    for (std::size_t i = 0; i < rest_offsets.size(); ++i) {
      const float d = (offsets[f][i] - rest_offsets[i]).length();
      most = std::max(most, d);
      sum += d;
    }
    const float mean = static_cast<float>(sum / static_cast<double>(std::max<std::size_t>(rest_offsets.size(), 1)));
    const float t = static_cast<float>(f + 1) * FRAME;
    if (t < WALK_SECONDS) {
      largest_walking = std::max(largest_walking, most);
      const std::size_t second = std::min<std::size_t>(static_cast<std::size_t>(t), mean_per_second.size() - 1);
      mean_per_second[second] = std::max(mean_per_second[second], mean);
    }
    if (std::abs(t - (WALK_SECONDS + STOP_SECONDS)) < 0.5f * FRAME) at_stop = most;
    if (t >= WALK_SECONDS + STOP_SECONDS + SWING_DECAY_SECONDS) largest_late = std::max(largest_late, most);
  }
  // From the second second on: the first starts from the rest pose.
  const float least_mean_walking = *std::min_element(mean_per_second.begin() + 1, mean_per_second.end());
  std::printf(
      "cloth walk swing over %zu particles: largest while walking %.4f m, mean in the calmest walking second up to "
      "%.4f m, largest at the stop %.4f m, largest from %.1f s after the stop %.6f m\n",
      rest_offsets.size(), static_cast<double>(largest_walking), static_cast<double>(least_mean_walking),
      static_cast<double>(at_stop), static_cast<double>(SWING_DECAY_SECONDS), static_cast<double>(largest_late));
  float coat_rest = 0.0f, trousers_rest = 0.0f;
  if (coat_slot) coat_rest = coat_slot->cloth->last_displacement;
  if (const auto& trousers = record.slots[static_cast<std::size_t>(GarmentSlot::Trousers)]; trousers && trousers->cloth)
    trousers_rest = trousers->cloth->last_displacement;
  std::printf(
      "cloth walk: largest displacement %.4f m, smallest while walking %.4f m, deepest coat vertex inside a "
      "leg %.4f m over %zu vertex checks, settled within 1 mm %.2f s after stopping at %.4f m (coat %.4f, "
      "trousers %.4f), largest particle move over the last frame %.6f m, largest velocity held by the leg push "
      "%.4f m per sub-step\n",
      static_cast<double>(largest), static_cast<double>(smallest_walking), static_cast<double>(deepest),
      checked_vertices, static_cast<double>(settled_after), static_cast<double>(resting),
      static_cast<double>(coat_rest), static_cast<double>(trousers_rest), static_cast<double>(last_move),
      static_cast<double>(held_velocity));
  EXPECT_EQ(non_finite, 0u);
  EXPECT_GT(checked_vertices, 0u);
  EXPECT_LE(deepest, 0.005f);
  EXPECT_LE(largest, largest_allowed);
  EXPECT_GT(smallest_walking, 0.0f);
  EXPECT_LE(settled_after, 1.0f);
  EXPECT_LT(last_move, 0.001f);
  // It swings in every second of the walk, and the swing dies out.
  EXPECT_GT(least_mean_walking, SWING_WALKING_AT_LEAST);
  EXPECT_GT(at_stop, 0.001f);
  EXPECT_LT(largest_late, 0.001f);
}

}  // namespace
}  // namespace kelvo::apparel
