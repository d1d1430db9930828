// The back ends' shader path: the device's features and limits decide what a
// module may use, and an accepted module carries its validated form and
// reflection for the back end that writes machine code.

#include <gtest/gtest.h>

#include "kelvo/gpu_core/shader_translation.hpp"
#include "kelvo/gpu_core/wgsl/spirv.hpp"

namespace kelvo::gpu_core {
namespace {

// Feeds small WGSL sources to translate_shader along with hand-built feature words and limits, and
// checks what is refused, with which kind of error, and what is accepted. No device or adapter is
// created, since the features and limits are plain arguments. The gating tests translate the same
// source both ways: the accepted run shows that the source is valid, so the refusal must come from
// the missing feature or the lowered limit. Accepted results carry a module, which some tests pass
// on to wgsl::to_spirv.
TEST(ShaderTranslation, features_and_limits_of_the_device_decide) {
  const std::string arrays =
      "@group(0) @binding(0) var textures: binding_array<texture_2d<f32>, 4>;\n"
      "@group(0) @binding(1) var s: sampler;\n"
      "@fragment fn fs() -> @location(0) vec4f { return textureSample(textures[1], s, vec2f(0.5)); }\n";
  Features plain;
  auto refused = translate_shader(arrays, plain, Limits{});
  ASSERT_FALSE(refused.has_value());
  // The shader detail is dereferenced on the next line, so its absence has to stop the test here.
  ASSERT_TRUE(refused.error().shader);
  EXPECT_EQ(refused.error().shader->kind, ShaderErrorKind::MissingFeatures);
  Features with_arrays;
  with_arrays.native = feature::TEXTURE_BINDING_ARRAY;
  auto accepted = translate_shader(arrays, with_arrays, Limits{});
  ASSERT_TRUE(accepted.has_value()) << accepted.error().message;

  // The array's elements count against the device's binding-array element
  // limit, not the sampled-texture one.
  Limits few;
  // One below the declared array size of 4. The shader samples only textures[1], but the count is
  // of declared elements, so all four go against the limit.
  few.max_binding_array_elements_per_shader_stage = 3;
  auto over = translate_shader(arrays, with_arrays, few);
  ASSERT_FALSE(over.has_value());
  // The feature is present this time, so going over a limit must be reported as a validation error
  // and not as a missing feature.
  EXPECT_EQ(over.error().shader->kind, ShaderErrorKind::Validation);
  EXPECT_NE(over.error().message.find("4 sampled textures in binding arrays"), std::string::npos) << over.error().message;
  Limits few_single;
  // If the four elements were also counted as single sampled textures, they would exceed this 3
  // and the module would be refused.
  few_single.max_sampled_textures_per_shader_stage = 3;
  auto singles = translate_shader(arrays, with_arrays, few_single);
  EXPECT_TRUE(singles.has_value()) << singles.error().message;
}

// Subgroup operations and the primitive index are features of the device:
// without them their enables are refused, with them the modules translate.
TEST(ShaderTranslation, subgroup_and_primitive_index_features_gate_their_enables) {
  struct Row {
    const char* what;
    std::string wgsl;
    std::uint64_t feature;
  };
  const std::vector<Row> rows{
      {"subgroups",
       "enable subgroups;\n@group(0) @binding(0) var<storage, read_write> o: array<u32>;\n"
       "@compute @workgroup_size(32) fn main(@builtin(subgroup_invocation_id) l: u32) { o[l] = subgroupAdd(l); }\n",
       feature::SUBGROUP},
      {"primitive index",
       "enable primitive_index;\n@fragment fn fs(@builtin(primitive_index) k: u32) -> @location(0) vec4f { return vec4f(f32(k)); }\n",
       feature::SHADER_PRIMITIVE_INDEX},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Features without;
    // Starts from both bits and removes the row's own. For the subgroups row this leaves only
    // SHADER_PRIMITIVE_INDEX, so having a different feature must not open the gate.
    without.native = feature::SUBGROUP | feature::SHADER_PRIMITIVE_INDEX;
    without.native &= ~row.feature;
    auto refused = translate_shader(row.wgsl, without, Limits{});
    ASSERT_FALSE(refused.has_value());
    ASSERT_TRUE(refused.error().shader);
    EXPECT_EQ(refused.error().shader->kind, ShaderErrorKind::MissingFeatures);
    Features with;
    // Only the row's bit is set, which shows that the feature is enough by itself.
    with.native = row.feature;
    auto accepted = translate_shader(row.wgsl, with, Limits{});
    ASSERT_TRUE(accepted.has_value()) << accepted.error().message;
    // Acceptance by the translator is not the end of the path: the module must also be expressible
    // as SPIR-V.
    EXPECT_TRUE(wgsl::to_spirv(*accepted->module, {}).has_value());
  }
  // The built-in needs its enable even on a device that has the feature.
  Features all;
  all.native = feature::SHADER_PRIMITIVE_INDEX;
  // The same fragment shader as in the table, minus its enable line. The device has the feature,
  // so the error has to point at the missing directive.
  auto no_enable = translate_shader("@fragment fn fs(@builtin(primitive_index) k: u32) -> @location(0) vec4f { return vec4f(f32(k)); }\n",
                                    all, Limits{});
  ASSERT_FALSE(no_enable.has_value());
  EXPECT_NE(no_enable.error().message.find("needs 'enable primitive_index;'"), std::string::npos) << no_enable.error().message;
}

// The four Vulkan device features the translator asks about, each from its
// bit in the device's feature words: refused without it, accepted with it
// alone (in the word it lives in).
TEST(ShaderTranslation, blending_storage_format_and_uniform_layout_features_come_from_the_device_words) {
  struct Row {
    const char* what;
    std::string wgsl;
    // A whole Features value and not a single bit, because the rows' bits live in two different
    // words. In the braces below the native word comes first and the webgpu word second.
    Features feature;
  };
  // The first two rows use an enable directive; the last two have none, so there the need must be
  // found from the declarations. In the uniform row the columns of a mat2x2f lie 8 bytes apart,
  // while the usual Vulkan uniform layout wants matrix columns 16 bytes apart, hence the
  // standard-layout feature.
  const std::vector<Row> rows{
      {"dual-source blending",
       "enable dual_source_blending;\n"
       "struct Out { @location(0) @blend_src(0) color: vec4f, @location(0) @blend_src(1) blend: vec4f }\n"
       "@fragment fn main(@location(0) v: vec4f) -> Out { return Out(v, vec4f(1.0) - v); }\n",
       Features{0, feature::DUAL_SOURCE_BLENDING}},
      {"tier-1 storage formats",
       "enable texture_formats_tier1;\n"
       "@group(0) @binding(0) var t: texture_storage_2d<rgba16unorm, write>;\n"
       "@compute @workgroup_size(1) fn main() { textureStore(t, vec2u(0u), vec4f(1.0)); }\n",
       Features{0, feature::TEXTURE_FORMATS_TIER1}},
      {"storage reads without a format",
       "@group(0) @binding(0) var t: texture_storage_2d<bgra8unorm, read_write>;\n"
       "@compute @workgroup_size(1) fn main() { textureStore(t, vec2u(0u), textureLoad(t, vec2u(0u)).bgra); }\n",
       Features{feature::STORAGE_IMAGE_READ_WITHOUT_FORMAT, 0}},
      {"uniform standard layout",
       "@group(0) @binding(0) var<uniform> m: array<mat2x2f, 4>;\n"
       "@group(0) @binding(1) var<storage, read_write> o: vec2f;\n"
       "@compute @workgroup_size(1) fn main() { o = m[1][0]; }\n",
       Features{feature::UNIFORM_BUFFER_STANDARD_LAYOUT, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Features every_other;
    // Complementing the row's word alone would switch on unrelated bits too, so the result is
    // masked to the features under test. For dual-source blending this gives both native bits and,
    // in the webgpu word, only TEXTURE_FORMATS_TIER1.
    every_other.native = ~row.feature.native & (feature::STORAGE_IMAGE_READ_WITHOUT_FORMAT | feature::UNIFORM_BUFFER_STANDARD_LAYOUT);
    every_other.webgpu = ~row.feature.webgpu & (feature::DUAL_SOURCE_BLENDING | feature::TEXTURE_FORMATS_TIER1);
    auto refused = translate_shader(row.wgsl, every_other, Limits{});
    ASSERT_FALSE(refused.has_value());
    ASSERT_TRUE(refused.error().shader);
    EXPECT_EQ(refused.error().shader->kind, ShaderErrorKind::MissingFeatures) << refused.error().message;
    // Uses the row's value as the complete feature set, so a bit looked up in the wrong word would
    // fail here.
    auto accepted = translate_shader(row.wgsl, row.feature, Limits{});
    ASSERT_TRUE(accepted.has_value()) << accepted.error().message;
  }
}

// One binding and one entry point, chosen so that each reflected value differs from a plain zero
// or default and can be traced back to the source text.
TEST(ShaderTranslation, accepted_modules_carry_reflection_and_write_spirv) {
  auto info = translate_shader(
      "@group(1) @binding(2) var<storage, read_write> data: array<u32>;\n"
      "@compute @workgroup_size(8, 4) fn main(@builtin(global_invocation_id) id: vec3u) { data[id.x] *= 2u; }\n",
      Features{}, Limits{});
  ASSERT_TRUE(info.has_value()) << info.error().message;
  ASSERT_EQ(info->entry_points.size(), 1u);
  // The source gives only 8 and 4; WGSL sets an omitted workgroup dimension to 1.
  EXPECT_EQ(info->entry_points[0].workgroup_size, (std::array<std::uint32_t, 3>{8, 4, 1}));
  EXPECT_TRUE(info->uses_groups);
  // The highest index and not a count: a single group is used, but it is group 1.
  EXPECT_EQ(info->max_group_index, 1u);
  ASSERT_EQ(info->reflection.bindings.size(), 1u);
  EXPECT_EQ(info->reflection.bindings[0].kind, wgsl::BindingKind::StorageBufferReadWrite);
  // A runtime-sized array needs room for at least one element, and a u32 takes 4 bytes.
  EXPECT_EQ(info->reflection.bindings[0].min_binding_size, 4u);
  // The module is dereferenced next, so a null one must stop the test.
  ASSERT_TRUE(info->module);
  auto words = wgsl::to_spirv(*info->module, {});
  ASSERT_TRUE(words.has_value());
  // The magic number that opens every SPIR-V module, here read as a whole word in host byte order.
  EXPECT_EQ((*words)[0], 0x07230203u);
}

}  // namespace
}  // namespace kelvo::gpu_core
