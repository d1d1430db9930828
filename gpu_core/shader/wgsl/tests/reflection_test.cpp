// Reflection: entry points with stage and workgroup size (override defaults
// included), bindings with kind and minimum size, vertex inputs and fragment
// outputs with their locations.

#include <gtest/gtest.h>

#include "kelvo/gpu_core/wgsl/translator.hpp"
#include "shader_sources.hpp"

namespace kelvo::gpu_core::wgsl {
namespace {

// One WGSL module with a vertex, a fragment and a compute entry point is translated, and the
// tables reflect() builds from it are compared with hand-computed ones. Entry points are expected
// in source order, bindings by group and then binding number, and vertex inputs by location,
// whether they come from a struct or from a parameter. Built-in values such as the clip position
// don't count as inputs or outputs, so the vertex stage reports a single output. A second test
// bypasses reflect() and reads member offsets, alignment and size straight from the module's
// struct type.
TEST(Reflection, entry_points_bindings_and_io_come_out_with_their_sizes) {
  const char* source =
      "struct Light { position: vec3f, range: f32, color: vec4f }\n"
      "struct Lights { count: u32, items: array<Light> }\n"
      "struct View { clip: mat4x4f, eye: vec3f }\n"
      "@group(0) @binding(0) var<uniform> view: View;\n"
      "@group(1) @binding(3) var<storage, read> lights: Lights;\n"
      "@group(1) @binding(1) var<storage, read_write> counts: array<atomic<u32>, 16>;\n"
      "@group(2) @binding(0) var albedo: texture_2d<f32>;\n"
      "@group(2) @binding(1) var shadow: texture_depth_2d_array;\n"
      "@group(2) @binding(2) var linear: sampler;\n"
      "@group(2) @binding(3) var compare: sampler_comparison;\n"
      "@group(2) @binding(4) var target_image: texture_storage_2d<rgba8unorm, write>;\n"
      "override BLOCK: u32 = 32;\n"
      "struct VIn { @location(0) position: vec3f, @location(2) uv: vec2f }\n"
      "struct VOut { @builtin(position) clip: vec4f, @location(0) uv: vec2f }\n"
      "@vertex fn vs(v: VIn, @location(1) tint: vec4f) -> VOut { return VOut(view.clip * vec4f(v.position, 1.0), v.uv); }\n"
      "@fragment fn fs(in: VOut) -> @location(0) vec4f {\n"
      "  return textureSample(albedo, linear, in.uv) * f32(lights.count)\n"
      "      + textureSampleCompareLevel(shadow, compare, in.uv, 0, 0.5);\n"
      "}\n"
      "@compute @workgroup_size(BLOCK, 2) fn count(@builtin(global_invocation_id) id: vec3u) {\n"
      "  atomicAdd(&counts[id.x % 16u], 1u);\n"
      "  textureStore(target_image, id.xy, vec4f(1.0));\n"
      "}\n";
  auto m = translate(source, testing::full_caps());
  ASSERT_TRUE(m.has_value()) << m.error().line << ":" << m.error().column << ": " << m.error().message;
  const Reflection r = reflect(*m);

  // An ASSERT, as the checks below index all three entry points.
  ASSERT_EQ(r.entry_points.size(), 3u);
  EXPECT_EQ(r.entry_points[0].name, "vs");
  EXPECT_EQ(r.entry_points[0].stage, Stage::Vertex);
  ASSERT_EQ(r.entry_points[0].inputs.size(), 3u);
  EXPECT_EQ(r.entry_points[0].inputs[0].location, 0u);
  EXPECT_EQ(r.entry_points[0].inputs[0].type, "vec3<f32>");
  // tint is a separate parameter declared after the struct, yet its location 1 places it between
  // the struct's locations 0 and 2.
  EXPECT_EQ(r.entry_points[0].inputs[1].location, 1u);
  EXPECT_EQ(r.entry_points[0].inputs[1].name, "tint");
  EXPECT_EQ(r.entry_points[0].inputs[2].location, 2u);
  ASSERT_EQ(r.entry_points[0].outputs.size(), 1u);
  EXPECT_EQ(r.entry_points[1].stage, Stage::Fragment);
  ASSERT_EQ(r.entry_points[1].outputs.size(), 1u);
  EXPECT_EQ(r.entry_points[1].outputs[0].type, "vec4<f32>");
  EXPECT_EQ(r.entry_points[2].stage, Stage::Compute);
  // BLOCK supplies 32 from its default, 2 is written in the source, and the omitted third
  // dimension becomes 1.
  EXPECT_EQ(r.entry_points[2].workgroup_size, (std::array<std::uint32_t, 3>{32, 2, 1}));
  EXPECT_TRUE(r.entry_points[2].workgroup_size_from_override);

  struct Expected {
    std::uint32_t group, binding;
    const char* name;
    BindingKind kind;
    std::uint64_t min_size;
    std::vector<std::string> used_by;
  };
  // Binding 1 of group 1 comes before binding 3 although the source declares them the other way
  // round. counts needs 16 atomics of 4 bytes, 64 in total. Textures and samplers have no minimum
  // size and report 0. used_by names the entry points whose code touches the variable.
  const Expected want[] = {
      {0, 0, "view", BindingKind::UniformBuffer, 80, {"vs"}},  // mat4x4f (64) + vec3f, struct rounded to 16
      {1, 1, "counts", BindingKind::StorageBufferReadWrite, 64, {"count"}},
      {1, 3, "lights", BindingKind::StorageBuffer, 48, {"fs"}},  // count padded to 16, one 32-byte Light
      {2, 0, "albedo", BindingKind::SampledTexture, 0, {"fs"}},
      {2, 1, "shadow", BindingKind::DepthTexture, 0, {"fs"}},
      {2, 2, "linear", BindingKind::Sampler, 0, {"fs"}},
      {2, 3, "compare", BindingKind::ComparisonSampler, 0, {"fs"}},
      {2, 4, "target_image", BindingKind::StorageTexture, 0, {"count"}},
  };
  // Keeps the loop within both lists, and fails if something that isn't a binding, such as the
  // override BLOCK, were listed.
  ASSERT_EQ(r.bindings.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(r.bindings[i].group, want[i].group);
    EXPECT_EQ(r.bindings[i].binding, want[i].binding);
    EXPECT_EQ(r.bindings[i].name, want[i].name);
    EXPECT_EQ(r.bindings[i].kind, want[i].kind);
    EXPECT_EQ(r.bindings[i].min_binding_size, want[i].min_size);
    EXPECT_EQ(r.bindings[i].used_by, want[i].used_by);
  }
}

TEST(Reflection, struct_layout_follows_the_wgsl_rules) {
  auto m = translate(
      "struct S { a: f32, b: vec3f, c: vec2f, @align(32) d: u32, e: mat3x3f, @size(20) f: f32, g: array<vec2f, 3> }\n"
      "@group(0) @binding(0) var<storage> s: S;",
      DeviceCaps{});
  ASSERT_TRUE(m.has_value()) << m.error().message;
  const StructInfo& info = *m->globals[0].type->structure;
  // b needs 16-byte alignment, so it skips from 4 to 16 and ends at 28; c is aligned to 8 and
  // starts at 32. @align(32) moves d from 40 to 64. e starts at 80 and takes three 16-byte
  // columns, up to 128. @size(20) makes f end at 148, and g, aligned to 8, starts at 152.
  const std::uint32_t offsets[] = {0, 16, 32, 64, 80, 128, 152};
  for (std::size_t i = 0; i < std::size(offsets); ++i) EXPECT_EQ(info.members[i].offset, offsets[i]) << info.members[i].name;
  // The struct takes the largest alignment among its members, here the 32 set on d.
  EXPECT_EQ(info.align, 32u);
  EXPECT_EQ(info.size, 192u);  // 152 + 24 = 176, rounded to the 32-byte alignment
}

}  // namespace
}  // namespace kelvo::gpu_core::wgsl
