#pragma once
// The wardrobe mesh system: every frame, per resident scanned character,
// the layering of its outfit, then per slot a comparison of what the
// garment needs now with the key it was built from. A changed key
// rebuilds the garment in one go (builder or authored mesh, cloth state,
// engine mesh, skin weights, first-person sleeves, fabric material and
// tint, child entity); a changed dye only re-tints, a first-person toggle
// only swaps the mesh shown. Unchanged characters write nothing.

#include <array>
#include <cstdint>
#include <span>

#include "fw/asset/assets.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/scene/bounds.hpp"
#include "fw/scene/image.hpp"
#include "fw/scene/mesh.hpp"
#include "kelvo/digitaltwin/apparel/catalog/wardrobe_outfit.hpp"
#include "kelvo/digitaltwin/apparel/material/fabric_library.hpp"
#include "kelvo/digitaltwin/apparel/wardrobe_meshes.hpp"
#include "kelvo/digitaltwin/garments/outfit_context.hpp"
#include "kelvo/digitaltwin/scan_character/character.hpp"
#include "kelvo/digitaltwin/scan_character/rig.hpp"
#include "kelvo/lit_renderer/standard_material.hpp"

namespace kelvo::apparel {

// The layering of an outfit: what the builders take, plus the two hem
// limits of the authored trousers.
struct WardrobeLayering {
  GarmentLayering context;
  // max(shoe cuff, boot top) (the cuff when unordered) and that + 0.055.
  float hem_floor = 0.0f;
  float trouser_hem_limit = 0.055f;
};
WardrobeLayering wardrobe_layering(const WardrobeOutfit& outfit);
// The same from the worn rows.
WardrobeLayering wardrobe_layering(const garments::apparel::WornRows& worn);

// The layering key of one slot, as a WardrobeSlotMesh stores it.
struct SlotKey {
  std::uint64_t trousers_equipped = 0;
  std::uint64_t trousers_row = 0;
  std::uint32_t has_top = 0;
  float top_hem = 0.0f, top_ease = 0.0f, top_sleeve = 0.0f;
  std::array<float, 5> layer_key{};
  std::uint8_t layer_flag = 0;
};
SlotKey slot_key(GarmentSlot slot, const GarmentLayering& layering);
// Whether an entry built from `built` must be rebuilt for `now` (the
// layering part of the comparison; floats compared exactly).
bool slot_key_changed(const WardrobeSlotMesh& built, const SlotKey& now) noexcept;

// The box of a garment entity: the positions' bounds, grown for the cloth's
// reach: (0.61, 0.13, 0.65) when it follows the rig and is pushed out of the
// legs, 0.3 when it follows the rig, 0.11 otherwise, nothing without cloth.
fw::Aabb garment_bounds(std::span<const fw::Vec3> positions, const GarmentCloth* cloth) noexcept;

// A dye-tinted copy of `base` (which the fabric library keeps resident,
// fatal "resident fabric" otherwise): base colour = the base's linear colour
// times the dye's linear colour divided by the garment's colour per channel
// (divisor at least 0.018, quotient at most 30), with the base's alpha.
fw::Handle<lit_renderer::StandardMaterial> tint_garment_material(
    fw::Assets<lit_renderer::StandardMaterial>& materials, const fw::Handle<lit_renderer::StandardMaterial>& base,
    fw::Vec3 garment_color, GarmentDye dye);

// Removes one entry: despawns its entity and removes its mesh at once (the
// removed event is recorded); the other handles go with the entry.
void remove_slot_entry(std::optional<WardrobeSlotMesh>& slot, fw::Commands& commands, fw::Assets<fw::Mesh>& meshes);

using WardrobeQuery =
    fw::Query<std::tuple<fw::Entity, const WardrobeOutfit&, const digitaltwin::scan_character::CharacterAssetStatus&,
                         fw::Mut<WardrobeStatus>, fw::Mut<WardrobeMeshes>,
                         fw::Has<digitaltwin::scan_character::ScanLocomotion>,
                         fw::Has<digitaltwin::scan_character::ScanFirstPerson>>,
              fw::With<digitaltwin::scan_character::ScanCharacter>>;

void update_wardrobe_meshes(fw::Commands commands, fw::ResMut<fw::Assets<fw::Mesh>> meshes,
                            fw::ResMut<fw::Assets<lit_renderer::StandardMaterial>> materials,
                            fw::ResMut<fw::Assets<fw::Image>> images, fw::ResMut<material::FabricLibrary> library,
                            WardrobeQuery characters);

}  // namespace kelvo::apparel
