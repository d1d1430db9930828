#pragma once
// Which mesh preprocessing the device can run on the GPU, decided once at
// render start-up, and the empty metadata buffers the GPU batching fills.
//
// Modes: 0 none (the CPU prepares meshes), 1 preprocessing only, 2 with GPU
// culling. No compute workgroups, or the GL back end: none. The first-instance
// indirect and immediate-data features, 12 storage textures and 10 storage
// buffers per stage, workgroup storage and compute shaders: culling. Anything
// less: preprocessing only. Each of the three outcomes is logged at info
// level once per process.

#include <cstdint>
#include <unordered_map>

#include "kelvo/gpu_core/types.hpp"
#include "kelvo/render/core/camera.hpp"
#include "kelvo/render/render_resource/buffer_vec.hpp"

namespace kelvo::render {

inline constexpr const char* GPU_PREPROCESSING_NONE = "GPU preprocessing is not supported on this device. Falling back to CPU preprocessing.";
inline constexpr const char* GPU_PREPROCESSING_FULL = "GPU preprocessing is fully supported on this device.";
inline constexpr const char* GPU_PREPROCESSING_LIMITED = "Some GPU preprocessing are limited on this device.";

// The decision, logging its outcome the first time it is reached.
std::uint8_t gpu_preprocessing_mode(const gpu_core::Limits& limits, const gpu_core::Features& features,
                                    const gpu_core::DownlevelCapabilities& downlevel, gpu_core::BackendKind backend);

// One 256-byte record of the two metadata lists.
struct alignas(16) PreprocessingMetadataRecord {
  std::uint32_t words[64] = {};
};
static_assert(sizeof(PreprocessingMetadataRecord) == 256);

// Render-world resource: the uniform allocation and bin unpacking metadata
// (no values, no GPU buffer yet) and the GPU batching's map, empty.
struct PreprocessingMetadataBuffers {
  RawBufferVec<PreprocessingMetadataRecord> uniform_allocation_metadata{gpu_core::buffer_usage::UNIFORM,
                                                                         "uniform allocation metadata buffer"};
  RawBufferVec<PreprocessingMetadataRecord> bin_unpacking_metadata{gpu_core::buffer_usage::UNIFORM,
                                                                    "bin unpacking metadata buffer"};
  std::unordered_map<std::uint64_t, std::uint32_t> jobs;
};

}  // namespace kelvo::render
