/*
 * Builds the graphics report as JSON objects from the scene's settings. graphics_status renders
 * the defaults and the effective options through the same options_json, so both carry the same
 * keys and can be compared one by one, and adds the support flags beside them.
 */
#include "kelvo/game/hud/graphics_status.hpp"

namespace kelvo::game::hud {

// The cast options go out as unsigned integers. The listing order here does not matter, since the
// object sorts its keys.
JsonValue options_json(const graphics::GraphicsOptions& o) {
  return JsonValue(JsonValue::Object{
      {"ambientOcclusion", JsonValue(o.ambient_occlusion)},
      {"antiAliasing", JsonValue(static_cast<std::uint32_t>(o.anti_aliasing))},
      {"bloom", JsonValue(o.bloom)},
      {"cloudQuality", JsonValue(static_cast<std::uint32_t>(o.cloud_quality))},
      {"contactShadows", JsonValue(o.contact_shadows)},
      {"depthOfField", JsonValue(o.depth_of_field)},
      {"motionBlur", JsonValue(static_cast<std::uint32_t>(o.motion_blur))},
      {"reflections", JsonValue(o.reflections)},
      {"shadows", JsonValue(o.shadows)},
      {"viewRange", JsonValue(static_cast<std::uint32_t>(o.view_range))},
      {"volumetricLighting", JsonValue(o.volumetric_lighting)},
  });
}

JsonValue graphics_status(const graphics::SceneGraphics& s) {
  // Depth of field, motion blur and volumetric lighting all follow the one advanced_effects flag,
  // and reflections is true whatever the other flags say.
  JsonValue::Object supported{
      {"ambientOcclusion", JsonValue(s.ambient_occlusion_supported)},
      {"contactShadows", JsonValue(s.contact_shadows_supported)},
      {"depthOfField", JsonValue(s.advanced_effects)},
      {"motionBlur", JsonValue(s.advanced_effects)},
      {"rayTracedReflections", JsonValue(s.ray_traced_reflections)},
      {"rayTracingHardware", JsonValue(s.ray_tracing_hardware)},
      {"reflections", JsonValue(true)},
      {"screenSpaceReflections", JsonValue(s.screen_space_reflections)},
      {"volumetricLighting", JsonValue(s.advanced_effects)},
  };
  return JsonValue(JsonValue::Object{
      {"defaults", options_json(s.defaults)},
      {"effective", options_json(s.effective)},
      {"supported", JsonValue(std::move(supported))},
  });
}

}  // namespace kelvo::game::hud
