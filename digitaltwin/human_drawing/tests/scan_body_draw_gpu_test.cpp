// A generated scan body, decoded from its file and skinned with the weights
// the character system binds, drawn on a rig the pose system has walked for
// a while with its eyelids closed (the morph and the skin in one pipeline,
// as the game draws a blinking character; the lids are too small to move
// the silhouette, the blink check looks at them): every pipeline of the
// frame is made, and the drawn silhouette equals a C++ raster of the closed
// vertices each carried by its joints' posed frames (translation + rotation
// about the rest joint, blended by weight), except on the raster's own
// edges.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "kelvo/digitaltwin/scan_character/pose_system.hpp"
#include "kelvo/digitaltwin/scan_character/rig_setup.hpp"
#include "kelvo/digitaltwin/scan_character/scan_geometry.hpp"
#include "kelvo/digitaltwin/scan_character/scan_variant.hpp"
#include "kelvo/lit_renderer/testing/coverage_raster.hpp"
#include "kelvo/lit_renderer/testing/lit_app.hpp"
#include "kelvo/render/render_resource/pipeline_cache.hpp"
#include "kelvo/tools/scan_asset_writer.hpp"

namespace kelvo::digitaltwin::scan_character {
namespace {

using render_passes::testing::HalfTexel;

constexpr std::uint32_t W = 80, H = 144;
constexpr float FOV_Y = 0.6f;
constexpr std::uint32_t FRAMES = 6;

// The decoded body of the build's generator at a tier.
ScanGeometry generated_body(BodySex sex, QualityTier tier) {
  auto decoded = decode_scan_geometry(encode_scan_geometry(tools::scan_body_file(sex, tier, {})));
  EXPECT_TRUE(decoded.has_value());
  ScanGeometry geometry;
  if (decoded) {
    geometry.source_mesh = std::move(decoded->mesh);
    geometry.triangles = decoded->triangles;
  }
  return geometry;
}

// The rig walked by the pose system's per-character step at a brisk pace
// for a second: legs apart, arms swinging.
Pose walked_pose(Rig& rig) {
  PoseRequests requests;
  requests.speed = 1.4f;
  PoseFrame frame;
  for (int i = 0; i < 47; ++i) frame = advance_pose(rig, requests, 1.0f / 60.0f, nullptr, nullptr);
  return frame.pose;
}

void check_walking_body(BodySex sex) {
  lit_renderer::testing::LitApp lit(W, H);
  ScanGeometry geometry = generated_body(sex, QualityTier::Power);
  const fw::Handle<fw::Mesh> body =
      build_scan_variant(geometry, lit.meshes(), sex, SkinRegion::ScanBody, true, VariantFlags{}, ScanFace{});
  const fw::Mesh* mesh = lit.meshes().get(body.id());
  ASSERT_NE(mesh, nullptr);
  // The lids closed, as the blink leaves them for a moment: the morph runs
  // before the skin, so the reference carries the closed positions.
  std::vector<fw::Vec3> rest = *mesh->attribute(fw::mesh_attributes::POSITION)->as<fw::Vec3>();
  ASSERT_NE(mesh->morph_targets(), nullptr);
  ASSERT_EQ(mesh->morph_targets()->size(), rest.size());
  for (std::size_t i = 0; i < rest.size(); ++i) rest[i] = rest[i] + (*mesh->morph_targets())[i].position;
  const auto& joint_values = *mesh->attribute(fw::mesh_attributes::JOINT_INDEX);
  const auto& weight_values = *mesh->attribute(fw::mesh_attributes::JOINT_WEIGHT);
  const std::vector<std::array<std::uint16_t, 4>> joints = *joint_values.as<std::array<std::uint16_t, 4>>();
  const std::vector<fw::Vec4> weights = *weight_values.as<fw::Vec4>();
  const std::vector<std::uint32_t> indices = mesh->indices()->to_u32();
  ASSERT_EQ(joints.size(), rest.size());
  ASSERT_EQ(weights.size(), rest.size());

  const fw::Entity character = lit.app.world().spawn(fw::Transform{}, fw::GlobalTransform{}).id();
  Rig rig = new_rig(sex, character);
  const Pose pose = walked_pose(rig);
  // The arms and legs really moved.
  float moved = 0.0f;
  for (std::size_t j = 0; j < JOINT_COUNT; ++j) moved = std::max(moved, (pose[j].translation - rig.rest.joints[j]).length());
  EXPECT_GT(moved, 0.05f);

  std::vector<fw::Entity> joint_entities;
  for (std::size_t j = 0; j < JOINT_COUNT; ++j) {
    fw::Transform t = fw::Transform::from_translation(pose[j].translation);
    t.rotation = pose[j].rotation;
    joint_entities.push_back(lit.app.world().spawn(t, fw::GlobalTransform{}).id());
  }
  const auto bindposes = lit.app.world().resource_mut<fw::Assets<fw::SkinnedMeshInverseBindposes>>().write().add(
      rig_inverse_bindposes(rig.rest));

  fw::Vec3 lo{1e9f, 1e9f, 1e9f}, hi{-1e9f, -1e9f, -1e9f};
  std::vector<fw::Vec3> skinned;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    fw::Vec3 p{0.0f, 0.0f, 0.0f};
    const float w[4] = {weights[i].x, weights[i].y, weights[i].z, weights[i].w};
    for (int k = 0; k < 4; ++k) {
      const std::size_t j = joints[i][std::size_t(k)];
      p = p + carry(pose[j], rig.rest.joints[j], rest[i]) * w[k];
    }
    skinned.push_back(p);
    lo = fw::Vec3{std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
    hi = fw::Vec3{std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
  }
  // Seen from the front and a little to the side, so the swinging limbs
  // show apart from the torso.
  const fw::Vec3 centre = (lo + hi) * 0.5f;
  const float extent = std::max(hi.y - lo.y, hi.x - lo.x);
  const fw::Transform camera =
      fw::Transform::from_translation(centre + fw::Vec3{0.6f, 0.0f, 1.0f}.normalize() * (0.62f * extent / std::tan(FOV_Y * 0.5f)))
          .looking_at(centre, fw::Vec3::Y);
  lit.spawn_camera(camera, FOV_Y);
  lit.spawn_sun(fw::DirectionalLight{.illuminance = 5000.0f}, fw::Transform::from_xyz(1, 2, 3).looking_at({0, 0, 0}, fw::Vec3::Y));
  lit_renderer::StandardMaterial skin;
  skin.base_color = fw::Color::linear_rgba(0.8f, 0.6f, 0.5f, 1.0f);
  skin.unlit = true;
  lit.app.world().spawn(fw::Mesh3d{body}, lit_renderer::MeshMaterial3d<lit_renderer::StandardMaterial>{lit.materials().add(skin)},
                        fw::Transform{}, fw::SkinnedMesh{bindposes, joint_entities}, fw::MeshMorphWeights{{1.0f}});

  const std::vector<HalfTexel> got = lit.draw(FRAMES);
  if (!lit_renderer::testing::LitApp::drawing()) GTEST_SKIP() << "the software back end draws nothing";
  const auto& cache = lit.app.sub_app(fw::RenderApp{}).world().resource<render::PipelineCache>();
  for (std::size_t i = 0; i < cache.len(); ++i) {
    const render::CachedPipeline* p = cache.pipeline(i);
    const auto* err = p ? std::get_if<render::pipeline_state::Err>(&p->state) : nullptr;
    EXPECT_EQ(err, nullptr) << "pipeline " << i << ": " << (err ? err->display() : std::string());
  }
  ASSERT_EQ(got.size(), std::size_t{W} * H);
  render_passes::testing::write_half_texels_png(
      got, W, H, std::filesystem::path(KELVO_TEST_PNG_DIR) / (std::string("walking_body_") + sex_word(sex) + ".png"));

  lit_renderer::testing::CoverageRaster want(W, H);
  want.add(skinned, indices, lit.clip_from_world(camera, FOV_Y));
  std::size_t mismatched = 0;
  for (std::uint32_t y = 0; y < H; ++y)
    for (std::uint32_t x = 0; x < W; ++x) {
      const HalfTexel& t = got[std::size_t{y} * W + x];
      const bool drawn = t.r + t.g + t.b > 0.0f;
      if (drawn != want.at(x, y) && !want.on_edge(x, y) && ++mismatched <= 10)
        ADD_FAILURE() << "pixel " << x << ", " << y << (drawn ? " drawn, the raster leaves it" : " empty, the raster covers it");
    }
  EXPECT_EQ(mismatched, 0u);
  EXPECT_GT(want.count(), std::size_t{W} * H / 12) << "the body should fill a good part of the picture";
}

TEST(ScanBodyDrawGpu, the_walking_male_body_covers_the_pixels_of_its_vertices_skinned_on_the_cpu) {
  check_walking_body(BodySex::Male);
}
TEST(ScanBodyDrawGpu, the_walking_female_body_covers_the_pixels_of_its_vertices_skinned_on_the_cpu) {
  check_walking_body(BodySex::Female);
}

}  // namespace
}  // namespace kelvo::digitaltwin::scan_character
