// expect: ok
// global_invocation_index and workgroup_index: x + y * width + z * width *
// height over the dispatch (in invocations, or workgroups), computed from
// the ids and the workgroup count; one input variable per built-in though
// the entry point also reads global_invocation_id itself.
// spirv: BuiltIn GlobalInvocationId
// spirv: BuiltIn WorkgroupId
// spirv: BuiltIn NumWorkgroups
// spirv: OpIMul
requires linear_indexing;
override width: u32 = 8;
@group(0) @binding(0) var<storage, read_write> out: array<u32>;
var<workgroup> shared_index: u32;

@compute @workgroup_size(width, 2)
fn main(@builtin(global_invocation_index) flat: u32, @builtin(workgroup_index) group: u32,
        @builtin(global_invocation_id) id: vec3u) {
  // workgroup_index is uniform in a workgroup: it may guard a barrier.
  if (group == 0u) { workgroupBarrier(); }
  shared_index = group;
  out[flat] = id.x + shared_index;
}
