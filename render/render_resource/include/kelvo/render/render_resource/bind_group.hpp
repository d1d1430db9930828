#pragma once
// Bindings of a bind group before and after the GPU bind group exists.
//
// A material first describes its bindings as an UnpreparedBindGroup: plain
// uniform data of every binding sits in one shared byte buffer and each data
// binding names a byte range of it (one allocation for all plain data). Once
// the bind group is made, into_owned_bindings turns the list into the owned
// form in which each data binding holds its own bytes, reusing the list's
// storage; the owned list keeps the bound resources alive as long as the
// bind group.
//
// Threads: no shared state; resources are shared handles and may be dropped
// on any thread.

#include <cstdint>
#include <span>
#include <unordered_map>
#include <variant>
#include <vector>

#include "fw/asset/handle.hpp"
#include "kelvo/gpu_api/resources.hpp"
#include "kelvo/render/render_resource/resource_wrappers.hpp"

namespace kelvo::render {

// The storage-buffer asset; its render-world preparation fills
// PreparedShaderBuffers.
struct ShaderBuffer;

// The GPU buffer of every prepared storage-buffer asset, by asset id. An id
// without an entry is not prepared yet and binds the caller's fallback.
using PreparedShaderBuffers = std::unordered_map<fw::AssetId<ShaderBuffer>, Buffer>;

enum class SamplerBindingType : std::uint8_t {
  Filtering,     // linear filters allowed; the default for colour textures
  NonFiltering,  // nearest only; needed for unfilterable textures (32-bit floats)
  Comparison,    // depth comparison (shadow maps)
};

namespace binding {
struct ShaderBufferHandle {
  fw::Handle<ShaderBuffer> handle;  // strong or weak; looked up by its asset id
};
struct TextureViewResource {
  gpu_core::TextureViewDimension dimension = gpu_core::TextureViewDimension::D2;
  TextureView view;
};
struct SamplerResource {
  SamplerBindingType type = SamplerBindingType::Filtering;
  Sampler sampler;
};
// Plain bytes. In an UnpreparedBindGroup only [start, end) of the group's
// shared byte buffer counts; in the owned form only `bytes`.
struct Data {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  std::vector<std::byte> bytes;
};
}  // namespace binding

// Tags in order: 0 buffer, 1 shader buffer, 2 texture view, 3 sampler, 4 data.
using OwnedBindingResource =
    std::variant<Buffer, binding::ShaderBufferHandle, binding::TextureViewResource, binding::SamplerResource,
                 binding::Data>;

struct OwnedBinding {
  std::uint32_t binding = 0;
  OwnedBindingResource resource;
};

struct UnpreparedBindGroup {
  std::vector<OwnedBinding> bindings;
  std::vector<std::byte> data;  // what the Data ranges point into

  // Consumes the group: every binding keeps its index and resource in order,
  // each Data range becomes its own copy of those bytes (an empty range no
  // allocation). The list's storage is reused and the shared bytes freed.
  // A range that is reversed or reaches past the shared buffer stops the
  // program instead of reading outside it.
  std::vector<OwnedBinding> into_owned_bindings() &&;
};

// Empties the group for reuse: drops every binding (releasing its handles)
// and the data's length, keeping both lists' capacity.
void clear_owned_binding_resources(UnpreparedBindGroup& group);

// The GPU binding of one owned resource. The result points into `resource`,
// `fallback` or `prepared`: it is good while they live unchanged. A shader
// buffer that is not in `prepared` binds `fallback`; Data has no binding and
// stops the program with "Data ranges have no binding resource".
gpu_api::BindingResource get_binding(const OwnedBindingResource& resource, const Buffer& fallback,
                                     const PreparedShaderBuffers& prepared);

}  // namespace kelvo::render
