// expect: error validation
// features: subgroups
// at: 10:14
// message: 'subgroupAdd' must only be called from uniform control flow
// Subgroup operations fall under subgroup_uniformity, an error by default.
enable subgroups;
@group(0) @binding(0) var<storage, read_write> out: array<u32>;
@compute @workgroup_size(64) fn main(@builtin(local_invocation_index) i: u32) {
  if (i < 32u) {
    out[i] = subgroupAdd(i);
  }
}
