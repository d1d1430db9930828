/*
 * Translates the module's single shader source, finds its metadata struct and compares it with a
 * layout built by hand, then checks the C++ offsets against the same figures. A field moved in one
 * place but not in the others fails here instead of giving wrong values in a shader.
 */
#include "kelvo/render/mesh/mesh_shader_library.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "kelvo/gpu_core/layout/layout_set.hpp"
#include "kelvo/gpu_core/wgsl/translator.hpp"
#include "kelvo/render/mesh/mesh_metadata.hpp"

namespace kelvo::render {
namespace {

namespace wgsl = gpu_core::wgsl;
namespace layout = gpu_core::layout;

// The record the allocator writes is the record the shaders declare: the
// library translates, and its MeshMetadata has the host record's layout,
// which is the C++ struct's.
TEST(MeshShaderLibrary, metadata_types_declare_the_record_the_host_writes) {
  const auto library = mesh_shader_library();
  ASSERT_EQ(library.size(), 1u);
  EXPECT_EQ(library[0].path, "volmar_render/mesh/metadata_types.wesl");
  auto module = wgsl::translate(library[0].text, wgsl::DeviceCaps{});
  ASSERT_TRUE(module.has_value()) << module.error().message;
  const wgsl::Type* shader = nullptr;
  // Stays null if the struct is missing or renamed, which the assertion below catches before the
  // comparison uses it.
  for (const auto& s : module->structs)
    if (s.name == "MeshMetadata") shader = s.type;
  ASSERT_NE(shader, nullptr);

  layout::LayoutSet host;
  const auto* vec3 = host.vec(3, host.f32());
  const auto* record = host.record("MeshMetadata", {{"aabb_center", vec3},
                                                    {"pad_a", host.u32()},
                                                    {"aabb_half_extents", vec3},
                                                    {"pad_b", host.u32()},
                                                    {"uv_channels_min_and_extents", host.array(host.vec(4, host.f32()), 2)}});
  auto same = layout::same_layout(record, shader);
  EXPECT_TRUE(same.has_value()) << (same ? "" : same.error());
  // A WGSL vec3 of floats takes 12 bytes but is aligned to 16. The padding words fill bytes 12 to
  // 15 and 28 to 31, which puts the array of two vec4 at 32 and the end at 64.
  EXPECT_EQ(offsetof(MeshMetadata, pad_a), 12u);
  EXPECT_EQ(offsetof(MeshMetadata, aabb_half_extents), 16u);
  EXPECT_EQ(offsetof(MeshMetadata, pad_b), 28u);
  EXPECT_EQ(offsetof(MeshMetadata, uv_channels_min_and_extents), 32u);
}

}  // namespace
}  // namespace kelvo::render
