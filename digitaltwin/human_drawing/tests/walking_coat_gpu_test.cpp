// The demo avatar's look (a long coat over authored jeans, female body) in
// mid-stride, seen from the side: the coat and trousers as the wardrobe
// builds them at power, their cloth stepped over a scripted walk until the
// right leg swings fully forward, every vertex skinned on the CPU, each
// garment drawn in a flat colour of its own (coat blue, trousers green).
// Where the coat's own raster covers a pixel and its whole neighbourhood,
// no trouser pixel shows: the swinging thigh and shin stay inside the coat.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "../../apparel/motion/tests/cloth_walk_rig.hpp"
#include "fw/asset/asset_plugin.hpp"
#include "fw/testing/task_pools.hpp"
#include "fw/transform/transform_plugin.hpp"
#include "kelvo/digitaltwin/apparel/apparel_plugin.hpp"
#include "kelvo/digitaltwin/garments/body_fit.hpp"
#include "kelvo/lit_renderer/testing/coverage_raster.hpp"
#include "kelvo/lit_renderer/testing/lit_app.hpp"

namespace kelvo::digitaltwin::scan_character {
namespace {

using apparel::GarmentSlot;
using render_passes::testing::HalfTexel;

constexpr std::uint32_t W = 112, H = 144;
constexpr float FOV_Y = 0.6f;
constexpr std::uint32_t FRAMES = 6;
constexpr float STEP = 1.0f / 60.0f;
// 1.25 s into a walk of one stride a second: the right leg fully forward.
constexpr int WALK_FRAMES = 75;
constexpr std::array<const char*, 4> DEMO_AVATAR_OUTFIT = {"TOP-03", "COA-01", "TRS-01", "SHO-03"};

struct Drawn {
  std::vector<fw::Vec3> positions;
  std::vector<std::uint32_t> indices;
};

TEST(WalkingCoatGpu, no_trouser_pixel_of_the_demo_avatar_in_mid_stride_shows_through_its_coat) {
  fw::testing::init_task_pools();
  fw::App wardrobe;
  fw::AssetPlugin assets;
  assets.server_settings.inline_tasks = true;
  wardrobe.add_plugins(std::move(assets), fw::TransformPlugin{}, apparel::ApparelPlugin{});
  apparel::WardrobeOutfit outfit;
  for (const char* id : DEMO_AVATAR_OUTFIT) ASSERT_TRUE(outfit.equip(id)) << id;
  CharacterAssetStatus resident;
  resident.resident_tier = static_cast<std::uint8_t>(QualityTier::Power);
  resident.resident_sex = 1;
  const fw::Entity c = wardrobe.world().spawn(ScanCharacter{}, resident, std::move(outfit), ScanLocomotion{}).id();
  wardrobe.update();
  wardrobe.update();
  apparel::WardrobeMeshes& record = wardrobe.world().get_mut<apparel::WardrobeMeshes>(c)->write();
  fw::Assets<fw::Mesh>& meshes = wardrobe.world().resource_mut<fw::Assets<fw::Mesh>>().write();
  const auto& coat_slot = record.slots[static_cast<std::size_t>(GarmentSlot::Coat)];
  const auto& trousers_slot = record.slots[static_cast<std::size_t>(GarmentSlot::Trousers)];
  ASSERT_TRUE(coat_slot && coat_slot->cloth && trousers_slot);

  apparel::testing::WalkRig walk(BodySex::Female);
  fw::Mat4 transform = fw::Mat4::IDENTITY;
  for (int frame = 0; frame <= WALK_FRAMES; ++frame) {
    const float phase = 2.0f * std::numbers::pi_v<float> * static_cast<float>(frame) * STEP;
    walk.pose(0.4f * std::sin(phase), 0.02f * std::abs(std::sin(phase)));
    transform.w_axis.z += frame == 0 ? 0.0f : 1.4f * STEP;
    for (auto& slot : record.slots) {
      if (!slot || !slot->cloth) continue;
      fw::Vec3 wind{};
      slot->cloth->step(*meshes.get_mut_untracked(slot->mesh.id()), transform, wind, STEP, 8, &walk.rig);
    }
  }
  const auto drawn = [&](const apparel::WardrobeSlotMesh& slot) {
    const fw::Mesh& mesh = *meshes.get(slot.mesh.id());
    return Drawn{apparel::testing::skinned_positions(mesh, walk.rig.joint_matrices), mesh.indices()->to_u32()};
  };
  const Drawn coat = drawn(*coat_slot), trousers = drawn(*trousers_slot);

  lit_renderer::testing::LitApp lit(W, H);
  const auto flat = [&](float r, float g, float b) {
    lit_renderer::StandardMaterial m;
    m.base_color = fw::Color::linear_rgba(r, g, b, 1.0f);
    m.unlit = true;
    m.cull_mode = std::nullopt;
    return lit.materials().add(m);
  };
  const auto spawn = [&](const Drawn& d, fw::Handle<lit_renderer::StandardMaterial> material) {
    fw::Mesh mesh(fw::PrimitiveTopology::TriangleList, fw::RenderAssetUsages::all());
    const std::size_t n = d.positions.size();
    mesh.insert_attribute(fw::mesh_attributes::POSITION, fw::VertexAttributeValues::float32x3(d.positions));
    mesh.insert_attribute(fw::mesh_attributes::NORMAL,
                          fw::VertexAttributeValues::float32x3(std::vector<fw::Vec3>(n, fw::Vec3::Y)));
    mesh.insert_attribute(fw::mesh_attributes::UV_0, fw::VertexAttributeValues::float32x2(std::vector<fw::Vec2>(n)));
    mesh.insert_indices(fw::Indices::u32(d.indices));
    lit.app.world().spawn(fw::Mesh3d{lit.meshes().add(std::move(mesh))},
                          lit_renderer::MeshMaterial3d<lit_renderer::StandardMaterial>{material}, fw::Transform{});
  };
  spawn(coat, flat(0.0f, 0.1f, 1.0f));
  spawn(trousers, flat(0.0f, 1.0f, 0.1f));

  // From the right side, the legs and skirt filling the height.
  const float s = FEMALE_HEIGHT_SCALE;
  const fw::Vec3 centre{0.0f, 0.55f * s, 0.1f};
  const fw::Transform camera =
      fw::Transform::from_translation(centre + fw::Vec3{-0.62f * s / std::tan(FOV_Y * 0.5f), 0.0f, 0.0f})
          .looking_at(centre, fw::Vec3::Y);
  lit.spawn_camera(camera, FOV_Y);
  const std::vector<HalfTexel> got = lit.draw(FRAMES);
  if (!lit_renderer::testing::LitApp::drawing()) GTEST_SKIP() << "the software back end draws nothing";
  ASSERT_EQ(got.size(), std::size_t{W} * H);
  render_passes::testing::write_half_texels_png(
      got, W, H, std::filesystem::path(KELVO_TEST_PNG_DIR) / "walking_coat_over_jeans_female.png");

  std::vector<std::uint32_t> both = coat.indices;
  for (std::size_t t = 0; t + 2 < coat.indices.size(); t += 3)
    both.insert(both.end(), {coat.indices[t], coat.indices[t + 2], coat.indices[t + 1]});
  lit_renderer::testing::CoverageRaster covered(W, H);
  covered.add(coat.positions, both, lit.clip_from_world(camera, FOV_Y));
  std::size_t checked = 0, trouser_pixels = 0;
  for (std::uint32_t y = 0; y < H; ++y)
    for (std::uint32_t x = 0; x < W; ++x) {
      if (!covered.at(x, y) || covered.on_edge(x, y)) continue;
      ++checked;
      const HalfTexel& t = got[std::size_t{y} * W + x];
      if (t.g > 0.5f && t.b < 0.3f && ++trouser_pixels <= 10)
        ADD_FAILURE() << "trouser pixel " << x << ", " << y << " through the coat";
    }
  EXPECT_EQ(trouser_pixels, 0u);
  EXPECT_GT(checked, 2000u) << "the coat should fill a good part of the picture";
}

}  // namespace
}  // namespace kelvo::digitaltwin::scan_character
