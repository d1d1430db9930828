// PNG output through libpng. As in the decoder, libpng reports errors by
// longjmp: the function that calls setjmp owns no object with a destructor,
// the output vector lives in the caller.

#include "fw/image_io/png_writer.hpp"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <png.h>

#include "kelvo/platform/atomic_file.hpp"

namespace fw {

namespace {

// Shared by the libpng callbacks and encode_png. It is reached through the error pointer and the
// io pointer, so it must outlive the png struct. `out` is not owned.
struct PngWriteState {
  std::vector<std::uint8_t>* out = nullptr;
  char message[200] = {};
};

// Keeps the first message only, since a later error would hide the cause, and cuts it to fit the
// 200-byte buffer with its terminator.
void on_error(png_structp png, png_const_charp text) {
  auto* s = static_cast<PngWriteState*>(png_get_error_ptr(png));
  if (s->message[0] == 0) std::snprintf(s->message, sizeof s->message, "%s", text ? text : "libpng error");
  // libpng requires that an error callback never returns. The jump lands in the setjmp of
  // run_png_write, which then returns false.
  png_longjmp(png, 1);
}
// Warnings are dropped on purpose: with a callback set, libpng does not print them to stderr.
void on_warning(png_structp, png_const_charp) {}

void on_write(png_structp png, png_bytep data, std::size_t n) {
  auto* s = static_cast<PngWriteState*>(png_get_io_ptr(png));
  s->out->insert(s->out->end(), data, data + n);
}
void on_flush(png_structp) {}

struct PngLayout {
  std::uint32_t width = 0, height = 0;
  bool bgra = false;
  bool srgb = false;
  int compression_level = 6;
};

// No destructors below the setjmp: `rows` belongs to the caller.
bool run_png_write(PngWriteState& s, png_structp png, png_infop info, const PngLayout& l, std::vector<png_bytep>* rows) {
  // setjmp gives 0 on the direct call and a nonzero value when on_error jumps back, so each libpng
  // call below that fails ends here.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, &s, &on_write, &on_flush);
  png_set_compression_level(png, l.compression_level);
  png_set_IHDR(png, info, l.width, l.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // The sRGB chunk goes out with the header chunks, so it must be set before png_write_info.
  if (l.srgb) png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
  png_write_info(png, info);
  // The swap is applied to rows as libpng writes them, so the BGRA bytes of the image itself stay
  // unchanged.
  if (l.bgra) png_set_bgr(png);
  png_write_image(png, rows->data());
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

// Checks format, shape and data first, so the libpng part can rely on tightly packed 4-byte texels
// and a buffer that covers every row it points at.
Expected<std::vector<std::uint8_t>, PngWriteError> encode_png(const Image& image, const PngWriteOptions& options) {
  const TextureFormat format = image.texture_descriptor.format;
  PngLayout l;
  switch (format) {
    case TextureFormat::Rgba8Unorm: break;
    case TextureFormat::Rgba8UnormSrgb: l.srgb = true; break;
    case TextureFormat::Bgra8Unorm: l.bgra = true; break;
    case TextureFormat::Bgra8UnormSrgb: l.bgra = l.srgb = true; break;
    default:
      return unexpected(PngWriteError{PngWriteErrorKind::UnsupportedFormat,
                                      "PNG output takes 8-bit RGBA or BGRA images, not " + std::string(to_string(format))});
  }
  const TextureDescriptor& d = image.texture_descriptor;
  if (d.dimension != TextureDimension::D2 || d.size.depth_or_array_layers != 1 || d.size.width == 0 ||
      d.size.height == 0)
    return unexpected(PngWriteError{PngWriteErrorKind::UnsupportedShape,
                                    "PNG output takes one non-empty 2D layer, not " + std::to_string(d.size.width) +
                                        "x" + std::to_string(d.size.height) + "x" +
                                        std::to_string(d.size.depth_or_array_layers)});
  if (!image.data || image.data_taken())
    return unexpected(PngWriteError{PngWriteErrorKind::NoData, "the image has no data to write"});
  l.width = d.size.width;
  l.height = d.size.height;
  // Out-of-range levels are clamped rather than refused: -3 becomes 0 and 12 becomes 9.
  l.compression_level = options.compression_level < 0 ? 0 : options.compression_level > 9 ? 9 : options.compression_level;
  // Widened before multiplying, so the product is not computed in 32 bits. The size check below
  // accepts longer data, because further mips may follow the first level.
  const std::size_t row_bytes = std::size_t(l.width) * 4;
  // Mip 0 comes first in either data order.
  if (image.data->size() < row_bytes * l.height)
    return unexpected(PngWriteError{PngWriteErrorKind::NoData, "the image data is shorter than its first level"});

  std::vector<std::uint8_t> out;
  // Only a starting guess to save regrowth: a 256 x 256 image has 262144 bytes of texels and
  // reserves 132096.
  out.reserve(row_bytes * l.height / 2 + 1024);
  PngWriteState s;
  s.out = &out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &s, &on_error, &on_warning);
  if (!png) return unexpected(PngWriteError{PngWriteErrorKind::EncodeFailed, "libpng could not start"});
  png_infop info = png_create_info_struct(png);
  if (!info) {
    // There is no info struct yet, hence the null second argument.
    png_destroy_write_struct(&png, nullptr);
    return unexpected(PngWriteError{PngWriteErrorKind::EncodeFailed, "libpng could not start"});
  }
  // libpng takes non-const rows but does not write through them.
  auto* base = const_cast<std::uint8_t*>(image.data->data());
  // Built here and not in run_png_write, because a longjmp would skip the vector's destructor.
  std::vector<png_bytep> rows(l.height);
  for (std::uint32_t y = 0; y < l.height; ++y) rows[y] = base + std::size_t(y) * row_bytes;
  const bool ok = run_png_write(s, png, info, l, &rows);
  // Runs on success and on failure alike. The message stays readable afterwards because it lives
  // in `s`, not in the png struct.
  png_destroy_write_struct(&png, &info);
  if (!ok) return unexpected(PngWriteError{PngWriteErrorKind::EncodeFailed, s.message});
  return out;
}

// The whole PNG is encoded in memory before the path is touched, so a refused image or a libpng
// error leaves the file system alone.
Expected<void, PngWriteError> write_png(const Image& image, const std::filesystem::path& path,
                                        const PngWriteOptions& options) {
  auto bytes = encode_png(image, options);
  if (!bytes) return unexpected(std::move(bytes.error()));
  // write_atomic yields something that tests true on failure, the reverse of Expected.
  if (auto err = kelvo::platform::write_atomic(path, std::as_bytes(std::span(*bytes))))
    return unexpected(PngWriteError{PngWriteErrorKind::WriteFailed, path.string() + ": " + err->message});
  return {};
}

}  // namespace fw
