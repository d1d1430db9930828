#pragma once
// How many views the lit renderer's view preparations served in the last
// frame: views given a fog record, shadow views drawn by the early shadow
// pass, views given cluster buffers and views given atmosphere transforms.
// Shared atomics, so the main world reads at exit what the render thread
// wrote; a preparation counts only while the resource exists.
//
// The fog and atmosphere preparations know their frame's views at once and
// store the number. Shadow views are drawn one call at a time, so the pass
// adds to `shadow_this_frame` and `end_frame` (once a frame, after the
// passes) moves that into `shadow`.

#include <atomic>
#include <cstdint>
#include <memory>

namespace kelvo::lit_renderer {

struct LitViewCounts {
  struct Counts {
    std::atomic<std::uint64_t> fog{0}, shadow{0}, cluster{0}, atmosphere{0};
    std::atomic<std::uint64_t> shadow_this_frame{0};

    void end_frame() noexcept { shadow.store(shadow_this_frame.exchange(0)); }
  };
  std::shared_ptr<Counts> counts = std::make_shared<Counts>();
};

}  // namespace kelvo::lit_renderer
