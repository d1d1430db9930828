#pragma once
// What the render-asset machinery holds, shared between both worlds (the
// render sub-app may run on its own thread): copied at the end of every
// render frame, read by the game's exit summary.

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include "fw/app/app.hpp"

namespace kelvo::render {

struct RenderAssetSummary {
  struct Counts {
    std::atomic<std::size_t> meshes{0}, images{0}, shader_buffers{0};  // prepared now
    std::atomic<std::size_t> waiting{0};      // waiting for a later frame, all three types
    std::atomic<std::size_t> reextracted{0};  // queued again after restarts, all frames
    std::atomic<bool> morph_texture_mode{false};
  };
  std::shared_ptr<Counts> counts = std::make_shared<Counts>();

  // "render assets: M meshes, I images, S shader buffers prepared, W waiting
  // for the byte budget, R re-extracted after a restart; morph targets in
  // storage|texture mode"
  std::string line() const;
};

// Inserts the summary in both worlds and its copy step (Render, Cleanup).
void add_render_asset_summary(fw::App& app);

}  // namespace kelvo::render
