/*
 * Turns a pipeline key into everything the GPU needs to draw fog hulls: shader definitions, bind
 * group layouts, vertex input and blend state. `specialize` is where these meet; it derives the
 * definitions and the layout index from the same key, so the shader's declared bindings and the
 * bound layouts agree. A new flag therefore has to be added to both sides at once. Nothing here
 * keeps state: the results depend on the key and on the pipeline resource's own fields.
 */
#include <functional>
#include <string>

#include "fw/core/fatal.hpp"
#include "fw/scene/primitive_meshes.hpp"
#include "kelvo/lit_renderer/mesh/mesh_pipeline_key.hpp"
#include "kelvo/lit_renderer/volumetric_fog/volumetric_fog.hpp"

namespace kelvo::lit_renderer::volumetric_fog {

namespace {

using gpu_core::shader::ShaderDefValue;
using Key = VolumetricViewLayoutKey;

// Both are tested against `view_layout_key`. They are not bits of the volumetric layout key, where
// bit 1 stands for the density texture.
constexpr std::uint32_t VIEW_BIT_MULTISAMPLED = MeshViewLayoutKey::MULTISAMPLED;
constexpr std::uint32_t VIEW_BIT_ATMOSPHERE = MeshViewLayoutKey::ATMOSPHERE;

}  // namespace

// The returned views point at string literals, so they stay valid after the vector is gone.
std::vector<std::string_view> volumetric_fog_layout_flag_names(VolumetricViewLayoutKey key) {
  std::vector<std::string_view> names;
  if (key.contains(Key::MULTISAMPLED)) names.push_back("multisampled");
  if (key.contains(Key::DENSITY_TEXTURE)) names.push_back("density texture");
  return names;
}

// Bits 3 give "volumetric lighting view bind group layout (multisampled, density texture)"; bits 0
// give the base label with no brackets.
std::string volumetric_view_layout_label(VolumetricViewLayoutKey key) {
  std::string label(VOLUMETRIC_VIEW_LAYOUT_LABEL);
  const std::vector<std::string_view> names = volumetric_fog_layout_flag_names(key);
  if (names.empty()) return label;
  label += " (";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) label += ", ";
    label += names[i];
  }
  label += ")";
  return label;
}

render::BindGroupLayoutDescriptor volumetric_view_layout(VolumetricViewLayoutKey key) {
  using namespace render::shader_stage;
  render::BindGroupLayoutDescriptor d;
  d.label = volumetric_view_layout_label(key);
  render::BindGroupLayoutEntry record = render::layout_entry(0, VERTEX | FRAGMENT, gpu_core::BindingKind::UniformBuffer);
  // The records of all views and volumes lie in one buffer, and the offset given at bind time
  // picks the one to draw.
  record.has_dynamic_offset = true;
  record.min_binding_size = VOLUMETRIC_FOG_RECORD_SIZE;
  d.entries.push_back(record);
  render::BindGroupLayoutEntry depth = render::layout_entry(1, FRAGMENT, gpu_core::BindingKind::Texture);
  depth.sample_type = render::TextureSampleType::Depth;
  depth.view_dimension = gpu_core::TextureViewDimension::D2;
  // Has to match the sample count of the view's depth texture, and goes together with the
  // MULTISAMPLED definition that the shader is compiled with.
  depth.multisampled = key.contains(Key::MULTISAMPLED);
  d.entries.push_back(depth);
  // The density bindings come last, so bindings 0 and 1 keep their numbers with or without them.
  if (key.contains(Key::DENSITY_TEXTURE)) {
    render::BindGroupLayoutEntry density = render::layout_entry(2, FRAGMENT, gpu_core::BindingKind::Texture);
    density.sample_type = render::TextureSampleType::FloatFilterable;
    density.view_dimension = gpu_core::TextureViewDimension::D3;
    d.entries.push_back(density);
    render::BindGroupLayoutEntry sampler = render::layout_entry(3, FRAGMENT, gpu_core::BindingKind::Sampler);
    sampler.sampler_type = render::SamplerBindingType::Filtering;
    d.entries.push_back(sampler);
  }
  return d;
}

// Hashes the layout's address because keys compare it by identity. Only fields that take part in
// `==` may be mixed in, or equal keys could land in different buckets.
std::size_t VolumetricLightingPipelineKeyHash::operator()(const VolumetricLightingPipelineKey& k) const noexcept {
  std::size_t h = std::hash<const void*>{}(k.hull_layout.get());
  h = h * 31u ^ std::hash<unsigned>{}(static_cast<unsigned>(k.color_format));
  h = h * 31u ^ std::hash<std::uint32_t>{}(k.view_layout_key);
  return h * 31u ^ std::hash<bool>{}(k.density_texture);
}

