#pragma once
// The components of a scanned character that other subsystems (garments,
// hair, the game) read or write. The character's own working record
// (CharacterResidency) lives with the systems that own it.
//
// The game inserts ScanCharacter (and optionally ScanFace and
// ScanFirstPerson); everything else here is written by the character
// systems.

#include <array>
#include <cstdint>
#include <optional>

#include "fw/ecs/component.hpp"
#include "fw/ecs/entity.hpp"
#include "fw/scene/render_layers.hpp"
#include "fw/scene/visibility.hpp"
#include "fw/transform/transform.hpp"
#include "kelvo/digitaltwin/scan_character/body.hpp"

namespace kelvo::digitaltwin::scan_character {


// Eleven face-shaping displacements, each in millimetres (value x 0.001 m).
// All zero is the scanned face unchanged.
struct ScanFace {
  std::int8_t jaw_width = 0;
  std::int8_t cheek_width = 0;
  std::int8_t nose_depth = 0;
  std::int8_t nose_width = 0;
  std::int8_t nose_height = 0;
  std::int8_t eye_width = 0;
  std::int8_t eye_height = 0;
  std::int8_t eye_tilt = 0;
  std::int8_t brow_lift = 0;
  std::int8_t brow_arch = 0;
  std::int8_t brow_stretch = 0;

  // Field k in declaration order (0..10).
  std::array<std::int8_t, 11> fields() const noexcept {
    return {jaw_width, cheek_width, nose_depth, nose_width, nose_height, eye_width,
            eye_height, eye_tilt,   brow_lift,  brow_arch,  brow_stretch};
  }
  bool is_neutral() const noexcept { return *this == ScanFace{}; }
  friend bool operator==(const ScanFace&, const ScanFace&) = default;
};

struct CharacterAssetStatus {
  std::uint64_t resident_bytes = 0;  // body + eyes geometry files
  std::uint64_t body_triangles = 0;
  float eyelid = 0.0f;  // 0 open .. 1 closed
  ScanFace resident_face{};
  std::uint8_t target_tier = 255;    // last chosen tier; 255 before the first choice
  std::uint8_t resident_tier = 255;  // tier shown; 255 = nothing shown
  std::uint8_t resident_sex = 2;     // BodySex shown; 2 = nothing shown
  bool failed = false;               // an asset of the pending set failed to load

  // The body shown, when one is.
  std::optional<BodySex> resident_body() const noexcept {
    if (resident_tier == 255 || resident_sex > 1) return std::nullopt;
    return static_cast<BodySex>(resident_sex);
  }
  friend bool operator==(const CharacterAssetStatus&, const CharacterAssetStatus&) = default;
};

// A scanned character: its build and the highest tier it may show. The tier
// shown follows distance and the engine's quality (the character system).
struct ScanCharacter {
  BodySex sex = BodySex::Male;
  QualityTier tier = QualityTier::Ultra;

  using Required = fw::Require<fw::Transform, fw::Visibility, CharacterAssetStatus>;
  friend bool operator==(const ScanCharacter&, const ScanCharacter&) = default;
};

// Marker: the character is seen in first person (the game decides when).
// The body is rebuilt as arms only and its occluders are hidden.
struct ScanFirstPerson {};

// On a child entity (the eyes, lower-body garments, shoes, hats, backpacks,
// haircuts): hidden while `owner` has ScanFirstPerson.
struct ScanViewOccluder {
  fw::Entity owner;
  friend bool operator==(const ScanViewOccluder&, const ScanViewOccluder&) = default;
};

// The render layers an occluder had before it was hidden (none: it had no
// RenderLayers). Present exactly while the occluder is hidden.
struct SavedViewLayers {
  std::optional<fw::RenderLayers> layers;
};

// On every mesh child that the rig drives; carries the build the mesh was
// made for. Always inserted with a hidden Visibility: the skin binder shows
// it once a rig of that build exists.
struct ScanSkin {
  BodySex sex = BodySex::Male;
  friend bool operator==(const ScanSkin&, const ScanSkin&) = default;
};

// The garment- and view-dependent part of a mesh variant key.
struct VariantFlags {
  bool first_person = false;
  bool covers_arm_20 = false;
  bool covers_arm_30 = false;
  bool covers_arm_43 = false;
  std::uint8_t hem_class = 0;  // 0 nothing hidden .. 4 hidden from 0.45 m down

  friend bool operator==(const VariantFlags&, const VariantFlags&) = default;
};

}  // namespace kelvo::digitaltwin::scan_character
