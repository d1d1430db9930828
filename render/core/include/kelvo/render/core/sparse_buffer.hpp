#pragma once
// The render world's side of sparse buffer vectors: the scatter shader, its
// pipeline (made at render start-up when the device has at least three
// storage buffers per shader stage), the frame's list of scatter jobs and the
// compute pass that runs them before any other pass of the frame, so the
// rest of the frame reads the updated data.

#include "fw/app/app.hpp"
#include "fw/core/type_path.hpp"
#include "fw/ecs/world.hpp"
#include "kelvo/render/render_resource/sparse_buffer_vec.hpp"

namespace kelvo::render {

inline constexpr std::string_view SPARSE_BUFFER_UPDATE_SHADER_PATH =
    "volmar_render/render_resource/sparse_buffer_update.wesl";

// RenderStartup, in this order.
void init_sparse_buffer_update_pipeline(fw::World& render);
void queue_sparse_buffer_update_pipeline(fw::World& render);
// ExtractSchedule: the jobs of the last frame go.
void clear_sparse_buffer_update_jobs(fw::World& render);
// RenderGraph, set Begin: one compute pass "sparse buffer updates" with a
// dispatch per job whose bind group exists; nothing without jobs or without
// a created pipeline.
void run_sparse_buffer_updates(fw::World& render);

struct SparseBufferPlugin : fw::Plugin {
  void build(fw::App& app) override;
  void finish(fw::App& app) override;
};
FW_TYPE_PATH(SparseBufferPlugin, "volmar_render::sparse_buffer::SparseBufferPlugin")

}  // namespace kelvo::render
