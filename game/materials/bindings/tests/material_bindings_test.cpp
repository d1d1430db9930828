// The game materials' GPU side: layout entries, uniform byte images,
// resource gathering with its retry and sample-type errors, the material
// properties and shader tables of each type, and the embedded shaders'
// material bindings against the layouts.

#include "kelvo/game/materials/material_bindings.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "kelvo/game/materials/material_types.hpp"
#include "kelvo/game/shaders/material_shaders.hpp"
#include "kelvo/lit_renderer/material/standard_material_layout.hpp"
#include "kelvo/lit_renderer/material/standard_material_pipeline.hpp"
#include "kelvo/render/testing/render_fixture.hpp"

namespace kelvo::game::materials {
namespace {

using gpu_core::BindingKind;
using gpu_core::TextureViewDimension;
using render::BindGroupPreparationError;

// Compares the binding descriptions of the game materials with hand-written tables, then runs the
// gather functions on a software device and inspects the unprepared groups they fill. Gathered
// bindings come in another order than layout entries, so the tests keep a separate number list for
// each. In the layout tables, textures and samplers are expected with visibility mask 3 and
// uniform buffers with 7. The last part scans the embedded shaders' text for their material
// bindings, so a binding changed in a shader has to change in its layout and in these tables too.
constexpr std::uint32_t VF = 3, VFC = 7;

// One row of an expected layout. The size is compared for uniform buffers only and the dimension
// for textures only, so sampler rows can leave both at their defaults.
struct Expected {
  std::uint32_t binding;
  BindingKind kind;
  std::uint32_t visibility;
  std::optional<std::uint64_t> size;
  TextureViewDimension dimension = TextureViewDimension::D2;
};

// Checks the entries from index first to the end, in order; first = 0 covers a whole layout, and
// first = standard.size() covers what an extension appends.
void expect_tail(const std::vector<render::BindGroupLayoutEntry>& entries, std::size_t first,
                 const std::vector<Expected>& tail) {
  // The exact count guards the indexing below and also catches surplus entries. A failed ASSERT
  // leaves this helper only, so the calling test goes on to its next table.
  ASSERT_EQ(entries.size(), first + tail.size());
  for (std::size_t i = 0; i < tail.size(); ++i) {
    const auto& e = entries[first + i];
    const Expected& x = tail[i];
    // The entry checks run in a loop, so the trace puts the binding number into a failure message.
    SCOPED_TRACE(x.binding);
    EXPECT_EQ(e.binding, x.binding);
    EXPECT_EQ(e.kind, x.kind);
    EXPECT_EQ(e.visibility, x.visibility);
    EXPECT_FALSE(e.has_dynamic_offset);
    if (x.kind == BindingKind::UniformBuffer) { EXPECT_EQ(e.min_binding_size, x.size); }
    if (x.kind == BindingKind::Texture) {
      EXPECT_EQ(e.view_dimension, x.dimension);
      // This goes with the sampler check below: a filtering sampler needs a texture whose sample
      // type can be filtered.
      EXPECT_EQ(e.sample_type, render::TextureSampleType::FloatFilterable);
      EXPECT_FALSE(e.multisampled);
    }
    if (x.kind == BindingKind::Sampler) { EXPECT_EQ(e.sampler_type, render::SamplerBindingType::Filtering); }
  }
}

// An extended layout has to begin with the standard entries, unchanged and in the same order, and
// append its own after them. The other three types have no standard part and are checked from
// index 0.
TEST(MaterialLayouts, bindings_sizes_and_visibilities_of_the_five_types) {
  const auto standard = lit_renderer::standard_material_non_bindless_entries();
  const auto reflections = reflections_layout_entries();
  // The three-iterator std::equal reads standard.size() entries from reflections, so a shorter
  // vector has to stop the test here.
  ASSERT_GE(reflections.size(), standard.size());
  EXPECT_TRUE(std::equal(standard.begin(), standard.end(), reflections.begin()));
  // The position counts as well as the content: the image pair 102 and 103 comes before uniform
  // 100, although its numbers are higher.
  expect_tail(reflections, standard.size(),
              {{102, BindingKind::Texture, VF, {}, TextureViewDimension::CubeArray},
               {103, BindingKind::Sampler, VF, {}},
               {100, BindingKind::UniformBuffer, VFC, 16},
               {101, BindingKind::UniformBuffer, VFC, 16},
               {104, BindingKind::UniformBuffer, VFC, 16},
               {105, BindingKind::UniformBuffer, VFC, 16}});
  // Differs from the reflections tail in two rows: 101 is a single 4-byte integer switch, not a
  // vector, and 106 is an additional vector.
  expect_tail(interior_layout_entries(), standard.size(),
              {{102, BindingKind::Texture, VF, {}, TextureViewDimension::CubeArray},
               {103, BindingKind::Sampler, VF, {}},
               {100, BindingKind::UniformBuffer, VFC, 16},
               {101, BindingKind::UniformBuffer, VFC, 4},
               {104, BindingKind::UniformBuffer, VFC, 16},
               {105, BindingKind::UniformBuffer, VFC, 16},
               {106, BindingKind::UniformBuffer, VFC, 16}});
  // The 80 bytes are five vectors of 16, p0 to p4; the last starts at byte 64 and ends at 80.
  expect_tail(cloud_material_layout_entries(), 0,
              {{0, BindingKind::UniformBuffer, VFC, 80},
               {1, BindingKind::Texture, VF, {}, TextureViewDimension::D3},
               {2, BindingKind::Sampler, VF, {}}});
  // Two vectors, motion at byte 0 and layer at byte 16, make the 32 bytes.
  expect_tail(rain_material_layout_entries(), 0, {{0, BindingKind::UniformBuffer, VFC, 32}});
  expect_tail(river_material_layout_entries(), 0, {{0, BindingKind::UniformBuffer, VFC, 64}});
}

// Reads one float from four bytes, lowest first, by shifting, so the result does not depend on the
// host's byte order. The span has to hold at least offset + 4 bytes.
float f32_at(std::span<const std::byte> bytes, std::size_t offset) {
  std::uint32_t bits = 0;
  // The byte is widened to 32 bits before the shift, so the top one can move up by 24. Bytes 00 00
  // 80 3F give 0x3F800000, which is 1.0.
  for (int i = 0; i < 4; ++i) bits |= static_cast<std::uint32_t>(bytes[offset + i]) << (8 * i);
  float f = 0;
  // Copies the bit pattern; a cast would convert the integer's value instead.
  std::memcpy(&f, &bits, 4);
  return f;
}

// Component i of a vector sits at byte 4i, and vector k of a material at 16k. Exact comparison is
// right here because the floats are only copied, never computed with.
TEST(MaterialUniforms, byte_images_are_little_endian_floats_in_field_order) {
  const auto v = vec4_bytes({1.0f, -2.5f, 0.125f, 3.0f});
  EXPECT_EQ(v[0], std::byte{0x00});
  EXPECT_EQ(v[3], std::byte{0x3F});  // 1.0 = 0x3F800000, lowest byte first
  EXPECT_EQ(f32_at(v, 4), -2.5f);
  EXPECT_EQ(u32_bytes(0x01020304u), (std::array{std::byte{4}, std::byte{3}, std::byte{2}, std::byte{1}}));
  // Only the first and last vectors are set, so the reads at 64 and 76 prove the stride across all
  // five, and the read at 20 shows a default left untouched.
  CloudMaterial cloud;
  cloud.p0 = {1, 2, 3, 4};
  cloud.p4 = {17, 18, 19, 20};
  const auto c = cloud_uniform_bytes(cloud);
  EXPECT_EQ(f32_at(c, 0), 1.0f);
  EXPECT_EQ(f32_at(c, 12), 4.0f);
  EXPECT_EQ(f32_at(c, 20), 1.0f);  // p1's default y
  EXPECT_EQ(f32_at(c, 64), 17.0f);
  EXPECT_EQ(f32_at(c, 76), 20.0f);
  const auto r = rain_uniform_bytes(RainMaterial{.motion = {0.5f, 1, 2, 3}, .layer = {1, 0, 0, 0}});
  EXPECT_EQ(f32_at(r, 0), 0.5f);
  EXPECT_EQ(f32_at(r, 16), 1.0f);
  // A default-constructed river is written out, so these three numbers pin the material's default
  // values as well as its offsets; changing a default means changing them.
  const auto river = river_uniform_bytes(RiverMaterial{});
  EXPECT_EQ(f32_at(river, 0), 0.72f);
  EXPECT_EQ(f32_at(river, 48), 0.95f);
  EXPECT_EQ(f32_at(river, 60), 1.0f);
}

// The members depend on each other in declaration order: device and queue come from gpu, the
// sampler from the device, and the fallback images from all three through make(). Moving one above
// what it uses would read an unconstructed member.
class Gathering : public ::testing::Test {
protected:
  render::testing::SoftwareGpu gpu;
  render::RenderDevice device{gpu.pair.first};
  render::RenderQueue queue{gpu.pair.second};
  render::DefaultImageSampler default_sampler{device.create_sampler({})};
  render::FallbackImage fallback{make(TextureViewDimension::D1), make(TextureViewDimension::D2),
                                 make(TextureViewDimension::D2Array), make(TextureViewDimension::Cube),
                                 make(TextureViewDimension::CubeArray), make(TextureViewDimension::D3)};
  // Starts empty for every test, so an image handle counts as not ready until the test stores an
  // image under its id.
  render::RenderAssets<render::GpuImage> images;

