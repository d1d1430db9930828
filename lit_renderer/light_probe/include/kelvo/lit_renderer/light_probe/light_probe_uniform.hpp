#pragma once
// Every view's LightProbes record (1840 bytes, the shaders' `light_probes`
// uniform) in one dynamic uniform buffer, and the view's offset into it.
//
// A record holds the view's nearest reflection probes and irradiance
// volumes (eight slots each, zero past the counts) and its own environment
// map; a view without one has cube-map index -1, mip level 0, identity
// rotation, intensity 1 and lightmapped diffuse on. Every 3D view gets a
// record and an offset, so the mesh view bind group always has its
// light-probe buffer.
//
// The buffer grows to stride x views and never shrinks; the stride is 1840
// rounded up to the device's uniform offset alignment (2048 at 256). One
// staged write of the whole buffer per frame; when the queue refuses it no
// view gets an offset that frame.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "fw/ecs/commands.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/math/quat.hpp"
#include "kelvo/lit_renderer/light_probe/view_light_probes.hpp"
#include "kelvo/render/render_resource/render_device.hpp"
#include "kelvo/render/view/extracted_view.hpp"

namespace kelvo::lit_renderer {

inline constexpr std::uint64_t LIGHT_PROBES_SIZE = 1840;
inline constexpr std::uint32_t LIGHT_PROBE_UNIFORM_USAGE = 72;  // copy destination and uniform

// Writes one 112-byte probe record at the start of `out`.
void write_light_probe(std::span<std::byte> out, const LightProbe& probe);

// Writes one record into `out` (at least 1840 bytes): the probes of both
// kinds (either may be absent), both counts and the view map's members (the
// rotation conjugated). More than eight probes of a kind is a broken
// gathering and stops the program.
void write_light_probes_record(std::span<std::byte> out, const RenderViewEnvironmentMaps* reflection,
                               const RenderViewIrradianceVolumes* irradiance);

// Stride of one record; an alignment below 32 stops with
// "Alignment must be at least 32!".
std::uint64_t light_probes_stride(std::uint32_t min_uniform_buffer_offset_alignment);

// Render-world resource.
struct LightProbeUniformBuffer {
  std::optional<render::Buffer> buffer;
};

// View component: the byte offset of the view's record this frame.
struct ViewLightProbesUniformOffset {
  std::uint32_t offset = 0;
};

// RenderStartup: inserts the empty buffer resource.
void init_light_probe_uniform_buffer(fw::Commands commands);

// PrepareResources: one record per view, in query order.
void upload_view_probes(fw::Commands commands,
                        fw::Query<std::tuple<fw::Entity, fw::Option<const RenderViewEnvironmentMaps&>,
                                             fw::Option<const RenderViewIrradianceVolumes&>>,
                                  fw::With<render::ExtractedView>>
                            views,
                        fw::ResMut<LightProbeUniformBuffer> uniforms, fw::Res<render::RenderDevice> device,
                        fw::Res<render::RenderQueue> queue);

}  // namespace kelvo::lit_renderer
