#pragma once
// Registers the lit renderer's reflected settings (transmission, fog,
// reflections, ambient-occlusion quality, wireframe topology) and the
// renderer-wide DefaultOpaqueRendererMethod in the application's type
// registry, so scenes and tools can name them. The lit renderer's top plugin
// takes this over once it exists.

#include "fw/app/app.hpp"
#include "fw/app/plugin.hpp"

namespace kelvo::lit_renderer {

class LitSettingsPlugin : public fw::Plugin {
public:
  void build(fw::App& app) override;
};

}  // namespace kelvo::lit_renderer
