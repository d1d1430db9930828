/*
 * Turns each game material into what the GPU binds: layout entries, uniform bytes, gathered
 * resources and render properties. Gathering fills an UnpreparedBindGroup; the two extended
 * materials let the standard material append its resources first, then add their image with its
 * sampler, then their uniforms as ranges of one shared byte vector. material_bind_group packs
 * those ranges into a single buffer and aims the entries at it. Layouts and gatherings are written
 * as separate lists, so a change to a binding number, size or texture dimension has to be made in
 * both.
 */
#include "kelvo/game/materials/material_bindings.hpp"

#include <cstring>
#include <span>
#include <string>

#include "fw/core/fatal.hpp"
#include "kelvo/render/material_bind_groups/material_bind_group_allocator.hpp"
#include "kelvo/render/render_resource/uniform_buffer.hpp"
#include "kelvo/lit_renderer/material/standard_material_layout.hpp"
#include "kelvo/lit_renderer/material/standard_material_type.hpp"

namespace kelvo::game::materials {

namespace {

using gpu_core::BindingKind;
using render::BindGroupLayoutEntry;
using render::BindGroupPreparationError;

constexpr std::uint32_t VF = render::shader_stage::VERTEX | render::shader_stage::FRAGMENT;
// Uniforms are visible to compute as well, while textures and samplers stop at VF.
constexpr std::uint32_t VFC = VF | render::shader_stage::COMPUTE;

// `size` is in bytes and has to match the length of the array that append_uniform gets for the
// same binding.
BindGroupLayoutEntry uniform(std::uint32_t binding, std::uint64_t size) {
  BindGroupLayoutEntry e = render::layout_entry(binding, VFC, BindingKind::UniformBuffer);
  e.min_binding_size = size;
  return e;
}
// The filterable sample type goes with the Filtering sampler below; append_image turns away images
// of another sample type before they meet this layout.
BindGroupLayoutEntry texture(std::uint32_t binding, gpu_core::TextureViewDimension dimension) {
  BindGroupLayoutEntry e = render::layout_entry(binding, VF, BindingKind::Texture);
  e.view_dimension = dimension;
  e.sample_type = render::TextureSampleType::FloatFilterable;
  return e;
}
BindGroupLayoutEntry sampler(std::uint32_t binding) {
  BindGroupLayoutEntry e = render::layout_entry(binding, VF, BindingKind::Sampler);
  e.sampler_type = render::SamplerBindingType::Filtering;
  return e;
}

// The extended layouts put the standard material's per-material entries
// first: these types never share a bindless slab.
std::vector<BindGroupLayoutEntry> extended(std::initializer_list<BindGroupLayoutEntry> own) {
  // The own entries are numbered from 100 up. They share one bind group with the standard ones, so
  // a new number must not repeat one already in this list.
  std::vector<BindGroupLayoutEntry> out = lit_renderer::standard_material_non_bindless_entries();
  out.insert(out.end(), own.begin(), own.end());
  return out;
}

// Writes the float low byte first whatever the byte order of the host: 1.0f has the bits
// 0x3f800000 and becomes 00 00 80 3f.
void put_f32(std::byte* at, float v) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &v, 4);
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::byte>(bits >> (8 * i));
}

// Lays the vectors end to end, 16 bytes each, with no padding. N must be 16 times the number of
// vectors, because the loop runs over the list and not over N: five vectors need N = 80, and the
// last one starts at byte 64.
template <std::size_t N>
std::array<std::byte, N> vectors(std::initializer_list<fw::Vec4> vs) {
  std::array<std::byte, N> out{};
  std::size_t at = 0;
  for (const fw::Vec4& v : vs) {
    const auto b = vec4_bytes(v);
    std::memcpy(out.data() + at, b.data(), 16);
    at += 16;
  }
  return out;
}

