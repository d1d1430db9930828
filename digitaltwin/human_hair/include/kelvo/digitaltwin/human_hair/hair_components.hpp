#pragma once
// The components of built-in hair cards on a digital human. The request is
// `HairAttachment` (a hair-physics record, beside `DigitalHuman`); the
// hair-card systems answer it with `HairStatus`, and once built with
// `HairAttached` on the character and `HairVisual` on each hair mesh entity.
//
// A character has `HairAttached`, `HairStatus` and `HairGuideRest` together
// or none of them, except that `HairStatus::Unsupported` may stand alone.
// Every mesh and both materials of `HairAttached` belong to that character
// alone; detaching removes them.

#include <array>
#include <cstdint>
#include <vector>

#include "fw/asset/handle.hpp"
#include "fw/ecs/entity.hpp"
#include "fw/math/quat.hpp"
#include "fw/math/vec3.hpp"
#include "fw/math/vec4.hpp"
#include "fw/scene/mesh.hpp"
#include "kelvo/digitaltwin/hair/card_geometry.hpp"
#include "kelvo/digitaltwin/human_hair/hair_material.hpp"

namespace kelvo::digitaltwin::hair {

// Optional look of a character's cards. Scales are clamped to 0..2 where
// used, 1 when not finite. Without it: all groups shown, both scales 1.
struct HairAppearance {
  std::array<bool, 4> groups{true, true, true, true};  // fringe, side, back, crown
  float sheen_scale = 1.0f;
  float secondary_scale = 1.0f;
};

// Written by attach_hair; Unsupported is tried again every frame while the
// character has no hair.
enum class HairStatus : std::uint8_t { Ready = 0, Unsupported = 1 };

struct HairAttached {
  fw::Quat fit_rotation = fw::Quat::IDENTITY;  // hair root against the head bone
  std::vector<fw::Handle<fw::Mesh>> meshes;    // the scalp shell, then the twelve card meshes
  fw::Handle<HairMaterial> shell_material;
  fw::Handle<HairMaterial> card_material;
  fw::Entity root = fw::Entity::PLACEHOLDER;  // child of the head bone entity
  bool added_physics_settings = false;        // attach_hair inserted HairPhysicsSettings
};

enum class HairVisualKind : std::uint8_t { Shell = 0, Cards = 1 };

// On every hair mesh entity. A card entity's four lists have one element
// per mesh vertex (hair-root space); the shell's are empty and its lod 0.
struct HairVisual {
  HairVisualKind kind = HairVisualKind::Shell;
  std::uint64_t group = 0;  // 0 fringe, 1 side, 2 back, 3 crown
  std::vector<fw::Vec3> rest_positions;
  std::vector<fw::Vec3> rest_normals;
  std::vector<fw::Vec4> rest_tangents;
  std::vector<GuideBinding> bindings;
  fw::Entity owner = fw::Entity::PLACEHOLDER;
  std::uint64_t lod = 0;  // 0 fewest cards .. 2 all cards
  bool deformed = false;  // the mesh holds bent, not rest, vertex data
};

}  // namespace kelvo::digitaltwin::hair
