#pragma once
// Why a source asset did not become a prepared render asset: the extraction
// refused it (ExtractionFailure), or its preparation asked to wait or failed
// (PrepareFailure). Prepared types of every render module return these; the
// render-asset machinery logs them.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace kelvo::render {

// Why take_render_data refused a render-world-only asset.
enum class ExtractionFailure : std::uint8_t {
  AlreadyTaken = 0,     // the main-world asset gave its data up before
  TakeUnsupported = 1,  // the prepared type cannot take data out of its source
};

constexpr std::string_view extraction_failure_text(ExtractionFailure failure) {
  switch (failure) {
    case ExtractionFailure::AlreadyTaken:
      return "The asset has already been extracted";
    case ExtractionFailure::TakeUnsupported:
      return "The asset type does not support extraction. To clone the asset to the renderworld, use "
             "`RenderAssetUsages::default()`";
  }
  return "";
}

// Why prepare gave no prepared asset. RetryNextFrame hands the source back to
// wait for the next frame; BindGroupFailed drops the asset with its error.
template <class Source>
struct PrepareFailure {
  struct RetryNextFrame {
    Source source;
  };
  struct BindGroupFailed {
    std::string error;
  };
  std::variant<RetryNextFrame, BindGroupFailed> kind;

  static PrepareFailure retry_next_frame(Source source) { return {RetryNextFrame{std::move(source)}}; }
  static PrepareFailure bind_group_failed(std::string error) { return {BindGroupFailed{std::move(error)}}; }
  bool is_retry() const { return std::holds_alternative<RetryNextFrame>(kind); }
};

}  // namespace kelvo::render