// A uniform as plain data: its bytes join the group's data and the
// allocator packs every such range of the material into one buffer, so a
// material makes one uniform buffer however many vectors it binds.
template <std::size_t N>
void append_uniform(render::UnpreparedBindGroup& out, std::uint32_t binding, const std::array<std::byte, N>& bytes) {
  // The start is read before the insertion, so it marks where these bytes begin. With 32 bytes
  // already gathered, a 16-byte uniform gets the range 32 to 48, the end being exclusive. Nothing
  // is aligned here; the alignment is applied when the ranges are packed.
  const auto start = static_cast<std::uint32_t>(out.data.size());
  out.data.insert(out.data.end(), bytes.begin(), bytes.end());
  out.bindings.push_back(render::OwnedBinding{
      binding, render::binding::Data{start, static_cast<std::uint32_t>(start + N), {}}});
}

// The sampler at `sampler_binding`, then the view at `texture_binding` of
// the image; a missing handle binds `fallback`.
GatherResult append_image(render::UnpreparedBindGroup& out, const render::RenderDevice& device,
                          const MaterialImages& images, const std::optional<lit_renderer::ImageHandle>& handle,
                          const render::GpuImage& fallback, std::uint32_t sampler_binding,
                          std::uint32_t texture_binding, gpu_core::TextureViewDimension dimension) {
  // The fallback skips the sample type check below, which is for images named by a handle.
  const render::GpuImage* image = &fallback;
  if (handle) {
    image = images.images.get(handle->id());
    // A handle whose GPU image is not there yet is no failure: the caller hands the material back
    // for another try. Resources gathered before this point stay in `out`, so a retry has to start
    // from a fresh group, as prepare_material_bindings does.
    if (!image) return fw::unexpected(BindGroupPreparationError::retry_next_update());
    // Whether 32-bit float formats count as filterable depends on this device feature, so the same
    // image can pass on one device and be refused on another.
    const fw::TextureFormatFeatures features{
        (device.device.features().webgpu & gpu_core::feature::FLOAT32_FILTERABLE) != 0};
    const auto sample = fw::sample_type(image->texture_format, std::nullopt, features);
    // The default-constructed sample type is the one accepted. The error carries the number of the
    // sampler, not of the texture: 103 for the city views, 2 for the cloud noise.
    if (sample != fw::TextureSampleType{}) {
      std::string expected = "[";
      expected.append(render::sample_type_name(fw::TextureSampleType{})).append("]");
      return fw::unexpected(BindGroupPreparationError::invalid_sampler_type(
          sampler_binding, render::sample_type_name(sample), expected));
    }
  }
  // Both pushes come after the checks, so a refused image leaves neither half of the pair in the
  // group. Sampler and view come from the same image.
  out.bindings.push_back({sampler_binding, render::binding::SamplerResource{render::SamplerBindingType::Filtering,
                                                                             image->sampler}});
  out.bindings.push_back({texture_binding, render::binding::TextureViewResource{dimension, image->texture_view}});
  return {};
}

// The properties of the materials that do not extend the standard one. What is not set here keeps
// its default, including the material key and the specialise function, which extended_properties
// does set.
lit_renderer::MaterialRenderProperties plain(lit_renderer::AlphaMode alpha, lit_renderer::MaterialRenderPhaseType phase,
                                             float depth_bias, bool prepass) {
  lit_renderer::MaterialRenderProperties p;
  p.alpha_mode = alpha;
  p.render_phase_type = phase;
  p.depth_bias = depth_bias;
  p.render_method = lit_renderer::MaterialRenderMethod::Forward;
  p.shadows_enabled = true;
  p.prepass_enabled = prepass;
  return p;
}

