/*
 * Keeps the joint matrices of skinned meshes in one staged CPU array and copies it to a pair of
 * GPU buffers, one for the current frame and one for the previous. Each skin owns a range of that
 * array, handed out by an allocator that counts in units of JOINTS_PER_UNIT matrices. Extraction
 * updates the ranges and the staged matrices; the upload then swaps the pair and writes the whole
 * array into the current buffer. Extraction has to run before the upload for new poses to show in
 * the same frame.
 */
#include "kelvo/lit_renderer/mesh/skin_buffers.hpp"

#include <algorithm>
#include <string>

#include "fw/core/log.hpp"

namespace kelvo::lit_renderer {

namespace {

render::Buffer make_buffer(const render::RenderDevice& device, std::uint64_t size, std::uint32_t usage) {
  gpu_api::BufferDescriptor d;
  d.label = SKIN_BUFFER_LABEL;
  d.size = size;
  d.usage = usage;
  d.mapped_at_creation = false;
  return device.create_buffer(d);
}

// Copies the whole array from offset 0, so the buffer must already be large enough;
// upload_skin_joints grows it first.
void write_staged(const render::RenderQueue& queue, const render::Buffer& buffer, const std::vector<fw::Mat4>& staged) {
  queue.queue.write_buffer(*buffer, 0, std::as_bytes(std::span(staged)));
}

}  // namespace

// The needed size is the staged bytes plus SKIN_BUFFER_START_BYTES of headroom. While too small,
// the size grows by half and rounds up to a multiple of 4: 100 becomes (100 + 50 + 3) / 4 * 4 =
// 152. An empty result means the present size is enough.
std::optional<std::uint64_t> grown_skin_buffer_size(std::uint64_t size, std::uint64_t staged) {
  const std::uint64_t needed = staged * JOINT_MATRIX_BYTES + SKIN_BUFFER_START_BYTES;
  if (size >= needed) return std::nullopt;
  while (size < needed) size = (size + size / 2 + 3) / 4 * 4;
  return size;
}

SkinUniformBuffers SkinUniformBuffers::create(const render::RenderDevice& device) {
  SkinUniformBuffers out(device.device.limits().max_storage_buffers_per_shader_stage > 0);
  out.current = make_buffer(device, out.buffer_size, out.usage());
  out.previous = make_buffer(device, out.buffer_size, out.usage());
  return out;
}

std::uint32_t SkinUniformBuffers::usage() const {
  return (storage ? gpu_core::buffer_usage::STORAGE : gpu_core::buffer_usage::UNIFORM) |
         gpu_core::buffer_usage::COPY_DST;
}

void SkinUniformBuffers::remove(fw::Entity entity) {
  const auto it = skins.find(entity);
  if (it == skins.end()) return;
  allocator.free(it->second.allocation.node);
  skins.erase(it);
}

// The result counts matrices, not allocator units, so it indexes the staged array directly.
std::optional<std::uint32_t> SkinUniformBuffers::skin_index(fw::Entity entity) const {
  const auto it = skins.find(entity);
  if (it == skins.end()) return std::nullopt;
  return it->second.allocation.offset * JOINTS_PER_UNIT;
}

// An old range is released before the new one is requested, so after a failed allocation the
// entity has no skin at all.
bool SkinUniformBuffers::insert(fw::Entity entity, std::vector<fw::Entity> joints,
                                std::span<const fw::Mat4> joint_matrices) {
  remove(entity);
  const auto n = static_cast<std::uint32_t>(joint_matrices.size());
  // Rounds up to whole units: JOINTS_PER_UNIT + 1 joints take two units.
  const std::uint32_t units = (n + JOINTS_PER_UNIT - 1) / JOINTS_PER_UNIT;
  const std::optional<render::RangeAllocation> range = allocator.allocate(units);
  if (!range) {
    FW_ERROR("volmar_pbr::render::skin", "Out of space for skin: MainEntity({}). Tried to allocate space for {} joints.",
             fw::to_string(entity), n);
    return false;
  }
  const std::size_t first = std::size_t{range->offset} * JOINTS_PER_UNIT;
  const std::size_t end = first + std::size_t{units} * JOINTS_PER_UNIT;
  if (staged.size() < end) staged.resize(end, fw::Mat4{});
  // The padding after the last joint is overwritten too, because remove leaves a former owner's
  // matrices in the staged array.
  for (std::size_t i = 0; i < end - first; ++i) staged[first + i] = i < n ? joint_matrices[i] : fw::Mat4{};
  skins[entity] = SkinRecord{std::move(joints), *range, units};
  ++count;
  return true;
}

void SkinUniformBuffers::write_joint(const SkinRecord& skin, std::uint32_t joint, const fw::Mat4& matrix) {
  // The bound is the allocated range, so padding slots may be written but never the next skin's.
  if (joint >= skin.units * JOINTS_PER_UNIT) return;
  staged[std::size_t{skin.allocation.offset} * JOINTS_PER_UNIT + joint] = matrix;
}

fw::Mat4 skin_joint_matrix(const SkinJointLookup& lookup, fw::Entity joint, const std::vector<fw::Mat4>* inverse_bindposes,
                           std::size_t i) {
  if (!inverse_bindposes || i >= inverse_bindposes->size()) return fw::Mat4{};
  const std::optional<fw::Mat4> global = lookup.global_transform ? lookup.global_transform(joint) : std::nullopt;
  if (!global) return fw::Mat4{};
  return *global * (*inverse_bindposes)[i];
}

void extract_skin_joints(SkinUniformBuffers& skins, std::span<const SkinSource> changed,
                         std::span<const SkinSource> unchanged, std::span<const fw::Entity> removed,
                         const SkinJointLookup& lookup) {
  std::vector<fw::Mat4> matrices;
  for (const SkinSource& s : changed) {
    skins.remove(s.entity);
    if (!s.visible) continue;
    matrices.clear();
    for (std::size_t i = 0; i < s.joints.size(); ++i) {
      matrices.push_back(skin_joint_matrix(lookup, s.joints[i], s.inverse_bindposes, i));
    }
    (void)skins.insert(s.entity, std::vector<fw::Entity>(s.joints.begin(), s.joints.end()), matrices);
  }
  // The moved joints of a live skin are written straight into its staged
  // slots: this pass runs for every joint of every animated character each
  // frame, and going through skin_joint_matrix and write_joint per joint
  // (their range checks and two matrix copies) doubled its cost.
  for (const SkinSource& s : unchanged) {
    const auto it = skins.skins.find(s.entity);
    if (it == skins.skins.end() || !s.inverse_bindposes || !lookup.moved) continue;
    const std::vector<fw::Mat4>& poses = *s.inverse_bindposes;
    const SkinRecord& skin = it->second;
    // The shortest of the three lengths keeps the raw pointer writes below inside this skin's
    // range and inside the pose list.
    const std::size_t n =
        std::min({s.joints.size(), poses.size(), std::size_t{skin.units} * JOINTS_PER_UNIT});
    // The pointer stays valid because only insert resizes the staged array, and the inserts are
    // finished by now.
    fw::Mat4* slots = skins.staged.data() + std::size_t{skin.allocation.offset} * JOINTS_PER_UNIT;
    for (std::size_t i = 0; i < n; ++i) {
      const fw::Entity joint = s.joints[i];
      if (!lookup.moved(joint)) continue;
      const std::optional<fw::Mat4> global = lookup.global_transform ? lookup.global_transform(joint) : std::nullopt;
      slots[i] = global ? *global * poses[i] : fw::Mat4{};
    }
  }
  // Removals come last, so an entity that is both changed and removed ends without a range.
  for (fw::Entity e : removed) skins.remove(e);
}

void upload_skin_joints(SkinUniformBuffers& skins, const render::RenderDevice& device,
                        const render::RenderQueue& queue) {
  if (skins.staged.empty()) return;
  // After the swap, last frame's upload serves as the previous buffer, and the older one is
  // overwritten below.
  std::swap(skins.current, skins.previous);
  if (const auto grown = grown_skin_buffer_size(skins.buffer_size, skins.staged.size())) {
    skins.buffer_size = *grown;
    skins.current = make_buffer(device, *grown, skins.usage());
    skins.previous = make_buffer(device, *grown, skins.usage());
    // A regrown previous buffer has lost last frame's matrices, so it gets this frame's, and both
    // buffers agree for one frame.
    write_staged(queue, *skins.previous, skins.staged);
  }
  if (!skins.current) skins.current = make_buffer(device, skins.buffer_size, skins.usage());
  write_staged(queue, *skins.current, skins.staged);
}

}  // namespace kelvo::lit_renderer
