// The prepass pipeline specialiser's table of cases: depth-only pipelines
// without a fragment stage, the depth emulation pair, the deferred slots and
// shaders, a normal prepass on a mesh without normals, the grass definition
// and the strip index field.

#include "kelvo/lit_renderer/prepass/prepass_pipeline.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "fw/testing/fatal.hpp"
#include "fw/testing/log_capture.hpp"
#include "kelvo/render/render_resource/pipeline_cache.hpp"
#include "kelvo/render/testing/render_fixture.hpp"

namespace kelvo::lit_renderer {
namespace {

using K = MeshPipelineKey;
using L = MaterialShaderLabel;

// Two handles made from different indexes differ in id, and the tests compare stages by id alone,
// so a handle only has to be distinct here.
fw::Handle<render::Shader> shader(std::uint32_t i) {
  return fw::Handle<render::Shader>::weak(fw::AssetId<render::Shader>::from_index(i, 0));
}
// Each handle has its own index, so an id found in a descriptor tells which of the four sources
// the specialiser picked.
const fw::Handle<render::Shader> DEFAULT = shader(1), MATERIAL_PREPASS_FS = shader(2), DEFERRED_VS = shader(3),
                                 DEFERRED_FS = shader(4);

// Builds a pipeline from default limits and features, so two pipelines made here differ only in
// the clip control bit. DEFAULT goes in as the pipeline's own shader and is what a material
// without a vertex entry should end up with.
PrepassPipeline pipeline(bool depth_clip_control) {
  gpu_core::Features features;
  features.webgpu = depth_clip_control ? 1 : 0;
  gpu_core::Limits limits;
  PrepassPipeline p = PrepassPipeline::build(features, limits,
                                             prepass_view_layouts(gpu_core::BindingKind::ReadOnlyStorageBuffer, {}),
                                             MeshLayouts::build(true, false), DEFAULT);
  return p;
}

// The layout label "material" is what the table's group3 column looks for, which tells a bound
// material group from the empty layout.
std::shared_ptr<const MaterialRenderProperties> material(MaterialShaderEntries shaders) {
  auto m = std::make_shared<MaterialRenderProperties>();
  m->material_layout = render::BindGroupLayoutDescriptor{"material", {}};
  m->shaders = std::move(shaders);
  return m;
}

// Position and UV are present in both variants, so the normal attribute is the only thing that
// changes between mesh(true) and mesh(false).
fw::MeshVertexBufferLayout mesh(bool normals) {
  std::vector<fw::MeshVertexAttribute> a{fw::mesh_attributes::POSITION, fw::mesh_attributes::UV_0};
  if (normals) a.push_back(fw::mesh_attributes::NORMAL);
  return mesh_vertex_layout_of(a);
}

// Searches the vertex stage's definitions only, and by name, so a definition's value plays no part
// in the answer.
bool has(const render::RenderPipelineDescriptor& d, std::string_view def) {
  const auto& defs = d.vertex.stage.shader_defs;
  return std::any_of(defs.begin(), defs.end(), [&](const auto& x) { return x.name == def; });
}

// The projection is a multi-bit field stored unshifted, unlike the flag bits, so it is moved into
// place here before being ORed into a raw key.
constexpr std::uint64_t PERSPECTIVE = std::uint64_t{K::VIEW_PROJECTION_PERSPECTIVE} << K::VIEW_PROJECTION_SHIFT;

TEST(PrepassPipelineSpecializer, specialiser_rows) {
  struct Row {
    const char* what;
    std::uint64_t key;
    bool depth_clip_control;
    MaterialShaderEntries shaders;
    std::string group3;
    bool fragment;
    // Compared only when a fragment stage exists. A stage with zero targets is a valid
    // expectation: the discard and emulation rows need the shader to run but write no colour.
    std::size_t targets;
    bool emulation;
    bool unclipped = false;  // the primitive state's, not emulated
  };
  // Group 3 follows the fragment stage: rows with one expect "material", rows without one expect
  // the empty layout. The unclipped bit splits on clip control: without it the row expects the
  // emulation definition and a fragment stage, with it the primitive state carries the setting and
  // no fragment stage is needed. Clip control alone changes nothing.
  const Row rows[] = {
      {"depth only", K::DEPTH_PREPASS | PERSPECTIVE, false, {}, "prepass_empty_layout", false, 0, false},
      {"discard with a material fragment shader", K::DEPTH_PREPASS | K::MAY_DISCARD | PERSPECTIVE, false,
       {{L::PrepassFragmentShader, MATERIAL_PREPASS_FS}}, "material", true, 0, false},
      {"emulated unclipped depth", K::DEPTH_PREPASS | K::UNCLIPPED_DEPTH_ORTHO, false, {}, "material", true, 0, true},
      {"unclipped depth with clip control", K::DEPTH_PREPASS | K::UNCLIPPED_DEPTH_ORTHO, true, {}, "prepass_empty_layout",
       false, 0, false, true},
      {"clip control without the unclipped bit", K::DEPTH_PREPASS | PERSPECTIVE, true, {}, "prepass_empty_layout", false,
       0, false, false},
      {"normal and motion", K::DEPTH_PREPASS | K::NORMAL_PREPASS | K::MOTION_VECTOR_PREPASS, false, {}, "material", true,
       4, false},
      {"deferred", K::DEPTH_PREPASS | K::DEFERRED_PREPASS, false,
       {{L::DeferredVertexShader, DEFERRED_VS}, {L::DeferredFragmentShader, DEFERRED_FS}}, "material", true, 4, false},
  };
  for (const Row& row : rows) {
    const PrepassPipelineSpecializer s(pipeline(row.depth_clip_control), material(row.shaders));
    auto d = s.describe(K{row.key}, mesh(true), GrassSwitches{});
    // The assertions here stop the test before an empty result is dereferenced or group 3 is
    // indexed in a shorter layout list.
    ASSERT_TRUE(d.has_value()) << row.what;
    ASSERT_EQ(d->layout.size(), 4u) << row.what;
    // Only the motion vector bit selects the view layout, so of these rows just "normal and
    // motion" expects the motion vector label.
    EXPECT_EQ(d->layout[0].label, (row.key & K::MOTION_VECTOR_PREPASS) ? "prepass_view_layout_motion_vectors"
                                                                        : "prepass_view_layout_no_motion_vectors")
        << row.what;
    EXPECT_EQ(d->layout[1].label, "prepass_empty_layout") << row.what;
    EXPECT_EQ(d->layout[3].label, row.group3) << row.what;
    EXPECT_EQ(d->fragment.has_value(), row.fragment) << row.what;
    if (d->fragment) {
      EXPECT_EQ(d->fragment->targets.size(), row.targets) << row.what;
    }
    EXPECT_EQ(has(*d, "UNCLIPPED_DEPTH_ORTHO_EMULATION"), row.emulation) << row.what;
    EXPECT_EQ(d->primitive.unclipped_depth, row.unclipped) << row.what;
    // Label, culling and depth comparison do not depend on the key, so they are checked for each
    // row without a column. GreaterEqual keeps the larger depth value, as reversed depth requires.
    EXPECT_EQ(d->label, "prepass_pipeline");
    EXPECT_FALSE(d->primitive.cull_mode.has_value());
    EXPECT_EQ(d->depth_stencil->depth_compare, fw::CompareFunction::GreaterEqual);
  }
  // The discard row's fragment stage is the material's; deferred takes the
  // Deferred labels, and its first slot is empty without the normal bit.
  const PrepassPipelineSpecializer discard(pipeline(false), material({{L::PrepassFragmentShader, MATERIAL_PREPASS_FS}}));
  EXPECT_EQ(discard.describe(K{K::DEPTH_PREPASS | K::MAY_DISCARD}, mesh(true), {})->fragment->stage.shader.id(),
            MATERIAL_PREPASS_FS.id());
  const PrepassPipelineSpecializer def(
      pipeline(false), material({{L::DeferredVertexShader, DEFERRED_VS}, {L::DeferredFragmentShader, DEFERRED_FS}}));
  auto d = def.describe(K{K::DEPTH_PREPASS | K::DEFERRED_PREPASS}, mesh(true), {});
  EXPECT_EQ(d->vertex.stage.shader.id(), DEFERRED_VS.id());
  EXPECT_EQ(d->fragment->stage.shader.id(), DEFERRED_FS.id());
  // Targets are optional slots at fixed positions. With only the depth and deferred bits set, slot
  // 0 stays in the list as an empty entry, so the deferred targets keep indexes 2 and 3 and the
  // count is still 4.
  EXPECT_FALSE(d->fragment->targets[0].has_value());
  EXPECT_TRUE(d->fragment->targets[2].has_value() && d->fragment->targets[3].has_value());
  // The emulation pair defines PREPASS_FRAGMENT too.
  const PrepassPipelineSpecializer plain(pipeline(false), material({}));
  EXPECT_TRUE(has(*plain.describe(K{K::DEPTH_PREPASS | K::UNCLIPPED_DEPTH_ORTHO}, mesh(true), {}), "PREPASS_FRAGMENT"));
  // With no material entries the vertex stage falls back to the shader given to the pipeline at
  // build time.
  EXPECT_EQ(plain.describe(K{K::DEPTH_PREPASS}, mesh(true), {})->vertex.stage.shader.id(), DEFAULT.id());
}

TEST(PrepassPipelineSpecializer, a_normal_prepass_without_normals_warns_and_still_builds) {
  const PrepassPipelineSpecializer s(pipeline(false), material({}));
  // The capture has to exist before describe runs, since the warning is logged during that call.
  fw::testing::LogCapture logs;
  auto d = s.describe(K{K::DEPTH_PREPASS | K::NORMAL_PREPASS}, mesh(false), {});
  ASSERT_TRUE(d.has_value());
  EXPECT_FALSE(has(*d, "VERTEX_NORMALS"));
  EXPECT_TRUE(logs.contains(DEFAULT_NORMAL_PREPASS_NEEDS_NORMALS));
  // Same key and material as above with only the mesh changed, which shows that the missing
  // definition came from the mesh and not from the key.
  EXPECT_TRUE(has(*s.describe(K{K::DEPTH_PREPASS | K::NORMAL_PREPASS}, mesh(true), {}), "VERTEX_NORMALS"));
}

TEST(PrepassPipelineSpecializer, the_grass_definition_follows_motion_vectors_and_strip_field_3_stops) {
  const PrepassPipelineSpecializer s(pipeline(false), material({}));
  // The same switches are used with and without the motion vector bit below, so that bit alone
  // decides whether the grass definition appears.
  const GrassSwitches history{true, true, false};
  auto d = s.describe(K{K::DEPTH_PREPASS | K::MOTION_VECTOR_PREPASS}, mesh(true), history);
  const auto& defs = d->vertex.stage.shader_defs;
  auto at = std::find_if(defs.begin(), defs.end(), [](const auto& x) { return x.name == "MOTION_VECTOR_PREPASS"; });
  // Finding the definition is asserted first because at + 1 is not valid on the end iterator. The
  // second assertion then guards the read of the neighbour, whose position directly after
  // MOTION_VECTOR_PREPASS is part of the expectation.
  ASSERT_NE(at, defs.end());
  ASSERT_NE(at + 1, defs.end());
  EXPECT_EQ((at + 1)->name, "DROVAN_GRASS_COMMITTED_HISTORY");
  EXPECT_FALSE(has(*s.describe(K{K::DEPTH_PREPASS}, mesh(true), history), "DROVAN_GRASS_COMMITTED_HISTORY"));
  // Field values 1 and 2 build normally; 3 matches no case in the specialiser and must stop with
  // the fatal message below.
  for (unsigned strip : {1u, 2u})
    EXPECT_TRUE(s.describe(K{K::DEPTH_PREPASS}.with_field(K::STRIP_INDEX_FORMAT_SHIFT, K::STRIP_INDEX_FORMAT_MASK, strip),
                           mesh(true), {})
                    .has_value());
  EXPECT_FATAL((void)s.describe(K{K::DEPTH_PREPASS}.with_field(K::STRIP_INDEX_FORMAT_SHIFT, K::STRIP_INDEX_FORMAT_MASK, 3),
                                mesh(true), {}),
               "internal error: entered unreachable code");
}

TEST(PrepassPipelineSpecializer, a_mesh_without_positions_still_builds_and_a_wrong_key_type_stops) {
  const PrepassPipelineSpecializer s(pipeline(false), material({}));
  const fw::MeshVertexBufferLayout no_position = mesh_vertex_layout_of(std::vector<fw::MeshVertexAttribute>{});
  EXPECT_TRUE(s.describe(K{K::DEPTH_PREPASS}, no_position, {}).has_value());
  MaterialMeshPipelineKey wrong;
  // Only the recorded type id is replaced, so the mismatch is caught when the erased key is cast
  // back. This goes through specialize, because describe takes an already typed key and would
  // bypass that check.
  wrong.mesh_key.type = fw::TypeId::of<int>();
  EXPECT_FATAL((void)s.specialize(wrong, std::make_shared<const fw::MeshVertexBufferLayout>(mesh(true))),
               "ErasedMeshPipelineKey::downcast called with wrong type");
}

TEST(PrepassPipelineSpecializer, the_material_entry_specialises_once_per_key_and_layout) {
  // Declared before the world so that it is destroyed after it, as the world holds the device and
  // a pipeline cache built on it.
  render::testing::SoftwareGpu gpu;
  fw::World render;
  render.insert_resource(render::RenderDevice{gpu.pair.first});
  render.insert_resource(render::PipelineCache::create(gpu.pair.first, true));
  render.insert_resource(prepass_view_layouts(gpu_core::BindingKind::ReadOnlyStorageBuffer, {}));
  const auto layout = std::make_shared<const fw::MeshVertexBufferLayout>(mesh(true));
  const auto properties = material({});
  // Both keys share the same last type id and the same layout and properties, leaving the mesh
  // key's normal bit as their only difference.
  MaterialMeshPipelineKey depth_only{ErasedMeshPipelineKey::of(K{K::DEPTH_PREPASS}), {}, fw::TypeId::of<int>()};
  MaterialMeshPipelineKey normals{ErasedMeshPipelineKey::of(K{K::DEPTH_PREPASS | K::NORMAL_PREPASS}), {},
                                  fw::TypeId::of<int>()};
  auto a = specialize_prepass_material_entry(render, depth_only, layout, properties);
  ASSERT_TRUE(a.has_value());
  // Repeating the first key must return the first id, while the key with normals must get a new
  // one.
  EXPECT_EQ(specialize_prepass_material_entry(render, depth_only, layout, properties)->id, a->id);
  EXPECT_NE(specialize_prepass_material_entry(render, normals, layout, properties)->id, a->id);
  // Three calls with two distinct keys leave two entries: the repeated call added none.
  EXPECT_EQ(render.resource<PrepassPipelineCache>().len(), 2u);
}

}  // namespace
}  // namespace kelvo::lit_renderer