  // Makes the fallback set and also serves as a ready image in the tests; passing another format
  // produces the images that have to be refused.
  render::GpuImage make(TextureViewDimension d, fw::TextureFormat format = fw::TextureFormat::Rgba8Unorm) {
    return render::fallback_image_new(device, queue, default_sampler, format, d, 1, 0);
  }
  // The same n gives the same id every time, so a material and the image store can name one image
  // through separate calls.
  lit_renderer::ImageHandle handle(std::uint64_t n) {
    return lit_renderer::ImageHandle::from_uuid(fw::Uuid::from_u64_pair(108, n));
  }
  MaterialImages inputs() const { return {images, fallback}; }
  // Lists the binding numbers in gathering order from index from onwards; a start at or past the
  // end gives an empty list.
  static std::vector<std::uint32_t> numbers(const render::UnpreparedBindGroup& g, std::size_t from) {
    std::vector<std::uint32_t> out;
    for (std::size_t i = from; i < g.bindings.size(); ++i) out.push_back(g.bindings[i].binding);
    return out;
  }
};

// A handle that is set but missing from the store must not be covered by the fallback image: the
// gather reports a retry, and the same material succeeds once the image is stored.
TEST_F(Gathering, an_unprepared_city_views_image_retries_until_it_is_ready) {
  ReflectionsMaterial m;
  m.extension.city_views = handle(1);
  m.extension.blend = {0.25f, 0.75f, 0.0f, 1.0f};
  m.extension.response = {1.0f, 0.9f, 0.8f, -0.6f};
  m.extension.optics = {11.0f, 1.5f, 0.3f, 1.0f};
  m.extension.probe_layers = {6.0f, 12.0f, 0.0f, 0.5f};
  render::UnpreparedBindGroup g;
  auto r = reflections_bind_group_resources(m, device, inputs(), g);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, BindGroupPreparationError::Kind::RetryNextUpdate);
  // Ready on the GPU: the standard bindings, then sampler, view, four uniforms.
  images.assets.emplace(handle(1).id(), make(TextureViewDimension::CubeArray));
  // A new group for the second attempt, so nothing the failed one may have written shifts the
  // indices below.
  render::UnpreparedBindGroup ready;
  ASSERT_TRUE(reflections_bind_group_resources(m, device, inputs(), ready).has_value());
  // The standard bindings fill indices 0 to 12. The sampler follows at 13, the cube-array view at
  // 14, and the four uniforms at 15 to 18.
  EXPECT_EQ(numbers(ready, 13), (std::vector<std::uint32_t>{103, 102, 100, 101, 104, 105}));
  const auto& view = std::get<render::binding::TextureViewResource>(ready.bindings[14].resource);
  EXPECT_EQ(view.dimension, TextureViewDimension::CubeArray);
  // The uniforms are plain data over the group's bytes, in binding order.
  const fw::Vec4 vectors[] = {m.extension.blend, m.extension.response, m.extension.optics, m.extension.probe_layers};
  // Each uniform holds a range into the group's shared byte buffer, not its own bytes, so the
  // range has to be 16 long before the slice is compared with the vector.
  for (std::size_t i = 0; i < 4; ++i) {
    const auto* data = std::get_if<render::binding::Data>(&ready.bindings[15 + i].resource);
    ASSERT_NE(data, nullptr) << "binding " << ready.bindings[15 + i].binding;
    ASSERT_EQ(data->end - data->start, 16u);
    const auto want = vec4_bytes(vectors[i]);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), ready.data.begin() + data->start));
  }
  // Interior: the same pair and five uniforms.
  InteriorMaterial w;
  // The image stored above is still there under handle(1), so this gather succeeds at the first
  // attempt.
  w.extension.city_views = handle(1);
  render::UnpreparedBindGroup wg;
  ASSERT_TRUE(interior_bind_group_resources(w, device, inputs(), wg).has_value());
  EXPECT_EQ(numbers(wg, 13), (std::vector<std::uint32_t>{103, 102, 100, 101, 104, 105, 106}));
}

