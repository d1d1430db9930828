/*
 * Records buffer and texture writes, copies, fills and clears into one Vulkan command buffer and
 * submits it as a unit. The constructor takes the queue lock, empties the shared storage and
 * begins the command buffer; finish() submits and gives the lock back, so one executor records at
 * a time. A texture command first runs prepare_image, then declares its uses to the hazard
 * tracker, then records the transfer, and that order must hold. Host data travels through the
 * staging arena, whose space comes back once the submission has completed. Images are addressed in
 * the GENERAL layout throughout, so later commands need no layout changes.
 */
#include "executor.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "resources.hpp"

namespace kelvo::gpu_core::vulkan {

namespace {

// The cast is unchecked: the target's memory must be an object of this back end, and a buffer, not
// an image.
VulkanBuffer& buffer_of(const BufferTarget& t) { return static_cast<VulkanBuffer&>(*t.memory); }
VulkanImage& image_of(const TextureTarget& t) { return static_cast<VulkanImage&>(*t.memory); }

// How transfer commands touch their resources.
ResourceUse transfer_read(VkBuffer b) { return ResourceUse{b, VK_NULL_HANDLE, 0, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_READ_BIT, 0}; }
// The last two fields are the read and the write access; a use fills in the one it needs and
// leaves the other zero.
ResourceUse transfer_write(VkBuffer b) { return ResourceUse{b, VK_NULL_HANDLE, 0, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, VK_ACCESS_TRANSFER_WRITE_BIT}; }
ResourceUse transfer_read(const VulkanImage& i) {
  return ResourceUse{VK_NULL_HANDLE, i.handle(), i.aspects(), VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_READ_BIT, 0};
}
// A use names the image and its aspects but no mip level or layer, so the tracker cannot tell
// writes to two levels of one image apart.
ResourceUse transfer_write(const VulkanImage& i) {
  return ResourceUse{VK_NULL_HANDLE, i.handle(), i.aspects(), VK_PIPELINE_STAGE_TRANSFER_BIT, 0, VK_ACCESS_TRANSFER_WRITE_BIT};
}

bool is_3d(const TextureTarget& t) { return t.layout->desc.dimension == TextureDimension::D3; }

// The origin's z means a depth slice in a 3D texture and an array layer in any other. With z = 3
// and count = 2, a 3D texture gives layer 0, count 1, and the slices go into offset_of and
// extent_of; a 2D array gives base layer 3, count 2, with offset z 0 and depth 1. The three
// helpers must be used together, or z is lost or counted twice.
VkImageSubresourceLayers subresource(const TextureTarget& t, VkImageAspectFlags aspect, std::uint32_t count) {
  return VkImageSubresourceLayers{aspect, t.mip_level, is_3d(t) ? 0u : t.origin.z, is_3d(t) ? 1u : count};
}

VkOffset3D offset_of(const TextureTarget& t) {
  return VkOffset3D{static_cast<std::int32_t>(t.origin.x), static_cast<std::int32_t>(t.origin.y),
                    is_3d(t) ? static_cast<std::int32_t>(t.origin.z) : 0};
}

VkExtent3D extent_of(const TextureTarget& t, const Extent3d& size) {
  return VkExtent3D{size.width, size.height, is_3d(t) ? size.depth_or_array_layers : 1u};
}

// True for signed and unsigned formats alike; callers that need the difference ask
// is_signed_integer_format first.
bool is_integer_format(TextureFormat f) {
  using F = TextureFormat;
  switch (f) {
    case F::R8Uint: case F::R8Sint: case F::R16Uint: case F::R16Sint: case F::Rg8Uint: case F::Rg8Sint:
    case F::R32Uint: case F::R32Sint: case F::Rg16Uint: case F::Rg16Sint: case F::Rgba8Uint: case F::Rgba8Sint:
    case F::Rgb10a2Uint: case F::R64Uint: case F::Rg32Uint: case F::Rg32Sint: case F::Rgba16Uint: case F::Rgba16Sint:
    case F::Rgba32Uint: case F::Rgba32Sint:
      return true;
    default:
      return false;
  }
}

bool is_signed_integer_format(TextureFormat f) {
  using F = TextureFormat;
  return f == F::R8Sint || f == F::R16Sint || f == F::Rg8Sint || f == F::R32Sint || f == F::Rg16Sint || f == F::Rgba8Sint ||
         f == F::Rg32Sint || f == F::Rgba16Sint || f == F::Rgba32Sint;
}

// Fills the member of the clear union that matches the format's channel type, since Vulkan reads
// the same 16 bytes as float, int32 or uint32 by format.
VkClearColorValue clear_color(TextureFormat format, const Color& c) {
  VkClearColorValue v{};
  const double in[4] = {c.r, c.g, c.b, c.a};
  for (int i = 0; i < 4; ++i) {
    // NaN becomes zero here because std::clamp would pass it on, and converting NaN to an integer
    // is undefined.
    const double x = std::isnan(in[i]) ? 0.0 : in[i];
    // The signed test comes first, as is_integer_format also holds for signed formats. Clamping
    // before the cast keeps it defined: -3.0 becomes 0 in an unsigned format and stays -3 in a
    // signed one.
    if (is_signed_integer_format(format)) {
      v.int32[i] = static_cast<std::int32_t>(std::clamp(x, -2147483648.0, 2147483647.0));
    } else if (is_integer_format(format)) {
      v.uint32[i] = static_cast<std::uint32_t>(std::clamp(x, 0.0, 4294967295.0));
    } else {
      v.float32[i] = static_cast<float>(x);
    }
  }
  return v;
}

// A half's value as a float; every half is a float exactly.
float half_to_float(std::uint16_t h) {
  // The sign is set aside and put back as a bit at the end, so that negative zero keeps its sign.
  const std::uint32_t sign = std::uint32_t{h & 0x8000u} << 16;
  const std::uint32_t exp = (h >> 10) & 0x1Fu;
  const std::uint32_t mant = h & 0x3FFu;
  float f = 0.0f;
  // Exponent 0 holds zero and the subnormals, which have no implicit leading one: the value is
  // mant * 2^-24. Exponent 31 holds infinity, or NaN when the mantissa is not zero. Otherwise the
  // leading one is added as 0x400: 0x3C00 has exponent 15 and mantissa 0, so 1024 * 2^-10 = 1.0,
  // and 0xC000 gives 1024 * 2^-9 = 2.0, negated by the sign bit.
  if (exp == 0) f = std::ldexp(static_cast<float>(mant), -24);
  else if (exp == 31) f = mant ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
  else f = std::ldexp(static_cast<float>(mant | 0x400u), static_cast<int>(exp) - 25);
  std::uint32_t bits;
  std::memcpy(&bits, &f, 4);
  bits |= sign;
  std::memcpy(&f, &bits, 4);
  return f;
}

// Reads the i-th word of type T in the texel. The copy avoids an unaligned or wrongly typed read
// of the byte span; the caller must keep i within the texel.
template <class T>
T texel_word(std::span<const std::byte> texel, std::size_t i) {
  T v;
  std::memcpy(&v, texel.data() + i * sizeof(T), sizeof(T));
  return v;
}

// A clear value the device writes back as exactly the object model's
// encoded texel, for the formats where decoding the texel and the device's
// own encoding meet bit for bit: float channels (a NaN may be
// canonicalised: no), unsigned normalised channels (b / 255 rounds back to
// b), integer channels, and any texel of zero bytes. The rest (sRGB, packed
// and block formats) keeps the texel copy: their device encoding may round
// differently from the object model's.
std::optional<VkClearValue> exact_clear_value(TextureFormat format, std::span<const std::byte> texel) {
  VkClearValue v{};
  // Zero bytes are tested before the format, so this route also serves formats that the switch
  // below would turn down.
  if (std::all_of(texel.begin(), texel.end(), [](std::byte b) { return b == std::byte{0}; })) return v;
  using F = TextureFormat;
  // Reads the first n channels through `read` and gives up at the first NaN, which sends the
  // caller to the texel copy. Channels past n keep the zero of the initialiser.
  const auto floats = [&](std::size_t n, auto read) -> std::optional<VkClearValue> {
    for (std::size_t i = 0; i < n; ++i) {
      v.color.float32[i] = read(i);
      if (std::isnan(v.color.float32[i])) return std::nullopt;
    }
    return v;
  };
  const auto f32 = [&](std::size_t i) { return texel_word<float>(texel, i); };
  const auto f16 = [&](std::size_t i) { return half_to_float(texel_word<std::uint16_t>(texel, i)); };
  // A byte of 51 becomes 0.2, and the device's rounding of 0.2 * 255 gives 51 again.
  const auto un8 = [&](std::size_t i) { return static_cast<float>(texel_word<std::uint8_t>(texel, i)) / 255.0f; };
  switch (format) {
    case F::R32Float: return floats(1, f32);
    case F::Rg32Float: return floats(2, f32);
    case F::Rgba32Float: return floats(4, f32);
    case F::R16Float: return floats(1, f16);
    case F::Rg16Float: return floats(2, f16);
    case F::Rgba16Float: return floats(4, f16);
    case F::R8Unorm: return floats(1, un8);
    case F::Rg8Unorm: return floats(2, un8);
    case F::Rgba8Unorm: return floats(4, un8);
    case F::Bgra8Unorm: {
      // The texel stores blue first, while the clear value is ordered red, green, blue, alpha. Red
      // (i = 0) is therefore read from byte 2 and blue (i = 2) from byte 0.
      constexpr std::size_t FROM[4] = {2, 1, 0, 3};
      return floats(4, [&](std::size_t i) { return un8(FROM[i]); });
    }
    // Integer channels are widened to 32 bits without scaling, as the clear value has 32-bit words
    // whatever the channel's size.
    case F::R8Uint: v.color.uint32[0] = texel_word<std::uint8_t>(texel, 0); return v;
    case F::Rgba8Uint:
      for (std::size_t i = 0; i < 4; ++i) v.color.uint32[i] = texel_word<std::uint8_t>(texel, i);
      return v;
    case F::R32Uint: v.color.uint32[0] = texel_word<std::uint32_t>(texel, 0); return v;
    case F::R32Sint: v.color.int32[0] = texel_word<std::int32_t>(texel, 0); return v;
    case F::Rg32Uint:
      for (std::size_t i = 0; i < 2; ++i) v.color.uint32[i] = texel_word<std::uint32_t>(texel, i);
      return v;
    case F::Rgba32Uint:
      for (std::size_t i = 0; i < 4; ++i) v.color.uint32[i] = texel_word<std::uint32_t>(texel, i);
      return v;
    case F::Depth32Float:
    case F::Depth24Plus:  // a 32-bit float image on this back end
      v.depthStencil.depth = texel_word<float>(texel, 0);
      if (std::isnan(v.depthStencil.depth)) return std::nullopt;
      return v;
    case F::Depth16Unorm: v.depthStencil.depth = static_cast<float>(texel_word<std::uint16_t>(texel, 0)) / 65535.0f; return v;
    case F::Stencil8: v.depthStencil.stencil = texel_word<std::uint8_t>(texel, 0); return v;
    default: return std::nullopt;
  }
}

}  // namespace

// Turns a byte layout into Vulkan's, which counts row length and image height in texels. With 256
// bytes per row, a format of 4-byte single texels gives 256 / 4 * 1 = 64, and one of 8-byte 4x4
// blocks gives 256 / 8 * 4 = 128. `rows_per_image` counts rows of blocks, so 16 rows of 4x4 blocks
// give a height of 64. `bytes_per_row` should be a whole number of blocks, since the division
// drops the rest.
VkBufferImageCopy buffer_image_region(const TextureTarget& t, VkImageAspectFlags aspect, std::uint64_t bytes_per_row,
                                      std::uint64_t rows_per_image, const Extent3d& size, VkDeviceSize buffer_offset) {
  const FormatFacts& f = t.layout->facts;
  VkBufferImageCopy r{};
  r.bufferOffset = buffer_offset;
  r.bufferRowLength = static_cast<std::uint32_t>(bytes_per_row / f.block_bytes * f.block_width);
  r.bufferImageHeight = static_cast<std::uint32_t>(rows_per_image * f.block_height);
  r.imageSubresource = subresource(t, aspect, size.depth_or_array_layers);
  r.imageOffset = offset_of(t);
  r.imageExtent = extent_of(t, size);
  return r;
}

// Must run outside a rendering, as Vulkan allows neither the image clears nor the buffer copy
// inside one, and before the command that uses the image is recorded.
void prepare_image(Device& device, VkCommandBuffer cmd, VulkanImage& image, StagingArena& staging) {
  if (image.ready) return;
  const DeviceFunctions& fns = device.fns();
  const TextureDescriptor& d = image.desc();
  // A 3D image has a single array layer; its depth is no layer count and must not enter the
  // subresource range.
  const std::uint32_t layers = d.dimension == TextureDimension::D3 ? 1u : d.size.depth_or_array_layers;
  // The range covers all levels and layers, so the whole image leaves its first layout at once,
  // and the clears below reuse the same range.
  const VkImageMemoryBarrier b =
      first_use_barrier(image.handle(), VkImageSubresourceRange{image.aspects(), 0, d.mip_level_count, 0, layers});
  fns.vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, 1, &b);
  const FormatFacts facts = format_facts(d.format);
  if (facts.compressed) {
    // Block formats cannot be cleared; copy zero blocks level by level.
    const HostTextureLayout layout = host_texture_layout(d);
    // Sized for level 0, the largest; each level copies from the same zeros, as smaller levels
    // need no more bytes.
    const VkDeviceSize level0 = layout.slice_bytes(0) * layout.mip_slices(0);
    auto zeros = staging.reserve(level0);
    if (zeros) {
      std::memset(zeros->host, 0, level0);
      for (std::uint32_t m = 0; m < d.mip_level_count; ++m) {
        TextureTarget t{&image, &layout, m, {}};
        Extent3d e{layout.mip_width(m), layout.mip_height(m), layout.mip_slices(m)};
        // Rounds the size up to whole blocks: 6 texels of a 4-wide block become 8. The extent is
        // cut back to the level's true size below, because Vulkan accepts a partial block only
        // where the region ends at the level's edge. A 16-wide texture at level 3 is 2 wide: it is
        // rounded to 4 here and returns to 2.
        e.width = (e.width + facts.block_width - 1) / facts.block_width * facts.block_width;
        e.height = (e.height + facts.block_height - 1) / facts.block_height * facts.block_height;
        VkBufferImageCopy r = buffer_image_region(t, image.aspects(), layout.row_bytes(m), layout.block_rows(m),
                                                  Extent3d{e.width, e.height, d.dimension == TextureDimension::D3 ? e.depth_or_array_layers : layers},
                                                  zeros->offset);
        // A mip level smaller than a block still copies a whole block.
        r.imageExtent.width = std::min(r.imageExtent.width, std::max(1u, d.size.width >> m));
        r.imageExtent.height = std::min(r.imageExtent.height, std::max(1u, d.size.height >> m));
        fns.vkCmdCopyBufferToImage(cmd, zeros->buffer, image.handle(), VK_IMAGE_LAYOUT_GENERAL, 1, &r);
      }
    }
  } else if (facts.has_depth || facts.has_stencil) {
    VkClearDepthStencilValue zero{0.0f, 0};
    fns.vkCmdClearDepthStencilImage(cmd, image.handle(), VK_IMAGE_LAYOUT_GENERAL, &zero, 1, &b.subresourceRange);
  } else {
    VkClearColorValue zero{};
    fns.vkCmdClearColorImage(cmd, image.handle(), VK_IMAGE_LAYOUT_GENERAL, &zero, 1, &b.subresourceRange);
  }
  // The hazard tracker is not told of the writes above, so this barrier alone makes them visible
  // to whatever stage uses the image next.
  VkMemoryBarrier m{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
  m.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  m.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
  fns.vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 1, &m, 0, nullptr, 0, nullptr);
  // Set while recording, not when the device has run the clear: a second use in the same recording
  // must not clear again and wipe what was written in between.
  image.ready = true;
}