// E serves only to name the full material type for the check. The function is stored as a plain
// pointer in the properties, so each extension needs its own instance to know its type again.
template <class E>
lit_renderer::MaterialSpecializeResult specialize_extension(const lit_renderer::ErasedPipeline& pipeline,
                                                            render::RenderPipelineDescriptor& descriptor,
                                                            const fw::MeshVertexBufferLayoutRef&,
                                                            const lit_renderer::MaterialMeshPipelineKey& key) {
  // The standard material's specialisation; the extension adds nothing.
  lit_renderer::detail::check_standard_specialization_inputs(
      pipeline, key, fw::TypeId::of<lit_renderer::ExtendedMaterial<lit_renderer::StandardMaterial, E>>());
  // The key is taken apart only after the check above has seen it.
  lit_renderer::specialize_standard_material(descriptor, {key.mesh_key.downcast(), key.material_key.bits});
  return {};
}

// Starts from the standard material's properties for `base`, then replaces the key's type and the
// specialise function together. Both must use the same E, since specialize_extension checks its
// inputs against that very type.
template <class E>
lit_renderer::MaterialRenderProperties extended_properties(const lit_renderer::StandardMaterial& base,
                                                           lit_renderer::OpaqueRendererMethod renderer_default) {
  lit_renderer::MaterialRenderProperties p = lit_renderer::standard_material_properties(base, renderer_default, false);
  p.material_key.type = fw::TypeId::of<lit_renderer::ExtendedMaterial<lit_renderer::StandardMaterial, E>>();
  p.specialize = &specialize_extension<E>;
  // Set after the standard properties, so both are on whatever the base material would have
  // chosen.
  p.shadows_enabled = p.prepass_enabled = true;
  return p;
}

}  // namespace

// Four vectors of 16 bytes each around the cube array pair; the numbers are those used in
// reflections_bind_group_resources.
std::vector<BindGroupLayoutEntry> reflections_layout_entries() {
  return extended({texture(102, gpu_core::TextureViewDimension::CubeArray), sampler(103), uniform(100, 16),
                           uniform(101, 16), uniform(104, 16), uniform(105, 16)});
}

// Differs from the reflections at 101, which holds a single 32-bit integer of 4 bytes, and by a
// further vector at 106.
std::vector<BindGroupLayoutEntry> interior_layout_entries() {
  return extended({texture(102, gpu_core::TextureViewDimension::CubeArray), sampler(103), uniform(100, 16),
                           uniform(101, 4), uniform(104, 16), uniform(105, 16), uniform(106, 16)});
}

// 80 bytes are the five vectors of cloud_uniform_bytes. Numbering starts at 0 because no standard
// entries come first.
std::vector<BindGroupLayoutEntry> cloud_material_layout_entries() {
  return {uniform(0, 80), texture(1, gpu_core::TextureViewDimension::D3), sampler(2)};
}
// 32 bytes for two vectors here, 64 for four in the river's layout.
std::vector<BindGroupLayoutEntry> rain_material_layout_entries() { return {uniform(0, 32)}; }
std::vector<BindGroupLayoutEntry> river_material_layout_entries() { return {uniform(0, 64)}; }

// Components go in the order x, y, z, w at offsets 0, 4, 8 and 12.
std::array<std::byte, 16> vec4_bytes(const fw::Vec4& v) {
  std::array<std::byte, 16> out{};
  put_f32(out.data(), v.x);
  put_f32(out.data() + 4, v.y);
  put_f32(out.data() + 8, v.z);
  put_f32(out.data() + 12, v.w);
  return out;
}

// Low byte first, like put_f32: 0x01020304 becomes 04 03 02 01. Each cast keeps just the lowest
// eight bits of the shifted value.
std::array<std::byte, 4> u32_bytes(std::uint32_t v) {
  return {static_cast<std::byte>(v), static_cast<std::byte>(v >> 8), static_cast<std::byte>(v >> 16),
          static_cast<std::byte>(v >> 24)};
}

