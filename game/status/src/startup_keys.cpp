// Start-up, streaming, quality and render keys.

#include <string>

#include "fw/core/text.hpp"
#include "fw/math/float.hpp"
#include "json_parts.hpp"
#include "kelvo/game/hud/graphics_status.hpp"
#include "kelvo/game/status/status_report.hpp"

namespace kelvo::game::status {

using detail::count;
using hud::JsonValue;

namespace {

// The order of the tests decides the answer. A finished gate hides any failure, and a failed start
// area outranks the character side. The wardrobe's failure shows only when the character is not
// ready by the rule of character_ready, so a failed flag beside a loaded slot still reads
// "loading".
const char* phase(const StatusInputs& in, const StartupReadiness& r) {
  const WardrobeRead& w = in.character.wardrobe;
  if (r.gate_ready()) return "ready";
  if (in.startup.start_area_failed) return "failed";
  if (w.view == 3) return "loading";
  if (w.ready && w.loaded_slot != -1) return "loading";
  return w.failed ? "failed" : "loading";
}

// Names what start-up is waiting for, in the order streets, character, graphics. "graphics" means
// that streets and character are both in place while the gate has not reached its ready value. The
// stage does not tell of failures; phase does.
const char* startup_stage(const StatusInputs& in, const StartupReadiness& r) {
  const WardrobeRead& w = in.character.wardrobe;
  if (r.gate_ready()) return "ready";
  if (!r.streets_clear) return "streets";
  if (w.view == 3) return "graphics";
  if (!w.ready) return "character";
  return w.loaded_slot == -1 ? "character" : "graphics";
}

const char* travel(const StartupInputs& s) {
  // Loading outranks an earlier failure. A missing completion gate does not count as loading, so
  // without one the pending flag alone decides.
  if (s.travel_pending || (s.travel_gate && *s.travel_gate != GATE_READY)) return "loading";
  return s.travel_failed ? "failed" : "idle";
}

const char* timestamp_name(engine::GpuTimingSupport support) {
  switch (support) {
    case engine::GpuTimingSupport::NoDevice: return "Pending";
    case engine::GpuTimingSupport::Unsupported: return "Unsupported";
    case engine::GpuTimingSupport::Supported: return "Available";
  }
  return "Pending";
}

std::string name_of(engine::QualityProfile p) { return std::string(fw::enum_name(p)); }

// Takes the first size that is known: the applied render target, then the camera's viewport, then
// its whole target. With none of them the key is null.
JsonValue render_size(const QualityInputs& q, const CameraInputs& camera) {
  if (q.render_size) return JsonValue::Array{q.render_size->first, q.render_size->second};
  if (camera.viewport_size) return JsonValue::Array{camera.viewport_size->x, camera.viewport_size->y};
  if (camera.target_size) return JsonValue::Array{camera.target_size->x, camera.target_size->y};
  return nullptr;
}

// The tier the city's model detail follows: Eco on a detected device
// without 4096 textures and compute; otherwise the active tier, one step
// lower while Auto runs at reduced detail.
engine::QualityProfile model_detail_tier(const QualityInputs& q) {
  using engine::QualityProfile;
  // This test comes first, so a weak device gets Eco whatever tier is selected. A device not yet
  // detected is not held to the limits, as its figures are not known at that point.
  if (q.device_detected && !(q.device_limit >= 4096 && q.compute_shaders)) return QualityProfile::Eco;
  // Only an Auto selection is lowered; a tier picked by hand stays. A detail factor of 0.5 passes
  // the test, so an active Ultra becomes Power, while 0.75 exactly changes nothing.
  if (q.controller_selection == QualityProfile::Auto && q.detail_factor < 0.75f) {
    switch (q.active_tier) {
      case QualityProfile::Ultra: return QualityProfile::Power;
      case QualityProfile::Power: return QualityProfile::Balanced;
      // Eco is the floor: Balanced steps down to it and Eco itself stays.
      case QualityProfile::Eco:
      case QualityProfile::Balanced:
      case QualityProfile::Auto: return QualityProfile::Eco;
    }
  }
  return q.active_tier;
}

JsonValue graphics(const QualityInputs& q, const CameraInputs& camera) {
  JsonValue out = hud::graphics_status(q.scene);
  JsonValue::Object& top = out.as_object();
  JsonValue& effective_value = top["effective"];
  // The group is replaced by an empty object when it is missing or of another kind, because the
  // next line and the writes after it need an object.
  if (!effective_value.is_object()) effective_value = JsonValue::Object{};
  JsonValue::Object& effective = effective_value.as_object();
  // From here on the values read from the camera replace those of the scene settings, so the HUD
  // shows what is in effect. The far plane stands in for the view range, and the setting is used
  // only without a perspective projection.
  effective["viewRange"] =
      camera.perspective ? JsonValue(camera.perspective->far) : JsonValue(static_cast<float>(q.scene.effective.view_range));
  // A strength of 0.5 goes out as 50. A camera without motion blur gives 0, whereas a missing
  // shadow size or distance below gives null.
  effective["motionBlur"] = camera.motion_blur
                                ? JsonValue(std::uint64_t{fw::saturating_cast<std::uint8_t>(
                                      fw::round_half_away(*camera.motion_blur * 100.0f))})
                                : JsonValue(std::uint64_t{0});
  effective["bloom"] = camera.bloom;
  effective["contactShadows"] = camera.contact_shadows;
  effective["depthOfField"] = camera.depth_of_field;
  effective["volumetricLighting"] = camera.volumetric_fog;
  // True only when the effect's status is Applied; any other status, or a camera without a
  // lighting record, reads false.
  effective["ambientOcclusion"] =
      camera.lighting.has_value() && camera.lighting->ssao == engine::LightingEffectStatus::Applied;
  effective["screenSpaceReflections"] =
      camera.lighting.has_value() && camera.lighting->ssr == engine::LightingEffectStatus::Applied;
  top["shadowMapSize"] = q.shadow_map_size ? JsonValue(*q.shadow_map_size) : JsonValue(nullptr);
  top["shadowDistance"] = q.shadow_distance ? JsonValue(*q.shadow_distance) : JsonValue(nullptr);
  return out;
}

}  // namespace

void add_startup_keys(JsonValue::Object& out, const StatusInputs& in, const StartupReadiness& r) {
  const StartupInputs& s = in.startup;
  out.emplace("phase", phase(in, r));
  out.emplace("startupStage", startup_stage(in, r));
  out.emplace("cells", count(s.cells_ready));
  // Requests not yet in the map plus entries still waiting for their mesh: 3 pending, 10 entries
  // and 7 ready give 6. The numbers are unsigned, so ready cells must not outnumber pending cells
  // and entries together, or the result wraps to a huge value.
  out.emplace("loading", count(s.pending_cells + s.cell_entries - s.cells_ready));
  out.emplace("totalCells", count(s.total_cells));
  // The same number goes out again as coreCells in the modelDetail group.
  out.emplace("details", count(s.detail_cells));
  out.emplace("districts", count(s.districts_ready));
  out.emplace("totalDistricts", count(s.total_districts));
  out.emplace("travel", travel(s));
}

void add_quality_keys(JsonValue::Object& out, const StatusInputs& in) {
  const QualityInputs& q = in.quality;
  out.emplace("profile", name_of(q.active_tier));
  out.emplace("qualityMode", name_of(q.quality_mode));
  out.emplace("qualityReason", q.reason);
  // Without an applied quality record the scale reads as full size.
  out.emplace("renderScale", q.render_scale.value_or(1.0f));
  out.emplace("frameMs", q.frame_ms);
  out.emplace("renderFrame", q.frame_counter);
  out.emplace("renderSize", render_size(q, in.camera));
  out.emplace("backend", std::string(fw::enum_name(q.backend)));
  out.emplace("adapter", q.adapter);
  out.emplace("gpuTimestamps", timestamp_name(q.gpu_timestamps));
  // Both effects share one string, ambient occlusion before screen-space reflections, with the
  // status names as text. The graphics group reduces the same two values to true or false.
  if (in.camera.lighting) {
    out.emplace("effects", std::string(fw::enum_name(in.camera.lighting->ssao)) + " / " +
                               std::string(fw::enum_name(in.camera.lighting->ssr)));
  } else {
    out.emplace("effects", nullptr);
  }
  out.emplace("graphics", graphics(q, in.camera));
  out.emplace("modelDetail", JsonValue::Object{{"districtCells", count(in.startup.district_cells)},
                                               {"districtBytes", count(in.startup.district_bytes)},
                                               {"coreCells", count(in.startup.detail_cells)},
                                               {"profile", name_of(model_detail_tier(q))}});
}

}  // namespace kelvo::game::status
