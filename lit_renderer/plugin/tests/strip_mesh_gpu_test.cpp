// A triangle-strip mesh with a restart index, drawn through the whole lit
// application: the mesh's 16-bit strip index format rides in its pipeline
// key to the pipeline's primitive state, so the all-ones index ends one
// strip and starts the next. Two quads drawn as one strip, 0xFFFF between
// them, cover their own squares and leave the gap between them clear (a
// strip that did not restart would join the quads with triangles through
// the out-of-range vertex). PNG under the build tree.

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "fw/scene/mesh.hpp"
#include "kelvo/lit_renderer/mesh/mesh_pipeline.hpp"
#include "kelvo/lit_renderer/testing/lit_app.hpp"
#include "kelvo/render/mesh/render_mesh.hpp"

namespace kelvo::lit_renderer {
namespace {

using render_passes::testing::HalfTexel;

constexpr std::uint32_t W = 48, H = 24;

// Two quads side by side in the z = 0 plane, facing +z, wound
// counter-clockwise as seen from there: x from -1.5 to -0.3 and from 0.3 to
// 1.5, y from -0.6 to 0.6.
fw::Mesh two_quad_strip() {
  fw::Mesh mesh(fw::PrimitiveTopology::TriangleStrip);
  std::vector<fw::Vec3> positions;
  for (const float left : {-1.5f, 0.3f}) {
    const float right = left + 1.2f;
    positions.insert(positions.end(), {{left, -0.6f, 0.0f}, {right, -0.6f, 0.0f}, {left, 0.6f, 0.0f}, {right, 0.6f, 0.0f}});
  }
  mesh.insert_attribute(fw::mesh_attributes::POSITION, fw::VertexAttributeValues::float32x3(positions));
  mesh.insert_attribute(fw::mesh_attributes::NORMAL,
                        fw::VertexAttributeValues::float32x3(std::vector<fw::Vec3>(positions.size(), {0, 0, 1})));
  mesh.insert_indices(fw::Indices::u16({0, 1, 2, 3, 0xFFFF, 4, 5, 6, 7}));
  return mesh;
}

// The mesh's indices follow another mesh's in the shared 16-bit index slab
// and are drawn by the GPU-built indirect draws with a count buffer, the
// path every lit mesh takes on a device with GPU preprocessing.
TEST(StripMeshGpu, a_strip_with_a_restart_index_draws_two_separate_quads) {
  // The key of such a mesh names the 16-bit restart and the strip topology;
  // the pipeline made from it carries both.
  const fw::Mesh strip = two_quad_strip();
  const MeshPipelineKey key{render::mesh_pipeline_key(strip.primitive_topology(), fw::IndexFormat::Uint16, false)};
  EXPECT_EQ(mesh_strip_index_format(key), fw::IndexFormat::Uint16);
  EXPECT_EQ(key.topology(), 4u);

  testing::LitApp lit(W, H);
  lit.app.insert_resource(fw::AmbientLight{.color = fw::Color::WHITE, .brightness = 0.0f});
  lit.spawn_camera(fw::Transform::from_xyz(0.0f, 0.0f, 4.0f).looking_at({0, 0, 0}, fw::Vec3::Y), 0.6f);
  StandardMaterial material;
  material.unlit = true;
  material.base_color = fw::Color::linear_rgba(1.0f, 0.5f, 0.25f, 1.0f);
  lit.spawn_mesh(two_quad_strip(), material, fw::Transform{});
  const std::vector<HalfTexel> got = lit.draw(6);
  if (!testing::LitApp::drawing()) GTEST_SKIP() << "the software back end draws nothing";
  ASSERT_EQ(got.size(), std::size_t{W} * H);
  render_passes::testing::write_half_texels_png(got, W, H,
                                                std::filesystem::path(KELVO_TEST_PNG_DIR) / "strip_restart.png");
  // Where each column of the middle row falls in the z = 0 plane.
  const fw::Mat4 clip_from_world =
      lit.clip_from_world(fw::Transform::from_xyz(0.0f, 0.0f, 4.0f).looking_at({0, 0, 0}, fw::Vec3::Y), 0.6f);
  auto column_of = [&](float x) {
    const fw::Vec4 c = clip_from_world * fw::Vec4{x, 0.0f, 0.0f, 1.0f};
    return (c.x / c.w * 0.5f + 0.5f) * float(W);
  };
  std::size_t in_quads = 0, in_gap = 0;
  for (std::uint32_t y = H / 2 - 3; y <= H / 2 + 3; ++y)
    for (std::uint32_t x = 0; x < W; ++x) {
      const float centre = float(x) + 0.5f;
      const HalfTexel& t = got[std::size_t{y} * W + x];
      const bool lit_pixel = t.r > 0.0f || t.g > 0.0f || t.b > 0.0f;
      // A pixel clear of the edges by one pixel.
      auto inside = [&](float a, float b) { return centre > column_of(a) + 1.0f && centre < column_of(b) - 1.0f; };
      if (inside(-1.5f, -0.3f) || inside(0.3f, 1.5f)) {
        ++in_quads;
        EXPECT_TRUE(lit_pixel) << "quad pixel " << x << "," << y << " is empty";
      } else if (inside(-0.3f, 0.3f)) {
        ++in_gap;
        EXPECT_FALSE(lit_pixel) << "gap pixel " << x << "," << y << " is drawn";
      }
    }
  EXPECT_GT(in_quads, 100u);
  EXPECT_GT(in_gap, 20u);
}

}  // namespace
}  // namespace kelvo::lit_renderer