// A wrong sample type is a different error from a missing image: the image is there, and waiting
// for another update would not change its format.
TEST_F(Gathering, an_integer_cloud_image_is_refused_with_binding_2_and_a_depth_one_too) {
  for (const fw::TextureFormat format : {fw::TextureFormat::R8Uint, fw::TextureFormat::Depth32Float}) {
    // Both rounds use the same id, so the previous round's image has to go before the next format
    // is stored.
    images.assets.clear();
    images.assets.emplace(handle(2).id(), make(TextureViewDimension::D3, format));
    CloudMaterial cloud;
    cloud.noise = handle(2);
    render::UnpreparedBindGroup g;
    auto r = cloud_material_bind_group_resources(cloud, device, inputs(), g);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, BindGroupPreparationError::Kind::InvalidSamplerType);
    EXPECT_EQ(r.error().binding, 2u);
    // The expected side is a bracketed list of accepted types, while the found side is one type
    // without brackets; hence the two different spellings.
    EXPECT_EQ(r.error().expected, "[Float { filterable: true }]");
    EXPECT_NE(r.error().found, "Float { filterable: true }");
  }
  images.assets.clear();
  images.assets.emplace(handle(2).id(), make(TextureViewDimension::D3));
  CloudMaterial cloud;
  cloud.noise = handle(2);
  render::UnpreparedBindGroup g;
  ASSERT_TRUE(cloud_material_bind_group_resources(cloud, device, inputs(), g).has_value());
  // Gathering runs sampler, texture, uniform, the reverse of the layout's 0, 1, 2.
  EXPECT_EQ(numbers(g, 0), (std::vector<std::uint32_t>{2, 1, 0}));
}

