#pragma once
// Facts the upload helpers size each sub-resource with.

#include <cstdint>
#include <functional>
#include <vector>

#include "kelvo/gpu_core/types.hpp"

namespace kelvo::gpu_api {

// How the sub-resources follow each other in the data of an upload.
enum class TextureDataOrder : std::uint8_t {
  LayerMajor = 0,  // every mip of layer 0, largest first, then layer 1, ...
  MipMajor = 1,    // mip 0 of every layer, then mip 1 of every layer, ...
};

struct TexelBlockFacts {
  std::uint32_t block_width = 1;
  std::uint32_t block_height = 1;
  std::uint32_t copy_size = 4;  // bytes per block
};

TexelBlockFacts texel_block_facts(gpu_core::TextureFormat format);

// Bytes of one sub-resource upload and the layout it is written with. Sizes
// are computed in 64 bits; for a descriptor the core refuses (sizes near
// 2^32) the 32-bit fields saturate and `byte_count`/`offset` stop at 2^64 - 1.
struct SubresourceUpload {
  std::uint32_t mip_level = 0;
  std::uint32_t layer = 0;
  gpu_core::Extent3d physical_size;  // rounded up to whole blocks
  std::uint32_t bytes_per_row = 0;
  std::uint32_t rows_per_image = 0;
  std::uint64_t offset = 0;  // into the caller's data
  std::uint64_t byte_count = 0;
};

// Calls `visit` for each sub-resource in upload order, with running offsets,
// until it returns false. Allocates nothing, so counts nobody has checked
// (2^32 - 1 layers or mip levels) cost only the sub-resources visited.
void for_each_texture_upload(const gpu_core::TextureDescriptor& desc, TextureDataOrder order,
                             const std::function<bool(const SubresourceUpload&)>& visit);

// Every sub-resource of a texture in upload order, collected: one entry per
// sub-resource, so meant for descriptors with modest counts.
std::vector<SubresourceUpload> plan_texture_upload(const gpu_core::TextureDescriptor& desc,
                                                    TextureDataOrder order);

}  // namespace kelvo::gpu_api
