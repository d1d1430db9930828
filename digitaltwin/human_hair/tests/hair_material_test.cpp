// The hair material as a material type: its layout (the standard entries,
// then the 16-byte sheen uniform), the gathered bind group and its bytes,
// the "HairSheen" labels on the software device, the shader table, the
// prepared record and the specialisation table of alpha to coverage.

#include "kelvo/digitaltwin/human_hair/hair_material.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "fw/scene/mesh.hpp"
#include "fw/testing/fatal.hpp"
#include "kelvo/digitaltwin/human_hair/hair_material_type.hpp"
#include "kelvo/lit_renderer/material/standard_material_key.hpp"
#include "kelvo/lit_renderer/material/standard_material_layout.hpp"
#include "kelvo/lit_renderer/material/standard_material_pipeline.hpp"
#include "kelvo/lit_renderer/mesh/mesh_pipeline.hpp"
#include "kelvo/lit_renderer/mesh/mesh_view_layout.hpp"
#include "kelvo/render/material_bind_groups/material_bind_group_allocator.hpp"
#include "kelvo/render/testing/render_fixture.hpp"
#include "kelvo/render/texture/fallback_image.hpp"

namespace kelvo::digitaltwin::hair {
namespace {

using lit_renderer::ErasedMaterialKey;
using lit_renderer::ErasedMeshPipelineKey;
using lit_renderer::ErasedPipeline;
using lit_renderer::MaterialMeshPipelineKey;
using lit_renderer::MaterialShaderLabel;
using lit_renderer::MeshPipelineKey;
using Traits = lit_renderer::MaterialTypeTraits<HairMaterial>;

// Checks the hair material in stages, from its layout entries and uniform bytes to the bind groups
// and the specialised pipeline. Byte checks rebuild floats from single bytes with shifts, so they
// do not depend on the byte order of the host. The bind group tests share a fixture that sets up a
// software device with fallback resources and an empty image table. The specialisation tests first
// run the hair step after small base functions with a known outcome, then run the real hook on a
// descriptor from the mesh pipeline.
float f32_at(std::span<const std::byte> bytes, std::size_t offset) {
  std::uint32_t bits = 0;
  for (int i = 0; i < 4; ++i) bits |= static_cast<std::uint32_t>(bytes[offset + i]) << (8 * i);
  float f = 0;
  std::memcpy(&f, &bits, 4);
  return f;
}

TEST(HairMaterialLayout, the_standard_entries_then_a_16_byte_sheen_uniform_for_all_stages) {
  const auto standard = lit_renderer::standard_material_non_bindless_entries();
  const auto entries = hair_material_layout_entries();
  // Fatal on purpose: the comparison below walks both lists by the length of the standard one, and
  // the last entry is then known to be the added one.
  ASSERT_EQ(entries.size(), standard.size() + 1);
  EXPECT_TRUE(std::equal(standard.begin(), standard.end(), entries.begin()));
  const render::BindGroupLayoutEntry& sheen = entries.back();
  EXPECT_EQ(sheen.binding, 100u);
  EXPECT_EQ(sheen.kind, gpu_core::BindingKind::UniformBuffer);
  // One vec4 of 32-bit floats, 4 * 4 bytes.
  EXPECT_EQ(sheen.min_binding_size, std::optional<std::uint64_t>(16));
  EXPECT_EQ(sheen.visibility,
            render::shader_stage::VERTEX | render::shader_stage::FRAGMENT | render::shader_stage::COMPUTE);
  EXPECT_FALSE(sheen.has_dynamic_offset);
  EXPECT_EQ(Traits::LABEL, "HairSheen");
}

TEST(HairMaterialLayout, the_uniform_is_exactly_x_y_z_w_as_little_endian_floats) {
  // Four different values, one of them negative, so that a swapped component or a lost sign shows
  // up. Exact comparison is fine because the floats are stored and read back bit for bit.
  const auto bytes = hair_sheen_bytes(HairSheen{fw::Vec4(0.4f, 0.08f, -0.04f, 0.6f)});
  static_assert(sizeof(bytes) == 16);
  EXPECT_EQ(f32_at(bytes, 0), 0.4f);
  EXPECT_EQ(f32_at(bytes, 4), 0.08f);
  EXPECT_EQ(f32_at(bytes, 8), -0.04f);
  EXPECT_EQ(f32_at(bytes, 12), 0.6f);
  EXPECT_EQ(bytes[15], std::byte{0x3F});  // 0.6 = 0x3F19999A, highest byte last
}

// The members are declared in the order they depend on each other, since C++ initialises them in
// that order: the device and queue wrap the software pair, and the later resources are created
// from them. Reordering them would use objects before they exist.
class HairBindGroup : public ::testing::Test {
protected:
  render::testing::SoftwareGpu gpu;
  render::RenderDevice device{gpu.pair.first};
  render::RenderQueue queue{gpu.pair.second};
  render::PipelineCache cache{device, true, std::make_shared<render::DriverPipelineCache>()};
  render::DefaultImageSampler default_sampler{device.create_sampler({})};
  // These initialisers call the member function make during construction, which uses device, queue
  // and default_sampler; all three have to be declared above.
  render::FallbackImage fallback{make(gpu_core::TextureViewDimension::D1), make(gpu_core::TextureViewDimension::D2),
                                 make(gpu_core::TextureViewDimension::D2Array),
                                 make(gpu_core::TextureViewDimension::Cube),
                                 make(gpu_core::TextureViewDimension::CubeArray),
                                 make(gpu_core::TextureViewDimension::D3)};
  render::FallbackSamplers samplers{device.create_sampler({}), device.create_sampler({}), device.create_sampler({})};
  render::FallbackBuffer fallback_buffer{device.create_buffer(
      {"fallback", 4, gpu_core::buffer_usage::UNIFORM | gpu_core::buffer_usage::STORAGE, false})};
  render::PreparedShaderBuffers shader_buffers;
  render::RenderChangedShaderBufferSet changed;
  // Stays empty in these tests, so a material that names a texture finds no image for it, as if it
  // were still loading.
  render::RenderAssets<render::GpuImage> images;

