#pragma once
// A small frame of the kinds of calls a renderer makes every frame, for the
// steady-state checks and benchmarks: queue writes, a render pass that
// clears an sRGB colour target and a depth target, a pipeline with a bind
// group, direct, indexed, indirect and counted indexed draws, a compute pass
// with direct and indirect dispatches, a buffer clear, texture and buffer
// copies, timestamps written by both passes and resolved, a submission and
// a waiting poll. Its bind groups and its encoder are made afresh each
// frame, one from the same descriptor, one over another slot of a buffer
// each frame, as a renderer does; a hundred small queue writes and a staged
// write feed them. The descriptors themselves are built once, so the
// frame's own allocations are the core's.

#include <memory>
#include <vector>

#include "kelvo/gpu_core/global.hpp"

namespace kelvo::gpu_core::testing {

class SteadyFrame {
 public:
  // 64 texels of 4 bytes: one 256-byte row, as texture-to-buffer copies need.
  static constexpr std::uint32_t SIZE = 64;

  // Objects are made on the first adapter of `core`, which must have one.
  explicit SteadyFrame(std::shared_ptr<Core> core);
  ~SteadyFrame();
  SteadyFrame(const SteadyFrame&) = delete;
  SteadyFrame& operator=(const SteadyFrame&) = delete;

  // Records, submits and waits for one frame. Returns how many calls
  // refused (none expected); their errors go to `errors` when given (a
  // refusal allocates, so a frame with one is never a steady one).
  int run(std::vector<CoreError>* errors = nullptr);

  Core& core() { return *core_; }
  // The colour target's texels after a frame (Rgba8UnormSrgb, SIZE x SIZE).
  std::vector<std::byte> colour_texels();
  // The buffer the frame copies its storage and timestamps into.
  std::vector<std::byte> read_back();
  bool counted_draws() const { return counted_draws_; }
  bool timestamps() const { return timestamps_; }

 private:
  std::shared_ptr<Core> core_;
  DeviceId device_;
  QueueId queue_;
  TextureId colour_, depth_;
  TextureViewId colour_view_, depth_view_;
  BufferId uniforms_, vertices_, indices_, indirect_, storage_, resolve_, read_back_;
  QuerySetId timestamps_set_;
  RenderPipelineId draw_pipeline_;
  ComputePipelineId tick_pipeline_;
  BindGroupDescriptor draw_group_, tick_group_;
  RenderPassDescriptor render_pass_;
  ComputePassDescriptor compute_pass_;
  std::vector<float> uniform_values_;
  std::vector<std::uint32_t> indirect_values_;
  bool counted_draws_ = false;
  bool timestamps_ = false;
  std::uint32_t frame_number_ = 0;
};

}  // namespace kelvo::gpu_core::testing