// The order of the list is the byte layout, so swapping two members moves their data: p0 is at 0,
// p1 at 16, p4 at 64.
std::array<std::byte, 80> cloud_uniform_bytes(const CloudMaterial& m) {
  return vectors<80>({m.p0, m.p1, m.p2, m.p3, m.p4});
}
std::array<std::byte, 32> rain_uniform_bytes(const RainMaterial& m) { return vectors<32>({m.motion, m.layer}); }
std::array<std::byte, 64> river_uniform_bytes(const RiverMaterial& m) { return vectors<64>({m.q0, m.q1, m.q2, m.q3}); }

// The base goes first and any error ends the gathering at once, a retry included, so one late
// image of either half holds back the whole material. `out` may then be partly filled and is of no
// further use.
GatherResult reflections_bind_group_resources(const ReflectionsMaterial& m, const render::RenderDevice& device,
                                              const MaterialImages& images, render::UnpreparedBindGroup& out) {
  if (auto r = lit_renderer::standard_material_bind_group_resources(m.base, device, images, out); !r) return r;
  const vehicle::Reflections& e = m.extension;
  if (auto r = append_image(out, device, images, e.city_views, images.fallback.cube_array, 103, 102,
                            gpu_core::TextureViewDimension::CubeArray);
      !r)
    return r;
  append_uniform(out, 100, vec4_bytes(e.blend));
  append_uniform(out, 101, vec4_bytes(e.response));
  append_uniform(out, 104, vec4_bytes(e.optics));
  append_uniform(out, 105, vec4_bytes(e.probe_layers));
  return {};
}

GatherResult interior_bind_group_resources(const InteriorMaterial& m, const render::RenderDevice& device,
                                           const MaterialImages& images, render::UnpreparedBindGroup& out) {
  if (auto r = lit_renderer::standard_material_bind_group_resources(m.base, device, images, out); !r) return r;
  const windows::Interior& e = m.extension;
  if (auto r = append_image(out, device, images, e.city_views, images.fallback.cube_array, 103, 102,
                            gpu_core::TextureViewDimension::CubeArray);
      !r)
    return r;
  append_uniform(out, 100, vec4_bytes(e.look));
  // Four bytes and not a vector, in step with the size 4 that interior_layout_entries gives to
  // 101.
  append_uniform(out, 101, u32_bytes(e.district_atlas));
  append_uniform(out, 104, vec4_bytes(e.reflection_blend));
  append_uniform(out, 105, vec4_bytes(e.reflection_tint));
  append_uniform(out, 106, vec4_bytes(e.reflection_layers));
  return {};
}

// The image comes before the uniform, so a noise texture that is still loading returns before any
// bytes are built.
GatherResult cloud_material_bind_group_resources(const CloudMaterial& m, const render::RenderDevice& device,
                                                 const MaterialImages& images, render::UnpreparedBindGroup& out) {
  if (auto r = append_image(out, device, images, m.noise, images.fallback.d3, 2, 1, gpu_core::TextureViewDimension::D3);
      !r)
    return r;
  append_uniform(out, 0, cloud_uniform_bytes(m));
  return {};
}

// No image is involved, so this gathering has no path that fails or asks for a retry.
GatherResult rain_material_bind_group_resources(const RainMaterial& m, const render::RenderDevice&,
                                                render::UnpreparedBindGroup& out) {
  append_uniform(out, 0, rain_uniform_bytes(m));
  return {};
}

GatherResult river_material_bind_group_resources(const RiverMaterial& m, const render::RenderDevice&,
                                                 render::UnpreparedBindGroup& out) {
  append_uniform(out, 0, river_uniform_bytes(m));
  return {};
}

