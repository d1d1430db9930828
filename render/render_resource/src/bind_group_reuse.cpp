/*
 * Hands back an earlier bind group when a descriptor with the same layout, entries and label comes
 * again, and asks the device for a new one only on a miss. key_of flattens the descriptor into
 * scratch_, get looks for that key among the kept groups, and end_frame drops those left unused
 * too long. end_frame has to run once a frame, since it counts idle frames and restarts the
 * search.
 */
#include "kelvo/render/render_resource/bind_group_reuse.hpp"

#include <algorithm>
#include <type_traits>
#include <variant>

namespace kelvo::render {

namespace {

std::uint64_t mix(std::uint64_t h, std::uint64_t v) noexcept {
  h ^= v + 0x9E37'79B9'7F4A'7C15ull + (h << 6) + (h >> 2);
  return h;
}

void push_buffer(std::vector<std::uint64_t>& key, const gpu_api::BufferBinding& b) {
  key.push_back(b.buffer ? b.buffer->id().raw : 0);
  key.push_back(b.offset);
  // An absent size binds the rest of the buffer: not the same as any size.
  key.push_back(b.size ? 1 : 0);
  key.push_back(b.size.value_or(0));
}

}  // namespace

// On false scratch_ may be half filled, so it holds a key only after true.
bool BindGroupReuse::key_of(const gpu_api::BindGroupDescriptor& d) {
  scratch_.clear();
  if (!d.layout) return false;
  scratch_.push_back(d.layout->id().raw);
  scratch_.push_back(d.entries.size());
  for (const gpu_api::BindGroupEntry& e : d.entries) {
    scratch_.push_back(e.binding);
    // The variant index keeps a sampler and a texture view with equal raw ids apart.
    scratch_.push_back(e.resource.value.index());
    bool keepable = true;
    std::visit(
        [&](const auto& r) {
          using R = std::decay_t<decltype(r)>;
          if constexpr (std::is_same_v<R, gpu_api::BufferBinding>) {
            push_buffer(scratch_, r);
          } else if constexpr (std::is_same_v<R, std::vector<gpu_api::BufferBinding>>) {
            scratch_.push_back(r.size());
            for (const auto& b : r) push_buffer(scratch_, b);
          } else if constexpr (std::is_same_v<R, const gpu_api::Sampler*> || std::is_same_v<R, const gpu_api::TextureView*>) {
            scratch_.push_back(r ? r->id().raw : 0);
          } else if constexpr (std::is_same_v<R, std::vector<const gpu_api::Sampler*>> ||
                               std::is_same_v<R, std::vector<const gpu_api::TextureView*>>) {
            scratch_.push_back(r.size());
            for (const auto* x : r) scratch_.push_back(x ? x->id().raw : 0);
          } else {
            keepable = false;  // acceleration structures
          }
        },
        e.resource.value);
    if (!keepable) return false;
  }
  return true;
}

BindGroup BindGroupReuse::get(const RenderDevice& device, const gpu_api::BindGroupDescriptor& descriptor) {
  if (!key_of(descriptor)) {
    ++made_;
    return device.create_bind_group(descriptor);
  }
  std::uint64_t hash = std::hash<std::string>{}(descriptor.label);
  for (std::uint64_t w : scratch_) hash = mix(hash, w);
  const std::size_t n = kept_.size();
  for (std::size_t i = 0; i < n; ++i) {
    // The search starts just after the last hit, so a frame that asks for its groups in the same
    // order as before finds each at the first probe. With n = 4 and cursor_ = 4 it wraps to 0.
    const std::size_t at = (cursor_ + i) % n;
    Kept& k = kept_[at];
    // The hash only rules out mismatches quickly. Key and label are compared in full, so a
    // collision cannot return the wrong group.
    if (k.hash != hash || k.key != scratch_ || k.label != descriptor.label) continue;
    k.used = true;
    cursor_ = at + 1;
    return k.group;
  }
  ++made_;
  BindGroup group = device.create_bind_group(descriptor);
  kept_.push_back(Kept{hash, scratch_, descriptor.label, group, true});
  cursor_ = kept_.size();
  return group;
}

void BindGroupReuse::end_frame() {
  for (Kept& k : kept_) k.idle_frames = k.used ? 0 : k.idle_frames + 1;
  std::erase_if(kept_, [](const Kept& k) { return k.idle_frames > IDLE_FRAMES_KEPT; });
  for (Kept& k : kept_) k.used = false;
  cursor_ = 0;
}

}  // namespace kelvo::render
