// expect: ok
// features: subgroups,uniform_buffer_standard_layout,texture_formats_tier1
// Every language feature of the standard list this translator has; the
// subgroup built-ins subgroup_id and num_subgroups come with subgroup_id.
requires readonly_and_readwrite_storage_textures, packed_4x8_integer_dot_product;
requires unrestricted_pointer_parameters, pointer_composite_access, texture_and_sampler_let;
requires subgroup_id, subgroup_uniformity, uniform_buffer_standard_layout, texture_formats_tier1;
enable subgroups;
@group(0) @binding(0) var<uniform> weights: array<f32, 4>;
@group(0) @binding(1) var<storage, read_write> out: array<u32, 2>;

@compute @workgroup_size(64)
fn main(@builtin(subgroup_id) id: u32, @builtin(num_subgroups) count: u32) {
  if (id == 0u) { out[0] = count + u32(weights[1]); }
}
