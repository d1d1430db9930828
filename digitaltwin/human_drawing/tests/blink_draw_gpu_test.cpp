// The blink drawn: the generated head and eyes of a body, seen close from
// the front, with the eyelid morph open and closed. A C++ depth raster of
// the same triangles (the morph's deltas added at its weight, back faces
// culled, nearest front face kept) says which pixels show an eye; the drawn
// pictures show an eye exactly there, except on either raster's edges, and
// the closed lids cover the eye pixels the open picture shows.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "kelvo/digitaltwin/hair/eye_closing.hpp"
#include "kelvo/digitaltwin/scan_character/locomotion/body_model.hpp"
#include "kelvo/digitaltwin/scan_character/scan_geometry.hpp"
#include "kelvo/digitaltwin/scan_character/scan_variant.hpp"
#include "kelvo/lit_renderer/testing/coverage_raster.hpp"
#include "kelvo/lit_renderer/testing/lit_app.hpp"
#include "kelvo/tools/scan_asset_writer.hpp"

namespace kelvo::digitaltwin::scan_character {
namespace {

using render_passes::testing::HalfTexel;

constexpr std::uint32_t W = 96, H = 64;
constexpr float FOV_Y = 0.35f;
constexpr std::uint32_t FRAMES = 6;

// Which mesh the nearest front face at each pixel centre belongs to: 0
// nothing, else the part's number.
struct DepthRaster {
  std::vector<float> depth = std::vector<float>(std::size_t{W} * H, std::numeric_limits<float>::infinity());
  std::vector<std::uint8_t> part = std::vector<std::uint8_t>(std::size_t{W} * H, 0);

  void add(const std::vector<fw::Vec3>& positions, const std::vector<std::uint32_t>& indices, const fw::Mat4& clip_from_world,
           std::uint8_t id) {
    for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
      float sx[3], sy[3], sz[3];
      bool behind = false;
      for (int k = 0; k < 3; ++k) {
        const fw::Vec3& p = positions[indices[t + std::size_t(k)]];
        const fw::Vec4 c = clip_from_world.mul_vec4({p.x, p.y, p.z, 1.0f});
        if (c.w <= 1e-6f) behind = true;
        sx[k] = (c.x / c.w * 0.5f + 0.5f) * float(W);
        sy[k] = (0.5f - c.y / c.w * 0.5f) * float(H);
        sz[k] = c.z / c.w;
      }
      if (behind) continue;
      const float area = (sx[1] - sx[0]) * (sy[2] - sy[0]) - (sx[2] - sx[0]) * (sy[1] - sy[0]);
      if (area >= 0.0f) continue;
      const int x0 = std::max(0, int(std::floor(std::min({sx[0], sx[1], sx[2]}))));
      const int x1 = std::min(int(W) - 1, int(std::ceil(std::max({sx[0], sx[1], sx[2]}))));
      const int y0 = std::max(0, int(std::floor(std::min({sy[0], sy[1], sy[2]}))));
      const int y1 = std::min(int(H) - 1, int(std::ceil(std::max({sy[0], sy[1], sy[2]}))));
      for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
          const float px = float(x) + 0.5f, py = float(y) + 0.5f;
          float l[3];
          for (int k = 0; k < 3; ++k) {
            const int b = (k + 1) % 3, c = (k + 2) % 3;
            l[k] = ((sx[c] - sx[b]) * (py - sy[b]) - (px - sx[b]) * (sy[c] - sy[b])) / area;
          }
          if (l[0] < 0.0f || l[1] < 0.0f || l[2] < 0.0f) continue;
          // Reversed depth: the nearer face has the larger value.
          const float z = -(l[0] * sz[0] + l[1] * sz[1] + l[2] * sz[2]);
          const std::size_t i = std::size_t(y) * W + std::size_t(x);
          if (z < depth[i]) depth[i] = z, part[i] = id;
        }
    }
  }

  // The 3 x 3 neighbourhood holds more than one part.
  bool on_edge(std::uint32_t x, std::uint32_t y) const {
    const std::uint8_t here = part[std::size_t{y} * W + x];
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const int nx = int(x) + dx, ny = int(y) + dy;
        if (nx < 0 || ny < 0 || nx >= int(W) || ny >= int(H)) continue;
        if (part[std::size_t(ny) * W + std::size_t(nx)] != here) return true;
      }
    return false;
  }
};

constexpr std::uint8_t SKIN = 1, EYE = 2;

struct Part {
  fw::Handle<fw::Mesh> mesh;
  std::vector<fw::Vec3> rest;
  std::vector<fw::Vec3> closing;  // the morph's position deltas
  std::vector<std::uint32_t> indices;
};

Part part_of(lit_renderer::testing::LitApp& lit, const ScanGeometryFile& file, BodySex sex, SkinRegion region) {
  auto decoded = decode_scan_geometry(encode_scan_geometry(file));
  EXPECT_TRUE(decoded.has_value());
  ScanGeometry geometry;
  geometry.source_mesh = std::move(decoded->mesh);
  Part part;
  part.mesh = build_scan_variant(geometry, lit.meshes(), sex, region, false, VariantFlags{}, ScanFace{});
  const fw::Mesh& mesh = *lit.meshes().get(part.mesh.id());
  part.rest = *mesh.attribute(fw::mesh_attributes::POSITION)->as<fw::Vec3>();
  for (const fw::MorphAttributes& m : *mesh.morph_targets()) part.closing.push_back(m.position);
  part.indices = mesh.indices()->to_u32();
  EXPECT_EQ(part.closing.size(), part.rest.size());
  return part;
}

