#pragma once
// Transient textures handed out by descriptor and reused across frames.
//
// A pass that asks every frame for a texture of the same descriptor gets the
// same GPU texture back instead of a new one. Within one frame each cached
// texture goes to at most one caller: equal requests in one frame get
// different textures, in list order. The per-frame upkeep (update) frees
// every texture for the next frame and drops those nobody asked for during
// the last three frames.
//
// Keys are whole descriptors: requests that differ only in their label get
// separate textures.
//
// Threads: a render-world resource used by one system at a time; no lock.
// Cost: a hit is one hash of the descriptor plus copies of two shared
// handles; a miss creates a texture and its default view.

#include <cstdint>
#include <cstddef>
#include <unordered_map>
#include <vector>

#include "kelvo/render/render_resource/render_device.hpp"

namespace kelvo::render {

// A texture with its default view (whole texture, its own format and
// dimension, no label).
struct CachedTexture {
  Texture texture;
  TextureView default_view;
};

struct TextureDescriptorHash {
  std::size_t operator()(const gpu_api::TextureDescriptor& d) const noexcept;
};

class TextureCache {
public:
  struct Entry {
    CachedTexture texture;
    bool taken = false;                       // handed out since the last upkeep
    std::uint64_t frames_since_last_use = 0;  // upkeeps since it was last handed out
  };
  // Upkeeps without use after which an entry is dropped.
  static constexpr std::uint64_t DROP_AFTER_FRAMES = 3;

  // The first entry of the descriptor that is not taken this frame, or a new
  // texture and view (fresh ids) kept as a new taken entry.
  CachedTexture get(const RenderDevice& device, const gpu_api::TextureDescriptor& descriptor);

  // Once a frame, after all passes: every entry is freed and ages by one;
  // entries unused for DROP_AFTER_FRAMES upkeeps are dropped (their texture
  // and view released), the others keep their order; a descriptor left
  // without entries is removed.
  void update();

  std::size_t descriptor_count() const noexcept { return entries_.size(); }
  // The entries of a descriptor, empty when it has none.
  const std::vector<Entry>& entries(const gpu_api::TextureDescriptor& descriptor) const;

private:
  std::unordered_map<gpu_api::TextureDescriptor, std::vector<Entry>, TextureDescriptorHash> entries_;
};

}  // namespace kelvo::render