render::BindGroup material_bind_group(const std::string& label, const render::BindGroupLayoutDescriptor& layout,
                                      const render::UnpreparedBindGroup& gathered, const render::RenderDevice& device,
                                      const render::PipelineCache& pipeline_cache) {
  // The descriptor below keeps a pointer into this local, so it has to live until
  // create_bind_group has run.
  const render::BindGroupLayout gpu_layout = pipeline_cache.get_bind_group_layout(layout);
  // The plain data (the standard record and the type's vectors) packed into
  // one buffer, kept alive by the bind group's entries for as long as this
  // call builds them.
  const std::optional<render::PackedUniformData> packed =
      render::pack_uniform_data(device, label + " record", gathered.bindings, gathered.data,
                                render::detail::device_uniform_alignment(device.device.limits()));
  gpu_api::BindGroupDescriptor d;
  d.label = label;
  d.layout = &gpu_layout.object;
  // Counts the plain-data bindings alone, as the packed ranges are listed for those in gathering
  // order. For sampler 103, texture 102, data 100 and data 101, the last two take ranges 0 and 1.
  // Advancing it for other kinds would give a uniform its neighbour's bytes.
  std::size_t record = 0;
  for (const render::OwnedBinding& b : gathered.bindings) {
    if (const auto* view = std::get_if<render::binding::TextureViewResource>(&b.resource)) {
      // Entries borrow the address of the object inside `gathered`, which must stay unchanged
      // until the group is created.
      d.entries.push_back({b.binding, {&view->view.object}});
    } else if (const auto* s = std::get_if<render::binding::SamplerResource>(&b.resource)) {
      d.entries.push_back({b.binding, {&s->sampler.object}});
    } else if (const auto* buffer = std::get_if<render::Buffer>(&b.resource)) {
      // A ready-made buffer is bound from offset 0 with no explicit size, which means through to
      // its end.
      d.entries.push_back({b.binding, {gpu_api::BufferBinding{&buffer->object, 0, std::nullopt}}});
    } else if (std::holds_alternative<render::binding::Data>(b.resource)) {
      // Takes `packed` to hold a value as soon as one data binding was gathered.
      const render::PackedUniformData::Range& r = packed->ranges[record++];
      d.entries.push_back({b.binding, {gpu_api::BufferBinding{&packed->buffer.object, r.offset, r.size}}});
    } else {
      // Any other kind of resource ends the program instead of yielding a group that lacks an
      // entry of its layout.
      fw::fatal("internal error: a game material gathered a storage buffer");
    }
  }
  return device.create_bind_group(d);
}

// Only the base is read: changing the extension's values alters the bound data but not these
// properties.
lit_renderer::MaterialRenderProperties reflections_material_properties(
    const ReflectionsMaterial& m, lit_renderer::OpaqueRendererMethod renderer_default) {
  return extended_properties<vehicle::Reflections>(m.base, renderer_default);
}
lit_renderer::MaterialRenderProperties interior_material_properties(const InteriorMaterial& m,
                                                                    lit_renderer::OpaqueRendererMethod renderer_default) {
  return extended_properties<windows::Interior>(m.base, renderer_default);
}
lit_renderer::MaterialRenderProperties cloud_material_properties() {
  // -1600: sorted as if 1600 units farther, so the dome is drawn behind
  // every other transparent surface; no prepass data of its own.
  return plain(lit_renderer::AlphaMode::of(lit_renderer::AlphaMode::Kind::Premultiplied),
               lit_renderer::MaterialRenderPhaseType::Transparent, -1600.0f, false);
}
// Drawn in the transparent phase like the clouds, but with no depth bias, so rain sorts at its
// real distance, and with the prepass on.
lit_renderer::MaterialRenderProperties rain_material_properties() {
  return plain(lit_renderer::AlphaMode::of(lit_renderer::AlphaMode::Kind::Blend),
               lit_renderer::MaterialRenderPhaseType::Transparent, 0.0f, true);
}
// The one plain material in the opaque phase.
lit_renderer::MaterialRenderProperties river_material_properties() {
  return plain(lit_renderer::AlphaMode::opaque(), lit_renderer::MaterialRenderPhaseType::Opaque, 0.0f, true);
}

}  // namespace kelvo::game::materials
