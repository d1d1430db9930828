/*
 * Creates the GPU buffers that all OIT cameras share and fits them to the cameras each frame. One
 * pass over the cameras finds the largest width, height and fragment average; these give the
 * number of list heads and fragment nodes, and a buffer is replaced when its count differs. The
 * node capacity is then uploaded, and a second pass writes each camera's settings and stores the
 * offset on its entity. Without OIT cameras the lists shrink to one element, so there is still a
 * buffer to bind.
 */
#include "kelvo/render_passes/oit/oit_buffers.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "fw/core/log.hpp"

namespace kelvo::render_passes {

namespace {
constexpr const char* TARGET = "volmar_core_pipeline::oit";
constexpr std::uint32_t STORAGE = gpu_core::buffer_usage::STORAGE | gpu_core::buffer_usage::COPY_DST;

render::GpuOnlyBufferVec one_element(std::uint64_t size, const char* label, const render::RenderDevice& device) {
  render::GpuOnlyBufferVec v(size, STORAGE, std::string(label));
  v.reserve(1, device);
  return v;
}

// Saturating: negative and NaN give 0.
std::uint64_t saturating_u64(float v) {
  // Written as a negated comparison because NaN fails every comparison and so lands here too.
  if (!(v > 0.0f)) return 0;
  // The limit is 2^64. Converting a float this large to a 64-bit integer is undefined, so it is
  // caught before the cast.
  if (v >= 18446744073709551616.0f) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

// Puts a new buffer of n elements in place of the old one without copying its contents. Bind
// groups made earlier still refer to the old buffer and have to be rebuilt.
void replace(render::GpuOnlyBufferVec& vec, std::uint64_t size, const char* label, std::uint64_t n,
             const render::RenderDevice& device, const char* what) {
  const auto start = std::chrono::steady_clock::now();
  vec = render::GpuOnlyBufferVec(size, STORAGE, std::string(label));
  vec.reserve(n, device);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  FW_TRACE(TARGET, "OIT {} buffer updated in {}ms with total size {} MiB", what, ms,
           static_cast<float>(vec.capacity() * size) / 1024.0f / 1024.0f);
}
}  // namespace

// The uniform starts at 1 to match the single node and is uploaded at once. The settings get no
// buffer until a camera is prepared.
OitBuffers make_oit_buffers(const render::RenderDevice& device, const render::RenderQueue& queue) {
  OitBuffers b{{}, render::UniformBuffer<std::uint32_t>(1), one_element(OIT_FRAGMENT_NODE_SIZE, "oit_nodes", device),
               one_element(4, "oit_heads", device), one_element(4, "oit_atomic_counter", device)};
  b.settings.set_label("oit_settings");
  b.nodes_capacity.set_label("oit_nodes_capacity");
  b.nodes_capacity.write_buffer(device, queue);
  return b;
}

void init_oit_buffers(fw::Commands commands, fw::Res<render::RenderDevice> device, fw::Res<render::RenderQueue> queue) {
  commands.insert_resource(make_oit_buffers(*device, *queue));
}

void prepare_oit_buffers(fw::Commands commands, fw::Res<render::RenderDevice> device, fw::Res<render::RenderQueue> queue,
                         fw::ResMut<OitBuffers> buffers, OitCameras cameras,
                         fw::Option<fw::Res<render::CorePassCounts>> counts) {
  OitBuffers& b = buffers.write();
  std::uint64_t count = 0;
  std::uint32_t width = 0, height = 0;
  float average = 0.0f;
  for (auto [entity, settings, camera] : cameras) {
    (void)entity;
    // Counted before the size check, because the second loop also writes settings for cameras
    // without a target size.
    ++count;
    if (!camera.physical_target_size) continue;
    // Width and height are taken separately: 1920x1080 and 1280x1440 give 1920x1440, so the heads
    // cover either camera.
    width = std::max(width, camera.physical_target_size->x);
    height = std::max(height, camera.physical_target_size->y);
    if (settings.fragments_per_pixel_average > average) average = settings.fragments_per_pixel_average;
  }
  if (counts) {
    auto& most = (*counts)->counts->oit_cameras;
    std::uint64_t seen = most.load();
    // Raises the shared maximum without a lock. A failed exchange reloads seen, so the loop ends
    // once the stored value is at least count.
    while (count > seen && !most.compare_exchange_weak(seen, count)) {
    }
  }
  if (count == 0) {
    // After shrinking the value is 1, so later frames without OIT cameras skip this.
    if (b.nodes_capacity.value > 1) {
      replace(b.nodes, OIT_FRAGMENT_NODE_SIZE, "oit_nodes", 1, *device, "nodes");
      replace(b.heads, 4, "oit_heads", 1, *device, "heads");
      b.nodes_capacity.value = 1;
      b.nodes_capacity.write_buffer(*device, *queue);
    }
    return;
  }
  // At least 1, even when no camera has a size yet.
  const std::uint32_t head_count = std::max<std::uint32_t>(width * height, 1);
  if (head_count != b.heads.capacity()) replace(b.heads, 4, "oit_heads", head_count, *device, "heads");
  const std::uint64_t node_count =
      std::max<std::uint64_t>(saturating_u64(average * static_cast<float>(head_count)), 1);
  if (node_count != b.nodes.capacity()) replace(b.nodes, OIT_FRAGMENT_NODE_SIZE, "oit_nodes", node_count, *device, "nodes");
  b.nodes_capacity.value = static_cast<std::uint32_t>(node_count);
  b.nodes_capacity.write_buffer(*device, *queue);

  auto writer = b.settings.get_writer(count, *device, *queue);
  if (!writer) return;
  for (auto [entity, settings, camera] : cameras) {
    (void)camera;
    commands.entity(entity).insert(OrderIndependentTransparencySettingsOffset{writer->write(settings)});
  }
}

}  // namespace kelvo::render_passes
