/*
 * Checks two steps: how the eight mesh bind group layouts are built for storage or uniform
 * buffers, and how one of them is chosen for a mesh. MeshLayouts::build gives the set, and
 * select_mesh_layout picks from it by vertex attribute ids and key bits, while also appending
 * shader definitions and joint attribute requests. The helpers reduce layouts and definitions to
 * plain lists, so the comparisons also fix their order.
 */
#include "kelvo/lit_renderer/mesh/mesh_layouts.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvo::lit_renderer {
namespace {

using gpu_core::BindingKind;
using K = MeshPipelineKey;

std::vector<std::uint32_t> bindings(const render::BindGroupLayoutDescriptor& d) {
  std::vector<std::uint32_t> out;
  for (const auto& e : d.entries) out.push_back(e.binding);
  return out;
}

TEST(MeshLayouts, eight_layouts_in_both_modes) {
  struct Row {
    // A pointer to member lets one row check the same layout in the storage set and the uniform
    // set.
    render::BindGroupLayoutDescriptor MeshLayouts::*field;
    const char* label;
    std::vector<std::uint32_t> storage;
    std::vector<std::uint32_t> uniform;
  };
  const Row rows[] = {
      {&MeshLayouts::model_only, "mesh_layout", {0, 9}, {0, 9}},
      {&MeshLayouts::lightmapped, "lightmapped_mesh_layout", {0, 9, 4, 5}, {0, 9, 4, 5}},
      {&MeshLayouts::skinned, "skinned_mesh_layout", {0, 9, 1}, {0, 9, 1}},
      {&MeshLayouts::skinned_motion, "skinned_motion_mesh_layout", {0, 9, 1, 6}, {0, 9, 1, 6}},
      {&MeshLayouts::morphed, "morphed_mesh_layout", {0, 9, 2, 3, 8}, {0, 9, 2, 3}},
      {&MeshLayouts::morphed_motion, "morphed_motion_layout", {0, 9, 2, 3, 7, 8}, {0, 9, 2, 3, 7}},
      {&MeshLayouts::morphed_skinned, "morphed_skinned_mesh_layout", {0, 9, 1, 2, 3, 8}, {0, 9, 1, 2, 3}},
      {&MeshLayouts::morphed_skinned_motion,
       "morphed_skinned_motion_mesh_layout",
       {0, 9, 1, 2, 3, 6, 7, 8},
       {0, 9, 1, 2, 3, 6, 7}},
  };
  const MeshLayouts storage = MeshLayouts::build(true, false);
  const MeshLayouts uniform = MeshLayouts::build(false, false);
  for (const Row& r : rows) {
    EXPECT_EQ((storage.*r.field).label, r.label);
    EXPECT_EQ((uniform.*r.field).label, r.label);
    EXPECT_EQ(bindings(storage.*r.field), r.storage) << r.label;
    EXPECT_EQ(bindings(uniform.*r.field), r.uniform) << r.label;
    for (const auto& e : (storage.*r.field).entries) {
      // Bindings 4 and 5 are the lightmap pair, which has a test of its own below, so the storage
      // buffer checks skip them.
      if (e.binding == 4 || e.binding == 5) continue;
      EXPECT_EQ(e.kind, BindingKind::ReadOnlyStorageBuffer) << r.label << " " << e.binding;
      EXPECT_FALSE(e.has_dynamic_offset) << r.label << " " << e.binding;
    }
    for (const auto& e : (uniform.*r.field).entries) {
      // In uniform mode bindings 0, 1, 2, 6 and 7 take a dynamic offset; 3, 4, 5 and 9 do not, and
      // 8 is absent.
      const bool dynamic = e.binding == 0 || e.binding == 1 || e.binding == 2 || e.binding == 6 || e.binding == 7;
      EXPECT_EQ(e.has_dynamic_offset, dynamic) << r.label << " " << e.binding;
      // Morph data at binding 3 changes kind with the mode: a storage buffer above, a 3D texture
      // here, read without filtering.
      if (e.binding == 3) {
        EXPECT_EQ(e.kind, BindingKind::Texture);
        EXPECT_EQ(e.view_dimension, fw::TextureViewDimension::D3);
        EXPECT_EQ(e.sample_type, render::TextureSampleType::FloatUnfilterable);
      }
    }
  }
  EXPECT_FALSE(uniform.model_only.entries[0].min_binding_size.has_value());
  EXPECT_EQ(storage.model_only.entries[0].min_binding_size, 176u);
  // entries is indexed by position, not by binding number: the morphed list starts 0, 9, 2, so
  // entries[2] is binding 2. Its minimum is 4 bytes in storage mode but 1024 in uniform mode,
  // while the skin binding keeps 16384 in both.
  EXPECT_EQ(storage.morphed.entries[2].min_binding_size, 4u);
  EXPECT_EQ(uniform.morphed.entries[2].min_binding_size, 1024u);
  EXPECT_EQ(uniform.skinned.entries[2].min_binding_size, 16384u);
  EXPECT_EQ(storage.skinned.entries[2].min_binding_size, 16384u);
}

TEST(MeshLayouts, lightmaps_are_arrays_of_four_only_with_binding_arrays) {
  for (bool arrays : {false, true}) {
    const MeshLayouts l = MeshLayouts::build(true, arrays);
    const std::optional<std::uint32_t> count = arrays ? std::optional<std::uint32_t>(4) : std::nullopt;
    // Positions 2 and 3 hold bindings 4 and 5. Without binding arrays the count must be empty, not
    // 1.
    EXPECT_EQ(l.lightmapped.entries[2].count, count);
    EXPECT_EQ(l.lightmapped.entries[3].count, count);
    EXPECT_EQ(l.lightmapped.entries[2].visibility, render::shader_stage::FRAGMENT);
  }
}

// Sets only the ids, which is as much as select_mesh_layout needs here to tell a skinned mesh from
// a plain one.
fw::MeshVertexBufferLayout with_ids(std::vector<std::uint64_t> ids) {
  fw::MeshVertexBufferLayout l;
  for (auto id : ids) l.attribute_ids.push_back({id});
  return l;
}

std::vector<std::string> names(const gpu_core::shader::ShaderDefs& defs) {
  std::vector<std::string> out;
  for (const auto& d : defs) out.push_back(d.name);
  return out;
}

// Motion vectors matter only with a skin or morph targets, and the lightmap only without either:
// morph, motion and lightmap together still give morphed_motion_layout.
TEST(MeshLayoutSelection, picks_one_of_eight_by_skin_morph_motion_and_lightmap) {
  const MeshLayouts l = MeshLayouts::build(true, false);
  const auto plain = with_ids({0, 1});
  const auto skinned = with_ids({0, 1, 6, 7});
  struct Row {
    bool skin;
    std::uint64_t key;
    const char* label;
    std::vector<std::string> defs;
  };
  const Row rows[] = {
      {false, 0, "mesh_layout", {}},
      {false, K::MOTION_VECTOR_PREPASS, "mesh_layout", {}},
      {false, K::LIGHTMAPPED, "lightmapped_mesh_layout", {}},
      {false, K::MORPH_TARGETS, "morphed_mesh_layout", {"MORPH_TARGETS"}},
      {false, K::MORPH_TARGETS | K::MOTION_VECTOR_PREPASS | K::LIGHTMAPPED, "morphed_motion_layout", {"MORPH_TARGETS"}},
      {true, K::LIGHTMAPPED, "skinned_mesh_layout", {"SKINNED"}},
      {true, K::MOTION_VECTOR_PREPASS, "skinned_motion_mesh_layout", {"SKINNED"}},
      {true, K::MORPH_TARGETS, "morphed_skinned_mesh_layout", {"SKINNED", "MORPH_TARGETS"}},
      {true, K::MORPH_TARGETS | K::MOTION_VECTOR_PREPASS, "morphed_skinned_motion_mesh_layout",
       {"SKINNED", "MORPH_TARGETS"}},
  };
  for (const Row& r : rows) {
    for (bool uniform : {false, true}) {
      gpu_core::shader::ShaderDefs defs;
      std::vector<VertexAttributeRequest> attributes;
      const auto chosen = select_mesh_layout(l, r.skin ? skinned : plain, 6, K{r.key}, defs, attributes, uniform);
      EXPECT_EQ(chosen.label, r.label);
      std::vector<std::string> want = r.defs;
      // The uniform definition comes first and is added for unskinned meshes too, where it is the
      // only one for key 0.
      if (uniform) want.insert(want.begin(), "SKINS_USE_UNIFORM_BUFFERS");
      EXPECT_EQ(names(defs), want) << r.label;
      if (r.skin) {
        // The framework's ids: joint indices 6, joint weights 7.
        const std::vector<VertexAttributeRequest> joints = {{"Vertex_JointIndex", {6}, 6},
                                                            {"Vertex_JointWeight", {7}, 7}};
        EXPECT_EQ(attributes, joints);
      } else {
        EXPECT_TRUE(attributes.empty());
      }
    }
  }
}

TEST(MeshLayoutSelection, one_joint_attribute_alone_is_not_a_skin) {
  const MeshLayouts l = MeshLayouts::build(false, false);
  // Each joint attribute is tried alone: a skin needs both, otherwise the mesh is treated as
  // plain, with no definition and no request.
  for (std::uint64_t id : {6u, 7u}) {
    gpu_core::shader::ShaderDefs defs;
    std::vector<VertexAttributeRequest> attributes;
    const auto chosen = select_mesh_layout(l, with_ids({0, id}), 6, K{}, defs, attributes, false);
    EXPECT_EQ(chosen.label, "mesh_layout");
    EXPECT_TRUE(defs.empty());
    EXPECT_TRUE(attributes.empty());
  }
}

}  // namespace
}  // namespace kelvo::lit_renderer
