#pragma once
// MaterialPlugin<M> (once per material type M; MaterialTypeTraits<M> says
// what M is): M's asset with its change records, MeshMaterial3d<M>'s
// reflection, EntitiesNeedingSpecialization<M> and the post-update marking
// and collection, the preparation of M's assets into prepared materials, M's
// shader table, its bind-group allocator (render start-up) and its four
// extraction systems. Without a render sub-app only the main-world part is
// registered.
//
// It lives with the material types rather than with the lit renderer's top
// plugin so that sub-plugins below the top plugin (the forward decals) can
// add the plugin of their own material type.
//
// The preparation stops the program when a draw-function source is missing,
// so an application whose phases are not all built yet inserts
// MaterialPreparationSwitch{false} into the main world before building the
// plugins: materials are then extracted but not prepared.

#include <cstdint>
#include <string>
#include <vector>

#include "fw/app/app.hpp"
#include "fw/app/plugin.hpp"
#include "fw/asset/asset_changes.hpp"
#include "fw/asset/asset_plugin.hpp"
#include "fw/asset/asset_server.hpp"
#include "fw/core/fatal.hpp"
#include "fw/extract/extract.hpp"
#include "fw/scene/mesh_changes.hpp"
#include "kelvo/lit_renderer/material/material_instances.hpp"
#include "kelvo/lit_renderer/material/material_pipeline.hpp"
#include "kelvo/lit_renderer/material/material_preparation.hpp"
#include "kelvo/lit_renderer/mesh_material.hpp"
#include "kelvo/render/core/erased_render_asset.hpp"
#include "kelvo/render/core/render_plugin.hpp"
#include "kelvo/render/material_bind_groups/material_bind_group_allocator.hpp"
#include "kelvo/render/view/specialization_bookkeeping.hpp"

namespace kelvo::lit_renderer {

namespace detail {
// The render-world resources every material type shares; made once, by
// whichever material plugin comes first.
void add_material_shared_resources(fw::World& render);
}  // namespace detail

template <class M>
class MaterialPlugin : public fw::Plugin {
public:
  std::uint8_t debug_flags = 0;

  void build(fw::App& app) override {
    const std::string path(fw::type_path<M>());
    // 1-3
    fw::init_asset<M>(app);
    fw::init_asset_changes<M>(app);
    fw::add_mesh_change_marking(app);
    app.register_component<MeshMaterial3d<M>>();
    app.init_resource<EntitiesNeedingSpecialization<M>>();
    // 5: after the mesh asset marking; the collection also after the asset
    // change records.
    std::vector<fw::SystemConfigs> post;
    post.push_back(fw::SystemConfigs(fw::system("volmar_pbr::material::mark_meshes_changed_by_material<" + path + ">",
                                                &mark_meshes_changed_by_material<M>))
                       .ambiguous_with_all());
    post.push_back(
        fw::SystemConfigs(fw::system("volmar_pbr::material::collect_entities_needing_specialization<" + path + ">",
                                     &collect_entities_needing_specialization<M>))
            .after(fw::AssetEventSystems{})
            .after(fw::AssetChangeSystems{}));
    app.add_systems(fw::PostUpdate{}, fw::SystemConfigs::group(std::move(post), fw::SystemConfigs::Chain::None)
                                          .after(fw::MarkMeshesChangedSystems{}));
    // 6-7
    fw::SubApp* sub = app.get_sub_app(fw::label<fw::RenderApp>());
    if (!sub) return;
    fw::World& render = sub->world();
    const auto* server = render.get_resource<fw::AssetServer>();
    if (!server) fw::fatal("Resource requested does not exist: " + fw::detail::type_name<fw::AssetServer>());
    detail::add_material_shared_resources(render);
    render.init_resource<MaterialBindingIds<M>>();
    // 4: the preparation, unless the application holds it back.
    const auto* gate = app.world().get_resource<MaterialPreparationSwitch>();
    const bool prepare = !gate || gate->enabled;
    render::ErasedRenderAssetPlugin<MaterialPreparation<M>> assets;
    assets.prepare = prepare;
    app.add_plugins(std::move(assets));
    // 8-9
    MaterialShaders<M> shaders;
    shaders.entries.reserve(MATERIAL_SHADER_LABELS.size());
    for (MaterialShaderLabel label : MATERIAL_SHADER_LABELS) {
      ShaderRef ref = MaterialTypeTraits<M>::shader(label);
      switch (ref.kind) {
        case ShaderRef::Kind::Default: break;
        case ShaderRef::Kind::Handle: shaders.entries.emplace_back(label, std::move(ref.handle)); break;
        case ShaderRef::Kind::Path:
          shaders.entries.emplace_back(label, server->load<render::Shader>(fw::AssetPath(ref.path)));
          break;
      }
    }
    const std::size_t shader_count = shaders.entries.size();
    render.insert_resource(std::move(shaders));
    // 10
    sub->add_systems(render::RenderStartup{},
                     fw::system("volmar_pbr::material::create_material_bind_group_allocator<" + path + ">",
                                &create_material_bind_group_allocator<M>));
    // 11
    std::vector<fw::SystemConfigs> extract;
    extract.push_back(fw::SystemConfigs(fw::system("volmar_pbr::material::extract_mesh_materials<" + path + ">",
                                                   &extract_mesh_materials<M>))
                          .in_set(MaterialExtractionSystems{}));
    extract.push_back(fw::SystemConfigs(fw::system("volmar_pbr::material::sweep_removed_mesh_materials<" + path + ">",
                                                   &sweep_removed_mesh_materials<M>))
                          .after(MaterialExtractionSystems{})
                          .before(MaterialInstanceSweepSystems{}));
    extract.push_back(fw::SystemConfigs(fw::system("volmar_pbr::material::transfer_changed_entities<" + path + ">",
                                                   &transfer_changed_entities<M>))
                          .in_set(render::DirtySpecializationSystems::CheckForChanges));
    extract.push_back(fw::SystemConfigs(fw::system("volmar_pbr::material::transfer_removed_entities<" + path + ">",
                                                   &transfer_removed_entities<M>))
                          .in_set(render::DirtySpecializationSystems::CheckForRemovals));
    sub->add_systems(fw::ExtractSchedule{},
                     fw::SystemConfigs::group(std::move(extract), fw::SystemConfigs::Chain::None));
    render.resource_mut<MaterialPluginReports>().write().plugins.push_back({path, shader_count, prepare});
  }
  std::string name() const override {
    return "volmar_pbr::material::MaterialPlugin<" + std::string(fw::type_path<M>()) + ">";
  }
};

}  // namespace kelvo::lit_renderer
