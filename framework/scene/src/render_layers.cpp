/*
 * Stores a set of layer numbers as a growable bit array, 64 layers to a word. The editing methods
 * return a changed copy and leave the original alone, and a word beyond the end of the array
 * counts as zero in every operation.
 */
#include "fw/scene/render_layers.hpp"

namespace fw {

RenderLayers RenderLayers::with(std::size_t n) const {
  RenderLayers r = *this;
  // Layer 70 needs word 1, bit 6, so a one-word set grows to two.
  if (r.words_.size() <= n / 64) r.words_.resize(n / 64 + 1, 0);
  r.words_[n / 64] |= std::uint64_t{1} << (n % 64);
  return r;
}

RenderLayers RenderLayers::without(std::size_t n) const {
  RenderLayers r = *this;
  if (n / 64 < r.words_.size()) r.words_[n / 64] &= ~(std::uint64_t{1} << (n % 64));
  return r;
}

bool RenderLayers::intersects(const RenderLayers& o) const noexcept {
  const std::size_t n = std::min(words_.size(), o.words_.size());
  for (std::size_t i = 0; i < n; ++i)
    if (words_[i] & o.words_[i]) return true;
  return false;
}

bool RenderLayers::is_empty() const noexcept {
  for (std::uint64_t w : words_)
    if (w) return false;
  return true;
}

std::vector<std::size_t> RenderLayers::iter() const {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < words_.size(); ++i)
    for (std::size_t b = 0; b < 64; ++b)
      if ((words_[i] >> b) & 1u) out.push_back(i * 64 + b);
  return out;
}

// Missing words compare as zero, since without() clears bits but never shrinks the array: adding
// and then removing layer 70 still equals the set it began with.
bool operator==(const RenderLayers& a, const RenderLayers& b) noexcept {
  const std::size_t n = std::max(a.words_.size(), b.words_.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t x = i < a.words_.size() ? a.words_[i] : 0;
    const std::uint64_t y = i < b.words_.size() ? b.words_[i] : 0;
    if (x != y) return false;
  }
  return true;
}

}  // namespace fw
