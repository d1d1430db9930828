#include "kelvo/gpu_api/upload.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "kelvo/gpu_api/device.hpp"

namespace kelvo::gpu_api {

TexelBlockFacts texel_block_facts(gpu_core::TextureFormat format) {
  const fw::BlockDimensions b = fw::block_dimensions(format);
  // Formats without a copy size of their own for the whole texture (depth
  // with driver layout, combined depth-stencil, planar video) size with 4.
  return {b.width, b.height, fw::block_copy_size(format).value_or(4u)};
}

namespace {

constexpr std::uint64_t MAX64 = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t MAX32 = std::numeric_limits<std::uint32_t>::max();

// Halved once per level and never below 1. A 32-bit size is 1 from level 32
// on; the shift itself would be undefined there.
std::uint64_t level_size(std::uint32_t v, std::uint32_t level) {
  return level >= 32 ? 1 : std::max<std::uint64_t>(1, std::uint64_t{v} >> level);
}
std::uint64_t round_up(std::uint64_t v, std::uint64_t block) { return (v + block - 1) / block * block; }
// Saturating arithmetic: only descriptors the core refuses come near the
// ends, and their uploads must still fail by length, never wrap around.
std::uint64_t mul_sat(std::uint64_t a, std::uint64_t b) { return b != 0 && a > MAX64 / b ? MAX64 : a * b; }
std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) { return a > MAX64 - b ? MAX64 : a + b; }
std::uint32_t narrow_sat(std::uint64_t v) { return static_cast<std::uint32_t>(std::min(v, MAX32)); }

}  // namespace

void for_each_texture_upload(const gpu_core::TextureDescriptor& desc, TextureDataOrder order,
                             const std::function<bool(const SubresourceUpload&)>& visit) {
  const TexelBlockFacts facts = texel_block_facts(desc.format);
  const bool is_3d = desc.dimension == gpu_core::TextureDimension::D3;
  const bool is_1d = desc.dimension == gpu_core::TextureDimension::D1;
  const std::uint32_t layers = desc.dimension == gpu_core::TextureDimension::D2 ? desc.size.depth_or_array_layers : 1;
  const std::uint32_t mips = desc.mip_level_count;
  std::uint64_t offset = 0;
  auto one = [&](std::uint32_t layer, std::uint32_t mip) {
    const std::uint64_t w = level_size(desc.size.width, mip);
    const std::uint64_t h = is_1d ? 1 : level_size(desc.size.height, mip);
    const std::uint64_t depth = is_3d ? level_size(desc.size.depth_or_array_layers, mip) : 1;
    const std::uint64_t physical_w = round_up(w, facts.block_width);
    const std::uint64_t physical_h = round_up(h, facts.block_height);
    const std::uint64_t bytes_per_row = physical_w / facts.block_width * facts.copy_size;
    const std::uint64_t rows = physical_h / facts.block_height;
    SubresourceUpload u;
    u.mip_level = mip;
    u.layer = layer;
    u.physical_size = Extent3d{narrow_sat(physical_w), narrow_sat(physical_h), narrow_sat(depth)};
    u.bytes_per_row = narrow_sat(bytes_per_row);
    u.rows_per_image = narrow_sat(rows);
    u.byte_count = mul_sat(mul_sat(bytes_per_row, rows), depth);
    u.offset = offset;
    offset = add_sat(offset, u.byte_count);
    return visit(u);
  };
  // 64-bit loop counters: a count of 2^32 - 1 must end, not wrap.
  switch (order) {
    case TextureDataOrder::LayerMajor:
      for (std::uint64_t layer = 0; layer < layers; ++layer)
        for (std::uint64_t mip = 0; mip < mips; ++mip)
          if (!one(static_cast<std::uint32_t>(layer), static_cast<std::uint32_t>(mip))) return;
      break;
    case TextureDataOrder::MipMajor:
      for (std::uint64_t mip = 0; mip < mips; ++mip)
        for (std::uint64_t layer = 0; layer < layers; ++layer)
          if (!one(static_cast<std::uint32_t>(layer), static_cast<std::uint32_t>(mip))) return;
      break;
  }
}

std::vector<SubresourceUpload> plan_texture_upload(const gpu_core::TextureDescriptor& desc, TextureDataOrder order) {
  // Grows entry by entry: reserving layers x mips up front would trust counts
  // that nobody has checked.
  std::vector<SubresourceUpload> out;
  for_each_texture_upload(desc, order, [&](const SubresourceUpload& u) {
    out.push_back(u);
    return true;
  });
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
  // Walked one sub-resource at a time: nothing is allocated per sub-resource,
  // and every sub-resource needs at least one byte, so even counts the core
  // refused end at the data's length.
  for_each_texture_upload(with_copy, order, [&](const SubresourceUpload& u) {
    // Data too short for a sub-resource is the caller's fault; stopping
    // names both lengths instead of reading past the end.
    if (add_sat(u.offset, u.byte_count) > data.size()) {
      fw::fatal("texture data of " + std::to_string(data.size()) + " bytes is too short: " +
                std::to_string(add_sat(u.offset, u.byte_count)) + " bytes are needed up to mip level " +
                std::to_string(u.mip_level) + " of layer " + std::to_string(u.layer));
    }
    TexelCopyTextureInfo dst{&texture, u.mip_level, gpu_core::Origin3d{0, 0, u.layer}, gpu_core::TextureAspect::All};
    queue.write_texture(dst, data.subspan(u.offset, u.byte_count),
                        gpu_core::TexelCopyBufferLayout{0, u.bytes_per_row, u.rows_per_image}, u.physical_size, site);
    return true;
  });
  return texture;
}

}  // namespace kelvo::gpu_api
