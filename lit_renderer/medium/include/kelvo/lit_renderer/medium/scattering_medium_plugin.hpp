#pragma once
// The scattering medium in both worlds: the framework's medium asset store,
// the render-asset machinery for `GpuScatteringMedium` (extraction of added
// and modified media, preparation in PrepareAssets, release when the last
// handle goes, re-preparation after each render start-up) and, with a render
// sub-application, the shared medium sampler "scattering_medium_sampler"
// made at render start-up.
//
// Threads: build on the main thread during set-up.

#include <string>

#include "fw/app/app.hpp"

namespace kelvo::lit_renderer {

class ScatteringMediumPlugin : public fw::Plugin {
public:
  void build(fw::App& app) override;
  std::string name() const override { return "volmar_pbr::medium::ScatteringMediumPlugin"; }
};

}  // namespace kelvo::lit_renderer
