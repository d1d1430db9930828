#pragma once
// The render plugin's small sub-plugins (batching, material bind
// groups), each its own unique plugin. The others (globals, storage,
// read-back, occlusion culling, sparse buffers, windows, cameras, views) have
// headers of their own, included here so the render plugin sees all twelve.

#include <cstdint>

#include "fw/app/app.hpp"
#include "fw/core/type_path.hpp"
#include "kelvo/render/core/camera.hpp"
#include "kelvo/render/core/globals.hpp"
#include "kelvo/render/core/gpu_preprocessing.hpp"
#include "kelvo/render/core/gpu_readback.hpp"
#include "kelvo/render/core/occlusion_culling.hpp"
#include "kelvo/render/core/sparse_buffer.hpp"
#include "kelvo/render/core/storage.hpp"
#include "kelvo/render/core/view_plugin.hpp"
#include "kelvo/render/core/window_render.hpp"

namespace kelvo::render {

// The render world's GPU-driven batching set-up: IndirectBuffersCopyable
// from bit 0 of `debug_flags`; at start-up the empty IndirectParametersBufferMap,
// GpuPreprocessingMetadataBuffers, IndirectParametersBuildJobs and
// IndirectParametersBuildDispatches; every frame the buffers emptied
// (PrepareViews), then uploaded and the build jobs prepared and written
// (PrepareResourcesFlush).
//
// finish adds the start-up step that decides GpuPreprocessingSupport from
// the render world's device and adapter, at every render start-up (a
// renderer made again after a lost device decides for its new device). The
// lit renderer's MeshRenderPlugin also decides it in its own finish, from
// the same device, because its building mode and the GPU preprocessing
// plugin's finish read it before the first start-up runs.
struct BatchingPlugin : fw::Plugin {
  std::uint8_t debug_flags = 0;
  void build(fw::App& app) override;
  void finish(fw::App& app) override;
};
// Adds the fallback samplers and buffer to the render world's start-up.
struct MaterialBindGroupPlugin : fw::Plugin {
  void build(fw::App& app) override;
};

// The names the plugin registry reports (and refuses twice).
FW_TYPE_PATH(BatchingPlugin, "volmar_render::batching::gpu_preprocessing::BatchingPlugin")
FW_TYPE_PATH(MaterialBindGroupPlugin, "volmar_render::material_bind_groups::MaterialBindGroupPlugin")

}  // namespace kelvo::render
