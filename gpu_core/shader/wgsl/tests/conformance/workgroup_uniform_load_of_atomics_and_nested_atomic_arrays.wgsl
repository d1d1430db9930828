// expect: ok
// workgroupUniformLoad on an atomic reads it with an atomic load between
// barriers; arrays of arrays of atomics in workgroup and storage memory.
// spirv: OpAtomicLoad %uint
var<workgroup> counter: atomic<u32>;
var<workgroup> grid: array<array<atomic<u32>, 4>, 4>;
@group(0) @binding(0) var<storage, read_write> bins: array<array<atomic<i32>, 8>>;
@group(0) @binding(1) var<storage, read_write> out: array<u32>;

@compute @workgroup_size(16)
fn main(@builtin(local_invocation_index) i: u32) {
  atomicAdd(&counter, 1u);
  atomicAdd(&grid[i % 4u][i / 4u], i);
  atomicMax(&bins[i][i % 8u], i32(i));
  let total = workgroupUniformLoad(&counter);
  if (total > 8u) { workgroupBarrier(); }
  out[i] = total + atomicLoad(&grid[1][2]);
}
