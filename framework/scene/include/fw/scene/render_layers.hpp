#pragma once
// Which cameras see an entity: a set of layer numbers in 64-bit words. An
// entity without RenderLayers is on layer 0, and so is a camera. An empty
// set is seen by no camera.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace fw {

class RenderLayers {
public:
  // Layer 0 only.
  RenderLayers() : words_{1} {}
  static RenderLayers none() { return RenderLayers(std::vector<std::uint64_t>{}); }
  static RenderLayers layer(std::size_t n) { return none().with(n); }

  RenderLayers with(std::size_t n) const;
  RenderLayers without(std::size_t n) const;
  bool contains(std::size_t n) const noexcept {
    return n / 64 < words_.size() && ((words_[n / 64] >> (n % 64)) & 1u) != 0;
  }
  bool intersects(const RenderLayers& o) const noexcept;
  bool is_empty() const noexcept;
  // Layer numbers, ascending.
  std::vector<std::size_t> iter() const;
  // The raw words, layer 64*i + b in bit b of word i (renderers copy them).
  const std::vector<std::uint64_t>& words() const noexcept { return words_; }
  static RenderLayers from_words(std::vector<std::uint64_t> w) { return RenderLayers(std::move(w)); }
  friend bool operator==(const RenderLayers& a, const RenderLayers& b) noexcept;

private:
  explicit RenderLayers(std::vector<std::uint64_t> w) : words_(std::move(w)) {}
  std::vector<std::uint64_t> words_;
};

}  // namespace fw
