// The skybox component's reflected form: its type path, its three fields in
// order, and a value rebuilt from its reflection (the image handle, an
// opaque value, included).

#include "fw/scene/skybox.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Skybox, reflects_its_image_brightness_and_rotation_and_rebuilds_from_them) {
  const fw::Skybox sky{fw::Handle<fw::Image>::weak(fw::AssetId<fw::Image>::from_index(5, 1)), 1000.0f,
                       fw::Quat::from_rotation_y(0.5f)};
  EXPECT_EQ(fw::type_path<fw::Skybox>(), "fw::Skybox");
  const fw::DynamicValue dynamic = fw::to_dynamic(sky);
  const auto* s = dynamic.get_if<fw::DynamicStruct>();
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->fields.size(), 3u);
  EXPECT_EQ(s->fields[0].name, "image");
  EXPECT_EQ(s->fields[1].name, "brightness");
  EXPECT_EQ(s->fields[2].name, "rotation");
  const std::optional<fw::Skybox> back = fw::from_reflect<fw::Skybox>(dynamic);
  ASSERT_TRUE(back.has_value());
  ASSERT_TRUE(back->image.has_value());
  EXPECT_EQ(back->image->id(), sky.image->id());
  EXPECT_EQ(back->brightness, 1000.0f);
  EXPECT_EQ(back->rotation.y, sky.rotation.y);
  EXPECT_EQ(back->rotation.w, sky.rotation.w);
  const fw::Skybox plain;
  EXPECT_FALSE(plain.image.has_value());
  EXPECT_EQ(plain.brightness, 0.0f);
  EXPECT_EQ(plain.rotation.w, 1.0f);
}

}  // namespace
