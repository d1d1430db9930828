#pragma once
// Morph weights of every visible morphed mesh for this frame and the last,
// and (storage form) one 20-byte descriptor per morphed instance telling the
// vertex shader where its weights and targets lie.
//
// Uniform form (no storage buffers in shader stages): each mesh gets its own
// 256-weight block, addressed by its byte offset as a dynamic offset; extra
// weights are dropped, missing ones are zero. Storage form: weights back to
// back, addressed by index through the descriptor.
//
// Threads: owned by the render world; extraction, descriptor writing and
// upload run in turn.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <unordered_map>
#include <variant>
#include <vector>

#include "fw/ecs/entity.hpp"
#include "kelvo/render/render_resource/buffer_vec.hpp"
#include "kelvo/render/render_resource/render_device.hpp"

namespace kelvo::lit_renderer {

inline constexpr std::uint32_t MORPH_UNIFORM_WEIGHTS = 256;
inline constexpr std::uint32_t MORPH_UNIFORM_BLOCK_BYTES = MORPH_UNIFORM_WEIGHTS * 4;
// The previous-weights offset of an instance that was not drawn last frame.
inline constexpr std::uint32_t NO_PREVIOUS_MORPH_WEIGHTS = 0xFFFFFFFFu;

struct MorphDescriptor {
  std::uint32_t current_weights_offset = 0;
  std::uint32_t prev_weights_offset = NO_PREVIOUS_MORPH_WEIGHTS;
  std::uint32_t targets_offset = 0;
  std::uint32_t vertex_count = 0;
  std::uint32_t weight_count = 0;
  friend bool operator==(const MorphDescriptor&, const MorphDescriptor&) = default;
};
static_assert(sizeof(MorphDescriptor) == 20);

struct MorphWeightPlacement {
  std::uint32_t current_offset = 0;  // index of the first weight
  std::uint32_t weight_count = 0;
  std::optional<std::uint32_t> previous_offset;  // none: not drawn last frame
  friend bool operator==(const MorphWeightPlacement&, const MorphWeightPlacement&) = default;
};

struct MorphIndexMapsStorage {
  std::vector<std::uint32_t> free_slots;
  std::unordered_map<fw::Entity, MorphWeightPlacement> placements;
  std::unordered_map<fw::Entity, std::uint32_t> descriptor_slots;
};
struct MorphIndexMapsUniform {
  // Byte offsets of each mesh's 256-weight block.
  std::unordered_map<fw::Entity, std::uint32_t> current;
  std::unordered_map<fw::Entity, std::uint32_t> previous;
};

struct MorphIndexMaps {
  std::variant<MorphIndexMapsStorage, MorphIndexMapsUniform> maps;
  static MorphIndexMaps for_storage(bool storage);
  static MorphIndexMaps create(const render::RenderDevice& device);
  bool storage() const { return std::holds_alternative<MorphIndexMapsStorage>(maps); }
};

struct MorphWeightBuffers {
  render::RawBufferVec<float> current;
  render::RawBufferVec<float> previous;
  std::optional<render::RawBufferVec<MorphDescriptor>> descriptors;  // storage form only

  explicit MorphWeightBuffers(bool storage);
  static MorphWeightBuffers create(const render::RenderDevice& device);
};

// One main-world morphed mesh as extraction sees it.
struct MorphWeightSource {
  fw::Entity entity;
  bool visible = false;
  std::span<const float> weights;
};

// This frame's weights: the halves swap, the new current ones start empty,
// then every visible mesh places its weights.
void extract_morph_weights(MorphIndexMaps& maps, MorphWeightBuffers& buffers,
                           std::span<const MorphWeightSource> meshes);

// Where a mesh's targets lie in the morph-target slab (in targets of 48 bytes).
struct MorphTargetPlacement {
  std::uint32_t targets_offset = 0;
  std::uint32_t vertex_count = 0;
};
using MorphTargetLookup = std::function<std::optional<MorphTargetPlacement>(fw::Entity)>;

// Storage form only: slots of instances no longer morphed go back to the
// free list first, then every placed instance keeps its slot or takes the
// most recently freed one or a new one, and its descriptor is written. A
// new instance whose targets are not placed yet gets a weight count of 0,
// so its vertices stay unmorphed instead of reading another mesh's targets;
// one that already has a slot keeps its earlier descriptor.
void write_morph_descriptors(MorphIndexMaps& maps, MorphWeightBuffers& buffers, const MorphTargetLookup& targets);

// Writes the weights (and descriptors) of a frame with morphed instances;
// a frame without any writes nothing once the buffers exist, and before
// that one zero block (and one zero descriptor) so there is a buffer to bind.
void upload_morph_weights(MorphWeightBuffers& buffers, const render::RenderDevice& device,
                          const render::RenderQueue& queue);

}  // namespace kelvo::lit_renderer
