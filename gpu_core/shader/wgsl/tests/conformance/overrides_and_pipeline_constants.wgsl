// expect: ok
// Overrides with and without ids, defaults from other overrides, one
// sizing a workgroup array and the workgroup size.
// spirv: OpSpecConstant
@id(3) override gain: f32 = 1.5;
override count: u32 = 4u;
override doubled = count * 2u;
override enabled: bool = true;
var<workgroup> shared_values: array<f32, doubled>;
@group(0) @binding(0) var<storage, read_write> out: array<f32>;

@compute @workgroup_size(count)
fn main(@builtin(local_invocation_index) i: u32) {
  shared_values[i] = f32(i) * gain;
  workgroupBarrier();
  if (enabled) { out[i] = shared_values[(i + 1u) % doubled]; }
}
