/*
 * Checks how a mesh pipeline descriptor is specialised for a material. Each test starts from a
 * descriptor such as the mesh pipeline would supply, passes it with a mesh key and a material key,
 * and looks at what changed in place: fragment shader definitions, cull mode, label and constant
 * depth bias. Some definitions depend on both keys, because view transmission is a property of the
 * mesh key.
 */
#include "kelvo/lit_renderer/material/standard_material_pipeline.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace kelvo::lit_renderer {
namespace {

using gpu_core::shader::ShaderDefValue;
// These bits belong to the mesh key, not the material key, and the two keys travel side by side
// into specialize_standard_material.
constexpr std::uint64_t VT = MeshPipelineKey::VIEW_TRANSMISSION_TEXTURE;
constexpr std::uint64_t INVERT = MeshPipelineKey::INVERT_CULLING;

using render::RenderPipelineDescriptor;

// What the mesh pipeline hands over: back-face culling, a depth test with
// its own slope bias, two fragment definitions of its own.
RenderPipelineDescriptor mesh_descriptor() {
  RenderPipelineDescriptor d;
  d.label = "opaque_mesh_pipeline";
  d.primitive.cull_mode = Face::Back;
  d.fragment.emplace();
  // The order matters to the tests: the first definition is the one specialisation may remove, and
  // the second must survive in each case.
  d.fragment->stage.shader_defs = {{"LOAD_PREPASS_NORMALS", ShaderDefValue::boolean(true)},
                                   {"MESH_BINDGROUP_1", ShaderDefValue::boolean(true)}};
  d.fragment->targets.push_back(gpu_core::ColorTargetState{fw::TextureFormat::Rgba16Float});
  gpu_core::DepthStencilState depth;
  depth.format = fw::TextureFormat::Depth32Float;
  depth.depth_compare = fw::CompareFunction::GreaterEqual;
  depth.bias = {0, 1.5f, 0.25f};
  d.depth_stencil = depth;
  return d;
}

// Needs a fragment stage, since the optional is dereferenced unchecked. Order and duplicates are
// kept, and both are part of what the tests compare.
std::vector<std::string> names(const RenderPipelineDescriptor& d) {
  std::vector<std::string> out;
  for (const auto& def : d.fragment->stage.shader_defs) out.push_back(def.name);
  return out;
}

TEST(StandardMaterialPipeline, definitions_follow_the_table_order_and_the_view) {
  struct Case {
    const char* what;
    std::uint64_t mesh;
    StandardMaterialKey key;
    std::vector<std::string> defs;  // after the mesh pipeline's two
    bool keeps_prepass_normals;
  };
  const std::vector<std::string> base = {"LOAD_PREPASS_NORMALS", "MESH_BINDGROUP_1"};
  // Bit 0x20 alone yields just the combined transmission definition; with the view texture it also
  // yields the specular one and drops the prepass normals. Bit 0x10 never drops them. Likewise
  // 0x2000 needs the view texture while 0x4000 does not. In the long row, 0x7FFFFC sets 21 bits
  // but gives 22 definitions, because either transmission bit also brings the combined one, added
  // once when both are set.
  const Case cases[] = {
      {"default", 0, 0x2, {}, true},
      {"specular without view transmission", 0, 0x20, {"STANDARD_MATERIAL_DIFFUSE_OR_SPECULAR_TRANSMISSION"}, true},
      {"specular with view transmission", VT, 0x20,
       {"STANDARD_MATERIAL_SPECULAR_TRANSMISSION", "STANDARD_MATERIAL_DIFFUSE_OR_SPECULAR_TRANSMISSION"}, false},
      {"diffuse without view transmission", 0, 0x10,
       {"STANDARD_MATERIAL_DIFFUSE_TRANSMISSION", "STANDARD_MATERIAL_DIFFUSE_OR_SPECULAR_TRANSMISSION"}, true},
      {"diffuse with view transmission", VT, 0x10,
       {"STANDARD_MATERIAL_DIFFUSE_TRANSMISSION", "STANDARD_MATERIAL_DIFFUSE_OR_SPECULAR_TRANSMISSION"}, true},
      {"transmission uv rows need the view texture", 0, 0x2000 | 0x4000, {"STANDARD_MATERIAL_THICKNESS_UV_B"}, true},
      {"anisotropy uv after the clearcoat uv rows", VT, 0x7FFFFC,
       {"STANDARD_MATERIAL_NORMAL_MAP", "RELIEF_MAPPING", "STANDARD_MATERIAL_DIFFUSE_TRANSMISSION",
        "STANDARD_MATERIAL_SPECULAR_TRANSMISSION", "STANDARD_MATERIAL_DIFFUSE_OR_SPECULAR_TRANSMISSION",
        "STANDARD_MATERIAL_CLEARCOAT", "STANDARD_MATERIAL_CLEARCOAT_NORMAL_MAP", "STANDARD_MATERIAL_ANISOTROPY",
        "STANDARD_MATERIAL_BASE_COLOR_UV_B", "STANDARD_MATERIAL_EMISSIVE_UV_B",
        "STANDARD_MATERIAL_METALLIC_ROUGHNESS_UV_B", "STANDARD_MATERIAL_OCCLUSION_UV_B",
        "STANDARD_MATERIAL_SPECULAR_TRANSMISSION_UV_B", "STANDARD_MATERIAL_THICKNESS_UV_B",
        "STANDARD_MATERIAL_DIFFUSE_TRANSMISSION_UV_B", "STANDARD_MATERIAL_NORMAL_MAP_UV_B",
        "STANDARD_MATERIAL_CLEARCOAT_UV_B", "STANDARD_MATERIAL_CLEARCOAT_ROUGHNESS_UV_B",
        "STANDARD_MATERIAL_CLEARCOAT_NORMAL_UV_B", "STANDARD_MATERIAL_ANISOTROPY_UV_B",
        "STANDARD_MATERIAL_SPECULAR_UV_B", "STANDARD_MATERIAL_SPECULAR_TINT_UV_B"},
       false},
      {"the same without view transmission skips rows 4 and 13", 0, 0x2020,
       {"STANDARD_MATERIAL_DIFFUSE_OR_SPECULAR_TRANSMISSION"}, true},
  };
  for (const Case& c : cases) {
    RenderPipelineDescriptor d = mesh_descriptor();
    specialize_standard_material(d, {{c.mesh}, c.key});
    std::vector<std::string> expected = c.defs;
    // New definitions are appended, so the mesh pipeline's own come first: both of them, or just
    // the second when the prepass normals were removed.
    if (c.keeps_prepass_normals) expected.insert(expected.begin(), base.begin(), base.end());
    else expected.insert(expected.begin(), base[1]);
    EXPECT_EQ(names(d), expected) << c.what;
    for (const auto& def : d.fragment->stage.shader_defs) EXPECT_EQ(def.value, ShaderDefValue::boolean(true)) << c.what;
  }
}

TEST(StandardMaterialPipeline, only_true_prepass_normals_are_removed_and_nothing_is_deduplicated) {
  RenderPipelineDescriptor d = mesh_descriptor();
  d.fragment->stage.shader_defs.push_back({"LOAD_PREPASS_NORMALS", ShaderDefValue::boolean(false)});
  d.fragment->stage.shader_defs.push_back({"STANDARD_MATERIAL_CLEARCOAT", ShaderDefValue::boolean(true)});
  // Key 0x60 is specular transmission plus clearcoat. The true LOAD_PREPASS_NORMALS goes and the
  // false one stays, so removal looks at the value as well as the name. Clearcoat is listed twice
  // afterwards, because an existing definition of the same name does not stop the append.
  specialize_standard_material(d, {{VT}, 0x60});
  EXPECT_EQ(names(d), (std::vector<std::string>{"MESH_BINDGROUP_1", "LOAD_PREPASS_NORMALS",
                                                "STANDARD_MATERIAL_CLEARCOAT",
                                                "STANDARD_MATERIAL_SPECULAR_TRANSMISSION",
                                                "STANDARD_MATERIAL_DIFFUSE_OR_SPECULAR_TRANSMISSION",
                                                "STANDARD_MATERIAL_CLEARCOAT"}));
  EXPECT_EQ(d.fragment->stage.shader_defs[1].value, ShaderDefValue::boolean(false));
}

TEST(StandardMaterialPipeline, cull_mode_label_and_depth_bias) {
  struct Case {
    StandardMaterialKey key;
    std::uint64_t mesh;
    std::optional<Face> cull;
  };
  // The descriptor arrives with back-face culling, so the rows expecting front or none show that
  // the material's choice replaces it. Inversion swaps front and back but leaves no culling alone.
  // The value 3 names no face and counts as no culling.
  const Case cases[] = {
      {0x2, 0, Face::Back},        {0x2, INVERT, Face::Front}, {0x1, 0, Face::Front},
      {0x1, INVERT, Face::Back},   {0x0, 0, std::nullopt},     {0x0, INVERT, std::nullopt},
      {0x3, 0, std::nullopt},      {0x3, INVERT, std::nullopt},
  };
  for (const Case& c : cases) {
    RenderPipelineDescriptor d = mesh_descriptor();
    specialize_standard_material(d, {{c.mesh}, c.key});
    EXPECT_EQ(d.primitive.cull_mode, c.cull) << c.key << " " << c.mesh;
  }
  // Depth bias: the key's upper word, signed; slope and clamp untouched.
  for (const auto& [bias, expected] : std::vector<std::pair<float, std::int32_t>>{
           {1.9f, 1}, {-1.9f, -1}, {3.0e9f, 2147483647}, {-3.0e9f, std::numeric_limits<std::int32_t>::min()},
           {std::numeric_limits<float>::quiet_NaN(), 0}}) {
    StandardMaterial m;
    m.depth_bias = bias;
    RenderPipelineDescriptor d = mesh_descriptor();
    // The key comes from the real encoder, so packing and unpacking are tested together: -1.9 is
    // stored as 0xFFFFFFFF in the upper word and must come back as -1, not 4294967295.
    specialize_standard_material(d, {{}, standard_material_key(m)});
    EXPECT_EQ(d.depth_stencil->bias, (fw::DepthBiasState{expected, 1.5f, 0.25f})) << bias;
    // A non-empty label gains the prefix; an empty one stays empty, as the bare descriptor below
    // shows.
    EXPECT_EQ(d.label, "pbr_opaque_mesh_pipeline");
    // Everything else the mesh pipeline chose passes through.
    EXPECT_EQ(d.depth_stencil->format, fw::TextureFormat::Depth32Float);
    EXPECT_EQ(d.depth_stencil->depth_compare, fw::CompareFunction::GreaterEqual);
    // mesh_descriptor never sets the topology or the front face, so these are the descriptor's
    // defaults coming through.
    EXPECT_EQ(d.primitive.topology, 3u);
    EXPECT_EQ(d.primitive.front_face, fw::FrontFace::Ccw);
    ASSERT_EQ(d.fragment->targets.size(), 1u);
    EXPECT_EQ(d.fragment->targets[0]->format, fw::TextureFormat::Rgba16Float);
  }
  // No fragment stage, no label, no depth-stencil: cull mode still set, nothing else appears.
  RenderPipelineDescriptor bare;
  bare.primitive.cull_mode = Face::Back;
  // The key asks for a specular definition and a bias of 5, and the descriptor has nowhere to put
  // either. Specialisation must skip those parts without creating a fragment stage or a
  // depth-stencil state. Culling always has a place, so back is still inverted to front.
  specialize_standard_material(bare, {{INVERT}, 0x2 | 0x20 | (5ull << 32)});
  EXPECT_FALSE(bare.fragment.has_value());
  EXPECT_EQ(bare.label, "");
  EXPECT_FALSE(bare.depth_stencil.has_value());
  EXPECT_EQ(bare.primitive.cull_mode, Face::Front);
}

TEST(StandardMaterialPipeline, shader_references) {
  // The main and the deferred pass share one shader file; the prepass has its own.
  EXPECT_EQ(standard_material_fragment_shader(), fw::AssetPath("embedded://volmar_pbr/render/pbr.wesl"));
  EXPECT_EQ(standard_material_prepass_fragment_shader(), fw::AssetPath("embedded://volmar_pbr/render/pbr_prepass.wesl"));
  EXPECT_EQ(standard_material_deferred_fragment_shader(), fw::AssetPath("embedded://volmar_pbr/render/pbr.wesl"));
}

}  // namespace
}  // namespace kelvo::lit_renderer
