// A look's head drawn as the game shows it in daylight: the generated male
// body with its skin texture, the first preset's haircut ("textured-crop",
// hair colour 45, 33, 27) built as the wardrobe builds it (fibre mesh and
// scalp coverage, the two hair materials with the hair texture), under the
// game's sun (76,000 lux, white) with the game camera's exposure (EV100
// 13.2) and tonemapping (TonyMcMapface).
//
// The hair's pixels are those that change when the haircut is taken away.
// Their mean colour is held against the hair-colour model: the look's
// colour times the texture's and the vertex shade's means, lit by the sun
// through the lighting port (apply_pbr_lighting of the reference) and sent
// through the tonemapping port. The band, per channel: at least the model
// at a quarter of full sun (the hair is lit from above, the sides graze
// the light) and at most the model facing the sun head-on, plus the
// strands' highlight allowance of 25 % of a full-strength highlight. Red over
// blue within a factor 1.6 of the model's red over blue at half sun. White
// hair, or a highlight that is not exposed, is far above the band.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <vector>

#include "kelvo/digitaltwin/hair/haircut_catalogue.hpp"
#include "kelvo/digitaltwin/hair/hair_texture.hpp"
#include "kelvo/digitaltwin/hair/scalp_chart.hpp"
#include "kelvo/digitaltwin/hair/wardrobe_hair_texture.hpp"
#include "kelvo/digitaltwin/human_hair/human_hair_plugin.hpp"
#include "kelvo/digitaltwin/scan_character/locomotion/body_model.hpp"
#include "kelvo/digitaltwin/scan_character/scan_geometry.hpp"
#include "kelvo/digitaltwin/scan_character/scan_variant.hpp"
#include "kelvo/digitaltwin/wardrobe_hair/fiber_mesh.hpp"
#include "kelvo/digitaltwin/wardrobe_hair/groom.hpp"
#include "kelvo/digitaltwin/wardrobe_hair/haircut_build.hpp"
#include "kelvo/lit_renderer/reference/pbr_functions.hpp"
#include "kelvo/lit_renderer/testing/lit_app.hpp"
#include "kelvo/render_passes/reference/tonemapping_model.hpp"
#include "kelvo/tools/scan_asset_writer.hpp"

