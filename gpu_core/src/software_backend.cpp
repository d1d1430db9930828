/*
 * Serves device memory from plain host bytes under a fixed budget and carries out transfers and
 * clears at once, inside the call. allocate reserves bytes in a shared atomic counter, and the
 * memory object gives them back when it is destroyed. The executor keeps no state; its texture
 * copies share one row walker that takes addresses from the target's layout. Ranges are not
 * checked here, so calls must arrive validated.
 */
#include "software_backend.hpp"

#include "kelvo/gpu_core/shader_translation.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <string_view>

namespace kelvo::gpu_core {

namespace {

// One allocation, zero-filled by the vector. Its destructor takes off the same byte count that
// allocate added before constructing it.
class HostMemory final : public DeviceMemory {
public:
  HostMemory(std::uint64_t size, std::shared_ptr<std::atomic<std::uint64_t>> counter)
      : bytes_(size), counter_(std::move(counter)) {}
  ~HostMemory() override { counter_->fetch_sub(bytes_.size()); }
  std::span<std::byte> bytes() override { return bytes_; }

private:
  std::vector<std::byte> bytes_;
  std::shared_ptr<std::atomic<std::uint64_t>> counter_;
};

}  // namespace

SoftwareBackend::SoftwareBackend(std::vector<AdapterConfig> adapters, std::uint64_t budget_bytes)
    : adapters_(std::move(adapters)), budget_(budget_bytes), in_use_(std::make_shared<std::atomic<std::uint64_t>>(0)) {}

std::shared_ptr<DeviceMemory> SoftwareBackend::allocate(std::uint64_t bytes) {
  std::uint64_t current = in_use_->load();
  // A failed exchange reloads `current`, so the budget test runs again on the newest count and two
  // threads cannot both take the last bytes.
  do {
    // The first test keeps `budget_ - bytes` from wrapping. With a budget of 100 and 70 in use, 40
    // gives 70 > 60 and null; 30 gives 70 > 70, which is false, and fills the budget exactly.
    if (bytes > budget_ || current > budget_ - bytes) return nullptr;
  } while (!in_use_->compare_exchange_weak(current, current + bytes));
  return std::make_shared<HostMemory>(bytes, in_use_);
}

fw::Expected<ShaderModuleInfo, CoreError> SoftwareBackend::compile_shader(const std::string& wgsl,
                                                                          const Features& features,
                                                                          const Limits& limits) {
  return translate_shader(wgsl, features, limits);
}

}  // namespace kelvo::gpu_core

