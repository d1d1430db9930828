#include "kelvo/lit_renderer/material/set_material_bind_group.hpp"

#include <gtest/gtest.h>

#include "kelvo/render/testing/render_fixture.hpp"

namespace kelvo::lit_renderer {
namespace {

struct Tinted {};

TEST(SetMaterialBindGroup, every_missing_piece_gives_no_group) {
  render::testing::SoftwareGpu gpu;
  render::RenderDevice device{gpu.pair.first};
  const fw::Entity e = fw::Entity::from_raw(1, 1);
  const fw::UntypedAssetId asset(fw::TypeId::of<Tinted>(), fw::AssetIndex{4, 0});
  render::ErasedRenderAssets<PreparedMaterial> materials;
  RenderMaterialInstances instances;
  render::MaterialBindGroupAllocators allocators;
  // No instance.
  EXPECT_EQ(material_bind_group(materials, instances, allocators, e), nullptr);
  // An instance, but no allocator for its type.
  instances.instances[e] = {asset, 0};
  EXPECT_EQ(material_bind_group(materials, instances, allocators, e), nullptr);
  // An allocator, but the material is not prepared.
  render::BindGroupLayoutDescriptor layout{"tinted", {}};
  allocators.by_type.emplace(fw::TypeId::of<Tinted>(),
                             render::MaterialBindGroupAllocator(device, "tinted", std::nullopt, layout, std::nullopt));
  EXPECT_EQ(material_bind_group(materials, instances, allocators, e), nullptr);
  // Prepared, but its group is not built yet: still skipped.
  materials.assets[asset] = PreparedMaterial{render::MaterialBindingId{0, 0}, nullptr};
  EXPECT_EQ(material_bind_group(materials, instances, allocators, e), nullptr);
}

}  // namespace
}  // namespace kelvo::lit_renderer