  render::GpuImage make(gpu_core::TextureViewDimension d) {
    return render::fallback_image_new(device, queue, default_sampler, fw::TextureFormat::Rgba8Unorm, d, 1, 0);
  }
  lit_renderer::MaterialImages inputs() const { return {images, fallback}; }
};

TEST_F(HairBindGroup, the_standard_bindings_come_first_then_a_fresh_uniform_buffer_of_the_sheen) {
  HairMaterial m;
  m.extension.sheen = fw::Vec4(0.25f, 0.5f, 0.75f, 1.0f);
  // The standard material is gathered on its own first and serves as the reference for the leading
  // part of the hair bindings.
  render::UnpreparedBindGroup standard;
  ASSERT_TRUE(lit_renderer::standard_material_bind_group_resources(m.base, device, inputs(), standard).has_value());
  render::UnpreparedBindGroup g;
  ASSERT_TRUE(hair_material_bind_group_resources(m, device, inputs(), g).has_value());
  ASSERT_EQ(g.bindings.size(), standard.bindings.size() + 1);
  // Compares the binding numbers and their order; the resources behind them are not compared.
  for (std::size_t i = 0; i < standard.bindings.size(); ++i) EXPECT_EQ(g.bindings[i].binding, standard.bindings[i].binding);
  EXPECT_EQ(g.data, standard.data);
  EXPECT_EQ(g.bindings.back().binding, 100u);
  // Yields null when the binding holds another kind of resource, so a wrong kind fails the
  // assertion instead of throwing.
  const auto* buffer = std::get_if<render::Buffer>(&g.bindings.back().resource);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->object.size(), 16u);
  EXPECT_EQ(buffer->object.usage(), gpu_core::buffer_usage::UNIFORM);
  const auto bytes = hair_sheen_bytes(m.extension);
  // Reads the contents back from the software device, which shows that the sheen was uploaded and
  // not just that a buffer of the right size exists.
  EXPECT_EQ(gpu.core().debug_read_buffer(buffer->object.id()), std::vector<std::byte>(bytes.begin(), bytes.end()));
  // A second gathering makes a buffer of its own.
  render::UnpreparedBindGroup again;
  ASSERT_TRUE(hair_material_bind_group_resources(m, device, inputs(), again).has_value());
  // Both groups are still alive here, so equal ids could only mean a shared buffer and not a
  // reused id.
  EXPECT_NE(std::get<render::Buffer>(again.bindings.back().resource).object.id(), buffer->object.id());
}

TEST_F(HairBindGroup, a_base_texture_still_loading_retries_before_any_sheen_buffer_is_made) {
  HairMaterial m;
  // A handle with no entry in the image table. The standard part fails on it with a request to
  // retry, and the hair part has to pass that error on.
  m.base.base_color_texture = lit_renderer::ImageHandle::from_uuid(fw::Uuid::from_u64_pair(121, 1));
  render::UnpreparedBindGroup g;
  auto r = hair_material_bind_group_resources(m, device, inputs(), g);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, render::BindGroupPreparationError::Kind::RetryNextUpdate);
  // The group may already hold some standard bindings when the error comes back, so the check
  // looks for the sheen binding rather than for an empty list.
  for (const auto& b : g.bindings) EXPECT_NE(b.binding, 100u);
}