namespace kelvo::gpu_core {

namespace {

// Moves bytes between host buffers and host texture layouts.
class HostExecutor final : public CommandExecutor {
public:
  void write_buffer(BufferTarget dst, std::span<const std::byte> data) override {
    std::memcpy(dst.memory->bytes().data() + dst.offset, data.data(), data.size());
  }
  void write_texture(TextureTarget dst, std::span<const std::byte> packed, const Extent3d& size) override {
    // Packed rows have no padding, so the row length is also the stride. The cast is only for the
    // shared signature: `rows` reads `packed` when into_texture is true.
    const std::uint64_t row = row_bytes(dst, size);
    rows(dst, size, const_cast<std::byte*>(packed.data()), row, rows_of(dst, size), true);
  }
  void copy_buffer_to_buffer(BufferTarget src, BufferTarget dst, std::uint64_t size) override {
    // memmove, because the two ranges may overlap within one buffer.
    std::memmove(dst.memory->bytes().data() + dst.offset, src.memory->bytes().data() + src.offset, size);
  }
  void copy_texture_to_buffer(TextureTarget src, BufferTarget dst, std::uint64_t bytes_per_row, std::uint64_t rows_per_image,
                              const Extent3d& size) override {
    rows(src, size, dst.memory->bytes().data() + dst.offset, bytes_per_row, rows_per_image, false);
  }
  void copy_buffer_to_texture(BufferTarget src, std::uint64_t bytes_per_row, std::uint64_t rows_per_image, TextureTarget dst,
                              const Extent3d& size) override {
    rows(dst, size, src.memory->bytes().data() + src.offset, bytes_per_row, rows_per_image, true);
  }
  void copy_texture_to_texture(TextureTarget src, TextureTarget dst, const Extent3d& size) override {
    const std::uint64_t row = row_bytes(src, size);
    const std::uint64_t n = rows_of(src, size);
    // The tight temporary lets the regions overlap within one texture. Its strides come from src
    // but the second call sizes rows from dst, so both formats need equal block sizes.
    std::vector<std::byte> tmp(row * n * size.depth_or_array_layers);
    rows(src, size, tmp.data(), row, n, false);
    rows(dst, size, tmp.data(), row, n, true);
  }
  void fill_buffer(BufferTarget dst, std::uint64_t size, std::byte value) override {
    std::memset(dst.memory->bytes().data() + dst.offset, static_cast<int>(value), size);
  }
  // Fills whole slices of one mip level, starting at origin.z; origin.x and origin.y are not read.
  void clear_texture(TextureTarget dst, std::uint32_t layers, std::span<const std::byte> texel,
                     std::span<const std::byte> write_mask, const ClearValue&) override {
    const HostTextureLayout& l = *dst.layout;
    const bool whole = std::all_of(write_mask.begin(), write_mask.end(), [](std::byte b) { return b == std::byte{0xFF}; });
    for (std::uint32_t s = 0; s < layers; ++s) {
      std::byte* slice = dst.memory->bytes().data() + l.slice_offset(dst.mip_level, dst.origin.z + s);
      const std::uint64_t bytes = l.slice_bytes(dst.mip_level);
      for (std::uint64_t at = 0; at + texel.size() <= bytes; at += texel.size()) {
        if (whole) {
          std::memcpy(slice + at, texel.data(), texel.size());
          continue;
        }
        // Bits clear in the mask keep their old value: 0xAB with mask 0x0F and texel 0x05 becomes
        // 0xA0 | 0x05 = 0xA5.
        for (std::size_t i = 0; i < texel.size(); ++i) slice[at + i] = (slice[at + i] & ~write_mask[i]) | (texel[i] & write_mask[i]);
      }
    }
  }

private:
  static std::uint64_t row_bytes(const TextureTarget& t, const Extent3d& size) {
    return static_cast<std::uint64_t>(size.width / t.layout->facts.block_width) * t.layout->facts.block_bytes;
  }
  static std::uint64_t rows_of(const TextureTarget& t, const Extent3d& size) { return size.height / t.layout->facts.block_height; }

  // Copies the region's rows between the texture and `packed` (rows
  // `bytes_per_row` apart, slices `rows_per_image` rows apart).
  static void rows(const TextureTarget& t, const Extent3d& size, std::byte* packed, std::uint64_t bytes_per_row,
                   std::uint64_t rows_per_image, bool into_texture) {
    const HostTextureLayout& l = *t.layout;
    const FormatFacts& f = l.facts;
    const std::uint64_t row = row_bytes(t, size);
    const std::uint64_t n = rows_of(t, size);
    for (std::uint32_t z = 0; z < size.depth_or_array_layers; ++z) {
      std::byte* slice = t.memory->bytes().data() + l.slice_offset(t.mip_level, t.origin.z + z);
      for (std::uint64_t r = 0; r < n; ++r) {
        // The origin is in texels and becomes blocks here: with 4x4 blocks of 8 bytes, origin (8,
        // 4) is one block row down and 16 bytes in.
        std::byte* tex = slice + (t.origin.y / f.block_height + r) * l.row_bytes(t.mip_level) +
                         static_cast<std::uint64_t>(t.origin.x / f.block_width) * f.block_bytes;
        // With 256 bytes per row and 2 rows per image, row 1 of slice 1 starts at 512 + 256 = 768.
        // Padding after each row is left untouched.
        std::byte* buf = packed + z * bytes_per_row * rows_per_image + r * bytes_per_row;
        if (into_texture) std::memcpy(tex, buf, row);
        else std::memcpy(buf, tex, row);
      }
    }
  }
};

}  // namespace

std::unique_ptr<CommandExecutor> SoftwareBackend::begin_execution() { return std::make_unique<HostExecutor>(); }

}  // namespace kelvo::gpu_core
