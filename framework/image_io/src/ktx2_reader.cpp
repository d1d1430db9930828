// KTX2 reading. Every offset and length in the file is checked against the
// file before it is used, every size is computed from the header with
// overflow checks, and Zstandard output is bounded by the size the header
// implies: a level that decompresses to more is refused, never grown into.

#include <zstd.h>
#include <zstd_errors.h>

#include <fmt/format.h>

#include "fw/image_io/decode.hpp"
#include "fw/image_io/ktx2.hpp"
#include "ktx2_layout.hpp"

namespace fw {

namespace {

// Turns the bytes of a KTX2 file into an Image in ordered passes, each relying on the ones before
// it. The header is parsed first, then format, scheme and shape are accepted or refused, and the
// byte size of each level is derived from the header alone. After that the image descriptor is
// built and the level index is checked against those sizes. Only then is the output allocated and
// filled, by plain copy or through Zstandard. Failures come back as an ImageLoadError whose kind
// separates cut files, contradictory ones, unsupported ones and oversized ones.
ImageLoadError error(ImageLoadErrorKind kind, std::string message) { return ImageLoadError{kind, std::move(message)}; }

// Compares by subtraction because offset + length could wrap around in 64 bits. With size 100,
// offset 90 and length 20, the test is 20 <= 10 and fails. The left operand has to come first: it
// keeps size - offset from going below zero. An empty range at the very end passes.
bool fits(std::uint64_t offset, std::uint64_t length, std::size_t size) {
  return offset <= size && length <= size - offset;
}

// The compressed family a device must support to sample `f`; none for
// uncompressed formats.
std::optional<CompressedImageFormats> family_of(TextureFormat f) {
  // The family is read from the prefix or suffix of the format's name, so renaming formats in
  // to_string changes the result. ASTC is whatever remains after the BC and ETC2/EAC tests, which
  // is why the Hdr suffix is tested only after them.
  if (!is_compressed(f)) return std::nullopt;
  const std::string_view name = to_string(f);
  if (name.starts_with("Bc")) return compressed_image_formats::BC;
  if (name.starts_with("Etc2") || name.starts_with("Eac")) return compressed_image_formats::ETC2;
  if (name.ends_with("Hdr")) return compressed_image_formats::ASTC_HDR;
  return compressed_image_formats::ASTC_LDR;
}

// Length of a full mip chain down to 1x1x1, set by the largest dimension. A size of 5 halves to 2
// and then 1, giving 3 levels; 256 gives 9. The result never exceeds 32 for 32-bit sizes.
std::uint32_t max_levels(std::uint32_t w, std::uint32_t h, std::uint32_t d) {
  std::uint32_t m = std::max({w, h, d});
  std::uint32_t levels = 1;
  while (m > 1) {
    m >>= 1;
    ++levels;
  }
  return levels;
}

// The basic descriptor's transfer function: 2 is sRGB. None when absent or
// unreadable; the format alone then decides.
std::optional<std::uint8_t> dfd_transfer(std::span<const std::uint8_t> b, std::uint32_t offset, std::uint32_t length) {
  // The minimum of 28 bytes is the leading total-size word plus the 24-byte fixed part of the
  // basic descriptor, and it covers the read at byte 14 below. Nothing here compares offset with
  // the file size, so the caller must have passed the range through fits first.
  if (length < 4 + 24) return std::nullopt;
  const std::uint8_t* p = b.data() + offset;
  if (detail::le32(p) != length) return std::nullopt;
  const std::uint32_t word0 = detail::le32(p + 4);
  if (word0 != 0) return std::nullopt;  // not the Khronos basic descriptor
  return p[4 + 10];
}

}  // namespace

Expected<Ktx2Header, ImageLoadError> read_ktx2_header(std::span<const std::uint8_t> b) {
  // The identifier is tested before the full header length so that a short file of another type is
  // reported as Malformed. Fewer than 12 bytes cannot be judged and fall through to Truncated.
  if (b.size() >= 12 && std::memcmp(b.data(), detail::KTX2_IDENTIFIER, 12) != 0)
    return unexpected(error(ImageLoadErrorKind::Malformed, "not a KTX2 file (identifier)"));
  if (b.size() < detail::KTX2_HEADER_BYTES)
    return unexpected(error(ImageLoadErrorKind::Truncated, fmt::format("KTX2 header needs 80 bytes, file has {}", b.size())));
  const std::uint8_t* p = b.data() + 12;
  Ktx2Header h;
  h.vk_format = detail::le32(p);
  h.type_size = detail::le32(p + 4);
  h.pixel_width = detail::le32(p + 8);
  h.pixel_height = detail::le32(p + 12);
  h.pixel_depth = detail::le32(p + 16);
  h.layer_count = detail::le32(p + 20);
  h.face_count = detail::le32(p + 24);
  h.level_count = detail::le32(p + 28);
  h.supercompression_scheme = detail::le32(p + 32);
  return h;
}

Expected<Image, ImageLoadError> decode_ktx2(std::span<const std::uint8_t> b, const ImageLoaderSettings& settings) {
  auto header = read_ktx2_header(b);
  if (!header) return unexpected(header.error());
  const Ktx2Header& h = *header;
  // The index follows the 12-byte identifier and nine 4-byte words: 12 + 36 = 48. Its four 32-bit
  // and two 64-bit fields end at byte 80, which read_ktx2_header has already required, so these
  // reads need no check of their own.
  const std::uint8_t* index = b.data() + 48;
  const std::uint32_t dfd_offset = detail::le32(index);
  const std::uint32_t dfd_length = detail::le32(index + 4);
  const std::uint32_t kvd_offset = detail::le32(index + 8);
  const std::uint32_t kvd_length = detail::le32(index + 12);
  const std::uint64_t sgd_offset = detail::le64(index + 16);
  const std::uint64_t sgd_length = detail::le64(index + 24);

  auto format = texture_format_from_vk(h.vk_format);
  if (!format)
    return unexpected(error(ImageLoadErrorKind::Unsupported,
                            h.vk_format == 0 ? std::string("KTX2 without a Vulkan format (Basis Universal) needs transcoding")
                                             : fmt::format("KTX2 Vulkan format {} is not supported", h.vk_format)));
  const auto scheme = static_cast<Ktx2Supercompression>(h.supercompression_scheme);
  if (scheme != Ktx2Supercompression::None && scheme != Ktx2Supercompression::Zstandard)
    return unexpected(error(ImageLoadErrorKind::Unsupported,
                            fmt::format("KTX2 supercompression scheme {} is not supported", h.supercompression_scheme)));
  if (auto family = family_of(*format); family && !settings.supported_compressed_formats.contains(*family))
    return unexpected(error(ImageLoadErrorKind::Unsupported,
                            fmt::format("KTX2 format {} is not sampled by this device", to_string(*format))));

  // Shape.
  if (h.pixel_width == 0) return unexpected(error(ImageLoadErrorKind::Malformed, "KTX2 width is 0"));
  if (h.face_count != 1 && h.face_count != 6)
    return unexpected(error(ImageLoadErrorKind::Malformed, fmt::format("KTX2 face count {}", h.face_count)));
  if (h.pixel_height == 0 && h.pixel_depth != 0)
    return unexpected(error(ImageLoadErrorKind::Malformed, "KTX2 has depth but no height"));
  if (h.pixel_depth != 0 && (h.layer_count != 0 || h.face_count != 1))
    return unexpected(error(ImageLoadErrorKind::Unsupported, "KTX2 3D arrays and 3D cube maps are not supported"));
  if (h.face_count == 6 && h.pixel_width != h.pixel_height)
    return unexpected(error(ImageLoadErrorKind::Malformed, "KTX2 cube faces are not square"));
  // Blocks are 2D, so a block-compressed file needs a height; stacking them
  // in depth is valid KTX2, but no GPU image here takes it.
  if (is_compressed(*format) && h.pixel_height == 0)
    return unexpected(error(ImageLoadErrorKind::Malformed, "KTX2 block-compressed data has no height"));
  if (is_compressed(*format) && h.pixel_depth != 0)
    return unexpected(error(ImageLoadErrorKind::Unsupported, "KTX2 3D block-compressed textures are not supported"));
  const std::uint32_t width = h.pixel_width;
  // Zero height, depth or level count becomes 1 for the size arithmetic only. The raw values in h
  // are still needed below, where a zero height selects a 1D image and a nonzero depth a 3D one.
  const std::uint32_t height = std::max(h.pixel_height, 1u);
  const std::uint32_t depth = std::max(h.pixel_depth, 1u);
  const std::uint32_t levels = std::max(h.level_count, 1u);
  // Besides rejecting impossible chains, this caps levels at 32. The shifts by level in
  // ktx2_level_bytes therefore stay below 64, and the per-level vectors stay small.
  if (levels > max_levels(width, height, depth))
    return unexpected(error(ImageLoadErrorKind::Malformed, fmt::format("KTX2 declares {} mip levels", levels)));
  // Widened before multiplying, since a large layer count times 6 would wrap in 32 bits. Cube
  // faces count as layers: 341 cubes make 2046 and pass, 342 make 2052 and are refused. The cap
  // also makes the later narrowing to 32 bits lossless.
  const std::uint64_t layers = std::uint64_t(std::max(h.layer_count, 1u)) * h.face_count;
  if (layers > 2048) return unexpected(error(ImageLoadErrorKind::TooLarge, fmt::format("KTX2 has {} layers", layers)));

  // Index and descriptors lie inside the file.
  const std::uint64_t level_index_end = detail::KTX2_HEADER_BYTES + std::uint64_t(levels) * detail::KTX2_LEVEL_ENTRY_BYTES;
  if (level_index_end > b.size()) return unexpected(error(ImageLoadErrorKind::Truncated, "KTX2 ends inside its level index"));
  // An absent section with offset and length 0 passes. The descriptor range must be accepted here
  // before dfd_transfer reads from it.
  if (!fits(dfd_offset, dfd_length, b.size()) || !fits(kvd_offset, kvd_length, b.size()) ||
      !fits(sgd_offset, sgd_length, b.size()))
    return unexpected(error(ImageLoadErrorKind::Truncated, "KTX2 descriptor or key/value data reaches past the end"));

  // Sizes from the header, bounded before anything is allocated.
  std::vector<std::uint64_t> level_bytes(levels);
  std::uint64_t total = 0;
  for (std::uint32_t l = 0; l < levels; ++l) {
    auto per_layer = detail::ktx2_level_bytes(*format, width, height, depth, l);
    auto bytes = per_layer ? detail::checked_mul(*per_layer, layers) : std::nullopt;
    // An RGBA8 image of 4x4 with three levels needs 64 + 16 + 4 = 84 bytes. Subtracting total from
    // the limit avoids an overflowing sum, and cannot wrap because total never passes the limit.
    // An overflow or a format without a copy size also ends here as TooLarge.
    if (!bytes || *bytes > settings.max_decoded_bytes - total)  // total stays within the bound
      return unexpected(error(ImageLoadErrorKind::TooLarge,
                              fmt::format("KTX2 of {}x{}x{} texels decodes beyond {} bytes", width, height, depth,
                                          settings.max_decoded_bytes)));
    level_bytes[l] = *bytes;
    total += *bytes;
  }

  // The image record first: its own size rule must agree with ours, or the
  // data would be read with the wrong layout.
  Image img;
  img.data_order = TextureDataOrder::MipMajor;
  auto& desc = img.texture_descriptor;
  desc.format = *format;
  // The descriptor can only turn the format into its sRGB variant; any other transfer value leaves
  // the format from the Vulkan number as it is.
  if (auto t = dfd_transfer(b, dfd_offset, dfd_length); t && *t == 2) desc.format = add_srgb_suffix(*format);
  desc.mip_level_count = levels;
  if (h.pixel_depth != 0) {
    desc.dimension = TextureDimension::D3;
    desc.size = {width, height, depth};
  } else {
    desc.dimension = h.pixel_height == 0 ? TextureDimension::D1 : TextureDimension::D2;
    desc.size = {width, height, static_cast<std::uint32_t>(layers)};
  }
  if (h.face_count == 6) {
    img.texture_view_descriptor = TextureViewDescriptor{};
    // The raw layer count decides, so a file declaring one layer gets an array view while a count
    // of 0 gets a plain cube. The 2D branch below follows the same rule, and 1D arrays get no view
    // descriptor.
    img.texture_view_descriptor->dimension = h.layer_count == 0 ? TextureViewDimension::Cube : TextureViewDimension::CubeArray;
  } else if (h.layer_count != 0 && desc.dimension == TextureDimension::D2) {
    img.texture_view_descriptor = TextureViewDescriptor{};
    img.texture_view_descriptor->dimension = TextureViewDimension::D2Array;
  }
  if (img.expected_data_size() != total)
    return unexpected(error(ImageLoadErrorKind::Unsupported, "KTX2 layout does not map to an image"));

  // Every level entry is checked before the output is allocated: a short
  // file cannot make the reader reserve what its header merely claims.
  struct LevelSpan {
    std::uint64_t offset, length;
  };
  std::vector<LevelSpan> spans(levels);
  for (std::uint32_t l = 0; l < levels; ++l) {
    const std::uint8_t* entry = b.data() + detail::KTX2_HEADER_BYTES + std::size_t(l) * detail::KTX2_LEVEL_ENTRY_BYTES;
    const std::uint64_t offset = detail::le64(entry);
    const std::uint64_t length = detail::le64(entry + 8);
    const std::uint64_t uncompressed = detail::le64(entry + 16);
    if (!fits(offset, length, b.size()))
      return unexpected(error(ImageLoadErrorKind::Truncated, fmt::format("KTX2 level {} reaches past the end of the file", l)));
    if (scheme == Ktx2Supercompression::None) {
      if (length != level_bytes[l])
        return unexpected(error(ImageLoadErrorKind::Malformed,
                                fmt::format("KTX2 level {} holds {} bytes, its size needs {}", l, length, level_bytes[l])));
    } else {
      if (uncompressed != level_bytes[l])
        return unexpected(error(ImageLoadErrorKind::Malformed, fmt::format("KTX2 level {} declares {} bytes, its size needs {}",
                                                                           l, uncompressed, level_bytes[l])));
      // This reads only the frame header, so an oversized frame is refused before any output
      // exists.
      const unsigned long long frame = ZSTD_getFrameContentSize(b.data() + offset, length);
      // A Zstandard frame header takes at most 18 bytes, so shorter input may simply have been cut
      // off, while longer input must be wrong in itself.
      if (frame == ZSTD_CONTENTSIZE_ERROR)
        return unexpected(error(length < 18 ? ImageLoadErrorKind::Truncated : ImageLoadErrorKind::Malformed,
                                fmt::format("KTX2 level {} is not a Zstandard frame", l)));
      // The unknown-size marker is a huge unsigned value and has to be excluded before the
      // comparison. Frames without a stated size, or stating a smaller one, are settled by the
      // actual decompression.
      if (frame != ZSTD_CONTENTSIZE_UNKNOWN && frame > level_bytes[l])
        return unexpected(error(ImageLoadErrorKind::Malformed, fmt::format("KTX2 level {} decompresses beyond its declared size", l)));
    }
    spans[l] = {offset, length};
  }

  std::vector<std::uint8_t> out(total);
  // One context serves all levels. It stays null for uncompressed files, which ZSTD_freeDCtx
  // accepts.
  ZSTD_DCtx* dctx = scheme == Ktx2Supercompression::Zstandard ? ZSTD_createDCtx() : nullptr;
  // Errors in the loop are stored and leave by break, so that control reaches the single
  // ZSTD_freeDCtx call; returning directly would leak the context.
  std::optional<ImageLoadError> failure;
  std::uint64_t at = 0;
  for (std::uint32_t l = 0; l < levels; ++l) {
    // Output position follows level order from the largest mip down, independent of where the
    // levels lie in the file, as the source position comes from the span.
    std::uint8_t* dst = out.data() + at;
    const std::uint8_t* src = b.data() + spans[l].offset;
    if (scheme == Ktx2Supercompression::None) {
      // The length equals level_bytes[l], as checked when the span was recorded, so the copy fills
      // exactly this level's part of the output.
      std::memcpy(dst, src, spans[l].length);
    } else {
      // The destination holds exactly the declared size: a frame that
      // would write more fails with dstSize_tooSmall instead.
      const std::size_t got = ZSTD_decompressDCtx(dctx, dst, level_bytes[l], src, spans[l].length);
      if (ZSTD_isError(got)) {
        const auto code = ZSTD_getErrorCode(got);
        failure = error(code == ZSTD_error_srcSize_wrong ? ImageLoadErrorKind::Truncated : ImageLoadErrorKind::Malformed,
                        code == ZSTD_error_dstSize_tooSmall
                            ? fmt::format("KTX2 level {} decompresses beyond its declared size", l)
                            : fmt::format("KTX2 level {}: {}", l, ZSTD_getErrorName(got)));
        break;
      }
      // Only a shorter result can arrive here. Accepting it would leave the rest of the level as
      // the zeros the vector was created with.
      if (got != level_bytes[l]) {
        failure = error(ImageLoadErrorKind::Truncated,
                        fmt::format("KTX2 level {} decompresses to {} bytes, its size needs {}", l, got, level_bytes[l]));
        break;
      }
    }
    at += level_bytes[l];
  }
  ZSTD_freeDCtx(dctx);
  if (failure) return unexpected(std::move(*failure));
  img.data = std::move(out);
  img.asset_usage = settings.asset_usage;
  return img;
}

}  // namespace fw
