/*
 * Checks how the render-scale surface sizes, builds, resizes and tears down the off-screen image a
 * camera draws into. The step function talks to the world through SurfaceHost, so a fake host with
 * plain maps takes the world's place and the tests read those maps afterwards. Rig keeps the
 * controller, surface and applied state across calls, because each step depends on what the one
 * before it left. One test covers the size arithmetic alone, and the last covers full scale, where
 * no surface is built.
 */
#include "kelvo/engine/core/render_scale_surface.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace kelvo::engine {
namespace {

using fw::Entity;

// Records what the surface did to the world.
class FakeHost : public SurfaceHost {
public:
  std::map<std::uint64_t, SurfaceSize> images;
  std::map<std::uint64_t, std::uint64_t> materials;  // material -> image
  std::map<std::uint64_t, SurfaceTarget> targets;    // camera bits -> target
  std::set<std::uint64_t> entities;
  std::map<std::uint64_t, float> quad_scale;
  // Images, materials and entities share this counter. Ids start at 101 and are never reused, so a
  // rebuilt image differs from the old one and nothing collides with CAM.
  std::uint64_t next = 100;

  std::uint64_t create_image(SurfaceSize s) override {
    images[++next] = s;
    return next;
  }
  void remove_image(std::uint64_t i) override { images.erase(i); }
  std::optional<SurfaceSize> image_size(std::uint64_t i) const override {
    auto it = images.find(i);
    return it == images.end() ? std::nullopt : std::optional(it->second);
  }
  std::uint64_t create_material(std::uint64_t image) override {
    materials[++next] = image;
    return next;
  }
  void set_material_image(std::uint64_t m, std::uint64_t i) override { materials[m] = i; }
  void remove_material(std::uint64_t m) override { materials.erase(m); }
  // Entries are overwritten but never erased, so a test can still read the last target after a
  // teardown.
  void set_camera_target(Entity c, SurfaceTarget t) override { targets[c.to_bits()] = t; }
  Entity spawn_quad(std::uint64_t, float aspect) override {
    const Entity e = Entity::from_raw(static_cast<std::uint32_t>(++next), 1);
    entities.insert(e.to_bits());
    quad_scale[e.to_bits()] = aspect;
    return e;
  }
  Entity spawn_present_camera() override {
    const Entity e = Entity::from_raw(static_cast<std::uint32_t>(++next), 1);
    entities.insert(e.to_bits());
    return e;
  }
  void set_quad_scale(Entity q, float aspect) override { quad_scale[q.to_bits()] = aspect; }
  void despawn(Entity e) override { entities.erase(e.to_bits()); }
};

const Entity CAM = Entity::from_raw(1, 1);
const SurfaceTarget WINDOW{SurfaceTarget::Kind::PrimaryWindow, 0};

TEST(RenderScaleSurface, target_sizes) {
  const RenderPixelBudget budget;
  // Scale alone would give 2176 × 1224; the budget brings it down further, keeping the aspect
  // close to 16:9.
  EXPECT_EQ(render_scale_target_size(2560, 1440, 0.85f, QualityProfile::Balanced, &budget), (SurfaceSize{1398, 786}));
  EXPECT_EQ(render_scale_target_size(1920, 1080, 1.0f, QualityProfile::Power, &budget), (SurfaceSize{1920, 1080}));
  EXPECT_EQ(render_scale_target_size(1180, 800, 0.7f, QualityProfile::Eco, nullptr), (SurfaceSize{826, 560}));
  // A scale of 0.3 counts as 0.5 here: 1000 × 800 becomes 500 × 400, not 300 × 240.
  EXPECT_EQ(render_scale_target_size(1000, 800, 0.3f, QualityProfile::Eco, nullptr), (SurfaceSize{500, 400}));
  EXPECT_EQ(render_scale_target_size(1, 1, 0.5f, QualityProfile::Eco, nullptr), (SurfaceSize{1, 1}));  // 0.5 rounds up
  RenderPixelBudget zero{{0, 0, 0, 0}};
  // Even a budget of no pixels leaves one pixel per side, so an image is never empty.
  EXPECT_EQ(render_scale_target_size(1920, 1080, 1.0f, QualityProfile::Power, &zero), (SurfaceSize{1, 1}));
}

struct Rig {
  DynamicQualityController ctl;  // Balanced, scale 0.85
  FakeHost host;
  QualitySurface surface;
  AppliedQuality applied;
  std::optional<SurfaceWindowView> window = SurfaceWindowView{1000, 500};
  SurfaceCameraView cam{CAM, true, false, WINDOW, CameraAntiAliasing::Smaa};

