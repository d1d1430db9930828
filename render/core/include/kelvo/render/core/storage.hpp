#pragma once
// Storage buffers as assets. A ShaderBuffer holds the contents (or only the
// size) and settings of one GPU storage buffer; the render world prepares
// each into a GpuShaderBuffer, keeping its GPU buffer while size, usage and
// label stay, refilling it in place when only the contents change, and making
// a new one (optionally carrying the old bytes over) otherwise. Every buffer
// made anew in a frame is listed in RenderChangedShaderBuffers until that
// frame's Cleanup, so bind groups that name it are rebuilt.
//
// Contents move to the render world once: after extraction the main-world
// asset keeps only its size (unless it is also kept in the main world).
//
// GPU buffers are made a whole number of 32-bit words long (a 6-byte buffer
// is 8 bytes), because copies, queue writes and mapping at creation move
// whole words; contents that end inside a word are written with that word's
// remaining bytes zeroed.
//
// Threads: the render world's preparation system. Cost: one queue write for
// changed contents of a kept buffer; a new buffer otherwise.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "fw/app/app.hpp"
#include "fw/asset/handle.hpp"
#include "fw/core/expected.hpp"
#include "fw/core/type_path.hpp"
#include "fw/gpu_types/render_asset_usages.hpp"
#include "fw/reflect/reflect.hpp"
#include "kelvo/gpu_core/types.hpp"
#include "kelvo/render/material_bind_groups/material_bind_group_allocator.hpp"
#include "kelvo/render/render_resource/render_device.hpp"
#include "kelvo/render/texture/gpu_image.hpp"

namespace kelvo::render {

// No contents: the buffer is `size` bytes.
struct ShaderBufferUninitialized {
  std::uint64_t size = 0;
  friend bool operator==(const ShaderBufferUninitialized&, const ShaderBufferUninitialized&) = default;
};
// The buffer is `buffer_size` bytes and starts with `data` (at most
// buffer_size bytes of it are used).
struct ShaderBufferInitialized {
  std::vector<std::byte> data;
  std::uint64_t buffer_size = 0;
  friend bool operator==(const ShaderBufferInitialized&, const ShaderBufferInitialized&) = default;
};
using ShaderBufferData = std::variant<ShaderBufferUninitialized, ShaderBufferInitialized>;

inline constexpr std::uint32_t DEFAULT_SHADER_BUFFER_USAGE =
    gpu_core::buffer_usage::STORAGE | gpu_core::buffer_usage::COPY_SRC | gpu_core::buffer_usage::COPY_DST;

struct ShaderBuffer {
  ShaderBufferData data = ShaderBufferUninitialized{};
  std::optional<std::string> label;
  std::uint32_t buffer_usage = DEFAULT_SHADER_BUFFER_USAGE;
  fw::RenderAssetUsages asset_usage;
  // When the buffer is made anew without contents, copy the old buffer's
  // bytes into it (over the smaller size).
  bool copy_on_resize = false;

  // A buffer of `size` zero-initialised bytes, or one holding `contents`.
  static ShaderBuffer with_size(std::uint64_t size, fw::RenderAssetUsages usage = {});
  static ShaderBuffer from_bytes(std::vector<std::byte> contents, fw::RenderAssetUsages usage = {});

  std::uint64_t size() const;
  bool has_contents() const { return std::holds_alternative<ShaderBufferInitialized>(data); }
};
FW_REFLECT_OPAQUE(ShaderBuffer, "volmar_render::storage::ShaderBuffer");

struct GpuShaderBuffer {
  using SourceAsset = ShaderBuffer;
  std::optional<std::string> label;  // the source's, to see a label change
  Buffer buffer;
  std::uint32_t buffer_usage = 0;
  bool had_data = false;  // made or last written from contents

  // Render-asset interface (see render_asset.hpp).
  static fw::RenderAssetUsages usage_of(const ShaderBuffer& source) { return source.asset_usage; }
  // The render world's copy of a buffer kept only in the render world: it
  // gives its contents away and keeps its size; extracted again without
  // contents after its GPU buffer was filled, it is refused with
  // AlreadyTaken (the filled buffer stays).
  static fw::Expected<ShaderBuffer, ExtractionFailure> take_render_data(ShaderBuffer& source,
                                                                       const GpuShaderBuffer* previous);
  // None: shader buffers never wait for the byte budget and never count.
  static std::optional<std::uint64_t> upload_size(const ShaderBuffer&) { return std::nullopt; }
  // Reuses, refills, re-creates or grows `previous`'s buffer; a new buffer's
  // asset id goes into `changed`.
  static GpuShaderBuffer prepare(const ShaderBuffer& source, fw::AssetId<ShaderBuffer> id,
                                 const RenderDevice& device, const RenderQueue& queue,
                                 RenderChangedShaderBufferSet& changed, const GpuShaderBuffer* previous);
  // The render-asset form: device, queue and RenderChangedShaderBuffers from
  // the render world. Never fails.
  static fw::Expected<GpuShaderBuffer, PrepareFailure<ShaderBuffer>> prepare(ShaderBuffer source,
                                                                             fw::AssetId<ShaderBuffer> id,
                                                                             fw::World& render,
                                                                             const GpuShaderBuffer* previous);
  static void release(fw::AssetId<ShaderBuffer>, fw::World&) {}
};

// Empties RenderChangedShaderBuffers at the end of every render frame.
void clear_changed_shader_buffers(fw::ResMut<RenderChangedShaderBuffers> changed);

struct StoragePlugin : fw::Plugin {
  void build(fw::App& app) override;
};
FW_TYPE_PATH(StoragePlugin, "volmar_render::storage::StoragePlugin")
FW_TYPE_PATH(GpuShaderBuffer, "volmar_render::storage::GpuShaderBuffer")

}  // namespace kelvo::render
