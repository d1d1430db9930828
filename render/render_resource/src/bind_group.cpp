/*
 * Converts bind groups between a shared form, where Data bindings are ranges of one byte vector,
 * and an owned form, where each binding holds its own bytes. into_owned_bindings consumes the
 * group, while get_binding only borrows: its result points into the resource, the fallback buffer
 * or the prepared map, so these have to outlive its use.
 */
#include "kelvo/render/render_resource/bind_group.hpp"

#include <string>

#include "fw/core/fatal.hpp"

namespace kelvo::render {

namespace {
void take_range(binding::Data& data, std::span<const std::byte> shared) {
  // Both tests are needed: 8..4 would give a reversed iterator range, and 0..20 over 16 bytes
  // would read past the end. An empty range at the very end, 16..16 over 16 bytes, passes.
  if (data.start > data.end || data.end > shared.size()) {
    fw::fatal("Data range " + std::to_string(data.start) + ".." + std::to_string(data.end) +
              " lies outside the bind group's " + std::to_string(shared.size()) + " bytes of data");
  }
  data.bytes.assign(shared.begin() + data.start, shared.begin() + data.end);
}
}  // namespace

std::vector<OwnedBinding> UnpreparedBindGroup::into_owned_bindings() && {
  std::vector<OwnedBinding> owned = std::move(bindings);
  for (OwnedBinding& b : owned) {
    if (auto* range = std::get_if<binding::Data>(&b.resource)) take_range(*range, data);
  }
  data = {};
  return owned;
}

void clear_owned_binding_resources(UnpreparedBindGroup& group) {
  group.bindings.clear();
  group.data.clear();
}

gpu_api::BindingResource get_binding(const OwnedBindingResource& resource, const Buffer& fallback,
                                     const PreparedShaderBuffers& prepared) {
  struct Visit {
    const Buffer& fallback;
    const PreparedShaderBuffers& prepared;
    gpu_api::BindingResource operator()(const Buffer& b) const { return {gpu_api::BufferBinding{&b.object}}; }
    gpu_api::BindingResource operator()(const binding::ShaderBufferHandle& h) const {
      const auto found = prepared.find(h.handle.id());
      // A shader buffer that has not been prepared gets the fallback, so its binding is still
      // filled.
      const Buffer& b = found == prepared.end() ? fallback : found->second;
      return {gpu_api::BufferBinding{&b.object}};
    }
    gpu_api::BindingResource operator()(const binding::TextureViewResource& v) const { return {&v.view.object}; }
    gpu_api::BindingResource operator()(const binding::SamplerResource& s) const { return {&s.sampler.object}; }
    gpu_api::BindingResource operator()(const binding::Data&) const {
      fw::fatal("Data ranges have no binding resource");
    }
  };
  return std::visit(Visit{fallback, prepared}, resource);
}

}  // namespace kelvo::render
