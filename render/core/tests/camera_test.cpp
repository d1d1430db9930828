/*
 * Checks the camera code piece by piece: clamping a viewport, resolving a render target to its
 * size and scale, updating a camera's computed values, choosing the main pass format and exposure,
 * and sorting extracted cameras. Apart from the plugin test, the functions are called directly on
 * plain values or a bare world, without a renderer. Tables keep input and expected result in one
 * row, and the ordering test has a fixture that spawns cameras in their extracted form.
 */
#include <gtest/gtest.h>

#include <optional>

#include "fw/testing/log_capture.hpp"
#include "fw/transform/global_transform.hpp"
#include "kelvo/render/core/camera.hpp"
#include "kelvo/render/view/msaa.hpp"

namespace kelvo::render {
namespace {

using gpu_core::TextureFormat;

TEST(CameraPlugin, a_spawned_camera_gets_the_default_sample_count) {
  fw::App app;
  app.add_plugins(CameraPlugin{});
  // No update runs between this spawn and the check, so the sample count has to arrive with the
  // spawn itself and not through a later system.
  const fw::Entity camera = app.world().spawn(fw::Camera{}).id();
  const Msaa* msaa = app.world().get<Msaa>(camera);
  ASSERT_NE(msaa, nullptr);
  EXPECT_EQ(*msaa, DEFAULT_MSAA) << "a zero sample count makes every depth texture invalid";
}

TEST(CameraViewport, clamps_into_a_shrinking_target) {
  struct Case {
    std::uint32_t position, width, target;
    std::uint32_t want_position, want_width;
  };
  // A viewport that overhangs loses width: 1920 − 1900 leaves 20. If its start lies outside, the
  // start moves to the last texel, 1799 of 1800, and width 1 remains. A target of 0 has no last
  // texel, so both values become 0 rather than wrapping below zero.
  const Case cases[] = {
      {1900, 100, 1920, 1900, 20},
      {1900, 100, 1800, 1799, 1},
      {1900, 100, 2000, 1900, 100},
      {5, 10, 0, 0, 0},
  };
  for (const Case& c : cases) {
    fw::Viewport v;
    v.physical_position = {c.position, 0};
    v.physical_size = {c.width, 1};
    clamp_viewport(v, {c.target, 1});
    EXPECT_EQ(v.physical_position.x, c.want_position) << c.target;
    EXPECT_EQ(v.physical_size.x, c.want_width) << c.target;
  }
}

TEST(CameraTargets, missing_targets_name_what_is_missing) {
  const fw::Entity nowhere = fw::Entity::from_raw(42, 1);
  // Finds no window for any entity. With the null third argument and the empty table of manual
  // views, each target that needs a lookup has to fail.
  auto no_window = [](fw::Entity) -> const fw::Window* { return nullptr; };
  const ManualTextureViews views;
  auto w = get_render_target_info(fw::NormalizedRenderTarget::window(nowhere), no_window, nullptr, views);
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error().message(), "RenderTarget::Window missing (" + fw::to_string(nowhere) +
                                     "): Make sure the provided entity has a Window component.");
  auto t = get_render_target_info(fw::NormalizedRenderTarget{fw::NormalizedRenderTarget::TextureView{{7}}}, no_window,
                                  nullptr, views);
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(t.error().message(), "RenderTarget::TextureView missing (7): make sure the texture view handle was not removed.");
  auto i = get_render_target_info(fw::NormalizedRenderTarget{fw::NormalizedRenderTarget::Image{}}, no_window, nullptr,
                                  views);
  ASSERT_FALSE(i.has_value());
  EXPECT_NE(i.error().message().find("Make sure the Image's usages include RenderAssetUsages::MAIN_WORLD."),
            std::string::npos);
  // This kind of target carries its own size and needs no lookup, so it resolves where the other
  // three fail.
  auto none = get_render_target_info(fw::NormalizedRenderTarget{fw::NormalizedRenderTarget::None{30, 20}}, no_window,
                                     nullptr, views);
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->physical_size, (fw::UVec2{30, 20}));
  EXPECT_EQ(none->scale_factor, 1.0f);
}