namespace kelvo::digitaltwin::scan_character {
namespace {

using render_passes::testing::HalfTexel;
namespace ref = lit_renderer::reference;
namespace tm = render_passes::reference;

constexpr std::uint32_t W = 64, H = 64;
constexpr float FOV_Y = 0.42f;
constexpr std::uint32_t FRAMES = 6;
// The game's daylight sun and camera.
constexpr float SUN_LUX = 76000.0f;
constexpr float CAMERA_EV100 = 13.2f;
// The first preset's look.
constexpr const char* HAIRCUT = "textured-crop";
constexpr std::array<float, 3> HAIR_BYTES = {45.0f, 33.0f, 27.0f};
constexpr float SHEEN = 0.55f;

float srgb_to_linear(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }

// The built-in TonyMcMapface table: per channel the tonemap_lut_gen curve at
// the table's 48 texels (x = c / (c + 1) encoded), read between texels as
// the GPU's trilinear filter does (the table is separable, so trilinear is
// per-channel linear).
ref::Vec3 tony_lut(ref::Vec3 coordinate) {
  constexpr int N = 48;
  const auto curve = [](double x) {
    if (x >= 1.0) return 1.0 - 1e-3;
    const double stimulus = x / (1.0 - x);
    return std::pow((1.0 - std::exp(-1.6 * stimulus)) * (1.0 - 1e-3), 2.2);
  };
  const auto at = [&](float u) {
    // The coordinate lands on texel centres: texel i at (i + 0.5) / N.
    const float t = std::clamp(u * N - 0.5f, 0.0f, float(N - 1));
    const int i = std::min(int(t), N - 2);
    const float f = t - float(i);
    return float(curve(double(i) / (N - 1)) * (1.0 - f) + curve(double(i + 1) / (N - 1)) * f);
  };
  return {at(coordinate.x), at(coordinate.y), at(coordinate.z)};
}

ref::Vec3 tonemapped(ref::Vec3 hdr) { return tm::apply_operator(tm::Method::TonyMcMapface, hdr, &tony_lut); }

// The linear mean of the hair texture's texels that pass the fibre's mask.
float texture_mean(float cutoff) {
  const hair::HairTextureImage image = hair::make_hair_texture_image();
  double sum = 0.0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < std::size_t{image.width} * image.height; ++i) {
    if (float(image.bytes[i * 4 + 3]) / 255.0f < cutoff) continue;
    sum += srgb_to_linear(float(image.bytes[i * 4]) / 255.0f);
    ++n;
  }
  return n ? float(sum / double(n)) : 0.0f;
}

// The lit colour of the hair material facing the sun at n·l = `facing`,
// seen along the normal, exposed as the camera exposes.
ref::Vec3 lit_hair(ref::Vec3 albedo, float facing, const lit_renderer::StandardMaterial& material) {
  ref::PbrInputValues in = ref::pbr_input_new();
  in.material.base_color = {albedo.x, albedo.y, albedo.z, 1.0f};
  in.material.perceptual_roughness = material.perceptual_roughness;
  in.material.reflectance = {material.reflectance, material.reflectance, material.reflectance};
  in.material.metallic = 0.0f;
  in.material.ior = material.ior;
  in.diffuse_occlusion = {1, 1, 1};
  in.specular_occlusion = 1.0f;
  in.N = in.world_normal = {0, 0, 1};
  in.V = {0, 0, 1};
  in.directional_shadow_factor = 1.0f;
  ref::LitScene scene;
  const float s = std::sqrt(std::max(0.0f, 1.0f - facing * facing));
  scene.directional_lights.push_back({{SUN_LUX, SUN_LUX, SUN_LUX}, {0.0f, s, facing}});
  scene.ambient_color = {0, 0, 0};
  scene.exposure = 1.0f / (1.2f * std::exp2(CAMERA_EV100));
  scene.f_ab = [](float, float) { return ref::Vec2{1.0f, 0.0f}; };
  const ref::Vec4 out = ref::apply_pbr_lighting(in, scene);
  return {out.x, out.y, out.z};
}

TEST(HairColourGpu, a_looks_hair_under_the_games_sun_draws_in_its_own_dark_colour_not_white) {
  const BodySex sex = BodySex::Male;
  const std::optional<hair::HaircutStyle> style = hair::wardrobe_hair::haircut_style(HAIRCUT);
  ASSERT_TRUE(style.has_value());
  hair::groom::Groom g = hair::groom::build_groom(hair::builtin_fits().by_sex(false), *style, 1.0f);
  ASSERT_TRUE(g.coverage.has_value());
  hair::groom::FiberMeshBuffers fibre = hair::groom::build_fiber_mesh(g, nullptr, 0, 1, false);
  const hair::groom::FiberMeshBuffers scalp = *g.coverage;
  const std::array<float, 3> colour = {HAIR_BYTES[0] / 255.0f, HAIR_BYTES[1] / 255.0f, HAIR_BYTES[2] / 255.0f};

  lit_renderer::testing::LitApp lit(W, H, KELVO_ASSET_ROOT);
  lit.app.add_plugins(hair::HumanHairPlugin{});
  auto decoded = decode_scan_geometry(encode_scan_geometry(tools::scan_body_file(sex, QualityTier::Ultra, {})));
  ASSERT_TRUE(decoded.has_value());
  ScanGeometry geometry;
  geometry.source_mesh = std::move(decoded->mesh);
  const fw::Handle<fw::Mesh> body =
      build_scan_variant(geometry, lit.meshes(), sex, SkinRegion::ScanBody, false, VariantFlags{}, ScanFace{});
  constexpr std::uint32_t SKIN = 256;
  std::vector<std::uint8_t> rgba;
  for (std::size_t i = 0; const std::uint8_t c : tools::skin_image(sex, SKIN)) {
    rgba.push_back(c);
    if (++i % 3 == 0) rgba.push_back(255);
  }
  lit_renderer::StandardMaterial skin;
  skin.base_color_texture = lit.images().add(fw::Image::create({SKIN, SKIN, 1}, fw::TextureDimension::D2, std::move(rgba),
                                                               fw::TextureFormat::Rgba8UnormSrgb, fw::RenderAssetUsages::all()));
  skin.perceptual_roughness = 0.67f;
  skin.reflectance = 0.26f;
  lit.app.world().spawn(fw::Mesh3d{body}, lit_renderer::MeshMaterial3d<lit_renderer::StandardMaterial>{lit.materials().add(skin)},
                        fw::Transform{});

  const fw::Handle<fw::Image> texture = lit.images().add(hair::hair_texture_as_image(hair::make_hair_texture_image()));
  const hair::HairMaterial fibre_material = hair::wardrobe_hair::fibre_material(colour, SHEEN, texture);
  const hair::HairMaterial scalp_material = hair::wardrobe_hair::scalp_material(colour, texture);
  auto& materials = lit.app.world().resource_mut<fw::Assets<hair::HairMaterial>>().write();
  const fw::Handle<hair::HairMaterial> fibre_handle = materials.add(fibre_material);
  const fw::Handle<hair::HairMaterial> scalp_handle = materials.add(scalp_material);
  const fw::Vec3 pivot = scalp_pivot(sex);
  std::vector<fw::Entity> hair_parts;
  hair_parts.push_back(lit.app.world()
                           .spawn(fw::Mesh3d{lit.meshes().add(hair::groom::FiberMeshBuffers(fibre).into_mesh())},
                                  lit_renderer::MeshMaterial3d<hair::HairMaterial>{fibre_handle},
                                  fw::Transform::from_translation(pivot))
                           .id());
  hair_parts.push_back(lit.app.world()
                           .spawn(fw::Mesh3d{lit.meshes().add(hair::groom::FiberMeshBuffers(scalp).into_mesh())},
                                  lit_renderer::MeshMaterial3d<hair::HairMaterial>{scalp_handle},
                                  fw::Transform::from_translation(pivot))
                           .id());

  // From the front and a little above, the whole head in the picture.
  const fw::Vec3 head = pivot + fw::Vec3{0.0f, 0.0f, 0.0f};
  const fw::Transform camera = fw::Transform::from_translation(head + fw::Vec3{0.0f, 0.16f, 0.62f}).looking_at(head, fw::Vec3::Y);
  lit.spawn_camera(camera, FOV_Y).insert(fw::Exposure{.ev100 = CAMERA_EV100}, render::Tonemapping::TonyMcMapface);
  // The sun high in front, a little to the side.
  lit.spawn_sun(fw::DirectionalLight{.color = fw::Color::linear_rgba(1, 1, 1, 1), .illuminance = SUN_LUX},
                fw::Transform::from_xyz(0.5f, 2.0f, 1.2f).looking_at({0, 0, 0}, fw::Vec3::Y));

  const std::vector<HalfTexel> with_hair = lit.draw(FRAMES);
  if (!lit_renderer::testing::LitApp::drawing()) GTEST_SKIP() << "the software back end draws nothing";
  for (fw::Entity e : hair_parts) lit.app.world().despawn(e);
  const std::vector<HalfTexel> bare = lit.draw(FRAMES);
  ASSERT_EQ(with_hair.size(), std::size_t{W} * H);
  ASSERT_EQ(bare.size(), std::size_t{W} * H);
  // The tonemapped values are linear display light: sRGB-encoded to look at.
  const auto encoded = [](std::vector<HalfTexel> texels) {
    const auto enc = [](float v) {
      v = std::clamp(v, 0.0f, 1.0f);
      return v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
    };
    for (HalfTexel& t : texels) t = {enc(t.r), enc(t.g), enc(t.b), t.a};
    return texels;
  };
  const std::filesystem::path dir(KELVO_TEST_PNG_DIR);
  render_passes::testing::write_half_texels_png(encoded(with_hair), W, H, dir / "hair_colour_head.png");
  render_passes::testing::write_half_texels_png(encoded(bare), W, H, dir / "hair_colour_bare_head.png");

  std::array<double, 3> sum{};
  std::size_t hair_pixels = 0;
  for (std::size_t i = 0; i < with_hair.size(); ++i) {
    const HalfTexel& a = with_hair[i];
    const HalfTexel& b = bare[i];
    if (std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b) < 0.01f) continue;
    sum[0] += a.r;
    sum[1] += a.g;
    sum[2] += a.b;
    ++hair_pixels;
  }
  ASSERT_GT(hair_pixels, std::size_t{W} * H / 12) << "the haircut should cover a good part of the head";
  const ref::Vec3 mean{float(sum[0] / double(hair_pixels)), float(sum[1] / double(hair_pixels)),
                       float(sum[2] / double(hair_pixels))};

