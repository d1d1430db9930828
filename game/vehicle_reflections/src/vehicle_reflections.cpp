/*
 * Chooses how wet streets reflect the city for the current weather, graphics settings and view
 * focus, and gives street entities shared reflection materials in place of their standard ones. At
 * start-up the embedded texel block becomes a cube-array image held as a resource. In each later
 * pass the street system derives a mode, a site key and shader parameters, rewrites the cached
 * materials when the derived state differs from the one last applied, and then converts newly
 * added streets. The cache, keyed by source material id, and the running counts live in state
 * local to that system.
 */
#include "kelvo/game/vehicle_reflections/vehicle_reflections.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "fw/core/fatal.hpp"
#include "kelvo/game/materials/material_types.hpp"
#include "kelvo/game/render_assets/city_look.hpp"
#include "kelvo/game/scenery/site_key.hpp"
#include "kelvo/lit_renderer/mesh_material.hpp"
#include "kelvo/lit_renderer/plugin/material_plugin.hpp"

extern "C" {
// The arrays have no bound here: the size comes from subtracting the two addresses, the second
// being one past the last byte.
extern const std::uint8_t kelvo_city_views_begin[];
extern const std::uint8_t kelvo_city_views_end[];
}

namespace kelvo::game::vehicle_reflections {

namespace {

fw::Vec4 vec(const std::array<float, 4>& v) { return {v[0], v[1], v[2], v[3]}; }

ReflectionsMaterial street_material(const lit_renderer::StandardMaterial& source, const StreetParameters& p,
                                    const std::optional<fw::Handle<fw::Image>>& city_views) {
  ReflectionsMaterial m;
  m.base = source;
  // An unset method keeps the one copied from the source material, so a dry street without ray
  // tracing renders by the method its source asks for.
  if (p.method) m.base.opaque_render_method = *p.method;
  m.extension.blend = p.blend;
  m.extension.response = p.response;
  m.extension.optics = p.optics;
  m.extension.probe_layers = p.probe_layers;
  m.extension.city_views = city_views;
  return m;
}

}  // namespace

std::span<const std::uint8_t> city_views_texels() {
  return {kelvo_city_views_begin, static_cast<std::size_t>(kelvo_city_views_end - kelvo_city_views_begin)};
}

fw::Image city_views_image(std::span<const std::uint8_t> texels) {
  using namespace materials;
  // The texels are copied into a vector that the image owns; the embedded block itself is only
  // read.
  fw::Image image = fw::Image::create({CITY_VIEW_SIZE, CITY_VIEW_SIZE, CITY_VIEW_LAYERS}, fw::TextureDimension::D2,
                                      std::vector<std::uint8_t>(texels.begin(), texels.end()),
                                      fw::TextureFormat::Rgba8Unorm, fw::RenderAssetUsages::RENDER_WORLD, CITY_VIEW_MIPS);
  // Each layer's whole mip chain is stored before the next layer begins. Read in the other order,
  // faces and mip levels would be mixed up.
  image.data_order = fw::TextureDataOrder::LayerMajor;
  image.texture_descriptor.usage =
      fw::texture_usages::TEXTURE_BINDING | fw::texture_usages::COPY_SRC | fw::texture_usages::COPY_DST;
  // The texture is created as plain 2D layers; this view is what groups them in sixes, so 90
  // layers read as 15 cubes.
  fw::TextureViewDescriptor view;
  view.dimension = fw::TextureViewDimension::CubeArray;
  image.texture_view_descriptor = view;
  fw::SamplerDescriptor sampler;
  sampler.mag_filter = sampler.min_filter = sampler.mipmap_filter = fw::FilterMode::Linear;
  sampler.address_mode_u = sampler.address_mode_v = sampler.address_mode_w = fw::AddressMode::ClampToEdge;
  sampler.lod_min_clamp = 0.0f;
  // The limit lies far above the last mip level, so the sampler cuts off none of the chain.
  sampler.lod_max_clamp = 32.0f;
  sampler.anisotropy_clamp = 1;
  image.sampler = fw::ImageSampler::descriptor(sampler);
  return image;
}

void setup_city_views(fw::Commands commands, fw::ResMut<fw::Assets<fw::Image>> images) {
  commands.insert_resource(CityViews{images.write().add(city_views_image(city_views_texels()))});
}

float street_wetness(Weather weather) {
  switch (weather) {
    case Weather::AfterRain: return 0.57f;
    case Weather::Rain: return 1.0f;
    default: return 0.0f;
  }
}

// Picks at most one of two ways to reflect: the city-view cubes (first field) or screen space
// (second field). The cubes need a wet street, reflections switched on and no ray tracing. In rain
// with screen space permitted, Balanced gives {true, 0}, while Ultra gives {false, 1}, whatever
// the weather or the ray tracing setting.
StreetMode street_mode(const graphics::SceneGraphics& scene, float wetness) {
  const bool reflections = scene.effective.reflections;
  const bool ray_traced = scene.ray_traced_reflections;
  if (!scene.screen_space_reflections) return {wetness > 0.0f && reflections && !ray_traced, 0};
  if (!reflections) return {false, 0};
  // The camera draws screen-space reflections at these profiles.
  if (scene.tier == engine::QualityProfile::Power || scene.tier == engine::QualityProfile::Ultra) return {false, 1};
  // Reflections are known to be on here, so only wetness and ray tracing are left to test.
  return {wetness > 0.0f && !ray_traced, 0};
}

StreetParameters street_parameters(std::uint64_t key, float wetness, bool enable, bool ray_traced) {
  const render_assets::CityViewReflection r = render_assets::city_view_reflection(key);
  const bool wet_traced = wetness > 0.0f && ray_traced;
  StreetParameters p;
  p.blend = vec(r.blend);
  // The fourth component carries the wetness negated: -0.57 after rain, -1 in rain. It is 0 when
  // neither the cubes nor ray tracing is in use, even on a wet street.
  p.response = {r.tint[0], r.tint[1], r.tint[2], ray_traced || enable ? -wetness : 0.0f};
  p.optics = {0.0f, 0.0f, 0.0f, 0.0f};
  p.probe_layers = vec(r.layers);
  // Traced reflections reach a wet street through the G-buffer.
  if (wet_traced || enable)
    p.method = wet_traced ? lit_renderer::OpaqueRendererMethod::Deferred : lit_renderer::OpaqueRendererMethod::Forward;
  return p;
}

// Packs the inputs into small fields that can be compared, so that one inequality test decides
// whether the shared materials need rewriting.
StreetReflectionState street_state(const StreetMode& mode, std::uint64_t key, float wetness, std::uint8_t detail_level,
                                   bool ray_traced) {
  StreetReflectionState s;
  s.screen_space = mode.screen_space;
  // Lowest byte first: byte 0 holds bits 0 to 7 of the key.
  for (unsigned i = 0; i < s.key.size(); ++i) s.key[i] = static_cast<std::uint8_t>(key >> (8 * i));
  // Rounded to whole percent and held within a byte: 0.57 is stored as 57.
  s.wetness_percent = static_cast<std::uint8_t>(std::clamp(std::lround(wetness * 100.0f), 0l, 255l));
  s.detail_level = detail_level;
  s.ray_traced = ray_traced;
  return s;
}

std::vector<std::pair<fw::Entity, fw::Handle<ReflectionsMaterial>>> update_street_reflections(
    const StreetInputs& in, StreetReflections& state, const fw::Assets<lit_renderer::StandardMaterial>& standard,
    fw::Assets<ReflectionsMaterial>& reflections, const std::optional<fw::Handle<fw::Image>>& city_views,
    std::span<const std::pair<fw::Entity, world::StandardMaterialHandle>> added) {
  // 1 to 4.
  const float wetness = street_wetness(in.weather);
  const bool ray_traced = in.scene.ray_traced_reflections;
  const StreetMode mode = street_mode(in.scene, wetness);
  const std::uint64_t key = nearest_sites_key(mode.enable, in.focus, static_cast<std::uint8_t>(in.weather));
  const StreetParameters params = street_parameters(key, wetness, mode.enable, ray_traced);
  // 5, 6.
  const StreetReflectionState next = street_state(mode, key, wetness, in.detail_level, ray_traced);
  // Nothing has been applied before the first call, and an empty optional differs from every
  // state, so even an all-zero state counts as a change then.
  if (state.applied != next) {
    state.applied = next;
    for (const auto& [source_id, handle] : state.cache) {
      const lit_renderer::StandardMaterial* source = standard.get(source_id);
      // Both assets must still exist before they are dereferenced; an entry that lacks either is
      // passed over and not counted.
      if (!source || !reflections.get(handle.id())) continue;
      *reflections.get_mut(handle.id()) = street_material(*source, params, city_views);
      ++state.materials_written;
    }
  }
  // 7.
  std::vector<std::pair<fw::Entity, fw::Handle<ReflectionsMaterial>>> out;
  // Comes after the rewrite, so a cached material handed out here already has the current
  // parameters, and a new one is built with the same values.
  for (const auto& [entity, material] : added) {
    const lit_renderer::StandardMaterial* source = standard.get(material.id());
    if (!source) continue;
    auto it = state.cache.find(material.id());
    // Two new streets with one source give one material written and two streets converted: the
    // second finds the entry the first made.
    if (it == state.cache.end()) {
      it = state.cache.emplace(material.id(), reflections.add(street_material(*source, params, city_views))).first;
      ++state.materials_written;
    }
    out.emplace_back(entity, it->second);
    ++state.streets_converted;
  }
  return out;
}

void apply_street_reflections(fw::Commands commands, fw::Res<Weather> weather,
                              fw::Res<graphics::SceneGraphics> scene, fw::Res<ViewFocus> focus,
                              fw::Option<fw::Res<CityViews>> city_views,
                              fw::Res<fw::Assets<lit_renderer::StandardMaterial>> standard,
                              fw::ResMut<fw::Assets<ReflectionsMaterial>> reflections,
                              fw::Query<std::tuple<fw::Entity, const StreetSurface&>, fw::Added<StreetSurface>> added,
                              fw::Option<fw::ResMut<StreetReflectionCounts>> counts,
                              fw::Local<StreetReflections> state) {
  std::vector<std::pair<fw::Entity, world::StandardMaterialHandle>> fresh;
  for (auto [entity, street] : added) fresh.emplace_back(entity, street.material);
  // No city-materials detail byte is kept by the city world yet: 0.
  const StreetInputs in{.weather = *weather, .scene = *scene, .detail_level = 0, .focus = focus->focus};
  std::optional<fw::Handle<fw::Image>> views;
  if (city_views) views = (*city_views)->image;
  // Remembers the running count so that the comparison after the call shows whether any material
  // was added or rewritten.
  const std::uint64_t written = state->materials_written;
  // Through the bypass: the store marks each material it hands out, and the
  // resource is marked only when something was written.
  auto insertions = update_street_reflections(in, *state, *standard, reflections.bypass_change_detection(), views, fresh);
  if (state->materials_written != written) reflections.set_changed();
  for (auto& [entity, handle] : insertions)
    commands.entity(entity).insert(lit_renderer::MeshMaterial3d<ReflectionsMaterial>{std::move(handle)});
  // Copies running totals, not the numbers for this frame; the system works the same without the
  // resource.
  if (counts) {
    auto& c = (*counts).write();
    c.materials_written = state->materials_written;
    c.streets_converted = state->streets_converted;
  }
}

void VehicleReflectionPlugin::build(fw::App& app) {
  // 1.
  materials::register_material_shader(app, materials::vehicle_surface_shader(), materials::VEHICLE_SURFACE_SHADER_PATH);
  materials::register_material_shader(app, materials::ray_surface_shader(), materials::RAY_SURFACE_SHADER_PATH);
  // 2, 3: adding a plugin to a finished application stops the program.
  app.add_plugins(lit_renderer::MaterialPlugin<ReflectionsMaterial>{});
  // 4, 5.
  app.add_systems(fw::Startup{}, fw::system("kelvo_game::vehicle_reflections::setup_city_views", &setup_city_views));
  // PostUpdate follows the frame's Update, so weather and settings changed there take effect in
  // the same frame.
  app.add_systems(fw::PostUpdate{}, fw::system("kelvo_game::vehicle_reflections::apply_street_reflections",
                                               &apply_street_reflections));
}

}  // namespace kelvo::game::vehicle_reflections
