#pragma once
// Bind groups kept from one frame to the next while their descriptor stays
// equal.
//
// Several render systems describe the same bind groups every frame, over
// buffers and views that did not change. Making a group costs the front
// end's validation, a device descriptor set and, when the previous frame's
// copy is dropped, its release: on the game's render thread that was about a
// sixth of its CPU. A BindGroupReuse answers a descriptor equal to one it
// answered before (same layout, same label, entries naming the same GPU
// objects at the same offsets and sizes) with the group it made then.
// GPU object ids are never given out twice and a kept group holds the
// objects it binds, so an equal key always names the same objects; a buffer
// that grows is a new buffer, hence a new key and a new group.
//
// end_frame() closes a frame. A group not asked for in two frames running is
// released then: double-buffered sets (the batching's per-phase buffers swap
// every frame) ask for each of their two groups every other frame, and would
// otherwise make both again every frame. A descriptor naming a
// ray-tracing acceleration structure is never kept (its build is not part of
// the key). A descriptor the device refused is kept like any other: the
// refusal reaches the device's error sink once, when the group is made, not
// again every frame it is asked for.
//
// Threads: one owner at a time; nothing is shared.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kelvo/gpu_api/resources.hpp"
#include "kelvo/render/render_resource/render_device.hpp"
#include "kelvo/render/render_resource/resource_wrappers.hpp"

namespace kelvo::render {

class BindGroupReuse {
public:
  // The group made earlier for an equal descriptor, or a new one.
  BindGroup get(const RenderDevice& device, const gpu_api::BindGroupDescriptor& descriptor);
  // Ends a frame: releases the groups asked for in neither this frame nor
  // the one before.
  void end_frame();

  std::size_t kept() const noexcept { return kept_.size(); }
  // Groups made (not answered from the kept ones) since construction.
  std::uint64_t made() const noexcept { return made_; }

private:
  struct Kept {
    std::uint64_t hash = 0;
    std::vector<std::uint64_t> key;
    std::string label;
    BindGroup group;
    bool used = true;
    std::uint32_t idle_frames = 0;  // frames ended since its last use
  };
  static constexpr std::uint32_t IDLE_FRAMES_KEPT = 1;
  // False when the descriptor cannot be kept.
  bool key_of(const gpu_api::BindGroupDescriptor& descriptor);

  std::vector<Kept> kept_;
  std::vector<std::uint64_t> scratch_;
  // Where the next look-up starts: systems ask in the same order every
  // frame, so the next group asked for is usually the one after the last.
  std::size_t cursor_ = 0;
  std::uint64_t made_ = 0;
};

}  // namespace kelvo::render
