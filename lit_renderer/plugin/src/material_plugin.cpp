#include "kelvo/lit_renderer/plugin/material_plugin.hpp"

#include "fw/core/log.hpp"
#include "fw/core/text.hpp"
#include "kelvo/lit_renderer/material/material_draw_commands.hpp"
#include "kelvo/lit_renderer/material/material_mesh_specialization.hpp"
#include "kelvo/lit_renderer/prepass/prepass_plugin.hpp"
#include "kelvo/lit_renderer/queue/queue_material_meshes.hpp"
#include "kelvo/lit_renderer/shadows/shadow_specialization.hpp"

namespace kelvo::lit_renderer {

std::vector<std::string> materials_plugin_absent() { return {}; }

void MaterialsPlugin::build(fw::App& app) {
  // 1: the prepass plugins (each keeps its main-world part without a render
  // sub-app).
  app.add_plugins(PrepassPipelinePlugin{});
  PrepassPlugin prepass;
  prepass.debug_flags = debug_flags;
  app.add_plugins(std::move(prepass));
  // 2: without a render sub-app nothing else is registered.
  fw::SubApp* sub = app.get_sub_app(fw::label<fw::RenderApp>());
  if (!sub) return;
  fw::World& render = sub->world();
  // 3: the main-pass pipeline cache, empty at every render start-up.
  sub->add_systems(render::RenderStartup{},
                   fw::SystemConfigs(fw::system("volmar_pbr::material::init_material_pipeline_cache",
                                                [](fw::World& w) { w.insert_resource(MaterialPipelineCache{}); }))
                       .ambiguous_with_all());
  // 4
  detail::add_material_shared_resources(render);
  // 5: each (view, mesh) pair's pipeline, incrementally.
  add_material_mesh_specialization(*sub);
  // 6: the shadow and main-pass draw sequences and, after specialisation,
  // the main-phase items.
  register_materials_plugin_draw_functions(*sub);
  add_material_mesh_queueing(app, *sub);
  // 9: the shadow-view keys, shadow specialisation and shadow queueing.
  add_shadow_material_systems(*sub);
  // 7: the material pipeline, once the mesh pipeline exists.
  sub->add_systems(render::RenderStartup{},
                   fw::SystemConfigs(fw::system("volmar_pbr::material::create_material_pipeline", [](fw::World& w) {
                     w.insert_resource(MaterialPipeline{w.resource<MeshPipeline>()});
                   })).after(MeshPipelineSystems{}));
  std::string absent;
  for (const std::string& name : materials_plugin_absent()) absent += (absent.empty() ? "" : ", ") + name;
  if (!absent.empty())
    FW_INFO("volmar_pbr::material", "MaterialsPlugin: not registered until their owners exist: {}", absent);
}

}  // namespace kelvo::lit_renderer
