/*
 * Turns the bytes of a mapped transfer buffer into an image, sends it through a channel, and can
 * write an image as PNG. read_out_screenshot leads the way: while the mapped range is held,
 * screenshot_from_mapped copies the picture out, either row by row or whole with
 * unpad_screenshot_rows after it. The buffer is unmapped before the image is sent.
 */
#include "kelvo/render/view/window/screenshot/screenshot_readout.hpp"

#include <algorithm>
#include <cstring>

#include "fw/core/log.hpp"
#include "fw/image_io/png_writer.hpp"
#include "kelvo/render/view/window/screenshot/screenshot_capture.hpp"

namespace kelvo::render::screenshot {

namespace {
constexpr std::string_view LOG_TARGET = "volmar_render::view::window::screenshot";
}

void unpad_screenshot_rows(std::vector<std::uint8_t>& bytes, std::uint32_t width, std::uint32_t height,
                           std::uint32_t texel_size) {
  const std::uint64_t row = std::uint64_t{width} * texel_size;
  const std::uint64_t tight = row * height;
  if (bytes.size() == tight) return;
  if (height > 1) {
    const std::uint64_t padded = padded_row_bytes(width, texel_size);
    // Row 0 is already in place. Going upwards, row r ends at (r + 1) x row, never past the start
    // of the next source row, so no row is overwritten before it has moved.
    for (std::uint64_t r = 1; r < height; ++r) {
      // The last row of a short buffer may be cut; copy what is there.
      if (r * padded >= bytes.size()) break;
      const std::uint64_t n = std::min<std::uint64_t>(padded, bytes.size() - r * padded);
      // Source and destination can overlap: with 400-byte rows at a pitch of 512, row 1 moves from
      // 512..912 to 400..800.
      std::memmove(bytes.data() + r * row, bytes.data() + r * padded, std::min(n, row));
    }
  }
  // The min keeps a short buffer from being grown with zeros. A 1 x 1 capture skips the loop and
  // is cut here from 256 bytes to 4.
  bytes.resize(std::min<std::uint64_t>(tight, bytes.size()));
}

fw::Image screenshot_image(std::vector<std::uint8_t> bytes, std::uint32_t width, std::uint32_t height,
                           fw::TextureFormat format) {
  fw::Image image;
  image.texture_descriptor.size = fw::Extent3d{width, height, 1};
  image.texture_descriptor.dimension = fw::TextureDimension::D2;
  image.texture_descriptor.format = format;
  image.data = std::move(bytes);
  image.asset_usage = fw::RenderAssetUsages::MAIN_WORLD;
  return image;
}

fw::Image screenshot_from_mapped(std::span<const std::byte> mapped, std::uint32_t width, std::uint32_t height,
                                 std::uint32_t texel_size, fw::TextureFormat format) {
  // One pass over the mapped bytes: each row is copied where it belongs
  // (no copy of the padding, no second move to take it out).
  const auto* src = reinterpret_cast<const std::uint8_t*>(mapped.data());
  const std::uint64_t row = std::uint64_t{width} * texel_size;
  const std::uint64_t padded = padded_row_bytes(width, texel_size);
  std::vector<std::uint8_t> bytes;
  // The last row needs its own bytes but not its padding: 100 x 7 at 4 bytes asks for 512 x 6 +
  // 400 = 3472. This bound also keeps each memcpy below inside the mapped range.
  if (height > 1 && texel_size != 0 && padded != row && mapped.size() >= padded * (height - 1) + row) {
    bytes.resize(row * height);
    for (std::uint64_t r = 0; r < height; ++r) std::memcpy(bytes.data() + r * row, src + r * padded, row);
    return screenshot_image(std::move(bytes), width, height, format);
  }
  // Tight rows, or a short buffer: copied whole, then cut as the rows allow.
  bytes.assign(src, src + mapped.size());
  unpad_screenshot_rows(bytes, width, height, texel_size);
  return screenshot_image(std::move(bytes), width, height, format);
}

bool read_out_screenshot(const ScreenshotReadOut& job) {
  fw::Image image;
  {
    // Held in a block of its own, so the range is gone before the unmap; the image owns its bytes
    // by then.
    auto range = job.buffer.object.whole().get_mapped_range();
    if (!range) {
      FW_WARN(LOG_TARGET, "Screenshot buffer not mapped, dropping the capture: {}", range.error());
      return false;
    }
    image = screenshot_from_mapped(range->bytes(), job.width, job.height, job.texel_size, job.format);
  }
  job.buffer.object.unmap();
  fw::Sender<ScreenshotResult> sender = job.sender;
  auto sent = sender.try_send(ScreenshotResult{job.entity, std::move(image)});
  if (!sent) FW_ERROR(LOG_TARGET, "Failed to send screenshot: {}", sent.error().is_full() ? "full" : "disconnected");
  // Also true after a failed send: the result tells only whether the mapped bytes were read.
  return true;
}

std::string save_to_disk(const fw::Image& image, const std::filesystem::path& path) {
  auto written = fw::write_png(image, path);
  if (written) return {};
  FW_WARN(LOG_TARGET, "Cannot save screenshot to {}: {}", path.string(), written.error().message);
  return written.error().message;
}

}  // namespace kelvo::render::screenshot