  // The model's albedo: the look's colour (sRGB) times the texture's and the
  // vertex shade's means over both meshes.
  double shade = 0.0;
  std::size_t vertices = 0;
  for (const hair::groom::FiberMeshBuffers* part : std::array<const hair::groom::FiberMeshBuffers*, 2>{&fibre, &scalp})
    for (const fw::Vec4& c : part->colours) {
      shade += c.x;
      ++vertices;
    }
  const float factor = texture_mean(fibre_material.base.alpha_mode.cutoff) * float(shade / double(vertices));
  const ref::Vec3 albedo{srgb_to_linear(colour[0]) * factor, srgb_to_linear(colour[1]) * factor,
                         srgb_to_linear(colour[2]) * factor};
  const lit_renderer::StandardMaterial& m = fibre_material.base;
  // A full-strength primary highlight as the hair shader weighs it: the
  // cuticle's reflectance (ior 1.5: 0.04) times the exposed sun.
  const float exposure = 1.0f / (1.2f * std::exp2(CAMERA_EV100));
  const float highlight = 0.25f * 0.04f * fibre_material.extension.sheen.x * SUN_LUX * exposure;
  const ref::Vec3 full = lit_hair(albedo, 1.0f, m);
  const ref::Vec3 lo = tonemapped(lit_hair(albedo, 0.25f, m));
  const ref::Vec3 hi = tonemapped({full.x + highlight, full.y + highlight, full.z + highlight});
  const ref::Vec3 half = tonemapped(lit_hair(albedo, 0.5f, m));
  const float got[3] = {mean.x, mean.y, mean.z}, low[3] = {lo.x, lo.y, lo.z}, high[3] = {hi.x, hi.y, hi.z};
  for (int c = 0; c < 3; ++c) {
    EXPECT_GE(got[c], low[c]) << "channel " << c << ": the hair is darker than its colour in the sun";
    EXPECT_LE(got[c], high[c]) << "channel " << c << ": the hair is brighter than its colour in the sun";
  }
  const float want_ratio = half.x / half.z;
  const float ratio = mean.x / std::max(mean.z, 1e-6f);
  EXPECT_GE(ratio, want_ratio / 1.6f) << "the hair has lost its brown";
  EXPECT_LE(ratio, want_ratio * 1.6f);
  std::printf("hair mean (display linear) %.4f %.4f %.4f over %zu pixels; band %.4f..%.4f, %.4f..%.4f, %.4f..%.4f; "
              "red/blue %.2f (model %.2f)\n",
              mean.x, mean.y, mean.z, hair_pixels, lo.x, hi.x, lo.y, hi.y, lo.z, hi.z, ratio, want_ratio);
}

}  // namespace
}  // namespace kelvo::digitaltwin::scan_character
