/*
 * Turns a character's request for hair into entities, meshes and materials. attach_hair takes
 * characters that carry HairAttachment but no HairAttached, refuses those the built-in package
 * does not fit, and waits for those whose head bone entity is not there yet. For the rest it
 * derives a fit from the head's rest pose, spawns a root under the head bone, and hangs the scalp
 * shell and the cards of each group and level from it. HairAttached goes in last, which both ends
 * the matching and leaves detach_hair the handles it has to release.
 */
#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "fw/asset/asset_server.hpp"
#include "fw/asset/assets.hpp"
#include "fw/core/fatal.hpp"
#include "fw/core/log.hpp"
#include "fw/ecs/hierarchy.hpp"
#include "fw/ecs/query.hpp"
#include "fw/scene/image.hpp"
#include "fw/scene/mesh3d.hpp"
#include "fw/scene/visibility.hpp"
#include "fw/transform/transform.hpp"
#include "kelvo/digitaltwin/hair/hair_package.hpp"
#include "kelvo/digitaltwin/hair/wardrobe_hair.hpp"
#include "kelvo/digitaltwin/hair_physics/settings.hpp"
#include "entities_matching.hpp"
#include "kelvo/digitaltwin/human_hair/hair_cards.hpp"
#include "kelvo/digitaltwin/human_hair/skin_digests.hpp"
#include "kelvo/lit_renderer/mesh_material.hpp"

