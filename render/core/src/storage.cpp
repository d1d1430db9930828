#include "kelvo/render/core/storage.hpp"

#include <algorithm>
#include <cstring>

#include "fw/asset/asset_plugin.hpp"
#include "fw/asset/assets.hpp"
#include "fw/core/fatal.hpp"
#include "fw/reflect/app_type_registry.hpp"
#include "kelvo/render/core/render_asset.hpp"
#include "kelvo/render/core/render_plugin.hpp"
#include "kelvo/render/core/render_systems.hpp"

namespace kelvo::render {

ShaderBuffer ShaderBuffer::with_size(std::uint64_t size, fw::RenderAssetUsages usage) {
  ShaderBuffer out;
  out.data = ShaderBufferUninitialized{size};
  out.asset_usage = usage;
  return out;
}

ShaderBuffer ShaderBuffer::from_bytes(std::vector<std::byte> contents, fw::RenderAssetUsages usage) {
  ShaderBuffer out;
  const std::uint64_t size = contents.size();
  out.data = ShaderBufferInitialized{std::move(contents), size};
  out.asset_usage = usage;
  return out;
}

std::uint64_t ShaderBuffer::size() const {
  if (const auto* filled = std::get_if<ShaderBufferInitialized>(&data)) return filled->buffer_size;
  return std::get<ShaderBufferUninitialized>(data).size;
}

fw::Expected<ShaderBuffer, ExtractionFailure> GpuShaderBuffer::take_render_data(ShaderBuffer& source,
                                                                                const GpuShaderBuffer* previous) {
  // The contents leave the main world; the asset keeps its size.
  ShaderBufferData taken = std::exchange(source.data, ShaderBufferUninitialized{source.size()});
  const bool had_contents = std::holds_alternative<ShaderBufferInitialized>(taken);
  // Without contents the render world would get an empty buffer in place of
  // the filled one it holds, whose bytes the main world no longer has.
  if (!had_contents && previous && previous->had_data) return fw::unexpected(ExtractionFailure::AlreadyTaken);
  ShaderBuffer copy;
  copy.data = std::move(taken);
  copy.label = source.label;
  copy.buffer_usage = source.buffer_usage;
  copy.asset_usage = source.asset_usage;
  copy.copy_on_resize = source.copy_on_resize;
  return copy;
}

namespace {

// Copies and writes move whole 32-bit words, and a buffer mapped at creation
// must be word-sized: every GPU buffer made here is its size rounded up to a
// multiple of 4 (a 6-byte buffer is 8 bytes on the GPU).
constexpr std::uint64_t WORD = 4;
std::uint64_t gpu_size(std::uint64_t size) { return (size + WORD - 1) / WORD * WORD; }

bool can_reuse(const ShaderBuffer& source, const GpuShaderBuffer& previous) {
  return previous.buffer.object.size() == gpu_size(source.size()) && previous.buffer_usage == source.buffer_usage &&
         previous.label == source.label;
}

// The contents a write or a mapped creation puts at offset 0: at most
// buffer_size bytes, zero-padded to whole words.
std::vector<std::byte> word_padded_contents(const ShaderBufferInitialized& filled) {
  const std::size_t n = std::min<std::uint64_t>(filled.data.size(), filled.buffer_size);
  std::vector<std::byte> out(gpu_size(n));
  if (n > 0) std::memcpy(out.data(), filled.data.data(), n);
  return out;
}

// The old buffer's bytes into the new one, over the smaller size, submitted
// at once so the frame's own work sees them.
void copy_on_resize(const RenderDevice& device, const RenderQueue& queue, const Buffer& from, const Buffer& to) {
  gpu_api::CommandEncoder encoder = device.device.create_command_encoder("copy_buffer_on_resize");
  encoder.copy_buffer_to_buffer(from.object, 0, to.object, 0, std::min(from.object.size(), to.object.size()));
  queue.queue.submit(std::move(encoder).finish());
}

}  // namespace

GpuShaderBuffer GpuShaderBuffer::prepare(const ShaderBuffer& source, fw::AssetId<ShaderBuffer> id,
                                         const RenderDevice& device, const RenderQueue& queue,
                                         RenderChangedShaderBufferSet& changed, const GpuShaderBuffer* previous) {
  const auto* filled = std::get_if<ShaderBufferInitialized>(&source.data);
  const std::string label = source.label.value_or(std::string{});
  // A kept buffer is refilled in place, which needs copy-destination use.
  if (previous && can_reuse(source, *previous) &&
      (!filled || (source.buffer_usage & gpu_core::buffer_usage::COPY_DST) != 0)) {
    if (filled) {
      const std::vector<std::byte> contents = word_padded_contents(*filled);
      if (!contents.empty()) queue.queue.write_buffer(previous->buffer.object, 0, contents);
    }
    return GpuShaderBuffer{source.label, previous->buffer, source.buffer_usage, filled != nullptr};
  }
  changed.insert(id);
  if (!filled) {
    Buffer buffer =
        device.create_buffer(gpu_api::BufferDescriptor{label, gpu_size(source.size()), source.buffer_usage, false});
    if (previous && source.copy_on_resize && (previous->buffer_usage & gpu_core::buffer_usage::COPY_SRC) != 0 &&
        (source.buffer_usage & gpu_core::buffer_usage::COPY_DST) != 0)
      copy_on_resize(device, queue, previous->buffer, buffer);
    return GpuShaderBuffer{source.label, std::move(buffer), source.buffer_usage, false};
  }
  const std::uint64_t size = gpu_size(filled->buffer_size);
  const bool mapped = size != 0;
  Buffer buffer = device.create_buffer(gpu_api::BufferDescriptor{label, size, source.buffer_usage, mapped});
  if (mapped) {
    const std::vector<std::byte> contents = word_padded_contents(*filled);
    {
      auto range = buffer.object.slice(0, size).get_mapped_range_mut();
      if (!range) fw::fatal("a shader buffer mapped at creation has no mapped range: " + range.error());
      if (!contents.empty()) std::memcpy(range->bytes().data(), contents.data(), contents.size());
    }
    buffer.object.unmap();
  }
  return GpuShaderBuffer{source.label, std::move(buffer), source.buffer_usage, true};
}

fw::Expected<GpuShaderBuffer, PrepareFailure<ShaderBuffer>> GpuShaderBuffer::prepare(
    ShaderBuffer source, fw::AssetId<ShaderBuffer> id, fw::World& render, const GpuShaderBuffer* previous) {
  auto changed = render.resource_mut<RenderChangedShaderBuffers>();
  const ShaderBuffer& contents = source;
  return prepare(contents, id, render.resource<RenderDevice>(), render.resource<RenderQueue>(), changed.write().ids,
                 previous);
}

void clear_changed_shader_buffers(fw::ResMut<RenderChangedShaderBuffers> changed) {
  if (!changed->ids.empty()) changed.write().ids.clear();
}

namespace {

// The material code finds prepared storage buffers by asset id; it is told
// again whenever preparation changed the set.
void index_prepared_shader_buffers(fw::Res<RenderAssets<GpuShaderBuffer>> prepared,
                                   fw::ResMut<RenderShaderBuffers> index) {
  if (!prepared.is_changed()) return;
  auto& out = index.write().buffers;
  out.clear();
  for (const auto& [id, gpu] : prepared->assets) out.emplace(id, gpu.buffer);
}

}  // namespace

void StoragePlugin::build(fw::App& app) {
  app.add_plugins(RenderAssetPlugin<GpuShaderBuffer>{});
  fw::init_asset<ShaderBuffer>(app);
  app.type_registry().register_type<ShaderBuffer>();
  fw::SubApp* sub = app.get_sub_app(fw::label<fw::RenderApp>());
  if (!sub) return;
  fw::World& render = sub->world();
  if (!render.contains_resource<RenderChangedShaderBuffers>()) render.insert_resource(RenderChangedShaderBuffers{});
  if (!render.contains_resource<RenderShaderBuffers>()) render.insert_resource(RenderShaderBuffers{});
  sub->add_systems(Render{}, fw::SystemConfigs(fw::system("volmar_render::storage::index_prepared_shader_buffers",
                                                          &index_prepared_shader_buffers))
                                 .in_set(RenderSystems::PrepareAssets)
                                 .after(PrepareAssetSet<GpuShaderBuffer>{}));
  sub->add_systems(Render{}, fw::SystemConfigs(fw::system("volmar_render::storage::clear_changed_shader_buffers",
                                                          &clear_changed_shader_buffers))
                                 .in_set(RenderSystems::Cleanup));
}

}  // namespace kelvo::render
