#pragma once
// What the wardrobe keeps per character: the built garment of every slot
// with the key it was built from, and the values handed to the garment
// builders. WardrobeStatus (the totals the game reports) lives with the
// outfit in the catalog library.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "fw/asset/handle.hpp"
#include "fw/ecs/entity.hpp"
#include "fw/scene/mesh.hpp"
#include "kelvo/digitaltwin/apparel/catalog/wardrobe_outfit.hpp"
#include "kelvo/digitaltwin/apparel/garment_cloth.hpp"
#include "kelvo/digitaltwin/garments/garment_dispatch.hpp"
#include "kelvo/lit_renderer/standard_material.hpp"

namespace kelvo::apparel {

// Per-tier mesh resolution (segments, rings, detailed, ultra).
using GarmentQuality = garments::MeshDetail;
// The layering values of the worn garments, handed whole to the builders.
using GarmentLayering = garments::OutfitContext;

// One built garment and the key it was built from.
struct WardrobeSlotMesh {
  std::optional<GarmentCloth> cloth;
  // Layering key.
  std::uint64_t trousers_equipped = 0;
  std::uint64_t trousers_row = 0;  // compared only when trousers_equipped is 1
  std::uint32_t has_top = 0;
  float top_hem = 0.0f, top_ease = 0.0f, top_sleeve = 0.0f;  // compared only when has_top is 1
  std::array<float, 5> layer_key{};
  std::uint8_t layer_flag = 0;
  // What the mesh was built from and for.
  std::string garment_id;
  std::uint8_t sex = 0;
  bool skinned = false;
  std::uint8_t tier = 255;
  fw::Handle<fw::Mesh> mesh;
  fw::Handle<lit_renderer::StandardMaterial> material;
  std::optional<fw::Handle<fw::Mesh>> first_person_mesh;
  std::optional<fw::Handle<lit_renderer::StandardMaterial>> tinted_material;
  fw::Entity entity = fw::Entity::PLACEHOLDER;
  std::uint64_t triangles = 0;
  // Parts of a top's or coat's detail pass (collars, fastenings, pockets,
  // stitching) in the built mesh; 0 for other garments and authored meshes.
  std::uint64_t detail_parts = 0;
  std::array<std::uint8_t, 4> dye{0, 0, 0, 0};
  bool first_person = false;
};

// Six entries in slot order; an entry exists exactly while its garment
// entity does.
struct WardrobeMeshes {
  std::array<std::optional<WardrobeSlotMesh>, SLOT_COUNT> slots{};

  std::size_t garments() const noexcept;
  std::uint64_t garment_triangles() const noexcept;
  std::uint64_t cloth_particles() const noexcept;
};

// The status counts of the entries, with the tier written and the
// displacement left at 0 for the cloth motion to set.
WardrobeStatus status_of(const WardrobeMeshes& meshes, std::uint8_t tier) noexcept;

}  // namespace kelvo::apparel
