#pragma once
// The two plugins that wire material types into the application and its
// render world.
//
// MaterialsPlugin (once): the prepass plugins first (PrepassPipelinePlugin,
// then PrepassPlugin with the debug flags), then what every material type
// shares: the material
// instances, the hand-off of entities to specialise again, the prepared
// materials of every type, the draw-function sources, the shadow and
// main-pass draw sequences (Shadow twice, Transparent3d, Opaque3d,
// AlphaMask3d), the main-pass pipeline cache and, at render start-up,
// MaterialPipeline (a copy of the mesh pipeline), mesh specialisation and the
// main-phase queueing after it, and the shadow group (light keys, shadow
// specialisation, shadow queueing). Registrations whose owners are not built
// yet would be named by materials_plugin_absent() (none now).
//
// MaterialPlugin<M> (once per material type M) is in
// kelvo/lit_renderer/material/material_plugin.hpp, included here.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "fw/app/app.hpp"
#include "fw/app/plugin.hpp"
#include "fw/asset/asset_changes.hpp"
#include "fw/asset/asset_plugin.hpp"
#include "fw/asset/asset_server.hpp"
#include "fw/asset/reflect_asset.hpp"
#include "fw/core/fatal.hpp"
#include "fw/extract/extract.hpp"
#include "fw/scene/mesh_changes.hpp"
#include "kelvo/lit_renderer/material/material_instances.hpp"
#include "kelvo/lit_renderer/material/material_pipeline.hpp"
#include "kelvo/lit_renderer/material/material_plugin.hpp"
#include "kelvo/lit_renderer/material/material_preparation.hpp"
#include "kelvo/lit_renderer/material/standard_material_type.hpp"
#include "kelvo/lit_renderer/mesh_material.hpp"
#include "kelvo/lit_renderer/mesh_render/mesh_render_plugin.hpp"
#include "kelvo/render/core/erased_render_asset.hpp"
#include "kelvo/render/core/render_plugin.hpp"
#include "kelvo/render/material_bind_groups/material_bind_group_allocator.hpp"
#include "kelvo/render/render_resource/render_device.hpp"

namespace kelvo::lit_renderer {

class MaterialsPlugin : public fw::Plugin {
public:
  std::uint8_t debug_flags = 0;

  void build(fw::App& app) override;
  std::string name() const override { return "volmar_pbr::material::MaterialsPlugin"; }
};

// The registrations MaterialsPlugin leaves to their owners.
std::vector<std::string> materials_plugin_absent();

}  // namespace kelvo::lit_renderer
