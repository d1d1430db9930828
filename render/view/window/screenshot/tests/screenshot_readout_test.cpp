// Read-out of a transfer buffer: the row padding removed in place against a
// plain row copy, the image built from the bytes, and the PNG save read back
// by the framework's decoder.

#include "kelvo/render/view/window/screenshot/screenshot_readout.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "fw/image_io/decode.hpp"
#include "kelvo/render/view/window/screenshot/screenshot_capture.hpp"

namespace kelvo::render::screenshot {
namespace {

// The padded copy of `height` rows of `row` bytes, each byte its own index.
std::vector<std::uint8_t> padded_copy(std::uint32_t width, std::uint32_t height, std::uint32_t texel) {
  // The buffer's size comes from the padded pitch, so the last row carries its padding too.
  const std::uint64_t padded = padded_row_bytes(width, texel);
  std::vector<std::uint8_t> bytes(padded * height);
  // The i / 251 term keeps rows apart: i * 7 alone repeats every 256 bytes, so rows starting at
  // multiples of 256 would all hold the same bytes and a row taken from the wrong place would go
  // unnoticed. Byte 0 is 0; byte 256 is 1792 + 1, stored as 1.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return bytes;
}
// The reference result, built in a second buffer with no in-place moves: from each row's start at
// r * padded it appends the first row bytes. For 100 wide at 4 bytes, row 1 is bytes 512 to 911.
// src must still hold its padding, so this runs before the unpadding.
std::vector<std::uint8_t> plain_row_copy(const std::vector<std::uint8_t>& src, std::uint32_t width, std::uint32_t height,
                                         std::uint32_t texel) {
  const std::uint64_t row = std::uint64_t{width} * texel;
  const std::uint64_t padded = padded_row_bytes(width, texel);
  std::vector<std::uint8_t> out;
  for (std::uint32_t r = 0; r < height; ++r)
    out.insert(out.end(), src.begin() + static_cast<std::ptrdiff_t>(r * padded),
               src.begin() + static_cast<std::ptrdiff_t>(r * padded + row));
  return out;
}

TEST(ScreenshotReadOut, padding_is_removed_as_the_edge_cases_say) {
  struct Row {
    const char* name;
    std::uint32_t width, height, texel;
    // Byte counts before and after the padding is removed.
    std::size_t mapped, delivered;
  };
  const Row rows[] = {
      {"row a multiple of 256: delivered as mapped", 64, 3, 4, 64 * 3 * 4, 64 * 3 * 4},
      {"height 1, short row: cut to one row", 10, 1, 4, 256, 40},
      {"1 x 1 of a 4-byte format: 256 mapped, 4 kept", 1, 1, 4, 256, 4},
      {"100 wide, 4 bytes: rows of 400 at a pitch of 512", 100, 5, 4, 512 * 5, 400 * 5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::uint8_t> bytes = padded_copy(row.width, row.height, row.texel);
    // Pins the pitch as well: 100 * 4 = 400 rounds up to 512, so 5 rows take 2560 bytes before the
    // cut and 2000 after.
    ASSERT_EQ(bytes.size(), row.mapped);
    // Taken first, because the next call rewrites bytes in place.
    const auto expected = plain_row_copy(bytes, row.width, row.height, row.texel);
    unpad_screenshot_rows(bytes, row.width, row.height, row.texel);
    EXPECT_EQ(bytes.size(), row.delivered);
    EXPECT_EQ(bytes, expected);
  }
}

TEST(ScreenshotReadOut, unpadding_matches_a_plain_row_copy_for_random_shapes) {
  std::mt19937 rng(71);
  // Odd texel sizes and rows of up to 700 * 16 = 11200 bytes give row lengths the table above does
  // not reach.
  std::uniform_int_distribution<std::uint32_t> width(1, 700), height(1, 50), texel(1, 16);
  for (int i = 0; i < 300; ++i) {
    const std::uint32_t w = width(rng), h = height(rng), t = texel(rng);
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " texel " + std::to_string(t));
    std::vector<std::uint8_t> bytes = padded_copy(w, h, t);
    const auto expected = plain_row_copy(bytes, w, h, t);
    unpad_screenshot_rows(bytes, w, h, t);
    // Stops at the first mismatch; the trace names its shape.
    ASSERT_EQ(bytes, expected);
  }
}

TEST(ScreenshotReadOut, image_keeps_the_capture_format_size_and_bytes_for_the_main_world_only) {
  // Eight bytes are exactly 2 x 1 texels of 4 bytes, with no row padding.
  const fw::Image image = screenshot_image({1, 2, 3, 4, 5, 6, 7, 8}, 2, 1, fw::TextureFormat::Bgra8UnormSrgb);
  EXPECT_EQ(image.texture_descriptor.size.width, 2u);
  EXPECT_EQ(image.texture_descriptor.size.height, 1u);
  EXPECT_EQ(image.texture_descriptor.size.depth_or_array_layers, 1u);
  EXPECT_EQ(image.texture_descriptor.format, fw::TextureFormat::Bgra8UnormSrgb);
  EXPECT_EQ(image.texture_descriptor.dimension, fw::TextureDimension::D2);
  EXPECT_EQ(image.asset_usage, fw::RenderAssetUsages::MAIN_WORLD);
  // The bytes stay in BGRA order; no channel is swapped.
  EXPECT_EQ(*image.data, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(ScreenshotSave, writes_a_png_the_loader_reads_back_byte_for_byte_and_a_failed_write_leaves_no_file) {
  const std::filesystem::path dir = std::filesystem::path(KELVO_TEST_PNG_DIR);
  std::vector<std::uint8_t> texels;
  // Each colour channel follows its own formula, so swapped channels or misplaced texels show:
  // texel 14 is 140, 241, 42, 255.
  for (std::uint32_t i = 0; i < 5 * 3; ++i)
    for (std::uint8_t c : {std::uint8_t(i * 10), std::uint8_t(255 - i), std::uint8_t(i * 3), std::uint8_t(255)})
      texels.push_back(c);
  const fw::Image image = screenshot_image(texels, 5, 3, fw::TextureFormat::Rgba8UnormSrgb);
  const auto path = dir / "save_to_disk.png";
  // An empty string means success; a failure returns its message.
  ASSERT_EQ(save_to_disk(image, path), "");
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fw::ImageLoaderSettings settings;
  settings.is_srgb = true;
  auto back = fw::decode_png(file, settings);
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(*back->data, texels);

  // A folder where the file should go: the write fails, names why, and
  // leaves nothing at the path.
  const auto blocked = dir / "blocked.png";
  // The inner folder makes blocked a non-empty directory, which a plain remove or a rename of a
  // file over it cannot displace.
  std::filesystem::create_directories(blocked / "inside");
  EXPECT_NE(save_to_disk(image, blocked), "");
  EXPECT_TRUE(std::filesystem::is_directory(blocked));
  // A format the writer refuses is a failed save too.
  const fw::Image half = screenshot_image(std::vector<std::uint8_t>(8, 0), 1, 1, fw::TextureFormat::Rgba16Float);
  const auto refused = dir / "refused.png";
  // One Rgba16Float texel is four 2-byte channels, hence the 8 bytes above; the message must name
  // the refused format.
  EXPECT_NE(save_to_disk(half, refused).find("Rgba16Float"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(refused));
}

}  // namespace
}  // namespace kelvo::render::screenshot
