#pragma once
// The frame's clustered decal list: every visible decal, then the spot,
// point and directional light textures, as the 112-byte records of
// mesh_view_types.wesl's ClusteredDecal, with their images numbered densely
// in first-use order. Rebuilt from scratch every frame by the extraction;
// the upload writes the records (or one placeholder) to the GPU buffer.
//
// A transform with a singular basis has no inverse: such a decal or light
// texture gets no record (a NaN local_from_world would give NaN cluster
// bounds), and the first one in the process logs a warning.

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fw/ecs/entity.hpp"
#include "fw/math/affine3a.hpp"
#include "fw/math/mat4.hpp"
#include "fw/math/vec3.hpp"
#include "fw/scene/clustered_decal.hpp"

namespace kelvo::lit_renderer {

// The shader record, byte for byte (112 bytes, stride 112).
struct ClusteredDecalRecord {
  fw::Mat4 local_from_world = fw::Mat4::IDENTITY;
  std::int32_t base_color_texture_index = -1;
  std::int32_t normal_map_texture_index = -1;
  std::int32_t metallic_roughness_texture_index = -1;
  std::int32_t emissive_texture_index = -1;
  fw::Vec3 world_position{};
  float bounding_sphere_radius = 0;
  std::uint32_t tag = 0;
  std::uint32_t pad_a = 0;
  std::uint32_t pad_b = 0;
  std::uint32_t pad_c = 0;
};
static_assert(sizeof(ClusteredDecalRecord) == 112);

struct RenderClusteredDecals {
  std::vector<fw::AssetId<fw::Image>> textures;
  std::vector<ClusteredDecalRecord> decals;
  std::unordered_map<fw::AssetId<fw::Image>, std::uint32_t> texture_indices;
  std::unordered_map<fw::Entity, std::uint32_t> decal_indices;
  // Leading records that are decals proper; light textures follow.
  std::uint32_t decal_count = 0;

  void clear();
};

// One main-world entity as the extraction's queries yield it.
template <class Component>
struct DecalSource {
  std::optional<fw::Entity> render_entity;  // the render-world counterpart
  const Component* component = nullptr;
  fw::Affine3A transform = fw::Affine3A::IDENTITY;
  bool visible = false;
};

struct ClusteredDecalSources {
  std::span<const DecalSource<fw::ClusteredDecal>> decals;
  std::span<const DecalSource<fw::SpotLightTexture>> spot_textures;
  std::span<const DecalSource<fw::PointLightTexture>> point_textures;
  std::span<const DecalSource<fw::DirectionalLightTexture>> directional_textures;
};

// The once-per-process flag of the singular-transform warning. Tests pass
// their own.
std::atomic<bool>& singular_decal_warning_flag() noexcept;

// Clears `out` and fills it from this frame's sources.
void extract_clustered_decals(const ClusteredDecalSources& sources, RenderClusteredDecals& out,
                              std::atomic<bool>& warned);
void extract_clustered_decals(const ClusteredDecalSources& sources, RenderClusteredDecals& out);

// The record of an entity at `transform`, its texture indices still -1.
// False (and no record) when the transform's basis is singular or not finite.
bool clustered_decal_placement(const fw::Affine3A& transform, ClusteredDecalRecord& record);

// What the upload writes: the records, or one placeholder (identity
// matrix, texture indices 0, everything else 0) when there are none.
std::vector<ClusteredDecalRecord> clustered_decal_upload(const RenderClusteredDecals& decals);

// For prepare_clustered_decals: the record index of each render entity that
// carries a decal component and has a record this frame.
std::vector<std::pair<fw::Entity, std::uint32_t>> clustered_decal_object_indices(
    std::span<const fw::Entity> decal_entities, const RenderClusteredDecals& decals);

}  // namespace kelvo::lit_renderer