TEST_F(HairBindGroup, the_allocator_builds_one_bind_group_per_material_labelled_hair_sheen) {
  // No bindless descriptor means the allocator works with separate bind groups, which the group
  // count further down relies on.
  ASSERT_FALSE(Traits::bindless_descriptor(device).has_value());
  render::BindGroupLayoutDescriptor layout{std::string(Traits::LABEL), Traits::layout_entries(device)};
  render::MaterialBindGroupAllocator allocator(device, std::string(Traits::LABEL), Traits::bindless_descriptor(device),
                                               layout, std::nullopt);
  EXPECT_FALSE(allocator.is_bindless());
  std::vector<render::MaterialBindingId> ids;
  // Two materials that differ in one sheen component, to show that they do not end up sharing a
  // bind group.
  for (float x : {0.1f, 0.2f}) {
    HairMaterial m;
    m.extension.sheen.x = x;
    render::UnpreparedBindGroup g;
    ASSERT_TRUE(hair_material_bind_group_resources(m, device, inputs(), g).has_value());
    ids.push_back(*allocator.allocate_unprepared(std::move(g), layout));
  }
  // Drops the calls made during setup, so that the counts below cover what prepare_bind_groups
  // creates.
  gpu.core().clear_call_log();
  // Opened right before the preparation and popped right after it, so a validation error found
  // here comes from that call.
  auto scope = device.device.push_error_scope(gpu_api::ErrorScopeFilter::Validation);
  allocator.prepare_bind_groups({device, cache, samplers, fallback, fallback_buffer, shader_buffers, changed});
  EXPECT_FALSE(std::move(scope).pop().poll().has_value()) << "every entry accepted against the layout";
  // Both pointers are checked before the next comparison dereferences them.
  ASSERT_NE(allocator.bind_group(ids[0]), nullptr);
  ASSERT_NE(allocator.bind_group(ids[1]), nullptr);
  EXPECT_NE(allocator.bind_group(ids[0])->id, allocator.bind_group(ids[1])->id);
  const auto layouts = gpu.log_lines({"device_create_bind_group_layout "});
  ASSERT_FALSE(layouts.empty());
  EXPECT_NE(layouts.back().find("'HairSheen'"), std::string::npos) << layouts.back();
  // The trailing space in the prefix matters: without it the lines for
  // device_create_bind_group_layout would match as well and spoil the count of two.
  const auto groups = gpu.log_lines({"device_create_bind_group "});
  ASSERT_EQ(groups.size(), 2u);
  for (const auto& line : groups) EXPECT_NE(line.find("'HairSheen'"), std::string::npos) << line;
}

