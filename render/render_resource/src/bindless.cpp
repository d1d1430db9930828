/*
 * Provides the parts a bindless bind group is built from: the mapping between resource kinds and
 * view dimensions, the layout entries, fallback buffers, the index table and the buffer bindings.
 * A slot that is empty or not yet prepared is bound to the fallback, so the arrays keep their
 * length. from_owned_bindings packs the bytes of separate bindings into one shared vector.
 */
#include "kelvo/render/render_resource/bindless.hpp"

#include "fw/core/fatal.hpp"

namespace kelvo::render {

BindlessResourceKind texture_kind_of(gpu_core::TextureViewDimension d) {
  using D = gpu_core::TextureViewDimension;
  switch (d) {
    case D::D1: return BindlessResourceKind::Texture1d;
    case D::D2: return BindlessResourceKind::Texture2d;
    case D::D2Array: return BindlessResourceKind::Texture2dArray;
    case D::Cube: return BindlessResourceKind::TextureCube;
    case D::CubeArray: return BindlessResourceKind::TextureCubeArray;
    case D::D3: return BindlessResourceKind::Texture3d;
  }
  return BindlessResourceKind::Texture2d;
}

// Reverses texture_kind_of. Texture2d has no case of its own and shares the default with the kinds
// that are not listed.
gpu_core::TextureViewDimension dimension_of(BindlessResourceKind k) {
  using D = gpu_core::TextureViewDimension;
  switch (k) {
    case BindlessResourceKind::Texture1d: return D::D1;
    case BindlessResourceKind::Texture2dArray: return D::D2Array;
    case BindlessResourceKind::Texture3d: return D::D3;
    case BindlessResourceKind::TextureCube: return D::Cube;
    case BindlessResourceKind::TextureCubeArray: return D::CubeArray;
    default: return D::D2;
  }
}

// Relies on the sampler kinds standing in the same order as the values of SamplerBindingType,
// starting at SamplerFiltering. bindless_layout_entries goes the other way with code - 3, so both
// places have to change together if either enum is renumbered.
BindlessResourceKind sampler_kind_of(SamplerBindingType type) {
  return static_cast<BindlessResourceKind>(static_cast<std::uint8_t>(BindlessResourceKind::SamplerFiltering) +
                                           static_cast<std::uint8_t>(type));
}

std::vector<BindGroupLayoutEntry> bindless_layout_entries(std::uint32_t row_length, std::uint32_t slot_count,
                                                          std::uint32_t index_table_binding,
                                                          std::span<const BindlessResourceKind> kinds) {
  if (slot_count == 0) fw::fatal("Bindless slot count must be nonzero");
  constexpr std::uint32_t ALL = shader_stage::VERTEX | shader_stage::FRAGMENT | shader_stage::COMPUTE;
  std::vector<BindGroupLayoutEntry> out;
  BindGroupLayoutEntry table;
  table.binding = index_table_binding;
  table.visibility = ALL;
  table.kind = gpu_core::BindingKind::ReadOnlyStorageBuffer;
  // Each table value takes four bytes, so a row_length of 12 asks for at least 48 bytes.
  table.min_binding_size = std::uint64_t(row_length) * 4;
  out.push_back(table);
  // Entries come out in code order whatever the order of kinds, and a kind listed twice still
  // gives one entry, so the layout depends only on which kinds are present.
  for (std::uint8_t code = 3; code <= 11; ++code) {
    const auto kind = static_cast<BindlessResourceKind>(code);
    bool present = false;
    for (BindlessResourceKind k : kinds) present = present || k == kind;
    if (!present) continue;
    BindGroupLayoutEntry e;
    e.binding = bindless_binding_number(kind);
    e.visibility = ALL;
    e.count = slot_count;
    if (is_sampler_kind(kind)) {
      e.kind = gpu_core::BindingKind::Sampler;
      e.sampler_type = static_cast<SamplerBindingType>(code - 3);
    } else {
      e.kind = gpu_core::BindingKind::Texture;
      e.sample_type = TextureSampleType::FloatFilterable;
      e.view_dimension = dimension_of(kind);
    }
    out.push_back(e);
  }
  return out;
}

void create_bindless_fallback_buffers(std::span<const BindlessBufferSpec> specs, const RenderDevice& device,
                                      BindlessFallbackBuffers& out) {
  for (const BindlessBufferSpec& s : specs) {
    gpu_api::BufferDescriptor d;
    d.label = "bindless fallback buffer";
    d.size = s.size.value_or(16);
    d.usage = gpu_core::buffer_usage::STORAGE;
    d.mapped_at_creation = false;
    // If two specs share a bindless index, the later buffer replaces the earlier one.
    out.insert_or_assign(s.bindless_index, device.create_buffer(d));
  }
}

// Gives exactly one binding per slot, in slot order, so a slot's index is also its position in the
// array. The bindings point at fallback and at entries of prepared, which have to stay in place
// while the bindings are in use.
std::vector<gpu_api::BufferBinding> resolve_bindless_buffer_bindings(
    std::span<const std::optional<fw::Handle<ShaderBuffer>>> slots, const PreparedShaderBuffers& prepared,
    const Buffer& fallback) {
  std::vector<gpu_api::BufferBinding> out;
  out.reserve(slots.size());
  for (const auto& slot : slots) {
    const Buffer* chosen = &fallback;
    if (slot) {
      if (auto it = prepared.find(slot->id()); it != prepared.end()) chosen = &it->second;
    }
    out.push_back(gpu_api::BufferBinding{&chosen->object, 0, std::nullopt});
  }
  return out;
}

BindlessIndexTable BindlessIndexTable::create(const BindlessIndexTableSpec& spec) {
  BindlessIndexTable t;
  t.first = spec.first;
  t.end = spec.end;
  t.binding_number = spec.binding_number;
  // The length comes from row_length(), asked for once the range is set. The zeros exist only on
  // the CPU side so far, hence the mark for upload.
  t.buffer.values.assign(t.row_length(), 0u);
  t.dirty = BindlessDirty::NeedsUpload;
  return t;
}

std::vector<gpu_api::BindGroupEntry> data_buffer_bindings(std::span<const BindlessDataBinding> buffers) {
  std::vector<gpu_api::BindGroupEntry> out;
  out.reserve(buffers.size());
  for (const BindlessDataBinding& b : buffers) {
    // A null pointer and an empty optional both stop here, since the binding below takes the
    // address of the GPU object inside.
    if (!b.buffer || !b.buffer->has_value()) fw::fatal("Backing data buffer must have been uploaded by now");
    out.push_back(gpu_api::BindGroupEntry{
        b.binding_number, gpu_api::BindingResource{gpu_api::BufferBinding{&(*b.buffer)->object, 0, std::nullopt}}});
  }
  return out;
}

// Reverses into_owned_bindings. shared may already hold bytes, and new ranges start after them:
// with 8 bytes present, a Data binding of 12 bytes becomes 8..20.
UnpreparedBindGroup from_owned_bindings(const std::vector<OwnedBinding>& owned, std::vector<std::byte> shared) {
  // Copied whole, then each Data binding turned into its range of `shared`
  // in place: moving a fresh Data binding into the list made GCC's -O3 follow
  // the variant's move into the Buffer alternative and warn of it as maybe
  // uninitialised.
  UnpreparedBindGroup out;
  out.bindings = owned;
  for (OwnedBinding& b : out.bindings) {
    if (auto* data = std::get_if<binding::Data>(&b.resource)) {
      data->start = static_cast<std::uint32_t>(shared.size());
      shared.insert(shared.end(), data->bytes.begin(), data->bytes.end());
      data->end = static_cast<std::uint32_t>(shared.size());
      // clear() would keep the capacity, while swapping with an empty vector gives the memory back
      // now that the bytes live in shared.
      std::vector<std::byte>().swap(data->bytes);
    }
  }
  out.data = std::move(shared);
  return out;
}

}  // namespace kelvo::render
