#pragma once
// The standard material on this run's GPU back end: the pipeline test device
// (see PipelineTestGpu) holding the render core's and the lit renderer's
// shader libraries plus a probe module that reads the material through the
// library's own bindings, material images made from the C++ texture models,
// and the two ways a material reaches the GPU (its own bind group, or a slot
// of a bindless slab from the render core's allocator).
//
// One fragment per probe: the probe module draws a full-screen triangle into
// an Rgba32Float target whose pixel (x, y) answers probe y * width + x. On
// the software back end pipelines and bind groups are made and checked but
// nothing is drawn; under KELVO_GPU_TEST_BACKEND=vulkan the pixels come from
// the machine's Vulkan device with validation on.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "fw/image_io/texel_packing.hpp"
#include "kelvo/gpu_api/gpu_api.hpp"
#include "kelvo/lit_renderer/material/standard_material_bind_group.hpp"
#include "kelvo/lit_renderer/material/standard_material_layout.hpp"
#include "kelvo/lit_renderer/reference/parallax_mapping.hpp"
#include "kelvo/lit_renderer/reference/texture_sampling.hpp"
#include "kelvo/lit_renderer/shaders/pbr_shader_library.hpp"
#include "kelvo/render/core/globals.hpp"
#include "kelvo/render/mesh/mesh_shader_library.hpp"
#include "kelvo/render/material_bind_groups/material_bind_group_allocator.hpp"
#include "kelvo/render/pipeline_testing/pipeline_test_gpu.hpp"
#include "kelvo/render/render_resource/pipeline_cache.hpp"
#include "kelvo/render/shader/shader.hpp"

namespace kelvo::lit_renderer::testing {

namespace ref = reference;

inline constexpr std::uint32_t MATERIAL_GROUP = 3;
inline constexpr const char* PROBE_PATH = "lit_checks/material_probe.wesl";

// Probe inputs: texture coordinate (xy), then the tangent-space view (xyz).
// `texture` picks the material texture fs_sample reads (0 base colour, 1
// emissive, 2 metallic-roughness, 3 occlusion, 4 normal map, 5 depth map);
// it is uniform so that a bindless read indexes its arrays uniformly.
inline constexpr const char* PROBE_SOURCE = R"(
import volmar_pbr::render::parallax_mapping::parallaxed_uv;
import volmar_pbr::render::pbr_types::StandardMaterial;
@if(BINDLESS) import volmar_pbr::render::pbr_bindings::{material_indices, material_array};
@if(BINDLESS) import volmar_render::bindless::{bindless_samplers_filtering, bindless_textures_2d};
@if(!BINDLESS) import volmar_pbr::render::pbr_bindings::{material, base_color_texture, base_color_sampler, emissive_texture, emissive_sampler, metallic_roughness_texture, metallic_roughness_sampler, occlusion_texture, occlusion_sampler, normal_map_texture, normal_map_sampler, depth_map_texture, depth_map_sampler};

struct Probes {
    mesh_slot: u32,
    width: u32,
    count: u32,
    texture: u32,
}
@group(0) @binding(0) var<uniform> probes: Probes;
@group(0) @binding(1) var<storage, read> probe_inputs: array<vec4<f32>>;

// The material slot is the low half of a mesh record's
// material_and_lightmap_bind_group_slot; the lightmap slot above it must not
// matter.
fn material_slot() -> u32 {
    return probes.mesh_slot & 0xffffu;
}

fn standard_material() -> StandardMaterial {
    @if(BINDLESS) {
        return material_array[material_indices[material_slot()].material];
    }
    @else {
        return material;
    }
}

fn sample_material_texture(k: u32, uv: vec2<f32>) -> vec4<f32> {
    var c = vec4<f32>(0.0);
    @if(BINDLESS) {
        let ids = material_indices[material_slot()];
        var t = ids.base_color_texture;
        var s = ids.base_color_sampler;
        if k == 1u { t = ids.emissive_texture; s = ids.emissive_sampler; }
        if k == 2u { t = ids.metallic_roughness_texture; s = ids.metallic_roughness_sampler; }
        if k == 3u { t = ids.occlusion_texture; s = ids.occlusion_sampler; }
        if k == 4u { t = ids.normal_map_texture; s = ids.normal_map_sampler; }
        if k == 5u { t = ids.depth_map_texture; s = ids.depth_map_sampler; }
        c = textureSampleLevel(bindless_textures_2d[t], bindless_samplers_filtering[s], uv, 0.0);
    }
    @else {
        switch k {
            case 0u: { c = textureSampleLevel(base_color_texture, base_color_sampler, uv, 0.0); }
            case 1u: { c = textureSampleLevel(emissive_texture, emissive_sampler, uv, 0.0); }
            case 2u: { c = textureSampleLevel(metallic_roughness_texture, metallic_roughness_sampler, uv, 0.0); }
            case 3u: { c = textureSampleLevel(occlusion_texture, occlusion_sampler, uv, 0.0); }
            case 4u: { c = textureSampleLevel(normal_map_texture, normal_map_sampler, uv, 0.0); }
            default: { c = textureSampleLevel(depth_map_texture, depth_map_sampler, uv, 0.0); }
        }
    }
    return c;
}

fn probe_index(position: vec4<f32>) -> u32 {
    return u32(position.y) * probes.width + u32(position.x);
}

@vertex
fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
    let corner = vec2<f32>(f32((i << 1u) & 2u), f32(i & 2u));
    return vec4<f32>(corner * 2.0 - 1.0, 0.0, 1.0);
}

