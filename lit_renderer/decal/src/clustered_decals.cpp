/*
 * Turns the frame's decals and light textures into one array of GPU records with lookup tables
 * beside it. extract_clustered_decals empties the list, then runs append once per kind of source;
 * append filters, computes the placement and lets a callback per kind set texture indices and tag.
 * A record's position in the array is the index stored for its entity, so nothing may reorder the
 * array afterwards. The upload and object-index functions only read the finished list.
 */
#include "kelvo/lit_renderer/decal/clustered_decals.hpp"

#include <cmath>

#include "fw/core/log.hpp"

namespace kelvo::lit_renderer {

namespace {

constexpr const char* LOG_TARGET = "volmar_pbr::decal::clustered";

bool finite(const fw::Mat4& m) {
  for (const fw::Vec4& c : {m.x_axis, m.y_axis, m.z_axis, m.w_axis}) {
    if (!std::isfinite(c.x) || !std::isfinite(c.y) || !std::isfinite(c.z) || !std::isfinite(c.w)) return false;
  }
  return true;
}

// The image's index in the frame's texture list, appended on first use.
std::int32_t texture_index(const std::optional<fw::Handle<fw::Image>>& image, RenderClusteredDecals& out) {
  if (!image) return -1;
  const fw::AssetId<fw::Image> id = image->id();
  // The list's size before the append is the new image's index. Images A, B, A yield 0, 1, 0 and a
  // list of two.
  const auto [it, added] = out.texture_indices.try_emplace(id, static_cast<std::uint32_t>(out.textures.size()));
  if (added) out.textures.push_back(id);
  return static_cast<std::int32_t>(it->second);
}

template <class Component, class Fill>
void append(std::span<const DecalSource<Component>> sources, RenderClusteredDecals& out, std::atomic<bool>& warned,
            const Fill& fill) {
  for (const DecalSource<Component>& s : sources) {
    // Skipped sources use up no index: visible, hidden, visible gives records 0 and 1.
    if (!s.render_entity || !s.visible || s.component == nullptr) continue;
    ClusteredDecalRecord record;
    if (!clustered_decal_placement(s.transform, record)) {
      // exchange returns the previous value, so a single caller logs even when several race;
      // relaxed order is enough because the flag guards no other data.
      if (!warned.exchange(true, std::memory_order_relaxed)) {
        FW_WARN(LOG_TARGET, "A clustered decal or light texture has a singular transform (determinant {}); it is "
                "skipped while the transform stays singular", s.transform.matrix3.determinant());
      }
      // Leaving before fill keeps a skipped source's images out of the texture list.
      continue;
    }
    fill(*s.component, record);
    // Must precede the push_back, while the size still equals this record's position. If an entity
    // occurs twice, both records stay and the map names the later one.
    out.decal_indices[*s.render_entity] = static_cast<std::uint32_t>(out.decals.size());
    out.decals.push_back(record);
  }
}

}  // namespace

// The lists and maps must be emptied together: a leftover texture_indices entry would hand out an
// index into a list that no longer holds the image.
void RenderClusteredDecals::clear() {
  textures.clear();
  decals.clear();
  texture_indices.clear();
  decal_indices.clear();
  decal_count = 0;
}

std::atomic<bool>& singular_decal_warning_flag() noexcept {
  static std::atomic<bool> warned{false};
  return warned;
}

bool clustered_decal_placement(const fw::Affine3A& transform, ClusteredDecalRecord& record) {
  const float det = transform.matrix3.determinant();
  // The first test catches zero, the second NaN and infinity.
  if (!(det != 0.0f) || !std::isfinite(det)) return false;
  record.local_from_world = transform.inverse().to_mat4();
  // The determinant covers only the basis, so a non-finite translation, or an inverse that
  // overflows, shows up here. The record already holds the rejected matrix by then, and the caller
  // must discard it.
  if (!finite(record.local_from_world)) return false;
  record.world_position = {transform.translation.x, transform.translation.y, transform.translation.z};
  // The length of the scale vector: the box's half diagonal is half of it,
  // so the sphere is generous by a factor of two.
  const fw::Mat3A& m = transform.matrix3;
  // With scale (2, 2, 1) this is sqrt(4 + 4 + 1) = 3, against a half diagonal of 1.5. Rotation
  // does not change it, as only the axis lengths count.
  record.bounding_sphere_radius =
      std::sqrt(m.x_axis.length_squared() + m.y_axis.length_squared() + m.z_axis.length_squared());
  return true;
}

void extract_clustered_decals(const ClusteredDecalSources& sources, RenderClusteredDecals& out,
                              std::atomic<bool>& warned) {
  out.clear();
  append(sources.decals, out, warned, [&](const fw::ClusteredDecal& d, ClusteredDecalRecord& r) {
    r.base_color_texture_index = texture_index(d.base_color_texture, out);
    r.normal_map_texture_index = texture_index(d.normal_map_texture, out);
    r.metallic_roughness_texture_index = texture_index(d.metallic_roughness_texture, out);
    r.emissive_texture_index = texture_index(d.emissive_texture, out);
    r.tag = d.tag;
  });
  // Has to be taken between the decals and the light textures: 3 decals and 2 light textures give
  // 3, with the light textures at 3 and 4.
  out.decal_count = static_cast<std::uint32_t>(out.decals.size());
  // Light textures set only the base colour index; the other three stay -1. The meaning of tag
  // depends on the kind of source.
  append(sources.spot_textures, out, warned, [&](const fw::SpotLightTexture& t, ClusteredDecalRecord& r) {
    r.base_color_texture_index = texture_index(t.image, out);
    r.tag = 0;
  });
  append(sources.point_textures, out, warned, [&](const fw::PointLightTexture& t, ClusteredDecalRecord& r) {
    r.base_color_texture_index = texture_index(t.image, out);
    r.tag = static_cast<std::uint32_t>(t.cubemap_layout);
  });
  append(sources.directional_textures, out, warned, [&](const fw::DirectionalLightTexture& t, ClusteredDecalRecord& r) {
    r.base_color_texture_index = texture_index(t.image, out);
    r.tag = t.tiled ? 1u : 0u;
  });
}

void extract_clustered_decals(const ClusteredDecalSources& sources, RenderClusteredDecals& out) {
  extract_clustered_decals(sources, out, singular_decal_warning_flag());
}

std::vector<ClusteredDecalRecord> clustered_decal_upload(const RenderClusteredDecals& decals) {
  if (!decals.decals.empty()) return decals.decals;
  // One record keeps the storage buffer from being empty.
  ClusteredDecalRecord placeholder;
  placeholder.base_color_texture_index = placeholder.normal_map_texture_index = 0;
  placeholder.metallic_roughness_texture_index = placeholder.emissive_texture_index = 0;
  return {placeholder};
}

std::vector<std::pair<fw::Entity, std::uint32_t>> clustered_decal_object_indices(
    std::span<const fw::Entity> decal_entities, const RenderClusteredDecals& decals) {
  std::vector<std::pair<fw::Entity, std::uint32_t>> out;
  if (decals.decal_indices.empty()) return out;
  // The result follows the order of decal_entities, and entities without a record are left out.
  for (const fw::Entity e : decal_entities) {
    const auto it = decals.decal_indices.find(e);
    if (it != decals.decal_indices.end()) out.emplace_back(e, it->second);
  }
  return out;
}

}  // namespace kelvo::lit_renderer
