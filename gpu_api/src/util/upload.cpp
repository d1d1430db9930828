#include "kelvo/gpu_api/upload.hpp"

#include <algorithm>
#include <cstring>

#include "kelvo/gpu_api/device.hpp"

namespace kelvo::gpu_api {

TexelBlockFacts texel_block_facts(gpu_core::TextureFormat format) {
  const fw::BlockDimensions b = fw::block_dimensions(format);
  // Formats without a copy size of their own for the whole texture (depth
  // with driver layout, combined depth-stencil, planar video) size with 4.
  return {b.width, b.height, fw::block_copy_size(format).value_or(4u)};
}

namespace {
std::uint32_t halve(std::uint32_t v, std::uint32_t level) { return std::max<std::uint32_t>(1, v >> level); }
std::uint32_t round_up(std::uint32_t v, std::uint32_t block) { return (v + block - 1) / block * block; }
}  // namespace

std::vector<SubresourceUpload> plan_texture_upload(const gpu_core::TextureDescriptor& desc, TextureDataOrder order) {
  const TexelBlockFacts facts = texel_block_facts(desc.format);
  const bool is_3d = desc.dimension == gpu_core::TextureDimension::D3;
  const bool is_1d = desc.dimension == gpu_core::TextureDimension::D1;
  const std::uint32_t layers = desc.dimension == gpu_core::TextureDimension::D2 ? desc.size.depth_or_array_layers : 1;
  const std::uint32_t mips = desc.mip_level_count;
  std::vector<SubresourceUpload> out;
  out.reserve(static_cast<std::size_t>(layers) * mips);
  std::uint64_t offset = 0;
  auto add = [&](std::uint32_t layer, std::uint32_t mip) {
    const std::uint32_t w = halve(desc.size.width, mip);
    const std::uint32_t h = is_1d ? 1 : halve(desc.size.height, mip);
    const std::uint32_t depth = is_3d ? halve(desc.size.depth_or_array_layers, mip) : 1;
    SubresourceUpload u;
    u.mip_level = mip;
    u.layer = layer;
    u.physical_size = Extent3d{round_up(w, facts.block_width), round_up(h, facts.block_height), depth};
    const std::uint32_t blocks_per_row = u.physical_size.width / facts.block_width;
    u.rows_per_image = u.physical_size.height / facts.block_height;
    u.bytes_per_row = blocks_per_row * facts.copy_size;
    u.byte_count = static_cast<std::uint64_t>(u.bytes_per_row) * u.rows_per_image * depth;
    u.offset = offset;
    offset += u.byte_count;
    out.push_back(u);
  };
  switch (order) {
    case TextureDataOrder::LayerMajor:
      for (std::uint32_t layer = 0; layer < layers; ++layer)
        for (std::uint32_t mip = 0; mip < mips; ++mip) add(layer, mip);
      break;
    case TextureDataOrder::MipMajor:
      for (std::uint32_t mip = 0; mip < mips; ++mip)
        for (std::uint32_t layer = 0; layer < layers; ++layer) add(layer, mip);
      break;
  }
  return out;
}

Buffer Device::create_buffer_init(const BufferInitDescriptor& desc, CallSite site) const {
  if (desc.contents.empty()) return create_buffer(BufferDescriptor{desc.label, 0, desc.usage, false}, site);
  const std::uint64_t n = desc.contents.size();
  const std::uint64_t size = std::max<std::uint64_t>(4, (n + 3) / 4 * 4);
  Buffer buffer = create_buffer(BufferDescriptor{desc.label, size, desc.usage, true}, site);
  {
    auto view = buffer.slice(0, size).get_mapped_range_mut();
    if (!view) fw::fatal_with_detail("Failed to get mapped range for buffer created with mapped_at_creation", view.error());
    std::memcpy(view->bytes().data(), desc.contents.data(), n);
  }
  buffer.unmap(site);
  return buffer;
}

Texture Device::create_texture_with_data(const Queue& queue, const TextureDescriptor& desc, TextureDataOrder order,
                                         std::span<const std::byte> data, CallSite site) const {
  TextureDescriptor with_copy = desc;
  with_copy.usage |= gpu_core::texture_usage::COPY_DST;
  Texture texture = create_texture(with_copy, site);
  for (const SubresourceUpload& u : plan_texture_upload(with_copy, order)) {
    // Data too short for a sub-resource is the caller's fault; stopping
    // names both lengths instead of reading past the end.
    if (u.offset + u.byte_count > data.size()) {
      fw::fatal("texture data of " + std::to_string(data.size()) + " bytes is too short: " +
                std::to_string(u.offset + u.byte_count) + " bytes are needed up to mip level " +
                std::to_string(u.mip_level) + " of layer " + std::to_string(u.layer));
    }
    TexelCopyTextureInfo dst{&texture, u.mip_level, gpu_core::Origin3d{0, 0, u.layer}, gpu_core::TextureAspect::All};
    queue.write_texture(dst, data.subspan(u.offset, u.byte_count),
                        gpu_core::TexelCopyBufferLayout{0, u.bytes_per_row, u.rows_per_image}, u.physical_size, site);
  }
  return texture;
}

}  // namespace kelvo::gpu_api