TEST(HairMaterialShaders, the_card_shader_from_the_asset_root_and_the_standard_prepass_and_deferred_fragments) {
  using Kind = lit_renderer::ShaderRef::Kind;
  const auto main = Traits::shader(MaterialShaderLabel::MaterialFragmentShader);
  EXPECT_EQ(main.kind, Kind::Path);
  EXPECT_EQ(main.path, "shaders/hair_cards.wesl");
  const auto prepass = Traits::shader(MaterialShaderLabel::PrepassFragmentShader);
  EXPECT_EQ(prepass.kind, Kind::Path);
  EXPECT_EQ(prepass.path, lit_renderer::standard_material_prepass_fragment_shader().to_string());
  const auto deferred = Traits::shader(MaterialShaderLabel::DeferredFragmentShader);
  EXPECT_EQ(deferred.kind, Kind::Path);
  EXPECT_EQ(deferred.path, lit_renderer::standard_material_deferred_fragment_shader().to_string());
  // The hair material brings no vertex shaders of its own; the default kind leaves that choice to
  // the renderer.
  for (MaterialShaderLabel l : {MaterialShaderLabel::MaterialVertexShader, MaterialShaderLabel::PrepassVertexShader,
                                MaterialShaderLabel::DeferredVertexShader})
    EXPECT_EQ(Traits::shader(l).kind, Kind::Default);
}

TEST(HairMaterialProperties, the_standard_record_keyed_by_hair_never_bindless_with_the_hair_hook) {
  HairMaterial m;
  m.base.alpha_mode = lit_renderer::AlphaMode::mask(0.22f);
  const auto p = hair_material_properties(m, lit_renderer::OpaqueRendererMethod::Forward);
  // The key bits equal those of the standard material, so the type is what keeps a hair pipeline
  // apart from a standard one with the same settings.
  EXPECT_EQ(p.material_key.type, fw::TypeId::of<HairMaterial>());
  EXPECT_EQ(p.material_key.bits, lit_renderer::standard_material_key(m.base));
  EXPECT_FALSE(p.bindless);
  EXPECT_EQ(p.specialize, &specialize_hair_material_hook);
  // Follows from the mask alpha mode set above.
  EXPECT_EQ(p.render_phase_type, lit_renderer::MaterialRenderPhaseType::AlphaMask);
  EXPECT_TRUE(p.prepass_enabled && p.shadows_enabled);
}

// ------------------------------------------------------------ specialisation

bool has_def(const render::ShaderDefs& defs, std::string_view name) {
  return std::any_of(defs.begin(), defs.end(), [&](const auto& d) { return d.name == name; });
}
// Counts instead of just finding, so that a define pushed twice is caught.
std::size_t count_def(const render::ShaderDefs& defs, std::string_view name) {
  return static_cast<std::size_t>(std::count_if(defs.begin(), defs.end(), [&](const auto& d) { return d.name == name; }));
}

// Takes the place of the standard step and changes nothing, so any difference in the descriptor
// afterwards was made by the hair step.
lit_renderer::MaterialSpecializeResult base_ok(const ErasedPipeline&, render::RenderPipelineDescriptor&,
                                               const fw::MeshVertexBufferLayoutRef&, const MaterialMeshPipelineKey&) {
  return {};
}
// Changes the descriptor before failing, like a base step that stops halfway, and returns an error
// with a recognisable name.
lit_renderer::MaterialSpecializeResult base_refuses(const ErasedPipeline&, render::RenderPipelineDescriptor& d,
                                                    const fw::MeshVertexBufferLayoutRef&,
                                                    const MaterialMeshPipelineKey&) {
  d.label = "touched by the base";
  return fw::unexpected(render::MissingVertexAttributeError{std::nullopt, {}, "Vertex_Tangent"});
}

