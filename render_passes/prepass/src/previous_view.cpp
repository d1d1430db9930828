/*
 * Describes the GPU layout of the previous-view record and writes records according to it. The
 * layout is computed once and shared by all records, so the type handed to the GPU side and the
 * byte offsets used for writing come from one source.
 */
#include "kelvo/render_passes/prepass/previous_view.hpp"

#include "fw/core/fatal.hpp"

namespace kelvo::render_passes {

namespace {
// The offsets are kept in declaration order and write_gpu uses them by index, so the field list,
// the name list and the writes must stay in step.
struct PreviousViewLayout {
  gpu_core::layout::LayoutSet set;
  const gpu_core::layout::Type* record = nullptr;
  std::uint32_t offsets[6] = {};
  PreviousViewLayout() {
    const auto* m4 = set.mat(4, 4, set.f32());
    record = set.record("PreviousViewUniforms", {{"view_from_world", m4},
                                                 {"clip_from_world", m4},
                                                 {"unjittered_clip_from_world", m4},
                                                 {"clip_from_view", m4},
                                                 {"world_from_clip", m4},
                                                 {"view_from_clip", m4}});
    // Six matrices of 64 bytes make 384. The bind group layout and buffer ranges rely on that
    // constant, so a mismatch stops the program at first use.
    if (gpu_core::layout::size_of(record) != PREVIOUS_VIEW_DATA_SIZE) fw::fatal("The previous view record changed size");
    const char* names[6] = {"view_from_world", "clip_from_world", "unjittered_clip_from_world",
                            "clip_from_view",  "world_from_clip", "view_from_clip"};
    for (int i = 0; i < 6; ++i) offsets[i] = gpu_core::layout::offset_of(record, names[i]);
  }
};
// Built on the first call and kept for the rest of the program, so returned type pointers stay
// valid.
const PreviousViewLayout& previous_view_layout() {
  static const PreviousViewLayout layout;
  return layout;
}
}  // namespace

const gpu_core::layout::Type* PreviousViewData::gpu_layout() { return previous_view_layout().record; }

void PreviousViewData::write_gpu(gpu_core::layout::RecordWriter out) const {
  const auto& o = previous_view_layout().offsets;
  out.put_mat4(o[0], view_from_world);
  out.put_mat4(o[1], clip_from_world);
  out.put_mat4(o[2], unjittered_clip_from_world);
  out.put_mat4(o[3], clip_from_view);
  out.put_mat4(o[4], world_from_clip);
  out.put_mat4(o[5], view_from_clip);
}

PreviousViewUniforms PreviousViewUniforms::create() {
  // Records start at multiples of 256, so a 384-byte record takes up 512 bytes and the second one
  // begins at offset 512.
  PreviousViewUniforms u{render::DynamicUniformBuffer<PreviousViewData>(256)};
  u.uniforms.add_usages(gpu_core::buffer_usage::COPY_DST | gpu_core::buffer_usage::UNIFORM);
  return u;
}

}  // namespace kelvo::render_passes
