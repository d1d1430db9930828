/*
 * Checks how a mesh pipeline descriptor is turned into a material's own, and how the specialise
 * entry functions cache the result. The helpers build small valid inputs (pipeline, vertex layout,
 * key and material properties), and specialize() runs the specializer over them. Tests change a
 * property or a key and look at the shader definitions, group layouts, blend state or error that
 * comes out. The tests at the end go through a world that holds a pipeline cache, and check that a
 * repeated request is answered from it.
 */
#include "kelvo/lit_renderer/material/material_pipeline.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "fw/testing/fatal.hpp"
#include "kelvo/lit_renderer/material/standard_material_type.hpp"
#include "kelvo/render/testing/render_fixture.hpp"

namespace kelvo::lit_renderer {
namespace {

namespace attr = fw::mesh_attributes;

MaterialPipeline material_pipeline() {
  gpu_core::Limits limits;
  limits.max_storage_buffers_per_shader_stage = 8;
  return {MeshPipeline::build({}, limits, {},
                              std::make_shared<MeshViewLayoutParams>(mesh_view_layout_params(false, false, 8)))};
}

// The static pointer makes all calls return the same layout object, so two requests in a test
// cannot differ by their layout.
fw::MeshVertexBufferLayoutRef layout() {
  static const auto l = std::make_shared<const fw::MeshVertexBufferLayout>(
      mesh_vertex_layout_of(std::vector<fw::MeshVertexAttribute>{attr::POSITION, attr::NORMAL, attr::UV_0}));
  return l;
}

// The mesh bits and the material key are stored with their type erased but remembered, and are
// checked when they are read back. Tests that need a mismatch start from this key and replace one
// part.
MaterialMeshPipelineKey key(std::uint64_t mesh_bits = 0) {
  return {ErasedMeshPipelineKey::of(MeshPipelineKey{mesh_bits}), ErasedMaterialKey::of<StandardMaterial>(0),
          fw::TypeId::of<StandardMaterial>()};
}

// Makes a fresh object at each call, so a test can edit its copy freely. The layout is filled in
// because the specializer stops the program without one.
std::shared_ptr<MaterialRenderProperties> properties() {
  auto p = std::make_shared<MaterialRenderProperties>();
  p->material_layout = render::BindGroupLayoutDescriptor{"StandardMaterial", standard_material_non_bindless_entries()};
  return p;
}

std::vector<std::string> names(const render::ShaderDefs& defs) {
  std::vector<std::string> out;
  for (const auto& d : defs) out.push_back(d.name);
  return out;
}
// Compares names alone; a definition with the right name and another value also counts as present.
bool has(const render::ShaderDefs& defs, std::string_view name) {
  const auto n = names(defs);
  return std::find(n.begin(), n.end(), name) != n.end();
}

// The number makes the id, so shader(1) and shader(2) differ and two calls with the same number
// are equal. No shader is loaded; the tests compare ids.
fw::Handle<render::Shader> shader(std::uint64_t n) {
  return fw::Handle<render::Shader>::from_uuid(fw::Uuid::from_u64_pair(90, n));
}

// For cases that should succeed: an error is recorded as a test failure and an empty descriptor is
// returned. Tests that expect an error call the specializer directly.
render::RenderPipelineDescriptor specialize(std::shared_ptr<MaterialRenderProperties> p, std::uint64_t mesh_bits = 0) {
  auto d = MaterialPipelineSpecializer(material_pipeline(), std::move(p)).specialize(key(mesh_bits), layout());
  if (!d) ADD_FAILURE() << d.error().display();
  return d ? std::move(*d) : render::RenderPipelineDescriptor{};
}

TEST(MaterialPipelineSpecializer, adds_the_material_group_and_layout_and_keeps_the_mesh_shaders_without_entries) {
  // The mesh pipeline's own result for the same bits and layout is the baseline. With no shader
  // entries in the properties, the material step must leave its shaders alone and add exactly one
  // group layout.
  const auto mesh = *material_pipeline().mesh_pipeline.specialize(MeshPipelineKey{0}, layout());
  const auto d = specialize(properties());
  EXPECT_TRUE(has(d.vertex.stage.shader_defs, "MATERIAL_BIND_GROUP"));
  ASSERT_TRUE(d.fragment.has_value());
  EXPECT_EQ(d.fragment->stage.shader_defs.back().name, "MATERIAL_BIND_GROUP");
  // The value tells the shader the index of the material's bind group, so it has to agree with the
  // position of the material's layout, checked as d.layout[3] below.
  EXPECT_EQ(d.fragment->stage.shader_defs.back().value, gpu_core::shader::ShaderDefValue::uint32(3));
  EXPECT_EQ(d.vertex.stage.shader.id(), mesh.vertex.stage.shader.id());
  EXPECT_EQ(d.fragment->stage.shader.id(), mesh.fragment->stage.shader.id());
  ASSERT_EQ(d.layout.size(), mesh.layout.size() + 1);
  EXPECT_EQ(d.layout[3].label, "StandardMaterial");
  EXPECT_FALSE(has(d.vertex.stage.shader_defs, "BINDLESS"));
}

TEST(MaterialPipelineSpecializer, the_first_shader_entry_of_a_label_wins) {
  auto p = properties();
  // Two entries compete for the fragment label and the earlier, shader 1, must be used. The vertex
  // entry comes last to show that each label is looked up separately.
  p->shaders = {{MaterialShaderLabel::MaterialFragmentShader, shader(1)},
                {MaterialShaderLabel::MaterialFragmentShader, shader(2)},
                {MaterialShaderLabel::MaterialVertexShader, shader(3)}};
  const auto d = specialize(p);
  EXPECT_EQ(d.fragment->stage.shader.id(), shader(1).id());
  EXPECT_EQ(d.vertex.stage.shader.id(), shader(3).id());
}

TEST(MaterialPipelineSpecializer, order_independent_transparency_only_for_blending_materials_that_allow_it) {
  using K = AlphaMode::Kind;
  struct Case {
    K mode;
    bool supports_oit;
    std::uint64_t mesh_bits;
    bool oit;
  };
  // Three conditions have to hold together: the mode is Blend, Premultiplied or Add, the material
  // allows it, and the mesh key has the bit. The last two rows repeat the first with one of the
  // other conditions taken away.
  const Case cases[] = {
      {K::Blend, true, MeshPipelineKey::OIT_ENABLED, true},
      {K::Premultiplied, true, MeshPipelineKey::OIT_ENABLED, true},
      {K::Add, true, MeshPipelineKey::OIT_ENABLED, true},
      {K::Multiply, true, MeshPipelineKey::OIT_ENABLED, false},
      {K::AlphaToCoverage, true, MeshPipelineKey::OIT_ENABLED, false},
      {K::Blend, false, MeshPipelineKey::OIT_ENABLED, false},
      {K::Blend, true, 0, false},
  };
  for (const Case& c : cases) {
    auto p = properties();
    p->alpha_mode = AlphaMode::of(c.mode);
    p->supports_oit = c.supports_oit;
    const auto d = specialize(p, c.mesh_bits);
    EXPECT_EQ(d.label == "oit_mesh_pipeline", c.oit) << static_cast<int>(c.mode);
    EXPECT_EQ(has(d.fragment->stage.shader_defs, "MATERIAL_OIT_ENABLED"), c.oit);
    // The definition belongs to the fragment stage alone, so it must be missing here even in the
    // rows where the feature is on.
    EXPECT_FALSE(has(d.vertex.stage.shader_defs, "MATERIAL_OIT_ENABLED"));
    if (c.oit) {
      // With the feature on, the colour target must have no blend state and depth must not be
      // written, although the material's mode is a blending one.
      EXPECT_FALSE(d.fragment->targets[0]->blend);
      EXPECT_FALSE(d.depth_stencil->depth_write_enabled);
    }
  }
}

// A hook that records whether "BINDLESS" was already there, or fails.
bool hook_saw_bindless = false;
// A hook is a plain function pointer and can capture nothing, so the finding goes to the variable
// above. Both stages must have the definition for it to be true.
MaterialSpecializeResult recording_hook(const ErasedPipeline&, render::RenderPipelineDescriptor& d,
                                        const fw::MeshVertexBufferLayoutRef&, const MaterialMeshPipelineKey&) {
  hook_saw_bindless = has(d.vertex.stage.shader_defs, "BINDLESS") && has(d.fragment->stage.shader_defs, "BINDLESS");
  return {};
}
MaterialSpecializeResult failing_hook(const ErasedPipeline&, render::RenderPipelineDescriptor&,
                                      const fw::MeshVertexBufferLayoutRef&, const MaterialMeshPipelineKey&) {
  // The made-up attribute name is a marker: finding it in the final error shows that the hook's
  // error was passed on unchanged.
  return fw::unexpected(render::MissingVertexAttributeError{std::nullopt, {}, "Vertex_Hooked"});
}

TEST(MaterialPipelineSpecializer, bindless_comes_before_the_hook_and_a_failing_hook_gives_no_descriptor) {
  auto p = properties();
  p->bindless = true;
  p->specialize = &recording_hook;
  // Reset first, since the variable outlives a test and an earlier true would hide a hook that was
  // not called.
  hook_saw_bindless = false;
  (void)specialize(p);
  EXPECT_TRUE(hook_saw_bindless);
  auto q = properties();
  q->specialize = &failing_hook;
  // Calls the specializer directly, because the helper would record the expected error as a
  // failure.
  auto d = MaterialPipelineSpecializer(material_pipeline(), q).specialize(key(), layout());
  ASSERT_FALSE(d.has_value());
  EXPECT_EQ(d.error().name, "Vertex_Hooked");
}

TEST(MaterialPipelineSpecializer, programming_errors_stop_the_program) {
  auto no_layout = properties();
  no_layout->material_layout.reset();
  EXPECT_FATAL((void)MaterialPipelineSpecializer(material_pipeline(), no_layout).specialize(key(), layout()),
               "a material pipeline needs the material's bind-group layout");
  MaterialMeshPipelineKey wrong = key();
  // Only the remembered type is replaced and the bits stay valid, so the stop comes from the type
  // check and not from the value.
  wrong.mesh_key.type = fw::TypeId::of<int>();
  EXPECT_FATAL((void)MaterialPipelineSpecializer(material_pipeline(), properties()).specialize(wrong, layout()),
               "ErasedMeshPipelineKey::downcast called with wrong type");
}

// An extension that adds its definition, and one that refuses.
struct TaggingExtension {
  static MaterialSpecializeResult specialize(render::RenderPipelineDescriptor& d) {
    d.vertex.stage.shader_defs.push_back({"TAGGED", gpu_core::shader::ShaderDefValue::boolean(true)});
    return {};
  }
};
struct RefusingExtension {
  static MaterialSpecializeResult specialize(render::RenderPipelineDescriptor&) {
    return fw::unexpected(render::MissingVertexAttributeError{std::nullopt, {}, "Vertex_Refused"});
  }
};

TEST(MaterialPipelineSpecializer, an_extended_material_runs_the_standard_step_then_its_own) {
  const MaterialPipeline pipeline = material_pipeline();
  render::RenderPipelineDescriptor d = *pipeline.mesh_pipeline.specialize(MeshPipelineKey{0}, layout());
  // A short known label makes the standard step visible: it puts "pbr_" in front, so "mesh"
  // becomes "pbr_mesh".
  d.label = "mesh";
  MaterialMeshPipelineKey k = key();
  // The key has to carry the extended material's type, including its extension, even though the
  // bits are 0 as for the standard material.
  k.material_key = ErasedMaterialKey::of<ExtendedMaterial<StandardMaterial, TaggingExtension>>(0);
  ASSERT_TRUE(
      specialize_extended_standard_material_erased<TaggingExtension>(ErasedPipeline::of(pipeline), d, layout(), k));
  EXPECT_EQ(d.label, "pbr_mesh");
  EXPECT_TRUE(has(d.vertex.stage.shader_defs, "TAGGED"));
  k.material_key = ErasedMaterialKey::of<ExtendedMaterial<StandardMaterial, RefusingExtension>>(0);
  // The descriptor has already been through the steps once, which does no harm here, as just the
  // returned error is examined.
  auto refused = specialize_extended_standard_material_erased<RefusingExtension>(ErasedPipeline::of(pipeline), d,
                                                                                 layout(), k);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().name, "Vertex_Refused");
  // The standard key is not the extended material's.
  k.material_key = ErasedMaterialKey::of<StandardMaterial>(0);
  EXPECT_FATAL((void)specialize_extended_standard_material_erased<TaggingExtension>(ErasedPipeline::of(pipeline), d,
                                                                                    layout(), k),
               "internal error: the material key is not of the material's key type");
}

// The specialise entries over a synchronous pipeline cache on the software
// device.
struct EntryWorld {
  // Declared before the world so that it is destroyed after it: members go in reverse order, and
  // the world holds a pipeline cache made from this device.
  render::testing::SoftwareGpu gpu;
  fw::World world;
  EntryWorld() {
    world.insert_resource(render::PipelineCache(render::RenderDevice{gpu.pair.first}, true));
    world.insert_resource(material_pipeline());
    world.insert_resource(MaterialPipelineCache{});
  }
};

TEST(MaterialSpecializeEntries, the_main_pass_entry_specialises_once_per_layout_and_key) {
  EntryWorld w;
  const std::shared_ptr<const MaterialRenderProperties> p = properties();
  // Both requests use equal keys, the same layout and the same properties, so the second must find
  // the first one's entry: equal ids, and one entry in the cache.
  auto first = specialize_main_pass_material_pipeline(w.world, key(), layout(), p);
  auto second = specialize_main_pass_material_pipeline(w.world, key(), layout(), p);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(w.world.resource<MaterialPipelineCache>().len(), 1u);
}

// A prepass stand-in: the material specializer under another cache type.
struct PrepassSpecializer : MaterialPipelineSpecializer {
  using MaterialPipelineSpecializer::MaterialPipelineSpecializer;
};
using PrepassCache = render::SpecializedMeshPipelines<PrepassSpecializer, MaterialMeshPipelineKeyHash>;

TEST(MaterialSpecializeEntries, the_prepass_entry_answers_a_repeated_request_with_shared_access) {
  EntryWorld w;
  w.world.insert_resource(PrepassCache{});
  int built = 0;
  // Passed as a function so that a specializer is made when one is needed. The counter must still
  // be 1 after two requests, which shows that the second did not build one.
  auto make = [&](const fw::World& world) {
    ++built;
    return PrepassSpecializer(world.resource<MaterialPipeline>(), properties());
  };
  auto first = specialize_prepass_material_pipeline<PrepassCache>(w.world, key(), layout(), make);
  ASSERT_TRUE(first);
  // Moves the world to a later tick before the ticks are noted. Otherwise a write by the second
  // request could carry the same tick as the first one's and go unnoticed.
  w.world.increment_change_tick();
  const auto before = *w.world.resource_ticks<PrepassCache>();
  auto second = specialize_prepass_material_pipeline<PrepassCache>(w.world, key(), layout(), make);
  ASSERT_TRUE(second);
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(built, 1);
  // Neither taken out nor written: the resource's ticks are untouched.
  const auto after = *w.world.resource_ticks<PrepassCache>();
  // Taking the cache out and inserting it again would show in added, and a mutable access would
  // show in changed, so both are compared.
  EXPECT_EQ(after.added, before.added);
  EXPECT_EQ(after.changed, before.changed);
}

}  // namespace
}  // namespace kelvo::lit_renderer