// Builds the input of a specialisation. Without a fragment stage the prepass argument has no
// effect, which is the shadow or depth-only case.
render::RenderPipelineDescriptor descriptor(std::uint32_t samples, bool fragment, bool prepass_fragment) {
  render::RenderPipelineDescriptor d;
  d.label = "hair";
  d.sample_count = samples;
  if (fragment) {
    d.fragment = render::FragmentStateDescriptor{};
    // An existing define, so the tests can tell that the hair step appends to the list and does
    // not replace it.
    d.fragment->stage.shader_defs.push_back({"MATERIAL_BIND_GROUP", gpu_core::shader::ShaderDefValue::uint32(3)});
    if (prepass_fragment)
      d.fragment->stage.shader_defs.push_back({"PREPASS_FRAGMENT", gpu_core::shader::ShaderDefValue::boolean(true)});
  }
  return d;
}

TEST(HairMaterialSpecialization, alpha_to_coverage_only_for_multisampled_main_pass_fragments) {
  struct Case {
    const char* name;
    std::uint32_t samples;
    bool fragment, prepass_fragment;
    bool coverage;
  };
  // The two sample counts crossed with the three kinds of pass. Coverage is expected in a single
  // row, where there are several samples, a fragment stage and no prepass define.
  const Case cases[] = {
      {"1 sample, main pass", 1, true, false, false},
      {"1 sample, prepass fragment", 1, true, true, false},
      {"1 sample, depth only", 1, false, false, false},
      {"4 samples, main pass", 4, true, false, true},
      {"4 samples, prepass fragment", 4, true, true, false},
      {"4 samples, shadow or depth only", 4, false, false, false},
  };
  // An empty layout and a default key are enough here, because base_ok ignores both.
  const auto layout = std::make_shared<const fw::MeshVertexBufferLayout>();
  const MaterialMeshPipelineKey key{};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const render::RenderPipelineDescriptor before = descriptor(c.samples, c.fragment, c.prepass_fragment);
    render::RenderPipelineDescriptor d = before;
    ASSERT_TRUE(specialize_hair_material(ErasedPipeline{}, d, layout, key, &base_ok).has_value());
    EXPECT_EQ(d.alpha_to_coverage, c.coverage);
    EXPECT_EQ(d.sample_count, before.sample_count);
    // The step must not create a fragment stage where there was none, and the checks after this
    // block would dereference it.
    if (!c.fragment) {
      EXPECT_FALSE(d.fragment.has_value());
      continue;
    }
    const auto& defs = d.fragment->stage.shader_defs;
    EXPECT_EQ(count_def(defs, "HAIR_ALPHA_TO_COVERAGE"), c.coverage ? 1u : 0u);
    if (c.coverage) {
      // The new define is expected at the end of the list with the value true. In the 4-sample
      // main pass the list grows from one entry to two.
      EXPECT_EQ(defs.back().value, gpu_core::shader::ShaderDefValue::boolean(true));
      EXPECT_EQ(defs.size(), before.fragment->stage.shader_defs.size() + 1);
    } else {
      EXPECT_EQ(defs.size(), before.fragment->stage.shader_defs.size());
    }
  }
  // A prepass mark whose value is false is no prepass fragment.
  render::RenderPipelineDescriptor off = descriptor(4, true, false);
  off.fragment->stage.shader_defs.push_back({"PREPASS_FRAGMENT", gpu_core::shader::ShaderDefValue::boolean(false)});
  ASSERT_TRUE(specialize_hair_material(ErasedPipeline{}, off, layout, key, &base_ok).has_value());
  EXPECT_TRUE(off.alpha_to_coverage);
}