namespace kelvo::digitaltwin::hair {
namespace {

using fw::Entity;
using fw::Quat;
using fw::Vec3;
using hair_physics::HairAttachment;
using hair_physics::HairGuideRest;
using hair_physics::HairPhysicsSettings;
using scan_character::DigitalHuman;
using scan_character::HumanBone;

constexpr std::string_view LOG_TARGET = "kelvo::human_hair";
constexpr std::size_t DIGEST_LENGTH = 64;

// The length is tested as well as the text, so a source whose digest is absent or cut short is
// refused whatever the expected value is. A null source is refused too.
bool digest_matches(const scan_character::DigitalHumanSource* source, std::string_view expected) {
  return source != nullptr && source->sha256.size() == DIGEST_LENGTH && source->sha256 == expected;
}

// Compares the whole name without regard to case: Head and HEAD pass, head_top fails on its
// length.
bool is_head(std::string_view name) {
  constexpr std::string_view HEAD = "head";
  if (name.size() != HEAD.size()) return false;
  for (std::size_t i = 0; i < HEAD.size(); ++i) {
    // tolower is undefined for negative character values, hence the cast first.
    if (std::tolower(static_cast<unsigned char>(name[i])) != HEAD[i]) return false;
  }
  return true;
}

// The bone's rest translation is given in the parent's frame, so it is turned by the parent's
// rotation before it is added. Poses carry no scale.
RigidPose compose(const RigidPose& parent, const scan_character::DigitalHumanBone& bone) {
  return {parent.rotation.mul_quat(bone.rest_rotation), parent.translation + parent.rotation.mul_vec3(bone.rest_translation)};
}

// The owner is compared as well as the index, because bones of different characters can share an
// index.
std::optional<Entity> head_bone_entity(fw::World& world, Entity character, std::uint64_t index) {
  for (Entity b : entities_matching<fw::With<HumanBone>>(world)) {
    const HumanBone& bone = *world.get<HumanBone>(b);
    if (bone.owner == character && bone.index == index) return b;
  }
  return std::nullopt;
}

// HairAttached is not added here, so the character is matched again on the next run and can still
// become Ready once the reason is gone.
void mark_unsupported(fw::World& world, Entity character) {
  world.insert(character, HairStatus::Unsupported);
}

// Everything the shell and the card material share.
HairMaterial hair_material(fw::Color colour, const fw::Handle<fw::Image>& texture) {
  HairMaterial m;
  lit_renderer::StandardMaterial& s = m.base;
  s.base_color = colour;
  s.base_color_texture = texture;
  s.alpha_mode = lit_renderer::AlphaMode::mask(CARD_ALPHA_CUTOFF);
  s.metallic = 0.0f;
  s.double_sided = true;
  // Cards are seen from both sides; lighting the back face needs it drawn.
  s.cull_mode = std::nullopt;
  s.fog_enabled = true;
  s.ior = 1.5f;
  return m;
}

// update_hair_cards rewrites just the base colour of the shell, so the sheen and roughness set
// here stay.
HairMaterial shell_material(fw::Color colour, const fw::Handle<fw::Image>& texture) {
  HairMaterial m = hair_material(colour, texture);
  m.base.perceptual_roughness = 0.82f;
  m.base.reflectance = 0.16f;
  m.extension.sheen = fw::Vec4(0.0f, 0.0f, 0.0f, 1.0f);
  return m;
}

HairMaterial card_material(fw::Color colour, const fw::Handle<fw::Image>& texture) {
  HairMaterial m = hair_material(colour, texture);
  m.base.perceptual_roughness = 0.68f;
  m.base.reflectance = 0.30f;
  m.base.diffuse_transmission = 0.001f;
  m.base.anisotropy_strength = 0.01f;
  // Replaced at the first card update.
  m.extension.sheen = fw::Vec4(0.4f, 0.08f, 0.04f, 0.6f);
  return m;
}

std::string card_entity_name(std::string_view group, std::uint64_t level) {
  return std::string(group) + " hair cards LOD" + std::to_string(level);
}

}  // namespace

// Also selects the turn in hair_fit, so the test that admits the research skin and the one that
// orients its hair cannot drift apart.
bool uses_research_skin_mesh(const DigitalHuman& human) {
  return digest_matches(human.mesh_source(2), research_skin_digest());
}

bool hair_supported(const DigitalHuman& human) {
  if (human.description == 0 || human.rig_asset_id != SUPPORTED_RIG) return false;
  if (human.skin_asset_id == RESEARCH_SKIN) return uses_research_skin_mesh(human);
  if (human.skin_asset_id == NEUTRAL_SKIN) return digest_matches(human.mesh_source(0), neutral_skin_digest());
  return false;
}

// The first match in list order wins. The result is a position in human.bones, the number
// head_bone_entity compares with HumanBone::index.
std::optional<std::uint64_t> head_bone_index(const DigitalHuman& human) {
  for (std::uint64_t i = 0; i < human.bones.size(); ++i) {
    if (is_head(human.bones[i].name)) return i;
  }
  return std::nullopt;
}

RigidPose bone_model_pose(const DigitalHuman& human, std::uint64_t bone) {
  // The chain from the bone up to its root; longer than the bone list only
  // through a parent loop.
  std::vector<std::uint64_t> chain;
  std::optional<std::uint64_t> at = bone;
  while (at) {
    // Checked before the push, so the chain holds at most one entry per bone. With three bones in
    // a loop the fourth step stops the program instead of running forever.
    if (*at >= human.bones.size() || chain.size() >= human.bones.size())
      fw::fatal("hair head bone chain leaves the bone list");
    chain.push_back(*at);
    at = human.bones[*at].parent;
  }
  RigidPose pose;
  // Walked backwards because compose needs the parent's pose first: a chain collected as 5, 3, 0
  // is composed as 0, 3, 5.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) pose = compose(pose, human.bones[*it]);
  return pose;
}

// Solves head * fit = target, where the target has the rotation `turn` and the turned reference
// point as its origin. Placed under the head bone at rest, the hair root therefore lands on that
// target in model space. With an unrotated head and no turn, the translation is simply
// REFERENCE_HEAD_POINT minus the head's translation. The conjugate is the inverse only for a unit
// quaternion.
RigidPose hair_fit(const RigidPose& head, bool research_turn) {
  const Quat turn = research_turn ? PACKAGE_TURN : Quat::IDENTITY;
  const Quat inverse = head.rotation.conjugate();
  return {inverse.mul_quat(turn), inverse.mul_vec3(turn.mul_vec3(REFERENCE_HEAD_POINT) - head.translation)};
}

// A higher density shortens the stride: a factor of 4 at density 1.5 gives ceil(2.67) = 3.
std::uint64_t card_stride(std::uint64_t level, float visual_density) {
  const double stride = std::ceil(static_cast<double>(LEVEL_FACTORS.at(level)) / static_cast<double>(visual_density));
  // Saturating: NaN and anything below 1 give 1, anything too large the maximum.
  if (!(stride >= 1.0)) return 1;
  // As a double this limit rounds to 2^64, the first value the cast below could not represent, so
  // equality has to saturate too.
  if (stride >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(stride);
}

// Channels are judged one by one: a non-finite one takes its default, which skips the exponent,
// while the others are still computed. update_hair_cards calls this with the same inputs and
// compares the result with the stored colour.
fw::Color hair_base_colour(const std::array<float, 3>& colour, const std::array<float, 3>& tint) {
  std::array<float, 3> c{};
  for (std::size_t i = 0; i < 3; ++i) {
    c[i] = std::isfinite(colour[i]) ? std::pow(std::clamp(colour[i], 0.001f, 1.0f), HAIR_COLOUR_EXPONENT)
                                    : HAIR_COLOUR_DEFAULTS[i];
  }
  std::array<float, 3> t{1.0f, 1.0f, 1.0f};
  // The tint is taken whole or not at all: one non-finite component leaves all three at 1. A
  // finite tint of (0.1, 1, 3) becomes (0.2, 1, 2).
  if (std::isfinite(tint[0]) && std::isfinite(tint[1]) && std::isfinite(tint[2])) {
    for (std::size_t i = 0; i < 3; ++i) t[i] = std::clamp(tint[i], 0.2f, 2.0f);
  }
  return fw::Color::linear_rgba(t[0] * c[0], t[1] * c[1], t[2] * c[2], 1.0f);
}

void attach_hair(fw::World& world, fw::Local<HairPackageCache> cache) {
  for (Entity character : entities_matching<fw::With<DigitalHuman>, fw::With<HairAttachment>, fw::Without<HairAttached>>(world)) {
    const DigitalHuman& human = *world.get<DigitalHuman>(character);
    // A character takes one hair path: a wardrobe haircut writes the same
    // rest guides, so the cards stay off while it has one.
    if (world.contains<WardrobeHair>(character)) {
      const HairStatus* status = world.get<HairStatus>(character);
      // Warns when the status changes to Unsupported, not on each run that finds the haircut still
      // there.
      if (status == nullptr || *status != HairStatus::Unsupported) {
        FW_WARN_F(LOG_TARGET, {{"entity", std::to_string(character.to_bits())}},
                  "Hair cards skipped: the character has a wardrobe haircut");
      }
      mark_unsupported(world, character);
      continue;
    }
    if (!hair_supported(human)) {
      mark_unsupported(world, character);
      continue;
    }
    const std::optional<std::uint64_t> head = head_bone_index(human);
    if (!head) {
      mark_unsupported(world, character);
      continue;
    }
    // Bones may not be spawned yet: tried again next run, silently.
    const std::optional<Entity> head_entity = head_bone_entity(world, character, *head);
    if (!head_entity) continue;

    // The system-local cache keeps the package between runs, so it is fetched for the first
    // character that gets this far and then reused.
    if (cache->package == nullptr) {
      cache->package = &builtin_hair_package();
      ++cache->parses;
    }
    const HairPackage& package = *cache->package;

    const RigidPose fit = hair_fit(bone_model_pose(human, *head), uses_research_skin_mesh(human));
    const fw::Handle<fw::Image> texture =
        world.resource<fw::AssetServer>().load<fw::Image>(fw::AssetPath(std::string(HAIR_DIFFUSE_TEXTURE_PATH)));
    // Copied, since `visible` is read again after the spawns below have changed the world.
    const HairAttachment request = *world.get<HairAttachment>(character);
    const fw::Color colour = hair_base_colour(human.hair_color, request.tint);

    HairAttached attached;
    attached.fit_rotation = fit.rotation;
    {
      // The block ends the hold on the material store before the world is used for spawning.
      auto materials = world.resource_mut<fw::Assets<HairMaterial>>();
      attached.shell_material = materials.write().add(shell_material(colour, texture));
      attached.card_material = materials.write().add(card_material(colour, texture));
    }

    const Entity root = world
                            .spawn(fw::Transform{.translation = fit.translation, .rotation = fit.rotation},
                                   fw::Visibility::Inherited, fw::Name(std::string(HAIR_ROOT_NAME)),
                                   fw::ChildOf{*head_entity})
                            .id();
    attached.root = root;

    const std::vector<const HairVertex*> scalp_refs = vertex_refs(package.scalp.vertices);
    fw::Handle<fw::Mesh> shell =
        world.resource_mut<fw::Assets<fw::Mesh>>().write().add(to_fw_mesh(build_card_mesh(scalp_refs, package.scalp.indices, false)));
    // Each mesh handle is recorded, because detach_hair removes from the store exactly what this
    // list names.
    attached.meshes.push_back(shell);
    HairVisual shell_visual;
    shell_visual.kind = HairVisualKind::Shell;
    shell_visual.owner = character;
    world.spawn(std::move(shell_visual), fw::Mesh3d{shell},
                lit_renderer::MeshMaterial3d<HairMaterial>{attached.shell_material}, fw::Transform::IDENTITY,
                request.visible ? fw::Visibility::Visible : fw::Visibility::Hidden,
                fw::Name(std::string(SCALP_SHELL_NAME)), fw::ChildOf{root});

    // Every level of each group is built up front, so a level change later needs just a visibility
    // switch. The number g is also the index update_hair_cards uses in HairAppearance::groups.
    for (std::uint64_t g = 0; g < std::size(HAIR_GROUP_NAMES); ++g) {
      const std::string name(HAIR_GROUP_NAMES[g]);
      const HairGroupData& group = package.groups.at(name);
      const float density = package.definitions.at(name).visual_density;
      for (std::uint64_t level = 0; level < LEVEL_FACTORS.size(); ++level) {
        CardMesh cards = build_group_cards(group, card_stride(level, density));
        // The rest arrays are copied out here, before `cards` is moved into the mesh below. Later
        // deformation starts from these copies, not from the last deformed shape.
        HairVisual visual{.kind = HairVisualKind::Cards,
                          .group = g,
                          .rest_positions = cards.positions,
                          .rest_normals = cards.normals,
                          .rest_tangents = cards.tangents,
                          .bindings = cards.bindings,
                          .owner = character,
                          .lod = level};
        fw::Handle<fw::Mesh> mesh = world.resource_mut<fw::Assets<fw::Mesh>>().write().add(to_fw_mesh(std::move(cards)));
        attached.meshes.push_back(mesh);
        // Spawned hidden; update_hair_cards decides which level of the group is shown.
        world.spawn(std::move(visual), fw::Mesh3d{mesh}, lit_renderer::MeshMaterial3d<HairMaterial>{attached.card_material},
                    fw::Transform::IDENTITY, fw::Visibility::Hidden, fw::Name(card_entity_name(name, level)),
                    fw::ChildOf{root});
      }
    }

    // The guides get the same fit as the root, so they are in the head bone's space. The revision
    // lets usable_motion reject motion simulated from other guides.
    HairGuideRest rest{fit_guide_points(package.guides, Vec3(1.0f, 1.0f, 1.0f), fit.rotation, fit.translation),
                       package.revision};
    // Settings the character already had are left as they are, and the flag tells detach_hair
    // whether to remove them. The local copy is needed because `attached` is moved away before the
    // flag is read.
    attached.added_physics_settings = !world.contains<HairPhysicsSettings>(character);
    const bool add_settings = attached.added_physics_settings;
    world.insert(character, std::move(attached), HairStatus::Ready, std::move(rest));
    if (add_settings) world.insert(character, HairPhysicsSettings::attached_hair());
  }
}

}  // namespace kelvo::digitaltwin::hair