// The lock is taken from the member device_, since the parameter has been moved from by then; this
// relies on device_ being declared before lock_.
VulkanExecutor::VulkanExecutor(std::shared_ptr<Device> device, StagingArena& staging, ExecutorStorage& storage)
    : device_(std::move(device)),
      staging_(staging),
      lock_(device_->queue_mutex()),
      hazards_(storage.hazards),
      uses_(storage.uses),
      pass_colours_(storage.pass_colours),
      pass_attachments_(storage.pass_attachments),
      groups_(storage.groups) {
  // The storage is shared with earlier recordings; the queue lock taken
  // above makes this executor its only user until finish().
  hazards_.clear();
  uses_.clear();
  pass_colours_.clear();
  // Group pointers left by an earlier recording may no longer be valid, so they are dropped;
  // clearing the offsets keeps their capacity.
  for (auto& g : groups_) {
    g.group = nullptr;
    g.offsets.clear();
  }
  // Both calls need the queue lock held since the initialiser list: it guards the command pool and
  // the recording counter.
  cmd_ = device_->begin_commands();
  serial_ = device_->next_recording();
}

// Submits work the caller did not finish, so that the command buffer and the staging space still
// go through the normal release. The result is dropped, as a destructor cannot return it.
VulkanExecutor::~VulkanExecutor() {
  if (!finished_) finish();
}