// The image store is empty here, so an Interior without city views has to gather at once, without
// asking for a retry.
TEST_F(Gathering, the_direct_bind_group_is_labelled_and_matches_the_layout) {
  render::PipelineCache cache(device, true);
  struct Case {
    std::string label;
    std::vector<render::BindGroupLayoutEntry> entries;
    // The gather functions take different arguments, as rain needs no image inputs; the lambdas
    // give them one signature.
    std::function<GatherResult(render::UnpreparedBindGroup&)> gather;
  };
  const Case cases[] = {
      {"Interior", interior_layout_entries(),
       [&](render::UnpreparedBindGroup& g) { return interior_bind_group_resources(InteriorMaterial{}, device, inputs(), g); }},
      {"RainMaterial", rain_material_layout_entries(),
       [&](render::UnpreparedBindGroup& g) { return rain_material_bind_group_resources(RainMaterial{}, device, g); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    render::UnpreparedBindGroup g;
    ASSERT_TRUE(c.gather(g).has_value());
    // The scope has to be open before the group is created and popped after it, or a validation
    // error would not be collected here.
    auto scope = device.device.push_error_scope(gpu_api::ErrorScopeFilter::Validation);
    (void)material_bind_group(c.label, {c.label, c.entries}, g, device, cache);
    EXPECT_FALSE(std::move(scope).pop().poll().has_value());  // every entry accepted against the layout
    // The log also keeps the line of the previous case, so only the last one belongs to this
    // group.
    const auto lines = gpu.log_lines({"device_create_bind_group "});
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("'" + c.label + "'"), std::string::npos) << lines.back();
  }
}

// The values decide which phase draws a material: cloud and rain are transparent and river is
// opaque, while the extended types are tested by varying their base material.
TEST(MaterialProperties, phases_biases_and_prepass_by_type) {
  const auto cloud = cloud_material_properties();
  EXPECT_EQ(cloud.alpha_mode.kind, lit_renderer::AlphaMode::Kind::Premultiplied);
  EXPECT_EQ(cloud.render_phase_type, lit_renderer::MaterialRenderPhaseType::Transparent);
  EXPECT_EQ(cloud.depth_bias, -1600.0f);
  EXPECT_FALSE(cloud.prepass_enabled);
  EXPECT_TRUE(cloud.shadows_enabled);
  const auto rain = rain_material_properties();
  EXPECT_EQ(rain.alpha_mode.kind, lit_renderer::AlphaMode::Kind::Blend);
  EXPECT_EQ(rain.render_phase_type, lit_renderer::MaterialRenderPhaseType::Transparent);
  EXPECT_TRUE(rain.prepass_enabled);
  const auto river = river_material_properties();
  EXPECT_EQ(river.render_phase_type, lit_renderer::MaterialRenderPhaseType::Opaque);
  EXPECT_EQ(river.render_method, lit_renderer::MaterialRenderMethod::Forward);
  // The extended ones follow their base: blend goes transparent, an opaque
  // deferred base writes the G-buffer.
  ReflectionsMaterial glass;
  glass.base.alpha_mode = lit_renderer::AlphaMode::of(lit_renderer::AlphaMode::Kind::Blend);
  const auto g = reflections_material_properties(glass, lit_renderer::OpaqueRendererMethod::Forward);
  EXPECT_EQ(g.render_phase_type, lit_renderer::MaterialRenderPhaseType::Transparent);
  EXPECT_EQ(g.material_key.type, fw::TypeId::of<ReflectionsMaterial>());
  ReflectionsMaterial street;
  // Forward is passed in below, yet Deferred is expected: the method set on the base material wins
  // over the argument.
  street.base.opaque_render_method = lit_renderer::OpaqueRendererMethod::Deferred;
  const auto s = reflections_material_properties(street, lit_renderer::OpaqueRendererMethod::Forward);
  EXPECT_EQ(s.render_phase_type, lit_renderer::MaterialRenderPhaseType::Opaque);
  EXPECT_EQ(s.render_method, lit_renderer::MaterialRenderMethod::Deferred);
  EXPECT_TRUE(s.shadows_enabled && s.prepass_enabled);
  InteriorMaterial window;
  window.base.alpha_mode = lit_renderer::AlphaMode::mask(0.47f);
  EXPECT_EQ(interior_material_properties(window, lit_renderer::OpaqueRendererMethod::Forward).render_phase_type,
            lit_renderer::MaterialRenderPhaseType::AlphaMask);
}

// The three ways to name a shader are checked by different fields: embedded ones by handle,
// file-based ones by path, and stages left to the renderer by the Default kind.
TEST(MaterialShaderTables, the_extended_types_take_their_embedded_shaders_and_the_standard_prepass) {
  using L = lit_renderer::MaterialShaderLabel;
  using R = lit_renderer::ShaderRef::Kind;
  using ReflectionsTraits = lit_renderer::MaterialTypeTraits<ReflectionsMaterial>;
  using InteriorTraits = lit_renderer::MaterialTypeTraits<InteriorMaterial>;
  EXPECT_EQ(ReflectionsTraits::shader(L::MaterialFragmentShader).handle, vehicle_surface_shader());
  EXPECT_EQ(ReflectionsTraits::shader(L::DeferredFragmentShader).handle, ray_surface_shader());
  EXPECT_EQ(ReflectionsTraits::shader(L::PrepassFragmentShader).path,
            lit_renderer::standard_material_prepass_fragment_shader().to_string());
  EXPECT_EQ(ReflectionsTraits::shader(L::MaterialVertexShader).kind, R::Default);
  EXPECT_EQ(InteriorTraits::shader(L::MaterialFragmentShader).handle, windows_native_shader());
  // Interior uses one shader for both the forward and the deferred stage, whereas Reflections has
  // one for each.
  EXPECT_EQ(InteriorTraits::shader(L::DeferredFragmentShader).handle, windows_native_shader());
  EXPECT_EQ(lit_renderer::MaterialTypeTraits<CloudMaterial>::shader(L::MaterialVertexShader).path, "clouds.wesl");
  EXPECT_EQ(lit_renderer::MaterialTypeTraits<RainMaterial>::shader(L::MaterialFragmentShader).path, "rain.wesl");
  EXPECT_EQ(lit_renderer::MaterialTypeTraits<RiverMaterial>::shader(L::PrepassFragmentShader).kind, R::Default);
  EXPECT_EQ(lit_renderer::MaterialTypeTraits<InteriorMaterial>::LABEL, "Interior");
}

}  // namespace
}  // namespace kelvo::game::materials

