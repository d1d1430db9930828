// PNG through libpng. libpng reports errors by longjmp, so the function that
// calls setjmp owns no object with a destructor: the output lives in the
// caller, which frees it normally whichever way the decode ends.

#include <csetjmp>
#include <cstring>
#include <vector>

#include <png.h>

#include "decode_limits.hpp"
#include "fw/image_io/decode.hpp"

namespace fw {

namespace {

struct PngState {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t pos = 0;
  ImageLoadErrorKind kind = ImageLoadErrorKind::Malformed;
  char message[200] = {};
  bool refused = false;  // refused by our own checks, message already set
  std::uint32_t width = 0, height = 0;
};

void on_error(png_structp png, png_const_charp text) {
  auto* s = static_cast<PngState*>(png_get_error_ptr(png));
  if (s->message[0] == 0) std::snprintf(s->message, sizeof s->message, "%s", text ? text : "libpng error");
  png_longjmp(png, 1);
}
// Ancillary-chunk problems (bad CRC of a text chunk, unknown sRGB profile)
// leave the texels intact; libpng drops the chunk and goes on.
void on_warning(png_structp, png_const_charp) {}

void on_read(png_structp png, png_bytep out, std::size_t n) {
  auto* s = static_cast<PngState*>(png_get_io_ptr(png));
  if (n > s->size - s->pos) {
    s->kind = ImageLoadErrorKind::Truncated;
    std::snprintf(s->message, sizeof s->message, "PNG ends at byte %zu, inside a chunk", s->size);
    png_longjmp(png, 1);
  }
  std::memcpy(out, s->data + s->pos, n);
  s->pos += n;
}

// Returns false with s.message set on any failure. No destructors below the
// setjmp: `out` and `rows` belong to the caller.
bool run_png(PngState& s, png_structp png, png_infop info, const ImageLoaderSettings& settings,
             std::vector<std::uint8_t>* out, std::vector<png_bytep>* rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  // libpng's own side limit stays generous so that our check below names
  // the refusal (TooLarge) instead of libpng's "Invalid IHDR data".
  png_set_user_limits(png, 1000000, 1000000);
  // Text and profile chunks are kept small: a hostile file cannot make
  // libpng buffer a huge ancillary chunk. 8 MiB.
  png_set_chunk_malloc_max(png, 8u << 20);
  png_set_read_fn(png, &s, &on_read);
  png_read_info(png, info);

  png_uint_32 w = 0, h = 0;
  int bit_depth = 0, color_type = 0, interlace = 0;
  png_get_IHDR(png, info, &w, &h, &bit_depth, &color_type, &interlace, nullptr, nullptr);
  if (auto e = detail::check_rgba8_size(w, h, settings, "PNG")) {
    s.kind = e->kind;
    std::snprintf(s.message, sizeof s.message, "%s", e->message.c_str());
    s.refused = true;
    return false;
  }
  const bool has_trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (color_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (has_trns) png_set_tRNS_to_alpha(png);
  if (bit_depth == 16) png_set_scale_16(png);
  if (color_type == PNG_COLOR_TYPE_GRAY || color_type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  if (!(color_type & PNG_COLOR_MASK_ALPHA) && !has_trns) png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != std::size_t(w) * 4) {
    std::snprintf(s.message, sizeof s.message, "PNG rows do not expand to RGBA8");
    s.kind = ImageLoadErrorKind::Unsupported;
    return false;
  }
  out->resize(std::size_t(w) * h * 4);
  rows->resize(h);
  for (png_uint_32 y = 0; y < h; ++y) (*rows)[y] = out->data() + std::size_t(y) * w * 4;
  png_read_image(png, rows->data());
  // The trailing chunks up to IEND are read too: a file cut after its
  // image data is still a cut file.
  png_read_end(png, nullptr);
  s.width = w;
  s.height = h;
  return true;
}

}  // namespace

Expected<Image, ImageLoadError> decode_png(std::span<const std::uint8_t> bytes, const ImageLoaderSettings& settings) {
  if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0)
    return unexpected(ImageLoadError{bytes.size() < 8 ? ImageLoadErrorKind::Truncated : ImageLoadErrorKind::Malformed,
                                     "not a PNG file (signature)"});
  PngState s;
  s.data = bytes.data();
  s.size = bytes.size();
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s, &on_error, &on_warning);
  if (!png) return unexpected(ImageLoadError{ImageLoadErrorKind::Malformed, "libpng could not start"});
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return unexpected(ImageLoadError{ImageLoadErrorKind::Malformed, "libpng could not start"});
  }
  std::vector<std::uint8_t> texels;
  std::vector<png_bytep> rows;
  const bool ok = run_png(s, png, info, settings, &texels, &rows);
  png_destroy_read_struct(&png, &info, nullptr);
  if (!ok) return unexpected(ImageLoadError{s.kind, s.message});
  return Image::create(Extent3d{s.width, s.height, 1}, TextureDimension::D2, std::move(texels),
                       settings.is_srgb ? TextureFormat::Rgba8UnormSrgb : TextureFormat::Rgba8Unorm,
                       settings.asset_usage);
}

}  // namespace fw
