/*
 * Builds an app whose render world is given the main world's asset server, and gives the material
 * traits a one-float type whose value decides how its preparation ends. The sub-app is driven by a
 * frame schedule that holds two chained sets and no systems of its own. The material plugins are
 * left for the caller to add.
 */
#pragma once
// A main world with assets and an extracting render sub-app whose own
// schedule does nothing, for driving material extraction frame by frame; and
// a second material type to switch entities between.

#include <memory>
#include <string>

#include "fw/app/task_pool_plugin.hpp"
#include "fw/asset/asset_plugin.hpp"
#include "fw/testing/task_pools.hpp"
#include "fw/asset/assets.hpp"
#include "fw/extract/extract.hpp"
#include "fw/scene/mesh.hpp"
#include "fw/scene/mesh3d.hpp"
#include "fw/scene/visibility.hpp"
#include "kelvo/lit_renderer/material/material_preparation.hpp"
#include "kelvo/lit_renderer/plugin/material_plugin.hpp"
#include "kelvo/lit_renderer/standard_material.hpp"
#include "kelvo/render/shader/shader.hpp"

namespace material_test {

struct Tint {
  float value = 0.0f;
};
FW_REFLECT_STRUCT(Tint, "material_test::Tint", value);

struct TestFrame {};
enum class TestSets { Apply, Despawn };

inline fw::App extracting_material_app() {
  fw::testing::init_task_pools();
  fw::App app;
  app.add_plugins(fw::TaskPoolPlugin{}, fw::AssetPlugin{});
  fw::init_asset<fw::Mesh>(app);
  kelvo::render::init_shader_assets(app);
  fw::ExtractConfig config;
  config.build_schedule = [] {
    fw::Schedule s(fw::label<TestFrame>());
    // The chain puts Apply before Despawn. The two labels handed to the config further down must
    // name these same sets.
    s.configure_sets(fw::chain_sets(TestSets::Apply, TestSets::Despawn));
    return s;
  };
  config.schedule_label = fw::label<TestFrame>();
  config.apply_set = fw::into_label(TestSets::Apply);
  config.despawn_set = fw::into_label(TestSets::Despawn);
  fw::add_extract_sub_app(app, fw::label<fw::RenderApp>(), std::move(config));
  // The sub-app has to exist before it can be looked up here. TestFrame is the same label the
  // config was given, so an update runs the schedule built above.
  app.sub_app(fw::RenderApp{}).set_update_schedule(TestFrame{});
  app.sub_app(fw::RenderApp{}).world().insert_resource(app.world().resource<fw::AssetServer>());
  return app;
}

}  // namespace material_test

// The second material type: prepared into a plain record, no textures.
template <>
struct kelvo::lit_renderer::MaterialTypeTraits<material_test::Tint> {
  static constexpr std::string_view LABEL = "Tint";
  static ShaderRef shader(MaterialShaderLabel) { return ShaderRef::default_shader(); }
  static std::vector<render::BindGroupLayoutEntry> layout_entries(const render::RenderDevice&) { return {}; }
  static std::optional<render::MaterialBindlessDescriptor> bindless_descriptor(const render::RenderDevice&) {
    return std::nullopt;
  }
  static MaterialPrepareResult<material_test::Tint> prepare(material_test::Tint t, fw::AssetId<material_test::Tint>,
                                                           fw::World&) {
    // The sign picks the outcome: Tint{-1.0f} comes back as a retry that carries the value with
    // it, while Tint{0.0f} and anything above are prepared.
    if (t.value < 0.0f) return MaterialPrepareResult<material_test::Tint>::retry(t);
    return MaterialPrepareResult<material_test::Tint>::prepared(PreparedMaterial{});
  }
};
