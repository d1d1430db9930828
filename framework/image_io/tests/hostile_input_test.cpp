// Files built to lie: headers that claim more than the file holds or more
// than may be decoded, and every truncation and single-bit flip of valid
// fixtures. Each must end in an error or a well-formed image, never a crash
// or an allocation beyond the bound (the sanitizers watch both).

#include <gtest/gtest.h>

#include <zlib.h>
#include <zstd.h>

#include <functional>

#include "fixtures.hpp"
#include "fw/image_io/decode.hpp"
#include "fw/image_io/ktx2.hpp"

namespace {

using Kind = fw::ImageLoadErrorKind;

// Stores v most significant byte first, the order PNG uses for its integers: 60000 (0xEA60)
// becomes 00 00 EA 60. It overwrites four bytes in place without growing the vector, so at + 4
// must not exceed f.size().
void put_be32(std::vector<std::uint8_t>& f, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) f[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
// Little-endian counterpart for KTX2 fields: 16 becomes 10 00 00 00. The same precondition on at
// holds.
void put_le32(std::vector<std::uint8_t>& f, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) f[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}
// Low word first, then the high word four bytes on, which makes the eight bytes little-endian as a
// whole.
void put_le64(std::vector<std::uint8_t>& f, std::size_t at, std::uint64_t v) {
  put_le32(f, at, static_cast<std::uint32_t>(v));
  put_le32(f, at + 4, static_cast<std::uint32_t>(v >> 32));
}

// A 7 x 5 RGBA image, 140 bytes once decoded. The byte-bound test computes its limit from these
// dimensions, so the two must change together.
std::vector<std::uint8_t> small_png(bool interlaced) {
  fixtures::PngSpec s;
  s.width = 7;
  s.height = 5;
  s.color_type = PNG_COLOR_TYPE_RGBA;
  s.interlaced = interlaced;
  std::vector<std::vector<std::uint8_t>> rows(s.height, std::vector<std::uint8_t>(s.width * 4));
  for (std::uint32_t y = 0; y < s.height; ++y)
    for (std::uint32_t i = 0; i < s.width * 4; ++i) rows[y][i] = static_cast<std::uint8_t>(i * 13 + y * 5);
  return fixtures::encode_png(s, rows);
}

// With progressive false the frame header carries the marker FF C0, which the huge-JPEG test
// searches for.
std::vector<std::uint8_t> small_jpeg(bool progressive) {
  fixtures::JpegSpec s{.width = 16, .height = 16, .components = 3, .quality = 80, .progressive = progressive};
  std::vector<std::uint8_t> px(16 * 16 * 3);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(i * 3);
  return fixtures::encode_jpeg(s, px);
}

// The descriptor has to be filled in before expected_data_size() is asked, since the buffer length
// is derived from it: 8 x 8 with two mips gives 256 + 64 = 320 bytes.
fw::Image rgba_image(std::uint32_t w, std::uint32_t h, std::uint32_t mips = 1) {
  fw::Image img;
  img.texture_descriptor.format = fw::TextureFormat::Rgba8Unorm;
  img.texture_descriptor.size = {w, h, 1};
  img.texture_descriptor.mip_level_count = mips;
  img.data_order = fw::TextureDataOrder::MipMajor;
  std::vector<std::uint8_t> d(img.expected_data_size());
  for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<std::uint8_t>(i ^ (i >> 5));
  img.data = std::move(d);
  return img;
}

// Two levels, so the level index has two 24-byte entries: level 0 at byte 80 and level 1 at byte
// 104. The header patches below address level 0.
std::vector<std::uint8_t> small_ktx2(fw::Ktx2Supercompression scheme) {
  return fw::encode_ktx2(rgba_image(8, 8, 2), {.supercompression = scheme, .zstd_level = 3}).value();
}

TEST(HostileInput, png_and_jpeg_headers_claiming_huge_images_are_refused_before_allocating) {
  // PNG: IHDR says 60000 x 60000 (with a valid CRC, so libpng believes it).
  auto png = small_png(false);
  // IHDR follows the 8-byte signature, a 4-byte length and a 4-byte type, so width sits at 16 and
  // height at 20. The CRC covers the type and the 13 data bytes, 17 bytes from offset 12, and is
  // stored right behind them at 29. It must be computed after both sizes are patched.
  put_be32(png, 16, 60000);
  put_be32(png, 20, 60000);
  put_be32(png, 29, static_cast<std::uint32_t>(crc32(0, png.data() + 12, 17)));
  auto p = fw::decode_png(png, {});
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().kind, Kind::TooLarge) << p.error().message;

  // Within the side limit but beyond the byte bound.
  fw::ImageLoaderSettings tight;
  tight.max_decoded_bytes = 7 * 5 * 4 - 1;  // one byte short of the fixture
  auto p2 = fw::decode_png(small_png(false), tight);
  ASSERT_FALSE(p2);
  EXPECT_EQ(p2.error().kind, Kind::TooLarge);

  // JPEG: the frame header says 65000 x 65000.
  auto jpg = small_jpeg(false);
  // Finds the baseline frame header. After the two marker bytes come a 2-byte length and a 1-byte
  // precision, so height is at i + 5 and width at i + 7, both big-endian; FD E8 is 65000. If no
  // marker were found the file would stay valid and the refusal check below would fail.
  for (std::size_t i = 0; i + 9 < jpg.size(); ++i) {
    if (jpg[i] == 0xff && jpg[i + 1] == 0xc0) {
      jpg[i + 5] = 0xfd;
      jpg[i + 6] = 0xe8;
      jpg[i + 7] = 0xfd;
      jpg[i + 8] = 0xe8;
      break;
    }
  }
  auto j = fw::decode_jpeg(jpg, {});
  ASSERT_FALSE(j);
  EXPECT_EQ(j.error().kind, Kind::TooLarge) << j.error().message;
}

TEST(HostileInput, ktx2_headers_that_lie_are_refused_with_their_kind) {
  struct Case {
    std::string name;
    std::function<void(std::vector<std::uint8_t>&)> patch;
    Kind kind;
  };
  // Offsets below 80 are fields of the fixed KTX2 header; 80, 88 and 96 are level 0's offset,
  // stored length and uncompressed length. Some lies need two patches: non_square_cube sets six
  // faces and also widens 8 to 16, since an 8 x 8 cube would be legal. level_length_overflow uses
  // the largest 64-bit value, so adding it to the offset wraps around. declared_size_wrong stores
  // 17 where 8 * 8 * 4 = 256 is due.
  const std::vector<Case> cases = {
      {"identifier", [](auto& f) { f[1] = 'X'; }, Kind::Malformed},
      {"huge_dimensions", [](auto& f) { put_le32(f, 20, 0xffffffffu); put_le32(f, 24, 0xffffffffu); put_le32(f, 40, 1); }, Kind::TooLarge},
      {"too_many_levels", [](auto& f) { put_le32(f, 40, 40); }, Kind::Malformed},
      {"basis_format", [](auto& f) { put_le32(f, 12, 0); }, Kind::Unsupported},
      {"basis_scheme", [](auto& f) { put_le32(f, 44, 1); }, Kind::Unsupported},
      {"zlib_scheme", [](auto& f) { put_le32(f, 44, 3); }, Kind::Unsupported},
      {"non_square_cube", [](auto& f) { put_le32(f, 36, 6); put_le32(f, 20, 16); }, Kind::Malformed},
      {"face_count", [](auto& f) { put_le32(f, 36, 2); }, Kind::Malformed},
      {"level_past_end", [](auto& f) { put_le64(f, 80, f.size() - 4); }, Kind::Truncated},
      {"level_length_overflow", [](auto& f) { put_le64(f, 88, ~0ull); }, Kind::Truncated},
      {"declared_size_wrong", [](auto& f) { put_le64(f, 96, 17); }, Kind::Malformed},
      {"dfd_past_end", [](auto& f) { put_le32(f, 48, static_cast<std::uint32_t>(f.size())); }, Kind::Truncated},
      {"empty_width", [](auto& f) { put_le32(f, 20, 0); }, Kind::Malformed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh file for each case, so that patches do not add up and the refusal can only stem from
    // the one lie.
    auto file = small_ktx2(fw::Ktx2Supercompression::Zstandard);
    c.patch(file);
    auto img = fw::decode_ktx2(file, {});
    ASSERT_FALSE(img);
    EXPECT_EQ(img.error().kind, c.kind) << img.error().message;
  }
}

TEST(HostileInput, ktx2_levels_that_decompress_beyond_their_declared_size_are_refused) {
  // A 8x16 image relabelled as 8x8: level 0's frame holds twice the bytes.
  for (bool content_size_in_frame : {true, false}) {
    SCOPED_TRACE(content_size_in_frame ? "frame declares its size" : "frame size unknown");
    fw::Image big = rgba_image(8, 16);
    // The scheme is left at its default, which has to be Zstandard for the replacement frame below
    // to be read as one.
    auto file = fw::encode_ktx2(big, {.zstd_level = 3}).value();
    if (!content_size_in_frame) {
      // Recompress without the content-size field, in place of the old frame.
      ZSTD_CCtx* cctx = ZSTD_createCCtx();
      ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 0);
      // ZSTD_compressBound is the worst case for this input, so one call with ZSTD_e_end can
      // finish the frame; a return of 0 confirms that nothing is left to flush.
      std::vector<std::uint8_t> frame(ZSTD_compressBound(big.data->size()));
      ZSTD_inBuffer in{big.data->data(), big.data->size(), 0};
      ZSTD_outBuffer out{frame.data(), frame.size(), 0};
      ASSERT_EQ(ZSTD_compressStream2(cctx, &out, &in, ZSTD_e_end), 0u);
      ZSTD_freeCCtx(cctx);
      frame.resize(out.pos);
      // The new frame may differ in length from the old one, so it goes at the end of the file and
      // the index entry is redirected to it. The old bytes stay behind unreferenced.
      const std::size_t at = file.size();
      file.insert(file.end(), frame.begin(), frame.end());
      put_le64(file, 80, at);
      put_le64(file, 88, frame.size());
    }
    // Height and declared size are lowered together, 512 to 256 bytes, so they agree with each
    // other. Patching only one would trip the earlier consistency check instead of the
    // decompression limit.
    put_le32(file, 24, 8);          // height 16 -> 8
    put_le64(file, 96, 8 * 8 * 4);  // declared uncompressed size to match
    auto img = fw::decode_ktx2(file, {});
    ASSERT_FALSE(img);
    EXPECT_EQ(img.error().kind, Kind::Malformed);
    // Malformed is also the kind of several header refusals, so the message is what proves that
    // the decompression check was reached.
    EXPECT_NE(img.error().message.find("beyond its declared size"), std::string::npos) << img.error().message;
  }
}

// The format is kept beside the bytes and passed explicitly, so a file with a damaged signature
// still goes to the decoder under test.
struct Fixture {
  std::string name;
  std::vector<std::uint8_t> bytes;
  fw::ImageFormat format;
};

std::vector<Fixture> sweep_fixtures() {
  return {
      {"png", small_png(false), fw::ImageFormat::Png},
      {"png_adam7", small_png(true), fw::ImageFormat::Png},
      {"jpeg", small_jpeg(false), fw::ImageFormat::Jpeg},
      {"jpeg_progressive", small_jpeg(true), fw::ImageFormat::Jpeg},
      {"ktx2_zstd", small_ktx2(fw::Ktx2Supercompression::Zstandard), fw::ImageFormat::Ktx2},
      {"ktx2_none", small_ktx2(fw::Ktx2Supercompression::None), fw::ImageFormat::Ktx2},
  };
}

TEST(HostileInput, every_truncation_of_every_fixture_is_refused) {
  for (const Fixture& f : sweep_fixtures()) {
    SCOPED_TRACE(f.name);
    // The whole file must decode first; otherwise refusing its prefixes would prove nothing.
    ASSERT_TRUE(fw::decode_image(f.bytes, f.format, {}));
    for (std::size_t n = 0; n < f.bytes.size(); ++n) {
      // Each prefix, from empty to one byte short, gets its own vector, so a read past the cut
      // leaves the vector's elements instead of landing on the remaining bytes of the fixture.
      const std::vector<std::uint8_t> cut(f.bytes.begin(), f.bytes.begin() + static_cast<std::ptrdiff_t>(n));
      auto img = fw::decode_image(cut, f.format, {});
      ASSERT_FALSE(img) << "cut to " << n << " of " << f.bytes.size() << " bytes decoded";
    }
  }
}

TEST(HostileInput, bit_flips_end_in_an_error_or_a_well_formed_image) {
  fw::ImageLoaderSettings s;
  s.max_decoded_bytes = 1u << 20;  // flipped sizes stay cheap to refuse; 1 MiB
  for (const Fixture& f : sweep_fixtures()) {
    SCOPED_TRACE(f.name);
    std::size_t refused = 0;
    for (std::size_t i = 0; i < f.bytes.size(); ++i) {
      // Two flips per byte: a bit that rotates with the position, and the top bit, which changes a
      // size byte the most. Byte 10 gets bits 2 and 7; where i % 8 is 7 both are the same flip.
      for (int bit : {static_cast<int>(i % 8), 7}) {
        auto flipped = f.bytes;
        flipped[i] = static_cast<std::uint8_t>(flipped[i] ^ (1u << bit));
        auto img = fw::decode_image(flipped, f.format, s);
        if (!img) {
          ++refused;
          EXPECT_FALSE(img.error().message.empty());
          continue;
        }
        // A flip in pixel data may still decode, so the texels are not compared. What must hold is
        // that data is present, matches the size its descriptor implies and respects the bound.
        ASSERT_TRUE(img->data);
        ASSERT_EQ(img->data->size(), img->expected_data_size());
        ASSERT_LE(img->data->size(), s.max_decoded_bytes);
      }
    }
    // Guards against a decoder that accepts everything, which would pass the checks above without
    // refusing once.
    EXPECT_GT(refused, 0u);
  }
}

}  // namespace
