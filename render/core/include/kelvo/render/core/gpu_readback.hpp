#pragma once
// Reading GPU buffers and textures back to the main world. Main-world code
// puts Readback on an entity (with ReadbackOnce for a single request); each
// frame the render world copies the named source into a CPU-mappable staging
// buffer, maps it once the GPU is done, and the bytes come back as the
// ReadbackComplete event on that entity, at the first extraction after the
// mapping completed. Staging buffers come from a pool kept by exact byte size;
// a free buffer nobody takes for a number of frames is dropped.
//
// Threads: render-world systems, plus the mapping's completion, which runs on
// whatever thread polls the device and touches only the request's one-slot
// channel. Nothing waits for the GPU.

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "fw/app/app.hpp"
#include "fw/asset/handle.hpp"
#include "fw/core/channel.hpp"
#include "fw/core/type_path.hpp"
#include "fw/ecs/world.hpp"
#include "fw/reflect/reflect.hpp"
#include "fw/scene/image.hpp"
#include "kelvo/gpu_api/command_encoder.hpp"
#include "kelvo/render/core/storage.hpp"
#include "kelvo/render/render_resource/gpu_record_reader.hpp"
#include "kelvo/render/render_resource/render_device.hpp"

namespace kelvo::render {

// Main-world component: what to read back, every frame while it stays.
struct Readback {
  struct Texture {
    fw::Handle<fw::Image> image;
  };
  struct Buffer {
    fw::Handle<ShaderBuffer> buffer;
    // (start, size) in bytes; none: the whole buffer.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> range;
  };
  std::variant<Texture, Buffer> source;

  static Readback texture(fw::Handle<fw::Image> image) { return Readback{Texture{std::move(image)}}; }
  static Readback buffer(fw::Handle<ShaderBuffer> buffer) { return Readback{Buffer{std::move(buffer), std::nullopt}}; }
  static Readback buffer_range(fw::Handle<ShaderBuffer> buffer, std::uint64_t start, std::uint64_t size) {
    return Readback{Buffer{std::move(buffer), std::pair{start, size}}};
  }
};
FW_TYPE_PATH(Readback, "volmar_render::gpu_readback::Readback")

// Main-world marker beside Readback: one request only. Both components go
// at the start of the next main-world frame.
struct ReadbackOnce {};
FW_REFLECT_OPAQUE(ReadbackOnce, "volmar_render::gpu_readback::ReadbackOnce");

// Main-world event on the request's entity. A buffer read back gives exactly
// the requested bytes; a texture the whole staging buffer, rows at their
// padded pitch (the padding is kept).
struct ReadbackComplete {
  fw::Entity entity;
  std::vector<std::byte> data;

  // The bytes, from byte 0, as one value with the shaders' storage-buffer
  // layout (a readable record, or a list of them). Fewer bytes than the
  // type needs stop the program with "Failed to create Reader" and both
  // sizes: a short read-back means the request named the wrong source.
  template <GpuReadableValue T>
  T read_as() const {
    const std::uint64_t needed = gpu_min_read_size<T>();
    if (data.size() < needed) fail_short_read(needed, data.size());
    return read_gpu_value<T>(gpu_core::layout::RecordReader(data));
  }

private:
  [[noreturn]] static void fail_short_read(std::uint64_t needed, std::uint64_t found);
};
FW_TYPE_PATH(ReadbackComplete, "volmar_render::gpu_readback::ReadbackComplete")

// Render-world resource: the staging buffers by exact size.
struct ReadbackPoolEntry {
  Buffer buffer;
  bool taken = false;
  std::uint32_t idle_frames = 0;  // pool updates spent free
};
struct GpuReadbackBufferPool {
  std::unordered_map<std::uint64_t, std::vector<ReadbackPoolEntry>> buffers_by_size;

  // The first free buffer of exactly `size` bytes, or a new one ("Readback
  // Buffer", map-read and copy-destination use); marked taken.
  Buffer get(const RenderDevice& device, std::uint64_t size);
  // Frees a taken buffer. A size the pool has no list for is fatal; a buffer
  // it does not know is only warned about.
  void return_buffer(const Buffer& buffer);
  // Ages every free buffer by one and drops those that reach `limit`.
  void update(std::uint32_t limit);
};

// What a completed mapping hands to the render world: the request's entity.
// The completion only signals; the render world copies the bytes out of the
// staging buffer it holds, so no GPU object is owned by a callback the
// device may still hold when the program ends.
struct ReadbackResult {
  fw::Entity entity;
  // False when the mapping failed (a lost device): the request is dropped.
  bool mapped = true;
};

struct ReadbackRequest {
  struct TextureSource {
    Texture texture;
    gpu_core::TexelCopyBufferLayout layout;
    gpu_core::Extent3d extent;
  };
  struct BufferSource {
    Buffer buffer;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> range;
  };
  fw::Entity entity;  // the main-world entity
  std::variant<TextureSource, BufferSource> source;
  Buffer buffer;  // staging
  fw::Receiver<ReadbackResult> receiver;
  fw::Sender<ReadbackResult> sender;
};

// Render-world resource: requests whose copy is recorded this frame, and
// those waiting for their mapping.
struct GpuReadbacks {
  std::vector<ReadbackRequest> prepared;
  std::vector<ReadbackRequest> mapping;
};

// Render-world resource: the plugin's idle-frame limit.
struct ReadbackIdleFrameLimit {
  std::uint32_t value = 10;
};

namespace gpu_readback {

// The buffer layout of a copy of a whole texture level: rows padded to 256
// bytes when there is more than one row (formats with a per-pixel size
// only), rows per image only for more than one layer, offset 0.
gpu_core::TexelCopyBufferLayout texture_copy_layout(const gpu_core::Extent3d& extent, fw::TextureFormat format);

// Main world, First (after the message update): removes Readback and
// ReadbackOnce from entities with ReadbackOnce.
void remove_readback_once(fw::World& main);
// Render, PrepareResources: one request per mirrored Readback whose source
// is prepared (and, for a texture, has a per-pixel size).
void prepare_readbacks(fw::World& render);
// Called by the render system with the frame's last encoder: the copies of
// this frame's requests.
void submit_readback_commands(fw::World& render, gpu_api::CommandEncoder& encoder);
// Render, Cleanup: starts the mapping of every prepared request.
void map_readbacks(fw::World& render);
// ExtractSchedule: delivers completed requests to the main world, then ages
// the pool.
void collect_readbacks(fw::World& render);

}  // namespace gpu_readback

struct GpuReadbackPlugin : fw::Plugin {
  // Pool updates a free staging buffer survives before release.
  std::uint32_t idle_frame_limit = 10;
  void build(fw::App& app) override;
};
FW_TYPE_PATH(GpuReadbackPlugin, "volmar_render::gpu_readback::GpuReadbackPlugin")

}  // namespace kelvo::render
