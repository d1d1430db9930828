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
#include <map>
#include <vector>

#include "../motion/tests/cloth_walk_rig.hpp"
#include "fw/asset/asset_plugin.hpp"
#include "fw/testing/task_pools.hpp"
#include "fw/transform/transform_plugin.hpp"
#include "kelvo/digitaltwin/apparel/apparel_plugin.hpp"
#include "kelvo/digitaltwin/garments/body_fit.hpp"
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

// The demo avatar's look (preset02): a long coat over authored jeans on
// the female body. Its trousers must stay inside its coat while it walks,
// not only at rest.
constexpr std::array<const char*, 4> DEMO_AVATAR_OUTFIT = {"TOP-03", "COA-01", "TRS-01", "SHO-03"};
// Male-scale height bands of the trousers' rest vertices: the thigh and
// the shin, each measured from its own posed bone.
constexpr float THIGH_LOW = 0.5f, THIGH_HIGH = 0.72f, SHIN_LOW = 0.12f, SHIN_HIGH = 0.42f;

// A drawn surface's triangles binned by height (1 cm rows), to find the
// ones a short segment crosses.
class CrossedSurface {
public:
  CrossedSurface(std::vector<fw::Vec3> positions, std::vector<std::uint32_t> indices)
      : p_(std::move(positions)), i_(std::move(indices)) {
    for (std::size_t t = 0; t + 2 < i_.size(); t += 3) {
      const float lo = std::min({p_[i_[t]].y, p_[i_[t + 1]].y, p_[i_[t + 2]].y});
      const float hi = std::max({p_[i_[t]].y, p_[i_[t + 1]].y, p_[i_[t + 2]].y});
      for (int row = row_of(lo); row <= row_of(hi); ++row) rows_[row].push_back(static_cast<std::uint32_t>(t));
    }
  }
  // Whether a triangle crosses the open segment from a to b.
  bool crosses(fw::Vec3 a, fw::Vec3 b) const {
    const fw::Vec3 d = b - a;
    for (int row = row_of(std::min(a.y, b.y)); row <= row_of(std::max(a.y, b.y)); ++row) {
      const auto it = rows_.find(row);
      if (it == rows_.end()) continue;
      for (const std::uint32_t t : it->second) {
        const fw::Vec3 v0 = p_[i_[t]], e1 = p_[i_[t + 1]] - v0, e2 = p_[i_[t + 2]] - v0;
        const fw::Vec3 q = d.cross(e2);
        const float det = e1.dot(q);
        if (std::abs(det) < 1e-12f) continue;
        const fw::Vec3 s = a - v0;
        const float u = s.dot(q) / det;
        if (u < 0.0f || u > 1.0f) continue;
        const fw::Vec3 r = s.cross(e1);
        const float v = d.dot(r) / det;
        if (v < 0.0f || u + v > 1.0f) continue;
        const float along = e2.dot(r) / det;
        if (along > 0.0f && along < 1.0f) return true;
      }
    }
    return false;
  }

private:
  static int row_of(float y) { return static_cast<int>(std::floor(y / 0.01f)); }
  std::vector<fw::Vec3> p_;
  std::vector<std::uint32_t> i_;
  std::map<int, std::vector<std::uint32_t>> rows_;
};

fw::Vec3 nearest_on_segment(fw::Vec3 p, fw::Vec3 a, fw::Vec3 b) {
  const fw::Vec3 d = b - a;
  const float t = std::clamp((p - a).dot(d) / std::max(d.length_squared(), 1e-12f), 0.0f, 1.0f);
  return a + d * t;
}

struct ShowingThrough {
  std::size_t thigh = 0, shin = 0, checked = 0;
};

// The trousers' drawn vertices in the thigh and shin bands whose segment
// from the nearer leg's posed bone (hip to knee, knee to ankle) the coat
// crosses: the coat lies inside them there, so they show through it.
ShowingThrough trousers_through_coat(const fw::Mesh& trousers, const fw::Mesh& coat, const Rig& rig, float scale) {
  const CrossedSurface outer(testing::skinned_positions(coat, rig.joint_matrices), coat.indices()->to_u32());
  const std::vector<fw::Vec3> drawn = testing::skinned_positions(trousers, rig.joint_matrices);
  const auto& rest = *trousers.attribute(fw::mesh_attributes::POSITION)->as<fw::Vec3>();
  std::vector<bool> used(drawn.size(), false);
  for (const std::uint32_t i : trousers.indices()->to_u32()) used[i] = true;
  ShowingThrough out;
  for (std::size_t v = 0; v < drawn.size(); ++v) {
    const float h = rest[v].y / scale;
    const bool thigh = h >= THIGH_LOW && h <= THIGH_HIGH, shin = h >= SHIN_LOW && h <= SHIN_HIGH;
    if (!used[v] || !(thigh || shin)) continue;
    fw::Vec3 axis{};
    float best = 1e30f;
    for (std::size_t k = 0; k < 2; ++k) {
      const fw::Vec3* leg = &rig.foot_points[5 * k];  // hip, knee, ankle, ...
      const fw::Vec3 c = thigh ? nearest_on_segment(drawn[v], leg[0], leg[1]) : nearest_on_segment(drawn[v], leg[1], leg[2]);
      if ((drawn[v] - c).length_squared() < best) {
        best = (drawn[v] - c).length_squared();
        axis = c;
      }
    }
    ++out.checked;
    if (!outer.crosses(axis, drawn[v])) continue;
    ++(thigh ? out.thigh : out.shin);
  }
  return out;
}

