#pragma once
// Takes the standard material into an application: its asset store (with
// its events and upkeep) and the renderer-wide DefaultOpaqueRendererMethod
// (Forward unless set before). Pipelines, keys and bind groups come with
// the lit renderer proper.
//
// Needs the asset plugin: add AssetPlugin first.

#include "fw/app/app.hpp"
#include "fw/app/plugin.hpp"

namespace kelvo::lit_renderer {

class PbrMaterialPlugin : public fw::Plugin {
public:
  void build(fw::App& app) override;
};

}  // namespace kelvo::lit_renderer
