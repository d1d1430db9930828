/*
 * Tests the JPEG decoder on files that the fixtures encode in memory. Decodable files are compared
 * twice, byte for byte with a plain libjpeg decode and loosely with the source pixels. Files the
 * decoder must refuse are checked for the kind of error, which separates valid but unsupported
 * files from malformed ones.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <string>

#include "fixtures.hpp"
#include "fw/image_io/decode.hpp"

namespace {

// Smooth gradients survive JPEG with small errors, so the decoded colour can
// also be checked against the source, not only against libjpeg.
std::vector<std::uint8_t> gradient(std::uint32_t w, std::uint32_t h, int components) {
  // Needs w of at least 2, and h of at least 2 for three components, because the ramps divide by w
  // - 1 and h - 1.
  std::vector<std::uint8_t> px;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      // Runs from 0 at the left edge to 255 at the right: for w = 24, x = 1 gives 11 and x = 23
      // gives 255.
      px.push_back(static_cast<std::uint8_t>(x * 255 / (w - 1)));
      if (components == 3) {
        px.push_back(static_cast<std::uint8_t>(y * 255 / (h - 1)));
        px.push_back(128);
      }
    }
  return px;
}

TEST(DecodeJpeg, baseline_progressive_and_grey_match_plain_libjpeg_and_the_source) {
  struct Case {
    std::string name;
    fixtures::JpegSpec spec;
  };
  // Heights 17 and 9 are not multiples of 8, so the bottom row of blocks is only partly covered by
  // the image.
  const std::vector<Case> cases = {
      {"baseline", {.width = 24, .height = 17, .components = 3, .quality = 95, .progressive = false}},
      {"progressive", {.width = 24, .height = 17, .components = 3, .quality = 95, .progressive = true}},
      {"grey", {.width = 20, .height = 9, .components = 1, .quality = 95, .progressive = false}},
      {"grey_progressive", {.width = 20, .height = 9, .components = 1, .quality = 95, .progressive = true}},
      // Texels stay in stored order: a 24 x 17 image tagged "rotate 90"
      // still decodes to 24 x 17.
      {"exif_rotated",
       {.width = 24, .height = 17, .components = 3, .quality = 95, .progressive = false, .exif_rotated = true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto src = gradient(c.spec.width, c.spec.height, c.spec.components);
    const auto file = fixtures::encode_jpeg(c.spec, src);
    // Proves that the tag really is in the file; otherwise this case would pass as a second plain
    // baseline image.
    if (c.spec.exif_rotated) {
      const std::string_view tag = "Exif";
      ASSERT_NE(std::search(file.begin(), file.end(), tag.begin(), tag.end()), file.end());
    }
    auto img = fw::decode_jpeg(file, {});
    ASSERT_TRUE(img) << img.error().message;
    EXPECT_EQ(img->width(), c.spec.width);
    EXPECT_EQ(img->height(), c.spec.height);
    EXPECT_EQ(img->texture_descriptor.format, fw::TextureFormat::Rgba8UnormSrgb);
    // Exact equality: the decoder has to produce the same bytes as libjpeg with its default
    // decompression settings.
    EXPECT_EQ(*img->data, fixtures::reference_jpeg_rgba(file));
    const auto& d = *img->data;
    for (std::size_t i = 0; i < std::size_t(c.spec.width) * c.spec.height; ++i) {
      ASSERT_EQ(d[4 * i + 3], 255);
      for (int k = 0; k < 3; ++k) {
        // A grey source has one byte per texel, and that byte must come back in red, green and
        // blue alike.
        const int want = c.spec.components == 1 ? src[i] : src[3 * i + static_cast<std::size_t>(k)];
        // JPEG is lossy, so each channel may differ from the source by up to 12.
        ASSERT_LE(std::abs(int(d[4 * i + static_cast<std::size_t>(k)]) - want), 12) << "texel " << i << " channel " << k;
      }
    }
  }
}

// Four components make the fixture write CMYK, a valid JPEG that the decoder must refuse by kind
// rather than convert.
TEST(DecodeJpeg, cmyk_is_refused_as_unsupported) {
  const auto file =
      fixtures::encode_jpeg({.width = 8, .height = 8, .components = 4}, std::vector<std::uint8_t>(8 * 8 * 4, 100));
  auto img = fw::decode_jpeg(file, {});
  ASSERT_FALSE(img);
  EXPECT_EQ(img.error().kind, fw::ImageLoadErrorKind::Unsupported);
}

// The frame header of an 8-bit baseline file rewritten to another process
// and sample precision: everything up to the first scan reads as a valid
// file of that kind, which is where the decoder must decide.
TEST(DecodeJpeg, valid_files_of_processes_it_cannot_decode_are_unsupported_not_malformed) {
  struct Case {
    const char* name;
    std::uint8_t marker, precision;
    fw::ImageLoadErrorKind kind;
  };
  // The 9-bit row is the contrast: extended sequential JPEG allows 8 or 12 bits per sample, so 9
  // breaks the format itself and counts as malformed.
  const Case cases[] = {
      {"12-bit extended sequential", 0xc1, 12, fw::ImageLoadErrorKind::Unsupported},
      {"12-bit progressive", 0xc2, 12, fw::ImageLoadErrorKind::Unsupported},
      {"lossless", 0xc3, 8, fw::ImageLoadErrorKind::Unsupported},
      {"9-bit samples", 0xc1, 9, fw::ImageLoadErrorKind::Malformed},
  };
  std::vector<std::uint8_t> px(16 * 16 * 3, 90);
  const auto base = fixtures::encode_jpeg({.width = 16, .height = 16, .components = 3}, px);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = base;
    bool patched = false;
    // Finds the baseline frame header, bytes ff c0. Two length bytes follow the marker, which puts
    // the sample precision at i + 4. The loop stops after the first hit.
    for (std::size_t i = 0; i + 4 < file.size() && !patched; ++i) {
      if (file[i] == 0xff && file[i + 1] == 0xc0) {
        file[i + 1] = c.marker;
        file[i + 4] = c.precision;
        patched = true;
      }
    }
    // Without a patched header the file would still be ordinary baseline, and the case would test
    // nothing.
    ASSERT_TRUE(patched);
    auto img = fw::decode_jpeg(file, {});
    ASSERT_FALSE(img);
    EXPECT_EQ(img.error().kind, c.kind) << img.error().message;
  }
}

}  // namespace
