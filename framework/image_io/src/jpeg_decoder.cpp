// JPEG through libjpeg-turbo. As with libpng, errors arrive by longjmp, so
// the function holding the setjmp owns nothing with a destructor.
//
// Strictness: every warning libjpeg raises (premature end, corrupt entropy
// data, extraneous bytes) refuses the file. libjpeg would otherwise fill
// the missing rows with grey and report success.

#include <csetjmp>
#include <cstdio>
#include <vector>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <jerror.h>

#include "decode_limits.hpp"
#include "fw/image_io/decode.hpp"

namespace fw {

namespace {

// Progressive files can repeat scans without end; each scan costs a pass
// over the coefficients. Real encoders use about ten.
constexpr int MAX_SCANS = 1000;

struct JpegErrors {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  ImageLoadErrorKind kind = ImageLoadErrorKind::Malformed;
  char message[JMSG_LENGTH_MAX + 32] = {};
};

[[noreturn]] void fail(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<JpegErrors*>(cinfo->err);
  if (e->message[0] == 0) {
    (*cinfo->err->format_message)(cinfo, e->message);
    if (cinfo->err->msg_code == JWRN_JPEG_EOF) e->kind = ImageLoadErrorKind::Truncated;
    // Valid files this 8-bit build cannot decode: 12-bit samples (extended
    // sequential) and the lossless or hierarchical processes. Any other
    // precision is no JPEG at all.
    const int code = cinfo->err->msg_code;
    if ((code == JERR_BAD_PRECISION && cinfo->err->msg_parm.i[0] == 12) || code == JERR_SOF_UNSUPPORTED)
      e->kind = ImageLoadErrorKind::Unsupported;
  }
  std::longjmp(e->jump, 1);
}

void on_message(j_common_ptr cinfo, int level) {
  if (level < 0) fail(cinfo);  // warnings; trace levels (>= 0) are ignored
}

void on_progress(j_common_ptr cinfo) {
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->input_scan_number > MAX_SCANS) {
    auto* e = reinterpret_cast<JpegErrors*>(cinfo->err);
    std::snprintf(e->message, sizeof e->message, "JPEG has more than %d scans", MAX_SCANS);
    std::longjmp(e->jump, 1);
  }
}

struct JpegResult {
  std::uint32_t width = 0, height = 0;
};

bool run_jpeg(jpeg_decompress_struct& cinfo, JpegErrors& err, std::span<const std::uint8_t> bytes,
              const ImageLoaderSettings& settings, std::vector<std::uint8_t>* out, JpegResult* result) {
  if (setjmp(err.jump)) return false;
  jpeg_create_decompress(&cinfo);
  // libjpeg's own buffers (the whole-image coefficients of a progressive
  // file) stay within the same bound as the output.
  cinfo.mem->max_memory_to_use = static_cast<long>(std::min<std::uint64_t>(settings.max_decoded_bytes, 1ull << 40));
  jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&cinfo, TRUE);
  if (auto e = detail::check_rgba8_size(cinfo.image_width, cinfo.image_height, settings, "JPEG")) {
    err.kind = e->kind;
    std::snprintf(err.message, sizeof err.message, "%s", e->message.c_str());
    return false;
  }
  if (cinfo.jpeg_color_space != JCS_GRAYSCALE && cinfo.jpeg_color_space != JCS_YCbCr &&
      cinfo.jpeg_color_space != JCS_RGB) {
    err.kind = ImageLoadErrorKind::Unsupported;
    std::snprintf(err.message, sizeof err.message, "JPEG colour space %d (CMYK or YCCK) is not decoded",
                  static_cast<int>(cinfo.jpeg_color_space));
    return false;
  }
  cinfo.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&cinfo);
  if (cinfo.output_components != 4) {
    err.kind = ImageLoadErrorKind::Unsupported;
    std::snprintf(err.message, sizeof err.message, "JPEG does not convert to RGBA");
    return false;
  }
  const std::size_t stride = std::size_t(cinfo.output_width) * 4;
  out->resize(stride * cinfo.output_height);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out->data() + stride * cinfo.output_scanline;
    if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) {
      err.kind = ImageLoadErrorKind::Truncated;
      std::snprintf(err.message, sizeof err.message, "JPEG ends before its last row");
      return false;
    }
  }
  jpeg_finish_decompress(&cinfo);
  result->width = cinfo.output_width;
  result->height = cinfo.output_height;
  return true;
}

}  // namespace

Expected<Image, ImageLoadError> decode_jpeg(std::span<const std::uint8_t> bytes, const ImageLoaderSettings& settings) {
  if (bytes.size() < 3 || bytes[0] != 0xff || bytes[1] != 0xd8)
    return unexpected(ImageLoadError{bytes.size() < 3 ? ImageLoadErrorKind::Truncated : ImageLoadErrorKind::Malformed,
                                     "not a JPEG file (no start-of-image marker)"});
  jpeg_decompress_struct cinfo{};
  JpegErrors err{};
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = &fail;
  err.pub.emit_message = &on_message;
  jpeg_progress_mgr progress{};
  progress.progress_monitor = &on_progress;
  cinfo.progress = &progress;
  std::vector<std::uint8_t> texels;
  JpegResult result;
  const bool ok = run_jpeg(cinfo, err, bytes, settings, &texels, &result);
  jpeg_destroy_decompress(&cinfo);
  if (!ok) return unexpected(ImageLoadError{err.kind, err.message});
  return Image::create(Extent3d{result.width, result.height, 1}, TextureDimension::D2, std::move(texels),
                       settings.is_srgb ? TextureFormat::Rgba8UnormSrgb : TextureFormat::Rgba8Unorm,
                       settings.asset_usage);
}

}  // namespace fw
