/*
 * Checks the forward decal's shared quad, the plugin that registers it and the material properties
 * that decide how a decal is drawn. The quad is tested as plain geometry first, then looked up
 * through the resource that the plugin's build stores. The material tests need no app: they turn a
 * ForwardDecalMaterial into render properties and run the extension's step on a hand-made pipeline
 * descriptor. Together they fix the rule that a decal takes its base from the standard material
 * but not its routing.
 */
#include "kelvo/lit_renderer/decal/forward_decal_plugin.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "fw/app/task_pool_plugin.hpp"
#include "fw/asset/asset_plugin.hpp"
#include "fw/asset/assets.hpp"
#include "fw/asset/embedded.hpp"
#include "fw/testing/task_pools.hpp"
#include "kelvo/lit_renderer/decal/forward_decal_material.hpp"
#include "kelvo/render/shader/shader.hpp"

namespace kelvo::lit_renderer {
namespace {

namespace attr = fw::mesh_attributes;

TEST(ForwardDecalQuad, lies_in_the_xz_plane_facing_up_with_tangents) {
  const fw::Mesh quad = forward_decal_quad_mesh();
  ASSERT_NE(quad.indices(), nullptr);
  // Two triangles share a diagonal, so six indices refer to four vertices.
  EXPECT_EQ(quad.indices()->len(), 6u);
  const auto* positions = quad.attribute(attr::POSITION)->as<fw::Vec3>();
  ASSERT_NE(positions, nullptr);
  ASSERT_EQ(positions->size(), 4u);
  for (const fw::Vec3& p : *positions) {
    EXPECT_EQ(p.y, 0.0f);
    EXPECT_FLOAT_EQ(std::abs(p.x), 0.5f);
    EXPECT_FLOAT_EQ(std::abs(p.z), 0.5f);
  }
  for (const fw::Vec3& n : *quad.attribute(attr::NORMAL)->as<fw::Vec3>()) EXPECT_EQ(n.y, 1.0f);
  const auto* tangents = quad.attribute(attr::TANGENT);
  ASSERT_NE(tangents, nullptr);
  for (const fw::Vec4& t : *tangents->as<fw::Vec4>()) {
    // The tangent must be perpendicular to the +Y normal, so its y is 0 and its x and z alone make
    // up the unit length. A tolerance is used because tangents are computed, while the normals are
    // written as constants.
    EXPECT_NEAR(t.y, 0.0f, 1e-6f);  // in the quad's plane
    EXPECT_NEAR(t.x * t.x + t.z * t.z, 1.0f, 1e-5f);
  }
  // The triangles face +y: counter-clockwise seen from above.
  const fw::Vec3 a = (*positions)[0], b = (*positions)[1], c = (*positions)[2];
  const fw::Vec3 e1{b.x - a.x, b.y - a.y, b.z - a.z}, e2{c.x - a.x, c.y - a.y, c.z - a.z};
  // This is the y component of e1 x e2. With corners (0.5, 0, -0.5), (-0.5, 0, -0.5) and (-0.5, 0,
  // 0.5), e1 is (-1, 0, 0) and e2 is (-1, 0, 1), which gives 0 * -1 - (-1 * 1) = 1. Swapping two
  // indices would turn the sign and make the quad face down.
  EXPECT_GT(e1.z * e2.x - e1.x * e2.z, 0.0f);
}

TEST(ForwardDecalPlugin, registers_the_shader_and_holds_the_quad) {
  fw::testing::init_task_pools();
  fw::App app;
  app.add_plugins(fw::TaskPoolPlugin{}, fw::AssetPlugin{});
  render::init_shader_assets(app);
  // Build creates the mesh collection only when it is missing; here it exists already and must be
  // reused.
  fw::init_asset<fw::Mesh>(app);
  ForwardDecalPlugin plugin;
  plugin.build(app);
  EXPECT_EQ(plugin.name(), "volmar_pbr::decal::forward::ForwardDecalPlugin");
  EXPECT_TRUE(app.world().resource<fw::EmbeddedAssetRegistry>().get(FORWARD_DECAL_SHADER_PATH).has_value());
  const auto& quad = app.world().resource<ForwardDecalQuadMesh>();
  // Build reserves a handle, inserts the mesh under its id and stores the handle in the resource,
  // so the lookup by that id must find the quad.
  EXPECT_NE(app.world().resource<fw::Assets<fw::Mesh>>().get(quad.handle.id()), nullptr);
  // The decal material's plugin is added with it: its asset type exists
  // and nothing is left to other owners.
  const auto& report = app.world().resource<ForwardDecalPluginReport>();
  EXPECT_TRUE(report.absent.empty());
  // Preparation needs a render sub-app first; the optional switch resource can only turn it off.
  EXPECT_FALSE(report.preparation) << "no render world: nothing is prepared";
  EXPECT_EQ(report.material_plugin,
            "volmar_pbr::material::MaterialPlugin<volmar_pbr::extended_material::ExtendedMaterial<volmar_pbr::pbr_material::"
            "StandardMaterial, volmar_pbr::decal::forward::ForwardDecalMaterialExt>>");
  // The name is copied into the report before the plugin is moved into the app, and it is the same
  // string the app knows the plugin by.
  EXPECT_TRUE(app.is_plugin_added(report.material_plugin));
  EXPECT_TRUE(app.world().contains_resource<fw::Assets<ForwardDecalMaterial>>());
}

TEST(ForwardDecalMaterial, is_the_standard_material_keyed_by_its_own_type_with_the_fade_uniform_and_the_decal_step) {
  ForwardDecalMaterial m;
  m.base.alpha_mode = AlphaMode::of(AlphaMode::Kind::Blend);
  m.extension.depth_fade_factor = 2.0f;
  const MaterialRenderProperties p = forward_decal_material_properties(m, OpaqueRendererMethod::Forward);
  // The key carries the decal material's own type, which keeps its entries apart from those of
  // plain standard materials.
  EXPECT_EQ(p.material_key.type, fw::TypeId::of<ForwardDecalMaterial>());
  // Comparing the function pointer shows that pipelines go through the version of the specialiser
  // made for this extension, which is what brings its step in.
  EXPECT_EQ(p.specialize, &specialize_extended_standard_material_erased<ForwardDecalMaterialExt>);
  EXPECT_EQ(p.alpha_mode.kind, AlphaMode::Kind::Blend);
  EXPECT_FALSE(p.bindless);
  using Traits = MaterialTypeTraits<ForwardDecalMaterial>;
  EXPECT_EQ(Traits::LABEL, "ForwardDecalMaterialExt");
  // Binding 200 follows the standard entries, once.
  const auto entries = forward_decal_material_layout_entries();
  // Binding numbers must be unique within a bind group layout, so the extension's uniform has to
  // appear exactly once and not collide with a standard entry.
  EXPECT_EQ(std::count_if(entries.begin(), entries.end(), [](const auto& e) { return e.binding == 200u; }), 1);
  EXPECT_EQ(entries.back().binding, 200u);
  // The shaders are the standard material's for every stage.
  for (MaterialShaderLabel label : MATERIAL_SHADER_LABELS)
    EXPECT_EQ(Traits::shader(label).kind, MaterialTypeTraits<StandardMaterial>::shader(label).kind);

  // The extension's step, on a descriptor the base left.
  render::RenderPipelineDescriptor d;
  d.label = "pbr_opaque_mesh_pipeline";
  // Depth state and fragment stage are optional in a descriptor; both are filled in so that the
  // step has something to change.
  d.depth_stencil = gpu_core::DepthStencilState{};
  d.depth_stencil->depth_compare = gpu_core::CompareFunction::GreaterEqual;
  d.fragment = render::FragmentStateDescriptor{};
  EXPECT_TRUE(ForwardDecalMaterialExt::specialize(d).has_value());
  // With Always, the fixed depth test rejects none of the decal's fragments, whatever the base
  // compared with.
  EXPECT_EQ(d.depth_stencil->depth_compare, gpu_core::CompareFunction::Always);
  EXPECT_EQ(d.label, "forward_decal_pbr_opaque_mesh_pipeline");
  // Each stage has its own definition list, so the same search is run on both: a definition added
  // to one does not reach the other.
  auto defines_decal = [](const render::ShaderDefs& defs) {
    return std::any_of(defs.begin(), defs.end(), [](const auto& def) { return def.name == "FORWARD_DECAL"; });
  };
  EXPECT_TRUE(defines_decal(d.vertex.stage.shader_defs));
  EXPECT_TRUE(defines_decal(d.fragment->stage.shader_defs));
}

// Where a decal material's meshes go, whatever its base asks for: never
// into the prepasses or shadows (so never into the G-buffer), always
// forward, and blended where the base has no blend state of its own.
TEST(ForwardDecalMaterial, draws_forward_outside_the_prepasses_and_blends_over_an_opaque_base) {
  using K = AlphaMode::Kind;
  using Phase = MaterialRenderPhaseType;
  using Method = OpaqueRendererMethod;
  // The first four fields are inputs; mode and phase are the expected results.
  struct Row {
    K base_mode;
    Method base_method;
    Method renderer_default;
    float specular_transmission;
    K mode;
    Phase phase;
  };
  // An opaque base turns into Blend, and the other modes stay as they are. The phase follows the
  // resulting mode, except that a transmission of 0.5 sends a blended decal to Transmissive
  // instead of Transparent. AlphaToCoverage stays in the Opaque phase but is still drawn forward.
  const Row rows[] = {
      {K::Opaque, Method::Deferred, Method::Forward, 0.0f, K::Blend, Phase::Transparent},
      {K::Opaque, Method::Auto, Method::Deferred, 0.0f, K::Blend, Phase::Transparent},
      {K::Opaque, Method::Forward, Method::Forward, 0.0f, K::Blend, Phase::Transparent},
      {K::Opaque, Method::Deferred, Method::Deferred, 0.5f, K::Blend, Phase::Transmissive},
      {K::Mask, Method::Deferred, Method::Deferred, 0.0f, K::Mask, Phase::AlphaMask},
      {K::AlphaToCoverage, Method::Auto, Method::Deferred, 0.0f, K::AlphaToCoverage, Phase::Opaque},
      {K::Blend, Method::Deferred, Method::Deferred, 0.0f, K::Blend, Phase::Transparent},
      {K::Multiply, Method::Auto, Method::Forward, 0.0f, K::Multiply, Phase::Transparent},
  };
  for (const Row& row : rows) {
    ForwardDecalMaterial m;
    m.base.alpha_mode = AlphaMode::of(row.base_mode);
    m.base.opaque_render_method = row.base_method;
    m.base.specular_transmission = row.specular_transmission;
    const MaterialRenderProperties p = forward_decal_material_properties(m, row.renderer_default);
    // Names the row in a failure message, since all rows share the same expectation lines.
    SCOPED_TRACE(::testing::Message() << "base mode " << int(row.base_mode) << ", method " << int(row.base_method)
                                      << ", default " << int(row.renderer_default));
    // Forward must win both when the base asks for Deferred itself and when Auto would take it
    // from the renderer's default.
    EXPECT_EQ(p.render_method, MaterialRenderMethod::Forward);
    EXPECT_FALSE(p.prepass_enabled);
    EXPECT_FALSE(p.shadows_enabled);
    EXPECT_FALSE(p.supports_oit);
    EXPECT_EQ(p.alpha_mode.kind, row.mode);
    EXPECT_EQ(p.render_phase_type, row.phase);
  }
  // The standard material itself keeps its own routing.
  StandardMaterial opaque;
  // The same Deferred request on a plain standard material must still be honoured, which shows
  // that the decal's override does not leak into the shared properties function.
  opaque.opaque_render_method = Method::Deferred;
  const MaterialRenderProperties standard = standard_material_properties(opaque, Method::Forward, false);
  EXPECT_EQ(standard.render_method, MaterialRenderMethod::Deferred);
  EXPECT_EQ(standard.alpha_mode.kind, K::Opaque);
  EXPECT_TRUE(standard.prepass_enabled);
}

}  // namespace
}  // namespace kelvo::lit_renderer
