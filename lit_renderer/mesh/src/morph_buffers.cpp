#include "kelvo/lit_renderer/mesh/morph_buffers.hpp"

#include <algorithm>
#include <utility>

namespace kelvo::lit_renderer {

namespace {

std::uint32_t weight_usage(bool storage) {
  return storage ? gpu_core::buffer_usage::STORAGE : gpu_core::buffer_usage::UNIFORM;
}

}  // namespace

MorphIndexMaps MorphIndexMaps::for_storage(bool storage) {
  MorphIndexMaps out;
  if (storage) {
    out.maps = MorphIndexMapsStorage{};
  } else {
    out.maps = MorphIndexMapsUniform{};
  }
  return out;
}

MorphIndexMaps MorphIndexMaps::create(const render::RenderDevice& device) {
  return for_storage(device.device.limits().max_storage_buffers_per_shader_stage > 0);
}

MorphWeightBuffers::MorphWeightBuffers(bool storage)
    : current(weight_usage(storage) | gpu_core::buffer_usage::COPY_DST),
      previous(weight_usage(storage) | gpu_core::buffer_usage::COPY_DST) {
  if (storage) descriptors.emplace(gpu_core::buffer_usage::STORAGE | gpu_core::buffer_usage::COPY_DST);
}

MorphWeightBuffers MorphWeightBuffers::create(const render::RenderDevice& device) {
  return MorphWeightBuffers(device.device.limits().max_storage_buffers_per_shader_stage > 0);
}

void extract_morph_weights(MorphIndexMaps& maps, MorphWeightBuffers& buffers,
                           std::span<const MorphWeightSource> meshes) {
  std::unordered_map<fw::Entity, MorphWeightPlacement> last;
  if (auto* s = std::get_if<MorphIndexMapsStorage>(&maps.maps)) {
    last = std::exchange(s->placements, {});
  } else {
    auto& u = std::get<MorphIndexMapsUniform>(maps.maps);
    std::swap(u.current, u.previous);
    u.current.clear();
  }
  std::swap(buffers.current, buffers.previous);
  buffers.current.clear();
  std::vector<float>& list = buffers.current.values;
  for (const MorphWeightSource& m : meshes) {
    if (!m.visible) continue;
    const auto start = static_cast<std::uint32_t>(list.size());
    if (auto* s = std::get_if<MorphIndexMapsStorage>(&maps.maps)) {
      list.insert(list.end(), m.weights.begin(), m.weights.end());
      MorphWeightPlacement p{start, static_cast<std::uint32_t>(m.weights.size()), std::nullopt};
      if (const auto it = last.find(m.entity); it != last.end()) p.previous_offset = it->second.current_offset;
      s->placements[m.entity] = p;
    } else {
      const std::size_t kept = std::min<std::size_t>(m.weights.size(), MORPH_UNIFORM_WEIGHTS);
      list.insert(list.end(), m.weights.begin(), m.weights.begin() + static_cast<std::ptrdiff_t>(kept));
      list.resize(std::size_t{start} + MORPH_UNIFORM_WEIGHTS, 0.0f);
      // Blocks are dynamic offsets: each starts on a 256-byte boundary.
      while ((list.size() * sizeof(float)) % 256 != 0) list.push_back(0.0f);
      std::get<MorphIndexMapsUniform>(maps.maps).current[m.entity] = start * 4;
    }
  }
}

void write_morph_descriptors(MorphIndexMaps& maps, MorphWeightBuffers& buffers, const MorphTargetLookup& targets) {
  auto* s = std::get_if<MorphIndexMapsStorage>(&maps.maps);
  if (!s || !buffers.descriptors) return;
  // Slots of instances that lost their weights go onto the free list, in
  // entity order so the list does not depend on hash order; the most
  // recently freed is taken first.
  std::vector<fw::Entity> gone;
  for (const auto& [entity, slot] : s->descriptor_slots)
    if (!s->placements.contains(entity)) gone.push_back(entity);
  std::sort(gone.begin(), gone.end());
  for (fw::Entity entity : gone) {
    s->free_slots.push_back(s->descriptor_slots.at(entity));
    s->descriptor_slots.erase(entity);
  }
  std::vector<MorphDescriptor>& out = buffers.descriptors->values;
  // Entities in a fixed order, so slots do not depend on hash order.
  std::vector<fw::Entity> entities;
  entities.reserve(s->placements.size());
  for (const auto& [entity, placement] : s->placements) entities.push_back(entity);
  std::sort(entities.begin(), entities.end());
  for (fw::Entity entity : entities) {
    const MorphWeightPlacement& p = s->placements.at(entity);
    const std::optional<MorphTargetPlacement> t = targets ? targets(entity) : std::nullopt;
    std::uint32_t slot;
    if (const auto it = s->descriptor_slots.find(entity); it != s->descriptor_slots.end()) {
      // A mesh that left the allocator keeps the descriptor it had.
      if (!t) continue;
      slot = it->second;
    } else if (!s->free_slots.empty()) {
      slot = s->free_slots.back();
      s->free_slots.pop_back();
      s->descriptor_slots[entity] = slot;
    } else {
      slot = static_cast<std::uint32_t>(s->descriptor_slots.size() + s->free_slots.size());
      s->descriptor_slots[entity] = slot;
    }
    if (out.size() <= slot) out.resize(std::size_t{slot} + 1);
    out[slot] = MorphDescriptor{p.current_offset, p.previous_offset.value_or(NO_PREVIOUS_MORPH_WEIGHTS),
                                t ? t->targets_offset : 0u, t ? t->vertex_count : 0u, t ? p.weight_count : 0u};
  }
}

void upload_morph_weights(MorphWeightBuffers& buffers, const render::RenderDevice& device,
                          const render::RenderQueue& queue) {
  // A frame without morphed instances writes nothing once the buffers
  // exist: nothing reads their contents then.
  if (buffers.current.size() == 0 && buffers.current.buffer() && buffers.previous.buffer() &&
      (!buffers.descriptors || buffers.descriptors->buffer()))
    return;
  // A mesh with morph targets is drawn with its morph bind group whether or
  // not any entity animates weights this frame; without buffers there would
  // be no group and the draw would fail. So until the buffers exist an
  // empty list uploads one zero block of weights (and one zero descriptor),
  // and every such instance blends nothing.
  auto at_least_one_block = [](render::RawBufferVec<float>& weights) {
    if (weights.size() != 0) return;
    for (std::uint32_t i = 0; i < MORPH_UNIFORM_WEIGHTS; ++i) weights.push(0.0f);
  };
  at_least_one_block(buffers.current);
  at_least_one_block(buffers.previous);
  buffers.current.write_buffer(device, queue);
  buffers.previous.write_buffer(device, queue);
  if (buffers.descriptors) {
    if (buffers.descriptors->size() == 0) buffers.descriptors->push(MorphDescriptor{});
    buffers.descriptors->write_buffer(device, queue);
  }
}

}  // namespace kelvo::lit_renderer
