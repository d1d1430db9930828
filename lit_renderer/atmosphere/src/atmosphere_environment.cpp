/*
 * Gives an entity with an atmosphere environment light a cube image that compute work can write,
 * and keeps the lights derived from it in step. The insert observer allocates the cube and
 * attaches the map and the generated light, the remove observer strips them again, and a system
 * copies later changes of intensity and of the lightmap flag. Size is read only on insertion, so a
 * new size takes effect when the component is inserted again.
 */
#include "kelvo/lit_renderer/atmosphere/atmosphere_environment.hpp"

#include <bit>
#include <string>
#include <vector>

#include "fw/core/log.hpp"
#include "fw/scene/light_probe.hpp"

namespace kelvo::lit_renderer {

namespace {

constexpr const char* LOG_TARGET = "volmar_pbr::atmosphere::environment";

// Built by appending to one string: GCC 12 at -O2 warns of an overlapping
// copy in `"[" + std::string`.
std::string size_text(fw::UVec2 s) {
  std::string text = "[";
  text += std::to_string(s.x);
  text += ", ";
  text += std::to_string(s.y);
  text += "]";
  return text;
}

}  // namespace

// Rounds each axis up on its own: 500 by 512 becomes 512 by 512, and 0 or 1 becomes 1, so no axis
// ends up empty. std::bit_ceil needs a result that fits 32 bits, so an axis must not exceed 2^31.
fw::UVec2 atmosphere_environment_map_size(fw::UVec2 requested) {
  auto up = [](std::uint32_t v) { return v <= 1 ? 1u : std::bit_ceil(v); };
  return {up(requested.x), up(requested.y)};
}

fw::Image atmosphere_environment_map_image(fw::UVec2 size) {
  // One Rgba16Float texel is four 16-bit channels, hence 8 bytes.
  const std::vector<std::uint8_t> zero(8, 0);
  fw::Image image = fw::Image::new_fill({size.x, size.y, 6}, fw::TextureDimension::D2, zero,
                                        fw::TextureFormat::Rgba16Float, fw::RenderAssetUsages::all());
  // Storage use lets a compute shader write the faces, and texture use lets them be sampled
  // afterwards.
  image.texture_descriptor.usage = fw::TextureUsages::from_bits(fw::texture_usages::COPY_SRC.bits |
                                                                fw::texture_usages::TEXTURE_BINDING.bits |
                                                                fw::texture_usages::STORAGE_BINDING.bits);
  fw::TextureViewDescriptor view;
  view.dimension = fw::TextureViewDimension::Cube;
  image.texture_view_descriptor = view;
  return image;
}

// Rounds up so that a partial 8 by 8 tile still gets a group: 512 gives 64 groups, 4 gives 1. The
// six in z match the six cube faces.
fw::UVec3 environment_probe_workgroups(fw::UVec2 size) { return {(size.x + 7) / 8, (size.y + 7) / 8, 6}; }

void setup_atmosphere_environment_map(fw::On<fw::Insert, fw::AtmosphereEnvironmentMapLight> on,
                                      AtmosphereEnvironmentLights lights, fw::Commands commands,
                                      fw::ResMut<fw::Assets<fw::Image>> images) {
  const fw::Entity entity = on.target();
  auto found = lights.get(entity);
  if (!found) return;
  auto [light_ref, existing] = *found;
  const fw::AtmosphereEnvironmentMapLight* light = &light_ref;
  // Queued ahead of the inserts below, so it takes away the older cube and its lights but not the
  // new ones.
  if (existing)
    commands.entity(entity).remove<AtmosphereEnvironmentMap, fw::GeneratedEnvironmentMapLight, fw::EnvironmentMapLight>();
  const fw::UVec2 size = atmosphere_environment_map_size(light->size);
  if (size.x != light->size.x || size.y != light->size.y)
    FW_WARN(LOG_TARGET, "Non-power-of-two AtmosphereEnvironmentMapLight size {}, correcting to {}", size_text(light->size),
            size_text(size));
  fw::Handle<fw::Image> handle = images.write().add(atmosphere_environment_map_image(size));
  fw::GeneratedEnvironmentMapLight generated;
  generated.environment_map = handle;
  generated.intensity = light->intensity;
  generated.affects_lightmapped_mesh_diffuse = light->affects_lightmapped_mesh_diffuse;
  // The generated light already holds its own copy of the handle, so this one can be moved; both
  // components refer to the same image.
  commands.entity(entity).insert(AtmosphereEnvironmentMap{std::move(handle), size});
  commands.entity(entity).insert(std::move(generated));
}

void clear_atmosphere_environment_map(fw::On<fw::Remove, fw::AtmosphereEnvironmentMapLight> on, fw::Commands commands) {
  commands.entity(on.target()).remove<AtmosphereEnvironmentMap, fw::GeneratedEnvironmentMapLight, fw::EnvironmentMapLight>();
}

void sync_atmosphere_environment_map_light(AtmosphereEnvironmentLightSync lights) {
  for (auto [light, generated, made] : lights) {
    // Compares through read access and calls write() only on a difference, so equal values cause
    // no write.
    if (generated && ((**generated).intensity != light.intensity ||
                      (**generated).affects_lightmapped_mesh_diffuse != light.affects_lightmapped_mesh_diffuse)) {
      fw::GeneratedEnvironmentMapLight& g = (*generated).write();
      g.intensity = light.intensity;
      g.affects_lightmapped_mesh_diffuse = light.affects_lightmapped_mesh_diffuse;
    }
    // The observer removed any earlier environment-map light when the sky
    // light came, so one present now was made from the generated cube.
    if (made && ((**made).intensity != light.intensity ||
                 (**made).affects_lightmapped_mesh_diffuse != light.affects_lightmapped_mesh_diffuse)) {
      fw::EnvironmentMapLight& m = (*made).write();
      m.intensity = light.intensity;
      m.affects_lightmapped_mesh_diffuse = light.affects_lightmapped_mesh_diffuse;
    }
  }
}

}  // namespace kelvo::lit_renderer
