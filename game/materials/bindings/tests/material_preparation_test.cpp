// Preparing game materials in a render world on the software device: a
// Reflections material waits for its city views and is prepared in the
// first update they are ready; a changed material keeps or replaces its
// slot; removal frees only what was prepared.

#include <gtest/gtest.h>

#include "material_render_world.hpp"

namespace kelvo::game::materials {
namespace {

using testing::RenderWorld;

template <class R>
bool is_retry(const R& r) {
  return r.is_retry();
}

TEST(GameMaterialPreparation, reflections_wait_for_their_city_views_then_take_a_slot) {
  RenderWorld<ReflectionsMaterial> r;
  using Traits = lit_renderer::MaterialTypeTraits<ReflectionsMaterial>;
  const fw::Handle<fw::Image> views = fw::Handle<fw::Image>::from_uuid(fw::Uuid::from_u128(1302));
  const fw::AssetId<ReflectionsMaterial> id(fw::Uuid::from_u128(7));
  ReflectionsMaterial m;
  m.extension.city_views = views;
  // Still loading: retried, with the material handed back, and no slot.
  for (int frame = 0; frame < 3; ++frame) {
    auto result = Traits::prepare(m, id, r.world);
    ASSERT_TRUE(is_retry(result)) << frame;
    EXPECT_TRUE(r.bindings().empty());
  }
  r.add_image(views, gpu_core::TextureViewDimension::CubeArray);
  auto ready = Traits::prepare(m, id, r.world);
  const auto* prepared = std::get_if<lit_renderer::PreparedMaterial>(&ready.outcome);
  ASSERT_NE(prepared, nullptr);
  ASSERT_EQ(r.bindings().size(), 1u);
  EXPECT_EQ(r.bindings().at(id), prepared->binding);
  ASSERT_TRUE(prepared->properties->material_layout.has_value());
  EXPECT_EQ(prepared->properties->material_layout->label, "Reflections");
  // Changed: prepared again, still one slot for the asset.
  m.extension.blend.w = 0.5f;
  auto again = Traits::prepare(m, id, r.world);
  ASSERT_NE(std::get_if<lit_renderer::PreparedMaterial>(&again.outcome), nullptr);
  EXPECT_EQ(r.bindings().size(), 1u);
  // Removal frees the slot; a material never prepared frees nothing.
  unload_material_binding<ReflectionsMaterial>(fw::AssetId<ReflectionsMaterial>(fw::Uuid::from_u128(8)), r.world);
  EXPECT_EQ(r.bindings().size(), 1u);
  unload_material_binding<ReflectionsMaterial>(id, r.world);
  EXPECT_TRUE(r.bindings().empty());
}

TEST(GameMaterialPreparation, an_integer_cloud_image_is_the_preparation_error_naming_binding_2) {
  RenderWorld<CloudMaterial> r;
  const fw::Handle<fw::Image> noise = fw::Handle<fw::Image>::from_uuid(fw::Uuid::from_u128(1303));
  r.world.resource_mut<render::RenderAssets<render::GpuImage>>().bypass_change_detection().assets.emplace(
      noise.id(), render::fallback_image_new(r.device, r.queue, r.sampler, fw::TextureFormat::R8Uint,
                                             gpu_core::TextureViewDimension::D3, 1, 0));
  CloudMaterial cloud;
  cloud.noise = noise;
  auto result = lit_renderer::MaterialTypeTraits<CloudMaterial>::prepare(
      cloud, fw::AssetId<CloudMaterial>(fw::Uuid::from_u128(9)), r.world);
  const std::string* error = result.bind_group_error();
  ASSERT_NE(error, nullptr);
  EXPECT_NE(error->find("Binding 2"), std::string::npos) << *error;
  EXPECT_TRUE(r.bindings().empty());
}

}  // namespace
}  // namespace kelvo::game::materials
