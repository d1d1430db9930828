/*
 * Connects the game materials to the lit renderer by registering embedded shaders and implementing
 * the material traits. A trait's prepare first works out the render properties, then moves the
 * material into prepare_on_device, which fetches the device and images and runs the shared
 * preparation with that type's gathering function. Reflections and Interior name their shaders by
 * fixed handles, which mean something only once register_material_shader has filled them; clouds,
 * rain and river name theirs by asset path.
 */
#include "kelvo/game/materials/material_types.hpp"

#include "fw/asset/assets.hpp"
#include "fw/core/fatal.hpp"
#include "kelvo/game/shaders/material_shaders.hpp"
#include "kelvo/lit_renderer/material/standard_material_type.hpp"
#include "kelvo/lit_renderer/plugin/material_plugin.hpp"
#include "kelvo/render/core/render_asset.hpp"
#include "kelvo/render/texture/fallback_image.hpp"
#include "kelvo/render/texture/gpu_image.hpp"

namespace kelvo::game::materials {

namespace {

// The high half is the same for all of these shaders and the low half tells them apart, so equal
// numbers give equal handles on every call. Two shaders must never share a low word.
fw::Handle<render::Shader> fixed(std::uint64_t low) {
  return fw::Handle<render::Shader>::from_uuid(fw::Uuid::from_u64_pair(0x6b656c766f5f6d61ull, low));
}

// Without the resource the answer is Forward, so a render world that never set a default still
// prepares materials.
lit_renderer::OpaqueRendererMethod renderer_default(const fw::World& render) {
  const auto* d = render.get_resource<lit_renderer::DefaultOpaqueRendererMethod>();
  return d ? d->value : lit_renderer::OpaqueRendererMethod::Forward;
}

// Neither resource is optional here: both must be in the render world before any game material is
// prepared.
lit_renderer::MaterialImages images_of(const fw::World& render) {
  return {render.resource<render::RenderAssets<render::GpuImage>>(), render.resource<render::FallbackImage>()};
}

// The extended materials override two fragment stages and the prepass
// fragment; every other stage is the base standard material's choice.
lit_renderer::ShaderRef extended_shader(lit_renderer::MaterialShaderLabel label, const fw::Handle<render::Shader>& main,
                                        const fw::Handle<render::Shader>& deferred) {
  using L = lit_renderer::MaterialShaderLabel;
  switch (label) {
    case L::MaterialFragmentShader: return lit_renderer::ShaderRef::of(main);
    case L::DeferredFragmentShader: return lit_renderer::ShaderRef::of(deferred);
    // Stages without a case go to the standard material's own table, so the extended types follow
    // its choice for them.
    default: return lit_renderer::MaterialTypeTraits<lit_renderer::StandardMaterial>::shader(label);
  }
}

// Rain, clouds and the river: one asset file for both main stages.
lit_renderer::ShaderRef asset_shader(lit_renderer::MaterialShaderLabel label, std::string_view path) {
  using L = lit_renderer::MaterialShaderLabel;
  if (label == L::MaterialVertexShader || label == L::MaterialFragmentShader)
    return lit_renderer::ShaderRef::at(std::string(path));
  // Stages other than the two main ones get the renderer's default shader, not the asset file.
  return lit_renderer::ShaderRef::default_shader();
}

// The preparation of a type whose gathering reads the device (and the
// images, for the types with textures).
template <class M, class Gather>
lit_renderer::MaterialPrepareResult<M> prepare_on_device(M material, fw::AssetId<M> id, fw::World& render,
                                                         std::vector<render::BindGroupLayoutEntry> entries,
                                                         Gather gather,
                                                         lit_renderer::MaterialRenderProperties properties) {
  const auto& device = render.resource<render::RenderDevice>();
  const lit_renderer::MaterialImages images = images_of(render);
  // The lambda cuts the four-argument gathering down to the two arguments the shared preparation
  // passes. It borrows locals of this function, which works because prepare_material_bindings
  // calls it before returning and does not keep it.
  return prepare_material_bindings(
      std::move(material), id, render, lit_renderer::MaterialTypeTraits<M>::LABEL, std::move(entries),
      [&](const M& m, render::UnpreparedBindGroup& out) { return gather(m, device, images, out); },
      std::move(properties));
}

}  // namespace

// These three low words lie below 0x0110, where the module handles start counting upwards, so no
// module can land on them.
fw::Handle<render::Shader> vehicle_surface_shader() { return fixed(0x0101); }
fw::Handle<render::Shader> ray_surface_shader() { return fixed(0x0102); }
fw::Handle<render::Shader> windows_native_shader() { return fixed(0x0103); }

namespace {

void insert_material_shader(fw::Assets<render::Shader>& shaders, const fw::Handle<render::Shader>& handle,
                            std::string_view path) {
  // The first registration wins: a shader already under this handle stays as it is, which lets
  // several plugins register the same modules.
  if (shaders.get(handle.id())) return;
  render::Shader shader;
  shader.path = std::string(path);
  // The import path is the path without its last extension: "windows-native.wesl" becomes
  // "windows-native". Folders stay in it, and a path without a dot is kept whole.
  shader.import_path = std::string(path.substr(0, path.rfind('.')));
  shader.language = render::ShaderLanguage::Wesl;
  shader.source = std::string(shaders::material_shader_source(path));
  if (!shaders.insert(handle.id(), std::move(shader))) fw::fatal("cannot register the shader " + std::string(path));
}

}  // namespace

// May be called once per material shader. The modules are walked again each time, but they get the
// same handles as before and are then skipped.
void register_material_shader(fw::App& app, const fw::Handle<render::Shader>& handle, std::string_view path) {
  auto& shaders = app.world().resource_mut<fw::Assets<render::Shader>>().write();
  insert_material_shader(shaders, handle, path);
  // The kelvo_game modules every material shader imports: without them no
  // pipeline of these shaders links, and the pipeline cache retries it
  // every other frame for ever.
  std::uint64_t next = MATERIAL_SHADER_MODULE_HANDLES;
  // The counter moves for each module in the folder, even one already stored, so a module keeps
  // its number from call to call: the first gets 0x0110, the second 0x0111. Counting only new
  // insertions would give a module a different handle on the second call. Library entries outside
  // the folder use up no number.
  for (const render::EmbeddedShader& m : shaders::material_shader_library())
    if (m.path.starts_with(MATERIAL_SHADER_MODULE_FOLDER)) insert_material_shader(shaders, fixed(next++), m.path);
}

// The shader goes in first, so the handle that the Interior traits return is already filled when
// the material plugin is added.
void InteriorMaterialPlugin::build(fw::App& app) {
  register_material_shader(app, windows_native_shader(), WINDOWS_NATIVE_SHADER_PATH);
  app.add_plugins(lit_renderer::MaterialPlugin<InteriorMaterial>{});
}

void add_game_material_plugins(fw::App& app) {
  app.add_plugins(lit_renderer::MaterialPlugin<CloudMaterial>{});
  app.add_plugins(lit_renderer::MaterialPlugin<RainMaterial>{});
  app.add_plugins(lit_renderer::MaterialPlugin<RiverMaterial>{});
  // Added through its own plugin and not as a bare MaterialPlugin, since its shader is found by
  // handle and has to be registered; the three above load theirs by path.
  app.add_plugins(InteriorMaterialPlugin{});
}

}  // namespace kelvo::game::materials

