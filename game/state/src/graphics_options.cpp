/*
 * Turns the player's graphics options, given as JSON text, into the settings the scene runs with.
 * parse_graphics_options reads the text into overrides, and queue_graphics_options leaves them in
 * GRAPHICS_OPTIONS until apply_graphics_options takes them. That step calls
 * compute_scene_graphics, which lays the overrides over the defaults of the quality tier and
 * switches off effects the device can't run. The caller keeps the apply state, the current
 * overrides and the scene between calls.
 */
#include "kelvo/game/state/graphics_options.hpp"

#include <algorithm>

#include "kelvo/game/json/reader.hpp"
#include "kelvo/game/state/slots.hpp"

namespace kelvo::game::graphics {
namespace {

using json::Reader;

// A non-negative integer written without fraction or exponent; anything
// else (or a value of another kind) is skipped and gives none. False only
// when the text is not well-formed JSON.
bool read_plain_integer(Reader& r, std::optional<double>& out) {
  // Clearing first means that when a key is repeated, a later value of the wrong kind also wipes
  // the earlier one.
  out.reset();
  const char c = r.peek();
  // A leading minus sign ends up here too, so -5 counts as not given and is not clamped to the
  // lower limit.
  if (c < '0' || c > '9') return r.skip_value();
  const std::size_t begin = r.offset();
  double v = 0.0;
  if (!r.read_f64(v)) return false;
  const std::string_view token = r.text().substr(begin, r.offset() - begin);
  // The check needs the written text because the parsed double can't tell the forms apart: 500 is
  // kept, while 500.0 and 5e2 are dropped. Dropping still returns true, since the JSON itself is
  // well formed.
  if (token.find_first_of(".eE") != std::string_view::npos) return true;
  out = v;
  return true;
}

bool read_flag(Reader& r, std::optional<bool>& out) {
  out.reset();
  const char c = r.peek();
  if (c != 't' && c != 'f') return r.skip_value();
  bool v = false;
  if (!r.read_bool(v)) return false;
  out = v;
  return true;
}

// Clamping happens in double, before the narrowing cast, so a huge number can't overflow the small
// integer type: a view range of 100000 becomes 800. A missing number stays missing.
template <class T>
std::optional<T> clamped(std::optional<double> n, double lo, double hi) {
  if (!n) return std::nullopt;
  return static_cast<T>(std::clamp(*n, lo, hi));
}

// Only Eco and Ultra depend on the device flags. Balanced and Power name just two fields and take
// the others from the member initialisers of GraphicsOptions, so editing those initialisers
// changes both tiers.
GraphicsOptions tier_defaults(engine::QualityProfile tier, bool adv, bool ao, bool webgpu, bool raylit,
                              bool selection_auto) {
  switch (tier) {
    case engine::QualityProfile::Eco:
      return GraphicsOptions{.view_range = 280,
                             .motion_blur = 0,
                             .anti_aliasing = 0,
                             .cloud_quality = 1,
                             .shadows = false,
                             .contact_shadows = false,
                             .ambient_occlusion = false,
                             .reflections = raylit && selection_auto,
                             .volumetric_lighting = false,
                             .depth_of_field = false,
                             .bloom = false};
    case engine::QualityProfile::Balanced:
      return GraphicsOptions{.view_range = 500, .cloud_quality = 2};
    case engine::QualityProfile::Power:
      return GraphicsOptions{.view_range = 600, .cloud_quality = 3};
    case engine::QualityProfile::Ultra:
    case engine::QualityProfile::Auto:  // never applied; read as Ultra
      // Ultra picks anti-aliasing 3 only with advanced effects on a backend other than WebGPU,
      // else 2.
      return GraphicsOptions{.view_range = 700,
                             .motion_blur = 0,
                             .anti_aliasing = static_cast<std::uint8_t>(adv && !webgpu ? 3 : 2),
                             .cloud_quality = 4,
                             .shadows = true,
                             .contact_shadows = adv,
                             .ambient_occlusion = ao,
                             .reflections = true,
                             .volumetric_lighting = adv,
                             .depth_of_field = adv,
                             .bloom = true};
  }
  return GraphicsOptions{};  // not reached: every profile is a case above
}

}  // namespace

// Gives none for the whole text when any part is malformed, so a half-read set of options never
// gets out. Unknown keys and values of the wrong kind are skipped and leave their option unset.
std::optional<GraphicsOverrides> parse_graphics_options(std::string_view text, bool steady_fireworks) {
  Reader r(text);
  if (!r.enter_object("an object")) return std::nullopt;
  std::optional<double> view_range, motion_blur, anti_aliasing, cloud_quality;
  GraphicsOverrides o;
  o.steady_fireworks = steady_fireworks;
  for (bool first = true;; first = false) {
    std::string_view key;
    std::size_t key_offset = 0;
    const Reader::Step s = r.next_key(first, key, key_offset);
    if (s == Reader::Step::Fail) return std::nullopt;
    if (s == Reader::Step::End) break;
    bool ok = true;
    if (key == "viewRange") {
      ok = read_plain_integer(r, view_range);
    } else if (key == "motionBlur") {
      ok = read_plain_integer(r, motion_blur);
    } else if (key == "antiAliasing") {
      ok = read_plain_integer(r, anti_aliasing);
    } else if (key == "cloudQuality") {
      ok = read_plain_integer(r, cloud_quality);
    } else if (key == "shadows") {
      ok = read_flag(r, o.shadows);
    } else if (key == "contactShadows") {
      ok = read_flag(r, o.contact_shadows);
    } else if (key == "ambientOcclusion") {
      ok = read_flag(r, o.ambient_occlusion);
    } else if (key == "reflections") {
      ok = read_flag(r, o.reflections);
    } else if (key == "volumetricLighting") {
      ok = read_flag(r, o.volumetric_lighting);
    } else if (key == "depthOfField") {
      ok = read_flag(r, o.depth_of_field);
    } else if (key == "bloom") {
      ok = read_flag(r, o.bloom);
    } else {
      ok = r.skip_value();
    }
    if (!ok) return std::nullopt;
  }
  // Anything but white space after the closing brace rejects the text as well.
  if (!r.finish()) return std::nullopt;
  o.view_range = clamped<std::uint16_t>(view_range, 250.0, 800.0);
  o.motion_blur = clamped<std::uint8_t>(motion_blur, 0.0, 100.0);
  // An override reaches 2 at most; the value 3 can only come from the Ultra defaults.
  o.anti_aliasing = clamped<std::uint8_t>(anti_aliasing, 0.0, 2.0);
  o.cloud_quality = clamped<std::uint8_t>(cloud_quality, 1.0, 4.0);
  return o;
}

// Text that fails to parse leaves an already queued set in place.
void queue_graphics_options(std::string_view text, bool steady_fireworks) {
  if (auto o = parse_graphics_options(text, steady_fireworks)) GRAPHICS_OPTIONS.set(std::move(*o));
}

SceneGraphics compute_scene_graphics(const GraphicsInputs& in, const GraphicsOverrides& ov) {
  const DeviceFacts& d = in.device;
  // The backend test compares enum values, so it depends on the declaration order of Backend:
  // those up to and including WebGpu qualify. Reordering that enum would change which devices get
  // the advanced effects.
  const bool adv = d.detected && d.compute_shaders && d.storage_textures_per_stage >= 4 &&
                   static_cast<std::uint8_t>(d.backend) <= static_cast<std::uint8_t>(Backend::WebGpu);
  const bool webgpu = d.backend == Backend::WebGpu;
  // These gates nest: ambient occlusion needs everything screen-space reflections need plus a
  // fifth storage texture. An installed raylit therefore turns both off.
  const bool ssr = adv && !webgpu && !in.raylit_installed;
  const bool ao = ssr && d.storage_textures_per_stage >= 5;
  const engine::QualityProfile tier =
      in.tier == engine::QualityProfile::Auto ? engine::QualityProfile::Ultra : in.tier;

  SceneGraphics s;
  s.tier = tier;
  s.advanced_effects = adv;
  s.screen_space_reflections = ssr;
  s.ambient_occlusion_supported = ao;
  s.contact_shadows_supported = adv;
  s.ray_tracing_hardware = d.ray_tracing_features;
  s.defaults = tier_defaults(tier, adv, ao, webgpu, in.raylit_installed, in.selection_auto);

  const GraphicsOptions& def = s.defaults;
  GraphicsOptions& e = s.effective;
  // These six settings have no device gate, so an explicit option wins over the tier default.
  e.view_range = ov.view_range.value_or(def.view_range);
  e.anti_aliasing = ov.anti_aliasing.value_or(def.anti_aliasing);
  e.cloud_quality = ov.cloud_quality.value_or(def.cloud_quality);
  e.shadows = ov.shadows.value_or(def.shadows);
  e.reflections = ov.reflections.value_or(def.reflections);
  e.bloom = ov.bloom.value_or(def.bloom);
  // Motion blur doesn't fall back to the tier default: without an explicit option it is 0 on every
  // tier.
  e.motion_blur = adv && ov.motion_blur ? *ov.motion_blur : std::uint8_t{0};
  // From here the device gate comes first, so an option set to true can't enable an effect the
  // device lacks.
  e.contact_shadows = adv && ov.contact_shadows.value_or(def.contact_shadows);
  e.volumetric_lighting = adv && ov.volumetric_lighting.value_or(def.volumetric_lighting);
  e.depth_of_field = adv && ov.depth_of_field.value_or(def.depth_of_field);
  e.ambient_occlusion = ao && ov.ambient_occlusion.value_or(def.ambient_occlusion);

  s.ray_traced_reflections = in.raylit_installed && in.startup_ready && e.reflections;
  return s;
}

// Meant to be called repeatedly with the same state, overrides and scene. It recomputes only when
// the quality, the device, the overrides or the startup readiness changed, and reports separately
// whether the overrides and the scene changed.
GraphicsApplyResult apply_graphics_options(GraphicsApplyState& state, const GraphicsInputs& in,
                                           GraphicsChanges changes, GraphicsOverrides& overrides,
                                           SceneGraphics& scene) {
  GraphicsApplyResult result;
  // Taken before the early return so a queued set is never left waiting. It replaces the old
  // overrides as a whole: an option missing from the new text goes back to its default instead of
  // keeping its former value.
  if (std::optional<GraphicsOverrides> pending = GRAPHICS_OPTIONS.take()) {
    overrides = std::move(*pending);
    result.overrides_changed = true;
  }
  // Readiness is compared with the previous call and stored at once, so each change triggers one
  // recompute. It matters because ray-traced reflections stay off until startup is ready.
  const bool ready_changed = in.startup_ready != state.startup_ready_before;
  state.startup_ready_before = in.startup_ready;
  if (!changes.quality_changed && !changes.device_changed && !result.overrides_changed && !ready_changed) {
    return result;
  }
  SceneGraphics next = compute_scene_graphics(in, overrides);
  // The scene is written only when a value differs, so overrides that change nothing report
  // overrides_changed without scene_changed.
  if (next != scene) {
    scene = next;
    result.scene_changed = true;
  }
  return result;
}

}  // namespace kelvo::game::graphics