// One tier's walk: a still frame, then two strides of which the second is
// counted every third frame (the first lets the cloth leave the rest pose).
struct DemoWalk {
  ShowingThrough at_rest, walking;
  std::size_t largest_frame = 0;
  float resting_push = 0.0f;  // the coat's largest write-back offset at rest
};

DemoWalk walk_demo_avatar(std::uint8_t tier) {
  fw::App app;
  fw::AssetPlugin assets;
  assets.server_settings.inline_tasks = true;
  app.add_plugins(std::move(assets), fw::TransformPlugin{}, ApparelPlugin{});
  WardrobeOutfit outfit;
  for (const char* id : DEMO_AVATAR_OUTFIT) EXPECT_TRUE(outfit.equip(id)) << id;
  sc::CharacterAssetStatus resident;
  resident.resident_tier = tier;
  resident.resident_sex = 1;
  const fw::Entity c = app.world().spawn(sc::ScanCharacter{}, resident, std::move(outfit), sc::ScanLocomotion{}).id();
  app.update();
  app.update();
  WardrobeMeshes& record = app.world().get_mut<WardrobeMeshes>(c)->write();
  fw::Assets<fw::Mesh>& meshes = app.world().resource_mut<fw::Assets<fw::Mesh>>().write();
  const std::optional<WardrobeSlotMesh>& coat = record.slots[static_cast<std::size_t>(GarmentSlot::Coat)];
  const std::optional<WardrobeSlotMesh>& trousers = record.slots[static_cast<std::size_t>(GarmentSlot::Trousers)];
  DemoWalk out;
  const bool pushed = coat && coat->cloth && coat->cloth->body_link && coat->cloth->body_link->collide_body;
  EXPECT_TRUE(pushed) << "the coat is pushed out of the legs";
  EXPECT_TRUE(trousers.has_value());
  if (!pushed || !trousers) return out;

  testing::WalkRig walk(sc::BodySex::Female);
  fw::Mat4 transform = fw::Mat4::IDENTITY;
  for (int frame = 0; frame <= 120; ++frame) {
    const float phase = 2.0f * std::numbers::pi_v<float> * static_cast<float>(frame) * FRAME;
    walk.pose(0.4f * std::sin(phase), 0.02f * std::abs(std::sin(phase)));
    transform.w_axis.z += frame == 0 ? 0.0f : 1.4f * FRAME;
    for (std::optional<WardrobeSlotMesh>& slot : record.slots) {
      if (!slot || !slot->cloth) continue;
      fw::Vec3 wind{};
      slot->cloth->step(*meshes.get_mut_untracked(slot->mesh.id()), transform, wind, FRAME, 8, &walk.rig);
    }
    if (frame != 0 && (frame < 60 || frame % 3 != 0)) continue;
    const ShowingThrough n = trousers_through_coat(*meshes.get(trousers->mesh.id()), *meshes.get(coat->mesh.id()),
                                                   walk.rig, garments::FEMALE_HEIGHT_SCALE);
    if (frame == 0) {
      out.at_rest = n;
      out.resting_push = coat->cloth->last_displacement;
      continue;
    }
    out.largest_frame = std::max(out.largest_frame, n.thigh + n.shin);
    out.walking.thigh += n.thigh;
    out.walking.shin += n.shin;
    out.walking.checked += n.checked;
  }
  return out;
}

// Before the coat's skirt was kept out of the legs where it has no cloth
// weight, and its leg radii covered the authored jeans rather than their
// model, over the 20 counted frames 80 thigh and 397 shin vertices showed
// through at eco, 162 and 1273 at balanced, 502 and 2691 at power, 1487
// and 7620 at ultra.
TEST(ClothWalk, the_demo_avatars_trousers_stay_inside_its_coat_at_the_swinging_thigh_and_shin_at_every_tier) {
  fw::testing::init_task_pools();
  for (std::uint8_t tier = 0; tier < 4; ++tier) {
    const DemoWalk w = walk_demo_avatar(tier);
    std::printf(
        "demo avatar walking at tier %u: trouser vertices through the coat at rest %zu (thigh) %zu (shin) of %zu; "
        "over 20 walking frames %zu (thigh) %zu (shin) of %zu, at most %zu in a frame; the resting coat pushed out "
        "by up to %.4f m\n",
        tier, w.at_rest.thigh, w.at_rest.shin, w.at_rest.checked, w.walking.thigh, w.walking.shin, w.walking.checked,
        w.largest_frame, static_cast<double>(w.resting_push));
    EXPECT_GT(w.at_rest.checked, 80u) << "tier " << int{tier};
    EXPECT_EQ(w.at_rest.thigh + w.at_rest.shin, 0u) << "tier " << int{tier};
    EXPECT_EQ(w.walking.thigh, 0u) << "tier " << int{tier};
    EXPECT_EQ(w.walking.shin, 0u) << "tier " << int{tier};
    // The legs' push at rest (the capsules are rounder and wider than the
    // jeans) stays a few centimetres: 0.02 m before the skirt was bound,
    // 0.15 m when the ankle's radius covered the jeans' hem on the shoe.
    EXPECT_LT(w.resting_push, 0.08f) << "tier " << int{tier};
  }
}

}  // namespace
}  // namespace kelvo::apparel