namespace kelvo::game::materials {
namespace {

// One material-group binding as a shader declares it.
struct Declared {
  std::uint32_t binding;
  BindingKind kind;
  std::optional<std::uint64_t> size;  // uniforms: 16 for vec4<f32>, 4 for u32
  TextureViewDimension dimension = TextureViewDimension::D2;
};

// Scans the text for the marker and does not parse the language. A declaration such as "102) var
// a: texture_cube_array<f32>;" after the marker yields binding 102, a texture, CubeArray. The
// number has to be a literal, since std::stoul throws when no digit comes first.
std::vector<Declared> material_group_bindings(std::string_view text) {
  std::vector<Declared> out;
  const std::string_view marker = "@group(MATERIAL_BIND_GROUP) @binding(";
  for (std::size_t at = text.find(marker); at != std::string_view::npos; at = text.find(marker, at + 1)) {
    const std::size_t start = at + marker.size();
    // Four characters are enough for "102)"; std::stoul stops at the bracket, so shorter numbers
    // work too.
    const std::uint32_t binding = static_cast<std::uint32_t>(std::stoul(std::string(text.substr(start, 4))));
    // Without a semicolon the length becomes huge, and substr cuts it back to the end of the text.
    const std::string_view decl = text.substr(start, text.find(';', start) - start);
    // Sampler is the starting kind, so a declaration matching neither branch below stays one; a
    // new texture type needs its own branch.
    Declared d{binding, BindingKind::Sampler, std::nullopt};
    if (decl.find("var<uniform>") != std::string_view::npos) {
      d.kind = BindingKind::UniformBuffer;
      // A uniform of another type gets size 0, which still counts as a size and is compared, so it
      // fails against a layout entry of 4 or 16 bytes.
      d.size = decl.find("vec4<f32>") != std::string_view::npos ? 16 : decl.find("u32") != std::string_view::npos ? 4 : 0;
    } else if (decl.find("texture_cube_array") != std::string_view::npos) {
      d.kind = BindingKind::Texture;
      d.dimension = TextureViewDimension::CubeArray;
    }
    out.push_back(d);
  }
  return out;
}

// The check runs one way: a shader may declare fewer bindings than its layout has, as the ray
// surface does with one of the six, but none that the layout lacks.
TEST(MaterialShaderBindings, every_material_binding_a_shader_declares_is_in_its_layout) {
  struct Case {
    std::string_view shader;
    std::vector<render::BindGroupLayoutEntry> layout;
    std::size_t declared;
  };
  for (const Case& c : {Case{VEHICLE_SURFACE_SHADER_PATH, reflections_layout_entries(), 6},
                        Case{RAY_SURFACE_SHADER_PATH, reflections_layout_entries(), 1},
                        Case{WINDOWS_NATIVE_SHADER_PATH, interior_layout_entries(), 7}}) {
    SCOPED_TRACE(c.shader);
    const auto declared = material_group_bindings(shaders::material_shader_source(c.shader));
    // Without the count, a scan that finds nothing would skip the loop and pass.
    EXPECT_EQ(declared.size(), c.declared);
    for (const Declared& d : declared) {
      // Searched by number, because layout entries are not sorted by binding.
      const auto it = std::find_if(c.layout.begin(), c.layout.end(),
                                   [&](const render::BindGroupLayoutEntry& e) { return e.binding == d.binding; });
      ASSERT_NE(it, c.layout.end()) << d.binding;
      EXPECT_EQ(it->kind, d.kind) << d.binding;
      // Only uniforms carry a size; textures and samplers skip this comparison.
      if (d.size) { EXPECT_EQ(it->min_binding_size, d.size) << d.binding; }
      if (d.kind == BindingKind::Texture) { EXPECT_EQ(it->view_dimension, d.dimension) << d.binding; }
    }
  }
}

}  // namespace
}  // namespace kelvo::game::materials
