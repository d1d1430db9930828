// Garment materials of the fabric library at power, drawn on a flat card
// facing the camera under one sun (no ambient light), against the C++ port
// of apply_pbr_lighting:
//  - a catalog garment's baked palette colours on the second UV set, the
//    fabric's normal and metallic-roughness maps read at one texel (the
//    first UV set held at that texel's centre): within 2/255 after a
//    Reinhard tonemap, the palette texels decoded from sRGB and filtered
//    bilinearly as the sampler does at mip 0;
//  - an openknit garment: its holes at the 0.43 mask exactly where the
//    texture's alpha, filtered as the sampler does, says (pixels within 0.03
//    of the cutoff left out);
//  - the shell backpack's blended material over an opaque background card:
//    the straight-alpha blend of the reference's colour over the
//    background's, within 2/255.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "fw/color/color.hpp"
#include "fw/scene/primitive_meshes.hpp"
#include "kelvo/digitaltwin/apparel/catalog/garment_catalog.hpp"
#include "kelvo/digitaltwin/apparel/material/fabric_library.hpp"
#include "kelvo/digitaltwin/apparel/material/fabric_params.hpp"
#include "kelvo/digitaltwin/garments/garment_dispatch.hpp"
#include "kelvo/lit_renderer/reference/pbr_functions.hpp"
#include "kelvo/lit_renderer/testing/dfg_table.hpp"
#include "kelvo/lit_renderer/testing/lit_app.hpp"