TEST(HairMaterialSpecialization, a_failing_base_returns_its_own_error_and_the_hair_step_is_skipped) {
  const auto layout = std::make_shared<const fw::MeshVertexBufferLayout>();
  // Four samples with a main pass fragment is the case that would receive the flag, so its absence
  // below proves that the hair step did not run.
  render::RenderPipelineDescriptor d = descriptor(4, true, false);
  auto r = specialize_hair_material(ErasedPipeline{}, d, layout, MaterialMeshPipelineKey{}, &base_refuses);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().name, "Vertex_Tangent");
  EXPECT_FALSE(d.alpha_to_coverage);
  EXPECT_FALSE(has_def(d.fragment->stage.shader_defs, "HAIR_ALPHA_TO_COVERAGE"));
}

TEST(HairMaterialSpecialization, the_material_pipeline_gives_a_4x_main_pass_the_flag_after_the_standard_step) {
  gpu_core::Limits limits;
  limits.max_storage_buffers_per_shader_stage = 8;
  const lit_renderer::MaterialPipeline pipeline{lit_renderer::MeshPipeline::build(
      {}, limits, {}, std::make_shared<lit_renderer::MeshViewLayoutParams>(lit_renderer::mesh_view_layout_params(false, false, 8)))};
  namespace attr = fw::mesh_attributes;
  // A real vertex layout this time, because the mesh pipeline and the standard step run for real
  // in this test.
  const auto layout = std::make_shared<const fw::MeshVertexBufferLayout>(lit_renderer::mesh_vertex_layout_of(
      std::vector<fw::MeshVertexAttribute>{attr::POSITION, attr::NORMAL, attr::UV_0}));
  HairMaterial m;
  m.base.alpha_mode = lit_renderer::AlphaMode::mask(0.22f);
  for (std::uint32_t samples : {1u, 4u}) {
    SCOPED_TRACE(samples);
    // The sample count enters through the mesh key alone; the mesh pipeline carries it into the
    // descriptor, where the hair step finds it.
    const MeshPipelineKey mesh_key = MeshPipelineKey::from_msaa_samples(samples);
    auto d = pipeline.mesh_pipeline.specialize(mesh_key, layout);
    ASSERT_TRUE(d.has_value());
    // The material key is tagged with the hair type although its bits come from the standard key
    // function. The hook depends on that tag, as the last check of this test shows.
    const MaterialMeshPipelineKey key{ErasedMeshPipelineKey::of(mesh_key),
                                      ErasedMaterialKey::of<HairMaterial>(lit_renderer::standard_material_key(m.base)),
                                      fw::TypeId::of<HairMaterial>()};
    ASSERT_TRUE(specialize_hair_material_hook(ErasedPipeline::of(pipeline), *d, layout, key).has_value());
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    // The descriptor helper above is not used here, so the label comes from the real steps.
    EXPECT_EQ(d->label.rfind("pbr_", 0), 0u) << "the standard step ran first: " << d->label;
    EXPECT_EQ(d->sample_count, samples);
    EXPECT_EQ(d->alpha_to_coverage, samples == 4);
    EXPECT_EQ(count_def(d->fragment->stage.shader_defs, "HAIR_ALPHA_TO_COVERAGE"), samples == 4 ? 1u : 0u);
  }
  // A key of another material type is a programming error.
  auto d = *pipeline.mesh_pipeline.specialize(MeshPipelineKey{0}, layout);
  // Same mesh key type but a material key tagged with the standard type. The hook must stop with a
  // fatal error rather than read the bits as a hair key.
  const MaterialMeshPipelineKey standard{ErasedMeshPipelineKey::of(MeshPipelineKey{0}),
                                         ErasedMaterialKey::of<lit_renderer::StandardMaterial>(0),
                                         fw::TypeId::of<lit_renderer::StandardMaterial>()};
  EXPECT_FATAL((void)specialize_hair_material_hook(ErasedPipeline::of(pipeline), d, layout, standard),
               "internal error: the material key is not of the material's key type");
}

}  // namespace
}  // namespace kelvo::digitaltwin::hair
