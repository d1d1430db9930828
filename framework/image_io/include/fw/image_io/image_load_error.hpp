#pragma once
// Why an image file was refused. Every decoder reports one of these instead
// of crashing or allocating what the header merely claims: files are outside
// input.

#include <cstdint>
#include <string>

namespace fw {

enum class ImageLoadErrorKind : std::uint8_t {
  Io,           // the reader failed; the message is the reader's
  Truncated,    // the file ends before the data it declares
  Malformed,    // a header, chunk or stream the format does not allow (bad CRC, bad marker, bad zstd frame)
  TooLarge,     // dimensions or decoded size beyond ImageLoaderSettings::max_decoded_bytes
  Unsupported,  // valid but not something this loader decodes (CMYK JPEG, Basis Universal, zlib KTX2)
  UnknownFormat,  // no decoder for the extension or the format setting
};

struct ImageLoadError {
  ImageLoadErrorKind kind = ImageLoadErrorKind::Malformed;
  std::string message;
  friend bool operator==(const ImageLoadError&, const ImageLoadError&) = default;
};

std::string_view to_string(ImageLoadErrorKind kind) noexcept;
// "{kind}: {message}", e.g. "truncated: PNG ends inside chunk IDAT".
void fw_display(std::string& out, const ImageLoadError& e);

}  // namespace fw
