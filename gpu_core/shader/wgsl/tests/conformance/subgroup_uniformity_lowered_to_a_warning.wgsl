// expect: ok
// features: subgroups
// warning: 10:27: warning: 'subgroupAdd' must only be called from uniform control flow
// diagnostic(warning, subgroup_uniformity) reports the finding instead of
// refusing it; derivative filters leave this rule alone.
enable subgroups;
diagnostic(warning, subgroup_uniformity);
@group(0) @binding(0) var<storage, read_write> out: array<u32>;
@compute @workgroup_size(64) fn main(@builtin(local_invocation_index) i: u32) {
  if (i < 32u) { out[i] = subgroupAdd(i); }
}
