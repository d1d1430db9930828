// expect: ok
// features: subgroups
// Vulkan requires Flat on every integer fragment input, built-ins as well.
// spirv: BuiltIn SampleId
// spirv: BuiltIn SubgroupLocalInvocationId
// spirv: BuiltIn SubgroupSize
enable subgroups;

@fragment
fn main(@builtin(sample_index) s: u32, @builtin(sample_mask) m: u32,
        @builtin(subgroup_invocation_id) lane: u32, @builtin(subgroup_size) n: u32) -> @location(0) vec4u {
  return vec4u(s, m, lane, n);
}
