/*
 * Checks the PNG writer by reading its output back. Patterned images in each accepted format go
 * through encode_png and then decode_png, and the texels must match after channel order is
 * accounted for. The colour chunk is read with libpng directly, because the decoder gives no sign
 * of it. The remaining tests cover the refusals, each with its error kind, and writing to disk,
 * where a failed write must leave no file.
 */
#include <gtest/gtest.h>

#include <array>
#include <csetjmp>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <png.h>

#include "fw/image_io/decode.hpp"
#include "fw/image_io/png_writer.hpp"

namespace {

namespace fs = std::filesystem;

// Each channel has its own formula, so swapped channels, rows or columns change the result. Values
// wrap at 8 bits: at x = 24 alpha is 255 - 264 = -9, stored as 247. The buffer assumes 4 bytes per
// texel, so only such formats may be passed.
fw::Image patterned(std::uint32_t w, std::uint32_t h, fw::TextureFormat format) {
  std::vector<std::uint8_t> texels(std::size_t(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* t = texels.data() + (std::size_t(y) * w + x) * 4;
      t[0] = static_cast<std::uint8_t>(x * 37 + y);
      t[1] = static_cast<std::uint8_t>(y * 53 + 5);
      t[2] = static_cast<std::uint8_t>(x ^ (y * 3));
      t[3] = static_cast<std::uint8_t>(255 - x * 11);
    }
  return fw::Image::create(fw::Extent3d{w, h, 1}, fw::TextureDimension::D2, std::move(texels), format,
                           fw::RenderAssetUsages::all());
}

// libpng's own view of the colour chunk: the decoder ignores it.
bool has_srgb_chunk(const std::vector<std::uint8_t>& file) {
  // Read cursor handed to libpng as its io pointer; the callback advances pos by each amount it
  // delivers.
  struct Reader {
    const std::vector<std::uint8_t>* f;
    std::size_t pos = 0;
  } reader{&file};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  bool found = false;
  // No error handlers were given, so libpng reports an error by jumping back here with a nonzero
  // value. The block is then skipped, found stays false, and the reader is still destroyed below.
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_set_read_fn(png, &reader, [](png_structp p, png_bytep out, std::size_t n) {
      auto* r = static_cast<Reader*>(png_get_io_ptr(p));
      std::memcpy(out, r->f->data() + r->pos, n);
      r->pos += n;
    });
    png_read_info(png, info);
    int intent = -1;
    found = png_get_sRGB(png, info, &intent) != 0;
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return found;
}

// bgra tells whether the expected texels need red and blue swapped. srgb is both the chunk
// expected in the file and the setting for decoding it.
struct FormatCase {
  fw::TextureFormat format;
  bool bgra;
  bool srgb;
};

TEST(PngWriter, round_trips_every_accepted_format_through_the_decoder) {
  const std::array<FormatCase, 4> cases{{{fw::TextureFormat::Rgba8Unorm, false, false},
                                         {fw::TextureFormat::Rgba8UnormSrgb, false, true},
                                         {fw::TextureFormat::Bgra8Unorm, true, false},
                                         {fw::TextureFormat::Bgra8UnormSrgb, true, true}}};
  // Odd sizes, one row and one column included: the rows are unpadded.
  const std::array<std::array<std::uint32_t, 2>, 4> sizes{{{1, 1}, {7, 3}, {1, 9}, {100, 17}}};
  for (const auto& c : cases)
    for (const auto& [w, h] : sizes) {
      SCOPED_TRACE(std::string(fw::to_string(c.format)) + " " + std::to_string(w) + "x" + std::to_string(h));
      const fw::Image image = patterned(w, h, c.format);
      auto file = fw::encode_png(image);
      ASSERT_TRUE(file.has_value()) << file.error().message;
      EXPECT_EQ(has_srgb_chunk(*file), c.srgb);
      fw::ImageLoaderSettings settings;
      // The decoder takes the colour space from the settings, so it has to be handed over along
      // with the file.
      settings.is_srgb = c.srgb;
      auto back = fw::decode_png(*file, settings);
      ASSERT_TRUE(back.has_value()) << back.error().message;
      ASSERT_EQ(back->width(), w);
      ASSERT_EQ(back->height(), h);
      // PNG stores red first, and the decoder returns that order. For BGRA input the expected
      // bytes 0 and 2 of each texel trade places: 10 20 30 40 becomes 30 20 10 40.
      std::vector<std::uint8_t> expected = *image.data;
      if (c.bgra)
        for (std::size_t i = 0; i < expected.size(); i += 4) std::swap(expected[i], expected[i + 2]);
      EXPECT_EQ(*back->data, expected);
    }
}

TEST(PngWriter, refuses_other_formats_naming_them) {
  const std::array<fw::TextureFormat, 4> refused{fw::TextureFormat::Rgba16Float, fw::TextureFormat::R8Unorm,
                                                 fw::TextureFormat::Rgba32Float, fw::TextureFormat::Rg8Unorm};
  for (const auto format : refused) {
    // Target textures carry no data, as the next test relies on, yet the error expected here is
    // the format. The writer therefore has to check the format before the data.
    const fw::Image image = fw::Image::new_target_texture(4, 4, format);
    auto file = fw::encode_png(image);
    ASSERT_FALSE(file.has_value());
    EXPECT_EQ(file.error().kind, fw::PngWriteErrorKind::UnsupportedFormat);
    EXPECT_NE(file.error().message.find(fw::to_string(format)), std::string::npos) << file.error().message;
  }
}

TEST(PngWriter, refuses_images_without_data_and_stacked_layers) {
  const fw::Image target = fw::Image::new_target_texture(8, 8, fw::TextureFormat::Rgba8UnormSrgb);
  auto no_data = fw::encode_png(target);
  ASSERT_FALSE(no_data.has_value());
  EXPECT_EQ(no_data.error().kind, fw::PngWriteErrorKind::NoData);

  // Format and data are both acceptable, 2 layers of 2 x 2 x 4 = 32 bytes in total, so the second
  // layer is the only ground left for refusal.
  fw::Image layered = fw::Image::create(fw::Extent3d{2, 2, 2}, fw::TextureDimension::D2,
                                        std::vector<std::uint8_t>(2 * 2 * 2 * 4, 9), fw::TextureFormat::Rgba8Unorm,
                                        fw::RenderAssetUsages::all());
  auto stacked = fw::encode_png(layered);
  ASSERT_FALSE(stacked.has_value());
  EXPECT_EQ(stacked.error().kind, fw::PngWriteErrorKind::UnsupportedShape);
}

TEST(PngWriter, writes_the_file_and_leaves_nothing_when_the_write_fails) {
  const fs::path dir = fs::current_path() / "png_writer_test";
  // A failed ASSERT returns before the cleanup at the end, so leftovers of an earlier run are
  // removed first.
  fs::remove_all(dir);
  const fw::Image image = patterned(5, 4, fw::TextureFormat::Rgba8UnormSrgb);
  // The folder nested does not exist yet; write_png has to create it.
  ASSERT_TRUE(fw::write_png(image, dir / "nested" / "out.png").has_value());
  std::ifstream in(dir / "nested" / "out.png", std::ios::binary);
  const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), {}};
  // The file must equal a separate in-memory encode, which also requires the encoder to give the
  // same bytes each time.
  EXPECT_EQ(file, *fw::encode_png(image));

  // A plain file where a folder should be: the write fails with the path.
  { std::ofstream(dir / "blocker") << "x"; }
  // blocker is a file, so no folder of that name can be made and nothing can be opened beneath it.
  auto failed = fw::write_png(image, dir / "blocker" / "out.png");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, fw::PngWriteErrorKind::WriteFailed);
  EXPECT_NE(failed.error().message.find("blocker"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "blocker" / "out.png"));
  fs::remove_all(dir);
}

}  // namespace