  // Runs one step without a pixel budget; `with_camera` false plays a camera that lost its marker.
  void run(bool with_camera = true) {
    update_render_scale_surface_step(ctl, nullptr, window, with_camera ? std::optional(cam) : std::nullopt, surface,
                                     applied, host);
    // The host only records a new target, so it is copied into the view by hand; otherwise the
    // next step would still see the window as the target. The count check keeps operator[] from
    // inserting a default target.
    if (host.targets.count(CAM.to_bits())) cam.target = host.targets[CAM.to_bits()];
  }
};

TEST(RenderScaleSurface, build_resize_and_tear_down) {
  Rig r;
  r.run();
  ASSERT_TRUE(r.surface.image.has_value());
  // 1000 × 0.85 by 500 × 0.85.
  EXPECT_EQ(r.surface.size, (SurfaceSize{850, 425}));
  EXPECT_EQ(r.cam.target, (SurfaceTarget{SurfaceTarget::Kind::Image, *r.surface.image}));
  EXPECT_EQ(r.surface.saved_target, WINDOW);
  EXPECT_EQ(r.applied.render_target_size, (SurfaceSize{850, 425}));
  EXPECT_EQ(r.applied.render_scale, 0.85f);
  EXPECT_EQ(r.applied.anti_aliasing, CameraAntiAliasing::Smaa);
  // The quad and the present camera; CAM was not spawned through the host.
  EXPECT_EQ(r.host.entities.size(), 2u);
  const auto quad = *r.surface.quad, present = *r.surface.present_camera;
  EXPECT_EQ(r.host.quad_scale[quad.to_bits()], 2.0f);

  // Same size again: nothing new.
  r.run();
  EXPECT_EQ(r.host.images.size(), 1u);

  // Resize: same quad and present camera, new image, new quad scale.
  const auto old_image = *r.surface.image;
  r.window = SurfaceWindowView{800, 800};
  r.run();
  EXPECT_NE(*r.surface.image, old_image);
  // Still one, so the old image was removed and not just replaced.
  EXPECT_EQ(r.host.images.size(), 1u);
  EXPECT_EQ(r.surface.quad, quad);
  EXPECT_EQ(r.surface.present_camera, present);
  EXPECT_EQ(r.host.quad_scale[quad.to_bits()], 1.0f);
  EXPECT_EQ(r.host.materials[*r.surface.material], *r.surface.image);

  // Minimised: nothing changes.
  const QualitySurface before = r.surface;
  // One zero side is enough to count as minimised; the 680 × 680 below is still 800 × 0.85.
  r.window = SurfaceWindowView{0, 800};
  r.run();
  EXPECT_EQ(r.surface.image, before.image);
  EXPECT_EQ(r.applied.render_target_size, (SurfaceSize{680, 680}));

  // The marker goes: the camera gets its own target back and everything goes.
  r.window = SurfaceWindowView{800, 800};
  r.run(false);
  EXPECT_EQ(r.host.targets[CAM.to_bits()], WINDOW);
  EXPECT_TRUE(r.host.images.empty());
  EXPECT_TRUE(r.host.materials.empty());
  EXPECT_TRUE(r.host.entities.empty());
  EXPECT_FALSE(r.surface.camera || r.surface.image || r.surface.quad || r.surface.present_camera);
  EXPECT_EQ(r.surface.size, (SurfaceSize{0, 0}));
  EXPECT_FALSE(r.applied.render_scale.has_value());
  EXPECT_EQ(r.applied.anti_aliasing, std::nullopt);
}

TEST(RenderScaleSurface, custom_viewport_or_other_target_tears_down) {
  for (int variant = 0; variant < 2; ++variant) {
    Rig r;
    r.run();
    ASSERT_TRUE(r.surface.image.has_value());
    if (variant == 0)
      r.cam.custom_viewport = true;
    else
      r.cam.target = SurfaceTarget{SurfaceTarget::Kind::Other, 42};
    r.run();
    // The saved window target is written back in both variants, even over the foreign target 42.
    EXPECT_EQ(r.host.targets[CAM.to_bits()], WINDOW);
    EXPECT_TRUE(r.host.images.empty());
    EXPECT_TRUE(r.host.entities.empty());
  }
}

TEST(RenderScaleSurface, full_scale_needs_no_surface) {
  Rig r;
  r.ctl = DynamicQualityController(QualityProfile::Power, QualityProfile::Auto, 60.0f);
  const RenderPixelBudget budget;
  // Called directly because Rig::run passes no budget. Scale and size are still reported in
  // `applied` though no image exists.
  update_render_scale_surface_step(r.ctl, &budget, SurfaceWindowView{1920, 1080}, r.cam, r.surface, r.applied, r.host);
  EXPECT_FALSE(r.surface.image.has_value());
  EXPECT_EQ(r.applied.render_scale, 1.0f);
  EXPECT_EQ(r.applied.render_target_size, (SurfaceSize{1920, 1080}));
  EXPECT_EQ(r.applied.anti_aliasing, CameraAntiAliasing::Smaa);
}

}  // namespace
}  // namespace kelvo::engine
