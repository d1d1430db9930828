/*
 * Traces a byte offset in linked output back to a file, line and column. add() appends one segment
 * per copied range and indexes a file's line starts when its name first appears; locate() searches
 * the segments, then those line starts. Segments must be added in ascending output order, since
 * locate() uses binary search.
 */
#include "kelvo/gpu_core/shader/source_map.hpp"

#include <algorithm>

namespace kelvo::gpu_core::shader {

void SourceMap::add(std::uint32_t out_offset, std::uint32_t length, const std::string& file, const std::string& code,
                    std::uint32_t source_offset) {
  std::uint32_t index = 0;
  if (!files_.empty() && files_[segments_.empty() ? 0 : segments_.back().file].name == file) {
    index = segments_.empty() ? 0 : segments_.back().file;
  } else {
    auto found = std::find_if(files_.begin(), files_.end(), [&](const File& f) { return f.name == file; });
    if (found == files_.end()) {
      File f;
      f.name = file;
      f.line_starts.push_back(0);
      for (std::uint32_t i = 0; i < code.size(); ++i) {
        if (code[i] == '\n') f.line_starts.push_back(i + 1);
      }
      files_.push_back(std::move(f));
      found = files_.end() - 1;
    }
    index = static_cast<std::uint32_t>(found - files_.begin());
  }
  segments_.push_back(Segment{out_offset, length, index, source_offset});
}

std::optional<SourcePosition> SourceMap::locate(std::uint32_t offset) const {
  auto after = std::upper_bound(segments_.begin(), segments_.end(), offset,
                                [](std::uint32_t o, const Segment& s) { return o < s.out; });
  if (after == segments_.begin()) return std::nullopt;
  const Segment& s = *(after - 1);
  // An offset beyond the segment is clamped to its end: with out 100, length 20 and source 40,
  // offset 130 maps to source 60.
  const std::uint32_t within = std::min(offset - s.out, s.length == 0 ? 0 : s.length);
  const std::uint32_t source = s.source + within;
  const File& f = files_[s.file];
  const auto line = std::upper_bound(f.line_starts.begin(), f.line_starts.end(), source) - 1;
  return SourcePosition{f.name, static_cast<std::uint32_t>(line - f.line_starts.begin()) + 1, source - *line + 1};
}

}  // namespace kelvo::gpu_core::shader
