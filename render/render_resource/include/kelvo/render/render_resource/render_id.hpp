#pragma once
// Process-wide unique 32-bit ids of the render core's GPU objects.
//
// Each kind has its own counter in static memory, starting at 1: a buffer and
// a texture may both carry id 1, two buffers never share one. Caches, bind
// groups and the tracked pass compare GPU objects by these ids, never by the
// objects, so an id is never 0 and never reused in a process.
//
// Threads: any. A new id is one sequentially consistent fetch-and-add, no
// lock; ids of one kind say nothing about creation order across threads.
// Failure: the allocation that reads 0 (after 4,294,967,295 ids of a kind,
// when the counter has wrapped) stops the program with
// "The system ran out of unique `<Kind>`s.".

#include <atomic>
#include <compare>
#include <cstdint>
#include <string>

#include "fw/core/fatal.hpp"

namespace kelvo::render {

template <class Tag>
class RenderId {
public:
  // The next id of this kind (see the failure rule above).
  static RenderId next() {
    const std::uint32_t value = counter().fetch_add(1, std::memory_order_seq_cst);
    if (value == 0) fw::fatal(std::string("The system ran out of unique `") + Tag::NAME + "`s.");
    return RenderId(value);
  }

  // Tests only: the value the next allocation reads. Returns the old one so a
  // test can put it back.
  static std::uint32_t set_next_for_testing(std::uint32_t value) {
    return counter().exchange(value, std::memory_order_seq_cst);
  }

  constexpr std::uint32_t value() const noexcept { return value_; }
  friend constexpr bool operator==(RenderId, RenderId) noexcept = default;
  friend constexpr auto operator<=>(RenderId, RenderId) noexcept = default;

private:
  constexpr explicit RenderId(std::uint32_t value) noexcept : value_(value) {}
  static std::atomic<std::uint32_t>& counter() {
    static std::atomic<std::uint32_t> next{1};
    return next;
  }

  std::uint32_t value_;
};

namespace id_kind {
struct Buffer { static constexpr const char* NAME = "BufferId"; };
struct Texture { static constexpr const char* NAME = "TextureId"; };
struct TextureView { static constexpr const char* NAME = "TextureViewId"; };
struct Sampler { static constexpr const char* NAME = "SamplerId"; };
struct BindGroup { static constexpr const char* NAME = "BindGroupId"; };
struct BindGroupLayout { static constexpr const char* NAME = "BindGroupLayoutId"; };
struct RenderPipeline { static constexpr const char* NAME = "RenderPipelineId"; };
struct ComputePipeline { static constexpr const char* NAME = "ComputePipelineId"; };
}  // namespace id_kind

using BufferId = RenderId<id_kind::Buffer>;
using TextureId = RenderId<id_kind::Texture>;
using TextureViewId = RenderId<id_kind::TextureView>;
using SamplerId = RenderId<id_kind::Sampler>;
using BindGroupId = RenderId<id_kind::BindGroup>;
using BindGroupLayoutId = RenderId<id_kind::BindGroupLayout>;
using RenderPipelineId = RenderId<id_kind::RenderPipeline>;
using ComputePipelineId = RenderId<id_kind::ComputePipeline>;

}  // namespace kelvo::render
