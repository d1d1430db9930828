/*
 * Checks the render pipeline descriptor that MeshPipeline::specialize builds from a key, a vertex
 * layout and compression flags. The key decides most shader definitions, the blend state, sample
 * count and target format; the vertex layout decides attributes, locations and skinning, and both
 * have a say in the mesh layout. Device limits enter earlier, in build, where the number of
 * storage buffers switches between storage and uniform data. A missing attribute comes back as an
 * error, while an unknown format or strip code stops the program.
 */
#include "kelvo/lit_renderer/mesh/mesh_pipeline.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fw/testing/fatal.hpp"

namespace kelvo::lit_renderer {
namespace {

using gpu_core::shader::ShaderDefValue;
using K = MeshPipelineKey;
namespace attr = fw::mesh_attributes;

fw::MeshVertexBufferLayout mesh_of(std::vector<fw::MeshVertexAttribute> attributes) {
  return mesh_vertex_layout_of(attributes);
}

// Builds a pipeline whose only varied limit is the storage buffer count: 8 selects storage buffers
// and 0 the uniform path. The view layout params get the same count, so both halves describe the
// same device.
MeshPipeline pipeline(std::uint32_t storage_buffers = 8) {
  gpu_core::Limits limits;
  limits.max_storage_buffers_per_shader_stage = storage_buffers;
  return MeshPipeline::build({}, limits, {}, std::make_shared<MeshViewLayoutParams>(mesh_view_layout_params(false, false, storage_buffers)));
}

// Reads the vertex stage alone; the key-zero test checks that the fragment stage carries the same
// definitions in the same order.
std::vector<std::string> names(const render::RenderPipelineDescriptor& d) {
  std::vector<std::string> out;
  for (const auto& def : d.vertex.stage.shader_defs) out.push_back(def.name);
  return out;
}

bool has(const render::RenderPipelineDescriptor& d, std::string_view name) {
  const auto n = names(d);
  return std::find(n.begin(), n.end(), name) != n.end();
}

// Returns null when the name is absent, and otherwise the first match as a pointer into d, so the
// result must not outlive the descriptor.
const gpu_core::shader::ShaderDef* def(const render::RenderPipelineDescriptor& d, std::string_view name) {
  for (const auto& x : d.vertex.stage.shader_defs) {
    if (x.name == name) return &x;
  }
  return nullptr;
}

// Reports an error as a test failure and then returns a default descriptor, so the caller gets a
// value either way. Without p, each call builds a fresh pipeline with 8 storage buffers.
render::RenderPipelineDescriptor specialize(std::uint64_t key, const fw::MeshVertexBufferLayout& layout,
                                            const MeshPipeline& p = pipeline()) {
  auto d = p.specialize(K{key}, layout, {});
  EXPECT_TRUE(d.has_value());
  return d ? *d : render::RenderPipelineDescriptor{};
}

// Zero is a full set of choices, not an absence of them: opaque blending, one sample, the first
// target format, nonstandard projection and the 2x2 shadow filter all have the field value 0.
TEST(MeshPipelineSpecialize, key_zero_with_positions_only) {
  const auto d = specialize(0, mesh_of({attr::POSITION}));
  EXPECT_EQ(d.label, "opaque_mesh_pipeline");
  const auto n = names(d);
  ASSERT_GE(n.size(), 4u);
  EXPECT_EQ((std::vector<std::string>(n.begin(), n.begin() + 4)),
            (std::vector<std::string>{"MESH_PIPELINE", "VERTEX_OUTPUT_INSTANCE_INDEX", "VERTEX_POSITIONS", "DFG_LUT"}));
  for (const char* want : {"VIEW_PROJECTION_NONSTANDARD", "SHADOW_FILTER_METHOD_HARDWARE_2X2",
                           "IRRADIANCE_VOLUMES_ARE_USABLE"}) {
    EXPECT_TRUE(has(d, want)) << want;
  }
  EXPECT_FALSE(has(d, "CLUSTERED_DECALS_ARE_USABLE"));
  EXPECT_FALSE(has(d, "PER_OBJECT_BUFFER_BATCH_SIZE"));
  EXPECT_EQ(def(d, "SCREEN_SPACE_SPECULAR_TRANSMISSION_BLUR_TAPS")->value, ShaderDefValue::int32(4));
  ASSERT_TRUE(d.depth_stencil.has_value());
  EXPECT_TRUE(d.depth_stencil->depth_write_enabled);
  EXPECT_EQ(d.depth_stencil->depth_compare, fw::CompareFunction::GreaterEqual);
  EXPECT_EQ(d.depth_stencil->format, fw::TextureFormat::Depth32Float);
  EXPECT_EQ(d.sample_count, 1u);
  EXPECT_FALSE(d.alpha_to_coverage);
  EXPECT_EQ(d.primitive.topology, 0u);  // point list
  EXPECT_EQ(d.primitive.cull_mode, fw::Face::Back);
  EXPECT_FALSE(mesh_strip_index_format(K{0}).has_value());
  ASSERT_TRUE(d.fragment.has_value());
  EXPECT_EQ(d.fragment->targets[0]->format, fw::TextureFormat::R8Unorm);
  EXPECT_FALSE(d.fragment->targets[0]->blend);
  // Equal sizes are asserted first because the loop indexes the fragment list by the vertex list's
  // length.
  ASSERT_EQ(d.fragment->stage.shader_defs.size(), d.vertex.stage.shader_defs.size());
  for (std::size_t i = 0; i < d.vertex.stage.shader_defs.size(); ++i) {
    EXPECT_EQ(d.fragment->stage.shader_defs[i].name, d.vertex.stage.shader_defs[i].name);
    EXPECT_EQ(d.fragment->stage.shader_defs[i].value, d.vertex.stage.shader_defs[i].value);
  }
  // The mesh layout is third, after the two view layouts; later tests rely on finding it at
  // layout[2].
  ASSERT_EQ(d.layout.size(), 3u);
  EXPECT_EQ(d.layout[0].label, "mesh_view_layout:");
  EXPECT_EQ(d.layout[1].label, "mesh_view_layout_binding_array:");
  EXPECT_EQ(d.layout[2].label, "mesh_layout");
  EXPECT_FALSE(d.zero_initialize_workgroup_memory);
  ASSERT_EQ(d.vertex.buffers.size(), 1u);
  EXPECT_EQ(d.vertex.buffers[0].attributes.size(), 1u);
  EXPECT_EQ(specialize(3ull << 60, mesh_of({attr::POSITION})).primitive.topology, 3u);
}

TEST(MeshPipelineSpecialize, table_of_key_cases) {
  const auto mesh = mesh_of({attr::POSITION, attr::NORMAL});
  struct Row {
    const char* what;
    std::uint64_t key;
    std::vector<const char*> present;
    std::vector<const char*> absent;
  };
  // Several rows pin definitions that depend on more than one field: loading prepass normals needs
  // a single sample, dithering needs tonemapping in the shader, and ambient occlusion is dropped
  // for alpha blending but kept for opaque and coverage. Unlisted names are not checked, so a row
  // proves only what it lists.
  const Row rows[] = {
      {"4 samples", (2ull << 25) | K::NORMAL_PREPASS, {"MULTISAMPLED", "NORMAL_PREPASS"}, {"LOAD_PREPASS_NORMALS"}},
      {"1 sample normals", K::NORMAL_PREPASS, {"NORMAL_PREPASS", "LOAD_PREPASS_NORMALS"}, {"MULTISAMPLED"}},
      {"alpha blend with ssao", (3ull << 28) | K::SCREEN_SPACE_AMBIENT_OCCLUSION, {}, {"SCREEN_SPACE_AMBIENT_OCCLUSION"}},
      {"opaque with ssao", K::SCREEN_SPACE_AMBIENT_OCCLUSION, {"SCREEN_SPACE_AMBIENT_OCCLUSION"}, {}},
      {"coverage with ssao", (4ull << 28) | K::SCREEN_SPACE_AMBIENT_OCCLUSION,
       {"ALPHA_TO_COVERAGE", "SCREEN_SPACE_AMBIENT_OCCLUSION"}, {}},
      {"dither without tonemapping", K::DEBAND_DITHER, {}, {"DEBAND_DITHER", "TONEMAP_IN_SHADER"}},
      {"tonemapping method 12", K::TONEMAP_IN_SHADER | (12ull << 31),
       {"TONEMAP_IN_SHADER", "TONEMAPPING_LUT_TEXTURE_BINDING_INDEX", "TONEMAPPING_LUT_SAMPLER_BINDING_INDEX"},
       {"TONEMAP_METHOD_LINEAR", "TONEMAP_METHOD_PBR_NEUTRAL"}},
      {"tony mc mapface dithered", K::TONEMAP_IN_SHADER | K::DEBAND_DITHER | (6ull << 31),
       {"TONEMAP_METHOD_TONY_MC_MAPFACE", "DEBAND_DITHER"}, {}},
      {"filters and projections", (2ull << 35) | (2ull << 37),
       {"SHADOW_FILTER_METHOD_TEMPORAL", "VIEW_PROJECTION_ORTHOGRAPHIC"}, {"VIEW_PROJECTION_NONSTANDARD"}},
      {"field value 3 adds none", (3ull << 35) | (3ull << 37), {},
       {"SHADOW_FILTER_METHOD_HARDWARE_2X2", "SHADOW_FILTER_METHOD_GAUSSIAN", "SHADOW_FILTER_METHOD_TEMPORAL",
        "VIEW_PROJECTION_NONSTANDARD", "VIEW_PROJECTION_PERSPECTIVE", "VIEW_PROJECTION_ORTHOGRAPHIC"}},
      {"per-view features", K::OIT_ENABLED | K::CONTACT_SHADOWS | K::DISTANCE_FOG | K::ATMOSPHERE | K::MAY_DISCARD |
                                K::ENVIRONMENT_MAP | K::IRRADIANCE_VOLUME | K::TEMPORAL_JITTER |
                                K::VIEW_TRANSMISSION_TEXTURE | K::VISIBILITY_RANGE_DITHER | K::DEPTH_PREPASS |
                                K::MOTION_VECTOR_PREPASS | K::DEFERRED_PREPASS | K::HAS_PREVIOUS_SKIN |
                                K::HAS_PREVIOUS_MORPH,
       {"OIT_ENABLED", "CONTACT_SHADOWS", "DISTANCE_FOG", "ATMOSPHERE", "MAY_DISCARD", "ENVIRONMENT_MAP",
        "IRRADIANCE_VOLUME", "TEMPORAL_JITTER", "VIEW_TRANSMISSION_TEXTURE", "VISIBILITY_RANGE_DITHER",
        "DEPTH_PREPASS", "MOTION_VECTOR_PREPASS", "DEFERRED_PREPASS", "HAS_PREVIOUS_SKIN", "HAS_PREVIOUS_MORPH"},
       {}},
      {"lightmapped", K::LIGHTMAPPED | K::LIGHTMAP_BICUBIC_SAMPLING, {"LIGHTMAP", "LIGHTMAP_BICUBIC_SAMPLING"}, {}},
  };
  for (const Row& r : rows) {
    const auto d = specialize(r.key, mesh);
    for (const char* n : r.present) EXPECT_TRUE(has(d, n)) << r.what << ": " << n;
    for (const char* n : r.absent) EXPECT_FALSE(has(d, n)) << r.what << ": " << n;
  }
  EXPECT_EQ(specialize(2ull << 25, mesh).sample_count, 4u);
  // Topology 7 falls back to 3 rather than failing, unlike the format and strip fields, where an
  // unknown code stops the program.
  EXPECT_EQ(specialize(7ull << 60, mesh).primitive.topology, 3u);
  for (unsigned taps = 0; taps < 4; ++taps) {
    // The two-bit field is an exponent: 0, 1, 2 and 3 give 4, 8, 16 and 32 taps.
    EXPECT_EQ(def(specialize(std::uint64_t{taps} << 39, mesh), "SCREEN_SPACE_SPECULAR_TRANSMISSION_BLUR_TAPS")->value,
              ShaderDefValue::int32(4 << taps));
  }
  EXPECT_EQ(specialize(K::LIGHTMAPPED, mesh).layout[2].label, "lightmapped_mesh_layout");
  EXPECT_EQ(specialize(15ull << 41, mesh).fragment->targets[0]->format, fw::TextureFormat::Rgba16Float);
}

TEST(MeshPipelineSpecialize, blend_rows_give_label_state_and_depth_writes) {
  const auto mesh = mesh_of({attr::POSITION});
  using fw::BlendFactor;
  struct Row {
    unsigned field;
    const char* label;
    std::optional<BlendFactor> src, dst;
    bool depth_write;
    bool coverage;
  };
  // Field values 5, 6 and 7 fit in the three bits but have no blend mode of their own, so they
  // take the opaque row.
  const Row rows[] = {
      {0, "opaque_mesh_pipeline", {}, {}, true, false},
      {1, "premultiplied_alpha_mesh_pipeline", BlendFactor::One, BlendFactor::OneMinusSrcAlpha, false, false},
      {2, "multiply_mesh_pipeline", BlendFactor::Dst, BlendFactor::OneMinusSrcAlpha, false, false},
      {3, "alpha_blend_mesh_pipeline", BlendFactor::SrcAlpha, BlendFactor::OneMinusSrcAlpha, false, false},
      {4, "alpha_to_coverage_mesh_pipeline", {}, {}, true, true},
      {5, "opaque_mesh_pipeline", {}, {}, true, false},
      {6, "opaque_mesh_pipeline", {}, {}, true, false},
      {7, "opaque_mesh_pipeline", {}, {}, true, false},
  };
  for (const Row& r : rows) {
    const auto d = specialize(std::uint64_t{r.field} << 28, mesh);
    const MeshBlendRow row = mesh_blend_row(r.field);
    EXPECT_EQ(d.label, r.label);
    EXPECT_EQ(d.depth_stencil->depth_write_enabled, r.depth_write) << r.field;
    EXPECT_EQ(row.alpha_to_coverage, r.coverage) << r.field;
    EXPECT_EQ(d.alpha_to_coverage, r.coverage) << r.field;
    EXPECT_EQ(d.fragment->targets[0]->blend, row.blend) << r.field;
    // Stops before the factors are read: src and dst are set only in rows that blend, so
    // dereferencing them elsewhere would be undefined.
    ASSERT_EQ(row.blend.has_value(), r.src.has_value()) << r.field;
    if (row.blend) {
      EXPECT_EQ(row.blend->color.src_factor, *r.src);
      EXPECT_EQ(row.blend->color.dst_factor, *r.dst);
      // Colour factors vary by row, but the alpha factors checked here are the same in all three
      // blending rows.
      EXPECT_EQ(row.blend->alpha.src_factor, BlendFactor::One);
      EXPECT_EQ(row.blend->alpha.dst_factor, BlendFactor::OneMinusSrcAlpha);
    }
  }
  // The row as keys carry it, in a 4-sample view: coverage from alpha, no
  // blending, depth written.
  const auto coverage = specialize((4ull << 28) | (2ull << 25), mesh);
  EXPECT_EQ(coverage.sample_count, 4u);
  EXPECT_TRUE(coverage.alpha_to_coverage);
  EXPECT_TRUE(has(coverage, "ALPHA_TO_COVERAGE"));
  EXPECT_FALSE(coverage.fragment->targets[0]->blend);
  EXPECT_TRUE(coverage.depth_stencil->depth_write_enabled);
  EXPECT_TRUE(has(specialize(1ull << 28, mesh), "BLEND_PREMULTIPLIED_ALPHA"));
  EXPECT_TRUE(has(specialize(2ull << 28, mesh), "BLEND_MULTIPLY"));
  EXPECT_TRUE(has(specialize(2ull << 28, mesh), "PREMULTIPLY_ALPHA"));
}

TEST(MeshPipelineSpecialize, attributes_add_their_definitions_and_locations) {
  const auto d = specialize(0, mesh_of({attr::POSITION, attr::NORMAL, attr::UV_0, attr::UV_1, attr::TANGENT, attr::COLOR}));
  const auto n = names(d);
  // Each UV set adds the shared VERTEX_UVS along with its own A or B name, so two sets leave it in
  // the list twice.
  EXPECT_EQ(std::count(n.begin(), n.end(), "VERTEX_UVS"), 2);
  for (const char* want : {"VERTEX_NORMALS", "VERTEX_UVS_A", "VERTEX_UVS_B", "VERTEX_TANGENTS", "VERTEX_COLORS"}) {
    EXPECT_TRUE(has(d, want)) << want;
  }
  std::vector<std::uint32_t> locations;
  for (const auto& a : d.vertex.buffers[0].attributes) locations.push_back(a.shader_location);
  EXPECT_EQ(locations, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
  MeshVertexCompression c;
  c.position = c.uv_1 = true;
  const auto compressed = *pipeline().specialize(K{}, mesh_of({attr::POSITION, attr::UV_1}), c);
  EXPECT_TRUE(has(compressed, "VERTEX_POSITIONS_COMPRESSED"));
  EXPECT_TRUE(has(compressed, "VERTEX_UVS_B_COMPRESSED"));
  // UV_1 alone gives the B name, so no A name may appear: the sets are independent, and B does not
  // become A when the first set is missing.
  EXPECT_FALSE(has(compressed, "VERTEX_UVS_A"));
}

TEST(MeshPipelineSpecialize, skinned_meshes_take_joints_at_six_and_seven) {
  const auto d = specialize(K::MOTION_VECTOR_PREPASS,
                            mesh_of({attr::POSITION, attr::JOINT_INDEX, attr::JOINT_WEIGHT}), pipeline(0));
  EXPECT_TRUE(has(d, "SKINNED"));
  EXPECT_TRUE(has(d, "SKINS_USE_UNIFORM_BUFFERS"));
  EXPECT_TRUE(has(d, "METADATA_USE_UNIFORM_BUFFERS"));
  // With no storage buffers, the batch size is the uniform binding limit divided by the 176-byte
  // record: 65536 / 176 rounds down to 372. The default limits give this same batch.
  EXPECT_EQ(def(d, "PER_OBJECT_BUFFER_BATCH_SIZE")->value, ShaderDefValue::uint32(372));
  EXPECT_EQ(d.layout[2].label, "skinned_motion_mesh_layout");
  ASSERT_EQ(d.vertex.buffers[0].attributes.size(), 3u);
  // Joint locations are fixed, not the next free ones: the indices are second in the buffer but
  // bind at 6, and locations 1 to 5 stay unused here.
  EXPECT_EQ(d.vertex.buffers[0].attributes[1].shader_location, 6u);
  EXPECT_EQ(d.vertex.buffers[0].attributes[1].format, static_cast<std::uint32_t>(attr::JOINT_INDEX.format));
  EXPECT_EQ(d.vertex.buffers[0].attributes[2].shader_location, 7u);
  const auto plain = specialize(0, mesh_of({attr::POSITION}), pipeline(8));
  EXPECT_FALSE(has(plain, "SKINS_USE_UNIFORM_BUFFERS"));
  EXPECT_FALSE(has(plain, "METADATA_USE_UNIFORM_BUFFERS"));
}

TEST(MeshPipelineSpecialize, a_missing_attribute_is_an_error_not_a_pipeline) {
  fw::MeshVertexBufferLayout broken = mesh_of({attr::POSITION});
  broken.attributes.clear();  // ids say position, the layout has nothing to bind
  auto d = pipeline().specialize(K{}, broken, {});
  ASSERT_FALSE(d.has_value());
  // The error carries the id and name of the attribute, so a caller can tell which one the mesh
  // lacks.
  EXPECT_EQ(d.error().id.value, 0u);
  EXPECT_EQ(d.error().name, "Vertex_Position");
}

TEST(MeshPipelineSpecialize, unknown_format_and_strip_codes_stop_the_program) {
  const auto mesh = mesh_of({attr::POSITION});
  // The table ends at 22, so 23 is the first code without a format. For strips, 0 means none, 1
  // Uint32 and 2 Uint16, which leaves 3 with no meaning.
  EXPECT_FATAL((void)pipeline().specialize(K{23ull << 41}, mesh, {}),
               "Unknown bits in `COLOR_TARGET_FORMAT_MASK_BITS` of the pipeline key");
  EXPECT_FATAL((void)pipeline().specialize(K{3ull << 58}, mesh, {}), "internal error: entered unreachable code");
  EXPECT_EQ(mesh_strip_index_format(K{1ull << 58}), fw::IndexFormat::Uint32);
  EXPECT_EQ(mesh_strip_index_format(K{2ull << 58}), fw::IndexFormat::Uint16);
}

TEST(MeshPipelineBatchSize, uniform_batches_follow_the_binding_limit_and_vanish_with_storage) {
  struct Row {
    std::uint32_t storage;
    std::uint32_t uniform_limit;
    std::optional<std::uint32_t> batch;
  };
  // With storage buffers there is no batch size. Otherwise the limit is divided by 176 and rounded
  // down: 16384 gives 93. The 2000000 row shows a cap: the plain quotient would be 11363, but the
  // expected 5957 matches 1048576 / 176.
  const Row rows[] = {{0, 65536, 372}, {0, 16384, 93}, {0, 2000000, 5957}, {1, 16384, std::nullopt},
                      {8, 65536, std::nullopt}};
  for (const Row& r : rows) {
    gpu_core::Limits limits;
    limits.max_storage_buffers_per_shader_stage = r.storage;
    limits.max_uniform_buffer_binding_size = r.uniform_limit;
    EXPECT_EQ(per_object_buffer_batch_size(limits), r.batch) << r.uniform_limit;
  }
}

}  // namespace
}  // namespace kelvo::lit_renderer
