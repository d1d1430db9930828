/*
 * Builds meshes, materials and images for small scene objects and puts them in the asset stores
 * the caller passes in. The factories keep no state and look for no earlier result, so each call
 * adds new assets and a caller that wants sharing must keep the returned handle. The impact
 * materials choose their look by a kind number, the interior materials by whether the kind is
 * zero, and the baked images by a set number turned into a row of the pack.
 */
#include "kelvo/game/materials/scene_asset_factories.hpp"

#include <cmath>
#include <optional>

#include "fw/core/fatal.hpp"
#include "fw/scene/primitive_meshes.hpp"
#include "kelvo/game/render_assets/baked_texture_pack.hpp"
#include "kelvo/game/scene_look/pattern_texture.hpp"

namespace kelvo::game {

namespace impact_marks {
namespace {

// Stone (0, 1, 2, 7), wood (3, 8), lamps (5, 6), glass (4) and water (9).
constexpr std::array<std::array<float, 3>, 10> IMPACT_TINTS{{
    {0.72f, 0.67f, 0.6f},
    {0.72f, 0.67f, 0.6f},
    {0.72f, 0.67f, 0.6f},
    {0.64f, 0.47f, 0.32f},
    {0.74f, 0.9f, 0.96f},
    {1.0f, 0.64f, 0.28f},
    {1.0f, 0.64f, 0.28f},
    {0.72f, 0.67f, 0.6f},
    {0.64f, 0.47f, 0.32f},
    {0.55f, 0.8f, 0.92f},
}};

// The one kind that pattern_material draws unlit and smoother than the rest.
constexpr std::uint8_t GLASS_KIND = 4;

// The power segment of the sRGB decoding curve, also below its linear
// knee: the marks were tuned with this glow.
float decoded(float c) { return std::pow((c + 0.055f) / 1.055f, 2.4f); }

}  // namespace

// Kinds past the table take row 0, so 10 and 11 get the stone tint rather than reading out of
// bounds.
std::array<float, 3> impact_tint(std::uint8_t kind) { return IMPACT_TINTS[kind < IMPACT_TINTS.size() ? kind : 0]; }

// The white base colour leaves the generated texture's own colours unchanged, and Blend lets its
// alpha shape the mark.
StandardMaterialHandle pattern_material(std::uint8_t kind, fw::Assets<fw::Image>& images,
                                        fw::Assets<lit_renderer::StandardMaterial>& materials) {
  const fw::Handle<fw::Image> image = images.add(generate_pattern_texture(kind));
  lit_renderer::StandardMaterial m;
  m.base_color = fw::Color::linear_rgba(1.0f, 1.0f, 1.0f, 1.0f);
  m.base_color_texture = image;
  m.alpha_mode = lit_renderer::AlphaMode::of(lit_renderer::AlphaMode::Kind::Blend);
  m.perceptual_roughness = kind == GLASS_KIND ? 0.48f : 0.86f;
  m.unlit = kind == GLASS_KIND;
  return materials.add(std::move(m));
}

StandardMaterialHandle tint_material(std::uint8_t kind, fw::Assets<lit_renderer::StandardMaterial>& materials) {
  const auto [r, g, b] = impact_tint(kind);
  lit_renderer::StandardMaterial m;
  m.base_color = fw::Color::srgba(r, g, b, 1.0f);
  // Base colour takes the tint as sRGB, but emissive is linear and so needs decoding first. Stone
  // red 0.72 decodes to about 0.477 and glows at 0.3 of that, 0.143.
  m.emissive = fw::LinearRgba{0.3f * decoded(r), 0.3f * decoded(g), 0.3f * decoded(b), 0.3f};
  return materials.add(std::move(m));
}

}  // namespace impact_marks

namespace scene_assets {

// The first size value runs along y and gains the tail, the second runs along x. The size comes
// back as given, without the tail, so it is shorter than the mesh.
std::pair<std::pair<float, float>, fw::Handle<fw::Mesh>> thin_box_mesh(std::pair<float, float> size,
                                                                       fw::Assets<fw::Mesh>& meshes) {
  const auto [a, b] = size;
  return {size, meshes.add(fw::Cuboid::from_size({b, a + THIN_BOX_TAIL, THIN_BOX_DEPTH}).mesh())};
}

}  // namespace scene_assets

namespace windows {

InteriorMaterial interior_material_value(std::uint8_t k, const InteriorImages& images) {
  InteriorMaterial m;
  lit_renderer::StandardMaterial& base = m.base;
  base.base_color = fw::Color::linear_rgba(1.0f, 1.0f, 1.0f, 1.0f);
  base.emissive = fw::LinearRgba{1.0f, 0.8f, 0.59f, 1.0f};
  base.base_color_texture = images.colour;
  base.normal_map_texture = images.normals;
  base.emissive_texture = images.emission;
  // Kind 0 ignores texture alpha; any other kind drops fragments whose alpha is below 0.47.
  base.alpha_mode = k == 0 ? lit_renderer::AlphaMode::opaque() : lit_renderer::AlphaMode::mask(0.47f);
  base.perceptual_roughness = 0.29f;
  base.metallic = 0.0f;
  base.reflectance = 0.48f;
  // Back faces are drawn only because culling is off as well; double_sided alone concerns their
  // lighting.
  base.double_sided = true;
  base.cull_mode = std::nullopt;
  base.opaque_render_method = lit_renderer::OpaqueRendererMethod::Forward;
  m.extension.look = {0.0f, 0.0f, 0.0f, 0.0f};
  m.extension.reflection_blend = {0.0f, 0.0f, 0.0f, 0.0f};
  m.extension.reflection_tint = {1.0f, 1.0f, 1.0f, 1.0f};
  m.extension.reflection_layers = {0.0f, 0.0f, 0.0f, 0.0f};
  m.extension.city_views = images.city_views;
  m.extension.district_atlas = 1;
  return m;
}

fw::Handle<InteriorMaterial> interior_material_for_kind(std::uint8_t k, const InteriorImages& images,
                                                        fw::Assets<InteriorMaterial>& materials) {
  return materials.add(interior_material_value(k, images));
}

}  // namespace windows

namespace render_assets {

void baked_surface_response(std::uint32_t n, fw::Assets<fw::Image>& images,
                            std::vector<std::pair<std::uint32_t, fw::Handle<fw::Image>>>& out) {
  // Rows 4n and 4n + 1 are the set's colour and normals; past 2^30 sets
  // the row number would wrap onto another set's.
  std::optional<fw::Image> image = n <= 0x3FFFFFFF ? baked_image(4 * n + 2, false, false) : std::nullopt;
  // The dereference below relies on fatal not returning. Both a set number past the guard and a
  // row the pack cannot supply end here.
  if (!image) fw::fatal("baked Kelvo surface response");
  out.emplace_back(n, images.add(std::move(*image)));
}

}  // namespace render_assets

}  // namespace kelvo::game
