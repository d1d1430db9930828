#pragma once
// The key of a per-view texture shared among the views of one frame: the
// render target (views without one share a key) and the sample count, so
// that two views of one target with different sample counts never share an
// attachment.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "fw/scene/camera.hpp"

namespace kelvo::render_passes {

using DepthTextureTarget = std::optional<fw::NormalizedRenderTarget>;
using DepthTextureKey = std::pair<DepthTextureTarget, std::uint32_t>;
struct DepthTextureTargetHash {
  std::size_t operator()(const DepthTextureTarget& t) const noexcept {
    return t ? fw::NormalizedRenderTargetHash{}(*t) : 0x5bd1e995u;
  }
};
struct DepthTextureKeyHash {
  std::size_t operator()(const DepthTextureKey& k) const noexcept {
    return DepthTextureTargetHash{}(k.first) * 31u + k.second;
  }
};

}  // namespace kelvo::render_passes
