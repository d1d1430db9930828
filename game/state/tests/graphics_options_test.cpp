/*
 * Checks graphics options from their text to the scene: parsing, queueing, tier defaults, device
 * limits and applying. Tables feed the parser and compute_scene_graphics directly, while the queue
 * and apply tests pass requests through the shared GRAPHICS_OPTIONS slot and empty it first, so
 * that an earlier request cannot leak in. The apply test reuses one state, one set of overrides
 * and one scene across its calls, so their order matters.
 */
#include <gtest/gtest.h>

#include "kelvo/game/state/graphics_options.hpp"
#include "kelvo/game/state/slots.hpp"

namespace kelvo::game::graphics {
namespace {

using engine::QualityProfile;

// A probed device with compute shaders and, by default, eight storage textures. The capability
// table varies it to find where effects drop out.
DeviceFacts capable(Backend backend = Backend::Vulkan, std::uint32_t storage = 8) {
  return DeviceFacts{.detected = true,
                     .compute_shaders = true,
                     .storage_textures_per_stage = storage,
                     .backend = backend,
                     .ray_tracing_features = false};
}

TEST(GraphicsOptions, parse_table) {
  struct Case {
    const char* text;
    std::optional<GraphicsOverrides> want;
  };
  // Starts from untouched overrides, so the comparison also fails if the parser sets a field that
  // the case does not name.
  auto with = [](auto f) {
    GraphicsOverrides o;
    f(o);
    return std::optional<GraphicsOverrides>(o);
  };
  // A whole number out of range is clamped, for the view range to 250 to 800, and one too long for
  // an integer counts as too large. A negative, fractional, exponent or quoted value leaves that
  // field unset, as does a number where a boolean belongs, while other fields are kept. Text that
  // is not exactly one JSON object yields no request at all.
  const Case cases[] = {
      {R"({"viewRange":100})", with([](auto& o) { o.view_range = 250; })},
      {R"({"viewRange":5000})", with([](auto& o) { o.view_range = 800; })},
      {R"({"viewRange":-300})", with([](auto&) {})},
      {R"({"viewRange":600.5})", with([](auto&) {})},
      {R"({"viewRange":6e2})", with([](auto&) {})},
      {R"({"viewRange":"600"})", with([](auto&) {})},
      {R"({"viewRange":99999999999999999999999})", with([](auto& o) { o.view_range = 800; })},
      {R"({"cloudQuality":0,"antiAliasing":9,"motionBlur":250})", with([](auto& o) {
         o.cloud_quality = 1;
         // A request stops at 2, although the capability table below expects a default of 3 for
         // Ultra on some devices.
         o.anti_aliasing = 2;
         o.motion_blur = 100;
       })},
      {R"({"bloom":1,"shadows":false,"other":[1,{"x":2}]})", with([](auto& o) { o.shadows = false; })},
      {R"( {"reflections":true,"contactShadows":true,"ambientOcclusion":false,"volumetricLighting":true,"depthOfField":true} )",
       with([](auto& o) {
         o.reflections = true;
         o.contact_shadows = true;
         o.ambient_occlusion = false;
         o.volumetric_lighting = true;
         o.depth_of_field = true;
       })},
      {"[1]", std::nullopt},
      {"null", std::nullopt},
      {"not json", std::nullopt},
      {"", std::nullopt},
      {R"({"bloom":true} x)", std::nullopt},
      {R"({"bloom":tru})", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_graphics_options(c.text, false), c.want) << c.text;
  // The flag comes from the second argument, not from the text, so even an empty object carries
  // it.
  EXPECT_TRUE(parse_graphics_options("{}", true)->steady_fireworks);
}

TEST(GraphicsOptions, a_later_command_replaces_the_earlier_one_whole) {
  GRAPHICS_OPTIONS.take();
  queue_graphics_options(R"({"shadows":false})", false);
  queue_graphics_options(R"({"bloom":false})", true);
  queue_graphics_options("[]", false);  // dropped: the previous request stays
  const GraphicsOptionsRequest pending = GRAPHICS_OPTIONS.take();
  ASSERT_TRUE(pending.has_value());
  // An unset field shows that the second request replaced the first and was not merged with it.
  EXPECT_FALSE(pending->shadows.has_value());
  EXPECT_EQ(pending->bloom, false);
  EXPECT_TRUE(pending->steady_fireworks);
}

TEST(GraphicsOptions, tier_defaults_table) {
  struct Case {
    QualityProfile tier;
    GraphicsOptions want;
  };
  // The rows are filled by position, so a change to the field order of GraphicsOptions must be
  // carried over here.
  const Case cases[] = {
      {QualityProfile::Eco, {280, 0, 0, 1, false, false, false, false, false, false, false}},
      {QualityProfile::Balanced, {500, 0, 2, 2, true, false, false, true, false, false, true}},
      {QualityProfile::Power, {600, 0, 2, 3, true, false, false, true, false, false, true}},
      {QualityProfile::Ultra, {700, 0, 3, 4, true, true, true, true, true, true, true}},
  };
  for (const Case& c : cases) {
    // With no overrides and a capable device nothing is held back, so the effective options equal
    // the tier's defaults.
    const SceneGraphics s = compute_scene_graphics(GraphicsInputs{.tier = c.tier, .device = capable()}, {});
    EXPECT_EQ(s.defaults, c.want) << fw::enum_name(c.tier);
    EXPECT_EQ(s.effective, c.want) << fw::enum_name(c.tier);
    EXPECT_EQ(s.tier, c.tier);
  }
}

TEST(GraphicsOptions, capability_table) {
  struct Case {
    const char* name;
    GraphicsInputs in;
    bool adv, ssr, ao, rt_reflections;
    std::uint8_t ultra_aa;
  };
  // Four storage textures are enough for the advanced effects but not for ambient occlusion, and
  // three are too few for both. WebGPU keeps the advanced effects but loses screen-space
  // reflections and ambient occlusion even with eight. Installing raylit turns those two off at
  // once, while ray-traced reflections wait until start-up is ready.
  const Case cases[] = {
      {"vulkan", {.tier = QualityProfile::Ultra, .device = capable()}, true, true, true, false, 3},
      {"d3d12 four storage", {.tier = QualityProfile::Ultra, .device = capable(Backend::Dx12, 4)}, true, true, false, false, 3},
      {"metal", {.tier = QualityProfile::Ultra, .device = capable(Backend::Metal)}, true, true, true, false, 3},
      {"webgpu", {.tier = QualityProfile::Ultra, .device = capable(Backend::WebGpu)}, true, false, false, false, 2},
      {"gl", {.tier = QualityProfile::Ultra, .device = capable(Backend::Gl)}, false, false, false, false, 2},
      {"three storage", {.tier = QualityProfile::Ultra, .device = capable(Backend::Vulkan, 3)}, false, false, false, false, 2},
      {"no compute",
       {.tier = QualityProfile::Ultra, .device = DeviceFacts{.detected = true, .storage_textures_per_stage = 8, .backend = Backend::Vulkan}},
       false, false, false, false, 2},
      {"not probed", {.tier = QualityProfile::Ultra, .device = {}}, false, false, false, false, 2},
      {"raylit before ready", {.tier = QualityProfile::Ultra, .device = capable(), .raylit_installed = true}, true, false, false, false, 3},
      {"raylit ready",
       {.tier = QualityProfile::Ultra, .device = capable(), .raylit_installed = true, .startup_ready = true},
       true, false, false, true, 3},
  };
  for (const Case& c : cases) {
    // Requests the effects that depend on the device, so one that is off in the result was held
    // back by the device or by raylit, not by a missing request. Anti-aliasing and view range must
    // come through unchanged in all cases.
    GraphicsOverrides all_on;
    all_on.motion_blur = 50;
    all_on.contact_shadows = true;
    all_on.volumetric_lighting = true;
    all_on.depth_of_field = true;
    all_on.ambient_occlusion = true;
    all_on.anti_aliasing = 1;
    all_on.view_range = 300;
    const SceneGraphics s = compute_scene_graphics(c.in, all_on);
    EXPECT_EQ(s.advanced_effects, c.adv) << c.name;
    EXPECT_EQ(s.contact_shadows_supported, c.adv) << c.name;
    EXPECT_EQ(s.screen_space_reflections, c.ssr) << c.name;
    EXPECT_EQ(s.ambient_occlusion_supported, c.ao) << c.name;
    EXPECT_EQ(s.ray_traced_reflections, c.rt_reflections) << c.name;
    EXPECT_EQ(s.defaults.anti_aliasing, c.ultra_aa) << c.name;
    EXPECT_EQ(s.effective.motion_blur, c.adv ? 50 : 0) << c.name;
    EXPECT_EQ(s.effective.contact_shadows, c.adv) << c.name;
    EXPECT_EQ(s.effective.volumetric_lighting, c.adv) << c.name;
    EXPECT_EQ(s.effective.depth_of_field, c.adv) << c.name;
    EXPECT_EQ(s.effective.ambient_occlusion, c.ao) << c.name;
    EXPECT_EQ(s.effective.anti_aliasing, 1) << c.name;
    EXPECT_EQ(s.effective.view_range, 300) << c.name;
  }
}

TEST(GraphicsOptions, eco_reflections_follow_raylit_and_auto_selection) {
  // Both conditions are needed: the tier table shows Eco without raylit keeping reflections off,
  // and the second half of this test drops the automatic selection.
  GraphicsInputs in{.tier = QualityProfile::Eco, .selection_auto = true, .device = capable(), .raylit_installed = true};
  EXPECT_TRUE(compute_scene_graphics(in, {}).defaults.reflections);
  in.selection_auto = false;
  EXPECT_FALSE(compute_scene_graphics(in, {}).defaults.reflections);
}

TEST(GraphicsOptions, apply_recomputes_only_on_a_trigger_and_writes_only_a_difference) {
  GRAPHICS_OPTIONS.take();
  GraphicsApplyState state;
  GraphicsOverrides overrides;
  SceneGraphics scene;
  const GraphicsInputs in{.tier = QualityProfile::Power, .device = capable()};

  // No trigger: nothing happens even though the inputs would differ.
  auto r = apply_graphics_options(state, in, {}, overrides, scene);
  EXPECT_FALSE(r.scene_changed);
  EXPECT_EQ(scene, SceneGraphics{});

  r = apply_graphics_options(state, in, {.quality_changed = true}, overrides, scene);
  EXPECT_TRUE(r.scene_changed);
  EXPECT_EQ(scene.tier, QualityProfile::Power);

  // A command whose result equals the current state leaves it unchanged.
  queue_graphics_options(R"({"viewRange":600})", false);
  r = apply_graphics_options(state, in, {}, overrides, scene);
  EXPECT_TRUE(r.overrides_changed);
  EXPECT_FALSE(r.scene_changed);
  EXPECT_EQ(overrides.view_range, 600);

  // The start-up gate becoming ready is a trigger of its own.
  GraphicsInputs ready = in;
  ready.raylit_installed = true;
  ready.startup_ready = true;
  r = apply_graphics_options(state, ready, {}, overrides, scene);
  EXPECT_TRUE(r.scene_changed);
  EXPECT_TRUE(scene.ray_traced_reflections);
  // The gate was already ready in the call before, so the same inputs must not report another
  // change.
  r = apply_graphics_options(state, ready, {}, overrides, scene);
  EXPECT_FALSE(r.scene_changed);
}

}  // namespace
}  // namespace kelvo::game::graphics