TEST(CameraSystem, a_camera_with_a_missing_target_does_not_hold_back_the_others) {
  fw::World world;
  auto spawn = [&](fw::RenderTarget target) {
    fw::Camera camera;
    camera.target = std::move(target);
    return world.spawn(std::move(camera), fw::Projection{}).id();
  };
  const fw::Entity missing = fw::Entity::from_raw(900, 1);
  // Spawned ahead of the two good cameras, so that a system stopping at its first error would
  // leave them without target info. The error must still reach the caller.
  const fw::Entity broken = spawn(fw::render_target::Window{fw::WindowRef::of(missing)});
  const fw::Entity a = spawn(fw::render_target::None{{640, 480}});
  const fw::Entity b = spawn(fw::render_target::None{{32, 16}});
  auto result = camera_system(world);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "RenderTarget::Window missing (" + fw::to_string(missing) +
                                        "): Make sure the provided entity has a Window component.");
  EXPECT_FALSE(world.get<fw::Camera>(broken)->computed.target_info.has_value());
  ASSERT_TRUE(world.get<fw::Camera>(a)->computed.target_info.has_value());
  EXPECT_EQ(world.get<fw::Camera>(a)->computed.target_info->physical_size, (fw::UVec2{640, 480}));
  ASSERT_TRUE(world.get<fw::Camera>(b)->computed.target_info.has_value());
  EXPECT_EQ(world.get<fw::Camera>(b)->computed.target_info->physical_size, (fw::UVec2{32, 16}));
  // The projection follows the target's aspect.
  const auto& p = std::get<fw::PerspectiveProjection>(world.get<fw::Projection>(b)->value);
  // 32 / 16 = 2, where an untouched projection would still have 1. The clip matrix checked next
  // has to come from the projection after this change.
  EXPECT_FLOAT_EQ(p.aspect_ratio, 2.0f);
  EXPECT_EQ(world.get<fw::Camera>(b)->computed.clip_from_view, p.clip_from_view());
}

TEST(CameraSystem, a_zero_sized_target_leaves_the_projection_alone) {
  fw::World world;
  fw::Camera camera;
  camera.target = fw::render_target::None{{0, 480}};
  const fw::Entity e = world.spawn(std::move(camera), fw::Projection{}).id();
  ASSERT_TRUE(camera_system(world).has_value());
  EXPECT_EQ(world.get<fw::Camera>(e)->computed.target_info->physical_size, (fw::UVec2{0, 480}));
  // The target size is recorded even so, but a width of 0 gives no usable aspect: the projection
  // keeps its 1.0 and no old viewport size is stored.
  EXPECT_FALSE(world.get<fw::Camera>(e)->computed.old_viewport_size.has_value());
  EXPECT_FLOAT_EQ(std::get<fw::PerspectiveProjection>(world.get<fw::Projection>(e)->value).aspect_ratio, 1.0f);
}

TEST(CameraExtraction, main_pass_formats_and_exposure) {
  const auto window = std::optional(fw::NormalizedRenderTarget::window(fw::Entity::from_raw(1, 1)));
  const auto image = std::optional(fw::NormalizedRenderTarget{fw::NormalizedRenderTarget::Image{}});
  struct Case {
    bool hdr;
    std::optional<fw::CompositingSpace> space;
    std::optional<fw::NormalizedRenderTarget> target;
    std::optional<TextureFormat> target_format;
    TextureFormat want;
  };
  // The hdr row gives the float format whatever the space and target say. Without hdr, a window
  // keeps Rgb10a2Unorm with or without a compositing space, while an 8-bit window format turns
  // into Rgba8UnormSrgb, or Rgba8Unorm for the Srgb space. An image target keeps its own format.
  const Case cases[] = {
      {false, std::nullopt, window, TextureFormat::Bgra8UnormSrgb, TextureFormat::Rgba8UnormSrgb},
      {false, std::nullopt, window, TextureFormat::Rgb10a2Unorm, TextureFormat::Rgb10a2Unorm},
      {false, std::nullopt, window, std::nullopt, TextureFormat::Rgba8UnormSrgb},  // no frame attached yet
      {false, std::nullopt, image, TextureFormat::Bgra8UnormSrgb, TextureFormat::Bgra8UnormSrgb},
      {true, fw::CompositingSpace::Srgb, window, TextureFormat::Bgra8UnormSrgb, TextureFormat::Rgba16Float},
      {false, fw::CompositingSpace::Srgb, window, TextureFormat::Bgra8UnormSrgb, TextureFormat::Rgba8Unorm},
      {false, fw::CompositingSpace::Oklab, window, TextureFormat::Rgb10a2Unorm, TextureFormat::Rgb10a2Unorm},
      {false, std::nullopt, std::nullopt, std::nullopt, TextureFormat::Rgba8UnormSrgb},
  };
  for (const Case& c : cases)
    EXPECT_EQ(main_pass_texture_format(c.hdr, c.space, c.target, c.target_format), c.want)
        << gpu_core::texture_format_name(c.want);
  EXPECT_FLOAT_EQ(camera_exposure(nullptr), 0.001001908f);
  // No exposure and an exposure of 0 are different inputs: the first gives about 0.001, the second
  // 1 / 1.2, about 0.833.
  fw::Exposure zero{0.0f};
  EXPECT_FLOAT_EQ(camera_exposure(&zero), 1.0f / 1.2f);
}