namespace kelvo::apparel::material {
namespace {

namespace ref = lit_renderer::reference;
using render_passes::testing::HalfTexel;
using lit_renderer::StandardMaterial;

constexpr std::uint32_t W = 128, H = 128;
constexpr float FOV_Y = 0.5f;
constexpr std::uint32_t FRAMES = 6;
constexpr float HALF = 0.5f;  // the card's half side
constexpr float SUN_LUX = 8000.0f;
// The camera on +z frames the card exactly.
const float DISTANCE = HALF / std::tan(FOV_Y * 0.5f);
const fw::Vec3 EYE{0.0f, 0.0f, DISTANCE};
const fw::Transform SUN = fw::Transform::from_xyz(1, 2, 3).looking_at({0, 0, 0}, fw::Vec3::Y);

float reinhard(float x) { return x / (1.0f + x); }

// Mip 0 of an RGBA8 image, read before the renderer takes it.
struct Texels {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> bytes;
  bool srgb = false;
  std::array<std::uint8_t, 4> at(std::int64_t i, std::int64_t j) const {
    const auto wrap = [](std::int64_t v, std::uint32_t n) { return std::size_t(((v % n) + n) % n); };
    const std::size_t k = (wrap(j, height) * width + wrap(i, width)) * 4;
    return {bytes[k], bytes[k + 1], bytes[k + 2], bytes[k + 3]};
  }
  float channel(std::array<std::uint8_t, 4> t, int c) const {
    const float v = float(t[std::size_t(c)]) / 255.0f;
    return srgb && c < 3 ? fw::srgb_to_linear(v) : v;
  }
  // Bilinear at uv, texel centres at half steps, repeating.
  std::array<float, 4> bilinear(float u, float v) const {
    const float x = u * float(width) - 0.5f, y = v * float(height) - 0.5f;
    const auto i = std::int64_t(std::floor(x)), j = std::int64_t(std::floor(y));
    const float fx = x - float(i), fy = y - float(j);
    std::array<float, 4> out{};
    for (int c = 0; c < 4; ++c) {
      const float a = channel(at(i, j), c), b = channel(at(i + 1, j), c);
      const float d = channel(at(i, j + 1), c), e = channel(at(i + 1, j + 1), c);
      out[std::size_t(c)] = (a + (b - a) * fx) + ((d + (e - d) * fx) - (a + (b - a) * fx)) * fy;
    }
    return out;
  }
};

Texels texels_of(const fw::Assets<fw::Image>& images, const std::optional<fw::Handle<fw::Image>>& handle) {
  Texels t;
  const fw::Image* image = handle ? images.get(handle->id()) : nullptr;
  if (image == nullptr || !image->data) return t;
  t.width = image->texture_descriptor.size.width;
  t.height = image->texture_descriptor.size.height;
  t.bytes.assign(image->data->begin(), image->data->begin() + std::ptrdiff_t(std::size_t{t.width} * t.height * 4));
  t.srgb = image->texture_descriptor.format == fw::TextureFormat::Rgba8UnormSrgb;
  return t;
}

// The card: the first UV set `uv0` everywhere (or spanning `uv0_span`
// about it), the second spanning [lo, hi], tangent along +x.
fw::Mesh card(fw::Vec2 uv0, float uv0_span, float lo, float hi, float z = 0.0f, std::optional<fw::Vec4> colour = std::nullopt) {
  fw::Mesh mesh = fw::Rectangle{{HALF, HALF}}.mesh();
  std::vector<fw::Vec3> positions = *mesh.attribute(fw::mesh_attributes::POSITION)->as<fw::Vec3>();
  std::vector<fw::Vec2> uv_0, uv_1;
  std::vector<fw::Vec4> tangents;
  for (fw::Vec3& p : positions) {
    const float s = 0.5f + p.x / (2.0f * HALF), t = 0.5f - p.y / (2.0f * HALF);
    uv_0.push_back({uv0.x + (s - 0.5f) * uv0_span, uv0.y + (t - 0.5f) * uv0_span});
    uv_1.push_back({lo + (hi - lo) * s, lo + (hi - lo) * t});
    tangents.push_back({1.0f, 0.0f, 0.0f, 1.0f});
    p.z = z;
  }
  mesh.insert_attribute(fw::mesh_attributes::POSITION, fw::VertexAttributeValues::float32x3(positions));
  mesh.insert_attribute(fw::mesh_attributes::UV_0, fw::VertexAttributeValues::float32x2(uv_0));
  mesh.insert_attribute(fw::mesh_attributes::UV_1, fw::VertexAttributeValues::float32x2(uv_1));
  mesh.insert_attribute(fw::mesh_attributes::TANGENT, fw::VertexAttributeValues::float32x4(tangents));
  if (colour)
    mesh.insert_attribute(fw::mesh_attributes::COLOR,
                          fw::VertexAttributeValues::float32x4(std::vector<fw::Vec4>(positions.size(), *colour)));
  return mesh;
}

// The card's point and its card coordinate (0..1, left to right and top to
// bottom) under pixel (x, y); pixels near the card's rim are left out.
std::optional<std::pair<fw::Vec3, fw::Vec2>> card_point(std::uint32_t x, std::uint32_t y) {
  const float k = std::tan(FOV_Y * 0.5f);
  const float nx = (float(x) + 0.5f) / float(W) * 2.0f - 1.0f, ny = 1.0f - (float(y) + 0.5f) / float(H) * 2.0f;
  const fw::Vec3 p{nx * k * DISTANCE, ny * k * DISTANCE, 0.0f};
  const fw::Vec2 st{0.5f + p.x / (2.0f * HALF), 0.5f - p.y / (2.0f * HALF)};
  if (st.x < 0.02f || st.x > 0.98f || st.y < 0.02f || st.y > 0.98f) return std::nullopt;
  return std::pair{p, st};
}

// The port's colour of the card at `p` with this material and these
// texture samples (base colour already multiplied in).
ref::Vec4 shade(const StandardMaterial& m, fw::Vec3 p, std::array<float, 4> base, std::array<float, 4> normal_texel,
                std::optional<std::array<float, 4>> mr, const lit_renderer::testing::DfgTable& dfg) {
  ref::PbrInputValues in = ref::pbr_input_new();
  const fw::LinearRgba factor = m.base_color.to_linear();
  in.material.base_color = {factor.red * base[0], factor.green * base[1], factor.blue * base[2], factor.alpha * base[3]};
  in.material.perceptual_roughness = m.perceptual_roughness * (mr ? (*mr)[1] : 1.0f);
  in.material.metallic = m.metallic * (mr ? (*mr)[2] : 1.0f);
  in.material.reflectance = {m.reflectance, m.reflectance, m.reflectance};
  in.material.emissive = {0, 0, 0, 1};
  in.world_position = {p.x, p.y, p.z, 1.0f};
  in.world_normal = {0.0f, 0.0f, 1.0f};
  const ref::Mat3 tbn = ref::calculate_tbn_mikktspace(in.world_normal, {1.0f, 0.0f, 0.0f, 1.0f});
  in.N = ref::apply_normal_mapping(0, tbn, m.double_sided, true, {normal_texel[0], normal_texel[1], normal_texel[2]});
  const fw::Vec3 v = (EYE - p).normalize();
  in.V = {v.x, v.y, v.z};
  ref::LitScene scene;
  scene.f_ab = [&dfg](float r, float nv) { return dfg(r, nv); };
  const fw::Vec3 to_sun = SUN.back();
  scene.directional_lights.push_back({{SUN_LUX, SUN_LUX, SUN_LUX}, {to_sun.x, to_sun.y, to_sun.z}});
  scene.ambient_color = {0, 0, 0};
  scene.exposure = fw::Exposure{}.exposure();
  return ref::apply_pbr_lighting(in, scene);
}

struct Drawn {
  std::vector<HalfTexel> px;
  StandardMaterial material;
  Texels base, normal, mr;
};

// Draws the card with `material` (and an opaque grey background card
// behind it when asked) and returns the picture and the material's texels.
Drawn draw_card(const GarmentSpec* row, bool shell, fw::Vec2 uv0, float uv0_span, float lo, float hi,
                std::optional<fw::Color> background, const std::string& png,
                std::optional<fw::Vec4> colour = std::nullopt) {
  lit_renderer::testing::LitApp lit(W, H);
  lit.app.insert_resource(fw::AmbientLight{.color = fw::Color::WHITE, .brightness = 0.0f});
  lit.spawn_camera(fw::Transform::from_translation(EYE).looking_at({0, 0, 0}, fw::Vec3::Y), FOV_Y);
  lit.spawn_sun(fw::DirectionalLight{.illuminance = SUN_LUX}, SUN);
  FabricLibrary library;
  const fw::Handle<StandardMaterial> handle =
      shell ? library.shell_material(QualityTier::Power, lit.images(), lit.materials())
            : library.garment_material(*row, QualityTier::Power, lit.images(), lit.materials());
  Drawn out;
  out.material = *lit.materials().get(handle.id());
  out.base = texels_of(lit.images(), out.material.base_color_texture);
  out.normal = texels_of(lit.images(), out.material.normal_map_texture);
  out.mr = texels_of(lit.images(), out.material.metallic_roughness_texture);
  lit.app.world().spawn(fw::Mesh3d{lit.meshes().add(card(uv0, uv0_span, lo, hi, 0.0f, colour))},
                        lit_renderer::MeshMaterial3d<StandardMaterial>{handle}, fw::Transform{});
  if (background) {
    StandardMaterial back;
    back.base_color = *background;
    back.unlit = true;
    lit.spawn_mesh(card({0, 0}, 0, 0, 1, -0.2f), back, fw::Transform::from_scale({2.0f, 2.0f, 1.0f}));
  }
  out.px = lit.draw(FRAMES);
  if (!out.px.empty()) render_passes::testing::write_half_texels_png(out.px, W, H, std::filesystem::path(KELVO_TEST_PNG_DIR) / png);
  return out;
}

// A texel centre of a w x h texture.
fw::Vec2 centre_of(std::uint32_t i, std::uint32_t j, std::uint32_t w, std::uint32_t h) {
  return {(float(i) + 0.5f) / float(w), (float(j) + 0.5f) / float(h)};
}

TEST(GarmentShadingGpu, a_garments_baked_palette_on_the_second_uv_set_is_lit_as_the_reference_shades_it) {
  const GarmentSpec* row = find_garment("HAT-13");
  ASSERT_NE(row, nullptr);
  // The fabric's maps are 64 texels a side at power; the first UV set sits
  // on one texel's centre, the second shows the middle half of the palette
  // image (about two pixels a texel, so the sampler reads mip 0).
  const fw::Vec2 uv0 = centre_of(21, 37, 64, 64);
  const Drawn d = draw_card(row, false, uv0, 0.0f, 0.25f, 0.75f, std::nullopt, "garment_palette_power.png");
  if (!lit_renderer::testing::LitApp::drawing()) GTEST_SKIP() << "the software back end draws nothing";
  ASSERT_EQ(d.px.size(), std::size_t{W} * H);
  EXPECT_EQ(d.material.base_color_channel, lit_renderer::UvChannel::Uv1);
  ASSERT_EQ(d.base.width, 128u);
  ASSERT_FALSE(d.normal.bytes.empty());
  ASSERT_FALSE(d.mr.bytes.empty());
  const lit_renderer::testing::DfgTable dfg;
  const std::array<float, 4> normal = d.normal.bilinear(uv0.x, uv0.y), mr = d.mr.bilinear(uv0.x, uv0.y);
  std::size_t checked = 0, failed = 0;
  float worst = 0.0f;
  for (std::uint32_t y = 0; y < H; ++y)
    for (std::uint32_t x = 0; x < W; ++x) {
      const auto hit = card_point(x, y);
      if (!hit) continue;
      const float u = 0.25f + 0.5f * hit->second.x, v = 0.25f + 0.5f * hit->second.y;
      const ref::Vec4 want = shade(d.material, hit->first, d.base.bilinear(u, v), normal, mr, dfg);
      const HalfTexel& got = d.px[std::size_t{y} * W + x];
      const float e = std::max({std::abs(reinhard(got.r) - reinhard(want.x)), std::abs(reinhard(got.g) - reinhard(want.y)),
                                std::abs(reinhard(got.b) - reinhard(want.z))});
      worst = std::max(worst, e);
      ++checked;
      if (e > 2.0f / 255.0f && ++failed <= 8)
        ADD_FAILURE() << "pixel " << x << ", " << y << ": drawn " << got.r << " " << got.g << " " << got.b << ", reference "
                      << want.x << " " << want.y << " " << want.z;
    }
  EXPECT_EQ(failed, 0u) << "worst " << worst * 255.0f << "/255 over " << checked;
  EXPECT_GT(checked, std::size_t{W} * H / 4);
}

TEST(GarmentShadingGpu, an_openknit_garment_has_its_holes_where_the_textures_alpha_falls_below_the_mask) {
  const GarmentSpec* row = nullptr;
  for (std::size_t s = 0; s < SLOT_COUNT && row == nullptr; ++s)
    for (const GarmentSpec& r : catalog_slot(static_cast<GarmentSlot>(s)))
      if (r.fabric == OPENKNIT) {
        row = &r;
        break;
      }
  ASSERT_NE(row, nullptr) << "the catalog has no openknit garment";
  // Half the 64-texel knit over the card: four pixels a texel.
  const Drawn d = draw_card(row, false, {0.5f, 0.5f}, 0.5f, 0.0f, 1.0f, std::nullopt, "garment_openknit_power.png");
  if (!lit_renderer::testing::LitApp::drawing()) GTEST_SKIP() << "the software back end draws nothing";
  ASSERT_EQ(d.px.size(), std::size_t{W} * H);
  ASSERT_EQ(d.material.alpha_mode.kind, lit_renderer::AlphaMode::Kind::Mask);
  const float cutoff = d.material.alpha_mode.cutoff;
  EXPECT_EQ(cutoff, 0.43f);
  const float factor = d.material.base_color.to_linear().alpha;
  std::size_t holes = 0, cloth = 0, wrong = 0;
  for (std::uint32_t y = 0; y < H; ++y)
    for (std::uint32_t x = 0; x < W; ++x) {
      const auto hit = card_point(x, y);
      if (!hit) continue;
      const float alpha = factor * d.base.bilinear(0.25f + 0.5f * hit->second.x, 0.25f + 0.5f * hit->second.y)[3];
      if (std::abs(alpha - cutoff) < 0.03f) continue;
      const HalfTexel& got = d.px[std::size_t{y} * W + x];
      const bool drawn = got.r + got.g + got.b > 0.0f;
      const bool want = alpha >= cutoff;
      (want ? cloth : holes) += 1;
      if (drawn != want && ++wrong <= 8)
        ADD_FAILURE() << "pixel " << x << ", " << y << " (alpha " << alpha << ") " << (drawn ? "drawn" : "a hole");
    }
  EXPECT_EQ(wrong, 0u);
  EXPECT_GT(holes, 200u) << "the knit should show holes";
  EXPECT_GT(cloth, 200u);
}

TEST(GarmentShadingGpu, the_shell_backpack_blends_over_the_background_as_the_reference_says) {
  const fw::Color background = fw::Color::linear_rgba(0.25f, 0.375f, 0.5f, 1.0f);
  // The fabric's maps are read at one texel's centre (64 a side at power).
  const fw::Vec2 uv0 = centre_of(13, 42, 64, 64);
  // The shell's clear panels: the vertex colour the backpack builder gives
  // them (alpha 0.24), which the material multiplies in.
  const GarmentSpec* row = find_garment(SHELL_GARMENT);
  ASSERT_NE(row, nullptr);
  const garments::GarmentMeshBuilder built = garments::apparel::build_garment_mesh(
      *row, garments::fit::fit_body(0), garments::MeshDetail::for_tier(QualityTier::Power), {}, catalog_rows());
  std::optional<fw::Vec4> panel;
  for (const fw::Vec4& c : built.colors)
    if (c.w < 0.5f) {
      panel = c;
      break;
    }
  ASSERT_TRUE(panel.has_value()) << "the shell has no clear panel";
  const Drawn d = draw_card(nullptr, true, uv0, 0.0f, 0.0f, 1.0f, background, "garment_shell_power.png", panel);
  if (!lit_renderer::testing::LitApp::drawing()) GTEST_SKIP() << "the software back end draws nothing";
  ASSERT_EQ(d.px.size(), std::size_t{W} * H);
  ASSERT_EQ(d.material.alpha_mode.kind, lit_renderer::AlphaMode::Kind::Blend);
  EXPECT_FALSE(d.material.metallic_roughness_texture.has_value());
  const lit_renderer::testing::DfgTable dfg;
  std::array<float, 4> base = d.base.bilinear(uv0.x, uv0.y);
  base = {base[0] * panel->x, base[1] * panel->y, base[2] * panel->z, base[3] * panel->w};
  const std::array<float, 4> normal = d.normal.bytes.empty() ? std::array<float, 4>{0.5f, 0.5f, 1.0f, 1.0f}
                                                             : d.normal.bilinear(uv0.x, uv0.y);
  const fw::LinearRgba bg = background.to_linear();
  std::size_t checked = 0, failed = 0;
  float worst = 0.0f, alpha = 0.0f;
  for (std::uint32_t y = 0; y < H; ++y)
    for (std::uint32_t x = 0; x < W; ++x) {
      const auto hit = card_point(x, y);
      if (!hit) continue;
      const ref::Vec4 lit = shade(d.material, hit->first, base, normal, std::nullopt, dfg);
      alpha = lit.w;
      const float want[3] = {lit.x * lit.w + bg.red * (1.0f - lit.w), lit.y * lit.w + bg.green * (1.0f - lit.w),
                             lit.z * lit.w + bg.blue * (1.0f - lit.w)};
      const HalfTexel& got = d.px[std::size_t{y} * W + x];
      const float e = std::max({std::abs(reinhard(got.r) - reinhard(want[0])), std::abs(reinhard(got.g) - reinhard(want[1])),
                                std::abs(reinhard(got.b) - reinhard(want[2]))});
      worst = std::max(worst, e);
      ++checked;
      if (e > 2.0f / 255.0f && ++failed <= 8)
        ADD_FAILURE() << "pixel " << x << ", " << y << ": drawn " << got.r << " " << got.g << " " << got.b << ", reference "
                      << want[0] << " " << want[1] << " " << want[2] << " (alpha " << lit.w << ")";
    }
  EXPECT_EQ(failed, 0u) << "worst " << worst * 255.0f << "/255 over " << checked;
  EXPECT_GT(checked, std::size_t{W} * H / 2);
  EXPECT_LT(alpha, 0.99f) << "the shell should let the background through";
}

}  // namespace
}  // namespace kelvo::apparel::material
