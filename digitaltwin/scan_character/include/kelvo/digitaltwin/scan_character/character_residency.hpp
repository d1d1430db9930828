#pragma once
// A character's working record: what is being loaded, what is shown, the
// two parts and the blink clock. Inserted by attach_residency, owned and
// written by the character system, removed by the orphan clean-up.

#include <array>
#include <cstdint>
#include <optional>

#include "fw/asset/handle.hpp"
#include "fw/ecs/entity.hpp"
#include "fw/scene/image.hpp"
#include "kelvo/digitaltwin/scan_character/character.hpp"
#include "kelvo/digitaltwin/scan_character/scan_geometry.hpp"

namespace kelvo::digitaltwin::scan_character {

// The four assets of one build and tier, held strongly while requested or
// shown.
struct ScanAssetSet {
  fw::Handle<ScanGeometry> body_geometry;
  fw::Handle<ScanGeometry> eyes_geometry;
  fw::Handle<fw::Image> skin_texture;
  fw::Handle<fw::Image> eye_texture;
  BodySex sex = BodySex::Male;
  QualityTier tier = QualityTier::Eco;

  // Body geometry, eyes geometry, skin texture, eye texture: the order in
  // which they are requested and their load states are read.
  std::array<fw::UntypedAssetId, 4> ids() const {
    return {body_geometry.untyped_id(), eyes_geometry.untyped_id(), skin_texture.untyped_id(),
            eye_texture.untyped_id()};
  }
};

struct BlinkState {
  std::uint32_t started = 0;  // 1 once set up
  std::uint32_t seed = 0;
  std::uint32_t count = 0;  // blinks so far
  float timer = 0.0f;       // seconds to the next blink; negative while one runs
  friend bool operator==(const BlinkState&, const BlinkState&) = default;
};

struct CharacterResidency {
  BlinkState blink{};
  std::optional<ScanAssetSet> pending;
  std::optional<ScanAssetSet> resident;
  std::optional<fw::Entity> body_part;
  std::optional<fw::Entity> eyes_part;
  bool skinned = false;  // the resident meshes carry skin weights
  VariantFlags flags{};
  ScanFace face{};
};

}  // namespace kelvo::digitaltwin::scan_character
