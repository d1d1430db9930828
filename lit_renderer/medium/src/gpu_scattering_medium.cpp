/*
 * Turns a medium asset into its render-world form. The size check comes first, then each term is
 * wrapped as a callable and baked into the two tables, and the terms themselves are kept beside
 * the result.
 */
#include "kelvo/lit_renderer/medium/gpu_scattering_medium.hpp"

#include "fw/core/text.hpp"
#include "kelvo/lit_renderer/medium/scattering_lut_texel.hpp"
#include "kelvo/lit_renderer/medium/scattering_medium.hpp"
#include "kelvo/render/render_resource/render_device.hpp"

namespace kelvo::lit_renderer {

fw::Expected<GpuScatteringMedium, render::PrepareFailure<fw::ScatteringMedium>> GpuScatteringMedium::prepare(
    fw::ScatteringMedium source, fw::AssetId<fw::ScatteringMedium>, fw::World& render, const GpuScatteringMedium*) {
  const auto* device = render.get_resource<render::RenderDevice>();
  const auto* queue = render.get_resource<render::RenderQueue>();
  // The medium arrived by value, so it is moved into the failure to be there for the next attempt.
  if (!device || !queue) return fw::unexpected(render::PrepareFailure<fw::ScatteringMedium>::retry_next_frame(std::move(source)));
  // Texture creation would refuse these sizes; the medium is refused here
  // instead, with its reason, and is not retried.
  if (const auto refusal = scattering_medium_refusal(source, device->device.limits().max_texture_dimension_2d))
    return fw::unexpected(render::PrepareFailure<fw::ScatteringMedium>::bind_group_failed(
        "scattering medium refused: " + *refusal));
  // The description is built from copies of each term's falloff and phase, so `source.terms` is
  // still whole when it is moved out below.
  ScatteringMediumLuts luts =
      build_scattering_medium_luts(scattering_medium_description(source), *device, *queue, &scattering_lut_texel);
  return GpuScatteringMedium{std::move(source.terms), std::move(luts)};
}

std::string display(const ScatteringMediumMissingError& e) {
  return "ScatteringMedium missing with id " + fw::debug(e.id) + ": make sure the asset was not removed.";
}

}  // namespace kelvo::lit_renderer
