#pragma once
// The previous frame's view matrices as the background motion vectors (and
// the prepass shaders) read them: one PreviousViewData record per view in
// the dynamic uniform buffer of PreviousViewUniforms, found at the view's
// PreviousViewUniformOffset.
//
// The buffer is made empty at render start-up; the writer that fills it and
// hands out the offsets each frame belongs to the material prepass. Until a
// view has its offset, nothing that needs the previous view draws for it.

#include <cstdint>

#include "fw/math/mat4.hpp"
#include "kelvo/gpu_core/layout/layout_set.hpp"
#include "kelvo/gpu_core/layout/record_writer.hpp"
#include "kelvo/render/render_resource/uniform_buffer.hpp"

namespace kelvo::render_passes {

inline constexpr std::uint64_t PREVIOUS_VIEW_DATA_SIZE = 384;

// Six matrices, 64 bytes each, in this order.
struct PreviousViewData {
  fw::Mat4 view_from_world, clip_from_world, unjittered_clip_from_world, clip_from_view, world_from_clip,
      view_from_clip;

  static const gpu_core::layout::Type* gpu_layout();
  void write_gpu(gpu_core::layout::RecordWriter out) const;
};

struct PreviousViewUniforms {
  render::DynamicUniformBuffer<PreviousViewData> uniforms;

  // 256-byte offsets, copy-destination and uniform usage, no GPU buffer yet.
  static PreviousViewUniforms create();
};

struct PreviousViewUniformOffset {
  std::uint32_t offset = 0;
};

}  // namespace kelvo::render_passes
