/*
 * Builds PNG and JPEG files in memory from raw pixels, so the tests need no binary files on disk.
 * The encoders take a small spec with defaults plus the pixel data and return the finished file as
 * bytes. The JPEG reference decode goes the other way and gives RGBA to compare a decoder against.
 */
#pragma once
// Fixture files written by the tests themselves with libpng and libjpeg,
// and a reference decode through plain libjpeg calls.

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include <jpeglib.h>
#include <png.h>

namespace fixtures {

// Describes the file, not the pixels. The caller must supply rows packed to match the colour type
// and bit depth.
struct PngSpec {
  std::uint32_t width = 4, height = 3;
  int color_type = PNG_COLOR_TYPE_RGBA;
  int bit_depth = 8;
  bool interlaced = false;
  // Needed for the palette colour type; left empty, no PLTE chunk is set.
  std::vector<png_color> palette;
  std::vector<png_byte> trns;  // palette alpha
};

// libpng hands over the file in pieces of varying size; appending them in call order gives the
// complete file.
inline void png_write_to_vector(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}
inline void png_flush_none(png_structp) {}

// `rows` holds the packed rows as the PNG stores them (big-endian 16-bit).
inline std::vector<std::uint8_t> encode_png(const PngSpec& s, const std::vector<std::vector<std::uint8_t>>& rows) {
  std::vector<std::uint8_t> out;
  // With null callbacks libpng uses its own error handler, which jumps to the setjmp below.
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // Turns a libpng error into an exception, after freeing both structs.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("png write failed");
  }
  png_set_write_fn(png, &out, &png_write_to_vector, &png_flush_none);
  png_set_IHDR(png, info, s.width, s.height, s.bit_depth, s.color_type,
               s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // The palette and its alpha have to be set before png_write_info, which writes PLTE; libpng also
  // expects PLTE before tRNS.
  if (!s.palette.empty()) png_set_PLTE(png, info, s.palette.data(), static_cast<int>(s.palette.size()));
  if (!s.trns.empty()) png_set_tRNS(png, info, s.trns.data(), static_cast<int>(s.trns.size()), nullptr);
  png_write_info(png, info);
  std::vector<png_bytep> ptrs;
  for (const auto& r : rows) ptrs.push_back(const_cast<png_bytep>(r.data()));
  // Reads one pointer per image row, so `rows` must hold at least s.height entries. For an
  // interlaced file libpng makes the seven passes over them itself.
  png_write_image(png, ptrs.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// `components` also fixes the layout of the pixel buffer: that many bytes per pixel, with no
// padding between rows.
struct JpegSpec {
  std::uint32_t width = 16, height = 16;
  int components = 3;  // 3: YCbCr from RGB, 1: greyscale, 4: CMYK
  int quality = 95;
  bool progressive = false;
  // An EXIF block whose orientation tag says "rotate 90 degrees" (value 6).
  bool exif_rotated = false;
};

// APP1 "Exif" with a little-endian TIFF header and one IFD entry:
// Orientation (0x0112), SHORT, count 1, value 6.
inline const std::vector<std::uint8_t>& exif_orientation_6() {
  // Built once, so the reference stays valid and the two calls in encode_jpeg see the same block.
  static const std::vector<std::uint8_t> block = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0,
                                                  0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0};
  return block;
}

inline std::vector<std::uint8_t> encode_jpeg(const JpegSpec& s, const std::vector<std::uint8_t>& pixels) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  // The standard libjpeg error handler prints a message and exits the process, so no error return
  // is checked below.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = s.width;
  c.image_height = s.height;
  c.input_components = s.components;
  // jpeg_set_defaults reads the input colour space, so this comes first. Quality and progression
  // follow it, because the defaults would overwrite them.
  c.in_color_space = s.components == 1 ? JCS_GRAYSCALE : s.components == 4 ? JCS_CMYK : JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, s.quality, TRUE);
  if (s.progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  // libjpeg accepts extra markers only between jpeg_start_compress and the first scanline.
  if (s.exif_rotated)
    jpeg_write_marker(&c, JPEG_APP0 + 1, exif_orientation_6().data(), static_cast<unsigned>(exif_orientation_6().size()));
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(pixels.data() + std::size_t(c.next_scanline) * s.width * s.components);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  // `buffer` and `size` are final only after jpeg_finish_compress, since libjpeg may replace the
  // buffer as it grows.
  std::vector<std::uint8_t> out(buffer, buffer + size);
  jpeg_destroy_compress(&c);
  // jpeg_mem_dest allocates with malloc, and destroying the compressor does not release that
  // memory.
  std::free(buffer);
  return out;
}

// Plain libjpeg to RGBA, no checks: the reference the loader must match.
inline std::vector<std::uint8_t> reference_jpeg_rgba(const std::vector<std::uint8_t>& file) {
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, file.data(), file.size());
  jpeg_read_header(&d, TRUE);
  // A libjpeg-turbo colour space that writes four bytes per pixel with alpha 255. It must be set
  // after jpeg_read_header, which picks a default, and before decompression starts.
  d.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&d);
  // The output size is known once decompression has started.
  std::vector<std::uint8_t> out(std::size_t(d.output_width) * d.output_height * 4);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = out.data() + std::size_t(d.output_scanline) * d.output_width * 4;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return out;
}

}  // namespace fixtures