namespace kelvo::lit_renderer {

using namespace game::materials;

// The forward and deferred fragment stages use different shaders here, so a change to the look of
// one path does not reach the other.
ShaderRef MaterialTypeTraits<ReflectionsMaterial>::shader(MaterialShaderLabel label) {
  return extended_shader(label, vehicle_surface_shader(), ray_surface_shader());
}
// The device is ignored because the layout does not depend on it. prepare uses the same function,
// which keeps the layout announced for the type equal to the one its bind groups are made with.
std::vector<render::BindGroupLayoutEntry> MaterialTypeTraits<ReflectionsMaterial>::layout_entries(
    const render::RenderDevice&) {
  return reflections_layout_entries();
}
MaterialPrepareResult<ReflectionsMaterial> MaterialTypeTraits<ReflectionsMaterial>::prepare(M material,
                                                                                           fw::AssetId<M> id,
                                                                                           fw::World& render) {
  // Worked out in a statement of its own because the next one moves the material away. Inside that
  // call the order of evaluation would not be fixed, and the base could be read after the move.
  auto properties = reflections_material_properties(material, renderer_default(render));
  return prepare_on_device(std::move(material), id, render, reflections_layout_entries(), &reflections_bind_group_resources,
                           std::move(properties));
}

// One shader serves both fragment stages, so registering a single handle is enough for this type.
ShaderRef MaterialTypeTraits<InteriorMaterial>::shader(MaterialShaderLabel label) {
  return extended_shader(label, windows_native_shader(), windows_native_shader());
}
std::vector<render::BindGroupLayoutEntry> MaterialTypeTraits<InteriorMaterial>::layout_entries(
    const render::RenderDevice&) {
  return interior_layout_entries();
}
MaterialPrepareResult<InteriorMaterial> MaterialTypeTraits<InteriorMaterial>::prepare(M material, fw::AssetId<M> id,
                                                                                     fw::World& render) {
  // Read from the material before it is moved, as for the reflections.
  auto properties = interior_material_properties(material, renderer_default(render));
  return prepare_on_device(std::move(material), id, render, interior_layout_entries(), &interior_bind_group_resources,
                           std::move(properties));
}

// Vertex and fragment stage both come from this one file, so it has to contain an entry for each.
ShaderRef MaterialTypeTraits<CloudMaterial>::shader(MaterialShaderLabel label) { return asset_shader(label, "clouds.wesl"); }
std::vector<render::BindGroupLayoutEntry> MaterialTypeTraits<CloudMaterial>::layout_entries(const render::RenderDevice&) {
  return cloud_material_layout_entries();
}
MaterialPrepareResult<CloudMaterial> MaterialTypeTraits<CloudMaterial>::prepare(M material, fw::AssetId<M> id,
                                                                               fw::World& render) {
  // Takes no material: these properties are the same for every cloud material, whatever its
  // vectors hold.
  auto properties = cloud_material_properties();
  return prepare_on_device(std::move(material), id, render, cloud_material_layout_entries(), &cloud_material_bind_group_resources,
                           std::move(properties));
}

ShaderRef MaterialTypeTraits<RainMaterial>::shader(MaterialShaderLabel label) { return asset_shader(label, "rain.wesl"); }
std::vector<render::BindGroupLayoutEntry> MaterialTypeTraits<RainMaterial>::layout_entries(const render::RenderDevice&) {
  return rain_material_layout_entries();
}
MaterialPrepareResult<RainMaterial> MaterialTypeTraits<RainMaterial>::prepare(M material, fw::AssetId<M> id,
                                                                             fw::World& render) {
  auto properties = rain_material_properties();
  // The lambda fits the rain's gathering, which wants no images, to the four-argument form of
  // prepare_on_device. The image resources are still looked up there, so they must exist for rain
  // too.
  return prepare_on_device(std::move(material), id, render, rain_material_layout_entries(), [](const M& m, const render::RenderDevice& d, const MaterialImages&, render::UnpreparedBindGroup& out) {
        return rain_material_bind_group_resources(m, d, out);
      }, std::move(properties));
}

ShaderRef MaterialTypeTraits<RiverMaterial>::shader(MaterialShaderLabel label) { return asset_shader(label, "rivers.wesl"); }
std::vector<render::BindGroupLayoutEntry> MaterialTypeTraits<RiverMaterial>::layout_entries(const render::RenderDevice&) {
  return river_material_layout_entries();
}
// With no texture to wait for, a retry can come only from placing the bind group, not from the
// gathering.
MaterialPrepareResult<RiverMaterial> MaterialTypeTraits<RiverMaterial>::prepare(M material, fw::AssetId<M> id,
                                                                               fw::World& render) {
  auto properties = river_material_properties();
  // Drops the images argument, as the rain's lambda does.
  return prepare_on_device(std::move(material), id, render, river_material_layout_entries(), [](const M& m, const render::RenderDevice& d, const MaterialImages&, render::UnpreparedBindGroup& out) {
        return river_material_bind_group_resources(m, d, out);
      }, std::move(properties));
}

}  // namespace kelvo::lit_renderer
