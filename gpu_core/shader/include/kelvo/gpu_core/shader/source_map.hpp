#pragma once
// Where the bytes of a linked WGSL text came from: the module file, line and
// column of the token that wrote each of them. A translator error found in
// the linked text is reported against the module the author wrote, so a
// fault in an imported module names that module's line.
//
// Cost: one record per emitted token (a few tens of bytes each) and one line
// table per module used; locate is a binary search.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvo::gpu_core::shader {

struct SourcePosition {
  std::string file;
  std::uint32_t line = 0;    // 1-based
  std::uint32_t column = 0;  // 1-based, in bytes
  // "lighting/shadows.wesl:12:5"
  std::string text() const { return file + ":" + std::to_string(line) + ":" + std::to_string(column); }
};

class SourceMap {
public:
  // The position of the linked text's byte at `offset`: inside a token, the
  // matching byte of the token as written (a renamed name maps to the name's
  // start); between tokens, the end of the token before. nullopt before the
  // first token and for text the linker wrote itself ahead of any token
  // (directives, definitions' constants).
  std::optional<SourcePosition> locate(std::uint32_t offset) const;

  // The bytes [out_offset, out_offset + length) were written from byte
  // `source_offset` of module `file`, whose text is `code`.
  void add(std::uint32_t out_offset, std::uint32_t length, const std::string& file, const std::string& code,
           std::uint32_t source_offset);

private:
  struct File {
    std::string name;
    std::vector<std::uint32_t> line_starts;
  };
  struct Segment {
    std::uint32_t out = 0;
    std::uint32_t length = 0;
    std::uint32_t file = 0;
    std::uint32_t source = 0;
  };
  std::vector<File> files_;
  std::vector<Segment> segments_;  // in output order
};

// A linked text with its source map.
struct LinkedShader {
  std::string wgsl;
  SourceMap map;
};

}  // namespace kelvo::gpu_core::shader
