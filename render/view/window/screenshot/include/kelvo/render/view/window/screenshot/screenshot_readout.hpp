#pragma once
// From a mapped transfer buffer to a picture: the bytes are copied out, the
// row padding of the copy is removed in place, and an image of the capture
// format (main world only) goes to the main world with the requesting entity.
// No channel reordering or colour conversion: a window comes back in its
// sRGB view format.
//
// Threads: read_out_screenshot runs on the async compute pool, queued by the
// buffer's mapping completion; nothing waits for the mapping.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "fw/core/channel.hpp"
#include "fw/ecs/entity.hpp"
#include "fw/scene/image.hpp"
#include "kelvo/render/render_resource/resource_wrappers.hpp"

namespace kelvo::render::screenshot {

using ScreenshotResult = std::pair<fw::Entity, fw::Image>;

// Removes the padding of rows copied at a 256-byte pitch: row r moves from
// r x padded row to r x row, then the list is cut to row x height (or what
// there is). Bytes already tight are left alone.
void unpad_screenshot_rows(std::vector<std::uint8_t>& bytes, std::uint32_t width, std::uint32_t height,
                           std::uint32_t texel_size);

// The image of unpadded bytes: size (width, height, 1), 2D, main world only.
fw::Image screenshot_image(std::vector<std::uint8_t> bytes, std::uint32_t width, std::uint32_t height,
                           fw::TextureFormat format);

// The picture of a mapped transfer buffer's bytes: copied out, unpadded,
// made an image.
fw::Image screenshot_from_mapped(std::span<const std::byte> mapped, std::uint32_t width, std::uint32_t height,
                                 std::uint32_t texel_size, fw::TextureFormat format);

// One capture whose transfer buffer has been mapped.
struct ScreenshotReadOut {
  fw::Entity entity;
  fw::Sender<ScreenshotResult> sender;
  Buffer buffer;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  fw::TextureFormat format = fw::TextureFormat::Rgba8UnormSrgb;
  std::uint32_t texel_size = 0;
};

// Copies the mapped bytes out, unmaps the buffer, unpads, builds the image
// and sends it; a receiver that is gone only logs "Failed to send
// screenshot: ...". Returns false when the mapped range was not there (the
// buffer is then left as it is and nothing is sent).
bool read_out_screenshot(const ScreenshotReadOut& job);

// Writes a delivered picture as PNG through the platform's atomic write. A
// failed write logs the path and the reason and leaves no partial file;
// the returned text is empty on success, else the reason.
std::string save_to_disk(const fw::Image& image, const std::filesystem::path& path);

}  // namespace kelvo::render::screenshot