@fragment
fn fs_sample(@builtin(position) position: vec4<f32>) -> @location(0) vec4<f32> {
    let p = probe_index(position);
    if p >= probes.count {
        return vec4<f32>(0.0);
    }
    return sample_material_texture(probes.texture, probe_inputs[2u * p].xy);
}

// The shifted coordinate, then two record fields that show which material
// was read: the depth scale and the flags' bits.
@fragment
fn fs_parallax(@builtin(position) position: vec4<f32>) -> @location(0) vec4<f32> {
    let p = probe_index(position);
    if p >= probes.count {
        return vec4<f32>(0.0);
    }
    let m = standard_material();
    let uv = parallaxed_uv(m.parallax_depth_scale, m.max_parallax_layer_count, m.max_relief_mapping_search_steps,
                           probe_inputs[2u * p].xy, probe_inputs[2u * p + 1u].xyz, material_slot());
    return vec4<f32>(uv, m.parallax_depth_scale, bitcast<f32>(m.flags));
}
)";

struct Probe {
  ref::Vec2 uv;
  ref::Vec3 vt;
};

// A material image: the texture the device samples and the model the
// reference reads, with the sampler both use.
struct ModelImage {
  ref::Texture2d model;
  ref::TextureSampling sampling;
  render::GpuImage gpu;
};

class MaterialGpu : public render::testing::PipelineTestGpu {
public:
  MaterialGpu() : PipelineTestGpu("material") {
    add_shaders(render::render_core_shader_library());
    add_shaders(render::globals_shader_library());
    add_shaders(render::mesh_shader_library());
    add_shaders(pbr_shader_library());
    add_shader(PROBE_PATH, PROBE_SOURCE);
  }

  // An image of `format` holding the model's texels, sampled as `sampling`
  // says. Channels the format lacks read as (0, 0, 1) in g, b, a.
  ModelImage image(fw::TextureFormat format, ref::Texture2d model, ref::TextureSampling sampling) const;

  std::optional<render::MaterialBindlessDescriptor> bindless_descriptor() const {
    return standard_material_bindless_descriptor(device);
  }
  static render::BindGroupLayoutDescriptor material_layout(bool bindless) {
    return bindless ? render::BindGroupLayoutDescriptor{"standard_material_bindless", standard_material_bindless_entries()}
                    : render::BindGroupLayoutDescriptor{"standard_material", standard_material_non_bindless_entries()};
  }
  render::MaterialPrepareInputs prepare_inputs() const {
    return {device, cache, fallback_samplers, fallback_image, fallback_buffer, shader_buffers, changed_shader_buffers};
  }

  // The probe pipeline's fragment entry ("fs_sample" or "fs_parallax") for
  // one binding form, or the cache's error text.
  std::variant<const render::RenderPipeline*, std::string> pipeline(const std::string& entry, bool bindless, bool relief);

  // Draws one probe per pixel with `material_group` at group 3 and returns
  // the target's texels in probe order.
  std::vector<ref::Vec4> run(const render::RenderPipeline& pipeline, const render::BindGroup& material_group,
                             std::uint32_t mesh_slot, std::uint32_t texture, const std::vector<Probe>& probes);

private:
  render::BindGroupLayoutDescriptor probe_layout() const;

public:
  render::DefaultImageSampler default_sampler{device.create_sampler({})};
  // Only the 2D image is read; the others stand in with the same shape.
  render::FallbackImage fallback_image{white(), white(), white(), white(), white(), white()};
  render::FallbackSamplers fallback_samplers{device.create_sampler({}), device.create_sampler({}),
                                             device.create_sampler({})};
  render::FallbackBuffer fallback_buffer{device.create_buffer(
      {"fallback", 16, gpu_core::buffer_usage::UNIFORM | gpu_core::buffer_usage::STORAGE, false})};
  render::PreparedShaderBuffers shader_buffers;
  render::RenderChangedShaderBufferSet changed_shader_buffers;
  render::RenderAssets<render::GpuImage> images;

private:
  render::GpuImage white() const {
    return render::fallback_image_new(device, queue, default_sampler, fw::TextureFormat::Rgba8UnormSrgb,
                                      gpu_core::TextureViewDimension::D2, 1, 255);
  }
};

}  // namespace kelvo::lit_renderer::testing
