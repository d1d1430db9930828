/*
 * Builds the bind group layouts of four compute passes from one shared table of binding numbers.
 * Each pass states with flags which optional rows it binds, and layout() appends the chosen rows
 * in ascending order, so a row left out leaves a gap and the later numbers stay put.
 */
#include "kelvo/lit_renderer/plugin/atmosphere_lut_layouts.hpp"

#include <string>
#include <vector>

namespace kelvo::lit_renderer {

namespace {

using render::BindGroupLayoutEntry;
using Kind = gpu_core::BindingKind;
constexpr std::uint32_t COMPUTE = render::shader_stage::COMPUTE;

BindGroupLayoutEntry uniform(std::uint32_t binding, std::uint64_t min_size) {
  BindGroupLayoutEntry e = render::layout_entry(binding, COMPUTE, Kind::UniformBuffer);
  // The offset is given when the bind group is set, so one group can serve several records of a
  // buffer.
  e.has_dynamic_offset = true;
  e.min_binding_size = min_size;
  return e;
}
BindGroupLayoutEntry texture(std::uint32_t binding) { return render::layout_entry(binding, COMPUTE, Kind::Texture); }
BindGroupLayoutEntry sampler(std::uint32_t binding) { return render::layout_entry(binding, COMPUTE, Kind::Sampler); }
BindGroupLayoutEntry output(gpu_core::TextureViewDimension dimension) {
  BindGroupLayoutEntry e = render::layout_entry(13, COMPUTE, Kind::StorageTexture);
  e.view_dimension = dimension;
  return e;
}

// The rows of the table a pass binds, in binding order.
struct Uses {
  // create() fills these by position, so reordering them changes which rows a pass binds without a
  // compile error.
  bool transforms, view, lights, transmittance, multiscattering, lut_sampler;
  gpu_core::TextureViewDimension out;
};

render::BindGroupLayoutDescriptor layout(std::string label, Uses u) {
  std::vector<BindGroupLayoutEntry> e = {uniform(0, 96), uniform(1, 80)};
  if (u.transforms) e.push_back(uniform(2, 128));
  if (u.view) e.push_back(uniform(3, 784));
  if (u.lights) e.push_back(uniform(4, 6656));
  e.push_back(texture(5));
  e.push_back(texture(6));
  e.push_back(sampler(7));
  if (u.transmittance) e.push_back(texture(8));
  if (u.multiscattering) e.push_back(texture(9));
  if (u.lut_sampler) e.push_back(sampler(12));
  // Binding 13 is the highest number, so the output goes last to keep the order.
  e.push_back(output(u.out));
  return {std::move(label), std::move(e)};
}

}  // namespace

AtmosphereLutLayouts AtmosphereLutLayouts::create() {
  using D = gpu_core::TextureViewDimension;
  // With all flags off the rows are 0, 1, 5, 6, 7 and 13; the next pass adds 8 and 12.
  return {layout("transmittance_lut_bind_group_layout", {false, false, false, false, false, false, D::D2}),
          layout("multiscattering_lut_bind_group_layout", {false, false, false, true, false, true, D::D2}),
          layout("sky_view_lut_bind_group_layout", {true, true, true, true, true, true, D::D2}),
          layout("aerial_view_lut_bind_group_layout", {false, true, true, true, true, true, D::D3})};
}

}  // namespace kelvo::lit_renderer
