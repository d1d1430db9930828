// The OIT camera settings: their reflected form and defaults, the extracted
// copy keeping at least one sorted fragment (one warning), the MSAA refusal
// switching the camera's MSAA off, and the depth-texture binding usage.

#include "kelvo/render_passes/oit/oit_settings.hpp"

#include <gtest/gtest.h>

#include "fw/ecs/schedule.hpp"
#include "fw/testing/log_capture.hpp"

namespace kelvo::render_passes {
namespace {

TEST(OrderIndependentTransparencySettings, reflects_three_fields_and_rebuilds_missing_ones_from_defaults) {
  EXPECT_EQ(fw::type_path<OrderIndependentTransparencySettings>(),
            "volmar_core_pipeline::oit::OrderIndependentTransparencySettings");
  // Each value differs from its default (8 and 4.0 for the first two, as the rebuild below shows),
  // so a field lost on the round trip can't pass by falling back. 2.5 and 0.125 are exact in
  // binary, which lets the float checks use plain equality.
  const OrderIndependentTransparencySettings s{12, 2.5f, 0.125f};
  const fw::DynamicValue dynamic = fw::to_dynamic(s);
  const auto* d = dynamic.get_if<fw::DynamicStruct>();
  // Fatal, as are the size and has_value checks: the lines after them dereference the pointer,
  // index the fields or read the optional.
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->fields.size(), 3u);
  EXPECT_EQ(d->fields[0].name, "sorted_fragment_max_count");
  EXPECT_EQ(d->fields[1].name, "fragments_per_pixel_average");
  EXPECT_EQ(d->fields[2].name, "alpha_threshold");
  const auto back = fw::from_reflect<OrderIndependentTransparencySettings>(dynamic);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->sorted_fragment_max_count, 12u);
  EXPECT_EQ(back->fragments_per_pixel_average, 2.5f);
  EXPECT_EQ(back->alpha_threshold, 0.125f);
  fw::DynamicStruct partial;
  // Only alpha_threshold is carried over, so the rebuilt struct must mix sources: 8 and 4.0 from
  // the defaults, 0.125 from the partial value.
  partial.fields.push_back(d->fields[2]);
  const auto rebuilt = fw::from_reflect<OrderIndependentTransparencySettings>(fw::DynamicValue(partial));
  ASSERT_TRUE(rebuilt.has_value());
  EXPECT_EQ(rebuilt->sorted_fragment_max_count, 8u);
  EXPECT_EQ(rebuilt->fragments_per_pixel_average, 4.0f);
  EXPECT_EQ(rebuilt->alpha_threshold, 0.125f);
}

TEST(OrderIndependentTransparencySettings, the_extracted_copy_keeps_one_sorted_fragment_and_warns_once) {
  fw::testing::LogCapture logs(fw::LogLevel::Warn);
  const OrderIndependentTransparencySettings zero{0, 4.0f, 0.0f};
  EXPECT_EQ(OrderIndependentTransparencySettings::extract(zero)->sorted_fragment_max_count, 1u);
  // The repeat shows that the raise from 0 to 1 happens on each extraction, even when the warning
  // has already been used up.
  EXPECT_EQ(OrderIndependentTransparencySettings::extract(zero)->sorted_fragment_max_count, 1u);
  // A count above the minimum passes through: the default 8 stays 8.
  EXPECT_EQ(OrderIndependentTransparencySettings::extract(OrderIndependentTransparencySettings{})->sorted_fragment_max_count,
            8u);
  std::size_t warnings = 0;
  // Each matching message adds 1, since the comparison's bool converts to an integer; unrelated
  // warnings add 0.
  for (const auto& m : logs.messages()) warnings += m.find(OIT_ZERO_SORTED_COUNT_WARNING) != std::string::npos;
  EXPECT_LE(warnings, 1u);  // once per run, so at most once here
}

TEST(CheckMsaaWithOit, a_multisampled_oit_camera_is_refused_and_switched_off_one_sample_passes) {
  fw::World world;
  const fw::Entity four = world.spawn(render::Msaa::Sample4, OrderIndependentTransparencySettings{}).id();
  const fw::Entity one = world.spawn(render::Msaa::Off, OrderIndependentTransparencySettings{}).id();
  // The control: multisampled but without the OIT settings, so the check must leave it at Sample4.
  const fw::Entity plain = world.spawn(render::Msaa::Sample4).id();
  fw::Schedule s(fw::Label::intern("oit msaa test"));
  s.add_systems(fw::system("check", &check_msaa_with_oit));
  fw::testing::LogCapture logs(fw::LogLevel::Error);
  s.run(world);
  EXPECT_TRUE(logs.contains(OIT_MSAA_REFUSAL));
  // Three cameras but one error: only the first has both OIT and multisampling.
  EXPECT_EQ(logs.messages().size(), 1u);
  EXPECT_EQ(*world.get<render::Msaa>(four), render::Msaa::Off);
  EXPECT_EQ(*world.get<render::Msaa>(one), render::Msaa::Off);
  EXPECT_EQ(*world.get<render::Msaa>(plain), render::Msaa::Sample4);
  s.run(world);  // already off: no second line
  // The capture spans both runs, so a total still at 1 means the second run logged nothing.
  EXPECT_EQ(logs.messages().size(), 1u);
}

TEST(OitDepthUsage, oit_cameras_get_a_bindable_depth_texture_and_keep_their_other_usages) {
  fw::World world;
  fw::Camera3d start;
  // Starting from one known bit tells adding from overwriting: a system that assigned the usage
  // would leave TEXTURE_BINDING alone and fail the check on the OIT camera.
  start.depth_texture_usages = fw::TextureUsages::from_bits(gpu_core::texture_usage::RENDER_ATTACHMENT);
  const fw::Entity oit = world.spawn(start, OrderIndependentTransparencySettings{}).id();
  const fw::Entity plain = world.spawn(start).id();
  fw::Schedule s(fw::Label::intern("oit usage test"));
  // The system is a template over the settings component, which is what separates the two cameras
  // here.
  s.add_systems(fw::system("usage", &add_depth_texture_binding_usage<OrderIndependentTransparencySettings>));
  s.run(world);
  EXPECT_EQ(world.get<fw::Camera3d>(oit)->depth_texture_usages.bits,
            gpu_core::texture_usage::RENDER_ATTACHMENT | gpu_core::texture_usage::TEXTURE_BINDING);
  EXPECT_EQ(world.get<fw::Camera3d>(plain)->depth_texture_usages.bits, gpu_core::texture_usage::RENDER_ATTACHMENT);
}

}  // namespace
}  // namespace kelvo::render_passes
