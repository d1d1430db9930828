/*
 * Creates the joint entities and the Rig of locomoting scan characters, and binds skin meshes to
 * them. sync_rigs first takes down the rigs of entities that lost a required marker, then builds
 * or rebuilds the rig of a character whose resident body differs from it. bind_skins follows and
 * attaches each child skin that matches its parent's rig, recognising a current binding by the id
 * of the inverse bind poses. Joint entities, names, rest points and matrices all share one joint
 * index order, which has to stay the same across them.
 */
#include "kelvo/digitaltwin/scan_character/rig_setup.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "fw/transform/transform.hpp"
#include "kelvo/digitaltwin/scan_character/locomotion/body_model.hpp"

namespace kelvo::digitaltwin::scan_character {

// Joints are direct children of the character rather than nested in each other, so each rest point
// serves unchanged as a local translation.
std::array<fw::Entity, JOINT_COUNT> spawn_joints(fw::Commands& commands, const BodyProxies& proxies,
                                                 fw::Entity character) {
  std::array<fw::Entity, JOINT_COUNT> joints;
  for (std::size_t i = 0; i < JOINT_COUNT; ++i)
    joints[i] = commands
                    .spawn(fw::Transform::from_translation(proxies.joints[i]), fw::ChildOf{character},
                           HumanBone{static_cast<std::uint64_t>(i), character})
                    .id();
  return joints;
}

// The position in this list is the joint index used throughout the rig. An index of JOINT_COUNT or
// more makes at() throw std::out_of_range.
std::string_view joint_name(std::size_t joint) {
  static constexpr std::array<std::string_view, JOINT_COUNT> NAMES{
      "pelvis",    "chest",       "head",       "hip_right",  "knee_right",     "ankle_right",
      "toe_right", "shoulder_right", "elbow_right", "wrist_right", "hip_left",    "knee_left",
      "ankle_left", "toe_left",   "shoulder_left", "elbow_left", "wrist_left",  "neck",
      "hand_right", "fingers_right", "hand_left", "fingers_left"};
  return NAMES.at(joint);
}

DigitalHuman describe_digital_human(const Rig& rig, DigitalHumanSource body_file) {
  DigitalHuman h;
  h.description = 1;
  h.rig_asset_id = std::string(SCANNED_RIG_ID);
  h.skin_asset_id = std::string(SCANNED_SKIN_ID);
  // Copies the name before the next line moves body_file away; in the opposite order it would read
  // a moved-from string.
  h.mesh_parts = std::vector<std::string>{body_file.name};
  h.sources.push_back(std::move(body_file));
  for (std::size_t i = 0; i < JOINT_COUNT; ++i) {
    DigitalHumanBone bone;
    bone.name = std::string(joint_name(i));
    bone.rest_translation = rig.rest.joints[i];
    h.bones.push_back(std::move(bone));
  }
  // Runs after the loop because the index has to cover the complete bone list.
  h.index_bone_names();
  return h;
}

// Never returns zero. The multiplier is odd, so the product modulo 2^32 is zero only when both
// halves are equal, and exactly then 1 is added.
std::uint32_t rig_seed(fw::Entity character) noexcept {
  const std::uint64_t bits = character.to_bits();
  const auto lo = static_cast<std::uint32_t>(bits);
  const auto hi = static_cast<std::uint32_t>(bits >> 32);
  return (lo ^ hi) * 2654435769u + (lo == hi ? 1u : 0u);
}

Rig new_rig(BodySex sex, fw::Entity character) {
  Rig rig;
  rig.rest = body_contact_proxies(sex);
  rig.sex = sex;
  const std::uint32_t seed = rig_seed(character);
  rig.rng = seed == 0 ? 1u : seed;
  rig.idle_clock = 0.0f;
  // Spreads characters out so that they do not fidget in step: the offset lies in [0, 1) and the
  // wait between 0.85 and 2.049. An rng of 1 gives 1/1024 and 0.851.
  rig.fidget_offset = static_cast<float>(rig.rng & 1023u) / 1024.0f;
  rig.fidget_wait = static_cast<float>(rig.rng % 1200u) * 0.001f + 0.85f;
  rig.fidget_progress = -1.0f;
  rig.fidget_side = 1.0f;
  rig.fidget_variant = 0;
  return rig;
}

// The rest pose has no rotation or scale, so the inverse of each joint is just the opposite
// translation. A skin with its joints at rest is therefore left undeformed.
fw::SkinnedMeshInverseBindposes rig_inverse_bindposes(const BodyProxies& proxies) {
  fw::SkinnedMeshInverseBindposes poses;
  poses.matrices.reserve(JOINT_COUNT);
  for (const fw::Vec3& p : proxies.joints) poses.matrices.push_back(fw::Mat4::from_translation(-p));
  return poses;
}

// The first point is the head itself; the others take only their height from it and have fixed x
// and z. A head at y = 1.6 puts them at 1.24, 1.44, 1.35 and 1.35. The order has to match
// HairPhysicsRig::entries(), since sync_rigs pairs the two by index.
std::array<fw::Vec3, 5> contact_rest_points(fw::Vec3 h) {
  return {{{h.x, h.y, h.z},
           {0.0f, h.y - 0.36f, 0.01f},
           {0.0f, h.y - 0.16f, 0.03f},
           {0.15f, h.y - 0.25f, 0.01f},
           {-0.15f, h.y - 0.25f, 0.01f}}};
}

void sync_rigs(fw::Commands commands, fw::ResMut<fw::Assets<fw::SkinnedMeshInverseBindposes>> bindposes,
               fw::Query<std::tuple<fw::Entity, const CharacterAssetStatus&, fw::Option<const Rig&>>,
                         fw::With<ScanLocomotion>, fw::With<ScanCharacter>>
                   characters,
               fw::Query<std::tuple<fw::Entity, const Rig&, fw::Option<const HairPhysicsRig&>>,
                         fw::Or<fw::Without<ScanLocomotion>, fw::Without<ScanCharacter>>>
                   former) {
  former.for_each([&](fw::Entity e, const Rig& rig, fw::Option<const HairPhysicsRig&> contacts) {
    // Without a HairPhysicsRig all entries stay empty, so no joint counts as a shape and all of
    // them are despawned below.
    std::array<std::optional<fw::Entity>, 5> shapes{};
    if (contacts) shapes = contacts->entries();
    const auto is_joint = [&](fw::Entity x) { return std::find(rig.joints.begin(), rig.joints.end(), x) != rig.joints.end(); };
    const std::array<fw::Vec3, 5> rest = contact_rest_points(rig.head_point());
    // Contact shapes that are not joints outlive the rig, so they go back to their rest points
    // instead of keeping the last pose.
    for (std::size_t i = 0; i < shapes.size(); ++i)
      if (shapes[i] && !is_joint(*shapes[i]))
        commands.entity(*shapes[i]).try_insert(fw::Transform::from_translation(rest[i]));
    commands.entity(e).remove<Rig>().remove<ScanPoseJoints>();
    // The joints go with the rig; one that is also a contact shape stays (the
    // hair still reads it) and only loses its marker.
    for (fw::Entity joint : rig.joints) {
      const bool is_shape = std::find(shapes.begin(), shapes.end(), std::optional<fw::Entity>(joint)) != shapes.end();
      if (is_shape) {
        commands.entity(joint).try_remove<ScanPoseJoints>();
      } else {
        commands.entity(joint).try_despawn();
      }
    }
  });

  characters.for_each([&](fw::Entity e, const CharacterAssetStatus& status, fw::Option<const Rig&> existing) {
    const std::optional<BodySex> kind = status.resident_body();
    // With no resident body, a rig that already exists is left as it is.
    if (!kind) return;
    if (existing && existing->sex == *kind) return;
    Rig rig = new_rig(*kind, e);
    if (existing) {
      // Rebuilt for the other build: the joints and the animation state stay.
      const Rig& old = *existing;
      // Keeping the same joint entities means that whatever refers to them stays valid. Only the
      // rest pose, the sex and the inverse bind poses come from the new body, and the carried-over
      // rng replaces the fresh seed.
      rig.joints = old.joints;
      rig.speed = old.speed;
      rig.phase = old.phase;
      rig.rng = old.rng;
      rig.idle_clock = old.idle_clock;
      rig.fidget_offset = old.fidget_offset;
      rig.fidget_wait = old.fidget_wait;
      rig.fidget_progress = old.fidget_progress;
      rig.fidget_side = old.fidget_side;
      rig.fidget_variant = old.fidget_variant;
      rig.airborne_weight = old.airborne_weight;
      rig.jump_state = old.jump_state;
      rig.garment_rig = old.garment_rig;
    } else {
      rig.joints = spawn_joints(commands, rig.rest, e);
    }
    // Each rebuild adds a new asset, and its new id is what tells bind_skins to bind again.
    rig.inverse_bindposes = bindposes.write().add(rig_inverse_bindposes(rig.rest));
    // Copied out because the rig is moved into the insert command before the loop needs the
    // joints.
    const std::array<fw::Entity, JOINT_COUNT> joints = rig.joints;
    commands.entity(e).insert(std::move(rig)).insert(ScanPoseJoints{});
    for (fw::Entity joint : joints) commands.entity(joint).try_insert(ScanPoseJoints{});
  });
}

void bind_skins(fw::Commands commands, fw::Query<const Rig&> rigs,
                fw::Query<std::tuple<fw::Entity, const fw::ChildOf&, const ScanSkin&, const fw::Visibility&,
                                     fw::Option<const fw::SkinnedMesh&>>>
                    skins) {
  skins.for_each([&](fw::Entity e, const fw::ChildOf& parent, const ScanSkin& skin, const fw::Visibility& visibility,
                     fw::Option<const fw::SkinnedMesh&> bound) {
    auto found = rigs.get(parent.parent);
    const Rig* rig = found ? &found->get() : nullptr;
    // A skin without a rig, or made for the other body, is hidden rather than unbound. Its old
    // binding stays, and the id check below decides later whether it can still be used.
    if (rig == nullptr || rig->sex != skin.sex) {
      if (visibility != fw::Visibility::Hidden) commands.entity(e).insert(fw::Visibility::Hidden);
      return;
    }
    // Already bound to this rig, so at most the visibility has to be restored. Components are
    // inserted only when something differs, which avoids needless changes each frame.
    if (bound && bound->inverse_bindposes.id() == rig->inverse_bindposes.id()) {
      if (visibility == fw::Visibility::Hidden) commands.entity(e).insert(fw::Visibility::Inherited);
      return;
    }
    // The joint list has to follow the order of the inverse bind poses, because vertex joint
    // indices address both.
    commands.entity(e).insert(fw::DynamicSkinnedMeshBounds{}, fw::Visibility::Inherited,
                              fw::SkinnedMesh{rig->inverse_bindposes,
                                              std::vector<fw::Entity>(rig->joints.begin(), rig->joints.end())});
  });
}

}  // namespace kelvo::digitaltwin::scan_character
