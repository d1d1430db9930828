#pragma once
// BlitPlugin, main-world part: puts "blit.wesl" into the embedded asset
// source. The render-world pipeline resource and its specialisation cache
// join with the render sub-application's pipeline cache; without a render
// sub-application there is nothing more to do.

#include "fw/app/app.hpp"

namespace kelvo::render_passes {

class BlitPlugin : public fw::Plugin {
public:
  void build(fw::App& app) override;
  bool is_unique() const override { return true; }
  std::string name() const override { return "volmar_core_pipeline::blit::BlitPlugin"; }
};

}  // namespace kelvo::render_passes
