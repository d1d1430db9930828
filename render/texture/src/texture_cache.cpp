/*
 * Looks up textures by descriptor hash and then scans that descriptor's list for a free entry. get
 * marks entries as taken and update frees them, so without the upkeep each request would add
 * another texture.
 */
#include "kelvo/render/texture/texture_cache.hpp"

#include <functional>
#include <string_view>

namespace kelvo::render {

namespace {
// Mixing depends on order, so a 4x8 size and an 8x4 size do not simply cancel out to the same
// hash.
void mix(std::size_t& seed, std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2); }
}  // namespace

std::size_t TextureDescriptorHash::operator()(const gpu_api::TextureDescriptor& d) const noexcept {
  std::size_t seed = std::hash<std::string_view>{}(d.label);
  for (std::uint32_t v : {d.size.width, d.size.height, d.size.depth_or_array_layers, d.mip_level_count, d.sample_count,
                          static_cast<std::uint32_t>(d.dimension), static_cast<std::uint32_t>(d.format), d.usage}) {
    mix(seed, v);
  }
  for (gpu_core::TextureFormat f : d.view_formats) mix(seed, static_cast<std::size_t>(f));
  return seed;
}

CachedTexture TextureCache::get(const RenderDevice& device, const gpu_api::TextureDescriptor& descriptor) {
  // A new key starts with an empty list, which leaves nothing to scan.
  auto [it, inserted] = entries_.try_emplace(descriptor);
  if (!inserted) {
    for (Entry& e : it->second) {
      if (e.taken) continue;
      e.taken = true;
      e.frames_since_last_use = 0;
      return e.texture;
    }
  }
  Texture texture = device.create_texture(descriptor);
  TextureView view = create_view(texture);
  it->second.push_back(Entry{CachedTexture{std::move(texture), std::move(view)}, true, 0});
  return it->second.back().texture;
}

void TextureCache::update() {
  for (auto it = entries_.begin(); it != entries_.end();) {
    std::vector<Entry>& list = it->second;
    for (Entry& e : list) {
      e.frames_since_last_use += 1;
      e.taken = false;
    }
    // An entry last used in this frame has age 1 after this upkeep and is dropped at the third
    // without use.
    std::erase_if(list, [](const Entry& e) { return e.frames_since_last_use >= DROP_AFTER_FRAMES; });
    // Erasing returns the next valid iterator; advancing an erased one would be undefined.
    it = list.empty() ? entries_.erase(it) : std::next(it);
  }
}

const std::vector<TextureCache::Entry>& TextureCache::entries(const gpu_api::TextureDescriptor& descriptor) const {
  static const std::vector<Entry> none;
  const auto it = entries_.find(descriptor);
  return it == entries_.end() ? none : it->second;
}

}  // namespace kelvo::render
