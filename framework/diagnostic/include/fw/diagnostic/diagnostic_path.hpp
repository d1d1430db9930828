#pragma once
// The name of a diagnostic ("render/shadows/elapsed_gpu") with the 64-bit
// FNV-1a hash of its bytes, computed once: stores look names up by the hash
// and compare the text only to confirm.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "fw/core/hash.hpp"

namespace fw {

class DiagnosticPath {
public:
  DiagnosticPath() : hash_(hash_fnv1a64("")) {}
  explicit DiagnosticPath(std::string text) : text_(std::move(text)), hash_(hash_fnv1a64(text_)) {}
  // Components joined with "/".
  template <class... S>
  static DiagnosticPath from_components(const S&... components) {
    std::string text;
    ((text.empty() ? void() : void(text += '/'), text += std::string_view(components)), ...);
    return DiagnosticPath(std::move(text));
  }

  const std::string& as_str() const noexcept { return text_; }
  std::uint64_t hash() const noexcept { return hash_; }

  friend bool operator==(const DiagnosticPath& a, const DiagnosticPath& b) noexcept {
    return a.hash_ == b.hash_ && a.text_ == b.text_;
  }

private:
  std::string text_;
  std::uint64_t hash_;
};

// Hash of a path for maps: its precomputed FNV-1a value.
struct DiagnosticPathHash {
  std::size_t operator()(const DiagnosticPath& p) const noexcept { return static_cast<std::size_t>(p.hash()); }
};

}  // namespace fw
