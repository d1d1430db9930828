/*
 * Turns a SurfaceResponse and the current VehicleOpticsState into material numbers.
 * vehicle_base_material sets what comes from the surface alone, then apply_optics_state adds
 * roughness, emission and the glass render path; it must run second because both write the render
 * method and, for glass, the alpha mode. fill_view_values supplies the reflection inputs that
 * follow the state, fill_optics_values the fixed ones. The predicates for lens, glass and opacity
 * are also used by the mounting code, so changing one threshold shifts several decisions at once.
 */
#include "kelvo/game/vehicle/vehicle_optics.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "fw/core/fatal.hpp"
#include "kelvo/game/render_assets/baked_pack_layout.hpp"
#include "kelvo/game/render_assets/baked_texture_pack.hpp"

namespace kelvo::game::vehicle {
namespace {

using lit_renderer::AlphaMode;
using lit_renderer::OpaqueRendererMethod;
using lit_renderer::StandardMaterial;

// Reflection tables by environment: visibility and tint.
struct EnvironmentRow {
  float v, r, g, b;
};
constexpr std::array<EnvironmentRow, 7> ENVIRONMENTS = {{
    {.v = 0.83f, .r = 1.0f, .g = 0.99f, .b = 0.96f},
    {.v = 0.73f, .r = 1.0f, .g = 0.9f, .b = 0.84f},
    {.v = 0.73f, .r = 1.0f, .g = 0.84f, .b = 0.73f},
    {.v = 0.54f, .r = 1.0f, .g = 0.98f, .b = 0.93f},
    {.v = 0.06f, .r = 0.73f, .g = 0.84f, .b = 1.0f},
    {.v = 0.97f, .r = 0.93f, .g = 0.96f, .b = 1.0f},
    {.v = 0.4f, .r = 0.93f, .g = 0.96f, .b = 1.0f},
}};

// An environment index past the table reads its last row.
const EnvironmentRow& environment_row(std::uint8_t e) { return ENVIRONMENTS[std::min<std::size_t>(e, 6)]; }

fw::LinearRgba emission(float r, float g, float b) { return {r, g, b, 1.0f}; }
fw::LinearRgba lamp(fw::Vec3 colour, float k) { return {colour.x * k, colour.y * k, colour.z * k, 1.0f}; }

fw::LinearRgba lamp_emission(const VehicleOpticsState& s, std::uint8_t variant, fw::Vec3 colour) {
  const fw::LinearRgba black{0.0f, 0.0f, 0.0f, 1.0f};
  switch (variant) {
    case 1: return s.lamps_on ? lamp(colour, s.lamps_bright ? 4.9f : 3.7f) : black;
    case 2: return s.lamps_on ? lamp(colour, s.lamps_bright ? 5.2f : 4.0f) : black;
    case 3: return s.lamps_on ? emission(1.02f, 0.019f, 0.012f) : black;
    case 4: return s.braking ? emission(4.3f, 0.054f, 0.029f) : black;
    case 6: return s.lamps_on ? lamp(colour, s.lamps_bright ? 2.8f : 1.75f) : black;
    case 7: return s.turn_signal < 0 ? emission(3.2f, 0.73f, 0.019f) : black;
    case 8: return s.turn_signal > 0 ? emission(3.2f, 0.73f, 0.019f) : black;
    case 9:
      // One lamp does both jobs here, so braking is tested first and replaces the dimmer lamps_on
      // glow.
      if (s.braking) return emission(4.3f, 0.054f, 0.029f);
      return s.lamps_on == 1 ? emission(0.74f, 0.014f, 0.009f) : black;
    default: return black;
  }
}

}  // namespace

// Requiring flag_7 to be 0 makes lens and glass mutually exclusive, and response_c of exactly 1
// means a lens is opaque. The tolerance absorbs float rounding around 1.49.
bool is_lens(const SurfaceResponse& r) {
  return r.variant == 0 && r.response_c == 1.0f && std::fabs(r.response_d - 1.49f) < 0.0001f && r.flag_7 == 0;
}
bool is_glass(const SurfaceResponse& r) { return r.flag_7 != 0; }
// Glass is capped at 0.25, so it is below 1 even when response_c is 1, and vehicle_base_material
// therefore blends it.
float effective_opacity(const SurfaceResponse& r) { return is_glass(r) ? std::min(r.response_c, 0.25f) : r.response_c; }

StandardMaterial vehicle_base_material(const SurfaceResponse& r) {
  const float opacity = effective_opacity(r);
  const float h = r.response_d;
  StandardMaterial m;
  m.base_color = fw::Color::linear_rgba(1.0f, 1.0f, 1.0f, opacity);
  m.alpha_mode = opacity < 1.0f ? AlphaMode::of(AlphaMode::Kind::Blend) : AlphaMode::opaque();
  m.metallic = r.part_metallic;
  m.clearcoat = r.response_a;
  m.ior = h;
  // Solves 0.16 * reflectance^2 = ((h - 1) / (h + 1))^2, the Fresnel reflection at normal
  // incidence. An ior of 1.5 gives 2.5 * 0.5 / 2.5 = 0.5.
  m.reflectance = 2.5f * (h - 1.0f) / (h + 1.0f);
  m.double_sided = r.flag_0 != 0;
  m.cull_mode = m.double_sided ? std::nullopt : std::optional(lit_renderer::Face::Back);
  m.emissive = {0.0f, 0.0f, 0.0f, 1.0f};
  m.opaque_render_method = OpaqueRendererMethod::Forward;
  m.deferred_lighting_pass_id = 1;
  m.fog_enabled = true;
  m.unlit = false;
  return m;
}

void apply_optics_state(const VehicleOpticsState& state, StandardMaterial& m, const SurfaceResponse& r,
                        fw::Vec3 lamp_colour) {
  const bool lens = is_lens(r), glass = is_glass(r);
  if (lens || glass) {
    // Both branches are written on each call, so a material can switch between deferred and
    // forward in either direction. Glass must change its alpha mode along with the method; a lens
    // is opaque and keeps its own.
    m.opaque_render_method = state.deferred_glass ? OpaqueRendererMethod::Deferred : OpaqueRendererMethod::Forward;
    if (glass)
      m.alpha_mode = state.deferred_glass ? AlphaMode::mask(0.001f) : AlphaMode::of(AlphaMode::Kind::Blend);
  }
  const bool coated = r.response_a > 0.0f;
  // Roughness is recomputed from the response, not from the material's present value, so repeated
  // wet updates do not compound. Only coated parts get smoother.
  if (state.wet) {
    m.perceptual_roughness = coated ? r.part_roughness * 0.86f : r.part_roughness;
    m.clearcoat_perceptual_roughness = coated ? r.response_b * 0.71f : r.response_b;
  } else {
    m.perceptual_roughness = r.part_roughness;
    m.clearcoat_perceptual_roughness = r.response_b;
  }
  if (lens && state.deferred_glass && state.lens_clamp) {
    // Takes the smaller of the base roughness and a coat roughness held within 0.16 to 0.28: base
    // 0.5 with coat 0.1 gives 0.16, while base 0.05 stays 0.05.
    m.perceptual_roughness = std::min(m.perceptual_roughness, std::clamp(m.clearcoat_perceptual_roughness, 0.16f, 0.28f));
    m.emissive = {0.0f, 0.0f, 0.0f, 1.0f};
    return;
  }
  m.emissive = lamp_emission(state, r.variant, lamp_colour);
}

void fill_view_values(Reflections& ext, const VehicleOpticsState& state, const SurfaceResponse& r) {
  const EnvironmentRow& env = environment_row(state.environment);
  const float s = static_cast<float>(state.view_strength) / 20.0f;
  const float detail = static_cast<float>(state.view_detail) / 20.0f;
  const float mix = static_cast<float>(state.view_mix) / 40.0f;
  // Equal view_a and view_b force visibility to zero. Otherwise detail scales it from 0.24 up:
  // environment 0 with strength 20 and detail 20 gives (0.76 + 0.24) * (0.83 + 0.13) = 0.96.
  const float visibility = (state.view_a == state.view_b ? 0.0f : 0.76f * detail + 0.24f) * (env.v * s + 0.13f);
  ext.blend = {1.0f - mix, mix, 0.0f, visibility};
  // Blends from a fixed tint at strength 0 to the environment's own tint at strength 20.
  ext.response = {0.64f + (env.r - 0.64f) * s, 0.78f + (env.g - 0.78f) * s, 1.0f + (env.b - 1.0f) * s,
                  is_glass(r) ? 1.0f : 0.0f};
  ext.probe_layers = {static_cast<float>(state.view_a), static_cast<float>(state.view_b), 0.0f, 2.8f * (1.0f - detail)};
}

void fill_optics_values(Reflections& ext, const SurfaceResponse& r) {
  const float opacity = effective_opacity(r);
  ext.optics = {static_cast<float>(r.class_), r.response_d, opacity, r.class_ > 0 && opacity < 1.0f ? 1.0f : 0.0f};
}

// Bit 0 of the code switches the tint on; the next three bytes hold red, green and blue in sRGB.
// Code 0x0000FF01 over a white vertex gives linear (1, 0, 0). The colour is divided by the first
// vertex's colour alone, unlike paint_colour, which averages the mesh. Unreadable mesh data yields
// white.
fw::LinearRgba lens_tint(std::uint32_t code, const fw::Mesh* mesh) {
  const fw::LinearRgba white{1.0f, 1.0f, 1.0f, 1.0f};
  if ((code & 1u) == 0 || mesh == nullptr || mesh->data_taken()) return white;
  if (!mesh->asset_usage.contains(fw::RenderAssetUsages::MAIN_WORLD)) return white;
  const auto* colours = mesh->attribute(fw::mesh_attributes::COLOR);
  if (colours == nullptr || colours->as<fw::Vec4>() == nullptr || colours->as<fw::Vec4>()->empty()) return white;
  const fw::Vec4 first = colours->as<fw::Vec4>()->front();
  constexpr float floor = 1.0f / 65535.0f;
  const auto channel = [&](std::uint32_t shift, float vertex) {
    const float encoded = static_cast<float>((code >> shift) & 0xFFu) / 255.0f;
    return fw::srgb_to_linear(encoded) / std::max(vertex, floor);
  };
  return {channel(8, first.x), channel(16, first.y), channel(24, first.z), 1.0f};
}

std::optional<std::uint32_t> optics_texture_row(std::uint8_t lamp_class) {
  // These classes have no image of their own; for others the class is the offset, so class 3 reads
  // the first row plus 3.
  if (lamp_class == 0 || lamp_class == 11 || lamp_class == 12 || lamp_class == 15) return std::nullopt;
  return render_assets::BAKED_OPTICS_FIRST_ROW + lamp_class;
}

fw::Image optics_texture_image(std::uint32_t row) {
  if (auto image = render_assets::baked_image(row, false, false)) return std::move(*image);
  // A missing row falls back to the first optics row, and only when that is absent too does
  // loading become fatal.
  if (auto fallback = render_assets::baked_image(render_assets::BAKED_OPTICS_FIRST_ROW, false, false))
    return std::move(*fallback);
  fw::fatal("baked Kelvo vehicle optics");
}

std::uint8_t vehicle_impact_kind(const SurfaceResponse& r) {
  // Order decides the result: a coated metallic part returns 5, because response_a is tested
  // before part_metallic, and glass never gets past this first test.
  if (r.class_ != 0 || r.variant != 0 || effective_opacity(r) < 0.98f) return 4;
  if (r.response_a > 0.2f) return 5;
  if (r.part_metallic >= 0.35f) return 6;
  return 7;
}

}  // namespace kelvo::game::vehicle
