#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <string>
#include <vector>

#include "kelvo/gpu_core/layout/layout_set.hpp"
#include "kelvo/gpu_core/wgsl/reflection.hpp"
#include "kelvo/gpu_core/wgsl/spirv.hpp"
#include "kelvo/gpu_core/wgsl/translator.hpp"
#include "kelvo/lit_renderer/lights/light_shader_limits.hpp"
#include "kelvo/lit_renderer/material/forward_decal_material_rows.hpp"
#include "kelvo/lit_renderer/material/gpu_record_layouts.hpp"
#include "kelvo/lit_renderer/material/standard_material_pipeline.hpp"
#include "kelvo/lit_renderer/mesh/mesh_pipeline.hpp"
#include "kelvo/lit_renderer/shaders/pbr_layout_check.hpp"
#include "fw/core/text.hpp"
#include "host_key_variants.hpp"
#include "kelvo/render/render_resource/pipeline_cache.hpp"
#include "spirv_check.hpp"

namespace kelvo::lit_renderer {
namespace {

namespace wgsl = gpu_core::wgsl;
using K = MeshPipelineKey;
namespace attr = fw::mesh_attributes;

using testing::MaterialVariantTable;
using testing::VariantDevice;
using testing::VariantMaterial;
using testing::VariantMesh;
using testing::VariantPass;
using testing::VariantSet;
using testing::VariantView;
using Kind = AlphaMode::Kind;

// Links, translates and checks every variant on a few threads (each
// variant is independent; linking shares the parsed modules under a lock);
// each fault is one failure, reported in variant order.
void expect_every_variant_makes_a_pipeline(const VariantSet& variants) {
  const auto set = testing::variant_module_set();
  const std::vector<testing::ShaderVariant>& all = variants.variants();
  std::vector<std::vector<std::string>> faults(all.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  const unsigned threads = std::clamp(std::thread::hardware_concurrency() / 2, 1u, 6u);
  for (unsigned t = 0; t < threads; ++t)
    workers.emplace_back([&] {
      for (std::size_t i = next++; i < all.size(); i = next++) faults[i] = testing::check_variant(set, all[i]);
    });
  for (auto& w : workers) w.join();
  for (const auto& list : faults)
    for (const std::string& fault : list) ADD_FAILURE() << fault;
  std::printf("%zu distinct variants of %zu asked\n", all.size(), variants.asked());
}

const std::vector<VariantDevice>& devices() {
  static const std::vector<VariantDevice> rows = {
      {.name = "uniform-buffer device", .storage_buffers = 0},
      {.name = "storage-buffer device", .storage_buffers = 8},
      // Devices that bind texture arrays offer more storage buffers than the
      // minimum; at 8, a bindless material's order-independent main pass
      // reaches 9 storage buffers and its pipeline fails.
      {.name = "binding-array device, bindless material", .storage_buffers = 16, .binding_arrays = true, .bindless = true},
  };
  return rows;
}

// A camera as its components describe it: perspective, HDR target (so
// tonemapping runs in its own pass), one sample.
ViewKeySource camera() {
  ViewKeySource v;
  v.target_format = fw::TextureFormat::Rgba16Float;
  v.hdr = true;
  v.has_extracted_camera = true;
  v.projection = ViewProjectionKind::Perspective;
  v.tonemapping = render::Tonemapping::TonyMcMapface;
  return v;
}

template <class F>
VariantView view(std::string name, F&& change) {
  VariantView v{std::move(name), camera()};
  change(v.source);
  return v;
}

std::vector<VariantMaterial> every_material_definition() {
  std::vector<VariantMaterial> out = {{}};
  StandardMaterialKey all = 0;
  for (const auto& row : standard_material_definition_rows()) {
    out.push_back({.key = row.mask});
    all |= row.mask;
  }
  out.push_back({.key = all});
  return out;
}

// The standard material's three fragment programs (main pass, G-buffer,
// prepass) for the meshes the game draws and every material key
// definition, one at a time and all together, on a forward camera, a
// camera with a normal and motion prepass, and a deferred camera (whose
// deferred materials draw into the G-buffer). Keys go through the real
// view key, material mesh key and the material and prepass pipelines'
// specializers; each variant links, translates, passes spirv-val (when
// installed), matches the descriptor's layouts and targets and declares
// the host's material record.
TEST(StandardMaterialShader, host_key_variants_of_the_three_passes_link_and_match_the_host_layouts) {
  MaterialVariantTable table;
  table.devices = devices();
  table.views = {
      view("forward camera", [](ViewKeySource&) {}),
      view("normal and motion prepass", [](ViewKeySource& v) { v.depth_prepass = v.normal_prepass = v.motion_vector_prepass = true; }),
      view("deferred camera",
           [](ViewKeySource& v) { v.depth_prepass = v.normal_prepass = v.motion_vector_prepass = v.deferred_prepass = true; }),
  };
  table.meshes = {
      {"positions and normals", {attr::POSITION, attr::NORMAL}},
      {"textured with tangents", {attr::POSITION, attr::NORMAL, attr::UV_0, attr::TANGENT}},
      {"two uv sets, coloured, dithered", {attr::POSITION, attr::NORMAL, attr::UV_0, attr::UV_1, attr::TANGENT, attr::COLOR},
       0, false, true},
      {"lightmapped", {attr::POSITION, attr::NORMAL, attr::UV_0, attr::UV_1}, 0, true},
      {"second uv set only", {attr::POSITION, attr::NORMAL, attr::UV_1, attr::TANGENT}},
  };
  table.materials = every_material_definition();
  // Masked deferred materials, with no definition and with all of them.
  for (const VariantMaterial& m : {table.materials.front(), table.materials.back()})
    table.materials.push_back({.alpha_mode = AlphaMode::mask(0.5f), .key = m.key, .deferred = true});
  VariantSet variants;
  variants.add_material_table(table);
  EXPECT_GT(variants.count(VariantPass::Main), 0u);
  EXPECT_GT(variants.count(VariantPass::Prepass), 0u);
  bool g_buffer = false;
  for (const auto& v : variants.variants()) g_buffer = g_buffer || (v.pass == VariantPass::Prepass && v.root == "render/pbr.wesl");
  EXPECT_TRUE(g_buffer) << "no deferred material reached the G-buffer program";
  expect_every_variant_makes_a_pipeline(variants);
}

// The view features whose definitions import other folders' modules: fog,
// the environment map and irradiance volumes (single and in arrays),
// screen-space ambient occlusion, normals loaded from the prepass (not
// with multisampling), tonemapping in the shader with each method and
// debanding, the atmosphere, contact shadows, screen-space transmission
// behind in-shader tonemapping, order-independent transparency and the
// blending rows; and one camera with all of them.
TEST(StandardMaterialShader, view_feature_variants_link_and_match_the_host_layouts) {
  MaterialVariantTable table;
  table.devices = devices();
  auto ldr = [](ViewKeySource& v, render::Tonemapping method) {
    v.target_format = fw::TextureFormat::Rgba8UnormSrgb;
    v.hdr = false;
    v.tonemapping = method;
  };
  table.views = {
      view("distance fog", [](ViewKeySource& v) { v.distance_fog = true; }),
      view("environment map", [](ViewKeySource& v) { v.environment_map = true; }),
      view("irradiance volume", [](ViewKeySource& v) { v.irradiance_volume = true; }),
      view("environment map and irradiance volume", [](ViewKeySource& v) { v.environment_map = v.irradiance_volume = true; }),
      view("ambient occlusion with its prepasses",
           [](ViewKeySource& v) { v.ambient_occlusion = v.depth_prepass = v.normal_prepass = true; }),
      view("normals loaded from the prepass", [](ViewKeySource& v) { v.depth_prepass = v.normal_prepass = true; }),
      view("normal prepass, four samples", [](ViewKeySource& v) {
        v.depth_prepass = v.normal_prepass = true;
        v.msaa_samples = 4;
      }),
      view("contact shadows", [](ViewKeySource& v) { v.contact_shadows = v.depth_prepass = true; }),
      view("transmission behind in-shader tonemapping", [&](ViewKeySource& v) {
        ldr(v, render::Tonemapping::AgX);
        v.transmission_quality = 3;
        v.depth_prepass = true;
      }),
  };
  for (render::Tonemapping method :
       {render::Tonemapping::Linear, render::Tonemapping::Reinhard, render::Tonemapping::ReinhardLuminance,
        render::Tonemapping::AcesFitted, render::Tonemapping::AgX, render::Tonemapping::SomewhatBoringDisplayTransform,
        render::Tonemapping::TonyMcMapface, render::Tonemapping::BlenderFilmic, render::Tonemapping::KhronosPbrNeutral}) {
    table.views.push_back(view("tonemapped in the shader", [&](ViewKeySource& v) { ldr(v, method); }));
    table.views.back().name = std::string(fw::enum_name(method)) + " in the shader";
  }
  table.views.push_back(view("debanded", [&](ViewKeySource& v) {
    ldr(v, render::Tonemapping::TonyMcMapface);
    v.deband_dither = true;
  }));
  table.meshes = {
      {"textured with tangents", {attr::POSITION, attr::NORMAL, attr::UV_0, attr::TANGENT}},
      {"lightmapped, coloured, dithered", {attr::POSITION, attr::NORMAL, attr::UV_0, attr::UV_1, attr::COLOR}, 0, true, true},
  };
  StandardMaterialKey all = 0;
  for (const auto& row : standard_material_definition_rows()) all |= row.mask;
  table.materials = {{},
                     {.key = all},
                     {.alpha_mode = AlphaMode::mask(0.5f), .key = all, .deferred = true},
                     {.alpha_mode = AlphaMode::of(Kind::Blend)},
                     {.alpha_mode = AlphaMode::of(Kind::Premultiplied), .key = all},
                     {.alpha_mode = AlphaMode::of(Kind::Multiply)},
                     {.alpha_mode = AlphaMode::of(Kind::AlphaToCoverage)}};
  VariantSet variants;
  variants.add_material_table(table);
  // The atmosphere and order-independent transparency read storage
  // buffers, so only devices with them draw those views. One camera with
  // every feature runs on the binding-array device: with a material bound
  // per draw its fragment reaches 17 sampled textures, one more than the
  // minimum the other devices offer.
  table.devices = {devices()[1], devices()[2]};
  table.views = {view("atmosphere", [](ViewKeySource& v) { v.atmosphere = true; }),
                 view("order-independent transparency", [](ViewKeySource& v) { v.order_independent_transparency = true; })};
  variants.add_material_table(table);
  table.devices = {devices()[2]};
  table.views = {view("every feature, tonemapped and debanded in the shader", [&](ViewKeySource& v) {
    ldr(v, render::Tonemapping::BlenderFilmic);
    v.deband_dither = true;
    v.depth_prepass = v.normal_prepass = v.motion_vector_prepass = v.deferred_prepass = true;
    v.environment_map = v.irradiance_volume = v.ambient_occlusion = v.temporal_jitter = true;
    v.screen_space_reflections = v.distance_fog = v.atmosphere = v.contact_shadows = true;
    v.transmission_quality = 2;
    v.shadow_filter = fw::ShadowFilteringMethod::Temporal;
  })};
  variants.add_material_table(table);
  expect_every_variant_makes_a_pipeline(variants);
}

// The reflections pass over the views that have it (reflections with
// their depth and deferred prepasses), with and without an environment
// map and an atmosphere and with whatever else the view's layouts carry,
// through the reflections pipeline's specialisation on each device, with
// the depth sampled or loaded.
TEST(StandardMaterialShader, reflection_variants_from_the_host_keys_link_and_match_the_host_layouts) {
  auto deferred = [](ViewKeySource& v) {
    v.depth_prepass = v.deferred_prepass = v.screen_space_reflections = true;
  };
  const std::vector<VariantView> views = {
      view("deferred view", deferred),
      view("environment map", [&](ViewKeySource& v) {
        deferred(v);
        v.environment_map = true;
      }),
      view("atmosphere", [&](ViewKeySource& v) {
        deferred(v);
        v.atmosphere = true;
      }),
      view("environment map and atmosphere", [&](ViewKeySource& v) {
        deferred(v);
        v.environment_map = v.atmosphere = true;
      }),
      view("every feature", [&](ViewKeySource& v) {
        deferred(v);
        v.normal_prepass = v.motion_vector_prepass = true;
        v.environment_map = v.irradiance_volume = v.ambient_occlusion = v.atmosphere = true;
        v.distance_fog = v.contact_shadows = v.temporal_jitter = true;
        v.transmission_quality = 1;
      }),
  };
  VariantSet variants;
  // Reflections need the deferred G-buffer, which needs storage buffers.
  variants.add_reflection_views({devices()[1], devices()[2]}, views);
  EXPECT_GT(variants.count(VariantPass::Reflections), 0u);
  expect_every_variant_makes_a_pipeline(variants);
}


// The forward decals' main pass (forward.wesl through pbr.wesl): views with
// the depth prepass, a mesh with uvs and tangents as the decal quad has,
// every material key definition through the standard material's
// specialisation and then the decal step. Each variant links, translates,
// passes spirv-val (when installed), declares the host's material record and reads the binding-200 fade
// uniform (4 bytes) in the fragment stage. The decal's blended base never
// draws in the prepass or the G-buffer pass.
TEST(StandardMaterialShader, forward_decal_variants_of_the_main_pass_link_and_read_the_fade_uniform) {
  const auto set = pbr_check_module_set();
  const std::vector<std::uint64_t> views = {K::DEPTH_PREPASS, K::DEPTH_PREPASS | K::NORMAL_PREPASS,
                                            K::DEPTH_PREPASS | K::MAY_DISCARD};
  std::vector<StandardMaterialKey> materials = {0};
  for (const auto& row : standard_material_definition_rows()) materials.push_back(row.mask);
  const std::vector<fw::MeshVertexAttribute> quad = {attr::POSITION, attr::NORMAL, attr::UV_0, attr::TANGENT};
  int variants = 0;
  for (std::uint32_t storage : {0u, 8u}) {
    gpu_core::Limits limits;
    limits.max_storage_buffers_per_shader_stage = storage;
    const MeshPipeline pipeline = MeshPipeline::build(
        {}, limits, {}, std::make_shared<const MeshViewLayoutParams>(mesh_view_layout_params(false, false, storage)));
    for (std::uint64_t view : views)
      for (StandardMaterialKey material : materials) {
        const std::string label =
            "view key " + std::to_string(view) + " material " + std::to_string(material) + " storage " + std::to_string(storage);
        auto d = pipeline.specialize(K{view}, mesh_vertex_layout_of(quad), {});
        ASSERT_TRUE(d.has_value()) << label;
        specialize_standard_material(*d, {K{view}, material});
        specialize_forward_decal_pipeline(*d);
        ASSERT_TRUE(d->fragment.has_value()) << label;
        gpu_core::shader::ShaderDefs defs;
        configure_light_shader_limits(defs);
        defs.push_back({"MATERIAL_BIND_GROUP", gpu_core::shader::ShaderDefValue::uint32(MATERIAL_BIND_GROUP)});
        for (const auto& x : render::base_shader_defs_for(limits)) defs.push_back(x);
        for (const auto& x : d->fragment->stage.shader_defs) defs.push_back(x);
        auto linked = set.link("volmar_pbr", "render/pbr.wesl", defs);
        ASSERT_TRUE(linked.has_value()) << label << ": " << linked.error().text();
        wgsl::DeviceCaps caps;
        caps.binding_arrays = true;
        auto module = wgsl::translate(*linked, caps);
        ASSERT_TRUE(module.has_value()) << label << ": " << module.error().message;
        auto words = wgsl::to_spirv(*module, wgsl::SpirvOptions{});
        ASSERT_TRUE(words.has_value()) << label << ": " << words.error().message;
        EXPECT_EQ(testing::spirv_val(*words), "") << label;
        const wgsl::Reflection reflection = wgsl::reflect(*module);
        bool fade = false;
        for (const auto& b : reflection.bindings)
          if (b.group == MATERIAL_BIND_GROUP && b.binding == FORWARD_DECAL_DEPTH_FADE_BINDING)
            fade = b.kind == wgsl::BindingKind::UniformBuffer && b.min_binding_size == 4 &&
                   std::find(b.used_by.begin(), b.used_by.end(), "fragment") != b.used_by.end();
        EXPECT_TRUE(fade) << label;
        const wgsl::Type *shader = nullptr;
        for (const auto& st : module->structs)
          if (st.name == standard_material_record()->structure->name) shader = st.type;
        ASSERT_NE(shader, nullptr) << label;
        auto same = gpu_core::layout::same_layout(standard_material_record(), shader);
        EXPECT_TRUE(same.has_value()) << label << ": " << (same ? "" : same.error());
        ++variants;
      }
  }
  EXPECT_EQ(variants, 2 * static_cast<int>(views.size() * materials.size()));
}

}  // namespace
}  // namespace kelvo::lit_renderer
