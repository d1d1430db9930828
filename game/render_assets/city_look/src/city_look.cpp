/*
 * Turns quality figures, weather, artificial light and a packed reflection key into surface
 * settings and window-glass values, and writes them into the city's cached materials.
 * update_city_surfaces gathers the inputs and passes them to update_city_look, which deals with
 * the window materials first and the part materials second. Each half compares its inputs with
 * remembered state and writes nothing when they match. Images are made when the surface level
 * first needs them and stay in CitySurfaces when it drops, so the level decides what a material
 * uses, not what is held.
 */
#include "kelvo/game/render_assets/city_look.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <utility>

#include "fw/core/fatal.hpp"
#include "kelvo/game/render_assets/baked_pack_layout.hpp"
#include "kelvo/game/render_assets/baked_texture_pack.hpp"
#include "kelvo/game/scene_look/sky_light.hpp"
#include "kelvo/game/scenery/site_key.hpp"

namespace kelvo::game::render_assets {
namespace {

// Level 2 relieves only the largest surfaces: streets, walls and plazas.
constexpr std::array<std::uint64_t, 3> LEVEL2_DEPTH_KINDS{2, 7, 10};

// A kind without an image gives nullopt, which is normal: at level 1, for instance, no depth image
// need exist yet.
std::optional<world::ImageHandle> image_of(const std::map<std::uint64_t, world::ImageHandle>& images,
                                           std::uint64_t kind) {
  const auto it = images.find(kind);
  return it == images.end() ? std::nullopt : std::optional(it->second);
}

// emplace leaves a kind that is already present untouched. The caller runs this while the map is
// empty, so the images are not collected again on later changes.
void make_response_images(world::CitySurfaces& surfaces, fw::Assets<fw::Image>& images) {
  for (auto& [kind, handle] : world::collect_surface_response_images(images, RELIEF_KINDS))
    surfaces.response_images.emplace(kind, std::move(handle));
}

void make_terrain_map(world::CitySurfaces& surfaces, fw::Assets<fw::Image>& images, const BakedRows& baked) {
  std::optional<fw::Image> image = baked(BAKED_TERRAIN_LIGHT_ROW, false, true);
  // The image is dereferenced next, so a missing row has to stop the program here.
  if (!image) fw::fatal("baked Kelvo terrain lighting");
  surfaces.terrain_map = images.add(std::move(*image));
}

void make_depth_images(world::CitySurfaces& surfaces, std::uint8_t level, fw::Assets<fw::Image>& images,
                       const BakedRows& baked) {
  for (const std::uint64_t kind : depth_kinds(level)) {
    // Kinds made at an earlier level keep their image, so a rise from level 2 to 3 bakes just the
    // kinds still lacking one, and no duplicate enters the store.
    if (surfaces.depth_images.contains(kind)) continue;
    // Rows are addressed in strides of four per kind, with depth at offset 3: kinds 2, 7 and 10
    // read rows 11, 31 and 43.
    std::optional<fw::Image> image = baked(static_cast<std::uint32_t>(4 * kind + 3), false, false);
    if (!image) fw::fatal("baked Kelvo surface depth");
    surfaces.depth_images.emplace(kind, images.add(std::move(*image)));
  }
}

// Reads the settings and images out of surfaces, so both must be up to date before the call.
void adjust_part_materials(const world::CitySurfaces& surfaces,
                           fw::Assets<lit_renderer::StandardMaterial>& materials) {
  for (const auto& [info, handle] : surfaces.part_materials) {
    // This filter comes before get_mut because handing a material out marks it as changed; other
    // kinds keep the material they were created with.
    if (std::find(ADJUSTED_KINDS.begin(), ADJUSTED_KINDS.end(), info.kind) == ADJUSTED_KINDS.end()) continue;
    lit_renderer::StandardMaterial* material = materials.get_mut(handle);
    // A handle whose material has been removed from the store is skipped.
    if (!material) continue;
    // The depth image is passed whatever the level is. After a drop from level 3 to 2, kind 4
    // still has its image in the map, and the level in the settings is what makes its material
    // drop it.
    world::apply_part_surface(surfaces.surface_settings, info, *material, surfaces.terrain_map,
                              image_of(surfaces.response_images, info.kind),
                              image_of(surfaces.depth_images, info.kind));
  }
}

// Captured-light share (A) and tint (R, G, B) per weather code, daylight
// to rain.
struct WeatherReflection {
  float share, red, green, blue;
};
// Rows are indexed by the numeric value of Weather, so their order must follow the enum: row 4 is
// night and row 6 is rain.
constexpr std::array<WeatherReflection, WEATHER_PRESET_COUNT> WEATHER_REFLECTION{{
    {.share = 0.83f, .red = 1.0f, .green = 0.99f, .blue = 0.96f},
    {.share = 0.73f, .red = 1.0f, .green = 0.9f, .blue = 0.84f},
    {.share = 0.73f, .red = 1.0f, .green = 0.84f, .blue = 0.73f},
    {.share = 0.54f, .red = 1.0f, .green = 0.98f, .blue = 0.93f},
    {.share = 0.06f, .red = 0.73f, .green = 0.84f, .blue = 1.0f},
    {.share = 0.97f, .red = 0.93f, .green = 0.96f, .blue = 1.0f},
    {.share = 0.4f, .red = 0.93f, .green = 0.96f, .blue = 1.0f},
}};

// (wetness, mist) of the glass by weather preset.
std::pair<float, float> glass_weather(Weather weather) {
  switch (weather) {
    case Weather::Haze: return {0.0f, 0.56f};
    case Weather::AfterRain: return {0.57f, 0.39f};
    case Weather::Rain: return {1.0f, 0.83f};
    case Weather::Night:
    case Weather::Daylight:
    case Weather::Sunrise:
    case Weather::Sunset: break;
  }
  return {0.0f, 0.0f};
}

// Byte 0 is the least significant. i must stay below 8, since a shift by 64 or more is undefined.
std::uint8_t key_byte(std::uint64_t key, unsigned i) { return static_cast<std::uint8_t>(key >> (8 * i)); }

}  // namespace

QualityFigures quality_figures(const engine::DynamicQualityController& controller) {
  return {.tier = controller.tier(),
          .tier_scale = controller.tier_scale(),
          .pressure_scale = controller.pressure_scale(),
          .pressure_limit = controller.pressure_limit()};
}

// The checks run from the strongest restriction to the weakest, and min can lower a tier but not
// raise it. Tier 3 gives level 3 without pressure, 2 once the limit falls to 40, and 1 once the
// scale falls to 0.5; tier 1 under the first step stays at 1.
std::uint8_t surface_level(const QualityFigures& q) {
  if (q.tier_scale < 0.8f) return 0;
  if (q.pressure_scale < 0.75f) return std::min<std::uint8_t>(q.tier, 1);
  if (q.pressure_limit < 80.0f) return std::min<std::uint8_t>(q.tier, 2);
  return q.tier;
}

std::uint8_t light_level_of(float artificial_light) {
  const float scaled = std::round(artificial_light * 120.0f);
  // Written as a negated comparison so that NaN, which fails every ordering test, also gives 0.
  if (!(scaled > 0.0f)) return 0;
  // Clamped before the cast, because converting an out-of-range float to an integer is undefined.
  // A light of 0.14 scales to 16.8 and gives 17; 2.125 reaches 255 exactly.
  return scaled >= 255.0f ? 255 : static_cast<std::uint8_t>(scaled);
}

// The result is both the change key for update_city_look and the input to the part materials. The
// first byte follows the tier, not the level: tier 3 held to level 2 in rain at light 17 gives {1,
// 2, 6, 17}.
world::SurfaceSettings city_surface_settings(std::uint8_t tier, std::uint8_t level, Weather weather,
                                             std::uint8_t light_level) {
  return {static_cast<std::uint8_t>(tier == 3 ? 1 : 0), level, static_cast<std::uint8_t>(weather), light_level};
}

std::span<const std::uint64_t> depth_kinds(std::uint8_t level) {
  if (level >= 3) return RELIEF_KINDS;
  if (level == 2) return LEVEL2_DEPTH_KINDS;
  // Levels 0 and 1 get an empty span, so make_depth_images does nothing for them.
  return {};
}

CityViewReflection city_view_reflection(std::uint64_t reflection_key) {
  // Byte 3 counts in fortieths, bytes 4 and 5 in twentieths. The formulas below rely on fractions
  // from 0 to 1, so the packed bytes must not exceed 40 and 20; nothing is clamped here.
  const float b = static_cast<float>(key_byte(reflection_key, 3)) / 40.0f;
  const float p = static_cast<float>(key_byte(reflection_key, 4)) / 20.0f;
  const float s = static_cast<float>(key_byte(reflection_key, 5)) / 20.0f;
  // The key's weather byte is a preset code; anything else reads as daylight.
  const std::uint8_t code = key_byte(reflection_key, 0);
  const WeatherReflection& w = WEATHER_REFLECTION[code < WEATHER_PRESET_COUNT ? code : 0];
  const std::uint8_t i1 = key_byte(reflection_key, 1), i2 = key_byte(reflection_key, 2);
  // No second site (or reflections off): analytic sky only.
  const float strength = i1 == i2 ? 0.0f : 0.76f * p + 0.24f;
  CityViewReflection out;
  // The first two weights sum to 1. For daylight with bytes 3 to 5 at 20, 10 and 20 and two
  // different sites, strength is 0.76 * 0.5 + 0.24 = 0.62, so the last value is (0.83 + 0.13) *
  // 0.62 = 0.5952.
  out.blend = {1.0f - b, b, 0.0f, (w.share * s + 0.13f) * strength};
  // Mixes from a fixed bluish tint at s = 0 to the weather row's tint at s = 1. Night at s = 0.25
  // has red 0.73 * 0.25 + 0.64 * 0.75 = 0.6625.
  out.tint = {w.red * s + 0.64f * (1.0f - s), w.green * s + 0.78f * (1.0f - s), w.blue * s + (1.0f - s)};
  // The last value shrinks as p grows: 2.8 at p = 0, 1.4 at 0.5 and 0 at 1.
  out.layers = {static_cast<float>(i1), static_cast<float>(i2), 0.0f, 2.8f * (1.0f - p)};
  return out;
}

WindowInteriorLook window_interior_look(std::uint8_t light_level, bool tier3, Weather weather,
                                        std::uint64_t reflection_key, bool ray_traced_reflections,
                                        engine::QualityProfile scene_quality) {
  // Wetness and mist follow the weather argument, while the reflection row follows the key's own
  // weather byte. The two can differ: key 0 in rain reads row 0.
  const auto [wetness, mist] = glass_weather(weather);
  const CityViewReflection r = city_view_reflection(reflection_key);
  WindowInteriorLook out;
  out.look = {static_cast<float>(light_level) / 120.0f, tier3 ? 1.0f : 0.0f, wetness, mist};
  out.reflection_blend = r.blend;
  out.reflection_tint = {r.tint[0], r.tint[1], r.tint[2], 0.0f};
  out.reflection_layers = r.layers;
  // The smoother glass needs both conditions; ray tracing at a lower scene quality stays at 0.29.
  out.perceptual_roughness = ray_traced_reflections && scene_quality == engine::QualityProfile::Ultra ? 0.1f : 0.29f;
  out.ray_traced_reflections = ray_traced_reflections;
  return out;
}

// Returning true also records the new key and flag, so a second call with the same key, flag and
// settings is not due, and the caller should act on the first.
bool window_look_due(WindowLookState& state, const world::SurfaceSettings& next,
                     const world::SurfaceSettings& stored, std::uint64_t reflection_key, bool ray_traced) {
  // Six bytes are compared; a change confined to bytes 6 and 7 does not make the look due.
  std::array<std::uint8_t, 6> key{};
  for (unsigned i = 0; i < key.size(); ++i) key[i] = key_byte(reflection_key, i);
  const std::uint8_t flag = ray_traced ? 1 : 0;
  // A fresh state matches no real input, not even key 0 with the flag off, so the first run is
  // due.
  if (next == stored && key == state.key && flag == state.ray_traced) return false;
  state.key = key;
  state.ray_traced = flag;
  return true;
}

std::size_t write_window_materials(const WindowInteriorLook& look, const world::CitySurfaces& surfaces,
                                   fw::Assets<windows::InteriorMaterial>& materials) {
  // These pointers refer into surfaces, which must not change its handles while the list is in
  // use.
  std::vector<const world::InteriorMaterialHandle*> handles;
  if (surfaces.surface_material) handles.push_back(&*surfaces.surface_material);
  for (const auto& h : surfaces.facade_materials) handles.push_back(&h);
  const auto vec = [](const std::array<float, 4>& v) { return fw::Vec4(v[0], v[1], v[2], v[3]); };
  std::size_t written = 0;
  for (const world::InteriorMaterialHandle* h : handles) {
    windows::InteriorMaterial* m = materials.get_mut(*h);
    if (!m) continue;
    m->extension.look = vec(look.look);
    m->extension.reflection_blend = vec(look.reflection_blend);
    m->extension.reflection_tint = vec(look.reflection_tint);
    m->extension.reflection_layers = vec(look.reflection_layers);
    m->extension.ray_traced_reflections = look.ray_traced_reflections;
    m->base.perceptual_roughness = look.perceptual_roughness;
    // Counts materials found, not handles: three handles with one material removed give 2.
    ++written;
  }
  return written;
}

bool update_city_look(const CityLookInputs& in, WindowLookState& windows, world::CitySurfaces& surfaces,
                      fw::Assets<fw::Image>& images, fw::Assets<lit_renderer::StandardMaterial>& materials,
                      const BakedRows& baked, fw::Assets<windows::InteriorMaterial>* interiors,
                      std::size_t* window_writes) {
  const std::uint8_t level = surface_level(in.quality);
  const world::SurfaceSettings next = city_surface_settings(in.quality.tier, level, in.weather, in.light_level);
  // Must run before the new settings are stored below; afterwards next would equal the stored
  // value and a change of weather or light would go unnoticed here.
  if (window_look_due(windows, next, surfaces.surface_settings, in.reflection_key, in.ray_traced_reflections) &&
      interiors) {
    const WindowInteriorLook look = window_interior_look(in.light_level, in.quality.tier == 3, in.weather,
                                                         in.reflection_key, in.ray_traced_reflections, in.scene_quality);
    const std::size_t n = write_window_materials(look, surfaces, *interiors);
    if (window_writes) *window_writes += n;
  }
  // The return value covers the settings, images and part materials. Window writes are reported
  // through window_writes, so a changed key alone still returns false.
  if (next == surfaces.surface_settings) return false;
  if (level >= 1 && surfaces.response_images.empty()) make_response_images(surfaces, images);
  if (level >= 2 && !surfaces.terrain_map) make_terrain_map(surfaces, images, baked);
  make_depth_images(surfaces, level, images, baked);
  // Stored before the part materials are adjusted, because that step reads the settings from
  // surfaces.
  surfaces.surface_settings = next;
  adjust_part_materials(surfaces, materials);
  return true;
}

void update_city_surfaces(fw::Res<engine::DynamicQualityController> controller, fw::Res<Weather> weather,
                          fw::Res<graphics::SceneGraphics> scene, fw::Res<ViewFocus> focus,
                          fw::Option<fw::ResMut<world::CitySurfaces>> surfaces,
                          fw::ResMut<fw::Assets<fw::Image>> images,
                          fw::ResMut<fw::Assets<lit_renderer::StandardMaterial>> materials,
                          fw::Option<fw::ResMut<fw::Assets<windows::InteriorMaterial>>> interiors,
                          fw::Option<fw::ResMut<WindowLookWrites>> writes, fw::Local<WindowLookState> windows) {
  // The surfaces resource is absent until the city is built, and until then there is nothing to
  // update.
  if (!surfaces) return;
  const CityLookInputs in{
      .quality = quality_figures(*controller),
      .weather = *weather,
      .light_level = light_level_of(artificial_light_level(*weather)),
      .reflection_key =
          nearest_sites_key(scene->effective.reflections, focus->focus, static_cast<std::uint8_t>(*weather)),
      .ray_traced_reflections = scene->ray_traced_reflections,
      .scene_quality = scene->tier,
  };
  // The window materials are taken for writing only when due: the store
  // marks each material it hands out as changed.
  std::size_t window_writes = 0;
  fw::Assets<windows::InteriorMaterial>* interior_store = interiors ? &(*interiors).bypass_change_detection() : nullptr;
  // Written through the bypass: only a real change of the settings marks
  // the resource (the stores mark each asset they add or hand out).
  if (update_city_look(in, *windows, (*surfaces).bypass_change_detection(), images.bypass_change_detection(),
                       materials.bypass_change_detection(), &baked_image, interior_store, &window_writes)) {
    (*surfaces).set_changed();
    images.set_changed();
    materials.set_changed();
  }
  // A count above zero implies that the interior store was present, so the dereference holds.
  if (window_writes > 0) {
    (*interiors).set_changed();
    // The counter resource is optional and accumulates over runs.
    if (writes) (*writes).write().materials += window_writes;
  }
}

}  // namespace kelvo::game::render_assets
