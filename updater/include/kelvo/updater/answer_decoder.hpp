#pragma once
// Strict decoding of the release API's answer.

#include <optional>
#include <string_view>

#include "kelvo/updater/release.hpp"

namespace kelvo::updater {

// Decodes the body as exactly one JSON value into the envelope
// {"data": {"service": {"slug", "last_version": {"version_code",
// "version_name", "download_url"}}}}. Keys match exactly or, failing that,
// without regard to ASCII letter case; other keys are ignored whatever they
// hold; a repeated key is read again in document order, so its last value
// counts. A null in a known key leaves that field as it was, except
// "last_version", where null means no release.
//
// Nothing on malformed JSON, trailing data after the value, a byte-order
// mark, or a known key holding a value of the wrong type (a "version_code"
// that is not an integer within signed 64 bits, a string where an object
// belongs, ...).
std::optional<ServiceAnswer> decode_answer(std::string_view body);

}  // namespace kelvo::updater