// Keeps the first error only; later ones are often its consequence. The failing command returns
// without its transfer, and recording goes on.
void VulkanExecutor::fail(CoreError e) {
  if (!error_) error_ = std::move(e);
}

// Closes the recording: barrier towards the host, detaching the staging space, submission, unlock.
// A second call does nothing and gives no error. The retire callback holds a plain pointer to the
// arena, so the arena must outlive the submission.
std::optional<CoreError> VulkanExecutor::finish() {
  if (finished_) return std::nullopt;
  finished_ = true;
  // Results are read on the host once the submission completes.
  VkMemoryBarrier m{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
  // All device writes are covered, since any buffer of this submission may be one the host reads
  // next.
  m.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
  m.dstAccessMask = VK_ACCESS_HOST_READ_BIT | VK_ACCESS_HOST_WRITE_BIT;
  device_->fns().vkCmdPipelineBarrier(cmd_, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &m, 0, nullptr,
                                      0, nullptr);
  // The device runs the work while the host goes on; the staging space
  // returns to the arena when the work has completed.
  // Two words: the function keeps them without an allocation.
  auto retire = [arena = &staging_, ticket = staging_.detach()] { arena->recycle(ticket); };
  std::optional<CoreError> e;
  // The resets are recorded apart and must come first in the array: command buffers of a
  // submission start in order, and a query has to be reset before it is written.
  if (resets_ != VK_NULL_HANDLE) {
    const VkCommandBuffer both[] = {resets_, cmd_};
    e = device_->submit(both, std::move(retire));
  } else {
    e = device_->submit(std::span(&cmd_, 1), std::move(retire));
  }
  // Released only after submit, which uses the queue and may run `retire` at once under this lock.
  // From here on another executor may clear and reuse the shared storage, so nothing below may
  // touch it.
  lock_.unlock();
  if (e && e->kind == ErrorKind::DeviceLost) return e;
  // Other failures leave the device usable; they are internal errors of
  // this submission, which the core has no channel for after submit.
  return std::nullopt;
}

void VulkanExecutor::write_buffer(BufferTarget dst, std::span<const std::byte> data) {
  // Vulkan does not accept a copy region of size zero.
  if (data.empty()) return;
  auto s = staging_.push(data);
  if (!s) return fail(out_of_memory_error("No staging memory for a buffer write"));
  VkBufferCopy r{s->offset, dst.offset, data.size()};
  // Only the destination is declared. The staging source was filled by the host before the
  // submission, and Vulkan orders such writes ahead of the submitted work.
  const ResourceUse uses[] = {transfer_write(buffer_of(dst).handle())};
  hazards_.use(device_->fns(), cmd_, uses);
  device_->fns().vkCmdCopyBuffer(cmd_, s->buffer, buffer_of(dst).handle(), 1, &r);
}

void VulkanExecutor::write_texture(TextureTarget dst, std::span<const std::byte> packed, const Extent3d& size) {
  if (packed.empty()) return;
  VulkanImage& img = image_of(dst);
  prepare_image(*device_, cmd_, img, staging_);
  auto s = staging_.push(packed);
  if (!s) return fail(out_of_memory_error("No staging memory for a texture write"));
  const FormatFacts& f = dst.layout->facts;
  // The data is tightly packed, so the row follows from the width alone: 64 texels of a 4x4 format
  // with 8-byte blocks take 64 / 4 * 8 = 128 bytes. Width and height are divided without rounding
  // up, so they should be whole blocks.
  const std::uint64_t row = static_cast<std::uint64_t>(size.width / f.block_width) * f.block_bytes;
  VkBufferImageCopy r = buffer_image_region(dst, img.aspects(), row, size.height / f.block_height, size, s->offset);
  const ResourceUse uses[] = {transfer_write(img)};
  hazards_.use(device_->fns(), cmd_, uses);
  device_->fns().vkCmdCopyBufferToImage(cmd_, s->buffer, img.handle(), VK_IMAGE_LAYOUT_GENERAL, 1, &r);
}

void VulkanExecutor::copy_buffer_to_buffer(BufferTarget src, BufferTarget dst, std::uint64_t size) {
  if (size == 0) return;
  VkBufferCopy r{src.offset, dst.offset, size};
  // Half-open ranges overlap when each starts before the other ends. With size 64, offsets 0 and
  // 16 overlap (0 < 80 and 16 < 64), while 0 and 64 only touch (64 < 64 fails) and take the direct
  // copy.
  if (src.memory == dst.memory && src.offset < dst.offset + size && dst.offset < src.offset + size) {
    // Overlapping ranges of one buffer: Vulkan refuses them, so go through
    // staging space (the object model moves the bytes as memmove would).
    auto s = staging_.reserve(size);
    if (!s) return fail(out_of_memory_error("No staging memory for an overlapping copy"));
    VkBufferCopy in{src.offset, s->offset, size};
    // Here the staging space is written by the device, so it is declared too: the second copy
    // reads what the first wrote and needs a barrier between them.
    const ResourceUse first[] = {transfer_read(buffer_of(src).handle()), transfer_write(s->buffer)};
    hazards_.use(device_->fns(), cmd_, first);
    device_->fns().vkCmdCopyBuffer(cmd_, buffer_of(src).handle(), s->buffer, 1, &in);
    VkBufferCopy out{s->offset, dst.offset, size};
    const ResourceUse second[] = {transfer_read(s->buffer), transfer_write(buffer_of(dst).handle())};
    hazards_.use(device_->fns(), cmd_, second);
    device_->fns().vkCmdCopyBuffer(cmd_, s->buffer, buffer_of(dst).handle(), 1, &out);
  } else {
    const ResourceUse uses[] = {transfer_read(buffer_of(src).handle()), transfer_write(buffer_of(dst).handle())};
    hazards_.use(device_->fns(), cmd_, uses);
    device_->fns().vkCmdCopyBuffer(cmd_, buffer_of(src).handle(), buffer_of(dst).handle(), 1, &r);
  }
}

void VulkanExecutor::copy_texture_to_buffer(TextureTarget src, BufferTarget dst, std::uint64_t bytes_per_row,
                                            std::uint64_t rows_per_image, const Extent3d& size) {
  VulkanImage& img = image_of(src);
  // A source that was never used still needs this: it has no defined contents or layout yet, and
  // the copy then reads zeros.
  prepare_image(*device_, cmd_, img, staging_);
  VkBufferImageCopy r = buffer_image_region(src, img.aspects(), bytes_per_row, rows_per_image, size, dst.offset);
  const ResourceUse uses[] = {transfer_read(img), transfer_write(buffer_of(dst).handle())};
  hazards_.use(device_->fns(), cmd_, uses);
  device_->fns().vkCmdCopyImageToBuffer(cmd_, img.handle(), VK_IMAGE_LAYOUT_GENERAL, buffer_of(dst).handle(), 1, &r);
}

void VulkanExecutor::copy_buffer_to_texture(BufferTarget src, std::uint64_t bytes_per_row, std::uint64_t rows_per_image,
                                            TextureTarget dst, const Extent3d& size) {
  VulkanImage& img = image_of(dst);
  // The whole image is zeroed first even though the copy may cover only part of it, so the rest
  // reads as zero.
  prepare_image(*device_, cmd_, img, staging_);
  VkBufferImageCopy r = buffer_image_region(dst, img.aspects(), bytes_per_row, rows_per_image, size, src.offset);
  const ResourceUse uses[] = {transfer_read(buffer_of(src).handle()), transfer_write(img)};
  hazards_.use(device_->fns(), cmd_, uses);
  device_->fns().vkCmdCopyBufferToImage(cmd_, buffer_of(src).handle(), img.handle(), VK_IMAGE_LAYOUT_GENERAL, 1, &r);
}

void VulkanExecutor::copy_texture_to_texture(TextureTarget src, TextureTarget dst, const Extent3d& size) {
  VulkanImage& a = image_of(src);
  VulkanImage& b = image_of(dst);
  prepare_image(*device_, cmd_, a, staging_);
  // When both targets are the same image, the second call does nothing, as the first has marked it
  // ready. Both come before the hazard declaration, so no preparation lands between the barrier
  // and the copy.
  prepare_image(*device_, cmd_, b, staging_);
  VkImageCopy r{};
  r.srcSubresource = subresource(src, a.aspects(), size.depth_or_array_layers);
  r.srcOffset = offset_of(src);
  r.dstSubresource = subresource(dst, b.aspects(), size.depth_or_array_layers);
  r.dstOffset = offset_of(dst);
  r.extent = extent_of(src, size);
  const ResourceUse uses[] = {transfer_read(a), transfer_write(b)};
  hazards_.use(device_->fns(), cmd_, uses);
  device_->fns().vkCmdCopyImage(cmd_, a.handle(), VK_IMAGE_LAYOUT_GENERAL, b.handle(), VK_IMAGE_LAYOUT_GENERAL, 1, &r);
}

void VulkanExecutor::fill_buffer(BufferTarget dst, std::uint64_t size, std::byte value) {
  if (size == 0) return;
  // The fill command repeats a 32-bit word, so the byte is spread over all four places: 0xAB gives
  // 0xABABABAB. Vulkan wants the offset and the size in multiples of four.
  const std::uint32_t word = 0x01010101u * static_cast<std::uint32_t>(value);
  const ResourceUse uses[] = {transfer_write(buffer_of(dst).handle())};
  hazards_.use(device_->fns(), cmd_, uses);
  device_->fns().vkCmdFillBuffer(cmd_, buffer_of(dst).handle(), dst.offset, size, word);
}

// Chooses one of three routes: the clear value itself for multisampled and combined depth-stencil
// images, a device clear where the encoded texel can be reproduced exactly, and otherwise a copy
// of the repeated texel from staging space.
void VulkanExecutor::clear_texture(TextureTarget dst, std::uint32_t layers, std::span<const std::byte> texel,
                                   std::span<const std::byte> write_mask, const ClearValue& value) {
  VulkanImage& img = image_of(dst);
  prepare_image(*device_, cmd_, img, staging_);
  const HostTextureLayout& l = *dst.layout;
  const FormatFacts& f = l.facts;
  const bool combined = f.has_depth && f.has_stencil;
  const DeviceFunctions& fns = device_->fns();
  const ResourceUse uses[] = {transfer_write(img)};
  // Declared once ahead of the branches, because each route writes the image as a transfer.
  hazards_.use(fns, cmd_, uses);
  if (l.desc.sample_count > 1 || combined) {
    // No texel copies into these: clear with the value itself.
    VkImageSubresourceRange range{0, dst.mip_level, 1, is_3d(dst) ? 0u : dst.origin.z, is_3d(dst) ? 1u : layers};
    if (f.has_depth || f.has_stencil) {
      // Only the aspects asked for are cleared, so a depth-only clear of a combined format leaves
      // its stencil alone. With none left there is nothing to record, and Vulkan refuses an empty
      // aspect mask.
      range.aspectMask = 0;
      if (value.depth_aspect && f.has_depth) range.aspectMask |= VK_IMAGE_ASPECT_DEPTH_BIT;
      if (value.stencil_aspect && f.has_stencil) range.aspectMask |= VK_IMAGE_ASPECT_STENCIL_BIT;
      if (range.aspectMask == 0) return;
      VkClearDepthStencilValue v{value.depth, value.stencil};
      fns.vkCmdClearDepthStencilImage(cmd_, img.handle(), VK_IMAGE_LAYOUT_GENERAL, &v, 1, &range);
    } else {
      range.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
      VkClearColorValue v = clear_color(l.desc.format, value.color);
      fns.vkCmdClearColorImage(cmd_, img.handle(), VK_IMAGE_LAYOUT_GENERAL, &v, 1, &range);
    }
    return;
  }
  // Single-aspect texels are written whole: the mask matters only for the
  // combined formats cleared above.
  (void)write_mask;
  // A clear command takes whole levels of a 3D image; the texel copy below
  // keeps to the slices cleared.
  const std::optional<VkClearValue> exact = is_3d(dst) ? std::nullopt : exact_clear_value(l.desc.format, texel);
  // No 3D image gets here, so origin.z is an array layer and can serve as the range's base layer.
  if (exact) {
    // The device fills the layers itself: no staging space, no host fill.
    const VkImageSubresourceRange range{img.aspects(), dst.mip_level, 1, dst.origin.z, layers};
    if (f.has_depth || f.has_stencil) {
      fns.vkCmdClearDepthStencilImage(cmd_, img.handle(), VK_IMAGE_LAYOUT_GENERAL, &exact->depthStencil, 1, &range);
    } else {
      fns.vkCmdClearColorImage(cmd_, img.handle(), VK_IMAGE_LAYOUT_GENERAL, &exact->color, 1, &range);
    }
    return;
  }
  // Copy the encoded texel over the whole level: byte-exact with what the
  // object model encoded (no second float-to-unorm rounding on the device).
  const std::uint64_t bytes = l.slice_bytes(dst.mip_level) * layers;
  // The space holds every layer or slice to be cleared, packed one after another as the copy below
  // reads them.
  auto s = staging_.reserve(bytes);
  if (!s) return fail(out_of_memory_error("No staging memory for a texture clear"));
  std::memcpy(s->host, texel.data(), texel.size());
  // Doubles the filled part on each turn instead of copying texel by texel. A 4-byte texel in 40
  // bytes goes 4, 8, 16, 32, and the last turn copies only min(32, 8) = 8 bytes. As n never
  // exceeds `filled`, source and destination do not overlap. The texel must not be empty, or
  // `filled` would not grow.
  for (std::uint64_t filled = texel.size(); filled < bytes;) {
    const std::uint64_t n = std::min(filled, bytes - filled);
    std::memcpy(s->host + filled, s->host, n);
    filled += n;
  }
  // The third component is the count of slices for a 3D texture and of layers otherwise;
  // subresource and extent_of put it in the right place.
  const Extent3d size{l.mip_width(dst.mip_level), l.mip_height(dst.mip_level), layers};
  // The region starts at x = y = 0 because a clear covers the full width and height of the level;
  // only z is taken from the target.
  VkBufferImageCopy r = buffer_image_region(TextureTarget{dst.memory, dst.layout, dst.mip_level, Origin3d{0, 0, dst.origin.z}},
                                            img.aspects(), l.row_bytes(dst.mip_level), l.block_rows(dst.mip_level), size, s->offset);
  fns.vkCmdCopyBufferToImage(cmd_, s->buffer, img.handle(), VK_IMAGE_LAYOUT_GENERAL, 1, &r);
}

}  // namespace kelvo::gpu_core::vulkan
