/*
 * Copies textures and buffers from the GPU back to the main world without stalling a frame. Each
 * request passes through two lists: it is prepared with a staging buffer from a pool, its copy is
 * recorded into the frame's encoder, and it then moves to the mapping list until the device
 * reports the result. A later extraction step collects finished mappings, triggers
 * ReadbackComplete on the requesting entity and returns the staging buffer. The order prepare,
 * record copies, map, collect must be kept, since each step uses what the one before it left.
 */
#include "kelvo/render/core/gpu_readback.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "fw/app/main_schedule.hpp"
#include "fw/core/fatal.hpp"
#include "fw/core/log.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/extract/extract.hpp"
#include "fw/reflect/app_type_registry.hpp"
#include "kelvo/render/core/render_asset.hpp"
#include "kelvo/render/core/render_plugin.hpp"
#include "kelvo/render/core/render_systems.hpp"
#include "kelvo/render/texture/gpu_image.hpp"

namespace kelvo::render {

namespace {
constexpr std::string_view LOG_TARGET = "volmar_render::gpu_readback";
constexpr std::uint32_t ROW_ALIGNMENT = 256;

std::uint32_t padded_row(std::uint32_t width, std::uint32_t pixel_bytes) {
  // Rounds the row up to the next multiple of 256, as WebGPU asks of texture-to-buffer copies. A
  // row of 100 pixels at 4 bytes is 400 bytes and becomes 512; one of 64 pixels is exactly 256 and
  // stays so.
  return (width * pixel_bytes + ROW_ALIGNMENT - 1) / ROW_ALIGNMENT * ROW_ALIGNMENT;
}
}  // namespace

void ReadbackComplete::fail_short_read(std::uint64_t needed, std::uint64_t found) {
  fw::fatal(fmt::format("Failed to create Reader: the type needs at least {} bytes, the read-back holds {}", needed,
                        found));
}

Buffer GpuReadbackBufferPool::get(const RenderDevice& device, std::uint64_t size) {
  // Buffers are reused on an exact size match only. A buffer handed out is marked taken and has to
  // come back through return_buffer before it can be used again.
  auto& list = buffers_by_size[size];
  for (auto& entry : list) {
    if (entry.taken) continue;
    entry.taken = true;
    entry.idle_frames = 0;
    return entry.buffer;
  }
  // WebGPU allows MAP_READ together with COPY_DST and no other usage, which is why data is copied
  // into a staging buffer instead of mapping the source itself.
  Buffer buffer = device.create_buffer(gpu_api::BufferDescriptor{
      "Readback Buffer", size, gpu_core::buffer_usage::MAP_READ | gpu_core::buffer_usage::COPY_DST, false});
  list.push_back(ReadbackPoolEntry{buffer, true, 0});
  return buffer;
}

void GpuReadbackBufferPool::return_buffer(const Buffer& buffer) {
  // The size picks the list and the id picks the entry. A size the pool has no list for is fatal,
  // while an unknown id within a known size is only logged.
  auto it = buffers_by_size.find(buffer.object.size());
  if (it == buffers_by_size.end()) fw::fatal("Returned buffer of untracked size");
  for (auto& entry : it->second) {
    if (entry.buffer.id != buffer.id) continue;
    entry.taken = false;
    return;
  }
  FW_WARN(LOG_TARGET, "Returned buffer that was not allocated");
}

// Ages the free buffers by one frame and drops those that reach the limit. A taken entry stays at
// the zero set when it was handed out, so with a limit of 1 or more it is kept. With a limit of 3,
// a buffer that is not used again goes on the third update after its return.
void GpuReadbackBufferPool::update(std::uint32_t limit) {
  for (auto it = buffers_by_size.begin(); it != buffers_by_size.end();) {
    auto& list = it->second;
    for (auto& entry : list)
      if (!entry.taken) ++entry.idle_frames;
    std::erase_if(list, [limit](const ReadbackPoolEntry& e) { return e.idle_frames >= limit; });
    // Erasing gives the next iterator, so the loop header must not advance by itself. Sizes with
    // no buffers left are removed, which keeps the map from growing with every size ever asked
    // for.
    it = list.empty() ? buffers_by_size.erase(it) : std::next(it);
  }
}

namespace gpu_readback {

gpu_core::TexelCopyBufferLayout texture_copy_layout(const gpu_core::Extent3d& extent, fw::TextureFormat format) {
  gpu_core::TexelCopyBufferLayout layout;
  const std::optional<std::uint32_t> pixel_bytes = fw::pixel_size(format);
  // WebGPU requires a row pitch once a copy spans more than one row or layer; for a single row it
  // may stay unset.
  if ((extent.height >= 2 || extent.depth_or_array_layers >= 2) && pixel_bytes)
    layout.bytes_per_row = padded_row(extent.width, *pixel_bytes);
  // Counted in rows of blocks, not pixels: a height of 64 with blocks 4 high gives 16.
  if (extent.depth_or_array_layers >= 2) layout.rows_per_image = extent.height / fw::block_dimensions(format).height;
  return layout;
}

// Runs in First, so a one-shot request made during one frame is still extracted in that frame and
// is removed at the start of the next. A read-back already under way does not depend on the
// component, as its state is held in GpuReadbacks.
void remove_readback_once(fw::World& main) {
  std::vector<fw::Entity> once;
  {
    auto state = main.query<fw::Entity, fw::With<ReadbackOnce>>();
    fw::Query<fw::Entity, fw::With<ReadbackOnce>> q(main, state, {}, main.change_tick());
    // The entities are gathered first, because removing components moves entities between tables
    // and would disturb the query being walked.
    for (fw::Entity e : q) once.push_back(e);
  }
  for (fw::Entity e : once) main.remove<Readback, ReadbackOnce>(e);
}

namespace {

// The scheduled system keeps its query between frames: made afresh it would
// match every render-world table again each frame.
using RequestQuery = fw::QueryState<std::tuple<const fw::MainEntity&, const Readback&>>;

void prepare_readbacks_with(fw::World& render, RequestQuery& state);

}  // namespace

void prepare_readbacks(fw::World& render) {
  auto state = render.query<std::tuple<const fw::MainEntity&, const Readback&>>();
  // Builds a fresh query for a direct call; the scheduled system passes its kept one to the same
  // function.
  prepare_readbacks_with(render, state);
}

namespace {

void prepare_readbacks_with(fw::World& render, RequestQuery& state) {
  const auto& images = render.resource<RenderAssets<GpuImage>>();
  const auto& buffers = render.resource<RenderAssets<GpuShaderBuffer>>();
  const auto& device = render.resource<RenderDevice>();
  auto& pool = render.resource_mut<GpuReadbackBufferPool>().write();
  auto& readbacks = render.resource_mut<GpuReadbacks>().write();
  // A query state kept between frames has to be told about archetypes created since it last ran,
  // or entities in them would be missed.
  state.update_archetypes(render);
  fw::Query<std::tuple<const fw::MainEntity&, const Readback&>> requests(render, state, {}, render.change_tick());
  for (auto [main_entity, readback] : requests) {
    std::optional<std::variant<ReadbackRequest::TextureSource, ReadbackRequest::BufferSource>> source;
    std::uint64_t staging_size = 0;
    if (const auto* texture = std::get_if<Readback::Texture>(&readback.source)) {
      const GpuImage* image = images.get(texture->image.id());
      // An image that is not prepared yet is passed over for this frame. If its component is
      // extracted again, the request gets another try.
      if (!image) continue;
      const std::optional<std::uint32_t> pixel_bytes = fw::pixel_size(image->texture_format);
      if (!pixel_bytes) continue;
      // Every row is staged at its padded length: 100 by 50 pixels of 4 bytes in one layer need
      // 512 * 50 = 25600 bytes, not 20000.
      const gpu_core::Extent3d extent = image->texture_descriptor.size;
      // In 64 bits: a large texture's staging size passes 4 GiB.
      staging_size = std::uint64_t{padded_row(extent.width, *pixel_bytes)} * extent.height * extent.depth_or_array_layers;
      // Checked before the pool is asked, so a buffer the device would refuse is not requested.
      if (const std::uint64_t limit = device.device.limits().max_buffer_size; staging_size > limit) {
        FW_WARN(LOG_TARGET, "Readback of {} bytes exceeds the device's buffer limit of {} bytes, skipping",
                staging_size, limit);
        continue;
      }
      source.emplace(ReadbackRequest::TextureSource{image->texture, texture_copy_layout(extent, image->texture_format),
                                                    extent});
    } else {
      const auto& request = std::get<Readback::Buffer>(readback.source);
      const GpuShaderBuffer* prepared = buffers.get(request.buffer.id());
      if (!prepared) continue;
      const std::uint64_t buffer_size = prepared->buffer.object.size();
      staging_size = buffer_size;
      // Unlike an oversized texture, a range outside the buffer is fatal. In a buffer of 100
      // bytes, start 90 with size 20 fails because only 10 bytes are left, while size 10 just
      // fits.
      if (request.range) {
        const auto [start, size] = *request.range;
        // Compared without forming start + size, which can wrap.
        if (start > buffer_size || size > buffer_size - start)
          fw::fatal(fw::format("Tried to read past the end of the buffer (start: {}, size: {}, buffer size: {}).",
                               start, size, buffer_size));
        // Only the range is staged, and the copy lands at offset 0, so the delivered bytes begin
        // at the start of the range.
        staging_size = size;
      }
      source.emplace(ReadbackRequest::BufferSource{prepared->buffer, request.range});
    }
    // One place is enough, because the mapping callback sends a single result per request.
    auto [sender, receiver] = fw::bounded<ReadbackResult>(1);
    ReadbackRequest out{main_entity.entity, std::move(*source), pool.get(device, staging_size), std::move(receiver),
                        std::move(sender)};
    readbacks.prepared.push_back(std::move(out));
  }
}

}  // namespace

void submit_readback_commands(fw::World& render, gpu_api::CommandEncoder& encoder) {
  const auto* readbacks = render.get_resource<GpuReadbacks>();
  if (!readbacks) return;
  // Works on the prepared list, so it has to run after prepare_readbacks has filled that list and
  // before map_readbacks empties it.
  for (const ReadbackRequest& request : readbacks->prepared) {
    if (const auto* texture = std::get_if<ReadbackRequest::TextureSource>(&request.source)) {
      encoder.copy_texture_to_buffer(gpu_api::TexelCopyTextureInfo{&texture->texture.object, 0, {}, {}},
                                     gpu_api::TexelCopyBufferInfo{&request.buffer.object, texture->layout},
                                     texture->extent);
    } else {
      const auto& buffer = std::get<ReadbackRequest::BufferSource>(request.source);
      const std::uint64_t start = buffer.range ? buffer.range->first : 0;
      // Must agree with the staging size chosen in prepare_readbacks: the length of the range, or
      // the whole buffer if there is none.
      const std::uint64_t size = buffer.range ? buffer.range->second : buffer.buffer.object.size();
      encoder.copy_buffer_to_buffer(buffer.buffer.object, start, request.buffer.object, 0, size);
    }
  }
}

namespace {

// The completion of one mapping: signals the render world without waiting.
// A failed mapping (a lost device) is reported too, so the render world
// gives the staging buffer back to the pool instead of losing it.
void complete_mapping(fw::Entity entity, fw::Sender<ReadbackResult>& sender, const gpu_api::MapResult& result) {
  auto sent = sender.try_send(ReadbackResult{entity, result.has_value()});
  if (!sent)
    FW_WARN(LOG_TARGET, "Failed to send readback result: {}", sent.error().is_full() ? "full" : "disconnected");
}

// The mapped bytes of a completed request; the buffer is unmapped after.
std::vector<std::byte> take_mapped_bytes(const Buffer& staging) {
  std::vector<std::byte> bytes;
  {
    // The inner scope ends the mapped view before unmap is called, since the view's memory is gone
    // after that. The bytes are copied out for the same reason.
    auto range = staging.object.whole().get_mapped_range();
    if (!range) fw::fatal("Failed to map buffer");
    bytes.assign(range->bytes().begin(), range->bytes().end());
  }
  staging.object.unmap();
  return bytes;
}

}  // namespace

// Has to run after the frame's submission: WebGPU rejects submitted work that uses a buffer which
// is mapped or waiting to be mapped. Its place in the Cleanup set serves this.
void map_readbacks(fw::World& render) {
  auto& readbacks = render.resource_mut<GpuReadbacks>().write();
  for (ReadbackRequest& request : readbacks.prepared) {
    request.buffer.object.whole().map_async(
        gpu_api::MapMode::Read,
        [entity = request.entity, sender = request.sender](gpu_api::MapResult result) mutable {
          complete_mapping(entity, sender, result);
        });
    readbacks.mapping.push_back(std::move(request));
  }
  readbacks.prepared.clear();
}

void collect_readbacks(fw::World& render) {
  fw::World& main = render.resource<fw::MainWorld>().get();
  auto& readbacks = render.resource_mut<GpuReadbacks>().write();
  auto& pool = render.resource_mut<GpuReadbackBufferPool>().write();
  std::vector<ReadbackRequest> waiting;
  for (ReadbackRequest& request : readbacks.mapping) {
    // Does not wait. A request without a result moves to the waiting list, in its old order, and
    // is asked again at the next extraction.
    auto result = request.receiver.try_recv();
    if (!result) {
      waiting.push_back(std::move(request));
      continue;
    }
    const fw::Entity entity = result->entity;
    // The entity gets no event for a failed mapping. The buffer was not mapped, so it goes back to
    // the pool without an unmap.
    if (!result->mapped) {
      FW_WARN(LOG_TARGET, "Failed to map buffer for the readback of {}, dropping it", fw::to_string(entity));
      pool.return_buffer(request.buffer);
      continue;
    }
    // The bytes are copied out and the buffer unmapped before it returns to the pool, as the next
    // request may have data copied into it.
    main.trigger_targets(ReadbackComplete{entity, take_mapped_bytes(request.buffer)}, entity);
    pool.return_buffer(request.buffer);
  }
  readbacks.mapping = std::move(waiting);
  // Runs after the returns above, so a buffer given back in this call already counts one idle
  // frame.
  pool.update(render.resource<ReadbackIdleFrameLimit>().value);
}

}  // namespace gpu_readback

void GpuReadbackPlugin::build(fw::App& app) {
  app.add_plugins(fw::SyncComponentPlugin<Readback>{});
  app.add_plugins(fw::ExtractComponentPlugin<Readback>{});
  app.type_registry().register_type<ReadbackOnce>();
  app.add_systems(fw::First{}, fw::SystemConfigs(fw::system("volmar_render::gpu_readback::remove_readback_once",
                                                            &gpu_readback::remove_readback_once))
                                   .after(fw::label<fw::MessageUpdateSystems>()));
  fw::SubApp* sub = app.get_sub_app(fw::label<fw::RenderApp>());
  if (!sub) return;
  fw::World& render = sub->world();
  render.insert_resource(GpuReadbackBufferPool{});
  render.insert_resource(GpuReadbacks{});
  render.insert_resource(ReadbackIdleFrameLimit{idle_frame_limit});
  // Collecting runs during extraction because that is when the render world can reach the main
  // world, where the events are triggered.
  sub->add_systems(fw::ExtractSchedule{},
                   fw::system("volmar_render::gpu_readback::collect_readbacks", &gpu_readback::collect_readbacks));
  sub->add_systems(Render{}, fw::SystemConfigs(fw::system("volmar_render::gpu_readback::prepare_readbacks",
                                                          [](fw::World& w, fw::Local<gpu_readback::RequestQuery> q) {
                                                            gpu_readback::prepare_readbacks_with(w, *q);
                                                          }))
                                 .in_set(RenderSystems::PrepareResources));
  sub->add_systems(Render{}, fw::SystemConfigs(fw::system("volmar_render::gpu_readback::map_readbacks",
                                                          &gpu_readback::map_readbacks))
                                 .in_set(RenderSystems::Cleanup));
}

}  // namespace kelvo::render
