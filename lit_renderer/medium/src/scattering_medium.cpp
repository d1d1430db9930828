/*
 * Adapts a framework medium to the baker's own description and checks its two resolutions, which
 * the description copies over unchecked.
 */
#include "kelvo/lit_renderer/medium/scattering_medium.hpp"

namespace kelvo::lit_renderer {

ScatteringMediumDescription scattering_medium_description(const fw::ScatteringMedium& medium) {
  ScatteringMediumDescription d;
  d.label = medium.label;
  d.falloff_resolution = medium.falloff_resolution;
  d.phase_resolution = medium.phase_resolution;
  for (const fw::ScatteringTerm& term : medium.terms) {
    ScatteringTerm t;
    // The lambdas capture falloff and phase by value, so the description does not refer back to
    // `medium` once it is returned.
    t.falloff = [falloff = term.falloff](float s) { return fw::falloff_density(falloff, s); };
    t.phase = [phase = term.phase](float mu) { return fw::phase_value(phase, mu); };
    t.absorption = term.absorption;
    t.scattering = term.scattering;
    d.terms.push_back(std::move(t));
  }
  return d;
}

std::optional<std::string> scattering_medium_refusal(const fw::ScatteringMedium& medium, std::uint32_t max_texture_2d) {
  const struct {
    const char* name;
    std::uint32_t value;
  } sizes[] = {{"falloff", medium.falloff_resolution}, {"phase", medium.phase_resolution}};
  // Falloff is tested before phase and the first bad size returns, so a medium with both wrong
  // reports the falloff only. With a limit of 8192, 8192 passes and 8193 is refused.
  for (const auto& s : sizes)
    if (s.value == 0 || s.value > max_texture_2d)
      return std::string(s.name) + " resolution " + std::to_string(s.value) + " is outside 1.." +
             std::to_string(max_texture_2d);
  return std::nullopt;
}

}  // namespace kelvo::lit_renderer