class CameraOrdering : public ::testing::Test {
protected:
  fw::Entity camera(std::int64_t order, std::optional<fw::NormalizedRenderTarget> target) {
    ExtractedCamera c;
    c.order = order;
    c.target = std::move(target);
    // No counter gets this far in the test, so a camera that the sort leaves unnumbered can be
    // told from one numbered 0.
    c.index_on_target = 99;
    return world.spawn(std::move(c)).id();
  }
  std::size_t index(fw::Entity e) { return world.get<ExtractedCamera>(e)->index_on_target; }
  // The fixture never inserts SortedCameras, so read this only after sort_cameras has run.
  const std::vector<SortedCamera>& sorted() { return world.resource<SortedCameras>().cameras; }
  fw::World world;
};

TEST_F(CameraOrdering, orders_number_per_target_and_warn_once_per_run) {
  const auto w1 = fw::NormalizedRenderTarget::window(fw::Entity::from_raw(1, 1));
  const auto w2 = fw::NormalizedRenderTarget::window(fw::Entity::from_raw(2, 1));
  const fw::Entity a = camera(0, w1);
  const fw::Entity b = camera(-1, w1);
  const fw::Entity c = camera(0, w1);
  const fw::Entity d = camera(0, w2);
  const fw::Entity e = camera(0, fw::NormalizedRenderTarget{fw::NormalizedRenderTarget::Image{{}, 1.0f}});
  const fw::Entity f = camera(0, fw::NormalizedRenderTarget{fw::NormalizedRenderTarget::Image{{}, 2.0f}});
  const fw::Entity g = camera(5, std::nullopt);
  const fw::Entity h = camera(5, std::nullopt);
  fw::testing::LogCapture logs;
  // The lowest order comes first and each target counts for itself: on w1, b with −1 gets 0, then
  // a and c get 1 and 2, while d on w2 starts at 0 again. a and c clash on (0, w1), g and h on (5,
  // None), yet there is a single warning.
  sort_cameras(world);
  ASSERT_EQ(sorted().size(), 8u);
  EXPECT_EQ(sorted()[0].entity, b);
  EXPECT_EQ(sorted()[1].entity, a);  // equal keys keep query order
  EXPECT_EQ(sorted()[2].entity, c);
  EXPECT_EQ(index(b), 0u);
  EXPECT_EQ(index(a), 1u);
  EXPECT_EQ(index(c), 2u);
  EXPECT_EQ(index(d), 0u);
  EXPECT_EQ(index(e), 0u);  // another scale factor is another target
  EXPECT_EQ(index(f), 0u);
  EXPECT_EQ(index(g), 99u);  // no target, no counter
  EXPECT_EQ(index(h), 99u);
  EXPECT_EQ(logs.count("Camera order ambiguities detected"), 1u);
  EXPECT_TRUE(logs.contains("(0, Some(Window(" + fw::to_string(fw::Entity::from_raw(1, 1)) + ")))"));
  EXPECT_TRUE(logs.contains("(5, None)"));
  // The same clashes are found again, and the count staying at 1 shows that the warning is not
  // repeated on each sort.
  sort_cameras(world);
  EXPECT_EQ(logs.count("Camera order ambiguities detected"), 1u);
}

}  // namespace
}  // namespace kelvo::render
