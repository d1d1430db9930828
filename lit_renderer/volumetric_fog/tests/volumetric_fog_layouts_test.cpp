// The volumetric view layouts and the fog pipeline: the labels of keys 0-3,
// the layout entries each key has, the definitions of pipeline keys, and the
// pipeline description (group 1 by the view's multisample bit and the
// density, position only, back faces culled, no depth test, one sample).

#include <gtest/gtest.h>

#include <string>

#include "fw/core/fatal.hpp"
#include "fw/scene/primitive_meshes.hpp"
#include "kelvo/lit_renderer/volumetric_fog/volumetric_fog.hpp"
#include "fw/testing/fatal.hpp"

namespace kelvo::lit_renderer::volumetric_fog {
namespace {

// Checks each label twice, through the label function and in the finished descriptor, so the two
// cannot drift apart. The literal keys also pin the bit values: 1 is multisampled and 2 is the
// density texture.
TEST(VolumetricViewLayouts, the_four_keys_are_labelled_with_their_flag_names_in_bit_order) {
  const struct {
    std::uint32_t key;
    const char* label;
  } rows[] = {
      {0, "volumetric lighting view bind group layout"},
      {1, "volumetric lighting view bind group layout (multisampled)"},
      {2, "volumetric lighting view bind group layout (density texture)"},
      {3, "volumetric lighting view bind group layout (multisampled, density texture)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.key);
    EXPECT_EQ(volumetric_view_layout_label(VolumetricViewLayoutKey{row.key}), row.label);
    EXPECT_EQ(volumetric_view_layout(VolumetricViewLayoutKey{row.key}).label, row.label);
  }
  // With no flag set the list is empty, which is why the label of key 0 has no parentheses.
  EXPECT_TRUE(volumetric_fog_layout_flag_names(VolumetricViewLayoutKey{0}).empty());
  EXPECT_EQ(volumetric_fog_layout_flag_names(VolumetricViewLayoutKey{3}),
            (std::vector<std::string_view>{"multisampled", "density texture"}));
}

// Walks all four flag combinations. Bindings 0 and 1 are present for each key, while 2 and 3
// depend on the density bit; the lighting pass fills its bind groups by the same rule.
TEST(VolumetricViewLayouts, entries_follow_the_flags) {
  for (std::uint32_t key = 0; key < 4; ++key) {
    SCOPED_TRACE(key);
    const render::BindGroupLayoutDescriptor d = volumetric_view_layout(VolumetricViewLayoutKey{key});
    const bool density = key & VolumetricViewLayoutKey::DENSITY_TEXTURE;
    // An ASSERT, because the indexing below would read past the end of a shorter list.
    ASSERT_EQ(d.entries.size(), density ? 4u : 2u);
    const render::BindGroupLayoutEntry& record = d.entries[0];
    EXPECT_EQ(record.binding, 0u);
    EXPECT_EQ(record.kind, gpu_core::BindingKind::UniformBuffer);
    // All records share one buffer and the volume is selected by offset at draw time, which
    // requires a dynamic binding.
    EXPECT_TRUE(record.has_dynamic_offset);
    // The record size is spelled out as a number, so a change to the record's fields that alters
    // its size has to be made here knowingly.
    EXPECT_EQ(record.min_binding_size, std::optional<std::uint64_t>(336));
    EXPECT_EQ(record.visibility, render::shader_stage::VERTEX | render::shader_stage::FRAGMENT);
    const render::BindGroupLayoutEntry& depth = d.entries[1];
    EXPECT_EQ(depth.binding, 1u);
    EXPECT_EQ(depth.sample_type, render::TextureSampleType::Depth);
    EXPECT_EQ(depth.view_dimension, gpu_core::TextureViewDimension::D2);
    // Depth is the one entry that follows the multisample bit; the other bindings look the same in
    // keys 2 and 3.
    EXPECT_EQ(depth.multisampled, (key & VolumetricViewLayoutKey::MULTISAMPLED) != 0);
    EXPECT_EQ(depth.visibility, render::shader_stage::FRAGMENT);
    if (!density) continue;
    EXPECT_EQ(d.entries[2].binding, 2u);
    EXPECT_EQ(d.entries[2].kind, gpu_core::BindingKind::Texture);
    // A filterable sample type has to be paired with the filtering sampler checked at binding 3.
    EXPECT_EQ(d.entries[2].sample_type, render::TextureSampleType::FloatFilterable);
    EXPECT_EQ(d.entries[2].view_dimension, gpu_core::TextureViewDimension::D3);
    // The density texture stays single-sampled in key 3 as well, although the depth entry there is
    // multisampled.
    EXPECT_FALSE(d.entries[2].multisampled);
    EXPECT_EQ(d.entries[3].binding, 3u);
    EXPECT_EQ(d.entries[3].kind, gpu_core::BindingKind::Sampler);
    EXPECT_EQ(d.entries[3].sampler_type, render::SamplerBindingType::Filtering);
  }
}

// Builds a VolumetricLightingPipeline by hand, so specialization can be tested without a render
// world or a GPU device.
class FogPipeline : public ::testing::Test {
protected:
  // Fills the layout table the way init_lighting_pipeline does, with the key bits as the index.
  // The shader handle and the mesh view layouts keep their defaults.
  FogPipeline() {
    for (std::uint32_t key = 0; key < 4; ++key)
      pipeline.volumetric_view_bind_group_layouts[key] = volumetric_view_layout(VolumetricViewLayoutKey{key});
    const fw::Mesh plane = fog_plane_mesh();
    // The plane's layout serves as the key's hull layout, just as in prepare_pipelines.
    hull = plane.get_mesh_vertex_buffer_layout(layouts);
  }
  // The colour format is fixed, so the tests vary nothing but the view bits and the density flag.
  VolumetricLightingPipelineKey key(std::uint32_t view_bits, bool density) const {
    return {hull, fw::TextureFormat::Rgba16Float, view_bits, density};
  }
  // Keeps the names and their order and leaves out any values, so the tests do not notice a
  // changed value.
  static std::vector<std::string> names(const render::ShaderDefs& defs) {
    std::vector<std::string> out;
    for (const auto& d : defs) out.push_back(d.name);
    return out;
  }

  fw::MeshVertexBufferLayouts layouts;
  fw::MeshVertexBufferLayoutRef hull;
  VolumetricLightingPipeline pipeline;
};

// The order matters to the comparison: the shadow filter name comes first even for an empty key,
// and the density name last.
TEST_F(FogPipeline, definitions_come_in_their_fixed_order) {
  EXPECT_EQ(names(volumetric_fog_shader_defs(key(0, false))),
            (std::vector<std::string>{"SHADOW_FILTER_METHOD_HARDWARE_2X2"}));
  // Bits 0 (multisampled) and 6 (atmosphere) of the view key, then density;
  // the other view bits add nothing.
  EXPECT_EQ(names(volumetric_fog_shader_defs(key(0x1 | 0x40 | 0x2 | 0x4000, true))),
            (std::vector<std::string>{"SHADOW_FILTER_METHOD_HARDWARE_2X2", "MULTISAMPLED", "ATMOSPHERE",
                                      "DENSITY_TEXTURE"}));
}

// The expected index is the view key's lowest bit plus 2 for density. For 0x43 with density that
// is 1 + 2 = 3, and for 0x10 without density it is 0. If this mapping and the key built in
// run_lighting_pass disagreed, the bind group would not fit the pipeline.
TEST_F(FogPipeline, group_one_follows_the_multisample_bit_and_the_density_so_four_layouts_serve_every_view) {
  const struct {
    std::uint32_t view_bits;
    bool density;
    std::uint32_t layout;
  } rows[] = {{0, false, 0}, {0x1, false, 1}, {0, true, 2}, {0x1, true, 3}, {0x1 | 0x2 | 0x40, true, 3}, {0x10, false, 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.view_bits) + (row.density ? " textured" : " textureless"));
    const render::RenderPipelineDescriptor d = pipeline.specialize(key(row.view_bits, row.density));
    // Two groups are expected: the mesh view group at 0 and the volumetric one at 1, the slots the
    // lighting pass sets.
    ASSERT_EQ(d.layout.size(), 2u);
    EXPECT_EQ(d.layout[1], pipeline.volumetric_view_bind_group_layouts[row.layout]);
    EXPECT_EQ(d.label, "volumetric lighting pipeline");
  }
}

// Pins the fixed state that run_lighting_pass counts on, such as a single colour target and no
// depth attachment.
TEST_F(FogPipeline, draws_the_hull_position_only_culled_without_depth_and_blended_over) {
  const render::RenderPipelineDescriptor d = pipeline.specialize(key(0, false));
  ASSERT_EQ(d.vertex.buffers.size(), 1u);
  ASSERT_EQ(d.vertex.buffers[0].attributes.size(), 1u);
  EXPECT_EQ(d.vertex.buffers[0].attributes[0].shader_location, 0u);
  EXPECT_EQ(d.vertex.buffers[0].attributes[0].offset, 0u);
  // The stride is that of the whole hull vertex although one attribute is read, so any other
  // attributes in the buffer are stepped over.
  EXPECT_EQ(d.vertex.buffers[0].array_stride, hull->array_stride);
  EXPECT_EQ(d.vertex.stage.entry_point, std::optional<std::string>("vertex"));
  ASSERT_TRUE(d.fragment.has_value());
  EXPECT_EQ(d.fragment->stage.entry_point, std::optional<std::string>("fragment"));
  // Both stages must be built with the same definitions, or they could disagree about which
  // bindings and code paths exist.
  EXPECT_EQ(names(d.vertex.stage.shader_defs), names(d.fragment->stage.shader_defs));
  // The cube is convex, so with back faces culled a pixel is covered by one front face at most and
  // its fog is blended once.
  EXPECT_EQ(d.primitive.cull_mode, std::optional<fw::Face>(fw::Face::Back));
  EXPECT_EQ(d.primitive.front_face, fw::FrontFace::Ccw);
  EXPECT_FALSE(d.depth_stencil.has_value());
  // Holds for multisampled views too: the multisample bit changes how depth is read, not the
  // target that is drawn to.
  EXPECT_EQ(d.sample_count, 1u);
  EXPECT_FALSE(d.alpha_to_coverage);
  ASSERT_EQ(d.fragment->targets.size(), 1u);
  // Targets are optional entries, so presence is asserted before the dereferences below.
  ASSERT_TRUE(d.fragment->targets[0].has_value());
  EXPECT_EQ(d.fragment->targets[0]->format, fw::TextureFormat::Rgba16Float);
  EXPECT_EQ(d.fragment->targets[0]->write_mask, 0xFu);
  EXPECT_TRUE(d.fragment->targets[0]->blend);
}

// Gives a mesh with normals but no positions. Specialization cannot build its position-only vertex
// buffer from that and must end in a fatal error with this message, not return a descriptor.
TEST_F(FogPipeline, a_hull_without_positions_stops_the_program) {
  fw::Mesh no_position;
  no_position.insert_attribute(fw::mesh_attributes::NORMAL,
                               fw::VertexAttributeValues::float32x3({{0, 0, 1}, {0, 0, 1}, {0, 0, 1}}));
  const fw::MeshVertexBufferLayoutRef bad = no_position.get_mesh_vertex_buffer_layout(layouts);
  EXPECT_FATAL(pipeline.specialize({bad, fw::TextureFormat::Rgba16Float, 0, false}),
               "Failed to get vertex layout for volumetric fog hull");
}

// Compares the extents of the hulls, which the matrices in volume_in_view take for granted.
TEST(FogHulls, the_plane_is_a_two_by_two_square_facing_z_and_the_cube_the_unit_cube) {
  auto bounds = [](const fw::Mesh& m) {
    // The bounds start inverted, so the first position replaces both of them.
    fw::Vec3 lo{1e9f, 1e9f, 1e9f}, hi{-1e9f, -1e9f, -1e9f};
    for (const fw::Vec3& p : *m.attribute(fw::mesh_attributes::POSITION)->as<fw::Vec3>()) {
      lo = lo.min(p);
      hi = hi.max(p);
    }
    return std::pair{lo, hi};
  };
  const auto [plane_lo, plane_hi] = bounds(fog_plane_mesh());
  // volume_in_view scales x and y by n and divides by n, so corners at exactly -1 and 1 are what
  // makes the plane fill the screen.
  EXPECT_EQ(plane_lo, (fw::Vec3{-1, -1, 0}));
  EXPECT_EQ(plane_hi, (fw::Vec3{1, 1, 0}));
  const auto [cube_lo, cube_hi] = bounds(fog_cube_mesh());
  // These extents match the corners volume_in_view tests against the near plane and the 0.5 shift
  // in its texture mapping; a cube of another size would break both.
  EXPECT_EQ(cube_lo, (fw::Vec3{-0.5f, -0.5f, -0.5f}));
  EXPECT_EQ(cube_hi, (fw::Vec3{0.5f, 0.5f, 0.5f}));
}

}  // namespace
}  // namespace kelvo::lit_renderer::volumetric_fog
