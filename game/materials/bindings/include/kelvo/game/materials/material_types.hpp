#pragma once
// The five game materials as material types of the lit renderer: label,
// shader table, layout, per-material binding and preparation; the fixed
// handles of the three embedded material shaders; and the plugins that
// register them.
//
//   app.add_plugins(VehicleReflectionPlugin{});   // Reflections, by the vehicle reflections
//   add_game_material_plugins(app);               // clouds, rain, river, Interior, in that order
//
// Preparing a material: the type's layout from the pipeline cache, its
// resources gathered (an unprepared image retries next frame, a wrong
// sample type is the preparation's error), its slot in the type's
// allocator (updated in place when the allocator allows it, else freed and
// allocated again) and its prepared record.

#include <cstdint>
#include <string_view>

#include "fw/app/app.hpp"
#include "fw/app/plugin.hpp"
#include "fw/core/uuid.hpp"
#include "kelvo/game/materials/material_bindings.hpp"
#include "kelvo/lit_renderer/material/material_preparation.hpp"
#include "kelvo/render/shader/shader.hpp"

namespace kelvo::game::materials {

// The embedded material shaders, registered under fixed handles with the
// bare file name as their path.
inline constexpr std::string_view VEHICLE_SURFACE_SHADER_PATH = "vehicle_surface.wesl";
inline constexpr std::string_view RAY_SURFACE_SHADER_PATH = "ray_surface.wesl";
inline constexpr std::string_view WINDOWS_NATIVE_SHADER_PATH = "windows-native.wesl";
fw::Handle<render::Shader> vehicle_surface_shader();
fw::Handle<render::Shader> ray_surface_shader();
fw::Handle<render::Shader> windows_native_shader();

// Puts the embedded source of `path` into the shader store under
// `handle` unless a shader is there already, and so every module under
// MATERIAL_SHADER_MODULE_FOLDER (the kelvo_game modules the material
// shaders import), in path order under fixed handles whose low words count
// up from MATERIAL_SHADER_MODULE_HANDLES. The shader store must exist (the
// render plugin's); a refused insertion stops the program.
inline constexpr std::string_view MATERIAL_SHADER_MODULE_FOLDER = "kelvo_game/";
inline constexpr std::uint64_t MATERIAL_SHADER_MODULE_HANDLES = 0x0110;
void register_material_shader(fw::App& app, const fw::Handle<render::Shader>& handle, std::string_view path);

// Registers "windows-native.wesl" (the raster path needs it, whether or
// not the ray-traced lighting set-up runs), then the lit renderer's
// material plugin of Interior.
class InteriorMaterialPlugin : public fw::Plugin {
public:
  void build(fw::App& app) override;
  std::string name() const override { return "kelvo_game::windows::InteriorMaterialPlugin"; }
};

// The plugins of CloudMaterial, RainMaterial, RiverMaterial and Interior,
// in that order.
void add_game_material_plugins(fw::App& app);

// The preparation every game material shares, over its gathering and its
// properties.
template <class M, class Gather>
lit_renderer::MaterialPrepareResult<M> prepare_material_bindings(M material, fw::AssetId<M> id, fw::World& render,
                                                                 std::string_view label,
                                                                 std::vector<render::BindGroupLayoutEntry> entries,
                                                                 Gather&& gather,
                                                                 lit_renderer::MaterialRenderProperties properties) {
  using Result = lit_renderer::MaterialPrepareResult<M>;
  render::BindGroupLayoutDescriptor layout{std::string(label), std::move(entries)};
  // 1. The layout is shared through the pipeline cache.
  if (const auto* cache = render.get_resource<render::PipelineCache>()) (void)cache->get_bind_group_layout(layout);
  // 2.
  render::UnpreparedBindGroup group;
  if (auto gathered = gather(material, group); !gathered) {
    if (gathered.error().kind == render::BindGroupPreparationError::Kind::RetryNextUpdate)
      return Result::retry(std::move(material));
    return Result::error(gathered.error().to_string());
  }
  // 3.
  auto binding = lit_renderer::place_material_bind_group<M>(render, id, std::move(group), layout);
  if (!binding) return Result::retry(std::move(material));
  properties.material_layout = std::move(layout);
  auto shared = lit_renderer::material_render_properties(render, std::move(properties),
                                                         render.resource<lit_renderer::MaterialShaders<M>>().entries);
  return Result::prepared(lit_renderer::PreparedMaterial{*binding, std::move(shared)});
}

// Removing an asset frees its slot, if it held one.
template <class M>
void unload_material_binding(fw::AssetId<M> id, fw::World& render) {
  lit_renderer::unload_material_bind_group_slot<M>(id, render);
}

}  // namespace kelvo::game::materials

namespace kelvo::game::materials::detail {

// What the five types share: one bind group per material, never a
// bindless slab.
struct PerMaterialBinding {
  static std::optional<render::MaterialBindlessDescriptor> bindless_descriptor(const render::RenderDevice&) {
    return std::nullopt;
  }
};

}  // namespace kelvo::game::materials::detail

namespace kelvo::lit_renderer {

// LABEL, the shader table, the layout and the preparation of each type.
#define KELVO_GAME_MATERIAL_TRAITS(TYPE, LABEL_TEXT)                                                   \
  template <>                                                                                          \
  struct MaterialTypeTraits<TYPE> : game::materials::detail::PerMaterialBinding {                      \
    using M = TYPE;                                                                                    \
    static constexpr std::string_view LABEL = LABEL_TEXT;                                              \
    static ShaderRef shader(MaterialShaderLabel label);                                                \
    static std::vector<render::BindGroupLayoutEntry> layout_entries(const render::RenderDevice&);      \
    static MaterialPrepareResult<M> prepare(M material, fw::AssetId<M> id, fw::World& render);         \
  };

KELVO_GAME_MATERIAL_TRAITS(game::materials::ReflectionsMaterial, "Reflections")
KELVO_GAME_MATERIAL_TRAITS(game::materials::InteriorMaterial, "Interior")
KELVO_GAME_MATERIAL_TRAITS(game::materials::CloudMaterial, "CloudMaterial")
KELVO_GAME_MATERIAL_TRAITS(game::materials::RainMaterial, "RainMaterial")
KELVO_GAME_MATERIAL_TRAITS(game::materials::RiverMaterial, "RiverMaterial")
#undef KELVO_GAME_MATERIAL_TRAITS

}  // namespace kelvo::lit_renderer
