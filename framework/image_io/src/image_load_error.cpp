/*
 * Turns a load error into text, with to_string supplying the label that fw_display puts before the
 * message.
 */
#include "fw/image_io/image_load_error.hpp"

#include <string_view>

namespace fw {

std::string_view to_string(ImageLoadErrorKind kind) noexcept {
  switch (kind) {
    case ImageLoadErrorKind::Io: return "io";
    case ImageLoadErrorKind::Truncated: return "truncated";
    case ImageLoadErrorKind::Malformed: return "malformed";
    case ImageLoadErrorKind::TooLarge: return "too large";
    case ImageLoadErrorKind::Unsupported: return "unsupported";
    case ImageLoadErrorKind::UnknownFormat: return "unknown format";
  }
  // Reached only by a value outside the enumerators, since each has its case above.
  return "?";
}

void fw_display(std::string& out, const ImageLoadError& e) {
  out += to_string(e.kind);
  out += ": ";
  out += e.message;
}

}  // namespace fw
