/*
 * Builds the standard material of a city mesh part from its kind, its roughness and metallic steps
 * and the current surface settings. new_part_material sets the values that depend on the part
 * alone, then hands the material to apply_part_surface, which lays emission, relief, wetness and
 * response maps over it, so the later values win. part_standard_material puts a cache in front,
 * keyed by the part info, so equal parts share one material. The last function turns a list of
 * kinds into baked response images paired with their kinds.
 */
#include "kelvo/game/world/city_surfaces.hpp"

#include <algorithm>
#include <cmath>

#include "fw/core/fatal.hpp"
#include "kelvo/game/materials/scene_asset_factories.hpp"
#include "kelvo/game/render_assets/baked_texture_pack.hpp"

namespace kelvo::game::world {

namespace {

using lit_renderer::AlphaMode;
using lit_renderer::OpaqueRendererMethod;
using lit_renderer::StandardMaterial;
using lit_renderer::UvChannel;

// One row of the per-kind surface table.
struct KindSurface {
  std::uint64_t kind;
  bool wet_lowers_relief;
  bool wet_applies;
  float relief_depth;
  float tint[3];
  float wet_roughness_cap;
  float reflectance;
  float clearcoat;  // at relief mode 2 or 3
};

// A kind without a row keeps the colour, roughness and reflectance its material already had,
// because apply_part_surface returns before touching them. None of these kinds appears in
// EMISSIONS, so a part either glows or weathers, not both.
constexpr KindSurface KIND_SURFACES[] = {
    {2, true, true, 0.0055f, {0.64f, 0.68f, 0.71f}, 0.57f, 0.47f, 0.33f},
    {4, true, true, 0.0015f, {0.59f, 0.62f, 0.65f}, 0.54f, 0.38f, 0.25f},
    {6, true, true, 0.005f, {0.64f, 0.68f, 0.71f}, 0.68f, 0.47f, 0.0f},
    {7, false, false, 0.004f, {0.64f, 0.68f, 0.71f}, 0.57f, 0.47f, 0.0f},
    {8, true, false, 0.0f, {0.64f, 0.68f, 0.71f}, 0.57f, 0.38f, 0.0f},
    {9, false, true, 0.0018f, {0.84f, 0.83f, 0.81f}, 0.83f, 0.43f, 0.0f},
    {10, false, true, 0.0065f, {0.73f, 0.70f, 0.68f}, 0.66f, 0.5f, 0.0f},
    {11, false, false, 0.007f, {0.64f, 0.68f, 0.71f}, 0.57f, 0.38f, 0.0f},
    {19, true, true, 0.0024f, {0.74f, 0.77f, 0.80f}, 0.47f, 0.47f, 0.33f},
    {21, false, true, 0.0038f, {0.72f, 0.68f, 0.65f}, 0.74f, 0.43f, 0.0f},
    {22, false, true, 0.005f, {0.83f, 0.85f, 0.88f}, 0.39f, 0.5f, 0.32f},
};

const KindSurface* kind_surface(std::uint64_t kind) {
  for (const KindSurface& k : KIND_SURFACES)
    if (k.kind == kind) return &k;
  return nullptr;
}

struct Emission {
  std::uint64_t kind;
  float r, g, b;
};
constexpr Emission EMISSIONS[] = {{12, 3.8f, 1.65f, 0.48f},  {13, 3.1f, 2.45f, 1.48f},   {14, 0.3f, 0.13f, 0.045f},
                                  {15, 0.012f, 0.085f, 0.071f}, {16, 2.4f, 1.45f, 0.75f}, {24, 740.0f, 415.0f, 152.0f},
                                  {25, 645.0f, 618.0f, 553.0f}};

bool one_of(std::uint64_t kind, std::initializer_list<std::uint64_t> kinds) {
  return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

// The floor takes hold at 0 and 1 steps: 1 step gives 0.125, raised to 0.15, while 2 steps give
// 0.25.
float base_roughness(const CityMeshPartInfo& info) { return std::fmax(info.roughness_steps * 0.125f, 0.15f); }

template <class K, class V>
std::optional<V> entry(const std::map<K, V>& map, const K& key) {
  const auto it = map.find(key);
  return it == map.end() ? std::nullopt : std::optional<V>(it->second);
}

}  // namespace

float surface_wetness(std::uint8_t weather_code) {
  if (weather_code == 5) return 0.57f;
  if (weather_code == 6) return 1.0f;
  return 0.0f;
}

// For a kind with a row, each texture slot handled here is either set or reset, so nothing from
// earlier settings stays behind when this runs again on the same material.
void apply_part_surface(SurfaceSettings settings, const CityMeshPartInfo& info, StandardMaterial& m,
                        const std::optional<ImageHandle>& terrain_map, const std::optional<ImageHandle>& response_image,
                        const std::optional<ImageHandle>& depth_image) {
  const bool lights_on = (settings[0] & 1u) != 0;
  const std::uint8_t relief_mode = settings[1];
  const float level = static_cast<float>(settings[3]);
  const std::uint64_t kind = info.kind;

  for (const Emission& e : EMISSIONS) {
    if (e.kind != kind) continue;
    float f = 1.0f;
    if (kind == 14 || kind == 16) f = 0.63f;
    if (kind == 15 && !lights_on) f = 0.0f;
    // At level 60, kind 14 gets 60 / 120 * 0.63 = 0.315 of its table colour. Kind 15 goes dark
    // when the lights bit is off.
    const float s = level / 120.0f * f;
    m.emissive = fw::LinearRgba{s * e.r, s * e.g, s * e.b, 1.0f};
  }

  // Mode 2 gives depth to three kinds only, with half the layers of mode 3.
  const bool relief = (relief_mode == 3 && one_of(kind, {2, 4, 6, 7, 9, 10, 11, 19, 21, 22})) ||
                      (relief_mode == 2 && one_of(kind, {2, 7, 10}));
  m.depth_map = relief ? depth_image : std::nullopt;
  m.max_parallax_layer_count = relief ? (relief_mode == 3 ? 12.0f : 6.0f) : 0.0f;
  m.parallax_preserve_secondary_uv = m.depth_map.has_value();

  const KindSurface* row = kind_surface(kind);
  if (!row) return;
  // With wet_applies off, w stays 0 and every blend below falls to its dry end.
  const float w = row->wet_applies ? surface_wetness(settings[2]) : 0.0f;
  // The terrain map outranks the response image. It is read through Uv1 and the response image
  // through Uv0, so texture and channel must change together.
  const bool terrain_counts = relief_mode > 1 && info.on_terrain_map && terrain_map.has_value();
  const bool response_counts = relief_mode != 0 && response_image.has_value();
  if (terrain_counts) {
    m.occlusion_texture = terrain_map;
    m.occlusion_channel = UvChannel::Uv1;
  } else if (response_counts) {
    m.occlusion_texture = response_image;
    m.occlusion_channel = UvChannel::Uv0;
  } else {
    m.occlusion_texture.reset();
  }
  // Terrain roughness needs some wetness: a dry part on the terrain map takes occlusion from that
  // map but roughness from the response image, if there is one.
  const bool terrain_roughness = terrain_counts && w > 0.0f;
  if (terrain_roughness) {
    m.metallic_roughness_texture = terrain_map;
    m.metallic_roughness_channel = UvChannel::Uv1;
  } else if (response_counts) {
    m.metallic_roughness_texture = response_image;
    m.metallic_roughness_channel = UvChannel::Uv0;
  } else {
    m.metallic_roughness_texture.reset();
  }

  m.parallax_depth_scale = row->relief_depth * (row->wet_lowers_relief ? 1.0f - 0.39f * w : 1.0f);
  // Dry is plain white and full wetness is the row's tint: for kind 2 at w = 0.57, red is 0.64 *
  // 0.57 + 0.43 = 0.7948. This replaces the colour and alpha set by new_part_material.
  m.base_color = fw::Color::linear_rgba(row->tint[0] * w + 1.0f - w, row->tint[1] * w + 1.0f - w,
                                        row->tint[2] * w + 1.0f - w, 1.0f);
  float r = base_roughness(info);
  if (response_counts) r = std::fmin(r * 1.12f, 1.0f);
  const float cap = terrain_roughness ? 0.91f * r : row->wet_roughness_cap;
  float capped = std::fmin(r, cap);
  if (std::isnan(capped)) capped = cap;
  // For kind 2 with r = 0.75, w = 0.57 and the row's cap of 0.57, this gives 0.57 * 0.57 + 0.75 *
  // 0.43 = 0.6474. A part already smoother than the row's cap keeps its roughness.
  m.perceptual_roughness = capped * w + r * (1.0f - w);
  m.reflectance = 0.36f * w + row->reflectance * (1.0f - w);
  m.clearcoat = (relief_mode == 2 || relief_mode == 3 ? row->clearcoat : 0.0f) * w;
  m.clearcoat_perceptual_roughness = 0.2f * w + 0.31f * (1.0f - w);
}

StandardMaterial new_part_material(const CitySurfaces& surfaces, const CityMeshPartInfo& info) {
  const std::uint64_t kind = info.kind;
  StandardMaterial m;
  // Kind 3 has no row in KIND_SURFACES, so its alpha of 0.44 survives apply_part_surface.
  m.base_color = fw::Color::srgba(1.0f, 1.0f, 1.0f, kind == 3 ? 0.44f : 1.0f);
  if (const auto images = entry(surfaces.surface_images, kind)) {
    m.base_color_texture = images->first;
    m.normal_map_texture = images->second;
  } else if (kind == 5) {
    m.base_color_texture = surfaces.leaf_atlas;
  }
  m.alpha_mode = kind == 5 ? AlphaMode::mask(0.39f) : kind == 3 ? AlphaMode::of(AlphaMode::Kind::Blend) : AlphaMode::opaque();
  m.double_sided = one_of(kind, {5, 7, 9, 10, 21, 22});
  m.reflectance = kind == 5 ? 0.27f : 0.5f;
  m.diffuse_transmission = kind == 5 ? 0.13f : 0.0f;
  m.perceptual_roughness = base_roughness(info);
  m.metallic = info.metallic_steps * 0.25f;
  // Kind 1 has no row either, so these fixed values stand whatever the part's steps say.
  if (kind == 1) {
    m.perceptual_roughness = 0.12f;
    m.metallic = 0.0f;
  }
  m.opaque_render_method = kind == 5 || (surfaces.ray_tracing && one_of(kind, {0, 7, 9, 14, 21}))
                               ? OpaqueRendererMethod::Forward
                               : OpaqueRendererMethod::Auto;
  apply_part_surface(surfaces.surface_settings, info, m, surfaces.terrain_map, entry(surfaces.response_images, kind),
                     entry(surfaces.depth_images, kind));
  return m;
}

// A cached handle is returned as it is, without applying the settings again, so a later change of
// settings does not reach that material through this call.
StandardMaterialHandle part_standard_material(CitySurfaces& surfaces,
                                              fw::Assets<lit_renderer::StandardMaterial>& materials,
                                              const CityMeshPartInfo& info) {
  if (const auto it = surfaces.part_materials.find(info); it != surfaces.part_materials.end()) return it->second;
  StandardMaterialHandle handle = materials.add(new_part_material(surfaces, info));
  surfaces.part_materials.emplace(info, handle);
  return handle;
}

// The baked lookup takes 32-bit kinds and appends to its list, so kinds are checked, narrowed and
// widened again. Without the check, 0x100000002 would be cut to 2 and get another kind's image.
std::vector<std::pair<std::uint64_t, ImageHandle>> collect_surface_response_images(
    fw::Assets<fw::Image>& images, std::span<const std::uint64_t> kinds) {
  std::vector<std::pair<std::uint32_t, ImageHandle>> made;
  made.reserve(kinds.size());
  for (std::uint64_t k : kinds) {
    // A kind past the 32-bit sets has no row: the same stop as a missing one.
    if (k > 0xFFFFFFFFu) fw::fatal("baked Kelvo surface response");
    render_assets::baked_surface_response(static_cast<std::uint32_t>(k), images, made);
  }
  std::vector<std::pair<std::uint64_t, ImageHandle>> out;
  out.reserve(made.size());
  for (auto& [k, handle] : made) out.emplace_back(k, std::move(handle));
  return out;
}

}  // namespace kelvo::game::world
