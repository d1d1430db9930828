#pragma once
// Every visible skin's joint matrices in one pair of GPU buffers (this
// frame's and last frame's, for motion vectors), each skin in a contiguous
// range handed out by the render core's RangeAllocator in units of four
// matrices. A skin's index (its first matrix) reaches the shaders through
// the mesh record in storage form, or as a dynamic offset in uniform form.
//
// Every slot of a skin's range is written when the skin is (re)built: its
// joints, then identity in the unused slots of the last unit. A vertex whose
// joint index runs past the joint count then bends by identity instead of by
// whatever skin used those slots before.
//
// Threads: owned by the render world; extraction and upload run in turn.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "fw/ecs/entity.hpp"
#include "fw/math/mat4.hpp"
#include "kelvo/render/render_resource/render_device.hpp"
#include "kelvo/render/slab_allocator/range_allocator.hpp"

namespace kelvo::lit_renderer {

inline constexpr std::uint32_t SKIN_ALLOCATOR_UNITS = 1u << 30;
inline constexpr std::uint32_t SKIN_MAX_ALLOCATIONS = 131072;
inline constexpr std::uint32_t JOINTS_PER_UNIT = 4;
inline constexpr std::uint64_t JOINT_MATRIX_BYTES = 64;
// One uniform-form skin: 256 matrices. Both buffers start at this size and
// keep at least this much room past the staged joints.
inline constexpr std::uint64_t SKIN_BUFFER_START_BYTES = 16384;
inline constexpr const char* SKIN_BUFFER_LABEL = "skin uniform buffer";

// The size the buffers grow to for `staged` matrices, or none when `size`
// already leaves a full uniform window past them: size <- (size + size / 2
// + 3) rounded down to a multiple of 4 until it holds staged x 64 + 16384.
std::optional<std::uint64_t> grown_skin_buffer_size(std::uint64_t size, std::uint64_t staged);

struct SkinRecord {
  std::vector<fw::Entity> joints;
  render::RangeAllocation allocation;
  std::uint32_t units = 0;
};

struct SkinUniformBuffers {
  bool storage = true;  // the device has storage buffers in shader stages
  std::vector<fw::Mat4> staged;
  render::RangeAllocator allocator{SKIN_ALLOCATOR_UNITS, SKIN_MAX_ALLOCATIONS};
  std::optional<render::Buffer> current;
  std::optional<render::Buffer> previous;
  std::uint64_t buffer_size = SKIN_BUFFER_START_BYTES;
  std::unordered_map<fw::Entity, SkinRecord> skins;
  std::uint64_t count = 0;

  // Without GPU buffers (the bookkeeping alone).
  explicit SkinUniformBuffers(bool storage_form) : storage(storage_form) {}
  // The start-up form: two 16,384-byte buffers, storage or uniform usage by
  // the device's storage-buffer limit.
  static SkinUniformBuffers create(const render::RenderDevice& device);

  std::uint32_t usage() const;

  // Drops the entity's skin and frees its range; nothing when it has none.
  void remove(fw::Entity entity);
  // The first matrix of the entity's skin (unit offset x 4).
  std::optional<std::uint32_t> skin_index(fw::Entity entity) const;
  // Allocates ceil(n / 4) units for `joint_matrices.size()` joints and
  // writes them, identity in the rest of the last unit. False (with the
  // error logged) when the allocator has no room.
  bool insert(fw::Entity entity, std::vector<fw::Entity> joints, std::span<const fw::Mat4> joint_matrices);
  // Rewrites joint i of a live skin (a moved joint).
  void write_joint(const SkinRecord& skin, std::uint32_t joint, const fw::Mat4& matrix);
};

// One skinned mesh as the extraction sees it. `inverse_bindposes` is null
// while its asset is not loaded (every joint then reads as identity).
struct SkinSource {
  fw::Entity entity;
  bool visible = false;
  std::span<const fw::Entity> joints;
  const std::vector<fw::Mat4>* inverse_bindposes = nullptr;
};

// What the main world says of a joint: its global transform widened to 4x4
// (none when the entity or its transform is gone), and whether it moved
// since the last extraction.
struct SkinJointLookup {
  std::function<std::optional<fw::Mat4>(fw::Entity)> global_transform;
  std::function<bool(fw::Entity)> moved;
};

// Joint i: global x inverse bind pose i; identity where either is missing.
fw::Mat4 skin_joint_matrix(const SkinJointLookup& lookup, fw::Entity joint, const std::vector<fw::Mat4>* inverse_bindposes,
                           std::size_t i);

// The three passes of a frame: `changed` skins (visibility, skin or bind
// poses changed) are rebuilt whole, or dropped when invisible; in the
// `unchanged` ones only joints that moved are rewritten; `removed` entities
// lose their skin.
void extract_skin_joints(SkinUniformBuffers& skins, std::span<const SkinSource> changed,
                         std::span<const SkinSource> unchanged, std::span<const fw::Entity> removed,
                         const SkinJointLookup& lookup);

// Swaps and, when needed, grows the buffers, then writes the staged
// matrices into the current buffer (and into the new previous buffer on a
// growth frame, so the first motion vectors are zero). Nothing happens,
// not even the swap, while nothing is staged.
void upload_skin_joints(SkinUniformBuffers& skins, const render::RenderDevice& device,
                        const render::RenderQueue& queue);

}  // namespace kelvo::lit_renderer