// A flag that is off is left out and not defined as false. A view key of 65 (bits 0 and 6) without
// density gives the shadow filter, MULTISAMPLED and ATMOSPHERE.
render::ShaderDefs volumetric_fog_shader_defs(const VolumetricLightingPipelineKey& key) {
  render::ShaderDefs defs;
  auto add = [&defs](std::string_view name) { defs.push_back({std::string(name), ShaderDefValue::boolean(true)}); };
  add("SHADOW_FILTER_METHOD_HARDWARE_2X2");
  if (key.view_layout_key & VIEW_BIT_MULTISAMPLED) add("MULTISAMPLED");
  if (key.view_layout_key & VIEW_BIT_ATMOSPHERE) add("ATMOSPHERE");
  if (key.density_texture) add("DENSITY_TEXTURE");
  return defs;
}

// `Key` is the class's own alias here, the pipeline key, and not the layout key alias at the top
// of the file.
render::RenderPipelineDescriptor VolumetricLightingPipeline::specialize(const Key& key) const {
  const render::ShaderDefs defs = volumetric_fog_shader_defs(key);
  // Without shared layout parameters the default ones are used; this does not stop the program.
  const MeshViewLayoutSet views =
      build_mesh_view_layout(mesh_view_layouts ? *mesh_view_layouts : MeshViewLayoutParams{}, MeshViewLayoutKey{key.view_layout_key});
  // Has the same numbering as the bits of `VolumetricViewLayoutKey`, so the array must be filled
  // in that order: multisampled with density is 1 + 2 = 3, the last of the four.
  const std::uint32_t index = (key.view_layout_key & VIEW_BIT_MULTISAMPLED ? 1u : 0u) + (key.density_texture ? 2u : 0u);

  // The hull's position alone: the fog reads nothing else of the mesh.
  if (!key.hull_layout) fw::fatal(std::string(HULL_WITHOUT_POSITION));
  const auto position = mesh_vertex_buffer_layout(
      *key.hull_layout, {{std::string(fw::mesh_attributes::POSITION.name), fw::mesh_attributes::POSITION.id, 0}});
  if (!position) fw::fatal(std::string(HULL_WITHOUT_POSITION));

  render::RenderPipelineDescriptor d;
  d.label = std::string(VOLUMETRIC_LIGHTING_PIPELINE_LABEL);
  // The position in this list is the group number, so the mesh view layout must stay first.
  d.layout = {views.main, volumetric_view_bind_group_layouts[index]};
  d.immediate_size = 0;
  d.vertex.stage.shader = shader;
  d.vertex.stage.entry_point = "vertex";
  d.vertex.stage.shader_defs = defs;
  d.vertex.buffers = {*position};
  d.primitive.topology = 3;
  d.primitive.front_face = fw::FrontFace::Ccw;
  // The cube is convex, so with back faces culled one face covers each pixel and the fog is
  // blended there once.
  d.primitive.cull_mode = fw::Face::Back;
  // Scene depth reaches the fragment stage as the texture at binding 1 instead.
  d.depth_stencil = std::nullopt;
  // Stays 1 for a multisampled view too; there the flag changes only how depth is read.
  d.sample_count = 1;
  d.alpha_to_coverage = false;
  render::FragmentStateDescriptor fragment;
  fragment.stage.shader = shader;
  fragment.stage.entry_point = "fragment";
  fragment.stage.shader_defs = defs;
  gpu_core::ColorTargetState target;
  target.format = key.color_format;
  target.write_mask = 0xF;
  // Straight alpha over the scene: the shader divides its colour by its
  // coverage so that the sum is the fog's light plus the scene times its
  // transmittance (see the header).
  target.blend = gpu_core::BlendState::alpha_blending();
  fragment.targets.push_back(target);
  d.fragment = std::move(fragment);
  return d;
}

// Both shapes take half sizes: 1 gives the 2 × 2 plane, and 0.5 below gives a cube with sides of
// 1.
fw::Mesh fog_plane_mesh() { return fw::Rectangle{{1.0f, 1.0f}}.mesh(); }
fw::Mesh fog_cube_mesh() { return fw::Cuboid{{0.5f, 0.5f, 0.5f}}.mesh(); }

}  // namespace kelvo::lit_renderer::volumetric_fog
