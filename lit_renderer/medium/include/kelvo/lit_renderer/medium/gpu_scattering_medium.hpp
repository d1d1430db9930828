#pragma once
// The render-world form of a scattering medium: its two lookup tables
// (density F x 2, scattering F x P, Rgba32Float, filled on the CPU by the
// shared texel formula) and its terms, prepared on the render-asset
// machinery whenever the medium is added or modified and released when its
// last handle goes. The medium stays in the main world too and never waits
// for the per-frame upload budget.
//
// A medium whose resolutions are 0 or past the device's 2D texture limit is
// refused at preparation (one error line from the machinery naming the
// resolution); it then has no prepared form, and the atmosphere reports
// `ScatteringMediumMissingError` for it.
//
// Threads: prepared on the render thread in PrepareAssets.

#include <optional>
#include <string>
#include <vector>

#include "fw/asset/asset_id.hpp"
#include "fw/core/expected.hpp"
#include "fw/ecs/world.hpp"
#include "fw/scene/atmosphere.hpp"
#include "fw/scene/image.hpp"
#include "kelvo/lit_renderer/medium/scattering_medium_luts.hpp"
#include "kelvo/render/render_resource/render_asset_failure.hpp"

namespace kelvo::lit_renderer {

struct GpuScatteringMedium {
  using SourceAsset = fw::ScatteringMedium;
  std::vector<fw::ScatteringTerm> terms;
  ScatteringMediumLuts luts;

  static fw::RenderAssetUsages usage_of(const fw::ScatteringMedium&) { return fw::RenderAssetUsages::all(); }
  // Kept in both worlds, so never asked; a copy if it were.
  static fw::Expected<fw::ScatteringMedium, render::ExtractionFailure> take_render_data(fw::ScatteringMedium& source,
                                                                                       const GpuScatteringMedium*) {
    return source;
  }
  static std::optional<std::uint64_t> upload_size(const fw::ScatteringMedium&) { return std::nullopt; }
  // The device and queue from the render world.
  static fw::Expected<GpuScatteringMedium, render::PrepareFailure<fw::ScatteringMedium>> prepare(
      fw::ScatteringMedium source, fw::AssetId<fw::ScatteringMedium> id, fw::World& render,
      const GpuScatteringMedium* previous);
  static void release(fw::AssetId<fw::ScatteringMedium>, fw::World&) {}
};
FW_TYPE_PATH(GpuScatteringMedium, "volmar_pbr::medium::GpuScatteringMedium")

// A consumer found no prepared medium under `id`.
struct ScatteringMediumMissingError {
  fw::UntypedAssetId id;
};
// "ScatteringMedium missing with id {id}: make sure the asset was not removed."
std::string display(const ScatteringMediumMissingError& e);

}  // namespace kelvo::lit_renderer