std::vector<fw::Vec3> morphed(const Part& p, float weight) {
  std::vector<fw::Vec3> out;
  for (std::size_t i = 0; i < p.rest.size(); ++i) out.push_back(p.rest[i] + p.closing[i] * weight);
  return out;
}

// Per pixel: 0 nothing, SKIN or EYE by the drawn colour.
std::vector<std::uint8_t> draw_face(BodySex sex, float weight, const std::string& png) {
  lit_renderer::testing::LitApp lit(W, H);
  const Part body = part_of(lit, tools::scan_body_file(sex, QualityTier::Ultra, {}), sex, SkinRegion::ScanBody);
  const Part eyes = part_of(lit, tools::scan_eyes_file(sex, {}), sex, SkinRegion::ScanEyes);
  const fw::Vec3 pivot = scalp_pivot(sex);
  const fw::Vec3 eye_centre = pivot + fw::Vec3{0.0f, hair::eye_line_m(sex != BodySex::Male), 0.06f};
  const fw::Transform camera = fw::Transform::from_translation(eye_centre + fw::Vec3{0.0f, 0.0f, 0.3f}).looking_at(eye_centre, fw::Vec3::Y);
  lit.spawn_camera(camera, FOV_Y);
  for (const auto& [part, colour] : {std::pair{&body, fw::Color::linear_rgba(0.8f, 0.25f, 0.2f, 1.0f)},
                                     std::pair{&eyes, fw::Color::linear_rgba(0.1f, 0.2f, 0.9f, 1.0f)}}) {
    lit_renderer::StandardMaterial m;
    m.base_color = colour;
    m.unlit = true;
    lit.app.world().spawn(fw::Mesh3d{part->mesh}, lit_renderer::MeshMaterial3d<lit_renderer::StandardMaterial>{lit.materials().add(m)},
                          fw::Transform{}, fw::MeshMorphWeights{{weight}});
  }
  const std::vector<HalfTexel> got = lit.draw(FRAMES);
  std::vector<std::uint8_t> classes;
  if (got.size() != std::size_t{W} * H) return classes;
  render_passes::testing::write_half_texels_png(got, W, H, std::filesystem::path(KELVO_TEST_PNG_DIR) / png);

  DepthRaster want;
  const fw::Mat4 clip_from_world = lit.clip_from_world(camera, FOV_Y);
  want.add(morphed(body, weight), body.indices, clip_from_world, SKIN);
  want.add(morphed(eyes, weight), eyes.indices, clip_from_world, EYE);
  std::size_t mismatched = 0;
  for (std::uint32_t y = 0; y < H; ++y)
    for (std::uint32_t x = 0; x < W; ++x) {
      const HalfTexel& t = got[std::size_t{y} * W + x];
      const std::uint8_t drawn = t.r + t.g + t.b <= 0.0f ? 0 : t.b > t.r ? EYE : SKIN;
      classes.push_back(drawn);
      const std::uint8_t expected = want.part[std::size_t{y} * W + x];
      if (drawn != expected && !want.on_edge(x, y) && ++mismatched <= 10)
        ADD_FAILURE() << png << ": pixel " << x << ", " << y << " shows " << int(drawn) << ", the raster " << int(expected);
    }
  EXPECT_EQ(mismatched, 0u) << png;
  return classes;
}

void check_blink(BodySex sex) {
  const std::string word = sex_word(sex);
  const std::vector<std::uint8_t> open = draw_face(sex, 0.0f, "blink_open_" + word + ".png");
  const std::vector<std::uint8_t> closed = draw_face(sex, 1.0f, "blink_closed_" + word + ".png");
  if (!lit_renderer::testing::LitApp::drawing()) GTEST_SKIP() << "the software back end draws nothing";
  ASSERT_EQ(open.size(), std::size_t{W} * H);
  ASSERT_EQ(closed.size(), open.size());
  const std::size_t open_eye = static_cast<std::size_t>(std::count(open.begin(), open.end(), EYE));
  const std::size_t closed_eye = static_cast<std::size_t>(std::count(closed.begin(), closed.end(), EYE));
  EXPECT_GT(open_eye, 40u) << "the open eyes should show";
  // Closed, skin covers most of the pixels an open eye showed (the rest of
  // the eye, squashed to the lid line, shows in a thin slit).
  std::size_t covered = 0;
  for (std::size_t i = 0; i < open.size(); ++i) covered += open[i] == EYE && closed[i] == SKIN;
  EXPECT_GT(covered * 5, open_eye * 4) << covered << " of " << open_eye;
  EXPECT_LT(closed_eye * 5, open_eye) << closed_eye << " eye pixels left closed";
}

TEST(BlinkDrawGpu, closing_the_male_bodys_eyelids_covers_the_eye_pixels_the_depth_raster_says) { check_blink(BodySex::Male); }
TEST(BlinkDrawGpu, closing_the_female_bodys_eyelids_covers_the_eye_pixels_the_depth_raster_says) {
  check_blink(BodySex::Female);
}

}  // namespace
}  // namespace kelvo::digitaltwin::scan_character
