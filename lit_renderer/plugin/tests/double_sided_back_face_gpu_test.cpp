// A double-sided quad seen from its back, drawn through the whole lit
// application, once per mix of vertex tangents, UVs and a normal map. The
// back face must end with exactly one flip of its normal whatever the mix:
// the flip is made either before shading or by the normal map, never by
// both and never by neither.
//
// - The normal prepass target holds, in the interior of the quad, the
//   normal the C++ ports of prepare_world_normal and apply_normal_mapping
//   give for that variant, within one 10-bit step; it faces the viewer.
// - Lit by a directional light on the viewer's side, the back face's colour
//   equals the front face's seen from the mirrored camera under the
//   mirrored light (the picture is mirrored left to right), the normal
//   map's tilt negated for the front.
//
// A mix that leaves the normal pointing into the surface puts the occlusion
// hemisphere behind it and lights it as if the sun were behind it. PNGs of
// the normals and both pictures go under the build tree.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fw/core/fatal.hpp"
#include "fw/scene/primitive_meshes.hpp"
#include "kelvo/lit_renderer/reference/pbr_functions.hpp"
#include "kelvo/lit_renderer/testing/lit_app.hpp"
#include "kelvo/render_passes/prepass/prepass.hpp"

namespace kelvo::lit_renderer {
namespace {

namespace ref = reference;
using render_passes::testing::HalfTexel;

constexpr std::uint32_t W = 64, H = 48;
constexpr std::uint32_t FRAMES = 4;
const fw::Vec2 HALF{1.0f, 1.0f};
// A slightly tilted texel, so a doubled or missing flip of the mapped
// normal shows in x and y as well as in z.
const std::array<std::uint8_t, 4> NORMAL_TEXEL = {150, 110, 240, 255};

struct Variant {
  const char* name;
  bool tangents, uvs, normal_map;
  bool normal_mapped() const { return tangents && uvs && normal_map; }
};
constexpr Variant VARIANTS[] = {
    {"no tangents, no map", false, true, false},
    {"tangents, no map", true, true, false},
    {"map, UVs and tangents", true, true, true},
    {"map without tangents", false, true, true},
    {"map and tangents without UVs", true, false, true},
};

fw::Mesh quad_mesh(const Variant& v) {
  fw::Mesh mesh = fw::Rectangle{HALF}.mesh();
  if (v.tangents && !mesh.generate_tangents()) fw::fatal("the quad's tangents could not be generated");
  if (!v.uvs) (void)mesh.remove_attribute(fw::mesh_attributes::UV_0);
  return mesh;
}

// `mirrored`: the texel whose tangent-plane tilt is negated (255 - r,
// 255 - g encode exactly -x, -y). The back face flips the whole mapped
// normal, so its mirror image is the front face under the negated tilt.
fw::Image normal_map_image(bool mirrored) {
  std::vector<std::uint8_t> texel(NORMAL_TEXEL.begin(), NORMAL_TEXEL.end());
  if (mirrored) texel[0] = std::uint8_t(255 - texel[0]), texel[1] = std::uint8_t(255 - texel[1]);
  fw::Image image = fw::Image::create({1, 1, 1}, fw::TextureDimension::D2, std::move(texel),
                                      fw::TextureFormat::Rgba8Unorm, fw::RenderAssetUsages::all());
  image.sampler = fw::ImageSampler::nearest();
  return image;
}

StandardMaterial material(const Variant& v, testing::LitApp& lit, bool mirrored_map = false) {
  StandardMaterial m;
  m.base_color = fw::Color::linear_rgba(0.7f, 0.6f, 0.5f, 1.0f);
  m.perceptual_roughness = 0.6f;
  m.double_sided = true;
  m.cull_mode.reset();
  if (v.normal_map) m.normal_map_texture = lit.images().add(normal_map_image(mirrored_map));
  return m;
}

// The quad at the origin facing +Z; the camera on the back (-Z) or the
// front (+Z) side, the sun on the camera's side, both mirrored in z = 0.
fw::Transform camera(bool back) {
  return fw::Transform::from_xyz(0.0f, 0.0f, back ? -2.5f : 2.5f).looking_at({0, 0, 0}, fw::Vec3::Y);
}
fw::Transform sun(bool back) {
  return fw::Transform::from_xyz(0.6f, 0.8f, back ? -1.5f : 1.5f).looking_at({0, 0, 0}, fw::Vec3::Y);
}

std::vector<std::byte> draw_normals(const Variant& v) {
  testing::LitApp lit(W, H);
  lit.spawn_camera(camera(true)).insert(render_passes::DepthPrepass{}, render_passes::NormalPrepass{});
  lit.spawn_mesh(quad_mesh(v), material(v, lit), fw::Transform{});
  testing::LitAppViewTextures t = lit.draw_view_textures(FRAMES);
  return t.normal ? std::move(*t.normal) : std::vector<std::byte>{};
}

std::vector<HalfTexel> draw_lit(const Variant& v, bool back) {
  testing::LitApp lit(W, H);
  lit.spawn_camera(camera(back));
  lit.spawn_sun(fw::DirectionalLight{.illuminance = 4000.0f}, sun(back));
  lit.spawn_mesh(quad_mesh(v), material(v, lit, !back), fw::Transform{});
  return lit.draw(FRAMES);
}

// The normal a back-face fragment ends with, by the C++ ports: the quad's
// normal (0, 0, 1), tangent +X with sign +1 (what the generator gives a
// rectangle whose u runs along +x and v down y).
ref::Vec3 expected_normal(const Variant& v) {
  const ref::Vec3 world_normal = ref::prepare_world_normal({0, 0, 1}, true, false, v.normal_mapped());
  if (!v.normal_mapped()) return world_normal;
  const fw::Mesh mesh = quad_mesh(v);
  const fw::Vec4 t = (*mesh.attribute(fw::mesh_attributes::TANGENT)->as<fw::Vec4>())[0];
  const ref::Mat3 tbn = ref::calculate_tbn_mikktspace(world_normal, {t.x, t.y, t.z, t.w});
  return ref::apply_normal_mapping(0, tbn, true, false,
                                   {NORMAL_TEXEL[0] / 255.0f, NORMAL_TEXEL[1] / 255.0f, NORMAL_TEXEL[2] / 255.0f});
}

// The quad covers x, y in [-1, 1] at distance 2.5 under a 0.8 rad field of
// view: the middle 24 x 20 pixels lie well inside it.
bool interior(std::uint32_t x, std::uint32_t y) { return x >= 20 && x < 44 && y >= 14 && y < 34; }

std::filesystem::path png_path(const Variant& v, const std::string& what) {
  std::string name = v.name;
  for (char& c : name)
    if (c == ' ' || c == ',') c = '_';
  return std::filesystem::path(KELVO_TEST_PNG_DIR) / ("double_sided_back_" + name + "_" + what + ".png");
}

TEST(DoubleSidedBackFaceGpu, the_prepass_normal_of_a_back_face_faces_the_viewer_as_the_ports_say_in_every_variant) {
  for (const Variant& v : VARIANTS) {
    SCOPED_TRACE(v.name);
    const std::vector<std::byte> bytes = draw_normals(v);
    if (!testing::LitApp::drawing()) GTEST_SKIP() << "the software back end draws nothing";
    ASSERT_EQ(bytes.size(), std::size_t{W} * H * 4);
    const ref::Vec3 n = expected_normal(v);
    // Seen from -Z: a normal facing the viewer has z < 0.
    EXPECT_LT(n.z, -0.5f);
    const ref::Vec3 want{n.x * 0.5f + 0.5f, n.y * 0.5f + 0.5f, n.z * 0.5f + 0.5f};
    std::vector<HalfTexel> png(std::size_t{W} * H);
    std::size_t wrong = 0, checked = 0;
    for (std::uint32_t y = 0; y < H; ++y)
      for (std::uint32_t x = 0; x < W; ++x) {
        const std::size_t i = std::size_t{y} * W + x;
        std::uint32_t packed = 0;
        std::memcpy(&packed, bytes.data() + i * 4, 4);
        const float got[3] = {float(packed & 1023u) / 1023.0f, float((packed >> 10) & 1023u) / 1023.0f,
                              float((packed >> 20) & 1023u) / 1023.0f};
        png[i] = {got[0], got[1], got[2], 1.0f};
        if (!interior(x, y)) continue;
        ++checked;
        const bool ok = std::fabs(got[0] - want.x) <= 1.0f / 1023 && std::fabs(got[1] - want.y) <= 1.0f / 1023 &&
                        std::fabs(got[2] - want.z) <= 1.0f / 1023;
        if (!ok && wrong++ < 3)
          ADD_FAILURE() << "pixel " << x << ", " << y << ": got " << got[0] << " " << got[1] << " " << got[2] << ", want "
                        << want.x << " " << want.y << " " << want.z;
      }
    render_passes::testing::write_half_texels_png(png, W, H, png_path(v, "normals"));
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(checked, 24u * 20u);
  }
}

TEST(DoubleSidedBackFaceGpu, a_back_face_lit_from_the_viewers_side_shades_as_the_front_face_does_in_every_variant) {
  for (const Variant& v : VARIANTS) {
    SCOPED_TRACE(v.name);
    const std::vector<HalfTexel> back = draw_lit(v, true), front = draw_lit(v, false);
    if (!testing::LitApp::drawing()) GTEST_SKIP() << "the software back end draws nothing";
    ASSERT_EQ(back.size(), std::size_t{W} * H);
    ASSERT_EQ(front.size(), std::size_t{W} * H);
    render_passes::testing::write_half_texels_png(back, W, H, png_path(v, "lit_back"));
    render_passes::testing::write_half_texels_png(front, W, H, png_path(v, "lit_front"));
    const float tolerance = 2e-3f;
    std::size_t wrong = 0;
    double mean_back = 0.0, mean_front = 0.0;
    for (std::uint32_t y = 0; y < H; ++y)
      for (std::uint32_t x = 0; x < W; ++x) {
        if (!interior(x, y)) continue;
        const HalfTexel& b = back[std::size_t{y} * W + x];
        const HalfTexel& f = front[std::size_t{y} * W + (W - 1 - x)];
        const float bc[3] = {b.r, b.g, b.b}, fc[3] = {f.r, f.g, f.b};
        for (int c = 0; c < 3; ++c) {
          mean_back += bc[c];
          mean_front += fc[c];
          if (std::fabs(bc[c] - fc[c]) > tolerance * std::fabs(fc[c]) + 1e-4f && wrong++ < 3)
            ADD_FAILURE() << "pixel " << x << ", " << y << " channel " << c << ": back " << bc[c] << ", front " << fc[c];
        }
      }
    EXPECT_EQ(wrong, 0u) << "back mean " << mean_back << ", front mean " << mean_front;
    EXPECT_GT(mean_front, 0.0);
  }
}

}  // namespace
}  // namespace kelvo::lit_renderer
